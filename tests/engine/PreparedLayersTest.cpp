/*
 * Checks the key that tells whether prepared layer material still fits the current settings. A
 * fixture with several engines is changed one setting at a time, and its key must move for inputs
 * of the preparation and stay for values applied later or not in use. Further tests pin the exact
 * hash, its freedom from allocations and the encoding of curve points. An input left out of the
 * key would let outdated material pass as current; a needless one would force preparation again
 * for nothing.
 */
#include "engine/PreparedLayers.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zunor
{
namespace
{
// Engine numbers for the fixture and the cases. Layer 0 is given none and keeps its default,
// Spectral.
constexpr int granular = 1;
constexpr int air = 2;
constexpr int sampler = 4;
constexpr int synth = 5;

// Shared by every fixture: the key covers the sources' addresses and ids.
SourceAudio sourceA, sourceB, sourceC;

// A base state with one layer for each situation the cases need. A new fixture gives the same key
// each time, because the settings are filled in the same way and the sources are shared objects
// with fixed addresses.
struct KeyFixture
{
    KeyFixture()
    {
        // Layer 0 Spectral, layer 1 Synth, layer 2 Air, layer 3 Sampler with
        // a curve of its own; layer 4 stays disabled.
        settings.layers[1].engine = synth;
        settings.layers[2].engine = air;
        // The sustain cases need a layer with sustain on: the same kind of change is expected to
        // count here and to be ignored on layer 0, where it is off.
        settings.layers[2].sustainEnabled = true;
        // A disabled layer's settings do not reach the key, so the Sampler cases would show
        // nothing without this.
        settings.layers[3].enabled = true;
        settings.layers[3].engine = sampler;
        // Unlinked, so that edits to this layer's own points reach the key.
        settings.layers[3].curveLinked = false;
        settings.layers[3].curve = { { 0.0f, 0.2f, 0, 0.0f }, { 1.0f, 0.8f, 0, 0.0f } };
        // Layer 4 has a source although it is disabled, which lets a case swap that source and
        // expect no change. The Air layer has none.
        sources = { &sourceA, &sourceA, nullptr, &sourceB, &sourceB, nullptr, nullptr, nullptr };
    }

    // Computed anew on each call from the current sources and settings; nothing is cached, so a
    // change made to the fixture shows in the next call.
    std::uint64_t key() const { return hashLayerPreparation (sources, settings); }

    RenderSettings settings;
    LayerSourcePointers sources {};
};

// One change to a fresh fixture and whether the key must differ afterwards. The name appears in
// the failure message, as the loop gives no other hint of the case.
struct KeyCase
{
    const char* name;
    std::function<void (KeyFixture&)> change;
    bool changesKey;
};

// Used on both sides of the table: as the evolution curve it must change the key, as the gain lane
// or as a linked layer's own curve it must not. The place decides, not the points.
const CurvePoints bent { { 0.0f, 0.0f, 2, 0.4f }, { 1.0f, 1.0f, 0, 0.0f } };
} // namespace

TEST (PreparationKeyTest, IgnoresWhatTheLayerChainAppliesAndFollowsWhatPreparationUses)
{
    // Many cases come in pairs that differ in one condition. A pitch rise of 3 on layer 0 is
    // ignored while linked and counts once the link is cleared; an air type counts on the Air
    // layer but not on a Spectral one; a locked variation seed counts and an unlocked one does
    // not. Synth cutoff, resonance and sweep are applied after preparation, whereas wave, voices
    // and root shape the material. A new setting belongs in the group that matches where it is
    // used, and in both if a switch or link decides.
    const std::vector<KeyCase> cases {
        // Applied by the layer chain after preparation.
        { "layer level", [] (KeyFixture& f) { f.settings.layers[0].gain = -20.0f; }, false },
        { "layer pan", [] (KeyFixture& f) { f.settings.layers[0].pan = 0.7f; }, false },
        { "layer brightness", [] (KeyFixture& f) { f.settings.layers[0].brightnessLinked = false; f.settings.layers[0].brightness = 0.1f; }, false },
        { "master brightness", [] (KeyFixture& f) { f.settings.brightness = 0.2f; }, false },
        { "master level", [] (KeyFixture& f) { f.settings.master = -9.0f; }, false },
        { "drive", [] (KeyFixture& f) { f.settings.layers[0].drive.amount = 0.8f; }, false },
        { "chorus curve", [] (KeyFixture& f) { f.settings.layers[0].chorus.linked = false; f.settings.layers[0].chorus.curve = bent; }, false },
        { "echo time", [] (KeyFixture& f) { f.settings.layers[0].delayTimeMs = 400.0f; }, false },
        { "space send", [] (KeyFixture& f) { f.settings.layers[0].spatialSends[1].amount = 0.5f; }, false },
        { "width trims", [] (KeyFixture& f) { f.settings.layers[0].width.leftDb = -3.0f; }, false },
        { "pulse", [] (KeyFixture& f) { f.settings.layers[0].pulse.amount = 1.0f; }, false },
        { "synth cutoff", [] (KeyFixture& f) { f.settings.layers[1].synth.cutoff = 900.0f; }, false },
        { "synth resonance", [] (KeyFixture& f) { f.settings.layers[1].synth.resonance = 0.7f; }, false },
        { "synth sweep", [] (KeyFixture& f) { f.settings.layers[1].synth.sweep = 1.0f; }, false },
        { "gain lane", [] (KeyFixture& f) { f.settings.layers[0].gainCurve.linked = false; f.settings.layers[0].gainCurve.curve = bent; }, false },
        { "motion matrix", [] (KeyFixture& f) { f.settings.modulation.enabled = true; }, false },
        // Values that only count in some cases.
        { "disabled layer trim", [] (KeyFixture& f) { f.settings.layers[4].trimStart = 0.3f; }, false },
        { "disabled layer source", [] (KeyFixture& f) { f.sources[4] = &sourceC; }, false },
        { "own rise while linked", [] (KeyFixture& f) { f.settings.layers[0].pitchRise = 3.0f; }, false },
        { "own width while linked", [] (KeyFixture& f) { f.settings.layers[0].width.amount = 0.1f; }, false },
        { "own curve while linked", [] (KeyFixture& f) { f.settings.layers[0].curve = bent; }, false },
        { "own pitch lane while linked", [] (KeyFixture& f) { f.settings.layers[0].pitchCurve.curve = bent; }, false },
        { "variation seed unlocked", [] (KeyFixture& f) { f.settings.layers[0].variationSeed = 99u; }, false },
        { "sustain values while off", [] (KeyFixture& f) { f.settings.layers[0].sustainLevelling = 0.2f; }, false },
        { "end at 0", [] (KeyFixture& f) { f.settings.layers[0].endSeconds = -1.0f; }, false },
        { "synth section on a Spectral layer", [] (KeyFixture& f) { f.settings.layers[0].synth.frequency = 300.0f; }, false },
        { "resampler revision on a Spectral layer", [] (KeyFixture& f) { f.settings.layers[0].resamplerRevision = 3; }, false },
        { "air type of a Spectral layer", [] (KeyFixture& f) { f.settings.layers[0].airType = 2; }, false },

        // Inputs of the preparation.
        { "sample rate", [] (KeyFixture& f) { f.settings.sampleRate = 44100.0; }, true },
        { "duration", [] (KeyFixture& f) { f.settings.duration = 9.0; }, true },
        { "enabled", [] (KeyFixture& f) { f.settings.layers[4].enabled = true; }, true },
        { "source", [] (KeyFixture& f) { f.sources[0] = &sourceC; }, true },
        { "trim start", [] (KeyFixture& f) { f.settings.layers[0].trimStart = 0.1f; }, true },
        { "trim end", [] (KeyFixture& f) { f.settings.layers[0].trimEnd = 0.9f; }, true },
        { "reverse", [] (KeyFixture& f) { f.settings.layers[0].reverse = true; }, true },
        { "start", [] (KeyFixture& f) { f.settings.layers[0].startSeconds = 0.5f; }, true },
        { "end", [] (KeyFixture& f) { f.settings.layers[0].endSeconds = 4.0f; }, true },
        { "engine", [] (KeyFixture& f) { f.settings.layers[0].engine = granular; }, true },
        { "air type", [] (KeyFixture& f) { f.settings.layers[2].airType = 1; }, true },
        { "sustain on", [] (KeyFixture& f) { f.settings.layers[0].sustainEnabled = true; }, true },
        { "sustain method while on", [] (KeyFixture& f) { f.settings.layers[2].sustainMethod = 1; }, true },
        { "sustain levelling while on", [] (KeyFixture& f) { f.settings.layers[2].sustainLevelling = 0.2f; }, true },
        { "sustain loop while on", [] (KeyFixture& f) { f.settings.layers[2].sustainLoopMs = 20.0f; }, true },
        { "sound seed", [] (KeyFixture& f) { f.settings.seed = 1u; }, true },
        { "locked layer seed", [] (KeyFixture& f) { f.settings.layers[0].variationLocked = true; f.settings.layers[0].variationSeed = 5u; }, true },
        { "layer pitch", [] (KeyFixture& f) { f.settings.layers[0].pitch = 2.0f; }, true },
        { "octave", [] (KeyFixture& f) { f.settings.layers[0].octave = -1; }, true },
        { "master pitch", [] (KeyFixture& f) { f.settings.pitch = 7.0f; }, true },
        { "own rise", [] (KeyFixture& f) { f.settings.layers[0].pitchRiseLinked = false; f.settings.layers[0].pitchRise = 3.0f; }, true },
        { "master grain", [] (KeyFixture& f) { f.settings.grain = 40.0f; }, true },
        { "own grain", [] (KeyFixture& f) { f.settings.layers[0].grainSizeLinked = false; f.settings.layers[0].grainSizeMs = 20.0f; }, true },
        { "master density", [] (KeyFixture& f) { f.settings.density = 0.1f; }, true },
        { "master texture", [] (KeyFixture& f) { f.settings.texture = 0.1f; }, true },
        { "master motion", [] (KeyFixture& f) { f.settings.motion = 0.1f; }, true },
        { "master width", [] (KeyFixture& f) { f.settings.width = 0.1f; }, true },
        { "own width", [] (KeyFixture& f) { f.settings.layers[0].widthLinked = false; f.settings.layers[0].width.amount = 0.1f; }, true },
        { "width movement", [] (KeyFixture& f) { f.settings.layers[0].width.modulation = 0.5f; }, true },
        { "width curve", [] (KeyFixture& f) { f.settings.layers[0].width.linked = false; }, true },
        { "sub frequency", [] (KeyFixture& f) { f.settings.layers[0].subFrequency = 60.0f; }, true },
        { "sub harmonics", [] (KeyFixture& f) { f.settings.layers[0].subHarmonics = 0.5f; }, true },
        { "sampler resampler revision", [] (KeyFixture& f) { f.settings.layers[3].resamplerRevision = 1; }, true },
        { "synth wave", [] (KeyFixture& f) { f.settings.layers[1].synth.waveB = 4; }, true },
        { "synth voices", [] (KeyFixture& f) { f.settings.layers[1].synth.voices = 2; }, true },
        { "synth root", [] (KeyFixture& f) { f.settings.layers[1].synth.frequency = 220.0f; }, true },
        { "synth motion build", [] (KeyFixture& f) { f.settings.layers[1].synth.motionBuild = 0.5f; }, true },
        { "evolution curve", [] (KeyFixture& f) { f.settings.curve = bent; }, true },
        { "own curve", [] (KeyFixture& f) { f.settings.layers[0].curveLinked = false; }, true },
        { "unlinked layer curve", [] (KeyFixture& f) { f.settings.layers[3].curve[1].y = 0.9f; }, true },
        { "pitch lane", [] (KeyFixture& f) { f.settings.layers[0].pitchCurve.linked = false; }, true },
        { "density lane", [] (KeyFixture& f) { f.settings.layers[0].densityCurve.linked = false; }, true },
        { "curve point shape", [] (KeyFixture& f) { f.settings.layers[3].curve[0].shape = 1; }, true },
        { "curve point tension", [] (KeyFixture& f) { f.settings.layers[3].curve[0].tension = 0.5f; }, true },
    };

    // The key of an untouched fixture is the reference for the cases. A second fixture must
    // reproduce it first: if keys varied between equal fixtures, a case expecting a change would
    // pass for the wrong reason, so the test stops here.
    const auto baseKey = KeyFixture {}.key();
    ASSERT_EQ (KeyFixture {}.key(), baseKey);

    for (const auto& c : cases)
    {
        // Built inside the loop so that changes do not add up from one case to the next.
        KeyFixture changed;
        c.change (changed);
        // Compares two yes-or-no answers, so one line fails both for a change that was missed and
        // for one that should have been ignored.
        EXPECT_EQ (changed.key() != baseKey, c.changesKey) << c.name;
    }
}

TEST (PreparationKeyTest, SynthSectionIsHashedAsSanitised)
{
    KeyFixture outOfRange, atLimit;
    // 5000 lies above the limit and is hashed as 2000. Hashing the raw number would give two keys
    // for settings that lead to the same material.
    outOfRange.settings.layers[1].synth.frequency = 5000.0f;
    atLimit.settings.layers[1].synth.frequency = 2000.0f;
    EXPECT_EQ (outOfRange.key(), atLimit.key());
}

TEST (PreparationKeyTest, ByteExactAndAllocationFree)
{
    // With every layer disabled the key covers the rate, the duration and
    // eight zero bytes.
    RenderSettings settings;

    // Turned off one by one because some layers are enabled by default.
    for (auto& layer : settings.layers)
        layer.enabled = false;

    const LayerSourcePointers none {};
    // The literal pins the byte layout itself. Comparing keys with each other would not notice a
    // reordered or added field; this number would.
    EXPECT_EQ (hashLayerPreparation (none, settings), 6989036315368951898ull);

    // Built before the counter starts, since filling its curves may allocate and is not what is
    // measured.
    KeyFixture fixture;
    // Declared outside the block so that the result can be checked after counting has ended.
    std::uint64_t key = 0;
    {
        test::AllocationCounter counter;
        key = fixture.key();
        EXPECT_EQ (counter.allocations(), 0u);
    }
    // 0 is the key of a default PreparedLayers record, so a real key must differ from it.
    EXPECT_NE (key, 0u);
}

TEST (PreparationKeyTest, CurvePointsHashCountsAndShapes)
{
    // Hashes one list with a fresh SectionHash. The expected values below are built by hand with
    // the same add calls, which shows the encoding and not just that two hashes differ.
    const auto hashOf = [] (const CurvePoints& points)
    {
        SectionHash key;
        hashCurvePoints (key, points);
        return key.result();
    };

    // An empty list adds its count of eight zero bytes.
    SectionHash zeros;
    // The count goes in even when it is 0, so an empty list still leaves its mark on the key.
    zeros.addCount (0);
    EXPECT_EQ (hashOf ({}), zeros.result());

    // A plain point adds x and y only; shape and tension follow when either is set.
    SectionHash plain;
    // The count comes before the points, which keeps lists of different lengths apart when several
    // are hashed in a row.
    plain.addCount (1);
    plain.addFloat (0.25f);
    plain.addFloat (0.5f);
    EXPECT_EQ (hashOf ({ { 0.25f, 0.5f, 0, 0.0f } }), plain.result());

    SectionHash shaped;
    shaped.addCount (1);
    shaped.addFloat (0.25f);
    shaped.addFloat (0.5f);
    // The shape is 0 here but is still added, because the tension of -0.5 is set. The two go in
    // together or not at all.
    shaped.addInt (0);
    shaped.addFloat (-0.5f);
    EXPECT_EQ (hashOf ({ { 0.25f, 0.5f, 0, -0.5f } }), shaped.result());

    // Order matters.
    const CurvePoint a { 0.0f, 0.1f, 0, 0.0f };
    const CurvePoint b { 1.0f, 0.9f, 0, 0.0f };
    // Both lists have the same count and the same two points, so the order is the one difference
    // left.
    EXPECT_NE (hashOf ({ a, b }), hashOf ({ b, a }));
}

// Pins what a record holds before anything is prepared. Code that starts from an empty record may
// rely on these values, so a changed default should be a deliberate step.
TEST (PreparedLayersTest, RecordDefaults)
{
    const PreparedLayers layers;
    EXPECT_EQ (layers.key, 0u);
    EXPECT_EQ (layers.sampleRate, 48000.0);
    EXPECT_EQ (layers.materialVersion, 0);

    // A null entry means that no material exists for that layer yet.
    for (const auto& material : layers.materials)
        EXPECT_EQ (material, nullptr);

    const LiveSourceMaterial material;
    EXPECT_EQ (material.texture, nullptr);
    // By default the trim runs from 0 to 1, which leaves the source uncut.
    EXPECT_EQ (material.trimStart, 0.0f);
    EXPECT_EQ (material.trimEnd, 1.0f);
    EXPECT_EQ (material.sustainLevelling, 0.65f);
    EXPECT_EQ (material.sustainLoopMs, 80.0f);
}
} // namespace zunor
