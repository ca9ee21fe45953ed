/*
 * Plays a held scene morph through a private ShepardEngine and keeps each sounding layer's own
 * output as a separate source. The settings are worked out first: one morphed copy, then two side
 * copies that differ where the scenes cannot be blended. The checks that can fail run before the
 * engine is made. The render loop then copies the engine's per-layer stage taps, not its mix, into
 * local buffers, which reach the caller's slots only once the last frame is done.
 */
#include "processor/scenes/SceneMorphCapture.h"

#include "engine/CancelFlag.h"
#include "engine/vedazar/ShepardEngine.h"
#include "processor/scenes/PreparedSceneMorph.h"
#include "settings/JsonWriter.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace zunor
{
namespace
{
constexpr double captureRate = 48000.0;
constexpr double latestStartBeforeEnd = 0.02;
constexpr double endFadeFrames = 0.018 * captureRate;
constexpr std::int64_t checkInterval = 1024;
constexpr int runFrames = ShepardEngine::blockFrames;
constexpr float layerGainDb = -12.0f;

constexpr const char* startsTooLate = "A morphed layer starts after this finite take.";

juce::String provenanceOf (const ShepardScene& scene, std::size_t layer)
{
    const auto& source = scene.sources[layer];
    return source != nullptr ? source->provenanceJson : juce::String ("original-procedural-synthesis");
}

juce::String describeCapture (const SceneAnchor& from, const SceneAnchor& to, float position, std::size_t layer)
{
    // The var takes a counted reference to the new object, which is freed when json leaves scope;
    // the raw pointer must not be deleted by hand.
    auto* object = new juce::DynamicObject();
    const juce::var json (object);
    object->setProperty ("generator", "zunor-shepard-morph-capture-1");
    object->setProperty ("from", from.name);
    object->setProperty ("to", to.name);
    object->setProperty ("position", static_cast<double> (position));
    object->setProperty ("layerPitchBaked", false);
    object->setProperty ("effectsBaked", false);
    object->setProperty ("sourceA", provenanceOf (from.shepardScene, layer));
    object->setProperty ("sourceB", provenanceOf (to.shepardScene, layer));
    return writeJsonLine (json);
}

// Sends that the zunor layer playing the capture applies itself.
void silenceSends (LayerSettings& layer) noexcept
{
    for (auto* send : { &layer.ember, &layer.drive, &layer.chorus, &layer.phaser, &layer.delay, &layer.space,
                        &layer.width, &layer.pulse, &layer.resonance })
    {
        send->amount = 0.0f;
        send->modulation = 0.0f;
    }

    layer.spaceLinked = false;
    layer.gain = layerGainDb;
}

// What the engine plays: the morphed sound and both of its sides.
struct MorphCapturePlan
{
    RenderSettings morphed;
    ShepardToneArray tones {};
    RenderSettings fromSide;
    RenderSettings toSide;
    ShepardToneArray fromTones {};
    ShepardToneArray toTones {};
    std::array<float, layerSlotCount> weights {};
};

using EnginePointer = std::unique_ptr<ShepardEngine, decltype (&ShepardEngine::deleter)>;
} // namespace

juce::Result captureSceneMorphLayers (CapturedLayerSources& sources,
                                      const ScenePair& pair,
                                      const SceneMorphSettings& controls,
                                      double takeSeconds,
                                      const std::atomic<bool>* cancel,
                                      const std::function<void (float)>& progress)
{
    if (zunor::isFlagSet (cancel))
    {
        sources = {};
        return juce::Result::ok();
    }

    // A pair always carries its plan and scenes; one that does not has nothing to play.
    if (pair.morph == nullptr || pair.fromScene == nullptr || pair.toScene == nullptr)
        return juce::Result::fail ("The current morph pair is unavailable. Previous workspaces kept.");

    const auto& fromScene = pair.fromScene->shepardScene;
    const auto& toScene = pair.toScene->shepardScene;
    const auto position = controls.position;

    // The morph context built below points into this plan, so it has to live until the last block
    // has been processed.
    auto plan = std::make_unique<MorphCapturePlan>();
    auto& w = plan->morphed;
    reserveCurveCapacity (w);
    resetToneLayers (plan->tones);
    pair.morph->apply (w, &plan->tones, position);

    // Copied after the morph is applied and before the layer loop edits w, so both sides start
    // from the blended values and the later gain and send changes to w do not reach them.
    plan->fromSide = w;
    plan->toSide = w;
    plan->fromTones = plan->tones;
    plan->toTones = plan->tones;

    std::array<std::shared_ptr<SourceAudio>, layerSlotCount> recorded;
    const auto between = position > 0.0f && position < 1.0f;
    const auto total = static_cast<std::int64_t> (std::llrint (takeSeconds * captureRate));

    for (std::size_t j = 0; j < recorded.size(); ++j)
    {
        auto& layer = w.layers[j];

        // Strictly between the ends a layer heard in only one scene still sounds; at an end the
        // flag stays as the morph applied it.
        if (between)
            layer.enabled = fromScene.layers[j].enabled || toScene.layers[j].enabled;

        if (! layer.enabled)
            continue;

        const auto start = static_cast<double> (layer.startSeconds);

        // A 2 s take refuses a start of 1.99 s. What passes leaves more than 0.02 s, about 960
        // frames, so a recording has room for the whole 864-frame fade.
        if (start >= takeSeconds - latestStartBeforeEnd)
            return juce::Result::fail (startsTooLate);

        // With a layer on in the from scene only, w and fromSide have it on between the ends and
        // toSide has it off.
        plan->fromSide.layers[j].enabled = fromScene.layers[j].enabled;
        plan->toSide.layers[j].enabled = toScene.layers[j].enabled;
        plan->fromTones[j].timbre = fromScene.tones[j].timbre;
        plan->toTones[j].timbre = toScene.tones[j].timbre;

        // The layer sounds as itself; the zunor layer adds pitch and controls.
        for (auto* side : { &plan->fromSide, &plan->toSide })
        {
            side->modulation.enabled = false;
            side->performance.enabled = false;
            auto& sideLayer = side->layers[j];
            sideLayer.pitch = 0.0f;
            sideLayer.octave = 0;
            sideLayer.pitchRise = 0.0f;
            sideLayer.pitchRiseLinked = false;
        }

        silenceSends (layer);

        auto source = std::make_shared<SourceAudio>();
        source->sampleRate = captureRate;
        source->buffer.setSize (2, static_cast<int> (std::llrint ((takeSeconds - start) * captureRate)));
        // setSize leaves new samples undefined. Rounding may also leave the last frame unwritten:
        // a start at frame 100.4 in a 96000-frame take gives 95900 frames, but recording begins at
        // frame 101 and fills 95899.
        source->buffer.clear();
        source->sourceName = "Morph / " + pair.fromScene->name + " + " + pair.toScene->name;
        source->provenanceJson = describeCapture (*pair.fromScene, *pair.toScene, position, j);
        recorded[j] = std::move (source);
    }

    EnginePointer engine (new ShepardEngine(), &ShepardEngine::deleter);
    engine->prepare (captureRate);
    engine->reset (fromScene, &w, &plan->tones, 0.0f);

    for (int k = 0; k < layerSlotCount; ++k)
        plan->weights[static_cast<std::size_t> (k)] = pair.morph->layerWeight (k, position);

    const ShepardMorphContext morph { &toScene, &plan->fromSide, &plan->toSide, &plan->fromTones, &plan->toTones,
                                      plan->weights };

    std::array<std::int64_t, layerSlotCount> firstFrames {};

    // Rounded up, so recording begins at the first whole frame at or after the layer's start.
    for (std::size_t k = 0; k < recorded.size(); ++k)
        firstFrames[k] = static_cast<std::int64_t> (std::ceil (static_cast<double> (w.layers[k].startSeconds) * captureRate));

    std::array<float, runFrames> left {}, right {};
    std::array<StageFrame, runFrames> stages {};

    for (std::int64_t n = 0; n < total;)
    {
        if (n % checkInterval == 0)
        {
            if (zunor::isFlagSet (cancel))
            {
                sources = {};
                return juce::Result::ok();
            }

            if (progress)
                progress (static_cast<float> (static_cast<double> (n) / static_cast<double> (total)));
        }

        // Cut so that n lands on each multiple of 1024 whatever the block size is; otherwise the
        // cancel check above could be stepped over. At n = 1000 no more than 24 frames are taken.
        const auto count = static_cast<int> (std::min ({ total - n, static_cast<std::int64_t> (runFrames),
                                                         checkInterval - n % checkInterval }));
        engine->processBlock (left.data(), right.data(), count, fromScene, 0.0f, &w, &plan->tones, &morph, stages.data());

        for (std::size_t k = 0; k < recorded.size(); ++k)
        {
            if (recorded[k] == nullptr)
                continue;

            auto& buffer = recorded[k]->buffer;
            const auto length = static_cast<std::int64_t> (buffer.getNumSamples());

            for (int f = 0; f < count; ++f)
            {
                // The frame's place in this layer's own buffer. With a start at 0.5 s, take frame
                // 24000 goes to buffer frame 0, and earlier frames are negative and dropped.
                const auto d = n + f - firstFrames[k];

                if (d < 0 || d >= length)
                    continue;

                // The last buffer frame gets 0, the one 432 frames before it 0.5, and full level
                // holds up to 864 frames from the end.
                const auto fade = static_cast<float> (
                    std::clamp (static_cast<double> (length - 1 - d) / endFadeFrames, 0.0, 1.0));
                const auto& frame = stages[static_cast<std::size_t> (f)].pairs[k];
                buffer.setSample (0, static_cast<int> (d), fade * frame[0]);
                buffer.setSample (1, static_cast<int> (d), fade * frame[1]);
            }
        }

        n += count;
    }

    if (progress)
        progress (1.0f);

    // Null slots are moved too, which clears whatever the caller had in a slot whose layer is
    // silent.
    for (std::size_t k = 0; k < recorded.size(); ++k)
        sources[k] = std::move (recorded[k]);

    return juce::Result::ok();
}
} // namespace zunor
