/*
 * Checks six catalog blocks that add effect tails, sends, resonator, linked cycles, air type and
 * time extensions to the layers. Block tests build a block alone through its append function and
 * compare order, ranges and round trips, while behaviour tests fetch a record with spec and run
 * its setter and getter on a RenderSettings. Three groups of records do more than store a value:
 * air type falls back to 0, an extension works relative to a base, and a follow switch may copy a
 * curve when it is turned off.
 */
#include "settings/catalog/CatalogBlocks.h"
#include "settings/catalog/CatalogBuilders.h"
#include "support/AllocationCounter.h"
#include "support/CatalogBlockChecks.h"

#include "CatalogTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace zunor;
using test::asFloat;
using test::exists;
using test::runProbes;
using test::sameCurve;
using test::spec;

// Two curves that differ in point count and values, so a comparison shows which source a record's
// curve came from.
const CurvePoints ownCurve { { 0.0f, 0.5f, 0, 0.0f }, { 1.0f, 0.25f, 1, 0.3f } };
const CurvePoints layerCurve { { 0.0f, 1.0f, 0, 0.0f }, { 0.5f, 0.2f, 2, 0.0f }, { 1.0f, 0.0f, 0, 0.0f } };

//==============================================================================
// The keys of one layer in build order, and the workspaces the block exists in.
struct LayerBlock
{
    // Points at the block's append function, which adds its records to the given vector and takes
    // the settings as a second argument.
    void (*append) (std::vector<AutomationSpec>&, const RenderSettings&);
    std::vector<const char*> keys;
    // A block may exist in one workspace or in both. The order given here is the order in which
    // its records are expected.
    std::vector<std::int32_t> workspaces;
};

// The table is built on the first call and shared from then on, so callers get a reference that
// stays valid.
const std::vector<LayerBlock>& layerBlocks()
{
    static const std::vector<LayerBlock> blocks {
        { appendLayerEffectTailParameters,
          { "chorusRate", "chorusDepthMs", "phaserRate", "phaserFeedback", "delayTimeMs", "delaySpread", "delayRegen",
            "delayToneHz", "delayDuck" },
          { zunorWorkspace, vedazarWorkspace } },
        { appendLayerSendParameters,
          { "send1.amount", "send1.depth", "send1.left", "send1.right", "send1.follow",
            "send2.amount", "send2.depth", "send2.left", "send2.right", "send2.follow",
            "send3.amount", "send3.depth", "send3.left", "send3.right", "send3.follow" },
          { zunorWorkspace, vedazarWorkspace } },
        { appendLayerResonatorParameters,
          { "resonator.mode", "resonator.followPitch", "resonator.frequency", "resonator.decay", "resonator.damping",
            "resonator.spread", "resonator.amount", "resonator.depth", "resonator.left", "resonator.right",
            "resonator.followCurve" },
          { zunorWorkspace, vedazarWorkspace } },
        { appendLinkedCycleParameters,
          { "cycle.modulationLinked", "cycle.modulationRatio", "cycle.modulationPhase", "cycle.travelLinked",
            "cycle.travelRatio", "cycle.travelPhase" },
          { vedazarWorkspace } },
        { appendAirTypeParameters, { "airType" }, { zunorWorkspace } },
        { appendLayerTimeExtensionParameters, { "startExtra", "endExtra", "exitFadeExtra" }, { zunorWorkspace } },
    };

    return blocks;
}

// Expects the nesting workspace, then layer, then key. The sends, for example, give 15 keys for 2
// workspaces and 8 layers, or 240 records, and s1.send1.amount stands at index 120.
TEST (LayerSectionParameters, BlocksRunThroughTheLayersOfTheirWorkspacesInKeyOrder)
{
    for (const auto& block : layerBlocks())
    {
        const auto records = test::buildBlock (block.append);
        // Must stop the test on a mismatch, since the loops below step through records without a
        // bounds check.
        ASSERT_EQ (records.size(), block.keys.size() * block.workspaces.size() * (std::size_t) layerSlotCount);

        std::size_t i = 0;

        for (const auto w : block.workspaces)
            for (int layer = 0; layer < layerSlotCount; ++layer)
                for (const auto* key : block.keys)
                {
                    // The running index moves once per expected key, so one misplaced record also
                    // shifts the comparisons that follow it.
                    const auto& record = records[i++];
                    EXPECT_EQ (record.id, catalog::layerIdPrefix (w, layer) + key);
                    EXPECT_EQ (record.workspace, w) << record.id;
                    EXPECT_EQ (record.layer, layer) << record.id;
                    EXPECT_EQ (record.group, catalog::layerGroup (w, layer)) << record.id;
                    EXPECT_EQ (record.toneField, -1) << record.id;
                    EXPECT_TRUE (record.link.isEmpty()) << record.id;
                }
    }
}

// Writing one record must not show up in another of the same block. The time extensions are run
// apart from the rest because their reading depends on where the field already stands.
TEST (LayerSectionParameters, EveryRecordRoundTripsAndTouchesNoOtherRecordOfItsBlock)
{
    const auto base = test::thirtySecondSound();

    for (auto* append : { appendLayerEffectTailParameters, appendLayerSendParameters,
                          appendLayerResonatorParameters, appendLinkedCycleParameters, appendAirTypeParameters })
        test::expectRecordsRoundTripAlone (test::buildBlock (append), base);

    // An extension reads back what was written once its field stands at the base.
    auto atBase = base;

    // With a field below its base the round trip would not hold: an end of 20 s with 5 written
    // becomes 25 s, which still reads as an extension of 0. Start therefore stands at 29.98 and
    // the other two at 30 before the check.
    for (auto& layer : atBase.layers)
    {
        layer.startSeconds = 29.98f;
        layer.endSeconds = 30.0f;
        layer.exitFadeSeconds = 30.0f;
    }

    test::expectRecordsRoundTripAlone (test::buildBlock (appendLayerTimeExtensionParameters), atBase);
}

TEST (LayerSectionParameters, RecordsCarryTheirNamesUnitsAndRanges)
{
    // The numbers run minimum, maximum, interval, default and version hint. The hint is the same
    // within a block here, such as 7 for the sends and 8 for the resonator, and an interval of 0
    // belongs to the ratio, which has no step.
    test::expectRecordsDescribed ({
        { "z1.chorusRate", "CHORUS RATE", " Hz", 0.02f, 3.0f, 0.01f, 0.27f, 2 },
        { "s8.delaySpread", "STEREO OFFSET", "%", 0.0f, 0.5f, 0.001f, 0.40414509f, 2 },
        { "z4.delayRegen", "REGENERATION", "%", -1.0f, 1.0f, 0.001f, 0.0f, 2 },
        { "z2.send1.amount", "Close room send / Amount", "%", 0.0f, 1.0f, 0.001f, 0.0f, 7 },
        { "s3.send2.depth", "Large hall send / Curve depth", "%", 0.0f, 1.0f, 0.001f, 0.0f, 7 },
        { "z5.send3.left", "Echo send / Left channel", " dB", -80.0f, 12.0f, 0.1f, 0.0f, 7 },
        { "s7.send3.follow", "Echo send / Follow layer curve", "", 0.0f, 1.0f, 1.0f, 1.0f, 7 },
        { "z1.resonator.mode", "Resonator / Structure", "", 0.0f, 2.0f, 1.0f, 0.0f, 8 },
        { "s2.resonator.followPitch", "Resonator / Follow pitch", "", 0.0f, 1.0f, 1.0f, 1.0f, 8 },
        { "z6.resonator.frequency", "Resonator / ROOT", " Hz", 20.0f, 2000.0f, 1.0f, 220.0f, 8 },
        { "s6.resonator.decay", "Resonator / DECAY", " s", 0.05f, 6.0f, 0.01f, 1.2f, 8 },
        { "z3.resonator.spread", "Resonator / SPREAD", "%", 0.0f, 1.0f, 0.001f, 0.25f, 8 },
        { "z8.resonator.right", "Resonator / Right channel", " dB", -80.0f, 12.0f, 0.1f, 0.0f, 8 },
        { "s8.resonator.followCurve", "Resonator / Follow layer curve", "", 0.0f, 1.0f, 1.0f, 1.0f, 8 },
        { "s1.cycle.modulationLinked", "Cycles / Link modulation", "", 0.0f, 1.0f, 1.0f, 0.0f, 10 },
        { "s1.cycle.travelRatio", "Cycles / Octave travel speed ratio", "", 0.125f, 8.0f, 0.0f, 1.0f, 10 },
        { "s4.cycle.travelPhase", "Cycles / Octave travel phase offset", "", 0.0f, 1.0f, 0.001f, 0.0f, 10 },
        { "z3.airType", "Air type", "", 0.0f, 5.0f, 1.0f, 0.0f, 12 },
        { "z1.startExtra", "Start time extension", " s", 0.0f, 90.0f, 0.01f, 0.0f, 13 },
        { "z8.exitFadeExtra", "Exit fade extension", " s", 0.0f, 90.0f, 0.01f, 0.0f, 13 },
    });
}

// Cycle keys belong to s layers, air type and time extensions to z layers, and the remaining
// families are found in both. Ids past the last send or the last layer must not exist either.
TEST (LayerSectionParameters, FamiliesExistOnlyInTheirWorkspace)
{
    EXPECT_TRUE (exists ("s1.cycle.travelRatio"));
    EXPECT_FALSE (exists ("z1.cycle.travelRatio"));
    EXPECT_FALSE (exists ("z8.cycle.modulationLinked"));
    EXPECT_TRUE (exists ("z5.airType"));
    EXPECT_FALSE (exists ("s5.airType"));
    EXPECT_TRUE (exists ("z5.startExtra"));
    EXPECT_FALSE (exists ("s5.startExtra"));
    EXPECT_FALSE (exists ("s1.endExtra"));
    EXPECT_FALSE (exists ("s8.exitFadeExtra"));
    EXPECT_TRUE (exists ("s8.send3.follow"));
    EXPECT_TRUE (exists ("s8.resonator.followCurve"));
    EXPECT_TRUE (exists ("s8.chorusRate"));
    EXPECT_FALSE (exists ("z1.send4.amount"));
    EXPECT_FALSE (exists ("z9.airType"));
}

//==============================================================================
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST (LayerSectionParameters, SwitchesUseTheSectionThresholdAndIntegersTruncate)
{
    // Each lambda reads the settings field itself, so the expectation does not rest on the getter
    // alone. A switch turns on from 0.5, and NaN counts as off. Mode drops its fraction toward
    // zero, so -0.9 gives 0, but it is not limited to its range: -1.5 is stored as -1.
    runProbes ({
        { "z2.resonator.followPitch", 0.49f, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.layers[1].resonatorFollowPitch); } },
        { "z2.resonator.followPitch", 0.5f, 1.0f, 1.0f, [] (const RenderSettings& s) { return asFloat (s.layers[1].resonatorFollowPitch); } },
        { "s2.resonator.followPitch", nan, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.layers[1].resonatorFollowPitch); } },
        { "s3.cycle.modulationLinked", 0.5f, 1.0f, 1.0f, [] (const RenderSettings& s) { return asFloat (s.layers[2].linkedCycles.modulationLinked); } },
        { "s3.cycle.travelLinked", 0.3f, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.layers[2].linkedCycles.travelLinked); } },
        { "s3.cycle.travelLinked", -1.0f, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.layers[2].linkedCycles.travelLinked); } },
        { "z4.resonator.mode", 2.7f, 2.0f, 2.0f, [] (const RenderSettings& s) { return (float) s.layers[3].resonatorMode; } },
        { "z4.resonator.mode", -0.9f, 0.0f, 0.0f, [] (const RenderSettings& s) { return (float) s.layers[3].resonatorMode; } },
        { "s4.resonator.mode", -1.5f, -1.0f, -1.0f, [] (const RenderSettings& s) { return (float) s.layers[3].resonatorMode; } },
        { "s4.resonator.mode", nan, 0.0f, 0.0f, [] (const RenderSettings& s) { return (float) s.layers[3].resonatorMode; } },
        // Floats are stored as given, outside the range too.
        { "z5.delayTimeMs", 5000.0f, 5000.0f, 5000.0f, [] (const RenderSettings& s) { return s.layers[4].delayTimeMs; } },
        { "s6.send2.left", -3.5f, -3.5f, -3.5f, [] (const RenderSettings& s) { return s.layers[5].spatialSends[1].leftDb; } },
        { "z7.resonator.depth", 0.4f, 0.4f, 0.4f, [] (const RenderSettings& s) { return s.layers[6].resonance.modulation; } },
        { "s8.cycle.modulationRatio", 0.3333f, 0.3333f, 0.3333f, [] (const RenderSettings& s) { return s.layers[7].linkedCycles.modulationRatio; } },
    });
}

// Unlike the resonator mode, an out-of-range air type is not stored as it comes. It falls back to
// 0 instead of the nearest valid type, so 6 gives 0 and not 5.
TEST (LayerSectionParameters, AirTypeKeepsToTheKnownTypes)
{
    const auto field = [] (const RenderSettings& s) { return (float) s.layers[2].airType; };

    // The fraction goes first and the range check follows: 5.9 becomes 5 and stays, while 6.0 is
    // already outside. The value 1.0e12 does not fit a 32-bit integer and has to end at 0 as well.
    runProbes ({
        { "z3.airType", 5.9f, 5.0f, 5.0f, field },
        { "z3.airType", 3.0f, 3.0f, 3.0f, field },
        { "z3.airType", 6.0f, 0.0f, 0.0f, field },
        { "z3.airType", -0.5f, 0.0f, 0.0f, field },
        { "z3.airType", -2.0f, 0.0f, 0.0f, field },
        { "z3.airType", 1.0e12f, 0.0f, 0.0f, field },
        { "z3.airType", nan, 0.0f, 0.0f, field },
    });

    const auto& airType = spec ("z3.airType");
    RenderSettings sound;

    // The field can hold a bad type without going through the setter, so the getter applies the
    // same fallback on reading.
    for (const auto stored : { 7, -1, std::numeric_limits<std::int32_t>::min() })
    {
        sound.layers[2].airType = stored;
        EXPECT_EQ (airType.getter (sound), 0.0f) << stored;
    }

    // A valid stored type passes through, which shows that the getter does not simply return 0.
    sound.layers[2].airType = 4;
    EXPECT_EQ (airType.getter (sound), 4.0f);
}

// An extension has no field of its own. It reads the part of the time above the base, and a write
// puts the new extension on top of the current time, after cutting that time down to the base.
TEST (LayerSectionParameters, TimeExtensionsCarryThePartAboveTheirBase)
{
    const auto& endExtra = spec ("z1.endExtra");
    RenderSettings sound;

    // The base of the end is 30 s, so 42 reads as 12. Writing 5 replaces the old extension and
    // gives 35, not 47.
    sound.layers[0].endSeconds = 42.0f;
    EXPECT_EQ (endExtra.getter (sound), 12.0f);
    endExtra.setter (sound, 5.0f);
    EXPECT_EQ (sound.layers[0].endSeconds, 35.0f);

    // Below the base there is nothing to cut, so the write adds to the time as it stands: 20 plus
    // 5 gives 25. The end is not lifted to 30 first.
    sound.layers[0].endSeconds = 20.0f;
    EXPECT_EQ (endExtra.getter (sound), 0.0f);
    endExtra.setter (sound, 5.0f);
    EXPECT_EQ (sound.layers[0].endSeconds, 25.0f);

    // The start's base is where the "start" range ends.
    const auto& startExtra = spec ("z2.startExtra");
    sound.layers[1].startSeconds = 29.98f;
    EXPECT_EQ (startExtra.getter (sound), 0.0f);
    startExtra.setter (sound, 10.0f);
    // These comparisons allow a small tolerance because 29.98 has no exact float form and the sum
    // and difference round.
    EXPECT_NEAR (sound.layers[1].startSeconds, 39.98f, 1.0e-5f);
    EXPECT_NEAR (startExtra.getter (sound), 10.0f, 1.0e-5f);
    // Writing 0 removes the extension and leaves the base, so the start returns to 29.98 instead
    // of going to zero.
    startExtra.setter (sound, 0.0f);
    EXPECT_NEAR (sound.layers[1].startSeconds, 29.98f, 1.0e-6f);

    const auto& fadeExtra = spec ("z8.exitFadeExtra");
    // The exit fade uses 30 s as well: 100 reads as 70, and writing 1.5 gives 31.5. The layer
    // before it must stay at 0.
    sound.layers[7].exitFadeSeconds = 100.0f;
    EXPECT_EQ (fadeExtra.getter (sound), 70.0f);
    fadeExtra.setter (sound, 1.5f);
    EXPECT_EQ (sound.layers[7].exitFadeSeconds, 31.5f);
    EXPECT_EQ (sound.layers[6].exitFadeSeconds, 0.0f);
}

//==============================================================================
TEST (LayerSectionParameters, LeavingTheLayerCurveAdoptsTheCurveTheLayerFollows)
{
    // Pairs a follow switch with access to the effect record it controls. The function returns a
    // reference, so the test can prepare the record as well as inspect it.
    struct Target
    {
        const char* id;
        EffectSettings& (*record) (RenderSettings&);
    };

    // Layer and send numbers in the ids are one higher than the indices: z1.send2 is
    // layers[0].spatialSends[1].
    const Target targets[] = {
        { "z1.send2.follow", [] (RenderSettings& s) -> EffectSettings& { return s.layers[0].spatialSends[1]; } },
        { "s6.send1.follow", [] (RenderSettings& s) -> EffectSettings& { return s.layers[5].spatialSends[0]; } },
        { "z3.resonator.followCurve", [] (RenderSettings& s) -> EffectSettings& { return s.layers[2].resonance; } },
        { "s8.resonator.followCurve", [] (RenderSettings& s) -> EffectSettings& { return s.layers[7].resonance; } },
    };

    for (const auto& target : targets)
    {
        SCOPED_TRACE (target.id);
        const auto& follow = spec (target.id);
        const auto layer = (std::size_t) follow.layer;

        // The layer is left linked by default, so the curve in effect is the one of the whole
        // sound. The layer's own curve is filled on purpose, and must not be the one that is
        // copied.
        RenderSettings linkedLayer;
        linkedLayer.layers[layer].curve = layerCurve;
        follow.setter (linkedLayer, 0.0f);
        EXPECT_FALSE (target.record (linkedLayer).linked);
        EXPECT_TRUE (sameCurve (target.record (linkedLayer).curve, linkedLayer.curve));
        EXPECT_EQ (follow.getter (linkedLayer), 0.0f);

        // 0.49 is off; the layer follows its own curve.
        RenderSettings ownLayerCurve;
        ownLayerCurve.layers[layer].curveLinked = false;
        ownLayerCurve.layers[layer].curve = layerCurve;
        follow.setter (ownLayerCurve, 0.49f);
        EXPECT_TRUE (sameCurve (target.record (ownLayerCurve).curve, layerCurve));

        // A curve of its own stays, whichever way the switch goes.
        RenderSettings withCurve;
        // Here the switch goes off through NaN. Since the record's curve is not empty, adoption is
        // skipped and earlier edits survive.
        target.record (withCurve).curve = ownCurve;
        follow.setter (withCurve, nan);
        EXPECT_TRUE (sameCurve (target.record (withCurve).curve, ownCurve));

        // Switching on copies nothing.
        RenderSettings switchedOn;
        // Starts from off so that the switch really changes. The curve is still empty afterwards,
        // which leaves the next switch-off free to adopt whatever the layer follows then.
        target.record (switchedOn).linked = false;
        follow.setter (switchedOn, 0.5f);
        EXPECT_TRUE (target.record (switchedOn).linked);
        EXPECT_TRUE (target.record (switchedOn).curve.empty());
        EXPECT_EQ (follow.getter (switchedOn), 1.0f);
    }
}

// Turning a follow switch off copies curve points, and that copy must fit into storage reserved
// beforehand. Without the reserve call the copy could allocate inside the setter.
TEST (LayerSectionParameters, CurveAdoptionReusesReservedCapacity)
{
    RenderSettings sound;
    reserveCurveCapacity (sound);
    // Both records are looked up before the counter exists, so its scope holds nothing but the two
    // setter calls.
    const auto& follow = spec ("z4.send3.follow");
    const auto& followCurve = spec ("z4.resonator.followCurve");

    {
        test::AllocationCounter counter;
        follow.setter (sound, 0.0f);
        followCurve.setter (sound, 0.0f);
        EXPECT_EQ (counter.allocations(), 0u);
    }

    // Confirms that the copies took place, because a setter that copied nothing would also show
    // zero allocations.
    EXPECT_TRUE (sameCurve (sound.layers[3].spatialSends[2].curve, sound.curve));
    EXPECT_TRUE (sameCurve (sound.layers[3].resonance.curve, sound.curve));
}
} // namespace
