#pragma once

#include "settings/RenderSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <memory>

namespace zunor
{
struct PreparedLayers;

// Levels of the master finishing pass; reductionDb is positive dB of gain
// reduction, 0 when none.
struct FinisherMeters
{
    float inputDb = -100.0f;
    float outputDb = -100.0f;
    float reductionDb = 0.0f;
};

// What a render returns. Success, refusal and cancellation are told apart
// only by `message` and `cancelled`.
struct RenderResult
{
    RenderResult();
    RenderResult (const RenderResult& other);
    RenderResult (RenderResult&& other);
    RenderResult& operator= (const RenderResult& other);
    RenderResult& operator= (RenderResult&& other);
    ~RenderResult();

    bool succeeded() const noexcept { return message.isEmpty() && ! cancelled; }

    juce::AudioBuffer<float> mix;
    std::array<juce::AudioBuffer<float>, 8> layers;
    std::array<juce::AudioBuffer<float>, 3> returns;
    double sampleRate = 48000.0;
    double lengthSeconds = 0.0;
    float visualMixPeak = 0.0f;
    std::array<float, 8> layerPeaks {};
    std::array<float, 3> returnPeaks {};
    float peakDb = -100.0f;
    float rmsDb = -100.0f;
    double renderMilliseconds = 0.0;
    bool cancelled = false;
    juce::String message;
    std::shared_ptr<const PreparedLayers> preparedLayers;
    RenderSettings settings;
    float outputGain = 1.0f;
    double tailSeconds = 0.0;
    FinisherMeters masterMeters;
    // Source previews only: where playback starts (0..1 of the length) and
    // whether it loops.
    float previewStartFraction = 0.0f;
    bool previewLoops = false;
};
} // namespace zunor
