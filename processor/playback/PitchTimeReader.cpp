#include "processor/playback/PitchTimeReader.h"

#include "processor/playback/SpectralPhase.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
constexpr int fftOrder = 11;
constexpr int halfFrame = PitchTimeReader::frameSize / 2;
constexpr std::int64_t ringMask = PitchTimeReader::frameSize - 1;
constexpr int lastBin = PitchTimeReader::binCount - 1;
constexpr int lowestTarget = 1;
constexpr int highestTarget = lastBin - 2;
constexpr double twoPi = juce::MathConstants<double>::twoPi;
static_assert (twoPi == fullTurn);
constexpr float smallestWindowSum = 0.1f;

constexpr int resamplerPhases = 1024;
constexpr int resamplerTaps = 32;
constexpr int resamplerLeadingTaps = 15;

// Far beyond any source, so that any finite stretch rounds to a defined
// position (the frame then reads silence).
constexpr double positionLimit = 1.0e15;

// The sample at source position x, as every other playback read takes it:
// whole samples at the device rate, the resampler's taps otherwise, and
// silence outside the source.
float sourceSample (const PitchTimeReader::Source& source, int channel, double x, double deviceRate) noexcept
{
    if (source.channels == nullptr || source.channelCount <= 0 || ! (x >= 0.0)
        || x >= static_cast<double> (source.frameCount))
        return 0.0f;

    const auto* samples = source.channels[std::min (channel, source.channelCount - 1)];
    const auto base = static_cast<std::int64_t> (x);

    if (source.resamplerTable == nullptr || std::abs (source.sampleRate - deviceRate) < 0.01)
        return samples[base];

    const auto phase = std::clamp (static_cast<int> ((x - static_cast<double> (base)) * resamplerPhases), 0, resamplerPhases - 1);
    const auto* taps = source.resamplerTable + phase * resamplerTaps;
    const auto first = base - resamplerLeadingTaps;
    const auto fromTap = std::max<std::int64_t> (0, -first);
    const auto toTap = std::min<std::int64_t> (resamplerTaps, source.frameCount - first);
    float sum = 0.0f;

    for (auto k = fromTap; k < toTap; ++k)
        sum += taps[k] * samples[first + k];

    return sum;
}
} // namespace

PitchTimeReader::Source PitchTimeReader::Source::of (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                     const float* resamplerTable) noexcept
{
    Source source;
    source.channels = buffer.getArrayOfReadPointers();
    source.channelCount = buffer.getNumChannels();
    source.frameCount = buffer.getNumSamples();
    source.sampleRate = sampleRate;
    source.resamplerTable = resamplerTable;
    return source;
}

PitchTimeReader::PitchTimeReader()
    : transform (fftOrder),
      window (frameSize),
      windowSquare (frameSize),
      synthesisWindow (frameSize),
      windowSum (frameSize, 0.0f),
      analysis { { RealFrameTransform::Bins (binCount), RealFrameTransform::Bins (binCount) } },
      synthesis { { RealFrameTransform::Bins (binCount), RealFrameTransform::Bins (binCount) } },
      timeFrame (frameSize),
      previousAnalysisPhase (binCount, 0.0),
      synthesisPhase (binCount, 0.0),
      nextSynthesisPhase (binCount, 0.0),
      analysisPhase (binCount, 0.0),
      magnitudeSum (binCount, 0.0f),
      louderReal (binCount, 0.0f),
      louderImag (binCount, 0.0f),
      trueFrequency (binCount, 0.0),
      peaks (binCount, 0),
      peakShift (binCount, 0),
      peakTurn (binCount, 0.0),
      peakRotation (binCount)
{
    for (int j = 0; j < frameSize; ++j)
    {
        window[(size_t) j] = static_cast<float> (0.5 - 0.5 * std::cos (twoPi * j / frameSize));
        windowSquare[(size_t) j] = window[(size_t) j] * window[(size_t) j];

        // The inverse transform comes back frameSize times the level it was
        // analysed at; the quotient by a power of two is exact.
        synthesisWindow[(size_t) j] = window[(size_t) j] / static_cast<float> (frameSize);
    }

    for (auto& ring : output)
        ring.assign (frameSize, 0.0f);
}

std::array<float, 2> PitchTimeReader::read (std::int64_t deviceIndex, float newRatio, double newStretch,
                                            double deviceRate, const Source& source) noexcept
{
    std::array<float, 2> frame;
    readRun (&deviceIndex, 1, newRatio, newStretch, deviceRate, source, frame.data());
    return frame;
}

void PitchTimeReader::readRun (const std::int64_t* deviceIndices, int count, float newRatio, double newStretch,
                               double deviceRate, const Source& source, float* out) noexcept
{
    // A ratio that is not a number reaches the reader from the transposed
    // path; playing it untransposed keeps the output finite, as a finite
    // stretch keeps the analysis position defined.
    if (! std::isfinite (newRatio))
        newRatio = 1.0f;

    if (! std::isfinite (newStretch))
        newStretch = 1.0;

    for (int f = 0; f < count;)
    {
        const auto first = deviceIndices[f];
        startAt (first, newRatio, newStretch, deviceRate, source);

        // Up to the next hop the frames are ready on the ring, within one
        // hop-aligned stretch of it, so the run never wraps.
        const auto room = static_cast<int> (std::min<std::int64_t> (count - f, hopStart - first));
        auto length = 1;

        while (length < room && deviceIndices[f + length] == first + length)
            ++length;

        const auto slot = static_cast<size_t> (first & ringMask);
        auto* left = output[0].data() + slot;
        auto* right = output[1].data() + slot;
        auto* sums = windowSum.data() + slot;
        auto* frames = out + 2 * f;

        for (int j = 0; j < length; ++j)
        {
            const auto divisor = std::max (sums[j], smallestWindowSum);
            frames[2 * j] = left[j] / divisor;
            frames[2 * j + 1] = right[j] / divisor;
        }

        std::fill_n (left, length, 0.0f);
        std::fill_n (right, length, 0.0f);
        std::fill_n (sums, length, 0.0f);
        nextIndex = first + length;
        f += length;
    }
}

// Where a run begins: the stream goes on or starts afresh, and every hop that
// reaches the index is in the ring.
void PitchTimeReader::startAt (std::int64_t deviceIndex, float newRatio, double newStretch, double deviceRate,
                               const Source& source) noexcept
{
    if (! primed || deviceIndex != nextIndex || newRatio != ratio || newStretch != stretch)
        restart (deviceIndex, newRatio, newStretch);

    while (hopStart <= deviceIndex)
    {
        synthesiseHop (hopStart, deviceIndex, deviceRate, source);
        hopStart += hopSize;
    }
}

void PitchTimeReader::restart (std::int64_t deviceIndex, float newRatio, double newStretch) noexcept
{
    std::fill (windowSum.begin(), windowSum.end(), 0.0f);

    for (auto& ring : output)
        std::fill (ring.begin(), ring.end(), 0.0f);

    std::fill (previousAnalysisPhase.begin(), previousAnalysisPhase.end(), 0.0);
    std::fill (synthesisPhase.begin(), synthesisPhase.end(), 0.0);
    ratio = newRatio;
    stretch = newStretch;
    primed = true;
    restarting = true;
    hopStart = deviceIndex & ~static_cast<std::int64_t> (hopSize - 1);
}

void PitchTimeReader::synthesiseHop (std::int64_t start, std::int64_t firstOutput, double deviceRate,
                                     const Source& source) noexcept
{
    // The frame's centre is read at the stretched position.
    const auto centre = std::clamp (static_cast<double> (start + halfFrame) * stretch, -positionLimit, positionLimit);
    const auto analysisStart = static_cast<std::int64_t> (std::llrint (centre)) - halfFrame;
    const auto analysisHop = restarting ? std::int64_t { hopSize } : std::max<std::int64_t> (analysisStart - lastAnalysisStart, 1);
    lastAnalysisStart = analysisStart;

    analyse (analysisStart, deviceRate, source);
    trackPhases (analysisHop);
    findPeaks();
    placeBins();
    overlapAdd (start, firstOutput);
    restarting = false;
    ++hopCount;
}

void PitchTimeReader::analyse (std::int64_t analysisStart, double deviceRate, const Source& source) noexcept
{
    const auto channels = source.channelCount == 1 ? 1 : 2;
    auto* frame = timeFrame.data();

    // At the device's own rate the position of frame sample j is the source
    // sample analysisStart + j itself: the product by the rate and the
    // quotient by the same rate are exact while they stay below 2^53.
    const auto sameRate = source.sampleRate == deviceRate && source.sampleRate > 0.0 && source.sampleRate < 1.0e6
                       && std::abs (analysisStart) < (std::int64_t { 1 } << 31);

    for (int c = 0; c < channels; ++c)
    {
        if (sameRate)
        {
            const auto* samples = source.channels != nullptr && source.channelCount > 0
                                    ? source.channels[std::min (c, source.channelCount - 1)]
                                    : nullptr;
            const auto from = samples != nullptr ? static_cast<int> (std::clamp<std::int64_t> (-analysisStart, 0, frameSize)) : frameSize;
            const auto to = samples != nullptr
                              ? static_cast<int> (std::clamp<std::int64_t> (source.frameCount - analysisStart, from, frameSize))
                              : frameSize;

            std::fill (frame, frame + from, 0.0f);

            for (int j = from; j < to; ++j)
                frame[j] = samples[analysisStart + j] * window[(size_t) j];

            std::fill (frame + std::max (from, to), frame + frameSize, 0.0f);
        }
        else
        {
            for (int j = 0; j < frameSize; ++j)
            {
                const auto x = static_cast<double> (analysisStart + j) * source.sampleRate / deviceRate;
                frame[j] = sourceSample (source, c, x, deviceRate) * window[(size_t) j];
            }
        }

        transform.forward (timeFrame, analysis[(size_t) c]);
    }

    // A mono source feeds both channels with the same frame.
    if (channels == 1)
        std::copy_n (analysis[0].data(), binCount, analysis[1].data());
}

void PitchTimeReader::trackPhases (std::int64_t analysisHop) noexcept
{
    const auto* x0 = reinterpret_cast<const float*> (analysis[0].data());
    const auto* x1 = reinterpret_cast<const float*> (analysis[1].data());
    auto* magnitudes = magnitudeSum.data();
    auto* real = louderReal.data();
    auto* imag = louderImag.data();

    // Each bin's phase is that of the louder channel there.
    for (int k = 0; k < binCount; ++k)
    {
        const auto real0 = x0[2 * k];
        const auto imag0 = x0[2 * k + 1];
        const auto real1 = x1[2 * k];
        const auto imag1 = x1[2 * k + 1];
        const auto power0 = real0 * real0 + imag0 * imag0;
        const auto power1 = real1 * real1 + imag1 * imag1;
        magnitudes[k] = std::sqrt (power0) + std::sqrt (power1);

        const auto louder = power1 > power0;
        real[k] = louder ? real1 : real0;
        imag[k] = louder ? imag1 : imag0;
    }

    // Bins four at a time, the last one alone.
    constexpr int inQuads = binCount & ~3;
    auto* phases = analysisPhase.data();

    for (int k = 0; k < inQuads; k += 4)
    {
        const auto phase = phaseOf (loadLanes<FloatQuad> (real + k), loadLanes<FloatQuad> (imag + k));

        for (int i = 0; i < 4; ++i)
            phases[k + i] = phase[i];
    }

    for (int k = inQuads; k < binCount; ++k)
        phases[k] = phaseOf (real[k], imag[k]);

    if (restarting)
    {
        for (int k = 0; k < binCount; ++k)
        {
            trueFrequency[(size_t) k] = k;
            synthesisPhase[(size_t) k] = phases[k];
        }
    }
    else
    {
        const auto hop = static_cast<double> (analysisHop);
        const auto expectedAdvance = twoPi * hop / frameSize;
        const auto toBins = frameSize / (hop * twoPi);
        const auto synthesisAdvance = twoPi * static_cast<double> (ratio) * hopSize / frameSize;
        const auto* previous = previousAnalysisPhase.data();
        const auto* current = synthesisPhase.data();
        auto* frequencies = trueFrequency.data();
        auto* next = nextSynthesisPhase.data();
        auto unreduced = pairOf (0.0);

        const auto advance = [&] (DoublePair bin, DoublePair phase, DoublePair before, DoublePair synthesised, DoublePair& frequency)
        {
            frequency = bin + nearlyWrapToHalfTurn (phase - before - bin * expectedAdvance, unreduced) * toBins;
            return nearlyWrapToHalfTurn (synthesised + frequency * synthesisAdvance, unreduced);
        };

        // Bins in pairs, the last one alone.
        constexpr int inPairs = binCount & ~1;

        for (int k = 0; k < inPairs; k += 2)
        {
            DoublePair frequency;
            const auto bins = DoublePair { static_cast<double> (k), static_cast<double> (k + 1) };
            const auto phase = loadLanes<DoublePair> (phases + k);
            storeLanes (next + k, advance (bins, phase, loadLanes<DoublePair> (previous + k), loadLanes<DoublePair> (current + k), frequency));
            storeLanes (frequencies + k, frequency);
        }

        for (int k = inPairs; k < binCount; ++k)
        {
            DoublePair frequency;
            next[k] = advance (pairOf (static_cast<double> (k)), pairOf (phases[k]), pairOf (previous[k]), pairOf (current[k]), frequency)[0];
            frequencies[k] = frequency[0];
        }

        // A hop whose advance is out of all proportion takes the exact wrap.
        if (unreduced[0] + unreduced[1] != 0.0)
        {
            for (int k = 0; k < binCount; ++k)
            {
                const auto deviation = wrapToHalfTurn (phases[k] - previous[k] - k * expectedAdvance);
                frequencies[k] = k + deviation * toBins;
                next[k] = wrapToHalfTurn (current[k] + frequencies[k] * synthesisAdvance);
            }
        }

        std::swap (synthesisPhase, nextSynthesisPhase);
    }

    std::copy (analysisPhase.begin(), analysisPhase.end(), previousAnalysisPhase.begin());
}

void PitchTimeReader::findPeaks() noexcept
{
    // Every bin is written and only peaks are counted, so the loop has no
    // branch on the spectrum to mispredict; the count stays in a register.
    const auto* magnitudes = magnitudeSum.data();
    auto* found = peaks.data();
    int count = 0;

    for (int p = 1; p < lastBin; ++p)
    {
        const auto magnitude = magnitudes[p];
        found[count] = p;
        count += static_cast<int> (magnitude > magnitudes[p - 1]) & static_cast<int> (magnitude >= magnitudes[p + 1]);
    }

    if (count == 0)
        found[count++] = 1;

    peakCount = count;

    for (int i = 0; i < peakCount; ++i)
    {
        const auto peak = (size_t) peaks[(size_t) i];
        const auto shift = (static_cast<double> (ratio) - 1.0) * trueFrequency[peak];

        // Any shift of a whole frame or more drops every bin; capping it
        // keeps the rounding defined for extreme ratios. Below the cap the
        // truncation and the rest are exact, so halves round away from zero
        // as std::lround has them.
        const auto withinFrame = std::abs (shift) < frameSize;
        const auto whole = static_cast<int> (withinFrame ? shift : 0.0);
        const auto rest = shift - whole;
        peakShift[(size_t) i] = withinFrame ? whole + static_cast<int> (rest >= 0.5) - static_cast<int> (rest <= -0.5) : frameSize;

        // Giving bin k the phase arg X[k] - analysis phase of P + synthesis
        // phase of P is a rotation of X[k]; the wrap to (-pi, pi] is a whole
        // turn and drops out.
        peakTurn[(size_t) i] = synthesisPhase[peak] - analysisPhase[peak];
    }

    auto* rotations = reinterpret_cast<float*> (peakRotation.data());

    for (int i = 0; i < peakCount; ++i)
    {
        const auto turn = turnOf (peakTurn[(size_t) i]);
        rotations[2 * i] = static_cast<float> (turn.cosine);
        rotations[2 * i + 1] = static_cast<float> (turn.sine);
    }
}

void PitchTimeReader::placeBins() noexcept
{
    for (auto& spectrum : synthesis)
        std::fill_n (spectrum.data(), binCount, Complex {});

    // Each peak takes the bins nearer to it than to its neighbours, a bin
    // halfway between two going to the lower: up to the midpoint with the
    // next. Peaks and their bins rise, so each target sums in bin order.
    for (int i = 0, from = 1; i < peakCount; ++i)
    {
        const auto to = i + 1 < peakCount ? (peaks[(size_t) i] + peaks[(size_t) i + 1]) / 2 : lastBin - 1;
        const auto shift = peakShift[(size_t) i];
        const auto first = std::max (from, lowestTarget - shift);
        const auto last = std::min (to, highestTarget - shift);
        from = to + 1;

        const auto rotationReal = peakRotation[(size_t) i].real();
        const auto rotationImag = peakRotation[(size_t) i].imag();

        // Part by part, in the order the complex sum takes them.
        for (size_t c = 0; c < 2; ++c)
        {
            const auto* x = reinterpret_cast<const float*> (analysis[c].data());
            auto* y = reinterpret_cast<float*> (synthesis[c].data());

            for (int k = first; k <= last; ++k)
            {
                const auto target = 2 * (k + shift);
                const auto real = y[target] + x[2 * k] * rotationReal - x[2 * k + 1] * rotationImag;
                const auto imag = y[target + 1] + x[2 * k] * rotationImag + x[2 * k + 1] * rotationReal;
                y[target] = real;
                y[target + 1] = imag;
            }
        }
    }
}

void PitchTimeReader::overlapAdd (std::int64_t start, std::int64_t firstOutput) noexcept
{
    // Frames placed after a restart skip the indices before the one asked for.
    const auto firstSample = static_cast<int> (std::clamp<std::int64_t> (firstOutput - start, 0, frameSize));

    // Frame sample j lands on ring slot (start + j) mod frameSize: straight
    // on up to `wrap`, from the ring's start after it.
    const auto slot = static_cast<int> (start & ringMask);
    const auto wrap = frameSize - slot;
    const auto* frame = timeFrame.data();

    const auto add = [&] (float* ring, const float* weights)
    {
        for (int j = firstSample; j < wrap; ++j)
            ring[slot + j] += frame[j] * weights[j];

        for (int j = std::max (firstSample, wrap); j < frameSize; ++j)
            ring[j - wrap] += frame[j] * weights[j];
    };

    for (size_t c = 0; c < 2; ++c)
    {
        // The bins hold the lower half of a mirrored spectrum with nothing at
        // its ends, so the frame comes back real.
        transform.inverse (synthesis[c], timeFrame);
        add (output[c].data(), synthesisWindow.data());
    }

    for (int j = firstSample; j < wrap; ++j)
        windowSum[(size_t) (slot + j)] += windowSquare[(size_t) j];

    for (int j = std::max (firstSample, wrap); j < frameSize; ++j)
        windowSum[(size_t) (j - wrap)] += windowSquare[(size_t) j];
}
} // namespace zunor
