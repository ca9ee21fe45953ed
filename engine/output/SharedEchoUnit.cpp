/*
 * Runs a stereo echo, one frame at a time or a whole piece at once. Each channel reads its delay
 * line, colours that tap, scales it by the feedback, adds the input, blends in a diffused copy and
 * writes the result back to the line, while the outputs come straight from the taps. The lines
 * must be prepared and the coefficients updated beforehand, since neither processing path does so.
 * The piece path does this work stage by stage when the taps can all be read ahead, and otherwise
 * hands its frames to the frame path.
 */
#include "engine/output/SharedEchoUnit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace zunor::space
{
namespace
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    // Slightly longer than the longest echo of 12.01 s, so a delay clamped to that maximum still
    // fits in the line.
    constexpr double lineLengthSeconds = 12.02;
    constexpr double diffusionLengthSeconds = 0.012;
    constexpr double minimumEchoSeconds = 0.001;
    constexpr double maximumEchoSeconds = 12.01;
    constexpr float minimumTempoBpm = 20.0f;
    constexpr float diffusionGain = 0.57f;

    // Written so that a NaN tempo falls back to the floor as well.
    float flooredTempo (float tempoBpm) noexcept
    {
        return tempoBpm > minimumTempoBpm ? tempoBpm : minimumTempoBpm;
    }
} // namespace

double echoPeriodSeconds (const SharedEchoSettings& echo, float tempoBpm) noexcept
{
    // One beat at 120 BPM gives 1 * 60 / 120 = 0.5 s; unsynced, echo.time is in milliseconds, so
    // 500 gives the same. The result is not limited here, so callers clamp it.
    if (echo.sync)
        return static_cast<double> (echo.beats) * 60.0 / static_cast<double> (flooredTempo (tempoBpm));

    return static_cast<double> (echo.time) * 0.001;
}

void EchoUnit::prepare (double rate)
{
    sampleRate = rate;
    // The coefficients depend on the rate, but coefficientsCurrent compares only settings, so a
    // new rate has to invalidate them here.
    coefficientsValid = false;

    for (auto& line : lines)
        line.prepare (lineSlots (lineLengthSeconds, rate));

    for (auto& line : diffusionLines)
        line.prepare (lineSlots (diffusionLengthSeconds, rate));
}

void EchoUnit::clear() noexcept
{
    for (auto& line : lines)
        line.clear();

    for (auto& line : diffusionLines)
        line.clear();

    feedbackFilters = {};
}

bool EchoUnit::coefficientsCurrent (const SharedEchoSettings& echo) const noexcept
{
    // Bit for bit, so a NaN matches itself: the same input gives the same coefficients.
    return coefficientsValid && std::bit_cast<std::uint32_t> (echo.tone) == std::bit_cast<std::uint32_t> (coefficientInputs[0])
           && std::bit_cast<std::uint32_t> (echo.lowcut) == std::bit_cast<std::uint32_t> (coefficientInputs[1]);
}

void EchoUnit::updateCoefficients (const SharedEchoSettings& echo) noexcept
{
    if (coefficientsCurrent (echo))
        return;

    coefficientsValid = true;
    coefficientInputs = { echo.tone, echo.lowcut };

    const auto rate = sampleRate;
    // The corner is capped at 0.4 of the rate, 19200 Hz at 48 kHz, where the coefficient is about
    // 0.92. std::min returns its first argument when the second is NaN, so a NaN tone lands on the
    // cap.
    toneCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * std::min (0.4 * rate, static_cast<double> (echo.tone)) / rate));
    lowCutCoefficient = static_cast<float> (std::exp (-twoPi * static_cast<double> (echo.lowcut) / rate));
}

void EchoUnit::process (const SharedEchoSettings& echo, std::array<float, 2> in, double time, float tempoBpm,
                        float* output) noexcept
{
    const auto rate = sampleRate;
    const auto period = echoPeriodSeconds (echo, tempoBpm);
    const auto depthSeconds = static_cast<double> (echo.modDepth) * 0.001;
    std::array<float, 2> taps {};
    std::array<float, 2> filtered {};

    for (std::size_t c = 0; c < 2; ++c)
    {
        auto delay = period;

        // The 1.3 radian offset on the second channel keeps the two modulated taps apart. With
        // zero depth the sine is skipped and the delay is just the period, which suits the steady
        // read below.
        if (depthSeconds != 0.0)
            delay += std::sin (static_cast<double> (c) * 1.3 + static_cast<double> (echo.modRate) * twoPi * time) * depthSeconds;

        delay = std::clamp (delay, minimumEchoSeconds, maximumEchoSeconds);
        taps[c] = depthSeconds != 0.0 ? lines[c].read (delay * rate) : readSteady (lineReads[c], lines[c], delay * rate);
        filtered[c] = feedbackFilters[c].process (taps[c], toneCoefficient, lowCutCoefficient);
    }

    // Both taps were filtered before either line is written, so ping-pong can swap them without
    // one channel seeing the other's new sample.
    const std::array<float, 2> feeds {
        (echo.pingPong ? filtered[1] : filtered[0]) * echo.feedback + in[0],
        (echo.pingPong ? filtered[0] : filtered[1]) * echo.feedback + in[1],
    };
    const std::array<double, 2> diffusionDelays { 0.0061 * rate, 0.0097 * rate };

    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto v = allpassSteady (diffusionReads[c], diffusionLines[c], feeds[c], diffusionDelays[c], diffusionGain);
        // A diffusion of 0 writes the plain feed and 1 writes only the allpass output v.
        lines[c].write ((v - feeds[c]) * echo.diffusion + feeds[c]);
    }

    // The first repeat leaves unfiltered; only the feedback path is coloured.
    const auto mid = (taps[0] + taps[1]) * 0.5f;
    const auto side = (taps[0] - taps[1]) * 0.5f * echo.width;
    output[0] = mid + side;
    output[1] = mid - side;
}

void EchoUnit::processPiece (const SharedEchoSettings& echo, const PieceSignal& in, const double* times,
                             float tempoBpm, std::size_t begin, std::size_t end, PieceSignal& output) noexcept
{
    const auto rate = sampleRate;
    const auto period = echoPeriodSeconds (echo, tempoBpm);
    const auto depthSeconds = static_cast<double> (echo.modDepth) * 0.001;
    // The local arrays are indexed by n itself and not by n - begin, so end must not exceed
    // runPieceFrames.
    const auto count = end - begin;
    PieceSignal taps;
    auto ahead = lines[0].length() >= 4;

    // The repeats' reads for the whole piece, when each comes from before the piece.
    for (std::size_t c = 0; c < 2 && ahead; ++c)
    {
        auto& line = lines[c];

        if (depthSeconds == 0.0)
        {
            const auto delay = std::clamp (period, minimumEchoSeconds, maximumEchoSeconds);
            ahead = readPiece (lineReads[c], line, delay * rate, begin, end, taps[c].data());
            continue;
        }

        // A moving delay: readClampedAhead gives each frame's read while
        // every delay is longer than the piece and the line neither wraps to
        // fill itself nor is shorter than the piece.
        std::array<double, runPieceFrames> delays;
        ahead = count < line.length() && (line.filled || line.position + count <= line.length());

        for (auto n = begin; n < end && ahead; ++n)
        {
            // Must stay the same arithmetic as in process(), because successive pieces may take
            // different paths and a difference would show as a jump in the delay.
            auto delay = period;
            delay += std::sin (static_cast<double> (c) * 1.3 + static_cast<double> (echo.modRate) * twoPi * times[n])
                     * depthSeconds;
            delay = std::clamp (delay, minimumEchoSeconds, maximumEchoSeconds);
            delays[n] = line.clampDelay (delay * rate);
            // A delay longer than count reaches back past the piece's first frame, so no read
            // needs a sample this piece has yet to write. With 64 frames, a delay of exactly 64
            // already falls back.
            ahead = delays[n] > static_cast<double> (count);
        }

        for (auto n = begin; n < end && ahead; ++n)
            taps[c][n] = line.readClampedAhead (n - begin, delays[n]);
    }

    // Nothing has been filtered or written yet, so process() can take the piece from its first
    // frame; taps already read for one channel are simply not used.
    if (! ahead)
    {
        for (auto n = begin; n < end; ++n)
        {
            std::array<float, 2> frameOutput;
            process (echo, { in[0][n], in[1][n] }, times[n], tempoBpm, frameOutput.data());
            output[0][n] = frameOutput[0];
            output[1][n] = frameOutput[1];
        }

        return;
    }

    PieceSignal filtered;

    for (std::size_t c = 0; c < 2; ++c)
    {
        auto filter = feedbackFilters[c];

        for (auto n = begin; n < end; ++n)
            filtered[c][n] = filter.process (taps[c][n], toneCoefficient, lowCutCoefficient);

        feedbackFilters[c] = filter;
    }

    const std::array<double, 2> diffusionDelays { 0.0061 * rate, 0.0097 * rate };

    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto& fed = echo.pingPong ? filtered[1 - c] : filtered[c];
        std::array<float, runPieceFrames> feeds;
        std::array<float, runPieceFrames> writes;

        for (auto n = begin; n < end; ++n)
            feeds[n] = fed[n] * echo.feedback + in[c][n];

        auto& diffusionLine = diffusionLines[c];
        std::array<float, runPieceFrames> reads;

        if (readPiece (diffusionReads[c], diffusionLine, diffusionDelays[c], begin, end, reads.data()))
        {
            std::array<float, runPieceFrames> diffusionWrites;

            for (auto n = begin; n < end; ++n)
            {
                // A feed of 1 into an empty line gives v = -0.57 and stores 1 - 0.57 * 0.57 =
                // 0.6751, which comes out one diffusion delay later.
                const auto v = reads[n] - diffusionGain * feeds[n];
                diffusionWrites[n] = feeds[n] + diffusionGain * v;
                writes[n] = (v - feeds[n]) * echo.diffusion + feeds[n];
            }

            diffusionLine.writeBlock (diffusionWrites.data() + begin, count);
        }
        else
        {
            for (auto n = begin; n < end; ++n)
            {
                const auto v = allpassSteady (diffusionReads[c], diffusionLine, feeds[n], diffusionDelays[c], diffusionGain);
                writes[n] = (v - feeds[n]) * echo.diffusion + feeds[n];
            }
        }

        lines[c].writeBlock (writes.data() + begin, count);
    }

    // The first repeat leaves unfiltered; only the feedback path is coloured.
    for (auto n = begin; n < end; ++n)
    {
        const auto mid = (taps[0][n] + taps[1][n]) * 0.5f;
        const auto side = (taps[0][n] - taps[1][n]) * 0.5f * echo.width;
        output[0][n] = mid + side;
        output[1][n] = mid - side;
    }
}
} // namespace zunor::space
