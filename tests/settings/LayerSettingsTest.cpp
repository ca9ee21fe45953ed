/*
 * Pins down the layer settings: the eight default slots, the parameter tables, and the sanitisers
 * that bring synth, sustain and pulse values into range. Small helpers build patterns and curves,
 * and one returns pointers to a layer's point lists so that tests can loop over them. Sanitisers
 * take a record and return a corrected one, so the tests feed bad input and compare the result
 * with the defaults or limits. For pulse patterns the sanitiser also works out note positions and
 * lengths from the step modes. The last test checks that assigning one layer to another reuses
 * list storage already reserved.
 */
#include "settings/LayerSettings.h"
#include "settings/SettingsTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace zunor
{
namespace
{
// Ordinary comparisons with NaN are false, so a plain range clamp cannot be relied on to catch it.
// These inputs exercise the fallback to a default rather than the clamp.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Step modes are stored as plain integers. The sanitiser turns values outside 0 to 2 into a hit,
// as 7 and -1 show further down.
constexpr std::int32_t hit = 0;
constexpr std::int32_t rest = 1;
constexpr std::int32_t tie = 2;

// Sets the modes and takes the count from the list length; levels, ratchets and derived fields
// keep their defaults. The list must fit in the step array, since the index is not checked.
PulsePattern patternOf (std::initializer_list<std::int32_t> modes)
{
    PulsePattern pattern;
    pattern.count = (std::int32_t) modes.size();
    std::size_t i = 0;

    for (auto mode : modes)
        pattern.steps[i++].mode = mode;

    return pattern;
}

// Gives points whose x runs evenly from 0 to 1 and whose integer member cycles through 0 to 3, so
// neighbouring points differ. With size 40 the last x is 39 / 39 = 1.
CurvePoints rampOf (std::size_t size)
{
    CurvePoints points (size);

    // The lower bound of 1 on the divisor keeps a one-point ramp from dividing by zero. For size 0
    // the subtraction wraps, but the loop body does not run.
    for (std::size_t i = 0; i < size; ++i)
        points[i] = { (float) i / (float) std::max<std::size_t> (size - 1, 1), 0.5f, (int) (i % 4), 0.1f };

    return points;
}

// The pointers refer into the layer passed in, so they are valid only while that layer lives, and
// writing through them changes it.
std::vector<CurvePoints*> pointListsOf (LayerSettings& layer) { return test::layerPointListsOf (layer); }
} // namespace

TEST (LayerSettings, EngineNamesCoverTheSixEnginesOnly)
{
    // Valid ids run from 0 to 5. The values just outside, -1 and 6, catch an off-by-one bound, and
    // the smallest int catches a check that covers one side alone.
    const std::pair<int, const char*> cases[] { { -1, "Unknown" }, { 0, "Spectral" }, { 1, "Granular" }, { 2, "Air" },
                                                { 3, "Sub" },      { 4, "Sampler" },  { 5, "Synth" },    { 6, "Unknown" },
                                                { std::numeric_limits<int>::min(), "Unknown" } };

    for (const auto& [engine, name] : cases)
        EXPECT_EQ (engineName (engine), juce::String (name)) << engine;
}

// Slots 0 to 2 start enabled with engines 0, 1 and 2. The remaining slots start disabled at -12,
// of which slot 3 holds the Sub engine.
TEST (LayerSettings, DefaultLayersFollowTheSlotTable)
{
    const auto layers = makeDefaultLayers();

    struct Expected
    {
        bool enabled;
        int engine;
        float gain;
    };

    const Expected expected[] { { true, 0, -3.0f },   { true, 1, -8.0f },   { true, 2, -15.0f },  { false, 3, -12.0f },
                                { false, 0, -12.0f }, { false, 0, -12.0f }, { false, 0, -12.0f }, { false, 0, -12.0f } };

    // The expected table has eight rows, so the default array must not grow past eight without new
    // rows here.
    for (std::size_t i = 0; i < layers.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (layers[i].enabled, expected[i].enabled);
        EXPECT_EQ (layers[i].engine, expected[i].engine);
        EXPECT_FLOAT_EQ (layers[i].gain, expected[i].gain);

        // The Sub slot is the exception: its pitch rise, space and width are unlinked and zero,
        // while the other slots stay linked with 12, 0.25 and 0.65.
        const bool isSub = i == 3;
        EXPECT_EQ (layers[i].pitchRiseLinked, ! isSub);
        EXPECT_FLOAT_EQ (layers[i].pitchRise, isSub ? 0.0f : 12.0f);
        EXPECT_EQ (layers[i].spaceLinked, ! isSub);
        EXPECT_FLOAT_EQ (layers[i].space.amount, isSub ? 0.0f : 0.25f);
        EXPECT_EQ (layers[i].widthLinked, ! isSub);
        EXPECT_FLOAT_EQ (layers[i].width.amount, isSub ? 0.0f : 0.65f);
    }
}

TEST (LayerSettings, DefaultLayerHasLinkedEmptyLanesAndAPlainPattern)
{
    LayerSettings layer;

    for (auto* list : pointListsOf (layer))
    {
        // The volume curve is the one list left out of the emptiness check.
        if (list != &layer.volume.points)
        {
            EXPECT_TRUE (list->empty());
        }
    }

    for (auto* effect : { &layer.ember, &layer.drive, &layer.chorus, &layer.phaser, &layer.delay, &layer.resonance, &layer.space,
                          &layer.width, &layer.pulse, &layer.spatialSends[0], &layer.spatialSends[1], &layer.spatialSends[2] })
        EXPECT_TRUE (effect->linked);

    for (auto* lane : { &layer.gainCurve, &layer.pitchCurve, &layer.brightnessCurve, &layer.densityCurve, &layer.pulseRateCurve })
        EXPECT_TRUE (lane->linked);

    EXPECT_FALSE (layer.pulsePattern.enabled);
    EXPECT_EQ (layer.pulsePattern.count, 8);

    // Sanitising first fills in the derived fields. Eight plain hits give offset 0 and length 1
    // each, and the steps after the count get the same values, so the loop can cover the whole
    // array.
    const auto clean = sanitisePulsePattern (layer.pulsePattern);

    for (const auto& step : clean.steps)
    {
        EXPECT_FLOAT_EQ (step.level, 1.0f);
        EXPECT_EQ (step.ratchets, 1);
        EXPECT_EQ (step.mode, hit);
        EXPECT_EQ (step.tieOffset, 0);
        EXPECT_EQ (step.noteLength, 1);
    }
}

// Ties the table to the record through member pointers, so a default changed in one place but not
// the other fails here.
TEST (LayerSettings, EffectParameterTableMatchesTheLayerDefaults)
{
    const LayerSettings layer;
    std::set<std::string> keys;

    for (const auto& row : effectParameterTable)
    {
        SCOPED_TRACE (row.key);
        EXPECT_EQ (layer.*row.member, row.defaultValue);
        EXPECT_LE (row.min, row.defaultValue);
        EXPECT_GE (row.max, row.defaultValue);
        // Insertion reports false for a key already in the set, which exposes two rows sharing a
        // key.
        EXPECT_TRUE (keys.insert (row.key).second);
        EXPECT_EQ (row.percent, std::string (row.unit) == "%");
    }
}

TEST (LayerSettings, SynthSanitiserClampsAndFallsBackPerRow)
{
    const SynthSettings defaults;
    std::set<std::string> keys;

    for (const auto& row : synthFloatTable)
    {
        SCOPED_TRACE (row.key);
        EXPECT_TRUE (keys.insert (row.key).second);
        // The default replaces non-finite input, so it has to lie inside the row's own limits.
        EXPECT_GE (defaults.*row.member, row.min);
        EXPECT_LE (defaults.*row.member, row.max);

        // Infinities go to the default as NaN does; they are not clamped to the nearer limit.
        for (float bad : { nan, inf, -inf })
        {
            SynthSettings synth;
            synth.*row.member = bad;
            EXPECT_EQ (sanitiseSynthSettings (synth).*row.member, defaults.*row.member);
        }

        SynthSettings low, high;
        // Finite values far outside must land exactly on the limit, so the comparison needs no
        // tolerance.
        low.*row.member = row.min - 1000.0f;
        high.*row.member = row.max + 1000.0f;
        EXPECT_EQ (sanitiseSynthSettings (low).*row.member, row.min);
        EXPECT_EQ (sanitiseSynthSettings (high).*row.member, row.max);
    }

    // The integer fields are not in the float table and are checked by hand: wave -1 becomes 0,
    // wave 9 becomes 6, and voices are held between 1 and 7.
    SynthSettings ints;
    ints.waveA = -1;
    ints.waveB = 9;
    ints.voices = 0;
    auto clean = sanitiseSynthSettings (ints);
    EXPECT_EQ (clean.waveA, 0);
    EXPECT_EQ (clean.waveB, 6);
    EXPECT_EQ (clean.voices, 1);

    ints.voices = 12;
    EXPECT_EQ (sanitiseSynthSettings (ints).voices, 7);
}

TEST (LayerSettings, SourceSustainSanitiser)
{
    // Non-finite levelling and loop length return to 0.65 and 80. Method 2 becomes 0 instead of
    // being clamped to the highest accepted value, 1.
    SourceSustain sustain { true, nan, inf, 2 };
    auto clean = sanitiseSourceSustain (sustain);
    EXPECT_TRUE (clean.enabled);
    EXPECT_FLOAT_EQ (clean.levelling, 0.65f);
    EXPECT_FLOAT_EQ (clean.loopMs, 80.0f);
    EXPECT_EQ (clean.method, 0);

    // Finite values are clamped: levelling to 0 to 1, and loop length to 5 to 250, so 1 becomes 5
    // and, below, 900 becomes 250.
    clean = sanitiseSourceSustain ({ false, 1.5f, 1.0f, 1 });
    EXPECT_FALSE (clean.enabled);
    EXPECT_FLOAT_EQ (clean.levelling, 1.0f);
    EXPECT_FLOAT_EQ (clean.loopMs, 5.0f);
    EXPECT_EQ (clean.method, 1);

    clean = sanitiseSourceSustain ({ false, -0.5f, 900.0f, -1 });
    EXPECT_FLOAT_EQ (clean.levelling, 0.0f);
    EXPECT_FLOAT_EQ (clean.loopMs, 250.0f);
    EXPECT_EQ (clean.method, 0);

    LayerSettings layer;
    // The sustain values live as separate fields in the layer. The setter spreads the struct over
    // them and the getter gathers them again.
    setSourceSustain (layer, { true, 0.2f, 40.0f, 1 });
    EXPECT_TRUE (layer.sustainEnabled);
    EXPECT_FLOAT_EQ (layer.sustainLevelling, 0.2f);
    EXPECT_FLOAT_EQ (layer.sustainLoopMs, 40.0f);
    EXPECT_EQ (layer.sustainMethod, 1);
    EXPECT_EQ (sourceSustainOf (layer).loopMs, 40.0f);
}

TEST (LayerSettings, PulsePatternDerivesNotesFromTies)
{
    struct Case
    {
        const char* name;
        PulsePattern pattern;
        // For a step inside a note, the first number is its distance from the hit and the second
        // is the length of the whole note, repeated on every step of it.
        std::vector<std::pair<int, int>> offsetAndLength;
    };

    // A rest, or a tie with no hit to extend, gets 0 and 0. In "wrapping note" the hit is at step
    // 1, so step 0 comes three steps later, round the end, and holds offset 3 of length 4.
    const Case cases[] {
        { "hit tie tie rest", patternOf ({ hit, tie, tie, rest }), { { 0, 3 }, { 1, 3 }, { 2, 3 }, { 0, 0 } } },
        { "only ties", patternOf ({ tie, tie, tie }), { { 0, 0 }, { 0, 0 }, { 0, 0 } } },
        { "tie after rest", patternOf ({ hit, rest, tie, tie }), { { 0, 1 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } },
        // The note at step 1 wraps round the end of the pattern.
        { "wrapping note", patternOf ({ tie, hit, tie, tie }), { { 3, 4 }, { 0, 4 }, { 1, 4 }, { 2, 4 } } },
        { "two notes", patternOf ({ hit, tie, hit, hit, tie, tie }), { { 0, 2 }, { 1, 2 }, { 0, 1 }, { 0, 3 }, { 1, 3 }, { 2, 3 } } },
        { "single hit", patternOf ({ hit }), { { 0, 1 } } },
        { "single tie", patternOf ({ tie }), { { 0, 0 } } },
        { "hit then ties fill the cycle", patternOf ({ hit, tie, tie, tie, tie }), { { 0, 5 }, { 1, 5 }, { 2, 5 }, { 3, 5 }, { 4, 5 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto clean = sanitisePulsePattern (c.pattern);

        for (std::size_t i = 0; i < c.offsetAndLength.size(); ++i)
        {
            SCOPED_TRACE (i);
            EXPECT_EQ (clean.steps[i].tieOffset, c.offsetAndLength[i].first);
            EXPECT_EQ (clean.steps[i].noteLength, c.offsetAndLength[i].second);
        }

        // Steps beyond the count keep the plain derivation, whatever their mode.
        for (std::size_t i = c.offsetAndLength.size(); i < clean.steps.size(); ++i)
        {
            EXPECT_EQ (clean.steps[i].tieOffset, 0);
            EXPECT_EQ (clean.steps[i].noteLength, 1);
        }
    }
}

TEST (LayerSettings, PulsePatternClampsValuesAndResetsStaleDerivations)
{
    PulsePattern pattern;
    pattern.enabled = true;
    pattern.count = 0;
    pattern.swing = nan;
    // The members are level, ratchets, mode, tie offset and note length. The last two are
    // deliberately wrong, to show that the sanitiser recomputes them and does not trust the input.
    pattern.steps[0] = { nan, 0, 7, 5, 9 };
    pattern.steps[1] = { 2.0f, 9, -1, 3, 3 };
    pattern.steps[2] = { -1.0f, 4, rest, 2, 0 };
    pattern.steps[15] = { inf, 3, tie, 4, 4 };

    auto clean = sanitisePulsePattern (pattern);
    EXPECT_TRUE (clean.enabled);
    EXPECT_EQ (clean.count, 1);
    EXPECT_FLOAT_EQ (clean.swing, 0.0f);

    EXPECT_FLOAT_EQ (clean.steps[0].level, 1.0f);
    EXPECT_EQ (clean.steps[0].ratchets, 1);
    EXPECT_EQ (clean.steps[0].mode, hit);
    EXPECT_FLOAT_EQ (clean.steps[1].level, 1.5f);
    EXPECT_EQ (clean.steps[1].ratchets, 8);
    EXPECT_EQ (clean.steps[1].mode, hit);
    EXPECT_FLOAT_EQ (clean.steps[2].level, 0.0f);
    EXPECT_EQ (clean.steps[2].mode, rest);
    EXPECT_FLOAT_EQ (clean.steps[15].level, 1.0f);
    EXPECT_EQ (clean.steps[15].mode, tie);

    // With the count raised from 0 to 1, step 0 is a single hit and the others lie beyond the
    // count. Even the rest at 2 and the tie at 15 then get offset 0 and length 1.
    for (const auto& step : clean.steps)
    {
        EXPECT_EQ (step.tieOffset, 0);
        EXPECT_EQ (step.noteLength, 1);
    }

    // At count 16 the same modes matter again. Step 15 ties to the default hit at 14, giving
    // length 2 for both, and the hit at step 0 stops the note from wrapping further.
    pattern.count = 40;
    pattern.swing = 0.9f;
    clean = sanitisePulsePattern (pattern);
    EXPECT_EQ (clean.count, 16);
    EXPECT_FLOAT_EQ (clean.swing, 0.45f);
    EXPECT_EQ (clean.steps[2].noteLength, 0);
    EXPECT_EQ (clean.steps[15].tieOffset, 1);
    EXPECT_EQ (clean.steps[15].noteLength, 2);
    EXPECT_EQ (clean.steps[14].noteLength, 2);
    EXPECT_EQ (clean.steps[0].noteLength, 1);

    pattern.swing = -0.1f;
    EXPECT_FLOAT_EQ (sanitisePulsePattern (pattern).swing, 0.0f);
}

TEST (LayerSettings, CopyAssignmentReusesListStorage)
{
    LayerSettings source;
    for (auto* list : pointListsOf (source))
        *list = rampOf (40);
    source.gain = 3.0f;

    LayerSettings target;
    // Capacity 64 exceeds the 40 points to be copied, so the assignment has no need to grow a
    // list.
    for (auto* list : pointListsOf (target))
        list->reserve (64);

    // Taken after reserving, because reserving may itself move the storage.
    std::vector<const CurvePoint*> addresses;
    for (auto* list : pointListsOf (target))
        addresses.push_back (list->data());

    {
        // The counter starts after the setup, so that only the assignment is measured.
        test::AllocationCounter counter;
        target = source;
        EXPECT_EQ (counter.allocations(), 0u);
    }

    const auto targetLists = pointListsOf (target);
    const auto sourceLists = pointListsOf (source);

    for (std::size_t i = 0; i < targetLists.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (targetLists[i]->data(), addresses[i]);
        // A fatal check, because the lines below read index 39 and would run past a shorter list.
        ASSERT_EQ (targetLists[i]->size(), 40u);
        EXPECT_EQ ((*targetLists[i])[39].x, (*sourceLists[i])[39].x);
        EXPECT_EQ ((*targetLists[i])[39].shape, (*sourceLists[i])[39].shape);
    }

    EXPECT_FLOAT_EQ (target.gain, 3.0f);
    // If the helper returned fewer lists, the loops above would still pass without testing the
    // rest; the fixed count prevents that.
    EXPECT_EQ (pointListsOf (target).size(), 19u);
}
} // namespace zunor
