#pragma once

#include "settings/AutomationCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>

// Look-ups and record checks shared by the catalogue tests.
namespace zunor::test
{
// The catalogue record of an id; a missing id fails the test that asked.
inline const AutomationSpec& spec (const juce::String& id)
{
    const auto* found = findAutomationSpec (id);

    if (found == nullptr)
        throw std::runtime_error ("no parameter " + id.toStdString());

    return *found;
}

inline bool exists (const char* id) { return automationIndexOf (id) >= 0; }

inline float asFloat (bool value) { return value ? 1.0f : 0.0f; }

inline bool sameCurve (const CurvePoints& a, const CurvePoints& b)
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const CurvePoint& p, const CurvePoint& q) {
        return p.x == q.x && p.y == q.y && p.shape == q.shape && p.tension == q.tension;
    });
}

// What a record shows the host: its name, unit, range, default and the
// version that brought it.
struct DescribedRecord
{
    const char* id;
    const char* name;
    const char* unit;
    float start;
    float end;
    float interval;
    float defaultValue;
    std::int32_t versionHint;
};

inline void expectRecordsDescribed (std::initializer_list<DescribedRecord> cases)
{
    for (const auto& expected : cases)
    {
        SCOPED_TRACE (expected.id);
        const auto& record = spec (expected.id);
        EXPECT_EQ (record.name, expected.name);
        EXPECT_EQ (record.unit, expected.unit);
        EXPECT_EQ (record.percent, juce::String (expected.unit) == "%");
        EXPECT_EQ (record.range.start, expected.start);
        EXPECT_EQ (record.range.end, expected.end);
        EXPECT_EQ (record.range.interval, expected.interval);
        EXPECT_EQ (record.defaultValue, expected.defaultValue);
        EXPECT_EQ (record.versionHint, expected.versionHint);
    }
}

// Written value, field it lands in, value read back.
struct Probe
{
    const char* id;
    float written;
    float stored;
    float read;
    float (*field) (const RenderSettings&);
};

// Writes each probe through its record's setter into a copy of `base`.
inline void runProbes (std::initializer_list<Probe> probes, const RenderSettings& base = {})
{
    for (const auto& probe : probes)
    {
        SCOPED_TRACE (std::string (probe.id) + " <- " + std::to_string (probe.written));
        const auto& record = spec (probe.id);
        auto sound = base;

        record.setter (sound, probe.written);
        EXPECT_EQ (probe.field (sound), probe.stored);
        EXPECT_EQ (record.getter (sound), probe.read);
    }
}
} // namespace zunor::test
