/*
 * Searches a recording for the stretch that sustains best and reports it as trim fractions with a
 * method and a sentence. It takes block levels from measureBlockLevels, derives a reference level
 * from them and lets scoreWindow rate windows of up to five lengths at each start position. The
 * best window without a near-silent block wins; when none qualifies, the span from the first to
 * the last audible block is suggested with spectral sustain. Sources under 120 ms skip the search.
 */
#include "engine/generators/SustainSuggestion.h"

#include "engine/generators/SustainSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zunor
{
namespace
{
    constexpr double blockSeconds = 0.025;
    // At 25 ms a block these are 0.65, 1.2, 2.4, 4.8 and 8 seconds.
    constexpr std::array<std::size_t, 5> windowBlocks { 26, 48, 96, 192, 320 };
    constexpr double analysisShare = 0.35;
    // Marks that no window has qualified. It is assigned and not computed, so the exact comparison
    // with it later is reliable.
    constexpr double noBest = -1.0e10;

    bool isCancelled (const std::atomic<bool>* cancel) noexcept
    {
        return cancel != nullptr && cancel->load();
    }

    void report (const std::function<void (float)>& progress, double value)
    {
        if (progress)
            progress (static_cast<float> (value));
    }

    // Levels and crests enter the score as single-precision dB, which decides
    // near ties between windows.
    float toDb (double value) noexcept
    {
        return static_cast<float> (20.0 * std::log10 (value));
    }

    struct BlockDb
    {
        float level = 0.0f;
        float crest = 0.0f;
    };

    struct Window
    {
        std::size_t start = 0;
        std::size_t end = 0;
        double sd = 0.0;
        double score = noBest;
    };

    SustainSuggestion refusal (const char* sentence, bool cancelled = false)
    {
        SustainSuggestion result;
        result.cancelled = cancelled;
        result.explanation = sentence;
        return result;
    }

    double referenceLevel (const BlockLevelList& levels)
    {
        std::vector<double> sorted;
        sorted.reserve (levels.size());

        for (const auto& level : levels)
            sorted.push_back (level.rms);

        std::sort (sorted.begin(), sorted.end());
        // Index 8 of 10 blocks. If that block is silent because most of the recording is, 8
        // percent of the loudest block takes over: a single block at 0.5 among silent ones gives
        // 0.04.
        const auto percentile = sorted[(4 * sorted.size()) / 5];
        return std::max (0.08 * sorted.back(), percentile);
    }

    // The terms trade off against each other: doubling the length adds 2.3 * ln 2, about 1.6,
    // which 0.8 dB more deviation cancels. Being louder than the reference earns nothing, so
    // length and evenness decide among loud windows. start + length must stay within the list.
    double scoreWindow (const BlockLevelList& levels,
                        const std::vector<BlockDb>& db,
                        std::size_t start,
                        std::size_t length,
                        double ref,
                        float refDb,
                        double& sd,
                        double& minimumRms) noexcept
    {
        double sum = 0.0;
        double squares = 0.0;
        double crestExcess = 0.0;
        double rmin = levels[start].rms;
        std::size_t quiet = 0;
        std::size_t jumps = 0;

        for (auto b = start; b < start + length; ++b)
        {
            const double level = db[b].level;
            sum += level;
            squares += level * level;
            crestExcess += std::max (static_cast<double> (db[b].crest) - 12.0, 0.0);
            rmin = std::min (rmin, levels[b].rms);

            if (levels[b].rms < 0.2 * ref)
                ++quiet;

            // The first block has no predecessor inside the window, so a jump leading into the
            // window costs nothing.
            if (b > start && std::abs (level - static_cast<double> (db[b - 1].level)) > 5.0)
                ++jumps;
        }

        const auto count = static_cast<double> (length);
        const auto mean = sum / count;
        sd = std::sqrt (std::max (squares / count - mean * mean, 0.0));
        minimumRms = rmin;

        return 0.35 * std::min (mean - static_cast<double> (refDb), 0.0)
             + 2.3 * std::log (count)
             - 2.0 * sd
             - crestExcess / count
             - 12.0 * static_cast<double> (quiet) / count
             - 4.0 * static_cast<double> (jumps) / count;
    }
} // namespace

SustainSuggestion suggestSustainRegion (const SourceAudio& source,
                                        const std::atomic<bool>* cancel,
                                        const std::function<void (float)>& progress)
{
    const auto n = static_cast<std::int64_t> (source.buffer.getNumSamples());
    const auto sr = source.sampleRate;

    if (! std::isfinite (sr) || sr < 8000.0 || static_cast<double> (n) < sr * 0.02)
        return refusal ("Choose an audible recording longer than 20 ms.");

    // A block longer than the source measures the same single block; the
    // clamp keeps the conversion of an unbounded rate in range.
    const auto blockSize = static_cast<int> (std::clamp (std::trunc (sr * blockSeconds), 1.0, static_cast<double> (std::max<std::int64_t> (n, 1))));

    std::function<void (float)> analysisProgress;

    if (progress)
        analysisProgress = [&progress] (float fraction) { progress (static_cast<float> (analysisShare * fraction)); };

    const auto levels = measureBlockLevels (source.buffer, blockSize, cancel, analysisProgress);

    // An empty list has more than one cause, so the flag is read again to label a cancelled run as
    // such.
    if (levels.empty())
        return refusal ("No finite audio to analyse.", isCancelled (cancel));

    const auto ref = referenceLevel (levels);

    if (ref < 1.0e-7)
        return refusal ("This recording is silent. Choose audible source material.");

    // The default trims of 0 and 1 stay, so the whole hit is offered.
    if (static_cast<double> (n) < sr * 0.12)
    {
        SustainSuggestion hit;
        hit.method = 1;
        hit.found = true;
        hit.explanation = "Short hit / spectral sustain keeps its colour without repeating the attack. Original recording is retained.";
        report (progress, 1.0);
        return hit;
    }

    const auto m = levels.size();
    std::vector<BlockDb> db (m);

    for (std::size_t b = 0; b < m; ++b)
    {
        // The floors of 1e-9, or -180 dB, keep log10 away from zero in silent blocks.
        const auto rms = std::max (levels[b].rms, 1.0e-9);
        db[b] = { toDb (rms), toDb (std::max (levels[b].peak / rms, 1.0e-9)) };
    }

    const auto refDb = toDb (std::max (ref, 1.0e-9));
    Window best;

    for (std::size_t done = 0; done < windowBlocks.size(); ++done)
    {
        // With 40 blocks the lengths are 26 and then 40 four times. The repeats score the same as
        // the first, and the strict comparison below keeps the earlier find.
        const auto length = std::min (m, windowBlocks[done]);

        for (std::size_t start = 0; start + length <= m; ++start)
        {
            if (isCancelled (cancel))
            {
                SustainSuggestion stopped;
                stopped.cancelled = true;
                return stopped;
            }

            double sd = 0.0;
            double rmin = 0.0;
            const auto score = scoreWindow (levels, db, start, length, ref, refDb, sd, rmin);

            // One block at or below 2 percent of the reference, about 34 dB down, rules a window
            // out whatever its score.
            if (rmin > 0.02 * ref && score > best.score)
                best = { start, start + length, sd, score };
        }

        report (progress, analysisShare + (1.0 - analysisShare) * static_cast<double> (done + 1) / static_cast<double> (windowBlocks.size()));
    }

    SustainSuggestion result;

    if (best.score == noBest)
    {
        const auto threshold = 0.08 * ref;
        const auto audible = [threshold] (const BlockLevel& level) { return ! (level.rms < threshold); };
        const auto first = std::find_if (levels.begin(), levels.end(), audible);

        if (first == levels.end())
            return refusal ("No audible material found. Move the trim handles manually.");

        // The backward search covers blocks down to and including first. rend - last gives the
        // index after the found block: with the last audible block at index 7, the end is 8.
        const auto last = std::find_if (levels.rbegin(), std::make_reverse_iterator (first), audible);
        best.start = static_cast<std::size_t> (first - levels.begin());
        best.end = static_cast<std::size_t> (levels.rend() - last);
        best.sd = 0.0;
        result.method = 1;
    }

    const auto block = static_cast<std::int64_t> (blockSize);
    const auto length = static_cast<double> (n);
    // With 480000 samples, blocks of 1200 and a window from 100 to 196, the trims are 0.25 and
    // 0.49. The end is capped at n because the last block may be short.
    result.trimStart = static_cast<float> (static_cast<double> (static_cast<std::int64_t> (best.start) * block) / length);
    result.trimEnd = static_cast<float> (static_cast<double> (std::min (static_cast<std::int64_t> (best.end) * block, n)) / length);
    result.levelVariationDb = static_cast<float> (best.sd);
    result.found = true;

    // Under 0.8 s of source, or with more than 3 dB of variation, the found region is kept but
    // levelling and loop give way to the spectral method.
    if (length < 0.8 * sr || result.levelVariationDb > 3.0f)
        result.method = 1;

    if (result.method == 1)
    {
        result.explanation = "Suggested spectral sustain / removes repeating attacks and quiet gaps. Adjust the source region before applying.";
    }
    else
    {
        const auto seconds = static_cast<double> (result.trimEnd - result.trimStart) * length / sr;
        result.explanation = "Suggested " + juce::String (seconds, 2) + " s / level variation "
                           + juce::String (static_cast<double> (result.levelVariationDb), 1) + " dB. Adjust the handles before applying.";
    }

    return result;
}
} // namespace zunor
