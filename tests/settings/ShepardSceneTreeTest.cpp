/*
 * Checks both directions of the scene codec: shepardSceneToValueTree writes a scene as a tree and
 * shepardSceneFromValueTree reads one back, usually after a pass through the binary form. Layout
 * tests fix the order and type of what is written, and the version tests expect the lowest number
 * that holds the features in use. The round trips start from a sanitised scene and compare the
 * result with expectSameScene, after levelling the parts that the tree does not carry. The
 * remaining tests edit a written tree by hand and expect the reader to limit, skip or default odd
 * input without failing.
 */
#include "settings/ShepardSceneTree.h"

#include "engine/SourceAudio.h"
#include "settings/ModulationSettings.h"
#include "settings/ResonatorBank.h"
#include "settings/SharedSpaceTree.h"
#include "settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using zunor::CurvePoint;
using zunor::CurvePoints;
using zunor::EffectSettings;
using zunor::LayerSettings;
using zunor::ShepardScene;
using zunor::ShepardSourceMode;
using zunor::test::point;
using zunor::test::throughBinary; // trees travel in the binary form, as presets and the project store them

// Keeps the order of the children, so a comparison with a list checks both which nodes were
// written and where they stand.
std::vector<std::string> childTypes (const juce::ValueTree& tree)
{
    std::vector<std::string> types;

    for (const auto& child : tree)
        types.push_back (child.getType().toString().toStdString());

    return types;
}

// A ValueTree lists its properties in the order they were first set, so comparing these names also
// fixes the order in which the writer sets them.
std::vector<std::string> propertyNames (const juce::ValueTree& tree)
{
    std::vector<std::string> names;

    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).toString().toStdString());

    return names;
}

int countOfType (const juce::ValueTree& tree, const char* type)
{
    int count = 0;

    for (const auto& child : tree)
        count += child.hasType (type) ? 1 : 0;

    return count;
}

// Returns a handle and not a copy: a ValueTree refers to a shared node, so setting a property on
// the result changes the scene tree. A test that needs a separate layer calls createCopy first.
juce::ValueTree layerNode (const juce::ValueTree& scene, int index) { return zunor::test::childOf (scene, "LAYER", index); }

// Runs the whole writer for one number, so a version test covers the same path as a stored scene.
// The scene goes in without being sanitised here.
int writtenVersion (const ShepardScene& scene)
{
    return static_cast<int> (zunor::shepardSceneToValueTree (scene)["version"]);
}

// Both lists follow the order in which the writer adds the nodes to a layer, because the layout
// test compares them in sequence. Resonance and the spatial sends are layer settings too but have
// no node of their own there.
const std::vector<std::string> effectTypes { "EMBER", "DRIVE", "CHORUS", "PHASER", "DELAY", "SPACE", "WIDTH", "PULSE" };
const std::vector<std::string> laneTypes { "GAIN_CURVE", "PITCH_CURVE", "BRIGHTNESS_CURVE", "DENSITY_CURVE", "PULSE_RATE_CURVE" };

//==============================================================================
// Scenes with one more feature at each step; every step must write the lowest
// version that holds everything set so far.
struct VersionStep
{
    const char* feature;
    // Called on a new scene and on the growing one, so it has to work without the earlier steps.
    // That is why the last step also turns sustain on: the method alone leaves the version at 1.
    std::function<void (ShepardScene&)> add;
    int alone;      // version of a default scene with only this feature
    int cumulative; // version once every feature up to here is set
};

// The steps must stay sorted by version. Each one is added on top of those before it, and the
// cumulative column holds because every new feature needs a higher version than the last.
const std::vector<VersionStep>& versionSteps()
{
    static const std::vector<VersionStep> steps {
        { "timbre 6", [] (ShepardScene& s) { s.tones[4].timbre = 6; }, 2, 2 },
        { "sustain", [] (ShepardScene& s) { s.layers[1].sustainEnabled = true; }, 3, 3 },
        { "finish", [] (ShepardScene& s) { s.finish.enabled = true; }, 4, 4 },
        { "performance", [] (ShepardScene& s) { s.performance.enabled = true; }, 5, 5 },
        { "exit fade", [] (ShepardScene& s) { s.layers[2].exitFadeSeconds = 0.5f; }, 6, 6 },
        { "motion matrix", [] (ShepardScene& s) { s.modulation.lfos[1].phase = 0.25f; }, 7, 7 },
        { "shaped point", [] (ShepardScene& s) { s.layers[0].chorus.curve = { { 0.0f, 0.0f, 2, 0.5f }, { 1.0f, 1.0f, 0, 0.0f } }; }, 8, 8 },
        { "shared space", [] (ShepardScene& s) { s.sharedSpaceEnabled = true; }, 9, 9 },
        { "resonator", [] (ShepardScene& s) { s.layers[6].resonatorFrequency = 330.0f; }, 10, 10 },
        { "stereo", [] (ShepardScene& s) { s.stereo.midAir = 1.5f; }, 11, 11 },
        { "linked cycles", [] (ShepardScene& s) { s.layers[7].linkedCycles.travelPhase = 0.5f; }, 12, 12 },
        { "scene morph", [] (ShepardScene& s) { s.sceneMorph.enabled = true; }, 13, 13 },
        { "sustain method", [] (ShepardScene& s) { s.layers[3].sustainEnabled = true; s.layers[3].sustainMethod = 1; }, 14, 14 },
    };

    return steps;
}

//==============================================================================
// A scene with every stored part away from its defaults, plus values in the
// parts this codec leaves to others.
ShepardScene richScene()
{
    // Many values are formulas of the slot number, so a reader that mixes up two slots or two
    // fields gives a visible difference.
    ShepardScene s;
    s.presetName = "Night Rise";
    s.presetKey = "user.night-rise";
    s.libraryCategory = "Risers";
    s.libraryTags = "dark, slow";
    s.captureSeconds = 14.5;
    s.duration = 12.5;
    s.master = -3.5f;
    s.renderTempoBpm = 97.0f;
    s.pitch = 5.0f;
    s.grain = 120.0f;
    s.density = 0.3f;
    s.texture = 0.4f;
    s.brightness = 0.8f;
    s.motion = 0.2f;
    s.space = 0.6f;
    s.width = 0.9f;
    // The first two points carry a shape and the second a tension as well, so the scene curve also
    // covers the longer form of a stored point.
    s.curve = { { 0.0f, 0.2f, 1, 0.0f }, { 0.4f, 0.7f, 2, -0.3f }, { 1.0f, 0.9f, 0, 0.0f } };
    s.volume.fadeIn = 0.1f;
    s.volume.fadeOut = 0.2f;
    s.volume.inShape = zunor::FadeShape::Smooth;
    s.volume.outShape = zunor::FadeShape::EqualPower;
    s.volume.pointShape = zunor::FadeShape::Fast;
    s.volume.points = { { 0.0f, 0.5f, 0, 0.0f }, { 0.5f, 1.0f, 3, 0.0f }, { 1.0f, 0.25f, 0, 0.0f } };

    s.finish.enabled = true;
    s.finish.threshold = -12.0f;
    s.finish.ceiling = -2.0f;
    s.performance.enabled = true;
    s.performance.macros[1] = 0.4f;
    s.performance.routes[1][0].on = true;
    s.performance.routes[1][0].layers = 5;
    s.performance.routes[1][0].destination = 2;
    s.modulation.enabled = true;
    s.modulation.lfos[0].hz = 1.5f;
    s.modulation.steps[3] = 0.75f;
    s.sharedSpaceEnabled = true;
    s.room.size = 0.55f;
    s.echo.beats = 0.75f;
    s.stereo.enabled = true;
    s.stereo.sideGain = -3.0f;
    s.sceneMorph = { true, 1, 2, 0.5f, 120.0f };

    // Left to the project writer or derived elsewhere.
    s.sampleRate = 44100.0;
    s.liveSourceVersion = 2;
    s.seed = 99u;
    s.tempoEnabled = true;
    s.tempoFollowHost = true;
    s.tempoBars = 8.0;
    s.tempoBeatsPerBar = 3;
    s.tempoBeatUnit = 8;
    // The reader marks the scene as edited although this says false, which shows that the flag
    // does not come from the tree.
    s.edited = false;

    for (int i = 0; i < zunor::layerSlotCount; ++i)
    {
        const auto u = static_cast<std::size_t> (i);
        const float f = static_cast<float> (i);
        auto& l = s.layers[u];
        auto& t = s.tones[u];

        // The modes repeat as 0, 1, 2 over the slots. The engine is not set here because the
        // sanitiser derives it from the mode.
        s.modes[u] = static_cast<ShepardSourceMode> (i % 3);
        // Runs from -2 to 5, so negative numbers are stored as well as 0 and up.
        s.factories[u] = i - 2;
        s.sourceSeeds[u] = 100u + static_cast<std::uint32_t> (i);
        s.sourceRevisions[u] = 1 + i % 3;
        s.sourceMedia[u] = std::make_shared<juce::MemoryBlock> (16);

        l.enabled = i % 2 == 0;
        l.mute = i == 3;
        l.solo = i == 5;
        l.chorusRate = 0.5f + 0.1f * f;
        l.chorusDepthMs = 2.0f + f;
        l.phaserRate = 0.3f + 0.05f * f;
        l.phaserFeedback = 0.05f * f;
        l.delayTimeMs = 250.0f + 10.0f * f;
        l.delaySpread = 0.02f * f;
        l.delayRegen = -0.5f + 0.1f * f;
        l.delayToneHz = 3000.0f + 100.0f * f;
        l.delayDuck = 0.03f * f;
        l.reverbScale = 1.5f + 0.1f * f;
        l.reverbDiffusion = 0.3f + 0.01f * f;
        l.reverbMotion = 0.04f * f;
        l.reverbEarly = 0.05f * f;
        l.reverbWidth = 0.6f + 0.02f * f;
        l.gain = -20.0f + f;
        l.pan = -0.7f + 0.2f * f;
        // Slot 3 starts at 25 seconds, past the 12.5 second duration, and gets an end just after
        // it further down. The other slots start between 0 and 1.75.
        l.startSeconds = i == 3 ? 25.0f : 0.25f * f;
        l.pitch = -7.0f + f;
        l.pitchRise = 3.0f + f;
        l.leftDb = -1.0f - f;
        l.rightDb = -2.0f - f;
        l.grainSizeMs = 40.0f + 5.0f * f;
        l.density = 0.1f + 0.05f * f;
        l.texture = 0.2f + 0.07f * f;
        l.brightness = 0.33f + 0.03f * f;
        l.motion = 0.11f * f;
        l.trimStart = 0.01f * f;
        // Stays well above the start in each slot, so the sanitiser has no trim to correct: slot 7
        // has 0.07 and 0.83.
        l.trimEnd = 0.9f - 0.01f * f;
        l.reverbSize = 0.4f + 0.05f * f;
        l.reverbDecay = 1.0f + 0.5f * f;
        l.reverbPreDelayMs = 10.0f + 3.0f * f;
        l.reverbDamping = 0.2f + 0.06f * f;
        l.reverbLowCut = 60.0f + 20.0f * f;
        l.pulseStartHz = 1.0f + f;
        l.pulseEndHz = 9.0f + f;
        l.pulseStartBeats = 2.0f + f;
        l.pulseEndBeats = 0.125f * (1.0f + f);
        l.pulseWidth = 0.3f + 0.05f * f;
        l.pulseStereoPhase = 0.05f * f;
        // Different remainders give many of these flags their own pattern over the slots. Setting
        // all of them true would hide a swap between two keys.
        l.curveLinked = i % 2 == 1;
        l.pitchRiseLinked = i % 3 == 0;
        l.grainSizeLinked = i % 2 == 0;
        l.densityLinked = i % 3 == 1;
        l.textureLinked = i % 4 == 0;
        l.brightnessLinked = i % 2 == 1;
        l.motionLinked = i % 3 == 2;
        l.spaceLinked = i % 4 == 1;
        l.widthLinked = i % 4 == 2;
        l.reverse = i == 6;
        l.reverbDry = i % 2 == 1;
        l.pulseSync = i % 2 == 0;
        l.pulseAccelerate = i % 3 == 0;
        l.variationLocked = i == 2;
        l.reverbStyle = i % 7;
        l.octave = i - 4;
        l.variationSeed = 0xFFFFFFF0u + static_cast<std::uint32_t> (i); // needs the unsigned 64-bit storage
        l.pulseShape = i % 3;
        // Only slot 5 has an air type. The property is left out at 0, so this is the slot that
        // shows its place in the written order.
        l.airType = i == 5 ? 3 : 0;
        l.curve = { { 0.0f, 0.1f * f, 0, 0.0f }, { 0.5f, 0.5f, 1, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
        l.volume.fadeIn = 0.02f * f;
        l.volume.outShape = zunor::FadeShape::Slow;
        l.ember = { 0.1f, 0.2f, -3.0f, -4.0f, false, { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 0.0f, 0, 0.0f } } };
        l.drive.amount = 0.05f * f;
        l.delay.linked = false;
        l.pulse.modulation = 0.3f;
        l.width.amount = 0.5f;
        l.pitchCurve = { false, { { 0.0f, 0.3f, 0, 0.0f }, { 1.0f, 0.6f, 0, 0.0f } } };
        l.pulseRateCurve.linked = false;
        l.resonatorFrequency = 200.0f + 10.0f * f;
        l.resonance.amount = 0.2f;
        l.spatialSends[1].amount = 0.05f * f;

        // Not stored by this codec.
        l.synth.frequency = 220.0f;
        l.resamplerRevision = 1;
        l.subFrequency = 60.0f;
        l.subHarmonics = 0.5f;

        // Gives 5, 6, 7, 8, 9, 0, 1, 2 over the slots, which includes 6, the timbre that needs
        // version 2 in the step table.
        t.timbre = (i + 5) % 10;
        t.speed = 4.0f + f;
        t.direction = i % 2 == 0 ? 1.0f : -1.0f;
        t.centre = 220.0f + 10.0f * f;
        t.range = 4.0f + 0.5f * f;
        t.harmonics = 0.1f * f;
        t.spread = 0.12f * f;
        t.motion = 0.09f * f;
        t.motionPeriod = 3.0f + f;
        t.pulse = 0.08f * f;
        t.pulseRate = 0.5f + f;
        t.ember = 0.07f * f;
        t.space = 0.06f * f;
        t.decay = 0.5f + f;
        t.level = -30.0f + f;
        t.harmonicTilt = -3.0f + f;
        t.oddEven = -0.8f + 0.2f * f;
    }

    // One slot has a pulse pattern, and one other, slot 2, has linked cycles, so these optional
    // nodes appear in some layers and are missing from others.
    s.layers[1].pulsePattern.enabled = true;
    s.layers[1].pulsePattern.count = 5;
    s.layers[1].pulsePattern.steps[2].mode = 2;
    s.layers[1].pulsePattern.steps[3].ratchets = 3;
    s.layers[3].endSeconds = 25.01f; // becomes start + 0.02 when sanitised
    s.layers[3].exitFadeSeconds = 1.5f;
    s.layers[3].exitShape = 4;
    s.layers[2].linkedCycles = { true, false, 2.0f, 0.5f, 0.25f, 0.75f };
    // Sustain has to be on for the method to count. This pair takes the whole scene to version 14.
    s.layers[4].sustainEnabled = true;
    s.layers[4].sustainMethod = 1;
    s.layers[4].sustainLevelling = 0.4f;
    s.layers[4].sustainLoopMs = 120.0f;
    // The tree holds no source audio, so the round trip expects this pointer to be back at its
    // default afterwards.
    s.sources[2] = std::make_shared<zunor::SourceAudio>();
    return s;
}

//==============================================================================
void expectSameCurve (const CurvePoints& a, const CurvePoints& b, const std::string& what)
{
    // Stops before the loop when the sizes differ, since the loop indexes both curves by the size
    // of the first.
    ASSERT_EQ (a.size(), b.size()) << what;

    for (std::size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i].x, b[i].x) << what << " point " << i;
        EXPECT_EQ (a[i].y, b[i].y) << what << " point " << i;
        EXPECT_EQ (a[i].shape, b[i].shape) << what << " point " << i;
        EXPECT_EQ (a[i].tension, b[i].tension) << what << " point " << i;
    }
}

// Floats are compared without tolerance. They are stored as doubles, and a float turned into a
// double and back gives the same value.
void expectSameEffect (const EffectSettings& a, const EffectSettings& b, const std::string& what)
{
    EXPECT_EQ (a.amount, b.amount) << what;
    EXPECT_EQ (a.modulation, b.modulation) << what;
    EXPECT_EQ (a.leftDb, b.leftDb) << what;
    EXPECT_EQ (a.rightDb, b.rightDb) << what;
    EXPECT_EQ (a.linked, b.linked) << what;
    expectSameCurve (a.curve, b.curve, what);
}

void expectSameVolume (const zunor::VolumeEnvelope& a, const zunor::VolumeEnvelope& b, const std::string& what)
{
    EXPECT_EQ (a.fadeIn, b.fadeIn) << what;
    EXPECT_EQ (a.fadeOut, b.fadeOut) << what;
    EXPECT_EQ (a.inShape, b.inShape) << what;
    EXPECT_EQ (a.outShape, b.outShape) << what;
    EXPECT_EQ (a.pointShape, b.pointShape) << what;
    expectSameCurve (a.points, b.points, what + " points");
}

// Every member of the layer record, listed independently of the codec.
void expectSameLayer (const LayerSettings& a, const LayerSettings& b, int index)
{
    const std::string at = "layer " + std::to_string (index) + " ";

    // The name is there for the failure message and the pointer picks the member. Nothing ties
    // this table to the struct, so a new float member has to be added by hand or the round trip
    // will not compare it.
    const std::pair<const char*, float LayerSettings::*> floats[] = {
        { "startSeconds", &LayerSettings::startSeconds }, { "endSeconds", &LayerSettings::endSeconds },
        { "exitFadeSeconds", &LayerSettings::exitFadeSeconds }, { "reverbSize", &LayerSettings::reverbSize },
        { "reverbDecay", &LayerSettings::reverbDecay }, { "reverbPreDelayMs", &LayerSettings::reverbPreDelayMs },
        { "reverbDamping", &LayerSettings::reverbDamping }, { "reverbLowCut", &LayerSettings::reverbLowCut },
        { "reverbScale", &LayerSettings::reverbScale }, { "reverbDiffusion", &LayerSettings::reverbDiffusion },
        { "reverbMotion", &LayerSettings::reverbMotion }, { "reverbEarly", &LayerSettings::reverbEarly },
        { "reverbWidth", &LayerSettings::reverbWidth }, { "gain", &LayerSettings::gain }, { "pan", &LayerSettings::pan },
        { "pitch", &LayerSettings::pitch }, { "pitchRise", &LayerSettings::pitchRise }, { "leftDb", &LayerSettings::leftDb },
        { "rightDb", &LayerSettings::rightDb }, { "resonatorFrequency", &LayerSettings::resonatorFrequency },
        { "resonatorDecay", &LayerSettings::resonatorDecay }, { "resonatorDamping", &LayerSettings::resonatorDamping },
        { "resonatorSpread", &LayerSettings::resonatorSpread }, { "chorusRate", &LayerSettings::chorusRate },
        { "chorusDepthMs", &LayerSettings::chorusDepthMs }, { "phaserRate", &LayerSettings::phaserRate },
        { "phaserFeedback", &LayerSettings::phaserFeedback }, { "delayTimeMs", &LayerSettings::delayTimeMs },
        { "delaySpread", &LayerSettings::delaySpread }, { "delayRegen", &LayerSettings::delayRegen },
        { "delayToneHz", &LayerSettings::delayToneHz }, { "delayDuck", &LayerSettings::delayDuck },
        { "subFrequency", &LayerSettings::subFrequency }, { "subHarmonics", &LayerSettings::subHarmonics },
        { "trimStart", &LayerSettings::trimStart }, { "trimEnd", &LayerSettings::trimEnd },
        { "sustainLevelling", &LayerSettings::sustainLevelling }, { "sustainLoopMs", &LayerSettings::sustainLoopMs },
        { "grainSizeMs", &LayerSettings::grainSizeMs }, { "density", &LayerSettings::density },
        { "texture", &LayerSettings::texture }, { "brightness", &LayerSettings::brightness },
        { "motion", &LayerSettings::motion }, { "pulseStartHz", &LayerSettings::pulseStartHz },
        { "pulseEndHz", &LayerSettings::pulseEndHz }, { "pulseStartBeats", &LayerSettings::pulseStartBeats },
        { "pulseEndBeats", &LayerSettings::pulseEndBeats }, { "pulseWidth", &LayerSettings::pulseWidth },
        { "pulseStereoPhase", &LayerSettings::pulseStereoPhase },
    };

    // A member pointer matches its exact type, so the unsigned variation seed cannot go in this
    // table and is compared further down.
    const std::pair<const char*, std::int32_t LayerSettings::*> ints[] = {
        { "resamplerRevision", &LayerSettings::resamplerRevision }, { "exitShape", &LayerSettings::exitShape },
        { "reverbStyle", &LayerSettings::reverbStyle }, { "engine", &LayerSettings::engine },
        { "airType", &LayerSettings::airType }, { "octave", &LayerSettings::octave },
        { "resonatorMode", &LayerSettings::resonatorMode }, { "sustainMethod", &LayerSettings::sustainMethod },
        { "pulseShape", &LayerSettings::pulseShape },
    };

    const std::pair<const char*, bool LayerSettings::*> flags[] = {
        { "reverbDry", &LayerSettings::reverbDry }, { "mute", &LayerSettings::mute }, { "solo", &LayerSettings::solo },
        { "curveLinked", &LayerSettings::curveLinked }, { "variationLocked", &LayerSettings::variationLocked },
        { "enabled", &LayerSettings::enabled }, { "pitchRiseLinked", &LayerSettings::pitchRiseLinked },
        { "resonatorFollowPitch", &LayerSettings::resonatorFollowPitch }, { "spaceLinked", &LayerSettings::spaceLinked },
        { "widthLinked", &LayerSettings::widthLinked }, { "sustainEnabled", &LayerSettings::sustainEnabled },
        { "reverse", &LayerSettings::reverse }, { "grainSizeLinked", &LayerSettings::grainSizeLinked },
        { "densityLinked", &LayerSettings::densityLinked }, { "textureLinked", &LayerSettings::textureLinked },
        { "brightnessLinked", &LayerSettings::brightnessLinked }, { "motionLinked", &LayerSettings::motionLinked },
        { "pulseSync", &LayerSettings::pulseSync }, { "pulseAccelerate", &LayerSettings::pulseAccelerate },
    };

    const std::pair<const char*, EffectSettings LayerSettings::*> effects[] = {
        { "ember", &LayerSettings::ember }, { "drive", &LayerSettings::drive }, { "chorus", &LayerSettings::chorus },
        { "phaser", &LayerSettings::phaser }, { "delay", &LayerSettings::delay }, { "resonance", &LayerSettings::resonance },
        { "space", &LayerSettings::space }, { "width", &LayerSettings::width }, { "pulse", &LayerSettings::pulse },
    };

    const std::pair<const char*, zunor::CurveLane LayerSettings::*> lanes[] = {
        { "gainCurve", &LayerSettings::gainCurve }, { "pitchCurve", &LayerSettings::pitchCurve },
        { "brightnessCurve", &LayerSettings::brightnessCurve }, { "densityCurve", &LayerSettings::densityCurve },
        { "pulseRateCurve", &LayerSettings::pulseRateCurve },
    };

    for (const auto& [name, member] : floats)
        EXPECT_EQ (a.*member, b.*member) << at << name;

    for (const auto& [name, member] : ints)
        EXPECT_EQ (a.*member, b.*member) << at << name;

    for (const auto& [name, member] : flags)
        EXPECT_EQ (a.*member, b.*member) << at << name;

    for (const auto& [name, member] : effects)
        expectSameEffect (a.*member, b.*member, at + name);

    // The sends form an array, so they have no member pointers of their own and are compared by
    // position.
    for (std::size_t s = 0; s < a.spatialSends.size(); ++s)
        expectSameEffect (a.spatialSends[s], b.spatialSends[s], at + "send " + std::to_string (s));

    for (const auto& [name, member] : lanes)
    {
        EXPECT_EQ ((a.*member).linked, (b.*member).linked) << at << name;
        expectSameCurve ((a.*member).curve, (b.*member).curve, at + name);
    }

    EXPECT_EQ (a.variationSeed, b.variationSeed) << at;
    expectSameCurve (a.curve, b.curve, at + "curve");
    expectSameVolume (a.volume, b.volume, at + "volume");

    // Compares the raw bytes, so members of the synth settings need no listing. Equal values with
    // different bytes, such as 0.0 and -0.0, would count as different.
    EXPECT_EQ (std::memcmp (&a.synth, &b.synth, sizeof (a.synth)), 0) << at << "synth";
    EXPECT_EQ (a.linkedCycles.modulationLinked, b.linkedCycles.modulationLinked) << at;
    EXPECT_EQ (a.linkedCycles.travelLinked, b.linkedCycles.travelLinked) << at;
    EXPECT_EQ (a.linkedCycles.modulationRatio, b.linkedCycles.modulationRatio) << at;
    EXPECT_EQ (a.linkedCycles.modulationPhase, b.linkedCycles.modulationPhase) << at;
    EXPECT_EQ (a.linkedCycles.travelRatio, b.linkedCycles.travelRatio) << at;
    EXPECT_EQ (a.linkedCycles.travelPhase, b.linkedCycles.travelPhase) << at;

    EXPECT_EQ (a.pulsePattern.enabled, b.pulsePattern.enabled) << at;
    EXPECT_EQ (a.pulsePattern.count, b.pulsePattern.count) << at;
    EXPECT_EQ (a.pulsePattern.swing, b.pulsePattern.swing) << at;
    // sizeof gives the size of all steps because they sit inside the member as a fixed array. With
    // a vector it would be the size of the vector object.
    EXPECT_EQ (std::memcmp (a.pulsePattern.steps.data(), b.pulsePattern.steps.data(), sizeof (a.pulsePattern.steps)), 0) << at << "steps";
}

void expectSameScene (const ShepardScene& a, const ShepardScene& b)
{
    EXPECT_EQ (a.sceneMorph.enabled, b.sceneMorph.enabled);
    EXPECT_EQ (a.sceneMorph.from, b.sceneMorph.from);
    EXPECT_EQ (a.sceneMorph.to, b.sceneMorph.to);
    EXPECT_EQ (a.sceneMorph.position, b.sceneMorph.position);
    EXPECT_EQ (a.sceneMorph.slewMs, b.sceneMorph.slewMs);
    EXPECT_EQ (a.liveSourceVersion, b.liveSourceVersion);
    EXPECT_EQ (a.sampleRate, b.sampleRate);
    EXPECT_EQ (a.duration, b.duration);
    EXPECT_EQ (a.hardCutoff, b.hardCutoff);

    // A failure prints the position in this list, so the order is also the key to reading the
    // message.
    const float ShepardScene::*masters[] = { &ShepardScene::pitch, &ShepardScene::grain, &ShepardScene::density,
                                             &ShepardScene::texture, &ShepardScene::brightness, &ShepardScene::motion,
                                             &ShepardScene::space, &ShepardScene::width, &ShepardScene::master,
                                             &ShepardScene::renderTempoBpm };

    for (std::size_t i = 0; i < std::size (masters); ++i)
        EXPECT_EQ (a.*masters[i], b.*masters[i]) << "master value " << i;

    EXPECT_EQ (a.finish.enabled, b.finish.enabled);

    // This loop uses the library's own field table, so a field added there is compared without a
    // change here, unlike the hand-written layer tables.
    for (const auto& row : zunor::finishFieldTable)
        EXPECT_EQ (a.finish.*row.member, b.finish.*row.member) << row.key;

    // A hash mismatch tells which section differs but not which field. The shared space and
    // resonator hashes take the whole scene, because some of those settings sit in the layers.
    EXPECT_EQ (zunor::hashPerformance (a.performance), zunor::hashPerformance (b.performance));
    EXPECT_EQ (zunor::hashModulation (a.modulation), zunor::hashModulation (b.modulation));
    EXPECT_EQ (zunor::hashSharedSpace (a), zunor::hashSharedSpace (b));
    EXPECT_EQ (zunor::hashResonatorBank (a), zunor::hashResonatorBank (b));
    EXPECT_EQ (zunor::hashStereoFinish (a.stereo), zunor::hashStereoFinish (b.stereo));
    EXPECT_EQ (a.seed, b.seed);
    expectSameCurve (a.curve, b.curve, "scene curve");
    expectSameVolume (a.volume, b.volume, "scene volume");
    EXPECT_EQ (a.tempoFollowHost, b.tempoFollowHost);
    EXPECT_EQ (a.tempoEnabled, b.tempoEnabled);
    EXPECT_EQ (a.tempoBars, b.tempoBars);
    EXPECT_EQ (a.tempoBeatsPerBar, b.tempoBeatsPerBar);
    EXPECT_EQ (a.tempoBeatUnit, b.tempoBeatUnit);

    for (int i = 0; i < zunor::layerSlotCount; ++i)
    {
        const auto u = static_cast<std::size_t> (i);
        expectSameLayer (a.layers[u], b.layers[u], i);
        EXPECT_EQ (std::memcmp (&a.tones[u], &b.tones[u], sizeof (a.tones[u])), 0) << "tone " << i;
        EXPECT_EQ (a.modes[u], b.modes[u]) << i;
        // Shared pointers are equal when they refer to the same object, so two sources with the
        // same content would still differ.
        EXPECT_EQ (a.sources[u], b.sources[u]) << i;
        EXPECT_EQ (a.textures[u], b.textures[u]) << i;
        EXPECT_EQ (a.sourceMedia[u], b.sourceMedia[u]) << i;
        EXPECT_EQ (a.factories[u], b.factories[u]) << i;
        EXPECT_EQ (a.sourceSeeds[u], b.sourceSeeds[u]) << i;
        // Separately built scenes draw different ids, so callers copy them across before this
        // comparison.
        EXPECT_EQ (a.slotIds[u], b.slotIds[u]) << i;
        EXPECT_EQ (a.sourceRevisions[u], b.sourceRevisions[u]) << i;
    }

    EXPECT_EQ (a.presetName, b.presetName);
    EXPECT_EQ (a.presetKey, b.presetKey);
    EXPECT_EQ (a.libraryCategory, b.libraryCategory);
    EXPECT_EQ (a.libraryTags, b.libraryTags);
    EXPECT_EQ (a.edited, b.edited);
    EXPECT_EQ (a.captureSeconds, b.captureSeconds);
}
} // namespace

//==============================================================================
TEST (ShepardSceneTree, DefaultSceneLayout)
{
    // The default scene and its sanitised form must give the same layout, so cleaning a default
    // scene cannot add a node or raise the version.
    for (const auto& scene : { ShepardScene(), zunor::sanitiseShepardScene (ShepardScene()) })
    {
        const auto tree = zunor::shepardSceneToValueTree (scene);

        EXPECT_TRUE (tree.hasType ("SHEPARD_SCENE"));
        EXPECT_EQ (static_cast<int> (tree["version"]), 1);
        // Keys need not match member names: the duration, for example, is stored as cycle.
        EXPECT_EQ (propertyNames (tree), (std::vector<std::string> { "version", "presetName", "presetKey", "captureSeconds", "cycle",
                                                                    "master", "bpm", "pitch", "grain", "density", "texture",
                                                                    "brightness", "motion", "space", "width" }));

        // The two points are the flat scene curve. Sections that are off, such as the morph or the
        // shared space, leave no node, but FINISH is written even when disabled.
        std::vector<std::string> expectedChildren { "FINISH", "POINT", "POINT", "VOLUME" };
        expectedChildren.insert (expectedChildren.end(), 8, "LAYER");
        EXPECT_EQ (childTypes (tree), expectedChildren);

        const auto finish = tree.getChildWithName ("FINISH");
        EXPECT_TRUE (finish["enabled"].isBool());
        EXPECT_FALSE (static_cast<bool> (finish["enabled"]));
        EXPECT_EQ (finish.getNumProperties(), 12);
        EXPECT_EQ (static_cast<double> (finish["ceiling"]), -1.0);

        std::vector<std::string> layerChildren { "POINT", "POINT", "VOLUME", "TONE" };
        layerChildren.insert (layerChildren.end(), effectTypes.begin(), effectTypes.end());
        layerChildren.insert (layerChildren.end(), laneTypes.begin(), laneTypes.end());

        for (int i = 0; i < 8; ++i)
        {
            // Four children come before the layers: FINISH, two points and VOLUME.
            const auto layer = tree.getChild (4 + i);
            EXPECT_EQ (static_cast<int> (layer["index"]), i);
            EXPECT_EQ (childTypes (layer), layerChildren) << "layer " << i;
            // An end and an air type of 0 are left out, so a missing property stands for the
            // default.
            EXPECT_FALSE (layer.hasProperty ("endSeconds"));
            EXPECT_FALSE (layer.hasProperty ("airType"));
        }
    }
}

TEST (ShepardSceneTree, LayerPropertiesInOrderWithTheirKinds)
{
    const auto scene = zunor::sanitiseShepardScene (richScene());
    const auto tree = zunor::shepardSceneToValueTree (scene);
    // Slot 5 is the one with an air type, the last property in the list. It has no end or exit
    // fade, and those are checked on slot 3.
    const auto node = layerNode (tree, 5);
    const auto& layer = scene.layers[5];

    const std::vector<std::string> expected {
        "index", "mode", "factory",
        "chorusRate", "chorusDepthMs", "phaserRate", "phaserFeedback", "delayTimeMs", "delaySpread", "delayRegen",
        "delayToneHz", "delayDuck",
        "sustainEnabled", "sustainLevelling", "sustainLoopMs", "sustainMethod",
        "reverbScale", "reverbDiffusion", "reverbMotion", "reverbEarly", "reverbWidth", "gain", "pan", "start", "pitch",
        "rise", "left", "right", "grain", "density", "texture", "brightness", "motion", "trimStart", "trimEnd",
        "reverbSize", "reverbDecay", "preDelay", "damping", "lowCut", "pulseStartHz", "pulseEndHz", "pulseStartBeats",
        "pulseEndBeats", "pulseWidth", "pulseStereo",
        "enabled", "mute", "solo", "curveLinked", "pitchLinked", "grainLinked", "densityLinked", "textureLinked",
        "brightnessLinked", "motionLinked", "spaceLinked", "widthLinked", "reverse", "dry", "pulseSync", "accelerate",
        "seedLocked",
        "reverbStyle", "octave", "seed", "pulseShape", "airType",
    };

    EXPECT_EQ (propertyNames (node), expected);

    // The key table's own pairing, independent of the codec's.
    const std::pair<const char*, float LayerSettings::*> numbers[] = {
        { "reverbScale", &LayerSettings::reverbScale }, { "gain", &LayerSettings::gain }, { "start", &LayerSettings::startSeconds },
        { "rise", &LayerSettings::pitchRise }, { "left", &LayerSettings::leftDb }, { "right", &LayerSettings::rightDb },
        { "grain", &LayerSettings::grainSizeMs }, { "preDelay", &LayerSettings::reverbPreDelayMs },
        { "damping", &LayerSettings::reverbDamping }, { "lowCut", &LayerSettings::reverbLowCut },
        { "pulseStereo", &LayerSettings::pulseStereoPhase }, { "trimEnd", &LayerSettings::trimEnd },
    };

    for (const auto& [key, member] : numbers)
    {
        // The type is checked apart from the value, since a var holding a whole number could pass
        // the comparison after the cast and still be stored as another type.
        EXPECT_TRUE (node[key].isDouble()) << key;
        EXPECT_EQ (static_cast<double> (node[key]), static_cast<double> (layer.*member)) << key;
    }

    const std::pair<const char*, bool LayerSettings::*> flags[] = {
        { "pitchLinked", &LayerSettings::pitchRiseLinked }, { "grainLinked", &LayerSettings::grainSizeLinked },
        { "dry", &LayerSettings::reverbDry }, { "accelerate", &LayerSettings::pulseAccelerate },
        { "seedLocked", &LayerSettings::variationLocked }, { "solo", &LayerSettings::solo },
    };

    for (const auto& [key, member] : flags)
    {
        EXPECT_TRUE (node[key].isBool()) << key;
        EXPECT_EQ (static_cast<bool> (node[key]), layer.*member) << key;
    }

    for (const char* key : { "index", "mode", "factory", "sustainMethod", "reverbStyle", "octave", "pulseShape", "airType" })
        EXPECT_TRUE (node[key].isInt()) << key;

    EXPECT_TRUE (node["seed"].isInt64());
    // This is 0xFFFFFFF0 plus slot 5. As a signed 32-bit int it would read as -11, so the seed
    // needs 64 bits to stay positive.
    EXPECT_EQ (static_cast<juce::int64> (node["seed"]), static_cast<juce::int64> (0xFFFFFFF5u));
    EXPECT_EQ (static_cast<int> (node["airType"]), 3);

    // End and exit fade sit between the sustain values and the key table.
    const auto timed = propertyNames (layerNode (tree, 3));
    // The first 16 names are index, mode and factory, nine effect values and four sustain values.
    // The slice takes the four that follow.
    const std::vector<std::string> timedHead (timed.begin() + 16, timed.begin() + 20);
    EXPECT_EQ (timedHead, (std::vector<std::string> { "endSeconds", "exitFadeSeconds", "exitShape", "reverbScale" }));
    EXPECT_TRUE (layerNode (tree, 3)["exitShape"].isInt());

    const auto tone = node.getChildWithName ("TONE");
    EXPECT_EQ (propertyNames (tone), (std::vector<std::string> { "timbre", "speed", "direction", "centre", "range", "harmonics",
                                                                 "spread", "motion", "motionPeriod", "pulse", "pulseRate", "ember",
                                                                 "space", "decay", "level", "harmonicTilt", "oddEven" }));
    EXPECT_TRUE (tone["timbre"].isInt());
    EXPECT_EQ (static_cast<double> (tone["level"]), static_cast<double> (scene.tones[5].level));

    const auto ember = node.getChildWithName ("EMBER");
    // The effect's modulation is stored under the key depth. The points of its curve are children
    // of the node and so do not appear among the properties.
    EXPECT_EQ (propertyNames (ember), (std::vector<std::string> { "amount", "depth", "left", "right", "linked" }));
    EXPECT_EQ (static_cast<double> (ember["depth"]), static_cast<double> (layer.ember.modulation));
    EXPECT_EQ (countOfType (ember, "POINT"), 2);

    const auto volume = node.getChildWithName ("VOLUME");
    EXPECT_EQ (propertyNames (volume), (std::vector<std::string> { "in", "out", "inShape", "outShape", "pointShape" }));
    EXPECT_TRUE (volume["outShape"].isInt());
}

TEST (ShepardSceneTree, SceneChildrenInOrder)
{
    const auto scene = zunor::sanitiseShepardScene (richScene());
    const auto tree = zunor::shepardSceneToValueTree (scene);

    // Optional sections stand in two places, before the scene curve and after the layers. The
    // three points are those of the rich scene's curve, where a default scene has two.
    std::vector<std::string> expected { "FINISH", "PERFORMANCE_CONTROLS", "MOTION_MATRIX", "POINT", "POINT", "POINT", "VOLUME" };
    expected.insert (expected.end(), 8, "LAYER");
    expected.insert (expected.end(), { "SHARED_SPACE", "RESONATOR_BANK", "STEREO_FINISH", "SCENE_MORPH" });
    EXPECT_EQ (childTypes (tree), expected);
    EXPECT_EQ (static_cast<int> (tree["version"]), 14);

    const auto patterned = childTypes (layerNode (tree, 1));
    // The pattern comes before the layer's curve points, and the linked cycles come after the last
    // lane.
    EXPECT_EQ (patterned.front(), "PULSE_PATTERN");

    const auto linked = childTypes (layerNode (tree, 2));
    EXPECT_EQ (linked.back(), "LINKED_CYCLES");
    // Cycles at their default values get no node.
    EXPECT_EQ (countOfType (layerNode (tree, 0), "LINKED_CYCLES"), 0);

    const auto cycles = layerNode (tree, 2).getChildWithName ("LINKED_CYCLES");
    EXPECT_EQ (propertyNames (cycles), (std::vector<std::string> { "version", "modulationLinked", "modulationRatio", "modulationPhase",
                                                                   "travelLinked", "travelRatio", "travelPhase" }));
    EXPECT_EQ (static_cast<double> (cycles["travelPhase"]), 0.75);
}

TEST (ShepardSceneTree, FinishIsWrittenSanitisedWithoutChangingTheScene)
{
    ShepardScene scene;
    scene.finish.threshold = -90.0f;
    scene.finish.ratio = std::numeric_limits<float>::quiet_NaN();

    const auto finish = zunor::shepardSceneToValueTree (scene).getChildWithName ("FINISH");
    EXPECT_EQ (static_cast<double> (finish["threshold"]), -48.0);
    // The cast goes through 1.6f because the writer widens a float. The double 1.6 is a slightly
    // different number and would not compare equal.
    EXPECT_EQ (static_cast<double> (finish["ratio"]), static_cast<double> (1.6f));
    // Cleaning must not reach the caller's scene: -90 is stored as -48 while the scene itself
    // keeps -90.
    EXPECT_EQ (scene.finish.threshold, -90.0f);
}

TEST (ShepardSceneTree, VersionIsTheLowestThatHoldsEveryFeature)
{
    ShepardScene growing;
    EXPECT_EQ (writtenVersion (growing), 1);

    for (const auto& step : versionSteps())
    {
        // A new scene for each feature shows that the feature triggers its version by itself. The
        // growing scene shows that an older feature does not pull the number down again.
        ShepardScene alone;
        step.add (alone);
        EXPECT_EQ (writtenVersion (alone), step.alone) << step.feature << " alone";

        step.add (growing);
        EXPECT_EQ (writtenVersion (growing), step.cumulative) << "up to " << step.feature;
    }
}

TEST (ShepardSceneTree, VersionCases)
{
    ShepardScene scene;
    scene.tones[2].timbre = 6;
    EXPECT_EQ (writtenVersion (scene), 2);
    // The version does not count features. Finish needs 4 whether or not the scene uses sustain,
    // which is version 3, so the number goes straight from 2 to 4.
    scene.finish.enabled = true;
    EXPECT_EQ (writtenVersion (scene), 4);
    // A tension is enough to make a point shaped, even with shape 0.
    scene.curve[1].tension = 0.5f;
    EXPECT_EQ (writtenVersion (scene), 8);

    ShepardScene matrix;
    matrix.modulation.enabled = true;
    EXPECT_EQ (writtenVersion (matrix), 7);
    matrix.layers[4].linkedCycles.modulationLinked = true;
    EXPECT_EQ (writtenVersion (matrix), 12);

    // Each of these needs version 6. The two pattern cases do not turn the pattern on, so a
    // changed setting counts even without the enabled flag.
    const std::vector<std::pair<const char*, std::function<void (ShepardScene&)>>> sixes {
        { "end", [] (ShepardScene& s) { s.layers[0].endSeconds = 3.0f; } },
        { "exit shape", [] (ShepardScene& s) { s.layers[7].exitShape = 2; } },
        { "pulse pattern count", [] (ShepardScene& s) { s.layers[3].pulsePattern.count = 12; } },
        { "pulse step", [] (ShepardScene& s) { s.layers[3].pulsePattern.steps[15].level = 0.5f; } },
    };

    for (const auto& [name, add] : sixes)
    {
        ShepardScene s;
        add (s);
        EXPECT_EQ (writtenVersion (s), 6) << name;
    }

    // A shaped point in a lane or the layer volume counts as much as one in a curve.
    ShepardScene lane;
    lane.layers[5].densityCurve.curve = { { 0.0f, 0.0f, 3, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    EXPECT_EQ (writtenVersion (lane), 8);

    ShepardScene volume;
    // Relies on a default volume already holding at least one point.
    volume.layers[2].volume.points[0].shape = 1;
    EXPECT_EQ (writtenVersion (volume), 8);

    ShepardScene method;
    method.layers[0].sustainMethod = 1; // without sustain the method is no feature
    EXPECT_EQ (writtenVersion (method), 1);
}

TEST (ShepardSceneTree, PointsCarryShapeAndTensionOnlyWhenShaped)
{
    juce::ValueTree owner ("LANE");
    // Three cases: a plain point, one with shape and tension, and one with shape 0 but a tension.
    // Plain points keep the short form, so a scene without shapes can stay at version 1.
    zunor::writeShepardPointList (owner, { { 0.0f, 0.25f, 0, 0.0f }, { 0.5f, 0.5f, 2, 0.5f }, { 1.0f, 1.0f, 0, -0.25f } });

    ASSERT_EQ (owner.getNumChildren(), 3);
    EXPECT_EQ (propertyNames (owner.getChild (0)), (std::vector<std::string> { "x", "y" }));
    EXPECT_EQ (propertyNames (owner.getChild (1)), (std::vector<std::string> { "x", "y", "shape", "tension" }));
    EXPECT_TRUE (owner.getChild (1)["shape"].isInt());
    EXPECT_EQ (static_cast<double> (owner.getChild (2)["tension"]), -0.25);
    EXPECT_EQ (static_cast<double> (owner.getChild (0)["y"]), 0.25);
}

TEST (ShepardSceneTree, ShapedPointSearch)
{
    // Starts from a plain point and adds one property, so each check depends on that property
    // alone.
    const auto shaped = [] (const char* key, const juce::var& value) {
        auto p = point (0.5, 0.5);
        p.setProperty (key, value, nullptr);
        return p;
    };

    EXPECT_FALSE (zunor::treeHasShapedPoint (point (0.0, 0.0)));
    EXPECT_TRUE (zunor::treeHasShapedPoint (shaped ("shape", 1)));
    EXPECT_TRUE (zunor::treeHasShapedPoint (shaped ("tension", -0.1)));
    EXPECT_FALSE (zunor::treeHasShapedPoint (shaped ("shape", 0.4))); // read as a whole number
    EXPECT_FALSE (zunor::treeHasShapedPoint (shaped ("tension", 0.0)));

    juce::ValueTree notPoint ("LANE");
    // A shape property counts only on a POINT node, so the search has to test the node type too.
    notPoint.setProperty ("shape", 2, nullptr);
    EXPECT_FALSE (zunor::treeHasShapedPoint (notPoint));

    // Deep below unrelated nodes, as in a layer's effect children.
    juce::ValueTree root ("SHEPARD_SCENE");
    auto node = root;

    for (int depth = 0; depth < 200; ++depth)
    {
        // Assigning a ValueTree points the handle at another node and leaves the tree itself
        // alone, so node walks down while root stays at the top.
        juce::ValueTree child ("NODE");
        node.appendChild (child, nullptr);
        node = child;
    }

    // Checked before the shaped point is added, so the later true can come from nothing but the
    // point at the bottom.
    EXPECT_FALSE (zunor::treeHasShapedPoint (root));
    node.appendChild (shaped ("shape", 3), nullptr);
    EXPECT_TRUE (zunor::treeHasShapedPoint (root));
}

TEST (ShepardSceneTree, PointListReadingCapsAndCleans)
{
    juce::ValueTree owner ("SHEPARD_SCENE");
    // A child of another type comes first. It is not read as a point and does not use up one of
    // the 1,024 places.
    owner.appendChild (juce::ValueTree ("LAYER"), nullptr);

    for (int i = 0; i < 1500; ++i)
        owner.appendChild (point (i / 1499.0, 0.5), nullptr);

    const auto points = zunor::readShepardPointList (throughBinary (owner));

    // The first 1,024 points, then the cleaner closes the curve at x 1.
    ASSERT_EQ (points.size(), 1025u);
    // The cap is applied before the cleaner runs. The last point kept lies near x 0.68, so the
    // curve would stop short without the added end point, which makes 1,025.
    EXPECT_EQ (points[1023].x, static_cast<float> (1023 / 1499.0));
    EXPECT_EQ (points.back().x, 1.0f);

    juce::ValueTree messy ("LANE");
    // Too high at y 2, with an unknown shape and a tension that is not a number. It comes back at
    // y 1 as a plain point.
    auto unshaped = point (0.8, 2.0);
    unshaped.setProperty ("shape", 9, nullptr);
    unshaped.setProperty ("tension", std::numeric_limits<double>::quiet_NaN(), nullptr);
    messy.appendChild (unshaped, nullptr);
    messy.appendChild (point (std::numeric_limits<double>::infinity(), 0.5), nullptr);
    messy.appendChild (point (0.2, -1.0), nullptr);

    const auto cleaned = zunor::readShepardPointList (messy);
    // Three points went in out of order. They come back sorted by x, with 0.2 before 0.8, and the
    // curve now begins at x 0.
    ASSERT_EQ (cleaned.size(), 4u);
    EXPECT_EQ (cleaned[0].x, 0.0f);
    EXPECT_EQ (cleaned[1].x, 0.2f);
    EXPECT_EQ (cleaned[1].y, 0.0f);
    EXPECT_EQ (cleaned[2].y, 1.0f);
    EXPECT_EQ (cleaned[2].shape, 0);
    EXPECT_EQ (cleaned[2].tension, 0.0f);

    // An empty list stays empty: no end points are added to it, so a missing curve can be told
    // apart from a flat one.
    EXPECT_TRUE (zunor::readShepardPointList (juce::ValueTree ("LANE")).empty());
}

TEST (ShepardSceneTree, VolumeReading)
{
    zunor::VolumeEnvelope envelope;
    envelope.fadeIn = 0.3f;
    zunor::readShepardVolume (juce::ValueTree ("LAYER"), envelope);
    EXPECT_EQ (envelope.fadeIn, 0.3f); // no VOLUME: unchanged

    juce::ValueTree layer ("LAYER");
    juce::ValueTree volume ("VOLUME");
    volume.setProperty ("out", 0.4, nullptr);
    volume.setProperty ("outShape", 3, nullptr);
    volume.appendChild (point (0.0, 0.2), nullptr);
    volume.appendChild (point (1.0, 0.6), nullptr);
    layer.appendChild (volume, nullptr);

    zunor::readShepardVolume (layer, envelope);
    // Reading a VOLUME replaces the envelope instead of merging into it. The 0.3 from before is
    // gone because the node has no in property.
    EXPECT_EQ (envelope.fadeIn, 0.0f);
    EXPECT_EQ (envelope.fadeOut, 0.4f);
    // The stored 3 becomes Smooth and the missing inShape becomes Linear. These numbers are part
    // of the stored form, so reordering the enum would change what saved scenes mean.
    EXPECT_EQ (envelope.outShape, zunor::FadeShape::Smooth);
    EXPECT_EQ (envelope.inShape, zunor::FadeShape::Linear);
    ASSERT_EQ (envelope.points.size(), 2u);
    EXPECT_EQ (envelope.points[1].y, 0.6f);
}

TEST (ShepardSceneTree, RoundTripOfASanitisedScene)
{
    // The scene is sanitised first because the reader returns limited values. Slot 3, for
    // instance, is built with an end of 25.01 and would come back with 25.02.
    const auto original = zunor::sanitiseShepardScene (richScene());
    const auto tree = zunor::shepardSceneToValueTree (original);
    const auto read = zunor::shepardSceneFromValueTree (throughBinary (tree));

    // What the codec does not store comes back as in a default scene.
    const ShepardScene fresh;
    // Starts from the original and resets what the tree leaves out, so a changed field that is
    // neither reset here nor stored makes the comparison fail.
    auto expected = original;
    expected.sampleRate = fresh.sampleRate;
    expected.liveSourceVersion = fresh.liveSourceVersion;
    expected.hardCutoff = fresh.hardCutoff;
    expected.seed = fresh.seed;
    expected.tempoFollowHost = fresh.tempoFollowHost;
    expected.tempoEnabled = fresh.tempoEnabled;
    expected.tempoBars = fresh.tempoBars;
    expected.tempoBeatsPerBar = fresh.tempoBeatsPerBar;
    expected.tempoBeatUnit = fresh.tempoBeatUnit;
    expected.sources = fresh.sources;
    expected.textures = fresh.textures;
    expected.sourceMedia = fresh.sourceMedia;
    // Seeds and revisions of the sources are reset, but the factory numbers and modes are not,
    // since those are written into the layer.
    expected.sourceSeeds = fresh.sourceSeeds;
    expected.sourceRevisions = fresh.sourceRevisions;
    expected.libraryCategory = fresh.libraryCategory;
    expected.libraryTags = fresh.libraryTags;
    expected.edited = true;

    for (std::size_t i = 0; i < expected.layers.size(); ++i)
    {
        expected.layers[i].synth = fresh.layers[i].synth;
        expected.layers[i].resamplerRevision = fresh.layers[i].resamplerRevision;
        expected.layers[i].subFrequency = fresh.layers[i].subFrequency;
        expected.layers[i].subHarmonics = fresh.layers[i].subHarmonics;
    }

    // Slot ids are drawn anew.
    for (std::size_t i = 0; i < read.slotIds.size(); ++i)
    {
        // The counter moves on with each scene, so an id drawn during reading cannot equal one of
        // the original's.
        EXPECT_NE (read.slotIds[i], original.slotIds[i]);

        if (i > 0)
        {
            EXPECT_GT (read.slotIds[i], read.slotIds[i - 1]);
        }
    }

    // Copied across after the checks above, because expectSameScene would otherwise fail on ids
    // that are meant to differ.
    expected.slotIds = read.slotIds;

    expectSameScene (read, expected);

    // Spot checks that the scene was not trivially default.
    EXPECT_EQ (read.layers[3].startSeconds, 25.0f);
    // Written as a float sum so that it is rounded like the sanitiser's start + 0.02 and can be
    // compared exactly.
    EXPECT_EQ (read.layers[3].endSeconds, 25.0f + 0.02f);
    EXPECT_EQ (read.layers[4].sustainMethod, 1);
    EXPECT_EQ (read.layers[6].variationSeed, 0xFFFFFFF6u);
    EXPECT_EQ (read.modes[2], ShepardSourceMode::Spectral);
    // No engine is stored. The reader gets it from the mode: slot 2 is Spectral, which gives 0.
    EXPECT_EQ (read.layers[2].engine, 0);
    EXPECT_TRUE (read.sceneMorph.enabled);

    // Writing the read scene again gives the same tree.
    EXPECT_TRUE (zunor::shepardSceneToValueTree (read).isEquivalentTo (tree));
}

TEST (ShepardSceneTree, DefaultSceneRoundTrip)
{
    const auto original = zunor::sanitiseShepardScene (ShepardScene());
    auto read = zunor::shepardSceneFromValueTree (throughBinary (zunor::shepardSceneToValueTree (original)));

    EXPECT_TRUE (read.edited);
    // The edited flag and the slot ids are the two expected differences. They are levelled here,
    // and the rest must match in full.
    read.edited = false;
    read.slotIds = original.slotIds;
    expectSameScene (read, original);
}

TEST (ShepardSceneTree, LayerChildrenSelection)
{
    const ShepardScene base;
    auto tree = zunor::shepardSceneToValueTree (base);

    auto stray = layerNode (tree, 2).createCopy();
    // Valid slots are 0 to 7, so this layer is dropped. It is a copy of slot 2, whose gain is
    // checked below to be unchanged.
    stray.setProperty ("index", 8, nullptr);
    stray.setProperty ("gain", -30.0, nullptr);
    tree.appendChild (stray, nullptr);

    // Slot 3 will occur three times, and the nodes are applied in order. Its gain goes from -9 to
    // -20 to -10, while the pan goes to 0.5 and stays there, since the last node has none.
    auto first = layerNode (tree, 3).createCopy();
    first.setProperty ("gain", -20.0, nullptr);
    first.setProperty ("pan", 0.5, nullptr);
    tree.appendChild (first, nullptr);

    auto second = layerNode (tree, 3).createCopy();
    second.setProperty ("gain", -10.0, nullptr);
    second.removeProperty ("pan", nullptr); // keeps what the first one set
    tree.appendChild (second, nullptr);

    const auto read = zunor::shepardSceneFromValueTree (throughBinary (tree));
    EXPECT_EQ (read.layers[3].gain, -10.0f);
    EXPECT_EQ (read.layers[3].pan, 0.5f);

    for (std::size_t i : { 0u, 1u, 2u, 4u, 5u, 6u, 7u })
        EXPECT_EQ (read.layers[i].gain, base.layers[i].gain) << i;
}

TEST (ShepardSceneTree, MissingPartsKeepOrResetAsDescribed)
{
    ShepardScene scene;
    scene.tones[1].timbre = 8;
    scene.tones[1].centre = 880.0f;
    // These values differ from the defaults, so once the nodes are removed, a default in the
    // result shows that nothing else supplied the value.
    scene.layers[1].delay = { 0.4f, 0.1f, -2.0f, -3.0f, false, { { 0.0f, 0.5f, 0, 0.0f }, { 1.0f, 0.5f, 0, 0.0f } } };
    scene.layers[1].gainCurve.linked = false;
    scene.layers[1].airType = 2;
    scene.tones[3].centre = 660.0f;

    auto tree = zunor::shepardSceneToValueTree (scene);
    auto layer = layerNode (tree, 1);
    layer.removeChild (layer.getChildWithName ("TONE"), nullptr);
    layer.removeChild (layer.getChildWithName ("DELAY"), nullptr);
    layer.removeChild (layer.getChildWithName ("GAIN_CURVE"), nullptr);
    // An air type out of range gives 0, and neither the nearest valid type nor the 2 set above.
    layer.setProperty ("airType", 9, nullptr);

    // Slot 3's TONE keeps its centre only as the slot's current value.
    auto tone3 = layerNode (tree, 3).getChildWithName ("TONE");
    tone3.removeProperty ("centre", nullptr);

    const auto read = zunor::shepardSceneFromValueTree (throughBinary (tree));
    const ShepardScene fresh;

    // No TONE: timbre falls back to 0, the numbers stay the default scene's.
    EXPECT_EQ (read.tones[1].timbre, 0);
    EXPECT_EQ (read.tones[1].centre, fresh.tones[1].centre);
    EXPECT_EQ (read.tones[3].centre, fresh.tones[3].centre);

    // No effect or lane child: the default scene's value stays.
    EXPECT_EQ (read.layers[1].delay.amount, 0.0f);
    EXPECT_TRUE (read.layers[1].delay.linked);
    EXPECT_TRUE (read.layers[1].gainCurve.linked);
    EXPECT_EQ (read.layers[1].airType, 0);
}

TEST (ShepardSceneTree, ReaderNeverFailsOnOddValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ShepardScene scene;
    scene.layers[6].gain = -17.0f;
    auto tree = zunor::shepardSceneToValueTree (scene);
    tree.setProperty ("cycle", nan, nullptr);
    // Far beyond the range of a float. The expected 12 is the upper limit, so the number has to be
    // limited and not treated as missing.
    tree.setProperty ("master", 1.0e300, nullptr);
    tree.setProperty ("captureSeconds", "long", nullptr);
    tree.setProperty ("presetName", 42, nullptr);

    auto layer = layerNode (tree, 2);
    // Converting a double to an int is undefined in C++ when the value does not fit, so the reader
    // has to limit it first. The octave ends at its maximum of 4 and the style at 0.
    layer.setProperty ("octave", 1.0e300, nullptr);
    layer.setProperty ("reverbStyle", -1.0e300, nullptr);
    layer.setProperty ("mode", nan, nullptr);
    // 2 to the power of 40 does not fit in 32 bits and stops at the largest int32. The seed on the
    // next line wraps instead: 4294967297 is 2 to the power of 32 plus 1 and gives 1.
    layer.setProperty ("factory", static_cast<juce::int64> (1) << 40, nullptr);
    layer.setProperty ("seed", 4294967297.0, nullptr);
    // Text without a number reads as 0, which is a valid gain, so the slot ends at 0 and not at
    // its default of -9.
    layer.setProperty ("gain", "loud", nullptr);
    layer.setProperty ("pan", "0.25", nullptr);
    layer.setProperty ("enabled", "true", nullptr);
    // A flag given as text counts as true when it spells a nonzero number or, as on the line
    // before, the word true. A default slot 2 is not enabled, so that result comes from the tree.
    layer.setProperty ("mute", "-2147483648", nullptr);
    // NaN falls back to 0.27, while the finite 1.0e9 on the next line is cut to the limit of 1200.
    layer.setProperty ("chorusRate", nan, nullptr);
    layer.setProperty ("delayTimeMs", 1.0e9, nullptr);

    auto text = layerNode (tree, 6);
    text.setProperty ("index", "5", nullptr); // read as the number it spells

    auto unnumbered = layerNode (tree, 7);
    // Without a usable index the layer has no slot, so its gain of -30 must not reach slot 7 just
    // because the node stands in that place.
    unnumbered.setProperty ("index", nan, nullptr);
    unnumbered.setProperty ("gain", -30.0, nullptr);

    const auto read = zunor::shepardSceneFromValueTree (throughBinary (tree));
    const auto& l = read.layers[2];

    EXPECT_EQ (read.duration, 8.0);
    EXPECT_EQ (read.master, 12.0f);
    EXPECT_EQ (read.captureSeconds, 1.0); // text reads as 0, then limited
    EXPECT_EQ (read.presetName, "42");
    EXPECT_EQ (l.octave, 4);
    EXPECT_EQ (l.reverbStyle, 0);
    EXPECT_EQ (read.modes[2], ShepardSourceMode::Tone);
    EXPECT_EQ (read.factories[2], std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ (l.variationSeed, 1u);
    EXPECT_EQ (l.gain, 0.0f);
    EXPECT_EQ (l.pan, 0.25f);
    EXPECT_TRUE (l.enabled);
    EXPECT_TRUE (l.mute);
    EXPECT_EQ (l.chorusRate, 0.27f);
    EXPECT_EQ (l.delayTimeMs, 1200.0f);

    EXPECT_EQ (read.layers[5].gain, -17.0f); // LAYER 6 was read into slot 5
    // With its only LAYER redirected to slot 5, slot 6 keeps the default gain.
    EXPECT_EQ (read.layers[6].gain, ShepardScene().layers[6].gain);
    EXPECT_NE (read.layers[7].gain, -30.0f);

    // Neither the type nor the tree's existence is required.
    EXPECT_FALSE (zunor::shepardSceneFromValueTree (juce::ValueTree()).edited);

    // An invalid tree gives a scene that is not marked as edited. A valid tree of another type is
    // still read, so a caller that cares about the type has to check it first.
    juce::ValueTree other ("SOMETHING_ELSE");
    other.setProperty ("cycle", 20.0, nullptr);
    const auto foreign = zunor::shepardSceneFromValueTree (other);
    EXPECT_TRUE (foreign.edited);
    EXPECT_EQ (foreign.duration, 20.0);
}

TEST (ShepardSceneTree, InvalidSectionsLeaveTheirDefaults)
{
    auto scene = zunor::sanitiseShepardScene (richScene());
    auto tree = zunor::shepardSceneToValueTree (scene);

    // A bad value in one of these sections rejects the section as a whole instead of being
    // limited. getChildWithName returns a handle, so the change reaches the tree even though the
    // result is a temporary.
    tree.getChildWithName ("STEREO_FINISH").setProperty ("sideGain", 99.0, nullptr);
    tree.getChildWithName ("SCENE_MORPH").setProperty ("from", 9, nullptr);
    tree.getChildWithName ("MOTION_MATRIX").setProperty ("version", 99, nullptr);
    // The scene sanitiser limits a ratio of 20 to 8, but the reader is stricter: it drops the
    // section, and the valid modulation link goes with it.
    layerNode (tree, 2).getChildWithName ("LINKED_CYCLES").setProperty ("travelRatio", 20.0, nullptr);
    // The end and the exit fade are taken together: an invalid end of 500 also drops the exit fade
    // of 1.5, while the start of 25 is kept.
    layerNode (tree, 3).setProperty ("endSeconds", 500.0, nullptr);

    const auto read = zunor::shepardSceneFromValueTree (throughBinary (tree));
    const ShepardScene fresh;

    EXPECT_FALSE (read.stereo.enabled);
    EXPECT_FALSE (read.sceneMorph.enabled);
    EXPECT_FALSE (read.modulation.enabled);
    EXPECT_FALSE (read.layers[2].linkedCycles.modulationLinked);
    EXPECT_EQ (read.layers[3].endSeconds, 0.0f);

    // The rest still reads.
    EXPECT_TRUE (read.performance.enabled);
    EXPECT_TRUE (read.sharedSpaceEnabled);
    EXPECT_EQ (read.layers[3].exitFadeSeconds, fresh.layers[3].exitFadeSeconds);
    EXPECT_EQ (read.layers[3].startSeconds, 25.0f);
}
