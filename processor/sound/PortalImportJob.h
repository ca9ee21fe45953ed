#pragma once

#include "processor/ZunorAudioProcessor.h"

// The two endings of preparePortalSourceChoice on the import job's thread
// (ProcessorPortalImport.cpp), from the new layer settings and the sustain
// region (0..1 for the original sample): the Vedazar one builds the texture,
// the zunor one renders, each without the state mutex, and each commits under
// it only while the sound is still the one the import captured. It holds
// nothing of its own, only the subjects an import reaches.
struct ZunorAudioProcessor::PortalImportJob
{
    explicit PortalImportJob (ZunorAudioProcessor& owner) noexcept
        : processor (owner), authoredSound (owner.authoredSound), authoring (owner.authoring),
          renderWorker (owner.renderWorker), stateMutex (owner.stateMutex)
    {
    }

    juce::Result finishShepardPortalImport (int layer, const SourceChoice& choice, const zunor::LayerSettings& layerSettings,
                                            const zunor::ShepardScene& capturedScene, bool importOriginal,
                                            bool createLayer, const std::atomic<bool>* cancel,
                                            std::atomic<float>* progress);
    juce::Result finishZunorPortalImport (int layer, const SourceChoice& choice, const zunor::LayerSettings& layerSettings,
                                          const Recipe& capturedRecipe, bool importOriginal, bool createLayer,
                                          float regionStart, float regionEnd, const std::atomic<bool>* cancel,
                                          std::atomic<float>* progress);
    // Where a test steps in (PortalImportStep), without the state mutex.
    void reachPortalImportStep (PortalImportStep step) const;

    ZunorAudioProcessor& processor;
    zunor::AuthoredSound& authoredSound;
    zunor::AuthoringState& authoring;
    zunor::RenderWorkerState& renderWorker;
    std::mutex& stateMutex;
};
