#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/VoiceKernels.h"

#include <bit>
#include <cstddef>
#include <cstdint>

// The additive frames a run puts off: kept as each frame placed them, then
// summed in passes over each component's lanes in all of them and placed as
// the frame itself would have placed them.
namespace zunor
{
void ShepardVoice::deferFrame (int soundingCount,
                               std::uint32_t soundingMask,
                               const voice::ComponentDoubles& phaseBefore,
                               const voice::ComponentDoubles& frequency,
                               bool twinkled,
                               float gain,
                               std::array<float, 2>& out) noexcept
{
    auto& d = deferred;
    const auto f = d.frames++;
    d.count[f] = soundingCount;
    d.mask[f] = soundingMask;
    d.gain[f] = gain;
    d.output[f] = &out;
    d.twinkled = twinkled;

    for (int s = 0; s < soundingCount; ++s)
    {
        const auto k = static_cast<std::size_t> (d.component[f][static_cast<std::size_t> (s)]);
        const auto at = k * deferredFrameLimit + f;
        d.phase[at] = phaseBefore[k];
        d.frequency[at] = frequency[k];
    }
}

void ShepardVoice::finishDeferredFrames (bool wide, bool viewsOfLast) noexcept
{
    auto& d = deferred;
    const auto lanes = voice::harmonicSumLanes;
    static_assert (deferredFrameLimit % voice::harmonicSumLanes == 0, "a row has room for its padding");
    const auto frames = d.frames;
    const auto padded = (frames + lanes - 1) / lanes * lanes;

    // The components that sound in every frame, and in any.
    auto always = ~std::uint32_t { 0 };
    auto ever = std::uint32_t { 0 };

    for (std::size_t f = 0; f < frames; ++f)
    {
        always &= d.mask[f];
        ever |= d.mask[f];
    }

    // Each row in whole groups: holes take the lane before them (or, before
    // the first lane that sounds, that one), the padding the last lane. The
    // sums are each lane's own however they are grouped, so what fills a
    // hole changes no other lane's sum.
    for (auto rows = frames > 0 ? ever : 0u; rows != 0; rows &= rows - 1)
    {
        const auto k = static_cast<std::size_t> (std::countr_zero (rows));
        const auto first = k * deferredFrameLimit;
        auto* phase = d.phase.data() + first;
        auto* frequency = d.frequency.data() + first;

        if ((always >> k & 1u) == 0)
        {
            std::size_t from = 0;

            while ((d.mask[from] >> k & 1u) == 0)
                ++from;

            for (std::size_t f = 0; f < frames; ++f)
            {
                if ((d.mask[f] >> k & 1u) != 0)
                {
                    from = f;
                }
                else
                {
                    phase[f] = phase[from];
                    frequency[f] = frequency[from];
                }
            }
        }

        for (auto at = frames; at < padded; ++at)
        {
            phase[at] = phase[at - 1];
            frequency[at] = frequency[at - 1];
        }

        voice::harmonicSums (d.sums.data() + first, phase, frequency, padded, keptHarmonics, 0.46 * sampleRate,
                             0.06 * sampleRate, wide);
    }

    // Each frame's outputs as renderFrame places them.
    for (std::size_t f = 0; f < frames; ++f)
    {
        const auto gain = d.gain[f];
        const auto* sums = d.sums.data() + f;
        const auto& left = d.left[f];
        const auto& right = d.right[f];
        const auto& window = d.window[f];
        const auto& twinkle = d.twinkle[f];
        const auto views = viewsOfLast && f + 1 == frames;
        auto sumLeft = 0.0f;
        auto sumRight = 0.0f;

        for (int s = 0; s < d.count[f]; ++s)
        {
            const auto k = static_cast<std::size_t> (d.component[f][static_cast<std::size_t> (s)]);
            const auto source = sums[k * deferredFrameLimit];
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
}
} // namespace zunor
