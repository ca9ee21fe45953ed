/*
 * Checks how sanitiseRenderSettings turns arbitrary RenderSettings into usable ones: out-of-range
 * numbers are clamped or replaced, NaN gives way to a fallback, and empty curves are filled from
 * the curve they depend on. Most tests put bad values into an otherwise default object, sanitise
 * it and compare single fields, with cleanLayer as the short way for one layer. Some results build
 * on others: layer times use the repaired duration, and lanes use the repaired layer or master
 * curve. The tables hold the limits themselves, so they change together with the sanitiser.
 */
#include "state/RenderSettingsSanitiser.h"

#include <gtest/gtest.h>

#include <limits>

namespace zunor
{
namespace
{
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();
constexpr float inff = std::numeric_limits<float>::infinity();

// Puts the layer into slot 0 of default settings and returns that slot after the whole object was
// sanitised. The duration is a parameter because the layer's start and end are limited by it. An
// empty unlinked curve is filled from the default master curve here.
LayerSettings cleanLayer (const LayerSettings& layer, double duration = 8.0)
{
    RenderSettings settings;
    settings.duration = duration;
    settings.layers[0] = layer;
    return sanitiseRenderSettings (settings).layers[0];
}

// Needs a count of at least 2, as the position is divided by count - 1. The first point is then at
// x 0 and the last exactly at 1, with y 0.5: for 1000 points the last x is 999 / 999.
CurvePoints rampOf (std::size_t count)
{
    CurvePoints points;

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto x = static_cast<float> (i) / static_cast<float> (count - 1);
        points.push_back ({ x, x * 0.5f, 0, 0.0f });
    }

    return points;
}

// Compares exactly and without tolerance, so it suits curves that are copied, not recalculated. A
// NaN in any field makes two curves differ, even a curve and itself.
bool samePoints (const CurvePoints& a, const CurvePoints& b)
{
    // Must come first: the loop runs to the size of a and reads b at the same index.
    if (a.size() != b.size())
        return false;

    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].shape != b[i].shape || a[i].tension != b[i].tension)
            return false;

    return true;
}
} // namespace

// Neither value is kept as given: a rate of 44100 comes back as 48000, and version 0 as 1.
TEST (RenderSettingsSanitiser, FixesRenderRateAndLiveSourceVersion)
{
    RenderSettings settings;
    settings.sampleRate = 44100.0;
    settings.liveSourceVersion = 0;

    const auto clean = sanitiseRenderSettings (settings);
    EXPECT_EQ (clean.sampleRate, 48000.0);
    EXPECT_EQ (clean.liveSourceVersion, 1);
}

TEST (RenderSettingsSanitiser, MasterValuesClampAndTakeTheirFallbacks)
{
    struct Case
    {
        const char* name;
        // Plain function pointers work because the lambdas below capture nothing. The getters must
        // return double exactly for the conversion to compile, hence the casts on the float
        // fields.
        void (*set) (RenderSettings&, double);
        double (*get) (const RenderSettings&);
        double input, expected;
    };

    const auto setDuration = [] (RenderSettings& s, double v) { s.duration = v; };
    const auto getDuration = [] (const RenderSettings& s) { return s.duration; };
    const auto setTempo = [] (RenderSettings& s, double v) { s.renderTempoBpm = static_cast<float> (v); };
    const auto getTempo = [] (const RenderSettings& s) { return static_cast<double> (s.renderTempoBpm); };
    const auto setPitch = [] (RenderSettings& s, double v) { s.pitch = static_cast<float> (v); };
    const auto getPitch = [] (const RenderSettings& s) { return static_cast<double> (s.pitch); };
    const auto setGrain = [] (RenderSettings& s, double v) { s.grain = static_cast<float> (v); };
    const auto getGrain = [] (const RenderSettings& s) { return static_cast<double> (s.grain); };
    const auto setMaster = [] (RenderSettings& s, double v) { s.master = static_cast<float> (v); };
    const auto getMaster = [] (const RenderSettings& s) { return static_cast<double> (s.master); };
    const auto setWidth = [] (RenderSettings& s, double v) { s.width = static_cast<float> (v); };
    const auto getWidth = [] (const RenderSettings& s) { return static_cast<double> (s.width); };
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // A finite value outside the range goes to the nearer limit, and NaN goes to a fallback inside
    // the range: duration 0.5 gives 1 and 200 gives 120, but NaN gives 8. The expected width is
    // written 0.65f because the field is a float, and widened to double it is not equal to 0.65.
    const Case cases[] {
        { "duration", setDuration, getDuration, 0.5, 1.0 },
        { "duration", setDuration, getDuration, nan, 8.0 },
        { "duration", setDuration, getDuration, 200.0, 120.0 },
        { "tempo", setTempo, getTempo, 10.0, 20.0 },
        { "tempo", setTempo, getTempo, 400.0, 300.0 },
        { "tempo", setTempo, getTempo, nan, 120.0 },
        { "pitch", setPitch, getPitch, -3.0, 0.0 },
        { "pitch", setPitch, getPitch, nan, 12.0 },
        { "grain", setGrain, getGrain, 2.0, 10.0 },
        { "master", setMaster, getMaster, 3.0, 0.0 },
        { "master", setMaster, getMaster, -std::numeric_limits<double>::infinity(), -1.0 },
        { "width", setWidth, getWidth, nan, 0.65f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.name << " " << c.input);
        RenderSettings settings;
        c.set (settings, c.input);
        EXPECT_DOUBLE_EQ (c.get (sanitiseRenderSettings (settings)), c.expected);
    }
}

// The order of repair matters: duration first, then the start, then the end. The start can be at
// most 20 ms before the end of the sound, so 9.0 in an 8 s sound becomes 7.98.
TEST (RenderSettingsSanitiser, LayerTimesFollowTheRepairedDuration)
{
    struct Case
    {
        double duration;
        float start, end;
        float expectedStart, expectedEnd;
    };

    // For a stored duration of 200 the sound is first cut to 120, which moves the start from 150
    // to 119.98 and the end from 130 to 120. A duration of 0.5 is raised to 1, giving 0.98 and
    // 1.0. An infinite start counts as invalid and becomes 0, not the latest possible start.
    const Case cases[] {
        { 8.0, 9.0f, 0.0f, 7.98f, 0.0f },      // an unset end stays unset
        { 8.0, 7.98f, 7.99f, 7.98f, 8.0f },    // at least 20 ms after the start
        { 8.0, 7.98f, 9.0f, 7.98f, 8.0f },     // no later than the sound
        { 8.0, 1.0f, 1.01f, 1.0f, 1.02f },
        { 8.0, -1.0f, -2.0f, 0.0f, 0.0f },
        { 8.0, nanf, nanf, 0.0f, 0.0f },
        { 8.0, inff, 4.0f, 0.0f, 4.0f },
        { 200.0, 150.0f, 130.0f, 119.98f, 120.0f }, // the 120 s limit, not the stored 200
        { 0.5, 3.0f, 5.0f, 0.98f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.duration << " s, start " << c.start << ", end " << c.end);
        LayerSettings layer;
        layer.startSeconds = c.start;
        layer.endSeconds = c.end;
        const auto clean = cleanLayer (layer, c.duration);
        // A tolerance is needed because sums and differences such as 1.0 + 0.02 are rounded in
        // float.
        EXPECT_FLOAT_EQ (clean.startSeconds, c.expectedStart);
        EXPECT_FLOAT_EQ (clean.endSeconds, c.expectedEnd);
    }
}

TEST (RenderSettingsSanitiser, TrimEndNeverPrecedesTrimStart)
{
    struct Case
    {
        float start, end;
        float expectedStart, expectedEnd;
    };

    // An end that is not finite becomes 1.0, the full length. That holds for minus infinity too,
    // which is not clamped to 0 as a large negative number would suggest.
    const Case cases[] {
        { 0.6f, 0.4f, 0.6f, 0.6f },
        { 0.2f, nanf, 0.2f, 1.0f },
        { nanf, 0.5f, 0.0f, 0.5f },
        { 1.5f, 0.2f, 1.0f, 1.0f },
        { 0.3f, 1.4f, 0.3f, 1.0f },
        { -0.5f, -inff, 0.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "trim " << c.start << " to " << c.end);
        LayerSettings layer;
        layer.trimStart = c.start;
        layer.trimEnd = c.end;
        const auto clean = cleanLayer (layer);
        EXPECT_EQ (clean.trimStart, c.expectedStart);
        EXPECT_EQ (clean.trimEnd, c.expectedEnd);
    }
}

// An empty curve is filled when it is unlinked and stays empty when it is linked. The fill goes
// down a chain: a lane takes the curve of its layer, and where that has no points of its own, the
// master curve.
TEST (RenderSettingsSanitiser, EmptyCurvesFollowWhatTheyAreLinkedTo)
{
    RenderSettings settings;
    settings.curve = { { 0.0f, 0.2f, 0, 0.0f }, { 0.5f, 0.9f, 1, 0.0f }, { 1.0f, 0.4f, 0, 0.0f } };

    auto& own = settings.layers[0]; // its own curve, left empty
    own.curveLinked = false;
    own.curve.clear();
    // The first member is the linked flag and the second the points. This lane is unlinked and
    // must be filled, while the linked pitch lane on the next line must stay empty.
    own.gainCurve = { false, {} };
    own.pitchCurve = { true, {} };
    own.drive.linked = false;
    own.drive.curve.clear();

    auto& linked = settings.layers[1]; // follows the master curve
    linked.curveLinked = true;
    linked.curve.clear();
    linked.densityCurve = { false, {} };
    linked.chorus.linked = false;
    linked.chorus.curve.clear();

    const auto clean = sanitiseRenderSettings (settings);
    // The comparison uses the sanitised master curve, since that is what the layers receive, and
    // not the points entered above.
    const auto& master = clean.curve;

    EXPECT_TRUE (samePoints (clean.layers[0].curve, master));
    EXPECT_TRUE (samePoints (clean.layers[0].gainCurve.curve, master));
    EXPECT_TRUE (clean.layers[0].pitchCurve.curve.empty());
    EXPECT_TRUE (samePoints (clean.layers[0].drive.curve, master));
    EXPECT_TRUE (clean.layers[0].ember.curve.empty());

    // The linked layer keeps no points of its own, yet its unlinked density lane and chorus below
    // still end up with the master curve.
    EXPECT_TRUE (clean.layers[1].curve.empty());
    EXPECT_TRUE (samePoints (clean.layers[1].densityCurve.curve, master));
    EXPECT_TRUE (samePoints (clean.layers[1].chorus.curve, master));
    EXPECT_TRUE (clean.layers[1].gainCurve.curve.empty());

    // Linked sends and resonance without points keep none either.
    EXPECT_TRUE (clean.layers[1].resonance.curve.empty());
    EXPECT_TRUE (clean.layers[1].spatialSends[2].curve.empty());
}

// Here the layer has a curve of its own, falling from 1 to 0, and its empty unlinked lanes must
// take that one and not the master curve.
TEST (RenderSettingsSanitiser, UnlinkedLanesFallBackOnTheLayersOwnCurve)
{
    RenderSettings settings;
    auto& layer = settings.layers[2];
    layer.curveLinked = false;
    layer.curve = { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 0.0f, 0, 0.0f } };
    layer.brightnessCurve = { false, {} };
    layer.pulse.linked = false;
    layer.pulse.curve.clear();

    const auto clean = sanitiseRenderSettings (settings).layers[2];
    // Compares with the curve as it was entered, so the two points also have to come through the
    // sanitiser unchanged.
    EXPECT_TRUE (samePoints (clean.brightnessCurve.curve, layer.curve));
    EXPECT_TRUE (samePoints (clean.pulse.curve, layer.curve));
}

// Feeds 1000 points to a modulation lane, an effect curve and the layer's main curve. The first
// two must shrink to 256 points, and the third must keep its length.
TEST (RenderSettingsSanitiser, LongLanesAreThinnedTo256KeepingBothEnds)
{
    LayerSettings layer;
    layer.gainCurve = { false, rampOf (1000) };
    layer.delay.curve = rampOf (1000);
    layer.curve = rampOf (1000);

    const auto clean = cleanLayer (layer);

    for (const auto* curve : { &clean.gainCurve.curve, &clean.delay.curve })
    {
        ASSERT_EQ (curve->size(), 256u);
        EXPECT_EQ (curve->front().x, 0.0f);
        // The last point of the ramp has to survive the thinning, otherwise a lane would stop
        // short of the end of the sound.
        EXPECT_EQ (curve->back().x, 1.0f);
        EXPECT_FLOAT_EQ (curve->back().y, 0.5f);
    }

    EXPECT_EQ (clean.curve.size(), 1000u); // only lanes are thinned

    // Exactly 256 points is still allowed, so nothing is dropped. The lane is linked here, which
    // shows that a linked lane keeps points it already has.
    LayerSettings exact;
    exact.pitchCurve = { true, rampOf (256) };
    EXPECT_EQ (cleanLayer (exact).pitchCurve.curve.size(), 256u);
}

// Two treatments are mixed here. Octave, reverb style, air type, resampler revision and resonator
// mode go to the nearest limit, so octave 5 becomes 3. Engine, exit shape, pulse shape and sustain
// method are choices without a nearest value, and an unknown number becomes 0.
TEST (RenderSettingsSanitiser, LayerIntegersAreClampedOrReplaced)
{
    LayerSettings layer;
    layer.engine = 7;
    layer.reverbStyle = -2;
    layer.octave = 5;
    layer.airType = 9;
    layer.exitShape = 5;
    layer.resamplerRevision = 0;
    layer.pulseShape = 3;
    layer.sustainMethod = 2;
    layer.resonatorMode = 4;

    auto clean = cleanLayer (layer);
    EXPECT_EQ (clean.engine, 0);
    EXPECT_EQ (clean.reverbStyle, 0);
    EXPECT_EQ (clean.octave, 3);
    EXPECT_EQ (clean.airType, 5);
    EXPECT_EQ (clean.exitShape, 0);
    EXPECT_EQ (clean.resamplerRevision, 1);
    EXPECT_EQ (clean.pulseShape, 0);
    EXPECT_EQ (clean.sustainMethod, 0);
    EXPECT_EQ (clean.resonatorMode, 2);

    // Second round from the opposite side, on the same raw layer. Engine 7 and engine -1 both end
    // at 0, which tells replacement from clamping: a clamped 7 would have stopped at the highest
    // engine.
    layer.engine = -1;
    layer.reverbStyle = 9;
    layer.octave = -8;
    layer.airType = -1;
    layer.resamplerRevision = 3;
    clean = cleanLayer (layer);
    EXPECT_EQ (clean.engine, 0);
    EXPECT_EQ (clean.reverbStyle, 6);
    EXPECT_EQ (clean.octave, -3);
    EXPECT_EQ (clean.airType, 0);
    EXPECT_EQ (clean.resamplerRevision, 2);

    // A valid engine has to pass unchanged, so that the zeros above cannot come from a field that
    // is reset every time.
    layer.engine = 5;
    EXPECT_EQ (cleanLayer (layer).engine, 5);
}

TEST (RenderSettingsSanitiser, LayerFloatsClampAndTakeTheirFallbacks)
{
    struct Row
    {
        const char* name;
        // A pointer to member lets one loop write and read a different field for each row, but it
        // restricts the table to float fields.
        float LayerSettings::*member;
        float min, max, fallback;
    };

    // The limits are independent of the rest of the layer. exitFadeSeconds, for example, reaches
    // 120 although cleanLayer uses a sound of 8 s.
    const Row rows[] {
        { "gain", &LayerSettings::gain, -60.0f, 24.0f, -6.0f },
        { "exitFadeSeconds", &LayerSettings::exitFadeSeconds, 0.0f, 120.0f, 0.0f },
        { "pan", &LayerSettings::pan, -1.0f, 1.0f, 0.0f },
        { "pitch", &LayerSettings::pitch, -24.0f, 24.0f, 0.0f },
        { "pitchRise", &LayerSettings::pitchRise, -36.0f, 36.0f, 12.0f },
        { "leftDb", &LayerSettings::leftDb, -60.0f, 6.0f, 0.0f },
        { "rightDb", &LayerSettings::rightDb, -60.0f, 6.0f, 0.0f },
        { "subFrequency", &LayerSettings::subFrequency, 20.0f, 120.0f, 45.0f },
        { "subHarmonics", &LayerSettings::subHarmonics, 0.0f, 1.0f, 0.15f },
        { "grainSizeMs", &LayerSettings::grainSizeMs, 10.0f, 300.0f, 90.0f },
        { "density", &LayerSettings::density, 0.0f, 1.0f, 0.55f },
        { "texture", &LayerSettings::texture, 0.0f, 1.0f, 0.6f },
        { "brightness", &LayerSettings::brightness, 0.0f, 1.0f, 0.7f },
        { "motion", &LayerSettings::motion, 0.0f, 1.0f, 0.45f },
        { "sustainLevelling", &LayerSettings::sustainLevelling, 0.0f, 1.0f, 0.65f },
        { "sustainLoopMs", &LayerSettings::sustainLoopMs, 5.0f, 250.0f, 80.0f },
        { "resonatorFrequency", &LayerSettings::resonatorFrequency, 20.0f, 2000.0f, 220.0f },
        { "resonatorDecay", &LayerSettings::resonatorDecay, 0.05f, 6.0f, 1.2f },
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
        { "delayTimeMs", &LayerSettings::delayTimeMs, 20.0f, 1200.0f, 193.0f },
        { "delaySpread", &LayerSettings::delaySpread, 0.0f, 0.5f, 0.40414509f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Three separate layers, so that each result comes from one bad value alone.
        LayerSettings low, high, notANumber;
        // An offset of 1000 leaves the range in every row. The member access in row.member binds
        // tighter than the .* operator, so no parentheses are needed.
        low.*row.member = row.min - 1000.0f;
        high.*row.member = row.max + 1000.0f;
        notANumber.*row.member = nanf;
        // Exact comparison is right here, as the result is the limit or the fallback itself and
        // not a calculated value.
        EXPECT_EQ (cleanLayer (low).*row.member, row.min);
        EXPECT_EQ (cleanLayer (high).*row.member, row.max);
        EXPECT_EQ (cleanLayer (notANumber).*row.member, row.fallback);
    }
}

// The same levels give different results depending on the section. -75 dB and 10 dB are cut to -60
// and 6 on an effect but kept on a spatial send, and the resonance goes down to -80.
TEST (RenderSettingsSanitiser, LayerEffectsAreTighterThanTheSends)
{
    LayerSettings layer;
    layer.ember.amount = 3.0f;
    layer.ember.modulation = nanf;
    layer.ember.leftDb = -75.0f;
    layer.ember.rightDb = 10.0f;
    layer.spatialSends[0].leftDb = -75.0f;
    layer.spatialSends[0].rightDb = 10.0f;
    layer.resonance.leftDb = -100.0f;

    const auto clean = cleanLayer (layer);
    EXPECT_EQ (clean.ember.amount, 1.0f);
    EXPECT_EQ (clean.ember.modulation, 0.0f);
    EXPECT_EQ (clean.ember.leftDb, -60.0f);
    EXPECT_EQ (clean.ember.rightDb, 6.0f);
    EXPECT_EQ (clean.spatialSends[0].leftDb, -75.0f);
    EXPECT_EQ (clean.spatialSends[0].rightDb, 10.0f);
    EXPECT_EQ (clean.resonance.leftDb, -80.0f);
}

// Plants one or two bad values in each section to show that the section is reached at all. The
// limits are sampled here, not covered in full.
TEST (RenderSettingsSanitiser, SectionsGoThroughTheirSanitisers)
{
    RenderSettings settings;
    settings.finish.ratio = 10.0f;
    settings.stereo.centerHz = nanf;
    settings.stereo.sideGain = 40.0f;
    settings.echo.feedback = 3.0f;
    settings.modulation.stepCount = 99;
    settings.performance.bendRange = nanf;
    settings.volume.fadeIn = 4.0f;
    settings.curve = { { 0.5f, 2.0f, 9, 0.0f } };
    settings.layers[3].synth.cutoff = nanf;
    settings.layers[3].pulsePattern.count = 40;
    settings.layers[3].volume.points.clear();

    const auto clean = sanitiseRenderSettings (settings);
    EXPECT_EQ (clean.finish.ratio, 4.0f);
    EXPECT_EQ (clean.stereo.centerHz, 100.0f);
    EXPECT_EQ (clean.stereo.sideGain, 6.0f);
    EXPECT_EQ (clean.echo.feedback, 0.92f);
    // The expected count comes from calling the section's sanitiser directly, so this line holds
    // whatever limit that function sets. The master curve is checked in the same way below.
    EXPECT_EQ (clean.modulation.stepCount, sanitiseModulationSettings (settings.modulation).stepCount);
    EXPECT_TRUE (std::isfinite (clean.performance.bendRange));
    EXPECT_EQ (clean.volume.fadeIn, 1.0f);
    EXPECT_TRUE (samePoints (clean.curve, sanitiseCurve (settings.curve)));
    // A NaN cutoff falls back to the value of a default-constructed SynthSettings, so a new
    // default needs no change here.
    EXPECT_EQ (clean.layers[3].synth.cutoff, SynthSettings {}.cutoff);
    EXPECT_EQ (clean.layers[3].pulsePattern.count, 16);
    // The points were cleared above, and an empty volume curve is given two points instead of
    // being left without any.
    EXPECT_EQ (clean.layers[3].volume.points.size(), 2u);
}

// The other layer tests use particular slots. Here every slot gets the same bad gain, so a loop
// that stopped early would leave a NaN behind.
TEST (RenderSettingsSanitiser, EveryLayerIsRepairedAndFlagsStay)
{
    RenderSettings settings;

    for (auto& layer : settings.layers)
    {
        layer.gain = nanf;
        layer.mute = true;
        layer.reverse = true;
        // Zero is a valid seed and must not be taken for an unset value that needs replacing.
        layer.variationSeed = 0u;
    }

    settings.hardCutoff = true;
    settings.stereo.mono = true;

    const auto clean = sanitiseRenderSettings (settings);
    EXPECT_TRUE (clean.hardCutoff);
    EXPECT_TRUE (clean.stereo.mono);

    for (const auto& layer : clean.layers)
    {
        EXPECT_EQ (layer.gain, -6.0f);
        EXPECT_TRUE (layer.mute);
        EXPECT_TRUE (layer.reverse);
        EXPECT_EQ (layer.variationSeed, 0u);
    }
}
} // namespace zunor
