#include "engine/vedazar/ShepardEngine.h"
#include "engine/vedazar/ShepardEngineShared.h"

#include "engine/LayerUtilities.h"
#include "engine/layer/InlineMath.h"
#include "engine/layer/LayerChain.h"
#include "engine/layer/PulseGate.h"
#include "engine/output/StageMath.h"
#include "settings/Curves.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The engine's render loop: runs of frames, each layer's controls, voice and
// chain over a run, then the shared space, the finishers and the release.
namespace zunor
{
namespace
{
    using shepardEngine::bitsOf;
    using shepardEngine::isTextured;
    using shepardEngine::voicePitchLimit;

    constexpr double tailFadeSeconds = 0.008;
    constexpr float peakCeiling = 0.94f;
    constexpr float finisherActivity = 1.0e-6f;
    constexpr float motionPitchLimit = 24.0f;
    constexpr double travelOctaves = 16.0;
    constexpr std::size_t motionPitchDestination = 0;

    double fractionOf (double x) noexcept
    {
        // A phase that stepped past 1 at most once wraps by one subtraction
        // (exact there), the same value as below but a far shorter chain
        // for the phases that carry from frame to frame.
        if (x > 0.0 && x < 2.0)
            return x < 1.0 ? x : x - 1.0;

        // floorOf: std::floor's value, without its long expansion on the
        // baseline instruction set for the positive times and phases.
        const auto f = x - floorOf (x);
        return f >= 0.0 && f < 1.0 ? f : 0.0;
    }

    float directionOf (const ShepardSettings& tone) noexcept
    {
        // As the tone sanitiser reads it: only a negative value falls.
        return tone.direction < 0.0f ? -1.0f : 1.0f;
    }

    const CurvePoints& layerCurveOf (const LayerSettings& layer, const RenderSettings& settings) noexcept
    {
        return layer.curveLinked ? settings.curve : layer.curve;
    }

    // evaluateCurve() remembered for one frame: the engine asks for the same
    // curve at the same position for several layers (the scene curve, and
    // layer curves linked to it at unlinked cycle positions).
    class FrameCurves
    {
    public:
        float evaluate (const CurvePoints& points, float x) noexcept
        {
            const auto bits = bitsOf (x);

            for (std::size_t k = 0; k < used; ++k)
                if (entries[k].points == &points && entries[k].xBits == bits)
                    return entries[k].value;

            const auto value = evaluateCurve (points, x);

            if (used < entries.size())
                entries[used++] = { &points, bits, value };

            return value;
        }

        // Takes a value already worked out for this frame.
        void remember (const CurvePoints& points, float x, float value) noexcept
        {
            if (used < entries.size())
                entries[used++] = { &points, bitsOf (x), value };
        }

    private:
        struct Entry
        {
            const CurvePoints* points;
            std::uint32_t xBits;
            float value;
        };

        std::array<Entry, 8> entries; // only the first `used` are read
        std::size_t used = 0;
    };

    double pulseRateOf (const LayerSettings& layer, const RenderSettings& settings, float cyclePosition,
                        FrameCurves& curves) noexcept
    {
        double startRate, endRate;

        if (layer.pulseSync)
        {
            const auto tempo = static_cast<double> (settings.renderTempoBpm);
            startRate = tempo / (std::max (static_cast<double> (layer.pulseStartBeats), 0.0625) * 60.0);
            endRate = tempo / (std::max (static_cast<double> (layer.pulseEndBeats), 0.0625) * 60.0);
        }
        else
        {
            startRate = layer.pulseStartHz;
            endRate = layer.pulseEndHz;
        }

        if (! layer.pulseAccelerate)
            return startRate;

        const auto& points = pulseRateCurvePoints (layer, layerCurveOf (layer, settings));
        return startRate + static_cast<double> (curves.evaluate (points, cyclePosition)) * (endRate - startRate);
    }

    // Where an unlinked layer stands in its modulation cycle at time t (never
    // negative, so a layer starting at 0 shares the scene's quotient).
    double cyclePositionFrom (double t, double start, double sceneFraction, double cycle) noexcept
    {
        return start == 0.0 ? sceneFraction : fractionOf (std::max (t - start, 0.0) / cycle);
    }

    // The time a layer stops sounding: never, without an end of its own.
    double layerEndOf (const LayerSettings& layer) noexcept
    {
        return layer.endSeconds > 0.0f ? static_cast<double> (layer.endSeconds) : std::numeric_limits<double>::infinity();
    }
} // namespace

int ShepardEngine::framesBeforeFinish (int wanted) const noexcept
{
    if (! tailActive)
        return wanted;

    for (int k = 0; k < wanted; ++k)
        if (static_cast<double> (frameCounter + static_cast<std::uint64_t> (k) + 1) / sampleRate - tailStart >= tailSeconds)
            return k + 1;

    return wanted;
}

std::pair<float, float>& ShepardEngine::process (std::pair<float, float>& output,
                                                 const ShepardScene& scene,
                                                 float pitchSemitones,
                                                 const RenderSettings* settings,
                                                 const ShepardToneArray* tones,
                                                 const ShepardMorphContext* morph) noexcept
{
    if (finished)
    {
        output = { 0.0f, 0.0f };
        return output;
    }

    renderRun (runInputsFor (scene, pitchSemitones, settings, tones, morph), 1, &output.first, &output.second, nullptr);
    return output;
}

void ShepardEngine::processBlock (float* left,
                                  float* right,
                                  int numFrames,
                                  const ShepardScene& scene,
                                  float pitchSemitones,
                                  const RenderSettings* settings,
                                  const ShepardToneArray* tones,
                                  const ShepardMorphContext* morph,
                                  StageFrame* stages) noexcept
{
    const auto in = runInputsFor (scene, pitchSemitones, settings, tones, morph);
    // Layers only share the spare voice while morphing, and hand it over
    // between them within a frame.
    const auto longest = morph != nullptr ? 1 : blockFrames;

    for (int done = 0; done < numFrames;)
    {
        if (finished)
        {
            for (; done < numFrames; ++done)
            {
                left[done] = right[done] = 0.0f;

                if (stages != nullptr)
                    stages[done] = stageFrame;
            }

            return;
        }

        const auto frames = framesBeforeFinish (std::min (numFrames - done, longest));
        renderRun (in, frames, left + done, right + done, stages != nullptr ? stages + done : nullptr);
        done += frames;
    }
}

void ShepardEngine::renderRun (const RunInputs& in, int frames, float* left, float* right, StageFrame* stages) noexcept
{
    const auto count = static_cast<std::size_t> (frames);

    for (std::size_t k = 0; k < count; ++k)
    {
        runTimes[k] = k == 0 ? timeSeconds : static_cast<double> (frameCounter + k) / sampleRate;
        runVoices[k] = 0;
        // Every layer reads the frame's place in the scene cycle.
        runSceneFractions[k] = fractionOf (runTimes[k] / in.cycle);

        if (in.settings.modulation.enabled)
            runSceneCurve[k] = evaluateCurve (in.settings.curve, static_cast<float> (runSceneFractions[k]));
    }

    for (std::size_t i = 0; i < layerSlotCount; ++i)
        renderLayerRun (in, i, frames);

    const auto& e = in.settings;

    if (count == 1)
        sharedSpace.process (runReturns[0], SharedSpaceInputs { runStages[0].pairs.data(), layerSlotCount }, e, runTimes[0], true,
                             e.duration, e.renderTempoBpm, runPositions[0].data());
    else
        sharedSpace.processRun (runReturns.data(), runStages.data(), count, e, runTimes.data(), true, e.duration,
                                e.renderTempoBpm, runPositions.data());

    finishRun (in, count);

    for (std::size_t k = 0; k < count; ++k)
    {
        const auto output = releaseFrame (k);
        left[k] = output.first;
        right[k] = output.second;

        if (stages != nullptr)
            stages[k] = runStages[k];
    }

    stageFrame = runStages[count - 1];
    cyclePositions = runPositions[count - 1];
}

void ShepardEngine::renderLayerRun (const RunInputs& in, std::size_t i, int frames) noexcept
{
    const auto count = static_cast<std::size_t> (frames);

    // A steady pulse rate reads no curve: one step serves the run.
    if (const auto& layer = in.settings.layers[i]; ! layer.pulseAccelerate)
    {
        FrameCurves unused;
        runPulseSteps[i] = pulseRateOf (layer, in.settings, 0.0f, unused) / sampleRate;
    }

    // While morphing, or while a value that never equals itself keeps
    // restarting the layer, the voice and the chain take turns frame by frame.
    const auto restarted = in.morph == nullptr && takeChanges (in, i);

    if (in.morph != nullptr
        || (restarted && needsRestart (cacheFor (in.scene, in.settings, in.tones, i), changeCaches[i])))
    {
        for (std::size_t k = 0; k < count; ++k)
        {
            if (k > 0 && in.morph == nullptr)
                takeChanges (in, i);

            auto toneTaken = false;
            const auto playing = renderVoiceFrame (in, i, k, toneTaken);
            runChainOutputs[k] = {};

            if (playing)
                processChainFrames (in, i, k, k + 1);

            publishLayerFrame (i, k, runChainOutputs[k]);
        }

        return;
    }

    // Otherwise the settings hold still for the whole run: the voice first,
    // then the chain over the frames the layer plays (from its start on).
    // The voice takes the run's tone once; taking the same tone again changes nothing.
    auto firstPlaying = count;
    auto toneTaken = false;

    if (count == 1)
    {
        runChainOutputs[0] = {};

        if (renderVoiceFrame (in, i, 0, toneTaken))
            firstPlaying = 0;
    }
    else
    {
        firstPlaying = renderVoiceRun (in, i, count);
    }

    processChainFrames (in, i, firstPlaying, count);
    publishLayerRun (i, count);
}

ShepardEngine::FrameControl ShepardEngine::frameControl (const RunInputs& in, std::size_t i, std::size_t k,
                                                         bool& toneTaken) noexcept
{
    const auto& e = in.settings;
    const auto& slots = in.tones;
    const auto* morph = in.morph;
    const auto fs = sampleRate;
    const auto cycle = in.cycle;
    const auto& layer = e.layers[i];
    const auto& links = layer.linkedCycles;
    auto& voice = voices[i];

    const auto t = runTimes[k];
    const auto sceneFraction = runSceneFractions[k];
    FrameCurves curves;

    if (e.modulation.enabled)
        curves.remember (e.curve, static_cast<float> (sceneFraction), runSceneCurve[k]);

    morphViews[i].morphing = false;
    renderedLayers[i] = false;
    voiceOutputs[i] = {};

    // Where the layer stands in its modulation cycle.
    const auto start = static_cast<double> (layer.startSeconds);
    auto q = cyclePositionFrom (t, start, sceneFraction, cycle);

    if (links.modulationLinked)
        q = modulationFollowers[i].advance (true, links.modulationRatio, links.modulationPhase, cycle, fs, q, t, 1.0, 1.0);
    else
        modulationFollowers[i].active = false;

    FrameControl control;
    control.position = static_cast<float> (q);
    runPositions[k][i] = control.position;

    // Travel driven by the scene cycle, or free running.
    if (links.travelLinked)
        control.forcedPosition = travelFollowers[i].advance (true, links.travelRatio, links.travelPhase, cycle, fs,
                                                             voice.position, t, directionOf (slots[i]), travelOctaves);
    else
        travelFollowers[i].active = false;

    voice.forcedPosition = control.forcedPosition;
    control.playing = layer.enabled && t >= start;

    if (! control.playing)
        return control;

    auto motionPitch = 0.0f;

    if (e.modulation.enabled)
    {
        const auto masterValue = curves.evaluate (e.curve, static_cast<float> (sceneFraction));
        const auto layerValue = curves.evaluate (layerCurveOf (layer, e), control.position);
        const auto offsets = motionStates[i].evaluate (e.modulation, static_cast<int> (i), e.performance.membership[i], t,
                                                       masterValue, layerValue, e.renderTempoBpm, fs);
        motionPitch = clampFinite (offsets[motionPitchDestination], -motionPitchLimit, motionPitchLimit, 0.0f);
    }

    control.pitchTarget = clampFinite (in.pitch + motionPitch, -voicePitchLimit, voicePitchLimit, 0.0f);

    if (morph == nullptr)
    {
        if (! toneTaken)
            voice.setTone (slots[i]);

        toneTaken = true;
        voice.pitchTarget = control.pitchTarget;
    }

    const auto end = layerEndOf (layer);
    const auto mode = in.scene.modes[i];
    control.sounds = t < end && (morph != nullptr || ! isTextured (mode) || in.scene.textures[i] != nullptr);

    // The pulse follows the cycle position alone, so it steps before the voice plays.
    const auto pulseStep = layer.pulseAccelerate ? pulseRateOf (layer, e, control.position, curves) / fs : runPulseSteps[i];
    pulsePhases[i] = static_cast<float> (fractionOf (pulsePhases[i] + pulseStep));
    return control;
}

bool ShepardEngine::renderVoiceFrame (const RunInputs& in, std::size_t i, std::size_t k, bool& toneTaken) noexcept
{
    const auto control = frameControl (in, i, k, toneTaken);
    voicesThisFrame = runVoices[k];

    if (control.playing)
    {
        std::pair<float, float> sample { 0.0f, 0.0f };

        if (control.sounds)
        {
            if (in.morph == nullptr)
            {
                const auto& layer = in.settings.layers[i];
                const auto mode = in.scene.modes[i];
                const auto* texture = isTextured (mode) ? in.scene.textures[i].get() : nullptr;
                ++voicesThisFrame;
                voices[i].renderSample (sample, texture, &layer, &in.settings, control.position,
                                        mode == ShepardSourceMode::Spectral);
                renderedLayers[i] = true;
            }
            else
            {
                sample = morphLayer (i, *in.morph, in.from, in.to, in.pitch, control.pitchTarget, control.forcedPosition,
                                     control.position);
            }
        }

        voiceOutputs[i] = { sample.first, sample.second };
    }

    runVoiceOutputs[k] = voiceOutputs[i];
    runVoices[k] = voicesThisFrame;
    return control.playing;
}

std::size_t ShepardEngine::renderVoiceRun (const RunInputs& in, std::size_t i, std::size_t count) noexcept
{
    // Every frame's controls first. The travel follower reads the voice's
    // position only on a frame it starts following on, which within a run
    // can only be the first: before the voice has played any frame of it.
    auto firstPlaying = count;
    auto toneTaken = false;
    const auto& links = in.settings.layers[i].linkedCycles;

    if (! links.modulationLinked && ! links.travelLinked && ! in.settings.modulation.enabled
        && ! in.settings.layers[i].pulseAccelerate)
    {
        firstPlaying = plainRunControls (in, i, count);
    }
    else
    {
        for (std::size_t k = 0; k < count; ++k)
        {
            runChainOutputs[k] = {};
            runVoiceOutputs[k] = {};
            const auto control = frameControl (in, i, k, toneTaken);
            runVoicePositions[k] = control.position;
            runPitchTargets[k] = control.pitchTarget;
            runForcedPositions[k] = control.forcedPosition;
            runSounding[k] = control.playing && control.sounds;

            if (control.playing && firstPlaying == count)
                firstPlaying = k;

            if (runSounding[k])
                ++runVoices[k];
        }
    }

    // Then the voice over each stretch of frames it sounds on. The
    // controls left the voice's pitch target and forced position as the
    // last frame set them.
    auto& voice = voices[i];
    const auto pitchTarget = voice.pitchTarget;
    const auto forcedPosition = voice.forcedPosition;
    const auto& layer = in.settings.layers[i];
    const auto mode = in.scene.modes[i];
    const auto* texture = isTextured (mode) ? in.scene.textures[i].get() : nullptr;

    for (std::size_t k = 0; k < count;)
    {
        if (! runSounding[k])
        {
            ++k;
            continue;
        }

        // The stretch ends on the next frame the voice is silent on (false is a zero byte).
        const auto* silent = static_cast<const bool*> (std::memchr (runSounding.data() + k + 1, 0, count - k - 1));
        const auto end = silent != nullptr ? static_cast<std::size_t> (silent - runSounding.data()) : count;

        voice.renderRun (runVoiceOutputs.data() + k, static_cast<int> (end - k), texture, &layer, &in.settings,
                         runVoicePositions.data() + k, runPitchTargets.data() + k, runForcedPositions.data() + k,
                         mode == ShepardSourceMode::Spectral);
        k = end;
    }

    voice.pitchTarget = pitchTarget;
    voice.forcedPosition = forcedPosition;
    renderedLayers[i] = runSounding[count - 1];
    voiceOutputs[i] = runVoiceOutputs[count - 1];
    voicesThisFrame = runVoices[count - 1];
    return firstPlaying;
}

std::size_t ShepardEngine::plainRunControls (const RunInputs& in, std::size_t i, std::size_t count) noexcept
{
    const auto& layer = in.settings.layers[i];
    auto& voice = voices[i];
    const auto cycle = in.cycle;
    const auto start = static_cast<double> (layer.startSeconds);
    const auto end = layerEndOf (layer);
    const auto sourced = ! isTextured (in.scene.modes[i]) || in.scene.textures[i] != nullptr;
    // With no motion the pitch target is the run's pitch plus a motion of 0.
    const auto pitchTarget = clampFinite (in.pitch + 0.0f, -voicePitchLimit, voicePitchLimit, 0.0f);

    // What frameControl leaves behind on every frame.
    morphViews[i].morphing = false;
    renderedLayers[i] = false;
    voiceOutputs[i] = {};
    modulationFollowers[i].active = false;
    travelFollowers[i].active = false;
    voice.forcedPosition = -1.0;

    // A run's times only grow (renderRun counts them from the frame counter),
    // so the layer plays from the first frame at or past its start on, and
    // its voice sounds from there until the first frame at or past its end.
    auto firstPlaying = count;

    if (layer.enabled)
        for (firstPlaying = 0; firstPlaying < count && ! (runTimes[firstPlaying] >= start);)
            ++firstPlaying;

    auto soundingEnd = firstPlaying;

    if (sourced && firstPlaying < count)
    {
        if (runTimes[count - 1] < end)
            soundingEnd = count;
        else
            while (runTimes[soundingEnd] < end)
                ++soundingEnd;
    }

    for (std::size_t k = 0; k < count; ++k)
    {
        runVoicePositions[k] = static_cast<float> (cyclePositionFrom (runTimes[k], start, runSceneFractions[k], cycle));
        runPositions[k][i] = runVoicePositions[k];
    }

    const auto at = [] (auto& values, std::size_t k) { return values.begin() + static_cast<std::ptrdiff_t> (k); };
    std::fill (at (runChainOutputs, 0), at (runChainOutputs, count), Pair {});
    std::fill (at (runVoiceOutputs, 0), at (runVoiceOutputs, count), Pair {});
    std::fill (at (runForcedPositions, 0), at (runForcedPositions, count), -1.0);
    std::fill (at (runPitchTargets, 0), at (runPitchTargets, firstPlaying), 0.0f);
    std::fill (at (runPitchTargets, firstPlaying), at (runPitchTargets, count), pitchTarget);
    std::fill (at (runSounding, 0), at (runSounding, count), false);
    std::fill (at (runSounding, firstPlaying), at (runSounding, soundingEnd), true);

    for (auto k = firstPlaying; k < soundingEnd; ++k)
        ++runVoices[k];

    if (firstPlaying == count)
        return count;

    // The voice takes the run's tone on the first frame it plays, and the
    // pulse steps on every frame the layer plays.
    voice.setTone (in.tones[i]);
    voice.pitchTarget = pitchTarget;
    const auto pulseStep = runPulseSteps[i];
    auto pulse = pulsePhases[i];

    // From a phase in [0, 1] a step in (0, 0.5] stays in (0, 1.5], where
    // fractionOf takes at most one subtraction; the phase it gives is in [0, 1] again.
    if (pulseStep > 0.0 && pulseStep <= 0.5 && pulse >= 0.0f && pulse <= 1.0f)
    {
        for (auto k = firstPlaying; k < count; ++k)
        {
            const auto x = pulse + pulseStep;
            pulse = static_cast<float> (x < 1.0 ? x : x - 1.0);
        }
    }
    else
    {
        for (auto k = firstPlaying; k < count; ++k)
            pulse = static_cast<float> (fractionOf (pulse + pulseStep));
    }

    pulsePhases[i] = pulse;
    return firstPlaying;
}

void ShepardEngine::processChainFrames (const RunInputs& in, std::size_t i, std::size_t first, std::size_t end) noexcept
{
    static_assert (sizeof (Pair) == 2 * sizeof (float), "pairs lie side by side");

    const auto& e = in.settings;
    // The chain works out an unlinked layer's cycle position as the engine
    // does, from the same times over the same cycle while the duration is
    // finite; handed over, it spares the chain that division on every frame.
    const auto positioned = e.layers[i].linkedCycles.modulationLinked || std::isfinite (e.duration);

    if (end <= first)
        return;

    // A lone frame costs less through the chain's frame-by-frame form.
    if (end - first == 1)
    {
        processLayerSample (layerProcessors[i].get(), runChainOutputs[first].data(), runVoiceOutputs[first].data(), e, i,
                            runTimes[first], tailActive, true, true, {}, in.pitch, positioned ? runPositions[first][i] : -1.0f);
        return;
    }

    // Longer stretches come after renderVoiceRun, whose voice positions are
    // the layer's cycle positions of the run.
    processLayerRun (layerProcessors[i].get(), runChainOutputs[first].data(), runVoiceOutputs[first].data(),
                     static_cast<int> (end - first), e, i, runTimes.data() + first, tailActive, true, true, {}, in.pitch,
                     positioned ? runVoicePositions.data() + first : nullptr);
}

void ShepardEngine::publishLayerFrame (std::size_t i, std::size_t k, Pair out) noexcept
{
    if (auto& remaining = declickCountdown[i]; remaining > 0)
    {
        const auto w = static_cast<float> (remaining / declickLength);

        for (std::size_t c = 0; c < 2; ++c)
            out[c] = w * heldOutputs[i][c] + (1.0f - w) * out[c];

        --remaining;
    }

    runStages[k].pairs[i] = out;
    lastOutputs[i] = out;
    layerPeaks[i] = std::max (layerPeaks[i] * peakDecayFactor, std::max (std::abs (out[0]), std::abs (out[1])));
}

void ShepardEngine::publishLayerRun (std::size_t i, std::size_t count) noexcept
{
    // The declick's frames as publishLayerFrame takes them, then the rest
    // with the meter in a register: the same operations in the same order.
    std::size_t k = 0;

    for (; k < count && declickCountdown[i] > 0; ++k)
        publishLayerFrame (i, k, runChainOutputs[k]);

    if (k == count)
        return;

    auto peak = layerPeaks[i];
    const auto decay = peakDecayFactor;

    for (; k < count; ++k)
    {
        const auto out = runChainOutputs[k];
        runStages[k].pairs[i] = out;
        peak = std::max (peak * decay, std::max (std::abs (out[0]), std::abs (out[1])));
    }

    lastOutputs[i] = runChainOutputs[count - 1];
    layerPeaks[i] = peak;
}

void ShepardEngine::gatherFrame (std::size_t k, float targetGain) noexcept
{
    auto& stage = runStages[k];
    auto* mix = runMix[k].data();
    mix[0] = mix[1] = 0.0f;

    for (std::size_t i = 0; i < layerSlotCount; ++i)
    {
        mix[0] += stage.pairs[i][0];
        mix[1] += stage.pairs[i][1];
    }

    voicesThisFrame = runVoices[k];
    maxVoices = std::max (maxVoices, voicesThisFrame);

    const auto& returns = runReturns[k];
    stage.pairs[stageRoomSlot] = { returns.roomLeft, returns.roomRight };
    stage.pairs[stageHallSlot] = { returns.hallLeft, returns.hallRight };
    stage.pairs[stageEchoSlot] = { returns.echoLeft, returns.echoRight };
    mix[0] += returns.roomLeft + returns.hallLeft + returns.echoLeft;
    mix[1] += returns.roomRight + returns.hallRight + returns.echoRight;

    masterGain += (targetGain - masterGain) * masterGainStep;
    runMasterGains[k] = masterGain;
    mix[0] *= masterGain;
    mix[1] *= masterGain;
}

ShepardEngine::FinisherActivity ShepardEngine::finisherActivityFor (const RenderSettings& e) const noexcept
{
    // A finisher keeps running after it is switched off until its crossfade has died away.
    const auto masterMixing = masterFinisher.getEnableMix() > finisherActivity;
    const auto stereoMixing = stereoFinisher.getEnableMix() > finisherActivity || stereoFinisher.getMonoMix() > finisherActivity;
    const auto masterOn = e.finish.enabled;
    const auto stereoOn = e.stereo.enabled || e.stereo.mono;

    // A finisher that is on, or off and already silent, stays so for a whole run.
    return { masterOn || masterMixing, stereoOn || stereoMixing, (masterOn || ! masterMixing) && (stereoOn || ! stereoMixing) };
}

void ShepardEngine::finishRun (const RunInputs& in, std::size_t count) noexcept
{
    const auto& e = in.settings;
    auto activity = finisherActivityFor (e);
    // The settings hold for the run, and so does the gain they call for.
    const auto targetGain = cachedTargetMasterGain (e);

    if (activity.steady && count > 1)
    {
        for (std::size_t k = 0; k < count; ++k)
        {
            gatherFrame (k, targetGain);
            runFinishing[k] = activity.master || activity.stereo;

            if (runFinishing[k])
                scaleStage (runStages[k], runMasterGains[k]);
        }

        if (activity.stereo)
            stereoFinisher.processRun (runMix[0].data(), runStages.data(), count, e.stereo);

        if (activity.master)
            masterFinisher.processRun (runMix[0].data(), runStages.data(), count, e.finish);

        return;
    }

    for (std::size_t k = 0; k < count; ++k)
    {
        if (k > 0)
            activity = finisherActivityFor (e);

        gatherFrame (k, targetGain);
        runFinishing[k] = activity.master || activity.stereo;

        if (! runFinishing[k])
            continue;

        scaleStage (runStages[k], runMasterGains[k]);

        if (activity.stereo)
            stereoFinisher.process (runMix[k].data(), runStages[k], e.stereo);

        if (activity.master)
            masterFinisher.process (runMix[k].data(), runStages[k], e.finish);
    }
}

void ShepardEngine::scaleStage (StageFrame& stage, float gain) noexcept
{
    for (auto& pair : stage.pairs)
    {
        pair[0] *= gain;
        pair[1] *= gain;
    }
}

std::pair<float, float> ShepardEngine::releaseFrame (std::size_t k) noexcept
{
    const auto t = runTimes[k];
    const auto* mix = runMix[k].data();

    // Sample-peak guard: down at once, back up slowly.
    const auto peak = std::max (std::abs (mix[0]), std::abs (mix[1]));
    const auto wanted = peak > peakCeiling ? peakCeiling / peak : 1.0f;

    if (wanted < limiterGain)
        limiterGain = wanted;
    else
        limiterGain += (wanted - limiterGain) * limiterReleaseStep;

    auto tailGain = 1.0f;

    if (tailActive)
        tailGain = static_cast<float> (std::clamp ((tailSeconds - (t - tailStart)) / tailFadeSeconds, 0.0, 1.0));

    const auto outputGain = limiterGain * tailGain;
    scaleStage (runStages[k], runFinishing[k] ? outputGain : outputGain * runMasterGains[k]);

    ++frameCounter;
    timeSeconds = static_cast<double> (frameCounter) / sampleRate;

    if (tailActive && timeSeconds - tailStart >= tailSeconds)
        finished = true;

    return { stage::finiteOrZero (mix[0] * outputGain), stage::finiteOrZero (mix[1] * outputGain) };
}
} // namespace zunor
