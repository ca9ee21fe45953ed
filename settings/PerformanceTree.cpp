/*
 * Converts a performance record to and from a PERFORMANCE_CONTROLS child of a value tree. Writing
 * skips a record at its defaults, otherwise sanitises it and appends a complete section with a
 * node for each route, group, layer membership and snapshot. Reading fills a local record through
 * small typed readers that return false on the first malformed value, and a false result travels
 * straight up to the caller. The target is assigned after the whole section has passed, or set to
 * defaults when there is no section.
 */
#include "settings/PerformanceTree.h"

#include "settings/SectionTree.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

namespace zunor
{
namespace
{
const juce::Identifier sectionType ("PERFORMANCE_CONTROLS");
const juce::Identifier routeType ("ROUTE");
const juce::Identifier groupType ("GROUP");
const juce::Identifier memberType ("MEMBER");
const juce::Identifier snapshotType ("SNAPSHOT");

// Six macros of 16 routes, 5 groups, 8 members and 8 snapshots make 117, the number of children
// the writer appends. The reader uses it as an upper limit, so a new kind of child must be added
// to this sum.
constexpr int writtenChildCount = performanceMacroCount * macroRouteSlotCount + performanceGroupCount
                                  + performanceLayerCount + performanceSnapshotCount;
// Eighteen set bits, one for each destination kind; the same value as manualOverrideMask.
constexpr std::uint32_t largestManualMask = 262143u;

juce::Identifier macroKey (int macro) { return juce::Identifier ("m" + juce::String (macro)); }
juce::Identifier manualKey (int layer) { return juce::Identifier ("manual" + juce::String (layer)); }

juce::String nameText (const PerformanceName& name)
{
    // strnlen stops at the end of the array, so a name without a terminator is not read past its
    // 48 bytes.
    return juce::String::fromUTF8 (name.data(), static_cast<int> (strnlen (name.data(), name.size())));
}

void readName (const juce::var& value, PerformanceName& name)
{
    // Line breaks and tabs become spaces, which keeps a name on one line. `text` must stay alive
    // until the copy is done, because toRawUTF8 points into it. A missing name yields an empty
    // buffer.
    const auto text = value.toString().replaceCharacters ("\r\n\t", "   ");
    copyPerformanceName (name, text.toRawUTF8());
}

// Integer properties follow the framework's conversion to int (a double 2.7
// reads as 2, an absent one as the fallback), except that a number beyond the
// int range fails rather than converting out of range.
bool readInt (const juce::ValueTree& tree, const juce::Identifier& key, int fallback, int min, int max, int& out)
{
    const auto* property = tree.getPropertyPointer (key);
    int value = fallback;

    if (property != nullptr)
    {
        if (property->isDouble())
        {
            const auto number = static_cast<double> (*property);

            // The conversion truncates toward zero, so 2147483647.9 still fits and the limits sit
            // one beyond the int range. Written as a negation, the test also rejects NaN, which
            // fails both comparisons.
            if (! (number > static_cast<double> (INT_MIN) - 1.0 && number < static_cast<double> (INT_MAX) + 1.0))
                return false;

            value = static_cast<int> (number);
        }
        else if (property->isInt64())
        {
            const auto number = static_cast<juce::int64> (*property);

            if (number < INT_MIN || number > INT_MAX)
                return false;

            value = static_cast<int> (number);
        }
        else
        {
            value = static_cast<int> (*property);
        }
    }

    // The fallback is checked as well, which is how callers make a property mandatory: `index`
    // falls back to -1 with a minimum of 0 and fails when absent, while `layers` falls back to 0
    // and may be missing.
    if (value < min || value > max)
        return false;

    out = value;
    return true;
}

bool readFlag (const juce::ValueTree& tree, const juce::Identifier& key)
{
    return static_cast<bool> (tree.getProperty (key, false));
}

// Present, a number (never a bool or text), and finite also as a float.
bool readFinite (const juce::ValueTree& tree, const juce::Identifier& key, float& out)
{
    double number = 0.0;

    if (! readTreeNumber (tree, key, number, false))
        return false;

    // The size test must come before the cast: 1e39 is finite as a double but exceeds what a float
    // can hold.
    if (! std::isfinite (number) || std::abs (number) > static_cast<double> (FLT_MAX))
        return false;

    out = static_cast<float> (number);
    return true;
}

// The six values are mandatory, both in the section and in a snapshot. A failure can leave some
// already written, which does no harm because the caller drops its local record.
bool readMacros (const juce::ValueTree& tree, std::array<float, performanceMacroCount>& macros)
{
    for (int m = 0; m < performanceMacroCount; ++m)
        if (! readFinite (tree, macroKey (m), macros[static_cast<std::size_t> (m)]))
            return false;

    return true;
}

// Masks of the indexes met so far, passed to markIndexSeen, whose false result rejects the
// section. Routes need a mask for each macro because slot numbers restart at 0: slot 3 of macro 0
// and slot 3 of macro 1 are different routes.
struct SeenChildren
{
    std::array<std::uint32_t, performanceMacroCount> routes {};
    std::uint32_t groups = 0;
    std::uint32_t members = 0;
    std::uint32_t snapshots = 0;
};

bool readRoute (const juce::ValueTree& child, PerformanceSettings& record, SeenChildren& seen)
{
    int index = -1, macro = -1, destination = -1, layers = 0, group = -1;
    float low = 0.0f, high = 0.0f;

    // The order matters: `macro` picks the mask in seen.routes, so its range must be checked
    // before markIndexSeen runs, and || stops at the first failure. A kind outside 0-17 rejects
    // the section here, whereas sanitising would switch the route off.
    if (! readInt (child, "index", -1, 0, macroRouteSlotCount - 1, index)
        || ! readInt (child, "macro", -1, 0, performanceMacroCount - 1, macro)
        || ! readInt (child, "destination", -1, 0, macroDestinationCount - 1, destination)
        || ! markIndexSeen (seen.routes[static_cast<std::size_t> (macro)], index)
        || ! readInt (child, "layers", 0, 0, 255, layers)
        || ! readInt (child, "group", -1, -1, performanceGroupCount - 1, group)
        || ! readFinite (child, "low", low)
        || ! readFinite (child, "high", high))
        return false;

    // The ends may still lie outside the destination's range; the final sanitising limits them.
    auto& route = record.routes[static_cast<std::size_t> (macro)][static_cast<std::size_t> (index)];
    route.on = readFlag (child, "on");
    route.layers = layers;
    route.group = group;
    route.destination = destination;
    route.low = low;
    route.high = high;
    return true;
}

bool readGroup (const juce::ValueTree& child, PerformanceSettings& record, SeenChildren& seen)
{
    int index = -1;
    float gain = 0.0f;

    if (! readInt (child, "index", -1, 0, performanceGroupCount - 1, index)
        || ! markIndexSeen (seen.groups, index)
        || ! readFinite (child, "gain", gain))
        return false;

    auto& group = record.groups[static_cast<std::size_t> (index)];
    group.gain = gain;
    group.mute = readFlag (child, "mute");
    group.solo = readFlag (child, "solo");
    // A missing name empties the default one here, and the final sanitising puts the default back.
    readName (child.getProperty ("name"), group.name);
    return true;
}

bool readMember (const juce::ValueTree& child, PerformanceSettings& record, SeenChildren& seen)
{
    int layer = -1, group = -1;

    // `layer` must be present, while a missing `group` reads as -1, a layer in no group.
    if (! readInt (child, "layer", -1, 0, performanceLayerCount - 1, layer)
        || ! markIndexSeen (seen.members, layer)
        || ! readInt (child, "group", -1, -1, performanceGroupCount - 1, group))
        return false;

    record.membership[static_cast<std::size_t> (layer)] = group;
    return true;
}

bool readSnapshot (const juce::ValueTree& child, PerformanceSettings& record, SeenChildren& seen)
{
    int index = -1;

    if (! readInt (child, "index", -1, 0, performanceSnapshotCount - 1, index)
        || ! markIndexSeen (seen.snapshots, index)
        || child.getNumChildren() > performanceGroupCount)
        return false;

    auto& snapshot = record.snapshots[static_cast<std::size_t> (index)];

    if (! readMacros (child, snapshot.macros))
        return false;

    snapshot.on = readFlag (child, "on");
    readName (child.getProperty ("name"), snapshot.name);

    // A fresh mask for this snapshot, since group indexes 0-4 recur in the others. Groups without
    // a node keep 0 dB, unmuted and not soloed.
    std::uint32_t groupsSeen = 0;

    for (const auto& groupNode : child)
    {
        int group = -1;
        float gain = 0.0f;

        if (! groupNode.hasType (groupType)
            || ! readInt (groupNode, "index", -1, 0, performanceGroupCount - 1, group)
            || ! markIndexSeen (groupsSeen, group)
            || ! readFinite (groupNode, "gain", gain))
            return false;

        auto& state = snapshot.groups[static_cast<std::size_t> (group)];
        state.gain = gain;
        state.mute = readFlag (groupNode, "mute");
        state.solo = readFlag (groupNode, "solo");
    }

    return true;
}
} // namespace

void performanceToValueTree (juce::ValueTree& parent, const PerformanceSettings& settings)
{
    // At defaults nothing is written, and the reader turns the missing section back into defaults.
    // The test sees the unsanitised record, so mode 7 in an otherwise default record still writes
    // a section, with mode 0.
    if (! isCustomPerformance (settings))
        return;

    const auto clean = sanitisePerformanceSettings (settings);
    const bool anyManual = std::any_of (clean.manual.begin(), clean.manual.end(), [] (std::uint32_t m) { return m != 0; });
    juce::ValueTree section (sectionType);

    // Version 2 announces manual masks, which the reader ignores under version 1. The null
    // argument here and below means the changes are not recorded for undo.
    section.setProperty ("version", anyManual ? 2 : 1, nullptr);

    if (anyManual)
        for (int layer = 0; layer < performanceLayerCount; ++layer)
            section.setProperty (manualKey (layer), static_cast<int> (clean.manual[static_cast<std::size_t> (layer)]), nullptr);

    section.setProperty ("enabled", clean.enabled, nullptr);
    section.setProperty ("snapshot", static_cast<int> (clean.snapshot), nullptr);

    for (int m = 0; m < performanceMacroCount; ++m)
        section.setProperty (macroKey (m), static_cast<double> (clean.macros[static_cast<std::size_t> (m)]), nullptr);

    section.setProperty ("root", static_cast<int> (clean.root), nullptr);
    section.setProperty ("bendOn", clean.bendOn, nullptr);
    section.setProperty ("bendRange", static_cast<double> (clean.bendRange), nullptr);
    section.setProperty ("wheel", static_cast<int> (clean.wheel), nullptr);
    section.setProperty ("pressure", static_cast<int> (clean.pressure), nullptr);
    section.setProperty ("mode", static_cast<int> (clean.mode), nullptr);

    // Routes that are off are written too, so they keep their ends and destination. The explicit
    // `macro` and `index` let the reader accept the children in a different order.
    for (int macro = 0; macro < performanceMacroCount; ++macro)
    {
        for (int slot = 0; slot < macroRouteSlotCount; ++slot)
        {
            const auto& route = clean.routes[static_cast<std::size_t> (macro)][static_cast<std::size_t> (slot)];
            juce::ValueTree child (routeType);
            child.setProperty ("macro", macro, nullptr);
            child.setProperty ("index", slot, nullptr);
            child.setProperty ("on", route.on, nullptr);
            child.setProperty ("layers", static_cast<int> (route.layers), nullptr);
            child.setProperty ("group", static_cast<int> (route.group), nullptr);
            child.setProperty ("destination", static_cast<int> (route.destination), nullptr);
            child.setProperty ("low", static_cast<double> (route.low), nullptr);
            child.setProperty ("high", static_cast<double> (route.high), nullptr);
            section.appendChild (child, nullptr);
        }
    }

    for (int index = 0; index < performanceGroupCount; ++index)
    {
        const auto& group = clean.groups[static_cast<std::size_t> (index)];
        juce::ValueTree child (groupType);
        child.setProperty ("index", index, nullptr);
        child.setProperty ("name", nameText (group.name), nullptr);
        child.setProperty ("gain", static_cast<double> (group.gain), nullptr);
        child.setProperty ("mute", group.mute, nullptr);
        child.setProperty ("solo", group.solo, nullptr);
        section.appendChild (child, nullptr);
    }

    for (int layer = 0; layer < performanceLayerCount; ++layer)
    {
        juce::ValueTree child (memberType);
        child.setProperty ("layer", layer, nullptr);
        child.setProperty ("group", static_cast<int> (clean.membership[static_cast<std::size_t> (layer)]), nullptr);
        section.appendChild (child, nullptr);
    }

    for (int index = 0; index < performanceSnapshotCount; ++index)
    {
        const auto& snapshot = clean.snapshots[static_cast<std::size_t> (index)];
        juce::ValueTree child (snapshotType);
        child.setProperty ("index", index, nullptr);
        child.setProperty ("on", snapshot.on, nullptr);
        child.setProperty ("name", nameText (snapshot.name), nullptr);

        for (int m = 0; m < performanceMacroCount; ++m)
            child.setProperty (macroKey (m), static_cast<double> (snapshot.macros[static_cast<std::size_t> (m)]), nullptr);

        for (int g = 0; g < performanceGroupCount; ++g)
        {
            const auto& state = snapshot.groups[static_cast<std::size_t> (g)];
            juce::ValueTree groupNode (groupType);
            groupNode.setProperty ("index", g, nullptr);
            groupNode.setProperty ("gain", static_cast<double> (state.gain), nullptr);
            groupNode.setProperty ("mute", state.mute, nullptr);
            groupNode.setProperty ("solo", state.solo, nullptr);
            child.appendChild (groupNode, nullptr);
        }

        section.appendChild (child, nullptr);
    }

    // This adds a section and does not replace one: if the parent already holds
    // PERFORMANCE_CONTROLS, reading finds the earlier child.
    parent.appendChild (section, nullptr);
}

bool performanceFromValueTree (const juce::ValueTree& parent, PerformanceSettings& target)
{
    PerformanceSettings record;
    const auto section = parent.getChildWithName (sectionType);

    if (! section.isValid())
    {
        target = record;
        return true;
    }

    int version = 0;

    // A missing version becomes 0 and fails, as do versions above 2. The macros and bendRange must
    // be present, unlike the integer options read further down.
    if (! readInt (section, "version", 0, 1, 2, version)
        || section.getNumChildren() > writtenChildCount
        || ! readMacros (section, record.macros)
        || ! readFinite (section, "bendRange", record.bendRange))
        return false;

    if (version == 2)
    {
        for (int layer = 0; layer < performanceLayerCount; ++layer)
        {
            const auto* mask = section.getPropertyPointer (manualKey (layer));

            if (mask == nullptr)
                continue;

            // Stricter than readInt: the property must be stored as an int, so 5.0 or text fails.
            // A value of 5 sets bits 0 and 2, holding Layer level and Brightness; 262144 is one
            // too large.
            if (! mask->isInt())
                return false;

            const auto value = static_cast<int> (*mask);

            if (value < 0 || static_cast<std::uint32_t> (value) > largestManualMask)
                return false;

            record.manual[static_cast<std::size_t> (layer)] = static_cast<std::uint32_t> (value);
        }
    }

    record.enabled = readFlag (section, "enabled");
    record.bendOn = readFlag (section, "bendOn");

    // The fallbacks equal the record's defaults, so an absent property leaves its field unchanged,
    // while one out of range fails the whole read.
    if (! readInt (section, "snapshot", 0, 0, performanceSnapshotCount, record.snapshot)
        || ! readInt (section, "root", 60, 0, 127, record.root)
        || ! readInt (section, "wheel", -1, -1, performanceMacroCount - 1, record.wheel)
        || ! readInt (section, "pressure", -1, -1, performanceMacroCount - 1, record.pressure)
        || ! readInt (section, "mode", 0, 0, 2, record.mode))
        return false;

    SeenChildren seen;

    for (const auto& child : section)
    {
        // Starts false, so a child of an unknown type rejects the section.
        bool ok = false;

        if (child.hasType (routeType))
            ok = readRoute (child, record, seen);
        else if (child.hasType (groupType))
            ok = readGroup (child, record, seen);
        else if (child.hasType (memberType))
            ok = readMember (child, record, seen);
        else if (child.hasType (snapshotType))
            ok = readSnapshot (child, record, seen);

        if (! ok)
            return false;
    }

    // No check can fail after this point, so a rejected section leaves `target` unchanged.
    // Out-of-range floats are corrected here rather than refused: a bendRange of 30 gets this far,
    // whereas a root of 128 has already failed.
    target = sanitisePerformanceSettings (record);
    return true;
}
} // namespace zunor
