/*
 * Copies and compares the part of a layer's settings that edits its sample, leaving the layer's
 * other settings alone and cleaning only the sustain values on the way.
 */
#include "processor/render/SampleEditFields.h"

#include "settings/Clamp.h"

namespace zunor
{
void copySampleEditFields (LayerSettings& target, const LayerSettings& from) noexcept
{
    target.trimStart = from.trimStart;
    target.trimEnd = from.trimEnd;
    target.reverse = from.reverse;
    target.sustainEnabled = from.sustainEnabled;
    target.sustainLevelling = clampOrFallback (from.sustainLevelling, 0.0f, 1.0f, 0.65f);
    target.sustainLoopMs = clampOrFallback (from.sustainLoopMs, 5.0f, 250.0f, 80.0f);
    target.sustainMethod = from.sustainMethod == 0 || from.sustainMethod == 1 ? from.sustainMethod : 0;
}

bool sampleEditFieldsEqual (const LayerSettings& a, const LayerSettings& b) noexcept
{
    if (a.trimStart != b.trimStart || a.trimEnd != b.trimEnd || a.reverse != b.reverse
        || a.sustainEnabled != b.sustainEnabled)
        return false;

    // With sustain off in both, layers levelled at 0.2 and 0.9 still match, though the copy
    // carries such unused values over.
    return ! a.sustainEnabled
        || (a.sustainLevelling == b.sustainLevelling && a.sustainLoopMs == b.sustainLoopMs
            && a.sustainMethod == b.sustainMethod);
}
} // namespace zunor
