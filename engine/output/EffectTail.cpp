/*
 * Works out how long a sound rings on after its end, and turns a layer processor's two peaks into
 * decibels. Each enabled layer offers the longer of its reverb and echo tails, and the longest
 * over the layers is kept; resonator tails get a maximum of their own. The two maxima are added to
 * the shared space's tail, and the total is held to the upper limit. Modulation comes in as route
 * depths added to the reverb's send and decay and to the echo's feedback.
 */
#include "engine/output/EffectTail.h"

#include "engine/layer/MotionMatrix.h"
#include "engine/output/SharedSpaceProcessor.h"
#include "engine/output/StageMath.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
    constexpr float activeAmount = 1.0e-5f;
    constexpr double maximumTailSeconds = 32.0;

    // Motion destinations the tail has to allow for.
    constexpr int destinationEchoFeedback = 8;
    constexpr int destinationSpaceSend = 9;
    constexpr int destinationReverbDecay = 11;

    // Finds the table row by its member pointer while compiling, so the defaults below follow
    // effectParameterTable. A member without a row gives 0.
    constexpr float effectDefault (float LayerSettings::*member) noexcept
    {
        for (const auto& row : effectParameterTable)
            if (row.member == member)
                return row.defaultValue;

        return 0.0f;
    }

    constexpr float defaultEchoTimeMs = effectDefault (&LayerSettings::delayTimeMs);
    constexpr float defaultEchoSpread = effectDefault (&LayerSettings::delaySpread);
    constexpr double defaultEchoTailSeconds = 2.5;
    constexpr double defaultEchoPeriodSeconds = 0.271;

    double reverbTailSeconds (const RenderSettings& settings, const LayerSettings& layer, int index, int group) noexcept
    {
        auto send = static_cast<double> (layer.spaceLinked ? settings.space : layer.space.amount);
        auto decay = static_cast<double> (layer.reverbDecay);

        // The route depths come already scaled to each destination's units
        // (a full "Reverb decay" route adds 8 s).
        if (settings.modulation.enabled)
        {
            send += maximumRouteDepth (settings.modulation, destinationSpaceSend, index, group);
            decay += maximumRouteDepth (settings.modulation, destinationReverbDecay, index, group);
        }

        // The negated comparison also catches a NaN send, which returns 0 here instead of
        // spreading into the sum.
        if (! (send > 1.0e-5))
            return 0.0;

        // A decay of 3 s with 20 ms of pre-delay gives 3 * 1.2 + 0.02 = 3.62 s.
        return std::clamp (decay, 0.2, 12.0) * 1.2 + static_cast<double> (layer.reverbPreDelayMs) * 0.001;
    }

    double echoTailSeconds (const RenderSettings& settings, const LayerSettings& layer, int index, int group) noexcept
    {
        const auto amount = static_cast<double> (layer.delay.amount);

        if (! (amount > 1.0e-5))
            return 0.0;

        const auto h = std::clamp (static_cast<double> (maximumRouteDepth (settings.modulation, destinationEchoFeedback, index, group))
                                       + static_cast<double> (layer.delayRegen),
                                   -1.0, 1.0);
        const auto defaultTiming = layer.delayTimeMs == defaultEchoTimeMs && layer.delaySpread == defaultEchoSpread;

        if (defaultTiming && h == 0.0)
            return defaultEchoTailSeconds;

        // q is the feedback at h = 0. Negative h scales it down to 0 at -1, and positive h moves
        // it towards 0.65 at 1. With amount 0.5, q is 0.39, and h = 0.5 gives 0.26 * 0.5 + 0.39 =
        // 0.52.
        const auto q = 0.28 * amount + 0.25;
        const auto feedback = h < 0.0 ? (h + 1.0) * q : (0.65 - q) * h + q;
        // Counts the repeats until the echo has fallen to a thousandth, plus one. Feedback 0.5
        // gives ceil (9.97) + 1 = 11 repeats. Tiny feedback skips the logarithm, which has no
        // finite value at 0, and counts one repeat.
        const auto repeats = feedback > 1.0e-4 ? std::ceil (std::log (0.001) / std::log (feedback)) + 1.0 : 1.0;
        const auto period = defaultTiming ? defaultEchoPeriodSeconds
                                          : (static_cast<double> (layer.delaySpread) + 1.0) * static_cast<double> (layer.delayTimeMs) * 0.001;
        return period * repeats + 0.05;
    }
} // namespace

double effectTailSeconds (const RenderSettings& settings) noexcept
{
    if (settings.hardCutoff)
        return 0.0;

    double layerTail = 0.0;
    double resonatorTail = 0.0;

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        const auto& layer = settings.layers[i];

        if (! layer.enabled)
            continue;

        const auto index = static_cast<int> (i);
        // Layers past the end of the membership list get group -1.
        const auto group = i < settings.performance.membership.size() ? static_cast<int> (settings.performance.membership[i]) : -1;

        // Reverb and echo are compared, not added, so the longer one decides for the layer.
        layerTail = std::max ({ layerTail,
                                reverbTailSeconds (settings, layer, index, group),
                                echoTailSeconds (settings, layer, index, group) });

        if (layer.resonance.amount > activeAmount)
            resonatorTail = std::max (resonatorTail, static_cast<double> (layer.resonatorDecay) * 1.2);
    }

    const auto tail = sharedSpaceTailSeconds (settings) + layerTail + resonatorTail;
    // Written this way round, a NaN total fails the comparison and comes out as the maximum.
    return tail < maximumTailSeconds ? tail : maximumTailSeconds;
}

std::array<float, 2> meterLevelsDb (const LayerProcessor& processor) noexcept
{
    return { stage::gainToDecibels (processor.inputPeak), stage::gainToDecibels (processor.outputPeak) };
}
} // namespace zunor
