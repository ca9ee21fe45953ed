/*
 * Turns a region of audio into one period of noise that loops. Block levels pick out the steady
 * part, analyse sums the windowed FFT power and cross-spectrum of frames from it, and
 * synthesiseSpectra stretches those sums onto a much longer spectrum with random phases. An
 * inverse FFT of that spectrum gives a signal in which each bin completes whole cycles, so the end
 * joins the start. The sums and transforms stay unnormalised throughout, because one gain measured
 * on the finished samples sets the loudness. The steps run strictly in that order, and the source
 * buffer is replaced only after the new one is complete.
 */
#include "engine/generators/SpectralReservoir.h"

#include "engine/generators/SustainSource.h"
#include "settings/JsonReader.h"
#include "settings/JsonWriter.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace zunor
{
namespace
{
    using Complex = juce::dsp::Complex<float>;

    // Caps the work on long regions; when more centres qualify, analyse spreads this many across
    // all of them.
    constexpr int maxAnalysisFrames = 256;
    constexpr int synthesisPollInterval = 2048;
    constexpr float peakLimit = 0.94f;
    constexpr double maxOutputRms = 0.22;
    constexpr double twoPi = 6.283185307179586476925286766559;
    // Fixed so that the same region always gives the same reservoir.
    constexpr std::uint32_t phaseSeed = 0x912DEF37u;

    // A null flag means the work cannot be cancelled.
    bool isCancelled (const std::atomic<bool>* cancel) noexcept
    {
        return cancel != nullptr && cancel->load();
    }

    void report (const std::function<void (float)>& progress, float value)
    {
        if (progress)
            progress (value);
    }

    // Xorshift generator. Its state starts non-zero and these shifts never take a non-zero state
    // to zero, so the sequence cannot get stuck. Each build makes a fresh instance, which restarts
    // the same sequence.
    class PhaseRandom
    {
    public:
        // The state is at least 1 and below 2^32, so the result lies strictly between 0 and 1.
        double next() noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return static_cast<double> (state) / 4294967296.0;
        }

    private:
        std::uint32_t state = phaseSeed;
    };

    // Running sums over the analysed frames, not means: the common factor cancels in the coherence
    // and is absorbed by the final gain. The arrays hold half the window plus one bins, and the
    // first and last stay zero.
    struct AverageSpectrum
    {
        int order = 8;
        std::vector<double> power0, power1;
        // Sum of conj(channel 0) x channel 1, so its angle is how far channel 1 leads channel 0,
        // and its size shrinks when that angle varies from frame to frame.
        std::vector<std::complex<double>> cross;
        // Sum of squared block levels, taken before the levelling gain, so its mean gives an RMS.
        double levelSum = 0.0;
        double levelCount = 0.0;
        int frames = 0;
    };

    // Samples past the last block take that block's level. Needs a non-empty list, since an empty
    // one would make the index -1.
    std::size_t blockAt (std::int64_t sample, std::int64_t blockSize, const BlockLevelList& levels) noexcept
    {
        return (std::size_t) std::min (sample / blockSize, static_cast<std::int64_t> (levels.size()) - 1);
    }

    // Frame centres over the steady part: every quarter window from just
    // after the attack, skipping quiet stretches.
    std::vector<std::int64_t> frameCentres (const BlockLevelList& levels,
                                            std::int64_t blockSize,
                                            std::int64_t length,
                                            std::int64_t analysisStart,
                                            std::int64_t half,
                                            double maxRms,
                                            double targetRms)
    {
        const auto hop = std::max<std::int64_t> (1, half / 2);
        const auto threshold = std::max (0.08 * targetRms, 0.025 * maxRms);
        std::vector<std::int64_t> centres;

        // In a short region the start falls back to the middle, so at least one centre is tried.
        // With length 3000, analysisStart 1500 and half 1024, the start is min(2524, 1500) = 1500,
        // then 2012 and 2524.
        for (auto c = std::min (analysisStart + half, length / 2); c < length; c += hop)
            if (levels[blockAt (c, blockSize, levels)].rms >= threshold)
                centres.push_back (c);

        // When each candidate is too quiet, the middle of the loudest block stands in. The result
        // is therefore never empty, which analyse relies on when it indexes the list.
        if (centres.empty())
        {
            const auto loudest = std::max_element (levels.begin(), levels.end(), [] (const auto& a, const auto& b) { return a.rms < b.rms; });
            const auto index = static_cast<std::int64_t> (loudest - levels.begin());
            centres.push_back (std::min (index * blockSize + blockSize / 2, length - 1));
        }

        return centres;
    }

    // Fills the spectrum with sums over the chosen frames. Returns false only when cancelled,
    // leaving partial sums behind.
    bool analyse (const juce::AudioBuffer<float>& buffer,
                  const BlockLevelList& levels,
                  std::int64_t blockSize,
                  std::int64_t analysisStart,
                  double maxRms,
                  double targetRms,
                  double rate,
                  float levelling,
                  AverageSpectrum& spectrum,
                  const std::atomic<bool>* cancel,
                  const std::function<void (float)>& progress)
    {
        const auto length = static_cast<std::int64_t> (buffer.getNumSamples());
        const auto lastChannel = buffer.getNumChannels() - 1;

        // About 43 ms: 2048 samples at 44.1 and 48 kHz.
        spectrum.order = static_cast<int> (std::clamp (std::llrint (std::log2 (rate * 0.043)), 8LL, 14LL));
        // The order is limited to 8 to 14, so a window has 256 to 16384 samples. At 96 kHz, 4128
        // samples rounds to order 12, or 4096.
        const auto size = std::int64_t { 1 } << spectrum.order;
        const auto half = size / 2;

        std::vector<float> window ((std::size_t) size);

        // Periodic Hann window: dividing by size rather than size - 1 puts the zero at i = 0 and
        // the peak of 1 exactly at half, the sample on the frame centre.
        for (std::int64_t i = 0; i < size; ++i)
            window[(std::size_t) i] = static_cast<float> (0.5 - 0.5 * std::cos (twoPi * static_cast<double> (i) / static_cast<double> (size)));

        const auto centres = frameCentres (levels, blockSize, length, analysisStart, half, maxRms, targetRms);
        const auto available = static_cast<std::int64_t> (centres.size());
        const auto frames = static_cast<int> (std::min<std::int64_t> (available, maxAnalysisFrames));

        spectrum.frames = frames;
        spectrum.power0.assign ((std::size_t) half + 1, 0.0);
        spectrum.power1.assign ((std::size_t) half + 1, 0.0);
        spectrum.cross.assign ((std::size_t) half + 1, {});

        juce::dsp::FFT fft (spectrum.order);
        std::vector<Complex> input ((std::size_t) size);
        std::vector<Complex> output0 ((std::size_t) size), output1 ((std::size_t) size);

        for (int f = 0; f < frames; ++f)
        {
            if (isCancelled (cancel))
                return false;

            // Spreads the frames evenly from the first centre to the last. With 1000 centres and
            // 256 frames, f = 1 takes index 999 / 255 = 3 and f = 255 takes 999. A single frame
            // takes index 0, avoiding a division by zero.
            const auto centre = centres[(std::size_t) (frames > 1 ? (available - 1) * f / (frames - 1) : 0)];
            const auto level = levels[blockAt (centre, blockSize, levels)].rms;
            // Levelling is an exponent: 0 leaves the frame alone and 1 applies the whole limited
            // correction. For a target of 0.2 and a level of 0.02, the ratio 10 is held to 4, and
            // levelling 0.5 then gives a gain of 2.
            const auto gain = static_cast<float> (std::pow (std::clamp (targetRms / std::max (level, 1.0e-9), 0.25, 4.0),
                                                            static_cast<double> (levelling)));

            for (int channel = 0; channel < 2; ++channel)
            {
                // A mono region is read twice, so both spectra match, the coherence comes out as 1
                // and the two output channels are the same.
                const auto* x = buffer.getReadPointer (std::min (channel, lastChannel));

                for (std::int64_t i = 0; i < size; ++i)
                {
                    const auto at = centre - half + i;
                    // Centres can lie within half a window of either end, so positions outside the
                    // region count as silence.
                    const auto value = at >= 0 && at < length ? x[at] * window[(std::size_t) i] * gain : 0.0f;
                    input[(std::size_t) i] = { value, 0.0f };
                }

                fft.perform (input.data(), channel == 0 ? output0.data() : output1.data(), false);
            }

            // DC and the highest bin carry nothing a reservoir should keep.
            for (std::int64_t k = 1; k < half; ++k)
            {
                const std::complex<double> x0 { output0[(std::size_t) k].real(), output0[(std::size_t) k].imag() };
                const std::complex<double> x1 { output1[(std::size_t) k].real(), output1[(std::size_t) k].imag() };
                spectrum.power0[(std::size_t) k] += std::norm (x0);
                spectrum.power1[(std::size_t) k] += std::norm (x1);
                spectrum.cross[(std::size_t) k] += std::conj (x0) * x1;
            }

            spectrum.levelSum += level * level;
            spectrum.levelCount += 1.0;
            // Analysis covers progress from 0.35 to 0.7.
            report (progress, 0.35f + 0.35f * static_cast<float> (f + 1) / static_cast<float> (frames));
        }

        return true;
    }

    // Random-phase spectra with the measured magnitudes; the second channel
    // keeps the measured inter-channel phase as far as the channels cohere.
    bool synthesiseSpectra (const AverageSpectrum& spectrum,
                            double rate,
                            std::int64_t period,
                            std::vector<Complex>& spectrum0,
                            std::vector<Complex>& spectrum1,
                            const std::atomic<bool>* cancel)
    {
        const auto analysisSize = std::int64_t { 1 } << spectrum.order;
        const auto half = analysisSize / 2;
        PhaseRandom random;

        // Bin 0 and bin period / 2 are never written, so they keep the zeros the vectors were
        // created with.
        for (std::int64_t k = 1; k < period / 2; ++k)
        {
            if (k % synthesisPollInterval == 0 && isCancelled (cancel))
                return false;

            const auto frequency = static_cast<double> (k) * rate / static_cast<double> (period);
            // Position of this output bin on the coarser analysis grid. With an analysis size of
            // 2048 and a period of 131072, bin 100 maps to 1.5625, which blends bins 1 and 2 with
            // t = 0.5625.
            const auto q = static_cast<double> (k) * static_cast<double> (analysisSize) / static_cast<double> (period);
            // Holding lo to half - 1 keeps hi within the arrays, whose last index is half.
            const auto lo = std::min (static_cast<std::int64_t> (std::floor (q)), half - 1);
            const auto hi = lo + 1;
            const auto t = q - static_cast<double> (lo);

            const auto interpolate = [t, lo, hi] (const auto& values) { return (1.0 - t) * values[(std::size_t) lo] + t * values[(std::size_t) hi]; };
            // Power is interpolated first and the root taken afterwards, giving a magnitude that
            // follows the frames' mean power.
            const auto m0 = std::sqrt (std::max (interpolate (spectrum.power0), 0.0));
            const auto m1 = std::sqrt (std::max (interpolate (spectrum.power1), 0.0));
            const auto v = interpolate (spectrum.cross);
            // 1 when the phase difference and level ratio of the channels hold across frames, near
            // 0 when they are unrelated. The floor prevents a division by zero in silent bins.
            const auto coherence = std::clamp (std::abs (v) / std::max (m0 * m1, 1.0e-18), 0.0, 1.0);

            const auto phase0 = twoPi * random.next();
            // The shortest turn, within plus or minus pi, from phase0 to a second random phase. At
            // coherence 1 it drops out and channel 1 follows phase0 plus the measured angle; at 0
            // it applies in full and the phases are independent. Both draws happen for each bin in
            // this order, so changing their number or order changes the audio for the same region.
            const auto spread = std::remainder (twoPi * random.next() - phase0, twoPi);
            const auto phase1 = phase0 + std::arg (v) + (1.0 - coherence) * spread;

            // Fade in from 12 to 30 Hz and out towards 0.48 of the rate.
            const auto low = std::clamp ((frequency - 12.0) / 18.0, 0.0, 1.0);
            // At 44.1 kHz this is 1 up to 18522 Hz and reaches 0 at 21168 Hz.
            const auto high = std::clamp ((0.48 * rate - frequency) / (0.06 * rate), 0.0, 1.0);

            const auto place = [k, period, low, high] (std::vector<Complex>& target, double magnitude, double phase)
            {
                const auto amplitude = static_cast<float> (low * magnitude * high);
                const Complex value { amplitude * static_cast<float> (std::cos (phase)), amplitude * static_cast<float> (std::sin (phase)) };
                target[(std::size_t) k] = value;
                // The mirrored conjugate makes the inverse transform real, so the caller can read
                // just the real parts.
                target[(std::size_t) (period - k)] = std::conj (value);
            };

            place (spectrum0, m0, phase0);
            place (spectrum1, m1, phase1);
        }

        return true;
    }

    juce::String provenanceRecord (const SourceAudio& work, int frames, std::int64_t analysisSize, std::int64_t period)
    {
        juce::var previous;
        const auto parsed = readJsonText (work.provenanceJson, previous);

        auto* record = new juce::DynamicObject();
        // Takes ownership of the reference-counted record, which is freed when this goes out of
        // scope.
        const juce::var holder (record);
        record->setProperty ("type", "processed-source");
        record->setProperty ("generator", "zunor-spectral-reservoir-1");
        // Earlier provenance is nested as parsed JSON, or kept as plain text when it does not
        // parse, so it is not lost.
        record->setProperty ("sourceProvenance", parsed.wasOk() ? previous : juce::var (work.provenanceJson));
        record->setProperty ("originalName", work.sourceName);
        record->setProperty ("analysisFrames", frames);
        record->setProperty ("analysisSize", static_cast<int> (analysisSize));
        record->setProperty ("periodFrames", static_cast<int> (period));
        record->setProperty ("sampleRate", work.sampleRate);
        record->setProperty ("originalRetained", true);
        return writeJsonLine (holder);
    }
} // namespace

// Writes to the work source only in the two assignments near the end; the checks before them
// return without replacing its buffer.
bool buildSpectralReservoir (SourceAudio& work,
                             const SourceSustain& sustain,
                             const std::atomic<bool>* cancel,
                             const std::function<void (float)>& progress)
{
    const auto rate = work.sampleRate;
    const auto length = static_cast<std::int64_t> (work.buffer.getNumSamples());

    if (! std::isfinite (rate) || rate <= 0.0 || length < 2 || work.buffer.getNumChannels() < 1)
        return false;

    // The rate has no upper bound: blocks are limited before the conversion,
    // and any block longer than the region behaves like one twice its length.
    const auto blockSize = static_cast<std::int64_t> (std::clamp (std::trunc (rate * 0.01), 1.0, 2.0 * static_cast<double> (length)));
    // The level measurement gets a block no longer than the region, which also fits an int. It is
    // given no progress callback, so the first value reported here comes from analyse.
    const auto levels = measureBlockLevels (work.buffer, static_cast<int> (std::min (blockSize, length)), cancel, {});

    if (levels.empty())
        return false;

    const auto maxRms = std::max_element (levels.begin(), levels.end(), [] (const auto& a, const auto& b) { return a.rms < b.rms; })->rms;

    // Stops on near silence, before levels are compared with fractions of this maximum.
    if (maxRms < 1.0e-7)
        return false;

    // Skip the onset and the first three blocks after it.
    std::int64_t quietLead = 0;

    // The loudest block always passes this threshold, so the loop ends there at the latest.
    while (quietLead < static_cast<std::int64_t> (levels.size()) && levels[(std::size_t) quietLead].rms < 0.08 * maxRms)
        ++quietLead;

    // With 480-sample blocks and five quiet ones in front, analysis starts at (5 + 3) x 480 =
    // 3840.
    const auto analysisStart = std::min ((quietLead + 3) * blockSize, length);

    std::vector<double> steady;

    for (std::size_t i = 0; i < levels.size(); ++i)
        if (static_cast<std::int64_t> (i) * blockSize >= analysisStart && levels[i].rms >= 0.025 * maxRms)
            steady.push_back (levels[i].rms);

    // A short hit may leave nothing after its attack.
    if (steady.empty())
        for (const auto& level : levels)
            if (level.rms >= 0.08 * maxRms)
                steady.push_back (level.rms);

    if (steady.empty())
        return false;

    std::sort (steady.begin(), steady.end());
    // Upper quartile of the steady levels, so quieter stretches and a decaying tail pull the
    // target down less than a mean would. Ten levels give index 7 and one gives index 0, always in
    // range.
    const auto targetRms = steady[(3 * steady.size()) / 4];

    AverageSpectrum spectrum;

    if (! analyse (work.buffer, levels, blockSize, analysisStart, maxRms, targetRms, rate, sustain.levelling, spectrum, cancel, progress))
        return false;

    // About 2.7 s at 44.1 and 48 kHz.
    const auto periodOrder = static_cast<int> (std::clamp (std::ceil (std::log2 (2.0 * rate)), 14.0, 19.0));
    // Rounded up to a power of two for the FFT and limited to 16384 to 524288 samples. At 48 kHz,
    // log2(96000) is about 16.55, giving order 17, or 131072 samples.
    const auto period = std::int64_t { 1 } << periodOrder;
    std::vector<Complex> spectrum0 ((std::size_t) period), spectrum1 ((std::size_t) period);

    if (! synthesiseSpectra (spectrum, rate, period, spectrum0, spectrum1, cancel))
        return false;

    juce::dsp::FFT fft (periodOrder);
    std::vector<Complex> samples ((std::size_t) period);
    juce::AudioBuffer<float> reservoir (2, static_cast<int> (period));
    double sum = 0.0;
    float peak = 0.0f;

    for (int channel = 0; channel < 2; ++channel)
    {
        if (isCancelled (cancel))
            return false;

        fft.perform ((channel == 0 ? spectrum0 : spectrum1).data(), samples.data(), true);
        auto* out = reservoir.getWritePointer (channel);

        for (std::int64_t i = 0; i < period; ++i)
        {
            const auto value = samples[(std::size_t) i].real();

            // One NaN or infinity abandons the build while the source buffer is still in place.
            if (! std::isfinite (value))
                return false;

            out[i] = value;
            sum += static_cast<double> (value) * value;
            peak = std::max (peak, std::abs (value));
        }

        report (progress, 0.7f + 0.12f * static_cast<float> (channel + 1));
    }

    // Taken over both channels together, so the single gain below keeps their balance.
    const auto rmsOut = std::sqrt (sum / (2.0 * static_cast<double> (period)));

    // Keeps the two divisions below away from zero.
    if (rmsOut < 1.0e-12 || peak < 1.0e-12f)
        return false;

    // The analysed frames' level before levelling, never louder than 0.22.
    const auto wanted = std::min (std::sqrt (spectrum.levelSum / std::max (spectrum.levelCount, 1.0)), maxOutputRms);
    // The smaller gain wins, so neither limit is exceeded. With peak 4, RMS 1 and wanted 0.22, the
    // choice is between 0.235 and 0.22, and the peak ends at 0.88. With peak 5, the peak limit
    // wins at 0.188.
    const auto gain = std::min (static_cast<double> (peakLimit) / peak, wanted / rmsOut);

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* out = reservoir.getWritePointer (channel);

        for (std::int64_t i = 0; i < period; ++i)
            out[i] = static_cast<float> (out[i] * gain);
    }

    work.provenanceJson = provenanceRecord (work, spectrum.frames, std::int64_t { 1 } << spectrum.order, period);
    work.buffer = std::move (reservoir);

    // A cancel seen here still returns false although the provenance and buffer have already been
    // replaced.
    if (isCancelled (cancel))
        return false;

    report (progress, 1.0f);
    return true;
}
} // namespace zunor
