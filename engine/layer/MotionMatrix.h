#pragma once

#include "settings/ModulationSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zunor
{
// The twelve motion destinations, in the order the matrix reports them.
inline constexpr int motionDestinationCount = 12;
using MotionOffsets = std::array<float, motionDestinationCount>;

// What a route of depth 1 with a full-scale source adds to each destination:
// semitones, pan, brightness, octaves, ember, distortion, chorus ms, phaser
// feedback, echo regeneration, space send, reverb size, reverb seconds.
inline constexpr std::array<float, motionDestinationCount> motionDestinationScale {
    12.0f, 1.0f, 1.0f, 4.0f, 1.0f, 1.0f, 15.0f, 0.8f, 1.0f, 1.0f, 1.0f, 8.0f
};

// One layer's running evaluation of the sound's motion matrix. The sources
// are sampled once per 16-sample control block; between blocks only the
// one-pole glide towards the block's targets runs.
struct MotionMatrixState
{
    // Back to no block evaluated and zero outputs; the next evaluation
    // computes fresh targets and glides towards them from 0.
    void reset() noexcept;

    // Called once per sample. `layerGroup` is the layer's performance group
    // (-1 for none); the curve values are 0..1; `tempoBpm` is used unclamped.
    // Returns the smoothed offsets in destination order. Never allocates.
    MotionOffsets evaluate (const ModulationSettings& matrix,
                            int layerIndex,
                            int layerGroup,
                            double timeSeconds,
                            float masterCurveValue,
                            float layerCurveValue,
                            float tempoBpm,
                            double sampleRate) noexcept
    {
        return evaluateReading (matrix, layerIndex, layerGroup, timeSeconds, [masterCurveValue] { return masterCurveValue; },
                                layerCurveValue, tempoBpm, sampleRate);
    }

    // evaluate with the master curve's value given by `masterCurveValue()`,
    // which is called only where a new block samples the sources: between
    // blocks the glide reads no curve, so a caller need not work it out.
    template <typename MasterCurveValue>
    MotionOffsets evaluateReading (const ModulationSettings& matrix,
                                   int layerIndex,
                                   int layerGroup,
                                   double timeSeconds,
                                   MasterCurveValue&& masterCurveValue,
                                   float layerCurveValue,
                                   float tempoBpm,
                                   double sampleRate) noexcept
    {
        if (matrix.enabled)
        {
            // Within a block, with the smoothing unchanged, only the glide moves.
            if (controlBlockOf (timeSeconds, sampleRate) == lastBlock && matrix.smoothingMs == smoothingMsUsed
                && sampleRate == sampleRateUsed && smoothingFactor >= 0.0f)
            {
                glide();
                return outputs;
            }

            return evaluateEnabled (matrix, layerIndex, layerGroup, timeSeconds, masterCurveValue(), layerCurveValue, tempoBpm,
                                    sampleRate);
        }

        // Only an enabled evaluation moves these away from their reset values.
        if (lastBlock != -1 || smoothingFactor != -1.0f || smoothingMsUsed != 0.0f || sampleRateUsed != 0.0)
            reset();

        return outputs;
    }

    static constexpr int blockLength = 16;

    // The control block holding the sample at `timeSeconds` (negative times
    // count as 0): floor (s / 16) of the sample position s, which is
    // floor (floor (s) / 16); 0 where s is no count that fits.
    static std::int64_t controlBlockOf (double timeSeconds, double sampleRate) noexcept
    {
        const auto samplePosition = (timeSeconds > 0.0 ? timeSeconds : 0.0) * sampleRate + 1.0e-5;

        // For a non-negative position the truncation is the floor.
        return (samplePosition >= 0.0 && samplePosition < 9.0e18)
                   ? static_cast<std::int64_t> (samplePosition * (1.0 / blockLength))
                   : std::int64_t { 0 };
    }

    std::int64_t lastBlock = -1;
    float smoothingFactor = -1.0f;
    float smoothingMsUsed = 0.0f;
    double sampleRateUsed = 0.0;
    MotionOffsets targets {};
    MotionOffsets outputs {};

private:
    // One sample of the one-pole glide of every output towards its target.
    void glide() noexcept
    {
        for (std::size_t i = 0; i < outputs.size(); ++i)
            outputs[i] = (outputs[i] - targets[i]) * smoothingFactor + targets[i];
    }

    MotionOffsets evaluateEnabled (const ModulationSettings& matrix,
                                   int layerIndex,
                                   int layerGroup,
                                   double timeSeconds,
                                   float masterCurveValue,
                                   float layerCurveValue,
                                   float tempoBpm,
                                   double sampleRate) noexcept;
};

// True when a route reaches the layer: by performance group when the route
// names one, else by its layer mask.
bool motionRouteApplies (const MotionRoute& route, int layerIndex, int layerGroup) noexcept;

// The largest amount the matrix can add to `destination` of the layer.
float maximumRouteDepth (const ModulationSettings& matrix, int destination, int layerIndex, int layerGroup) noexcept;
} // namespace zunor
