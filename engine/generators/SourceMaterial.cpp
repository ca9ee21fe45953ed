#include "engine/generators/SourceMaterial.h"

#include "engine/generators/SustainSource.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zunor
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float sampleLimit = 16.0f;

bool isCancelled (const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

float cleanSample (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, -sampleLimit, sampleLimit) : 0.0f;
}

// Mirrors an index into 0..n-1 with the period 2n - 2 (n at least 2).
std::size_t mirrorIndex (std::int64_t index, std::int64_t n) noexcept
{
    if (index >= 0 && index < n)
        return static_cast<std::size_t> (index);

    const auto period = 2 * n - 2;
    auto q = index % period;

    if (q < 0)
        q += period;

    if (q > n - 1)
        q = period - q;

    return static_cast<std::size_t> (q);
}

// The rows and weights of one sinc read: the coefficient of each tap is
// interpolated between two phases of two cutoff variants.
struct SincRows
{
    const float* a0;
    const float* a1;
    const float* b0;
    const float* b1;
    float phaseFraction;
    float variantFraction;
};

// Each channel's 64 products summed in double precision in eight interleaved
// partial sums (tap t goes to sum t mod 8), which are then added pairwise;
// the partial sums keep the additions from waiting on each other. Each tap's
// coefficient is worked out once, in single precision, for both channels.
void sincRead (const SincRows& rows, const float* left, const float* right, double& sumLeft, double& sumRight) noexcept
{
    static_assert (SincTable::taps % 8 == 0);
#if defined(__SSE2__)
    const auto phase = _mm_set1_ps (rows.phaseFraction);
    const auto variant = _mm_set1_ps (rows.variantFraction);

    // The coefficients of four taps from `tap` on.
    const auto coefficients = [&rows, phase, variant] (int tap)
    {
        const auto a0 = _mm_loadu_ps (rows.a0 + tap);
        const auto b0 = _mm_loadu_ps (rows.b0 + tap);
        const auto lower = _mm_add_ps (a0, _mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (rows.a1 + tap), a0), phase));
        const auto upper = _mm_add_ps (b0, _mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (rows.b1 + tap), b0), phase));
        return _mm_add_ps (lower, _mm_mul_ps (_mm_sub_ps (upper, lower), variant));
    };

    // Two taps of one channel's samples as doubles.
    const auto pair = [] (const float* x) { return _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (x)))); };
    const auto add = [] (__m128d sum, __m128d c, __m128d x) { return _mm_add_pd (sum, _mm_mul_pd (c, x)); };

    auto l0 = _mm_setzero_pd(), l1 = _mm_setzero_pd(), l2 = _mm_setzero_pd(), l3 = _mm_setzero_pd();
    auto r0 = _mm_setzero_pd(), r1 = _mm_setzero_pd(), r2 = _mm_setzero_pd(), r3 = _mm_setzero_pd();

    for (int tap = 0; tap < SincTable::taps; tap += 8)
    {
        const auto c03 = coefficients (tap);
        const auto c47 = coefficients (tap + 4);
        const auto c01 = _mm_cvtps_pd (c03);
        const auto c23 = _mm_cvtps_pd (_mm_movehl_ps (c03, c03));
        const auto c45 = _mm_cvtps_pd (c47);
        const auto c67 = _mm_cvtps_pd (_mm_movehl_ps (c47, c47));
        l0 = add (l0, c01, pair (left + tap));
        l1 = add (l1, c23, pair (left + tap + 2));
        l2 = add (l2, c45, pair (left + tap + 4));
        l3 = add (l3, c67, pair (left + tap + 6));
        r0 = add (r0, c01, pair (right + tap));
        r1 = add (r1, c23, pair (right + tap + 2));
        r2 = add (r2, c45, pair (right + tap + 4));
        r3 = add (r3, c67, pair (right + tap + 6));
    }

    // (v0 + v1) + (v2 + v3) over the lanes of each pair of sums.
    const auto total = [] (__m128d s0, __m128d s1, __m128d s2, __m128d s3)
    {
        const auto low = _mm_add_pd (_mm_unpacklo_pd (s0, s2), _mm_unpackhi_pd (s0, s2));
        const auto high = _mm_add_pd (_mm_unpacklo_pd (s1, s3), _mm_unpackhi_pd (s1, s3));
        const auto pairs = _mm_add_pd (low, high);
        return _mm_cvtsd_f64 (_mm_add_sd (pairs, _mm_unpackhi_pd (pairs, pairs)));
    };

    sumLeft = total (l0, l1, l2, l3);
    sumRight = total (r0, r1, r2, r3);
#else
    std::array<double, 8> l {}, r {};

    for (std::size_t tap = 0; tap < SincTable::taps; ++tap)
    {
        const auto lower = rows.a0[tap] + (rows.a1[tap] - rows.a0[tap]) * rows.phaseFraction;
        const auto upper = rows.b0[tap] + (rows.b1[tap] - rows.b0[tap]) * rows.phaseFraction;
        const auto c = static_cast<double> (lower + (upper - lower) * rows.variantFraction);
        l[tap % 8] += c * static_cast<double> (left[tap]);
        r[tap % 8] += c * static_cast<double> (right[tap]);
    }

    sumLeft = ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
    sumRight = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
#endif
}

void removeMean (std::vector<float>& x) noexcept
{
    if (x.empty())
        return;

    double sum = 0.0;

    for (auto v : x)
        sum += static_cast<double> (v);

    const auto mean = sum / static_cast<double> (x.size());

    for (auto& v : x)
        v = static_cast<float> (static_cast<double> (v) - mean);
}

// Windowed-sinc conversion from sourceRate to rate. The sine and cosine of
// each output's taps advance by fixed angles, so they are rotated rather
// than evaluated per tap.
MaterialChannels resample (const MaterialChannels& input, double sourceRate, double rate,
                           const std::atomic<bool>* cancel)
{
    const auto d = static_cast<std::int64_t> (input[0].size());
    const auto m = sourceRate / rate;
    const auto t = std::min (1.0 / m, 1.0) * 0.94;
    const auto u = static_cast<std::int64_t> (std::ceil (16.0 / t));
    const auto length = std::max<std::int64_t> (1, static_cast<std::int64_t> (std::nearbyint (static_cast<double> (d) * rate / sourceRate)));

    const auto sincStep = pi * t;
    const auto windowStep = pi / static_cast<double> (u);
    const auto sincRotation = std::array<double, 2> { std::cos (sincStep), std::sin (sincStep) };
    const auto windowRotation = std::array<double, 2> { std::cos (windowStep), std::sin (windowStep) };

    MaterialChannels output;
    output[0].resize (static_cast<std::size_t> (length));
    output[1].resize (static_cast<std::size_t> (length));

    const auto* in0 = input[0].data();
    const auto* in1 = input[1].data();

    for (std::int64_t a = 0; a < length; ++a)
    {
        if (a % 2048 == 0 && isCancelled (cancel))
            return {};

        const auto b = m * static_cast<double> (a);
        const auto c = static_cast<std::int64_t> (b);
        const auto first = c - u + 1;
        const auto offset = static_cast<double> (first) - b;

        auto sinSinc = std::sin (pi * offset * t);
        auto cosSinc = std::cos (pi * offset * t);
        auto sinWindow = std::sin (pi * offset / static_cast<double> (u));
        auto cosWindow = std::cos (pi * offset / static_cast<double> (u));

        double sum0 = 0.0, sum1 = 0.0, weightSum = 0.0;

        for (auto dIndex = first; dIndex <= c + u; ++dIndex)
        {
            const auto x = (static_cast<double> (dIndex) - b) * t;
            const auto s = std::abs (x) < 1.0e-9 ? 1.0 : sinSinc / (pi * x);
            const auto weight = (0.5 + 0.5 * cosWindow) * t * s;
            const auto k = static_cast<std::size_t> (std::clamp<std::int64_t> (dIndex, 0, d - 1));

            sum0 += weight * static_cast<double> (in0[k]);
            sum1 += weight * static_cast<double> (in1[k]);
            weightSum += weight;

            const auto nextSinSinc = sinSinc * sincRotation[0] + cosSinc * sincRotation[1];
            cosSinc = cosSinc * sincRotation[0] - sinSinc * sincRotation[1];
            sinSinc = nextSinSinc;

            const auto nextSinWindow = sinWindow * windowRotation[0] + cosWindow * windowRotation[1];
            cosWindow = cosWindow * windowRotation[0] - sinWindow * windowRotation[1];
            sinWindow = nextSinWindow;
        }

        const auto divisor = weightSum > 1.0e-9 ? weightSum : 1.0e-9;
        output[0][static_cast<std::size_t> (a)] = static_cast<float> (sum0 / divisor);
        output[1][static_cast<std::size_t> (a)] = static_cast<float> (sum1 / divisor);
    }

    return output;
}

// Half-band low-pass of the pyramid: 25 taps, cutoff 0.45 of the rate.
std::array<double, 25> halfBandTaps() noexcept
{
    std::array<double, 25> h {};

    for (int k = -12; k <= 12; ++k)
    {
        const auto y = 0.45 * k;
        const auto sinc = std::abs (y) < 1.0e-9 ? 1.0 : std::sin (pi * y) / (pi * y);
        h[static_cast<std::size_t> (k + 12)] = 0.45 * sinc * (0.5 + 0.5 * std::cos (pi * k / 13.0));
    }

    return h;
}

} // namespace

bool engineReadsSource (std::int32_t engine) noexcept
{
    return ((static_cast<std::uint32_t> (engine) - 3u) & ~2u) != 0u;
}

//==============================================================================
SincTable::SincTable()
    : coefficients (static_cast<std::size_t> (variants) * phases * taps)
{
    std::array<double, taps> row {};

    for (int j = 0; j < variants; ++j)
    {
        const auto cutoff = 0.9 / std::pow (2.0, j / 64.0);

        for (int k = 0; k < phases; ++k)
        {
            const auto f = k / 256.0;
            double sum = 0.0;

            for (int tap = 0; tap < taps; ++tap)
            {
                const auto delta = static_cast<double> (tap - 31) - f;
                const auto window = 0.42 + 0.5 * std::cos (pi * delta / 32.0) + 0.08 * std::cos (2.0 * pi * delta / 32.0);
                const auto value = std::abs (delta) < 1.0e-9 ? cutoff : std::sin (cutoff * pi * delta) / (pi * delta);
                row[static_cast<std::size_t> (tap)] = value * window;
                sum += value * window;
            }

            auto* out = coefficients.data() + (static_cast<std::size_t> (j) * phases + static_cast<std::size_t> (k)) * taps;

            for (std::size_t tap = 0; tap < taps; ++tap)
                out[tap] = static_cast<float> (row[tap] / sum);
        }
    }
}

const SincTable& SincTable::get()
{
    // Built by the first caller; concurrent first callers wait for it.
    static const SincTable table;
    return table;
}

StereoSample readLevelSinc (const MaterialChannels& level, double position, double ratio, const SincTable& table) noexcept
{
    const auto n = static_cast<std::int64_t> (std::min (level[0].size(), level[1].size()));

    if (n == 0)
        return { 0.0f, 0.0f };

    if (n == 1)
        return { level[0][0], level[1][0] };

    if (! std::isfinite (position))
        return { 0.0f, 0.0f };

    const auto period = static_cast<double> (2 * n - 2);
    // fmod gives a position inside the period back as it is.
    auto q = position >= 0.0 && position < period ? position : std::fmod (position, period);

    if (q < 0.0)
        q += period;

    if (q > static_cast<double> (n - 1))
        q = period - q;

    const auto g = static_cast<std::int64_t> (q);
    const auto h = (q - static_cast<double> (g)) * 256.0;
    const auto phase = std::min (static_cast<int> (h), 255);
    const auto phaseFraction = static_cast<float> (h - phase);

    const auto v = std::clamp ((ratio > 1.0 ? std::log2 (ratio) : 0.0) * 64.0, 0.0, 64.0);
    const auto variant = std::min (static_cast<int> (v), 63);
    const auto variantFraction = static_cast<float> (v - variant);

    const SincRows rows { table.row (variant, phase), table.row (variant, phase + 1), table.row (variant + 1, phase),
                          table.row (variant + 1, phase + 1), phaseFraction, variantFraction };

    // The window reads the level in place; only at the ends are its samples
    // gathered through the mirror.
    const auto first = g - 31;
    const auto* left = level[0].data();
    const auto* right = level[1].data();
    std::array<float, SincTable::taps> mirroredLeft, mirroredRight;

    if (first < 0 || first + SincTable::taps > n)
    {
        for (std::size_t tap = 0; tap < mirroredLeft.size(); ++tap)
        {
            const auto k = mirrorIndex (first + static_cast<std::int64_t> (tap), n);
            mirroredLeft[tap] = left[k];
            mirroredRight[tap] = right[k];
        }

        left = mirroredLeft.data();
        right = mirroredRight.data();
    }
    else
    {
        left += first;
        right += first;
    }

    double sumLeft, sumRight;
    sincRead (rows, left, right, sumLeft, sumRight);

    return { static_cast<float> (sumLeft), static_cast<float> (sumRight) };
}

float readMirrored (const std::vector<float>& x, double position) noexcept
{
    const auto n = x.size();

    if (n == 0)
        return 0.0f;

    if (n == 1)
        return x[0];

    if (! std::isfinite (position))
        return 0.0f;

    const auto e = static_cast<double> (n - 1);
    auto q = std::fmod (position, 2.0 * e);

    if (q < 0.0)
        q += 2.0 * e;

    if (q > e)
        q = 2.0 * e - q;

    const auto i = std::min (static_cast<std::size_t> (q), n - 1);
    const auto next = std::min (i + 1, n - 1);
    return static_cast<float> (static_cast<double> (x[i]) + static_cast<double> (x[next] - x[i]) * (q - static_cast<double> (i)));
}

//==============================================================================
StereoSample SourceLevels::read (double position, double ratio) const noexcept
{
    if (levels.empty() || ! std::isfinite (position) || ! std::isfinite (ratio) || ! (ratio > 0.0))
        return { 0.0f, 0.0f };

    const auto& table = SincTable::get();
    const auto octave = std::max (std::log2 (ratio), 0.0);
    const auto levelIndex = static_cast<std::size_t> (std::clamp (std::floor (octave), 0.0, static_cast<double> (levels.size() - 1)));
    const auto scale = std::ldexp (1.0, static_cast<int> (levelIndex));

    auto result = readLevelSinc (levels[levelIndex], position / scale, ratio / scale, table);

    if (levelIndex + 1 < levels.size())
    {
        const auto w = std::clamp ((octave - static_cast<double> (levelIndex) - 0.82) / 0.18, 0.0, 1.0);

        if (w > 0.0)
        {
            const auto next = readLevelSinc (levels[levelIndex + 1], position / (2.0 * scale), ratio / (2.0 * scale), table);
            const auto weight = static_cast<float> (w);
            result.first += (next.first - result.first) * weight;
            result.second += (next.second - result.second) * weight;
        }
    }

    return result;
}

SourceLevels buildSourceLevels (const MaterialChannels& material, const std::atomic<bool>* cancel, bool fine)
{
    const auto taps = halfBandTaps();
    double tapSum = 0.0;

    for (auto h : taps)
        tapSum += h;

    const std::size_t minimumLength = fine ? 1 : 32;
    const std::size_t maximumLevels = fine ? 16 : 10;

    SourceLevels result;
    result.levels.push_back (material);

    while (result.levels.back()[0].size() > minimumLength && result.levels.size() < maximumLevels)
    {
        const auto& last = result.levels.back();
        const auto n = static_cast<std::int64_t> (last[0].size());
        const auto half = static_cast<std::size_t> ((n + 1) / 2);

        MaterialChannels next;
        next[0].resize (half);
        next[1].resize (half);

        for (std::size_t j = 0; j < half; ++j)
        {
            if (j % 2048 == 0 && isCancelled (cancel))
                return result;

            const auto centre = 2 * static_cast<std::int64_t> (j);

            for (std::size_t c = 0; c < 2; ++c)
            {
                double sum = 0.0;

                for (std::int64_t k = -12; k <= 12; ++k)
                    sum += taps[static_cast<std::size_t> (k + 12)]
                         * static_cast<double> (last[c][static_cast<std::size_t> (std::clamp<std::int64_t> (centre + k, 0, n - 1))]);

                next[c][j] = static_cast<float> (sum / tapSum);
            }
        }

        result.levels.push_back (std::move (next));
    }

    return result;
}

//==============================================================================
MaterialChannels readSourceRegion (const SourceAudio& source, double renderSampleRate, const std::atomic<bool>* cancel,
                                   std::int32_t startSample, std::int32_t endSample, bool reverse)
{
    const auto& buffer = source.buffer;
    const auto sourceChannels = buffer.getNumChannels();
    const auto start = std::clamp (startSample, 0, buffer.getNumSamples());
    const auto end = std::clamp (endSample, start, buffer.getNumSamples());
    const auto d = static_cast<std::size_t> (end - start);

    if (sourceChannels <= 0 || d == 0)
        return {};

    MaterialChannels folded;
    folded[0].assign (d, 0.0f);
    folded[1].assign (d, 0.0f);
    std::array<int, 2> feeds {};

    for (int j = 0; j < sourceChannels; ++j)
    {
        const auto* in = buffer.getReadPointer (j);
        const auto c = static_cast<std::size_t> (j % 2);
        auto& out = folded[c];
        ++feeds[c];

        for (std::size_t k = 0; k < d; ++k)
        {
            if (k % 8192 == 0 && isCancelled (cancel))
                return {};

            const auto index = reverse ? static_cast<std::size_t> (end) - 1 - k : static_cast<std::size_t> (start) + k;
            out[k] += cleanSample (in[index]);
        }
    }

    if (sourceChannels == 1)
        folded[1] = folded[0];

    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto fed = static_cast<float> (std::max (feeds[c], 1));

        if (fed > 1.0f)
            for (auto& v : folded[c])
                v /= fed;

        removeMean (folded[c]);
    }

    if (std::abs (source.sampleRate - renderSampleRate) < 0.01 || isCancelled (cancel))
        return folded;

    return resample (folded, source.sampleRate, renderSampleRate, cancel);
}

//==============================================================================
std::pair<std::int32_t, std::int32_t> sourceTrimRange (std::int32_t sampleCount, float trimStart, float trimEnd) noexcept
{
    const auto n = static_cast<double> (std::max (sampleCount, 1));
    const auto startPosition = std::isfinite (trimStart) ? std::floor (n * static_cast<double> (trimStart)) : 0.0;
    const auto start = std::clamp (startPosition, 0.0, n - 1.0);
    const auto endPosition = std::isfinite (trimEnd) ? std::ceil (n * static_cast<double> (trimEnd)) : n;
    const auto end = std::clamp (endPosition, start + 1.0, n);
    return { static_cast<std::int32_t> (start), static_cast<std::int32_t> (end) };
}

bool sourceMaterialMatches (const SourceMaterialEntry& entry, const SourceAudio& source, const LayerSettings& layer,
                            std::int32_t startSample, std::int32_t endSample) noexcept
{
    if (entry.source != &source || entry.startSample != startSample || entry.endSample != endSample
        || entry.reverse != layer.reverse || entry.sustainEnabled != layer.sustainEnabled)
        return false;

    if (! layer.sustainEnabled)
        return true;

    // NaN never equals itself, so an unsound sustain value never shares.
    return entry.sustainLevelling == layer.sustainLevelling && entry.sustainLoopMs == layer.sustainLoopMs
        && entry.sustainMethod == layer.sustainMethod;
}

SourceMaterialLookup SourceMaterialTable::findOrAdd (const SourceAudio& source, const LayerSettings& layer,
                                                     double renderSampleRate, const std::atomic<bool>* cancel,
                                                     std::size_t& entryIndex)
{
    const auto [startSample, endSample] = sourceTrimRange (source.buffer.getNumSamples(), layer.trimStart, layer.trimEnd);

    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        if (sourceMaterialMatches (entries[i], source, layer, startSample, endSample))
        {
            entryIndex = i;
            return SourceMaterialLookup::found;
        }
    }

    MaterialChannels channels;

    if (layer.sustainEnabled)
    {
        const auto sustained = prepareSustainSource (source, layer, cancel, {});

        if (sustained == nullptr)
            return SourceMaterialLookup::sustainFailed;

        channels = readSourceRegion (*sustained, renderSampleRate, cancel, 0, sustained->buffer.getNumSamples(), false);
    }
    else
    {
        channels = readSourceRegion (source, renderSampleRate, cancel, startSample, endSample, layer.reverse);
    }

    if (isCancelled (cancel))
        return SourceMaterialLookup::cancelled;

    double sum = 0.0;

    for (const auto& channel : channels)
        for (auto v : channel)
            sum += static_cast<double> (v) * static_cast<double> (v);

    const auto length = channels[0].size();

    SourceMaterialEntry entry;
    entry.source = &source;
    entry.startSample = startSample;
    entry.endSample = endSample;
    entry.reverse = layer.reverse;
    entry.sustainEnabled = layer.sustainEnabled;
    entry.sustainLevelling = layer.sustainLevelling;
    entry.sustainLoopMs = layer.sustainLoopMs;
    entry.sustainMethod = layer.sustainMethod;
    entry.channels = std::move (channels);
    entry.rms = length > 0 ? std::sqrt (sum / (2.0 * static_cast<double> (length))) : 0.0;

    entries.push_back (std::move (entry));
    entryIndex = entries.size() - 1;
    return SourceMaterialLookup::added;
}

const SourceLevels& sourceLevelsFor (SourceMaterialEntry& entry, std::int32_t resamplerRevision,
                                     const std::atomic<bool>* cancel)
{
    const auto fine = resamplerRevision >= 2;
    auto& levels = fine ? entry.fineLevels : entry.coarseLevels;

    if (levels.empty())
        levels = buildSourceLevels (entry.channels, cancel, fine);

    return levels;
}
} // namespace zunor
