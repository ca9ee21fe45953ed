/*
 * Fills a stereo layer by moving one play position through filtered levels of the source material,
 * at a speed taken from the pitch lane, and loops it with a crossfade. Positions and loop lengths
 * are counted in full-rate samples, whichever level is read. Two paths share the start position,
 * the speed formula and the wrapping step: revisions from 2 gather positions into stretches and
 * read them in runs, earlier ones read sample by sample with linear interpolation. The position
 * carries over from each sample to the next, so samples must be worked out in order.
 */
#include "engine/generators/SamplerGenerator.h"

#include "engine/LayerUtilities.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zunor
{
namespace
{
// One channel of a coarse level (scale 2^level) at play position p in level-0
// samples, faded into the loop's start while p lies past the loop length.
float readCoarseLooped (const std::vector<float>& channel, double p, double scale, double loopLength, double fade) noexcept
{
    // A level holds one sample for each `scale` samples of the material: position 3000 is read at
    // 750 when scale is 4.
    auto v = readMirrored (channel, p / scale);

    // Testing the fade also keeps the division below from a zero divisor, which empty material
    // would give.
    if (fade > 0.0 && p >= loopLength)
    {
        const auto f = (p - loopLength) / fade;
        v = static_cast<float> (static_cast<double> (readMirrored (channel, (p - loopLength) / scale)) * f
                                + (1.0 - f) * static_cast<double> (v));
    }

    return v;
}
} // namespace

bool generateSamplerLayer (juce::AudioBuffer<float>& layer,
                           SourceMaterialEntry& entry,
                           std::int32_t resamplerRevision,
                           const EffectiveLayerValues& values,
                           LayerLanes& lanes,
                           const LayerGeneration& generation)
{
    const auto& levels = sourceLevelsFor (entry, resamplerRevision, generation.cancel);

    // buildSourceLevels returns the levels finished so far when it is cancelled, so the flag is
    // tested before any level is used.
    if (generation.cancelRequested())
        return false;

    // Nothing to play counts as done, not as cancelled, and leaves the buffer as the caller passed
    // it.
    if (layer.getNumChannels() < 2 || levels.empty())
        return true;

    const bool fine = resamplerRevision >= 2;
    const auto topLevel = static_cast<int> (levels.levels.size()) - 1;
    const auto length = layer.getNumSamples();
    const auto materialLength = static_cast<double> (entry.channels[0].size());
    // The quarter limit matters for short material: 1000 samples at 48 kHz give a fade of 250
    // instead of 1680, and a loop length of 750.
    const auto fade = std::min (generation.sampleRate * 0.035, materialLength * 0.25);
    // At least 1 because moveOn takes a remainder by it.
    const auto loopLength = std::max (materialLength - fade, 1.0);
    const auto rise = static_cast<double> (values.pitchRise);
    const auto offset = static_cast<double> (values.pitchOffset);

    auto* left = layer.getWritePointer (0);
    auto* right = layer.getWritePointer (1);
    auto& pitch = lanes[pitchLane];

    auto state = generatorRandomState (values.seed, samplerSeedMix);
    // A motion of 0 starts at the first sample whatever the seed.
    auto position = static_cast<double> (nextUnitRandom (state)) * loopLength * 0.3 * static_cast<double> (values.motion);

    const auto ratioAt = [&] (int i)
    {
        // The sum is in semitones: 12 doubles the speed and -12 halves it.
        return std::exp2 ((rise * static_cast<double> (pitch.valueAt (static_cast<std::size_t> (i))) + offset) / 12.0);
    };

    const auto moveOn = [&] (double ratio)
    {
        position += ratio;

        // The crossfade has by now reached the sample `fade` after the start, so play goes on from
        // there without a jump. With length 1000 and fade 250, position 1002 becomes 252, the
        // place the wrapped read had come to. The remainder covers steps longer than the loop.
        if (position >= materialLength)
            position = std::fmod (position - materialLength, loopLength) + fade;
    };

    if (fine)
    {
        // The play position moves on sample by sample; the reads of a
        // stretch of samples, and those of its crossfade from the loop's
        // start, then go through the pyramid together.
        constexpr int stretch = 256;
        // Left uninitialised: a stretch reads only the entries it has just written, `count` or
        // `crossfades` of them.
        std::array<double, stretch> positions, ratios, wrappedPositions, wrappedRatios;
        std::array<float, stretch> a, b, wrappedA, wrappedB, weights;
        std::array<int, stretch> wrappedAt;

        for (int from = 0; from < length; from += stretch)
        {
            // Stretches start on every 4096th sample.
            if (from % 4096 == 0)
            {
                if (generation.cancelRequested())
                    return false;

                generation.reportProgress (static_cast<double> (from) / static_cast<double> (length));
            }

            const auto count = std::min (stretch, length - from);
            std::size_t crossfades = 0;

            for (int j = 0; j < count; ++j)
            {
                const auto ratio = ratioAt (from + j);
                positions[static_cast<std::size_t> (j)] = position;
                ratios[static_cast<std::size_t> (j)] = ratio;

                if (fade > 0.0 && position >= loopLength)
                {
                    // Crossfaded samples are packed to the front for one run; wrappedAt keeps the
                    // sample each belongs to.
                    wrappedAt[crossfades] = j;
                    wrappedPositions[crossfades] = position - loopLength;
                    wrappedRatios[crossfades] = ratio;
                    // Rises from 0 at loopLength towards 1 at the end of the material: 0.5 at
                    // position 875 with loop length 750 and fade 250.
                    weights[crossfades] = static_cast<float> ((position - loopLength) / fade);
                    ++crossfades;
                }

                moveOn (ratio);
            }

            levels.readRun (positions.data(), ratios.data(), static_cast<std::size_t> (count), a.data(), b.data());
            levels.readRun (wrappedPositions.data(), wrappedRatios.data(), crossfades, wrappedA.data(), wrappedB.data());

            for (std::size_t c = 0; c < crossfades; ++c)
            {
                const auto j = static_cast<std::size_t> (wrappedAt[c]);
                a[j] += (wrappedA[c] - a[j]) * weights[c];
                b[j] += (wrappedB[c] - b[j]) * weights[c];
            }

            std::copy_n (a.data(), count, left + from);
            std::copy_n (b.data(), count, right + from);
        }

        return true;
    }

    for (int i = 0; i < length; ++i)
    {
        if (i % 4096 == 0)
        {
            if (generation.cancelRequested())
                return false;

            generation.reportProgress (static_cast<double> (i) / static_cast<double> (length));
        }

        const auto ratio = ratioAt (i);
        const auto octaves = std::log2 (ratio);
        // The lowest level whose scale is not below the speed, up to the top one. A ratio of 3.9
        // has log2 of about 1.963, so level 2 is read, with a blend of about 0.63 towards level 3.
        const auto level = static_cast<int> (std::clamp (std::ceil (std::log2 (std::max (ratio, 1.0))), 0.0,
                                                         static_cast<double> (topLevel)));
        const auto scale = std::exp2 (static_cast<double> (level));
        // Within a tenth of an octave below a level, blend towards the next
        // one so the switch of levels is not heard.
        const auto blend = std::clamp (1.0 - (static_cast<double> (level) - octaves) / 0.1, 0.0, 1.0);
        const auto next = std::min (level + 1, topLevel);
        const auto& here = levels.levels[static_cast<std::size_t> (level)];

        auto a = readCoarseLooped (here[0], position, scale, loopLength, fade);
        auto b = readCoarseLooped (here[1], position, scale, loopLength, fade);

        // On the top level there is no next one to blend in. Past this test next is level + 1,
        // which is why its scale is twice this one's.
        if (blend > 0.0 && next != level)
        {
            const auto& above = levels.levels[static_cast<std::size_t> (next)];
            const auto nextA = readCoarseLooped (above[0], position, scale * 2.0, loopLength, fade);
            const auto nextB = readCoarseLooped (above[1], position, scale * 2.0, loopLength, fade);
            a = static_cast<float> (static_cast<double> (a) + static_cast<double> (nextA - a) * blend);
            b = static_cast<float> (static_cast<double> (b) + static_cast<double> (nextB - b) * blend);
        }

        left[i] = a;
        right[i] = b;
        moveOn (ratio);
    }

    return true;
}
} // namespace zunor
