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
    std::array<FrameTail, piece> tails;
    std::array<float, 2 * piece> signal;

    for (std::size_t k = 0; k < frames; ++k)
        controlFrame (p, call, constants, timeSeconds[k], cyclePositions != nullptr ? cyclePositions[k] : -1.0f, controls[k], tails[k]);

    signalStages (p, call.layer, controls.data(), input, signal.data(), tails.data(), frames);

    // The reverb over each stretch of frames where it plays.
    std::array<float, 2 * piece> reverbIn;
    std::array<float, 2 * piece> reverbOut;
    std::array<float, piece> size, decay, damping, lowCut, preDelay;

    for (std::size_t k = 0; k < frames;)
    {
        if (! reverbPlays (tails[k]))
        {
            ++k;
            continue;
        }

        std::size_t end = k;

        for (; end < frames && reverbPlays (tails[end]); ++end)
        {
            const auto j = end - k;
            reverbIn[2 * j] = tails[end].x[0];
            reverbIn[2 * j + 1] = tails[end].x[1];
            size[j] = tails[end].reverbSize;
            decay[j] = tails[end].reverbDecay;
            damping[j] = tails[end].reverbDamping;
            lowCut[j] = tails[end].reverbLowCut;
            preDelay[j] = tails[end].reverbPreDelay;
        }

        if (end - k == 1)
        {
            float wet[2];
            p.reverb.process (wet, &reverbIn[0], call.layer, size[0], decay[0], damping[0], lowCut[0], preDelay[0],
                              tails[k].sampleCounter);
            reverbOut[0] = wet[0];
            reverbOut[1] = wet[1];
        }
        else
        {
            p.reverb.processRun (reverbOut.data(), reverbIn.data(), static_cast<int> (end - k), call.layer, size.data(),
                                 decay.data(), damping.data(), lowCut.data(), preDelay.data(), tails[k].sampleCounter);
        }

        for (auto j = k; j < end; ++j)
        {
            tails[j].wet[0] = reverbOut[2 * (j - k)];
            tails[j].wet[1] = reverbOut[2 * (j - k) + 1];
        }

        k = end;
    }

    for (std::size_t k = 0; k < frames; ++k)
        outputFrame (p, call.layer, tails[k], out + 2 * k);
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
