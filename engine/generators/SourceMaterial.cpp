/*
 * Turns source regions into cleaned two-channel material at the render rate and keeps it in a
 * table, so that layers with equal settings share one read. A lookup turns the trim fractions into
 * sample positions and searches by those, the source's address and the reverse and sustain
 * settings. On a miss the region, or the sustained form of the source, is folded to two channels,
 * freed of its mean and resampled, and its RMS is stored beside it. The cancel flag is polled in
 * the long loops and again before a row is appended. Level pyramids are built later, from a stored
 * row's channels.
 */
#include "engine/generators/SourceMaterial.h"

#include "engine/generators/SustainSource.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zunor
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float sampleLimit = 16.0f;

bool isCancelled (const std::atomic<bool>* cancel) noexcept
{
    // A null flag means the work cannot be cancelled. Relaxed order is enough here because a late
    // sighting of the flag merely costs one more block of work.
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

float cleanSample (float x) noexcept
{
    // The finite test has to come before the clamp: a NaN would pass through std::clamp unchanged,
    // and a single one would turn the channel's mean, and so every sample of it, into NaN.
    return std::isfinite (x) ? std::clamp (x, -sampleLimit, sampleLimit) : 0.0f;
}

void removeMean (std::vector<float>& x) noexcept
{
    if (x.empty())
        return;

    // Summed in double so that small samples still count against a large running total in a long
    // region.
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
    // Both channels must have the same length and hold at least one sample, since the clamp to
    // 0..d - 1 below needs a valid range. readSourceRegion returns before this point when the
    // region is empty.
    const auto d = static_cast<std::int64_t> (input[0].size());
    const auto m = sourceRate / rate;
    // The cut-off as a fraction of the source's Nyquist frequency, lowered when the rate drops so
    // that content above the new Nyquist is filtered out. From 96 kHz to 48 kHz, m is 2, t is 0.47
    // and u is ceil (34.04) = 35 taps a side; when the rate rises, t stays at 0.94 and u is 18.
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
        // The 2u taps run from c - u + 1 to c + u, so their distances from b lie within -u..u,
        // exactly one period of the raised-cosine window, which falls to zero at both ends.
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
            // At the centre tap sin (pi x) / (pi x) would be 0 / 0, so its limit of 1 is used.
            const auto s = std::abs (x) < 1.0e-9 ? 1.0 : sinSinc / (pi * x);
            const auto weight = (0.5 + 0.5 * cosWindow) * t * s;
            // Taps beyond either end repeat the edge sample.
            const auto k = static_cast<std::size_t> (std::clamp<std::int64_t> (dIndex, 0, d - 1));

            sum0 += weight * static_cast<double> (in0[k]);
            sum1 += weight * static_cast<double> (in1[k]);
            weightSum += weight;

            // The angle-sum formulas need the old sine and the old cosine together, so the new
            // sine waits in a temporary until the cosine has been advanced.
            const auto nextSinSinc = sinSinc * sincRotation[0] + cosSinc * sincRotation[1];
            cosSinc = cosSinc * sincRotation[0] - sinSinc * sincRotation[1];
            sinSinc = nextSinSinc;

            const auto nextSinWindow = sinWindow * windowRotation[0] + cosWindow * windowRotation[1];
            cosWindow = cosWindow * windowRotation[0] - sinWindow * windowRotation[1];
            sinWindow = nextSinWindow;
        }

        // Dividing by the weights actually summed gives a constant input a gain of one at every
        // fractional position.
        const auto divisor = weightSum > 1.0e-9 ? weightSum : 1.0e-9;
        output[0][static_cast<std::size_t> (a)] = static_cast<float> (sum0 / divisor);
        output[1][static_cast<std::size_t> (a)] = static_cast<float> (sum1 / divisor);
    }

    return output;
}
} // namespace

bool engineReadsSource (std::int32_t engine) noexcept
{
    // Unsigned arithmetic makes this false for engines 3 and 5 alone: 3 gives 0 and 5 gives 2,
    // which the mask clears, while 4 gives 1 and 0 wraps to a large value.
    return ((static_cast<std::uint32_t> (engine) - 3u) & ~2u) != 0u;
}

//==============================================================================
MaterialChannels readSourceRegion (const SourceAudio& source, double renderSampleRate, const std::atomic<bool>* cancel,
                                   std::int32_t startSample, std::int32_t endSample, bool reverse)
{
    const auto& buffer = source.buffer;
    const auto sourceChannels = buffer.getNumChannels();
    const auto start = std::clamp (startSample, 0, buffer.getNumSamples());
    // The lower bound is the clamped start, so a reversed or out-of-range request gives an empty
    // region rather than a negative length.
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
        // Even channels feed the first side and odd ones the second. Three channels give feeds of
        // 2 and 1, so each side is later divided by its own count.
        const auto c = static_cast<std::size_t> (j % 2);
        auto& out = folded[c];
        ++feeds[c];

        for (std::size_t k = 0; k < d; ++k)
        {
            if (k % 8192 == 0 && isCancelled (cancel))
                return {};

            // With start 10 and end 14, reverse reads 13, 12, 11, 10.
            const auto index = reverse ? static_cast<std::size_t> (end) - 1 - k : static_cast<std::size_t> (start) + k;
            out[k] += cleanSample (in[index]);
        }
    }

    // A mono source fed the first side alone, so the second takes a copy; its feed count of 0 is
    // raised to 1 below.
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
    // For 10 samples, trims of 0.25 and 0.75 give floor (2.5) = 2 and ceil (7.5) = 8, and trims of
    // 0.5 and 0.5 give 5 and 6. Start stops at n - 1, which keeps start + 1 within n and the
    // second clamp valid. An empty source yields 0 and 1, which readSourceRegion cuts back to
    // nothing.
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
    // Sources are told apart by address, and trims by the sample positions they give, so slightly
    // different fractions can still share a row.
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

        // The sustained buffer is read whole and forwards. The row still records the original
        // source, trim and reverse flag, because later lookups compare those.
        channels = readSourceRegion (*sustained, renderSampleRate, cancel, 0, sustained->buffer.getNumSamples(), false);
    }
    else
    {
        channels = readSourceRegion (source, renderSampleRate, cancel, startSample, endSample, layer.reverse);
    }

    // The channels cannot show whether the read was cancelled, since an empty region also gives
    // two empty vectors, so the flag itself is asked.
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
    // Callers get an index because a later push_back may move the rows and leave references to
    // them dangling; that holds for the result of sourceLevelsFor too.
    entryIndex = entries.size() - 1;
    return SourceMaterialLookup::added;
}

const SourceLevels& sourceLevelsFor (SourceMaterialEntry& entry, std::int32_t resamplerRevision,
                                     const std::atomic<bool>* cancel)
{
    const auto fine = resamplerRevision >= 2;
    auto& levels = fine ? entry.fineLevels : entry.coarseLevels;

    // Emptiness marks a pyramid as not built, so a build that gives nothing is tried again on the
    // next call.
    if (levels.empty())
        levels = buildSourceLevels (entry.channels, cancel, fine);

    return levels;
}
} // namespace zunor
