#include "engine/layer/LayerReverb.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zunor
{
namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    constexpr std::array<double, LayerReverb::numLines> lineBaseSeconds {
        0.0297, 0.0371, 0.0411, 0.0437, 0.0533, 0.0617, 0.0719, 0.0833
    };

    // Each style reshapes the network by scaling its line lengths.
    constexpr std::array<std::array<double, LayerReverb::numLines>, 7> styleMultipliers { {
        { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 },
        { 0.77, 0.91, 1.09, 0.86, 1.12, 0.93, 1.05, 0.89 },
        { 1.12, 0.86, 1.03, 1.18, 0.92, 1.07, 0.88, 1.13 },
        { 0.96, 1.13, 0.88, 1.06, 1.18, 0.94, 1.09, 1.02 },
        { 1.17, 0.95, 1.14, 0.91, 1.03, 1.21, 0.98, 1.1 },
        { 1.21, 1.13, 0.97, 1.18, 1.08, 1.24, 1.04, 1.16 },
        { 0.68, 0.91, 0.73, 1.02, 0.84, 0.69, 0.95, 0.78 },
    } };

    constexpr std::array<double, LayerReverb::numDiffusers> diffuserSeconds { 0.0047, 0.0073, 0.0091, 0.0127 };

    constexpr std::array<float, LayerReverb::numLines> signsA { 1, -1, 1, -1, 1, -1, 1, -1 };
    constexpr std::array<float, LayerReverb::numLines> signsB { 1, 1, -1, -1, 1, 1, -1, -1 };


    // Early reflections: tap times in seconds before the spacing (per channel)
    // and their gains, the same numbers the per-tap formulas give.
    constexpr size_t earlyTapCount = LayerReverb::numEarlyTaps;

    constexpr std::array<std::array<double, earlyTapCount>, 2> earlyTapOffsets = []
    {
        std::array<std::array<double, earlyTapCount>, 2> offsets {};

        for (size_t c = 0; c < 2; ++c)
            for (size_t j = 0; j < earlyTapCount; ++j)
                offsets[c][j] = 0.0137 * (double) j + 0.009 + 0.0031 * (double) c;

        return offsets;
    }();

    constexpr std::array<float, earlyTapCount> earlyTapGains = []
    {
        std::array<float, earlyTapCount> gains {};

        for (size_t j = 0; j < earlyTapCount; ++j)
            gains[j] = (j == 2 || j == 5 ? -0.16f : 0.3f) / (0.3f * (float) j + 1.0f);

        return gains;
    }();

    // Tail motion of each network line: rate (rad/s) and phase.
    constexpr std::array<double, LayerReverb::numLines> motionRates = []
    {
        std::array<double, LayerReverb::numLines> rates {};

        for (size_t j = 0; j < LayerReverb::numLines; ++j)
            rates[j] = 0.071 * (double) j + 0.43;

        return rates;
    }();

    constexpr std::array<double, LayerReverb::numLines> motionPhases = []
    {
        std::array<double, LayerReverb::numLines> phases {};

        for (size_t j = 0; j < LayerReverb::numLines; ++j)
            phases[j] = 1.7 * (double) j;

        return phases;
    }();

    constexpr double predelaySeconds = 0.85;
    constexpr double diffuserLineSeconds = 0.065;
    constexpr double networkLineSeconds = 1.0;

    std::size_t lineLength (double seconds, double sampleRate) noexcept
    {
        const auto samples = std::floor (seconds * sampleRate);
        return (samples > 0.0 ? static_cast<std::size_t> (samples) : std::size_t { 0 }) + 4;
    }

    // The chain's one-pole lane smoother: snaps when close, glides otherwise.
    float smooth (float current, float target, float factor) noexcept
    {
        if (std::abs (target - current) < std::max (std::abs (target), 1.0f) * 1.0e-5f)
            return target;

        return (current - target) * factor + target;
    }

    // values[n] = the smoothed value n + 1 samples on from `current`. A
    // finite value at its target stays there, so that takes no smoothing.
    void smoothRun (std::array<float, LayerReverb::runFrames>& values, float current, float target, float factor,
                    int frames) noexcept
    {
        if (std::isfinite (target) && std::bit_cast<std::uint32_t> (current) == std::bit_cast<std::uint32_t> (target))
        {
            std::fill (values.begin(), values.begin() + frames, target);
            return;
        }

        for (int n = 0; n < frames; ++n)
        {
            current = smooth (current, target, factor);
            values[(size_t) n] = current;
        }
    }

    // Non-finite values must never enter a recirculating line.
    float finiteOrZero (float x) noexcept
    {
        return std::isfinite (x) ? x : 0.0f;
    }

    // One sample of the network once its lines are read: damping, the mix
    // back into the lines (feeds) and the two outputs.
    [[gnu::always_inline]] inline std::array<float, 2> stepNetwork (const float* reads,
                                                                   float diffusedLeft,
                                                                   float diffusedRight,
                                                                   std::array<float, LayerReverb::numLines>& states,
                                                                   float coefficient,
                                                                   const std::array<float, LayerReverb::numLines>& gains,
                                                                   float* feeds) noexcept
    {
        constexpr auto lines = static_cast<size_t> (LayerReverb::numLines);
        std::array<float, lines> outputs;
        auto sum = 0.0f;

        for (size_t j = 0; j < lines; ++j)
        {
            const auto o = states[j] + (reads[j] - states[j]) * coefficient;
            states[j] = o;
            outputs[j] = o;
            sum += o;
        }

        sum *= 0.25f;

        auto yL = 0.0f;
        auto yR = 0.0f;

        for (size_t j = 0; j < lines; ++j)
        {
            const auto feed = 0.19f * (signsA[j] * diffusedLeft + signsB[j] * diffusedRight) + gains[j] * (outputs[j] - sum);
            feeds[j] = std::clamp (finiteOrZero (feed), -16.0f, 16.0f);
            yL += signsA[j] * outputs[j];
            yR += signsB[j] * outputs[j];
        }

        return { 0.35355338f * yL, 0.35355338f * yR };
    }

    std::uint32_t bitsOf (float x) noexcept
    {
        return std::bit_cast<std::uint32_t> (x);
    }

    // Every line of the reverb is sized in prepare, each group to one length,
    // and the groups' delays hold still for long stretches.
    template <std::size_t N>
    void readSteady (std::array<SteadyDelayRead, N>& reads, const std::array<StampedDelayLine, N>& lines,
                     const std::array<double, N>& delays, std::array<float, N>& values) noexcept
    {
        readSteadyLines<N> (reads.data(), lines.data(), 1, delays.data(), values.data());
    }

    // A run's reads of one line at a delay above the run, before any of its
    // writes: as one block where the arithmetic allows, else read by read.
    bool readRun (SteadyDelayRead& read, const StampedDelayLine& line, double clampedDelay, std::size_t count,
                  float* values) noexcept
    {
        return read.readBlock (line, clampedDelay, count, values) || line.readAheadRun (clampedDelay, count, values);
    }

    template <std::size_t N>
    void writeGroup (std::array<StampedDelayLine, N>& lines, const std::array<float, N>& values) noexcept
    {
        writeLines<N> (lines.data(), values.data());
    }
} // namespace

void LayerReverb::prepare (double sampleRate)
{
    fs = sampleRate;
    smootherFactor = static_cast<float> (std::exp (-1.0 / (0.005 * fs)));

    for (auto& line : predelayLines)
        line.prepare (lineLength (predelaySeconds, fs));

    for (auto& line : diffuserLines)
        line.prepare (lineLength (diffuserLineSeconds, fs));

    for (auto& line : networkLines)
        line.prepare (lineLength (networkLineSeconds, fs));

    for (size_t j = 0; j < numLines; ++j)
    {
        motionStepSin[j] = std::sin (motionRates[j] / fs);
        motionStepCos[j] = std::cos (motionRates[j] / fs);
    }

    reset();
}

void LayerReverb::reset() noexcept
{
    for (auto& line : predelayLines)
        line.clear();

    for (auto& line : diffuserLines)
        line.clear();

    for (auto& line : networkLines)
        line.clear();

    lengths.fill (0.0);
    clampedLengths.fill (0.0);
    gains.fill (0.0f);
    dampingCoefficient = 0.0f;
    lowCutPole = 0.0f;
    dampingStates.fill (0.0f);
    lowCutInput.fill (0.0f);
    lowCutOutput.fill (0.0f);

    scale = diffusion = motion = early = width = style = 0.0f;
    refreshedSize = refreshedDecay = refreshedDamping = refreshedLowCut = refreshedScale = refreshedStyle = 0.0f;
    diffuserScaleValid = false;
    earlyTapsValid = false;
    motionValid = false;

    for (auto& read : predelayReads)
        read.forget();

    for (auto& read : diffuserReads)
        read.forget();

    for (auto& read : networkReads)
        read.forget();

    for (auto& read : earlyReads)
        read.forget();

    firstSample = true;
}

void LayerReverb::refreshNetwork (float size, float decay, float damping, float lowCutHz) noexcept
{
    const auto s = static_cast<double> (style);
    const auto f = std::clamp (static_cast<int> (s), 0, 6);
    const auto f2 = std::min (f + 1, 6);
    const auto fraction = s - static_cast<double> (f);
    const auto w = (1.5 * static_cast<double> (size) + 0.65) * static_cast<double> (scale);

    for (size_t j = 0; j < numLines; ++j)
    {
        const auto a = styleMultipliers[(size_t) f][j];
        const auto b = styleMultipliers[(size_t) f2][j];
        const auto multiplier = a + (b - a) * fraction;

        lengths[j] = w * lineBaseSeconds[j] * multiplier * fs;
        clampedLengths[j] = networkLines[j].clampDelay (lengths[j]);
        gains[j] = static_cast<float> (std::exp (-6.90775527898 * lengths[j] / (static_cast<double> (decay) * fs)));
    }

    dampingCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * 18000.0 * std::pow (0.035, static_cast<double> (damping)) / fs));
    lowCutPole = static_cast<float> (std::exp (-twoPi * static_cast<double> (lowCutHz) / fs));

    refreshedSize = size;
    refreshedDecay = decay;
    refreshedDamping = damping;
    refreshedLowCut = lowCutHz;
    refreshedScale = scale;
    refreshedStyle = style;
}

void LayerReverb::refreshDiffuserDelays() noexcept
{
    // The root and the diffuser delays only move while the scale glides.
    if (scale != diffuserScaleFor || ! diffuserScaleValid)
    {
        diffuserScaleFor = scale;
        diffuserScale = fs * std::sqrt (static_cast<double> (scale));
        diffuserScaleValid = true;

        for (size_t c = 0; c < 2; ++c)
        {
            const auto channelScale = c == 1 ? 1.037 : 1.0;

            for (size_t stage = 0; stage < numDiffusers; ++stage)
            {
                const auto& line = diffuserLines[c * numDiffusers + stage];
                diffuserDelays[c * numDiffusers + stage] = line.clampDelay (diffuserSeconds[stage] * diffuserScale * channelScale);
            }
        }
    }
}

void LayerReverb::refreshEarlyTaps (float predelayMs) noexcept
{
    // The taps only move with the predelay, the style and the scale.
    if (! earlyTapsValid || bitsOf (predelayMs) != earlyTapsFor[0] || bitsOf (style) != earlyTapsFor[1]
        || bitsOf (scale) != earlyTapsFor[2])
    {
        const auto predelay = static_cast<double> (predelayMs) * 0.001;
        const auto tapSpacing = (0.08 * static_cast<double> (style) + 1.0) * static_cast<double> (scale);

        for (size_t c = 0; c < 2; ++c)
            for (size_t j = 0; j < earlyTapCount; ++j)
                earlyTapDelays[c * earlyTapCount + j] = predelayLines[c].clampDelay ((predelay + earlyTapOffsets[c][j] * tapSpacing) * fs);

        earlyTapsFor = { bitsOf (predelayMs), bitsOf (style), bitsOf (scale) };
        earlyTapsValid = true;
    }
}

std::array<float, 2> LayerReverb::earlyReflections (float predelayMs) noexcept
{
    refreshEarlyTaps (predelayMs);
    std::array<float, 2> reflections {};

    for (size_t c = 0; c < 2; ++c)
    {
        std::array<float, earlyTapCount> taps;
        readSteadyLines<earlyTapCount> (earlyReads.data() + c * earlyTapCount, &predelayLines[c], 0,
                                        earlyTapDelays.data() + c * earlyTapCount, taps.data());
        auto sum = 0.0f;

        for (size_t j = 0; j < earlyTapCount; ++j)
            sum += earlyTapGains[j] * taps[j];

        reflections[c] = sum;
    }

    return reflections;
}

void LayerReverb::turnMotion (std::uint64_t sampleCounter) noexcept
{
    // Exact sines every 32 samples (and after any jump in the count); in
    // between each line's oscillator turns by its per-sample angle.
    if (! motionValid || sampleCounter != motionCounter + 1 || sampleCounter % 32 == 0)
    {
        const auto seconds = static_cast<double> (sampleCounter) / fs;

        for (size_t j = 0; j < numLines; ++j)
        {
            const auto angle = seconds * motionRates[j] + motionPhases[j];
            motionSin[j] = std::sin (angle);
            motionCos[j] = std::cos (angle);
        }

        motionValid = true;
    }
    else
    {
        for (size_t j = 0; j < numLines; ++j)
        {
            const auto s = motionSin[j] * motionStepCos[j] + motionCos[j] * motionStepSin[j];
            motionCos[j] = motionCos[j] * motionStepCos[j] - motionSin[j] * motionStepSin[j];
            motionSin[j] = s;
        }
    }

    motionCounter = sampleCounter;
}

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

    // Predelay and early reflections: reads of the predelay lines, then the dry input into them.
    std::array<Buffer, 2> dry, predelayed, earlySignal;

    for (size_t n = 0; n < count; ++n)
        for (size_t c = 0; c < 2; ++c)
            dry[c][n] = finiteOrZero (input[2 * n + c]);

    auto anyEarly = false;

    for (size_t n = 0; n < count; ++n)
        anyEarly = anyEarly || earlies[n] != 0.0f;

    auto steadyPredelay = true;

    for (size_t n = 1; n < count; ++n)
        steadyPredelay = steadyPredelay && bitsOf (predelayMs[n]) == bitsOf (predelayMs[0]);

    auto blocked = steadyPredelay;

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
            std::fill (signal.begin(), signal.begin() + frameCount, 0.0f);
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

            if (readRun (diffuserReads[k], line, delay, count, reads.data()))
            {
                for (size_t n = 0; n < count; ++n)
                {
                    const auto y = reads[n] - diffusions[n] * v[n];
                    reads[n] = v[n] + diffusions[n] * y;
                    v[n] = y;
                }

                line.writeBlock (reads.data(), count);
            }
            else
            {
                for (size_t n = 0; n < count; ++n)
                {
                    const auto y = diffuserReads[k].read (line, delay) - diffusions[n] * v[n];
                    line.write (v[n] + diffusions[n] * y);
                    v[n] = y;
                }
            }
        }
    }

    // The network's reads: steady, or moving with the tail motion.
    auto anyMotion = false;

    for (size_t n = 0; n < count; ++n)
        anyMotion = anyMotion || motions[n] != 0.0f;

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
                for (size_t n = 0; n < count; ++n)
                    lineOutputs[j][n] = networkLines[j].readClampedAhead (n, motionDelays[j][n]);

                networkLines[j].prefetchReadsAfter (count, motionDelays[j][count - 1]);
            }
        }
    }

    // The network's recursion: damping, the mix back into the lines and the two outputs.
    const auto coefficient = dampingCoefficient;
    auto states = dampingStates;
    std::array<Buffer, 2> ys;

    const auto networkStep = [&] (const float* reads, size_t n, float* feeds)
    {
        const auto y = stepNetwork (reads, diffused[0][n], diffused[1][n], states, coefficient, gains, feeds);
        ys[0][n] = y[0];
        ys[1][n] = y[1];
    };

    if (networkBlocked)
    {
        // With every read in hand only the damping runs from sample to
        // sample; the sums and the mixes then go through the run with one
        // sample per vector lane, each still adding its lines in order.
        for (size_t n = 0; n < count; ++n)
        {
            for (size_t j = 0; j < numLines; ++j)
            {
                const auto o = states[j] + (lineOutputs[j][n] - states[j]) * coefficient;
                states[j] = o;
                lineOutputs[j][n] = o;
            }
        }

        Buffer sums, yL, yR;

        for (size_t n = 0; n < count; ++n)
            sums[n] = yL[n] = yR[n] = 0.0f;

        for (size_t j = 0; j < numLines; ++j)
            for (size_t n = 0; n < count; ++n)
                sums[n] += lineOutputs[j][n];

        for (size_t n = 0; n < count; ++n)
            sums[n] *= 0.25f;

        for (size_t j = 0; j < numLines; ++j)
        {
            auto& line = lineOutputs[j];
            const auto a = signsA[j];
            const auto b = signsB[j];
            const auto g = gains[j];

            for (size_t n = 0; n < count; ++n)
            {
                const auto o = line[n];
                const auto feed = 0.19f * (a * diffused[0][n] + b * diffused[1][n]) + g * (o - sums[n]);
                line[n] = std::clamp (finiteOrZero (feed), -16.0f, 16.0f);
                yL[n] += a * o;
                yR[n] += b * o;
            }
        }

        for (size_t n = 0; n < count; ++n)
        {
            ys[0][n] = 0.35355338f * yL[n];
            ys[1][n] = 0.35355338f * yR[n];
        }

        for (size_t j = 0; j < numLines; ++j)
            networkLines[j].writeBlock (lineOutputs[j].data(), count);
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
    }

    dampingStates = states;

    // Low cut, early reflections and width.
    // The filter states stay in registers: `out` may lie anywhere.
    const auto pole = lowCutPole;
    auto lowCutIn = lowCutInput;
    auto lowCutOut = lowCutOutput;
    std::array<Buffer, 2> wet;

    for (size_t n = 0; n < count; ++n)
    {
        for (size_t c = 0; c < 2; ++c)
        {
            const auto y = ys[c][n];
            const auto h = (y + lowCutOut[c] - lowCutIn[c]) * pole;
            lowCutOut[c] = h;
            lowCutIn[c] = y;
            wet[c][n] = h;
        }
    }

    lowCutInput = lowCutIn;
    lowCutOutput = lowCutOut;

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

void LayerReverb::process (float* out, const float* input, const LayerSettings& layer,
                           float size, float decay, float damping, float lowCutHz, float predelayMs,
                           std::uint64_t sampleCounter) noexcept
{
    const auto targetStyle = static_cast<float> (layer.reverbStyle);

    if (firstSample)
    {
        scale = layer.reverbScale;
        diffusion = layer.reverbDiffusion;
        motion = layer.reverbMotion;
        early = layer.reverbEarly;
        width = layer.reverbWidth;
        style = targetStyle;
        refreshNetwork (size, decay, damping, lowCutHz);
        firstSample = false;
    }
    else
    {
        scale = smooth (scale, layer.reverbScale, smootherFactor);
        diffusion = smooth (diffusion, layer.reverbDiffusion, smootherFactor);
        motion = smooth (motion, layer.reverbMotion, smootherFactor);
        early = smooth (early, layer.reverbEarly, smootherFactor);
        width = smooth (width, layer.reverbWidth, smootherFactor);
        style = smooth (style, targetStyle, smootherFactor);

        if (sampleCounter % 32 == 0
            && (size != refreshedSize || decay != refreshedDecay || damping != refreshedDamping
                || lowCutHz != refreshedLowCut || scale != refreshedScale || style != refreshedStyle))
            refreshNetwork (size, decay, damping, lowCutHz);
    }

    const auto predelay = static_cast<double> (predelayMs) * 0.001;
    const auto predelaySamples = predelay * fs;
    refreshDiffuserDelays();

    // The lines are sized in prepare; before it nothing is read or written.
    if (networkLines[0].length() < 4)
    {
        out[0] = out[1] = 0.0f;
        return;
    }

    // Every read of the sample first: each comes before its own line's write
    // and none depends on another.
    const auto predelayDelay = predelayLines[0].clampDelay (predelaySamples);
    const std::array<double, 2> predelayDelays { predelayDelay, predelayDelay };
    std::array<float, 2> predelayed;
    std::array<float, 2 * numDiffusers> diffuserOutputs;
    std::array<float, numLines> outputs;
    readSteady (predelayReads, predelayLines, predelayDelays, predelayed);
    readSteady (diffuserReads, diffuserLines, diffuserDelays, diffuserOutputs);

    std::array<float, 2> earlySignal {};

    if (early != 0.0f)
        earlySignal = earlyReflections (predelayMs);

    const auto motionDepth = static_cast<double> (motion) * fs * 0.00065;

    if (motion != 0.0f)
    {
        turnMotion (sampleCounter);

        for (size_t j = 0; j < numLines; ++j)
            outputs[j] = networkLines[j].readClamped (networkLines[j].clampDelay (lengths[j] + motionDepth * motionSin[j]));
    }
    else
    {
        readSteady (networkReads, networkLines, clampedLengths, outputs);
    }

    std::array<float, 2> diffused {};
    std::array<float, 2> predelayWrites {};
    std::array<float, 2 * numDiffusers> diffuserWrites {};

    for (size_t c = 0; c < 2; ++c)
    {
        const auto x = finiteOrZero (input[c]);
        auto v = predelayMs <= 0.001f ? x : predelayed[c];
        predelayWrites[c] = x;

        // The diffusers' allpasses, their reads taken above.
        for (size_t stage = 0; stage < numDiffusers; ++stage)
        {
            const auto k = c * numDiffusers + stage;
            const auto y = diffuserOutputs[k] - diffusion * v;
            diffuserWrites[k] = v + diffusion * y;
            v = y;
        }

        diffused[c] = v;
    }

    writeGroup (predelayLines, predelayWrites);
    writeGroup (diffuserLines, diffuserWrites);

    std::array<float, numLines> feeds;
    const auto y = stepNetwork (outputs.data(), diffused[0], diffused[1], dampingStates, dampingCoefficient, gains, feeds.data());
    writeGroup (networkLines, feeds);

    std::array<float, 2> wet {};

    for (size_t c = 0; c < 2; ++c)
    {
        const auto h = (y[c] + lowCutOutput[c] - lowCutInput[c]) * lowCutPole;
        lowCutOutput[c] = h;
        lowCutInput[c] = y[c];
        wet[c] = earlySignal[c] * early + h;
    }

    const auto side = (wet[0] - wet[1]) * 0.5f * width;
    const auto mid = (wet[0] + wet[1]) * 0.5f;
    out[0] = mid + side;
    out[1] = mid - side;
}
} // namespace zunor
