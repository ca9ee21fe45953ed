/*
 * Checks the blocks that belong to a workspace as a whole: performance, source end and pulse
 * pattern, motion matrix, shared space and stereo finishing. Layout and round-trip tests build
 * each block alone through its append function, and behaviour tests run single records on a
 * RenderSettings. Most setters convert and store without a range check. The exceptions are the
 * source end, which also repairs the exit fade and shape, and the pattern length and step mode,
 * which clean the whole pattern of their layer.
 */
#include "settings/catalog/CatalogBlocks.h"
#include "settings/catalog/CatalogBuilders.h"
#include "support/CatalogBlockChecks.h"

#include "CatalogTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
using namespace zunor;
using test::asFloat;
using test::runProbes;
using test::spec;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

using Append = void (*) (std::vector<AutomationSpec>&, const RenderSettings&);

//==============================================================================
// Ids at chosen positions of a block; the Vedazar half starts at `half`.
struct BlockLayout
{
    // The append function of the block, from which the test builds the records.
    Append append;
    const char* area;
    // The number of records per workspace, and so also the index at which the second half begins.
    std::size_t half;
    // Position and id pairs. They sit mostly at the first and last entry of a repeated group,
    // where a wrong group size or loop order shows first.
    std::vector<std::pair<std::size_t, const char*>> anchors;
};

TEST (SectionParameters, BlocksKeepTheirOrderGroupsAndWorkspaces)
{
    // The half sizes follow from the groups. Performance has 8 leading records, 5 groups of 3 and
    // 6 more, or 29. Motion has 6 records and 16 steps of 3 for each of 8 layers, or 432. The
    // matrix has 8 general records, 2 LFOs of 5, and 16 pairs of one step value and 7 route
    // fields, or 146, which is why step2 follows route1 instead of step1.
    const BlockLayout layouts[] = {
        { appendPerformanceParameters, "Performance", 29,
          { { 0, "performance.on" }, { 1, "performance.snapshot" }, { 2, "performance.macro1" },
            { 7, "performance.macro6" }, { 8, "performance.group1.gain" }, { 9, "performance.group1.mute" },
            { 10, "performance.group1.solo" }, { 22, "performance.group5.solo" }, { 23, "performance.root" },
            { 24, "performance.bendOn" }, { 25, "performance.bendRange" }, { 26, "performance.wheel" },
            { 27, "performance.pressure" }, { 28, "performance.mode" }, { 29, "s.performance.on" },
            { 57, "s.performance.mode" } } },
        { appendSourceEndAndPulsePatternParameters, "Motion", 432,
          { { 0, "layer1.endSeconds" }, { 1, "layer1.exitFade" }, { 2, "layer1.exitShape" },
            { 3, "layer1.patternOn" }, { 4, "layer1.patternLength" }, { 5, "layer1.patternSwing" },
            { 6, "layer1.step1.level" }, { 7, "layer1.step1.ratchets" }, { 8, "layer1.step1.mode" },
            { 9, "layer1.step2.level" }, { 53, "layer1.step16.mode" }, { 54, "layer2.endSeconds" },
            { 431, "layer8.step16.mode" }, { 432, "s.layer1.endSeconds" }, { 863, "s.layer8.step16.mode" } } },
        { appendMotionMatrixParameters, "Matrix", 146,
          { { 0, "matrix.on" }, { 1, "matrix.smoothing" }, { 2, "matrix.stepHz" }, { 3, "matrix.stepBeats" },
            { 4, "matrix.stepSync" }, { 5, "matrix.stepCount" }, { 6, "matrix.randomHz" }, { 7, "matrix.seed" },
            { 8, "matrix.lfo1.hz" }, { 12, "matrix.lfo1.wave" }, { 13, "matrix.lfo2.hz" }, { 17, "matrix.lfo2.wave" },
            { 18, "matrix.step1" }, { 19, "matrix.route1.on" }, { 20, "matrix.route1.mask" },
            { 21, "matrix.route1.group" }, { 22, "matrix.route1.source" }, { 23, "matrix.route1.destination" },
            { 24, "matrix.route1.depth" }, { 25, "matrix.route1.bipolar" }, { 26, "matrix.step2" },
            { 138, "matrix.step16" }, { 145, "matrix.route16.bipolar" }, { 146, "s.matrix.on" },
            { 291, "s.matrix.route16.bipolar" } } },
        { appendSharedSpaceParameters, "Shared space", 32,
          { { 0, "spatial.on" }, { 1, "spatial.room.on" }, { 2, "spatial.room.size" }, { 3, "spatial.room.decay" },
            { 4, "spatial.room.predelay" }, { 5, "spatial.room.damping" }, { 6, "spatial.room.lowcut" },
            { 7, "spatial.room.diffusion" }, { 8, "spatial.room.width" }, { 9, "spatial.room.return" },
            { 10, "spatial.hall.on" }, { 18, "spatial.hall.return" }, { 19, "spatial.echo.on" },
            { 20, "spatial.echo.sync" }, { 21, "spatial.echo.pingPong" }, { 22, "spatial.echo.beats" },
            { 23, "spatial.echo.time" }, { 24, "spatial.echo.feedback" }, { 25, "spatial.echo.tone" },
            { 26, "spatial.echo.lowcut" }, { 27, "spatial.echo.diffusion" }, { 28, "spatial.echo.modDepth" },
            { 29, "spatial.echo.modRate" }, { 30, "spatial.echo.width" }, { 31, "spatial.echo.return" },
            { 32, "s.spatial.on" }, { 63, "s.spatial.echo.return" } } },
        { appendStereoFinishingParameters, "Stereo finishing", 9,
          { { 0, "stereo.on" }, { 1, "stereo.centerBass" }, { 2, "stereo.mono" }, { 3, "stereo.centerHz" },
            { 4, "stereo.midBody" }, { 5, "stereo.midAir" }, { 6, "stereo.sideBody" }, { 7, "stereo.sideAir" },
            { 8, "stereo.sideGain" }, { 9, "s.stereo.on" }, { 17, "s.stereo.sideGain" } } },
    };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.area);
        const auto records = test::buildBlock (layout.append);
        // Ends the test when the size is wrong, since the anchors and the comparison between the
        // halves index without a check.
        ASSERT_EQ (records.size(), 2 * layout.half);

        for (const auto& [position, id] : layout.anchors)
            EXPECT_EQ (records[position].id, id) << position;

        for (std::size_t i = 0; i < records.size(); ++i)
        {
            const auto& record = records[i];
            // The workspace follows from the position alone, so a block that alternated between
            // workspaces would fail even with the right total.
            const auto w = i < layout.half ? zunorWorkspace : vedazarWorkspace;
            EXPECT_EQ (record.workspace, w) << record.id;
            EXPECT_EQ (record.group, catalog::sectionGroup (w, layout.area)) << record.id;
            EXPECT_EQ (record.layer, -1) << record.id;
            EXPECT_EQ (record.toneField, -1) << record.id;

            // The two halves are the same entries, the Vedazar one prefixed.
            if (w == vedazarWorkspace)
            {
                EXPECT_EQ (record.id, "s." + records[i - layout.half].id);
            }
        }
    }
}

// Writes each record of a block against a common base sound and expects the other records of that
// block to stay as they were.
TEST (SectionParameters, EveryRecordRoundTripsAndTouchesNoOtherRecordOfItsBlock)
{
    // The base matters for the source end, whose stored value depends on the duration and the
    // start of the sound it is written to.
    const auto base = test::thirtySecondSound();

    for (auto* append : { appendPerformanceParameters, appendSourceEndAndPulsePatternParameters,
                          appendMotionMatrixParameters, appendSharedSpaceParameters, appendStereoFinishingParameters })
        test::expectRecordsRoundTripAlone (test::buildBlock (append), base);
}

TEST (SectionParameters, SnapshotValuesLinkToTheSnapshotSelector)
{
    // Goes through the complete catalog and picks out the performance records of both workspaces
    // by their prefix.
    for (const auto& record : automationCatalog())
    {
        const bool performance = record.id.startsWith ("performance.") || record.id.startsWith ("s.performance.");

        if (! performance)
            continue;

        // Cuts up to and including "performance.", so the forms with and without "s." leave the
        // same key, such as macro3.
        const auto key = record.id.fromFirstOccurrenceOf ("performance.", false, false);
        // Macros and group values depend on the selected snapshot and name it as their link. The
        // snapshot selector itself and the MIDI settings have an empty link.
        const bool followsSnapshot = key.startsWith ("macro") || key.startsWith ("group");
        const auto expected = followsSnapshot ? catalog::sectionIdPrefix (record.workspace) + "performance.snapshot"
                                              : juce::String();
        EXPECT_EQ (record.link, expected) << record.id;
    }

    // Fixed examples beside the computed expectation, so that a prefix helper that was wrong on
    // both sides would still be noticed.
    EXPECT_EQ (spec ("performance.macro3").link, "performance.snapshot");
    EXPECT_EQ (spec ("s.performance.macro3").link, "s.performance.snapshot");
    EXPECT_TRUE (spec ("performance.root").link.isEmpty());

    for (auto* append : { appendSourceEndAndPulsePatternParameters, appendMotionMatrixParameters,
                          appendSharedSpaceParameters, appendStereoFinishingParameters })
        for (const auto& record : test::buildBlock (append))
            EXPECT_TRUE (record.link.isEmpty()) << record.id;
}

TEST (SectionParameters, RecordsCarryTheirNamesUnitsAndRanges)
{
    // The layer number in the id also appears in the name, next to the workspace, as in "Vedazar 3
    // / Source exit curve". Numbers run minimum, maximum, interval, default and version hint. A
    // minimum or default of -1, as for the wheel and the route group, lies just below the valid
    // indices, and the mask of 255 covers eight layers with one bit each.
    test::expectRecordsDescribed ({
        { "performance.macro1", "Performance / Tension", "", 0.0f, 1.0f, 0.001f, 0.0f, 4 },
        { "s.performance.macro6", "Performance / Edge", "", 0.0f, 1.0f, 0.001f, 0.0f, 4 },
        { "performance.group1.gain", "Performance / Body group level", "", -60.0f, 24.0f, 0.1f, 0.0f, 4 },
        { "s.performance.group5.solo", "Performance / Sub group solo", "", 0.0f, 1.0f, 1.0f, 0.0f, 4 },
        { "performance.snapshot", "Performance / Performance snapshot", "", 0.0f, 8.0f, 1.0f, 0.0f, 4 },
        { "performance.root", "Performance / MIDI root note", "", 0.0f, 127.0f, 1.0f, 60.0f, 4 },
        { "performance.bendRange", "Performance / Pitch bend range", "", 0.0f, 24.0f, 0.1f, 2.0f, 4 },
        { "performance.wheel", "Performance / Mod wheel macro", "", -1.0f, 5.0f, 1.0f, -1.0f, 4 },
        { "s.performance.mode", "Performance / MIDI playing mode", "", 0.0f, 2.0f, 1.0f, 0.0f, 4 },
        { "layer1.endSeconds", "Zunor 1 / Source end time", "", 0.0f, 30.0f, 0.01f, 0.0f, 5 },
        { "s.layer3.exitShape", "Vedazar 3 / Source exit curve", "", 0.0f, 4.0f, 1.0f, 0.0f, 5 },
        { "layer3.patternLength", "Zunor 3 / Pulse pattern steps", "", 1.0f, 16.0f, 1.0f, 8.0f, 5 },
        { "layer3.patternSwing", "Zunor 3 / Pulse pattern swing", "", 0.0f, 0.45f, 0.001f, 0.0f, 5 },
        { "layer3.step12.level", "Zunor 3 / Pulse step 12 / Accent", "", 0.0f, 1.5f, 0.001f, 1.0f, 5 },
        { "s.layer8.step16.ratchets", "Vedazar 8 / Pulse step 16 / Ratchets", "", 1.0f, 8.0f, 1.0f, 1.0f, 5 },
        { "layer5.step1.mode", "Zunor 5 / Pulse step 1 / Hit Rest Tie", "", 0.0f, 2.0f, 1.0f, 0.0f, 5 },
        { "matrix.smoothing", "Motion / Smoothing", "", 0.0f, 250.0f, 1.0f, 20.0f, 6 },
        { "matrix.stepBeats", "Motion / Step beats", "", 0.0625f, 16.0f, 0.000001f, 0.5f, 6 },
        { "matrix.seed", "Motion / Random seed", "", 0.0f, 16777215.0f, 1.0f, 8191.0f, 6 },
        { "s.matrix.lfo2.beats", "Motion / LFO 2 / Beats", "", 0.0625f, 16.0f, 0.000001f, 4.0f, 6 },
        { "matrix.lfo1.wave", "Motion / LFO 1 / Waveform", "", 0.0f, 3.0f, 1.0f, 0.0f, 6 },
        { "matrix.step9", "Motion / Step 9 value", "", -1.0f, 1.0f, 0.001f, 0.0f, 6 },
        { "matrix.route3.mask", "Motion / Route 3 / Layers", "", 0.0f, 255.0f, 1.0f, 1.0f, 6 },
        { "matrix.route3.group", "Motion / Route 3 / Group", "", -1.0f, 4.0f, 1.0f, -1.0f, 6 },
        { "s.matrix.route16.destination", "Motion / Route 16 / Destination", "", 0.0f, 11.0f, 1.0f, 1.0f, 6 },
        { "matrix.route2.bipolar", "Motion / Route 2 / Bipolar", "", 0.0f, 1.0f, 1.0f, 1.0f, 6 },
        { "spatial.on", "Shared space / Enabled", "", 0.0f, 1.0f, 1.0f, 0.0f, 7 },
        { "spatial.room.size", "Shared space / Close room / SIZE", "%", 0.0f, 1.0f, 0.001f, 0.3f, 7 },
        { "spatial.hall.predelay", "Shared space / Large hall / PRE-DELAY", " ms", 0.0f, 250.0f, 1.0f, 26.0f, 7 },
        { "s.spatial.hall.width", "Shared space / Large hall / WIDTH", "%", 0.0f, 1.5f, 0.001f, 1.2f, 7 },
        { "spatial.hall.return", "Shared space / Large hall / RETURN", " dB", -60.0f, 6.0f, 0.1f, -9.0f, 7 },
        { "spatial.echo.pingPong", "Shared space / Echo / Ping-pong", "", 0.0f, 1.0f, 1.0f, 1.0f, 7 },
        { "spatial.echo.beats", "Shared space / Echo / TEMPO DIVISION", " beats", 0.03125f, 4.0f, 0.000001f, 0.5f, 7 },
        { "s.spatial.echo.feedback", "Shared space / Echo / FEEDBACK", "%", 0.0f, 0.92f, 0.001f, 0.35f, 7 },
        { "spatial.echo.return", "Shared space / Echo / RETURN", " dB", -60.0f, 6.0f, 0.1f, -12.0f, 7 },
        { "stereo.centerBass", "Stereo finishing / Centre bass", "", 0.0f, 1.0f, 1.0f, 0.0f, 9 },
        { "stereo.centerHz", "Stereo finishing / CENTRE BELOW", " Hz", 20.0f, 500.0f, 1.0f, 100.0f, 9 },
        { "s.stereo.sideGain", "Stereo finishing / SIDE LEVEL", " dB", -12.0f, 6.0f, 0.1f, 0.0f, 9 },
    });
}

//==============================================================================
TEST (SectionParameters, SwitchesUseTheSectionThreshold)
{
    // Values at or above 0.5 switch on. Anything lower, including negative values and NaN,
    // switches off, so -1 is off here although it would turn on a switch that tests for non-zero.
    // The lambdas look at the field itself, with indices one below the numbers in the id.
    runProbes ({
        { "performance.on", 0.3f, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.performance.enabled); } },
        { "performance.on", 0.5f, 1.0f, 1.0f, [] (const RenderSettings& s) { return asFloat (s.performance.enabled); } },
        { "s.performance.group2.mute", 0.49f, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.performance.groups[1].mute); } },
        { "performance.group4.solo", 0.75f, 1.0f, 1.0f, [] (const RenderSettings& s) { return asFloat (s.performance.groups[3].solo); } },
        { "layer6.patternOn", nan, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.layers[5].pulsePattern.enabled); } },
        { "s.layer6.patternOn", 1.0f, 1.0f, 1.0f, [] (const RenderSettings& s) { return asFloat (s.layers[5].pulsePattern.enabled); } },
        { "matrix.stepSync", 0.5f, 1.0f, 1.0f, [] (const RenderSettings& s) { return asFloat (s.modulation.stepSync); } },
        { "matrix.route5.bipolar", 0.2f, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.modulation.routes[4].bipolar); } },
        { "s.matrix.lfo2.sync", -1.0f, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.modulation.lfos[1].sync); } },
        { "spatial.on", 0.4f, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.sharedSpaceEnabled); } },
        { "spatial.room.on", 0.4f, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.room.enabled); } },
        { "s.spatial.hall.on", nan, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.hall.enabled); } },
        { "spatial.echo.sync", 0.1f, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.echo.sync); } },
        { "stereo.on", 0.5f, 1.0f, 1.0f, [] (const RenderSettings& s) { return asFloat (s.stereo.enabled); } },
        { "s.stereo.mono", 0.49f, 0.0f, 0.0f, [] (const RenderSettings& s) { return asFloat (s.stereo.mono); } },
    });
}

TEST (SectionParameters, IntegersTruncateTowardZero)
{
    // Truncation moves toward zero on both sides, so -0.9 gives 0 and -1.9 gives -1. For wheel
    // that means a value just below zero selects index 0 and not the -1 entry. NaN gives 0, and
    // 1.0e20 stops at the largest 32-bit integer. That limit rounds up when cast to float, so the
    // expected values use the same cast as the lambda.
    runProbes ({
        { "performance.snapshot", 3.9f, 3.0f, 3.0f, [] (const RenderSettings& s) { return (float) s.performance.snapshot; } },
        { "performance.root", 64.99f, 64.0f, 64.0f, [] (const RenderSettings& s) { return (float) s.performance.root; } },
        { "performance.wheel", -0.9f, 0.0f, 0.0f, [] (const RenderSettings& s) { return (float) s.performance.wheel; } },
        { "s.performance.pressure", -1.5f, -1.0f, -1.0f, [] (const RenderSettings& s) { return (float) s.performance.pressure; } },
        { "performance.mode", nan, 0.0f, 0.0f, [] (const RenderSettings& s) { return (float) s.performance.mode; } },
        { "layer2.exitShape", 3.7f, 3.0f, 3.0f, [] (const RenderSettings& s) { return (float) s.layers[1].exitShape; } },
        { "layer2.step4.ratchets", 6.6f, 6.0f, 6.0f, [] (const RenderSettings& s) { return (float) s.layers[1].pulsePattern.steps[3].ratchets; } },
        { "matrix.stepCount", 12.5f, 12.0f, 12.0f, [] (const RenderSettings& s) { return (float) s.modulation.stepCount; } },
        { "matrix.route7.group", -1.9f, -1.0f, -1.0f, [] (const RenderSettings& s) { return (float) s.modulation.routes[6].group; } },
        { "s.matrix.route7.source", 4.2f, 4.0f, 4.0f, [] (const RenderSettings& s) { return (float) s.modulation.routes[6].source; } },
        { "matrix.route16.destination", 1.0e20f, (float) std::numeric_limits<std::int32_t>::max(),
          (float) std::numeric_limits<std::int32_t>::max(), [] (const RenderSettings& s) { return (float) s.modulation.routes[15].destination; } },
        // Values pass unclamped unless their family says otherwise.
        { "layer2.exitFade", 200.0f, 200.0f, 200.0f, [] (const RenderSettings& s) { return s.layers[1].exitFadeSeconds; } },
        { "layer2.step4.level", 2.0f, 2.0f, 2.0f, [] (const RenderSettings& s) { return s.layers[1].pulsePattern.steps[3].level; } },
        { "layer2.step4.ratchets", 12.0f, 12.0f, 12.0f, [] (const RenderSettings& s) { return (float) s.layers[1].pulsePattern.steps[3].ratchets; } },
        { "s.layer2.patternSwing", 0.9f, 0.9f, 0.9f, [] (const RenderSettings& s) { return s.layers[1].pulsePattern.swing; } },
        { "performance.macro4", 0.25f, 0.25f, 0.25f, [] (const RenderSettings& s) { return s.performance.macros[3]; } },
        { "matrix.step16", -0.5f, -0.5f, -0.5f, [] (const RenderSettings& s) { return s.modulation.steps[15]; } },
        { "s.spatial.room.decay", 20.0f, 20.0f, 20.0f, [] (const RenderSettings& s) { return s.room.decay; } },
        { "stereo.midAir", 4.5f, 4.5f, 4.5f, [] (const RenderSettings& s) { return s.stereo.midAir; } },
    });
}

// These two fields are unsigned and wrap instead of being limited. The value is truncated first,
// and then as many low bits are kept as the field has: 8 for the mask and 32 for the seed.
TEST (SectionParameters, MaskAndSeedKeepTheLowBitsOfTheTruncatedValue)
{
    const auto mask = [] (const RenderSettings& s) { return (float) s.modulation.routes[0].mask; };
    const auto seed = [] (const RenderSettings& s) { return (float) s.modulation.seed; };

    // For the mask, 300 is 256 plus 44, so 44 remains, and -1 has all bits set and leaves 255. The
    // largest seed in the range, 16777215, is 2^24 - 1, which a float still holds exactly.
    runProbes ({
        { "matrix.route1.mask", 300.0f, 44.0f, 44.0f, mask },
        { "matrix.route1.mask", 255.9f, 255.0f, 255.0f, mask },
        { "matrix.route1.mask", -1.0f, 255.0f, 255.0f, mask },
        { "matrix.route1.mask", nan, 0.0f, 0.0f, mask },
        { "matrix.seed", 16777215.0f, 16777215.0f, 16777215.0f, seed },
        { "matrix.seed", 12.7f, 12.0f, 12.0f, seed },
        { "s.matrix.seed", nan, 0.0f, 0.0f, seed },
    });

    // Beyond 32 bits only the low word stays: 2^32 + 2^9 stores 512.
    RenderSettings sound;
    // Floats just above 2^32 are 512 apart, so this is the next one after it and needs no
    // rounding.
    spec ("matrix.seed").setter (sound, 4294967808.0f);
    EXPECT_EQ (sound.modulation.seed, 512u);

    // The result is compared as an integer because 0xFFFFFFFF has no exact float form and would
    // round up to 2^32 when read that way.
    spec ("matrix.seed").setter (sound, -1.0f);
    EXPECT_EQ (sound.modulation.seed, 0xFFFFFFFFu);

    // Infinity has no low bits to keep and gives 0, the same as NaN.
    spec ("matrix.seed").setter (sound, -infinity);
    EXPECT_EQ (sound.modulation.seed, 0u);
}

//==============================================================================
TEST (SectionParameters, SourceEndStaysInsideTheSoundAndAfterTheStart)
{
    // One write of the end, together with the two values its limits are taken from: the duration
    // of the sound and the start of the layer.
    struct Case
    {
        const char* id;
        double duration;
        float start;
        float written;
        float stored;
    };

    // The end is held between start plus 0.02 and the length of the sound: with a start of 3 and a
    // duration of 8, writing 2 gives 3.02 and 12 gives 8. Zero, negative and non-finite values
    // clear the end to 0. If the limits cross, the gap wins, so a 0.01 s sound still stores 0.02.
    // The 40 s case passes the 30 s top of the record's range because the sound lasts 45 s.
    const Case cases[] = {
        { "layer1.endSeconds", 8.0, 3.0f, 2.0f, 3.02f },
        { "layer1.endSeconds", 8.0, 3.0f, 12.0f, 8.0f },
        { "layer1.endSeconds", 8.0, 3.0f, 5.5f, 5.5f },
        { "layer1.endSeconds", 8.0, 3.0f, -1.0f, 0.0f },
        { "layer1.endSeconds", 8.0, 3.0f, 0.0f, 0.0f },
        { "layer1.endSeconds", 8.0, 3.0f, nan, 0.0f },
        { "layer1.endSeconds", 8.0, 3.0f, infinity, 0.0f },
        { "layer1.endSeconds", 0.01, 0.0f, 1.0f, 0.02f },
        { "layer4.endSeconds", 45.0, 0.0f, 40.0f, 40.0f },
        // The Vedazar workspace ends at 30 s, whatever its cycle.
        { "s.layer1.endSeconds", 8.0, 3.0f, 12.0f, 12.0f },
        { "s.layer1.endSeconds", 8.0, 3.0f, 40.0f, 30.0f },
        { "s.layer1.endSeconds", 8.0, 3.0f, 1.0f, 3.02f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " <- " + std::to_string (c.written));
        const auto& end = spec (c.id);
        // Takes the number after "layer" and stops at the dot, so both layer4.endSeconds and
        // s.layer4.endSeconds give index 3.
        const auto layer = (std::size_t) (juce::String (c.id).fromFirstOccurrenceOf ("layer", false, false).getIntValue() - 1);

        RenderSettings sound;
        // Duration and start have to be set before the write, because the setter takes its limits
        // from them at that moment and stores the finished value.
        sound.duration = c.duration;
        sound.layers[layer].startSeconds = c.start;
        end.setter (sound, c.written);
        // Compared with float tolerance, since 3 plus 0.02 need not match the literal 3.02 bit for
        // bit.
        EXPECT_FLOAT_EQ (sound.layers[layer].endSeconds, c.stored);
        EXPECT_FLOAT_EQ (end.getter (sound), c.stored);
    }
}

// A write to the end also brings the exit fade and exit shape of the same layer into their limits,
// so one record changes three fields.
TEST (SectionParameters, SourceEndWriteRepairsTheExitFadeAndShape)
{
    // The fade and shape found before the write, and what must stand there after it.
    struct Case
    {
        const char* id;
        float fade;
        std::int32_t shape;
        float storedFade;
        std::int32_t storedShape;
    };

    // The fade is limited to 120 s in the z workspace, which equals the 30 s base plus the 90 s
    // top of exitFadeExtra, and to 30 s in the other. So 45 stays in one and becomes 30 in the
    // other. A non-finite fade becomes 0 and not the limit. Shapes 0 to 4 are kept, and anything
    // else, such as 5, 9 or -1, becomes 0.
    const Case cases[] = {
        { "layer2.endSeconds", 200.0f, 9, 120.0f, 0 },
        { "layer2.endSeconds", 45.0f, 4, 45.0f, 4 },
        { "layer2.endSeconds", -3.0f, -1, 0.0f, 0 },
        { "layer2.endSeconds", nan, 2, 0.0f, 2 },
        { "s.layer2.endSeconds", 200.0f, 5, 30.0f, 0 },
        { "s.layer2.endSeconds", 45.0f, 3, 30.0f, 3 },
        { "s.layer2.endSeconds", infinity, 0, 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " fade " + std::to_string (c.fade));

        // The repair also runs when the end itself is cleared.
        for (const auto written : { 5.0f, 0.0f })
        {
            // A new sound for each write, so that the second pass does not start from values the
            // first has already repaired.
            RenderSettings sound;
            sound.layers[1].exitFadeSeconds = c.fade;
            sound.layers[1].exitShape = c.shape;
            spec (c.id).setter (sound, written);
            EXPECT_EQ (sound.layers[1].exitFadeSeconds, c.storedFade);
            EXPECT_EQ (sound.layers[1].exitShape, c.storedShape);
        }
    }

    // Neither the fade nor the shape records check anything.
    RenderSettings sound;
    // Bad values written through these records stay in the sound until the next write to the end,
    // so the order of writes decides what is left.
    spec ("layer2.exitFade").setter (sound, 200.0f);
    spec ("layer2.exitShape").setter (sound, 9.0f);
    EXPECT_EQ (sound.layers[1].exitFadeSeconds, 200.0f);
    EXPECT_EQ (sound.layers[1].exitShape, 9);
}

// Writing the length or a step mode rebuilds the derived note lengths and tie offsets and limits
// the other pattern values. The remaining pattern records store their one value and leave the rest
// alone.
TEST (SectionParameters, StepCountAndModeWritesResanitiseThePattern)
{
    RenderSettings sound;
    // A reference, so the checks below see each later write to this layer without fetching the
    // pattern again.
    auto& pattern = sound.layers[1].pulsePattern;

    // A tie on step 2 lengthens the note of step 1.
    spec ("layer2.step2.mode").setter (sound, 2.5f);
    // The value 2.5 is truncated to 2, the tie. The step it continues then has length 2, and the
    // tied step holds an offset of 1 back to it. The same step in layer 1 keeps its length of 1.
    EXPECT_EQ (pattern.steps[1].mode, 2);
    EXPECT_EQ (pattern.steps[0].noteLength, 2);
    EXPECT_EQ (pattern.steps[1].tieOffset, 1);
    EXPECT_EQ (sound.layers[0].pulsePattern.steps[0].noteLength, 1);

    // A mode outside 0 to 2 becomes 0, a plain hit, and is not limited to 2, which would have made
    // it a tie.
    spec ("layer2.step3.mode").setter (sound, 7.0f);
    EXPECT_EQ (pattern.steps[2].mode, 0);

    // The length is limited to 1 to 16 after truncation: 40 gives 16, and 0.5 first becomes 0 and
    // is then raised to 1. An empty pattern cannot be stored this way.
    spec ("layer2.patternLength").setter (sound, 40.0f);
    EXPECT_EQ (pattern.count, 16);
    spec ("layer2.patternLength").setter (sound, 0.5f);
    EXPECT_EQ (pattern.count, 1);

    // Levels, ratchets and swing are stored alone, so a re-sanitise then cleans them.
    spec ("layer2.step5.level").setter (sound, 2.0f);
    spec ("layer2.patternSwing").setter (sound, 0.9f);
    // The level of 2.0 is above the range top of 1.5 and is kept for now.
    EXPECT_EQ (pattern.steps[4].level, 2.0f);
    // The length becomes 4, so step 5 now lies outside the pattern. Its level is still brought
    // down to 1.5, which shows that the cleaning covers unused steps too, and the swing drops from
    // 0.9 to 0.45.
    spec ("layer2.patternLength").setter (sound, 4.2f);
    EXPECT_EQ (pattern.count, 4);
    EXPECT_EQ (pattern.steps[4].level, 1.5f);
    EXPECT_EQ (pattern.swing, 0.45f);

    // The Vedazar record works on the Vedazar sound's layer in the same way.
    RenderSettings scene;
    // Mode 1 is a rest, so the step ends with a note length of 0. The first sound keeps its length
    // of 1 at the same place, as the record works on the object it is given.
    spec ("s.layer8.step8.mode").setter (scene, 1.0f);
    EXPECT_EQ (scene.layers[7].pulsePattern.steps[7].mode, 1);
    EXPECT_EQ (scene.layers[7].pulsePattern.steps[7].noteLength, 0);
    EXPECT_EQ (sound.layers[7].pulsePattern.steps[7].noteLength, 1);
}
} // namespace
