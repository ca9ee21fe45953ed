#include "engine/generators/SamplerGenerator.h"

#include "engine/LayerUtilities.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace zunor
{
namespace
{
// One channel of a coarse level (scale 2^level) at play position p in level-0
// samples, faded into the loop's start while p lies past the loop length.
float readCoarseLooped (const std::vector<float>& channel, double p, double scale, double loopLength, double fade) noexcept
{
    auto v = readMirrored (channel, p / scale);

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

    if (generation.cancelRequested())
        return false;

    if (layer.getNumChannels() < 2 || levels.empty())
        return true;

    const bool fine = resamplerRevision >= 2;
    const auto topLevel = static_cast<int> (levels.levels.size()) - 1;
    const auto length = layer.getNumSamples();
    const auto materialLength = static_cast<double> (entry.channels[0].size());
    const auto fade = std::min (generation.sampleRate * 0.035, materialLength * 0.25);
    const auto loopLength = std::max (materialLength - fade, 1.0);
    const auto rise = static_cast<double> (values.pitchRise);
    const auto offset = static_cast<double> (values.pitchOffset);

    auto* left = layer.getWritePointer (0);
    auto* right = layer.getWritePointer (1);
    auto& pitch = lanes[pitchLane];

    auto state = generatorRandomState (values.seed, samplerSeedMix);
    auto position = static_cast<double> (nextUnitRandom (state)) * loopLength * 0.3 * static_cast<double> (values.motion);

    for (int i = 0; i < length; ++i)
    {
        if (i % 4096 == 0)
        {
            if (generation.cancelRequested())
                return false;

            generation.reportProgress (static_cast<double> (i) / static_cast<double> (length));
        }

        const auto ratio = std::exp2 ((rise * static_cast<double> (pitch.valueAt (static_cast<std::size_t> (i))) + offset) / 12.0);
        const auto inCrossfade = fade > 0.0 && position >= loopLength;
        float a, b;

        if (fine)
        {
            std::tie (a, b) = levels.read (position, ratio);

            if (inCrossfade)
            {
                const auto f = static_cast<float> ((position - loopLength) / fade);
                const auto [wrappedA, wrappedB] = levels.read (position - loopLength, ratio);
                a += (wrappedA - a) * f;
                b += (wrappedB - b) * f;
            }
        }
        else
        {
            const auto octaves = std::log2 (ratio);
            const auto level = static_cast<int> (std::clamp (std::ceil (std::log2 (std::max (ratio, 1.0))), 0.0,
                                                             static_cast<double> (topLevel)));
            const auto scale = std::exp2 (static_cast<double> (level));
            // Within a tenth of an octave below a level, blend towards the next
            // one so the switch of levels is not heard.
            const auto blend = std::clamp (1.0 - (static_cast<double> (level) - octaves) / 0.1, 0.0, 1.0);
            const auto next = std::min (level + 1, topLevel);
            const auto& here = levels.levels[static_cast<std::size_t> (level)];

            a = readCoarseLooped (here[0], position, scale, loopLength, fade);
            b = readCoarseLooped (here[1], position, scale, loopLength, fade);

            if (blend > 0.0 && next != level)
            {
                const auto& above = levels.levels[static_cast<std::size_t> (next)];
                const auto nextA = readCoarseLooped (above[0], position, scale * 2.0, loopLength, fade);
                const auto nextB = readCoarseLooped (above[1], position, scale * 2.0, loopLength, fade);
                a = static_cast<float> (static_cast<double> (a) + static_cast<double> (nextA - a) * blend);
                b = static_cast<float> (static_cast<double> (b) + static_cast<double> (nextB - b) * blend);
            }
        }

        left[i] = a;
        right[i] = b;

        position += ratio;

        if (position >= materialLength)
            position = std::fmod (position - materialLength, loopLength) + fade;
    }

    return true;
}
} // namespace zunor
