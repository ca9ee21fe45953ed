/*
 * Cleans, saves, loads and hashes a sound's motion matrix: two LFOs, a 16-step sequence and 16
 * routes. Saving writes nothing for a record equal to the defaults, and loading treats an absent
 * section as those defaults, so the two sides agree. Loading is all or nothing: values gather in a
 * local record, and the target is assigned only once the fields, child count and indices have
 * checked out. The read ranges repeat the clamp ranges in sanitiseModulationSettings, so a changed
 * range has to be edited in both places.
 */
#include "settings/ModulationSettings.h"

#include "settings/SectionTree.h"

#include <algorithm>

namespace zunor
{
namespace
{
// These names are the stored format; changing one makes sections saved under the old name
// unreadable.
const juce::Identifier sectionType ("MOTION_MATRIX");
const juce::Identifier lfoType ("LFO");
const juce::Identifier stepType ("STEP");
const juce::Identifier routeType ("ROUTE");

// Equals 2^24 - 1, so a seed takes up at most 24 bits.
constexpr std::uint32_t maxSeed = 16777215u;

// Compares field by field and exactly. A field added to MotionLfo must be added here too, or a
// record that differs only in that field counts as default and is not saved.
bool lfoIsDefault (const MotionLfo& lfo) noexcept
{
    const MotionLfo def;
    return lfo.hz == def.hz && lfo.beats == def.beats && lfo.phase == def.phase
           && lfo.sync == def.sync && lfo.wave == def.wave;
}

// Needs the same care as lfoIsDefault when MotionRoute gains a field.
bool routeIsDefault (const MotionRoute& route) noexcept
{
    const MotionRoute def;
    return route.enabled == def.enabled && route.mask == def.mask && route.group == def.group
           && route.source == def.source && route.destination == def.destination
           && route.depth == def.depth && route.bipolar == def.bipolar;
}

// Every MOTION_MATRIX value is a number; booleans count as 0 and 1.
bool readReal (const juce::ValueTree& tree, const juce::Identifier& key, double low, double high, double& value)
{
    return readBoundedNumber (tree, key, low, high, false, true, &value);
}

// Differs from readReal only in asking for a whole number, which lets callers cast the result to
// an integer type without dropping a fraction.
bool readWhole (const juce::ValueTree& tree, const juce::Identifier& key, double low, double high, double& value)
{
    return readBoundedNumber (tree, key, low, high, true, true, &value);
}

// `last` is inclusive: 1 for the LFOs and 15 for steps and routes, so an accepted index can be
// used directly as an array subscript.
bool readIndex (const juce::ValueTree& child, int last, int& index)
{
    double value = 0.0;

    if (! readWhole (child, "index", 0.0, static_cast<double> (last), value))
        return false;

    index = static_cast<int> (value);
    return true;
}

bool readLfo (const juce::ValueTree& child, ModulationSettings& record, std::uint32_t& seen)
{
    int index = 0;
    double hz = 0.0, beats = 0.0, phase = 0.0, wave = 0.0;
    bool sync = false;

    // The chain stops at the first failure, so the order counts: the index is range-checked before
    // it is marked as seen, and marking comes last so that only a fully valid child sets its bit.
    if (! readIndex (child, 1, index)
        || ! readReal (child, "hz", 0.01, 20.0, hz)
        || ! readReal (child, "beats", 0.0625, 16.0, beats)
        || ! readReal (child, "phase", 0.0, 1.0, phase)
        || ! readSectionFlag (child, "sync", sync)
        || ! readWhole (child, "wave", 0.0, 3.0, wave)
        || ! markIndexSeen (seen, index))
        return false;

    // Reached only after all fields have passed, so a refused child leaves no half-written LFO in
    // the record.
    auto& lfo = record.lfos[static_cast<std::size_t> (index)];
    lfo.hz = static_cast<float> (hz);
    lfo.beats = static_cast<float> (beats);
    lfo.phase = static_cast<float> (phase);
    lfo.sync = sync;
    lfo.wave = static_cast<std::int32_t> (wave);
    return true;
}

// Follows the pattern of readLfo, with `seen` collecting one bit for each of the 16 steps.
bool readStep (const juce::ValueTree& child, ModulationSettings& record, std::uint32_t& seen)
{
    int index = 0;
    double value = 0.0;

    if (! readIndex (child, 15, index)
        || ! readReal (child, "value", -1.0, 1.0, value)
        || ! markIndexSeen (seen, index))
        return false;

    record.steps[static_cast<std::size_t> (index)] = static_cast<float> (value);
    return true;
}

bool readRoute (const juce::ValueTree& child, ModulationSettings& record, std::uint32_t& seen)
{
    int index = 0;
    double mask = 0.0, group = 0.0, source = 0.0, destination = 0.0, depth = 0.0;
    bool enabled = false, bipolar = false;

    if (! readIndex (child, 15, index)
        || ! readSectionFlag (child, "enabled", enabled)
        || ! readWhole (child, "mask", 0.0, 255.0, mask)
        || ! readWhole (child, "group", -1.0, 4.0, group)
        || ! readWhole (child, "source", 0.0, 5.0, source)
        || ! readWhole (child, "destination", 0.0, 11.0, destination)
        || ! readReal (child, "depth", -1.0, 1.0, depth)
        || ! readSectionFlag (child, "bipolar", bipolar)
        || ! markIndexSeen (seen, index))
        return false;

    auto& route = record.routes[static_cast<std::size_t> (index)];
    route.enabled = enabled;
    // Fits in eight bits because the read above refuses anything over 255.
    route.mask = static_cast<std::uint8_t> (mask);
    route.group = static_cast<std::int32_t> (group);
    route.source = static_cast<std::int32_t> (source);
    route.destination = static_cast<std::int32_t> (destination);
    route.depth = static_cast<float> (depth);
    route.bipolar = bipolar;
    return true;
}
} // namespace

ModulationSettings sanitiseModulationSettings (ModulationSettings settings) noexcept
{
    settings.smoothingMs = clampOrFallback (settings.smoothingMs, 0.0f, 250.0f, 20.0f);
    settings.stepHz = clampOrFallback (settings.stepHz, 0.01f, 20.0f, 2.0f);
    settings.stepBeats = clampOrFallback (settings.stepBeats, 0.0625f, 16.0f, 0.5f);
    settings.randomHz = clampOrFallback (settings.randomHz, 0.01f, 5.0f, 0.3f);
    // Keeps at least one step in the sequence, so a count of 0 becomes 1.
    settings.stepCount = std::clamp (settings.stepCount, 1, 16);
    // The seed is unsigned, so only the top needs a limit. A larger seed is cut to the maximum
    // rather than wrapped: 20000000 becomes 16777215.
    settings.seed = std::min (settings.seed, maxSeed);

    for (auto& lfo : settings.lfos)
    {
        lfo.hz = clampOrFallback (lfo.hz, 0.01f, 20.0f, 0.2f);
        lfo.beats = clampOrFallback (lfo.beats, 0.0625f, 16.0f, 4.0f);
        lfo.phase = clampOrFallback (lfo.phase, 0.0f, 1.0f, 0.0f);

        // A wave is a choice, not an amount, so a bad number such as 7 goes back to 0 instead of
        // to the nearest valid wave.
        if (lfo.wave < 0 || lfo.wave > 3)
            lfo.wave = 0;
    }

    for (auto& step : settings.steps)
        step = clampOrFallback (step, -1.0f, 1.0f, 0.0f);

    // The mask needs no cleaning because each value of its eight bits is accepted by the reader as
    // well.
    for (auto& route : settings.routes)
    {
        route.group = std::clamp (route.group, -1, 4);

        if (route.source < 0 || route.source > 5)
            route.source = 1;

        // The unsigned cast folds both range checks into one: -1 turns into 4294967295, which is
        // above 11 and so falls back to 1 like a number that is too large.
        if (static_cast<std::uint32_t> (route.destination) > 11u)
            route.destination = 1;

        route.depth = clampOrFallback (route.depth, -1.0f, 1.0f, 0.0f);
    }

    return settings;
}

// Judges the settings as given, before cleaning. A matrix that is switched off but edited still
// counts as custom, so its contents are kept on saving. A NaN compares unequal to its default and
// also counts as custom.
bool isCustomModulation (const ModulationSettings& settings) noexcept
{
    const ModulationSettings def;

    if (settings.enabled != def.enabled || settings.smoothingMs != def.smoothingMs
        || settings.stepHz != def.stepHz || settings.stepBeats != def.stepBeats
        || settings.stepSync != def.stepSync || settings.stepCount != def.stepCount
        || settings.randomHz != def.randomHz || settings.seed != def.seed)
        return true;

    return ! std::all_of (settings.lfos.begin(), settings.lfos.end(), lfoIsDefault)
           || ! std::all_of (settings.steps.begin(), settings.steps.end(), [] (float s) { return s == 0.0f; })
           || ! std::all_of (settings.routes.begin(), settings.routes.end(), routeIsDefault);
}

// Appends a section without looking for an earlier one, so the parent should not already hold a
// MOTION_MATRIX child: the reader asks for a sole one.
void modulationToValueTree (juce::ValueTree& parent, const ModulationSettings& settings)
{
    if (! isCustomModulation (settings))
        return;

    const auto clean = sanitiseModulationSettings (settings);
    juce::ValueTree section (sectionType);

    section.setProperty ("version", 1, nullptr);
    section.setProperty ("enabled", clean.enabled, nullptr);
    section.setProperty ("smoothingMs", static_cast<double> (clean.smoothingMs), nullptr);
    section.setProperty ("stepHz", static_cast<double> (clean.stepHz), nullptr);
    section.setProperty ("stepBeats", static_cast<double> (clean.stepBeats), nullptr);
    section.setProperty ("stepSync", clean.stepSync, nullptr);
    section.setProperty ("stepCount", static_cast<int> (clean.stepCount), nullptr);
    section.setProperty ("randomHz", static_cast<double> (clean.randomHz), nullptr);
    // juce::var has no unsigned integer type, so the seed is widened to a signed 64-bit value that
    // holds it exactly.
    section.setProperty ("seed", static_cast<juce::int64> (clean.seed), nullptr);

    // Children that still have default values are written too, because the reader insists on the
    // full set.
    for (std::size_t i = 0; i < motionLfoCount; ++i)
    {
        const auto& lfo = clean.lfos[i];
        juce::ValueTree child (lfoType);
        child.setProperty ("index", static_cast<int> (i), nullptr);
        child.setProperty ("hz", static_cast<double> (lfo.hz), nullptr);
        child.setProperty ("beats", static_cast<double> (lfo.beats), nullptr);
        child.setProperty ("phase", static_cast<double> (lfo.phase), nullptr);
        child.setProperty ("sync", lfo.sync, nullptr);
        child.setProperty ("wave", static_cast<int> (lfo.wave), nullptr);
        section.appendChild (child, nullptr);
    }

    for (std::size_t i = 0; i < motionStepCount; ++i)
    {
        juce::ValueTree child (stepType);
        // The reader places a child by this number, not by its position among its siblings.
        child.setProperty ("index", static_cast<int> (i), nullptr);
        child.setProperty ("value", static_cast<double> (clean.steps[i]), nullptr);
        section.appendChild (child, nullptr);
    }

    for (std::size_t i = 0; i < motionRouteCount; ++i)
    {
        const auto& route = clean.routes[i];
        juce::ValueTree child (routeType);
        child.setProperty ("index", static_cast<int> (i), nullptr);
        child.setProperty ("enabled", route.enabled, nullptr);
        child.setProperty ("mask", static_cast<int> (route.mask), nullptr);
        child.setProperty ("group", static_cast<int> (route.group), nullptr);
        child.setProperty ("source", static_cast<int> (route.source), nullptr);
        child.setProperty ("destination", static_cast<int> (route.destination), nullptr);
        child.setProperty ("depth", static_cast<double> (route.depth), nullptr);
        child.setProperty ("bipolar", route.bipolar, nullptr);
        section.appendChild (child, nullptr);
    }

    parent.appendChild (section, nullptr);
}

// Returns true both for a valid section and for none at all, in which case the target is reset to
// defaults. On false the target keeps what it had, so the caller can carry on with its old
// settings.
bool modulationFromValueTree (const juce::ValueTree& parent, ModulationSettings& target)
{
    juce::ValueTree section;

    if (! findSoleChild (parent, sectionType, section))
        return false;

    // findSoleChild succeeded without finding a section, which is the normal state of a sound
    // saved with default modulation.
    if (! section.isValid())
    {
        target = ModulationSettings();
        return true;
    }

    double version = 0.0, smoothingMs = 0.0, stepHz = 0.0, stepBeats = 0.0;
    double stepCount = 0.0, randomHz = 0.0, seed = 0.0;
    bool enabled = false, stepSync = false;

    // Equal bounds of 1 and 1 accept exactly that version and refuse others.
    if (! readWhole (section, "version", 1.0, 1.0, version)
        || ! readSectionFlag (section, "enabled", enabled)
        || ! readReal (section, "smoothingMs", 0.0, 250.0, smoothingMs)
        || ! readReal (section, "stepHz", 0.01, 20.0, stepHz)
        || ! readReal (section, "stepBeats", 0.0625, 16.0, stepBeats)
        || ! readSectionFlag (section, "stepSync", stepSync)
        || ! readWhole (section, "stepCount", 1.0, 16.0, stepCount)
        || ! readReal (section, "randomHz", 0.01, 5.0, randomHz)
        || ! readWhole (section, "seed", 0.0, static_cast<double> (maxSeed), seed))
        return false;

    // Comes to 2 + 16 + 16 = 34 children.
    constexpr int expectedChildren = static_cast<int> (motionLfoCount + motionStepCount + motionRouteCount);

    if (section.getNumChildren() != expectedChildren)
        return false;

    ModulationSettings record;
    record.enabled = enabled;
    record.smoothingMs = static_cast<float> (smoothingMs);
    record.stepHz = static_cast<float> (stepHz);
    record.stepBeats = static_cast<float> (stepBeats);
    record.stepSync = stepSync;
    record.stepCount = static_cast<std::int32_t> (stepCount);
    record.randomHz = static_cast<float> (randomHz);
    record.seed = static_cast<std::uint32_t> (seed);

    std::uint32_t lfosSeen = 0, stepsSeen = 0, routesSeen = 0;

    for (const auto& child : section)
    {
        // Starts as false so that a child of an unknown type refuses the whole section.
        bool ok = false;

        if (child.hasType (lfoType))
            ok = readLfo (child, record, lfosSeen);
        else if (child.hasType (stepType))
            ok = readStep (child, record, stepsSeen);
        else if (child.hasType (routeType))
            ok = readRoute (child, record, routesSeen);

        if (! ok)
            return false;
    }

    // The child count alone is not enough: 2 LFOs, 17 steps and 15 routes also make 34, but leave
    // a route bit clear. The masks stand for two and sixteen entries and, like the index limits in
    // the readers, must be changed by hand if the array sizes change.
    if (lfosSeen != 0x3u || stepsSeen != 0xffffu || routesSeen != 0xffffu)
        return false;

    target = sanitiseModulationSettings (record);
    return true;
}

// Feeds in the values as they stand, without cleaning them first. A new setting has to be added
// here as well, otherwise two records that differ only in it give the same hash and the change
// goes unnoticed by code comparing hashes.
std::uint64_t hashModulation (const ModulationSettings& settings) noexcept
{
    SectionHash hash;
    hash.addBool (settings.enabled);
    hash.addFloat (settings.smoothingMs);
    hash.addFloat (settings.stepHz);
    hash.addFloat (settings.stepBeats);
    hash.addBool (settings.stepSync);
    hash.addInt (settings.stepCount);
    hash.addFloat (settings.randomHz);
    hash.addUInt (settings.seed);

    for (const auto& lfo : settings.lfos)
    {
        hash.addFloat (lfo.hz);
        hash.addFloat (lfo.beats);
        hash.addFloat (lfo.phase);
        hash.addBool (lfo.sync);
        hash.addInt (lfo.wave);
    }

    for (auto step : settings.steps)
        hash.addFloat (step);

    for (const auto& route : settings.routes)
    {
        hash.addBool (route.enabled);
        hash.addByte (route.mask);
        hash.addInt (route.group);
        hash.addInt (route.source);
        hash.addInt (route.destination);
        hash.addFloat (route.depth);
        hash.addBool (route.bipolar);
    }

    return hash.result();
}
} // namespace zunor
