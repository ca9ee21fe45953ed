/*
 * Runs one workflow command at a time, as a worker thread or an open file chooser, and settles its
 * outcome in lastResult and statusWord. start() launches the worker and returns a pending
 * envelope; poll() later collects the value, runs the publication step the worker may have left,
 * and fixes the status. choose() takes the same single slot, and its continuation either settles
 * the job or goes on to a pending one. A finished worker still counts as active until poll()
 * collects it, so start() and choose() both poll first.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "platform/ThreadPriority.h"
#include "state/StartupSound.h"
#include "storage/ApplicationFolders.h"
#include "workflow/WorkflowResult.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <exception>
#include <utility>

namespace
{
constexpr std::size_t keptAgentResults = 8;

constexpr const char* alreadyRunningText = "A native workflow is already running; cancel it or wait for completion";
constexpr const char* finishFirstText = "Finish or cancel the current native workflow first";
constexpr const char* workerStartedText = "Native worker started; previous successful audio remains available";
constexpr const char* chooseDestinationText = "Choose a native destination or cancel";
constexpr const char* chooserDismissedText = "Native chooser cancelled; existing files and sound retained";
constexpr const char* workerFailedText = "Native worker failed; previous sound retained";
// Used when the worker has ended but its publication step was skipped because of a cancel.
constexpr const char* cancelledBeforePublicationText =
    "Native workflow cancelled before publication; previous sound retained";
constexpr const char* publicationFailedText = "Native publication failed; previous successful audio retained";

// A double such as 1.0 is refused, because JUCE keeps the stored type of a var.
bool isInteger (const juce::var& value)
{
    return value.isInt() || value.isInt64();
}

// Does nothing when the var holds no object. A var shares its object by reference, so the change
// shows through every copy of that var.
void setProperty (juce::var& object, const juce::Identifier& name, const juce::var& value)
{
    if (auto* dynamic = object.getDynamicObject())
        dynamic->setProperty (name, value);
}
} // namespace

ZunorPortalWorkflowCommands::Impl::Impl (ZunorAudioProcessor& processorToUse, Options optionsToUse)
    : processor (processorToUse), options (std::move (optionsToUse))
{
    readStartupPreference();
}

ZunorPortalWorkflowCommands::Impl::~Impl()
{
    // The order matters: expire the token so a late chooser answer is dropped, ask the worker to
    // stop, close the chooser, then wait. The worker may hold pointers to members of this object,
    // so they must outlive it.
    aliveToken.reset();
    cancelFlag.store (true);
    chooser.reset();

    if (job.valid())
        job.wait();
}

void ZunorPortalWorkflowCommands::Impl::readStartupPreference()
{
    const auto preference = zunor::readStartupPreference (zunor::applicationDataFolder());
    startupName = preference.name;
    startupFile = preference.file;
    startupNotice = preference.result;
}

//==============================================================================
juce::var ZunorPortalWorkflowCommands::Impl::start (const juce::String& commandName, Worker worker, juce::int64 id,
                                                    bool canCancel)
{
    poll();

    if (isActive())
        return zunor::workflowError (commandName, alreadyRunningText);

    // Copied at the start, so poll() goes by the caller of this job and not by the flag's value at
    // collection time.
    jobStartedByAgent = agentFlag;
    jobCommand = commandName;
    statusWord = "running";
    lastResult = juce::var();
    // The previous job has been collected, so no worker of this runner is using these fields.
    // Clearing the step here keeps an old publication from running after the new job.
    publication = nullptr;
    cancelFlag.store (false);
    progress.store (0.0f);
    completed.store (0);
    total.store (0);
    currentRenderProgress.store (0.0f);

    {
        const std::lock_guard lock (stageMutex);
        stage = "Preparing";
        takeName.clear();
    }

    cancellable.store (canCancel);
    // An id of 0 takes the next number. A chooser continuation can pass its own id to keep the
    // number the caller already has: after job 4 the chooser becomes 5, and start() with id 5
    // stays 5.
    jobId = id != 0 ? id : jobId + 1;

    try
    {
        // launch::async forces a separate thread; a deferred task would never report ready to the
        // zero-length wait in poll(). The name is captured by value because the worker outlives
        // this call.
        job = std::async (std::launch::async, [body = std::move (worker), commandName]() -> juce::var
        {
            zunor::platform::lowerCurrentThreadPriority();

            try
            {
                return body();
            }
            catch (const std::exception& failure)
            {
                return zunor::workflowError (commandName, juce::String::fromUTF8 (failure.what()));
            }
            catch (...)
            {
                return zunor::workflowError (commandName, workerFailedText);
            }
        });
    }
    catch (const std::exception& failure)
    {
        // Reached when the thread cannot be created. The future stays invalid, so isActive() is
        // false and another command can start.
        statusWord = "failed";
        lastResult = zunor::workflowError (commandName, juce::String::fromUTF8 (failure.what()));
        return zunor::workflowError (commandName, juce::String::fromUTF8 (failure.what()));
    }

    return pendingResult (commandName, false);
}

juce::var ZunorPortalWorkflowCommands::Impl::choose (const juce::String& commandName, const juce::String& title,
                                                     const juce::String& patterns, bool saveMode, bool folderMode,
                                                     ChooserContinuation continuation)
{
    poll();

    if (isActive())
        return zunor::workflowError (commandName, finishFirstText);

    jobCommand = commandName;
    statusWord = "choosing";
    chooserOpen = true;
    lastResult = juce::var();
    cancelFlag.store (false);
    progress.store (0.0f);
    jobId = jobId + 1;

    const auto chooserJobId = jobId;
    // The callback can arrive after this object is gone. It tests the weak token before touching
    // any member.
    const std::weak_ptr<int> alive = aliveToken;

    // All state is set before the launch, since options.chooseFile may answer before it returns.
    // The pending envelope then already carries the settled status word.
    launchChooser (title, patterns, saveMode, folderMode,
                   [this, alive, chooserJobId, continuation = std::move (continuation)] (const juce::File& chosen)
    {
        if (! alive.expired())
            answerChooser (chosen, chooserJobId, continuation);
    });

    return pendingResult (commandName, true);
}

void ZunorPortalWorkflowCommands::Impl::launchChooser (const juce::String& title, const juce::String& patterns,
                                                       bool saveMode, bool folderMode,
                                                       std::function<void (const juce::File&)> answer)
{
    if (options.chooseFile)
    {
        options.chooseFile (title, patterns, saveMode, folderMode, std::move (answer));
        return;
    }

    // Held in a member because a FileChooser has to live until its asynchronous dialog ends.
    chooser = std::make_unique<juce::FileChooser> (title, juce::File(), patterns, true, false);

    const auto mode = saveMode ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode;
    const auto selects = folderMode ? juce::FileBrowserComponent::canSelectDirectories
                                    : juce::FileBrowserComponent::canSelectFiles;
    const auto flags = mode | selects;

    chooser->launchAsync (flags, [answer = std::move (answer)] (const juce::FileChooser& finished)
    {
        // A dismissed dialog gives an empty File, which answerChooser() treats as a cancel.
        answer (finished.getResult());
    });
}

void ZunorPortalWorkflowCommands::Impl::answerChooser (const juce::File& chosen, juce::int64 chooserJobId,
                                                       const ChooserContinuation& continuation)
{
    // A chooser that "task.cancel" closed, or one a newer job replaced,
    // answers into nothing.
    if (! chooserOpen || chooserJobId != jobId)
        return;

    // Cleared before the continuation runs, because a continuation that calls start() would
    // otherwise be refused as already active.
    chooserOpen = false;

    if (chosen == juce::File() || cancelFlag.load())
    {
        statusWord = "cancelled";
        lastResult = zunor::workflowError (jobCommand, chooserDismissedText);
        return;
    }

    auto answer = continuation (chosen, chooserJobId);

    // A pending answer means the job goes on, so its result and status must not be overwritten
    // here.
    if (zunor::isPendingResult (answer))
        return;

    lastResult = answer;
    statusWord = static_cast<bool> (answer["ok"]) ? "completed" : "failed";
}

//==============================================================================
void ZunorPortalWorkflowCommands::Impl::poll()
{
    // The zero timeout makes this a check that does not block.
    if (! job.valid() || job.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
        return;

    try
    {
        // get() rethrows a worker's exception and leaves the future invalid, so the slot is free
        // from here on.
        lastResult = job.get();
    }
    catch (const std::exception& failure)
    {
        lastResult = zunor::workflowError (jobCommand, juce::String::fromUTF8 (failure.what()));
    }
    catch (...)
    {
        lastResult = zunor::workflowError (jobCommand, workerFailedText);
    }

    if (publication)
    {
        // Runs on the polling thread, and its result replaces the worker's. The step is moved out
        // and the member cleared first, so it cannot run twice.
        auto step = std::move (publication);
        publication = nullptr;

        if (cancelFlag.load())
        {
            lastResult = zunor::workflowError (jobCommand, cancelledBeforePublicationText);
        }
        else
        {
            try
            {
                lastResult = step();
            }
            catch (const std::exception& failure)
            {
                lastResult = zunor::workflowError (jobCommand, juce::String::fromUTF8 (failure.what()));
            }
            catch (...)
            {
                lastResult = zunor::workflowError (jobCommand, publicationFailedText);
            }
        }
    }

    const auto ok = static_cast<bool> (lastResult["ok"]);
    // Success outranks a cancel: an ok result with cancelFlag set still reads "completed", and
    // only a failed one reads "cancelled".
    statusWord = ok ? "completed" : (cancelFlag.load() ? "cancelled" : "failed");

    if (ok)
    {
        progress.store (1.0f);
        publishCreatedLayer();
    }

    setProperty (lastResult, "native_status", statusWord);

    if (jobStartedByAgent)
    {
        // Kept by job id, so a result can still be found after a later job replaces lastResult.
        agentJobResults[jobId] = lastResult;

        while (agentJobResults.size() > keptAgentResults)
            agentJobResults.erase (agentJobResults.begin());
    }

    const auto& data = lastResult["data"];

    // Remembers the keys in listed order, so a position in the list maps to the same position in
    // presetKeys.
    if (ok && jobCommand == "preset.list")
    {
        const auto& workspace = data["workspace"];

        if (isInteger (workspace) && (static_cast<int> (workspace) == 0 || static_cast<int> (workspace) == 1))
        {
            auto& keys = presetKeys[static_cast<std::size_t> (static_cast<int> (workspace))];
            keys.clear();

            if (const auto* presets = data["presets"].getArray())
                for (const auto& preset : *presets)
                    keys.push_back (preset["key"].toString());
        }
    }

    // Does not depend on success: a failed startup command that returns a startup object also
    // refreshes the cached preference.
    if (jobCommand.startsWith ("startup.") && data["startup"].getDynamicObject() != nullptr)
        readStartupPreference();
}

// A job that made a layer leaves that layer selected and focused.
void ZunorPortalWorkflowCommands::Impl::publishCreatedLayer()
{
    auto data = lastResult["data"];
    const auto& created = data["createdLayer"];
    const auto& workspaceValue = data["workspace"];

    if (data.getDynamicObject() == nullptr || ! isInteger (created) || ! isInteger (workspaceValue))
        return;

    // Copied out before the setProperty() calls below, which change the object these references
    // point into.
    const auto workspace = static_cast<juce::int64> (workspaceValue);
    const auto layer = static_cast<juce::int64> (created);

    // Tested as 64-bit numbers before narrowing; 4294967296 cast to int first would pass as layer
    // 0.
    if ((workspace != 0 && workspace != 1) || layer < 0 || layer >= zunor::layerSlotCount)
        return;

    const auto w = static_cast<int> (workspace);
    selections[static_cast<std::size_t> (w)] = { static_cast<int> (layer) };
    setProperty (data, "selection", selectionJson (w)["selection"]);
    setProperty (data, "focusedLayer", static_cast<int> (layer));
}

bool ZunorPortalWorkflowCommands::Impl::isActive() const
{
    return chooserOpen || job.valid();
}

juce::var ZunorPortalWorkflowCommands::Impl::pendingResult (const juce::String& commandName, bool chooserPending) const
{
    auto data = zunor::makeJsonObject();
    setProperty (data, "jobId", jobId);
    setProperty (data, "status", statusWord);

    auto envelope = zunor::workflowResult (commandName, juce::Result::ok(), data);
    setProperty (envelope, "message", chooserPending ? chooseDestinationText : workerStartedText);
    setProperty (envelope, "pending", true);
    setProperty (envelope, "jobId", jobId);
    setProperty (envelope, "chooser", chooserPending);
    return envelope;
}

//==============================================================================
void ZunorPortalWorkflowCommands::Impl::beginCommit()
{
    // Code that tests cancellable and cancels under this same mutex cannot have the commit begin
    // between its two steps.
    const std::lock_guard lock (cancelMutex);
    cancellable.store (false);
}

void ZunorPortalWorkflowCommands::Impl::setStage (const juce::String& text)
{
    const std::lock_guard lock (stageMutex);
    stage = text;
}

ZunorPortalWorkflowCommands::AgentWorkerContext ZunorPortalWorkflowCommands::Impl::agentContext()
{
    AgentWorkerContext context;
    context.cancelled = &cancelFlag;
    context.progress = &progress;
    context.setStage = [this] (const juce::String& text) { setStage (text); };
    // Called from the worker, without a lock: poll() reads the step only after the future is
    // ready, which orders this write before that read.
    context.setPublication = [this] (std::function<juce::var()> step) { publication = std::move (step); };
    context.beginCommit = [this] { beginCommit(); };
    return context;
}
