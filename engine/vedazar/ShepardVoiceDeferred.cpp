#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/VoiceKernels.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The additive frames a run puts off: kept as each frame placed them, then
// summed in passes over each component's lanes in all of them and placed as
// the frame itself would have placed them.
namespace zunor
{
namespace
{
    constexpr auto componentCount = static_cast<std::size_t> (shepardComponentCount);

    // Lanes as the compiler's vector types: the baseline splits each
    // operation into SSE2 halves, the AVX2 form takes it whole; every lane
    // sees the same IEEE operations either way.
    using FourDoubles = double __attribute__ ((vector_size (32)));
    using EightFloats = float __attribute__ ((vector_size (32)));
    using EightBits = std::int32_t __attribute__ ((vector_size (32)));

    // Frames are kept side by side and summed a component at a time: the
    // frames' components go to the rows of the components in `rows`, four
    // frames by four components per step (a group of four components with
    // none of `rows` is left out; the rest of a group's rows, and the lanes
    // of the frames past `frames` up to a whole step, take what the frames
    // kept there, which nothing reads).
    [[gnu::always_inline]] inline void framesToRows (double* row, const double* frame, std::size_t frames,
                                                     std::uint32_t rows, std::size_t rowLength) noexcept
    {
        for (std::size_t c = 0; c < componentCount; c += 4)
        {
            if (((rows >> c) & 15u) == 0)
                continue;

            for (std::size_t f = 0; f < frames; f += 4)
            {
                std::array<FourDoubles, 4> in;

#pragma GCC unroll 4
                for (std::size_t i = 0; i < in.size(); ++i)
                    std::memcpy (&in[i], frame + (f + i) * componentCount + c, sizeof (in[i]));

                const auto low01 = __builtin_shufflevector (in[0], in[1], 0, 4, 2, 6);
                const auto high01 = __builtin_shufflevector (in[0], in[1], 1, 5, 3, 7);
                const auto low23 = __builtin_shufflevector (in[2], in[3], 0, 4, 2, 6);
                const auto high23 = __builtin_shufflevector (in[2], in[3], 1, 5, 3, 7);
                const std::array<FourDoubles, 4> out { __builtin_shufflevector (low01, low23, 0, 1, 4, 5),
                                                       __builtin_shufflevector (high01, high23, 0, 1, 4, 5),
                                                       __builtin_shufflevector (low01, low23, 2, 3, 6, 7),
                                                       __builtin_shufflevector (high01, high23, 2, 3, 6, 7) };

#pragma GCC unroll 4
                for (std::size_t j = 0; j < out.size(); ++j)
                    std::memcpy (row + (c + j) * rowLength + f, &out[j], sizeof (out[j]));
            }
        }
    }

    // One gain of components 8 h .. 8 h + 7 in eight frames, each frame's
    // components side by side, as one lane per frame for each component.
    [[gnu::always_inline]] inline void eightFramesByComponent (std::array<EightFloats, componentCount>& out,
                                                               const float* frame, std::size_t h) noexcept
    {
        std::array<EightFloats, 8> in;

#pragma GCC unroll 8
        for (std::size_t i = 0; i < in.size(); ++i)
            std::memcpy (&in[i], frame + i * componentCount + 8 * h, sizeof (in[i]));

        std::array<EightFloats, 8> pairs;
        std::array<EightFloats, 8> quads;

#pragma GCC unroll 4
        for (std::size_t i = 0; i < 8; i += 2)
        {
            pairs[i] = __builtin_shufflevector (in[i], in[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            pairs[i + 1] = __builtin_shufflevector (in[i], in[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }

        // Component j of four frames (j + 4 in the upper half) in quads[j]
        // for the first four, quads[j + 4] for the last.
#pragma GCC unroll 2
        for (std::size_t i = 0; i < 8; i += 4)
        {
            quads[i] = __builtin_shufflevector (pairs[i], pairs[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            quads[i + 1] = __builtin_shufflevector (pairs[i], pairs[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            quads[i + 2] = __builtin_shufflevector (pairs[i + 1], pairs[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
            quads[i + 3] = __builtin_shufflevector (pairs[i + 1], pairs[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
        }

#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4; ++j)
        {
            out[8 * h + j] = __builtin_shufflevector (quads[j], quads[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            out[8 * h + j + 4] = __builtin_shufflevector (quads[j], quads[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }

    // What the frames put off hand the placing pass.
    struct KeptFrames
    {
        std::array<float, 2>* const* output;
        const float* gain;
        const std::uint32_t* mask;
        const float* left; // each frame's components side by side
        const float* right;
        const float* window;
        const float* twinkle; // null where the pan gains carry the twinkle
        const float* sums;    // one row per component
        std::size_t rowLength;
        std::size_t frames;
        std::uint32_t rows; // the components that sound in any frame
    };

    // Each frame's outputs as renderFrame places them, eight frames at
    // once: every sounding output is pan x source x window (x twinkle),
    // summed in rising order of component. A component silent in a frame
    // adds +0 there, which leaves the sum as it was (a sum from +0 is never
    // -0).
    [[gnu::always_inline]] inline void placeFrames (const KeptFrames& kept) noexcept
    {
        const EightBits lane { 0, 1, 2, 3, 4, 5, 6, 7 };
        const auto halves = (kept.rows & 0xffu ? 1u : 0u) | (kept.rows & 0xff00u ? 2u : 0u);

        for (std::size_t b = 0; b < kept.frames; b += 8)
        {
            std::array<EightFloats, componentCount> left;
            std::array<EightFloats, componentCount> right;
            std::array<EightFloats, componentCount> window;
            std::array<EightFloats, componentCount> twinkle;

#pragma GCC unroll 2
            for (std::size_t h = 0; h < 2; ++h)
            {
                if (((halves >> h) & 1u) == 0)
                    continue;

                eightFramesByComponent (left, kept.left + b * componentCount, h);
                eightFramesByComponent (right, kept.right + b * componentCount, h);
                eightFramesByComponent (window, kept.window + b * componentCount, h);

                if (kept.twinkle != nullptr)
                    eightFramesByComponent (twinkle, kept.twinkle + b * componentCount, h);
            }

            EightBits mask;
            std::memcpy (&mask, kept.mask + b, sizeof (mask));
            mask &= lane < static_cast<std::int32_t> (kept.frames - b);
            EightFloats sumLeft {};
            EightFloats sumRight {};

            for (auto rows = kept.rows; rows != 0; rows &= rows - 1)
            {
                const auto k = static_cast<std::size_t> (std::countr_zero (rows));
                const auto sounds = (mask & (std::int32_t { 1 } << k)) != 0;
                EightFloats source;
                std::memcpy (&source, kept.sums + k * kept.rowLength + b, sizeof (source));
                auto placedLeft = left[k] * source * window[k];
                auto placedRight = right[k] * source * window[k];

                if (kept.twinkle != nullptr)
                {
                    placedLeft *= twinkle[k];
                    placedRight *= twinkle[k];
                }

                sumLeft += (EightFloats) ((EightBits) placedLeft & sounds);
                sumRight += (EightFloats) ((EightBits) placedRight & sounds);
            }

            EightFloats gain;
            std::memcpy (&gain, kept.gain + b, sizeof (gain));
            const auto outLeft = sumLeft * gain;
            const auto outRight = sumRight * gain;
            const auto inBlock = std::min<std::size_t> (8, kept.frames - b);

            for (std::size_t f = 0; f < inBlock; ++f)
                *kept.output[b + f] = { outLeft[f], outRight[f] };
        }
    }

    void finishBaseline (double* phaseRow, double* frequencyRow, const double* framePhase, const double* frameFrequency,
                         std::size_t rowLength, std::size_t frames, std::uint32_t rows) noexcept
    {
        framesToRows (phaseRow, framePhase, frames, rows, rowLength);
        framesToRows (frequencyRow, frameFrequency, frames, rows, rowLength);
    }

    void placeBaseline (const KeptFrames& kept) noexcept { placeFrames (kept); }

#if ZUNOR_WIDE_KERNELS
    ZUNOR_AVX2_KERNEL void finishWide (double* phaseRow, double* frequencyRow, const double* framePhase,
                                       const double* frameFrequency, std::size_t rowLength, std::size_t frames,
                                       std::uint32_t rows) noexcept
    {
        framesToRows (phaseRow, framePhase, frames, rows, rowLength);
        framesToRows (frequencyRow, frameFrequency, frames, rows, rowLength);
    }

    ZUNOR_AVX2_KERNEL void placeWide (const KeptFrames& kept) noexcept { placeFrames (kept); }
#endif
} // namespace

void ShepardVoice::deferFrame (std::uint32_t soundingMask,
                               const voice::ComponentDoubles& phaseBefore,
                               const voice::ComponentDoubles& frequency,
                               bool twinkled,
                               float gain,
                               std::array<float, 2>& out) noexcept
{
    auto& d = deferred;
    const auto f = d.frames++;
    d.mask[f] = soundingMask;
    d.gain[f] = gain;
    d.output[f] = &out;
    d.twinkled = twinkled;
    d.framePhase[f] = phaseBefore;
    d.frameFrequency[f] = frequency;
}

void ShepardVoice::finishDeferredFrames (bool wide, bool viewsOfLast) noexcept
{
    auto& d = deferred;
    const auto lanes = voice::harmonicSumLanes;
    static_assert (deferredFrameLimit % voice::harmonicSumLanes == 0, "a row has room for its padding");
    static_assert (deferredFrameLimit % 8 == 0, "the frames are placed eight at a time");
    const auto frames = d.frames;
    const auto padded = (frames + lanes - 1) / lanes * lanes;

    if (frames == 0)
        return;

    // The components that sound in every frame, and in any.
    auto always = ~std::uint32_t { 0 };
    auto ever = std::uint32_t { 0 };

    for (std::size_t f = 0; f < frames; ++f)
    {
        always &= d.mask[f];
        ever |= d.mask[f];
    }

#if ZUNOR_WIDE_KERNELS
    if (wide)
        finishWide (d.phase.data(), d.frequency.data(), d.framePhase.front().data(), d.frameFrequency.front().data(),
                    deferredFrameLimit, frames, ever);
    else
#endif
        finishBaseline (d.phase.data(), d.frequency.data(), d.framePhase.front().data(), d.frameFrequency.front().data(),
                        deferredFrameLimit, frames, ever);

    // Each row in whole groups: holes take the lane before them (or, before
    // the first lane that sounds, that one), the padding the last lane. The
    // sums are each lane's own however they are grouped, so what fills a
    // hole changes no other lane's sum.
    for (auto rows = ever; rows != 0; rows &= rows - 1)
    {
        const auto k = static_cast<std::size_t> (std::countr_zero (rows));
        const auto first = k * deferredFrameLimit;
        auto* phase = d.phase.data() + first;
        auto* frequency = d.frequency.data() + first;

        if ((always >> k & 1u) == 0)
        {
            std::size_t from = 0;

            while ((d.mask[from] >> k & 1u) == 0)
                ++from;

            for (std::size_t f = 0; f < frames; ++f)
            {
                if ((d.mask[f] >> k & 1u) != 0)
                {
                    from = f;
                }
                else
                {
                    phase[f] = phase[from];
                    frequency[f] = frequency[from];
                }
            }
        }

        for (auto at = frames; at < padded; ++at)
        {
            phase[at] = phase[at - 1];
            frequency[at] = frequency[at - 1];
        }

        voice::harmonicSums (d.sums.data() + first, phase, frequency, padded, keptHarmonics, 0.46 * sampleRate,
                             0.06 * sampleRate, wide);
    }

    const KeptFrames kept { d.output.data(), d.gain.data(), d.mask.data(), d.left.front().data(),
                            d.right.front().data(), d.window.front().data(),
                            d.twinkled ? d.twinkle.front().data() : nullptr, d.sums.data(), deferredFrameLimit,
                            frames, ever };
#if ZUNOR_WIDE_KERNELS
    if (wide)
        placeWide (kept);
    else
#endif
        placeBaseline (kept);

    // The run's last frame fills in the views of its sounding components,
    // placed one by one as the pass above placed them.
    if (viewsOfLast)
    {
        const auto f = frames - 1;
        const auto gain = d.gain[f];

        for (auto mask = d.mask[f]; mask != 0; mask &= mask - 1)
        {
            const auto k = static_cast<std::size_t> (std::countr_zero (mask));
            const auto source = d.sums[k * deferredFrameLimit + f];
            auto placedLeft = d.left[f][k] * source * d.window[f][k];
            auto placedRight = d.right[f][k] * source * d.window[f][k];

            if (d.twinkled)
            {
                placedLeft *= d.twinkle[f][k];
                placedRight *= d.twinkle[f][k];
            }

            auto& view = components[k];
            view.left = placedLeft * gain;
            view.right = placedRight * gain;
        }
    }

    d.frames = 0;
}
} // namespace zunor
