/*
 * Checks how a morph between two scenes, held at one position, becomes finite audio per layer. The
 * helpers build scenes with chosen layers on, wrap them in anchors and join two anchors into a
 * pair, which the tests pass to captureSceneMorphLayers with a take length, an optional cancel
 * flag and a progress callback. They then read the result together with the source array, where an
 * empty slot means the layer was not captured.
 */
#include "processor/scenes/SceneMorphCapture.h"

#include "processor/scenes/PreparedSceneMorph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace
{
using Anchor = std::shared_ptr<const zunor::SceneAnchor>;
using Pair = std::shared_ptr<const zunor::ScenePair>;
using zunor::CapturedLayerSources;

constexpr const char* startsTooLate = "A morphed layer starts after this finite take.";

Anchor shepardAnchor (zunor::ShepardScene scene, const juce::String& name)
{
    auto anchor = std::make_shared<zunor::SceneAnchor>();
    anchor->shepardScene = zunor::sanitiseShepardScene (std::move (scene));
    anchor->isShepard = true;
    anchor->name = name;
    return anchor;
}

// A pair as the scene runtime makes it, crossfading the layers whose
// switch differs between the two scenes.
Pair makePair (const Anchor& from, const Anchor& to)
{
    std::array<bool, zunor::layerSlotCount> differs {};

    // Compares the switches alone: scenes that differ only in a tone or a start time get no
    // crossfading layer here.
    for (std::size_t k = 0; k < differs.size(); ++k)
        differs[k] = from->shepardScene.layers[k].enabled != to->shepardScene.layers[k].enabled;

    auto outcome = juce::Result::ok();
    auto morph = zunor::PreparedSceneMorph::create (from->shepardScene, to->shepardScene, zunor::vedazarWorkspace,
                                                    &from->shepardScene.tones, &to->shepardScene.tones, outcome);
    EXPECT_NE (morph, nullptr) << outcome.getErrorMessage();
    // The windows have to be assigned while morph still owns the object; the next line moves it
    // into the pair.
    morph->assignLayerWindows (differs);
    return std::make_shared<const zunor::ScenePair> (zunor::ScenePair { from, to, std::move (morph), differs });
}

// Switches all layers off first, so the result does not depend on which ones a default scene has
// on. sceneWith ({ 0, 2 }) leaves layers 0 and 2 sounding from second 0.
zunor::ShepardScene sceneWith (std::initializer_list<std::size_t> layers, float start = 0.0f)
{
    zunor::ShepardScene scene;

    for (auto& layer : scene.layers)
        layer.enabled = false;

    for (const auto k : layers)
    {
        scene.layers[k].enabled = true;
        scene.layers[k].startSeconds = start;
    }

    return scene;
}

zunor::SceneMorphSettings at (float position)
{
    return { true, 0, 1, position, 80.0f };
}

std::vector<std::size_t> capturedLayers (const CapturedLayerSources& sources)
{
    std::vector<std::size_t> layers;

    for (std::size_t k = 0; k < sources.size(); ++k)
        if (sources[k] != nullptr)
            layers.push_back (k);

    return layers;
}

// The layer starts at 2 s, so the 6 s take yields 4 s at 48000 Hz, or 192000 samples. The 7 s take
// runs one second further, which keeps its own fade clear of the compared range and makes it the
// unfaded reference.
TEST (SceneMorphCaptureTest, LayerRunsFromItsStartToTheTakeEndAndFadesOutOverItsLast18Ms)
{
    const auto pair = makePair (shepardAnchor (sceneWith ({ 0 }, 2.0f), "Dawn"), shepardAnchor (sceneWith ({ 0 }, 2.0f), "Dusk"));

    CapturedLayerSources six, seven;
    ASSERT_TRUE (zunor::captureSceneMorphLayers (six, *pair, at (0.5f), 6.0, nullptr, {}).wasOk());
    ASSERT_TRUE (zunor::captureSceneMorphLayers (seven, *pair, at (0.5f), 7.0, nullptr, {}).wasOk());
    ASSERT_EQ (capturedLayers (six), std::vector<std::size_t> { 0 });

    const auto& source = *six[0];
    EXPECT_EQ (source.sampleRate, 48000.0);
    EXPECT_EQ (source.buffer.getNumChannels(), 2);
    ASSERT_EQ (source.buffer.getNumSamples(), 192000);
    EXPECT_EQ (source.sourceName, "Morph / Dawn + Dusk");
    EXPECT_NE (source.id, seven[0]->id);

    // The longer take holds the same audio unfaded: the shorter one equals
    // it up to its last 864 samples and falls linearly to silence over them.
    const auto& unfaded = seven[0]->buffer;
    const auto length = source.buffer.getNumSamples();
    // 18 ms at 48 kHz is 864 samples, so the fade starts at sample 191136.
    const auto fadeStart = length - 864;
    // Without some level here, two silent buffers would pass the comparisons below.
    EXPECT_GT (source.buffer.getMagnitude (0, fadeStart), 0.001f);

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int d = 0; d < fadeStart; ++d)
            ASSERT_EQ (source.buffer.getSample (channel, d), unfaded.getSample (channel, d)) << "sample " << d;

        for (int d = fadeStart; d < length; ++d)
        {
            // The gain is 863/864 at the first faded sample and 0 at the last, where length - 1 -
            // d is 0.
            const auto expected = unfaded.getSample (channel, d) * static_cast<float> ((length - 1 - d) / (0.018 * 48000.0));
            ASSERT_NEAR (source.buffer.getSample (channel, d), expected, 1.0e-6f) << "sample " << d;
        }

        EXPECT_EQ (source.buffer.getSample (channel, length - 1), 0.0f);
    }

    const auto provenance = juce::JSON::parse (source.provenanceJson);
    auto* object = provenance.getDynamicObject();
    ASSERT_NE (object, nullptr) << source.provenanceJson;
    EXPECT_FALSE (source.provenanceJson.containsChar ('\n'));

    const juce::StringArray keys { "generator", "from", "to", "position", "layerPitchBaked", "effectsBaked", "sourceA", "sourceB" };
    ASSERT_EQ (object->getProperties().size(), keys.size());

    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (object->getProperties().getName (i).toString(), keys[i]);

    EXPECT_EQ (provenance["generator"].toString(), "zunor-shepard-morph-capture-1");
    EXPECT_EQ (provenance["from"].toString(), "Dawn");
    EXPECT_EQ (provenance["to"].toString(), "Dusk");
    EXPECT_EQ (static_cast<double> (provenance["position"]), 0.5);
    EXPECT_FALSE (static_cast<bool> (provenance["layerPitchBaked"]));
    EXPECT_FALSE (static_cast<bool> (provenance["effectsBaked"]));
    EXPECT_EQ (provenance["sourceA"].toString(), "original-procedural-synthesis");
    EXPECT_EQ (provenance["sourceB"].toString(), "original-procedural-synthesis");
}

TEST (SceneMorphCaptureTest, LayersThatSoundAtThePositionAreCaptured)
{
    // Layer 2 is on only in the to scene.
    const auto pair = makePair (shepardAnchor (sceneWith ({ 0 }), "A"), shepardAnchor (sceneWith ({ 0, 2 }), "B"));

    struct Case
    {
        float position;
        std::vector<std::size_t> layers;
    };

    // At position 0 layer 2 is still wholly at its from end, where it is off, so its slot stays
    // empty; from 0.25 on it has some weight.
    for (const auto& c : { Case { 0.0f, { 0 } }, Case { 0.25f, { 0, 2 } }, Case { 0.5f, { 0, 2 } }, Case { 1.0f, { 0, 2 } } })
    {
        CapturedLayerSources sources;
        ASSERT_TRUE (zunor::captureSceneMorphLayers (sources, *pair, at (c.position), 1.0, nullptr, {}).wasOk());
        ASSERT_EQ (capturedLayers (sources), c.layers) << "position " << c.position;

        for (const auto k : c.layers)
            EXPECT_EQ (sources[k]->buffer.getNumSamples(), 48000) << "position " << c.position;
    }
}

TEST (SceneMorphCaptureTest, LayerStartingWithin20MsOfTheEndIsRefused)
{
    // Sits in a slot the pair does not use and so shows what the call did to the array: a refusal
    // leaves it in place, a success clears it.
    const auto sentinel = std::make_shared<const zunor::SourceAudio>();

    struct Case
    {
        float start;
        bool accepted;
    };

    // A start of 1.98 s leaves 0.02 s of the 2 s take and is refused; 1.9799 s leaves 0.0201 s,
    // which is 964.8 samples and comes out as 965.
    for (const auto& c : { Case { 1.98f, false }, Case { 1.9799f, true } })
    {
        const auto pair = makePair (shepardAnchor (sceneWith ({ 1 }, c.start), "A"), shepardAnchor (sceneWith ({ 1 }, c.start), "B"));
        CapturedLayerSources sources;
        sources[5] = sentinel;

        const auto result = zunor::captureSceneMorphLayers (sources, *pair, at (0.0f), 2.0, nullptr, {});

        if (c.accepted)
        {
            ASSERT_TRUE (result.wasOk()) << c.start;
            EXPECT_EQ (capturedLayers (sources), std::vector<std::size_t> { 1 });
            EXPECT_EQ (sources[1]->buffer.getNumSamples(), 965); // 0.0201 s
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), startsTooLate) << c.start;
            EXPECT_EQ (sources[5], sentinel);
        }
    }
}

TEST (SceneMorphCaptureTest, CancelGivesNoAudioAtAll)
{
    const auto pair = makePair (shepardAnchor (sceneWith ({ 0, 3 }), "A"), shepardAnchor (sceneWith ({ 0, 3 }), "B"));

    // Raised before the capture starts, and half-way through it.
    for (const auto raiseAt : { -1.0f, 0.5f })
    {
        // A raiseAt of -1 sets the flag from the outset; 0.5 leaves it to the progress callback to
        // raise it half-way.
        std::atomic<bool> cancel { raiseAt < 0.0f };
        float last = 0.0f;
        CapturedLayerSources sources;
        // Cancelling must also empty a slot that was filled before the call.
        sources[2] = std::make_shared<const zunor::SourceAudio>();

        const auto result = zunor::captureSceneMorphLayers (sources, *pair, at (0.0f), 4.0, &cancel, [&] (float p)
        {
            last = p;

            if (raiseAt >= 0.0f && p >= raiseAt)
                cancel = true;
        });

        // Cancelling is not an error: the result is ok, so a caller tells it from a finished
        // capture by the empty array or by its own flag.
        EXPECT_TRUE (result.wasOk()) << raiseAt;
        EXPECT_TRUE (capturedLayers (sources).empty()) << raiseAt;
        EXPECT_LT (last, 1.0f) << raiseAt;
    }

    float last = 0.0f;
    CapturedLayerSources sources;
    // With no cancel flag the progress never falls and ends at exactly 1.
    ASSERT_TRUE (zunor::captureSceneMorphLayers (sources, *pair, at (0.0f), 1.0, nullptr, [&] (float p)
    {
        EXPECT_GE (p, last);
        last = p;
    }).wasOk());
    EXPECT_EQ (last, 1.0f);
    EXPECT_EQ (capturedLayers (sources), (std::vector<std::size_t> { 0, 3 }));
}
} // namespace
