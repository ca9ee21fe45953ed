#pragma once

#include "engine/layer/StampedDelayLine.h"
#include "settings/LayerSettings.h"

#include <array>
#include <cstdint>

namespace zunor
{
// A layer's own stereo reverb: predelay with early reflections, four allpass
// diffusers per channel and an eight-line feedback delay network with
// damping, then a low cut and a mid/side width. Held by the layer processor.
struct LayerReverb
{
    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;
    static constexpr int numEarlyTaps = 6;

    // Sizes every line for the rate. Allocates; throws std::bad_alloc when out of memory.
    void prepare (double sampleRate);

    // Clears lines (lazily) and states; the next processed sample takes its
    // smoothed values directly and refreshes the network. Never allocates.
    void reset() noexcept;

    // One stereo sample of wet signal into `out`. The five numbers are the
    // chain's smoothed lanes; `sampleCounter` is the processor's count of
    // samples since reset, which paces refreshes and the tail motion.
    void process (float* out, const float* input, const LayerSettings& layer,
                  float size, float decay, float damping, float lowCutHz, float predelayMs,
                  std::uint64_t sampleCounter) noexcept;

    // `frames` samples at once, exactly as that many process() calls would
    // give them: input and out hold left/right pairs, each lane array one
    // value per sample, and the samples counted from firstSampleCounter on.
    void processRun (float* out, const float* input, int frames, const LayerSettings& layer,
                     const float* size, const float* decay, const float* damping, const float* lowCutHz,
                     const float* predelayMs, std::uint64_t firstSampleCounter) noexcept;

    double fs = 48000.0;
    float smootherFactor = 0.0f;
    bool firstSample = true;

    std::array<StampedDelayLine, 2> predelayLines;
    std::array<StampedDelayLine, 2 * numDiffusers> diffuserLines; // left four, then right four
    std::array<StampedDelayLine, numLines> networkLines;

    std::array<double, numLines> lengths {};
    // The lengths clamped to their lines, as the reads take them without motion.
    std::array<double, numLines> clampedLengths {};
    std::array<float, numLines> gains {};
    float dampingCoefficient = 0.0f;
    float lowCutPole = 0.0f;
    std::array<float, numLines> dampingStates {};
    std::array<float, 2> lowCutInput {};
    std::array<float, 2> lowCutOutput {};

    // Values smoothed here.
    float scale = 0.0f;
    float diffusion = 0.0f;
    float motion = 0.0f;
    float early = 0.0f;
    float width = 0.0f;
    float style = 0.0f;

    // Inputs of the last network refresh.
    float refreshedSize = 0.0f;
    float refreshedDecay = 0.0f;
    float refreshedDamping = 0.0f;
    float refreshedLowCut = 0.0f;
    float refreshedScale = 0.0f;
    float refreshedStyle = 0.0f;

    // fs x sqrt (scale) for the diffusers, kept while the scale holds still.
    double diffuserScale = 0.0;
    float diffuserScaleFor = 0.0f;
    bool diffuserScaleValid = false;
    // The clamped delays of the diffusers at that scale (left four, then right four).
    std::array<double, 2 * numDiffusers> diffuserDelays {};

    // The clamped delays of the early reflection taps (left six, then right
    // six) and the predelay, style and scale bits they were made for.
    std::array<double, 2 * numEarlyTaps> earlyTapDelays {};
    std::array<std::uint32_t, 3> earlyTapsFor {};
    bool earlyTapsValid = false;

    // The reads of delays that hold still: the predelay (left, right), the
    // diffusers, the network lines without motion and the early taps.
    std::array<SteadyDelayRead, 2> predelayReads;
    std::array<SteadyDelayRead, 2 * numDiffusers> diffuserReads;
    std::array<SteadyDelayRead, numLines> networkReads;
    std::array<SteadyDelayRead, 2 * numEarlyTaps> earlyReads;

    // Tail motion oscillators of the network lines and the count they are at.
    std::array<double, numLines> motionSin {};
    std::array<double, numLines> motionCos {};
    std::array<double, numLines> motionStepSin {};
    std::array<double, numLines> motionStepCos {};
    std::uint64_t motionCounter = 0;
    bool motionValid = false;

    // The longest stretch processRun takes in one go; longer runs go in pieces.
    static constexpr int runFrames = 64;

private:
    // Sets the network lines' motion sines for this sample.
    void turnMotion (std::uint64_t sampleCounter) noexcept;
    // The early reflections of both channels at this predelay.
    std::array<float, 2> earlyReflections (float predelayMs) noexcept;
    void refreshNetwork (float size, float decay, float damping, float lowCutHz) noexcept;
    void refreshDiffuserDelays() noexcept;
    void refreshEarlyTaps (float predelayMs) noexcept;
    int processSteadyRun (float* out, const float* input, int frames, const LayerSettings& layer,
                          const float* size, const float* decay, const float* damping, const float* lowCutHz,
                          const float* predelayMs, std::uint64_t firstSampleCounter) noexcept;
    // processSteadyRun's work, built once for the baseline processor and
    // once for AVX2 (chosen at run time; the same arithmetic, so the same bits).
    template <bool wide>
    [[gnu::always_inline]] int steadyRun (float* out, const float* input, int frames, const LayerSettings& layer, const float* size,
                   const float* decay, const float* damping, const float* lowCutHz, const float* predelayMs,
                   std::uint64_t firstSampleCounter) noexcept;
    int steadyRunWide (float* out, const float* input, int frames, const LayerSettings& layer, const float* size,
                       const float* decay, const float* damping, const float* lowCutHz, const float* predelayMs,
                       std::uint64_t firstSampleCounter) noexcept;
};
} // namespace zunor
