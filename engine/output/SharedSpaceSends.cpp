#include "engine/output/SharedSpaceSends.h"

#include "engine/output/StageMath.h"
#include "settings/Curves.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zunor::space
{
namespace
{
    // Where a layer stands in its own span (or cycle), 0..1.
    float sendPosition (const LayerSettings& layer, std::size_t index, double time, bool cyclic, double duration,
                        const float* cyclePositions) noexcept
    {
        const auto start = static_cast<double> (layer.startSeconds);

        if (cyclic)
        {
            if (cyclePositions != nullptr && layer.linkedCycles.modulationLinked)
                return cyclePositions[index];

            return static_cast<float> (std::fmod (std::max (time - start, 0.0) / std::max (duration, 0.02), 1.0));
        }

        const auto layerEnd = static_cast<double> (layer.endSeconds);
        const auto end = layerEnd > 0.0 && layerEnd <= duration ? layerEnd : duration;
        const auto length = std::max (end - start, 0.02);
        return static_cast<float> (std::clamp ((time - start) / length, 0.0, 1.0));
    }

    bool isSending (const RenderSettings& settings, std::size_t index, std::uint32_t soloMask) noexcept
    {
        const auto& layer = settings.layers[index];
        return settings.sharedSpaceEnabled && layer.enabled && ! layer.mute
               && (soloMask == 0 || (soloMask & (1u << index)) != 0);
    }

    // values[n] = evaluateCurve (points, positions[n]), evaluated once for a
    // run of equal positions (a layer before its start or past its end).
    void curveThroughPiece (const CurvePoints& points, const float* positions, std::size_t count, float* values) noexcept
    {
        for (std::size_t n = 0; n < count; ++n)
            values[n] = n > 0 && std::bit_cast<std::uint32_t> (positions[n]) == std::bit_cast<std::uint32_t> (positions[n - 1])
                            ? values[n - 1]
                            : evaluateCurve (points, positions[n]);
    }
} // namespace

void SendBank::silenceLevels() noexcept
{
    for (auto& layerSends : sends)
        for (auto& send : layerSends)
            send.level = 0.0f;
}

void SendBank::accumulateFrame (BusFrame& buses, std::size_t index, const std::array<float, 2>& signal,
                                const RenderSettings& settings, const SendContext& context, double time,
                                const float* cyclePositions, bool first) noexcept
{
    const auto& layer = settings.layers[index];
    const auto sending = isSending (settings, index, context.soloMask);
    // A non-finite layer sample would stay in the feedback lines for good.
    const std::array<float, 2> input { finiteOr (signal[0], 0.0f), finiteOr (signal[1], 0.0f) };
    const auto pole = context.pole;

    // Curves are evaluated only for sends that move with them.
    float position = 0.0f;
    bool positionReady = false;
    float linkedCurveValue = 0.0f;
    bool linkedCurveReady = false;

    for (std::size_t b = 0; b < busCount; ++b)
    {
        const auto& send = layer.spatialSends[b];
        auto& state = sends[index][b];
        float target = 0.0f;

        if (sending && send.amount != 0.0f)
        {
            float curveValue = 0.0f;

            if (send.modulation != 0.0f)
            {
                if (! positionReady)
                {
                    position = sendPosition (layer, index, time, context.cyclic, context.duration, cyclePositions);
                    positionReady = true;
                }

                if (! send.linked)
                {
                    curveValue = evaluateCurve (send.curve, position);
                }
                else
                {
                    if (! linkedCurveReady)
                    {
                        linkedCurveValue = evaluateCurve (layer.curveLinked ? settings.curve : layer.curve, position);
                        linkedCurveReady = true;
                    }

                    curveValue = linkedCurveValue;
                }
            }

            target = send.amount * (curveValue * send.modulation + 1.0f - send.modulation);
        }

        state.level = first ? target : glide (state.level, target, pole);

        const std::array<float, 2> decibels { send.leftDb, send.rightDb };

        for (std::size_t c = 0; c < 2; ++c)
        {
            if (first || decibels[c] != state.lastDb[c])
            {
                state.lastDb[c] = decibels[c];
                state.gain[c] = stage::decibelsToGain (decibels[c]);
            }

            state.smoothedGain[c] = first ? state.gain[c] : glide (state.smoothedGain[c], state.gain[c], pole);
            buses[b][c] += input[c] * state.level * state.smoothedGain[c];
        }
    }
}

// Layer by layer: every bus input still adds up the layers in order, and
// what only changes with the settings (whether a layer sends, the sends'
// decibel gains) is looked at once. A curve is evaluated again only where its
// position moved, and layers of the same span stand at the same positions,
// so those that follow the same curve there share its values.
void SendBank::accumulatePiece (std::array<PieceSignal, busCount>& buses, const StageFrame* frames, std::size_t count,
                                const RenderSettings& settings, const SendContext& context, const double* times,
                                const std::array<float, layerSlotCount>* cyclePositions) noexcept
{
    const auto pole = context.pole;

    for (auto& bus : buses)
        for (auto& channel : bus)
            std::fill (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (count), 0.0f);

    std::array<float, runPieceFrames> positions;
    std::array<float, runPieceFrames> linkedValues;
    // The span the positions were worked out for, when another layer may take
    // them (a layer placed by its own cycle takes its own), and the curve
    // whose values linkedValues holds there.
    bool positionsShared = false;
    std::uint32_t sharedStart = 0;
    std::uint32_t sharedEnd = 0;
    const CurvePoints* linkedCurve = nullptr;

    for (std::size_t i = 0; i < layerSlotCount; ++i)
    {
        const auto& layer = settings.layers[i];
        const auto sending = isSending (settings, i, context.soloMask);
        std::array<bool, busCount> moving {};
        bool anyMoving = false;
        bool anyLinked = false;

        for (std::size_t b = 0; b < busCount; ++b)
        {
            const auto& send = layer.spatialSends[b];
            moving[b] = sending && send.amount != 0.0f && send.modulation != 0.0f;
            anyMoving = anyMoving || moving[b];
            anyLinked = anyLinked || (moving[b] && send.linked);
        }

        if (anyMoving)
        {
            const auto ownCycle = context.cyclic && cyclePositions != nullptr && layer.linkedCycles.modulationLinked;
            const auto start = std::bit_cast<std::uint32_t> (layer.startSeconds);
            const auto end = std::bit_cast<std::uint32_t> (layer.endSeconds);

            if (ownCycle || ! positionsShared || start != sharedStart || end != sharedEnd)
            {
                for (std::size_t n = 0; n < count; ++n)
                    positions[n] = sendPosition (layer, i, times[n], context.cyclic, context.duration,
                                                 cyclePositions != nullptr ? cyclePositions[n].data() : nullptr);

                positionsShared = ! ownCycle;
                sharedStart = start;
                sharedEnd = end;
                linkedCurve = nullptr;
            }
        }

        if (anyLinked)
        {
            const auto* curve = layer.curveLinked ? &settings.curve : &layer.curve;

            if (curve != linkedCurve)
            {
                curveThroughPiece (*curve, positions.data(), count, linkedValues.data());
                // A layer's own positions serve no other layer's values.
                linkedCurve = positionsShared ? curve : nullptr;
            }
        }

        std::array<std::array<float, runPieceFrames>, busCount> targets;
        std::array<bool, busCount> steadyTarget {};
        auto& layerSends = sends[i];

        for (std::size_t b = 0; b < busCount; ++b)
        {
            const auto& send = layer.spatialSends[b];
            auto& state = layerSends[b];

            if (moving[b])
            {
                std::array<float, runPieceFrames> own;
                const auto* curveValues = linkedValues.data();

                if (! send.linked)
                {
                    curveThroughPiece (send.curve, positions.data(), count, own.data());
                    curveValues = own.data();
                }

                for (std::size_t n = 0; n < count; ++n)
                    targets[b][n] = send.amount * (curveValues[n] * send.modulation + 1.0f - send.modulation);
            }
            else
            {
                const auto target = sending && send.amount != 0.0f ? send.amount * (0.0f * send.modulation + 1.0f - send.modulation)
                                                                  : 0.0f;
                std::fill (targets[b].begin(), targets[b].begin() + static_cast<std::ptrdiff_t> (count), target);
                steadyTarget[b] = true;
            }

            const std::array<float, 2> decibels { send.leftDb, send.rightDb };

            for (std::size_t c = 0; c < 2; ++c)
            {
                if (decibels[c] != state.lastDb[c])
                {
                    state.lastDb[c] = decibels[c];
                    state.gain[c] = stage::decibelsToGain (decibels[c]);
                }
            }
        }

        // A send whose level and gains have come to rest on their targets
        // keeps them (each glide would give its value back), and its signal
        // is a product through the piece. The others glide, the three sends
        // side by side so that their recursions overlap.
        std::array<float, busCount> level;
        std::array<std::array<float, 2>, busCount> smoothedGain;
        std::array<std::array<float, 2>, busCount> gain;
        std::array<bool, busCount> resting {};
        bool anyGliding = false;

        for (std::size_t b = 0; b < busCount; ++b)
        {
            level[b] = layerSends[b].level;
            smoothedGain[b] = layerSends[b].smoothedGain;
            gain[b] = layerSends[b].gain;
            const auto glided = count > 0 ? glide (level[b], targets[b][0], pole) : level[b];
            resting[b] = steadyTarget[b] && count > 0
                         && std::bit_cast<std::uint32_t> (glided) == std::bit_cast<std::uint32_t> (level[b]);

            for (std::size_t c = 0; c < 2; ++c)
                resting[b] = resting[b]
                             && std::bit_cast<std::uint32_t> (glide (smoothedGain[b][c], gain[b][c], pole))
                                    == std::bit_cast<std::uint32_t> (smoothedGain[b][c]);

            anyGliding = anyGliding || ! resting[b];
        }

        // A resting send at level zero adds a signed zero to its bus (the
        // input and its gains are finite), which leaves every sum as it is:
        // a bus starts at +0 and no sum of finite floats gives -0 from it.
        std::array<bool, busCount> adds {};
        bool anyAdding = false;

        for (std::size_t b = 0; b < busCount; ++b)
        {
            adds[b] = ! resting[b] || level[b] != 0.0f || ! std::isfinite (smoothedGain[b][0])
                      || ! std::isfinite (smoothedGain[b][1]);
            anyAdding = anyAdding || adds[b];
        }

        if (! anyAdding)
            continue;

        // A non-finite layer sample would stay in the feedback lines for good.
        PieceSignal input;

        for (std::size_t n = 0; n < count; ++n)
            for (std::size_t c = 0; c < 2; ++c)
                input[c][n] = finiteOr (frames[n].pairs[i][c], 0.0f);

        for (std::size_t b = 0; b < busCount; ++b)
        {
            if (! resting[b] || ! adds[b])
                continue;

            for (std::size_t c = 0; c < 2; ++c)
            {
                const auto l = level[b];
                const auto g = smoothedGain[b][c];
                auto* bus = buses[b][c].data();
                const auto* in = input[c].data();

                for (std::size_t n = 0; n < count; ++n)
                    bus[n] += in[n] * l * g;
            }
        }

        if (anyGliding)
        {
            for (std::size_t n = 0; n < count; ++n)
            {
                for (std::size_t b = 0; b < busCount; ++b)
                {
                    if (resting[b])
                        continue;

                    level[b] = glide (level[b], targets[b][n], pole);

                    for (std::size_t c = 0; c < 2; ++c)
                    {
                        smoothedGain[b][c] = glide (smoothedGain[b][c], gain[b][c], pole);
                        buses[b][c][n] += input[c][n] * level[b] * smoothedGain[b][c];
                    }
                }
            }
        }

        for (std::size_t b = 0; b < busCount; ++b)
        {
            layerSends[b].level = level[b];
            layerSends[b].smoothedGain = smoothedGain[b];
        }
    }
}
} // namespace zunor::space
