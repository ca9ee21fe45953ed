#include "engine/layer/LayerEffects.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

struct EmberBand
{
    float target;
    float maxBoostDb;
    float extraDb;
    // A level ratio at or beyond this is surely past the boost limit:
    // 10^(maxBoostDb / 20) with a margin far wider than log10's error.
    float fullBoostRatio;
};

constexpr EmberBand emberBands[3] {
    { 0.0630957f, 4.0f, 0.0f, 1.5865f },
    { 0.0398107f, 9.0f, 3.0f, 2.8212f },
    { 0.0199526f, 12.0f, 5.5f, 3.9851f },
};

// clamp (20 log10 (ratio), 0, max boost) without the logarithm where the
// clamp decides the result anyway.
float emberBoost (const EmberBand& band, float ratio) noexcept
{
    if (ratio <= 1.0f)
        return 0.0f;

    if (ratio >= band.fullBoostRatio)
        return band.maxBoostDb;

    return std::clamp (20.0f * std::log10 (ratio), 0.0f, band.maxBoostDb);
}

float followEnvelope (float envelope, float level, const LayerProcessor& p) noexcept
{
    const auto c = level > envelope ? p.envelopeAttack : p.envelopeRelease;
    return (envelope - level) * c + level;
}
} // namespace

// A ratio of odd and even polynomials on the range where tanh is not yet 1
// in float; beyond it the clamp holds the ratio at 1 within rounding.
float saturationTanh (float a) noexcept
{
    const auto x = std::clamp (a, -7.90531110763549805f, 7.90531110763549805f);
    const auto x2 = x * x;
    auto p = x2 * -2.76076847742355e-16f + 2.00018790482477e-13f;
    p = p * x2 + -8.60467152213735e-11f;
    p = p * x2 + 5.12229709037114e-08f;
    p = p * x2 + 1.48572235717979e-05f;
    p = p * x2 + 6.37261928875436e-04f;
    p = p * x2 + 4.89352455891786e-03f;
    p = p * x;
    auto q = x2 * 1.19825839466702e-06f + 1.18534705686654e-04f;
    q = q * x2 + 2.26843463243900e-03f;
    q = q * x2 + 4.89352518554385e-03f;
    // Near 0 tanh(x) is x to within rounding.
    return std::abs (a) < 0.0004f ? a : p / q;
}

void processEmber (LayerProcessor& p, float* pair, float amount, float trimLeft, float trimRight) noexcept
{
    const float in[2] { pair[0], pair[1] };
    float bands[3][2];

    for (std::size_t c = 0; c < 2; ++c)
    {
        p.emberLowState[c] += (in[c] - p.emberLowState[c]) * p.emberLowCoefficient;
        p.emberHighState[c] += (in[c] - p.emberHighState[c]) * p.emberHighCoefficient;
        bands[0][c] = p.emberLowState[c];
        bands[1][c] = p.emberHighState[c] - p.emberLowState[c];
        bands[2][c] = in[c] - p.emberHighState[c];
    }

    float lifted[2] { in[0], in[1] };

    for (std::size_t b = 0; b < 3; ++b)
    {
        const auto level = std::max (std::abs (bands[b][0]), std::abs (bands[b][1]));
        auto& env = p.bandEnvelopes[b];
        env = followEnvelope (env, level, p);

        // Fades the lift in between -75 dB and -57 dB so silence is never boosted.
        const auto g = std::clamp ((env - 1.7783e-4f) / 1.23471e-3f, 0.0f, 1.0f);

        if (g == 0.0f)
            continue;

        const auto& band = emberBands[b];
        const auto boost = emberBoost (band, band.target / std::max (env, 1.0e-9f));
        const auto dB = (3.0f - 2.0f * g) * g * g * (boost + band.extraDb) * amount;
        const auto gain = p.bandGains[b].gainFor (dB);

        for (std::size_t c = 0; c < 2; ++c)
            lifted[c] += bands[b][c] * (gain - 1.0f);
    }

    const auto mid = 0.5f * (lifted[0] + lifted[1]);
    p.bloomState += (mid - p.bloomState) * p.bloomCoefficient;
    const auto high = mid - p.bloomState;
    const auto a1 = p.emberAllpasses[0].processAllpass (high, 0.00731 * p.fs, 0.55f);
    const auto a2 = p.emberAllpasses[1].processAllpass (high, 0.01117 * p.fs, 0.55f);
    const auto side = (a1 - a2) * amount * 0.08f;

    const auto k = 1.5f * amount + 1.0f;
    const auto s = 0.1f * amount;
    const auto makeup = p.emberMakeup.gainFor (3.5f * amount);
    float y[2];

    for (std::size_t c = 0; c < 2; ++c)
        y[c] = (lifted[c] + s * (saturationTanh (k * lifted[c]) / k - lifted[c])) * makeup;

    pair[0] = in[0] + trimLeft * (y[0] + side - in[0]);
    pair[1] = in[1] + trimRight * (y[1] - side - in[1]);
}

void processDistortion (LayerProcessor& p, float* pair, float drive, float trimLeft, float trimRight) noexcept
{
    if (p.oversampler == nullptr || p.distortionBuffer.getNumSamples() < 1)
        return;

    if (! p.distortionActive)
        p.oversampler->reset();

    p.distortionActive = true;

    auto& buffer = p.distortionBuffer;
    buffer.setSample (0, 0, pair[0]);
    buffer.setSample (1, 0, pair[1]);

    juce::dsp::AudioBlock<float> block (buffer);
    auto up = p.oversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (block));

    const auto a = p.distortionLowPassCoefficient;
    const auto k = 18.0f * drive + 1.0f;
    const auto norm = 1.0f / std::sqrt (k);

    for (size_t c = 0; c < 2; ++c)
    {
        auto* samples = up.getChannelPointer (c);
        auto& lp1 = p.distortionLowPass1[c];
        auto& lp2 = p.distortionLowPass2[c];

        for (size_t i = 0; i < up.getNumSamples(); ++i)
        {
            const auto x = samples[i];
            lp1 += (x - lp1) * a;
            lp2 += (lp1 - lp2) * a;
            const auto hp = x - lp2;
            // Only the difference is kept, so the low end passes untouched.
            samples[i] = (std::tanh (k * hp) * norm - hp) * drive;
        }
    }

    p.oversampler->processSamplesDown (block);

    pair[0] += trimLeft * buffer.getSample (0, 0);
    pair[1] += trimRight * buffer.getSample (1, 0);
}

void updatePhaserCoefficients (LayerProcessor& p, double phase) noexcept
{
    p.phaserCoefficientsPending = false;

    for (int c = 0; c < 2; ++c)
    {
        const auto centre = (std::sin (0.63 * c + twoPi * phase) * 0.5 + 0.5) * 1800.0 + 320.0;

        for (int s = 0; s < 4; ++s)
        {
            const auto f = std::min ((0.57 * s + 0.5) * centre, 0.4 * p.fs);
            const auto t = std::tan (pi * f / p.fs);
            p.phaserCoefficients[static_cast<size_t> (c)][static_cast<size_t> (s)] = static_cast<float> ((t - 1.0) / (t + 1.0));
        }
    }
}

void schedulePhaserCoefficients (LayerProcessor& p, double phase) noexcept
{
    p.pendingPhaserPhase = phase;
    p.phaserCoefficientsPending = true;
}

float processPhaser (LayerProcessor& p, int channel, float x, float amount, float feedback, float trim) noexcept
{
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
        states[s] = u - y * coefficients[s];
        u = y;
    }

    fb = std::clamp (u, -8.0f, 8.0f);
    const auto wet = (u - x) * amount * 0.48f;
    return x + trim * wet;
}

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
