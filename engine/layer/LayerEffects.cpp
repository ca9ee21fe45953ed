#include "engine/layer/LayerEffects.h"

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

// tanh as a ratio of odd and even polynomials of a clamped argument, for a
// float or for a vector of floats alike.
template <typename Value>
void tanhRatio (Value x, Value& numerator, Value& denominator) noexcept
{
    const auto x2 = x * x;
    auto p = x2 * -2.76076847742355e-16f + 2.00018790482477e-13f;
    p = p * x2 + -8.60467152213735e-11f;
    p = p * x2 + 5.12229709037114e-08f;
    p = p * x2 + 1.48572235717979e-05f;
    p = p * x2 + 6.37261928875436e-04f;
    p = p * x2 + 4.89352455891786e-03f;
    numerator = p * x;
    auto q = x2 * 1.19825839466702e-06f + 1.18534705686654e-04f;
    q = q * x2 + 2.26843463243900e-03f;
    denominator = q * x2 + 4.89352518554385e-03f;
}

constexpr float tanhLimit = 7.90531110763549805f;
constexpr float tanhLinear = 0.0004f;

#if defined(__GNUC__)
using Lanes = float __attribute__ ((vector_size (16)));
using LaneMasks = std::int32_t __attribute__ ((vector_size (16)));

// saturationTanh on every lane, with the same operations lane by lane.
Lanes saturationTanhLanes (Lanes a) noexcept
{
    const Lanes low { -tanhLimit, -tanhLimit, -tanhLimit, -tanhLimit };
    const Lanes high { tanhLimit, tanhLimit, tanhLimit, tanhLimit };
    // std::clamp's order of tests, so that NaN passes as it does there.
    const auto x = a < low ? low : (high < a ? high : a);
    Lanes p, q;
    tanhRatio (x, p, q);
    const LaneMasks magnitudeBits { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    const auto magnitude = (Lanes) ((LaneMasks) a & magnitudeBits);
    return magnitude < tanhLinear ? a : p / q;
}
#endif

// StampedDelayLine::processAllpassClamped for a delay whose read the tap
// already holds: the same samples, weights and write, without working out
// the position and weights again. (The line is a few kilobytes and stays in
// the cache, so its write needs no prefetch.)
inline float fixedTapAllpass (StampedDelayLine& line, const FixedDelayTap& tap, float x, float gain) noexcept
{
    const auto size = line.samples.size();
    const auto position = line.position;
    const auto i = position >= tap.distance ? position - tap.distance : position + size - tap.distance;
    const auto j = i + 1 == size ? std::size_t { 0 } : i + 1;
    auto* data = line.samples.data();
    float a = data[i];
    float b = data[j];

    // Before the first wrap only the samples below the position hold this generation's writes.
    if (! line.filled)
    {
        a = i < position ? a : 0.0f;
        b = j < position ? b : 0.0f;
    }

    const auto v = tap.earlierWeight * a + tap.laterWeight * b - gain * x;
    data[position] = x + gain * v;

    if (! line.filled)
        line.stamps[position] = line.generation;

    if (position + 1 >= size)
    {
        line.position = 0;
        line.filled = true;
    }
    else
    {
        line.position = position + 1;
    }

    return v;
}

// One of the ember's two allpasses on its fixed delay, clamped once at
// prepare, where the kept taps do not stand in.
float emberAllpass (LayerProcessor& p, std::size_t index, float x) noexcept
{
    auto& line = p.emberAllpasses[index];

    if (line.length() < 4)
        return line.processAllpass (x, LayerProcessor::emberAllpassSeconds[index] * p.fs, 0.55f);

    return line.processAllpassClamped (x, p.emberAllpassDelays[index], 0.55f);
}

// The waveshaper on the oversampled samples of one channel: only the
// difference is kept, so the low end passes untouched. The saturation is
// saturationTanh, which follows tanh within float rounding.
void shapeDistortion (float* samples, std::size_t count, float& lowPass1, float& lowPass2, float a, float k, float norm,
                      float drive) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto x = samples[i];
        lowPass1 += (x - lowPass1) * a;
        lowPass2 += (lowPass1 - lowPass2) * a;
        const auto hp = x - lowPass2;
        samples[i] = (saturationTanh (k * hp) * norm - hp) * drive;
    }
}
} // namespace

// A ratio of odd and even polynomials on the range where tanh is not yet 1
// in float; beyond it the clamp holds the ratio at 1 within rounding.
float saturationTanh (float a) noexcept
{
    const auto x = std::clamp (a, -tanhLimit, tanhLimit);
    float p, q;
    tanhRatio (x, p, q);
    // Near 0 tanh(x) is x to within rounding.
    return std::abs (a) < tanhLinear ? a : p / q;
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
    float a1, a2;
    const auto& taps = p.emberAllpassTaps;
    auto& lines = p.emberAllpasses;

    if (taps[0].fixed && taps[1].fixed && taps[0].distance < lines[0].length() && taps[1].distance < lines[1].length())
    {
        a1 = fixedTapAllpass (lines[0], taps[0], high, 0.55f);
        a2 = fixedTapAllpass (lines[1], taps[1], high, 0.55f);
    }
    else
    {
        a1 = emberAllpass (p, 0, high);
        a2 = emberAllpass (p, 1, high);
    }
    const auto side = (a1 - a2) * amount * 0.08f;

    const auto k = 1.5f * amount + 1.0f;
    const auto s = 0.1f * amount;
    const auto makeup = p.emberMakeup.gainFor (3.5f * amount);
    float y[2];

#if defined(__GNUC__)
    // Both channels at once, a lane each.
    const Lanes l { lifted[0], lifted[1], 0.0f, 0.0f };
    const auto shaped = (l + s * (saturationTanhLanes (k * l) / k - l)) * makeup;
    y[0] = shaped[0];
    y[1] = shaped[1];
#else
    for (std::size_t c = 0; c < 2; ++c)
        y[c] = (lifted[c] + s * (saturationTanh (k * lifted[c]) / k - lifted[c])) * makeup;
#endif

    pair[0] = in[0] + trimLeft * (y[0] + side - in[0]);
    pair[1] = in[1] + trimRight * (y[1] - side - in[1]);
}

void processDistortion (LayerProcessor& p, float* pair, float drive, float trimLeft, float trimRight) noexcept
{
    auto& fast = p.distortionOversampler;

    if (! fast.ready && (p.oversampler == nullptr || p.distortionBuffer.getNumSamples() < 1))
        return;

    if (! p.distortionActive)
    {
        fast.reset();

        if (p.oversampler != nullptr)
            p.oversampler->reset();
    }

    p.distortionActive = true;

    const auto a = p.distortionLowPassCoefficient;
    const auto k = 18.0f * drive + 1.0f;
    const auto norm = 1.0f / std::sqrt (k);
    float wet[2];

    if (fast.ready)
    {
        FourTimesOversampler::Samples samples;
        fast.up (pair, samples);

#if defined(__GNUC__)
        // shapeDistortion on both channels at once, a lane each.
        Lanes lowPass1 { p.distortionLowPass1[0], p.distortionLowPass1[1], 0.0f, 0.0f };
        Lanes lowPass2 { p.distortionLowPass2[0], p.distortionLowPass2[1], 0.0f, 0.0f };

        for (auto& sample : samples)
        {
            Lanes x;
            std::memcpy (&x, sample.data(), sizeof (x));
            lowPass1 += (x - lowPass1) * a;
            lowPass2 += (lowPass1 - lowPass2) * a;
            const auto hp = x - lowPass2;
            const auto y = (saturationTanhLanes (k * hp) * norm - hp) * drive;
            std::memcpy (sample.data(), &y, sizeof (y));
        }

        for (std::size_t c = 0; c < 2; ++c)
        {
            p.distortionLowPass1[c] = lowPass1[c];
            p.distortionLowPass2[c] = lowPass2[c];
        }
#else
        for (std::size_t c = 0; c < 2; ++c)
        {
            float channel[4] { samples[0][c], samples[1][c], samples[2][c], samples[3][c] };
            shapeDistortion (channel, 4, p.distortionLowPass1[c], p.distortionLowPass2[c], a, k, norm, drive);

            for (std::size_t i = 0; i < 4; ++i)
                samples[i][c] = channel[i];
        }
#endif

        fast.down (samples, wet);
    }
    else
    {
        auto& buffer = p.distortionBuffer;
        buffer.setSample (0, 0, pair[0]);
        buffer.setSample (1, 0, pair[1]);

        juce::dsp::AudioBlock<float> block (buffer);
        auto up = p.oversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (block));

        for (size_t c = 0; c < 2; ++c)
            shapeDistortion (up.getChannelPointer (c), up.getNumSamples(), p.distortionLowPass1[c], p.distortionLowPass2[c],
                             a, k, norm, drive);

        p.oversampler->processSamplesDown (block);
        wet[0] = buffer.getSample (0, 0);
        wet[1] = buffer.getSample (1, 0);
    }

    pair[0] += trimLeft * wet[0];
    pair[1] += trimRight * wet[1];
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
