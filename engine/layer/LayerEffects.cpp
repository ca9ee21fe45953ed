/*
 * Works out the phaser, a tanh curve for saturation and the smoothing coefficient of the echo's
 * tone filter. A change to the phaser or tone coefficients is first only noted with a pending
 * flag, and the costly work is done when a frame that plays finds the flag set. The phaser sends
 * each channel through four all-pass sections in a row, feeds the last output back into the next
 * frame that plays and mixes it with the input.
 */
#include "engine/layer/LayerEffects.h"

#include "engine/layer/EffectLanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zunor
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
} // namespace

// A ratio of odd and even polynomials on the range where tanh is not yet 1
// in float; beyond it the clamp holds the ratio at 1 within rounding.
float saturationTanh (float a) noexcept
{
    using namespace effectLanes;
    const auto x = std::clamp (a, -tanhLimit, tanhLimit);
    float p, q;
    tanhRatio (x, p, q);
    // Near 0 tanh(x) is x to within rounding.
    return std::abs (a) < tanhLinear ? a : p / q;
}

// The centre sweeps between 320 and 2120 Hz, with the right channel 0.63 radians ahead. Phase 0
// puts the left centre at 1220 Hz and its sections at 610, 1305.4, 2000.8 and 2696.2 Hz.
void updatePhaserCoefficients (LayerProcessor& p, double phase) noexcept
{
    p.phaserCoefficientsPending = false;

    for (int c = 0; c < 2; ++c)
    {
        const auto centre = (std::sin (0.63 * c + twoPi * phase) * 0.5 + 0.5) * 1800.0 + 320.0;

        for (int s = 0; s < 4; ++s)
        {
            // The cap keeps f below half the sample rate, where the tangent runs off to infinity.
            // With t positive and finite the coefficient stays between -1 and 1, as a stable
            // section needs.
            const auto f = std::min ((0.57 * s + 0.5) * centre, 0.4 * p.fs);
            const auto t = std::tan (pi * f / p.fs);
            p.phaserCoefficients[static_cast<size_t> (c)][static_cast<size_t> (s)] = static_cast<float> ((t - 1.0) / (t + 1.0));
        }
    }
}

// Only the latest phase is kept, so several refreshes while the phaser rests cost a single update
// in the end.
void schedulePhaserCoefficients (LayerProcessor& p, double phase) noexcept
{
    p.pendingPhaserPhase = phase;
    p.phaserCoefficientsPending = true;
}

float processPhaser (LayerProcessor& p, int channel, float x, float amount, float feedback, float trim) noexcept
{
    // The update covers both channels, so whichever runs first clears the flag for the other as
    // well.
    if (p.phaserCoefficientsPending)
        updatePhaserCoefficients (p, p.pendingPhaserPhase);

    const auto ch = static_cast<size_t> (channel);
    auto& fb = p.phaserFeedbackSample[ch];
    auto& coefficients = p.phaserCoefficients[ch];
    auto& states = p.phaserStates[ch];
    auto u = x + amount * feedback * fb;

    for (size_t s = 0; s < 4; ++s)
    {
        const auto y = coefficients[s] * u + states[s];
        // The state needs the section's own input, so it is set before u moves on to the output.
        states[s] = u - y * coefficients[s];
        u = y;
    }

    // Only the sample fed back is limited; the mix below uses u as it is.
    fb = std::clamp (u, -8.0f, 8.0f);
    const auto wet = (u - x) * amount * 0.48f;
    return x + trim * wet;
}

void processPhaserRun (LayerProcessor& p, float* pairs, const float* amounts, const float* feedbacks, const float* trimLefts,
                       const float* trimRights, const bool* refreshes, const double* refreshPhases, int frames) noexcept
{
#if ZUNOR_EFFECT_LANES
    // Both channels side by side, a lane each, with every section's
    // coefficient and state and the feedback sample held in registers.
    using effectLanes::Lanes;
    const auto pairOf = [] (const std::array<std::array<float, 4>, 2>& values, std::size_t s)
    { return Lanes { values[0][s], values[1][s], 0.0f, 0.0f }; };

    Lanes coefficients[4], states[4];

    for (std::size_t s = 0; s < 4; ++s)
    {
        coefficients[s] = pairOf (p.phaserCoefficients, s);
        states[s] = pairOf (p.phaserStates, s);
    }

    Lanes feedbackSample { p.phaserFeedbackSample[0], p.phaserFeedbackSample[1], 0.0f, 0.0f };
    const Lanes low { -8.0f, -8.0f, -8.0f, -8.0f };
    const Lanes high { 8.0f, 8.0f, 8.0f, 8.0f };

    for (int f = 0; f < frames; ++f)
    {
        if (refreshes[f])
            schedulePhaserCoefficients (p, refreshPhases[f]);

        const auto amount = amounts[f];

        if (! (amount > effectThreshold))
            continue;

        if (p.phaserCoefficientsPending)
        {
            // The update changes only the arrays in p, so the copies held in registers must be
            // loaded again.
            updatePhaserCoefficients (p, p.pendingPhaserPhase);

            for (std::size_t s = 0; s < 4; ++s)
                coefficients[s] = pairOf (p.phaserCoefficients, s);
        }

        auto* pair = pairs + 2 * f;
        const Lanes x { pair[0], pair[1], 0.0f, 0.0f };
        auto u = x + amount * feedbacks[f] * feedbackSample;

        for (std::size_t s = 0; s < 4; ++s)
        {
            const auto y = coefficients[s] * u + states[s];
            states[s] = u - y * coefficients[s];
            u = y;
        }

        // std::clamp's order of tests. The limits are seldom met, so the
        // test is a branch: the next frame need not wait for its outcome.
        const auto outside = (u < low) | (high < u);

        if (__builtin_expect ((outside[0] | outside[1]) != 0, 0))
            feedbackSample = u < low ? low : (high < u ? high : u);
        else
            feedbackSample = u;

        const auto wet = (u - x) * amount * 0.48f;
        const auto out = x + Lanes { trimLefts[f], trimRights[f], 0.0f, 0.0f } * wet;
        pair[0] = out[0];
        pair[1] = out[1];
    }

    // During the loop the states in p are out of date; the next run starts from what is stored
    // here.
    for (std::size_t c = 0; c < 2; ++c)
    {
        for (std::size_t s = 0; s < 4; ++s)
            p.phaserStates[c][s] = states[s][c];

        p.phaserFeedbackSample[c] = feedbackSample[c];
    }
#else
    for (int f = 0; f < frames; ++f)
    {
        if (refreshes[f])
            schedulePhaserCoefficients (p, refreshPhases[f]);

        if (amounts[f] > effectThreshold)
        {
            auto* pair = pairs + 2 * f;
            pair[0] = processPhaser (p, 0, pair[0], amounts[f], feedbacks[f], trimLefts[f]);
            pair[1] = processPhaser (p, 1, pair[1], amounts[f], feedbacks[f], trimRights[f]);
        }
    }
#endif
}

// The coefficient is the share of the way to its input that the tone filter moves per frame: 3000
// Hz at 48 kHz gives 1 - exp(-0.393), about 0.325.
void updateEchoToneCoefficient (LayerProcessor& p, float toneHz) noexcept
{
    p.echoToneCoefficientPending = false;
    p.echoToneCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * static_cast<double> (toneHz) / p.fs));
}

void scheduleEchoToneCoefficient (LayerProcessor& p, float toneHz) noexcept
{
    p.pendingEchoToneHz = toneHz;
    p.echoToneCoefficientPending = true;
}

} // namespace zunor
