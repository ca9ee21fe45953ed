/*
 * Checks what a shared snapshot holds for each workspace, when making one is refused, and which
 * processors keep the shared update service alive. The first test reads both trees from a new
 * processor, then switches on a scene morph in one workspace after the other and expects an
 * exception with that workspace's message. The second compares the service's reference count with
 * and without a processor that uses it.
 */
#include "processor/ZunorAudioProcessor.h"

#include "storage/UpdateService.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <stdexcept>

TEST (CloudSnapshot, EachWorkspaceGivesItsOwnTreeUnlessAMorphOwnsIt)
{
    // Declared before the processor, so it is destroyed after it and JUCE stays initialised for
    // the processor's whole life.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;

    const auto zunorTree = processor.createCloudSnapshot (false);
    EXPECT_TRUE (zunorTree.hasType ("ZUNORIUM_PRESET"));
    EXPECT_EQ (zunorTree["engine"].toString(), "zunor-native-1");
    EXPECT_FALSE (zunorTree.getChildWithName ("SHEPARD_SCENE").isValid());
    EXPECT_FALSE (zunorTree.getChildWithName ("MIDI_MAP").isValid());

    const auto shepardTree = processor.createCloudSnapshot (true);
    EXPECT_TRUE (shepardTree.hasType ("ZUNORIUM_PRESET"));
    EXPECT_EQ (static_cast<int> (shepardTree["schema"]), 31);
    EXPECT_EQ (shepardTree["workspace"].toString(), "shepard");
    ASSERT_EQ (shepardTree.getNumChildren(), 1);
    EXPECT_TRUE (shepardTree.getChild (0).hasType ("SHEPARD_SCENE"));

    // Turns both outcomes into text. A snapshot that is made after all gives "shared", which then
    // fails the comparison with the expected message.
    const auto refusal = [&] (bool isShepard) -> std::string
    {
        try
        {
            processor.createCloudSnapshot (isShepard);
            return "shared";
        }
        catch (const std::runtime_error& error)
        {
            return error.what();
        }
    };

    auto scene = processor.snapshotShepardScene();
    scene.sceneMorph.enabled = true;
    processor.commitShepardScene (scene);
    // Checked while the other workspace's morph has not been switched on yet, so this refusal
    // comes from the Shepard scene.
    EXPECT_EQ (refusal (true), "Recall a Vedazar scene before sharing its current sound");

    auto settings = processor.getRenderSettings();
    settings.sceneMorph.enabled = true;
    processor.setRenderSettings (settings);
    EXPECT_EQ (refusal (false), "Recall a scene before sharing its current sound");
}

TEST (CloudSnapshot, TheValidationProcessorHoldsNoUpdateService)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);

    {
        ZunorAudioProcessor regular;
        // One owner more than the count of 1 below: the processor. The inner scope destroys it
        // before the next count.
        EXPECT_EQ (zunor::updates::sharedUpdateService().use_count(), 2);
    }

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);

    {
        ZunorAudioProcessor validator (ZunorAudioProcessor::WithoutUpdateService {});
        EXPECT_EQ (zunor::updates::sharedUpdateService().use_count(), 1);
    }

    // Put back so that processors built by later tests are not taken for standalone ones.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
}
