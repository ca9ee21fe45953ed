#include "engine/vedazar/ShepardVoice.h"

#include "settings/Curves.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <tuple>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The sine and component passes also come in an AVX2 form, chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUNOR_VOICE_AVX2 1
#include <atomic>
#include <immintrin.h>
#else
#define ZUNOR_VOICE_AVX2 0
#endif

namespace zunor
{
namespace
{
    constexpr double minimumRate = 8000.0;
    constexpr double maximumRate = 192000.0;
    constexpr double circleOctaves = 16.0;
    constexpr std::uint32_t defaultSeed = 7419u;
    constexpr float silentEnvelope = 1.0e-6f;
    constexpr double fadeSeconds = 0.018;
    constexpr float voiceGain = 0.26f;
    constexpr float largestPhase = 0.99999994f;
    constexpr double standingStill = 1.0e-12;

    // Timbres 1..5; timbre 0 is computed from `harmonics` instead.
    constexpr std::array<std::array<float, shepardHarmonicCount>, 6> harmonicTable { {
        { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
        { 1.0f, 0.5f, 0.333f, 0.25f, 0.2f, 0.167f, 0.143f, 0.125f, 0.111f, 0.1f, 0.091f, 0.083f },
        { 1.0f, 0.0f, -0.111f, 0.0f, 0.04f, 0.0f, -0.0204f, 0.0f, 0.0123f, 0.0f, -0.0083f, 0.0f },
        { 1.0f, 0.12f, 0.333f, 0.06f, 0.2f, 0.04f, 0.143f, 0.03f, 0.111f, 0.024f, 0.091f, 0.02f },
        { 0.55f, 0.9f, 0.8f, 0.3f, 0.2f, 0.45f, 0.52f, 0.27f, 0.1f, 0.06f, 0.04f, 0.025f },
        { 0.8f, 0.08f, 0.55f, 0.06f, 0.34f, 0.04f, 0.24f, 0.16f, 0.02f, 0.18f, 0.01f, 0.12f },
    } };

    // The sixteen gliding values of a tone slot, in their declared order.
    constexpr std::array<float ShepardSettings::*, 16> toneFloats {
        &ShepardSettings::speed,  &ShepardSettings::direction,   &ShepardSettings::centre,    &ShepardSettings::range,
        &ShepardSettings::harmonics, &ShepardSettings::spread,   &ShepardSettings::motion,    &ShepardSettings::motionPeriod,
        &ShepardSettings::pulse,  &ShepardSettings::pulseRate,   &ShepardSettings::ember,     &ShepardSettings::space,
        &ShepardSettings::decay,  &ShepardSettings::level,       &ShepardSettings::harmonicTilt, &ShepardSettings::oddEven,
    };

    // The sixteen gliding values lie side by side in declared order, so they
    // glide as one array (in a loop GCC vectorises).
    constexpr auto firstToneFloat = offsetof (ShepardSettings, speed);
    static_assert (std::is_standard_layout_v<ShepardSettings>);
    static_assert (offsetof (ShepardSettings, oddEven) == firstToneFloat + (toneFloats.size() - 1) * sizeof (float));

    void glideToneFloats (ShepardSettings& tone, const ShepardSettings& target, float c) noexcept
    {
        std::array<float, toneFloats.size()> now;
        std::array<float, toneFloats.size()> goal;
        std::memcpy (now.data(), reinterpret_cast<const char*> (&tone) + firstToneFloat, sizeof (now));
        std::memcpy (goal.data(), reinterpret_cast<const char*> (&target) + firstToneFloat, sizeof (goal));

        for (size_t i = 0; i < now.size(); ++i)
            now[i] += (goal[i] - now[i]) * c;

        std::memcpy (reinterpret_cast<char*> (&tone) + firstToneFloat, now.data(), sizeof (now));
    }

    double fraction (double x) noexcept { return x - std::floor (x); }

    float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

    bool sameTone (const ShepardSettings& a, const ShepardSettings& b) noexcept
    {
        if (a.timbre != b.timbre)
            return false;

        // NaN never compares equal, so a NaN slot always recomputes.
        return std::all_of (toneFloats.begin(), toneFloats.end(), [&] (auto member) { return a.*member == b.*member; });
    }

    double wrapCircle (double x) noexcept
    {
        // Component positions lie in [0, 2 circles); there fmod is one exact subtraction.
        if (x >= 0.0 && x < 2.0 * circleOctaves)
            return x < circleOctaves ? x : x - circleOctaves;

        x = std::fmod (x, circleOctaves);

        if (x < 0.0)
            x += circleOctaves;

        return x >= circleOctaves ? 0.0 : x;
    }

    // std::lround without the library call: halves round away from zero.
    long roundToLong (double x) noexcept
    {
        if (! (std::abs (x) < 0x1.0p52))
            return std::lround (x);

        // Truncation through the integer conversion, as std::trunc gives it.
        const auto t = static_cast<double> (static_cast<std::int64_t> (x));
        return static_cast<long> (std::abs (x - t) >= 0.5 ? t + std::copysign (1.0, x) : t);
    }

    // x - floor (x), cheaper for the values the voice keeps (a phase plus a
    // step below one cycle); the same exact result everywhere.
    double wrapPhase (double x) noexcept
    {
        if (x > 0.0 && x < 1.0)
            return x;

        if (x >= 1.0 && x < 2.0)
            return x - 1.0;

        return fraction (x);
    }

    // lookupSine of n phases (n a multiple of 4), the index arithmetic of two
    // at a time. Phases at or past 2^31 cycles, and NaN, are read again one by
    // one through lookupSine, so every result is exactly its own.
    void tableSines (float* out, const double* phase, std::size_t n, const ShepardSineTable& table) noexcept
    {
#if defined(__SSE2__)
        const auto size = _mm_set1_pd (static_cast<double> (sineTableSize));
        const auto zero = _mm_setzero_pd();
        const auto one = _mm_set1_pd (1.0);
        const auto limit = _mm_set1_pd (0x1.0p31);
        const auto magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
        int farMask = 0;

        // Table positions of two phases: the phase less its floor (the
        // truncation, one less where it rounded up), times the table size;
        // positions outside the table read entry 0.
        const auto position = [&] (const double* p)
        {
            const auto x = _mm_loadu_pd (p);
            farMask = (farMask << 2) | _mm_movemask_pd (_mm_cmpnlt_pd (_mm_and_pd (x, magnitude), limit));
            const auto t = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (x));
            const auto floor = _mm_sub_pd (t, _mm_and_pd (_mm_cmpgt_pd (t, x), one));
            const auto y = _mm_mul_pd (size, _mm_sub_pd (x, floor));
            return _mm_and_pd (y, _mm_and_pd (_mm_cmpge_pd (y, zero), _mm_cmplt_pd (y, size)));
        };

        for (std::size_t i = 0; i < n; i += 4)
        {
            farMask = 0;
            const auto x0 = position (phase + i);
            const auto x1 = position (phase + i + 2);
            _mm_storeu_ps (out + i, interpolateSineTable4 (table, x0, x1));

            // farMask holds phases i, i + 1 in bits 2, 3 and i + 2, i + 3 in bits 0, 1.
            if (farMask != 0)
                for (std::size_t j = 0; j < 4; ++j)
                    if (! (std::abs (phase[i + j]) < 0x1.0p31))
                        out[i + j] = lookupSine (table, phase[i + j]);
        }
#else
        for (std::size_t i = 0; i < n; ++i)
            out[i] = lookupSine (table, phase[i]);
#endif
    }

    // n rounded up to the batch size of tableSines.
    constexpr std::size_t roundUpToFour (int n) noexcept { return static_cast<std::size_t> ((n + 3) & ~3); }

    // std::ldexp without the library call while 2^n stays a normal double.
    double timesPowerOfTwo (double x, int n) noexcept
    {
        if (n < -1000 || n > 1000)
            return std::ldexp (x, n);

        return x * std::bit_cast<double> (static_cast<std::uint64_t> (n + 1023) << 52);
    }

    using ComponentDoubles = std::array<double, shepardComponentCount>;

    // Each component's frequency, base x 2^n, and its phase moved on by
    // baseStep x 2^n, n being the whole octaves of its place x on the circle
    // (x - positionFraction rounded); the phases before the step go to
    // `previous` when it is given. Exactly the scalar forms; the SSE2 path
    // needs every |x - positionFraction| well inside +-2^31 (true for places
    // on the circle).
    void advanceComponents (ComponentDoubles& frequency, ComponentDoubles& phase, double* previous,
                            const ComponentDoubles& x, double positionFraction, double baseFrequency, double baseStep,
                            bool onCircle) noexcept
    {
#if defined(__SSE2__)
        if (onCircle)
        {
            const auto half = _mm_set1_pd (0.5);
            const auto one = _mm_set1_pd (1.0);
            const auto two = _mm_set1_pd (2.0);
            const auto zero = _mm_setzero_pd();
            const auto signBit = _mm_set1_pd (-0.0);
            const auto fractionOf = _mm_set1_pd (positionFraction);
            const auto exponentBias = _mm_set1_epi32 (1023);
            const auto base = _mm_set1_pd (baseFrequency);
            const auto stepBase = _mm_set1_pd (baseStep);
            int slow = 0;

            for (std::size_t k = 0; k < x.size(); k += 2)
            {
                // Rounds halves away from zero, as roundToLong does.
                const auto d = _mm_sub_pd (_mm_loadu_pd (x.data() + k), fractionOf);
                const auto t = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (d));
                const auto away = _mm_cmpge_pd (_mm_andnot_pd (signBit, _mm_sub_pd (d, t)), half);
                const auto awayStep = _mm_and_pd (away, _mm_or_pd (_mm_and_pd (d, signBit), one));
                const auto whole = _mm_cvttpd_epi32 (_mm_add_pd (t, awayStep));

                // 2^n from its exponent bits, as timesPowerOfTwo builds it.
                const auto biased = _mm_add_epi32 (whole, exponentBias);
                const auto scale = _mm_castsi128_pd (_mm_slli_epi64 (_mm_unpacklo_epi32 (biased, _mm_setzero_si128()), 52));
                _mm_storeu_pd (frequency.data() + k, _mm_mul_pd (base, scale));

                // wrapPhase: one subtraction for a sum in [1, 2), none inside (0, 1).
                const auto before = _mm_loadu_pd (phase.data() + k);

                if (previous != nullptr)
                    _mm_storeu_pd (previous + k, before);

                const auto y = _mm_add_pd (before, _mm_mul_pd (stepBase, scale));
                const auto inside = _mm_and_pd (_mm_cmpgt_pd (y, zero), _mm_cmplt_pd (y, one));
                const auto above = _mm_and_pd (_mm_cmpge_pd (y, one), _mm_cmplt_pd (y, two));
                _mm_storeu_pd (phase.data() + k, _mm_sub_pd (y, _mm_and_pd (above, one)));
                slow |= (_mm_movemask_pd (_mm_or_pd (inside, above)) ^ 3) << k;
            }

            // The rest (0, NaN, far out) take the full reduction from their sum.
            if (slow != 0)
                for (std::size_t k = 0; k < x.size(); ++k)
                    if ((slow >> k) & 1)
                        phase[k] = fraction (phase[k]);

            return;
        }
#else
        std::ignore = onCircle;
#endif

        for (std::size_t k = 0; k < x.size(); ++k)
        {
            if (previous != nullptr)
                previous[k] = phase[k];

            const auto wholeOctaves = static_cast<int> (roundToLong (x[k] - positionFraction));
            frequency[k] = timesPowerOfTwo (baseFrequency, wholeOctaves);
            phase[k] = wrapPhase (phase[k] + timesPowerOfTwo (baseStep, wholeOctaves));
        }
    }

    // Bit k set where component k lies inside the window: its offset over
    // the half width is below 1 in size, or NaN.
    std::uint32_t windowMask (const ComponentDoubles& ratio) noexcept
    {
        std::uint32_t mask = 0;
#if defined(__SSE2__)
        const auto magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
        const auto one = _mm_set1_pd (1.0);

        for (std::size_t k = 0; k < ratio.size(); k += 2)
        {
            const auto size = _mm_and_pd (_mm_loadu_pd (ratio.data() + k), magnitude);
            mask |= static_cast<std::uint32_t> (_mm_movemask_pd (_mm_cmpnge_pd (size, one))) << k;
        }
#else
        for (std::size_t k = 0; k < ratio.size(); ++k)
            if (! (std::abs (ratio[k]) >= 1.0))
                mask |= 1u << k;
#endif
        return mask;
    }

    // Each view's offset, frequency and window, with silent outputs; the
    // sounding components' outputs are written as they are rendered.
    void writeViews (std::array<ShepardComponentView, shepardComponentCount>& views, const ComponentDoubles& offset,
                     const ComponentDoubles& frequency,
                     const std::array<float, shepardComponentCount>& envelope) noexcept
    {
#if defined(__SSE2__)
        static_assert (sizeof (ShepardComponentView) == 5 * sizeof (float)
                       && std::is_standard_layout_v<ShepardComponentView>
                       && std::is_trivially_copyable_v<ShepardComponentView>);
        static_assert (offsetof (ShepardComponentView, frequency) == sizeof (float)
                       && offsetof (ShepardComponentView, envelope) == 2 * sizeof (float)
                       && offsetof (ShepardComponentView, left) == 3 * sizeof (float));

        // Two views per step: the first four floats of each in one store.
        for (std::size_t k = 0; k < views.size(); k += 2)
        {
            const auto o = _mm_cvtpd_ps (_mm_loadu_pd (offset.data() + k));
            const auto f = _mm_cvtpd_ps (_mm_loadu_pd (frequency.data() + k));
            const auto e = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (envelope.data() + k)));
            const auto placed = _mm_unpacklo_ps (o, f);                  // o0 f0 o1 f1
            const auto windows = _mm_unpacklo_ps (e, _mm_setzero_ps()); // e0 0 e1 0
            alignas (16) std::array<float, 4> first;
            alignas (16) std::array<float, 4> second;
            _mm_store_ps (first.data(), _mm_movelh_ps (placed, windows));
            _mm_store_ps (second.data(), _mm_movehl_ps (windows, placed));
            std::memcpy (static_cast<void*> (&views[k]), first.data(), sizeof (first));
            std::memcpy (static_cast<void*> (&views[k + 1]), second.data(), sizeof (second));
            views[k].right = 0.0f;
            views[k + 1].right = 0.0f;
        }
#else
        for (std::size_t k = 0; k < views.size(); ++k)
            views[k] = { static_cast<float> (offset[k]), static_cast<float> (frequency[k]), envelope[k], 0.0f, 0.0f };
#endif
    }

    // The amplitudes of harmonics 1..12 of a timbre 0..5, as
    // ShepardVoice::harmonicAmplitudeOf gives them one at a time.
    std::array<float, shepardHarmonicCount> harmonicAmplitudes (int timbre, float harmonics) noexcept
    {
        std::array<float, shepardHarmonicCount> amplitude {};

        if (timbre <= 0)
        {
            amplitude[0] = 1.0f;
            amplitude[1] = harmonics / 3.0f;
            amplitude[2] = harmonics / 5.0f;
            return amplitude;
        }

        if (timbre >= static_cast<int> (harmonicTable.size()))
            return amplitude;

        const auto& row = harmonicTable[static_cast<size_t> (timbre)];
        const auto overtones = 0.85f * harmonics + 0.15f;
        amplitude[0] = row[0];

        for (size_t i = 1; i < amplitude.size(); ++i)
            amplitude[i] = row[i] * overtones;

        return amplitude;
    }

    // The kept step for the inputs a and b, made afresh when either differs
    // from the last ones in any bit.
    template <typename Kept, typename Make>
    double keptStep (Kept& kept, float a, float b, Make&& make) noexcept
    {
        const auto key = std::uint64_t { std::bit_cast<std::uint32_t> (a) }
                         | (std::uint64_t { std::bit_cast<std::uint32_t> (b) } << 32);

        if (! kept.valid || kept.key != key)
        {
            kept.value = make();
            kept.key = key;
            kept.valid = true;
        }

        return kept.value;
    }

#if ZUNOR_VOICE_AVX2
    // The passes above four doubles at a time. Every value comes from the
    // same operations (no fused multiply-adds), so both forms give the same
    // bits; floor and truncation are single rounding instructions here.
#define ZUNOR_VOICE_AVX2_KERNEL __attribute__ ((target ("avx2")))

    bool processorHasAvx2() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }

    // Set at start-up; tests switch it between renders. Relaxed: a plain load.
    std::atomic<bool> useWidePasses { processorHasAvx2() };

    // tableSines, four phases per step.
    ZUNOR_VOICE_AVX2_KERNEL void tableSinesWide (float* out, const double* phase, std::size_t n,
                                                 const ShepardSineTable& table) noexcept
    {
        const auto size = _mm256_set1_pd (static_cast<double> (sineTableSize));
        const auto zero = _mm256_setzero_pd();
        const auto limit = _mm256_set1_pd (0x1.0p31);
        const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));
        const auto pair = [&table] (std::uint64_t entry)
        { return _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table.data() + entry)); };

        for (std::size_t i = 0; i < n; i += 4)
        {
            const auto x = _mm256_loadu_pd (phase + i);
            const auto far = _mm256_movemask_pd (_mm256_cmp_pd (_mm256_and_pd (x, magnitude), limit, _CMP_NLT_UQ));
            const auto floor = _mm256_round_pd (x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            auto y = _mm256_mul_pd (size, _mm256_sub_pd (x, floor));
            const auto inTable = _mm256_and_pd (_mm256_cmp_pd (y, zero, _CMP_GE_OQ), _mm256_cmp_pd (y, size, _CMP_LT_OQ));
            y = _mm256_and_pd (y, inTable);

            // Entries are 0..4095, and an entry and its successor are adjacent
            // floats: one 64-bit load brings both.
            const auto entry = _mm256_cvttpd_epi32 (y);
            const auto offset = _mm256_cvtpd_ps (_mm256_sub_pd (y, _mm256_cvtepi32_pd (entry)));
            const auto first = static_cast<std::uint64_t> (_mm_cvtsi128_si64 (entry));
            const auto second = static_cast<std::uint64_t> (_mm_extract_epi64 (entry, 1));
            const auto low = _mm_castsi128_ps (_mm_unpacklo_epi64 (pair (first & 0xffffffffu), pair (first >> 32)));
            const auto high = _mm_castsi128_ps (_mm_unpacklo_epi64 (pair (second & 0xffffffffu), pair (second >> 32)));
            const auto base = _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0));
            const auto next = _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1));
            _mm_storeu_ps (out + i, _mm_add_ps (base, _mm_mul_ps (offset, _mm_sub_ps (next, base))));

            if (far != 0)
                for (std::size_t j = 0; j < 4; ++j)
                    if (((far >> j) & 1) != 0)
                        out[i + j] = lookupSine (table, phase[i + j]);
        }
    }

    // advanceComponents on the circle, four components per step.
    ZUNOR_VOICE_AVX2_KERNEL void advanceComponentsWide (ComponentDoubles& frequency, ComponentDoubles& phase,
                                                        double* previous, const ComponentDoubles& x,
                                                        double positionFraction, double baseFrequency,
                                                        double baseStep) noexcept
    {
        const auto half = _mm256_set1_pd (0.5);
        const auto one = _mm256_set1_pd (1.0);
        const auto two = _mm256_set1_pd (2.0);
        const auto zero = _mm256_setzero_pd();
        const auto signBit = _mm256_set1_pd (-0.0);
        const auto fractionOf = _mm256_set1_pd (positionFraction);
        const auto exponentBias = _mm_set1_epi32 (1023);
        const auto base = _mm256_set1_pd (baseFrequency);
        const auto stepBase = _mm256_set1_pd (baseStep);
        int slow = 0;

        for (std::size_t k = 0; k < x.size(); k += 4)
        {
            // Rounds halves away from zero, as roundToLong does.
            const auto d = _mm256_sub_pd (_mm256_loadu_pd (x.data() + k), fractionOf);
            const auto t = _mm256_round_pd (d, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const auto away = _mm256_cmp_pd (_mm256_andnot_pd (signBit, _mm256_sub_pd (d, t)), half, _CMP_GE_OQ);
            const auto awayStep = _mm256_and_pd (away, _mm256_or_pd (_mm256_and_pd (d, signBit), one));
            const auto whole = _mm256_cvttpd_epi32 (_mm256_add_pd (t, awayStep));

            // 2^n from its exponent bits; the bits above the exponent field
            // are shifted out, so the sign extension leaves them as zeros.
            const auto biased = _mm256_cvtepi32_epi64 (_mm_add_epi32 (whole, exponentBias));
            const auto scale = _mm256_castsi256_pd (_mm256_slli_epi64 (biased, 52));
            _mm256_storeu_pd (frequency.data() + k, _mm256_mul_pd (base, scale));

            const auto before = _mm256_loadu_pd (phase.data() + k);

            if (previous != nullptr)
                _mm256_storeu_pd (previous + k, before);

            const auto y = _mm256_add_pd (before, _mm256_mul_pd (stepBase, scale));
            const auto inside = _mm256_and_pd (_mm256_cmp_pd (y, zero, _CMP_GT_OQ), _mm256_cmp_pd (y, one, _CMP_LT_OQ));
            const auto above = _mm256_and_pd (_mm256_cmp_pd (y, one, _CMP_GE_OQ), _mm256_cmp_pd (y, two, _CMP_LT_OQ));
            _mm256_storeu_pd (phase.data() + k, _mm256_sub_pd (y, _mm256_and_pd (above, one)));
            slow |= (_mm256_movemask_pd (_mm256_or_pd (inside, above)) ^ 15) << k;
        }

        if (slow != 0)
            for (std::size_t k = 0; k < x.size(); ++k)
                if ((slow >> k) & 1)
                    phase[k] = fraction (phase[k]);
    }

    // The components' places on the circle (k + position, less a circle past
    // its end), their offsets from the window centre and those over the half
    // width, four per step; returns windowMask of the ratios. Only for a
    // position on the circle.
    ZUNOR_VOICE_AVX2_KERNEL std::uint32_t placeComponentsWide (ComponentDoubles& circlePosition,
                                                               ComponentDoubles& offset, ComponentDoubles& ratio,
                                                               double position, double centreOctave,
                                                               double halfWidth) noexcept
    {
        const auto circle = _mm256_set1_pd (circleOctaves);
        const auto travel = _mm256_set1_pd (position);
        const auto centre = _mm256_set1_pd (centreOctave);
        const auto width = _mm256_set1_pd (halfWidth);
        const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));
        const auto one = _mm256_set1_pd (1.0);
        auto index = _mm256_setr_pd (0.0, 1.0, 2.0, 3.0);
        std::uint32_t mask = 0;

        for (std::size_t k = 0; k < circlePosition.size(); k += 4)
        {
            const auto x = _mm256_add_pd (index, travel);
            const auto place = _mm256_sub_pd (x, _mm256_and_pd (_mm256_cmp_pd (x, circle, _CMP_GE_OQ), circle));
            const auto o = _mm256_sub_pd (place, centre);
            const auto r = _mm256_div_pd (o, width);
            _mm256_storeu_pd (circlePosition.data() + k, place);
            _mm256_storeu_pd (offset.data() + k, o);
            _mm256_storeu_pd (ratio.data() + k, r);
            const auto outside = _mm256_cmp_pd (_mm256_and_pd (r, magnitude), one, _CMP_GE_OQ);
            mask |= static_cast<std::uint32_t> (_mm256_movemask_pd (outside) ^ 15) << k;
            index = _mm256_add_pd (index, _mm256_set1_pd (4.0));
        }

        return mask;
    }

    // { a, a, b, b }.
    ZUNOR_VOICE_AVX2_KERNEL inline __m256d pairOfPairs (double a, double b) noexcept
    {
        return _mm256_setr_pd (a, a, b, b);
    }

    // Two frames { left i, left i + 1, right i, right i + 1 } interpolated
    // at the fractions { f, f, g, g } as a + (b - a) f in double, the way
    // sampleTextureChannel interpolates: { left, right } of the first frame
    // then of the second.
    ZUNOR_VOICE_AVX2_KERNEL inline __m128 interpolateFrames (__m128 first, __m128 second, __m256d f) noexcept
    {
        const auto a = _mm256_cvtps_pd (_mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
        const auto b = _mm256_cvtps_pd (_mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
        return _mm256_cvtpd_ps (_mm256_add_pd (a, _mm256_mul_pd (_mm256_sub_pd (b, a), f)));
    }

    // Both grains of a component read between two levels of a bracket, as
    // readTextureFramePair4 reads each level and the blend mixes them: the
    // lower level in the first two lanes, the upper in the last two, all
    // four located at once. Only for two sounding levels that do not loop
    // circularly; returns false (and leaves `blended`) where a lane lies
    // in a seam fade, far out or is not finite, which the pairwise reads
    // then handle.
    ZUNOR_VOICE_AVX2_KERNEL bool readBracketWide (__m128& blended, const TextureLevelView& lower,
                                                  const TextureLevelView& upper, const std::array<double, 2>& where,
                                                  int ahead, float blend) noexcept
    {
        const auto zero = _mm256_setzero_pd();
        const auto one = _mm256_set1_pd (1.0);
        const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));

        const auto p = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (where.data()));
        const auto regionBase = pairOfPairs (lower.regionBase, upper.regionBase);
        auto c = _mm256_sub_pd (_mm256_mul_pd (pairOfPairs (lower.lastIndex, upper.lastIndex), p), regionBase);
        const auto loopLimit = pairOfPairs (lower.inLoopLimit, upper.inLoopLimit);
        const auto inLoop = _mm256_and_pd (_mm256_cmp_pd (c, zero, _CMP_GT_OQ), _mm256_cmp_pd (c, loopLimit, _CMP_LT_OQ));

        if (_mm256_movemask_pd (inLoop) != 15)
        {
            const auto d = pairOfPairs (lower.regionLength, upper.regionLength);
            const auto q = _mm256_div_pd (c, d);

            const auto far = _mm256_cmp_pd (_mm256_and_pd (q, magnitude), _mm256_set1_pd (0x1.0p31), _CMP_NLT_UQ);

            if (_mm256_movemask_pd (far) != 0)
                return false;

            const auto floor = _mm256_round_pd (q, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            const auto wrapped = _mm256_sub_pd (c, _mm256_mul_pd (floor, d));
            c = _mm256_blendv_pd (wrapped, c, inLoop);
        }

        if (_mm256_movemask_pd (_mm256_cmp_pd (c, pairOfPairs (lower.seamFrom, upper.seamFrom), _CMP_GT_OQ)) != 0)
            return false;

        const auto x = _mm256_add_pd (c, regionBase);
        const auto index = _mm256_cvttpd_epi32 (_mm256_min_pd (_mm256_max_pd (x, zero),
                                                               pairOfPairs (lower.lastPairIndex, upper.lastPairIndex)));
        const auto fraction = _mm256_min_pd (one, _mm256_max_pd (zero, _mm256_sub_pd (x, _mm256_cvtepi32_pd (index))));

        const std::array<int, 4> at { _mm_cvtsi128_si32 (index), _mm_extract_epi32 (index, 1),
                                      _mm_extract_epi32 (index, 2), _mm_extract_epi32 (index, 3) };
        const std::array<const TextureLevelView*, 4> levelOf { &lower, &lower, &upper, &upper };

        if (ahead != 0)
        {
            // A hint only, as readTextureFramePair4 gives it.
            for (std::size_t i = 0; i < 4; ++i)
                for (const auto* channel : levelOf[i]->channels)
                    __builtin_prefetch (reinterpret_cast<const void*> (
                        reinterpret_cast<std::uintptr_t> (channel)
                        + static_cast<std::uintptr_t> (static_cast<std::intptr_t> (at[i] + ahead)
                                                       * static_cast<std::intptr_t> (sizeof (float)))));
        }

        // { left i, left i + 1, right i, right i + 1 } of each lane's level.
        const auto samplesAt = [&] (std::size_t lane) noexcept {
            const auto& channels = levelOf[lane]->channels;
            const auto low = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (channels[0] + at[lane]));
            return _mm_loadh_pi (low, reinterpret_cast<const __m64*> (channels[1] + at[lane]));
        };

        const auto low = interpolateFrames (samplesAt (0), samplesAt (1), _mm256_permute4x64_pd (fraction, 0x50));
        const auto high = interpolateFrames (samplesAt (2), samplesAt (3), _mm256_permute4x64_pd (fraction, 0xfa));
        blended = _mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (high, low), _mm_set1_ps (blend)));
        return true;
    }
#endif

    // tableSines in the form this processor runs best.
    void tableSinesAny (float* out, const double* phase, std::size_t n, const ShepardSineTable& table,
                        bool wide) noexcept
    {
#if ZUNOR_VOICE_AVX2
        if (wide)
            return tableSinesWide (out, phase, n, table);
#else
        std::ignore = wide;
#endif
        tableSines (out, phase, n, table);
    }

    const CurvePoints& layerMainCurve (const LayerSettings& layer, const RenderSettings& sound) noexcept
    {
        return layer.curveLinked ? sound.curve : layer.curve;
    }

    const CurvePoints& laneCurve (const CurveLane& lane, const LayerSettings& layer, const RenderSettings& sound) noexcept
    {
        return lane.linked ? layerMainCurve (layer, sound) : lane.curve;
    }
} // namespace

ShepardVoice::ShepardVoice() noexcept
{
    fillSineTable (sineTable);
    buildPartialTables (partialTables, sineTable);
    updateRateSteps();
}

ShepardVoice::~ShepardVoice() = default;

void ShepardVoice::prepare (double newSampleRate) noexcept
{
    const auto rate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, minimumRate, maximumRate) : 48000.0;
    textureRate = 0.0;
    sampleRate = rate;
    smoothingCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (rate * 0.03)));
    updateRateSteps();
    reset (toneTarget, defaultSeed, 0.0f);
}

void ShepardVoice::updateRateSteps() noexcept
{
    inverseRate = 1.0 / sampleRate;
    fadeInStep = static_cast<float> (1.0 / (fadeSeconds * sampleRate));
    fadeOutStep = static_cast<float> (-1.0 / (fadeSeconds * sampleRate));
    travelStep.valid = false;
    motionStep.valid = false;
    grainStepOf.valid = false;
}

void ShepardVoice::reset (const ShepardSettings& tone, std::uint32_t seed, float pitchSemitones) noexcept
{
    toneTarget = sanitiseToneLayers (tone);
    toneSmoothed = toneTarget;

    timeSeconds = 0.0;
    position = 0.0;
    motionPhase = 0.0;
    fade = 0.0f;
    pitchTarget = pitchSmoothed = finiteOr (pitchSemitones, 0.0f);

    harmonicAmplitude.fill (0.0f);
    harmonicAmplitude[0] = 1.0f;
    cachedTimbre = -1;
    updateHarmonicWeights();
    harmonicWeight = harmonicWeightTarget;

    releasing = false;
    dirty = false;
    viewsReady = 0;
    viewsTexture = nullptr;
    rngState = seed == 0u ? defaultSeed : seed;

    for (int j = 0; j < shepardComponentCount; ++j)
        resetPartialBank (partialBank[static_cast<size_t> (j)], j, seed);

    components.fill ({});
    liveCentre = liveRange = livePitch = livePhase = liveDirection = liveSecondsPerOctave = 0.0f;
    liveHasTexture = false;
    hasPreviousPosition = false;
    forcedPosition = -1.0;
    grainActive.fill (false);

    // Seeded voices start their partials at slightly different phases, so
    // layers sharing a tone do not sum in lockstep.
    const auto offset = seed == defaultSeed ? 0.0 : 1.37e-5 * seed;

    for (int j = 0; j < shepardComponentCount; ++j)
    {
        componentPhase[static_cast<size_t> (j)] = std::fmod (0.6180339887498949 * j + offset, 1.0);
        grainPhase[static_cast<size_t> (j)] = std::fmod (0.381966 * j, 1.0);
    }
}

void ShepardVoice::setTone (const ShepardSettings& tone) noexcept
{
    if (! dirty && sameTone (tone, toneTarget))
        return;

    toneTarget = sanitiseToneLayers (tone);
    updateHarmonicWeights();
    dirty = false;
}

void ShepardVoice::beginTail() noexcept
{
    releasing = true;
}

void ShepardVoice::swapState (ShepardVoice& other) noexcept
{
    using std::swap;
    swap (componentPhase, other.componentPhase);
    swap (partialBank, other.partialBank);
    swap (components, other.components);
    swap (liveCentre, other.liveCentre);
    swap (liveRange, other.liveRange);
    swap (livePitch, other.livePitch);
    swap (livePhase, other.livePhase);
    swap (liveDirection, other.liveDirection);
    swap (liveSecondsPerOctave, other.liveSecondsPerOctave);
    swap (liveHasTexture, other.liveHasTexture);
    swap (hasPreviousPosition, other.hasPreviousPosition);
    swap (grainPhase, other.grainPhase);
    swap (grainPositionA, other.grainPositionA);
    swap (grainPositionB, other.grainPositionB);
    swap (grainActive, other.grainActive);
    swap (rngState, other.rngState);
    swap (pitchSmoothed, other.pitchSmoothed);
    swap (pitchTarget, other.pitchTarget);
    swap (harmonicAmplitude, other.harmonicAmplitude);
    swap (harmonicWeightTarget, other.harmonicWeightTarget);
    swap (harmonicWeight, other.harmonicWeight);
    swap (cachedTilt, other.cachedTilt);
    swap (cachedOddEven, other.cachedOddEven);
    swap (cachedHarmonics, other.cachedHarmonics);
    swap (cachedTimbre, other.cachedTimbre);
    swap (textureRate, other.textureRate);
    swap (textureOctave, other.textureOctave);
    swap (centreCache, other.centreCache);
    swap (centreOctave, other.centreOctave);
    swap (toneTarget, other.toneTarget);
    swap (toneSmoothed, other.toneSmoothed);
    swap (timeSeconds, other.timeSeconds);
    swap (position, other.position);
    swap (motionPhase, other.motionPhase);
    swap (fade, other.fade);
    swap (releasing, other.releasing);
    dirty = true;
    other.dirty = true;
}

float ShepardVoice::harmonicAmplitudeOf (int timbre, int harmonic, float harmonics) const noexcept
{
    if (timbre <= 0)
        return harmonic == 1 ? 1.0f : (harmonic == 2 ? harmonics / 3.0f : (harmonic == 3 ? harmonics / 5.0f : 0.0f));

    if (timbre >= static_cast<int> (harmonicTable.size()))
        return 0.0f;

    const auto value = harmonicTable[static_cast<size_t> (timbre)][static_cast<size_t> (harmonic - 1)];
    return harmonic > 1 ? value * (0.85f * harmonics + 0.15f) : value;
}

void ShepardVoice::updateHarmonicWeights() noexcept
{
    const auto timbre = toneTarget.timbre;
    const auto tilt = toneTarget.harmonicTilt;
    const auto balance = toneTarget.oddEven;
    const auto harmonics = toneTarget.harmonics;

    if (timbre == cachedTimbre && tilt == cachedTilt && balance == cachedOddEven && harmonics == cachedHarmonics)
        return;

    cachedTimbre = timbre;
    cachedTilt = tilt;
    cachedOddEven = balance;
    cachedHarmonics = harmonics;

    if (timbre >= 6 || (tilt == 0.0f && balance == 0.0f))
    {
        harmonicWeightTarget.fill (1.0f);
        return;
    }

    double plainPower = 0.0;
    double weightedPower = 0.0;
    std::array<double, shepardHarmonicCount> weights {};

    for (int h = 1; h <= shepardHarmonicCount; ++h)
    {
        const auto sign = h == 1 ? 0.0 : (h % 2 == 0 ? 1.0 : -1.0);
        const double e = harmonicAmplitudeOf (timbre, h, harmonics);
        const auto weight = std::pow (10.0, (std::log2 (static_cast<double> (h)) * tilt + sign * balance * 6.0) / 20.0);
        weights[static_cast<size_t> (h - 1)] = weight;
        plainPower += e * e;
        weightedPower += e * e * weight * weight;
    }

    // The tilt reshapes the overtones but keeps their total power.
    const auto keepPower = std::sqrt (plainPower / std::max (weightedPower, 1.0e-12));

    for (size_t h = 0; h < weights.size(); ++h)
        harmonicWeightTarget[h] = static_cast<float> (weights[h] * keepPower);
}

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

    tableSinesAny (windowSine.data(), windowPhase.data(), windowCount, sineTable, wide);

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

#if ZUNOR_VOICE_AVX2
            if (wide && b.upper != nullptr && b.lower->length > 0 && b.upper->length > 0 && ! b.lower->circular
                && ! b.upper->circular)
            {
                __m128 blended;

                if (readBracketWide (blended, *b.lower, *b.upper, where, ahead, b.blend))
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

std::pair<float, float>& ShepardVoice::renderSample (std::pair<float, float>& output,
                                                     const ShepardTexture* texture,
                                                     const LayerSettings* layer,
                                                     const RenderSettings* sound,
                                                     float cyclePosition,
                                                     bool spectral) noexcept
{
    const auto fs = sampleRate;
    const auto c = smoothingCoefficient;
    auto& tone = toneSmoothed;
#if ZUNOR_VOICE_AVX2
    const auto wide = useWidePasses.load (std::memory_order_relaxed);
#else
    constexpr auto wide = false;
#endif

    glideToneFloats (tone, toneTarget, c);

    const auto targetTimbre = toneTarget.timbre;

    if (targetTimbre < 6)
    {
        const auto amplitudeTarget = harmonicAmplitudes (targetTimbre, tone.harmonics);

        for (size_t i = 0; i < amplitudeTarget.size(); ++i)
        {
            harmonicAmplitude[i] += (amplitudeTarget[i] - harmonicAmplitude[i]) * c;
            harmonicWeight[i] += (harmonicWeightTarget[i] - harmonicWeight[i]) * c;
        }
    }

    if (tone.centre != centreCache)
    {
        centreCache = tone.centre;
        centreOctave = std::log2 (static_cast<double> (tone.centre) * 0.5);
    }

    const auto halfWidth = static_cast<double> (tone.range) * 0.5;

    // Layer values; settings that are missing or not finite take the defaults.
    float layerPitch = 0.0f;
    float grainMs = 90.0f;
    float jitter = 0.55f;
    float mix = 0.8f;
    double regionStart = 0.0;
    double regionEnd = 1.0;

    if (layer != nullptr && sound != nullptr)
    {
        const auto v = pitchCurveCursor.evaluate (laneCurve (layer->pitchCurve, *layer, *sound), cyclePosition);
        const auto rise = layer->pitchRiseLinked ? sound->pitch : layer->pitchRise;
        layerPitch = finiteOr (12.0f * static_cast<float> (layer->octave) + layer->pitch + v * rise, 0.0f);

        if (texture != nullptr)
        {
            grainMs = finiteOr (layer->grainSizeLinked ? sound->grain : layer->grainSizeMs, 90.0f);
            const auto d = densityCurveCursor.evaluate (laneCurve (layer->densityCurve, *layer, *sound), cyclePosition);
            jitter = finiteOr ((0.85f * d + 0.15f) * (layer->densityLinked ? sound->density : layer->density), 0.55f);
            mix = finiteOr (layer->textureLinked ? sound->texture : layer->texture, 0.8f);

            if (! texture->ignoresLayerTrim)
            {
                regionStart = finiteOr (layer->trimStart, 0.0f);
                regionEnd = finiteOr (layer->trimEnd, 1.0f);
            }
        }
    }

    // Each grain's window advances by this much per sample.
    const auto grainStep = texture == nullptr ? 0.0 : keptStep (grainStepOf, grainMs, 0.0f, [&] {
        return 1.0 / (std::clamp (grainMs * 0.001, 0.008, 0.4) * fs);
    });

    pitchSmoothed += (layerPitch + pitchTarget - pitchSmoothed) * c;

    if (! std::isfinite (pitchSmoothed))
        pitchSmoothed = 0.0f;

    // The level views hold the region they were made for; a change of
    // texture or region sets them up afresh.
    if (texture == nullptr || texture->id == 0 || texture != viewsTexture || texture->id != viewsTextureId
        || ! (regionStart == viewsRegionStart && regionEnd == viewsRegionEnd))
    {
        viewsReady = 0;
        viewsTexture = texture;
        viewsTextureId = texture != nullptr ? texture->id : 0;
        viewsRegionStart = regionStart;
        viewsRegionEnd = regionEnd;
    }

    if (texture != nullptr && texture->sampleRate != textureRate)
    {
        textureRate = texture->sampleRate;
        textureOctave = std::log2 (textureRate / fs);
    }

    const auto previousPosition = position;
    const auto forced = forcedPosition >= 0.0 && std::isfinite (forcedPosition);

    if (forced)
        position = wrapCircle (forcedPosition);

    // All components share the fractional octave, so one exp2 serves them all.
    const auto positionFraction = fraction (position);

    liveCentre = tone.centre;
    liveRange = tone.range;
    livePitch = pitchSmoothed;
    liveHasTexture = texture != nullptr;
    livePhase = std::min (static_cast<float> (positionFraction), largestPhase);

    if (! forced)
    {
        liveDirection = tone.direction;
        liveSecondsPerOctave = tone.speed;
    }
    else
    {
        // IEEE remainder: a wrap from 15.9 to 0.1 is a rise of 0.2, not a fall of 15.8.
        const auto rate = hasPreviousPosition ? std::remainder (position - previousPosition, circleOctaves) * fs : 0.0;
        liveDirection = rate > standingStill ? 1.0f : (rate < -standingStill ? -1.0f : 0.0f);
        liveSecondsPerOctave = std::abs (rate) <= standingStill ? 0.0f : static_cast<float> (1.0 / std::abs (rate));
    }

    hasPreviousPosition = true;

    const auto noTexture = texture == nullptr;
    const auto partialTimbre = targetTimbre >= 6;
    const auto additive = noTexture && ! partialTimbre;
    const auto reverse = layer != nullptr && layer->reverse;
    const auto baseFrequency = 2.0 * std::exp2 (static_cast<double> (pitchSmoothed) / 12.0 + positionFraction);

    // Each component's frequency is the base times a power of two, so its
    // phase step is the base step scaled the same way, exactly.
    const auto baseStep = baseFrequency / fs;

    // The window, pan and twinkle of every component are worked out in passes
    // over all components at once, with no calls in between, before the
    // sources of the sounding ones.
    constexpr auto count = static_cast<std::size_t> (shepardComponentCount);
    ComponentDoubles circlePosition; // each component's place on the circle
    ComponentDoubles offset;         // from the window centre, in octaves
    ComponentDoubles ratio;          // the offset over the window's half width
    const auto onCircle = position >= 0.0 && position < circleOctaves;

    std::uint32_t insideMask = 0;

#if ZUNOR_VOICE_AVX2
    if (wide && onCircle)
    {
        insideMask = placeComponentsWide (circlePosition, offset, ratio, position, centreOctave, halfWidth);
    }
    else
#endif
    {
        if (onCircle)
        {
            // Then k + position lies in [0, 2 circles), where wrapCircle is one subtraction.
            for (std::size_t k = 0; k < count; ++k)
            {
                const auto x = static_cast<double> (k) + position;
                circlePosition[k] = x < circleOctaves ? x : x - circleOctaves;
            }
        }
        else
        {
            for (std::size_t k = 0; k < count; ++k)
                circlePosition[k] = wrapCircle (static_cast<double> (k) + position);
        }

        for (std::size_t k = 0; k < count; ++k)
        {
            offset[k] = circlePosition[k] - centreOctave;
            ratio[k] = offset[k] / halfWidth;
        }

        insideMask = windowMask (ratio);
    }

    // The components inside the window, in rising order, and the four sine
    // phases of each, in four runs of `inside` values: the window (a raised
    // cosine over log frequency; halving o first or the ratio after is the
    // same exact scaling), the motion pan, the place pan and the twinkle.
    std::array<int, count> insideComponent;
    int inside = 0;

    for (auto mask = halfWidth <= 0.0 ? 0u : insideMask; mask != 0; mask &= mask - 1)
        insideComponent[static_cast<size_t> (inside++)] = std::countr_zero (mask);

    const auto runs = static_cast<std::size_t> (inside);
    std::array<double, 4 * count> sinePhase;
    std::array<float, 4 * count> sine;

    // The pan pass reads up to three values past the runs.
    std::fill (sine.begin() + static_cast<std::ptrdiff_t> (4 * runs),
               sine.begin() + static_cast<std::ptrdiff_t> (std::min (4 * runs + 4, sine.size())), 0.0f);
    const auto placeScale = partialTimbre && noTexture ? 0.35 : 0.19;
    const auto& placeOf = partialTimbre && noTexture ? offset : circlePosition;

    for (std::size_t n = 0; n < runs; ++n)
    {
        const auto k = static_cast<size_t> (insideComponent[n]);
        const auto x = circlePosition[k];
        sinePhase[n] = 0.5 * ratio[k] + 0.25;
        sinePhase[runs + n] = 0.11 * x + motionPhase;
        sinePhase[2 * runs + n] = placeScale * placeOf[k];
        sinePhase[3 * runs + n] = 0.27 * x + motionPhase;
    }

    // Four runs make whole groups of four.
    tableSinesAny (sine.data(), sinePhase.data(), 4 * runs, sineTable, wide);

    const auto* windowSine = sine.data();
    const auto* motionSine = windowSine + runs;
    const auto* placeSine = motionSine + runs;
    const auto* twinkleSine = placeSine + runs;

    // Pan gains, windows and twinkles of the components inside the window,
    // four at a time.
    std::array<float, count> leftGain;
    std::array<float, count> rightGain;
    std::array<float, count> insideEnvelope;
    std::array<float, count> twinkle;
    const auto spread = tone.spread;
    const auto motion = tone.motion;
    const auto twinkleDepth = 0.12f * motion;

#if defined(__SSE2__)
    {
        const auto lowest = _mm_set1_ps (-1.0f);
        const auto one = _mm_set1_ps (1.0f);
        const auto half = _mm_set1_ps (0.5f);
        const auto motionOf = _mm_set1_ps (motion);
        const auto spreadOf = _mm_set1_ps (spread);
        const auto depth = _mm_set1_ps (twinkleDepth);

        // A last group short of four reads on into the next run (or the zeros
        // after the last); what it makes there is never used.
        for (std::size_t n = 0; n < runs; n += 4)
        {
            const auto moving = _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (motionSine + n), motionOf), _mm_set1_ps (0.25f));
            const auto placed = _mm_mul_ps (_mm_loadu_ps (placeSine + n), _mm_set1_ps (0.75f));
            const auto unclamped = _mm_mul_ps (_mm_add_ps (moving, placed), spreadOf);

            // max (lowest, x) then min (one, x) keep a NaN, as std::clamp does.
            const auto pan = _mm_min_ps (one, _mm_max_ps (lowest, unclamped));
            _mm_storeu_ps (leftGain.data() + n, _mm_sqrt_ps (_mm_sub_ps (one, pan)));
            _mm_storeu_ps (rightGain.data() + n, _mm_sqrt_ps (_mm_add_ps (one, pan)));
            const auto window = _mm_add_ps (half, _mm_mul_ps (half, _mm_loadu_ps (windowSine + n)));
            _mm_storeu_ps (insideEnvelope.data() + n, window);
            _mm_storeu_ps (twinkle.data() + n, _mm_add_ps (one, _mm_mul_ps (depth, _mm_loadu_ps (twinkleSine + n))));
        }
    }
#else
    for (std::size_t n = 0; n < runs; ++n)
    {
        const auto pan = std::clamp ((motionSine[n] * motion * 0.25f + placeSine[n] * 0.75f) * spread, -1.0f, 1.0f);
        leftGain[n] = std::sqrt (1.0f - pan);
        rightGain[n] = std::sqrt (1.0f + pan);
        insideEnvelope[n] = 0.5f + 0.5f * windowSine[n];
        twinkle[n] = 1.0f + twinkleDepth * twinkleSine[n];
    }
#endif

    // Untextured components all move on; their frequencies and phase steps
    // come from one pass over the components. The additive sources read the
    // phases from before the step.
    ComponentDoubles frequency;
    ComponentDoubles phaseBefore;

    if (noTexture)
    {
        const auto previous = additive ? phaseBefore.data() : nullptr;
#if ZUNOR_VOICE_AVX2
        if (wide && onCircle)
            advanceComponentsWide (frequency, componentPhase, previous, circlePosition, positionFraction, baseFrequency,
                                   baseStep);
        else
#endif
            advanceComponents (frequency, componentPhase, previous, circlePosition, positionFraction, baseFrequency,
                               baseStep, onCircle);
    }
    else
    {
        frequency.fill (0.0);
    }

    // Components inside the window that are too faint, and all outside it,
    // produce exact zeros whatever their pan. The gain depends only on the
    // energy of the windows, so it is known before any source is rendered.
    std::array<int, count> sounding;
    int soundingCount = 0;
    std::uint32_t soundingMask = 0;
    double energy = 0.0;
    std::array<float, count> envelope {};

    for (std::size_t n = 0; n < runs; ++n)
    {
        const auto k = insideComponent[n];
        const auto env = insideEnvelope[n];
        envelope[static_cast<size_t> (k)] = env;

        if (env > silentEnvelope)
        {
            sounding[static_cast<size_t> (soundingCount++)] = static_cast<int> (n);
            soundingMask |= 1u << k;
        }

        // Faint textured components count for nothing: they do not play.
        if (noTexture || env > silentEnvelope)
            energy += static_cast<double> (env) * env;
    }

    fade = std::clamp (fade + (releasing ? fadeOutStep : fadeInStep), 0.0f, 1.0f);

    // Loudness stays even however many components the window holds.
    const auto gain = fade * voiceGain / static_cast<float> (std::sqrt (std::max (energy, 1.0)));

    writeViews (components, offset, frequency, envelope);

    // The sources of the sounding components, by their place among those
    // inside the window; the rest stay 0.
    std::array<float, count> sourceLeft {};
    std::array<float, count> sourceRight {};

    const auto keepSource = [&] (int n, float sL, float sR) noexcept
    {
        sourceLeft[static_cast<size_t> (n)] = sL;
        sourceRight[static_cast<size_t> (n)] = sR;
    };

    if (additive)
    {
        // The sounding harmonics every additive component of this sample shares.
        const auto useTimbreZero = targetTimbre == 0 && tone.timbre == 0;
        const auto timbreZero = harmonicAmplitudes (0, tone.harmonics);
        // Zeros past the last: the batches of four read them and leave them out.
        std::array<double, shepardHarmonicCount> activeHarmonic {};
        std::array<float, shepardHarmonicCount> activeAmplitude {};
        std::array<float, shepardHarmonicCount> activeWeight {};
        std::size_t activeCount = 0;

        for (std::size_t i = 0; i < activeHarmonic.size(); ++i)
        {
            const auto a = useTimbreZero ? timbreZero[i] : harmonicAmplitude[i];

            if (std::abs (a) <= 1.0e-5f)
                continue;

            activeHarmonic[activeCount] = static_cast<double> (i + 1);
            activeAmplitude[activeCount] = a;
            activeWeight[activeCount] = harmonicWeight[i];
            ++activeCount;
        }

        // The harmonic sines of all sounding components in one batch, each
        // component's run padded to whole groups of four.
        const auto stride = roundUpToFour (static_cast<int> (activeCount));
        std::array<double, count * shepardHarmonicCount> harmonicPhase;
        std::array<float, count * shepardHarmonicCount> harmonicSine;

        for (int s = 0; s < soundingCount; ++s)
        {
            const auto k = insideComponent[static_cast<size_t> (sounding[static_cast<size_t> (s)])];
            const auto phase = phaseBefore[static_cast<size_t> (k)];
            auto* run = harmonicPhase.data() + static_cast<std::size_t> (s) * stride;

            for (std::size_t m = 0; m < stride; ++m)
                run[m] = activeHarmonic[m] * phase;
        }

        tableSinesAny (harmonicSine.data(), harmonicPhase.data(), static_cast<std::size_t> (soundingCount) * stride,
                       sineTable, wide);

        // Harmonics fade out over the band from 0.40 to 0.46 of the rate.
        const auto limitTop = 0.46 * fs;
        const auto limitSpan = 0.06 * fs;

        for (int s = 0; s < soundingCount; ++s)
        {
            const auto n = sounding[static_cast<size_t> (s)];
            const auto f = frequency[static_cast<size_t> (insideComponent[static_cast<size_t> (n)])];
            const auto* run = harmonicSine.data() + static_cast<std::size_t> (s) * stride;

            // Each harmonic's sine x amplitude x weight x band limit. The
            // harmonics rise, so those wholly below the band (limit 1, which
            // multiplies exactly) come first; only the rest take the limit.
            alignas (16) std::array<float, shepardHarmonicCount> term;

            for (std::size_t m = 0; m < stride; m += 4)
            {
#if defined(__SSE2__)
                const auto amplitude = _mm_mul_ps (_mm_loadu_ps (run + m), _mm_loadu_ps (activeAmplitude.data() + m));
                _mm_store_ps (term.data() + m, _mm_mul_ps (amplitude, _mm_loadu_ps (activeWeight.data() + m)));
#else
                for (std::size_t j = m; j < m + 4; ++j)
                    term[j] = run[j] * activeAmplitude[j] * activeWeight[j];
#endif
            }

            for (auto m = activeCount; m-- > 0;)
            {
                // The clamp of the division, without dividing where the result is plainly 0 or 1.
                const auto top = limitTop - activeHarmonic[m] * f;

                if (top >= limitSpan)
                    break;

                const auto limit = top <= 0.0 ? 0.0 : std::clamp (top / limitSpan, 0.0, 1.0);
                term[m] *= static_cast<float> (limit);
            }

            float sL = 0.0f;

            for (std::size_t m = 0; m < activeCount; ++m)
                sL += term[m];

            keepSource (n, sL, sL);
        }
    }
    else if (noTexture)
    {
        for (int s = 0; s < soundingCount; ++s)
        {
            const auto n = sounding[static_cast<size_t> (s)];
            const auto k = insideComponent[static_cast<size_t> (n)];
            const auto [sL, sR] = renderPartialSample (partialBank[static_cast<size_t> (k)], k, targetTimbre,
                                                       frequency[static_cast<size_t> (k)], fs, tone.harmonics,
                                                       tone.harmonicTilt, tone.oddEven, tone.motion, sineTable,
                                                       partialTables);
            keepSource (n, sL, sR);
        }
    }
    else
    {
        for (auto silent = ~soundingMask & ((1u << shepardComponentCount) - 1u); silent != 0; silent &= silent - 1)
            grainActive[static_cast<size_t> (std::countr_zero (silent))] = false;

        std::array<int, count> soundingComponent;

        for (int s = 0; s < soundingCount; ++s)
        {
            const auto k = insideComponent[static_cast<size_t> (sounding[static_cast<size_t> (s)])];
            const auto ki = static_cast<size_t> (k);
            soundingComponent[static_cast<size_t> (s)] = k;

            // A textured component has no frequency: its phase stands (as wrapPhase leaves it).
            componentPhase[ki] = wrapPhase (componentPhase[ki] + 0.0);
        }

        std::array<float, count> grainLeft;
        std::array<float, count> grainRight;
        renderGrains (soundingComponent, soundingCount, offset, *texture, spectral, reverse, grainStep, jitter, mix,
                      regionStart, regionEnd, wide, grainLeft, grainRight);

        for (int s = 0; s < soundingCount; ++s)
            keepSource (sounding[static_cast<size_t> (s)], grainLeft[static_cast<size_t> (s)],
                        grainRight[static_cast<size_t> (s)]);
    }

    // Each sounding output is pan x source x window x twinkle; the views carry
    // it times the gain, the output the sum of them times the gain.
    std::array<float, count> placedLeft;
    std::array<float, count> placedRight;

#if defined(__SSE2__)
    for (std::size_t n = 0; n < runs; n += 4)
    {
        const auto env = _mm_loadu_ps (insideEnvelope.data() + n);
        const auto shimmer = _mm_loadu_ps (twinkle.data() + n);
        const auto placed = [&] (const std::array<float, count>& pan, const std::array<float, count>& source)
        {
            const auto panned = _mm_mul_ps (_mm_loadu_ps (pan.data() + n), _mm_loadu_ps (source.data() + n));
            return _mm_mul_ps (_mm_mul_ps (panned, env), shimmer);
        };

        _mm_storeu_ps (placedLeft.data() + n, placed (leftGain, sourceLeft));
        _mm_storeu_ps (placedRight.data() + n, placed (rightGain, sourceRight));
    }
#else
    for (std::size_t n = 0; n < runs; ++n)
    {
        placedLeft[n] = leftGain[n] * sourceLeft[n] * insideEnvelope[n] * twinkle[n];
        placedRight[n] = rightGain[n] * sourceRight[n] * insideEnvelope[n] * twinkle[n];
    }
#endif

    // The sums stay in locals: the stores to the views could otherwise be the output's.
    auto sumLeft = 0.0f;
    auto sumRight = 0.0f;

    for (int s = 0; s < soundingCount; ++s)
    {
        const auto n = static_cast<size_t> (sounding[static_cast<size_t> (s)]);
        auto& view = components[static_cast<size_t> (insideComponent[n])];
        view.left = placedLeft[n] * gain;
        view.right = placedRight[n] * gain;
        sumLeft += placedLeft[n];
        sumRight += placedRight[n];
    }

    output = { sumLeft * gain, sumRight * gain };

    if (additive && targetTimbre != 0)
        tone.timbre = targetTimbre;

    if (! forced)
        position = wrapCircle (position + keptStep (travelStep, tone.direction, tone.speed, [&] {
                                   return tone.direction / (tone.speed * fs);
                               }));

    motionPhase = wrapPhase (motionPhase + keptStep (motionStep, tone.motionPeriod, 0.0f, [&] {
                                 return 1.0 / (tone.motionPeriod * fs);
                             }));
    timeSeconds += inverseRate;

    return output;
}

bool selectWideVoicePasses (bool wanted) noexcept
{
#if ZUNOR_VOICE_AVX2
    const auto wide = wanted && processorHasAvx2();
    useWidePasses.store (wide, std::memory_order_relaxed);
    return wide;
#else
    std::ignore = wanted;
    return false;
#endif
}
} // namespace zunor
