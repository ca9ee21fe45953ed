#pragma once

#include "engine/SourceAudio.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zunor
{
inline constexpr int textureEnergySegments = 256;
inline constexpr int textureMaxLevels = 9;

// The analysis a Granular or Spectral Vedazar layer plays instead of its raw
// source. Made complete off the audio thread, then only read (shared through
// pointers to const), so the audio thread reads it without locks.
struct ShepardTexture
{
    // Level 0 is the peak-normalised stereo source; each further level is the
    // one before low-passed and decimated by two. Every level has two channels.
    std::vector<juce::AudioBuffer<float>> levels;
    // The same pyramid of the source rendered through a Spectral layer; empty
    // unless requested.
    std::vector<juce::AudioBuffer<float>> spectralLevels;
    // Cumulative energy of level 0 over equal segments, from 0 to 1 and
    // strictly increasing, so grains can be placed where the source is loud.
    std::array<float, textureEnergySegments + 1> energyTable {};
    double sampleRate = 48000.0;
    std::uint64_t id = 0;
    // Already the wanted region: read whole and forwards, whatever the layer trims say.
    bool ignoresLayerTrim = false;
    // Loops seamlessly: filtering and reads wrap around the ends with no seam fade.
    bool circular = false;
};

enum class TexturePyramid
{
    plain,
    spectral
};

// Empty when the source is too short (under 16 samples), has a rate below
// 8 kHz, is silent, or preparation was cancelled or failed. Progress, when
// given, ends at 1. Runs on the caller's thread; allocates.
std::shared_ptr<const ShepardTexture> prepareShepardTexture (const SourceAudio& source,
                                                             const std::atomic<bool>* cancel,
                                                             std::atomic<float>* progress,
                                                             bool withSpectral,
                                                             bool ignoresLayerTrim,
                                                             bool circular);

// Peak-normalises the buffer and builds its octave pyramid (at most nine
// levels). An empty result means cancelled.
std::vector<juce::AudioBuffer<float>> buildTexturePyramid (const std::atomic<bool>* cancel,
                                                           bool circular,
                                                           juce::AudioBuffer<float> buffer);

// One sample of a level at a position 0..1, looping inside the region
// [regionStart, regionEnd] with a short seam crossfade (or around the whole
// level for a circular texture). 0 for a missing or very short level.
// Allocation-free.
float readTextureLevel (const ShepardTexture& texture,
                        TexturePyramid pyramid,
                        int level,
                        int channel,
                        double position,
                        double regionStart,
                        double regionEnd) noexcept;

// One level of one pyramid set up for many reads over the same region: the
// channel pointers and the region and seam values that every read of the
// level shares, looked up once instead of per read. Valid while the texture
// lives. A missing or very short level (see readTextureLevel) reads 0.
struct TextureLevelView
{
    std::array<const float*, 2> channels { nullptr, nullptr };
    int length = 0; // 0 when the level reads silence
    bool circular = false;
    double size = 0.0;         // the length as a double
    double lastIndex = 0.0;    // length - 1
    double regionBase = 0.0;   // first sample of the region
    double regionLength = 2.0; // samples in the loop, at least 2
    double seamLength = 0.0;   // crossfade at the loop end, in samples
    double seamStart = 0.0;    // regionLength - seamLength
    // A loop offset strictly between 0 and this is already inside the loop,
    // so the wrap's floor division can be skipped exactly.
    double inLoopLimit = 0.0;
};

// The view readTextureLevel reads through, for one level and region.
// Allocation-free.
TextureLevelView viewTextureLevel (const ShepardTexture& texture,
                                   TexturePyramid pyramid,
                                   int level,
                                   double regionStart,
                                   double regionEnd) noexcept;

// Where a read of a level lands: the samples and fractions of the plain read
// and, inside the seam fade, of the read after the loop start.
struct TextureReadPoint
{
    int index = 0;
    int next = 0;
    double fraction = 0.0;
    bool inSeam = false;
    int seamIndex = 0;
    double seamFraction = 0.0;
    double seamWeight = 0.0; // share of the seam read
};

// The wrap, index and seam work of a read, shared by both channels. The
// view must not be silent.
inline TextureReadPoint locateTextureRead (const TextureLevelView& view, double position) noexcept
{
    TextureReadPoint point;

    if (! std::isfinite (position))
        position = 0.0;

    const auto length = view.length;

    if (view.circular)
    {
        const auto L = view.size;
        auto x = L * position;
        x -= std::floor (x / L) * L;
        const auto i = std::clamp (static_cast<int> (std::floor (x)), 0, length - 1);
        point.index = i;
        point.next = i + 1 == length ? 0 : i + 1;
        point.fraction = x - i;
        return point;
    }

    const auto lastIndex = view.lastIndex;
    // The clamp leaves x at or above zero (or NaN), where truncation is floor.
    const auto clampedIndex = [length, lastIndex] (double x) noexcept {
        return std::clamp (static_cast<int> (std::clamp (x, 0.0, lastIndex)), 0, length - 2);
    };

    const auto b = view.regionBase;
    const auto d = view.regionLength;
    auto c = lastIndex * position - b;

    if (! (c > 0.0 && c < view.inLoopLimit))
        c -= std::floor (c / d) * d;

    const auto x = c + b;
    const auto i = clampedIndex (x);
    point.index = i;
    point.next = i + 1;
    point.fraction = std::clamp (x - i, 0.0, 1.0);

    const auto f = view.seamLength;

    if (f > 0.0 && c > view.seamStart)
    {
        const auto q = c + b - view.seamStart;
        const auto j = clampedIndex (q);
        point.inSeam = true;
        point.seamIndex = j;
        point.seamFraction = std::clamp (q - j, 0.0, 1.0);
        point.seamWeight = (c - view.seamStart) / f;
    }

    return point;
}

// One channel's sample at a located read; the level must not be silent.
inline float sampleTextureChannel (const float* data, const TextureReadPoint& point) noexcept
{
    const auto interpolate = [data] (int i, int next, double fraction) noexcept {
        return static_cast<double> (data[i]) + (static_cast<double> (data[next]) - data[i]) * fraction;
    };

    const auto v = interpolate (point.index, point.next, point.fraction);

    if (point.inSeam)
    {
        const auto w = interpolate (point.seamIndex, point.seamIndex + 1, point.seamFraction);
        const auto a = point.seamWeight;
        return static_cast<float> (a * w + (1.0 - a) * v);
    }

    return static_cast<float> (v);
}

// Both channels of a level at one position, exactly as two readTextureLevel
// calls give them, sharing the index, wrap and seam work. A non-zero `ahead`
// also asks the cache for the samples that many steps further on (negative:
// backwards), where a grain moving about one sample per sample reads soon.
inline std::pair<float, float> readTextureFrame (const TextureLevelView& view, double position, int ahead = 0) noexcept
{
    if (view.length == 0)
        return { 0.0f, 0.0f };

    const auto point = locateTextureRead (view, position);

#if defined(__GNUC__)
    if (ahead != 0)
    {
        const auto soon = std::clamp (point.index + ahead, 0, view.length - 1);
        __builtin_prefetch (view.channels[0] + soon);
        __builtin_prefetch (view.channels[1] + soon);
    }
#else
    (void) ahead;
#endif

    return { sampleTextureChannel (view.channels[0], point), sampleTextureChannel (view.channels[1], point) };
}

// A grain start position inside the region, distributed like the source's
// energy for a uniform u in [0, 1). 0.5 without a texture. Allocation-free.
double drawTexturePosition (const ShepardTexture* texture, double u, double regionStart, double regionEnd) noexcept;
} // namespace zunor
