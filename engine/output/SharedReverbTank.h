#pragma once

#include "engine/layer/StampedDelayLine.h"
#include "engine/output/SharedColourFilter.h"
#include "engine/output/SharedSpaceLines.h"
#include "settings/RenderSettings.h"

#include <array>
#include <cstddef>

namespace zunor::space
{
// How much longer the hall's lines are than the room's, both from one tank.
inline constexpr double roomScaleFactor = 0.48;
inline constexpr double hallScaleFactor = 1.35;

// The shared room or hall: an input band-pass, a pre-delay, a diffusing
// allpass per channel and eight damped lines mixed through a mean-removing
// feedback matrix.
struct ReverbTank
{
    static constexpr std::size_t lineCount = 8;

    std::array<StampedDelayLine, lineCount> lines;
    std::array<StampedDelayLine, 2> predelayLines;
    std::array<StampedDelayLine, 2> diffusionLines;
    std::array<SteadyDelayRead, lineCount> lineReads;
    std::array<SteadyDelayRead, 2> predelayReads;
    std::array<SteadyDelayRead, 2> diffusionReads;
    std::array<float, lineCount> dampingStates {};
    std::array<double, lineCount> delays {};
    std::array<double, lineCount> clampedDelays {}; // as the lines' reads clamp them
    std::array<float, lineCount> feedback {};
    std::array<ColourFilter, 2> input {};
    float lowPassCoefficient = 0.5f;
    float highPassCoefficient = 0.98f;
    double sampleRate = 48000.0;
    float dampingCoefficient = 0.4f;
    float diffusionGain = 0.6f;

    // The settings the coefficients above were last made from.
    bool coefficientsValid = false;
    std::array<float, 5> coefficientInputs {};

    // Sizes every line for the rate. Throws std::bad_alloc when out of memory.
    void prepare (double rate);

    // Lines and filter memories together, so a cleared tank is as silent as
    // a new one.
    void clear() noexcept;

    // True when updateCoefficients would change nothing.
    bool coefficientsCurrent (const SharedReverbSettings& reverb) const noexcept;

    // Line delays and feedback from the size and decay, the filters from the
    // low cut, damping and diffusion; `scaleFactor` tells room from hall. The
    // powers and exponentials run only when one of those values moved.
    void updateCoefficients (const SharedReverbSettings& reverb, double scaleFactor) noexcept;

    // One frame of the stereo input; writes the two outputs.
    void process (const SharedReverbSettings& reverb, std::array<float, 2> in, float* output) noexcept;

    // process() for frames begin .. end of a piece, its settings and
    // coefficients unchanged throughout.
    void processPiece (const SharedReverbSettings& reverb, const PieceSignal& in, std::size_t begin, std::size_t end,
                       PieceSignal& output) noexcept;

private:
#if defined(__SSE2__)
    void mixLinesPiece (const SharedReverbSettings& reverb, const float* reads, const PieceSignal& diffused,
                        std::size_t begin, std::size_t end, float* feeds, PieceSignal& output) noexcept;
#endif

    template <std::size_t stride>
    void mixLines (const SharedReverbSettings& reverb, const float* reads, float diffusedLeft, float diffusedRight,
                   float* feeds, float& left, float& right) noexcept;
};
} // namespace zunor::space
