#include "engine/layer/LayerEffects.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

constexpr float defaultChorusRate = 0.27f;
constexpr float defaultPhaserRate = 0.19f;
constexpr float defaultDelayTimeMs = 193.0f;
constexpr float defaultDelaySpread = 0.40414509f;
static_assert (defaultDelaySpread == 0.4041451f);

struct EmberBand
{
    float target;
    float maxBoostDb;
    float extraDb;
};

constexpr EmberBand emberBands[3] {
    { 0.0630957f, 4.0f, 0.0f },
    { 0.0398107f, 9.0f, 3.0f },
    { 0.0199526f, 12.0f, 5.5f },
};

float followEnvelope (float envelope, float level, const LayerProcessor& p) noexcept
{
    const auto c = level > envelope ? p.envelopeAttack : p.envelopeRelease;
    return (envelope - level) * c + level;
}

double fractionalPart (double x) noexcept
{
    return x - std::floor (x);
}
} // namespace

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
        const auto boost = std::clamp (20.0f * std::log10 (band.target / std::max (env, 1.0e-9f)), 0.0f, band.maxBoostDb);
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
        y[c] = (lifted[c] + s * (std::tanh (k * lifted[c]) / k - lifted[c])) * makeup;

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

float processChorus (LayerProcessor& p, int channel, float x, float amount, float depthMs, double phase, float trim) noexcept
{
    auto& line = p.chorusLines[static_cast<size_t> (channel)];
    auto out = x;

    if (amount > effectThreshold)
    {
        const auto depth = depthMs == 5.0f ? 0.005 : static_cast<double> (depthMs) * 0.001;
        const auto delay = (std::sin (1.6 * channel + twoPi * phase) * depth + 0.012) * p.fs;
        const auto wet = (line.read (delay) - x) * amount * 0.48f;
        out = x + trim * wet;
    }

    line.write (x);
    return out;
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

double echoDelaySeconds (int channel, float timeMs, float spread) noexcept
{
    if (timeMs == defaultDelayTimeMs && spread == defaultDelaySpread)
        return channel == 0 ? 0.193 : 0.271;

    const auto left = static_cast<double> (timeMs) * 0.001;
    return channel == 0 ? left : left * (1.0 + static_cast<double> (spread));
}

float echoFeedback (float amount, float regen) noexcept
{
    const auto q = 0.28f * amount + 0.25f;
    return regen < 0.0f ? (regen + 1.0f) * q : (0.65f - q) * regen + q;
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

float processEcho (LayerProcessor& p, int channel, float x, const EchoParameters& echo, float trim) noexcept
{
    const auto ch = static_cast<size_t> (channel);
    auto& line = p.echoLines[ch];
    auto& tone = p.echoToneState[ch];

    if (echo.amount <= effectThreshold)
    {
        line.write (x);
        tone = 0.0f;
        return x;
    }

    if (p.echoToneCoefficientPending)
        updateEchoToneCoefficient (p, p.pendingEchoToneHz);

    const auto tap = line.read (echoDelaySeconds (channel, echo.timeMs, echo.spread) * p.fs);
    tone += (tap - tone) * p.echoToneCoefficient;
    const auto fb = echoFeedback (echo.amount, echo.regen);
    line.write (std::clamp (fb * tone + x, -8.0f, 8.0f));

    // The wet uses the unfiltered tap: the first echo keeps its attack, the repeats darken.
    const auto duck = 1.0f / (p.levelEnvelope * echo.duck * 12.0f + 1.0f);
    const auto wet = echo.amount * tap * 0.45f * duck;
    return x + trim * wet;
}

ModulationPhases modulationPhases (LayerProcessor& p, const LayerSettings& layer,
                                   double timeSeconds, float chorusRateLane, float phaserRateLane) noexcept
{
    ModulationPhases phases;
    phases.chorusRate = chorusRateLane == defaultChorusRate ? 0.27 : static_cast<double> (chorusRateLane);
    phases.phaserRate = phaserRateLane == defaultPhaserRate ? 0.19 : static_cast<double> (phaserRateLane);

    if (layer.chorusRate != defaultChorusRate)
        p.chorusRateMoved = true;

    if (layer.phaserRate != defaultPhaserRate)
        p.phaserRateMoved = true;

    const auto elapsed = timeSeconds - static_cast<double> (layer.startSeconds);

    if (p.firstSample)
    {
        p.chorusPhase = fractionalPart (std::max (elapsed, 0.0) * phases.chorusRate);
        p.phaserPhase = fractionalPart (std::max (elapsed, 0.0) * phases.phaserRate);
    }

    // While a rate has never moved, the phase follows the time since the layer
    // start, so a take that starts mid-sound lines up with a full render.
    phases.chorus = p.chorusRateMoved ? p.chorusPhase : fractionalPart (elapsed * 0.27);
    phases.phaser = p.phaserRateMoved ? p.phaserPhase : fractionalPart (elapsed * 0.19);
    return phases;
}

void advanceModulationPhases (LayerProcessor& p, const ModulationPhases& phases) noexcept
{
    p.chorusPhase += phases.chorusRate / p.fs;

    if (p.chorusPhase >= 1.0)
        p.chorusPhase -= 1.0;

    p.phaserPhase += phases.phaserRate / p.fs;

    if (p.phaserPhase >= 1.0)
        p.phaserPhase -= 1.0;
}
} // namespace zunor
