/*
 * Turns a trimmed region of a recording into playable stereo material, working on a copy
 * throughout. prepareSustainSource wraps prepare, which checks the input, copies and maybe
 * reverses the region, and measures its block levels. With sustain off the copy is returned at
 * that point; method 1 hands it to the spectral reservoir; otherwise it is levelled, its end is
 * blended into its start and its peak is limited. The order matters, since the gains come from the
 * measured levels and the loop search compares levelled audio. Failure and cancellation both
 * surface as an empty result.
 */
#include "engine/generators/SustainSource.h"

#include "engine/generators/SpectralReservoir.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace zunor
{
namespace
{
    constexpr float peakLimit = 0.94f;
    constexpr int levellingPollInterval = 2048;
    constexpr int loopSearchPollInterval = 256;
    constexpr int loopMatchPoints = 64;

    bool isCancelled (const std::atomic<bool>* cancel) noexcept
    {
        return cancel != nullptr && cancel->load();
    }

    // Calling an empty std::function would throw std::bad_function_call, which
    // prepareSustainSource does not catch.
    void report (const std::function<void (float)>& progress, float value)
    {
        if (progress)
            progress (value);
    }

    // Truncates a length in samples that is derived from the sample rate. The
    // rate has no upper bound, so the value is clamped before the conversion
    // rather than risking an out-of-range cast; lengths above the limit act
    // like the limit wherever they are used.
    std::int64_t truncatedLength (double samples, std::int64_t limit) noexcept
    {
        return static_cast<std::int64_t> (std::clamp (std::trunc (samples), 0.0, static_cast<double> (limit)));
    }

    // Yields two channels whatever the source has: mono is doubled, as both passes pick channel 0,
    // and channels past the second are dropped. The caller keeps start + count within the source.
    void copyRegion (const juce::AudioBuffer<float>& from, int start, int count, juce::AudioBuffer<float>& to)
    {
        to.setSize (2, count);

        if (from.hasBeenCleared())
        {
            to.clear();
            return;
        }

        const auto lastChannel = from.getNumChannels() - 1;

        for (int channel = 0; channel < 2; ++channel)
            to.copyFrom (channel, 0, from, std::min (channel, lastChannel), start, count);
    }

    // Centres each channel on its own mean. count must be above zero because it divides the sum.
    void removeDcOffset (juce::AudioBuffer<float>& buffer) noexcept
    {
        const auto count = buffer.getNumSamples();

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            auto* data = buffer.getWritePointer (channel);
            double sum = 0.0;

            for (int i = 0; i < count; ++i)
                sum += data[i];

            const auto mean = sum / count;

            for (int i = 0; i < count; ++i)
                data[i] = static_cast<float> (data[i] - mean);
        }
    }

    // Per-block gains pulling every block towards the level of the louder
    // blocks; empty when the region is silent.
    std::vector<float> levellingGains (const BlockLevelList& levels, float levelling)
    {
        std::vector<double> sorted;
        sorted.reserve (levels.size());

        for (const auto& level : levels)
            sorted.push_back (level.rms);

        std::sort (sorted.begin(), sorted.end());
        // The upper quartile rather than the maximum, so a single loud attack does not set the
        // target: with 8 blocks it is index 6, the second loudest. The list must not be empty; one
        // block gives index 0.
        const auto target = sorted[(3 * sorted.size()) / 4];

        if (target < 1.0e-7)
            return {};

        std::vector<float> gains;
        gains.reserve (levels.size());

        for (const auto& level : levels)
        {
            // Near-silent blocks are left alone rather than pumped up.
            const auto full = level.rms <= target * 0.01 ? 1.0 : std::clamp (target / level.rms, 0.25, 4.0);
            // The exponent scales the correction in dB: a block at a quarter of the target has a
            // full gain of 4, which a levelling of 0.5 turns into 2 and a levelling of 0 into 1.
            // The near-silent case above also avoids dividing by a zero rms.
            gains.push_back (static_cast<float> (std::pow (full, static_cast<double> (levelling))));
        }

        const auto m = gains.size();

        // Smooths sudden gain steps. A forward pass alone would delay each change, and the
        // backward pass offsets that: gains of 1 and 4 become 1 and 2.5, then 1.75 and 2.5.
        for (int pass = 0; pass < 3; ++pass)
        {
            for (std::size_t i = 1; i < m; ++i)
                gains[i] = (gains[i - 1] + gains[i]) * 0.5f;

            for (std::size_t i = m - 1; i-- > 0;)
                gains[i] = (gains[i + 1] + gains[i]) * 0.5f;
        }

        return gains;
    }

    // Interpolates between block gains so the level does not step at block edges. blockSize has to
    // be the one the levels were measured with, or the gains drift away from their blocks. A
    // cancelled run leaves the buffer partly scaled, so the caller must discard it.
    bool applyGains (juce::AudioBuffer<float>& buffer,
                     const std::vector<float>& gains,
                     std::int64_t blockSize,
                     const std::atomic<bool>* cancel,
                     const std::function<void (float)>& progress)
    {
        const auto count = buffer.getNumSamples();
        const auto last = static_cast<std::int64_t> (gains.size()) - 1;
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        for (int s = 0; s < count; ++s)
        {
            if (s % levellingPollInterval == 0)
            {
                if (isCancelled (cancel))
                    return false;

                report (progress, 0.35f + 0.4f * static_cast<float> (static_cast<double> (s) / count));
            }

            // Block centres sit half a block in.
            const auto p = std::max (static_cast<double> (s) / static_cast<double> (blockSize) - 0.5, 0.0);
            // With blocks of 1000 samples, sample 500 gives p = 0 and takes gain 0 alone, and
            // sample 1000 gives p = 0.5, halfway between gains 0 and 1. Past the last centre both
            // indices stop at the last gain, which then holds.
            const auto whole = std::floor (p);
            const auto i0 = std::min (static_cast<std::int64_t> (whole), last);
            const auto i1 = std::min (i0 + 1, last);
            const auto g0 = static_cast<double> (gains[(std::size_t) i0]);
            const auto gain = g0 + (p - whole) * (static_cast<double> (gains[(std::size_t) i1]) - g0);

            left[s] = static_cast<float> (left[s] * gain);
            right[s] = static_cast<float> (right[s] * gain);
        }

        return true;
    }

    // The loop length near the nominal one whose tail best matches the head,
    // judged on a few spread points; 0 when the region is too short to loop.
    // Negative when cancelled.
    std::int64_t findLoopLength (const juce::AudioBuffer<float>& buffer,
                                 double sampleRate,
                                 float loopMs,
                                 const std::atomic<bool>* cancel)
    {
        const auto count = static_cast<std::int64_t> (buffer.getNumSamples());
        const auto quarter = count / 4;
        // No loop exceeds a quarter of the region, which leaves crossFadeLoop the two lengths it
        // needs. Under four samples the quarter is 0, no candidate is tried and 0 is returned.
        const auto nominalLength = truncatedLength (static_cast<double> (loopMs) * sampleRate * 0.001, quarter);
        const auto nominal = std::min (std::max<std::int64_t> (1, nominalLength), quarter);
        // Searches up to 20 ms either side: at 48000 Hz a nominal length of 24000 gives a radius
        // of 960.
        const auto radius = std::min (truncatedLength (sampleRate * 0.02, quarter), nominal / 2);

        std::int64_t best = nominal;
        double bestScore = -2.0;

        for (auto length = std::max<std::int64_t> (1, nominal - radius); length <= std::min (nominal + radius, quarter); ++length)
        {
            if (length % loopSearchPollInterval == 0 && isCancelled (cancel))
                return -1;

            double headTail = 0.0, headHead = 0.0, tailTail = 0.0;

            for (int channel = 0; channel < 2; ++channel)
            {
                const auto* x = buffer.getReadPointer (channel);

                for (std::int64_t k = 0; k < loopMatchPoints; ++k)
                {
                    const auto q = std::min (k * length / loopMatchPoints, length - 1);
                    const auto head = static_cast<double> (x[q]);
                    // These are the sample pairs crossFadeLoop later blends at the same offset, so
                    // a high score predicts a fade with little cancellation.
                    const auto tail = static_cast<double> (x[count - length + q]);
                    headTail += head * tail;
                    headHead += head * head;
                    tailTail += tail * tail;
                }
            }

            // Normalised correlation between -1 and 1, independent of level. The floor avoids a
            // division by zero when head or tail is silent, and the match is then 0.
            const auto match = headTail / std::sqrt (std::max (tailTail * headHead, 1.0e-18));
            const auto offset = static_cast<double> (std::abs (length - nominal));
            // A length at the edge of the search loses 0.12, so it must match clearly better than
            // the nominal one to win. Even the lowest score, about -1.12, beats the initial -2.
            const auto score = match - 0.12 * offset / static_cast<double> (std::max<std::int64_t> (radius, 1));

            if (score > bestScore)
            {
                bestScore = score;
                best = length;
            }
        }

        return best;
    }

    // Drops the first `length` samples and blends the region's end into them,
    // so the result ends by running into the sample before its own start.
    juce::AudioBuffer<float> crossFadeLoop (const juce::AudioBuffer<float>& region, int length)
    {
        const auto count = region.getNumSamples();
        juce::AudioBuffer<float> out (2, count - length);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* x = region.getReadPointer (channel);
            auto* y = out.getWritePointer (channel);
            std::copy (x + length, x + count, y);

            for (int k = 1; k <= length; ++k)
            {
                // With 1000 samples and a length of 100, the output holds 900 samples and j runs
                // from 800 to 899. The last one becomes x[99] in full, and playback wraps to y[0],
                // which is x[100]. count must be at least twice length, or j would start below
                // zero.
                const auto j = count - 2 * length + k - 1;
                const auto u = static_cast<double> (k) / length;
                const auto w = u * u * (3.0 - 2.0 * u);
                y[j] = static_cast<float> (w * x[k - 1] + (1.0 - w) * y[j]);
            }
        }

        return out;
    }

    // Only turns down: a peak of 1.88 gets a gain of 0.5, the same for all channels so their
    // balance stays. Levelling can raise a block up to fourfold, which is why this runs after it.
    void limitPeak (juce::AudioBuffer<float>& buffer) noexcept
    {
        const auto peak = buffer.getMagnitude (0, buffer.getNumSamples());

        if (peak <= peakLimit)
            return;

        const auto gain = static_cast<double> (peakLimit) / peak;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            auto* data = buffer.getWritePointer (channel);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
                data[i] = static_cast<float> (data[i] * gain);
        }
    }
} // namespace

// Cancellation and a non-finite sample give the same empty list, so a caller that must tell them
// apart has to look at the flag again.
BlockLevelList measureBlockLevels (const juce::AudioBuffer<float>& buffer,
                                   int blockSize,
                                   const std::atomic<bool>* cancel,
                                   const std::function<void (float)>& progress)
{
    const auto n = buffer.getNumSamples();
    const auto channels = buffer.getNumChannels();

    if (n < 2 || channels < 1)
        return {};

    const auto block = std::max (1, blockSize);
    BlockLevelList levels;
    levels.reserve ((std::size_t) ((n - 1) / block + 1));

    // Comparing n - s with block keeps s + block from overflowing int when blocks are very large.
    // 1000 samples in blocks of 400 give 0 to 400, 400 to 800 and 800 to 1000.
    for (int s = 0; s < n; s = (n - s > block ? s + block : n))
    {
        if (isCancelled (cancel))
            return {};

        const auto e = n - s > block ? s + block : n;
        double sum = 0.0;
        double peak = 0.0;

        for (int channel = 0; channel < channels; ++channel)
        {
            const auto* data = buffer.getReadPointer (channel);

            for (int i = s; i < e; ++i)
            {
                const auto value = static_cast<double> (data[i]);

                if (! std::isfinite (value))
                    return {};

                sum += value * value;
                peak = std::max (peak, std::abs (value));
            }
        }

        // The divisor is the block's real sample count, so a short last block does not read as
        // quieter.
        levels.push_back ({ std::sqrt (sum / (static_cast<double> (e - s) * channels)), peak });
        report (progress, static_cast<float> (static_cast<double> (e) / n));
    }

    return levels;
}

namespace
{
    std::shared_ptr<SourceAudio> prepare (const SourceAudio& source,
                                          const LayerSettings& layer,
                                          const std::atomic<bool>* cancel,
                                          const std::function<void (float)>& progress)
    {
        const auto n = source.buffer.getNumSamples();
        const auto rate = source.sampleRate;

        if (n < 2 || source.buffer.getNumChannels() < 1 || ! std::isfinite (rate) || rate < 8000.0)
            return {};

        if (! std::isfinite (layer.trimStart) || ! std::isfinite (layer.trimEnd)
            || layer.trimStart < 0.0f || layer.trimEnd > 1.0f || ! (layer.trimStart < layer.trimEnd))
            return {};

        if (isCancelled (cancel))
            return {};

        // The products are formed in single precision, as the stored trims are;
        // they are limited before the conversion because float(n) may round above n.
        const auto length = static_cast<float> (n);
        const auto startAt = static_cast<double> (std::floor (length * layer.trimStart));
        const auto endAt = static_cast<double> (std::ceil (length * layer.trimEnd));
        // 1000 samples trimmed from 0.25 to 0.5 give 250 to 500. The limits leave at least one
        // sample, though measureBlockLevels goes on to refuse a region of one.
        const auto start = static_cast<int> (std::clamp (startAt, 0.0, static_cast<double> (n - 1)));
        const auto end = static_cast<int> (std::clamp (endAt, static_cast<double> (start + 1), static_cast<double> (n)));
        const auto count = end - start;

        auto result = std::make_shared<SourceAudio>();
        result->sampleRate = rate;
        result->sourceName = source.sourceName;
        result->provenanceJson = source.provenanceJson;
        result->protectedAssetId = source.protectedAssetId;
        copyRegion (source.buffer, start, count, result->buffer);

        if (layer.reverse)
            result->buffer.reverse (0, count);

        const auto sustain = sanitiseSourceSustain (sourceSustainOf (layer));

        // Has to precede the measurement, or a constant offset would count as loudness and skew
        // the gains.
        if (sustain.enabled)
            removeDcOffset (result->buffer);

        // Runs with sustain off as well: it is what rejects non-finite audio.
        const auto blockSize = std::max<std::int64_t> (1, truncatedLength (rate * 0.025, count));
        std::function<void (float)> analysisProgress;

        // Measuring takes the first 35 percent of the progress range, and applyGains carries on
        // from there towards 75. Capturing by reference works because the wrapper is used only
        // during this call.
        if (progress)
            analysisProgress = [&progress] (float fraction) { progress (0.35f * fraction); };

        const auto levels = measureBlockLevels (result->buffer, static_cast<int> (blockSize), cancel, analysisProgress);

        if (levels.empty())
            return {};

        // With sustain off the region leaves here with its DC offset, levels and peak untouched.
        if (! sustain.enabled)
        {
            report (progress, 1.0f);
            return result;
        }

        if (sustain.method == 1)
            return buildSpectralReservoir (*result, sustain, cancel, progress) ? result : nullptr;

        const auto gains = levellingGains (levels, sustain.levelling);

        if (gains.empty() || ! applyGains (result->buffer, gains, blockSize, cancel, progress))
            return {};

        const auto loopLength = findLoopLength (result->buffer, rate, sustain.loopMs, cancel);

        // Negative means cancelled; 0 means too short to loop, and such a region goes on without a
        // fade.
        if (loopLength < 0)
            return {};

        if (loopLength > 0)
            result->buffer = crossFadeLoop (result->buffer, static_cast<int> (loopLength));

        limitPeak (result->buffer);

        if (isCancelled (cancel))
            return {};

        report (progress, 1.0f);
        return result;
    }
} // namespace

std::shared_ptr<SourceAudio> prepareSustainSource (const SourceAudio& source,
                                                   const LayerSettings& layer,
                                                   const std::atomic<bool>* cancel,
                                                   const std::function<void (float)>& progress)
{
    // Failure is reported by an empty result, also when a long region
    // does not fit in memory.
    try
    {
        return prepare (source, layer, cancel, progress);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}
} // namespace zunor
