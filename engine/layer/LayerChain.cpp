#include "engine/layer/LayerChain.h"

#include "engine/layer/LayerChainControl.h"
#include "engine/layer/LayerChainOutput.h"
#include "engine/layer/LayerChainStages.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace zunor
{
double layerSpanSeconds (const LayerSettings& layer, double durationSeconds) noexcept
{
    const auto end = layer.endSeconds > 0.0f ? std::min (durationSeconds, static_cast<double> (layer.endSeconds)) : durationSeconds;
    return std::max (end - static_cast<double> (layer.startSeconds), 0.02);
}

float followEffectCurve (float value, const EffectSettings& effect, float position, const CurvePoints& layerCurve) noexcept
{
    if (effect.modulation == 0.0f)
        return value;

    return chain::follow (value, effect, position, effect.linked ? evaluateCurve (layerCurve, position) : 0.0f);
}

namespace
{
// The chain over `frames` frames (at most layerRunPiece): the control of
// every frame, then the stages up to the echo, the reverb over each stretch
// of frames where it plays, and the output stages.
// Both forms run it (the sample form for one frame) and are flattened, so
// that every helper this file can see is inlined into them.
[[gnu::always_inline]] inline void processPiece (LayerProcessor& p, const chain::ChainCall& call, chain::ChainConstants& constants,
                                                 float* out, const float* input, std::size_t frames, const double* timeSeconds,
                                                 const float* cyclePositions) noexcept
{
    using namespace chain;
    constexpr std::size_t piece = layerRunPiece;
    std::array<FrameControl, piece> controls;
    std::array<FrameTail, piece> signals;
    PieceTail tail;
    std::array<float, 2 * piece> signal;

    PieceCurve curve;
    const auto* ahead = frames > 1 && curveAhead (p, call, constants, timeSeconds, cyclePositions, frames, curve) ? &curve : nullptr;

    // Once the lanes have settled the frames after leave the reverb's and
    // the output stages' lanes to the piece, which repeats them at the end.
    auto steadyFrom = frames;

    // Where the frames after the one the lanes settle on may take the short
    // control (mostly), they do; the loop that has no such frames stays
    // apart, so that neither pays for the other.
    if (settledFramesFollow (call, ahead))
    {
        for (std::size_t k = 0; k < frames; ++k)
        {
            controlFrame (p, call, constants, timeSeconds[k], cyclePositions != nullptr ? cyclePositions[k] : -1.0f, controls[k], tail, k,
                          ahead, false);

            if (controls[k].playing && lanesSettled (constants))
            {
                steadyFrom = k;
                settledFrames (p, call, constants, timeSeconds, controls.data(), tail, k, frames, *ahead);
                break;
            }
        }
    }
    else
    {
        for (std::size_t k = 0; k < frames; ++k)
        {
            controlFrame (p, call, constants, timeSeconds[k], cyclePositions != nullptr ? cyclePositions[k] : -1.0f, controls[k], tail, k,
                          ahead, steadyFrom < k);

            if (steadyFrom == frames && controls[k].playing && lanesSettled (constants))
                steadyFrom = k;
        }
    }

    if (steadyFrom + 1 < frames)
        repeatSteadyTail (tail, steadyFrom, frames);

    if (ahead != nullptr && ahead->steadyGates)
        steadyPulseGains (*ahead, controls.data(), frames);

    signalStages (p, call.layer, controls.data(), input, signal.data(), signals.data(), frames, tail);

    // The reverb over each stretch of frames where it plays, reading its
    // input and parameters where they lie and writing its wet in place.
    static_assert (sizeof (FrameTail) == 2 * sizeof (float), "the signals lie in left/right pairs");

    for (std::size_t k = 0; k < frames;)
    {
        if (! reverbPlays (tail, k))
        {
            ++k;
            continue;
        }

        auto end = k + 1;

        while (end < frames && reverbPlays (tail, end))
            ++end;

        if (end - k == 1)
        {
            p.reverb.process (&tail.wet[2 * k], signals[k].x, call.layer, tail.reverbSize[k], tail.reverbDecay[k],
                              tail.reverbDamping[k], tail.reverbLowCut[k], tail.reverbPreDelay[k], tail.sampleCounter[k]);
        }
        else
        {
            p.reverb.processRun (&tail.wet[2 * k], signals[k].x, static_cast<int> (end - k), call.layer, &tail.reverbSize[k],
                                 &tail.reverbDecay[k], &tail.reverbDamping[k], &tail.reverbLowCut[k], &tail.reverbPreDelay[k],
                                 tail.sampleCounter[k]);
        }

        k = end;
    }

    outputPiece (p, call.layer, tail, signals.data(), frames, out);
}
} // namespace

[[gnu::flatten]] float* processLayerSample (LayerProcessor* processor,
                           float* out,
                           const float* input,
                           const RenderSettings& settings,
                           std::size_t layerIndex,
                           double timeSeconds,
                           bool release,
                           bool applyVolumeEnvelopes,
                           bool cyclic,
                           LayerTimingOverride timing,
                           float keyboardSemitones,
                           float cyclePosition) noexcept
{
    out[0] = 0.0f;
    out[1] = 0.0f;

    if (processor == nullptr || layerIndex >= settings.layers.size())
        return out;

    auto& p = *processor;
    const chain::ChainCall call { settings, settings.layers[layerIndex], layerIndex, release, applyVolumeEnvelopes, cyclic, timing,
                                  keyboardSemitones };
    chain::ChainConstants constants;
    processPiece (p, call, constants, out, input, 1, &timeSeconds, &cyclePosition);
    return out;
}

[[gnu::flatten]] void processLayerRun (LayerProcessor* processor,
                      float* out,
                      const float* input,
                      int frames,
                      const RenderSettings& settings,
                      std::size_t layerIndex,
                      const double* timeSeconds,
                      bool release,
                      bool applyVolumeEnvelopes,
                      bool cyclic,
                      LayerTimingOverride timing,
                      float keyboardSemitones,
                      const float* cyclePositions) noexcept
{
    if (frames <= 0)
        return;

    const auto count = static_cast<std::size_t> (frames);

    if (processor == nullptr || layerIndex >= settings.layers.size())
    {
        std::fill (out, out + 2 * count, 0.0f);
        return;
    }

    auto& p = *processor;
    const chain::ChainCall call { settings, settings.layers[layerIndex], layerIndex, release, applyVolumeEnvelopes, cyclic, timing,
                                  keyboardSemitones };
    chain::ChainConstants constants;

    for (std::size_t first = 0; first < count; first += layerRunPiece)
        processPiece (p, call, constants, out + 2 * first, input + 2 * first, std::min (layerRunPiece, count - first),
                      timeSeconds + first, cyclePositions != nullptr ? cyclePositions + first : nullptr);
}
} // namespace zunor
