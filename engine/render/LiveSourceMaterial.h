#pragma once

#include "engine/PreparedLayers.h"
#include "engine/SourceAudio.h"
#include "settings/LayerSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

namespace zunor
{
// Turns one layer's source into the material its live voice plays: the
// trimmed, maybe reversed, DC-free stereo region (or the layer's sustained
// source) with its level and the octave pyramids of its texture. Empty when
// the source has fewer than 2 samples, or sustain or texture preparation
// failed or was cancelled. A silent source gives a material without texture.
// Runs on the caller's thread; allocates.
std::shared_ptr<const LiveSourceMaterial> prepareLiveSourceMaterial (const SourceAudio& source,
                                                                     const LayerSettings& layer,
                                                                     const std::atomic<bool>* cancel);

// RMS of `count` samples of one channel from `first`; 0 when the count is
// below 1, the buffer is marked clear or the channel does not exist. The
// stretch is limited to the buffer.
float channelRms (const juce::AudioBuffer<float>& buffer, int channel, int first, int count) noexcept;
} // namespace zunor
