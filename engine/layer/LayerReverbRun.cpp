#include "engine/layer/LayerReverb.h"

#include "engine/layer/LayerReverbParts.h"
#include "engine/ProcessorFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUNOR_REVERB_WIDE 1
#define ZUNOR_REVERB_AVX2 __attribute__ ((target ("avx2")))
#include <immintrin.h>
#else
#define ZUNOR_REVERB_WIDE 0
#endif

namespace zunor
{
using namespace reverbDetail;

namespace
{
#if ZUNOR_REVERB_WIDE
// The wide form uses no fused multiply-adds, so both forms give the same bits.
const bool reverbRunsWide = processorHasAvx2();

// readClampedAhead (n, delays[n]) for n in 0 .. count - 1 on a filled line
// shorter than 2^31, four reads at a time with its arithmetic step by step.
ZUNOR_REVERB_AVX2 std::size_t readMovingWide (const StampedDelayLine& line, const double* delays, std::size_t count,
                                              float* values) noexcept
{
    const auto size = line.samples.size();
    const auto* data = line.samples.data();
    const auto sizeAsDouble = _mm256_set1_pd (static_cast<double> (static_cast<std::int64_t> (size)));
    const auto last = _mm_set1_epi32 (static_cast<int> (size - 1));
    const auto one = _mm_set1_epi32 (1);
    auto at = _mm256_add_pd (_mm256_set1_pd (static_cast<double> (static_cast<std::int64_t> (line.position))),
                             _mm256_set_pd (3.0, 2.0, 1.0, 0.0));
    std::size_t n = 0;

    for (; n + 4 <= count; n += 4)
    {
        const auto wrapped = _mm256_sub_pd (at, _mm256_and_pd (_mm256_cmp_pd (at, sizeAsDouble, _CMP_GE_OQ), sizeAsDouble));
        auto r = _mm256_sub_pd (wrapped, _mm256_loadu_pd (delays + n));
        r = _mm256_add_pd (r, _mm256_and_pd (_mm256_cmp_pd (r, _mm256_setzero_pd(), _CMP_LT_OQ), sizeAsDouble));
        r = _mm256_andnot_pd (_mm256_cmp_pd (r, sizeAsDouble, _CMP_GE_OQ), r);
        const auto i = _mm_min_epi32 (_mm256_cvttpd_epi32 (r), last);
        const auto next = _mm_andnot_si128 (_mm_cmpeq_epi32 (i, last), _mm_add_epi32 (i, one));
        const auto frac = _mm256_cvtpd_ps (_mm256_sub_pd (r, _mm256_cvtepi32_pd (i)));
        const auto a = _mm_i32gather_ps (data, i, 4);
        const auto b = _mm_i32gather_ps (data, next, 4);
        _mm_storeu_ps (values + n, _mm_add_ps (_mm_mul_ps (_mm_sub_ps (_mm_set1_ps (1.0f), frac), a), _mm_mul_ps (frac, b)));
        at = _mm256_add_pd (at, _mm256_set1_pd (4.0));
    }

    return n;
}
#endif

// The moving reads of one network line for a run, before any of its writes.
inline void readMoving (const StampedDelayLine& line, const double* delays, std::size_t count, float* values) noexcept
{
    std::size_t n = 0;

#if ZUNOR_REVERB_WIDE
    if (reverbRunsWide && line.filled && line.length() < (std::size_t { 1 } << 31))
        n = readMovingWide (line, delays, count, values);
#endif

    for (; n < count; ++n)
        values[n] = line.readClampedAhead (n, delays[n]);
}

using RunBuffer = std::array<float, LayerReverb::runFrames>;

// The network's feeds (written over the damped outputs) and its two outputs
// for samples first .. first + length - 1, one sample per vector lane, each
// still adding its lines in order. Length is the length where known (0
// where not), so that the loops take whole vectors.
template <std::size_t Length>
[[gnu::always_inline]] inline void mixLines (std::array<RunBuffer, LayerReverb::numLines>& lines,
                                             const std::array<RunBuffer, 2>& diffused,
                                             const std::array<float, LayerReverb::numLines>& gains,
                                             std::array<RunBuffer, 2>& ys, std::size_t first, std::size_t length) noexcept
{
    const auto frames = Length > 0 ? Length : length;
    RunBuffer sums, yL, yR;
    const auto* left = diffused[0].data() + first;
    const auto* right = diffused[1].data() + first;

    for (std::size_t n = 0; n < frames; ++n)
        sums[n] = yL[n] = yR[n] = 0.0f;

    for (std::size_t j = 0; j < LayerReverb::numLines; ++j)
        for (std::size_t n = 0; n < frames; ++n)
            sums[n] += lines[j][first + n];

    for (std::size_t n = 0; n < frames; ++n)
        sums[n] *= 0.25f;

    for (std::size_t j = 0; j < LayerReverb::numLines; ++j)
    {
        auto* line = lines[j].data() + first;
        const auto a = signsA[j];
        const auto b = signsB[j];
        const auto g = gains[j];

        for (std::size_t n = 0; n < frames; ++n)
        {
            const auto o = line[n];
            const auto feed = 0.19f * (a * left[n] + b * right[n]) + g * (o - sums[n]);
            line[n] = std::clamp (finiteOrZero (feed), -16.0f, 16.0f);
            yL[n] += a * o;
            yR[n] += b * o;
        }
    }

    for (std::size_t n = 0; n < frames; ++n)
    {
        ys[0][first + n] = 0.35355338f * yL[n];
        ys[1][first + n] = 0.35355338f * yR[n];
    }
}

#if ZUNOR_REVERB_WIDE
// Eight vectors of eight as their transpose: rows[i][j] becomes rows[j][i].
[[gnu::always_inline]] ZUNOR_REVERB_AVX2 inline void transposeEight (__m256 (&rows)[8]) noexcept
{
    __m256 low[4], high[4], pairs[8];

    for (int k = 0; k < 4; ++k)
    {
        low[k] = _mm256_unpacklo_ps (rows[2 * k], rows[2 * k + 1]);
        high[k] = _mm256_unpackhi_ps (rows[2 * k], rows[2 * k + 1]);
    }

    for (int k = 0; k < 2; ++k)
    {
        pairs[4 * k] = _mm256_shuffle_ps (low[2 * k], low[2 * k + 1], _MM_SHUFFLE (1, 0, 1, 0));
        pairs[4 * k + 1] = _mm256_shuffle_ps (low[2 * k], low[2 * k + 1], _MM_SHUFFLE (3, 2, 3, 2));
        pairs[4 * k + 2] = _mm256_shuffle_ps (high[2 * k], high[2 * k + 1], _MM_SHUFFLE (1, 0, 1, 0));
        pairs[4 * k + 3] = _mm256_shuffle_ps (high[2 * k], high[2 * k + 1], _MM_SHUFFLE (3, 2, 3, 2));
    }

    for (int k = 0; k < 4; ++k)
    {
        rows[k] = _mm256_permute2f128_ps (pairs[k], pairs[k + 4], 0x20);
        rows[k + 4] = _mm256_permute2f128_ps (pairs[k], pairs[k + 4], 0x31);
    }
}

// The damping of eight samples from `first` on, the eight lines side by side
// in one vector: the same steps per line and sample as the damping one line
// at a time, so the same bits.
[[gnu::always_inline]] ZUNOR_REVERB_AVX2 inline void dampEightWide (std::array<RunBuffer, LayerReverb::numLines>& lines,
                                                                      std::size_t first, __m256& states,
                                                                      const __m256& coefficient) noexcept
{
    static_assert (LayerReverb::numLines == 8);
    __m256 rows[8];

    for (std::size_t j = 0; j < 8; ++j)
        rows[j] = _mm256_loadu_ps (lines[j].data() + first);

    transposeEight (rows);

    for (auto& row : rows)
    {
        states = _mm256_add_ps (states, _mm256_mul_ps (_mm256_sub_ps (row, states), coefficient));
        row = states;
    }

    transposeEight (rows);

    for (std::size_t j = 0; j < 8; ++j)
        _mm256_storeu_ps (lines[j].data() + first, rows[j]);
}

// mixLines<8> with its clamp as a floor and a ceiling: with no NaN left
// (finiteOrZero took them) the maximum and minimum give std::clamp's values.
// The two outputs stay in registers for the low cut.
[[gnu::always_inline]] ZUNOR_REVERB_AVX2 inline void mixEightWide (std::array<RunBuffer, LayerReverb::numLines>& lines,
                                                                     const std::array<RunBuffer, 2>& diffused,
                                                                     const std::array<float, LayerReverb::numLines>& gains,
                                                                     float* const* feeds, __m256& outLeft, __m256& outRight,
                                                                     std::size_t first) noexcept
{
    const auto left = _mm256_loadu_ps (diffused[0].data() + first);
    const auto right = _mm256_loadu_ps (diffused[1].data() + first);
    const auto magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const auto infinity = _mm256_set1_ps (std::numeric_limits<float>::infinity());
    __m256 outputs[LayerReverb::numLines];
    auto sums = _mm256_setzero_ps();

    for (std::size_t j = 0; j < LayerReverb::numLines; ++j)
    {
        outputs[j] = _mm256_loadu_ps (lines[j].data() + first);
        sums = _mm256_add_ps (sums, outputs[j]);
    }

    sums = _mm256_mul_ps (sums, _mm256_set1_ps (0.25f));
    auto yL = _mm256_setzero_ps();
    auto yR = _mm256_setzero_ps();

    for (std::size_t j = 0; j < LayerReverb::numLines; ++j)
    {
        const auto o = outputs[j];
        const auto a = _mm256_set1_ps (signsA[j]);
        const auto b = _mm256_set1_ps (signsB[j]);
        const auto spread = _mm256_add_ps (_mm256_mul_ps (a, left), _mm256_mul_ps (b, right));
        const auto feed = _mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (0.19f), spread),
                                         _mm256_mul_ps (_mm256_set1_ps (gains[j]), _mm256_sub_ps (o, sums)));
        // finiteOrZero: +0 where the magnitude is not below infinity (NaN included).
        const auto finite = _mm256_and_ps (_mm256_cmp_ps (_mm256_and_ps (feed, magnitude), infinity, _CMP_LT_OQ), feed);
        const auto clamped = _mm256_min_ps (_mm256_max_ps (finite, _mm256_set1_ps (-16.0f)), _mm256_set1_ps (16.0f));
        _mm256_storeu_ps (feeds[j] + first, clamped);
        yL = _mm256_add_ps (yL, _mm256_mul_ps (a, o));
        yR = _mm256_add_ps (yR, _mm256_mul_ps (b, o));
    }

    outLeft = _mm256_mul_ps (_mm256_set1_ps (0.35355338f), yL);
    outRight = _mm256_mul_ps (_mm256_set1_ps (0.35355338f), yR);
}

// The low cut of eight samples, both channels side by side in the two low
// lanes of one vector (the upper two run along unused): ys holds the
// samples' left and right pairs two to a vector, and the filtered samples
// go to wet from `first` on.
[[gnu::always_inline]] ZUNOR_REVERB_AVX2 inline void lowCutEightWide (const __m128 (&ys)[4], __m128& in, __m128& out,
                                                                        const __m128& pole, std::array<RunBuffer, 2>& wet,
                                                                        std::size_t first) noexcept
{
    __m128 filtered[4];

    for (std::size_t k = 0; k < 4; ++k)
    {
        const auto y0 = ys[k];
        const auto h0 = _mm_mul_ps (_mm_sub_ps (_mm_add_ps (y0, out), in), pole);
        const auto y1 = _mm_movehl_ps (y0, y0);
        const auto h1 = _mm_mul_ps (_mm_sub_ps (_mm_add_ps (y1, h0), y0), pole);
        out = h1;
        in = y1;
        filtered[k] = _mm_movelh_ps (h0, h1);
    }

    // Back to a row per channel.
    const auto early = _mm256_insertf128_ps (_mm256_castps128_ps256 (filtered[0]), filtered[2], 1);
    const auto late = _mm256_insertf128_ps (_mm256_castps128_ps256 (filtered[1]), filtered[3], 1);
    _mm256_storeu_ps (wet[0].data() + first, _mm256_shuffle_ps (early, late, _MM_SHUFFLE (2, 0, 2, 0)));
    _mm256_storeu_ps (wet[1].data() + first, _mm256_shuffle_ps (early, late, _MM_SHUFFLE (3, 1, 3, 1)));
}

// The network's blocks of eight samples through a run as steadyRun's plain
// form takes them, the damping, the low cut and the mixes with the same
// steps: each block's damping beside the low cut of the block before. The
// feeds of line j go to feeds[j].
ZUNOR_REVERB_AVX2 void networkBlocksWide (std::array<RunBuffer, LayerReverb::numLines>& lines, float* const* feeds,
                                          const std::array<RunBuffer, 2>& diffused,
                                          const std::array<float, LayerReverb::numLines>& gains, std::array<RunBuffer, 2>& wet,
                                          std::array<float, LayerReverb::numLines>& states,
                                          float coefficient, std::array<float, 2>& lowCutIn, std::array<float, 2>& lowCutOut,
                                          float pole, std::size_t blocks) noexcept
{
    constexpr std::size_t block = 8;
    auto stateLanes = _mm256_loadu_ps (states.data());
    const auto coefficientLanes = _mm256_set1_ps (coefficient);
    auto in = _mm_setr_ps (lowCutIn[0], lowCutIn[1], 0.0f, 0.0f);
    auto out = _mm_setr_ps (lowCutOut[0], lowCutOut[1], 0.0f, 0.0f);
    const auto poleLanes = _mm_set1_ps (pole);
    // The outputs of the block before, as left and right pairs.
    __m128 pairs[4] {};

    for (std::size_t k = 0; k <= blocks; ++k)
    {
        if (k < blocks)
            dampEightWide (lines, k * block, stateLanes, coefficientLanes);

        if (k > 0)
            lowCutEightWide (pairs, in, out, poleLanes, wet, (k - 1) * block);

        if (k < blocks)
        {
            __m256 yL, yR;
            mixEightWide (lines, diffused, gains, feeds, yL, yR, k * block);
            const auto low = _mm256_unpacklo_ps (yL, yR);
            const auto high = _mm256_unpackhi_ps (yL, yR);
            pairs[0] = _mm256_castps256_ps128 (low);
            pairs[1] = _mm256_castps256_ps128 (high);
            pairs[2] = _mm256_extractf128_ps (low, 1);
            pairs[3] = _mm256_extractf128_ps (high, 1);
        }
    }

    _mm256_storeu_ps (states.data(), stateLanes);
    lowCutIn = { _mm_cvtss_f32 (in), _mm_cvtss_f32 (_mm_shuffle_ps (in, in, _MM_SHUFFLE (1, 1, 1, 1))) };
    lowCutOut = { _mm_cvtss_f32 (out), _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1))) };
}
#endif
} // namespace

void LayerReverb::processRun (float* out, const float* input, int frames, const LayerSettings& layer,
                              const float* size, const float* decay, const float* damping, const float* lowCutHz,
                              const float* predelayMs, std::uint64_t firstSampleCounter) noexcept
{
    const auto targetStyle = static_cast<float> (layer.reverbStyle);
    int done = 0;

    while (done < frames)
    {
        const auto n = static_cast<std::size_t> (done);

        // The run form needs the scale and the style settled (they shape
        // every delay) and a prepared reverb past its first sample; anything
        // else goes sample by sample until it is.
        const auto settled = ! firstSample && networkLines[0].length() >= 4 && std::isfinite (scale) && std::isfinite (style)
                             && bitsOf (scale) == bitsOf (layer.reverbScale) && bitsOf (style) == bitsOf (targetStyle);

        if (! settled)
        {
            process (out + 2 * n, input + 2 * n, layer, size[n], decay[n], damping[n], lowCutHz[n], predelayMs[n],
                     firstSampleCounter + n);
            ++done;
            continue;
        }

        done += processSteadyRun (out + 2 * n, input + 2 * n, std::min (frames - done, runFrames), layer, size + n, decay + n,
                                  damping + n, lowCutHz + n, predelayMs + n, firstSampleCounter + n);
    }
}

// process() for up to `frames` samples (at most runFrames) while the scale and
// the style hold at their targets, stage by stage through the run instead of
// sample by sample: every stage depends only on its own lines and on earlier
// stages of the same sample, so walking each through time in turn gives the
// same numbers. A line whose delay exceeds the run reads the whole run
// before any of its writes; the others go sample by sample. Stops before a
// sample that refreshes the network (the next call starts there) and returns
// how many samples it took.
int LayerReverb::processSteadyRun (float* out, const float* input, int frames, const LayerSettings& layer,
                                   const float* size, const float* decay, const float* damping, const float* lowCutHz,
                                   const float* predelayMs, std::uint64_t firstSampleCounter) noexcept
{
#if ZUNOR_REVERB_WIDE
    if (reverbRunsWide)
        return steadyRunWide (out, input, frames, layer, size, decay, damping, lowCutHz, predelayMs, firstSampleCounter);
#endif

    return steadyRun<false> (out, input, frames, layer, size, decay, damping, lowCutHz, predelayMs, firstSampleCounter);
}

#if ZUNOR_REVERB_WIDE
ZUNOR_REVERB_AVX2 int LayerReverb::steadyRunWide (float* out, const float* input, int frames, const LayerSettings& layer,
                                                  const float* size, const float* decay, const float* damping,
                                                  const float* lowCutHz, const float* predelayMs,
                                                  std::uint64_t firstSampleCounter) noexcept
{
    return steadyRun<true> (out, input, frames, layer, size, decay, damping, lowCutHz, predelayMs, firstSampleCounter);
}
#else
int LayerReverb::steadyRunWide (float* out, const float* input, int frames, const LayerSettings& layer, const float* size,
                                const float* decay, const float* damping, const float* lowCutHz, const float* predelayMs,
                                std::uint64_t firstSampleCounter) noexcept
{
    return steadyRun<false> (out, input, frames, layer, size, decay, damping, lowCutHz, predelayMs, firstSampleCounter);
}
#endif

template <bool wide>
inline int LayerReverb::steadyRun (float* out, const float* input, int frames,
                                                           const LayerSettings& layer, const float* size,
                                                           const float* decay, const float* damping,
                                                           const float* lowCutHz, const float* predelayMs,
                                                           std::uint64_t firstSampleCounter) noexcept
{
    using Buffer = std::array<float, runFrames>;

    // The smoothed values; the scale and the style stay where they are.
    Buffer diffusions, motions, earlies, widths;
    smoothRun (diffusions, diffusion, layer.reverbDiffusion, smootherFactor, frames);
    smoothRun (motions, motion, layer.reverbMotion, smootherFactor, frames);
    smoothRun (earlies, early, layer.reverbEarly, smootherFactor, frames);
    smoothRun (widths, width, layer.reverbWidth, smootherFactor, frames);

    const auto moved = [&] (int n)
    {
        return size[n] != refreshedSize || decay[n] != refreshedDecay || damping[n] != refreshedDamping
               || lowCutHz[n] != refreshedLowCut || scale != refreshedScale || style != refreshedStyle;
    };

    if (firstSampleCounter % 32 == 0 && moved (0))
        refreshNetwork (size[0], decay[0], damping[0], lowCutHz[0]);

    // The run ends before the next sample that refreshes again.
    auto frameCount = frames;

    for (auto n = static_cast<int> ((32 - firstSampleCounter % 32) % 32); n < frames; n += 32)
    {
        if (n > 0 && moved (n))
        {
            frameCount = n;
            break;
        }
    }

    const auto count = static_cast<size_t> (frameCount);
    diffusion = diffusions[count - 1];
    motion = motions[count - 1];
    early = earlies[count - 1];
    width = widths[count - 1];

    refreshDiffuserDelays();

    // The diffusers' and the network's reads come from memory written long
    // ago, which the rest of the chain may have pushed out of the nearest
    // cache since: asked for now, it arrives while the predelay works.
    for (size_t k = 0; k < 2 * numDiffusers; ++k)
        diffuserLines[k].prefetchReadsAfter (0, diffuserDelays[k]);

    for (size_t j = 0; j < numLines; ++j)
        networkLines[j].prefetchReadsAfter (0, clampedLengths[j]);

    // Predelay and early reflections: reads of the predelay lines, then the dry input into them.
    std::array<Buffer, 2> dry, predelayed, earlySignal;

    for (size_t n = 0; n < count; ++n)
        for (size_t c = 0; c < 2; ++c)
            dry[c][n] = finiteOrZero (input[2 * n + c]);

    const auto anyEarly = anyNonZero (earlies.data(), count);
    auto blocked = allSameBits (predelayMs, count);

    if (blocked)
    {
        const auto ms = predelayMs[0];

        if (ms <= 0.001f)
        {
            // The predelay is bypassed: its reads go unused.
            predelayed = dry;
        }
        else
        {
            const auto predelayDelay = predelayLines[0].clampDelay (static_cast<double> (ms) * 0.001 * fs);

            for (size_t c = 0; c < 2 && blocked; ++c)
                blocked = readRun (predelayReads[c], predelayLines[c], predelayDelay, count, predelayed[c].data());
        }
    }

    if (blocked && anyEarly)
    {
        refreshEarlyTaps (predelayMs[0]);
        std::array<Buffer, 2 * numEarlyTaps> taps;

        for (size_t k = 0; k < 2 * numEarlyTaps && blocked; ++k)
            blocked = readRun (earlyReads[k], predelayLines[k / numEarlyTaps], earlyTapDelays[k], count, taps[k].data());

        if (blocked)
        {
            for (size_t c = 0; c < 2; ++c)
            {
                for (size_t n = 0; n < count; ++n)
                {
                    auto sum = 0.0f;

                    for (size_t j = 0; j < earlyTapCount; ++j)
                        sum += earlyTapGains[j] * taps[c * earlyTapCount + j][n];

                    earlySignal[c][n] = earlies[n] != 0.0f ? sum : 0.0f;
                }
            }
        }
    }
    else if (blocked)
    {
        for (auto& signal : earlySignal)
            signal.fill (0.0f);
    }

    if (blocked)
    {
        for (size_t c = 0; c < 2; ++c)
            predelayLines[c].writeBlock (dry[c].data(), count);
    }
    else
    {
        for (size_t n = 0; n < count; ++n)
        {
            const auto predelayDelay = predelayLines[0].clampDelay (static_cast<double> (predelayMs[n]) * 0.001 * fs);

            for (size_t c = 0; c < 2; ++c)
                predelayed[c][n] = predelayReads[c].read (predelayLines[c], predelayDelay);

            for (size_t c = 0; c < 2; ++c)
                earlySignal[c][n] = 0.0f;

            if (earlies[n] != 0.0f)
            {
                const auto reflections = earlyReflections (predelayMs[n]);

                for (size_t c = 0; c < 2; ++c)
                    earlySignal[c][n] = reflections[c];
            }

            for (size_t c = 0; c < 2; ++c)
                predelayLines[c].write (dry[c][n]);
        }
    }

    // The diffusers, one allpass stage after another through the run.
    std::array<Buffer, 2> diffused;

    for (size_t c = 0; c < 2; ++c)
    {
        auto& v = diffused[c];

        for (size_t n = 0; n < count; ++n)
            v[n] = predelayMs[n] <= 0.001f ? dry[c][n] : predelayed[c][n];

        for (size_t stage = 0; stage < numDiffusers; ++stage)
        {
            const auto k = c * numDiffusers + stage;
            auto& line = diffuserLines[k];
            const auto delay = diffuserDelays[k];
            Buffer reads;

            if (! readRun (diffuserReads[k], line, delay, count, reads.data()))
            {
                for (size_t n = 0; n < count; ++n)
                {
                    const auto y = diffuserReads[k].read (line, delay) - diffusions[n] * v[n];
                    line.write (v[n] + diffusions[n] * y);
                    v[n] = y;
                }
            }
            else if (auto* writes = line.blockTarget (count))
            {
                // Every read is in hand, so the writes go straight into the line.
                allpassInto (reads.data(), diffusions.data(), v.data(), writes, count);
                line.wroteBlock (count);
            }
            else
            {
                for (size_t n = 0; n < count; ++n)
                {
                    const auto y = reads[n] - diffusions[n] * v[n];
                    reads[n] = v[n] + diffusions[n] * y;
                    v[n] = y;
                }

                line.writeBlock (reads.data(), count);
            }
        }
    }

    // The network's reads: steady, or moving with the tail motion.
    const auto anyMotion = anyNonZero (motions.data(), count);

    std::array<Buffer, numLines> lineOutputs;
    std::array<std::array<double, runFrames>, numLines> motionDelays;
    auto networkBlocked = true;

    if (! anyMotion)
    {
        for (size_t j = 0; j < numLines && networkBlocked; ++j)
            networkBlocked = readRun (networkReads[j], networkLines[j], clampedLengths[j], count, lineOutputs[j].data());
    }
    else
    {
        for (size_t n = 0; n < count; ++n)
        {
            if (motions[n] == 0.0f)
            {
                for (size_t j = 0; j < numLines; ++j)
                    motionDelays[j][n] = clampedLengths[j];

                continue;
            }

            const auto sampleCounter = firstSampleCounter + n;

            turnMotion (sampleCounter);
            const auto motionDepth = static_cast<double> (motions[n]) * fs * 0.00065;

            for (size_t j = 0; j < numLines; ++j)
                motionDelays[j][n] = networkLines[j].clampDelay (lengths[j] + motionDepth * motionSin[j]);
        }

        // Every read from samples written before the run, and no wrap that
        // would fill a line on the way.
        const auto minimum = static_cast<double> (count);

        for (size_t j = 0; j < numLines && networkBlocked; ++j)
        {
            const auto& line = networkLines[j];
            networkBlocked = count < line.length() && (line.filled || line.position + count <= line.length());

            for (size_t n = 0; n < count && networkBlocked; ++n)
                networkBlocked = motionDelays[j][n] > minimum;
        }

        if (networkBlocked)
        {
            for (size_t j = 0; j < numLines; ++j)
            {
                readMoving (networkLines[j], motionDelays[j].data(), count, lineOutputs[j].data());

                networkLines[j].prefetchReadsAfter (count, motionDelays[j][count - 1]);
            }
        }
    }

    // The network's recursion: damping, the mix back into the lines and the
    // two outputs, then the low cut.
    const auto coefficient = dampingCoefficient;
    auto states = dampingStates;
    std::array<Buffer, 2> ys;

    // The filter states stay in registers: `out` may lie anywhere.
    const auto pole = lowCutPole;
    auto lowCutIn = lowCutInput;
    auto lowCutOut = lowCutOutput;
    std::array<Buffer, 2> wet;

    const auto lowCut = [&] (size_t n)
    {
        for (size_t c = 0; c < 2; ++c)
        {
            const auto y = ys[c][n];
            const auto h = (y + lowCutOut[c] - lowCutIn[c]) * pole;
            lowCutOut[c] = h;
            lowCutIn[c] = y;
            wet[c][n] = h;
        }
    };

    const auto networkStep = [&] (const float* reads, size_t n, float* feeds)
    {
        const auto y = stepNetwork (reads, diffused[0][n], diffused[1][n], states, coefficient, gains, feeds);
        ys[0][n] = y[0];
        ys[1][n] = y[1];
    };

    if (networkBlocked)
    {
        // With every read in hand only the damping and the low cut run from
        // sample to sample; the sums and the mixes go through the run with
        // one sample per vector lane, each still adding its lines in order.
        const auto damp = [&] (size_t n)
        {
            for (size_t j = 0; j < numLines; ++j)
            {
                const auto o = states[j] + (lineOutputs[j][n] - states[j]) * coefficient;
                states[j] = o;
                lineOutputs[j][n] = o;
            }
        };

        // Blocks of eight samples: each block's damping goes beside the low
        // cut of the block before, so the two recursions wait on their own
        // results side by side instead of one after the other.
        constexpr size_t block = 8;
        const auto blocks = count / block;
        // Where the lines' feeds go: straight into the lines where the run's
        // writes lie in one stretch of each (the AVX2 form only), else over
        // the damped outputs, copied into the lines after.
        std::array<float*, numLines> feeds {};
        auto direct = false;

#if ZUNOR_REVERB_WIDE
        // With AVX2 each block is turned round so that one vector holds a
        // sample of every line, and the eight dampings go as one.
        if constexpr (wide)
        {
            direct = true;

            for (size_t j = 0; j < numLines; ++j)
            {
                feeds[j] = networkLines[j].blockTarget (count);
                direct &= feeds[j] != nullptr;
            }

            if (! direct)
                for (size_t j = 0; j < numLines; ++j)
                    feeds[j] = lineOutputs[j].data();

            networkBlocksWide (lineOutputs, feeds.data(), diffused, gains, wet, states, coefficient, lowCutIn, lowCutOut, pole,
                               blocks);
        }
        else
#endif
        {
            for (size_t k = 0; k <= blocks; ++k)
            {
                if (k > 0 && k < blocks)
                {
                    for (size_t i = 0; i < block; ++i)
                    {
                        damp (k * block + i);
                        lowCut ((k - 1) * block + i);
                    }
                }
                else if (k < blocks)
                {
                    for (size_t i = 0; i < block; ++i)
                        damp (i);
                }
                else if (k > 0)
                {
                    for (size_t i = 0; i < block; ++i)
                        lowCut ((k - 1) * block + i);
                }

                if (k < blocks)
                    mixLines<block> (lineOutputs, diffused, gains, ys, k * block, block);
            }
        }

        const auto rest = blocks * block;

        for (size_t n = rest; n < count; ++n)
            damp (n);

        mixLines<0> (lineOutputs, diffused, gains, ys, rest, count - rest);

        for (size_t n = rest; n < count; ++n)
            lowCut (n);

        for (size_t j = 0; j < numLines; ++j)
        {
            if (direct)
            {
                for (size_t n = rest; n < count; ++n)
                    feeds[j][n] = lineOutputs[j][n];

                networkLines[j].wroteBlock (count);
            }
            else
            {
                networkLines[j].writeBlock (lineOutputs[j].data(), count);
            }
        }
    }
    else
    {
        for (size_t n = 0; n < count; ++n)
        {
            std::array<float, numLines> reads, feeds;

            if (anyMotion)
            {
                for (size_t j = 0; j < numLines; ++j)
                    reads[j] = networkLines[j].readClamped (motionDelays[j][n]);
            }
            else
            {
                readSteady (networkReads, networkLines, clampedLengths, reads);
            }

            networkStep (reads.data(), n, feeds.data());
            writeLines<numLines> (networkLines.data(), feeds.data());
        }

        for (size_t n = 0; n < count; ++n)
            lowCut (n);
    }

    dampingStates = states;
    lowCutInput = lowCutIn;
    lowCutOutput = lowCutOut;

    // Early reflections and width.
    for (size_t n = 0; n < count; ++n)
    {
        const auto left = earlySignal[0][n] * earlies[n] + wet[0][n];
        const auto right = earlySignal[1][n] * earlies[n] + wet[1][n];
        const auto side = (left - right) * 0.5f * widths[n];
        const auto mid = (left + right) * 0.5f;
        out[2 * n] = mid + side;
        out[2 * n + 1] = mid - side;
    }

    return frameCount;
}
} // namespace zunor
