/*
 * Checks how one layer of a recipe is read into LayerSettings. Every test starts from
 * requiredLayer(), which holds just the keys a layer cannot do without, and then adds, replaces or
 * removes keys. One test reads a layer with many optional keys and compares the fields, taking the
 * expected values of absent keys from a default LayerSettings. The table test describes each
 * defect as a Change, applies it to a fresh layer in failureOf() and compares the resulting
 * sentence.
 */
#include "storage/FactoryRecipeLayer.h"

#include "settings/JsonReader.h"
#include "storage/FactoryRecipeJson.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
const juce::String accepted = "accepted";

juce::String outOfRange (const juce::String& key) { return "Factory value " + key + " is outside its supported range."; }

juce::var parse (const juce::String& text)
{
    juce::var value;
    EXPECT_TRUE (zunor::readJsonText (text, value).wasOk()) << text;
    return value;
}

// The numbers differ from one another so that a mix-up between fields, such as leftDb and rightDb,
// would show in the checks.
const char* const effectText = R"({"amount": 0.5, "modulation": 0.25, "leftDb": -3, "rightDb": 1, "modulationCurve": {"linked": true, "curve": []}})";

// Every required key of a layer with a value inside its range.
juce::var requiredLayer()
{
    // The same effect text is pasted in seven times, but parsing gives each key its own object, so
    // a change to chorus does not reach drive.
    const juce::String effect (effectText);
    const juce::String lane (R"({"linked": true, "curve": []})");
    return parse (juce::String (R"({
        "gainDb": -6, "pan": 0.25, "muted": false, "solo": false, "curveLinked": true, "curve": [],
        "variationLocked": true, "variationSeed": 4294967295, "enabled": true, "engine": "Granular",
        "pitchSemitones": 2, "octave": -1, "pitchRiseLinked": false, "pitchRiseSemitones": -7,
        "leftDb": -1, "rightDb": -2,)")
        + "\"ember\": " + effect + ", \"drive\": " + effect + ", \"chorus\": " + effect + ", \"phaser\": " + effect
        + ", \"delay\": " + effect + ", \"space\": " + effect + ", \"width\": " + effect + ", "
        + R"("spaceLinked": false, "widthLinked": true, "subFrequency": 40, "subHarmonics": 0.3,
        "trimStart": 0.1, "trimEnd": 0.9, "reverse": true, "grainSizeLinked": false, "grainSizeMs": 120,
        "densityLinked": true, "density": 0.4, "textureLinked": true, "texture": 0.3,
        "brightnessLinked": false, "brightness": 0.8, "motionLinked": true, "motion": 0.2,)"
        + "\"gainCurve\": " + lane + ", \"pitchCurve\": " + lane + ", \"brightnessCurve\": " + lane
        + ", \"densityCurve\": {\"linked\": false, \"curve\": [{\"x\": 0, \"y\": 0}, {\"x\": 1, \"y\": 1}]}}");
}

// The extra text goes in before the closing brace and must start with a comma. It can add a key,
// as with vibrato, or repeat one: the later value counts, so adding pulseWidth 0.1 overrides the
// 0.3 given above.
juce::var synthText (const juce::String& extra = {})
{
    return parse (R"({"waveA": 1, "waveB": 4, "voices": 7, "frequency": 220, "blend": 0.5, "tuneB": -12, "detune": 20,
                      "spread": 0.5, "pulseWidth": 0.3, "fm": 0.2, "noise": 0.1, "morph": 0.6, "cutoff": 8000,
                      "resonance": 0.5, "sweep": 2)" + extra + "}");
}

// The number of stored steps varies while count stays at 8. A pattern with 16 steps is accepted
// and one with 8 is refused, so the stored list does not follow count.
juce::var patternWith (int steps)
{
    juce::Array<juce::var> list;

    for (int i = 0; i < steps; ++i)
        list.add (parse (R"({"level": 1.25, "ratchets": 3, "mode": 2})"));

    auto pattern = parse (R"({"enabled": true, "count": 8, "swing": 0.2})");
    pattern.getDynamicObject()->setProperty ("steps", list);
    return pattern;
}

using Change = std::function<void (juce::DynamicObject&)>;

// Returns the change instead of making it, so a table row can hold it until its layer exists. The
// key is kept as a pointer and must outlive the change, which string literals do.
Change set (const char* key, juce::var value)
{
    return [key, value] (juce::DynamicObject& layer) { layer.setProperty (key, value); };
}

Change without (const char* key)
{
    return [key] (juce::DynamicObject& layer) { layer.removeProperty (key); };
}

// The property must hold an object. Its var refers to that object rather than owning a copy, so
// setting the member alters the layer itself.
Change inside (const char* key, const char* member, juce::var value)
{
    return [key, member, value] (juce::DynamicObject& layer) { layer.getProperty (key).getDynamicObject()->setProperty (member, value); };
}

juce::String failureOf (const Change& change)
{
    // A new layer for each call keeps one row's change from reaching the next.
    const auto layer = requiredLayer();

    // An empty std::function throws when called, so a row that wants the required keys alone
    // passes {} and is skipped here.
    if (change)
        change (*layer.getDynamicObject());

    try
    {
        zunor::readFactoryLayer (layer);
        return accepted;
    }
    catch (const zunor::InvalidRecipe& invalid)
    {
        return invalid.sentence();
    }
}
} // namespace

TEST (FactoryRecipeLayer, StoresEveryKeyOverADefaultLayer)
{
    auto layerValue = requiredLayer();
    // This reference points into the object owned by layerValue, so properties set through it are
    // part of what is read below.
    auto& object = *layerValue.getDynamicObject();
    object.setProperty ("synth", synthText (R"(, "vibrato": 30)"));
    object.setProperty ("chorusRate", 1.5);
    object.setProperty ("reverbDecay", 0.2);
    object.setProperty ("spatialSends", juce::Array<juce::var> { parse (effectText), parse (effectText), parse (effectText) });
    object.setProperty ("resonator", parse (R"({"mode": 2, "followPitch": false, "frequency": 440})"));
    object.setProperty ("pulsePattern", patternWith (16));
    // A fade shape may be a name or an index. One of each is used here: "Equal Power" becomes
    // EqualPower and 2 becomes Fast.
    object.setProperty ("volume", parse (R"({"fadeIn": 0.25, "fadeOut": 0.5, "inShape": "Equal Power", "outShape": 2})"));
    object.setProperty ("pulseShape", 2);
    object.setProperty ("sustainEnabled", true);

    const auto layer = zunor::readFactoryLayer (layerValue);
    // Expected values for absent keys come from here rather than from literals, so changing a
    // default in LayerSettings does not break these checks.
    const zunor::LayerSettings defaults;

    EXPECT_EQ (layer.resamplerRevision, 1);
    EXPECT_EQ (layer.gain, -6.0f);
    EXPECT_EQ (layer.pan, 0.25f);
    EXPECT_TRUE (layer.variationLocked);
    EXPECT_EQ (layer.variationSeed, 4294967295u);
    // The engine arrives as a name and is stored as an index: "Granular" becomes 1.
    EXPECT_EQ (layer.engine, 1);
    EXPECT_EQ (layer.pitch, 2.0f);
    EXPECT_EQ (layer.octave, -1);
    EXPECT_FALSE (layer.pitchRiseLinked);
    EXPECT_EQ (layer.pitchRise, -7.0f);
    EXPECT_EQ (layer.ember.amount, 0.5f);
    EXPECT_EQ (layer.width.leftDb, -3.0f);
    EXPECT_EQ (layer.spatialSends[2].rightDb, 1.0f);
    // The effect's own linked flag and the layer's spaceLinked are separate: one is true here
    // while the other is false.
    EXPECT_TRUE (layer.space.linked);
    EXPECT_FALSE (layer.spaceLinked);
    EXPECT_EQ (layer.trimStart, 0.1f);
    EXPECT_EQ (layer.trimEnd, 0.9f);
    EXPECT_TRUE (layer.reverse);
    EXPECT_EQ (layer.grainSizeMs, 120.0f);
    EXPECT_FALSE (layer.densityCurve.linked);
    EXPECT_EQ (layer.densityCurve.curve.size(), 2u);
    EXPECT_EQ (layer.synth.waveB, 4);
    EXPECT_EQ (layer.synth.cutoff, 8000.0f);
    EXPECT_EQ (layer.synth.vibrato, 30.0f);
    // drift is absent although its synth object is present, so defaults apply key by key and not
    // just to whole missing sections. resonatorDecay below shows the same.
    EXPECT_EQ (layer.synth.drift, defaults.synth.drift);
    EXPECT_EQ (layer.chorusRate, 1.5f);
    EXPECT_EQ (layer.reverbDecay, 0.2f);
    EXPECT_EQ (layer.resonatorMode, 2);
    EXPECT_FALSE (layer.resonatorFollowPitch);
    EXPECT_EQ (layer.resonatorFrequency, 440.0f);
    EXPECT_EQ (layer.resonatorDecay, defaults.resonatorDecay);
    EXPECT_TRUE (layer.pulsePattern.enabled);
    EXPECT_EQ (layer.pulsePattern.count, 8);
    // Step 15 lies beyond the count of 8 and is still stored, so raising count later would find
    // its data.
    EXPECT_EQ (layer.pulsePattern.steps[15].ratchets, 3);
    EXPECT_EQ (layer.volume.fadeIn, 0.25f);
    EXPECT_EQ (layer.volume.inShape, zunor::FadeShape::EqualPower);
    EXPECT_EQ (layer.volume.outShape, zunor::FadeShape::Fast);
    EXPECT_EQ (layer.pulseShape, 2);
    EXPECT_TRUE (layer.sustainEnabled);
    EXPECT_EQ (layer.sustainLoopMs, defaults.sustainLoopMs);
    EXPECT_EQ (layer.pulse.amount, defaults.pulse.amount);
    EXPECT_EQ (layer.airType, defaults.airType);
}

TEST (FactoryRecipeLayer, RefusesEachBadValueWithItsSentence)
{
    // Builds a list of valid effects, so that only its length can be the reason for a refusal.
    const auto sends = [] (int count)
    {
        juce::Array<juce::var> list;

        for (int i = 0; i < count; ++i)
            list.add (parse (effectText));

        return list;
    };

    struct Case { const char* what; Change change; juce::String expected; };
    // Several rows sit on a limit. As floats, 0.1 and 0.05 are slightly larger than the decimals
    // and 0.9 slightly smaller, so a limit held in single precision refuses the very decimal it
    // was written as; that is why 0.1 fails for chorusDepthMs while 0.11 passes. The layer's
    // reverbDecay does accept 0.2, although 0.2f lies above it. Rows where a section is no object
    // also fix the reading order: the sentence names the first key looked for, such as waveA for
    // synth, while volume and resonator have sentences of their own.
    const Case cases[] {
        { "the required keys alone", {}, accepted },
        { "Synth in lower case", set ("engine", "synth"), "The factory recipe contains an unknown sound engine." },
        { "an engine of 33 characters", set ("engine", juce::String::repeatedString ("S", 33)), "Factory text engine is empty or too long." },
        { "Sampler", set ("engine", "Sampler"), accepted },
        { "fade shape with a blank", set ("volume", parse (R"({"fadeIn": 0, "fadeOut": 0, "inShape": "Equal Power", "outShape": "Linear"})")), accepted },
        { "fade shape in lower case", set ("volume", parse (R"({"fadeIn": 0, "fadeOut": 0, "inShape": "equal power", "outShape": 0})")),
          "Unknown factory volume fade shape" },
        { "fade shape 5", set ("volume", parse (R"({"fadeIn": 0, "fadeOut": 0, "inShape": 5, "outShape": 0})")), outOfRange ("inShape") },
        { "volume not an object", set ("volume", 1), "Invalid factory layer volume envelope" },
        { "pulse shape with a leading blank", set ("pulseShape", " Sine"), "The factory Pulse shape is unknown." },
        { "pulse shape 3", set ("pulseShape", 3), outOfRange ("pulseShape") },
        { "pulse shape Triangle", set ("pulseShape", "Triangle"), accepted },
        { "an empty trim", [] (juce::DynamicObject& l) { l.setProperty ("trimStart", 0.5); l.setProperty ("trimEnd", 0.5); },
          "The factory source trim is empty or reversed." },
        { "a reversed trim", [] (juce::DynamicObject& l) { l.setProperty ("trimStart", 0.6); l.setProperty ("trimEnd", 0.5); },
          "The factory source trim is empty or reversed." },
        { "an empty curve unlinked", set ("curveLinked", false), "A factory curve must contain 2 to 1,024 points, or be empty while linked." },
        { "two shared sends", set ("spatialSends", sends (2)), "A factory layer requires three shared sends." },
        { "four shared sends", set ("spatialSends", sends (4)), "A factory layer requires three shared sends." },
        { "three shared sends", set ("spatialSends", sends (3)), accepted },
        { "a pattern of 8 steps", set ("pulsePattern", patternWith (8)), "A pulse pattern requires sixteen stored steps." },
        { "a pattern that is no object", set ("pulsePattern", 8), "The factory recipe is missing enabled." },
        { "synth pulse width 0.1", set ("synth", synthText (R"(, "pulseWidth": 0.1)")), outOfRange ("pulseWidth") },
        { "synth pulse width 0.9", set ("synth", synthText (R"(, "pulseWidth": 0.9)")), outOfRange ("pulseWidth") },
        { "synth resonance 0.9", set ("synth", synthText (R"(, "resonance": 0.9)")), outOfRange ("resonance") },
        { "synth vibrato rate 0.05", set ("synth", synthText (R"(, "vibratoRate": 0.05)")), outOfRange ("vibratoRate") },
        { "synth voices 0", set ("synth", synthText (R"(, "voices": 0)")), outOfRange ("voices") },
        { "synth with only its integers", set ("synth", parse (R"({"waveA": 1, "waveB": 1, "voices": 1})")), "The factory recipe is missing frequency." },
        { "synth not an object", set ("synth", "saw"), "The factory recipe is missing waveA." },
        { "chorus depth 0.1", set ("chorusDepthMs", 0.1), outOfRange ("chorusDepthMs") },
        { "chorus depth 0.11", set ("chorusDepthMs", 0.11), accepted },
        { "resonator decay 0.05", set ("resonator", parse (R"({"mode": 0, "followPitch": true, "decay": 0.05})")), outOfRange ("decay") },
        { "resonator not an object", set ("resonator", juce::Array<juce::var>()), "Invalid factory resonator settings." },
        { "the layer's own reverb decay 0.2", set ("reverbDecay", 0.2), accepted },
        { "reverb decay 0.19", set ("reverbDecay", 0.19), outOfRange ("reverbDecay") },
        { "resampler revision 3", set ("resamplerRevision", 3), outOfRange ("resamplerRevision") },
        { "no width", without ("width"), "The factory recipe is missing width." },
        { "no density curve", without ("densityCurve"), "The factory recipe is missing densityCurve." },
        { "an effect without its curve", inside ("drive", "modulationCurve", juce::var()), "The factory recipe is missing linked." },
        { "an effect amount of 2", inside ("chorus", "amount", 2), outOfRange ("amount") },
        { "an effect that is no object", set ("ember", 0.5), "The factory recipe is missing amount." },
        { "a variation seed beyond 32 bits", set ("variationSeed", static_cast<juce::int64> (4294967296LL)), outOfRange ("variationSeed") },
        { "an octave of 1.5", set ("octave", 1.5), outOfRange ("octave") },
        { "an air type of 6", set ("airType", 6), outOfRange ("airType") },
        { "start at 29.99 seconds", set ("startSeconds", 29.99), outOfRange ("startSeconds") },
        { "a sustain loop of 4 ms", set ("sustainLoopMs", 4), outOfRange ("sustainLoopMs") },
        { "muted as text", set ("muted", "no"), "Factory value muted must be true or false." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (failureOf (c.change), c.expected) << c.what;
}

TEST (FactoryRecipeLayer, ALayerThatIsNoObjectMissesItsFirstRequiredKey)
{
    // Null, a number and an array all lack keys, so each fails at gainDb, the first key the reader
    // asks for. Reading another required key earlier would change this sentence.
    for (const auto& value : { juce::var(), juce::var (3), juce::var (juce::Array<juce::var>()) })
    {
        try
        {
            zunor::readFactoryLayer (value);
            // Reached only if nothing was thrown. It records a failure without leaving the loop,
            // so the remaining values are still tried.
            ADD_FAILURE() << "accepted " << value.toString();
        }
        catch (const zunor::InvalidRecipe& invalid)
        {
            EXPECT_EQ (invalid.sentence(), "The factory recipe is missing gainDb.");
        }
    }
}

TEST (FactoryRecipeLayer, ResamplerRevisionIsOneWhenAbsentWhateverTheDefault)
{
    // The same layer is read twice, first without the key and then with 2, which shows that the 1
    // comes from its absence and not from a fixed result.
    auto layer = requiredLayer();
    EXPECT_EQ (zunor::readFactoryLayer (layer).resamplerRevision, 1);
    layer.getDynamicObject()->setProperty ("resamplerRevision", 2);
    EXPECT_EQ (zunor::readFactoryLayer (layer).resamplerRevision, 2);
}
