/*
 * Builds a LayerSettings from one JSON layer by starting with a default record and overwriting it
 * member by member. Required keys throw when absent, while optional ones go through the
 * readOptional helpers or a hasFactoryProperty test and leave the default standing.
 * readFactoryLayer runs the section readers one after another on the same record, so their order
 * decides which problem is reported first. Effects share one reader and curves share one lane
 * format, so a change to either reaches several sections.
 */
#include "storage/FactoryRecipeLayer.h"

#include "storage/FactoryRecipeJson.h"

#include <utility>

namespace zunor
{
namespace
{
// This is 2^32 - 1, so a seed that passes the range check fits std::uint32_t without wrapping.
constexpr std::uint32_t largestSeed = 4294967295u;

// The position of a name in these tables is the number that gets stored, so reordering or
// inserting names changes the meaning of existing recipes: "Sampler" is 4 and "Gate" is 2.
const char* const engineNames[] = { "Spectral", "Granular", "Air", "Sub", "Sampler", "Synth" };
const char* const pulseShapeNames[] = { "Sine", "Triangle", "Gate" };
// These positions are cast to FadeShape and must keep matching its values.
const char* const fadeShapeNames[] = { "Linear", "Slow", "Fast", "Smooth", "EqualPower" };

// The comparison is exact and case-sensitive, so "air" is not found among the engines. The array
// size is deduced, so a longer table needs no change here. A result of -1 means unknown, and each
// caller turns it into its own sentence.
template <std::size_t size>
int indexOfName (const char* const (&names)[size], const juce::String& name)
{
    for (std::size_t i = 0; i < size; ++i)
        if (name == names[i])
            return static_cast<int> (i);

    return -1;
}

// Narrowing loses nothing as long as the limits passed in fit 32 bits, because the value has
// already been checked against them.
std::int32_t readInt (const juce::var& object, const char* key, std::int64_t minimum, std::int64_t maximum)
{
    return static_cast<std::int32_t> (readFactoryInteger (object, key, minimum, maximum));
}

// Only an absent key keeps the target's present value. A key that is there with a wrong type, a
// null or a number out of range still throws.
void readOptional (const juce::var& object, const char* key, float& target, double minimum, double maximum)
{
    if (hasFactoryProperty (object, key))
        target = readFactoryFloat (object, key, minimum, maximum);
}

// Takes its limits as floats, for the parameter tables and the resonator, and leaves the
// comparison to readFactorySingleFloat.
void readOptionalSingle (const juce::var& object, const char* key, float& target, float minimum, float maximum)
{
    if (hasFactoryProperty (object, key))
        target = readFactorySingleFloat (object, key, minimum, maximum);
}

void readOptional (const juce::var& object, const char* key, bool& target)
{
    if (hasFactoryProperty (object, key))
        target = readFactoryBool (object, key);
}

void readOptional (const juce::var& object, const char* key, std::int32_t& target, std::int64_t minimum, std::int64_t maximum)
{
    if (hasFactoryProperty (object, key))
        target = readInt (object, key, minimum, maximum);
}

// Requires the key itself, so callers for which the lane is optional test for it first.
CurveLane readLane (const juce::var& object, const char* key)
{
    const auto read = readFactoryLinkedCurve (requireFactoryProperty (object, key));
    return { read.linked, read.curve };
}

// The wave and voice numbers are read by name, the float parameters through the table's member
// pointers. Once a synth object is present, its required keys must all be there.
SynthSettings readSynth (const juce::var& synth)
{
    SynthSettings read;
    read.waveA = readInt (synth, "waveA", 0, 6);
    read.waveB = readInt (synth, "waveB", 0, 6);
    read.voices = readInt (synth, "voices", 1, 7);

    // The first twelve rows are required, the last six optional.
    for (std::size_t i = 0; i < synthFloatTable.size(); ++i)
    {
        const auto& row = synthFloatTable[i];

        // A row's position alone decides whether its key is required: index 11 is the last
        // required one, index 12 the first optional one. Inserting a row among the first twelve
        // would push the twelfth into the optional part and let recipes without it pass.
        if (i < 12)
            read.*row.member = readFactorySingleFloat (synth, row.key, row.min, row.max);
        else
            readOptionalSingle (synth, row.key, read.*row.member, row.min, row.max);
    }

    return read;
}

// Reads the switches first and then a full set of steps, whatever count says: a pattern with count
// 4 still has to list every stored step.
PulsePattern readPulsePattern (const juce::var& pattern)
{
    PulsePattern read;
    read.enabled = readFactoryBool (pattern, "enabled");
    read.count = readInt (pattern, "count", 1, PulsePattern::maxSteps);
    read.swing = readFactoryFloat (pattern, "swing", 0.0, 0.45);

    const auto steps = requireFactoryProperty (pattern, "steps");

    // An exact size is needed because the loop below indexes up to maxSteps without looking at the
    // array again.
    if (! steps.isArray() || steps.size() != PulsePattern::maxSteps)
        throw InvalidRecipe ("A pulse pattern requires sixteen stored steps.");

    for (int i = 0; i < PulsePattern::maxSteps; ++i)
    {
        auto& step = read.steps[static_cast<std::size_t> (i)];
        // A step that is not an object has no "level" and fails here as a missing key.
        step.level = readFactoryFloat (steps[i], "level", 0.0, 1.5);
        step.ratchets = readInt (steps[i], "ratchets", 1, 8);
        step.mode = readInt (steps[i], "mode", 0, 2);
    }

    // The caller receives what sanitisePulsePattern returns, not the raw reading.
    return sanitisePulsePattern (read);
}

// Writes straight into the layer, so optional members that are absent keep what the layer already
// holds. Mode and followPitch are required as soon as the object is present.
void readResonator (const juce::var& resonator, LayerSettings& layer)
{
    // Without this test a value of the wrong kind would be reported as a missing "mode" key
    // instead of a bad resonator.
    if (! resonator.isObject() || resonator.isArray())
        throw InvalidRecipe ("Invalid factory resonator settings.");

    layer.resonatorMode = readInt (resonator, "mode", 0, 2);
    layer.resonatorFollowPitch = readFactoryBool (resonator, "followPitch");
    readOptionalSingle (resonator, "frequency", layer.resonatorFrequency, 20.0f, 2000.0f);
    // As a double, 0.05f is about 0.0500000007, so a decay written as 0.05 falls just below the
    // limit and is refused. The limits 20, 2000, 6, 0 and 1 are exact.
    readOptionalSingle (resonator, "decay", layer.resonatorDecay, 0.05f, 6.0f);
    readOptionalSingle (resonator, "damping", layer.resonatorDamping, 0.0f, 1.0f);
    readOptionalSingle (resonator, "spread", layer.resonatorSpread, 0.0f, 1.0f);
}

// Fills the envelope in place. All four members are required once the object is there, and the two
// shapes may be names or numbers.
void readVolume (const juce::var& volume, VolumeEnvelope& envelope)
{
    if (! volume.isObject() || volume.isArray())
        throw InvalidRecipe ("Invalid factory layer volume envelope");

    envelope.fadeIn = readFactoryFloat (volume, "fadeIn", 0.0, 1.0);
    envelope.fadeOut = readFactoryFloat (volume, "fadeOut", 0.0, 1.0);
    envelope.inShape = readFactoryFadeShape (volume, "inShape");
    envelope.outShape = readFactoryFadeShape (volume, "outShape");
}

std::int32_t readPulseShape (const juce::var& layer)
{
    const auto shape = requireFactoryProperty (layer, "pulseShape");

    // Anything but text takes the numeric path, which fetches the member again by key so that a
    // failure names it. The number 2 and the text "Gate" give the same result.
    if (! shape.isString())
        return readInt (layer, "pulseShape", 0, 2);

    const auto index = indexOfName (pulseShapeNames, shape.toString());

    if (index < 0)
        throw InvalidRecipe ("The factory Pulse shape is unknown.");

    return index;
}

void readSpatialSends (const juce::var& layer, LayerSettings& read)
{
    const auto sends = requireFactoryProperty (layer, "spatialSends");

    // The required size comes from the record's own array, so the loop can index both sides with
    // the same counter. Element 0 goes to send 0 and so on.
    if (! sends.isArray() || sends.size() != static_cast<int> (read.spatialSends.size()))
        throw InvalidRecipe ("A factory layer requires three shared sends.");

    for (std::size_t i = 0; i < read.spatialSends.size(); ++i)
        read.spatialSends[i] = readFactoryEffect (sends[static_cast<int> (i)]);
}

// Everything after the oscillator section up to the effects, in document order.
void readLevelsAndIdentity (const juce::var& layer, LayerSettings& read)
{
    // Both levels are in decibels with different ceilings: gainDb may reach 24, while leftDb and
    // rightDb further down stop at 6.
    read.gain = readFactoryFloat (layer, "gainDb", -60.0, 24.0);
    read.pan = readFactoryFloat (layer, "pan", -1.0, 1.0);
    read.mute = readFactoryBool (layer, "muted");
    read.solo = readFactoryBool (layer, "solo");
    // This flag has to be read before the curve because it decides whether the curve may be empty.
    // The pair sits directly in the layer, so readLane, which expects one object holding both,
    // cannot be used.
    read.curveLinked = readFactoryBool (layer, "curveLinked");
    read.curve = readFactoryCurve (requireFactoryProperty (layer, "curve"), read.curveLinked);
    read.variationLocked = readFactoryBool (layer, "variationLocked");
    read.variationSeed = static_cast<std::uint32_t> (readFactoryInteger (layer, "variationSeed", 0, largestSeed));
    read.enabled = readFactoryBool (layer, "enabled");

    // The engine must be given by name. Unlike the pulse and fade shapes, a number is refused,
    // because readFactoryText accepts nothing but text.
    const auto engine = indexOfName (engineNames, readFactoryText (layer, "engine", 32));

    if (engine < 0)
        throw InvalidRecipe ("The factory recipe contains an unknown sound engine.");

    read.engine = engine;
    // Read whichever engine was chosen, so the key is range checked even in a layer that is not
    // "Air".
    readOptional (layer, "airType", read.airType, 0, 5);
    read.pitch = readFactoryFloat (layer, "pitchSemitones", -24.0, 24.0);
    read.octave = readInt (layer, "octave", -3, 3);
    read.pitchRiseLinked = readFactoryBool (layer, "pitchRiseLinked");
    read.pitchRise = readFactoryFloat (layer, "pitchRiseSemitones", -36.0, 36.0);
    read.leftDb = readFactoryFloat (layer, "leftDb", -60.0, 6.0);
    read.rightDb = readFactoryFloat (layer, "rightDb", -60.0, 6.0);
}

void readEffects (const juce::var& layer, LayerSettings& read)
{
    // Each key is paired with a pointer into the record, so the loop below fills the layer
    // directly. All six are required, and the first one absent in this order is the one reported.
    const std::pair<const char*, EffectSettings*> inserts[] { { "ember", &read.ember },   { "drive", &read.drive },
                                                              { "chorus", &read.chorus }, { "phaser", &read.phaser },
                                                              { "delay", &read.delay },   { "space", &read.space } };

    for (const auto& [key, effect] : inserts)
        *effect = readFactoryEffect (requireFactoryProperty (layer, key));

    // Sends, resonance and resonator may be absent and then keep their defaults, but an incomplete
    // one still throws.
    if (hasFactoryProperty (layer, "spatialSends"))
        readSpatialSends (layer, read);

    if (hasFactoryProperty (layer, "resonance"))
        read.resonance = readFactoryEffect (requireFactoryProperty (layer, "resonance"));

    if (hasFactoryProperty (layer, "resonator"))
        readResonator (requireFactoryProperty (layer, "resonator"), read);

    // Width is required like the six inserts, although it follows the optional sections.
    read.width = readFactoryEffect (requireFactoryProperty (layer, "width"));
}

// Every key here is optional, so a layer that says nothing about pulses passes and keeps the
// defaults. Rates in hertz and in beats are both read and checked, whatever pulseSync says.
void readPulse (const juce::var& layer, LayerSettings& read)
{
    if (hasFactoryProperty (layer, "pulse"))
        read.pulse = readFactoryEffect (requireFactoryProperty (layer, "pulse"));

    readOptional (layer, "pulseSync", read.pulseSync);
    readOptional (layer, "pulseAccelerate", read.pulseAccelerate);
    readOptional (layer, "pulseStartHz", read.pulseStartHz, 0.1, 40.0);
    readOptional (layer, "pulseEndHz", read.pulseEndHz, 0.1, 40.0);
    readOptional (layer, "pulseStartBeats", read.pulseStartBeats, 0.0625, 16.0);
    readOptional (layer, "pulseEndBeats", read.pulseEndBeats, 0.0625, 16.0);
    readOptional (layer, "pulseWidth", read.pulseWidth, 0.05, 0.95);
    readOptional (layer, "pulseStereoPhase", read.pulseStereoPhase, 0.0, 0.5);

    if (hasFactoryProperty (layer, "pulseRateCurve"))
        read.pulseRateCurve = readLane (layer, "pulseRateCurve");

    // Tested first because readPulseShape requires the key.
    if (hasFactoryProperty (layer, "pulseShape"))
        read.pulseShape = readPulseShape (layer);
}

void readSourceHandling (const juce::var& layer, LayerSettings& read)
{
    read.spaceLinked = readFactoryBool (layer, "spaceLinked");
    read.widthLinked = readFactoryBool (layer, "widthLinked");
    read.subFrequency = readFactoryFloat (layer, "subFrequency", 20.0, 120.0);
    read.subHarmonics = readFactoryFloat (layer, "subHarmonics", 0.0, 1.0);
    read.trimStart = readFactoryFloat (layer, "trimStart", 0.0, 1.0);
    read.trimEnd = readFactoryFloat (layer, "trimEnd", 0.0, 1.0);

    // Each end was only checked against 0 to 1, so this comparison is what refuses a start of 0.5
    // with an end of 0.5, or ends that are swapped. It works on the stored floats, so ends that
    // round to the same float count as empty too.
    if (! (read.trimEnd > read.trimStart))
        throw InvalidRecipe ("The factory source trim is empty or reversed.");

    read.reverse = readFactoryBool (layer, "reverse");
    // The sustain keys may be absent, while the other members of this section are required.
    readOptional (layer, "sustainEnabled", read.sustainEnabled);
    readOptional (layer, "sustainLevelling", read.sustainLevelling, 0.0, 1.0);
    readOptional (layer, "sustainLoopMs", read.sustainLoopMs, 5.0, 250.0);
    readOptional (layer, "sustainMethod", read.sustainMethod, 0, 1);
}

void readShaping (const juce::var& layer, LayerSettings& read)
{
    read.grainSizeLinked = readFactoryBool (layer, "grainSizeLinked");
    read.grainSizeMs = readFactoryFloat (layer, "grainSizeMs", 10.0, 300.0);
    read.densityLinked = readFactoryBool (layer, "densityLinked");
    read.density = readFactoryFloat (layer, "density", 0.0, 1.0);
    read.textureLinked = readFactoryBool (layer, "textureLinked");
    read.texture = readFactoryFloat (layer, "texture", 0.0, 1.0);
    read.brightnessLinked = readFactoryBool (layer, "brightnessLinked");
    read.brightness = readFactoryFloat (layer, "brightness", 0.0, 1.0);

    // The existing envelope is passed by reference, so a layer without "volume" keeps the default
    // one.
    if (hasFactoryProperty (layer, "volume"))
        readVolume (requireFactoryProperty (layer, "volume"), read.volume);

    read.motionLinked = readFactoryBool (layer, "motionLinked");
    read.motion = readFactoryFloat (layer, "motion", 0.0, 1.0);
    // The four lanes are required, but each may hold an empty curve when its own linked flag is
    // true.
    read.gainCurve = readLane (layer, "gainCurve");
    read.pitchCurve = readLane (layer, "pitchCurve");
    read.brightnessCurve = readLane (layer, "brightnessCurve");
    read.densityCurve = readLane (layer, "densityCurve");
}
} // namespace

// Serves the inserts, the sends, resonance, pulse and width. All five members are required, and
// the nested curve object is flattened into the record's linked and curve.
EffectSettings readFactoryEffect (const juce::var& effect)
{
    EffectSettings read;
    read.amount = readFactoryFloat (effect, "amount", 0.0, 1.0);
    read.modulation = readFactoryFloat (effect, "modulation", 0.0, 1.0);
    read.leftDb = readFactoryFloat (effect, "leftDb", -60.0, 6.0);
    read.rightDb = readFactoryFloat (effect, "rightDb", -60.0, 6.0);

    const auto curve = readFactoryLinkedCurve (requireFactoryProperty (effect, "modulationCurve"));
    read.linked = curve.linked;
    read.curve = curve.curve;
    return read;
}

FadeShape readFactoryFadeShape (const juce::var& object, const juce::String& key)
{
    const auto shape = requireFactoryProperty (object, key);

    if (! shape.isString())
        return static_cast<FadeShape> (readFactoryInteger (object, key, 0, 4));

    // Blanks are dropped before the lookup, so "Equal Power" and "EqualPower" both give 4, the
    // same as the number 4. Case still matters.
    const auto index = indexOfName (fadeShapeNames, shape.toString().removeCharacters (" \t"));

    if (index < 0)
        throw InvalidRecipe ("Unknown factory volume fade shape");

    return static_cast<FadeShape> (index);
}

LayerSettings readFactoryLayer (const juce::var& layer)
{
    LayerSettings read;
    // Must come before the optional read, which would otherwise leave the record's own default in
    // place when the key is absent.
    read.resamplerRevision = 1;
    readOptional (layer, "resamplerRevision", read.resamplerRevision, 1, 2);

    // The table supplies key, member and limits, so a new row is read without further code here.
    // Its key is optional, and recipes that lack it stay readable.
    for (const auto& row : effectParameterTable)
        readOptionalSingle (layer, row.key, read.*row.member, row.min, row.max);

    if (hasFactoryProperty (layer, "synth"))
        read.synth = readSynth (requireFactoryProperty (layer, "synth"));

    readOptional (layer, "reverbStyle", read.reverbStyle, 0, 6);
    readOptional (layer, "reverbDry", read.reverbDry);
    readOptional (layer, "reverbScale", read.reverbScale, 0.25, 4.0);
    readOptional (layer, "reverbDiffusion", read.reverbDiffusion, 0.0, 0.85);
    readOptional (layer, "reverbMotion", read.reverbMotion, 0.0, 1.0);
    readOptional (layer, "reverbEarly", read.reverbEarly, 0.0, 1.0);
    readOptional (layer, "reverbWidth", read.reverbWidth, 0.0, 1.5);
    readOptional (layer, "reverbSize", read.reverbSize, 0.0, 1.0);
    readOptional (layer, "reverbDecay", read.reverbDecay, 0.2, 12.0);
    readOptional (layer, "reverbPreDelayMs", read.reverbPreDelayMs, 0.0, 250.0);
    readOptional (layer, "reverbDamping", read.reverbDamping, 0.0, 1.0);
    readOptional (layer, "reverbLowCut", read.reverbLowCut, 20.0, 1000.0);
    readOptional (layer, "startSeconds", read.startSeconds, 0.0, 29.98);
    readOptional (layer, "endSeconds", read.endSeconds, 0.0, 30.0);
    readOptional (layer, "exitFadeSeconds", read.exitFadeSeconds, 0.0, 30.0);
    // Accepts a number only. Names are understood just for the fade shapes of the volume envelope.
    readOptional (layer, "exitShape", read.exitShape, 0, 4);

    if (hasFactoryProperty (layer, "pulsePattern"))
        read.pulsePattern = readPulsePattern (requireFactoryProperty (layer, "pulsePattern"));

    // All five fill the same record. If one throws, the partly filled record is discarded with it,
    // so a caller gets a complete layer or none.
    readLevelsAndIdentity (layer, read);
    readEffects (layer, read);
    readPulse (layer, read);
    readSourceHandling (layer, read);
    readShaping (layer, read);
    return read;
}
} // namespace zunor
