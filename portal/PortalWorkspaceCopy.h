#pragma once

#include "processor/ZunorAudioProcessor.h"

#include <optional>
#include <utility>

// What the session's edits work on: a copy of one workspace's sound (the
// Zunor settings, or a snapshot of the Vedazar scene), committed back as a
// whole. Message thread only.
class PortalWorkspaceCopy
{
public:
    PortalWorkspaceCopy (ZunorAudioProcessor& processorToUse, bool vedazarWorkspace)
        : processor (processorToUse)
    {
        if (vedazarWorkspace)
            scene = processor.snapshotShepardScene();
        else
            zunorSettings = processor.getRenderSettings();
    }

    bool isVedazar() const noexcept { return scene.has_value(); }
    zunor::RenderSettings& settings() noexcept { return scene.has_value() ? *scene : zunorSettings; }
    zunor::ShepardScene* vedazarScene() noexcept { return scene.has_value() ? &*scene : nullptr; }
    bool isMorphOwned() const noexcept { return (scene.has_value() ? *scene : zunorSettings).sceneMorph.enabled; }

    // A Vedazar commit is a step of its scene history; a Zunor one requests no render.
    void commit()
    {
        if (scene.has_value())
            processor.commitShepardScene (std::move (*scene));
        else
            processor.setRenderSettings (std::move (zunorSettings));
    }

private:
    ZunorAudioProcessor& processor;
    std::optional<zunor::ShepardScene> scene;
    zunor::RenderSettings zunorSettings;
};
