#pragma once

#include "engine/SourceAudio.h"
#include "settings/LayerSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace zunor
{
// The level of one block of audio, over all of its channels.
struct BlockLevel
{
    double rms = 0.0;
    double peak = 0.0;
};

// One entry per block, in time order.
using BlockLevelList = std::vector<BlockLevel>;

// Measures consecutive blocks of blockSize samples (the last may be shorter).
// Empty when the buffer has fewer than 2 samples or no channel, holds a
// non-finite sample, or the cancel flag was set. Progress gets the fraction
// of the buffer measured.
BlockLevelList measureBlockLevels (const juce::AudioBuffer<float>& buffer,
                                   int blockSize,
                                   const std::atomic<bool>* cancel,
                                   const std::function<void (float)>& progress);

// Makes the material a layer plays in place of its source: the trimmed (and
// maybe reversed) region as a stereo copy, levelled and loopable with sustain
// method 0, or a spectral reservoir with method 1. Empty when the input is
// unusable, the audio is not finite, a sustained region is silent, the work
// was cancelled or the reservoir failed. The source is never changed.
std::shared_ptr<SourceAudio> prepareSustainSource (const SourceAudio& source,
                                                   const LayerSettings& layer,
                                                   const std::atomic<bool>* cancel,
                                                   const std::function<void (float)>& progress);
} // namespace zunor
