#include "processor/playback/PlaybackTestAccess.h"

#include "engine/LayerUtilities.h"
#include "processor/scenes/LiveLayerRuns.h"
#include "processor/scenes/SceneMorphLayers.h"
#include "processor/scenes/SceneMorphStages.h"
#include "state/RenderSettingsSanitiser.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

// Switches a processor's live layers between runs and the reference form
// (voices frame by frame, a morph applied afresh every block).
struct LiveLayerRunsTestAccess
{
    static void setVoiceForm (ZunorAudioProcessor& p, zunor::LiveVoiceForm form) { p.morphState.morphStages->voiceForm = form; }

    static void store (ZunorAudioProcessor& p, const zunor::SceneTable& table)
    {
        auto runtime = ZunorAudioProcessor::buildSceneRuntime (table);
        const std::lock_guard lock (p.stateMutex);
        p.sceneStore.sceneTable = table;
        p.publishSceneRuntime (std::move (runtime));
    }
};

namespace
{
using namespace playbacktest;
using Playback = PlaybackTestAccess;

constexpr double rate = 48000.0;

// Eight live layers over all six engines with the shared space, the stereo
// and the master finisher; `variant` moves levels and the synth layers'
// waveforms, so a morph between two variants crossfades those layers.
zunor::RenderSettings eightLayerSound (int variant)
{
    zunor::RenderSettings sound;
    sound.liveSourceVersion = 1;
    sound.duration = 3.0;
    sound.master = -3.0f - static_cast<float> (variant);
    sound.sharedSpaceEnabled = true;
    sound.stereo.enabled = true;
    sound.stereo.sideGain = 2.0f;
    sound.finish.enabled = true;

    for (std::size_t i = 0; i < zunor::layerSlotCount; ++i)
    {
        auto& layer = sound.layers[i];
        layer.enabled = true;
        layer.engine = static_cast<std::int32_t> (i % 6);
        layer.gain = -14.0f + static_cast<float> (variant);
        layer.pitchRise = 3.0f * static_cast<float> (i % 3);
        layer.spatialSends[0].amount = 0.25f;
        layer.synth.waveA = static_cast<std::int32_t> ((i + static_cast<std::size_t> (variant)) % 3);
    }

    sound.layers[3].engine = 5;
    return zunor::sanitiseRenderSettings (sound);
}

std::shared_ptr<const zunor::SceneAnchor> sceneOf (const zunor::SourceAudio& source, int variant,
                                                   std::shared_ptr<const zunor::PreparedLayers> share)
{
    auto anchor = std::make_shared<zunor::SceneAnchor>();
    anchor->recipe.settings = eightLayerSound (variant);
    zunor::LayerSourcePointers sources {};
    sources.fill (&source);
    auto render = std::make_shared<zunor::RenderResult>();
    zunor::preparePlaybackLayers (*render, sources, anchor->recipe.settings, nullptr, {}, std::move (share));
    EXPECT_TRUE (render->succeeded()) << render->message;
    anchor->preparedRender = std::move (render);
    anchor->name = "Scene " + juce::String (variant);
    return anchor;
}

// Which form a processor's live voices play in, and everything it played.
struct Player
{
    Player (zunor::LiveVoiceForm form, int blockSize) : runner (processor, blockSize)
    {
        // Room for all the output a test keeps, so that keeping it allocates nothing.
        runner.left.reserve (static_cast<std::size_t> (rate));
        runner.right.reserve (static_cast<std::size_t> (rate));
        Playback::haltWorker (processor);
        processor.prepareToPlay (rate, blockSize);
        LiveLayerRunsTestAccess::setVoiceForm (processor, form);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
    BlockRunner runner;
};

class LiveLayerRunsTest : public ::testing::Test
{
protected:
    const std::shared_ptr<const zunor::SourceAudio> source = makeSource();
    const std::shared_ptr<const zunor::SceneAnchor> from = sceneOf (*source, 0, nullptr);
    const std::shared_ptr<const zunor::SceneAnchor> to = sceneOf (*source, 1, from->preparedRender->preparedLayers);
};
} // namespace

// The processor's output with the voices in runs against the frame-by-frame
// reference, bit for bit: the run form gives each voice's samples exactly,
// and every stage after the voices is the same code on the same input. A
// note-off, a host parameter move and a morph sweeping through the layers'
// crossfades and then held between the ends fall inside blocks of each
// size; the runs allocate and lock nothing on the way.
TEST_F (LiveLayerRunsTest, RunsPlayTheFrameByFrameOutputBitForBit)
{
    struct Case
    {
        const char* name;
        int blockSize;
        bool morph;
    };

    const Case cases[] = {
        { "64 frames", 64, false },
        { "512 frames", 512, false },
        { "37 frames", 37, false },
        { "64 frames, morphing", 64, true },
        { "512 frames, morphing", 512, true },
        { "37 frames, morphing", 37, true },
    };

    zunor::SceneTable table {};
    table[0][0] = from;
    table[0][1] = to;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Player reference (zunor::LiveVoiceForm::frames, c.blockSize);
        Player runs (zunor::LiveVoiceForm::runs, c.blockSize);
        std::size_t allocations = 0;
        std::size_t locks = 0;

        for (auto* player : { &reference, &runs })
        {
            auto& p = player->processor;
            LiveLayerRunsTestAccess::store (p, table);
            Playback::setAuthored (p, from->recipe.settings, {});
            ASSERT_TRUE (p.setSceneMorph (false, { c.morph, 0, 1, 0.0f, 20.0f }).wasOk());
            Playback::publishRender (p, from->preparedRender);
        }

        const auto blocksFor = [&] (double seconds) { return static_cast<int> (std::ceil (seconds * rate / c.blockSize)); };
        const auto inside = c.blockSize / 2 + 1;

        const auto both = [&] (std::initializer_list<std::pair<int, juce::MidiMessage>> events)
        {
            reference.runner.block (events);
            zunor::test::LockCounter lockCounter;
            zunor::test::AllocationCounter allocationCounter;
            runs.runner.block (events);
            allocations += allocationCounter.allocations() + allocationCounter.frees();
            locks += lockCounter.locks();
        };

        const auto play = [&] (int blocks)
        {
            for (int b = 0; b < blocks; ++b)
                both ({});
        };

        both ({ { inside, juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (110)) } });
        play (blocksFor (0.15));

        for (auto* player : { &reference, &runs })
        {
            auto* width = player->processor.getParameters().getParameter ("width");
            ASSERT_NE (width, nullptr);
            width->setValueNotifyingHost (0.85f);

            if (c.morph)
                ASSERT_TRUE (player->processor.setSceneMorph (false, { true, 0, 1, 1.0f, 150.0f }).wasOk());
        }

        play (blocksFor (0.1));

        // Back from half way, so the spare moves between the layers' windows both ways.
        if (c.morph)
            for (auto* player : { &reference, &runs })
                ASSERT_TRUE (player->processor.setSceneMorph (false, { true, 0, 1, 0.0f, 40.0f }).wasOk());

        play (blocksFor (0.15));

        // Held between the ends, where the runs copy the last block's morphed settings.
        if (c.morph)
            for (auto* player : { &reference, &runs })
                ASSERT_TRUE (player->processor.setSceneMorph (false, { true, 0, 1, 0.45f, 20.0f }).wasOk());

        play (blocksFor (0.1));
        both ({ { inside, juce::MidiMessage::noteOff (1, 60) } });
        play (blocksFor (0.1));

        const auto& expected = reference.runner;
        const auto& got = runs.runner;
        ASSERT_EQ (got.left.size(), expected.left.size());
        auto peak = 0.0f;

        for (std::size_t i = 0; i < expected.left.size(); ++i)
        {
            ASSERT_EQ (std::bit_cast<std::uint32_t> (got.left[i]), std::bit_cast<std::uint32_t> (expected.left[i])) << "frame " << i;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (got.right[i]), std::bit_cast<std::uint32_t> (expected.right[i])) << "frame " << i;
            peak = std::max (peak, std::abs (expected.left[i]));
        }

        EXPECT_GT (peak, 1.0e-3f);
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (locks, 0u);
    }
}

//==============================================================================
namespace
{
// Two banks on the ends of two eight-layer scenes: one plays a piece frame by
// frame, the other in runs of the given lengths.
struct MorphRunsFixture : ::testing::Test
{
    MorphRunsFixture()
    {
        sides[0] = eightLayerSound (0);
        sides[1] = eightLayerSound (2);
        sides[1].layers[6].enabled = false;

        for (auto* bank : { &single, &pieces })
        {
            bank->prepare (rate);
            bank->resetFromScenes (sides[0], sides[1], 0.0f);
        }
    }

    const std::shared_ptr<const zunor::SourceAudio> source = makeSource();
    const std::shared_ptr<const zunor::SceneAnchor> scene = sceneOf (*source, 0, nullptr);
    std::array<zunor::RenderSettings, 2> sides;
    zunor::LayerVoiceBank single;
    zunor::LayerVoiceBank pieces;
    zunor::MorphRunScratch scratch;
};
} // namespace

// The bank's choices made in runs, the runs split anywhere, against the
// per-frame form: layers crossfading one at a time and two at once, a jump
// from end to end, weights that are not numbers, a side whose layer is off
// and a layer off at both ends.
TEST_F (MorphRunsFixture, APieceSplitAnywherePlaysWhatSingleFramesPlay)
{
    constexpr int frameCount = 6000;
    const zunor::SceneMorphEnds ends { { &sides[0], &sides[1] },
                                       { scene->preparedRender->preparedLayers.get(), scene->preparedRender->preparedLayers.get() } };
    std::array<bool, zunor::layerSlotCount> enabled {};
    enabled.fill (true);
    enabled[7] = false;

    // Layer k crossfades over its own stretch of frames; layers 2 and 3 overlap.
    std::vector<float> weights (frameCount * zunor::layerSlotCount);

    for (int f = 0; f < frameCount; ++f)
    {
        for (int k = 0; k < zunor::layerSlotCount; ++k)
        {
            const auto startFrame = 300 + 600 * k - (k == 3 ? 400 : 0);
            auto w = std::clamp (static_cast<float> (f - startFrame) / 500.0f, 0.0f, 1.0f);

            if (k == 1 && f >= 3000)
                w = f < 4000 ? 0.0f : 1.0f; // back to the from end at once, then a jump to the to end
            if (k == 4 && f % 97 == 0)
                w = std::numeric_limits<float>::quiet_NaN();

            weights[static_cast<std::size_t> (f * zunor::layerSlotCount + k)] = w;
        }
    }

    std::vector<double> times (frameCount);

    for (int f = 0; f < frameCount; ++f)
        times[static_cast<std::size_t> (f)] = static_cast<double> (f) / rate;

    std::vector<std::vector<float>> got (zunor::layerSlotCount, std::vector<float> (2 * frameCount, -1.0f));
    const int lengths[] = { 1, 37, 64, 5, 16, 63, 2 };
    std::size_t allocations = 0;
    {
        zunor::test::AllocationCounter counter;

        for (int done = 0, r = 0; done < frameCount; ++r)
        {
            const auto length = std::min (lengths[r % std::size (lengths)], frameCount - done);
            std::array<float*, zunor::layerSlotCount> out {};

            for (std::size_t k = 0; k < out.size(); ++k)
                out[k] = got[k].data() + 2 * done;

            zunor::renderMorphedRun (out, pieces, ends, enabled, weights.data() + done * zunor::layerSlotCount,
                                     zunor::layerSlotCount, times.data() + done, static_cast<std::size_t> (length), 0.5f, scratch);
            done += length;
        }

        allocations = counter.allocations() + counter.frees();
    }

    EXPECT_EQ (allocations, 0u);

    for (int f = 0; f < frameCount; ++f)
    {
        for (int k = 0; k < zunor::layerSlotCount; ++k)
        {
            const auto ku = static_cast<std::size_t> (k);
            const auto at = static_cast<std::size_t> (2 * f);

            if (! enabled[ku])
            {
                ASSERT_EQ (got[ku][at], -1.0f) << "layer " << k << " is off and its output untouched";
                continue;
            }

            std::array<float, 2> expected {};
            zunor::renderMorphedSource (expected, single, ends, k, weights[static_cast<std::size_t> (f * zunor::layerSlotCount + k)],
                                        times[static_cast<std::size_t> (f)], 0.5f);
            ASSERT_EQ (std::bit_cast<std::uint32_t> (got[ku][at]), std::bit_cast<std::uint32_t> (expected[0]))
                << "layer " << k << ", frame " << f;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (got[ku][at + 1]), std::bit_cast<std::uint32_t> (expected[1]))
                << "layer " << k << ", frame " << f;
        }
    }

    EXPECT_EQ (pieces.spareLayer(), single.spareLayer());
    EXPECT_EQ (pieces.spareUses(), 1);

    for (int k = 0; k < zunor::layerSlotCount; ++k)
        EXPECT_EQ (pieces.layerEnd (k), single.layerEnd (k)) << k;
}
