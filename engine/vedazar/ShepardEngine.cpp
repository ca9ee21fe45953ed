#include "engine/vedazar/ShepardEngine.h"

#include "engine/LayerUtilities.h"
#include "engine/layer/InlineMath.h"
#include "engine/layer/LayerChain.h"
#include "engine/layer/PulseGate.h"
#include "engine/output/EffectTail.h"
#include "engine/output/StageMath.h"
#include "settings/Curves.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

namespace zunor
{
namespace
{
    constexpr double declickSeconds = 0.01;
    constexpr double masterGainSeconds = 0.02;
    constexpr double peakDecaySeconds = 0.05;
    constexpr double limiterReleaseSeconds = 0.08;
    constexpr double tailFadeSeconds = 0.008;
    constexpr double voiceTailSeconds = 0.018;
    constexpr double shortestTailSeconds = 0.04;
    constexpr float peakCeiling = 0.94f;
    constexpr float finisherActivity = 1.0e-6f;
    constexpr float motionPitchLimit = 24.0f;
    constexpr float voicePitchLimit = 96.0f;
    constexpr double travelOctaves = 16.0;
    constexpr std::int32_t firstPartialTimbre = 6;
    constexpr std::size_t motionPitchDestination = 0;

    bool isTextured (ShepardSourceMode mode) noexcept
    {
        return mode == ShepardSourceMode::Granular || mode == ShepardSourceMode::Spectral;
    }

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

    double cycleSecondsOf (const RenderSettings& settings) noexcept
    {
        return std::isfinite (settings.duration) ? std::max (settings.duration, 0.02) : 8.0;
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

    std::uint32_t bitsOf (float x) noexcept
    {
        return std::bit_cast<std::uint32_t> (x);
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

    ShepardComponentView weighted (ShepardComponentView view, float weight) noexcept
    {
        view.envelope *= weight;
        view.left *= weight;
        view.right *= weight;
        return view;
    }
} // namespace

//==============================================================================
ShepardEngine::ShepardEngine() : voices()
{
    try
    {
        for (auto& processor : layerProcessors)
            processor = LayerProcessor::create();

        sharedSpace = SharedSpaceProcessor::create();
    }
    catch (...)
    {
        // The voices live outside the members the compiler unwinds.
        destroyVoices (voices);
        throw;
    }

    resetLayerStates (motionStates);
    clearSlotTable (modulationFollowers);
    clearSlotTable (travelFollowers);
    updateRateConstants();
}

ShepardEngine::~ShepardEngine()
{
    SharedSpaceProcessor::destroy (sharedSpace);

    for (auto& processor : layerProcessors)
        processor.reset();

    destroyVoices (voices);
}

void ShepardEngine::deleter (ShepardEngine* engine) noexcept
{
    delete engine;
}

void ShepardEngine::clearSlotTable (std::array<CycleFollower, layerSlotCount>& followers) noexcept
{
    for (auto& follower : followers)
        follower.clear();
}

void ShepardEngine::resetLayerStates (std::array<MotionMatrixState, layerSlotCount>& states) noexcept
{
    for (auto& state : states)
        state.reset();
}

void ShepardEngine::destroyVoices (VoiceArray& voiceArray) noexcept
{
    // The array's own destructor ends its elements last first. Naming it here
    // also makes clang define it, which the constructor's unwinding refers to.
    std::destroy_at (&voiceArray);
}

//==============================================================================
void ShepardEngine::updateRateConstants() noexcept
{
    const auto fs = sampleRate;
    peakDecayFactor = static_cast<float> (1.0 - 1.0 / (peakDecaySeconds * fs));
    masterGainStep = static_cast<float> (1.0 / (masterGainSeconds * fs));
    limiterReleaseStep = static_cast<float> (1.0 / (limiterReleaseSeconds * fs));
    declickLength = declickSeconds * fs;
}

void ShepardEngine::prepare (double newSampleRate)
{
    sampleRate = stage::clampSampleRate (newSampleRate);
    updateRateConstants();

    for (auto& voice : voices)
        voice.prepare (sampleRate);

    spareVoice.prepare (sampleRate);

    for (auto& processor : layerProcessors)
        processor->prepare (sampleRate);

    masterFinisher.prepare (sampleRate);
    sharedSpace.prepare (sampleRate);
    stereoFinisher.prepare (sampleRate);

    const ShepardScene defaultScene;
    reset (defaultScene);
}

ShepardEngine::ChangeCache ShepardEngine::cacheFor (const ShepardScene& scene,
                                                    const RenderSettings& settings,
                                                    const ShepardToneArray& tones,
                                                    std::size_t layer) const noexcept
{
    const auto& l = settings.layers[layer];
    const auto& texture = scene.textures[layer];

    return { scene.slotIds[layer],
             texture != nullptr ? texture->id : 0u,
             l.startSeconds,
             l.enabled,
             l.variationSeed,
             scene.modes[layer],
             tones[layer].timbre,
             l.trimStart,
             l.trimEnd };
}

float ShepardEngine::targetMasterGain (const RenderSettings& settings) const noexcept
{
    const auto enabled = std::count_if (settings.layers.begin(), settings.layers.end(), [] (const auto& l) { return l.enabled; });
    const auto gain = std::isfinite (settings.master) ? stage::decibelsToGain (settings.master) : 1.0f;
    return gain / std::sqrt (static_cast<float> (std::max<std::ptrdiff_t> (enabled, 1)));
}

float ShepardEngine::cachedTargetMasterGain (const RenderSettings& settings) noexcept
{
    const auto enabled = std::count_if (settings.layers.begin(), settings.layers.end(), [] (const auto& l) { return l.enabled; });
    const auto dbBits = bitsOf (settings.master);

    if (! masterTargetValid || dbBits != masterTargetDbBits || enabled != masterTargetLayers)
    {
        masterTarget = targetMasterGain (settings);
        masterTargetDbBits = dbBits;
        masterTargetLayers = enabled;
        masterTargetValid = true;
    }

    return masterTarget;
}

void ShepardEngine::reset (const ShepardScene& scene,
                           const RenderSettings* settings,
                           const ShepardToneArray* tones,
                           float pitchSemitones) noexcept
{
    const auto& e = settings != nullptr ? *settings : static_cast<const RenderSettings&> (scene);
    const auto& slots = tones != nullptr ? *tones : scene.tones;

    limiterGain = 1.0f;
    timeSeconds = tailStart = tailSeconds = 0.0;
    tailActive = finished = false;

    masterFinisher.reset (e.finish);
    sharedSpace.reset();
    stereoFinisher.reset (e.stereo);

    stageFrame = {};
    layerPeaks.fill (0.0f);
    pulsePhases.fill (0.0f);
    declickCountdown.fill (0);
    cyclePositions.fill (0.0f);
    voiceOutputs = {};
    renderedLayers.fill (false);
    layerSides.fill (false);
    voicesThisFrame = maxVoices = frameCounter = 0;
    spareOwner = -1;
    clearSlotTable (modulationFollowers);
    clearSlotTable (travelFollowers);

    masterGain = targetMasterGain (e);
    resetLayerStates (motionStates);

    for (std::size_t i = 0; i < layerSlotCount; ++i)
    {
        voices[i].reset (slots[i], e.layers[i].variationSeed, pitchSemitones);
        layerProcessors[i]->reset();
        changeCaches[i] = cacheFor (scene, e, slots, i);
        lastOutputs[i] = {};
        heldOutputs[i] = {};
    }
}

void ShepardEngine::restartLayer (std::size_t layer, const ShepardSettings& tone, std::uint32_t seed, float pitchSemitones) noexcept
{
    heldOutputs[layer] = lastOutputs[layer];
    declickCountdown[layer] = static_cast<std::int32_t> (declickSeconds * sampleRate);
    voices[layer].reset (tone, seed, pitchSemitones);
}

void ShepardEngine::updateSettings (const ShepardScene& scene,
                                    const RenderSettings& settings,
                                    const ShepardToneArray& tones,
                                    float pitchSemitones) noexcept
{
    spareOwner = -1;
    layerSides.fill (false);
    maxVoices = 0;

    for (std::size_t i = 0; i < layerSlotCount; ++i)
    {
        const auto next = cacheFor (scene, settings, tones, i);
        auto& cache = changeCaches[i];

        const auto unchanged = next.slotId == cache.slotId && next.textureId == cache.textureId
                               && next.enabled == cache.enabled && next.variationSeed == cache.variationSeed
                               && next.mode == cache.mode && next.timbre == cache.timbre
                               && next.trimStart == cache.trimStart && next.trimEnd == cache.trimEnd;

        if (unchanged)
        {
            voices[i].setTone (tones[i]);
            voices[i].pitchTarget = clampFinite (pitchSemitones, -voicePitchLimit, voicePitchLimit, 0.0f);
        }
        else
        {
            restartLayer (i, tones[i], settings.layers[i].variationSeed, pitchSemitones);

            if (tailActive)
                voices[i].beginTail();

            cache = next;
        }

        cache.startSeconds = next.startSeconds;
    }
}

void ShepardEngine::beginTail (const RenderSettings& scene, const RenderSettings* settings) noexcept
{
    if (tailActive)
        return;

    const auto& e = settings != nullptr ? *settings : scene;
    tailActive = true;
    tailStart = timeSeconds;
    tailSeconds = std::max (effectTailSeconds (e) + voiceTailSeconds, shortestTailSeconds);

    for (auto& voice : voices)
        voice.beginTail();

    spareVoice.beginTail();
}

//==============================================================================
bool ShepardEngine::renderSide (ShepardVoice& voice,
                                const MorphSide& side,
                                std::size_t layer,
                                float pitchTarget,
                                double forcedPosition,
                                float cyclePosition,
                                std::pair<float, float>& sample) noexcept
{
    const auto& settings = *side.settings;
    const auto& l = settings.layers[layer];

    voice.setTone ((*side.tones)[layer]);
    voice.pitchTarget = pitchTarget;
    voice.forcedPosition = forcedPosition;

    const auto mode = side.scene->modes[layer];
    const auto* texture = isTextured (mode) ? side.scene->textures[layer].get() : nullptr;

    if (! l.enabled || (isTextured (mode) && texture == nullptr))
    {
        sample = { 0.0f, 0.0f };
        return false;
    }

    ++voicesThisFrame;
    voice.renderSample (sample, texture, &l, &settings, cyclePosition, mode == ShepardSourceMode::Spectral);
    return true;
}

std::pair<float, float> ShepardEngine::morphLayer (std::size_t layer,
                                                   const ShepardMorphContext& morph,
                                                   const MorphSide& from,
                                                   const MorphSide& to,
                                                   float pitchSemitones,
                                                   float pitchTarget,
                                                   double forcedPosition,
                                                   float cyclePosition) noexcept
{
    auto amount = morph.amounts[layer];

    if (! std::isfinite (amount))
        amount = 0.0f;

    const auto sideOf = [&] (bool toSide) -> const MorphSide& { return toSide ? to : from; };
    const auto owner = static_cast<std::int32_t> (layer);
    auto& voice = voices[layer];
    std::pair<float, float> sample { 0.0f, 0.0f };
    bool counted = false;

    if (amount <= 0.0f || amount >= 1.0f)
    {
        const auto end = amount >= 1.0f;

        if (spareOwner == owner)
        {
            // The voice that already plays the reached side carries on.
            if (spareSide == end)
                voice.swapState (spareVoice);

            spareOwner = -1;
            layerSides[layer] = end;
        }
        else if (layerSides[layer] != end)
        {
            layerSides[layer] = end;
            const auto& side = sideOf (end);
            voice.reset ((*side.tones)[layer], side.settings->layers[layer].variationSeed, pitchSemitones);

            if (tailActive)
                voice.beginTail();
        }

        counted = renderSide (voice, sideOf (layerSides[layer]), layer, pitchTarget, forcedPosition, cyclePosition, sample);
    }
    else
    {
        if (spareOwner != owner)
        {
            spareOwner = owner;
            spareSide = ! layerSides[layer];
            const auto& side = sideOf (spareSide);
            spareVoice.reset ((*side.tones)[layer], side.settings->layers[layer].variationSeed, pitchSemitones);

            if (tailActive)
                spareVoice.beginTail();
        }

        std::pair<float, float> mainSample, spareSample;
        const auto mainCounted = renderSide (voice, sideOf (layerSides[layer]), layer, pitchTarget, forcedPosition,
                                             cyclePosition, mainSample);
        const auto spareCounted = renderSide (spareVoice, sideOf (spareSide), layer, pitchTarget, forcedPosition,
                                              cyclePosition, spareSample);
        counted = mainCounted || spareCounted;

        const auto mainWeight = layerSides[layer] ? amount : 1.0f - amount;
        const auto spareWeight = spareSide ? amount : 1.0f - amount;
        sample = { mainWeight * mainSample.first + spareWeight * spareSample.first,
                   mainWeight * mainSample.second + spareWeight * spareSample.second };

        auto& view = morphViews[layer];

        for (std::size_t k = 0; k < view.components.size(); ++k)
        {
            view.components[k] = weighted (voice.components[k], mainWeight);
            view.spareComponents[k] = weighted (spareVoice.components[k], spareWeight);
        }

        view.centre = spareVoice.liveCentre;
        view.range = spareVoice.liveRange;
        view.pitch = spareVoice.livePitch;
        view.direction = spareVoice.liveDirection;
        view.secondsPerOctave = spareVoice.liveSecondsPerOctave;
        view.phase = spareVoice.livePhase;
        view.hasTexture = spareVoice.liveHasTexture;
        view.morphAmount = amount;
        view.morphing = true;
    }

    renderedLayers[layer] = counted;
    return sample;
}

ShepardEngine::RunInputs ShepardEngine::runInputsFor (const ShepardScene& scene,
                                                     float pitchSemitones,
                                                     const RenderSettings* settings,
                                                     const ShepardToneArray* tones,
                                                     const ShepardMorphContext* morph) const noexcept
{
    const auto& e = settings != nullptr ? *settings : static_cast<const RenderSettings&> (scene);
    const auto& slots = tones != nullptr ? *tones : scene.tones;

    MorphSide from { &e, &slots, &scene };
    MorphSide to = from;

    if (morph != nullptr)
    {
        from = { morph->fromSettings != nullptr ? morph->fromSettings : &e, morph->fromTones != nullptr ? morph->fromTones : &slots, &scene };
        to = { morph->toSettings != nullptr ? morph->toSettings : &e, morph->toTones != nullptr ? morph->toTones : &slots,
               morph->toScene != nullptr ? morph->toScene : &scene };
    }

    return { scene, e, slots, morph, from, to, pitchSemitones, cycleSecondsOf (e) };
}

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

bool ShepardEngine::identityChanged (const ChangeCache& next, const ChangeCache& cache) noexcept
{
    return next.slotId != cache.slotId || next.enabled != cache.enabled;
}

bool ShepardEngine::needsRestart (const ChangeCache& next, const ChangeCache& cache) noexcept
{
    const auto timbreChanged = next.timbre != cache.timbre
                               && ! (next.timbre < firstPartialTimbre && cache.timbre < firstPartialTimbre);

    return identityChanged (next, cache) || timbreChanged || next.textureId != cache.textureId
           || next.startSeconds != cache.startSeconds || next.variationSeed != cache.variationSeed || next.mode != cache.mode
           || next.trimStart != cache.trimStart || next.trimEnd != cache.trimEnd;
}

bool ShepardEngine::takeChanges (const RunInputs& in, std::size_t i) noexcept
{
    const auto next = cacheFor (in.scene, in.settings, in.tones, i);
    auto& cache = changeCaches[i];

    if (needsRestart (next, cache))
    {
        restartLayer (i, in.tones[i], in.settings.layers[i].variationSeed, in.pitch);

        if (identityChanged (next, cache))
            layerProcessors[i]->reset();

        cache = next;
        return true;
    }

    return false;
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
    // t is never negative, so a layer starting at 0 shares the scene's quotient.
    auto q = start == 0.0 ? sceneFraction : fractionOf (std::max (t - start, 0.0) / cycle);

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

    const auto end = layer.endSeconds > 0.0f ? static_cast<double> (layer.endSeconds)
                                             : std::numeric_limits<double>::infinity();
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

        auto end = k + 1;

        while (end < count && runSounding[end])
            ++end;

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

    if (positioned)
        for (auto k = first; k < end; ++k)
            runLayerPositions[k] = runPositions[k][i];

    processLayerRun (layerProcessors[i].get(), runChainOutputs[first].data(), runVoiceOutputs[first].data(),
                     static_cast<int> (end - first), e, i, runTimes.data() + first, tailActive, true, true, {}, in.pitch,
                     positioned ? runLayerPositions.data() + first : nullptr);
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
