#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/VoiceKernels.h"

#include <cstddef>

// The additive frames a run puts off: kept as each frame placed them, then
// summed in one pass over all their sounding components and placed as the
// frame itself would have placed them.
namespace zunor
{
void ShepardVoice::deferFrame (int soundingCount,
                               const voice::ComponentDoubles& phaseBefore,
                               const voice::ComponentDoubles& frequency,
                               bool twinkled,
                               float gain,
                               std::array<float, 2>& out) noexcept
{
    auto& d = deferred;
    const auto f = d.frames++;
    d.first[f] = d.used;
    d.count[f] = soundingCount;
    d.gain[f] = gain;
    d.output[f] = &out;
    d.twinkled = twinkled;

    for (int s = 0; s < soundingCount; ++s)
    {
        const auto k = static_cast<std::size_t> (d.component[f][static_cast<std::size_t> (s)]);
        d.phase[d.used + static_cast<std::size_t> (s)] = phaseBefore[k];
        d.frequency[d.used + static_cast<std::size_t> (s)] = frequency[k];
    }

    d.used += static_cast<std::size_t> (soundingCount);
}

void ShepardVoice::finishDeferredFrames (bool wide, bool viewsOfLast) noexcept
{
    static_assert (voice::harmonicSumLanes <= 8, "the lists have room for one group's padding");
    auto& d = deferred;

    // Whole groups, padded with copies of the last component (the sums are
    // each component's own, however they are grouped).
    if (d.used > 0)
    {
        const auto lanes = voice::harmonicSumLanes;
        const auto padded = (d.used + lanes - 1) / lanes * lanes;

        for (auto at = d.used; at < padded; ++at)
        {
            d.phase[at] = d.phase[at - 1];
            d.frequency[at] = d.frequency[at - 1];
        }

        voice::harmonicSums (d.sums.data(), d.phase.data(), d.frequency.data(), padded, keptHarmonics, 0.46 * sampleRate,
                             0.06 * sampleRate, wide);
    }

    // Each frame's outputs as renderFrame places them.
    for (std::size_t f = 0; f < d.frames; ++f)
    {
        const auto gain = d.gain[f];
        const auto* sums = d.sums.data() + d.first[f];
        const auto& left = d.left[f];
        const auto& right = d.right[f];
        const auto& window = d.window[f];
        const auto& twinkle = d.twinkle[f];
        const auto views = viewsOfLast && f + 1 == d.frames;
        auto sumLeft = 0.0f;
        auto sumRight = 0.0f;

        for (int s = 0; s < d.count[f]; ++s)
        {
            const auto k = static_cast<std::size_t> (d.component[f][static_cast<std::size_t> (s)]);
            const auto source = sums[s];
            auto placedLeft = left[k] * source * window[k];
            auto placedRight = right[k] * source * window[k];

            if (d.twinkled)
            {
                placedLeft *= twinkle[k];
                placedRight *= twinkle[k];
            }

            if (views)
            {
                auto& view = components[k];
                view.left = placedLeft * gain;
                view.right = placedRight * gain;
            }

            sumLeft += placedLeft;
            sumRight += placedRight;
        }

        *d.output[f] = { sumLeft * gain, sumRight * gain };
    }

    d.frames = 0;
    d.used = 0;
}
} // namespace zunor
