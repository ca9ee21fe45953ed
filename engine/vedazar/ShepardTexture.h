#pragma once

#include "engine/SourceAudio.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zunor
{
struct SustainedTextureInputs;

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
    // What a texture of sustained material was made from (see
    // SustainedTexture.h); null for any other texture.
    std::shared_ptr<const SustainedTextureInputs> sustainedFrom;
};

enum class TexturePyramid
{
    plain,
    spectral
};

// Whether prepareShepardTexture can make a texture of the source when it is
// neither cancelled nor fails: long and fast enough, and not silent once
// non-finite samples are taken as zero. Reads the samples; allocates nothing.
bool canPrepareShepardTexture (const SourceAudio& source) noexcept;

// Empty when the source is too short (under 16 samples), has a rate below
// 8 kHz, is silent, or preparation was cancelled or failed. Progress, when
// given, ends at 1. Runs on the caller's thread; allocates. `sustainedFrom`
// is recorded in the texture as it is.
std::shared_ptr<const ShepardTexture> prepareShepardTexture (const SourceAudio& source,
                                                             const std::atomic<bool>* cancel,
                                                             std::atomic<float>* progress,
                                                             bool withSpectral,
                                                             bool ignoresLayerTrim,
                                                             bool circular,
                                                             std::shared_ptr<const SustainedTextureInputs> sustainedFrom = nullptr);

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
    // A loop offset above this lies in the seam fade: seamStart, or infinity
    // without a fade.
    double seamFrom = std::numeric_limits<double>::infinity();
    // length - 2, the last sample with a successor.
    double lastPairIndex = 0.0;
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
    // The clamp leaves x at or above zero, where truncation is floor; a NaN
    // becomes zero there (std::max keeps its first argument then), so that
    // no NaN reaches the conversion.
    const auto clampedIndex = [length, lastIndex] (double x) noexcept {
        return std::clamp (static_cast<int> (std::min (std::max (0.0, x), lastIndex)), 0, length - 2);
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

// Both channels of one level at two positions at once (the two grains of a
// component), each exactly as readTextureFrame gives it: left and right at
// the first position, then left and right at the second.
using TextureFramePair = std::array<float, 4>;

#if defined(__SSE2__)
// The lanes of `frames` marked in `slow` (bit 0 the first position, bit 1 the
// second) read again through readTextureFrame; kept out of line so the common
// read stays small.
__m128 readSlowFrameLanes (const TextureLevelView& view, const std::array<double, 2>& position, int ahead,
                           __m128 frames, int slow) noexcept;

// readTextureFramePair in one register. Both positions are located at once,
// wrapped into the loop where they lie outside it; a read in the seam fade,
// far out (2^31 loop lengths or more), not finite, or of a circular level's
// last sample (whose successor is the first) is made again on its own
// through readTextureFrame, so every lane is exactly its own read.
inline __m128 readTextureFramePair4 (const TextureLevelView& view, const std::array<double, 2>& position,
                                     int ahead = 0) noexcept
{
    if (view.length == 0)
        return _mm_setzero_ps();

    int slow = 0;
    const auto zero = _mm_setzero_pd();
    const auto one = _mm_set1_pd (1.0);
    const auto signBit = _mm_set1_pd (-0.0);

    // std::floor, exactly, inside +-2^31: the truncation, one less where it
    // rounded up, with the value's sign. Lanes outside, and NaN, are slow.
    const auto floorOf = [&] (__m128d v) noexcept {
        slow |= _mm_movemask_pd (_mm_cmpnlt_pd (_mm_andnot_pd (signBit, v), _mm_set1_pd (0x1.0p31)));
        const auto t = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (v));
        return _mm_or_pd (_mm_sub_pd (t, _mm_and_pd (_mm_cmpgt_pd (t, v), one)), _mm_and_pd (v, signBit));
    };

    // A position that is not finite makes the quotient of its wrap NaN or
    // infinite, so its lane is one of those read on their own.
    const auto p = _mm_loadu_pd (position.data());
    __m128i index;
    __m128d fraction;

    if (view.circular)
    {
        // Around the whole level, then the sample below, clamped into it.
        const auto size = _mm_set1_pd (view.size);
        const auto lastIndex = _mm_set1_pd (view.lastIndex);
        auto x = _mm_mul_pd (size, p);
        x = _mm_sub_pd (x, _mm_mul_pd (floorOf (_mm_div_pd (x, size)), size));
        const auto below = _mm_min_pd (_mm_max_pd (floorOf (x), zero), lastIndex);
        slow |= _mm_movemask_pd (_mm_cmpeq_pd (below, lastIndex));
        // A slow lane's loads still stay inside the level.
        index = _mm_cvttpd_epi32 (_mm_min_pd (below, _mm_set1_pd (view.lastPairIndex)));
        fraction = _mm_sub_pd (x, below);
    }
    else
    {
        const auto regionBase = _mm_set1_pd (view.regionBase);
        auto c = _mm_sub_pd (_mm_mul_pd (_mm_set1_pd (view.lastIndex), p), regionBase);
        const auto inLoop = _mm_and_pd (_mm_cmpgt_pd (c, zero), _mm_cmplt_pd (c, _mm_set1_pd (view.inLoopLimit)));

        if (_mm_movemask_pd (inLoop) != 3)
        {
            const auto d = _mm_set1_pd (view.regionLength);
            const auto wrapped = _mm_sub_pd (c, _mm_mul_pd (floorOf (_mm_div_pd (c, d)), d));
            c = _mm_or_pd (_mm_and_pd (inLoop, c), _mm_andnot_pd (inLoop, wrapped));
        }

        slow |= _mm_movemask_pd (_mm_cmpgt_pd (c, _mm_set1_pd (view.seamFrom)));

        // Indices clamped to [0, length - 2], the same whole numbers as
        // locateTextureRead's two clamps give for a finite x (and always
        // inside the level, whatever x is); fractions clamped as there.
        const auto x = _mm_add_pd (c, regionBase);
        index = _mm_cvttpd_epi32 (_mm_min_pd (_mm_max_pd (x, zero), _mm_set1_pd (view.lastPairIndex)));
        fraction = _mm_min_pd (one, _mm_max_pd (zero, _mm_sub_pd (x, _mm_cvtepi32_pd (index))));
    }

    const auto i0 = _mm_cvtsi128_si32 (index);
    const auto i1 = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (index, 1));

    const auto* left = view.channels[0];
    const auto* right = view.channels[1];

#if defined(__GNUC__)
    if (ahead != 0)
    {
        // A hint only: an address up to `ahead` samples past either end of
        // the level is harmless to prefetch, so it is formed as a plain
        // number without the clamp into the level.
        const auto soon = [ahead] (const float* channel, int i) noexcept {
            const auto bytes = static_cast<std::intptr_t> (i + ahead) * static_cast<std::intptr_t> (sizeof (float));
            return reinterpret_cast<const void*> (reinterpret_cast<std::uintptr_t> (channel)
                                                  + static_cast<std::uintptr_t> (bytes));
        };

        __builtin_prefetch (soon (left, i0));
        __builtin_prefetch (soon (right, i0));
        __builtin_prefetch (soon (left, i1));
        __builtin_prefetch (soon (right, i1));
    }
#endif

    // A sample and its successor are adjacent floats: one 64-bit load
    // per channel gives { left i, left i + 1, right i, right i + 1 }.
    const auto samplesAt = [left, right] (int i) noexcept {
        const auto low = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (left + i));
        return _mm_loadh_pi (low, reinterpret_cast<const __m64*> (right + i));
    };

    const auto s0 = samplesAt (i0);
    const auto s1 = samplesAt (i1);
    const auto base = _mm_shuffle_ps (s0, s1, _MM_SHUFFLE (2, 0, 2, 0)); // left, right at i0; at i1
    const auto next = _mm_shuffle_ps (s0, s1, _MM_SHUFFLE (3, 1, 3, 1));

    // a + (b - a) f in double, as sampleTextureChannel interpolates.
    const auto interpolate = [] (__m128 a, __m128 b, __m128d f) noexcept {
        const auto a2 = _mm_cvtps_pd (a);
        return _mm_cvtpd_ps (_mm_add_pd (a2, _mm_mul_pd (_mm_sub_pd (_mm_cvtps_pd (b), a2), f)));
    };

    const auto v0 = interpolate (base, next, _mm_unpacklo_pd (fraction, fraction));
    const auto v1 = interpolate (_mm_movehl_ps (base, base), _mm_movehl_ps (next, next),
                                 _mm_unpackhi_pd (fraction, fraction));
    const auto result = _mm_movelh_ps (v0, v1);

    if (slow == 0)
        return result;

    return readSlowFrameLanes (view, position, ahead, result, slow);
}
#endif

inline TextureFramePair readTextureFramePair (const TextureLevelView& view, const std::array<double, 2>& position,
                                              int ahead = 0) noexcept
{
    TextureFramePair frames;
#if defined(__SSE2__)
    _mm_storeu_ps (frames.data(), readTextureFramePair4 (view, position, ahead));
#else
    for (size_t g = 0; g < 2; ++g)
        std::tie (frames[2 * g], frames[2 * g + 1]) = readTextureFrame (view, position[g], ahead);
#endif
    return frames;
}

// A grain start position inside the region, distributed like the source's
// energy for a uniform u in [0, 1). 0.5 without a texture. Allocation-free.
double drawTexturePosition (const ShepardTexture* texture, double u, double regionStart, double regionEnd) noexcept;
} // namespace zunor
