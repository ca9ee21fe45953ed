#pragma once

#include "processor/ZunorAudioProcessor.h"
#include "state/TestAudioFiles.h"
#include "storage/ApplicationFolders.h"
#include "workflow/WorkflowCommandsImpl.h"
#include "workflow/WorkflowResult.h"
#include "workflow/ZunorPortalWorkflowCommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace zunor::workflowtest
{
using Commands = ZunorPortalWorkflowCommands;
using Impl = ZunorPortalWorkflowCommands::Impl;
using testaudio::TemporaryFolder;

// The application-data and resource roots in folders of the test's own,
// installed before anything reads them and restored afterwards.
class ScopedRoots
{
public:
    ScopedRoots (const TemporaryFolder& data, const TemporaryFolder& resources)
        : saved (setPathOverrides (data.file (""), resources.file ("")))
    {
    }

    ~ScopedRoots() { restorePathOverrides (saved); }

    ScopedRoots (const ScopedRoots&) = delete;
    ScopedRoots& operator= (const ScopedRoots&) = delete;

private:
    PathOverrides saved;
};

// Stands in for the native dialog: keeps each request so that a test answers
// it at once, later or never.
struct ChooserRequests
{
    struct Request
    {
        juce::String title, patterns;
        bool saveMode = false, folderMode = false;
        std::function<void (const juce::File&)> answer;
    };

    Commands::FileChooserFunction function()
    {
        return [this] (const juce::String& title, const juce::String& patterns, bool save, bool folder,
                       std::function<void (const juce::File&)> answer)
        {
            requests.push_back ({ title, patterns, save, folder, std::move (answer) });
        };
    }

    void answerLast (const juce::File& file) { requests.back().answer (file); }

    std::vector<Request> requests;
};

// Holds a worker until the test lets it go.
class Gate
{
public:
    void release() { opened.set_value(); }
    void wait() const { waiting.wait(); }

private:
    std::promise<void> opened;
    std::shared_future<void> waiting { opened.get_future().share() };
};

inline bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds (60))
{
    const auto until = std::chrono::steady_clock::now() + limit;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

// Until the job's worker has returned; it is published by the next poll.
inline bool waitForWorker (Impl& impl)
{
    return ! impl.job.valid() || impl.job.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
}

inline juce::var okAnswer (const juce::String& command, const juce::var& data = {})
{
    return workflowResult (command, juce::Result::ok(), data);
}

inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto made = makeJsonObject();

    for (const auto& [name, value] : properties)
        made.getDynamicObject()->setProperty (name, value);

    return made;
}

inline juce::Array<juce::var> layerList (std::initializer_list<int> layers)
{
    juce::Array<juce::var> list;

    for (const auto layer : layers)
        list.add (layer);

    return list;
}

// Exactly these layers of a workspace enabled (0 Zunor, 1 Vedazar).
inline void enableOnly (ZunorAudioProcessor& processor, int workspace, std::initializer_list<int> layers)
{
    const auto apply = [&layers] (RenderSettings& settings)
    {
        for (auto& layer : settings.layers)
            layer.enabled = false;

        for (const auto layer : layers)
            settings.layers[static_cast<std::size_t> (layer)].enabled = true;
    };

    if (workspace == 1)
    {
        auto scene = processor.snapshotShepardScene();
        apply (scene);
        processor.commitShepardScene (std::move (scene));
        return;
    }

    auto settings = processor.getRenderSettings();
    apply (settings);
    processor.setRenderSettings (std::move (settings));
}

// A real processor and a command set of each kind on it, in a temporary
// application-data root; choosers are answered by the test.
class WorkflowTest : public ::testing::Test
{
protected:
    Commands::Options chooserOptions()
    {
        Commands::Options options;
        options.chooseFile = choosers.function();
        return options;
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    TemporaryFolder data, resources;
    ScopedRoots roots { data, resources };
    ZunorAudioProcessor processor;
    ChooserRequests choosers;
    std::unique_ptr<Impl> impl { std::make_unique<Impl> (processor, chooserOptions()) };
};
} // namespace zunor::workflowtest
