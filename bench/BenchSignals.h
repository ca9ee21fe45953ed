#pragma once

#include "engine/SourceAudio.h"
#include "engine/vedazar/ShepardTexture.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Test material shared by the benchmarks.
namespace zunor::bench
{
inline std::uint32_t nextNoise (std::uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Stereo white noise, uniform in [-scale / 2, scale / 2).
inline std::vector<std::array<float, 2>> noiseFrames (std::size_t count, float scale)
{
    std::vector<std::array<float, 2>> frames (count);
    std::uint32_t seed = 7419u;

    for (auto& frame : frames)
        for (auto& v : frame)
            v = static_cast<float> (nextNoise (seed) >> 8) * (scale / 16777216.0f) - 0.5f * scale;

    return frames;
}

// Three seconds of noise under a slow swell at 48 kHz, made into a texture
// with a rendered spectral pyramid, as an imported source gets. Built once.
inline std::shared_ptr<const ShepardTexture> swellingNoiseTexture()
{
    static const auto texture = []
    {
        SourceAudio source;
        source.sampleRate = 48000.0;
        source.buffer.setSize (2, 144000);
        std::uint32_t x = 12345u;

        for (int i = 0; i < source.buffer.getNumSamples(); ++i)
        {
            const auto swell = 0.5f + 0.5f * std::sin (static_cast<float> (i) * 0.0002f);

            for (int c = 0; c < 2; ++c)
                source.buffer.setSample (c, i, swell * (static_cast<float> (nextNoise (x) >> 8) * 0x1.0p-23f - 1.0f));
        }

        return prepareShepardTexture (source, nullptr, nullptr, true, false, false);
    }();

    return texture;
}
} // namespace zunor::bench
