/*
 * Renders a held scene morph offline into a mix, layer stems and shared returns. The entry point
 * checks its arguments, then planPassage settles the settings, sides, weights and frame counts,
 * and renderPlannedPassage plays them in short runs. From there the Vedazar engine or the zunor
 * chain of voices, layers, shared space and finishers makes the frames. Both paths end in
 * PassageOutput, which limits, fades, stores and measures; its write must see the frames in order
 * and finish comes last. Warmup frames have negative numbers and are not stored.
 */
#include "processor/scenes/ScenePassage.h"

#include "engine/CancelFlag.h"
#include "engine/layer/LayerChain.h"
#include "engine/layer/LayerProcessor.h"
#include "engine/output/EffectTail.h"
#include "engine/output/MasterFinisher.h"
#include "engine/output/SharedSpaceProcessor.h"
#include "engine/output/StereoFinisher.h"
#include "engine/render/RenderRequest.h"
#include "engine/vedazar/ShepardEngine.h"
#include "processor/playback/LayerVoiceBank.h"
#include "processor/scenes/LiveLayerRuns.h"
#include "processor/scenes/PreparedSceneMorph.h"
#include "processor/scenes/SceneMorphLayers.h"
#include "settings/MacroRoutes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>

namespace zunor
{
namespace
{
constexpr const char* unsupportedLength = "Choose a supported morph length/sample rate.";
constexpr const char* unsupportedContinuous = "Continuous passages require Vedazar and a supported warmup.";
constexpr const char* noPlan = "Enable a prepared scene morph before rendering it.";

// Made when the library loads: when memory has run out, handing it to a
// result only takes a reference.
const juce::String outOfMemory ("There is not enough memory to render this scene passage.");

constexpr double continuousLimit = 33.0;
constexpr double shepardLimit = 30.0;
constexpr double zunorLimit = 120.0;
constexpr double lowestRate = 8000.0;
constexpr double highestRate = 192000.0;
constexpr double longestWarmup = 60.0;
constexpr std::int64_t checkInterval = 1024;
constexpr int runFrames = 64;
static_assert (runFrames <= static_cast<int> (MorphRunScratch::maxFrames));
constexpr float outputCeiling = 0.93f;
constexpr double limiterReleaseSeconds = 0.06;
constexpr double cutFadeSeconds = 0.001;
constexpr double tailFadeSeconds = 0.003;
constexpr float ringingLevel = 1.0e-6f;

// The mix, eight stems and three returns, each stereo float.
constexpr std::uint64_t passageBufferBytesPerFrame = 12 * 2 * sizeof (float);

float levelDb (double level) noexcept
{
    // Silence, and anything below 0.00001, reads as -100 dB; 0.5 reads as about -6.
    return level > 0.0 ? static_cast<float> (std::max (20.0 * std::log10 (level), -100.0)) : -100.0f;
}

float finiteOrSilent (float value) noexcept
{
    return std::isfinite (value) ? value : 0.0f;
}

void sizeBuffers (RenderResult& result, int total)
{
    const auto size = [total] (juce::AudioBuffer<float>& buffer)
    {
        buffer.setSize (2, total);
        buffer.clear();
    };

    size (result.mix);

    for (auto& layer : result.layers)
        size (layer);

    for (auto& ret : result.returns)
        size (ret);
}

void releaseBuffers (RenderResult& result) noexcept
{
    releaseBuffer (result.mix);

    for (auto& layer : result.layers)
        releaseBuffer (layer);

    for (auto& ret : result.returns)
        releaseBuffer (ret);
}

// The first multiple of the check interval after i (i may be negative).
std::int64_t nextCheck (std::int64_t i) noexcept
{
    // In C++ the remainder of a negative number is negative or zero, hence the second step. For i
    // = -100 the remainder -100 becomes 924, and the result is -100 + 1024 - 924 = 0; i = 0 gives
    // 1024.
    const auto past = ((i % checkInterval) + checkInterval) % checkInterval;
    return i + checkInterval - past;
}

using EnginePointer = std::unique_ptr<ShepardEngine, decltype (&ShepardEngine::deleter)>;

// What a passage plays from once its settings are worked out.
struct PassagePlan
{
    explicit PassagePlan (const ScenePair& pairToPlay) : pair (pairToPlay) {}

    // Only a reference: the caller's pair must outlive the plan.
    const ScenePair& pair;
    RenderSettings morphed;
    ShepardToneArray tones {};
    RenderSettings fromSide;
    RenderSettings toSide;
    ShepardToneArray fromTones {};
    ShepardToneArray toTones {};
    std::array<float, layerSlotCount> weights {};
    float position = 0.0f;
    double rate = 48000.0;
    std::int64_t frames = 0;
    std::int64_t total = 0;
    // Frames played before frame 0, zero unless the passage is continuous.
    std::int64_t warmup = 0;
    double tail = 0.0;
    float gain = 1.0f;
    bool continuous = false;
};

// The zunor workspace's playing parts and one run's frames.
struct ZunorParts
{
    LayerVoiceBank bank;
    MorphRunScratch voiceRuns;
    std::array<LayerProcessor::Handle, layerSlotCount> layers;
    SharedSpaceProcessor space;
    StereoFinisher stereo;
    MasterFinisher master;

    std::array<double, runFrames> times {};
    std::array<std::array<float, 2 * runFrames>, layerSlotCount> sources {};
    // Interleaved stereo, left at 2f and right at 2f + 1.
    std::array<std::array<float, 2 * runFrames>, layerSlotCount> outputs {};
    std::array<StageFrame, runFrames> layerFrames {};
    std::array<SharedReturns, runFrames> returns {};
};

struct ShepardParts
{
    std::array<float, runFrames> left {};
    std::array<float, runFrames> right {};
    std::array<StageFrame, runFrames> stages {};
};

bool stereoRings (const StereoFinisher& stereo) noexcept
{
    return stereo.getEnableMix() > ringingLevel || stereo.getMonoMix() > ringingLevel;
}

void renderZunorRun (ZunorParts& parts, const PassagePlan& plan, const SceneMorphEnds& ends, PassageOutput& output,
                     std::int64_t start, int count)
{
    const auto& w = plan.morphed;
    // Decided once for the run, so the caller must end a run where the tail begins; count may not
    // exceed runFrames, the length the arrays in parts are made for.
    const auto inTail = start >= plan.frames;
    const auto frames = static_cast<std::size_t> (count);

    // Sound time of each frame, counted from the start of any warmup; at 48000 Hz frame 24000 is
    // 0.5 s. Warmup is 0 on this path, since only Vedazar passages may be continuous.
    for (std::size_t f = 0; f < frames; ++f)
        parts.times[f] = static_cast<double> (plan.warmup + start + static_cast<std::int64_t> (f)) / plan.rate;

    std::array<bool, layerSlotCount> playing {};
    std::array<float*, layerSlotCount> sources {};

    for (std::size_t k = 0; k < layerSlotCount; ++k)
    {
        playing[k] = w.layers[k].enabled;
        sources[k] = parts.sources[k].data();

        // In the tail the voices no longer play, but the layer chains still run on silence so that
        // their effects can ring out.
        if (playing[k] && inTail)
            std::fill (sources[k], sources[k] + 2 * frames, 0.0f);
    }

    // A passage holds its weights, so every frame reads the same ones.
    if (! inTail)
        renderMorphedRun (sources, parts.bank, ends, playing, plan.weights.data(), 0, parts.times.data(), frames, 0.0f,
                          parts.voiceRuns);

    for (std::size_t k = 0; k < layerSlotCount; ++k)
    {
        const auto enabled = w.layers[k].enabled;

        if (enabled)
            processLayerRun (parts.layers[k].get(), parts.outputs[k].data(), parts.sources[k].data(), count, w, k,
                             parts.times.data(), inTail, true, false, LayerTimingOverride {}, 0.0f, nullptr);

        for (std::size_t f = 0; f < frames; ++f)
            parts.layerFrames[f].pairs[k] = enabled ? std::array<float, 2> { parts.outputs[k][2 * f], parts.outputs[k][2 * f + 1] }
                                                    : std::array<float, 2> {};
    }

    parts.space.processRun (parts.returns.data(), parts.layerFrames.data(), frames, w, parts.times.data(), false, 0.0,
                            0.0f, nullptr);

    const auto gain = plan.gain;

    for (std::size_t f = 0; f < frames; ++f)
    {
        StageFrame taps {};
        std::array<float, 2> sum {};

        const auto add = [&] (std::size_t slot, float left, float right)
        {
            // The sum is built from the scaled taps, so layers plus returns add up to the mix
            // until the finishers below act on it.
            taps.pairs[slot] = { gain * left, gain * right };
            sum[0] += taps.pairs[slot][0];
            sum[1] += taps.pairs[slot][1];
        };

        for (std::size_t k = 0; k < layerSlotCount; ++k)
            if (w.layers[k].enabled)
                add (k, parts.layerFrames[f].pairs[k][0], parts.layerFrames[f].pairs[k][1]);

        const auto& returns = parts.returns[f];
        add (stageRoomSlot, returns.roomLeft, returns.roomRight);
        add (stageHallSlot, returns.hallLeft, returns.hallRight);
        add (stageEchoSlot, returns.echoLeft, returns.echoRight);

        // Stereo comes first, so the master stage receives the sum as the stereo stage left it.
        if (w.stereo.enabled || w.stereo.mono || stereoRings (parts.stereo))
            parts.stereo.process (sum.data(), taps, w.stereo);

        if (w.finish.enabled || parts.master.getEnableMix() > ringingLevel)
            parts.master.process (sum.data(), taps, w.finish);

        output.write (static_cast<int> (start + static_cast<std::int64_t> (f)), sum, taps);
    }
}

// Works out the morphed settings, both sides, the crossfade weights, the
// gain and the frame counts of a passage.
void planPassage (PassagePlan& plan, bool shepard, const SceneMorphSettings& controls, double seconds, double rate,
                  bool continuous, double warmupSeconds)
{
    const auto& morph = *plan.pair.morph;
    const auto& fromScene = *plan.pair.fromScene;
    const auto& toScene = *plan.pair.toScene;
    const RenderSettings& from = shepard ? static_cast<const RenderSettings&> (fromScene.shepardScene) : fromScene.recipe.settings;
    const RenderSettings& to = shepard ? static_cast<const RenderSettings&> (toScene.shepardScene) : toScene.recipe.settings;

    reserveCurveCapacity (plan.morphed);
    resetToneLayers (plan.tones);
    plan.morphed.sceneMorph = controls;
    morph.apply (plan.morphed, shepard ? &plan.tones : nullptr, controls.position);
    // Written after apply, so the values of this passage stand whatever the morph set.
    plan.morphed.sampleRate = rate;

    if (! shepard)
        plan.morphed.duration = seconds;

    // Routes must act before the sides are copied from the morphed settings, or the sides would
    // lack their effect.
    applyPerformanceRoutes (plan.morphed);
    buildMorphSideSettings (plan.morphed, from, to, plan.fromSide, plan.toSide);

    // std::clamp would pass NaN through, so NaN is turned into the from end first; 1.3 becomes 1.
    plan.position = std::isnan (controls.position) ? 0.0f : std::clamp (controls.position, 0.0f, 1.0f);

    if (plan.position > 0.0f && plan.position < 1.0f)
        enableLayersOfEitherScene (plan.morphed, from, to);

    plan.fromTones = plan.tones;
    plan.toTones = plan.tones;

    if (shepard)
        buildMorphSideTones (plan.tones, fromScene.shepardScene.tones, toScene.shepardScene.tones, plan.fromTones,
                             plan.toTones);

    for (int k = 0; k < layerSlotCount; ++k)
        plan.weights[static_cast<std::size_t> (k)] = morph.layerWeight (k, controls.position);

    if (! shepard)
    {
        // Only the change from the from scene's master level is applied, on top of that scene's
        // own output gain. From -6 dB to -12 dB the factor is about 0.5; a drop of 100 dB or more
        // is silence.
        const auto difference = plan.morphed.master - from.master;
        plan.gain = difference > -100.0f ? std::pow (10.0f, difference / 20.0f) : 0.0f;

        if (fromScene.preparedRender != nullptr)
            plan.gain *= fromScene.preparedRender->outputGain;
    }

    plan.continuous = continuous;
    plan.rate = rate;
    plan.frames = static_cast<std::int64_t> (std::llrint (seconds * rate));
    plan.tail = continuous ? 0.0 : effectTailSeconds (plan.morphed);
    // Rounded up to keep the last part of the tail: 0.25 s at 11025 Hz is 2756.25 and gives 2757
    // frames. Without a tail, total equals frames.
    plan.total = plan.frames + static_cast<std::int64_t> (std::ceil (rate * plan.tail));
    plan.warmup = continuous ? static_cast<std::int64_t> (std::llrint (rate * warmupSeconds)) : 0;
}

void renderPlannedPassage (RenderResult& result, PassagePlan& plan, bool shepard, double seconds,
                           const std::atomic<bool>* cancel, const std::function<void (float)>& progress)
{
    const auto started = std::chrono::steady_clock::now();
    const auto& fromScene = *plan.pair.fromScene;
    const auto& toScene = *plan.pair.toScene;
    const auto rate = plan.rate;

    result.sampleRate = rate;
    result.lengthSeconds = seconds;
    result.settings = plan.morphed;
    result.tailSeconds = plan.tail;
    result.outputGain = plan.gain;

    // A negative size would wrap to a huge unsigned one, so it is held at 0 before the shift turns
    // megabytes into bytes.
    const auto machineBytes = static_cast<std::uint64_t> (std::max (0, juce::SystemStats::getMemorySizeInMegabytes())) << 20;

    // Asked before the buffers are allocated. Each frame takes 96 bytes, so 30 s at 48000 Hz
    // without a tail needs 138240000 bytes.
    if (! renderFitsInMemory (static_cast<std::uint64_t> (plan.total) * passageBufferBytesPerFrame, machineBytes))
    {
        result.message = outOfMemory;
        return;
    }

    const auto total = static_cast<int> (plan.total);
    sizeBuffers (result, total);

    // At 48000 Hz the closing fade lasts 144 frames for Vedazar or after an effect tail, and 48
    // for a zunor passage cut without one. A continuous passage has none, so its end keeps full
    // level.
    const auto fadeSeconds = plan.continuous ? 0.0
                                             : (shepard || result.tailSeconds > 0.0 ? tailFadeSeconds : cutFadeSeconds);
    PassageOutput output (result, total, rate, fadeSeconds);

    EnginePointer engine (nullptr, &ShepardEngine::deleter);
    std::unique_ptr<ShepardParts> shepardParts;
    std::unique_ptr<ZunorParts> zunorParts;
    ShepardMorphContext morphData;
    // Borrowed pointers: the plan owns the side settings and the scenes keep their prepared
    // layers, so both must live until the loop ends.
    const SceneMorphEnds ends { { &plan.fromSide, &plan.toSide },
                                { fromScene.preparedRender != nullptr ? fromScene.preparedRender->preparedLayers.get() : nullptr,
                                  toScene.preparedRender != nullptr ? toScene.preparedRender->preparedLayers.get() : nullptr } };

    if (shepard)
    {
        engine.reset (new ShepardEngine());
        engine->prepare (rate);
        engine->reset (fromScene.shepardScene, &plan.morphed, &plan.tones, 0.0f);
        shepardParts = std::make_unique<ShepardParts>();
        morphData = { &toScene.shepardScene, &plan.fromSide, &plan.toSide, &plan.fromTones, &plan.toTones, plan.weights };
    }
    else
    {
        zunorParts = std::make_unique<ZunorParts>();
        auto& parts = *zunorParts;
        parts.bank.prepare (rate);
        parts.bank.resetFromScenes (plan.fromSide, plan.toSide, plan.position);

        for (auto& layer : parts.layers)
        {
            layer = LayerProcessor::create();
            layer->prepare (rate);
            layer->reset();
        }

        parts.space = SharedSpaceProcessor::create();
        parts.space.prepare (rate);
        parts.stereo.prepare (rate);
        parts.stereo.reset (plan.morphed.stereo);
        parts.master.prepare (rate);
        parts.master.reset (plan.morphed.finish);

        if (fromScene.preparedRender != nullptr)
            result.preparedLayers = fromScene.preparedRender->preparedLayers;
    }

    // Warmup counts as work, so progress climbs evenly through it. The shortest passage is 1 s at
    // 8000 Hz, so this is never zero.
    const auto steps = static_cast<double> (plan.total + plan.warmup);

    for (auto i = -plan.warmup; i < plan.total;)
    {
        // Negative multiples count too. A warmup of 48000 frames begins between two of them, so
        // the first check comes at -47104.
        if (i % checkInterval == 0)
        {
            if (zunor::isFlagSet (cancel))
            {
                // The frames written so far stay in the buffers, while peaks and levels are not
                // filled in, since finish is skipped.
                result.cancelled = true;
                return;
            }

            if (progress)
                progress (static_cast<float> (static_cast<double> (plan.warmup + i) / steps));
        }

        // A run ends at the earliest of the next check, 64 frames on, and the end of the passage,
        // so that no check is stepped over.
        auto next = std::min ({ nextCheck (i), i + runFrames, plan.total });

        if (i < 0)
            next = std::min<std::int64_t> (next, 0);

        // The body ends exactly on a run boundary, which beginTail and renderZunorRun rely on.
        // With 110250 body frames the run from 110208 has 42 frames, not 64.
        if (i < plan.frames)
            next = std::min (next, plan.frames);

        const auto count = static_cast<int> (next - i);

        if (shepard)
        {
            auto& parts = *shepardParts;

            // Reached once at most: when there is no tail the loop has already ended at this
            // frame.
            if (! plan.continuous && i == plan.frames)
                engine->beginTail (fromScene.shepardScene, &plan.morphed);

            engine->processBlock (parts.left.data(), parts.right.data(), count, fromScene.shepardScene, 0.0f,
                                  &plan.morphed, &plan.tones, &morphData, parts.stages.data());

            // Warmup frames have moved the engine on but are dropped here.
            for (int f = 0; f < count; ++f)
                if (i + f >= 0)
                    output.write (static_cast<int> (i + f),
                                  { parts.left[static_cast<std::size_t> (f)], parts.right[static_cast<std::size_t> (f)] },
                                  parts.stages[static_cast<std::size_t> (f)]);
        }
        else
        {
            renderZunorRun (*zunorParts, plan, ends, output, i, count);
        }

        i = next;
    }

    output.finish();

    if (shepard)
        result.masterMeters = engine->getMasterFinisher().peakSummary();
    else
        result.masterMeters = zunorParts->master.peakSummary();

    result.renderMilliseconds = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();

    if (progress)
        progress (1.0f);
}
} // namespace

//==============================================================================
RenderResult renderScenePassage (const ScenePair& pair,
                                 bool shepard,
                                 const SceneMorphSettings& controls,
                                 double seconds,
                                 double sampleRate,
                                 const std::atomic<bool>* cancel,
                                 const std::function<void (float)>& progress,
                                 bool continuous,
                                 double warmupSeconds)
{
    RenderResult result;
    const auto limit = continuous ? continuousLimit : (shepard ? shepardLimit : zunorLimit);

    // NaN fails both range comparisons, so finiteness is tested by itself. A zunor passage may
    // last 120 s, a Vedazar one 30 s, or 33 s when continuous.
    if (! std::isfinite (seconds) || seconds < 1.0 || seconds > limit || ! std::isfinite (sampleRate)
        || sampleRate < lowestRate || sampleRate > highestRate)
    {
        result.message = unsupportedLength;
        return result;
    }

    // The warmup is checked only here; without continuous its value is ignored, even if it is not
    // finite.
    if (continuous && ! (shepard && std::isfinite (warmupSeconds) && warmupSeconds >= 0.0 && warmupSeconds <= longestWarmup))
    {
        result.message = unsupportedContinuous;
        return result;
    }

    // A pair always carries its plan and scenes; one that does not cannot morph.
    if (pair.morph == nullptr || pair.fromScene == nullptr || pair.toScene == nullptr)
    {
        result.message = noPlan;
        return result;
    }

    if (zunor::isFlagSet (cancel))
    {
        result.cancelled = true;
        return result;
    }

    try
    {
        auto plan = std::make_unique<PassagePlan> (pair);
        planPassage (*plan, shepard, controls, seconds, sampleRate, continuous, warmupSeconds);
        renderPlannedPassage (result, *plan, shepard, seconds, cancel, progress);
    }
    catch (const std::bad_alloc&)
    {
        // Gives the large buffers back before the message is set, so a result that ran out of
        // memory holds no half-made audio.
        releaseBuffers (result);
        result.message = outOfMemory;
    }
    catch (const std::exception& error)
    {
        result.message = error.what();
    }

    return result;
}

//==============================================================================
PassageOutput::PassageOutput (RenderResult& resultToWrite, int totalFrames, double sampleRate, double fadeSeconds) noexcept
    : result (resultToWrite),
      total (totalFrames),
      fadeFrames (std::max (1.0, fadeSeconds * sampleRate)),
      fades (fadeSeconds > 0.0),
      releaseFrames (static_cast<float> (sampleRate * limiterReleaseSeconds))
{
}

void PassageOutput::write (int frame, const std::array<float, 2>& mix, const StageFrame& taps) noexcept
{
    // The louder channel sets one gain for both, which keeps the stereo balance. A peak of 1.86
    // gives a target of 0.93 / 1.86 = 0.5.
    const auto framePeak = std::max (std::abs (mix[0]), std::abs (mix[1]));
    const auto target = framePeak > outputCeiling ? outputCeiling / framePeak : 1.0f;

    // The gain drops at once but climbs back by a small share of the gap each frame, closing about
    // 63 percent of it in 0.06 s (2880 frames at 48000 Hz). It does not exceed the present target,
    // so the mix stays within the ceiling. As it carries over, frames must come in order.
    if (target < gain)
        gain = target;
    else
        gain += (target - gain) / releaseFrames;

    // The last frame gets 0; with a 144-frame fade, the frame 72 before it gets 0.5.
    const auto fade = fades ? static_cast<float> (std::clamp (static_cast<double> (total - frame - 1) / fadeFrames, 0.0, 1.0))
                            : 1.0f;
    const auto scale = fade * gain;

    for (int c = 0; c < 2; ++c)
    {
        const auto channel = static_cast<std::size_t> (c);
        // Replaced before it reaches the peak and the sum, where one NaN would spoil the level for
        // the whole passage.
        const auto y = std::isfinite (mix[channel]) ? scale * mix[channel] : 0.0f;
        result.mix.setSample (c, frame, y);
        peak = std::max (peak, std::abs (y));
        sumOfSquares += static_cast<double> (y) * static_cast<double> (y);

        // Stems take the same fade and gain as the mix, so they dip with it when it is limited.
        for (std::size_t k = 0; k < result.layers.size(); ++k)
            result.layers[k].setSample (c, frame, finiteOrSilent (scale * taps.pairs[k][channel]));

        // Relies on the return slots following stageRoomSlot without a gap, in the order of
        // result.returns.
        for (std::size_t r = 0; r < result.returns.size(); ++r)
            result.returns[r].setSample (c, frame, finiteOrSilent (scale * taps.pairs[stageRoomSlot + r][channel]));
    }
}

void PassageOutput::finish() noexcept
{
    result.visualMixPeak = peak;
    result.peakDb = levelDb (peak);
    // The mean covers both channels, and the tail as well. A steady 0.5 in each channel adds 0.5
    // per frame, which gives a mean of 0.25 and about -6 dB.
    result.rmsDb = total > 0 ? levelDb (std::sqrt (sumOfSquares / (2.0 * static_cast<double> (total)))) : -100.0f;

    // Read back from the stored buffers, so these peaks include the gain and the fade.
    for (std::size_t k = 0; k < result.layers.size(); ++k)
        result.layerPeaks[k] = result.layers[k].getMagnitude (0, result.layers[k].getNumSamples());

    for (std::size_t r = 0; r < result.returns.size(); ++r)
        result.returnPeaks[r] = result.returns[r].getMagnitude (0, result.returns[r].getNumSamples());
}
} // namespace zunor
