#include "processor/playback/PitchTimeReader.h"

#include "processor/playback/PhaseWrap.h"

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
    : fft (fftOrder),
      window (frameSize),
      windowSum (frameSize, 0.0f),
      timeFrame (frameSize),
      previousAnalysisPhase (binCount, 0.0),
      synthesisPhase (binCount, 0.0),
      analysisPhase (binCount, 0.0),
      magnitudeSum (binCount, 0.0f),
      trueFrequency (binCount, 0.0),
      peaks (binCount, 0),
      peakShift (binCount, 0),
      peakRotation (binCount)
{
    for (int j = 0; j < frameSize; ++j)
        window[(size_t) j] = static_cast<float> (0.5 - 0.5 * std::cos (twoPi * j / frameSize));

    for (int c = 0; c < 2; ++c)
    {
        output[(size_t) c].assign (frameSize, 0.0f);
        analysis[(size_t) c].assign (frameSize, Complex {});
        synthesis[(size_t) c].assign (frameSize, Complex {});
    }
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

            for (int j = 0; j < from; ++j)
                timeFrame[(size_t) j] = { 0.0f * window[(size_t) j], 0.0f };

            for (int j = from; j < to; ++j)
                timeFrame[(size_t) j] = { samples[analysisStart + j] * window[(size_t) j], 0.0f };

            for (int j = std::max (from, to); j < frameSize; ++j)
                timeFrame[(size_t) j] = { 0.0f * window[(size_t) j], 0.0f };
        }
        else
        {
            for (int j = 0; j < frameSize; ++j)
            {
                const auto x = static_cast<double> (analysisStart + j) * source.sampleRate / deviceRate;
                timeFrame[(size_t) j] = { sourceSample (source, c, x, deviceRate) * window[(size_t) j], 0.0f };
            }
        }

        fft.perform (timeFrame.data(), analysis[(size_t) c].data(), false);
    }

    // A mono source feeds both channels with the same frame.
    if (channels == 1)
        std::copy (analysis[0].begin(), analysis[0].end(), analysis[1].begin());
}

void PitchTimeReader::trackPhases (std::int64_t analysisHop) noexcept
{
    const auto hop = static_cast<double> (analysisHop);
    const auto expectedAdvance = twoPi * hop / frameSize;
    const auto toBins = frameSize / (hop * twoPi);
    const auto synthesisAdvance = twoPi * static_cast<double> (ratio) * hopSize / frameSize;

    for (int k = 0; k < binCount; ++k)
    {
        const auto x0 = analysis[0][(size_t) k];
        const auto x1 = analysis[1][(size_t) k];
        const auto power0 = std::norm (x0);
        const auto power1 = std::norm (x1);
        magnitudeSum[(size_t) k] = std::sqrt (power0) + std::sqrt (power1);

        const auto& louder = power1 > power0 ? x1 : x0;
        const auto phase = std::atan2 (static_cast<double> (louder.imag()), static_cast<double> (louder.real()));
        analysisPhase[(size_t) k] = phase;

        if (restarting)
        {
            trueFrequency[(size_t) k] = k;
            synthesisPhase[(size_t) k] = phase;
        }
        else
        {
            const auto deviation = wrapToHalfTurn (phase - previousAnalysisPhase[(size_t) k] - k * expectedAdvance);
            trueFrequency[(size_t) k] = k + deviation * toBins;
            synthesisPhase[(size_t) k] = wrapToHalfTurn (synthesisPhase[(size_t) k] + trueFrequency[(size_t) k] * synthesisAdvance);
        }

        previousAnalysisPhase[(size_t) k] = phase;
    }
}

void PitchTimeReader::findPeaks() noexcept
{
    peakCount = 0;

    // Every bin is written and only peaks are counted, so the loop has no
    // branch on the spectrum to mispredict.
    for (int p = 1; p < lastBin; ++p)
    {
        const auto magnitude = magnitudeSum[(size_t) p];
        peaks[(size_t) peakCount] = p;
        peakCount += static_cast<int> (magnitude > magnitudeSum[(size_t) p - 1]) & static_cast<int> (magnitude >= magnitudeSum[(size_t) p + 1]);
    }

    if (peakCount == 0)
        peaks[(size_t) peakCount++] = 1;

    for (int i = 0; i < peakCount; ++i)
    {
        const auto peak = (size_t) peaks[(size_t) i];
        const auto shift = (static_cast<double> (ratio) - 1.0) * trueFrequency[peak];

        // Any shift of a whole frame or more drops every bin; capping it
        // keeps the rounding defined for extreme ratios.
        peakShift[(size_t) i] = std::abs (shift) < frameSize ? static_cast<int> (std::lround (shift)) : frameSize;

        // Giving bin k the phase arg X[k] - analysis phase of P + synthesis
        // phase of P is a rotation of X[k]; the wrap to (-pi, pi] is a whole
        // turn and drops out.
        const auto turn = synthesisPhase[peak] - analysisPhase[peak];
        peakRotation[(size_t) i] = { static_cast<float> (std::cos (turn)), static_cast<float> (std::sin (turn)) };
    }
}

void PitchTimeReader::placeBins() noexcept
{
    // The upper half is the mirror of the lower, written before the inverse.
    for (auto& spectrum : synthesis)
        std::fill_n (spectrum.begin(), binCount, Complex {});

    int nearest = 0;

    for (int k = 1; k < lastBin; ++k)
    {
        // Bins rise, so the nearest peak only moves up; ties keep the lower.
        while (nearest + 1 < peakCount && std::abs (peaks[(size_t) nearest + 1] - k) < std::abs (peaks[(size_t) nearest] - k))
            ++nearest;

        const auto target = k + peakShift[(size_t) nearest];

        if (target < lowestTarget || target > highestTarget)
            continue;

        const auto rotationReal = peakRotation[(size_t) nearest].real();
        const auto rotationImag = peakRotation[(size_t) nearest].imag();

        // Part by part, in the order the complex sum takes them.
        for (size_t c = 0; c < 2; ++c)
        {
            const auto* x = reinterpret_cast<const float*> (analysis[c].data() + k);
            auto* y = reinterpret_cast<float*> (synthesis[c].data() + target);
            const auto real = y[0] + x[0] * rotationReal - x[1] * rotationImag;
            const auto imag = y[1] + x[0] * rotationImag + x[1] * rotationReal;
            y[0] = real;
            y[1] = imag;
        }
    }
}

void PitchTimeReader::overlapAdd (std::int64_t start, std::int64_t firstOutput) noexcept
{
    // Frames placed after a restart skip the indices before the one asked for.
    const auto firstSample = static_cast<int> (std::clamp<std::int64_t> (firstOutput - start, 0, frameSize));

    for (size_t c = 0; c < 2; ++c)
    {
        auto& spectrum = synthesis[c];

        for (int k = 1; k < lastBin; ++k)
            spectrum[(size_t) (frameSize - k)] = std::conj (spectrum[(size_t) k]);

        // The framework's inverse transform divides by the frame size, so a
        // frame comes back at the level it was analysed.
        fft.perform (spectrum.data(), timeFrame.data(), true);

        auto& ring = output[c];

        for (int j = firstSample; j < frameSize; ++j)
            ring[(size_t) ((start + j) & ringMask)] += timeFrame[(size_t) j].real() * window[(size_t) j];
    }

    for (int j = firstSample; j < frameSize; ++j)
        windowSum[(size_t) ((start + j) & ringMask)] += window[(size_t) j] * window[(size_t) j];
}
} // namespace zunor
