#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class ZunorAudioProcessor;
struct PortalDroppedAudio;

// The named commands of the web page and the local agent service: small edits
// applied at once, and long work run as the one background job of the command
// set, with its status, progress, cancellation and publication. Every call is
// made on the message thread; a job's worker runs on a thread of its own and
// is published by `poll`.
class ZunorPortalWorkflowCommands final
{
public:
    // Opens a native file chooser and calls `answer` once on the message
    // thread with the chosen file, or an empty file when it was dismissed.
    using FileChooserFunction = std::function<void (const juce::String& title, const juce::String& patterns,
                                                    bool saveMode, bool folderMode,
                                                    std::function<void (const juce::File&)> answer)>;

    // Where the command set finds and keeps things; an empty folder or file
    // means the normal location. The portal session uses the defaults.
    struct Options
    {
        std::array<juce::File, 2> presetFolders;    // Zunor, Vedazar preset libraries
        std::array<juce::File, 2> libraryRootFiles; // their library root records
        std::array<juce::File, 2> recipeFolders;    // their factory recipe folders
        juce::File storageLocationsFile;
        std::array<juce::File, 2> contentFolders;   // Optional Content, Render Cache
        juce::File resourceFolder;
        std::array<juce::File, 3> installedContentFolders; // FactoryRecipes, ShepardRecipes, DesignedTextures
        std::vector<juce::File> extraProtectedFolders;
        juce::File dragExportFolder;
        juce::File cloudFolder;

        // Starts an operating-system drag of the files; empty while no editor is open.
        std::function<bool (const juce::StringArray&)> fileDragHandler;

        // Empty: the framework's native dialog, launched asynchronously.
        FileChooserFunction chooseFile;

        // Shows a file in the operating system's file manager; empty: the
        // framework's reveal.
        std::function<void (const juce::File&)> revealFile;

        // Tests only: choosers accept an explicit payload "path", and the
        // cloud client may use its loopback test endpoint.
        bool allowPayloadPaths = false;
    };

    // What an agent worker is handed, bound to the running job.
    struct AgentWorkerContext
    {
        const std::atomic<bool>* cancelled = nullptr;
        std::atomic<float>* progress = nullptr;
        std::function<void (const juce::String&)> setStage;
        // A step `poll` runs on the message thread before publishing, unless
        // the job was cancelled.
        std::function<void (std::function<juce::var()>)> setPublication;
        // After this the job can no longer be cancelled.
        std::function<void()> beginCommit;
    };

    explicit ZunorPortalWorkflowCommands (ZunorAudioProcessor& processor);
    ZunorPortalWorkflowCommands (ZunorAudioProcessor& processor, Options options);

    // Cancels a running job and waits for its worker to return.
    ~ZunorPortalWorkflowCommands();

    ZunorPortalWorkflowCommands (const ZunorPortalWorkflowCommands&) = delete;
    ZunorPortalWorkflowCommands& operator= (const ZunorPortalWorkflowCommands&) = delete;

    // The 92 command names in table order, aliases included.
    static juce::StringArray commandNames();
    static bool isKnownCommand (const juce::String& name); // exact, case-sensitive

    // One command payload in, one answer out.
    juce::var dispatch (const juce::var& payload);

    // As dispatch; a job it starts keeps its final answer for jobResult.
    juce::var dispatchFromAgent (const juce::var& payload);

    // The status document of workspace 0 (Zunor) or 1 (Vedazar); any other
    // value means the current workspace.
    juce::var status (int workspace);

    // Publishes a finished job; never blocks.
    void poll();

    // An operating-system file drop as a source: layer -1 is the main source
    // (Zunor only), 0..7 a layer.
    juce::var importNativeFile (const juce::File& file, int workspace, int layer, bool createLayer);

    // Starts the import job of a drop whose target was checked when it began;
    // the job holds the drop until it ends.
    juce::var importDroppedAudio (std::shared_ptr<PortalDroppedAudio> drop);

    // Empty removes it.
    void setFileDragHandler (std::function<bool (const juce::StringArray&)> handler);

    // Replaces the native file chooser; empty brings the native one back.
    // A program driving the session without a screen answers its choosers.
    void setFileChooser (FileChooserFunction chooser);

    // Runs the agent's worker as the one job of the command set.
    juce::var runAgentWorkflow (const juce::String& command, std::function<juce::var (AgentWorkerContext)> worker,
                                bool cancellable);

    // The final answer of one of the eight newest agent-started jobs, or void.
    juce::var jobResult (juce::int64 jobId) const;

    // Declared in WorkflowCommandsImpl.h.
    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
