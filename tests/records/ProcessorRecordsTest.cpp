/*
 * Checks the plain records the processor passes around: when two recipes count as the same sound,
 * what a default recipe holds, how rendered takes share their audio, how media size is counted,
 * and two small helpers. Recipes are compared by the identity of their decoded sources, so the
 * helpers at the top decide much: each makeSharedSource call gives a new object, and copying a
 * recipe keeps the old one. The matching tests copy one base recipe, apply a single named change
 * and compare in both directions.
 */
#include "records/ProcessorRecords.h"

#include "engine/LayerUtilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace zunor
{
namespace
{
// Fills each channel with the same repeating ramp: sample 5 is 0.05 and sample 17 is back at 0.
// The content is repeatable, so two calls of the same size differ in identity and not in sound.
SourceAudio makeDecodedSource (int channels, int samples)
{
    SourceAudio source;
    source.buffer.setSize (channels, samples);

    for (int channel = 0; channel < channels; ++channel)
        for (int sample = 0; sample < samples; ++sample)
            source.buffer.setSample (channel, sample, static_cast<float> (sample % 17) * 0.01f);

    source.sourceName = "Kick.wav";
    source.provenanceJson = "{\"type\":\"import\"}";
    return source;
}

// Each call yields a separate object with its own id. Two recipes built from two calls therefore
// do not match, even at equal sizes.
std::shared_ptr<const SourceAudio> makeSharedSource (int channels = 2, int samples = 64)
{
    return makeSharedSourceAudio (makeDecodedSource (channels, samples));
}

// A named edit; the name goes into the failure trace, as the loops would otherwise not show which
// change failed.
struct RecipeChange
{
    const char* what;
    std::function<void (Recipe&)> apply;
};

class RecipesMatchTest : public ::testing::Test
{
protected:
    // Fills the main slot and layer slot 2 and leaves the other layer slots disengaged, so the
    // tests can remove an engaged slot as well as engage an empty one.
    RecipesMatchTest()
    {
        base.mainSource.audio = makeSharedSource();
        base.mainSource.palette = importedAudioPalette;
        base.layerSources[2] = SourceSlot { makeSharedSource (1, 32) };
    }

    Recipe base;
};

TEST_F (RecipesMatchTest, DifferencesOutsideTheSoundStillMatch)
{
    const RecipeChange changes[] = {
        { "presetName", [] (Recipe& r) { r.presetName = "Other name"; } },
        { "presetKey", [] (Recipe& r) { r.presetKey = "factory:other"; } },
        { "libraryCategory", [] (Recipe& r) { r.libraryCategory = "Drones"; } },
        { "libraryTags", [] (Recipe& r) { r.libraryTags = "dark, slow"; } },
        { "legacySourceBudget", [] (Recipe& r) { r.legacySourceBudget = true; } },
        { "lengthLimited", [] (Recipe& r) { r.timing.lengthLimited = true; } },
        { "main slot metadata", [] (Recipe& r) {
              // Everything in the slot except the audio pointer is changed at once; the match must
              // rest on the audio alone.
              r.mainSource.palette = 3;
              r.mainSource.seed = 99u;
              r.mainSource.generation = 3;
              r.mainSource.fileBytes = std::make_shared<const juce::MemoryBlock> (16);
          } },
        { "layer slot metadata", [] (Recipe& r) { r.layerSources[2]->seed = 5u; } },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        // The copy shares the audio pointers of the base, so the applied change is the one
        // difference between them.
        auto changed = base;
        change.apply (changed);
        EXPECT_TRUE (recipesMatch (base, changed));
        // Checked in both directions, so a comparison that looks at one side's slots alone would
        // be caught.
        EXPECT_TRUE (recipesMatch (changed, base));
    }
}

TEST_F (RecipesMatchTest, DifferencesInTheSoundDoNotMatch)
{
    // An engaged layer slot without audio still differs from a disengaged one, and the timing
    // fields count one by one. Each case changes a single aspect, so a field left out of the
    // comparison fails under its own name.
    const RecipeChange changes[] = {
        // Same content, but a separate decode is a different source object.
        { "main source decoded again", [] (Recipe& r) { r.mainSource.audio = makeSharedSource(); } },
        { "main source removed", [] (Recipe& r) { r.mainSource.audio.reset(); } },
        { "layer slot disengaged", [] (Recipe& r) { r.layerSources[2].reset(); } },
        { "layer slot engaged", [] (Recipe& r) { r.layerSources[5] = r.mainSource; } },
        { "empty layer slot engaged", [] (Recipe& r) { r.layerSources[0] = SourceSlot {}; } },
        { "layer source decoded again", [] (Recipe& r) { r.layerSources[2]->audio = makeSharedSource (1, 32); } },
        { "duration", [] (Recipe& r) { r.settings.duration = 12.0; } },
        { "layer gain", [] (Recipe& r) { r.settings.layers[1].gain -= 1.0f; } },
        { "tempoEnabled", [] (Recipe& r) { r.timing.tempoEnabled = true; } },
        { "tempoFollowHost", [] (Recipe& r) { r.timing.tempoFollowHost = false; } },
        { "tempoBpm", [] (Recipe& r) { r.timing.tempoBpm = 121.0; } },
        { "tempoBars", [] (Recipe& r) { r.timing.tempoBars = 8.0; } },
        { "tempoBeatsPerBar", [] (Recipe& r) { r.timing.tempoBeatsPerBar = 3; } },
        { "tempoBeatUnit", [] (Recipe& r) { r.timing.tempoBeatUnit = 8; } },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        auto changed = base;
        change.apply (changed);
        EXPECT_FALSE (recipesMatch (base, changed));
        EXPECT_FALSE (recipesMatch (changed, base));
    }
}

TEST_F (RecipesMatchTest, ACopySharingTheSourcesMatches)
{
    const auto copy = base;
    EXPECT_TRUE (recipesMatch (base, copy));
    EXPECT_EQ (copy.mainSource.audio, base.mainSource.audio);
}

TEST_F (RecipesMatchTest, NaNTimingNeverMatchesItself)
{
    auto nanBpm = base;
    nanBpm.timing.tempoBpm = std::numeric_limits<double>::quiet_NaN();
    // The same object stands on both sides, so a shortcut by address would wrongly return true.
    // NaN compares unequal to itself, and the recipe follows that rule.
    EXPECT_FALSE (recipesMatch (nanBpm, nanBpm));

    auto nanBars = base;
    nanBars.timing.tempoBars = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE (recipesMatch (nanBars, nanBars));
}

TEST (ProcessorRecordsTest, DefaultRecipeIsAnEmptySoundAtTheDefaultTempo)
{
    const Recipe recipe;

    EXPECT_EQ (recipe.mainSource.audio, nullptr);
    EXPECT_EQ (recipe.mainSource.fileBytes, nullptr);
    EXPECT_EQ (recipe.mainSource.palette, 0);
    // Pins the literal defaults: a changed default shows up here even if all comparisons between
    // recipes still pass.
    EXPECT_EQ (recipe.mainSource.seed, 7419u);
    EXPECT_EQ (recipe.mainSource.generation, 1);

    for (const auto& slot : recipe.layerSources)
        EXPECT_FALSE (slot.has_value());

    EXPECT_FALSE (recipe.legacySourceBudget);
    EXPECT_FALSE (recipe.timing.tempoEnabled);
    EXPECT_TRUE (recipe.timing.tempoFollowHost);
    EXPECT_EQ (recipe.timing.tempoBpm, 120.0);
    EXPECT_EQ (recipe.timing.tempoBars, 4.0);
    EXPECT_EQ (recipe.timing.tempoBeatsPerBar, 4);
    EXPECT_EQ (recipe.timing.tempoBeatUnit, 4);
    EXPECT_FALSE (recipe.timing.lengthLimited);
    EXPECT_TRUE (recipe.presetName.isEmpty());
    EXPECT_TRUE (recipe.presetKey.isEmpty());

    // Two recipes without audio match, as null pointers compare equal.
    EXPECT_TRUE (recipesMatch (recipe, Recipe {}));
}

TEST (ProcessorRecordsTest, RenderedTakeCopiesShareTheRenderAndKeepItAlive)
{
    // Observes the render without owning it, so the test can see exactly when the last owner is
    // gone.
    std::weak_ptr<const RenderResult> watch;

    {
        // Held by pointer so that the original can be destroyed while its copy is still in scope.
        auto original = std::make_unique<RenderedTake>();
        original->render = std::make_shared<const RenderResult>();
        original->label = "Adjust controls";
        watch = original->render;

        const RenderedTake copy = *original;
        EXPECT_EQ (copy.render, original->render);
        EXPECT_EQ (copy.label, "Adjust controls");

        original.reset();
        // The copy is now the sole owner. Had it not shared ownership, the render would have
        // expired with the original.
        EXPECT_FALSE (watch.expired());
        EXPECT_EQ (copy.render, watch.lock());
    }

    // The copy went out of scope with the block, so nothing may keep the render alive any longer.
    EXPECT_TRUE (watch.expired());
}

TEST (ProcessorRecordsTest, MediaBytesCountSamplesAndStoredFile)
{
    const auto audio = makeSharedSource (2, 100);
    const auto file = std::make_shared<const juce::MemoryBlock> (10);

    struct Case
    {
        std::shared_ptr<const SourceAudio> audio;
        std::shared_ptr<const juce::MemoryBlock> fileBytes;
        std::int64_t expected;
    };

    // Samples count four bytes each: 2 channels of 100 samples make 800 bytes, and the 10-byte
    // file brings the total to 810. A missing part counts as zero.
    const Case cases[] = {
        { nullptr, nullptr, 0 },
        { audio, nullptr, 2 * 100 * 4 },
        { nullptr, file, 10 },
        { audio, file, 2 * 100 * 4 + 10 },
    };

    for (const auto& c : cases)
    {
        SourceSlot slot;
        slot.audio = c.audio;
        slot.fileBytes = c.fileBytes;
        EXPECT_EQ (slot.mediaBytes(), c.expected);
    }
}

TEST (ProcessorRecordsTest, SharedSourceTakesTheContentWithAFreshId)
{
    auto decoded = makeDecodedSource (2, 48);
    // The id and a sample are read before the move, because the source's content is no longer
    // dependable afterwards.
    const auto decodedId = decoded.id;
    const auto firstSample = decoded.buffer.getSample (1, 5);

    const auto shared = makeSharedSourceAudio (std::move (decoded));
    const auto other = makeSharedSource();

    // The id must be new although the content is taken over, and it must also differ from that of
    // any second shared source, here checked with one.
    EXPECT_NE (shared->id, decodedId);
    EXPECT_NE (shared->id, other->id);
    EXPECT_EQ (shared->buffer.getNumChannels(), 2);
    EXPECT_EQ (shared->buffer.getNumSamples(), 48);
    EXPECT_EQ (shared->buffer.getSample (1, 5), firstSample);
    EXPECT_EQ (shared->sourceName, "Kick.wav");
    EXPECT_EQ (shared->provenanceJson, "{\"type\":\"import\"}");
}

TEST (ProcessorRecordsTest, ClampFiniteDoubleTakesTheFallbackForNonFiniteValues)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        double value;
        double expected;
    };

    // Infinity does not clamp to the nearer limit but takes the fallback 0.5, like NaN. Finite
    // values clamp as usual: -2 becomes 0 and 1e300 becomes 1.
    const Case cases[] = {
        { inf, 0.5 },
        { -inf, 0.5 },
        { std::numeric_limits<double>::quiet_NaN(), 0.5 },
        { -2.0, 0.0 },
        { 1.0e300, 1.0 },
        // Not representable as a float: the double form must not round it.
        { 0.1, 0.1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // Exact comparison is intended: a detour through float would turn 0.1 into about
        // 0.1000000015 and fail here.
        EXPECT_EQ (clampFinite (c.value, 0.0, 1.0, 0.5), c.expected);
    }
}
} // namespace
} // namespace zunor
