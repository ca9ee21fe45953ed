#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zunor
{
inline constexpr int performanceMacroCount = 6;
inline constexpr int macroRouteSlotCount = 16;
inline constexpr int performanceGroupCount = 5;
inline constexpr int performanceSnapshotCount = 8;
inline constexpr int performanceLayerCount = 8;
inline constexpr int macroDestinationCount = 18;

// Kinds 0-16 address layers, the last one the whole sound.
enum class MacroDestination : std::int32_t
{
    layerLevel = 0,
    pitch,
    brightness,
    movement,
    grainSize,
    density,
    atmosphere,
    pan,
    ember,
    distortion,
    chorus,
    phaser,
    delay,
    spaceSend,
    width,
    pulseDepth,
    reverbDecay,
    masterAirShelf
};

inline constexpr std::int32_t masterAirShelfKind = static_cast<std::int32_t> (MacroDestination::masterAirShelf);

// One bit per destination kind.
inline constexpr std::uint32_t manualOverrideMask = 0x3FFFFu;

// UTF-8, zero-terminated and zero-padded; byte 47 is always zero once sanitised.
inline constexpr std::size_t performanceNameSize = 48;
using PerformanceName = std::array<char, performanceNameSize>;

struct MacroDestinationRange
{
    float minimum = 0.0f;
    float maximum = 1.0f;
    float step = 0.01f;
    const char* unit = "";
};

// Any kind outside 0-17 has the range 0..1, step 0.01 and no unit.
MacroDestinationRange macroDestinationRange (int kind) noexcept;

// Label shown in the performance editors; an unknown kind gives an empty text.
const char* macroDestinationLabel (int kind) noexcept;

// "Tension" ... "Edge" for 0-5, "Unassigned" for anything else.
const char* performanceMacroLabel (int macro) noexcept;

// "Body", "Detail", "Rhythm", "Air", "Sub" for 0-4, an empty text otherwise.
const char* defaultGroupName (int group) noexcept;

// Clears the buffer and copies at most 47 bytes of the text, never splitting
// a UTF-8 character. A null text leaves the buffer empty.
void copyPerformanceName (PerformanceName& target, const char* utf8Text) noexcept;

struct MacroRoute
{
    bool on = false;
    std::int32_t layers = 0;      // bit i = layer i, used only when group is -1
    std::int32_t group = -1;      // -1 = use the layer mask
    std::int32_t destination = 0; // MacroDestination kind
    float low = -12.0f;           // value at macro 0
    float high = 0.0f;            // value at macro 1; may be below low
};

struct GroupState
{
    float gain = 0.0f; // dB
    bool mute = false;
    bool solo = false;
};

struct PerformanceGroup
{
    float gain = 0.0f; // dB
    bool mute = false;
    bool solo = false;
    PerformanceName name {};
};

struct PerformanceSnapshot
{
    bool on = false;
    PerformanceName name {};
    std::array<float, performanceMacroCount> macros {};
    std::array<GroupState, performanceGroupCount> groups {};
};

namespace detail
{
    constexpr PerformanceName makePerformanceName (const char* text) noexcept
    {
        PerformanceName name {};

        for (std::size_t i = 0; i + 1 < performanceNameSize && text[i] != 0; ++i)
            name[i] = text[i];

        return name;
    }

    constexpr std::array<PerformanceGroup, performanceGroupCount> makeDefaultPerformanceGroups() noexcept
    {
        constexpr const char* names[] = { "Body", "Detail", "Rhythm", "Air", "Sub" };
        std::array<PerformanceGroup, performanceGroupCount> groups {};

        for (std::size_t i = 0; i < groups.size(); ++i)
            groups[i].name = makePerformanceName (names[i]);

        return groups;
    }
} // namespace detail

using MacroRouteSlots = std::array<MacroRoute, macroRouteSlotCount>;

// Macros, routes, groups, snapshots and MIDI options of a sound. A fixed-size
// value record with no heap storage, so the audio thread can copy it freely.
struct PerformanceSettings
{
    bool enabled = false;
    std::array<std::uint32_t, performanceLayerCount> manual {}; // bit k = kind k held by a hand edit; kind 17 in entry 0
    std::array<float, performanceMacroCount> macros {};
    std::array<MacroRouteSlots, performanceMacroCount> routes {};
    std::array<PerformanceGroup, performanceGroupCount> groups = detail::makeDefaultPerformanceGroups();
    std::array<std::int32_t, performanceLayerCount> membership { -1, -1, -1, -1, -1, -1, -1, -1 };
    std::array<PerformanceSnapshot, performanceSnapshotCount> snapshots {};
    std::int32_t snapshot = 0; // 0 = Manual, n = slot n - 1
    std::int32_t root = 60;
    bool bendOn = false;
    float bendRange = 2.0f;
    std::int32_t wheel = -1;
    std::int32_t pressure = -1;
    std::int32_t mode = 0; // 0 Gate, 1 One-shot, 2 Latch

    // The stored slot that `snapshot` recalls, or null while the live values are in force.
    const PerformanceSnapshot* activeSnapshot() const noexcept;

    // The values in force: a copy of the active stored slot, else the live
    // macros and group states (`on` false, name empty).
    PerformanceSnapshot effectiveSnapshot() const noexcept;

    // Stores the values in force into slot 0-7 under the given name; other
    // slots are ignored and `snapshot` stays as it is.
    void storeSnapshot (int slot, const char* name) noexcept;

    // Makes the recalled snapshot's values the live ones and returns to Manual.
    void adoptActiveSnapshot() noexcept;
};

// True when the route reaches the layer, through its group or its layer mask.
bool routeReachesLayer (const PerformanceSettings& performance, const MacroRoute& route, int layer) noexcept;

PerformanceSettings sanitisePerformanceSettings (const PerformanceSettings& performance) noexcept;

std::uint64_t hashPerformance (const PerformanceSettings& performance) noexcept;

bool isCustomPerformance (const PerformanceSettings& performance) noexcept;

// Releases manual overrides: a negative macro clears every mask, 0-5 the bits
// that macro's active routes reach, anything else nothing.
void refreshMacroDestinationMasks (PerformanceSettings& performance, int macro) noexcept;
} // namespace zunor
