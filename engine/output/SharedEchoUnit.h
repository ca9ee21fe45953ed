#pragma once

#include "engine/layer/StampedDelayLine.h"
#include "engine/output/SharedColourFilter.h"
#include "engine/output/SharedSpaceLines.h"
#include "settings/RenderSettings.h"

#include <array>
#include <cstddef>

namespace zunor::space
{
// Seconds between repeats: a beat fraction at the tempo (never below 20
// BPM) when synced, else the echo's own time.
double echoPeriodSeconds (const SharedEchoSettings& echo, float tempoBpm) noexcept;

// The shared tempo-synchronised echo: a modulated tap per channel, its
// feedback coloured, optionally crossed between channels and diffused. The
// first repeat leaves unfiltered.
struct EchoUnit
{
    std::array<StampedDelayLine, 2> lines;
    std::array<StampedDelayLine, 2> diffusionLines;
    std::array<SteadyDelayRead, 2> lineReads;
    std::array<SteadyDelayRead, 2> diffusionReads;
    std::array<ColourFilter, 2> feedbackFilters {};
    float toneCoefficient = 0.5f;
    float lowCutCoefficient = 0.98f;
    double sampleRate = 48000.0;

    // The settings the coefficients above were last made from.
    bool coefficientsValid = false;
    std::array<float, 2> coefficientInputs {};

    // Sizes every line for the rate. Throws std::bad_alloc when out of memory.
    void prepare (double rate);

    void clear() noexcept;

    // True when updateCoefficients would change nothing.
    bool coefficientsCurrent (const SharedEchoSettings& echo) const noexcept;

    // The feedback filters from the tone and low cut, only when one moved.
    void updateCoefficients (const SharedEchoSettings& echo) noexcept;

    // One frame of the stereo input at `time` seconds; writes the two outputs.
    void process (const SharedEchoSettings& echo, std::array<float, 2> in, double time, float tempoBpm,
                  float* output) noexcept;

    // process() for frames begin .. end of a piece at times[n], its settings
    // and coefficients unchanged throughout.
    void processPiece (const SharedEchoSettings& echo, const PieceSignal& in, const double* times, float tempoBpm,
                       std::size_t begin, std::size_t end, PieceSignal& output) noexcept;
};
} // namespace zunor::space
