#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/VoiceKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The components' windows, pan gains and twinkles at the control rate: they
// follow the travel, the motion and the gliding tone, all of which move far
// slower than a sample, so a linear ramp between moments a third of a
// millisecond apart stands in for them. The ramp aims at where the voice
// will be, so it never lags behind.
namespace zunor
{
namespace
{
    using voice::circleOctaves;
    using voice::wrapCircle;

    // Past this share of the half width the window is below 1e-3: there it
    // is worked out exactly every sample, so whether a component sounds
    // (below 1e-6 it does not) is decided as the per-sample form decides it.
    constexpr double edgeRatio = 0.98;

    // A ramp over which a component's place moves by more than this share of
    // the half width (a jump of a driven travel, a fast glide of the range)
    // gives way to gains worked out every sample.
    constexpr double largestRatioStep = 0.05;

    // A driven travel further than this from where the ramp expected it
    // starts the ramp afresh.
    constexpr double travelSlack = 1.0e-6;

    // How far (in shares of the half width, roughly) a glide may bend away
    // from a ramp, times 8. Narrow windows are steep, so a bend costs them
    // more than the rough share says: the bound leaves room for them. The
    // ramps shorten only while a glide has far to go.
    constexpr double glideBend = 3.0e-6;

    using Floats = std::array<float, shepardComponentCount>;
    using Doubles = std::array<double, shepardComponentCount>;

    // Bit k set where |ratio k| >= edgeRatio.
    std::uint32_t edgeMask (const Doubles& ratio) noexcept
    {
        std::uint32_t mask = 0;
#if defined(__SSE2__)
        const auto magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
        const auto edge = _mm_set1_pd (edgeRatio);

        for (std::size_t k = 0; k < ratio.size(); k += 2)
        {
            const auto size = _mm_and_pd (_mm_loadu_pd (ratio.data() + k), magnitude);
            mask |= static_cast<std::uint32_t> (_mm_movemask_pd (_mm_cmpge_pd (size, edge))) << k;
        }
#else
        for (std::size_t k = 0; k < ratio.size(); ++k)
            mask |= static_cast<std::uint32_t> (std::abs (ratio[k]) >= edgeRatio) << k;
#endif
        return mask;
    }

#if ZUNOR_WIDE_KERNELS
    // The gains along their ramps, from + step x at, eight components per
    // step (the same operations as the loop in rampGains, so the same
    // bits), and edgeMask of the ratios, four per step: one call a sample.
    ZUNOR_AVX2_KERNEL std::uint32_t rampWide (Floats& window, Floats& left, Floats& right, const Floats& windowFrom,
                                              const Floats& windowStep, const Floats& leftFrom, const Floats& leftStep,
                                              const Floats& rightFrom, const Floats& rightStep, float at,
                                              const Doubles& ratio) noexcept
    {
        const auto along = _mm256_set1_ps (at);
        const std::array<float*, 3> out { window.data(), left.data(), right.data() };
        const std::array<const float*, 3> from { windowFrom.data(), leftFrom.data(), rightFrom.data() };
        const std::array<const float*, 3> step { windowStep.data(), leftStep.data(), rightStep.data() };

        for (std::size_t g = 0; g < out.size(); ++g)
            for (std::size_t k = 0; k < window.size(); k += 8)
                _mm256_storeu_ps (out[g] + k, _mm256_add_ps (_mm256_loadu_ps (from[g] + k),
                                                             _mm256_mul_ps (_mm256_loadu_ps (step[g] + k), along)));

        const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));
        const auto bound = _mm256_set1_pd (edgeRatio);
        std::uint32_t mask = 0;

        for (std::size_t k = 0; k < ratio.size(); k += 4)
        {
            const auto size = _mm256_and_pd (_mm256_loadu_pd (ratio.data() + k), magnitude);
            mask |= static_cast<std::uint32_t> (_mm256_movemask_pd (_mm256_cmp_pd (size, bound, _CMP_GE_OQ))) << k;
        }

        return mask;
    }

    // The places, ratios and sine phases of workOutGains four components
    // per step, the same operations, so the same bits; only where every
    // place k + travel lies in [0, 2 circles), where wrapCircle takes off
    // a circle past the first or nothing (false, with nothing written,
    // elsewhere: the scalar pass then works them out).
    ZUNOR_AVX2_KERNEL bool placeGainPhasesWide (Doubles& place, Doubles& ratio, double* phase, double travel,
                                                double centreOctave, double halfWidth, double motionPhase,
                                                double placeScale, bool partialPlaces) noexcept
    {
        constexpr auto count = static_cast<std::size_t> (shepardComponentCount);
        const auto circle = _mm256_set1_pd (circleOctaves);
        const auto travelOf = _mm256_set1_pd (travel);
        const auto step = _mm256_set1_pd (4.0);
        const auto first = _mm256_setr_pd (0.0, 1.0, 2.0, 3.0);
        auto index = first;
        auto inRange = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));

        for (std::size_t k = 0; k < count; k += 4)
        {
            const auto t = _mm256_add_pd (index, travelOf);
            inRange = _mm256_and_pd (inRange, _mm256_and_pd (_mm256_cmp_pd (t, _mm256_setzero_pd(), _CMP_GE_OQ),
                                                             _mm256_cmp_pd (t, _mm256_add_pd (circle, circle), _CMP_LT_OQ)));
            index = _mm256_add_pd (index, step);
        }

        if (_mm256_movemask_pd (inRange) != 15)
            return false;

        const auto centre = _mm256_set1_pd (centreOctave);
        const auto width = _mm256_set1_pd (halfWidth);
        const auto motion = _mm256_set1_pd (motionPhase);
        const auto scale = _mm256_set1_pd (placeScale);
        index = first;

        for (std::size_t k = 0; k < count; k += 4)
        {
            const auto t = _mm256_add_pd (index, travelOf);
            const auto x = _mm256_blendv_pd (t, _mm256_sub_pd (t, circle), _mm256_cmp_pd (t, circle, _CMP_GE_OQ));
            const auto offset = _mm256_sub_pd (x, centre);
            const auto r = _mm256_div_pd (offset, width);
            _mm256_storeu_pd (place.data() + k, x);
            _mm256_storeu_pd (ratio.data() + k, r);
            _mm256_storeu_pd (phase + k, _mm256_add_pd (_mm256_mul_pd (_mm256_set1_pd (0.5), r), _mm256_set1_pd (0.25)));
            _mm256_storeu_pd (phase + count + k, _mm256_add_pd (_mm256_mul_pd (_mm256_set1_pd (0.11), x), motion));
            _mm256_storeu_pd (phase + 2 * count + k, _mm256_mul_pd (scale, partialPlaces ? offset : x));
            _mm256_storeu_pd (phase + 3 * count + k, _mm256_add_pd (_mm256_mul_pd (_mm256_set1_pd (0.27), x), motion));
            index = _mm256_add_pd (index, step);
        }

        return true;
    }

    // The windows, pans and twinkles of workOutGains eight components per
    // step, the same operations, so the same bits: std::clamp is
    // min (max (v, lo), hi), which max and min with the bound first give
    // (a NaN passes through both), and a component outside the window
    // (bit k of `inside` clear) gets +0.
    ZUNOR_AVX2_KERNEL void windowsAndPansWide (Floats& window, Floats& pan, Floats& twinkle, const float* sine,
                                               std::uint32_t inside, float motion, float spread,
                                               float twinkleDepth) noexcept
    {
        constexpr auto count = static_cast<std::size_t> (shepardComponentCount);
        const auto laneBit = _mm256_setr_epi32 (1, 2, 4, 8, 16, 32, 64, 128);

        for (std::size_t k = 0; k < count; k += 8)
        {
            const auto s0 = _mm256_loadu_ps (sine + k);
            const auto s1 = _mm256_loadu_ps (sine + count + k);
            const auto s2 = _mm256_loadu_ps (sine + 2 * count + k);
            const auto s3 = _mm256_loadu_ps (sine + 3 * count + k);
            const auto swing = _mm256_mul_ps (_mm256_mul_ps (s1, _mm256_set1_ps (motion)), _mm256_set1_ps (0.25f));
            const auto placed = _mm256_mul_ps (s2, _mm256_set1_ps (0.75f));
            const auto v = _mm256_mul_ps (_mm256_add_ps (swing, placed), _mm256_set1_ps (spread));
            const auto held = _mm256_min_ps (_mm256_set1_ps (1.0f), _mm256_max_ps (_mm256_set1_ps (-1.0f), v));
            _mm256_storeu_ps (pan.data() + k, held);
            _mm256_storeu_ps (twinkle.data() + k,
                              _mm256_add_ps (_mm256_set1_ps (1.0f), _mm256_mul_ps (_mm256_set1_ps (twinkleDepth), s3)));

            const auto bits = _mm256_set1_epi32 (static_cast<int> (inside >> k));
            const auto in = _mm256_castsi256_ps (_mm256_cmpeq_epi32 (_mm256_and_si256 (bits, laneBit), laneBit));
            const auto w = _mm256_add_ps (_mm256_set1_ps (0.5f), _mm256_mul_ps (_mm256_set1_ps (0.5f), s0));
            _mm256_storeu_ps (window.data() + k, _mm256_and_ps (w, in));
        }
    }
#endif
} // namespace

void ShepardVoice::workOutGains (ComponentGains& gains, std::array<double, shepardComponentCount>& place,
                                 std::array<double, shepardComponentCount>& ratio, const GainPlace& at,
                                 bool wide) noexcept
{
    constexpr auto count = static_cast<std::size_t> (shepardComponentCount);
    const auto placeScale = at.partialPlaces ? 0.35 : 0.19;
    std::array<double, 4 * count> phase;
    std::array<float, 4 * count> sine;

#if ZUNOR_WIDE_KERNELS
    const auto placed = wide
                        && placeGainPhasesWide (place, ratio, phase.data(), at.travel, at.centreOctave, at.halfWidth,
                                                at.motionPhase, placeScale, at.partialPlaces);
#else
    const auto placed = false;
#endif

    for (std::size_t k = 0; k < count && ! placed; ++k)
    {
        const auto x = wrapCircle (static_cast<double> (k) + at.travel);
        const auto offset = x - at.centreOctave;
        place[k] = x;
        ratio[k] = offset / at.halfWidth;
        phase[k] = 0.5 * ratio[k] + 0.25;
        phase[count + k] = 0.11 * x + at.motionPhase;
        phase[2 * count + k] = placeScale * (at.partialPlaces ? offset : x);
        phase[3 * count + k] = 0.27 * x + at.motionPhase;
    }

    voice::tableSines (sine.data(), phase.data(), phase.size(), sineTable, wide);

    const auto twinkleDepth = 0.12f * at.motion;
    const auto open = at.halfWidth > 0.0;

#if ZUNOR_WIDE_KERNELS
    if (wide)
        windowsAndPansWide (gains.window, gains.left, gains.right, sine.data(), open ? voice::windowMask (ratio) : 0u,
                            at.motion, at.spread, twinkleDepth);

    const auto panned = wide;
#else
    const auto panned = false;
#endif

    for (std::size_t k = 0; k < count && ! panned; ++k)
    {
        const auto pan = std::clamp ((sine[count + k] * at.motion * 0.25f + sine[2 * count + k] * 0.75f) * at.spread,
                                     -1.0f, 1.0f);
        const auto twinkle = 1.0f + twinkleDepth * sine[3 * count + k];
        const auto inside = open && ! (std::abs (ratio[k]) >= 1.0);
        gains.window[k] = inside ? 0.5f + 0.5f * sine[k] : 0.0f;
        gains.left[k] = pan;
        gains.right[k] = twinkle;
    }

    // The loudness scale as the voice works it out from its windows each sample.
    double energy = 0.0;

    for (std::size_t k = 0; k < count; ++k)
        energy += static_cast<double> (gains.window[k]) * gains.window[k];

    gains.loudness = 1.0f / static_cast<float> (std::sqrt (std::max (energy, 1.0)));

    // The square roots four at a time.
    for (std::size_t k = 0; k < count; k += 4)
    {
#if defined(__SSE2__)
        const auto one = _mm_set1_ps (1.0f);
        const auto pan = _mm_loadu_ps (gains.left.data() + k);
        const auto twinkle = _mm_loadu_ps (gains.right.data() + k);
        _mm_storeu_ps (gains.left.data() + k, _mm_mul_ps (_mm_sqrt_ps (_mm_sub_ps (one, pan)), twinkle));
        _mm_storeu_ps (gains.right.data() + k, _mm_mul_ps (_mm_sqrt_ps (_mm_add_ps (one, pan)), twinkle));
#else
        for (auto j = k; j < k + 4; ++j)
        {
            const auto pan = gains.left[j];
            const auto twinkle = gains.right[j];
            gains.left[j] = std::sqrt (1.0f - pan) * twinkle;
            gains.right[j] = std::sqrt (1.0f + pan) * twinkle;
        }
#endif
    }
}

void ShepardVoice::rampGains (std::array<float, shepardComponentCount>& window,
                              std::array<float, shepardComponentCount>& left,
                              std::array<float, shepardComponentCount>& right, float& loudness,
                              std::uint32_t insideMask, const std::array<double, shepardComponentCount>& circlePlace,
                              const std::array<double, shepardComponentCount>& ratio, const GainPlace& now,
                              double travelPerSample, bool forced, bool wide) noexcept
{
    constexpr auto count = static_cast<std::size_t> (shepardComponentCount);

    // A driven travel that left the path the ramp was made for, or a change
    // of the panning rule or of what drives the travel, starts afresh.
    if (gainsSpan > 0
        && (forced != gainsForced || now.partialPlaces != gainsPartialPlaces
            || (forced
                && ! (std::abs (std::remainder (now.travel - (gainsTravel + gainsAt * gainsTravelStep), circleOctaves))
                      <= travelSlack))))
        gainsSpan = 0;

    if (gainsAt >= gainsSpan)
    {
        std::array<double, count> placeTo;
        std::array<double, count> ratioTo;
        std::array<double, count> placeNow;
        std::array<double, count> ratioNow;

        // A ramp that follows one that ran its course starts where that one
        // ended, so the gains run on without a step.
        const auto fresh = gainsSpan <= 1;

        if (fresh)
            workOutGains (gainsFrom, placeNow, ratioNow, now, wide);
        else
            gainsFrom = gainsTo;

        // A glide bends away from a straight line by about (c x span)^2 / 8
        // of what it has left to go: while much is left the ramps shorten.
        const auto& target = toneTarget;
        const auto& tone = toneSmoothed;
        const auto toGo = 1.6 * (std::abs (std::log2 (static_cast<double> (target.centre) / tone.centre))
                                 + 0.5 * std::abs (static_cast<double> (target.range) - tone.range))
                              / std::max (now.halfWidth, 0.5)
                          + std::abs (target.spread - tone.spread) + 0.5 * std::abs (target.motion - tone.motion);
        const auto c = static_cast<double> (smoothingCoefficient);
        auto span = controlSpan;

        while (span > 1 && ! (toGo * (c * span) * (c * span) <= glideBend))
            span /= 2;

        const auto glideOver = span == controlSpan ? glideOverSpan : 1.0 - std::pow (1.0 - c, span);

        // Where the voice will be a span from now: the travel and the motion
        // move on by their steps, the tone values glide on towards the target.
        const auto glide = [&] (float value, float goal)
        { return static_cast<double> (value) + (static_cast<double> (goal) - value) * glideOver; };
        GainPlace then = now;
        then.travel = wrapCircle (now.travel + span * travelPerSample);
        then.motionPhase = voice::fraction (now.motionPhase
                                            + span / (static_cast<double> (tone.motionPeriod) * sampleRate));
        then.centreOctave = std::log2 (glide (tone.centre, target.centre) * 0.5);
        then.halfWidth = glide (tone.range, target.range) * 0.5;
        then.spread = static_cast<float> (glide (tone.spread, target.spread));
        then.motion = static_cast<float> (glide (tone.motion, target.motion));
        workOutGains (gainsTo, placeTo, ratioTo, then, wide);

        // A component that wraps round the circle while it plays jumps; so
        // does one that crosses much of the window in a span. There the
        // gains are worked out every sample.
        auto steady = std::isfinite (then.travel) && std::isfinite (then.centreOctave) && std::isfinite (then.halfWidth);

        for (std::size_t k = 0; k < count && steady; ++k)
        {
            const auto heard = gainsFrom.window[k] > 0.0f || gainsTo.window[k] > 0.0f;
            steady = ! heard
                     || (std::abs (placeTo[k] - circlePlace[k]) < 0.5 * circleOctaves
                         && std::abs (ratioTo[k] - ratio[k]) <= largestRatioStep);
        }

        if (! steady)
        {
            if (! fresh)
                workOutGains (gainsFrom, placeNow, ratioNow, now, wide);

            gainsStep = {};
            gainsSpan = 1;
        }
        else
        {
            const auto perSample = 1.0f / static_cast<float> (span);

            for (std::size_t k = 0; k < count; ++k)
            {
                gainsStep.window[k] = (gainsTo.window[k] - gainsFrom.window[k]) * perSample;
                gainsStep.left[k] = (gainsTo.left[k] - gainsFrom.left[k]) * perSample;
                gainsStep.right[k] = (gainsTo.right[k] - gainsFrom.right[k]) * perSample;
            }

            gainsStep.loudness = (gainsTo.loudness - gainsFrom.loudness) * perSample;

            gainsSpan = span;
        }

        gainsAt = 0;
        gainsTravel = now.travel;
        gainsTravelStep = travelPerSample;
        gainsForced = forced;
        gainsPartialPlaces = now.partialPlaces;
    }

    // Every component's gains along the ramps; near an edge of the window
    // the window is worked out exactly instead.
    const auto at = static_cast<float> (gainsAt++);
    loudness = gainsFrom.loudness + gainsStep.loudness * at;

    std::uint32_t nearEdge = 0;

#if ZUNOR_WIDE_KERNELS
    if (wide)
    {
        nearEdge = rampWide (window, left, right, gainsFrom.window, gainsStep.window, gainsFrom.left, gainsStep.left,
                             gainsFrom.right, gainsStep.right, at, ratio);
    }
    else
#endif
    {
        for (std::size_t k = 0; k < count; ++k)
        {
            window[k] = gainsFrom.window[k] + gainsStep.window[k] * at;
            left[k] = gainsFrom.left[k] + gainsStep.left[k] * at;
            right[k] = gainsFrom.right[k] + gainsStep.right[k] * at;
        }

        nearEdge = edgeMask (ratio);
    }

    for (auto edges = nearEdge & insideMask; edges != 0; edges &= edges - 1)
    {
        const auto k = static_cast<std::size_t> (std::countr_zero (edges));
        window[k] = 0.5f + 0.5f * lookupSine (sineTable, 0.5 * ratio[k] + 0.25);
    }
}
} // namespace zunor
