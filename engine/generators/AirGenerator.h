#pragma once

#include "engine/generators/CurveLanes.h"
#include "engine/generators/SourceMaterial.h"
#include "settings/LayerSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

// The Air engine: shaped stereo noise whose level follows the layer source's
// RMS level; the source's own samples are not played.
namespace zunor
{
// One filter set of the noise shaper, set up for one air type.
struct AirBand
{
    std::int32_t type = 0;
    std::array<float, 2> lowA {};
    std::array<float, 2> lowB {};
    // Per channel: resonance 1 last, resonance 1 before last, then resonance 2.
    std::array<float, 8> resonanceHistory {};
    float coefficientA = 0.0f;
    float coefficientB = 0.0f;
    float resonanceFeedback1 = 0.0f;
    float resonanceFeedback2 = 0.0f;
    float resonanceGain1 = 0.0f;
    float resonanceGain2 = 0.0f;
    float radius = 0.985f;
    std::pair<double, double> oscillator1 { 1.0, 0.0 };
    std::pair<double, double> oscillator2 { 1.0, 0.0 };
    std::pair<double, double> rotation1 { 1.0, 0.0 };
    std::pair<double, double> rotation2 { 1.0, 0.0 };
    double lastRate = -1.0;
    // Unsigned: a live voice may run long enough for the count to wrap.
    std::uint32_t updates = 0;
    std::int32_t countdown = 0;

    // Coefficients for rate factor x at the generator's rate.
    void update (double x, double sampleRate, float poleRadius) noexcept;
    std::pair<float, float> process (std::pair<float, float> input, double x, double sampleRate, float poleRadius) noexcept;
};

// The two-channel noise shaper of air types 1 to 5: band-passes, slow level
// oscillators and, for type 3, two resonances. A type change crossfades from
// the old filter set over 10 ms.
class AirGenerator
{
public:
    AirGenerator() = default;

    // Rates below 8 kHz run at 8 kHz; then reset (7419).
    void prepare (double sampleRate) noexcept;
    // Seed 0 means 7419.
    void reset (std::uint32_t seed) noexcept;

    // One stereo sample, within +-0.6. Types 0, below 0 and above 5 are silent
    // and leave the state alone.
    std::pair<float, float> next (std::int32_t type, double rateFactor, float spread, float level) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getPoleRadius() const noexcept { return poleRadius; }
    float getLevelCompensation() const noexcept { return levelCompensation; }
    float getCrossfadeStep() const noexcept { return crossfadeStep; }

private:
    AirBand current;
    AirBand fading;
    std::int32_t currentType = 0;
    double sampleRate = 48000.0;
    float crossfade = 1.0f;
    float crossfadeStep = 1.0f / 480.0f;
    float poleRadius = 0.985f;
    float levelCompensation = 1.0f;
    std::uint32_t randomState = 7419u;
};

// The effective layer values the Air engine reads (worked out by the render).
struct AirLayerValues
{
    float pitchRise = 12.0f;       // semitones, effective
    float pitchOffset = 0.0f;      // semitones, pitch plus octaves
    float widthModulation = 0.0f;  // V
    float widthAmount = 0.65f;     // W
    std::uint32_t seed = 7419u;    // layer seed, before the engine's mix
};

// The source level the Air engine plays at: RMS x 1.65, at most 0.6.
float airLevelForRms (double rms) noexcept;

// Fills both channels of the layer buffer with the layer's air noise, reading
// lanes 1 (pitch) and 11 (width). Polls `cancel` every 4096 samples and
// reports the render's progress for the layer; false when cancelled.
bool generateAirLayer (juce::AudioBuffer<float>& buffer, const LayerSettings& layer, const SourceMaterialEntry& material,
                       LayerLanes& lanes, const AirLayerValues& values, double sampleRate, int layerIndex,
                       const std::atomic<bool>* cancel, const std::function<void (float)>& progress);
} // namespace zunor
