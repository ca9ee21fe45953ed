#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/VoiceKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The Granular and Spectral sources: grains read from a texture's pyramids.
namespace zunor
{
using voice::roundToLong;
using voice::roundUpToFour;
using voice::timesPowerOfTwo;

void ShepardVoice::drawGrain (int component, int grain, const ShepardTexture& texture, float jitter,
                              double regionStart, double regionEnd) noexcept
{
    auto x = rngState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rngState = x;

    // Grains gather around a point that travels through the texture's energy
    // once per motion period, spread by the jitter.
    const auto u = std::fmod (x * 0x1.0p-32 * (0.92 * jitter + 0.08) + motionPhase, 1.0);
    const auto drawn = drawTexturePosition (&texture, u, regionStart, regionEnd);
    grainPositionA[static_cast<size_t> (component)][static_cast<size_t> (grain)] = drawn;
    grainPositionB[static_cast<size_t> (component)][static_cast<size_t> (grain)] = drawn;
}

const TextureLevelView& ShepardVoice::levelView (const ShepardTexture& texture, TexturePyramid pyramid, int level,
                                                 int slot, double regionStart, double regionEnd) noexcept
{
    const auto p = pyramid == TexturePyramid::spectral ? 1 : 0;

    if (level < 0 || level >= textureMaxLevels)
    {
        auto& spare = spareViews[static_cast<size_t> (p)][static_cast<size_t> (slot)];
        spare = viewTextureLevel (texture, pyramid, level, regionStart, regionEnd);
        return spare;
    }

    auto& view = levelViews[static_cast<size_t> (p)][static_cast<size_t> (level)];
    const auto bit = std::uint32_t { 1 } << (16 * p + level);

    if ((viewsReady & bit) == 0)
    {
        view = viewTextureLevel (texture, pyramid, level, regionStart, regionEnd);
        viewsReady |= bit;
    }

    return view;
}

void ShepardVoice::renderGrains (const std::array<int, shepardComponentCount>& component, int componentCount,
                                 const std::array<double, shepardComponentCount>& octaveOffset,
                                 const ShepardTexture& texture, bool spectral, bool reverse, double grainStep,
                                 float jitter, float mix, double regionStart, double regionEnd, bool wide,
                                 std::array<float, shepardComponentCount>& left,
                                 std::array<float, shepardComponentCount>& right) noexcept
{
    if (componentCount <= 0)
        return;

    const auto count = static_cast<std::size_t> (componentCount);
    const auto fs = sampleRate;
    const auto pitchShift = static_cast<double> (pitchSmoothed) / 12.0;
    const auto direction = reverse && ! texture.ignoresLayerTrim ? -1.0 : 1.0;
    // Grains move about one sample per sample through their level, so the
    // next cache line of each stream is asked for a while before it is read.
    const auto ahead = direction > 0.0 ? 16 : -16;

    const auto plainCount = static_cast<int> (texture.levels.size());
    const auto spectralCount = static_cast<int> (texture.spectralLevels.size());
    const auto plainLength = plainCount > 0 ? texture.levels.front().getNumSamples() : 0;
    const auto spectralLength = spectralCount > 0 ? texture.spectralLevels.front().getNumSamples() : 0;
    const auto plainSpan = std::max (1, plainLength) * fs;
    const auto spectralSpan = std::max (1, spectralLength) * fs;

    // A grain's step through its level is speed x rate / span, speed being
    // 2^shift. The components' shifts differ by whole octaves (up to the
    // rounding of their sums), so one exp2 of the first shift serves them
    // all: a step is that of the first scaled by a power of two, which is
    // exact. A shift at the clamp is a power of two itself.
    const auto referenceShift = pitchShift + octaveOffset[static_cast<size_t> (component[0])];
    const auto referenceSpeed = direction * std::exp2 (referenceShift);
    const auto referenceStepA = referenceSpeed * texture.sampleRate / plainSpan;
    const auto referenceStepB = referenceSpeed * texture.sampleRate / spectralSpan;
    const auto unitStepA = direction * texture.sampleRate / plainSpan;
    const auto unitStepB = direction * texture.sampleRate / spectralSpan;
    const auto referenceUsable = std::isfinite (referenceSpeed) && referenceSpeed != 0.0;

    // The raised-cosine windows of both grains of every component, half a
    // cycle apart, read in one batch (padded to whole groups of four).
    const auto windowCount = roundUpToFour (2 * componentCount);
    std::array<double, 2 * shepardComponentCount> windowPhase;
    std::array<float, 2 * shepardComponentCount> windowSine;
    std::fill (windowPhase.begin() + 2 * componentCount,
               windowPhase.begin() + static_cast<std::ptrdiff_t> (windowCount), 0.0);

    for (std::size_t s = 0; s < count; ++s)
    {
        const auto k = static_cast<size_t> (component[s]);

        for (std::size_t g = 0; g < 2; ++g)
        {
            // fmod (t, 1) for the usual t in [0, 2) is exactly one subtraction.
            const auto t = 0.5 * static_cast<double> (g) + grainPhase[k];
            const auto cycle = t >= 0.0 && t < 2.0 ? (t < 1.0 ? t : t - 1.0) : std::fmod (t, 1.0);
            windowPhase[2 * s + g] = cycle + 0.25;
        }
    }

    voice::tableSines (windowSine.data(), windowPhase.data(), windowCount, sineTable, wide);

    // Reads both channels between the two pyramid levels that bracket the octave shift.
    struct Bracket
    {
        const TextureLevelView* lower = nullptr;
        const TextureLevelView* upper = nullptr; // none at the top level
        float blend = 0.0f;
    };

    // A view already made is taken straight from the array.
    const auto viewOf = [&] (TexturePyramid pyramid, int level, int slot) noexcept -> const TextureLevelView& {
        const auto p = pyramid == TexturePyramid::spectral ? 1 : 0;

        if (level >= 0 && level < textureMaxLevels && ((viewsReady >> (16 * p + level)) & 1u) != 0)
            return levelViews[static_cast<size_t> (p)][static_cast<size_t> (level)];

        return levelView (texture, pyramid, level, slot, regionStart, regionEnd);
    };

    const auto bracket = [&] (TexturePyramid pyramid, int levels, double levelIndex) noexcept {
        Bracket b;

        if (levels <= 0)
            return b;

        const auto lambda = std::clamp (levelIndex, 0.0, static_cast<double> (levels - 1));
        const auto lower = static_cast<int> (lambda);
        b.lower = &viewOf (pyramid, lower, 0);

        if (lower + 1 < levels)
        {
            b.upper = &viewOf (pyramid, lower + 1, 1);
            b.blend = static_cast<float> (lambda - lower);
        }

        return b;
    };

    for (std::size_t s = 0; s < count; ++s)
    {
        const auto k = static_cast<size_t> (component[s]);
        const auto unclamped = pitchShift + octaveOffset[k];
        const auto shift = std::clamp (unclamped, -7.0, 7.0);
        const auto levelIndex = shift + textureOctave;
        double stepA = 0.0;
        double stepB = 0.0;

        if (shift != unclamped)
        {
            const auto octaves = shift > 0.0 ? 7 : -7;
            stepA = timesPowerOfTwo (unitStepA, octaves);
            stepB = timesPowerOfTwo (unitStepB, octaves);
        }
        else if (const auto apart = unclamped - referenceShift; referenceUsable && std::abs (apart) < 64.0)
        {
            const auto octaves = static_cast<int> (roundToLong (apart));
            stepA = timesPowerOfTwo (referenceStepA, octaves);
            stepB = timesPowerOfTwo (referenceStepB, octaves);
        }
        else
        {
            const auto speed = direction * std::exp2 (shift);
            stepA = speed * texture.sampleRate / plainSpan;
            stepB = speed * texture.sampleRate / spectralSpan;
        }

        if (! grainActive[k])
        {
            drawGrain (component[s], 0, texture, jitter, regionStart, regionEnd);
            drawGrain (component[s], 1, texture, jitter, regionStart, regionEnd);
            grainActive[k] = true;
        }

        const auto plain = bracket (TexturePyramid::plain, plainCount, levelIndex);
        const auto window0 = 0.5f - 0.5f * windowSine[2 * s];
        const auto window1 = 0.5f - 0.5f * windowSine[2 * s + 1];

#if defined(__SSE2__)
        // Both grains of a bracket at once, { left, right } of grain 0 then of
        // grain 1 in one register.
        const auto readBlended = [ahead, wide] (const Bracket& b, const std::array<double, 2>& where) noexcept {
            if (b.lower == nullptr)
                return _mm_setzero_ps();

#if ZUNOR_WIDE_KERNELS
            if (wide && b.upper != nullptr && b.lower->length > 0 && b.upper->length > 0 && ! b.lower->circular
                && ! b.upper->circular)
            {
                __m128 blended;

                if (voice::readBracketWide (blended, *b.lower, *b.upper, where, ahead, b.blend))
                    return blended;
            }
#endif

            const auto value = readTextureFramePair4 (*b.lower, where, ahead);

            if (b.upper == nullptr)
                return value;

            const auto upper = readTextureFramePair4 (*b.upper, where, ahead);
            return _mm_add_ps (value, _mm_mul_ps (_mm_sub_ps (upper, value), _mm_set1_ps (b.blend)));
        };

        auto sample = readBlended (plain, grainPositionA[k]);

        if (spectral)
        {
            const auto b = readBlended (bracket (TexturePyramid::spectral, spectralCount, levelIndex),
                                        grainPositionB[k]);
            sample = _mm_add_ps (sample, _mm_mul_ps (_mm_sub_ps (b, sample), _mm_set1_ps (mix)));
        }

        // Each channel sums the grains in order, from 0.
        const auto weighted = _mm_mul_ps (sample, _mm_setr_ps (window0, window0, window1, window1));
        const auto sum = _mm_add_ps (_mm_add_ps (_mm_setzero_ps(), weighted), _mm_movehl_ps (weighted, weighted));
        left[s] = _mm_cvtss_f32 (sum);
        right[s] = _mm_cvtss_f32 (_mm_shuffle_ps (sum, sum, _MM_SHUFFLE (1, 1, 1, 1)));
#else
        const auto readBlended = [ahead] (const Bracket& b, const std::array<double, 2>& where) noexcept {
            TextureFramePair value {};

            if (b.lower == nullptr)
                return value;

            value = readTextureFramePair (*b.lower, where, ahead);

            if (b.upper != nullptr)
            {
                const auto upper = readTextureFramePair (*b.upper, where, ahead);

                for (size_t i = 0; i < value.size(); ++i)
                    value[i] += (upper[i] - value[i]) * b.blend;
            }

            return value;
        };

        auto sample = readBlended (plain, grainPositionA[k]);

        if (spectral)
        {
            const auto b = readBlended (bracket (TexturePyramid::spectral, spectralCount, levelIndex),
                                        grainPositionB[k]);

            for (size_t i = 0; i < sample.size(); ++i)
                sample[i] += (b[i] - sample[i]) * mix;
        }

        // Each channel sums the grains in order, from 0.
        left[s] = 0.0f + sample[0] * window0 + sample[2] * window1;
        right[s] = 0.0f + sample[1] * window0 + sample[3] * window1;
#endif

        for (size_t g = 0; g < 2; ++g)
        {
            grainPositionA[k][g] += stepA;
            grainPositionB[k][g] += stepB;
        }

        // Each grain restarts exactly where its window is zero.
        const auto previous = grainPhase[k];
        grainPhase[k] += grainStep;

        if (previous < 0.5 && grainPhase[k] >= 0.5)
            drawGrain (component[s], 1, texture, jitter, regionStart, regionEnd);

        if (grainPhase[k] >= 1.0)
        {
            grainPhase[k] -= 1.0;
            drawGrain (component[s], 0, texture, jitter, regionStart, regionEnd);
        }
    }
}
} // namespace zunor
