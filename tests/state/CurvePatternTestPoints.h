#pragma once

#include "settings/Curves.h"

#include <juce_core/juce_core.h>

// Shared by the tests of curve pattern texts, files and built-ins.
namespace zunor::testcurves
{
// Bit for bit, so that a point that drifts in its last digit is noticed.
inline bool samePoints (const CurvePoints& a, const CurvePoints& b)
{
    if (a.size() != b.size())
        return false;

    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].shape != b[i].shape || a[i].tension != b[i].tension)
            return false;

    return true;
}

// What a refused text or file must leave in the caller's list.
inline const CurvePoints untouched { { 0.0f, 0.5f, 1, 0.25f }, { 1.0f, 0.5f, 0, 0.0f } };

inline juce::String wrongCountMessage()
{
    return juce::String (juce::CharPointer_UTF8 ("A curve pattern needs 2\xe2\x80\x93"
                                                 "1,024 points."));
}
} // namespace zunor::testcurves
