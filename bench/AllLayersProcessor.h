#pragma once

#include "processor/ZunorAudioProcessor.h"
#include "storage/ApplicationFolders.h"

#include <memory>

namespace zunor::bench
{
// A processor with every layer of both workspaces enabled, its files in
// folders of its own. Made inside each benchmark: processors never outlive
// the framework.
struct AllLayersProcessor
{
    // A duration above 0 replaces the zunor's own.
    explicit AllLayersProcessor (double durationSeconds = 0.0)
    {
        data.getFile().createDirectory();
        resources.getFile().createDirectory();
        saved = setPathOverrides (data.getFile(), resources.getFile());
        processor = std::make_unique<ZunorAudioProcessor>();

        auto settings = processor->getRenderSettings();

        if (durationSeconds > 0.0)
            settings.duration = durationSeconds;

        for (auto& layer : settings.layers)
            layer.enabled = true;

        processor->setRenderSettings (settings);

        auto scene = processor->snapshotShepardScene();

        for (auto& layer : scene.layers)
            layer.enabled = true;

        processor->commitShepardScene (scene);
    }

    ~AllLayersProcessor()
    {
        processor.reset();
        restorePathOverrides (saved);
    }

    AllLayersProcessor (const AllLayersProcessor&) = delete;
    AllLayersProcessor& operator= (const AllLayersProcessor&) = delete;

    juce::TemporaryFile data, resources;
    PathOverrides saved;
    std::unique_ptr<ZunorAudioProcessor> processor;
};
} // namespace zunor::bench
