/*
 * Serves the macro destination table and keeps a performance record consistent while it is edited,
 * recalled, corrected and compared. The values in force come from a stored snapshot when
 * `snapshot` names a filled slot, otherwise from the live macros and groups; storing and adopting
 * both follow that choice. Sanitising returns a corrected copy, whereas hashing reads the record
 * as given, so an out-of-range value can change the hash until it is corrected. One function
 * decides whether a route reaches a layer, and the release of manual overrides relies on it.
 */
#include "settings/PerformanceSettings.h"

#include "settings/Clamp.h"
#include "settings/SectionHash.h"

#include <algorithm>

namespace zunor
{
namespace
{
    struct DestinationInfo
    {
        const char* label;
        MacroDestinationRange range;
    };

    // The position in this table is the destination kind, so the rows must keep the order of
    // MacroDestination: row 4 is grainSize, 10 to 300 ms. Sanitising limits route ends to these
    // ranges.
    constexpr DestinationInfo destinations[macroDestinationCount] = {
        { "Layer level", { -60.0f, 24.0f, 0.1f, " dB" } },
        { "Pitch", { -24.0f, 24.0f, 0.1f, " st" } },
        { "Brightness", { 0.0f, 1.0f, 0.01f, "" } },
        { "Movement", { 0.0f, 1.0f, 0.01f, "" } },
        { "Grain size", { 10.0f, 300.0f, 1.0f, " ms" } },
        { "Density", { 0.0f, 1.0f, 0.01f, "" } },
        { "Atmosphere", { 0.0f, 1.0f, 0.01f, "" } },
        { "Pan", { -1.0f, 1.0f, 0.01f, "" } },
        { "Ember", { 0.0f, 1.0f, 0.01f, "" } },
        { "Distortion", { 0.0f, 1.0f, 0.01f, "" } },
        { "Chorus", { 0.0f, 1.0f, 0.01f, "" } },
        { "Phaser", { 0.0f, 1.0f, 0.01f, "" } },
        { "Delay", { 0.0f, 1.0f, 0.01f, "" } },
        { "Space send", { 0.0f, 1.0f, 0.01f, "" } },
        { "Width", { 0.0f, 1.0f, 0.01f, "" } },
        { "Pulse depth", { 0.0f, 1.0f, 0.01f, "" } },
        { "Reverb decay", { 0.2f, 12.0f, 0.1f, " s" } },
        { "Master air shelf", { -9.0f, 9.0f, 0.1f, " dB" } },
    };

    constexpr const char* macroLabels[performanceMacroCount] = { "Tension", "Weight", "Air", "Movement", "Space", "Edge" };

    constexpr const char* groupNames[performanceGroupCount] = { "Body", "Detail", "Rhythm", "Air", "Sub" };

    constexpr float minGroupGainDb = -60.0f;
    constexpr float maxGroupGainDb = 24.0f;

    float sanitiseMacro (float value) noexcept { return clampOrFallback (value, 0.0f, 1.0f, 0.0f); }
    float sanitiseGroupGain (float gain) noexcept { return clampOrFallback (gain, minGroupGainDb, maxGroupGainDb, 0.0f); }

    // Slots count from 1 here because 0 means Manual, so 3 tests snapshots[2]. The range tests
    // come first and keep an unsanitised number from indexing outside the array.
    bool isStoredSlot (const PerformanceSettings& p, std::int32_t snapshot) noexcept
    {
        return snapshot >= 1 && snapshot <= performanceSnapshotCount && p.snapshots[(size_t) (snapshot - 1)].on;
    }

    // The 48 bytes are hashed whole, padding included, so equal texts hash alike when the bytes
    // after the terminator match too. copyPerformanceName provides this by zeroing the buffer
    // first.
    void addName (SectionHash& hash, const PerformanceName& name) noexcept
    {
        hash.addBytes (name.data(), name.size());
    }
} // namespace

MacroDestinationRange macroDestinationRange (int kind) noexcept
{
    if (kind < 0 || kind >= macroDestinationCount)
        return {};

    return destinations[kind].range;
}

const char* macroDestinationLabel (int kind) noexcept
{
    return (kind >= 0 && kind < macroDestinationCount) ? destinations[kind].label : "";
}

const char* performanceMacroLabel (int macro) noexcept
{
    return (macro >= 0 && macro < performanceMacroCount) ? macroLabels[macro] : "Unassigned";
}

const char* defaultGroupName (int group) noexcept
{
    return (group >= 0 && group < performanceGroupCount) ? groupNames[group] : "";
}

void copyPerformanceName (PerformanceName& target, const char* utf8Text) noexcept
{
    // Clearing comes before reading, so the text must not point into this same buffer.
    target.fill (0);

    if (utf8Text == nullptr)
        return;

    const auto limit = performanceNameSize - 1;
    std::size_t length = 0;

    // Look one byte past the limit so a cut inside a character can be seen.
    while (length <= limit && utf8Text[length] != 0)
        ++length;

    auto count = std::min (length, limit);

    // A length of 48 means the text was cut, while exactly 47 bytes fit whole. Bytes of the form
    // 10xxxxxx continue a character: if a three-byte one starts at byte 46, count drops from 47 to
    // 46 and that character is left out entirely.
    if (count < length)
        while (count > 0 && (static_cast<unsigned char> (utf8Text[count]) & 0xC0u) == 0x80u)
            --count;

    std::copy (utf8Text, utf8Text + count, target.begin());
}

//==============================================================================
const PerformanceSnapshot* PerformanceSettings::activeSnapshot() const noexcept
{
    return isStoredSlot (*this, snapshot) ? &snapshots[(size_t) (snapshot - 1)] : nullptr;
}

PerformanceSnapshot PerformanceSettings::effectiveSnapshot() const noexcept
{
    if (auto* active = activeSnapshot())
        return *active;

    PerformanceSnapshot live;
    live.macros = macros;

    for (size_t g = 0; g < groups.size(); ++g)
        live.groups[g] = { groups[g].gain, groups[g].mute, groups[g].solo };

    return live;
}

void PerformanceSettings::storeSnapshot (int slot, const char* name) noexcept
{
    if (static_cast<unsigned> (slot) >= static_cast<unsigned> (performanceSnapshotCount))
        return;

    // While a snapshot is recalled this copies that snapshot, not the live macros beneath it. The
    // record is completed locally first, so `name` may point at the name already held by the
    // target slot.
    auto record = effectiveSnapshot();
    record.on = true;
    copyPerformanceName (record.name, name);
    snapshots[(size_t) slot] = record;
}

void PerformanceSettings::adoptActiveSnapshot() noexcept
{
    if (auto* active = activeSnapshot())
    {
        macros = active->macros;

        for (size_t g = 0; g < groups.size(); ++g)
        {
            groups[g].gain = active->groups[g].gain;
            groups[g].mute = active->groups[g].mute;
            groups[g].solo = active->groups[g].solo;
        }
    }

    // Runs even when nothing was recalled, so a number naming an empty slot also returns to
    // Manual. Group names stay as they are, since a snapshot holds none.
    snapshot = 0;
}

//==============================================================================
bool routeReachesLayer (const PerformanceSettings& performance, const MacroRoute& route, int layer) noexcept
{
    if (layer < 0 || layer >= performanceLayerCount)
        return false;

    // A group takes precedence over the layer mask. With group 2, layer 5 is reached when
    // membership[5] is 2, whatever bit 5 of `layers` says.
    if (route.group >= 0 && route.group < performanceGroupCount)
        return performance.membership[(size_t) layer] == route.group;

    // With `layers` 5 (binary 101), layer 2 gives 5 >> 2 = 1 and is reached; layer 1 gives 2,
    // whose low bit is 0, and is not.
    if (route.group == -1)
        return ((static_cast<std::uint32_t> (route.layers) >> layer) & 1u) != 0;

    return false;
}

PerformanceSettings sanitisePerformanceSettings (const PerformanceSettings& performance) noexcept
{
    auto p = performance;

    for (auto& macro : p.macros)
        macro = sanitiseMacro (macro);

    for (auto& mask : p.manual)
        mask &= manualOverrideMask;

    p.snapshot = std::clamp (p.snapshot, 0, performanceSnapshotCount);

    for (auto& group : p.membership)
        group = std::clamp (group, -1, performanceGroupCount - 1);

    for (size_t g = 0; g < p.groups.size(); ++g)
    {
        auto& group = p.groups[g];
        // Terminate first, then test for emptiness: a group without a name takes its default one,
        // so none stays blank.
        group.name.back() = 0;

        if (group.name[0] == 0)
            copyPerformanceName (group.name, groupNames[g]);

        group.gain = sanitiseGroupGain (group.gain);
    }

    for (auto& slots : p.routes)
    {
        for (auto& route : slots)
        {
            route.layers &= 0xFF;
            route.group = std::clamp (route.group, -1, performanceGroupCount - 1);

            // This must precede the range lookup, because an unknown kind would yield the general
            // 0..1 range instead of that of a real destination.
            if (route.destination < 0 || route.destination >= macroDestinationCount)
            {
                route.on = false;
                route.destination = 0;
            }

            const auto range = macroDestinationRange (route.destination);
            // The ends are limited separately and never swapped, so high may stay below low. A
            // default low of -12 on a Pan route becomes -1.
            route.low = clampOrFallback (route.low, range.minimum, range.maximum, range.minimum);
            route.high = clampOrFallback (route.high, range.minimum, range.maximum, range.maximum);
        }
    }

    for (auto& snapshot : p.snapshots)
    {
        snapshot.name.back() = 0;

        for (auto& macro : snapshot.macros)
            macro = sanitiseMacro (macro);

        for (auto& group : snapshot.groups)
            group.gain = sanitiseGroupGain (group.gain);
    }

    p.root = std::clamp (p.root, 0, 127);
    p.bendRange = clampOrFallback (p.bendRange, 0.0f, 24.0f, 2.0f);
    p.wheel = std::clamp (p.wheel, -1, performanceMacroCount - 1);
    p.pressure = std::clamp (p.pressure, -1, performanceMacroCount - 1);

    // An unknown mode returns to Gate instead of the nearest valid value, so 5 gives 0, not 2.
    if (p.mode < 0 || p.mode > 2)
        p.mode = 0;

    return p;
}

std::uint64_t hashPerformance (const PerformanceSettings& p) noexcept
{
    // The order of the additions is part of the result. A new field alters the hash of records
    // that do not use it, unless it is skipped at its default as the manual masks are below.
    SectionHash hash;
    hash.addBool (p.enabled);

    for (auto macro : p.macros)
        hash.addFloat (macro);

    for (auto group : p.membership)
        hash.addInt (group);

    hash.addInt (p.snapshot);

    for (auto& slots : p.routes)
    {
        for (auto& route : slots)
        {
            hash.addBool (route.on);
            hash.addInt (route.layers);
            hash.addInt (route.group);
            hash.addInt (route.destination);
            hash.addFloat (route.low);
            hash.addFloat (route.high);
        }
    }

    for (auto& group : p.groups)
    {
        hash.addFloat (group.gain);
        hash.addBool (group.mute);
        hash.addBool (group.solo);
        addName (hash, group.name);
    }

    for (auto& snapshot : p.snapshots)
    {
        hash.addBool (snapshot.on);
        addName (hash, snapshot.name);

        for (auto macro : snapshot.macros)
            hash.addFloat (macro);

        for (auto& group : snapshot.groups)
        {
            hash.addFloat (group.gain);
            hash.addBool (group.mute);
            hash.addBool (group.solo);
        }
    }

    // Records without manual overrides hash as they did before the masks existed.
    if (std::any_of (p.manual.begin(), p.manual.end(), [] (auto mask) { return mask != 0; }))
        for (auto mask : p.manual)
            hash.addUInt (mask);

    hash.addInt (p.root);
    hash.addBool (p.bendOn);
    hash.addFloat (p.bendRange);
    hash.addInt (p.wheel);
    hash.addInt (p.pressure);
    hash.addInt (p.mode);

    return hash.result();
}

bool isCustomPerformance (const PerformanceSettings& performance) noexcept
{
    // The default hash is computed on the first call and reused. Manual masks count as well, so a
    // single held override is enough to make a record custom.
    static const auto defaultHash = hashPerformance (PerformanceSettings {});
    return hashPerformance (performance) != defaultHash;
}

void refreshMacroDestinationMasks (PerformanceSettings& performance, int macro) noexcept
{
    if (macro < 0)
    {
        performance.manual.fill (0);
        return;
    }

    if (macro >= performanceMacroCount)
        return;

    for (auto& route : performance.routes[(size_t) macro])
    {
        if (! route.on)
            continue;

        // The air shelf belongs to the whole sound, so its bit is cleared in the masks without
        // asking which layers the route reaches.
        if (route.destination == masterAirShelfKind)
        {
            for (auto& mask : performance.manual)
                mask &= ~(1u << masterAirShelfKind);

            continue;
        }

        // An unsanitised kind outside the table holds no bit to release.
        if (route.destination < 0 || route.destination >= masterAirShelfKind)
            continue;

        // A Pan route has kind 7, giving bit 0x80; it is cleared for the reached layers, and other
        // kinds held there stay held.
        const auto bit = 1u << route.destination;

        for (int layer = 0; layer < performanceLayerCount; ++layer)
            if (routeReachesLayer (performance, route, layer))
                performance.manual[(size_t) layer] &= ~bit;
    }
}
} // namespace zunor
