#include "engine/layer/EffectLanes.h"
#include "engine/layer/LayerEffects.h"
#include "engine/layer/WideSaturation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace zunor
{
namespace
{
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

// The shaper's settings for one drive.
struct Shaper
{
    float a;
    float k;
    float norm;
    float drive;

    Shaper (const LayerProcessor& p, float driveAmount) noexcept
        : a (p.distortionLowPassCoefficient), k (18.0f * driveAmount + 1.0f), norm (1.0f / std::sqrt (k)), drive (driveAmount)
    {
    }
};

#if ZUNOR_EFFECT_LANES
using effectLanes::Lanes;

// The high-pass half of shapeDistortion on both channels of one frame's
// oversampled samples at once, a lane each, through the four samples in time
// order: the differences the low-passes leave, in the samples' own places.
// The low-passes' lanes 2 and 3 carry nothing that reaches lanes 0 and 1.
[[gnu::always_inline]] inline void highPassFrame (FourTimesOversampler::Samples& samples, Lanes& lowPass1, Lanes& lowPass2,
                                                  float a) noexcept
{
    Lanes earlier, later;
    std::memcpy (&earlier, samples[0].data(), sizeof (earlier));
    std::memcpy (&later, samples[1].data(), sizeof (later));
    const Lanes inTime[4] { earlier, __builtin_shufflevector (earlier, earlier, 2, 3, 2, 3), later,
                            __builtin_shufflevector (later, later, 2, 3, 2, 3) };
    Lanes hp[4];

    for (std::size_t i = 0; i < 4; ++i)
    {
        lowPass1 += (inTime[i] - lowPass1) * a;
        lowPass2 += (lowPass1 - lowPass2) * a;
        hp[i] = inTime[i] - lowPass2;
    }

    for (std::size_t half = 0; half < 2; ++half)
    {
        const auto x = __builtin_shufflevector (hp[2 * half], hp[2 * half + 1], 0, 1, 4, 5);
        std::memcpy (samples[half].data(), &x, sizeof (x));
    }
}

// shapeDistortion on both channels of one frame: the high-pass, then the
// saturation two samples at a time.
[[gnu::always_inline]] inline void shapeFrame (FourTimesOversampler::Samples& samples, Lanes& lowPass1, Lanes& lowPass2,
                                               const Shaper& shaper) noexcept
{
    highPassFrame (samples, lowPass1, lowPass2, shaper.a);

    for (auto& group : samples)
    {
        Lanes x;
        std::memcpy (&x, group.data(), sizeof (x));
        const auto y = (effectLanes::saturationTanhLanes (shaper.k * x) * shaper.norm - x) * shaper.drive;
        std::memcpy (group.data(), &y, sizeof (y));
    }
}

Lanes lowPassLanes (const std::array<float, 2>& state) noexcept
{
    return Lanes { state[0], state[1], 0.0f, 0.0f };
}

void storeLowPass (std::array<float, 2>& state, Lanes lanes) noexcept
{
    state[0] = lanes[0];
    state[1] = lanes[1];
}
#endif

// The shaper on one frame's oversampled samples, both channels.
void shapeSamples (LayerProcessor& p, FourTimesOversampler::Samples& samples, const Shaper& shaper) noexcept
{
#if ZUNOR_EFFECT_LANES
    auto lowPass1 = lowPassLanes (p.distortionLowPass1);
    auto lowPass2 = lowPassLanes (p.distortionLowPass2);
    shapeFrame (samples, lowPass1, lowPass2, shaper);
    storeLowPass (p.distortionLowPass1, lowPass1);
    storeLowPass (p.distortionLowPass2, lowPass2);
#else
    for (std::size_t c = 0; c < 2; ++c)
    {
        float channel[4] { samples[0][c], samples[0][2 + c], samples[1][c], samples[1][2 + c] };
        shapeDistortion (channel, 4, p.distortionLowPass1[c], p.distortionLowPass2[c], shaper.a, shaper.k, shaper.norm,
                         shaper.drive);
        samples[0][c] = channel[0];
        samples[0][2 + c] = channel[1];
        samples[1][c] = channel[2];
        samples[1][2 + c] = channel[3];
    }
#endif
}

// Whether the stage can run at all, resetting the oversamplers when it
// comes back from a rest.
bool startDistortion (LayerProcessor& p) noexcept
{
    auto& fast = p.distortionOversampler;

    if (! fast.ready && (p.oversampler == nullptr || p.distortionBuffer.getNumSamples() < 1))
        return false;

    if (! p.distortionActive)
    {
        fast.reset();

        if (p.oversampler != nullptr)
            p.oversampler->reset();
    }

    p.distortionActive = true;
    return true;
}

// The frames of a run processDistortionRun takes through the oversampler at once.
constexpr int distortionPiece = 64;

// One stretch of frames that all play, on the distortion's own oversampler.
void distortStretch (LayerProcessor& p, float* pairs, const float* drives, const float* trimLefts, const float* trimRights,
                     int frames) noexcept
{
    auto& fast = p.distortionOversampler;
    std::array<FourTimesOversampler::Samples, distortionPiece> samples;
    std::array<float, 2 * distortionPiece> wet;

    for (int first = 0; first < frames; first += distortionPiece)
    {
        const auto n = std::min (distortionPiece, frames - first);
        auto* frame = pairs + 2 * first;
        fast.upRun (frame, samples.data(), n);

#if ZUNOR_EFFECT_LANES
        // The low-passes run on from frame to frame; the saturation of the
        // differences they leave then takes the whole piece at once.
        auto lowPass1 = lowPassLanes (p.distortionLowPass1);
        auto lowPass2 = lowPassLanes (p.distortionLowPass2);
        std::array<float, distortionPiece> k, norm, drive;

        for (int f = 0; f < n; ++f)
        {
            const auto i = static_cast<std::size_t> (f);
            const Shaper shaper (p, drives[first + f]);
            highPassFrame (samples[i], lowPass1, lowPass2, shaper.a);
            k[i] = shaper.k;
            norm[i] = shaper.norm;
            drive[i] = shaper.drive;
        }

        storeLowPass (p.distortionLowPass1, lowPass1);
        storeLowPass (p.distortionLowPass2, lowPass2);
        static_assert (sizeof (FourTimesOversampler::Samples) == 8 * sizeof (float), "a frame's samples lie side by side");
        effectLanes::shapeFrames (samples[0][0].data(), k.data(), norm.data(), drive.data(), n);
#else
        for (int f = 0; f < n; ++f)
            shapeSamples (p, samples[static_cast<std::size_t> (f)], Shaper (p, drives[first + f]));
#endif

        fast.downRun (samples.data(), wet.data(), n);

        for (int f = 0; f < n; ++f)
        {
            const auto w = static_cast<std::size_t> (2 * f);
            frame[2 * f] += trimLefts[first + f] * wet[w];
            frame[2 * f + 1] += trimRights[first + f] * wet[w + 1];
        }
    }
}
} // namespace

void processDistortion (LayerProcessor& p, float* pair, float drive, float trimLeft, float trimRight) noexcept
{
    if (! startDistortion (p))
        return;

    const Shaper shaper (p, drive);
    auto& fast = p.distortionOversampler;
    float wet[2];

    if (fast.ready)
    {
        FourTimesOversampler::Samples samples;
        fast.up (pair, samples);
        shapeSamples (p, samples, shaper);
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
                             shaper.a, shaper.k, shaper.norm, shaper.drive);

        p.oversampler->processSamplesDown (block);
        wet[0] = buffer.getSample (0, 0);
        wet[1] = buffer.getSample (1, 0);
    }

    pair[0] += trimLeft * wet[0];
    pair[1] += trimRight * wet[1];
}

void processDistortionRun (LayerProcessor& p, float* pairs, const float* drives, const float* trimLefts,
                           const float* trimRights, int frames) noexcept
{
    for (int f = 0; f < frames;)
    {
        if (! (drives[f] > effectThreshold))
        {
            p.distortionActive = false;
            ++f;
            continue;
        }

        auto end = f + 1;

        while (end < frames && drives[end] > effectThreshold)
            ++end;

        if (! p.distortionOversampler.ready)
        {
            for (; f < end; ++f)
                processDistortion (p, pairs + 2 * f, drives[f], trimLefts[f], trimRights[f]);

            continue;
        }

        if (startDistortion (p))
            distortStretch (p, pairs + 2 * f, drives + f, trimLefts + f, trimRights + f, end - f);

        f = end;
    }
}
} // namespace zunor
