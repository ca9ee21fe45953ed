/*
 * Exercises a whole processor as a host would see it: identity, bus layouts, change notifications,
 * starting state, portal session, audio output and thread clean-up. Each test builds its own
 * processor inside a fixture that keeps the JUCE runtime alive around it. Expectations are mostly
 * exact values, so a changed default or limit in the processor has to be changed here too. Two
 * tests rely on counters from the support code, one for allocations in a block and one for threads
 * left running.
 */
#include "processor/ZunorAudioProcessor.h"

#include "portal/ZunorPortalSession.h"
#include "support/AllocationCounter.h"
#include "support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Counts the notifications that report a changed non-parameter state. A notification that only
// carries other details, such as latency, leaves the count alone.
struct ChangeCounter final : juce::AudioProcessorListener
{
    // The listener interface declares this as pure virtual, so it needs a body even though
    // parameter moves are not counted.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++nonParameterChanges;
    }

    int nonParameterChanges = 0;
};

class ZunorAudioProcessorTest : public ::testing::Test
{
protected:
    // As a fixture member it is built before the test body and destroyed after it, so it outlives
    // the processors made there.
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_F (ZunorAudioProcessorTest, ShowsItsIdentityProgramAndTail)
{
    ZunorAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "Zunorium");
    // No plug-in wrapper creates the processor in a test, so JUCE leaves the type undefined.
    EXPECT_EQ (processor.wrapperType, juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_FALSE (processor.isCreatedByWrapper());
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 45.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // The one program answers for indices outside its range as well, -1 and 5 included.
    for (const auto index : { -1, 0, 5 })
        EXPECT_EQ (processor.getProgramName (index), "Current zunor") << index;

    // Both calls are accepted and have no effect: the program stays 0 and keeps its name.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Current zunor");
}

TEST_F (ZunorAudioProcessorTest, AcceptsOnlyStereoOutWithoutInput)
{
    ZunorAudioProcessor processor;
    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* what;
        Set input;
        Set output;
        bool supported;
    };

    const Case cases[] {
        { "stereo out, disabled input", Set::disabled(), Set::stereo(), true },
        { "mono out", Set::disabled(), Set::mono(), false },
        { "5.1 out", Set::disabled(), Set::create5point1(), false },
        { "no output", Set::disabled(), Set::disabled(), false },
        { "stereo in", Set::stereo(), Set::stereo(), false },
        { "mono in", Set::mono(), Set::stereo(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.supported) << c.what;
    }

    // JUCE compares the number of buses with the processor's own before it asks
    // isBusesLayoutSupported, so this passes only while the processor has no input bus at all.
    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_TRUE (processor.checkBusesLayoutSupported (noInputBus));
}

TEST_F (ZunorAudioProcessorTest, TriggerModeIsClampedAndAChangeNotifiesTheHostOnce)
{
    ZunorAudioProcessor processor;
    ChangeCounter counter;
    processor.addListener (&counter);

    struct Case
    {
        std::int32_t requested;
        std::int32_t stored;
        // A running total since the listener was added, not a count for this row, so rows cannot
        // be reordered or inserted without adjusting those after them. For example, 7 is stored as
        // 3 and brings the total to 1; asking for 3 next changes nothing, so it stays 1.
        int notificationsAfter;
    };

    const Case cases[] {
        { 0, 0, 0 },  // unchanged: no call
        { 7, 3, 1 },
        { 3, 3, 1 },  // the same mode again
        { -2, 0, 2 },
        { 2, 2, 3 },
        { 2, 2, 3 },
    };

    for (const auto& c : cases)
    {
        processor.setTriggerMode (c.requested);
        EXPECT_EQ (processor.getTriggerMode(), c.stored) << c.requested;
        EXPECT_EQ (counter.nonParameterChanges, c.notificationsAfter) << c.requested;
    }

    // The counter is declared after the processor and so is destroyed first; it must be taken off
    // the listener list before that.
    processor.removeListener (&counter);
}

TEST_F (ZunorAudioProcessorTest, StartsWithADesignedSourceAndTheDefaultVedazarScene)
{
    ZunorAudioProcessor processor;

    ZunorAudioProcessor::Recipe recipe;
    {
        // captureRecipe is called with the state mutex held; the inner scope releases it before
        // the checks begin.
        const std::lock_guard lock (processor.getStateMutex());
        recipe = processor.captureRecipe();
    }

    ASSERT_NE (recipe.mainSource.audio, nullptr);
    EXPECT_GT (recipe.mainSource.audio->buffer.getNumSamples(), 0);
    EXPECT_EQ (recipe.mainSource.palette, 0);
    EXPECT_EQ (recipe.mainSource.seed, 7419u);
    EXPECT_EQ (recipe.mainSource.generation, 3);
    EXPECT_EQ (recipe.settings.liveSourceVersion, 1);
    EXPECT_DOUBLE_EQ (recipe.settings.duration, 8.0);

    for (const auto& layer : recipe.layerSources)
        EXPECT_FALSE (layer.has_value());

    EXPECT_FALSE (recipe.timing.tempoEnabled);
    EXPECT_TRUE (recipe.timing.tempoFollowHost);
    EXPECT_DOUBLE_EQ (recipe.timing.tempoBpm, 120.0);

    const auto scene = processor.getShepardScene();
    ASSERT_NE (scene, nullptr);
    // The speed is compared with the settings' own default and follows it if that changes, while
    // centre and level are fixed numbers of the starting scene.
    const zunor::ShepardSettings defaults;
    EXPECT_EQ (scene->tones[0].timbre, 0);
    EXPECT_FLOAT_EQ (scene->tones[0].speed, defaults.speed);
    EXPECT_FLOAT_EQ (scene->tones[0].centre, 440.0f);
    EXPECT_FLOAT_EQ (scene->tones[0].level, -9.0f);

    // Every processor draws its own first source.
    ZunorAudioProcessor second;
    // Declared after the second processor, the lock is released before the processor that owns the
    // mutex is destroyed.
    const std::lock_guard lock (second.getStateMutex());
    EXPECT_NE (second.captureRecipe().mainSource.audio, recipe.mainSource.audio);
}

TEST_F (ZunorAudioProcessorTest, PortalSessionIsMadeOnceAndLivesWithTheProcessor)
{
    ZunorAudioProcessor processor;

    auto& first = processor.getPortalSession();
    auto& second = processor.getPortalSession();
    EXPECT_EQ (&first, &second);
    first.getWorkflowCommands().poll();
}

TEST_F (ZunorAudioProcessorTest, ListenedMasterParameterMarksTheSoundChanged)
{
    ZunorAudioProcessor processor;
    auto* width = processor.getParameters().getParameter ("width");
    ASSERT_NE (width, nullptr);

    const auto before = processor.getAutomationChangeCount();
    const auto revision = processor.getStateRevision();
    // The new value lies on the other side of the middle, so it is a real move whatever the
    // default: 0.3 would go to 0.9, and 0.7 to 0.1.
    width->setValueNotifyingHost (width->getValue() < 0.5f ? 0.9f : 0.1f);

    EXPECT_GT (processor.getAutomationChangeCount(), before);
    EXPECT_GT (processor.getStateRevision(), revision);
    EXPECT_EQ (processor.getSelectedComparisonSlot(), -1);
}

TEST_F (ZunorAudioProcessorTest, ProcessBlockOutputsSilenceWithoutAllocating)
{
    ZunorAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (64);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    // A new AudioBuffer's samples are not initialised, so they are cleared first. The single 1.0
    // written next shows that processBlock overwrites the buffer, since silence could otherwise
    // just be what went in.
    buffer.applyGain (0.0f);
    buffer.setSample (0, 10, 1.0f);

    std::size_t allocations = 0;
    {
        // The counter lives only around processBlock, because the test macros may allocate memory
        // of their own.
        zunor::test::AllocationCounter counter;
        processor.processBlock (buffer, midi);
        allocations = counter.allocations();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (buffer.getMagnitude (0, buffer.getNumSamples()), 0.0f);
    processor.releaseResources();
}

TEST_F (ZunorAudioProcessorTest, ManyProcessorsInARowJoinEveryThreadTheyStart)
{
    // The first processor may start the framework's shared timer thread,
    // which stays; everything a processor starts itself must end with it.
    std::make_unique<ZunorAudioProcessor>().reset();
    // Taken after one processor has come and gone, so that threads outliving it are part of the
    // baseline and not counted as leaks.
    const auto baseline = zunor::test::threadIdsOfThisProcess();

    if (! baseline.has_value())
        GTEST_SKIP() << "The system lists no threads of this process.";

    for (int round = 0; round < 6; ++round)
    {
        std::vector<std::unique_ptr<ZunorAudioProcessor>> processors;

        for (int i = 0; i < 3; ++i)
            processors.push_back (std::make_unique<ZunorAudioProcessor>());

        EXPECT_GE (zunor::test::threadsStartedSince (*baseline), 3);
        // Only the middle processor gets a session, so each round destroys processors with and
        // without one.
        processors[1]->getPortalSession();
        processors.clear();
        // Read straight after the destructors, so a thread merely told to stop but not yet joined
        // can still show up here.
        EXPECT_EQ (zunor::test::threadsStartedSince (*baseline), 0) << "round " << round;
    }
}
