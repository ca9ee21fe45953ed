/*
 * Checks what one processor reports for each workspace: scene morph status, comparison match and
 * slot, then the timing request, host tempo and main source name. Each test changes one control
 * after another on the same processor and reads the getters right away, so later expectations rest
 * on the steps before them.
 */
#include "processor/ZunorAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
constexpr bool vedazar = true;
// The codes getSceneMorphStatus is compared with; they must stay equal to the numbers the
// processor returns.
constexpr int noMorph = 0, morphing = 1, pairUnavailable = 2;

zunor::SceneMorphSettings morph (bool enabled)
{
    // The pair 0 and 1 matches the slots the test stores, so clearing slot 1 breaks it.
    return { enabled, 0, 1, 0.5f, 80.0f };
}

juce::Result store (ZunorAudioProcessor& processor, int slot)
{
    return processor.commitSceneStore (processor.prepareSceneStore (vedazar, slot, "Scene", nullptr, nullptr));
}
} // namespace

// The status follows the morph controls and the stored scenes as they are
// now, whichever changed last.
TEST (WorkspaceReadouts, TheSceneMorphStatusFollowsControlsAndStoredPairs)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    ZunorAudioProcessor processor;

    EXPECT_EQ (processor.getSceneMorphStatus (1), noMorph);
    ASSERT_TRUE (store (processor, 0).wasOk());
    ASSERT_TRUE (store (processor, 1).wasOk());
    ASSERT_TRUE (processor.setSceneMorph (vedazar, morph (true)).wasOk());
    EXPECT_EQ (processor.getSceneMorphStatus (1), morphing);
    EXPECT_EQ (processor.getSceneMorphStatus (0), noMorph);

    processor.clearScene (vedazar, 1);
    // Morph is still enabled here, so losing one scene of the pair gives 2 rather than 0.
    EXPECT_EQ (processor.getSceneMorphStatus (1), pairUnavailable);

    ASSERT_TRUE (processor.setSceneMorph (vedazar, morph (false)).wasOk());
    EXPECT_EQ (processor.getSceneMorphStatus (1), noMorph);

    // A Zunor morph turned on without its pair.
    auto settings = processor.getRenderSettings();
    settings.sceneMorph = morph (true);
    processor.setRenderSettings (settings);
    // Both scenes were stored for Vedazar, so workspace 0 has none to morph between.
    EXPECT_EQ (processor.getSceneMorphStatus (0), pairUnavailable);
}

TEST (WorkspaceReadouts, EachWorkspaceReportsItsOwnComparisonState)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    ZunorAudioProcessor processor;

    for (const auto workspace : { 0, 1 })
    {
        EXPECT_FALSE (processor.isComparisonMatched (workspace));
        EXPECT_EQ (processor.getActiveComparisonSlot (workspace), -1);
    }

    processor.setShepardLoudnessMatch (true);
    EXPECT_TRUE (processor.isComparisonMatched (1));
    EXPECT_FALSE (processor.isComparisonMatched (0));
    processor.setComparisonLevelMatch (true);
    EXPECT_TRUE (processor.isComparisonMatched (0));

    auto timing = processor.getTimingRequest();
    timing.tempoEnabled = true;
    timing.tempoBars = 64.0; // cleaned to 32 bars
    timing.tempoBpm = 90.0;
    processor.setTimingSettings (timing);
    EXPECT_TRUE (processor.getTimingRequest().tempoEnabled);
    EXPECT_EQ (processor.getTimingRequest().tempoBars, 32.0);
    EXPECT_FALSE (processor.getTimingRequest().lengthLimited);
    // The 90 BPM typed in above must not appear as a host tempo.
    EXPECT_EQ (processor.getHostTempoBpm(), 0.0);
    EXPECT_EQ (processor.getMainSource()->sourceName, processor.getMainSourceName());
}
