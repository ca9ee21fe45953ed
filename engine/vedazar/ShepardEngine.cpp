/*
 * Keeps one voice and one processor per layer slot ready for rendering, and decides when a voice
 * may carry on and when it must start over. Preparing sets the rate everywhere and ends in a
 * reset, which records what each slot is playing. Later settings are compared with that record: a
 * match lets the voice run on, while a difference restarts it, keeping its last output and a
 * countdown for smoothing the join. The two places that compare use different rules, so a new
 * field in the record has to be considered in both. Once a tail has begun it stays active until
 * the next reset.
 */
#include "engine/vedazar/ShepardEngine.h"
#include "engine/vedazar/ShepardEngineShared.h"

#include "engine/LayerUtilities.h"
#include "engine/output/EffectTail.h"
#include "engine/output/StageMath.h"

#include <algorithm>
#include <cmath>
#include <memory>

// The engine's set-up: its lifetime, rate, resets, the settings it takes
// while playing and the layer changes that restart a voice. The morphs are
// in ShepardEngineMorph.cpp, the render loop in ShepardEngineRun.cpp.
namespace zunor
{
namespace
{
    using shepardEngine::bitsOf;
    using shepardEngine::voicePitchLimit;

    // At 48 kHz this makes a countdown of 480 samples.
    constexpr double declickSeconds = 0.01;
    constexpr double masterGainSeconds = 0.02;
    constexpr double peakDecaySeconds = 0.05;
    constexpr double limiterReleaseSeconds = 0.08;
    constexpr double voiceTailSeconds = 0.018;
    constexpr double shortestTailSeconds = 0.04;
    // Timbres below this can replace one another without a restart; from here upwards each change
    // of timbre needs one.
    constexpr std::int32_t firstPartialTimbre = 6;

    double cycleSecondsOf (const RenderSettings& settings) noexcept
    {
        // A duration that is not finite becomes 8 s, and the floor of 0.02 s keeps zero and
        // negative values out of divisions by the cycle.
        return std::isfinite (settings.duration) ? std::max (settings.duration, 0.02) : 8.0;
    }
} // namespace

//==============================================================================
ShepardEngine::ShepardEngine() : voices()
{
    // The destructor does not run for an object whose constructor throws, so what has been built
    // must be given back here if a create call fails.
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

    // The voices have to be ended by hand here, just as on the constructor's failure path.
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
    // The factor and steps are amounts per sample. At 48 kHz the peak factor is 1 - 1/2400, which
    // leaves about 37% after 50 ms; the gain step is 1/960 and the limiter's release step 1/3840.
    peakDecayFactor = static_cast<float> (1.0 - 1.0 / (peakDecaySeconds * fs));
    masterGainStep = static_cast<float> (1.0 / (masterGainSeconds * fs));
    limiterReleaseStep = static_cast<float> (1.0 / (limiterReleaseSeconds * fs));
    declickLength = declickSeconds * fs;
}

void ShepardEngine::prepare (double newSampleRate)
{
    // The rate is clamped before anything reads it, so the constants, voices and processors all
    // work from the same value.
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

    // This leaves the records describing a default scene. A caller's scene then either comes
    // through its own reset or shows up as changes against these defaults.
    const ShepardScene defaultScene;
    reset (defaultScene);
}

// Slot id, texture and mode come from the scene, the rest from the settings and tones passed
// beside it, which may differ from the scene's own.
ShepardEngine::ChangeCache ShepardEngine::cacheFor (const ShepardScene& scene,
                                                    const RenderSettings& settings,
                                                    const ShepardToneArray& tones,
                                                    std::size_t layer) const noexcept
{
    const auto& l = settings.layers[layer];
    const auto& texture = scene.textures[layer];

    // A missing texture counts as id 0, so adding or removing one is seen as a change without
    // comparing pointers.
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
    // Dividing by the square root of the enabled count keeps the power of unrelated layers about
    // level: 0 dB with four layers gives 0.5. With none enabled the count is taken as 1, which
    // avoids a division by zero.
    const auto enabled = std::count_if (settings.layers.begin(), settings.layers.end(), [] (const auto& l) { return l.enabled; });
    const auto gain = std::isfinite (settings.master) ? stage::decibelsToGain (settings.master) : 1.0f;
    return gain / std::sqrt (static_cast<float> (std::max<std::ptrdiff_t> (enabled, 1)));
}

float ShepardEngine::cachedTargetMasterGain (const RenderSettings& settings) noexcept
{
    const auto enabled = std::count_if (settings.layers.begin(), settings.layers.end(), [] (const auto& l) { return l.enabled; });
    // The bits are compared instead of the floats because NaN never equals itself and would force
    // a new calculation on every call.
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
    // A null argument means the scene's own settings or tones.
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

    // The gain starts right at its target, so playback after a reset does not begin with a ramp.
    masterGain = targetMasterGain (e);
    resetLayerStates (motionStates);

    for (std::size_t i = 0; i < layerSlotCount; ++i)
    {
        voices[i].reset (slots[i], e.layers[i].variationSeed, pitchSemitones);
        layerProcessors[i]->reset();
        // Recording the slot here keeps the next comparison from restarting a voice that has just
        // been reset. The zeroed outputs leave no old sound for a later restart to hold.
        changeCaches[i] = cacheFor (scene, e, slots, i);
        lastOutputs[i] = {};
        heldOutputs[i] = {};
    }
}

void ShepardEngine::restartLayer (std::size_t layer, const ShepardSettings& tone, std::uint32_t seed, float pitchSemitones) noexcept
{
    // The last output must be saved along with the restart, as it is the level the smoothing
    // starts from once the voice itself has lost its past.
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

        // The start time is left out on purpose of this test, so moving a layer's start does not
        // restart it here. Any change of timbre does, even between two that the other comparison
        // treats as interchangeable.
        const auto unchanged = next.slotId == cache.slotId && next.textureId == cache.textureId
                               && next.enabled == cache.enabled && next.variationSeed == cache.variationSeed
                               && next.mode == cache.mode && next.timbre == cache.timbre
                               && next.trimStart == cache.trimStart && next.trimEnd == cache.trimEnd;

        if (unchanged)
        {
            voices[i].setTone (tones[i]);
            // A pitch that is not finite becomes 0, and others are held within the voice limit.
            voices[i].pitchTarget = clampFinite (pitchSemitones, -voicePitchLimit, voicePitchLimit, 0.0f);
        }
        else
        {
            restartLayer (i, tones[i], settings.layers[i].variationSeed, pitchSemitones);

            // The engine ignores a second request for a tail, so a voice restarted during one has
            // to be told about it here.
            if (tailActive)
                voices[i].beginTail();

            cache = next;
        }

        // The new start is recorded even without a restart, so that the stricter comparison does
        // not find a difference later and restart the voice after all.
        cache.startSeconds = next.startSeconds;
    }
}

void ShepardEngine::beginTail (const RenderSettings& scene, const RenderSettings* settings) noexcept
{
    // Further calls keep the first start time, so repeated requests cannot lengthen the tail.
    if (tailActive)
        return;

    const auto& e = settings != nullptr ? *settings : scene;
    tailActive = true;
    tailStart = timeSeconds;
    // An effect tail of 1 s gives 1.018 s. With no effect tail the 0.018 s for the voices is
    // raised to 0.04 s.
    tailSeconds = std::max (effectTailSeconds (e) + voiceTailSeconds, shortestTailSeconds);

    for (auto& voice : voices)
        voice.beginTail();

    spareVoice.beginTail();
}

ShepardEngine::RunInputs ShepardEngine::runInputsFor (const ShepardScene& scene,
                                                     float pitchSemitones,
                                                     const RenderSettings* settings,
                                                     const ShepardToneArray* tones,
                                                     const ShepardMorphContext* morph) const noexcept
{
    const auto& e = settings != nullptr ? *settings : static_cast<const RenderSettings&> (scene);
    const auto& slots = tones != nullptr ? *tones : scene.tones;

    // The sides hold addresses, so the scene, settings and tones must outlive the result. Without
    // a morph both sides are the same.
    MorphSide from { &e, &slots, &scene };
    MorphSide to = from;

    if (morph != nullptr)
    {
        // Each side falls back separately to the current settings and tones for whatever the morph
        // leaves null. The side being left always uses the current scene; only the target can name
        // another.
        from = { morph->fromSettings != nullptr ? morph->fromSettings : &e, morph->fromTones != nullptr ? morph->fromTones : &slots, &scene };
        to = { morph->toSettings != nullptr ? morph->toSettings : &e, morph->toTones != nullptr ? morph->toTones : &slots,
               morph->toScene != nullptr ? morph->toScene : &scene };
    }

    return { scene, e, slots, morph, from, to, pitchSemitones, cycleSecondsOf (e) };
}

// A different slot, or one switched on or off, counts as a different layer, which also requires
// its processor to be cleared.
bool ShepardEngine::identityChanged (const ChangeCache& next, const ChangeCache& cache) noexcept
{
    return next.slotId != cache.slotId || next.enabled != cache.enabled;
}

bool ShepardEngine::needsRestart (const ChangeCache& next, const ChangeCache& cache) noexcept
{
    // Going from timbre 2 to 5 needs no restart, but 5 to 6 and 7 to 8 do.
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

    // The record changes only with a restart. After an unrestarted move from timbre 2 to 5 it
    // still says 2, which gives the same answer for a later move to 6 because both lie below the
    // limit.
    if (needsRestart (next, cache))
    {
        restartLayer (i, in.tones[i], in.settings.layers[i].variationSeed, in.pitch);

        // Other restarts leave the processor's state alone, so what it holds from the same layer
        // carries on across the new voice.
        if (identityChanged (next, cache))
            layerProcessors[i]->reset();

        cache = next;
        return true;
    }

    return false;
}
} // namespace zunor
