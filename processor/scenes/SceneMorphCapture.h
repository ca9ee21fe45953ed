#pragma once

#include "engine/SourceAudio.h"
#include "records/SceneRecords.h"
#include "settings/SceneMorphSettings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace zunor
{
using CapturedLayerSources = std::array<std::shared_ptr<const SourceAudio>, layerSlotCount>;

// Records the morph between a pair's two stored Vedazar scenes, held at the
// controls' position, through a private Vedazar engine: each layer that
// sounds there gets a new 48 kHz stereo source holding its own output from
// its start to the end of the take, with an 18 ms fade at the end. The
// layers are recorded without their pitch, effect sends and performance
// controls, which the layers that play the sources apply again.
//
// On success slots of silent layers are empty; after a cancellation all
// eight are (never partial audio). Fails, leaving `sources` as it was, when a
// sounding layer starts within 0.02 s of the take's end. `cancel` may be null
// and `progress` empty. Uses only its arguments; never on the audio thread.
juce::Result captureSceneMorphLayers (CapturedLayerSources& sources,
                                      const ScenePair& pair,
                                      const SceneMorphSettings& controls,
                                      double takeSeconds,
                                      const std::atomic<bool>* cancel,
                                      const std::function<void (float)>& progress);
} // namespace zunor
