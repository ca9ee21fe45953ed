/*
 * Runs the native job runner through whole jobs and checks what it reports: a worker starts on its
 * own thread, leaves an answer and perhaps a publication step, and a later poll or start on the
 * test's thread publishes the outcome. Most tests drive the fixture's Impl directly, while the
 * agent tests go through Commands and its status calls. Gates and promises hold a worker at a
 * known point, so a running state can be inspected without racing it. File choosers are recorded
 * by the fixture and answered by hand, which lets an answer come late, or after its command set is
 * gone.
 */
#include "workflow/WorkflowTestFixture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace zunor::workflowtest
{
namespace
{
// These sentences are compared word for word with the runner's messages, so rewording one in the
// runner means changing it here as well.
constexpr const char* alreadyRunning = "A native workflow is already running; cancel it or wait for completion";
constexpr const char* finishFirst = "Finish or cancel the current native workflow first";
constexpr const char* workerStarted = "Native worker started; previous successful audio remains available";
constexpr const char* chooseDestination = "Choose a native destination or cancel";
constexpr const char* chooserDismissed = "Native chooser cancelled; existing files and sound retained";
constexpr const char* chooserCancelledByTask = "Native chooser cancelled; existing sound and files retained";
constexpr const char* workerFailed = "Native worker failed; previous sound retained";
constexpr const char* cancelledBeforePublication = "Native workflow cancelled before publication; previous sound retained";
constexpr const char* publicationFailed = "Native publication failed; previous successful audio retained";
constexpr const char* commitRunning = "This native commit cannot be interrupted; wait for its actual result";

juce::var taskCancel()
{
    return object ({ { "command", "task.cancel" } });
}

// Starts `worker` and lets the runner publish it.
juce::var runToEnd (Impl& impl, const juce::String& command, Impl::Worker worker, bool cancellable = true)
{
    // The 0 asks the runner for its next free job id; any other number would be used as the id
    // itself.
    impl.start (command, std::move (worker), 0, cancellable);
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE (waitForWorker (impl));
    impl.poll();
    return impl.lastResult;
}

// On Linux the nice value belongs to the single thread, so giving PRIO_PROCESS a thread id reads
// that thread and not the whole process.
int niceOf (pid_t thread)
{
    errno = 0;
    return getpriority (PRIO_PROCESS, static_cast<id_t> (thread));
}
} // namespace

using WorkflowJobRunnerTest = WorkflowTest;

TEST_F (WorkflowJobRunnerTest, OneJobAtATimeKeepsTheFirstJobsIdAndStatus)
{
    Gate gate;
    // The worker waits at the gate, so every check before the release sees a job that is still
    // running.
    const auto first = impl->start ("preset.list", [&gate] { gate.wait(); return okAnswer ("preset.list"); }, 0, true);

    EXPECT_TRUE (isPendingResult (first));
    EXPECT_EQ (first["command"].toString(), "preset.list");
    EXPECT_EQ (first["message"].toString(), workerStarted);
    EXPECT_EQ (static_cast<juce::int64> (first["jobId"]), 1);
    EXPECT_EQ (static_cast<juce::int64> (first["data"]["jobId"]), 1);
    EXPECT_EQ (first["data"]["status"].toString(), "running");
    EXPECT_FALSE (static_cast<bool> (first["chooser"]));
    EXPECT_TRUE (impl->isActive());

    // Read again only after the first job is published, so a second worker that was queued instead
    // of dropped would have had its chance to run.
    auto secondRan = false;
    const auto second = impl->start ("export", [&secondRan] { secondRan = true; return okAnswer ("export"); }, 0, true);
    EXPECT_FALSE (static_cast<bool> (second["ok"]));
    EXPECT_EQ (second["command"].toString(), "export");
    EXPECT_EQ (second["message"].toString(), alreadyRunning);

    // The continuation is empty because it must not be reached: the refusal comes before a dialog
    // is requested, which the empty request list confirms.
    const auto chooser = impl->choose ("export", "Export", "*.wav", true, false, {});
    EXPECT_EQ (chooser["message"].toString(), finishFirst);
    EXPECT_TRUE (choosers.requests.empty());

    // The refused start and the refused chooser use up no id. The count stays at 1, and the next
    // accepted job below gets 2.
    EXPECT_EQ (impl->jobId, 1);
    EXPECT_EQ (impl->jobCommand, "preset.list");
    EXPECT_EQ (impl->statusWord, "running");

    gate.release();
    ASSERT_TRUE (waitForWorker (*impl));
    impl->poll();

    EXPECT_FALSE (secondRan);
    EXPECT_FALSE (impl->isActive());
    EXPECT_EQ (impl->statusWord, "completed");
    // This worker never reports progress, so the 1.0 comes from the runner on completion.
    EXPECT_EQ (impl->progress.load(), 1.0f);
    EXPECT_EQ (impl->lastResult["native_status"].toString(), "completed");

    // The next job takes the next id, or the one it is given.
    impl->start ("export", [] { return okAnswer ("export"); }, 0, true);
    EXPECT_EQ (impl->jobId, 2);
    ASSERT_TRUE (waitForWorker (*impl));
    // No poll comes between the finished export and this start, which therefore has to publish the
    // export first. The worker captures nothing, so it may still be running when the test body
    // ends.
    impl->start ("preset.save", [] { return okAnswer ("preset.save"); }, 40, false);
    EXPECT_EQ (impl->jobId, 40);
}

TEST_F (WorkflowJobRunnerTest, AFinishedJobIsPublishedBeforeTheNextStarts)
{
    auto published = false;
    impl->start ("source.edit", [this, &published]
    {
        // The worker only stores this step. It is run later by whoever publishes the job, which is
        // why the flag is still false once the worker has ended.
        impl->publication = [&published] { published = true; return okAnswer ("source.edit"); };
        return okAnswer ("source.edit");
    }, 0, true);
    ASSERT_TRUE (waitForWorker (*impl));
    EXPECT_FALSE (published);

    // There is no poll before this call, so start itself must publish the waiting job. Otherwise
    // the edit's publication would be lost when the new job takes over.
    impl->start ("export", [] { return okAnswer ("export"); }, 0, true);
    EXPECT_TRUE (published);
    EXPECT_EQ (impl->statusWord, "running");
    // Starting also clears the answer just published, so an earlier job's result cannot be taken
    // for that of the running one.
    EXPECT_TRUE (impl->lastResult.isVoid());

    {
        // The stage text is shared with the worker thread, so it is read under its mutex.
        const std::lock_guard lock (impl->stageMutex);
        EXPECT_EQ (impl->stage, "Preparing");
    }
}

TEST_F (WorkflowJobRunnerTest, FailuresOfWorkersAndPublicationsBecomeFailedAnswers)
{
    // One way for a job to fail. An empty publication means the worker leaves no such step, and
    // message is the exact sentence expected in the answer.
    struct Case
    {
        const char* what;
        std::function<juce::var()> worker;
        std::function<juce::var()> publication;
        const char* message;
    };

    // A worker that succeeds, so a failure in its case can come only from the publication step.
    const auto ok = [] { return okAnswer ("sustain.apply"); };
    // An exception derived from std::exception carries text, which becomes the message. A thrown
    // int has none, so a fixed sentence takes its place, and that sentence differs between the
    // worker and the publication.
    const Case cases[] {
        { "standard worker exception", [] () -> juce::var { throw std::runtime_error ("Disk is full."); }, {},
          "Disk is full." },
        { "other worker exception", [] () -> juce::var { throw 7; }, {}, workerFailed },
        { "standard publication exception", ok, [] () -> juce::var { throw std::runtime_error ("Stale source."); },
          "Stale source." },
        { "other publication exception", ok, [] () -> juce::var { throw 7; }, publicationFailed },
        { "publication answer replaces the worker's", ok,
          [] { return workflowError ("sustain.apply", "The source layer changed. Previous audio kept."); },
          "The source layer changed. Previous audio kept." },
    };

    for (const auto& c : cases)
    {
        // The worker holds a reference to the loop's case, which is valid because runToEnd waits
        // for the worker before it returns.
        const auto result = runToEnd (*impl, "sustain.apply", [this, &c]
        {
            if (c.publication)
                impl->publication = c.publication;

            // An exception leaves the worker here on its own thread, so the runner has to catch it
            // there and turn it into an answer.
            return c.worker();
        });

        EXPECT_FALSE (static_cast<bool> (result["ok"])) << c.what;
        // An exception names no command, so in those cases the runner must fill in the one the job
        // was started with.
        EXPECT_EQ (result["command"].toString(), "sustain.apply") << c.what;
        EXPECT_EQ (result["message"].toString(), c.message) << c.what;
        EXPECT_EQ (impl->statusWord, "failed") << c.what;
        EXPECT_EQ (result["native_status"].toString(), "failed") << c.what;
    }
}

TEST_F (WorkflowJobRunnerTest, CancellingDecidesByTheCommitMarkerAndThePublicationStep)
{
    // Cancelled while running: the finished job's publication is skipped.
    {
        Gate gate;
        auto published = false;
        impl->start ("scene.store", [this, &gate, &published]
        {
            gate.wait();
            // Set only after the cancel has arrived, since the gate opens later. The runner must
            // therefore check the flag when publishing, not when the step is stored.
            impl->publication = [&published] { published = true; return okAnswer ("scene.store"); };
            return okAnswer ("scene.store");
        }, 0, true);

        const auto cancelled = impl->dispatch (taskCancel());
        EXPECT_TRUE (static_cast<bool> (cancelled["ok"]));
        // Cancelling a running worker just raises a flag. The job stays busy until the worker
        // returns and the outcome is published.
        EXPECT_TRUE (static_cast<bool> (cancelled["data"]["busy"]));
        EXPECT_TRUE (impl->cancelFlag.load());

        gate.release();
        ASSERT_TRUE (waitForWorker (*impl));
        impl->poll();

        EXPECT_FALSE (published);
        EXPECT_EQ (impl->statusWord, "cancelled");
        EXPECT_EQ (impl->lastResult["message"].toString(), cancelledBeforePublication);
    }

    // After the commit marker the job finishes as it would have.
    {
        Gate gate;
        // Tells the test that beginCommit has run. Without it the cancel could arrive before the
        // marker and be accepted.
        std::promise<void> committed;
        auto published = false;
        impl->start ("export", [this, &gate, &committed, &published]
        {
            impl->beginCommit();
            committed.set_value();
            gate.wait();
            impl->publication = [&published] { published = true; return okAnswer ("export"); };
            return okAnswer ("export");
        }, 0, true);

        committed.get_future().wait();
        const auto refused = impl->dispatch (taskCancel());
        EXPECT_FALSE (static_cast<bool> (refused["ok"]));
        EXPECT_EQ (refused["message"].toString(), commitRunning);
        // A refused cancel must leave the flag down, because the block above shows that a raised
        // flag costs the job its publication.
        EXPECT_FALSE (impl->cancelFlag.load());

        gate.release();
        ASSERT_TRUE (waitForWorker (*impl));
        impl->poll();
        EXPECT_TRUE (published);
        EXPECT_EQ (impl->statusWord, "completed");
    }

    // A job started as not cancellable refuses at once.
    {
        Gate gate;
        // Needs no signal from the worker: the refusal is fixed by the last argument, whether or
        // not the worker has begun.
        impl->start ("preset.save", [&gate] { gate.wait(); return okAnswer ("preset.save"); }, 0, false);
        EXPECT_EQ (impl->dispatch (taskCancel())["message"].toString(), commitRunning);
        gate.release();
        // Not polled here; the next start publishes this job before it takes over.
        ASSERT_TRUE (waitForWorker (*impl));
    }

    // A worker that sees the flag answers its own cancellation; one that
    // succeeds anyway and leaves no publication completes.
    for (const auto succeed : { false, true })
    {
        Gate gate;
        impl->start ("source.list", [this, &gate, succeed]
        {
            gate.wait();

            // The flag is raised before the gate opens, so it is set in both rounds and succeed
            // alone picks the branch.
            if (impl->cancelFlag.load() && ! succeed)
                return workflowError ("source.list", "Source listing cancelled.");

            return okAnswer ("source.list");
        }, 0, true);

        impl->dispatch (taskCancel());
        gate.release();
        ASSERT_TRUE (waitForWorker (*impl));
        impl->poll();
        // With succeed false the worker returns an error, yet the status is "cancelled" and not
        // "failed", because the flag was raised. With succeed true the same flag changes nothing.
        EXPECT_EQ (impl->statusWord, succeed ? "completed" : "cancelled");
    }
}

TEST_F (WorkflowJobRunnerTest, ACreatedLayerBecomesTheSelectionOfAValidWorkspace)
{
    // Workspace 0 is Zunor and workspace 1 is Vedazar; the cases below pick their layers from
    // these two sets.
    enableOnly (processor, 0, { 0, 1, 4 });
    enableOnly (processor, 1, { 0, 3 });

    struct Case
    {
        const char* what;
        bool ok;
        juce::var data;
        // The selection expected in each workspace once the case has run, including the one it
        // does not touch.
        std::vector<int> zunor, vedazar;
        int focused; // -1: the answer gains no selection
    };

    // The order matters, as selections carry over: both begin at layer 0, the first case moves
    // Vedazar to 3, the second moves Zunor to 4, and the rest must leave 4 and 3 alone. Several
    // rejected cases name an enabled layer so that one fault decides: "1" fails only for being
    // text, layer 1 without a workspace must not count as workspace 0, and layer 0 in Vedazar is
    // held back only by the failed job.
    const Case cases[] {
        { "Vedazar layer 3", true, object ({ { "createdLayer", 3 }, { "workspace", 1 } }), { 0 }, { 3 }, 3 },
        { "Zunor layer 4", true, object ({ { "createdLayer", 4 }, { "workspace", 0 } }), { 4 }, { 3 }, 4 },
        { "layer 9", true, object ({ { "createdLayer", 9 }, { "workspace", 0 } }), { 4 }, { 3 }, -1 },
        { "layer -1", true, object ({ { "createdLayer", -1 }, { "workspace", 1 } }), { 4 }, { 3 }, -1 },
        { "workspace 2", true, object ({ { "createdLayer", 1 }, { "workspace", 2 } }), { 4 }, { 3 }, -1 },
        { "layer as text", true, object ({ { "createdLayer", "1" }, { "workspace", 0 } }), { 4 }, { 3 }, -1 },
        { "no workspace", true, object ({ { "createdLayer", 1 } }), { 4 }, { 3 }, -1 },
        { "failed job", false, object ({ { "createdLayer", 0 }, { "workspace", 1 } }), { 4 }, { 3 }, -1 },
    };

    // Both selections start out as the lowest enabled layer.
    impl->selectedLayers (0);
    impl->selectedLayers (1);

    for (const auto& c : cases)
    {
        const auto outcome = c.ok ? juce::Result::ok() : juce::Result::fail ("All eight native layers are in use");
        const auto result = runToEnd (*impl, "layer.add", [&c, outcome] { return workflowResult ("layer.add", outcome, c.data); });

        EXPECT_EQ (impl->selections[0], c.zunor) << c.what;
        EXPECT_EQ (impl->selections[1], c.vedazar) << c.what;

        if (c.focused < 0)
        {
            // Reads through the data object, so the failed case also relies on its data being
            // carried in the answer.
            EXPECT_FALSE (result["data"].getDynamicObject()->hasProperty ("focusedLayer")) << c.what;
            continue;
        }

        EXPECT_EQ (static_cast<int> (result["data"]["focusedLayer"]), c.focused) << c.what;
        // The new layer replaces the selection instead of joining it: for focused 3 the list is
        // just 3.
        EXPECT_EQ (result["data"]["selection"], juce::var (layerList ({ c.focused }))) << c.what;
    }
}

TEST_F (WorkflowJobRunnerTest, ChoosersEndByTheirAnswer)
{
    struct Case
    {
        const char* what;
        // An empty file stands for a dialog closed without a choice.
        juce::File chosen;
        std::function<juce::var (const juce::File&, juce::int64)> continuation;
        const char* status;
        const char* message;
    };

    const auto file = data.file ("Take.wav");
    // The dismissed case has a continuation that would answer ok, so a "cancelled" status shows
    // that its answer was not used.
    const Case cases[] {
        { "dismissed", {}, [] (const juce::File&, juce::int64) { return okAnswer ("export"); }, "cancelled", chooserDismissed },
        { "answered ok", file, [] (const juce::File&, juce::int64) { return okAnswer ("curve.load"); }, "completed",
          "Native workflow completed" },
        { "answered with a refusal", file,
          [] (const juce::File&, juce::int64) { return workflowError ("export", "Choose mix, layer or stems"); }, "failed",
          "Choose mix, layer or stems" },
    };

    for (const auto& c : cases)
    {
        // The two flags ask for a save dialog and not a folder dialog, as the recorded request
        // confirms below.
        const auto pending = impl->choose ("export", "Export your zunor", "*.wav", true, false, c.continuation);
        EXPECT_TRUE (isPendingResult (pending)) << c.what;
        EXPECT_TRUE (static_cast<bool> (pending["chooser"])) << c.what;
        EXPECT_EQ (pending["message"].toString(), chooseDestination) << c.what;
        EXPECT_EQ (pending["data"]["status"].toString(), "choosing") << c.what;
        EXPECT_TRUE (impl->isActive()) << c.what;

        // Refers into the request list, so it is used up before the next choose adds another
        // entry.
        const auto& request = choosers.requests.back();
        EXPECT_EQ (request.title, "Export your zunor");
        EXPECT_EQ (request.patterns, "*.wav");
        EXPECT_TRUE (request.saveMode);
        EXPECT_FALSE (request.folderMode);

        // The outcome is checked straight after this call with no poll, so a continuation's direct
        // answer must settle the job at once.
        choosers.answerLast (c.chosen);
        EXPECT_FALSE (impl->isActive()) << c.what;
        EXPECT_EQ (impl->statusWord, c.status) << c.what;
        EXPECT_EQ (impl->lastResult["message"].toString(), c.message) << c.what;
    }

    // A continuation that starts the job hands it the chooser's id.
    const auto pending = impl->choose ("export", "Export", "*.wav", true, false, [this] (const juce::File&, juce::int64 id)
    {
        // Passing the id on keeps the number already announced with the pending answer. With 0 the
        // job would take a new one, and a caller waiting on the announced id would miss the
        // result.
        return impl->start ("export", [] { return okAnswer ("export"); }, id, false);
    });
    const auto announced = static_cast<juce::int64> (pending["jobId"]);
    choosers.answerLast (file);
    // The start made inside the continuation must not be refused as a second job, so the chooser
    // has to stop counting as active first. The status moves on only with publishing, so this
    // holds even if the worker has already returned.
    EXPECT_EQ (impl->statusWord, "running");
    EXPECT_EQ (impl->jobId, announced);
    ASSERT_TRUE (waitForWorker (*impl));
    impl->poll();
    EXPECT_EQ (impl->statusWord, "completed");
}

TEST_F (WorkflowJobRunnerTest, ACancelledChooserKeepsItsSentenceAndLateAnswersChangeNothing)
{
    auto continued = false;
    impl->choose ("curve.save", "Save curve", "*.zunorcurve", true, false, [&continued] (const juce::File&, juce::int64)
    {
        continued = true;
        return okAnswer ("curve.save");
    });

    const auto cancelled = impl->dispatch (taskCancel());
    EXPECT_TRUE (static_cast<bool> (cancelled["ok"]));
    EXPECT_EQ (cancelled["data"]["status"].toString(), "cancelled");
    // Unlike a running worker, an open chooser has nothing to wait for, so the cancel ends it at
    // once.
    EXPECT_FALSE (static_cast<bool> (cancelled["data"]["busy"]));
    // The stored outcome belongs to the chooser's command, not to the task.cancel that ended it.
    EXPECT_EQ (impl->lastResult["command"].toString(), "curve.save");
    EXPECT_EQ (impl->lastResult["message"].toString(), chooserCancelledByTask);

    // The dialog answering after all neither continues nor rewrites the outcome.
    choosers.answerLast (data.file ("Late.zunorcurve"));
    EXPECT_FALSE (continued);
    EXPECT_EQ (impl->statusWord, "cancelled");
    EXPECT_EQ (impl->lastResult["message"].toString(), chooserCancelledByTask);

    // Nor does it touch a job that started since.
    impl->choose ("curve.load", "Load curve", "*.zunorcurve", false, false, [&continued] (const juce::File&, juce::int64)
    {
        continued = true;
        return okAnswer ("curve.load");
    });
    impl->dispatch (taskCancel());
    Gate gate;
    impl->start ("export", [&gate] { gate.wait(); return okAnswer ("export"); }, 0, true);
    // Both old dialogs answer while the export is held at its gate: the first request is the curve
    // save, answered a second time, and the last is the curve load.
    choosers.requests.front().answer (data.file ("Late.zunorcurve"));
    choosers.answerLast (data.file ("Late.zunorcurve"));
    EXPECT_FALSE (continued);
    EXPECT_EQ (impl->statusWord, "running");
    gate.release();
    ASSERT_TRUE (waitForWorker (*impl));
}

TEST_F (WorkflowJobRunnerTest, DestroyingTheCommandSetWaitsForItsWorkerAndSilencesItsChooser)
{
    // Atomic because the worker writes them while the test's thread may be reading.
    std::atomic<bool> started { false }, returned { false };
    // The worker gets the flag's address and not the fixture, because unique_ptr::reset clears the
    // pointer before it destroys the object. Going through impl during the reset would dereference
    // null.
    const auto* cancelled = &impl->cancelFlag;
    impl->start ("source.list", [cancelled, &started, &returned]
    {
        started = true;

        // Ends only when destruction raises the cancel flag; if it did not, the reset below would
        // never return.
        while (! cancelled->load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        // Keeps the worker going for a while after it has seen the flag, so a destructor that did
        // not wait would come back while returned is still false.
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        returned = true;
        return okAnswer ("source.list");
    }, 0, true);

    // Makes sure the worker is really under way, so that destruction meets a running job.
    ASSERT_TRUE (waitUntil ([&started] { return started.load(); }));
    impl.reset();
    EXPECT_TRUE (returned.load());

    // A chooser of a destroyed command set answers into nothing.
    auto continued = false;
    impl = std::make_unique<Impl> (processor, chooserOptions());
    impl->choose ("preset.open", "Open Zunorium preset", "*.zunor", false, false, [&continued] (const juce::File&, juce::int64)
    {
        continued = true;
        return okAnswer ("preset.open");
    });
    impl.reset();
    // The recorded answer callback outlives the command set, so it must notice that its owner is
    // gone before touching it.
    choosers.answerLast (data.file ("Any.zunor"));
    EXPECT_FALSE (continued);
}

TEST_F (WorkflowJobRunnerTest, WorkersRunOffTheMessageThreadBelowNormalPriority)
{
    const auto messageThreadNice = niceOf (gettid());
    std::thread::id workerThread;
    auto workerNice = 0;

    runToEnd (*impl, "source.list", [&workerThread, &workerNice]
    {
        // These plain variables are written on the worker's thread and read only after runToEnd
        // has waited for it.
        workerThread = std::this_thread::get_id();
        workerNice = niceOf (gettid());
        return okAnswer ("source.list");
    });

    EXPECT_NE (workerThread, std::this_thread::get_id());
    // Nice values end at 19, so the bound is capped at 18. From 0 the worker must reach at least
    // 1; if the message thread is already at 19, a worker at 19 still passes.
    EXPECT_GT (workerNice, std::min (messageThreadNice, 18));
    // Lowering the worker must not lower the thread that started it.
    EXPECT_EQ (niceOf (gettid()), messageThreadNice);
}

TEST_F (WorkflowJobRunnerTest, NineAgentJobsKeepTheEightNewestResults)
{
    Commands commands (processor, chooserOptions());
    std::vector<juce::int64> ids;

    for (int n = 0; n < 9; ++n)
    {
        // The loop number is captured by value and returned as the answer's data, which later ties
        // each stored result to its job.
        const auto started = commands.runAgentWorkflow ("agent.render", [n] (Commands::AgentWorkerContext context)
        {
            context.setStage ("Rendering");
            context.progress->store (0.5f);
            return okAnswer ("agent.render", n);
        }, true);

        ASSERT_TRUE (isPendingResult (started)) << started["message"].toString();
        ids.push_back (static_cast<juce::int64> (started["jobId"]));
        // Only one job runs at a time, so the next start would be refused while this one is still
        // busy.
        ASSERT_TRUE (waitUntil ([&commands] { return ! static_cast<bool> (commands.status (0)["busy"]); }));
    }

    // Nine results compete for eight places, so the first job's is dropped. The loop below begins
    // at 1 and finds the other eight, each with its own number.
    EXPECT_TRUE (commands.jobResult (ids.front()).isVoid());

    for (std::size_t n = 1; n < ids.size(); ++n)
    {
        const auto stored = commands.jobResult (ids[n]);
        EXPECT_EQ (static_cast<int> (stored["data"]), static_cast<int> (n));
        EXPECT_EQ (stored["native_status"].toString(), "completed");
    }

    // An id that was never given out yields a void answer, just like one whose result has been
    // dropped.
    EXPECT_TRUE (commands.jobResult (ids.back() + 1).isVoid());

    // A job the page started is not kept for the agent.
    auto pageJob = std::make_unique<Impl> (processor, chooserOptions());
    runToEnd (*pageJob, "source.list", [] { return okAnswer ("source.list"); });
    EXPECT_TRUE (pageJob->agentJobResults.empty());
}

TEST_F (WorkflowJobRunnerTest, AgentWorkersReportThroughTheirContext)
{
    // The worker refers to the gate and the promise, so both are declared before commands and
    // destroyed after it.
    Gate gate;
    std::promise<void> staged;
    Commands commands (processor, chooserOptions());

    commands.runAgentWorkflow ("agent.export", [&gate, &staged] (Commands::AgentWorkerContext context)
    {
        context.setStage ("Writing stems");
        context.progress->store (0.25f);
        context.setPublication ([] { return okAnswer ("agent.export", "published"); });
        // Signalled last, so the stage, the progress and the publication are all in place before
        // the test reads the status.
        staged.set_value();
        gate.wait();
        return okAnswer ("agent.export");
    }, true);

    staged.get_future().wait();
    const auto running = commands.status (0);
    EXPECT_EQ (running["stage"].toString(), "Writing stems");
    EXPECT_FLOAT_EQ (static_cast<float> (running["progress"]), 0.25f);
    EXPECT_TRUE (static_cast<bool> (running["canCancel"]));

    gate.release();
    ASSERT_TRUE (waitUntil ([&commands] { return ! static_cast<bool> (commands.status (0)["busy"]); }));
    const auto finished = commands.status (0);
    EXPECT_EQ (finished["status"].toString(), "completed");
    // The publication's answer replaces the worker's own, which carries no such text.
    EXPECT_EQ (finished["result"]["data"].toString(), "published");
    // Completion raises progress to 1.0 although the worker last stored 0.25.
    EXPECT_EQ (static_cast<float> (finished["progress"]), 1.0f);
}
} // namespace zunor::workflowtest
