/*
 * Runs the scene morphs on the audio thread in two passes. advanceSceneMorphs works once per
 * block: for workspace 0 and then 1 it picks a pair of scenes, moves a smoothed position towards
 * the target, blends the working settings in place and derives the settings of both sides. The
 * render calls then read the pair and sides left in morphState and move a separate live position
 * frame by frame. The advance therefore has to come before rendering in a block, and a block
 * without a pair makes the render calls decline.
 */
#include "processor/playback/AudioThread.h"

#include "processor/playback/PlaybackRamps.h"
#include "processor/scenes/PreparedSceneMorph.h"
#include "processor/scenes/SceneMorphLayers.h"
#include "processor/scenes/SceneMorphStages.h"
#include "settings/MacroRoutes.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
constexpr double shortestSweepSeconds = 0.02;

// NaN is tested first because std::clamp would hand it back unchanged, and it would then stick in
// the smoothed positions. Infinities clamp to the nearer end.
float targetOf (const zunor::SceneMorphSettings& controls) noexcept
{
    return std::isnan (controls.position) ? 0.0f : std::clamp (controls.position, 0.0f, 1.0f);
}

// Seconds a sweep from one end to the other takes: the slew, never under 20 ms.
double sweepSeconds (const zunor::SceneMorphSettings& controls) noexcept
{
    // A slew of 250 ms gives 0.25 s, while 5 ms, zero or a negative slew is raised to 0.02 s. NaN
    // and infinity take the same floor, so callers can divide by the result.
    const auto seconds = static_cast<double> (controls.slewMs) * 0.001;
    return std::isfinite (seconds) ? std::max (seconds, shortestSweepSeconds) : shortestSweepSeconds;
}

// Strict at both ends: at exactly 0 or 1 the callers do not switch on the layers of both scenes.
bool isBetweenEnds (float position) noexcept
{
    return position > 0.0f && position < 1.0f;
}

// Must pass before a slot is cast to std::size_t, where -1 would turn into a huge index.
bool isSlot (std::int32_t slot) noexcept
{
    return slot >= 0 && slot < zunor::sceneSlotCount;
}

// The pointer is borrowed from the anchor's render, so it lasts no longer than that render. It is
// null when the scene has no render.
const zunor::PreparedLayers* materialOf (const zunor::SceneAnchor& scene) noexcept
{
    return scene.preparedRender != nullptr ? scene.preparedRender->preparedLayers.get() : nullptr;
}
} // namespace

// Curve room is reserved here because the audio thread later writes these settings over and over,
// and a curve that grew there would have to allocate.
zunor::SceneMorphStages::SceneMorphStages()
{
    for (auto* settings : { &zunorSides[0], &zunorSides[1], &shepardSides[0], &shepardSides[1], &appliedZunorMorph })
        zunor::reserveCurveCapacity (*settings);
}

// The caller owns the result and has to release it through SceneMorphStagesDeleter.
zunor::SceneMorphStages* zunor::createSceneMorphStages()
{
    return new SceneMorphStages();
}

// Defined where SceneMorphStages is a complete type, which delete needs to run the destructor.
void zunor::SceneMorphStagesDeleter::operator() (SceneMorphStages* doomed) const noexcept
{
    delete doomed;
}

//==============================================================================
void ZunorAudioProcessor::AudioThread::advanceSceneMorphs (bool advance) noexcept
{
    // With advance false both morphs are still applied, but at the smoothed position they already
    // have.
    advanceZunorMorph (advance);
    advanceShepardMorph (advance);
}

// Once the pair in use is null, the next pair taken counts as changed and starts at its target.
// The shared atomic is cleared last, when this thread's raw pointers into the runtime are already
// gone.
void ZunorAudioProcessor::AudioThread::forgetMorphPair (int workspace) noexcept
{
    const auto w = static_cast<std::size_t> (workspace);
    morphState.morphPairInUse[w] = nullptr;
    morphState.morphPairRuntime[w] = nullptr;
    morphState.blockMorphPair[w] = nullptr;
    morphState.morphRuntimeInUse[w].store (nullptr);
}

// Chooses the pair for this block and returns null when the morph is off or no pair can be found.
// It sets changed when the pair differs from the last one, which tells the callers to restart
// their voices or engine.
const ZunorAudioProcessor::ScenePair* ZunorAudioProcessor::AudioThread::takeMorphPair (int workspace,
                                                                                       const zunor::SceneMorphSettings& controls,
                                                                                       const SceneRuntime* runtime, bool advance,
                                                                                       bool& changed) noexcept
{
    const auto w = static_cast<std::size_t> (workspace);
    changed = false;

    if (! controls.enabled)
    {
        forgetMorphPair (workspace);
        return nullptr;
    }

    const ScenePair* pair = nullptr;
    const SceneRuntime* owner = nullptr;

    if (runtime != nullptr && isSlot (controls.from) && isSlot (controls.to))
    {
        // The pair is a raw pointer into the runtime, so its owner is recorded beside it and the
        // two must change together.
        pair = runtime->pairs[w][static_cast<std::size_t> (controls.from)][static_cast<std::size_t> (controls.to)].get();
        owner = runtime;
    }

    // A runtime that lacks the pair does not interrupt a running morph.
    if (pair == nullptr)
    {
        pair = morphState.morphPairInUse[w];
        owner = morphState.morphPairRuntime[w];
    }

    if (pair == nullptr)
    {
        forgetMorphPair (workspace);
        return nullptr;
    }

    const auto target = targetOf (controls);

    // A new pair starts at its target, not at the place the old pair had reached: if the old one
    // stood at 0.2 and the target is 0.8, both positions become 0.8. The test has to run before
    // the pair in use is overwritten below.
    if (pair != morphState.morphPairInUse[w])
    {
        morphState.smoothedMorphPosition[w] = target;
        morphState.liveMorphPosition[w] = target;
        changed = true;
    }

    if (advance)
    {
        // The step is the share of the full range that one block covers. With 480 frames at 48000
        // Hz and a 100 ms sweep it is 480 / 4800 = 0.1, so a full sweep takes ten blocks.
        const auto step = static_cast<float> (static_cast<double> (player.blockLength)
                                              / (sweepSeconds (controls) * player.deviceRate));
        morphState.smoothedMorphPosition[w] = zunor::approach (morphState.smoothedMorphPosition[w], target, step);
    }

    morphState.morphPairInUse[w] = pair;
    morphState.morphPairRuntime[w] = owner;
    morphState.blockMorphPair[w] = pair;
    // The owner is published, not the runtime passed in, because a pair kept from an earlier block
    // may belong to an older runtime.
    morphState.morphRuntimeInUse[w].exchange (owner);
    return pair;
}

void ZunorAudioProcessor::AudioThread::advanceZunorMorph (bool advance) noexcept
{
    if (player.blockSettings == nullptr)
        return;

    auto& work = player.workingSettings[0];
    auto changed = false;
    const auto* pair = takeMorphPair (0, work.sceneMorph, morphState.blockRuntime, advance, changed);

    if (pair == nullptr)
        return;

    const auto& from = pair->fromScene->recipe.settings;
    const auto& to = pair->toScene->recipe.settings;
    const auto position = morphState.smoothedMorphPosition[0];
    auto& stage = *morphState.morphStages;
    // Comparing bits demands the very same position. 0.0 and -0.0 count as different, which costs
    // no more than a fresh apply.
    const auto positionBits = std::bit_cast<std::uint32_t> (position);

    // Applying depends on nothing of the target but its morph controls.
    if (! changed && stage.voiceForm == zunor::LiveVoiceForm::runs && stage.appliedMorph == pair->morph.get()
        && stage.appliedPositionBits == positionBits)
    {
        // The cached copy holds the morph controls of the block that made it. Target or slew may
        // have changed since without moving the position, so the current controls are put back
        // over it.
        const auto controls = work.sceneMorph;
        work = stage.appliedZunorMorph;
        work.sceneMorph = controls;
    }
    else
    {
        pair->morph->apply (work, nullptr, position);

        if (isBetweenEnds (position))
            zunor::enableLayersOfEitherScene (work, from, to);

        // Cached after the layers are enabled, so that a later reuse brings them along too.
        stage.appliedZunorMorph = work;
        stage.appliedMorph = pair->morph.get();
        stage.appliedPositionBits = positionBits;
    }

    // Routing comes after the blend is final and before the sides, which are built from
    // player.blockSettings.
    routeBlockSettings();

    auto& sides = stage.zunorSides;
    zunor::buildMorphSideSettings (*player.blockSettings, from, to, sides[0], sides[1]);

    if (changed)
        for (auto& chain : player.stages->chains)
            chain.voiceBank.resetFromScenes (sides[0], sides[1], position);
}

void ZunorAudioProcessor::AudioThread::advanceShepardMorph (bool advance) noexcept
{
    if (player.blockScene == nullptr)
        return;

    auto& work = player.workingSettings[2];
    auto& routed = player.workingSettings[3];
    // The runtime held by the block's own context goes first, and the general block runtime stands
    // in when there is none.
    const auto* runtime = player.blockContext != nullptr && player.blockContext->runtime != nullptr
                              ? player.blockContext->runtime.get()
                              : morphState.blockRuntime;
    auto changed = false;
    const auto* pair = takeMorphPair (1, work.sceneMorph, runtime, advance, changed);

    if (pair == nullptr)
        return;

    const auto& from = pair->fromScene->shepardScene;
    const auto& to = pair->toScene->shepardScene;
    const auto position = morphState.smoothedMorphPosition[1];
    pair->morph->apply (work, &player.blockTones, position);

    if (isBetweenEnds (position))
        zunor::enableLayersOfEitherScene (work, from, to);

    // The morph has just altered the block's tones, so the lookup table is filled again from them.
    zunor::toneSlotsToTable (player.blockTones, player.toneTable.data());
    // Routes are applied to a copy, so work keeps the blend without them. The sides and
    // stepShepardMorph use the routed copy.
    routed = work;
    zunor::applyPerformanceRoutes (routed);

    auto& stage = *morphState.morphStages;
    zunor::buildMorphSideSettings (routed, from, to, stage.shepardSides[0], stage.shepardSides[1]);
    zunor::buildMorphSideTones (player.blockTones, from.tones, to.tones, stage.shepardSideTones[0],
                                stage.shepardSideTones[1]);

    // A new pair starts from the engine's morph state cleared, as a settings update does.
    if (changed && player.shepardPlaying.load() != 0)
        player.shepardEngine.updateSettings (from, routed, player.blockTones, player.shepardTranspose);
}

//==============================================================================
bool ZunorAudioProcessor::AudioThread::renderMorphedSources (int chainIndex, const zunor::RenderSettings& settings, const double* times,
                                                             bool isReleasing, float semitones, int frames) noexcept
{
    // False tells the caller that nothing was rendered. Otherwise the enabled layers are written
    // to stage.sources as interleaved stereo, so frames must fit the room in stage.sources and
    // stage.weights.
    const auto* pair = morphState.blockMorphPair[0];

    if (pair == nullptr)
        return false;

    auto& bank = player.stages->chains[static_cast<std::size_t> (chainIndex)].voiceBank;
    auto& stage = *morphState.morphStages;
    const zunor::SceneMorphEnds ends { { &stage.zunorSides[0], &stage.zunorSides[1] },
                                       { materialOf (*pair->fromScene), materialOf (*pair->toScene) } };
    const auto target = targetOf (settings.sceneMorph);
    // This step is per frame: a 100 ms sweep at 48000 Hz moves 1/4800 each time.
    const auto step = static_cast<float> (1.0 / (sweepSeconds (settings.sceneMorph) * player.deviceRate));
    auto& position = morphState.liveMorphPosition[0];
    const auto count = static_cast<std::size_t> (frames);

    if (stage.voiceForm == zunor::LiveVoiceForm::runs)
    {
        std::array<bool, zunor::layerSlotCount> enabled {};
        std::array<float*, zunor::layerSlotCount> sources {};

        for (std::size_t k = 0; k < zunor::layerSlotCount; ++k)
        {
            enabled[k] = settings.layers[k].enabled;
            sources[k] = stage.sources[k].data();
        }

        // Weights are worked out even while releasing, so the live position keeps moving through
        // the silence.
        for (std::size_t f = 0; f < count; ++f)
        {
            position = zunor::approach (position, target, step);

            for (std::size_t k = 0; k < zunor::layerSlotCount; ++k)
                stage.weights[f][k] = pair->morph->layerWeight (static_cast<int> (k), position);
        }

        if (isReleasing)
        {
            for (std::size_t k = 0; k < zunor::layerSlotCount; ++k)
                if (enabled[k])
                    std::fill (sources[k], sources[k] + 2 * count, 0.0f);
        }
        else
        {
            zunor::renderMorphedRun (sources, bank, ends, enabled, stage.weights[0].data(), zunor::layerSlotCount, times,
                                     count, semitones, stage.runScratch);
        }

        return true;
    }

    // Frame by frame across the layers: they share the bank's spare voice.
    for (std::size_t f = 0; f < count; ++f)
    {
        position = zunor::approach (position, target, step);

        for (std::size_t k = 0; k < zunor::layerSlotCount; ++k)
        {
            // A disabled layer's buffer is skipped, not cleared, so it keeps its old samples.
            if (! settings.layers[k].enabled)
                continue;

            // Starts at zero, so a releasing frame writes silence without a branch of its own.
            std::array<float, 2> source {};

            if (! isReleasing)
                zunor::renderMorphedSource (source, bank, ends, static_cast<int> (k),
                                            pair->morph->layerWeight (static_cast<int> (k), position), times[f], semitones);

            stage.sources[k][2 * f] = source[0];
            stage.sources[k][2 * f + 1] = source[1];
        }
    }

    return true;
}

const zunor::ShepardMorphContext* ZunorAudioProcessor::AudioThread::stepShepardMorph (int& run) noexcept
{
    // Without a pair run stays untouched and the caller gets null. Otherwise the result points at
    // one context in the stage, which the next call overwrites.
    const auto* pair = morphState.blockMorphPair[1];

    if (pair == nullptr)
        return nullptr;

    const auto& controls = player.workingSettings[3].sceneMorph;
    const auto target = targetOf (controls);
    auto& position = morphState.liveMorphPosition[1];

    // While the position moves every frame has weights of its own.
    if (position != target)
    {
        position = zunor::approach (position, target,
                                    static_cast<float> (1.0 / (sweepSeconds (controls) * player.deviceRate)));
        run = 1;
    }

    auto& stage = *morphState.morphStages;
    auto& morph = stage.shepardMorph;
    morph.toScene = &pair->toScene->shepardScene;
    morph.fromSettings = &stage.shepardSides[0];
    morph.toSettings = &stage.shepardSides[1];
    morph.fromTones = &stage.shepardSideTones[0];
    morph.toTones = &stage.shepardSideTones[1];

    // Uses the position after the step above, so the frame that reaches the target already has the
    // target's weights.
    for (int k = 0; k < zunor::layerSlotCount; ++k)
        morph.amounts[static_cast<std::size_t> (k)] = pair->morph->layerWeight (k, position);

    return &morph;
}
