/*
 * Reads the two recipe sections that apply beyond a single layer: the modulation matrix and the
 * performance controls with their groups and macros. Both public readers check the size of every
 * array before indexing it, read the elements into a default record, and return it through a
 * sanitise function. Array elements without a key of their own cannot use the shared keyed
 * readers, so they are checked here by hand. The first problem throws InvalidRecipe and the partly
 * filled record is lost.
 */
#include "storage/FactoryRecipePerformance.h"

#include "storage/FactoryRecipeJson.h"

#include <cmath>

namespace zunor
{
namespace
{
// The position of a name is the stored destination number, from "Gain" as 0 to "MasterAir" as 17,
// and readMacroRoute passes it on to macroDestinationRange. The order therefore has to agree with
// that function.
const char* const macroDestinationNames[macroDestinationCount] = {
    "Gain",   "Pitch",  "Brightness", "Motion", "Grain", "Density", "Atmosphere", "Pan",         "Ember",
    "Drive",  "Chorus", "Phaser",     "Delay",  "Space", "Width",   "Pulse",      "ReverbDecay", "MasterAir",
};

// This is 2^18 - 1, so an override mask may use only its lowest eighteen bits.
constexpr std::int64_t largestManualOverride = 262143;

// Stricter than readFactoryInteger: a number held as a double is refused even when it is whole.
bool isJsonInteger (const juce::var& value)
{
    return value.isInt() || value.isInt64();
}

bool isJsonNumber (const juce::var& value)
{
    return isJsonInteger (value) || value.isDouble();
}

std::int32_t readInt (const juce::var& object, const char* key, std::int64_t minimum, std::int64_t maximum)
{
    return static_cast<std::int32_t> (readFactoryInteger (object, key, minimum, maximum));
}

bool isArrayOf (const juce::var& value, int size)
{
    return value.isArray() && value.size() == size;
}

// All five members are required, so hz and beats must both be present and in range whatever sync
// says.
MotionLfo readLfo (const juce::var& lfo)
{
    MotionLfo read;
    read.hz = readFactoryFloat (lfo, "hz", 0.01, 20.0);
    read.beats = readFactoryFloat (lfo, "beats", 0.0625, 16.0);
    read.phase = readFactoryFloat (lfo, "phase", 0.0, 1.0);
    read.sync = readFactoryBool (lfo, "sync");
    read.wave = readInt (lfo, "wave", 0, 3);
    return read;
}

// A step is a bare number in an array, so this repeats the type, finite and range checks that
// readFactoryNumber makes for keyed members.
float readStep (const juce::var& step)
{
    if (! isJsonNumber (step))
        throw InvalidRecipe ("Matrix steps must be numeric.");

    const auto value = static_cast<double> (step);

    if (! std::isfinite (value) || value < -1.0 || value > 1.0)
        throw InvalidRecipe ("Matrix step is outside its range.");

    return static_cast<float> (value);
}

MotionRoute readMotionRoute (const juce::var& route)
{
    MotionRoute read;
    read.enabled = readFactoryBool (route, "enabled");
    // The upper limit of 255 is what makes the cast to eight bits lossless.
    read.mask = static_cast<std::uint8_t> (readFactoryInteger (route, "mask", 0, 255));
    read.group = readInt (route, "group", -1, 4);
    read.source = readInt (route, "source", 0, 5);
    read.destination = readInt (route, "destination", 0, 11);
    read.depth = readFactoryFloat (route, "depth", -1.0, 1.0);
    read.bipolar = readFactoryBool (route, "bipolar");
    return read;
}

MacroRoute readMacroRoute (const juce::var& route)
{
    MacroRoute read;
    read.on = readFactoryBool (route, "enabled");
    read.layers = readInt (route, "layerMask", 0, 255);
    read.group = readInt (route, "group", -1, 4);

    // Clears the default destination first, so that a name matching nothing is noticed below
    // instead of leaving the default in place.
    read.destination = -1;
    const auto destination = readFactoryText (route, "destination", 32);

    for (int kind = 0; kind < macroDestinationCount; ++kind)
        if (destination == macroDestinationNames[kind])
            read.destination = kind;

    if (read.destination < 0)
        throw InvalidRecipe ("Invalid factory macro destination");

    // The limits of low and high depend on the destination, so it must be known before either is
    // read.
    const auto range = macroDestinationRange (read.destination);
    read.low = readFactorySingleFloat (route, "low", range.minimum, range.maximum);
    read.high = readFactorySingleFloat (route, "high", range.minimum, range.maximum);
    return read;
}

void readManualOverrides (const juce::var& overrides, PerformanceSettings& read)
{
    if (! isArrayOf (overrides, performanceLayerCount))
        throw InvalidRecipe ("Invalid factory manual overrides.");

    for (int i = 0; i < performanceLayerCount; ++i)
    {
        const auto& mask = overrides[i];
        // Anything that is not an integer becomes -1, which the range check below refuses. The
        // check is made on 64 bits before narrowing, as 4294967296 would otherwise turn into 0.
        const auto value = isJsonInteger (mask) ? static_cast<juce::int64> (mask) : -1;

        if (value < 0 || value > largestManualOverride)
            throw InvalidRecipe ("Invalid factory manual override mask.");

        read.manual[static_cast<std::size_t> (i)] = static_cast<std::uint32_t> (value);
    }
}

void readGroup (const juce::var& group, PerformanceGroup& read)
{
    // Kept in a local because toRawUTF8 returns a pointer into this string, which has to live
    // until the name has been copied.
    const auto name = readFactoryText (group, "name", 47);
    read.gain = readFactoryFloat (group, "gainDb", -60.0, 24.0);
    read.mute = readFactoryBool (group, "muted");
    read.solo = readFactoryBool (group, "solo");
    copyPerformanceName (read.name, name.toRawUTF8());
}

void readMacro (const juce::var& macro, int index, MacroRouteSlots& routes)
{
    // Macros are identified by position, and the name only confirms it. A recipe that lists the
    // right macros in another order is therefore refused.
    if (readFactoryText (macro, "name", 32) != performanceMacroLabel (index))
        throw InvalidRecipe ("Factory macro identity changed");

    const auto list = requireFactoryProperty (macro, "routes");

    // Fewer routes than slots are fine, and the slots left over keep their defaults. More would
    // write past the end of the slot array.
    if (! list.isArray() || list.size() > macroRouteSlotCount)
        throw InvalidRecipe ("Factory macro mapping limit exceeded");

    for (int slot = 0; slot < list.size(); ++slot)
        routes[static_cast<std::size_t> (slot)] = readMacroRoute (list[slot]);
}
} // namespace

ModulationSettings readFactoryModulation (const juce::var& modulation)
{
    ModulationSettings read;
    read.enabled = readFactoryBool (modulation, "enabled");
    read.smoothingMs = readFactoryFloat (modulation, "smoothingMs", 0.0, 250.0);
    read.stepHz = readFactoryFloat (modulation, "stepHz", 0.01, 20.0);
    read.stepBeats = readFactoryFloat (modulation, "stepBeats", 0.0625, 16.0);
    read.stepSync = readFactoryBool (modulation, "stepSync");
    read.stepCount = readInt (modulation, "stepCount", 1, static_cast<std::int64_t> (motionStepCount));
    read.randomHz = readFactoryFloat (modulation, "randomHz", 0.01, 5.0);
    read.seed = static_cast<std::uint32_t> (readFactoryInteger (modulation, "seed", 0, 16777215));

    const auto lfos = requireFactoryProperty (modulation, "lfos");
    const auto steps = requireFactoryProperty (modulation, "steps");
    const auto routes = requireFactoryProperty (modulation, "routes");

    // LFOs and steps must be complete, while routes may be fewer than the maximum. The three loops
    // below index without further checks and rely on this test.
    if (! isArrayOf (lfos, static_cast<int> (motionLfoCount)) || ! isArrayOf (steps, static_cast<int> (motionStepCount))
        || ! routes.isArray() || routes.size() > static_cast<int> (motionRouteCount))
        throw InvalidRecipe ("Invalid factory modulation matrix structure.");

    for (std::size_t i = 0; i < motionLfoCount; ++i)
        read.lfos[i] = readLfo (lfos[static_cast<int> (i)]);

    for (std::size_t i = 0; i < motionStepCount; ++i)
        read.steps[i] = readStep (steps[static_cast<int> (i)]);

    for (int i = 0; i < routes.size(); ++i)
        read.routes[static_cast<std::size_t> (i)] = readMotionRoute (routes[i]);

    // The caller receives the sanitised settings, not the raw reading.
    return sanitiseModulationSettings (read);
}

PerformanceSettings readFactoryPerformance (const juce::var& performance)
{
    PerformanceSettings read;
    // The result is not needed: the call is there to throw when the version is absent or anything
    // but 1.
    readInt (performance, "version", 1, 1);
    read.enabled = readFactoryBool (performance, "enabled");

    // Overrides are optional, and without them the record keeps its default masks.
    if (hasFactoryProperty (performance, "manualOverrides"))
        readManualOverrides (requireFactoryProperty (performance, "manualOverrides"), read);

    const auto values = requireFactoryProperty (performance, "values");
    const auto groups = requireFactoryProperty (performance, "groups");
    const auto membership = requireFactoryProperty (performance, "membership");
    const auto macros = requireFactoryProperty (performance, "macros");

    // Groups and memberships have to be complete even when unused, since each loop below runs to
    // its fixed count.
    if (! isArrayOf (values, performanceMacroCount) || ! isArrayOf (groups, performanceGroupCount)
        || ! isArrayOf (membership, performanceLayerCount) || ! isArrayOf (macros, performanceMacroCount))
        throw InvalidRecipe ("Invalid factory performance structure");

    for (int i = 0; i < performanceMacroCount; ++i)
    {
        const auto& value = values[i];
        // A value of the wrong type becomes -1, which lies outside 0 to 1, so one check and one
        // sentence cover both cases.
        const auto number = isJsonNumber (value) ? static_cast<double> (value) : -1.0;

        if (! std::isfinite (number) || number < 0.0 || number > 1.0)
            throw InvalidRecipe ("Invalid factory macro value");

        read.macros[static_cast<std::size_t> (i)] = static_cast<float> (number);
    }

    for (int i = 0; i < performanceGroupCount; ++i)
        readGroup (groups[i], read.groups[static_cast<std::size_t> (i)]);

    for (int i = 0; i < performanceLayerCount; ++i)
    {
        const auto& group = membership[i];
        // The substitute for a wrong type is -2 here because -1 is itself an accepted membership.
        const auto value = isJsonInteger (group) ? static_cast<juce::int64> (group) : -2;

        if (value < -1 || value > performanceGroupCount - 1)
            throw InvalidRecipe ("Invalid factory group membership");

        read.membership[static_cast<std::size_t> (i)] = static_cast<std::int32_t> (value);
    }

    // The index selects both the expected macro name and the route slots to fill, so the two
    // always belong together.
    for (int i = 0; i < performanceMacroCount; ++i)
        readMacro (macros[i], i, read.routes[static_cast<std::size_t> (i)]);

    return sanitisePerformanceSettings (read);
}
} // namespace zunor
