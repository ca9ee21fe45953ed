// The editor with the real browser helper, page and processor: start-up to
// the loaded page, a page command's round trip, delivery of the state and
// telemetry documents, and ending the helper. Each repetition is one event,
// timed by hand; the aggregates give its median and 95th percentile.
#include "portal/ZunorPortalEditor.h"
#include "portal/ZunorPortalSession.h"
#include "processor/ZunorAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace
{
using Clock = std::chrono::steady_clock;

// Points at a local of main, so it is valid only inside the block there that runs the benchmarks.
// openEditor uses it without a check.
ZunorAudioProcessor* sharedProcessor = nullptr;

// Runs the message loop in slices of 1 ms until the condition holds; false means the time ran out.
// The condition is tested before the deadline, so one that is already true costs no slice, and one
// met during the last slice still counts.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 60000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMilliseconds);

    while (! condition())
    {
        if (Clock::now() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    return true;
}

// Returns as soon as the window is shown, with the page still loading; callers wait for
// isPageLoaded themselves.
std::unique_ptr<ZunorPortalEditor> openEditor()
{
    auto editor = std::make_unique<ZunorPortalEditor> (*sharedProcessor,
                                                       ZunorPortalEditor::BrowserLaunch { juce::File (ZUNORIUM_EDITOR_WEBVIEW_HELPER), -1 });
    editor->addToDesktop (0);
    editor->setVisible (true);
    return editor;
}

std::optional<juce::String> evaluate (ZunorPortalEditor& editor, const juce::String& script)
{
    // An empty result is a possible answer, so a separate flag tells that the callback has run.
    std::optional<juce::String> result;
    bool done = false;
    editor.getBrowser()->evaluateJavascript (script, [&] (std::optional<juce::String> r) { result = std::move (r); done = true; });
    pumpUntil ([&done] { return done; });
    return result;
}

// The resident memory of the helper and of the WebKit processes it started.
double helperResidentMegabytes (pid_t helper)
{
    // Reads the VmRSS line, which Linux gives in kB: "VmRSS: 204800 kB" yields 204800 / 1024 =
    // 200. A process that has already ended has no such file and counts as 0.
    const auto residentOf = [] (const juce::String& pid)
    {
        juce::StringArray lines;
        juce::File ("/proc/" + pid + "/status").readLines (lines);

        for (const auto& line : lines)
            if (line.startsWith ("VmRSS:"))
                return static_cast<double> (line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue()) / 1024.0;

        return 0.0;
    };

    auto total = residentOf (juce::String (helper));
    // Lists the direct children of the helper's main thread, separated by spaces; their own
    // children are not added. The list can end in a space, hence the test for empty tokens below.
    const auto children = juce::File ("/proc/" + juce::String (helper) + "/task/" + juce::String (helper) + "/children").loadFileAsString();

    for (const auto& child : juce::StringArray::fromTokens (children, " ", ""))
        if (child.isNotEmpty())
            total += residentOf (child);

    return total;
}

// Takes the value at the nearest rank, without interpolation. With 10 repetitions the index is
// 0.95 * 9 + 0.5 = 9.05, so 9, the largest value; with 200 it is 189.55, so 189, the 190th.
double p95 (const std::vector<double>& values)
{
    auto sorted = values;
    std::sort (sorted.begin(), sorted.end());
    return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t> (0.95 * static_cast<double> (sorted.size() - 1) + 0.5)];
}

void spawnToLoaded (benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto started = Clock::now();
        auto editor = openEditor();
        const auto loaded = pumpUntil ([&editor] { return editor->isPageLoaded(); });
        // The time is fixed here, before the memory is read and the editor closed, so neither
        // counts.
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - started).count());

        if (! loaded)
            state.SkipWithError ("The page did not load.");
        else
            state.counters["helper_rss_MB"] = helperResidentMegabytes (editor->getBrowser()->getProcess()->processId());

        editor.reset();
    }
}

void quitToReaped (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto editor = openEditor();

        if (! pumpUntil ([&editor] { return editor->isPageLoaded(); }))
            state.SkipWithError ("The page did not load.");

        // Start-up and loading are over by now; only the editor's destructor is timed, with
        // whatever it waits for.
        const auto started = Clock::now();
        editor.reset();
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - started).count());
    }
}

// One editor for the message benchmarks, opened on first use.
std::unique_ptr<ZunorPortalEditor> sharedEditor;

// The first call opens the editor, waits for the page and adds the listener; later calls return
// the same editor, so the listener is added once.
ZunorPortalEditor& loadedEditor()
{
    auto& editor = sharedEditor;

    if (editor == nullptr)
    {
        editor = openEditor();
        pumpUntil ([&editor] { return editor->isPageLoaded(); });
        // The page works out the interval itself when the answer to "stop" arrives; other
        // commands' answers are ignored. The closing 1 gives the script a plain value to return.
        evaluate (*editor, "window.__JUCE__.backend.addEventListener('zunorCommandResult', (answer) => {"
                           " if (answer.command === 'stop') window.__benchStop = performance.now() - window.__benchStart; }); 1");
    }

    return *editor;
}

void stopAnswered (benchmark::State& state)
{
    auto& editor = loadedEditor();

    for (auto _ : state)
    {
        // The old result is cleared before the command is sent, or the poll below would take the
        // previous iteration's time.
        evaluate (editor, "window.__benchStop = undefined; window.__benchStart = performance.now();"
                          " window.__JUCE__.backend.emitEvent('zunorCommand', {command: 'stop'}); 1");
        std::optional<juce::String> took;
        // Polling does not blur the figure, since both ends of the interval are read from the
        // page's own clock. Until the answer comes, the script returns the text "undefined".
        pumpUntil ([&] { took = evaluate (editor, "String(window.__benchStop)"); return took.has_value() && *took != "undefined"; });
        // The page counts in milliseconds, the benchmark in seconds: "2.5" becomes 0.0025.
        state.SetIterationTime (took.value_or ("0").getDoubleValue() / 1000.0);
    }
}

// Native send until the page has run it: an evaluation queued behind the
// event returns only once the event's listeners are done.
template <typename Send>
void delivery (benchmark::State& state, Send send)
{
    // Fetched before the clock starts, so that opening the editor is not part of the first
    // delivery.
    auto& editor = loadedEditor();

    for (auto _ : state)
    {
        const auto started = Clock::now();
        send (editor);
        evaluate (editor, "1");
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - started).count());
    }
}

void forcedStateDelivered (benchmark::State& state)
{
    delivery (state, [] (ZunorPortalEditor& editor) { editor.publishState (true); });
}

void telemetryDelivered (benchmark::State& state)
{
    delivery (state, [] (ZunorPortalEditor& editor)
    {
        // The telemetry text is built inside the timed send, so its cost is included.
        editor.getBrowser()->emitEventIfBrowserIsVisible ("zunorTelemetry", sharedProcessor->getPortalSession().telemetryJson(), true);
    });
}

// Sends nothing, which leaves the bare cost of the evaluation that the two deliveries above also
// contain.
void evaluationOnly (benchmark::State& state)
{
    delivery (state, [] (ZunorPortalEditor&) {});
}

template <typename Benchmark>
void withStatistics (Benchmark* benchmark, int repetitions)
{
    // One iteration per repetition makes each repetition a single event, so p95 receives one value
    // per event. Manual time is needed because the functions set their iteration time themselves.
    benchmark->UseManualTime()->Iterations (1)->Repetitions (repetitions)->ReportAggregatesOnly (true)
        ->ComputeStatistics ("p95", p95)->Unit (benchmark::kMillisecond);
}
} // namespace

int main (int argc, char** argv)
{
    // A bare virtual display has no window-manager atoms; make them first.
    Display* atoms = XOpenDisplay (nullptr);

    if (atoms == nullptr)
    {
        std::fprintf (stderr, "The editor benchmark needs an X display (run it under xvfb-run).\n");
        return 1;
    }

    // False makes the server create a name that does not exist yet. Atoms can vanish when the last
    // client disconnects, so this connection stays open until the end of main.
    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (atoms, name, False);

    XSync (atoms, False);

    {
        // Declared before the processor, so that the framework is shut down after it.
        const juce::ScopedJuceInitialiser_GUI juce;
        ZunorAudioProcessor processor;
        sharedProcessor = &processor;

        // StopToAnswer is the first of these to need the shared editor, so in a full run
        // SpawnToLoaded runs without it and QuitToReaped beside it.
        withStatistics (benchmark::RegisterBenchmark ("Editor/SpawnToLoaded", spawnToLoaded), 10);
        withStatistics (benchmark::RegisterBenchmark ("Editor/StopToAnswer", stopAnswered), 200);
        withStatistics (benchmark::RegisterBenchmark ("Editor/ForcedStateDelivered", forcedStateDelivered), 50);
        withStatistics (benchmark::RegisterBenchmark ("Editor/TelemetryDelivered", telemetryDelivered), 200);
        withStatistics (benchmark::RegisterBenchmark ("Editor/EvaluationRoundTrip", evaluationOnly), 200);
        withStatistics (benchmark::RegisterBenchmark ("Editor/QuitToReaped", quitToReaped), 10);

        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        // The shared editor goes before the processor.
        sharedEditor.reset();
        // Lets messages left over from closing the editor run while the processor still exists.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    XCloseDisplay (atoms);
    return 0;
}
