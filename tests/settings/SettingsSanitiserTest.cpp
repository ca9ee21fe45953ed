/*
 * Checks what sanitiseSettingsForRender changes in a RenderSettings and what it leaves alone, then
 * how parseSourceProvenance accepts, normalises and refuses JSON text. The settings tests put bad
 * numbers in, clean them and compare: a float listed for clamping moves to the nearest limit when
 * it is finite, while NaN and infinity take a fallback that need not be a limit. The provenance
 * tests expect a refusal to clear the output, and accepted text to come back in a form that
 * normalises to itself.
 */
#include "settings/SettingsSanitiser.h"

#include "settings/JsonReader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zunor
{
namespace
{
// NaN compares unequal even to itself, so a member that must stay NaN is checked with std::isnan,
// and a cleaned one against the number that replaces it.
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();
constexpr float inff = std::numeric_limits<float>::infinity();

RenderSettings withDuration (double duration)
{
    RenderSettings settings;
    settings.duration = duration;
    return settings;
}

// Runs the whole sanitiser with the layer in slot 0 of otherwise default settings and returns a
// copy of that slot. The duration matters even to tests that ignore it, because it bounds the
// layer's start and end times.
LayerSettings cleanLayer (const LayerSettings& layer, double duration = 8.0)
{
    auto settings = withDuration (duration);
    settings.layers[0] = layer;
    return sanitiseSettingsForRender (settings).layers[0];
}

// Recognises the straight line from (0, 0) to (1, 1) that replaces an empty curve. The comparison
// is exact, and shape and tension are not looked at.
bool isDiagonal (const CurvePoints& points)
{
    return points.size() == 2 && points[0].x == 0.0f && points[0].y == 0.0f && points[1].x == 1.0f && points[1].y == 1.0f;
}
} // namespace

TEST (SettingsSanitiser, LayerStartAndEndFollowTheSoundLength)
{
    struct Case
    {
        double duration;
        float start, end;
        float expectedStart, expectedEnd;
    };

    // The start is held at least 20 ms before the end of the sound, so 9.999 in 10 s becomes 9.98.
    // The end is then measured from the cleaned start: 9.99 moves to 9.98 + 0.02 = 10. In a sound
    // of 0.01 s the 20 ms minimum wins over the length, which gives 0 and 0.02. A negative or
    // non-finite end becomes 0 and so plays to the end.
    const Case cases[] {
        { 8.0, 0.0f, 0.0f, 0.0f, 0.0f },     // 0 plays to the end
        { 8.0, 1.0f, 0.01f, 1.0f, 1.02f },   // at least 20 ms after the start
        { 10.0, 0.0f, 500.0f, 0.0f, 10.0f }, // no later than the sound
        { 10.0, 9.999f, 0.0f, 9.98f, 0.0f },
        { 10.0, 9.999f, 9.99f, 9.98f, 10.0f },
        { 8.0, -3.0f, -1.0f, 0.0f, 0.0f },
        { 8.0, nanf, nanf, 0.0f, 0.0f },
        { 8.0, inff, inff, 0.0f, 0.0f },
        { 0.01, 0.5f, 3.0f, 0.0f, 0.02f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.duration << " s, start " << c.start << ", end " << c.end);
        LayerSettings layer;
        layer.startSeconds = c.start;
        layer.endSeconds = c.end;
        const auto clean = cleanLayer (layer, c.duration);
        // Sums such as 1 + 0.02 are not exact in binary, hence the comparison with a small
        // tolerance.
        EXPECT_FLOAT_EQ (clean.startSeconds, c.expectedStart);
        EXPECT_FLOAT_EQ (clean.endSeconds, c.expectedEnd);
    }
}

TEST (SettingsSanitiser, NonFiniteSoundLengthStillGivesFiniteLayerTimes)
{
    // Such a length leaves no room for the layer, so 3 and 5 collapse to 0 and the 20 ms minimum,
    // as in the 0.01 s case above. Neither NaN nor infinity may spread from the duration into the
    // layer times.
    for (double duration : { std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity() })
    {
        LayerSettings layer;
        layer.startSeconds = 3.0f;
        layer.endSeconds = 5.0f;
        const auto clean = cleanLayer (layer, duration);
        EXPECT_EQ (clean.startSeconds, 0.0f);
        EXPECT_FLOAT_EQ (clean.endSeconds, 0.02f);
    }
}

TEST (SettingsSanitiser, IntegerMembersAreClampedOrReplaced)
{
    struct Case
    {
        // The one input goes into all five members; the other columns hold what each must become.
        std::int32_t input, resampler, reverbStyle, exitShape, pulseShape, resonatorMode;
    };

    // Two policies show here. Resampler revision, reverb style and resonator mode clamp to the
    // nearest limit, so 9 gives 2, 6 and 2. Exit shape and pulse shape go back to 0 once the input
    // passes 4 and 2: an input of 5 gives 0 for both, and 3 is kept as an exit shape but not as a
    // pulse shape.
    const Case cases[] {
        { 0, 1, 0, 0, 0, 0 },
        { 5, 2, 5, 0, 0, 2 },
        { 9, 2, 6, 0, 0, 2 },
        { -3, 1, 0, 0, 0, 0 },
        { 3, 2, 3, 3, 0, 2 },
        { 2, 2, 2, 2, 2, 2 },
        { 4, 2, 4, 4, 0, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        LayerSettings layer;
        layer.resamplerRevision = c.input;
        layer.reverbStyle = c.input;
        layer.exitShape = c.input;
        layer.pulseShape = c.input;
        layer.resonatorMode = c.input;
        const auto clean = cleanLayer (layer);
        EXPECT_EQ (clean.resamplerRevision, c.resampler);
        EXPECT_EQ (clean.reverbStyle, c.reverbStyle);
        EXPECT_EQ (clean.exitShape, c.exitShape);
        EXPECT_EQ (clean.pulseShape, c.pulseShape);
        EXPECT_EQ (clean.resonatorMode, c.resonatorMode);
    }
}

TEST (SettingsSanitiser, LayerFloatsClampAndTakeTheirFallbacks)
{
    // Holds a pointer to the member, so that one loop can spoil and check any float of a layer.
    struct Row
    {
        const char* name;
        float LayerSettings::*member;
        float min, max, fallback;
    };

    // The limits and fallbacks are written out here rather than taken from the sanitiser, so a
    // range changed there has to be changed in its row as well.
    const Row rows[] {
        { "exitFadeSeconds", &LayerSettings::exitFadeSeconds, 0.0f, 120.0f, 0.0f },
        { "resonatorFrequency", &LayerSettings::resonatorFrequency, 20.0f, 2000.0f, 220.0f },
        { "resonatorDecay", &LayerSettings::resonatorDecay, 0.05f, 6.0f, 1.2f },
        { "resonatorDamping", &LayerSettings::resonatorDamping, 0.0f, 1.0f, 0.35f },
        { "resonatorSpread", &LayerSettings::resonatorSpread, 0.0f, 1.0f, 0.25f },
        { "gain", &LayerSettings::gain, -80.0f, 24.0f, -6.0f },
        { "pan", &LayerSettings::pan, -1.0f, 1.0f, 0.0f },
        { "leftDb", &LayerSettings::leftDb, -80.0f, 12.0f, 0.0f },
        { "rightDb", &LayerSettings::rightDb, -80.0f, 12.0f, 0.0f },
        { "brightness", &LayerSettings::brightness, 0.0f, 1.0f, 0.7f },
        { "motion", &LayerSettings::motion, 0.0f, 1.0f, 0.45f },
        { "pulseStartHz", &LayerSettings::pulseStartHz, 0.1f, 40.0f, 2.0f },
        { "pulseEndHz", &LayerSettings::pulseEndHz, 0.1f, 40.0f, 8.0f },
        { "pulseStartBeats", &LayerSettings::pulseStartBeats, 0.0625f, 16.0f, 1.0f },
        { "pulseEndBeats", &LayerSettings::pulseEndBeats, 0.0625f, 16.0f, 0.25f },
        { "pulseWidth", &LayerSettings::pulseWidth, 0.05f, 0.95f, 0.5f },
        { "pulseStereoPhase", &LayerSettings::pulseStereoPhase, 0.0f, 0.5f, 0.0f },
        { "reverbSize", &LayerSettings::reverbSize, 0.0f, 1.0f, 0.65f },
        { "reverbDecay", &LayerSettings::reverbDecay, 0.2f, 12.0f, 2.8f },
        { "reverbPreDelayMs", &LayerSettings::reverbPreDelayMs, 0.0f, 250.0f, 22.0f },
        { "reverbDamping", &LayerSettings::reverbDamping, 0.0f, 1.0f, 0.45f },
        { "reverbLowCut", &LayerSettings::reverbLowCut, 20.0f, 1000.0f, 120.0f },
        { "reverbScale", &LayerSettings::reverbScale, 0.25f, 4.0f, 1.0f },
        { "reverbDiffusion", &LayerSettings::reverbDiffusion, 0.0f, 0.85f, 0.57f },
        { "reverbMotion", &LayerSettings::reverbMotion, 0.0f, 1.0f, 0.0f },
        { "reverbEarly", &LayerSettings::reverbEarly, 0.0f, 1.0f, 0.0f },
        { "reverbWidth", &LayerSettings::reverbWidth, 0.0f, 1.5f, 1.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        LayerSettings low, high, notANumber, infinite;
        low.*row.member = row.min - 1000.0f;
        high.*row.member = row.max + 1000.0f;
        notANumber.*row.member = nanf;
        // Infinity is treated like NaN, not as a very small number: a gain of -1080 stops at -80,
        // but minus infinity gives the fallback of -6.
        infinite.*row.member = -inff;
        EXPECT_EQ (cleanLayer (low).*row.member, row.min);
        EXPECT_EQ (cleanLayer (high).*row.member, row.max);
        EXPECT_EQ (cleanLayer (notANumber).*row.member, row.fallback);
        EXPECT_EQ (cleanLayer (infinite).*row.member, row.fallback);
    }

    // These members take their limits and defaults from the shared table, so a new row in it is
    // covered without a change here.
    for (const auto& row : effectParameterTable)
    {
        SCOPED_TRACE (row.key);
        LayerSettings high, notANumber;
        // The added 10 keeps the value above the limit even where the limit is 0: a maximum of 0
        // gives 10, and a maximum of 1 gives 20.
        high.*row.member = row.max * 10.0f + 10.0f;
        notANumber.*row.member = nanf;
        EXPECT_EQ (cleanLayer (high).*row.member, row.max);
        EXPECT_EQ (cleanLayer (notANumber).*row.member, row.defaultValue);
    }
}

TEST (SettingsSanitiser, EffectsAndSendsAreCleaned)
{
    LayerSettings layer;
    layer.drive.amount = 4.0f;
    layer.drive.modulation = nanf;
    layer.drive.leftDb = -200.0f;
    // Plus infinity falls back to 0 dB, whereas a finite excess, such as the 40 dB on the send
    // below, stops at 12 dB.
    layer.drive.rightDb = inff;
    layer.spatialSends[2].amount = -1.0f;
    layer.spatialSends[2].rightDb = 40.0f;
    layer.resonance.modulation = 2.0f;

    const auto clean = cleanLayer (layer);
    EXPECT_EQ (clean.drive.amount, 1.0f);
    EXPECT_EQ (clean.drive.modulation, 0.0f);
    EXPECT_EQ (clean.drive.leftDb, -80.0f);
    EXPECT_EQ (clean.drive.rightDb, 0.0f);
    EXPECT_EQ (clean.spatialSends[2].amount, 0.0f);
    EXPECT_EQ (clean.spatialSends[2].rightDb, 12.0f);
    EXPECT_EQ (clean.resonance.modulation, 1.0f);
}

TEST (SettingsSanitiser, OnlyLinkedSendsAndResonanceKeepAnEmptyCurve)
{
    LayerSettings layer; // every effect and send is linked with an empty curve
    // Only this send is unlinked, so its neighbours 0 and 2 show that a linked send keeps its
    // empty curve in the same pass.
    layer.spatialSends[1].linked = false;

    const auto clean = cleanLayer (layer);
    EXPECT_TRUE (clean.spatialSends[0].curve.empty());
    EXPECT_TRUE (isDiagonal (clean.spatialSends[1].curve));
    EXPECT_TRUE (clean.spatialSends[2].curve.empty());
    EXPECT_TRUE (clean.resonance.curve.empty());

    // Being linked makes no difference for these effects: they come in linked and empty as well,
    // yet each gets the diagonal.
    for (const auto* effect : { &clean.ember, &clean.drive, &clean.chorus, &clean.phaser, &clean.delay, &clean.space, &clean.width, &clean.pulse })
        EXPECT_TRUE (isDiagonal (effect->curve));

    for (const auto* lane : { &clean.gainCurve, &clean.pitchCurve, &clean.brightnessCurve, &clean.densityCurve, &clean.pulseRateCurve })
        EXPECT_TRUE (isDiagonal (lane->curve));

    EXPECT_TRUE (isDiagonal (clean.curve));
}

TEST (SettingsSanitiser, CurvesAndEnvelopesGoThroughTheirCleaners)
{
    RenderSettings settings;
    // A shape of 9, a y of 2 and a NaN x at once; the cleaned curve must still start at x 0 and
    // end at x 1.
    settings.curve = { { 0.5f, 2.0f, 9, 0.0f }, { nanf, 0.1f, 0, 0.0f } };
    settings.volume.fadeIn = 4.0f;
    settings.layers[2].volume.points.clear();
    // A single point at x 0.2 has neither end of the curve, so points at 0 and 1 are added around
    // it and the size becomes 3.
    settings.layers[2].pitchCurve.curve = { { 0.2f, 0.3f, 0, 5.0f } };
    settings.layers[5].chorus.curve = { { 0.4f, -1.0f, 0, 0.0f } };
    settings.layers[4].spatialSends[0].curve = { { 0.5f, 0.5f, 2, 0.5f } };

    const auto clean = sanitiseSettingsForRender (settings);
    // The expected size comes from the curve cleaner itself. This shows that the cleaner's result
    // is used, without fixing its rules here.
    EXPECT_EQ (clean.curve.size(), sanitiseCurve (settings.curve).size());
    EXPECT_EQ (clean.curve.front().x, 0.0f);
    EXPECT_EQ (clean.curve.back().x, 1.0f);
    EXPECT_EQ (clean.volume.fadeIn, sanitiseVolumeEnvelope (settings.volume).fadeIn);
    EXPECT_EQ (clean.layers[2].volume.points.size(), sanitiseVolumeEnvelope (settings.layers[2].volume).points.size());
    // Needed besides the size comparison, which would also hold if both lists were empty.
    EXPECT_FALSE (clean.layers[2].volume.points.empty());
    EXPECT_EQ (clean.layers[2].pitchCurve.curve.size(), 3u);
    // Index 1 is the given point, since a start point is inserted before it; its y of -1 is raised
    // to 0.
    EXPECT_EQ (clean.layers[5].chorus.curve[1].y, 0.0f);
    EXPECT_EQ (clean.layers[4].spatialSends[0].curve.size(), 3u); // a linked send with its own curve is still cleaned
}

TEST (SettingsSanitiser, SectionsGoThroughTheirSanitisers)
{
    RenderSettings settings;
    settings.finish.ratio = 10.0f;
    settings.finish.lowcut = nanf;
    settings.stereo.centerHz = nanf;
    settings.stereo.sideGain = 40.0f;
    settings.hall.decay = nanf;
    settings.echo.feedback = 3.0f;
    settings.modulation.smoothingMs = nanf;
    settings.modulation.stepCount = 99;
    settings.performance.bendRange = nanf;
    settings.renderTempoBpm = 1000.0f;

    const auto clean = sanitiseSettingsForRender (settings);
    EXPECT_EQ (clean.finish.ratio, 4.0f);
    EXPECT_EQ (clean.finish.lowcut, 25.0f);
    EXPECT_EQ (clean.stereo.centerHz, 100.0f);
    EXPECT_EQ (clean.stereo.sideGain, 6.0f);
    EXPECT_EQ (clean.hall.decay, 0.7f);
    EXPECT_EQ (clean.echo.feedback, 0.92f);
    // Comparing with the section's own sanitiser keeps its limits out of this test, which only has
    // to show that the section is cleaned.
    EXPECT_EQ (clean.modulation.smoothingMs, sanitiseModulationSettings (settings.modulation).smoothingMs);
    EXPECT_EQ (clean.modulation.stepCount, sanitiseModulationSettings (settings.modulation).stepCount);
    EXPECT_EQ (clean.performance.bendRange, sanitisePerformanceSettings (settings.performance).bendRange);
    // The equality above already fails on NaN; this check also rules out infinity.
    EXPECT_TRUE (std::isfinite (clean.performance.bendRange));
    EXPECT_EQ (clean.renderTempoBpm, 300.0f);

    // Together with the 1000 that stopped at 300 above, these cover the rest of the tempo rule:
    // NaN becomes 120, and 1 is raised to 20.
    settings.renderTempoBpm = nanf;
    EXPECT_EQ (sanitiseSettingsForRender (settings).renderTempoBpm, 120.0f);
    settings.renderTempoBpm = 1.0f;
    EXPECT_EQ (sanitiseSettingsForRender (settings).renderTempoBpm, 20.0f);
}

TEST (SettingsSanitiser, LayerSectionsGoThroughTheirSanitisers)
{
    LayerSettings layer;
    layer.synth.voices = 0;
    layer.synth.cutoff = nanf;
    layer.sustainMethod = 3;
    layer.sustainLoopMs = 1.0f;
    layer.pulsePattern.count = 0;
    // Step 4 lies beyond the cleaned count of 1, and its ratchets are still brought down from 20
    // to 8. Steps past the count are cleaned too, not skipped.
    layer.pulsePattern.steps[4].ratchets = 20;

    const auto clean = cleanLayer (layer);
    EXPECT_EQ (clean.synth.voices, 1);
    EXPECT_EQ (clean.synth.cutoff, 14000.0f);
    // An unknown method goes back to 0, while the loop length next to it is raised to its lower
    // limit of 5 ms.
    EXPECT_EQ (clean.sustainMethod, 0);
    EXPECT_EQ (clean.sustainLoopMs, 5.0f);
    EXPECT_EQ (clean.pulsePattern.count, 1);
    EXPECT_EQ (clean.pulsePattern.steps[4].ratchets, 8);
}

// The values are absurd on purpose, so that a clamp or fallback added for one of them shows at
// once. Code that reads these members after cleaning cannot rely on a range, nor on the pitch or
// sub frequency being finite.
TEST (SettingsSanitiser, LeavesMasterValuesFlagsAndUnlistedMembersAlone)
{
    RenderSettings settings;
    settings.duration = 500.0;
    settings.sampleRate = 1.0;
    settings.pitch = nanf;
    settings.master = 80.0f;
    settings.seed = 0u;
    settings.hardCutoff = true;
    settings.liveSourceVersion = -4;
    settings.finish.enabled = true;
    settings.stereo.mono = true;
    // Shared space is on while its room is off; cleaning must not derive one flag from the other.
    settings.sharedSpaceEnabled = true;
    settings.room.enabled = false;

    // A reference, so the assignments below reach the settings that are cleaned.
    auto& layer = settings.layers[1];
    layer.enabled = false;
    layer.mute = true;
    layer.solo = true;
    layer.engine = 42;
    layer.airType = -7;
    layer.pitch = nanf;
    layer.octave = 99;
    layer.grainSizeMs = 9000.0f;
    layer.density = 5.0f;
    layer.texture = -5.0f;
    layer.subFrequency = nanf;
    // The trim points are out of range and in reverse order, and they are neither clamped nor
    // swapped.
    layer.trimStart = 3.0f;
    layer.trimEnd = -2.0f;
    layer.variationLocked = true;
    layer.variationSeed = 0u;
    layer.sustainEnabled = true;
    layer.linkedCycles.travelRatio = 400.0f;
    layer.brightnessLinked = false;
    // The flag survives although the curve beside it is cleaned.
    layer.gainCurve.linked = false;
    layer.resonatorFollowPitch = false;
    layer.reverbDry = false;
    layer.pulseSync = true;

    const auto clean = sanitiseSettingsForRender (settings);
    EXPECT_EQ (clean.duration, 500.0);
    EXPECT_EQ (clean.sampleRate, 1.0);
    EXPECT_TRUE (std::isnan (clean.pitch));
    EXPECT_EQ (clean.master, 80.0f);
    EXPECT_EQ (clean.seed, 0u);
    EXPECT_TRUE (clean.hardCutoff);
    EXPECT_EQ (clean.liveSourceVersion, -4);
    EXPECT_TRUE (clean.finish.enabled);
    EXPECT_TRUE (clean.stereo.mono);
    EXPECT_TRUE (clean.sharedSpaceEnabled);
    EXPECT_FALSE (clean.room.enabled);

    const auto& l = clean.layers[1];
    EXPECT_FALSE (l.enabled);
    EXPECT_TRUE (l.mute);
    EXPECT_TRUE (l.solo);
    EXPECT_EQ (l.engine, 42);
    EXPECT_EQ (l.airType, -7);
    EXPECT_TRUE (std::isnan (l.pitch));
    EXPECT_EQ (l.octave, 99);
    EXPECT_EQ (l.grainSizeMs, 9000.0f);
    EXPECT_EQ (l.density, 5.0f);
    EXPECT_EQ (l.texture, -5.0f);
    EXPECT_TRUE (std::isnan (l.subFrequency));
    EXPECT_EQ (l.trimStart, 3.0f);
    EXPECT_EQ (l.trimEnd, -2.0f);
    EXPECT_TRUE (l.variationLocked);
    // Zero is an ordinary seed here and is not exchanged for another one.
    EXPECT_EQ (l.variationSeed, 0u);
    EXPECT_TRUE (l.sustainEnabled);
    EXPECT_EQ (l.linkedCycles.travelRatio, 400.0f);
    EXPECT_FALSE (l.brightnessLinked);
    EXPECT_FALSE (l.gainCurve.linked);
    EXPECT_FALSE (l.resonatorFollowPitch);
    EXPECT_FALSE (l.reverbDry);
    EXPECT_TRUE (l.pulseSync);
}

// The other tests look at single slots; this one fails if the cleaning loop leaves out a layer.
TEST (SettingsSanitiser, EveryLayerIsCleaned)
{
    RenderSettings settings;

    for (auto& layer : settings.layers)
        layer.gain = nanf;

    for (const auto& layer : sanitiseSettingsForRender (settings).layers)
        EXPECT_EQ (layer.gain, -6.0f);
}

// Empty text means that there is no provenance, which is a success, but the old output still has
// to go. Text made of spaces alone is refused, as a later test shows.
TEST (SourceProvenance, EmptyTextGivesEmptyOutput)
{
    juce::String output ("stale");
    EXPECT_TRUE (parseSourceProvenance ({}, output).wasOk());
    EXPECT_TRUE (output.isEmpty());
}

TEST (SourceProvenance, NormalisesAnObjectOntoOneLine)
{
    juce::String output;
    const auto result = parseSourceProvenance ("{\n  \"format\": \"zunor-source-2\",\n  \"palette\": 3,\n  \"gain\": 0.25,\n  \"tags\": [ \"a\", \"b\" ]\n}", output);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_FALSE (output.containsChar ('\n'));

    // Parsing the output again compares values, so this part does not depend on spacing or on how
    // numbers are written.
    const auto parsed = juce::JSON::parse (output);
    EXPECT_EQ (parsed["format"].toString(), "zunor-source-2");
    EXPECT_EQ (static_cast<int> (parsed["palette"]), 3);
    EXPECT_DOUBLE_EQ (static_cast<double> (parsed["gain"]), 0.25);
    EXPECT_EQ (parsed["tags"].size(), 2);

    // Normalising is stable: a text that has been through it once comes back unchanged.
    juce::String again;
    ASSERT_TRUE (parseSourceProvenance (output, again).wasOk());
    EXPECT_EQ (again, output);
}

TEST (SourceProvenance, RefusesWithItsSentencesAndClearsTheOutput)
{
    const juce::String tooLarge ("Source provenance exceeds the 128 KB limit.");
    const juce::String notAnObject ("Source provenance must be a valid JSON object.");

    juce::String big ("{\"pad\":\"");
    big += juce::String::repeatedString ("x", 200000);
    big += "\"}";

    // The object counts as one level and the brackets as 32, which makes 33, one more than is
    // allowed.
    juce::String deep ("{\"a\":");
    deep += juce::String::repeatedString ("[", 32) + juce::String::repeatedString ("]", 32) + "}";

    // If only double quotes delimit strings, the 60,000 nested brackets fall between the quote
    // that ends "b" and the one that starts "c", and so look like text. At about 120,000 bytes the
    // input is also below the size limit, so neither check stops it and the refusal has to come
    // later.
    juce::String singleQuoted ("{\"a\":'\"',\"b\":");
    singleQuoted += juce::String::repeatedString ("[", 60000) + juce::String::repeatedString ("]", 60000) + ",\"c\":'\"'}";

    // Size is judged before content: 131,073 spaces are too large by one byte, while three spaces
    // are merely not an object. An array is refused even when it holds an object, because the
    // outermost value counts.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { big, tooLarge },
        { juce::String::repeatedString (" ", 131073), tooLarge },
        { "[1, 2, 3]", notAnObject },
        { "[{\"a\": 1}]", notAnObject },
        { "\"text\"", notAnObject },
        { "42", notAnObject },
        { "   ", notAnObject },
        { "{\"a\": 1", notAnObject },
        { "{\"a\": \"open}", notAnObject },
        { "{\"a\": nonsense}", notAnObject },
        { deep, notAnObject }, // 33 levels: the parser would take it, the structure check does not
        { singleQuoted, notAnObject }, // passes the structure check at depth 1
        { "{'a': 1}", notAnObject },
        { "{\"a\": 1} trailing", notAnObject },
        { "{\"a\": 1,}", notAnObject },
        { "{\"a\": \"\\a\"}", notAnObject },
        { "{\"n\": 1e999}", notAnObject },
        { "{\"a\": \"raw\ttab\"}", notAnObject },
        // Fifteen significant digits would write this number past the largest double.
        { "{\"n\": 1.7976931348623157e308}", notAnObject },
    };

    for (const auto& [text, message] : cases)
    {
        // Some of these texts are over 100,000 characters long, so the trace shows only the start.
        SCOPED_TRACE (text.substring (0, 40).toStdString());
        // Fresh old text for every case, so that an empty output proves that the failure cleared
        // it.
        juce::String output ("stale");
        const auto result = parseSourceProvenance (text, output);
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), message);
        EXPECT_TRUE (output.isEmpty());
    }
}

TEST (SourceProvenance, ThirtyTwoLevelsAndTheExactLimitPass)
{
    juce::String nested ("{\"a\":");
    // One object and 31 arrays make exactly 32 levels, the deepest nesting that passes.
    nested += juce::String::repeatedString ("[", 31) + juce::String::repeatedString ("]", 31) + "}";
    juce::String output;
    EXPECT_TRUE (parseSourceProvenance (nested, output).wasOk());

    // Written in the normalised form, so the output is the input.
    juce::String exact ("{\"pad\": \"");
    // The 11 bytes are the wrapping: nine before the padding, counting the space after the colon,
    // and two after it. Without that space the normalised text would be one byte longer than the
    // input and pass the limit.
    exact += juce::String::repeatedString ("x", 131072 - 11) + "\"}";
    ASSERT_EQ (exact.getNumBytesAsUTF8(), 131072u);
    EXPECT_TRUE (parseSourceProvenance (exact, output).wasOk());
    EXPECT_EQ (output, exact);
}

TEST (SourceProvenance, RefusesWhenTheNormalisedTextOutgrowsTheLimit)
{
    // Each two-byte character is written back escaped as six bytes.
    juce::String accents ("{\"pad\":\"");
    accents += juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 50000) + "\"}";
    // The input has 100,010 bytes and is within the limit, so the refusal can only come from the
    // output, where the accents alone take 50,000 x 6 = 300,000 bytes.
    ASSERT_LE (accents.getNumBytesAsUTF8(), 131072u);

    juce::String output ("stale");
    const auto result = parseSourceProvenance (accents, output);
    EXPECT_EQ (result.getErrorMessage(), "Source provenance exceeds the 128 KB limit.");
    EXPECT_TRUE (output.isEmpty());
}

TEST (SourceProvenance, EveryAcceptedTextIsAcceptedAgainInItsNormalisedForm)
{
    // Each text holds something that writing may alter: digits beyond the fifteenth, numbers near
    // the ends of the double range, control characters, a surrogate pair, escapes, a repeated key,
    // the deepest nesting or empty containers.
    const juce::String cases[] {
        "{\"fifteen\": 0.123456789012345, \"more\": 3.14159265358979323846, \"third\": 0.333333333333333314829616256247}",
        "{\"tiny\": 1e-320, \"small\": 0.0000012345678901234567, \"negativeZero\": -0.0}",
        "{\"large\": 12345678901234567890, \"huge\": 1.5e300, \"int64\": -9223372036854775808}",
        "{\"justBelowTheTop\": 1.797693134862315e308}",
        "{\"bell\": \"\\u0007\", \"\\u0007key\": 1, \"controls\": \"\\u0001\\u001f\\u007f\"}",
        "{\"music\": \"\\ud83c\\udfb5\", \"accent\": \"" + juce::String::fromUTF8 ("\xc3\xa9") + "\"}",
        "{\"escapes\": \"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}",
        "{\"repeated\": 1, \"repeated\": 2}",
        "{\"deep\": " + juce::String::repeatedString ("[", 31) + juce::String::repeatedString ("]", 31) + "}",
        "{\"kinds\": [null, true, false, \"text\", {}, []]}",
    };

    for (const auto& text : cases)
    {
        SCOPED_TRACE (text.substring (0, 60).toStdString());
        juce::String normalised;
        ASSERT_TRUE (parseSourceProvenance (text, normalised).wasOk());

        // The normalised text must also satisfy the general JSON reader, not just the provenance
        // parser.
        juce::var value;
        EXPECT_TRUE (readJsonText (normalised, value).wasOk());

        juce::String again;
        ASSERT_TRUE (parseSourceProvenance (normalised, again).wasOk());
        // Compared with the first normalised form and not with the source, since the first pass
        // may round a number. A second pass must not change anything more, or stored text would
        // drift each time it is read and written.
        EXPECT_EQ (again, normalised);
    }
}
} // namespace zunor
