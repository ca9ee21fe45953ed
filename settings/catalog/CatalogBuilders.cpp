/*
 * Builds catalogue records in stages and turns float parameter values into integers without
 * undefined casts. describeRecord fills in the plain data; sectionRecord and layerRecord add the
 * workspace's id prefix and group; masterValue and layerValue then take the default from a
 * settings member and attach a getter and setter through the bind functions. The member's type
 * picks the overload, and with it the conversion used on writing. Nothing here keeps state, so a
 * record depends on its arguments alone.
 */
#include "settings/catalog/CatalogBuilders.h"

#include <cmath>
#include <limits>

namespace zunor::catalog
{
namespace
{
// Shared by the two low-bits functions. The range checks must come before the cast, which is
// undefined for a value that does not fit.
std::int64_t truncateToInt64 (float value) noexcept
{
    // 2^63 is exact in float; anything at or past it would overflow the cast.
    constexpr float limit = 9223372036854775808.0f;

    // NaN fails both comparisons below and would otherwise reach the cast.
    if (std::isnan (value))
        return 0;

    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();

    if (value <= -limit)
        return std::numeric_limits<std::int64_t>::min();

    return static_cast<std::int64_t> (value);
}
} // namespace

// Any value other than vedazarWorkspace counts as Zunor, here and in the prefixes below.
juce::String workspaceName (std::int32_t workspace)
{
    return workspace == vedazarWorkspace ? "Vedazar" : "Zunor";
}

juce::String sectionIdPrefix (std::int32_t workspace)
{
    return workspace == vedazarWorkspace ? "s." : "";
}

// Layer ids carry a letter in both workspaces, unlike section ids, and count from 1: index 2 gives
// "z3." or "s3.".
juce::String layerIdPrefix (std::int32_t workspace, int layer)
{
    return juce::String (workspace == vedazarWorkspace ? "s" : "z") + juce::String (layer + 1) + ".";
}

juce::String sectionGroup (std::int32_t workspace, const char* area)
{
    return workspaceName (workspace) + " / " + area;
}

juce::String layerGroup (std::int32_t workspace, int layer)
{
    return workspaceName (workspace) + " / Layer " + juce::String (layer + 1);
}

std::int32_t truncateToInt32 (float value) noexcept
{
    constexpr float limit = 2147483648.0f; // 2^31, exact in float

    if (std::isnan (value))
        return 0;

    if (value >= limit)
        return std::numeric_limits<std::int32_t>::max();

    // -2^31 itself fits in an int32, so it passes this test and is cast exactly.
    if (value < -limit)
        return std::numeric_limits<std::int32_t>::min();

    return static_cast<std::int32_t> (value);
}

// Going through 64 bits makes values wrap instead of saturating at 32 bits: 4294967296 gives 0 and
// -1 gives 4294967295.
std::uint32_t truncateToLow32Bits (float value) noexcept
{
    return static_cast<std::uint32_t> (static_cast<std::uint64_t> (truncateToInt64 (value)));
}

// Negative values wrap too: -1.5 truncates to -1, whose low eight bits are 255. Past the 64-bit
// range the saturated value is cut, so +infinity gives 255 and -infinity gives 0.
std::uint8_t truncateToLow8Bits (float value) noexcept
{
    return static_cast<std::uint8_t> (static_cast<std::uint64_t> (truncateToInt64 (value)));
}

// Leaves link, toneField, getter and setter at their AutomationSpec defaults; callers fill in
// those that apply.
AutomationSpec describeRecord (const juce::String& id, const juce::String& name, const juce::String& group,
                               const juce::String& unit, float min, float max, float interval,
                               float defaultValue, bool percent, std::int32_t workspace,
                               std::int32_t layer, std::int32_t versionHint)
{
    // Checked in debug builds alone; a release build accepts a mismatch silently.
    jassert (percent == (unit == "%"));

    AutomationSpec spec;
    spec.id = id;
    spec.name = name;
    spec.group = group;
    spec.unit = unit;
    spec.range = juce::NormalisableRange<float> (min, max, interval);
    spec.defaultValue = defaultValue;
    spec.workspace = workspace;
    spec.layer = layer;
    spec.versionHint = versionHint;
    spec.percent = percent;
    return spec;
}

AutomationSpec sectionRecord (std::int32_t workspace, const juce::String& key, const juce::String& name,
                              const char* area, const juce::String& unit, float min, float max,
                              float interval, float defaultValue, bool percent, std::int32_t versionHint)
{
    return describeRecord (sectionIdPrefix (workspace) + key, name, sectionGroup (workspace, area), unit,
                           min, max, interval, defaultValue, percent, workspace, -1, versionHint);
}

// The caller has to set the default afterwards, since the field and its type are unknown here.
AutomationSpec layerRecord (std::int32_t workspace, int layer, const juce::String& key, const juce::String& name,
                            float min, float max, float interval, const juce::String& unit, bool percent,
                            const juce::String& linkKey, std::int32_t versionHint)
{
    const auto prefix = layerIdPrefix (workspace, layer);
    auto spec = describeRecord (prefix + key, name, layerGroup (workspace, layer), unit, min, max, interval,
                                0.0f, percent, workspace, layer, versionHint);

    // The link gets the same prefix as the id, so it names a record of the same layer and
    // workspace: riseLink on the third Zunor layer becomes z3.riseLink.
    if (linkKey.isNotEmpty())
        spec.link = prefix + linkKey;

    return spec;
}

//==============================================================================
namespace
{
// The argument order differs from sectionRecord: the unit follows the interval and the default
// comes last. The numbers are all floats, so swapping two of them would still compile.
AutomationSpec masterRecord (std::int32_t workspace, const juce::String& key, const juce::String& name,
                             float min, float max, float interval, const juce::String& unit, bool percent,
                             float defaultValue)
{
    return sectionRecord (workspace, key, name, "Master", unit, min, max, interval, defaultValue, percent, 1);
}

// Takes the zero-based index, not the layer number seen in ids; it must be below layerSlotCount.
const LayerSettings& defaultLayer (const RenderSettings& defaults, int layer)
{
    return defaults.layers[static_cast<std::size_t> (layer)];
}
} // namespace

// SelectSound returns the settings object itself, so the getter and setter apply the member to
// whichever RenderSettings they are given; defaults is read once, now.
AutomationSpec masterValue (std::int32_t workspace, const juce::String& key, const juce::String& name,
                            float RenderSettings::*member, float min, float max, float interval,
                            const juce::String& unit, bool percent, const RenderSettings& defaults)
{
    auto spec = masterRecord (workspace, key, name, min, max, interval, unit, percent, defaults.*member);
    bindFloat (spec, SelectSound {}, member);
    return spec;
}

// The default and the getter narrow to float, as the record works in floats; writing widens back
// to double.
AutomationSpec masterValue (std::int32_t workspace, const juce::String& key, const juce::String& name,
                            double RenderSettings::*member, float min, float max, float interval,
                            const juce::String& unit, bool percent, const RenderSettings& defaults)
{
    auto spec = masterRecord (workspace, key, name, min, max, interval, unit, percent,
                              static_cast<float> (defaults.*member));
    bindDouble (spec, SelectSound {}, member);
    return spec;
}

AutomationSpec masterValue (std::int32_t workspace, const juce::String& key, const juce::String& name,
                            bool RenderSettings::*member, float min, float max, float interval,
                            const juce::String& unit, bool percent, const RenderSettings& defaults)
{
    auto spec = masterRecord (workspace, key, name, min, max, interval, unit, percent, fromBool (defaults.*member));
    // With nonZero a value of 0.3 switches the field on, where the section rule would leave it
    // off.
    bindBool (spec, SelectSound {}, member, BoolWrite::nonZero);
    return spec;
}

AutomationSpec layerValue (std::int32_t workspace, int layer, const juce::String& key, const juce::String& name,
                           float LayerSettings::*member, float min, float max, float interval,
                           const juce::String& unit, bool percent, const juce::String& linkKey,
                           const RenderSettings& defaults)
{
    auto spec = layerRecord (workspace, layer, key, name, min, max, interval, unit, percent, linkKey, 1);
    spec.defaultValue = defaultLayer (defaults, layer).*member;
    bindFloat (spec, SelectLayer { static_cast<std::size_t> (layer) }, member);
    return spec;
}

// Writing goes through truncateToInt32: 1.9 stores 1 and NaN stores 0.
AutomationSpec layerValue (std::int32_t workspace, int layer, const juce::String& key, const juce::String& name,
                           std::int32_t LayerSettings::*member, float min, float max, float interval,
                           const juce::String& unit, bool percent, const juce::String& linkKey,
                           const RenderSettings& defaults)
{
    auto spec = layerRecord (workspace, layer, key, name, min, max, interval, unit, percent, linkKey, 1);
    spec.defaultValue = static_cast<float> (defaultLayer (defaults, layer).*member);
    bindInt (spec, SelectLayer { static_cast<std::size_t> (layer) }, member);
    return spec;
}

// Reads back as exactly 0 or 1, so a written 0.3 returns as 1.
AutomationSpec layerValue (std::int32_t workspace, int layer, const juce::String& key, const juce::String& name,
                           bool LayerSettings::*member, float min, float max, float interval,
                           const juce::String& unit, bool percent, const juce::String& linkKey,
                           const RenderSettings& defaults)
{
    auto spec = layerRecord (workspace, layer, key, name, min, max, interval, unit, percent, linkKey, 1);
    spec.defaultValue = fromBool (defaultLayer (defaults, layer).*member);
    bindBool (spec, SelectLayer { static_cast<std::size_t> (layer) }, member, BoolWrite::nonZero);
    return spec;
}
} // namespace zunor::catalog
