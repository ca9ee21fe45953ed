/*
 * Fixtures that repeat exactly: the voice and the noise both come from fixed default seeds, so
 * tests can run two voices side by side and compare them sample for sample. Textures go to the
 * voice as raw pointers, so the caller must hold the owner while it steps.
 */
#pragma once

#include "engine/vedazar/ShepardTexture.h"
#include "engine/vedazar/ShepardVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

// What the voice's tests share: a prepared voice, one sample of it, a noise
// texture and the loudest sample over a stretch.
namespace zunor::voiceTest
{
inline constexpr double rate = 48000.0;
inline constexpr int fadeSamples = 864; // 18 ms at 48 kHz

inline ShepardSettings toneWith (int timbre)
{
    ShepardSettings tone;
    tone.timbre = timbre;
    return tone;
}

inline std::unique_ptr<ShepardVoice> preparedVoice (const ShepardSettings& tone = {}, std::uint32_t seed = 7419u)
{
    auto voice = std::make_unique<ShepardVoice>();
    voice->prepare (rate);
    // The last argument is the pitch. A test that wants another one calls reset again on the voice
    // it gets.
    voice->reset (tone, seed, 0.0f);
    return voice;
}

inline std::pair<float, float> step (ShepardVoice& voice, const ShepardTexture* texture = nullptr,
                              const LayerSettings* layer = nullptr, const RenderSettings* sound = nullptr,
                              float cycle = 0.0f, bool spectral = false)
{
    std::pair<float, float> out;
    voice.renderSample (out, texture, layer, sound, cycle, spectral);
    return out;
}

inline std::shared_ptr<const ShepardTexture> noiseTexture (bool withSpectral, std::uint32_t seed = 99u)
{
    SourceAudio source;
    source.buffer.setSize (2, 12000);
    // Runs on from the first channel into the second, so the two differ. A seed of 0 would stay 0
    // through the shifts, making every sample -0.5.
    std::uint32_t x = seed;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 12000; ++i)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // The top 24 bits fit a float exactly and give -0.5 up to just under 0.5: 0x80000000
            // becomes 8388608 / 2^24 - 0.5 = 0.
            source.buffer.setSample (c, i, static_cast<float> (x >> 8) * 0x1.0p-24f - 0.5f);
        }

    std::shared_ptr<const ShepardTexture> texture = prepareShepardTexture (source, nullptr, nullptr, false, false, false);

    if (withSpectral && texture != nullptr)
    {
        // Stand-in for the rendered pyramid: the same levels, inverted.
        auto copy = std::make_shared<ShepardTexture> (*texture);
        copy->spectralLevels = copy->levels;

        for (auto& level : copy->spectralLevels)
            level.applyGain (-1.0f);

        texture = copy;
    }

    return texture;
}

// Moves the voice on, so a second call measures the next stretch. The louder channel counts, and
// zero samples give 0.
inline double peakOver (ShepardVoice& voice, int samples, const ShepardTexture* texture = nullptr)
{
    double peak = 0.0;

    for (int i = 0; i < samples; ++i)
    {
        const auto [l, r] = step (voice, texture);
        peak = std::max ({ peak, std::abs (static_cast<double> (l)), std::abs (static_cast<double> (r)) });
    }

    return peak;
}
} // namespace zunor::voiceTest
