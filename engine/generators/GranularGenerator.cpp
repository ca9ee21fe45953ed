/*
 * Fills a stereo layer with overlapping windowed grains read from source material, then divides
 * the sum by the root of the summed squared windows. One random state, seeded from the layer's
 * values, is drawn five times per grain, so the order of the draws is part of the sound. From
 * resampler revision 2 a grain is worked in runs: planRun lays out positions and speeds, the
 * source levels read them and addRun mixes the result in. Earlier revisions read sample by sample
 * from one level picked per grain. The run loops are compiled in up to three widths from shared
 * bodies, and the processor decides which one runs.
 */
#include "engine/generators/GranularGenerator.h"

#include "engine/LayerUtilities.h"
#include "engine/ProcessorFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/NoFusedMultiplyAdd.h"

namespace zunor
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Sizes the arrays in GrainRun, so a run's count must not exceed it. A grain of 4320 samples (90
// ms at 48 kHz), heard in full, takes sixteen full runs and one of 224.
constexpr std::int64_t grainRun = 256;

// The Hann window 0.5 - 0.5 cos (2 pi x) at x in [0, 1], worked out as
// cos^2 (pi (x - 1/2)) from the Taylor series of that cosine to its 20th
// power, whose remainder stays below 2e-17: the values move by rounding
// only, at a fraction of the library call's cost in the grain loop.
[[gnu::always_inline]] inline double hannAt (double x) noexcept
{
    // Entry k is the factor of y^(2k): the cosine has even powers only, so the loop below works in
    // z = y * y.
    constexpr std::array<double, 11> series { 1.0, -1.0 / 2.0, 1.0 / 24.0, -1.0 / 720.0, 1.0 / 40320.0,
                                              -1.0 / 3628800.0, 1.0 / 479001600.0, -1.0 / 87178291200.0,
                                              1.0 / 20922789888000.0, -1.0 / 6402373705728000.0,
                                              1.0 / 2432902008176640000.0 };
    // The shift by a half keeps y within -pi/2..pi/2, where these terms suffice. At x = 0 or 1 the
    // cosine is 0 and at x = 0.5 it is 1, so a grain starts and ends silent.
    const auto y = pi * (x - 0.5);
    const auto z = y * y;
    auto c = series[10];

    // Highest power first. The index is unsigned, so it is tested before it is decremented and the
    // body sees 9 down to 0.
    for (std::size_t k = 10; k-- > 0;)
        c = c * z + series[k];

    return c * c;
}

// One stretch of a grain: where each sample reads and what it reads there.
struct GrainRun
{
    // x runs from 0 to 1 over the whole grain, not over the run. Positions count samples of the
    // full-rate material, and a ratio is how many of them one output sample moves on.
    std::array<double, grainRun> x {};
    std::array<double, grainRun> positions {};
    std::array<double, grainRun> ratios {};
    std::array<float, grainRun> left {};
    std::array<float, grainRun> right {};
};

// The x and speed of each sample of a stretch of a grain from `from` on, and
// the read position moved on through them. Vector lanes turn 32-bit sample
// indices into doubles, so those go through Index where they fit.
template <typename Index = std::int32_t>
[[gnu::always_inline]] inline void planRunBody (GrainRun& run, std::int64_t from, std::int64_t count, double lastIndex,
                                                double startRatio, double endRatio, double& readPosition) noexcept
{
    // Each x comes from its index instead of a running sum, so the elements don't depend on each
    // other and can be worked several at a time.
    for (std::int64_t k = 0; k < count; ++k)
    {
        const auto x = static_cast<double> (static_cast<Index> (from + k)) / lastIndex;
        run.x[static_cast<std::size_t> (k)] = x;
        run.ratios[static_cast<std::size_t> (k)] = startRatio + (endRatio - startRatio) * x;
    }

    // A running sum, where each position needs the one before, so it has its own loop and keeps
    // its order. The position is stored before it moves: the first sample reads at the value
    // passed in, and the value left behind starts the next run.
    for (std::int64_t k = 0; k < count; ++k)
    {
        run.positions[static_cast<std::size_t> (k)] = readPosition;
        readPosition += run.ratios[static_cast<std::size_t> (k)];
    }
}

// Adds a stretch's reads under the Hann window to the layer and the window's
// square to the weights.
[[gnu::always_inline]] inline void addRunBody (const GrainRun& run, std::int64_t count, double leftGain, double rightGain,
                                               float* left, float* right, float* weights) noexcept
{
    // The weights take the squared window without the pan gains, so a grain panned to one side is
    // levelled like a centred one.
    for (std::int64_t k = 0; k < count; ++k)
    {
        const auto kk = static_cast<std::size_t> (k);
        const auto h = hannAt (run.x[kk]);
        left[k] += static_cast<float> (static_cast<double> (run.left[kk]) * h * leftGain);
        right[k] += static_cast<float> (static_cast<double> (run.right[kk]) * h * rightGain);
        weights[k] += static_cast<float> (h * h);
    }
}

void planRunNarrow (GrainRun& run, std::int64_t from, std::int64_t count, double lastIndex, double startRatio,
                    double endRatio, double& readPosition) noexcept
{
    planRunBody (run, from, count, lastIndex, startRatio, endRatio, readPosition);
}

void addRunNarrow (const GrainRun& run, std::int64_t count, double leftGain, double rightGain, float* left, float* right,
                   float* weights) noexcept
{
    addRunBody (run, count, leftGain, rightGain, left, right, weights);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUNOR_GRAIN_WIDE 1

// The same loops four doubles a step: AVX2 without fused multiply-adds
// gives each value the narrow form's bits, and so does AVX-512 with the
// contraction into fused multiply-adds turned off below.
__attribute__ ((target ("avx2"))) void planRunWide (GrainRun& run, std::int64_t from, std::int64_t count, double lastIndex,
                                                    double startRatio, double endRatio, double& readPosition) noexcept
{
    // The forced inlining matters here: the body takes on the AVX2 target only as part of this
    // function.
    planRunBody (run, from, count, lastIndex, startRatio, endRatio, readPosition);
}

__attribute__ ((target ("avx2"))) void addRunWide (const GrainRun& run, std::int64_t count, double leftGain,
                                                   double rightGain, float* left, float* right, float* weights) noexcept
{
    addRunBody (run, count, leftGain, rightGain, left, right, weights);
}

// Eight doubles a step where the processor has AVX-512.
__attribute__ ((target ("avx512f"))) void planRunWidest (GrainRun& run, std::int64_t from, std::int64_t count,
                                                         double lastIndex, double startRatio, double endRatio,
                                                         double& readPosition) noexcept
{
    planRunBody (run, from, count, lastIndex, startRatio, endRatio, readPosition);
}

__attribute__ ((target ("avx512f"))) void addRunWidest (const GrainRun& run, std::int64_t count, double leftGain,
                                                        double rightGain, float* left, float* right, float* weights) noexcept
{
    addRunBody (run, count, leftGain, rightGain, left, right, weights);
}

// Set during static initialisation. Until then both read as false, which selects the narrow form.
const bool wide = processorHasAvx2();
const bool widest = processorHasAvx512f();
#else
#define ZUNOR_GRAIN_WIDE 0
#endif

void planRun (GrainRun& run, std::int64_t from, std::int64_t count, double lastIndex, double startRatio, double endRatio,
              double& readPosition) noexcept
{
    // Grains are far shorter than 2^31 samples; a longer one takes its indices as they are.
    if (from + count > std::int64_t { 0x7fffffff })
        return planRunBody<std::int64_t> (run, from, count, lastIndex, startRatio, endRatio, readPosition);

#if ZUNOR_GRAIN_WIDE
    // The widest form is asked for first, since a processor with AVX-512 normally reports AVX2 as
    // well.
    if (widest)
        return planRunWidest (run, from, count, lastIndex, startRatio, endRatio, readPosition);

    if (wide)
        return planRunWide (run, from, count, lastIndex, startRatio, endRatio, readPosition);
#endif

    planRunNarrow (run, from, count, lastIndex, startRatio, endRatio, readPosition);
}

void addRun (const GrainRun& run, std::int64_t count, double leftGain, double rightGain, float* left, float* right,
             float* weights) noexcept
{
#if ZUNOR_GRAIN_WIDE
    if (widest)
        return addRunWidest (run, count, leftGain, rightGain, left, right, weights);

    if (wide)
        return addRunWide (run, count, leftGain, rightGain, left, right, weights);
#endif

    addRunNarrow (run, count, leftGain, rightGain, left, right, weights);
}
} // namespace

bool generateGranularLayer (juce::AudioBuffer<float>& layer,
                            SourceMaterialEntry& entry,
                            std::int32_t resamplerRevision,
                            const EffectiveLayerValues& values,
                            LayerLanes& lanes,
                            const LayerGeneration& generation)
{
    // The cancel flag is passed along here and read again straight after, so a cancel seen by then
    // returns false instead of passing for empty material, which returns true.
    const auto& levels = sourceLevelsFor (entry, resamplerRevision, generation.cancel);

    if (generation.cancelRequested())
        return false;

    // Nothing to write to or nothing to read: the buffer stays as it came and the call still
    // counts as done, because false is kept for cancelling.
    if (layer.getNumChannels() < 2 || levels.empty())
        return true;

    constexpr double twoPi = 2.0 * 3.14159265358979323846;

    const bool fine = resamplerRevision >= 2;
    const auto topLevel = static_cast<int> (levels.levels.size()) - 1;
    const auto length = static_cast<std::int64_t> (layer.getNumSamples());
    const auto rate = generation.sampleRate;
    const auto grainMs = static_cast<double> (values.grainSizeMs);
    const auto motion = static_cast<double> (values.motion);
    const auto rise = static_cast<double> (values.pitchRise);
    const auto offset = static_cast<double> (values.pitchOffset);
    const auto width = static_cast<double> (values.widthAmount);
    const auto widthModulation = static_cast<double> (values.widthModulation);
    // Density 0..1 gives 14..89, so the default 0.55 gives 55.25. The density lane scales this
    // further at the foot of the grain loop.
    const auto onsetRate = static_cast<double> (values.density) * 75.0 + 14.0;
    const auto materialEnd = static_cast<double> (entry.channels[0].size()) - 1.0;

    auto* left = layer.getWritePointer (0);
    auto* right = layer.getWritePointer (1);
    auto& pitch = lanes[pitchLane];
    auto& densityLaneReader = lanes[densityLane];
    auto& widthLaneReader = lanes[widthLane];

    // The sum of squared windows at each layer sample, gathered over all grains and used once at
    // the end.
    std::vector<float> weightSum (static_cast<std::size_t> (length), 0.0f);
    GrainRun run;
    auto state = generatorRandomState (values.seed, granularSeedMix);

    // Semitones to reading speed: a rise of 12 with the lane at 1 and no offset or detune gives 2,
    // an octave up. The index must lie inside the layer, so both callers hold it there.
    auto ratioAt = [&] (std::int64_t index, double detune)
    {
        return std::exp2 ((rise * static_cast<double> (pitch.valueAt (static_cast<std::size_t> (index))) + offset + detune) / 12.0);
    };

    // Half a nominal grain before the start, so the layer opens mid-grain.
    auto grainPosition = -grainMs * 0.0005 * rate;

    // A grain may start before the layer or run past its end. The loop stops at the first start at
    // or beyond the length.
    while (grainPosition < static_cast<double> (length))
    {
        if (generation.cancelRequested())
            return false;

        // Rounded down because early starts are negative and a plain cast would round them towards
        // zero. Lanes and travel are taken at this start, held inside the layer, not at the
        // grain's middle.
        const auto start = static_cast<std::int64_t> (std::floor (grainPosition));
        const auto centre = std::clamp (start, std::int64_t { 0 }, length - 1);
        const auto u = length > 1 ? static_cast<double> (centre) / static_cast<double> (length - 1) : 0.0;

        const auto r1 = static_cast<double> (nextUnitRandom (state));
        // Between 0.8 and 1.2 of the nominal size. The floor of 16 samples keeps lastIndex at 15
        // or more, so the divisions by it can't meet zero.
        const auto grainLength = std::max (std::int64_t { 16 }, static_cast<std::int64_t> ((r1 * 0.4 + 0.8) * grainMs * 0.001 * rate));

        const auto r2 = static_cast<double> (nextUnitRandom (state));
        // Only the start is detuned, by up to 0.4 semitones times motion (0.18 at motion 0.45).
        // The grain then glides to the exact lane pitch at its end.
        const auto startRatio = ratioAt (centre, (2.0 * r2 - 1.0) * motion * 0.4);
        const auto endRatio = ratioAt (std::min (centre + grainLength, length - 1), 0.0);

        auto level = 0;
        auto levelScale = 1.0;

        // The older revisions pick one level for the whole grain from its faster end. A ratio of 3
        // has log2 1.58, so level 2 and scale 4, and the level is stepped through at 0.75 samples
        // a time. Ratios up to 1 stay on level 0, and the top level caps the rest. The newer path
        // hands each sample's ratio to readRun instead.
        if (! fine)
        {
            const auto octave = std::ceil (std::log2 (std::max (std::max (startRatio, endRatio), 1.0)));
            level = static_cast<int> (std::clamp (octave, 0.0, static_cast<double> (topLevel)));
            levelScale = std::exp2 (static_cast<double> (level));
        }

        const auto r3 = static_cast<double> (nextUnitRandom (state));
        // The reading point travels from 0.04 to 0.94 of the material over the layer, with scatter
        // on top. At motion 0.45 the scatter reaches 0.088 either way, so a first grain can start
        // at -0.048: readers must accept positions outside the material.
        auto readPosition = ((2.0 * r3 - 1.0) * (motion * 0.14 + 0.025) + u * 0.9 + 0.04) * materialEnd;

        const auto r4 = static_cast<double> (nextUnitRandom (state));
        const auto laneWidth = static_cast<double> (widthLaneReader.valueAt (static_cast<std::size_t> (centre)));
        // A modulation of 0 ignores the lane and 1 follows it fully. With the lane within 0..1 the
        // pan stays within 0.7 either way, so the roots below get at least 0.3, and the squared
        // gains add up to 2 whatever the pan.
        const auto pan = (widthModulation * laneWidth + (1.0 - widthModulation)) * width * (2.0 * r4 - 1.0) * 0.7;
        const auto leftGain = std::sqrt (1.0 - pan);
        const auto rightGain = std::sqrt (1.0 + pan);

        const auto& coarse = levels.levels[static_cast<std::size_t> (level)];
        const auto lastIndex = static_cast<double> (grainLength - 1);

        // Only the part of the grain inside the layer is read and heard, but
        // the read position runs over all of it.
        const auto heardFrom = std::clamp (-start, std::int64_t { 0 }, grainLength);
        // The lower bound is heardFrom, so a grain lying wholly before the layer gives an empty
        // range. A start of -2160 with 4320 samples is heard from 2160 to 4320.
        const auto heardTo = std::clamp (length - start, heardFrom, grainLength);

        if (fine)
        {
            // Steps through the unheard opening with the same expression planRun uses, so the
            // first heard sample reads where it would if the whole grain had been played.
            for (std::int64_t i = 0; i < heardFrom; ++i)
                readPosition += startRatio + (endRatio - startRatio) * (static_cast<double> (i) / lastIndex);

            for (auto from = heardFrom; from < heardTo; from += grainRun)
            {
                const auto count = std::min (grainRun, heardTo - from);
                planRun (run, from, count, lastIndex, startRatio, endRatio, readPosition);
                levels.readRun (run.positions.data(), run.ratios.data(), static_cast<std::size_t> (count), run.left.data(),
                                run.right.data());
                // Not negative, since from begins at heardFrom, which is at least -start.
                const auto at = static_cast<std::size_t> (start + from);
                addRun (run, count, leftGain, rightGain, left + at, right + at, weightSum.data() + at);
            }

            // The rest of the grain moves the position on unheard.
            for (auto i = heardTo; i < grainLength; ++i)
                readPosition += startRatio + (endRatio - startRatio) * (static_cast<double> (i) / lastIndex);
        }
        else
        {
            // The position moves on for samples outside the layer too, otherwise a grain cut by
            // the layer's start would begin its sound late.
            for (std::int64_t i = 0; i < grainLength; ++i)
            {
                const auto x = static_cast<double> (i) / lastIndex;
                const auto ratio = startRatio + (endRatio - startRatio) * x;
                const auto t = start + i;

                if (t >= 0 && t < length)
                {
                    const auto h = 0.5 - 0.5 * std::cos (twoPi * x);
                    // Positions are kept in full-rate samples and scaled down for the level: 1000
                    // on level 2 reads at 250.
                    const auto a = static_cast<double> (readMirrored (coarse[0], readPosition / levelScale));
                    const auto b = static_cast<double> (readMirrored (coarse[1], readPosition / levelScale));
                    const auto index = static_cast<std::size_t> (t);
                    left[index] += static_cast<float> (a * h * leftGain);
                    right[index] += static_cast<float> (b * h * rightGain);
                    weightSum[index] += static_cast<float> (h * h);
                }

                readPosition += ratio;
            }
        }

        const auto laneDensity = static_cast<double> (densityLaneReader.valueAt (static_cast<std::size_t> (centre)));
        const auto r5 = static_cast<double> (nextUnitRandom (state));
        // The gap to the next grain, varied by a tenth either way. At 48 kHz, density 0.55 and
        // lane 1 it averages 48000 / 62.25, about 771 samples; at lane 0 about 3030. The added 7
        // keeps grains coming when the lane is at 0.
        grainPosition += rate / (onsetRate * (laneDensity * 0.84 + 0.16) + 7.0) * (r5 * 0.2 + 0.9);

        generation.reportProgress (u);
    }

    for (std::size_t t = 0; t < static_cast<std::size_t> (length); ++t)
    {
        // Four grains at full window give a weight of 4 and are halved. The floor of 1 leaves
        // thinly covered stretches and the fades at the edges as they are instead of lifting them.
        const auto divisor = std::sqrt (std::max (weightSum[t], 1.0f));
        left[t] /= divisor;
        right[t] /= divisor;
    }

    return true;
}
} // namespace zunor
