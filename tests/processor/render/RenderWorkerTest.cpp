/*
 * Tests how the processor turns render requests into a current sound, from request through take,
 * render and publish to cancelling, retiring and caching. Some tests let the real worker thread
 * run and poll the status until it settles. The halted fixture ends that thread, so a test can
 * hold a job between take and publish and slip a newer request or a cancellation into the gap. The
 * access struct reaches the private state shared by both sides: request data under the state
 * mutex, and atomics that the audio thread reads. The last tests switch on the render cache in a
 * temporary profile and look at the files it writes.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/generators/DesignedSources.h"
#include "processor/render/RenderThread.h"
#include "storage/StorageManager.h"
#include "storage/StorageTestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Reaches into the render side so that tests can stand in for the worker and
// the audio thread.
struct RenderWorkerTestAccess
{
    using Request = ZunorAudioProcessor::RenderRequest;
    using RenderThread = ZunorAudioProcessor::RenderThread;

    // Ends the worker thread: requests then stay pending until a test takes
    // and publishes them itself, on its own thread.
    static void haltWorker (ZunorAudioProcessor& p)
    {
        // The thread is ended before the mutex is taken, so the lock is not held here while the
        // worker winds down.
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        // A job the worker had taken when it was stopped is never published, so nothing else would
        // clear its generation. Left in place, it would look like a render still in progress.
        p.renderWorker.generationInProgress = 0;
    }

    // Returns an empty optional when no request is pending. The RenderThread here is a temporary,
    // as in the other helpers, so whatever ties a take to its later publish is kept in the
    // processor and not in that object.
    static std::optional<Request> take (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return RenderThread { p }.takeRenderRequest();
    }

    // True means that the result became the current sound. False covers a stale, cancelled or
    // failed result, so tests tell these apart by the status text.
    static bool publish (ZunorAudioProcessor& p, const Request& request, std::shared_ptr<const zunor::RenderResult> result)
    {
        const std::lock_guard lock (p.stateMutex);
        return RenderThread { p }.publishRender (request, std::move (result));
    }

    // One pass of the worker's job: take, render, publish.
    static bool renderPending (ZunorAudioProcessor& p)
    {
        // Take and publish each lock for themselves, and this helper holds no lock while rendering
        // in between. False can mean that nothing was pending or that the result was not
        // published.
        auto job = take (p);

        if (! job.has_value())
            return false;

        return publish (p, *job, RenderThread { p }.renderRequestedSound (*job, {}));
    }

    // Renders without publishing, so a test can watch what the render alone does to shared values
    // such as the progress.
    static std::shared_ptr<const zunor::RenderResult> render (ZunorAudioProcessor& p, const Request& request)
    {
        return RenderThread { p }.renderRequestedSound (request, {});
    }

    static void lowerCancelFlag (ZunorAudioProcessor& p) { p.renderWorker.cancelFlag.store (false); }
    static void raiseCancelFlag (ZunorAudioProcessor& p) { p.renderWorker.cancelFlag.store (true); }

    // Calls the caching step directly with a render of the test's choice, without requesting or
    // publishing one first.
    static void cache (ZunorAudioProcessor& p, const zunor::RenderResult& render)
    {
        RenderThread { p }.cachePublishedRender (render);
    }

    static float progress (ZunorAudioProcessor& p) { return p.renderWorker.renderProgress.load(); }

    static std::uint64_t requestedGeneration (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.renderWorker.requestedGeneration;
    }

    // The labels are copied while the lock is held, so the list stays valid after retired takes
    // have been dropped.
    static std::vector<juce::String> retiredLabels (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        std::vector<juce::String> labels;

        for (const auto& retired : p.handOff.retiredTakes)
            labels.push_back (retired.take.label);

        return labels;
    }

    // Puts a render straight on the retired list, paired with the recipe of the present sound,
    // without publishing a successor first.
    static void retire (ZunorAudioProcessor& p, std::shared_ptr<const zunor::RenderResult> render)
    {
        const std::lock_guard lock (p.stateMutex);
        p.retireTake (p.captureRecipe(), std::move (render), "Previous take", -1);
    }

    static std::size_t retiredCount (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.handOff.retiredTakes.size();
    }

    // The audio thread's view.
    static void holdAsCurrent (ZunorAudioProcessor& p, const zunor::RenderResult* render) { p.handOff.currentRenderInUse.store (render); }
    // Gives the bare pointer without ownership. Tests compare it with a shared pointer they still
    // hold, which shows that the object itself was handed over and not a copy.
    static const zunor::RenderResult* published (ZunorAudioProcessor& p) { return p.handOff.publishedRender.load(); }
    // Reads and clears in one step, so a flag raised by one publish cannot be mistaken for that of
    // the next.
    static std::uint8_t takePublishedFlag (ZunorAudioProcessor& p) { return p.handOff.renderPublishedFlag.exchange (0); }
    static std::int32_t transportCommand (ZunorAudioProcessor& p) { return p.handOff.transportCommand.load(); }
    static std::uint8_t soundInstalled (ZunorAudioProcessor& p) { return p.handOff.soundInstalledFlag.load(); }
    static void setPlaying (ZunorAudioProcessor& p, bool on) { p.handOff.playing.store (on ? 1 : 0); }
    static void setPreviewMode (ZunorAudioProcessor& p, bool on) { p.handOff.previewMode.store (on ? 1 : 0); }
    static void setPreviewPending (ZunorAudioProcessor& p, bool on) { p.handOff.previewPending.store (on ? 1 : 0); }
    static void setWaitingForRender (ZunorAudioProcessor& p, bool on) { p.handOff.waitingForRender.store (on ? 1 : 0); }

    // Makes the render an audition of a prepared preset, which also becomes the published render.
    // The recipe is captured under the same lock, so sound and audio are registered together.
    static void startPreset (ZunorAudioProcessor& p, std::shared_ptr<const zunor::RenderResult> render)
    {
        const std::lock_guard lock (p.stateMutex);
        p.rememberPresetAudition (p.captureRecipe(), std::move (render));
    }
};

namespace
{
using Access = RenderWorkerTestAccess;

// The buffer has 480 frames whatever length is asked for. Length and render time are plain fields
// here, so a made render of "6.5 s" costs nothing and gives the status line exact numbers to show.
std::shared_ptr<const zunor::RenderResult> madeRender (double lengthSeconds, double renderMilliseconds)
{
    auto render = std::make_shared<zunor::RenderResult>();
    render->mix.setSize (2, 480);
    // Resizing an audio buffer does not promise zeroed samples, so the silence has to be written.
    render->mix.clear();
    render->lengthSeconds = lengthSeconds;
    render->renderMilliseconds = renderMilliseconds;
    return render;
}

// The flag is set and the mix stays without frames, as in a job that gave up before it had any
// audio.
std::shared_ptr<const zunor::RenderResult> cancelledRender()
{
    auto render = std::make_shared<zunor::RenderResult>();
    render->cancelled = true;
    return render;
}

// The condition is tested before the deadline, so one that already holds returns without sleeping.
// The limit of 120 seconds only bounds a test that would otherwise hang, and callers assert on the
// false it then returns.
bool waitUntil (const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

// Changes a copy of the present settings, so the other settings keep their values.
void setDuration (ZunorAudioProcessor& processor, double seconds)
{
    auto settings = processor.getRenderSettings();
    settings.duration = seconds;
    processor.setRenderSettings (settings);
}

// Capture, change and apply share one hold of the state mutex, so no other thread that takes it
// can alter the sound in between and have its edit overwritten. The callback runs under that lock
// too.
void applyToRecipe (ZunorAudioProcessor& processor, const std::function<void (ZunorAudioProcessor::Recipe&)>& change)
{
    const std::lock_guard lock (processor.getStateMutex());
    auto recipe = processor.captureRecipe();
    change (recipe);
    processor.applyRecipe (recipe);
}

// A key that is absent from a juce::var object reads as an empty value. A misspelt key would
// therefore give an empty text here, not an error.
juce::String statusOf (ZunorAudioProcessor& processor)
{
    return processor.getRenderStatus()["status"].toString();
}

// Covers the whole time a request is open, both while it waits to be taken and while its job runs.
bool isRendering (ZunorAudioProcessor& processor)
{
    return static_cast<bool> (processor.getRenderStatus()["rendering"]);
}

class RenderWorkerTest : public ::testing::Test
{
protected:
    // As a base class member this is set up before a processor in a derived fixture or a test
    // body, and torn down after it.
    juce::ScopedJuceInitialiser_GUI juce;
};

// The worker stands still; the test takes and publishes requests itself.
class HaltedRenderWorkerTest : public RenderWorkerTest
{
protected:
    // The members are built before this body runs, so the processor and its worker already exist
    // when the worker is halted.
    HaltedRenderWorkerTest() { Access::haltWorker (processor); }

    ZunorAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (RenderWorkerTest, OnlyTheNewestOfThreeQuickRequestsIsPublished)
{
    ZunorAudioProcessor processor;
    // A length of one second keeps the real render short.
    setDuration (processor, 1.0);

    // Building the processor and changing its settings may already have asked for renders, so the
    // test counts from here and not from zero.
    const auto before = Access::requestedGeneration (processor);

    for (int i = 0; i < 3; ++i)
        processor.requestRender (false);

    // The worker may have started on the first request before the later ones arrive, so the test
    // waits for the rendering state to end and not for one particular job.
    ASSERT_TRUE (waitUntil ([&] { return ! isRendering (processor); }));

    const auto status = processor.getRenderStatus();
    // Each request takes a number of its own even when it is overtaken: three calls move the
    // counter by three, while the rendered number jumps to the last.
    EXPECT_EQ (status["requested_generation"].toString(), juce::String (before + 3));
    EXPECT_EQ (status["rendered_generation"].toString(), status["requested_generation"].toString());
    EXPECT_FALSE (static_cast<bool> (status["worker_active"]));
    EXPECT_FLOAT_EQ (static_cast<float> (status["progress"]), 1.0f);
    // The measured render time differs from run to run, so only the text around it is compared.
    EXPECT_TRUE (status["status"].toString().startsWith ("Ready / 1.0 s / ")) << status["status"].toString();
    EXPECT_TRUE (status["status"].toString().endsWith (" s render"));

    const auto latest = processor.getLatestRender();
    ASSERT_NE (latest, nullptr);
    EXPECT_DOUBLE_EQ (latest->lengthSeconds, 1.0);
    EXPECT_EQ (Access::published (processor), latest.get());
}

TEST_F (RenderWorkerTest, DestroyingTheProcessorMidRenderEndsTheWorker)
{
    auto processor = std::make_unique<ZunorAudioProcessor>();
    // A sound of 30 seconds is meant to keep the worker busy long enough for the destructor to
    // meet it in the middle of a render.
    setDuration (*processor, 30.0);
    processor->requestRender (false);

    // A request alone would not do: the worker must have taken the job before the processor goes
    // away.
    ASSERT_TRUE (waitUntil ([&] { return static_cast<bool> (processor->getRenderStatus()["worker_active"]); }));
    // There is nothing to compare afterwards. The test passes when the destructor returns, which
    // needs the worker to give up its job.
    processor.reset();
}

TEST_F (RenderWorkerTest, TheIdleWorkerStillDropsUnheldRetiredTakes)
{
    ZunorAudioProcessor processor;
    // Withdraws a request that construction may have left open. The result is ignored because
    // there may be nothing to cancel.
    processor.cancelRender (Access::requestedGeneration (processor));
    auto render = madeRender (1.0, 1.0);
    // The render is held before it is retired, because an unheld one can be dropped at once.
    // Letting go only afterwards leaves the removal to the waiting worker.
    Access::holdAsCurrent (processor, render.get());
    Access::retire (processor, render);
    Access::holdAsCurrent (processor, nullptr);

    // No request wakes the worker: its timed wait does.
    EXPECT_TRUE (waitUntil ([&] { return Access::retiredCount (processor) == 0; }));
}

//==============================================================================
TEST_F (HaltedRenderWorkerTest, APublishedRenderBecomesTheCurrentSound)
{
    processor.requestRender (false);
    const auto job = Access::take (processor);
    ASSERT_TRUE (job.has_value());
    // No thread is running here, yet the worker counts as active: the state follows the job that
    // was taken, not the thread.
    EXPECT_TRUE (static_cast<bool> (processor.getRenderStatus()["worker_active"]));

    // The figures are chosen for the text below: 1250 milliseconds must appear as 1.25 s and the
    // length as 6.5 s.
    const auto render = madeRender (6.5, 1250.0);
    EXPECT_TRUE (Access::publish (processor, *job, render));

    EXPECT_EQ (processor.getStatusText(), "Ready / 6.5 s / 1.25 s render");
    EXPECT_EQ (processor.getLatestRender(), render);
    EXPECT_EQ (Access::published (processor), render.get());

    const auto status = processor.getRenderStatus();
    EXPECT_EQ (status["rendered_generation"].toString(), juce::String (job->generation));
    EXPECT_FALSE (static_cast<bool> (status["rendering"]));
    EXPECT_FALSE (static_cast<bool> (status["worker_active"]));
    EXPECT_FLOAT_EQ (static_cast<float> (status["progress"]), 1.0f);
}

TEST_F (HaltedRenderWorkerTest, RenderStatusListsItsKeysInOrder)
{
    processor.requestRender (false);
    const auto status = processor.getRenderStatus();
    // The pointer belongs to the status value, which therefore has to stay alive while the
    // properties are read.
    auto* object = status.getDynamicObject();
    ASSERT_NE (object, nullptr);

    const juce::StringArray expected { "requested_generation", "rendered_generation", "worker_active", "rendering",
                                       "progress", "status", "state_revision" };
    juce::StringArray keys;

    // A JUCE object keeps its properties in the order they were added, so the comparison checks
    // the order as well as the names.
    for (const auto& property : object->getProperties())
        keys.add (property.name.toString());

    EXPECT_EQ (keys, expected);
    EXPECT_EQ (status["requested_generation"].toString(), juce::String (Access::requestedGeneration (processor)));
    EXPECT_EQ (status["state_revision"].toString(), juce::String (processor.getStateRevision()));
    // A request that waits counts as rendering although no job has been taken, which is why the
    // two keys can differ.
    EXPECT_TRUE (static_cast<bool> (status["rendering"]));
    EXPECT_FALSE (static_cast<bool> (status["worker_active"]));
}

TEST_F (HaltedRenderWorkerTest, AStaleResultIsDiscardedAndTheNewerRequestProceeds)
{
    processor.requestRender (false);
    const auto first = Access::take (processor);
    ASSERT_TRUE (first.has_value());
    // The newer request arrives while the first job is out, so that job's generation is no longer
    // the requested one when it comes back.
    processor.requestRender (false);

    // The result itself is good. It is refused for its generation alone, and the rendering state
    // stays on because the second request still waits.
    EXPECT_FALSE (Access::publish (processor, *first, madeRender (2.0, 10.0)));
    EXPECT_EQ (processor.getLatestRender(), nullptr);
    EXPECT_TRUE (isRendering (processor));

    const auto second = Access::take (processor);
    ASSERT_TRUE (second.has_value());
    EXPECT_GT (second->generation, first->generation);
    EXPECT_TRUE (Access::publish (processor, *second, madeRender (2.0, 10.0)));
    EXPECT_NE (processor.getLatestRender(), nullptr);
}

TEST_F (HaltedRenderWorkerTest, CancellingAnOlderGenerationChangesNothing)
{
    processor.requestRender (false);
    const auto generation = Access::requestedGeneration (processor);
    const auto statusBefore = statusOf (processor);

    // A cancellation has to name exactly the requested generation. The numbers on either side of
    // it are refused, and the request can still be taken afterwards.
    EXPECT_FALSE (processor.cancelRender (generation - 1));
    EXPECT_FALSE (processor.cancelRender (generation + 1));
    EXPECT_TRUE (isRendering (processor));
    EXPECT_EQ (statusOf (processor), statusBefore);
    EXPECT_TRUE (Access::take (processor).has_value());
}

TEST_F (HaltedRenderWorkerTest, CancellingAPendingRequestKeepsThePreviousAudio)
{
    processor.requestRender (false);
    const auto generation = Access::requestedGeneration (processor);

    // Nobody has taken the request, so cancelling removes it and ends the rendering state at once.
    // No job has to report back.
    EXPECT_TRUE (processor.cancelRender (generation));
    EXPECT_EQ (statusOf (processor), "Render cancelled; previous successful audio retained.");
    EXPECT_FALSE (isRendering (processor));
    EXPECT_FALSE (Access::take (processor).has_value());

    // Nothing is left to cancel.
    EXPECT_FALSE (processor.cancelRender (generation));
}

TEST_F (HaltedRenderWorkerTest, CancellingTheRenderInProgressEndsInItsCancelledResult)
{
    processor.requestRender (false);
    // The taken job is dereferenced without a check, which relies on the request made just before
    // it. This first render is the audio that the cancellation must leave alone.
    ASSERT_TRUE (Access::publish (processor, *Access::take (processor), madeRender (2.0, 10.0)));
    const auto kept = processor.getLatestRender();

    processor.requestRender (false);
    const auto job = Access::take (processor);
    ASSERT_TRUE (job.has_value());

    // Cancelling a job that is already out only asks it to stop. The rendering state ends when its
    // cancelled result is handed in.
    EXPECT_TRUE (processor.cancelRender (job->generation));
    EXPECT_TRUE (isRendering (processor)) << "the job in progress still has to come back";

    EXPECT_FALSE (Access::publish (processor, *job, cancelledRender()));
    EXPECT_EQ (statusOf (processor), "Render cancelled. Previous audio kept.");
    EXPECT_FALSE (isRendering (processor));
    EXPECT_EQ (processor.getLatestRender(), kept);
}

TEST_F (HaltedRenderWorkerTest, ACancellationThatLeftNothingToRenderEndsTheRenderingState)
{
    processor.requestRender (false);
    const auto running = Access::take (processor);
    ASSERT_TRUE (running.has_value());

    // The newer request replaces the running job as the one wanted and is then cancelled while it
    // still waits. That leaves the older job out with nothing to follow it.
    processor.requestRender (false);
    EXPECT_TRUE (processor.cancelRender (Access::requestedGeneration (processor)));
    EXPECT_TRUE (isRendering (processor));

    EXPECT_FALSE (Access::publish (processor, *running, cancelledRender()));
    EXPECT_FALSE (isRendering (processor));
    // The text from cancelling the newer request stays. The older job's own cancelled result
    // closes the rendering state but does not write its message over it.
    EXPECT_EQ (statusOf (processor), "Render cancelled; previous successful audio retained.");
}

TEST_F (HaltedRenderWorkerTest, FailedRendersReportTheirMessageAndKeepThePreviousAudio)
{
    auto failed = std::make_shared<zunor::RenderResult>();
    // This result has no frames either, so the first case also shows that a message takes
    // precedence over the text for an empty render.
    failed->message = "Layer source trims must be finite positions from 0 to 1, with the end at or after the start.";

    struct Case
    {
        const char* what;
        std::shared_ptr<const zunor::RenderResult> result;
        juce::String status;
    };

    // A default result has neither message nor cancel mark. With no frames to play it is reported
    // like a cancelled one.
    const Case cases[] {
        { "message", failed, failed->message + " Previous audio kept." },
        { "cancelled", cancelledRender(), "Render cancelled. Previous audio kept." },
        { "no frames", std::make_shared<zunor::RenderResult>(), "Render cancelled. Previous audio kept." },
    };

    // One good render comes first, so that each failing case has previous audio to keep.
    processor.requestRender (false);
    ASSERT_TRUE (Access::publish (processor, *Access::take (processor), madeRender (2.0, 10.0)));
    const auto kept = processor.getLatestRender();

    for (const auto& c : cases)
    {
        processor.requestRender (false);
        EXPECT_FALSE (Access::publish (processor, *Access::take (processor), c.result)) << c.what;
        EXPECT_EQ (statusOf (processor), c.status) << c.what;
        EXPECT_EQ (processor.getLatestRender(), kept) << c.what;
        EXPECT_EQ (Access::published (processor), kept.get()) << c.what;
        EXPECT_FALSE (isRendering (processor)) << c.what;
    }
}

TEST_F (HaltedRenderWorkerTest, ASoundWithoutMainSourcePublishesNothing)
{
    // Takes the main source away but leaves the rest of the recipe as it was.
    applyToRecipe (processor, [] (auto& recipe) { recipe.mainSource = {}; });

    processor.requestRender (false);
    EXPECT_FALSE (Access::renderPending (processor));
    // The text shows that the pass really took the request and failed on the missing source, since
    // the false above could also mean that nothing was pending.
    EXPECT_EQ (statusOf (processor), "No source audio is loaded.");
    EXPECT_EQ (processor.getLatestRender(), nullptr);

    // A made render is published past the render step, which would fail without a source. The same
    // failure below then has earlier audio to keep, and its text says so.
    processor.requestRender (false);
    const auto job = Access::take (processor);
    ASSERT_TRUE (job.has_value());
    ASSERT_TRUE (Access::publish (processor, *job, madeRender (2.0, 10.0)));
    const auto kept = processor.getLatestRender();

    processor.requestRender (false);
    EXPECT_FALSE (Access::renderPending (processor));
    EXPECT_EQ (statusOf (processor), "No source audio is loaded. Previous audio kept.");
    EXPECT_EQ (processor.getLatestRender(), kept);
}

TEST_F (HaltedRenderWorkerTest, TheRequestStatusTellsWhetherPreparedLayersCanBeReused)
{
    setDuration (processor, 1.0);
    processor.requestRender (false);
    EXPECT_EQ (statusOf (processor), "Preparing source layers...") << "nothing is prepared yet";
    // This needs a real render: the prepared layers checked below are a product of the render
    // step, and made renders carry none.
    ASSERT_TRUE (Access::renderPending (processor)) << statusOf (processor);
    ASSERT_NE (processor.getLatestRender()->preparedLayers, nullptr);

    processor.requestRender (false);
    // The sound has not changed since the last render, so its prepared layers serve again and the
    // text differs.
    EXPECT_EQ (statusOf (processor), "Ready to play / updating waveform...");
    ASSERT_TRUE (Access::renderPending (processor)) << statusOf (processor);

    // A different source for the first layer makes the prepared layers unfit for reuse, so the
    // status has to go back to preparing.
    const auto other = zunor::makeSharedSourceAudio (zunor::generateDesignedSource (1, 48000.0, 99u, 3));
    applyToRecipe (processor, [&] (auto& recipe)
    {
        zunor::SourceSlot slot;
        slot.audio = other;
        slot.palette = 1;
        recipe.layerSources[0] = slot;
    });

    processor.requestRender (false);
    EXPECT_EQ (statusOf (processor), "Preparing source layers...");
}

TEST_F (HaltedRenderWorkerTest, OnlyTheNewestRequestReportsProgress)
{
    setDuration (processor, 1.0);
    processor.requestRender (false);
    // The older job is taken before the next request arrives, so it holds a generation that is no
    // longer wanted.
    const auto older = Access::take (processor);
    ASSERT_TRUE (older.has_value());
    processor.requestRender (false);
    EXPECT_FLOAT_EQ (Access::progress (processor), 0.0f);

    // Let the older job run to its end as if it had missed the cancellation.
    Access::lowerCancelFlag (processor);
    // Success proves that the older job ran to its end. Progress staying at 0 is therefore a
    // matter of its generation, not of an early stop.
    ASSERT_TRUE (Access::render (processor, *older)->succeeded());
    EXPECT_FLOAT_EQ (Access::progress (processor), 0.0f);

    const auto newest = Access::take (processor);
    ASSERT_TRUE (newest.has_value());
    ASSERT_TRUE (Access::render (processor, *newest)->succeeded());
    EXPECT_FLOAT_EQ (Access::progress (processor), 1.0f);
}

TEST_F (HaltedRenderWorkerTest, OnlyAPlayWhenReadyRequestSwitchesRunningPlayback)
{
    struct Case
    {
        const char* what;
        bool playWhenReady;
        bool playing;
        bool preview;
        std::uint8_t flag;
    };

    // The flag needs all three conditions at once: play when ready was asked for, playback is
    // running, and no preview is on. Each later case breaks one of them.
    const Case cases[] {
        { "play when ready while playing", true, true, false, 1 },
        { "not asked", false, true, false, 0 },
        { "not playing", true, false, false, 0 },
        { "previewing", true, true, true, 0 },
    };

    for (const auto& c : cases)
    {
        Access::setPlaying (processor, c.playing);
        Access::setPreviewMode (processor, c.preview);
        processor.requestRender (c.playWhenReady);
        ASSERT_TRUE (Access::publish (processor, *Access::take (processor), madeRender (2.0, 10.0))) << c.what;
        // Reading also clears the flag. Otherwise the 1 from the first case would still be there
        // in the second, which expects 0.
        EXPECT_EQ (Access::takePublishedFlag (processor), c.flag) << c.what;
    }
}

TEST_F (HaltedRenderWorkerTest, PublishingRetiresThePreviousTakeAndThePresetAudition)
{
    processor.requestRender (false);
    const auto first = madeRender (2.0, 10.0);
    ASSERT_TRUE (Access::publish (processor, *Access::take (processor), first));

    const auto audition = madeRender (3.0, 10.0);
    // Starting the audition replaces the first render as the published one, so the next publish
    // has two older renders to put away.
    Access::startPreset (processor, audition);
    EXPECT_EQ (Access::published (processor), audition.get());

    // The audio thread still plays the first render.
    Access::holdAsCurrent (processor, first.get());
    processor.requestRender (false);
    const auto second = madeRender (2.0, 10.0);
    ASSERT_TRUE (Access::publish (processor, *Access::take (processor), second));

    EXPECT_EQ (Access::published (processor), second.get());
    // The first render is still held and must stay on the list. The audition is held by nobody, so
    // only one label remains.
    EXPECT_EQ (Access::retiredLabels (processor), std::vector<juce::String> { "Previous take" })
        << "the unheld audition is dropped at once";

    // Now the audition is the one held. The earlier renders are free, so the next publish leaves
    // the audition alone on the list, under its own label.
    Access::holdAsCurrent (processor, audition.get());
    Access::startPreset (processor, audition);
    processor.requestRender (false);
    ASSERT_TRUE (Access::publish (processor, *Access::take (processor), madeRender (2.0, 10.0)));
    EXPECT_EQ (Access::retiredLabels (processor), std::vector<juce::String> { "Prepared preset audition" });
}

TEST_F (HaltedRenderWorkerTest, TheStatusLineNamesWhatTheUserWaitsFor)
{
    struct Case
    {
        const char* what;
        bool previewPending;
        bool waiting;
        bool tempo;
        double bpm;
        double bars;
        juce::String expectedSuffix;
    };

    // At most 32 bars can be set; at 60 BPM in 4/4 they last 128 s.
    const Case cases[] {
        { "seconds", false, false, false, 120.0, 4.0, "" },
        { "bars within the limits", false, false, true, 120.0, 4.0, "" },
        { "too long", false, false, true, 60.0, 32.0, " / Length limited to 120 s." },
        { "too short", false, false, true, 300.0, 1.0, " / Length limited to 1 s." },
    };

    processor.requestRender (false);
    // Taken from the render status, which serves as the bare text. The length note is what
    // getStatusText adds to it.
    const auto base = statusOf (processor);

    for (const auto& c : cases)
    {
        applyToRecipe (processor, [&] (auto& recipe)
        {
            recipe.timing.tempoEnabled = c.tempo;
            recipe.timing.tempoFollowHost = true;
            recipe.timing.tempoBpm = c.bpm;
            recipe.timing.tempoBars = c.bars;
        });

        EXPECT_EQ (processor.getStatusText(), base + c.expectedSuffix) << c.what;
    }

    // The waiting texts replace the whole line, and the length note from the last case goes with
    // it. With both flags on, the preview text wins over the queued playback.
    Access::setWaitingForRender (processor, true);
    EXPECT_EQ (processor.getStatusText(), "Preparing sound / playback trigger queued...");
    Access::setPreviewPending (processor, true);
    EXPECT_EQ (processor.getStatusText(), "Preparing source preview...");
}

//==============================================================================
TEST_F (HaltedRenderWorkerTest, InitRendersAndInstallsTheInitSound)
{
    std::atomic<float> progress { 0.0f };
    // Init renders on the calling thread and installs its own result, so it works although the
    // worker is halted.
    const auto result = processor.initialiseZunor (nullptr, &progress);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_FLOAT_EQ (progress.load(), 1.0f);
    // Unlike a published request, Init shows no render time after the length.
    EXPECT_EQ (processor.getStatusText(), "Ready / 8.0 s");
    EXPECT_EQ (processor.getUndoLabel(), "Init VCO zunor");
    EXPECT_EQ (Access::transportCommand (processor), 2);
    EXPECT_EQ (Access::soundInstalled (processor), 1);
    EXPECT_FALSE (isRendering (processor));
    EXPECT_FALSE (Access::take (processor).has_value()) << "no older request may replace Init";

    const auto latest = processor.getLatestRender();
    ASSERT_NE (latest, nullptr);
    EXPECT_EQ (Access::published (processor), latest.get());
    EXPECT_NEAR (latest->lengthSeconds, 8.0, 1.0e-9);
    // Equal numbers mark the Init sound as up to date, with no request left that could still
    // replace it.
    EXPECT_EQ (processor.getRenderStatus()["rendered_generation"].toString(),
               processor.getRenderStatus()["requested_generation"].toString());

    // The lock comes this late because helpers used above, such as take, lock for themselves. It
    // is needed here for reading the recipe.
    const std::lock_guard lock (processor.getStateMutex());
    const auto recipe = processor.captureRecipe();
    EXPECT_EQ (recipe.presetName, "Init VCO zunor");
    EXPECT_EQ (recipe.presetKey, "init:vco");
    EXPECT_EQ (recipe.settings.layers[0].engine, 5);
    EXPECT_TRUE (recipe.settings.layers[0].enabled);
    EXPECT_FALSE (recipe.settings.layers[1].enabled);
    EXPECT_FLOAT_EQ (recipe.settings.master, -6.0f);

    // Init leaves each layer without a source of its own.
    for (const auto& slot : recipe.layerSources)
        EXPECT_FALSE (slot.has_value());
}

TEST_F (HaltedRenderWorkerTest, CancelledInitKeepsTheSound)
{
    // The flag is raised before the call, so Init meets the cancellation whatever its speed.
    const std::atomic<bool> cancel { true };
    const auto revision = processor.getStateRevision();

    const auto result = processor.initialiseZunor (&cancel, nullptr);
    EXPECT_EQ (result.getErrorMessage(), "Init cancelled. Previous sound kept.");
    // An unchanged revision together with no undo step shows that the cancelled Init never touched
    // the sound, not even for a moment.
    EXPECT_EQ (processor.getStateRevision(), revision);
    EXPECT_FALSE (processor.canUndo());

    const std::lock_guard lock (processor.getStateMutex());
    EXPECT_TRUE (processor.captureRecipe().presetName.isEmpty());
}

TEST_F (HaltedRenderWorkerTest, InitGivesWayToAnEditMadeWhileItRendered)
{
    // The edit has to land while Init renders: after its first progress
    // report and before its last. A try that missed the window is repeated.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        // Fresh for each attempt: a value left at 1 by an earlier Init would end the wait at once
        // and close the window.
        std::atomic<float> progress { 0.0f };
        juce::Result result = juce::Result::ok();
        // The thread writes the result, and the test reads it only after the join, so the plain
        // variable needs no lock.
        std::thread job ([&] { result = processor.initialiseZunor (nullptr, &progress); });

        ASSERT_TRUE (waitUntil ([&] { return progress.load() > 0.0f; }));
        bool edited = false;

        {
            // The progress is checked again under the state mutex, and the edit follows under the
            // same hold.
            const std::lock_guard lock (processor.getStateMutex());

            if (progress.load() < 1.0f)
            {
                auto settings = processor.captureRecipe().settings;
                // Moves the width to the far side of 0.5, so the edit is a real change from any
                // starting value: 0.3 becomes 0.9, and 0.8 becomes 0.1.
                settings.width = settings.width < 0.5f ? 0.9f : 0.1f;
                processor.applyEditedSettings (settings);
                edited = true;
            }
        }

        job.join();

        if (! edited)
            continue;

        EXPECT_EQ (result.getErrorMessage(), "The sound changed while preparing Init. Your newer sound was kept.");
        EXPECT_EQ (processor.getUndoLabel(), "Adjust sound");

        const std::lock_guard lock (processor.getStateMutex());
        EXPECT_TRUE (processor.captureRecipe().presetName.isEmpty());
        return;
    }

    // Missing the window ten times says something about the speed of the machine and not about the
    // code, so the test is skipped and does not fail.
    GTEST_SKIP() << "Init never rendered long enough to be overtaken.";
}

//==============================================================================
namespace
{
// The render cache switched on in a temporary profile.
class RenderCacheWorkerTest : public RenderWorkerTest
{
protected:
    // The temporary home is a member and exists before SetUp runs, so the setting is written
    // there.
    void SetUp() override { ASSERT_TRUE (zunor::StorageManager ({}).setCacheEnabled (true).wasOk()); }

    // Looks for cache files directly in the folder and not in folders below it.
    juce::Array<juce::File> previews() const
    {
        return home.data.getChildFile ("Render Cache").findChildFiles (juce::File::findFiles, false, "*.vqcache");
    }

    // Outlives a processor declared in a test body, so the worker is gone before the temporary
    // profile is.
    zunor::storagetest::TemporaryHome home;
};
} // namespace

TEST_F (RenderCacheWorkerTest, EachRenderReplacesTheProcessorsOnePreview)
{
    ZunorAudioProcessor processor;

    // Two lengths make the second file distinguishable from the first, so the length read back
    // shows which render it holds.
    for (const auto seconds : { 1.0, 1.5 })
    {
        setDuration (processor, seconds);
        processor.requestRender (false);
        // The rendering state alone is not enough to wait for: the preview is cached after the
        // publish, and only the status text tells that the file is written.
        ASSERT_TRUE (waitUntil ([&] { return ! isRendering (processor) && statusOf (processor) == "Processed preview cached"; }))
            << statusOf (processor);

        const auto files = previews();
        // In the second round a count of 1 means that the new preview took the place of the old
        // one.
        ASSERT_EQ (files.size(), 1) << seconds;
        EXPECT_TRUE (files[0].getFileName().startsWith ("Zunor-preview-"));
        // The prefix "Zunor-preview-" has 14 characters, and 32 more follow it.
        EXPECT_EQ (files[0].getFileNameWithoutExtension().length(), 14 + 32);

        zunor::RenderResult read;
        ASSERT_TRUE (zunor::StorageManager ({}).readRenderCache (files[0], read, nullptr, {}).wasOk());
        EXPECT_EQ (read.mix.getNumSamples(), processor.getLatestRender()->mix.getNumSamples());
        EXPECT_DOUBLE_EQ (read.lengthSeconds, seconds);
    }
}

TEST_F (RenderCacheWorkerTest, ARaisedCancelFlagWritesNothing)
{
    ZunorAudioProcessor processor;
    Access::haltWorker (processor);
    // The worker ran until it was halted and may have cached a render of its own, which would
    // spoil the counts below.
    for (const auto& file : previews())
        file.deleteFile();

    const auto statusBefore = statusOf (processor);
    const auto render = madeRender (0.01, 1.0);
    Access::raiseCancelFlag (processor);
    Access::cache (processor, *render);
    EXPECT_EQ (previews().size(), 0);
    EXPECT_EQ (statusOf (processor), statusBefore);

    // The same call with the same render now writes a file, which shows that the raised flag alone
    // had stopped it.
    Access::lowerCancelFlag (processor);
    Access::cache (processor, *render);
    EXPECT_EQ (previews().size(), 1);
    EXPECT_EQ (statusOf (processor), "Processed preview cached");

    // A failed write is told in the status.
    auto silent = *render;
    // One channel in place of two makes the dimensions invalid. The change is made to a copy
    // because the shared render is const.
    silent.mix.setSize (1, 480);
    Access::cache (processor, silent);
    EXPECT_EQ (statusOf (processor), "Processed render dimensions are invalid.");
}
