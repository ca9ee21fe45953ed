#include "engine/layer/LayerResonator.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
    constexpr std::array<std::array<double, LayerResonator::numModes>, 3> modeRatios { {
        { 1.0, 2.0, 3.0, 4.0, 5.0, 6.0 },                               // Harmonic
        { 1.0, 1.41421356237, 1.932, 2.606, 3.478, 4.08 },               // Metal
        { 1.0, 2.32, 3.43, 4.63, 5.88, 7.28 },                           // Glass
    } };

    constexpr double twoPi = 6.283185307179586476925286766559;

    float clampedInput (float x) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, -32.0f, 32.0f) : 0.0f;
    }
} // namespace

void LayerResonator::prepare (double sampleRate) noexcept
{
    rate = std::clamp (std::isfinite (sampleRate) ? sampleRate : 48000.0, 8000.0, 192000.0);
    smoothing = std::exp (-1.0 / (0.02 * rate));
    reset();
}

void LayerResonator::reset() noexcept
{
    for (auto& channel : modes)
        for (auto& mode : channel)
            mode.y1 = mode.y2 = 0.0;

    counter = 0;
    firstSample = true;
}

void LayerResonator::process (float* out, const float* input, const LayerSettings& layer, float semitones) noexcept
{
    const auto frequency = static_cast<double> (layer.resonatorFrequency);
    auto targetRoot = frequency;

    if (layer.resonatorFollowPitch)
    {
        // The pitch often holds still for long stretches.
        if (! (semitones == pitchRatioSemitones))
        {
            pitchRatio = std::exp2 (static_cast<double> (semitones) / 12.0);
            pitchRatioSemitones = semitones;
        }

        targetRoot = pitchRatio * frequency;
    }

    // A non-finite pitch would leave the smoothed root stuck at NaN until the next reset.
    if (! std::isfinite (targetRoot))
        targetRoot = frequency;

    targetRoot = std::clamp (targetRoot, 20.0, 0.35 * rate);

    const auto targetDecay = static_cast<double> (layer.resonatorDecay);
    const auto targetDamping = static_cast<double> (layer.resonatorDamping);
    const auto targetSpread = static_cast<double> (layer.resonatorSpread);

    if (firstSample)
    {
        root = targetRoot;
        decay = targetDecay;
        damping = targetDamping;
        spread = targetSpread;
        structure = std::clamp (static_cast<int> (layer.resonatorMode), 0, 2);
        updateCoefficients();
        firstSample = false;
    }
    else
    {
        root = (root - targetRoot) * smoothing + targetRoot;
        decay = (decay - targetDecay) * smoothing + targetDecay;
        damping = (damping - targetDamping) * smoothing + targetDamping;
        spread = (spread - targetSpread) * smoothing + targetSpread;
        structure = std::clamp (static_cast<int> (layer.resonatorMode), 0, 2);

        if (counter % 32 == 0)
            updateCoefficients();
    }

    for (int c = 0; c < 2; ++c)
    {
        const auto x = static_cast<double> (clampedInput (input[c]));
        auto sum = 0.0;

        for (int i = 0; i < numModes; ++i)
        {
            auto& mode = modes[(size_t) c][(size_t) i];
            auto y = mode.a1 * mode.y1 + mode.a2 * mode.y2 + mode.b0 * x;

            // Also true for NaN and infinity.
            if (! (std::abs (y) <= 256.0))
            {
                y = 0.0;
                mode.y1 = 0.0;
            }

            mode.y2 = mode.y1;
            mode.y1 = y;
            sum += weights[(size_t) i] * y;
        }

        out[c] = static_cast<float> (std::clamp (sum, -32.0, 32.0));
    }

    ++counter;
}

void LayerResonator::updateCoefficients() noexcept
{
    const auto& ratios = modeRatios[(size_t) std::clamp (structure, 0, 2)];
    const auto weightExponent = -(0.9 * damping + 0.25);
    auto sumOfSquares = 0.0;

    for (int i = 0; i < numModes; ++i)
    {
        const auto w = std::pow (ratios[(size_t) i], weightExponent);
        weights[(size_t) i] = w;
        sumOfSquares += w * w;
    }

    const auto norm = std::sqrt (std::max (sumOfSquares, 1.0e-12));

    for (auto& w : weights)
        w /= norm;

    for (int c = 0; c < 2; ++c)
    {
        const auto side = c == 0 ? -1.0 : 1.0;
        const auto detune = std::exp2 (side * spread * 0.08 / 12.0);

        for (int i = 0; i < numModes; ++i)
        {
            const auto k = ratios[(size_t) i];
            const auto f = std::clamp (k * root * detune, 20.0, 0.4 * rate);
            const auto t = std::max (decay / (0.12 * damping * (k - 1.0) + 1.0), 0.025);
            const auto q = std::exp (std::log (0.001) / (t * rate));
            const auto theta = twoPi * f / rate;

            auto& mode = modes[(size_t) c][(size_t) i];
            mode.a1 = 2.0 * q * std::cos (theta);
            mode.a2 = -q * q;
            mode.b0 = 2.0 * std::sin (theta) * (1.0 - q);
        }
    }
}
} // namespace zunor
