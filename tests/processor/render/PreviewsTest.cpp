/*
 * Drives the processor's source previews from request to playback, along with the edited-layer
 * preview and the sustain edit. A preview request waits in a slot guarded by the state mutex, is
 * prepared into a stereo clip without that lock, and is then published with the lock held again.
 * Tests on the main fixture halt the background worker and carry out those three steps themselves,
 * so they can put a newer request or a stop between any two. One test leaves the worker running,
 * and another plays published previews block by block. The last group renders edits of a sample
 * layer and checks refusals, cancellation, clamping, undo labels and a commit that loses to a
 * newer edit.
 */
#include "processor/playback/PlaybackTestAccess.h"

#include "processor/render/RenderThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// Stands in for the render worker around the preview queue, and reaches the
// authored slots and the Vedazar scene.
struct PreviewsTestAccess
{
    using Request = ZunorAudioProcessor::SourcePreviewRequest;
    using RenderThread = ZunorAudioProcessor::RenderThread;

    // Without the worker, requests stay pending until a test serves them.
    static void haltWorker (ZunorAudioProcessor& p)
    {
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        // Clears what the worker may have left behind when it stopped, so a test starts with no
        // generation in progress and no render asked for.
        p.renderWorker.generationInProgress = 0;
        p.renderWorker.renderRequest.reset();
    }

    // Returns a copy and leaves the request queued, so a test can prepare the same request more
    // than once.
    static std::optional<Request> pending (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.previewState.previewRequest;
    }

    // One pass of the worker's preview job: take, prepare, publish.
    static bool servePending (ZunorAudioProcessor& p)
    {
        auto request = take (p);

        // False means that nothing was queued. A request whose preparation fails still counts as
        // served and returns true.
        if (! request.has_value())
            return false;

        // The argument is evaluated before publish is entered, so preparing runs without the state
        // mutex and only the hand-over is locked.
        publish (p, *request, RenderThread { p }.prepareSourcePreview (*request));
        return true;
    }

    // Empties the slot under the same lock that reads it, so a request is handed out once and a
    // newer one can queue while this one is being prepared. The atomic pending flag is left alone.
    static std::optional<Request> take (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return std::exchange (p.previewState.previewRequest, std::nullopt);
    }

    // Takes no lock and publishes nothing, so what it returns (a result, the recipe it was made
    // from and a failure text) can be inspected or published later.
    static auto prepare (ZunorAudioProcessor& p, const Request& request)
    {
        return RenderThread { p }.prepareSourcePreview (request);
    }

    // The type of `prepared` is deduced, so whatever prepare returns can be moved in without being
    // named here.
    template <typename Prepared>
    static void publish (ZunorAudioProcessor& p, const Request& request, Prepared prepared)
    {
        // Held across the whole publish, so that checking the request and replacing the preview
        // happen as one step for other users of the mutex.
        const std::lock_guard lock (p.stateMutex);
        RenderThread { p }.publishSourcePreview (request, std::move (prepared));
    }

    // The returned pointer shares ownership, so a test can go on comparing and reading a preview
    // after the processor has replaced it.
    static std::shared_ptr<const zunor::RenderResult> preview (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.previewState.previewRender;
    }

    static std::optional<ZunorAudioProcessor::Recipe> previewRecipe (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.previewState.previewRecipe;
    }

    static int previewLayer (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.previewState.previewLayer;
    }

    // Copies out only label and layer, so the returned list holds no share in the retired renders
    // and cannot keep them alive.
    static std::vector<std::pair<juce::String, int>> retired (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        std::vector<std::pair<juce::String, int>> takes;

        for (const auto& take : p.handOff.retiredTakes)
            takes.emplace_back (take.take.label, take.layer);

        return takes;
    }

    static juce::String statusText (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.renderWorker.statusText;
    }

    // The raw pointer carries no ownership and is read without the mutex. It is usable only while
    // something else, such as the preview state, still owns the render.
    static const zunor::RenderResult* published (ZunorAudioProcessor& p) { return p.handOff.publishedPreviewRender.load(); }
    // Plays the part of the audio thread claiming a render, or letting go of it when given null.
    // What is stored here decides whether a replaced preview is retired or dropped.
    static void holdAsCurrent (ZunorAudioProcessor& p, const zunor::RenderResult* render) { p.handOff.currentRenderInUse.store (render); }
    static void markPlaying (ZunorAudioProcessor& p, const zunor::RenderResult* render)
    {
        // Sets the render before the playing flag, so whoever sees the flag can already find what
        // is playing.
        p.handOff.currentRenderInUse.store (render);
        p.handOff.playing.store (1);
    }
    static bool pendingFlag (ZunorAudioProcessor& p) { return p.handOff.previewPending.load() != 0; }
    static bool readyFlag (ZunorAudioProcessor& p) { return p.handOff.previewReady.load() != 0; }
    static bool cancelledFlag (ZunorAudioProcessor& p) { return p.handOff.previewCancelled.load() != 0; }

    // Writes straight into the authored sound under the lock, past the processor's own editing
    // calls.
    static void setMainSlot (ZunorAudioProcessor& p, zunor::SourceSlot slot)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.mainSource = std::move (slot);
    }

    // An empty optional takes the layer's own source away. The index is not checked here, so the
    // caller must pass an existing layer.
    static void setLayerSlot (ZunorAudioProcessor& p, int layer, std::optional<zunor::SourceSlot> slot)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.layerSources[static_cast<std::size_t> (layer)] = std::move (slot);
    }

    static void installScene (ZunorAudioProcessor& p, zunor::ShepardScene scene)
    {
        const std::lock_guard lock (p.stateMutex);
        p.installShepardScene (std::move (scene), false, nullptr, true, nullptr);
    }

    // The caller keeps every preview it publishes alive.
    static void publishPlaybackPreview (ZunorAudioProcessor& p, std::shared_ptr<const zunor::RenderResult> render)
    {
        // One lock spans the whole sequence, so the owner, the recipe and the raw pointer change
        // together for anyone who reads them under the mutex.
        const std::lock_guard lock (p.stateMutex);
        p.previewState.previewRender = std::move (render);
        p.previewState.previewRecipe = p.captureRecipe();
        // Comes after the owning pointer is stored, so the address handed to the audio thread
        // belongs to a render that is already held.
        p.handOff.publishedPreviewRender.store (p.previewState.previewRender.get());
        p.handOff.previewCancelled.store (0);
        // Raised last: by the time ready reads as set, the pointer is in place and an earlier
        // cancellation has been cleared. Raised sooner, it could announce the old preview.
        p.handOff.previewReady.store (1);
    }
};

namespace
{
using Access = PreviewsTestAccess;
using Source = std::shared_ptr<const zunor::SourceAudio>;

// NaN fails every ordered comparison, so a plain range clamp may let it through. The tests use it
// to show that it is replaced by a definite value.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// `value` sees only the frame index, so all channels carry the same samples. Each call makes a
// separate source object, even for equal content.
Source makeSource (int channels, int frames, double rate, const std::function<float (int)>& value)
{
    zunor::SourceAudio source;
    source.buffer.setSize (channels, frames);
    source.sampleRate = rate;
    source.sourceName = "Test source";

    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < frames; ++i)
            source.buffer.setSample (channel, i, value (i));

    return zunor::makeSharedSourceAudio (std::move (source));
}

// With one level throughout, any change a preview makes to gain or edges shows up directly in the
// samples.
Source constantSource (int frames, float level, double rate = 48000.0)
{
    return makeSource (1, frames, rate, [level] (int) { return level; });
}

// A steady tone, as a recording to sustain.
Source toneSource (double seconds)
{
    // Two calls give equal samples in different objects. The refusal tests rely on this, since a
    // second tone of the same length counts as a changed sample.
    const auto frames = static_cast<int> (seconds * 48000.0);
    return makeSource (2, frames, 48000.0, [] (int i)
    {
        return 0.4f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / 48000.0));
    });
}

// The imported palette matters: the same audio under the designed texture palette is refused as a
// layer preview.
zunor::SourceSlot importedSlot (Source audio)
{
    zunor::SourceSlot slot;
    slot.audio = std::move (audio);
    slot.palette = zunor::importedAudioPalette;
    return slot;
}

// For handing directly to prepare. It skips the queue and the checks made there, so the fixed id
// is never weighed against other requests.
ZunorAudioProcessor::SourcePreviewRequest preparedRequest (Source source, bool loop)
{
    ZunorAudioProcessor::SourcePreviewRequest request;
    request.id = 1;
    request.preparedSource = std::move (source);
    request.loop = loop;
    return request;
}

// Polls every 5 ms and tests the condition before looking at the clock, so a condition that
// already holds returns at once. After 120 seconds it gives false, which lets the caller fail
// instead of hanging.
bool waitUntil (const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

class PreviewsTest : public ::testing::Test
{
protected:
    // Runs after the members are built, so the processor exists with its worker by now. From here
    // on a request moves only when a test moves it.
    PreviewsTest() { Access::haltWorker (processor); }

    // One enabled Sampler layer 0 playing its own `source`, for `seconds`.
    void useSamplerSound (Source source, double seconds)
    {
        auto settings = processor.getRenderSettings();
        settings.duration = seconds;

        // The other layers are switched off so that layer 0 is the only layer in what the test
        // renders.
        for (auto& layer : settings.layers)
            layer.enabled = false;

        settings.layers[0].enabled = true;
        settings.layers[0].engine = 4;
        processor.setRenderSettings (settings);
        // Stored after the settings, directly in the slot, so layer 0 refers to exactly this
        // source object and later identity checks against it hold.
        Access::setLayerSlot (processor, 0, importedSlot (std::move (source)));
    }

    // A copy, so tests can change it as a draft without touching the sound.
    zunor::LayerSettings layerSettings (int layer) { return processor.getRenderSettings().layers[static_cast<std::size_t> (layer)]; }

    // Declared before the processor so that JUCE is set up first and torn down last. Swapping the
    // two would leave the processor running outside JUCE's lifetime.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (PreviewsTest, LayerPreviewStartsWhereAskedWithinTheSource)
{
    struct Case
    {
        float position;
        float start;
    };

    // Finite positions are clamped to 0 to 1, so -0.5 gives 0 and 2.0 gives 1. Non-finite ones go
    // to 0 instead, which is why infinity does not end up at 1.
    const Case cases[] = { { -0.5f, 0.0f }, { 2.0f, 1.0f }, { notANumber, 0.0f },
                           { std::numeric_limits<float>::infinity(), 0.0f }, { 0.25f, 0.25f } };
    std::uint64_t lastId = 0;

    for (const auto& c : cases)
    {
        // Nothing serves these requests, so each call replaces the one still waiting from the case
        // before.
        processor.previewLayerSource (2, c.position);
        const auto request = Access::pending (processor);
        ASSERT_TRUE (request.has_value()) << c.position;

        EXPECT_EQ (request->layer, 2);
        EXPECT_FLOAT_EQ (request->startFraction, c.start) << c.position;
        // Ids must rise strictly, because a later publish uses them to tell an overtaken request
        // from the current one. The first is compared with 0, so 0 is not handed out.
        EXPECT_GT (request->id, lastId);
        EXPECT_EQ (request->preparedSource, nullptr);
        EXPECT_EQ (request->file, juce::File());
        EXPECT_FALSE (request->loop);
        EXPECT_TRUE (Access::pendingFlag (processor));
        EXPECT_FALSE (Access::readyFlag (processor));
        EXPECT_FALSE (Access::cancelledFlag (processor));
        EXPECT_EQ (processor.getStatusText(), "Preparing source preview...");
        lastId = request->id;
    }
}

TEST_F (PreviewsTest, LayersWithoutAPlayableSourceQueueNothing)
{
    // A refused file preview leaves a message that the next layer preview clears.
    EXPECT_TRUE (processor.previewAudioFile (juce::File ("/nonexistent/zunor-preview.wav")).failed());
    ASSERT_EQ (processor.getPreviewMessage(), "The source preview file does not exist.");

    auto settings = processor.getRenderSettings();
    // Engines 3 and 5 have no source to preview. Layer 3 gets engine 4, which does, so only its
    // palette can be the reason it is refused further down.
    settings.layers[1].engine = 3;
    settings.layers[2].engine = 5;
    settings.layers[3].engine = 4;
    processor.setRenderSettings (settings);

    processor.previewLayerSource (1, 0.5f);
    EXPECT_FALSE (Access::pending (processor).has_value());
    // The call queued nothing but still wiped the old message, so a stale error does not look like
    // the answer to this layer.
    EXPECT_EQ (processor.getPreviewMessage(), "");

    processor.previewLayerSource (2, 0.5f);
    EXPECT_FALSE (Access::pending (processor).has_value());

    zunor::SourceSlot texture;
    texture.audio = constantSource (4800, 0.1f);
    texture.palette = zunor::designedTexturePalette;
    Access::setLayerSlot (processor, 3, texture);
    processor.previewLayerSource (3, 0.0f);
    EXPECT_FALSE (Access::pending (processor).has_value());
    EXPECT_EQ (processor.getPreviewMessage(), "Designed factory textures play through their layers. Use layer Solo to audition.");

    // Outside the layers nothing happens, not even to the message.
    processor.previewLayerSource (8, 0.0f);
    // With eight layers, 8 is the first index past the end and -1 lies just before the start. Both
    // return before the message is touched.
    processor.previewLayerSource (-1, 0.0f);
    EXPECT_FALSE (Access::pending (processor).has_value());
    EXPECT_EQ (processor.getPreviewMessage(), "Designed factory textures play through their layers. Use layer Solo to audition.");
}

TEST_F (PreviewsTest, FileAndPreparedPreviewsAreCheckedBeforeTheyQueue)
{
    const auto missing = processor.previewAudioFile (juce::File ("/nonexistent/zunor-preview.wav"));
    EXPECT_EQ (missing.getErrorMessage(), "The source preview file does not exist.");
    EXPECT_FALSE (Access::pending (processor).has_value());

    struct Case
    {
        Source source;
        const char* error;
    };

    auto designed = constantSource (4800, 0.1f);
    // The asset id alone marks this source as designed. Its samples are like those of any other
    // constant source, so the refusal cannot come from the audio.
    std::const_pointer_cast<zunor::SourceAudio> (designed)->protectedAssetId = "texture-01";

    // A null source and a single frame are both treated as no audio. Two frames are accepted
    // below, which puts the lower limit at exactly two.
    const Case refused[] = { { nullptr, "No source audio to preview." },
                             { constantSource (1, 0.5f), "No source audio to preview." },
                             { designed, "Designed textures play through their layers. Use Solo to audition." } };

    for (const auto& c : refused)
    {
        EXPECT_EQ (processor.previewSustainSource (c.source, false).getErrorMessage(), c.error);
        EXPECT_FALSE (Access::pending (processor).has_value());
        // The refusals leave the message of the file preview.
        EXPECT_EQ (processor.getPreviewMessage(), "The source preview file does not exist.");
    }

    const auto source = constantSource (2, 0.5f);
    ASSERT_TRUE (processor.previewSustainSource (source, true).wasOk());
    const auto request = Access::pending (processor);
    ASSERT_TRUE (request.has_value());
    // The request shares the caller's source object instead of a copy of its samples. Layer -1
    // means that the preview belongs to no layer.
    EXPECT_EQ (request->preparedSource, source);
    EXPECT_EQ (request->layer, -1);
    EXPECT_TRUE (request->loop);
    EXPECT_EQ (processor.getPreviewMessage(), "");

    const juce::TemporaryFile file (".wav");
    // Queuing checks that the file exists and not what it holds, so text under a .wav name is
    // accepted here. Its content matters only once the request is prepared.
    ASSERT_TRUE (file.getFile().replaceWithText ("not audio"));
    ASSERT_TRUE (processor.previewAudioFile (file.getFile()).wasOk());
    const auto fileRequest = Access::pending (processor);
    ASSERT_TRUE (fileRequest.has_value());
    EXPECT_EQ (fileRequest->file, file.getFile());
    EXPECT_EQ (fileRequest->preparedSource, nullptr);
    EXPECT_GT (fileRequest->id, request->id);
}

//==============================================================================
TEST_F (PreviewsTest, PreviewClipsAreStereoAtTheirRateFadedUnlessTheyLoop)
{
    struct Case
    {
        const char* what;
        Source source;
        bool loop;
        int frames;
        // Frames in each fade: 144, which is 3 ms at 48 kHz, or half the clip if that is shorter.
        // So 10000 frames give 144, 100 give 50 and a single frame gives 0. Looping clips get
        // none, since a fade would dip at each repeat.
        int fade;
        float level; // of the body
    };

    const Case cases[] = {
        { "one mono frame", constantSource (1, 0.5f), false, 1, 0, 0.5f },
        { "ten thousand frames", constantSource (10000, 0.5f), false, 10000, 144, 0.5f },
        { "looping", constantSource (10000, 0.5f), true, 10000, 0, 0.5f },
        { "short clip", constantSource (100, 0.5f), false, 100, 50, 0.5f },
        { "too loud", constantSource (1000, -1.5f), true, 1000, 0, -0.98f },
        { "at half the rate", constantSource (5000, 0.25f, 24000.0), true, 10000, 0, 0.25f },
    };

    for (const auto& c : cases)
    {
        const auto prepared = Access::prepare (processor, preparedRequest (c.source, c.loop));
        ASSERT_NE (prepared.result, nullptr) << c.what << ": " << prepared.failure;

        const auto& mix = prepared.result->mix;
        ASSERT_EQ (mix.getNumChannels(), 2) << c.what;
        ASSERT_EQ (mix.getNumSamples(), c.frames) << c.what;
        EXPECT_DOUBLE_EQ (prepared.result->sampleRate, 48000.0) << c.what;
        EXPECT_DOUBLE_EQ (prepared.result->lengthSeconds, c.frames / 48000.0) << c.what;
        EXPECT_EQ (prepared.result->previewLoops, c.loop) << c.what;

        for (int channel = 0; channel < 2; ++channel)
        {
            for (int i = 0; i < c.fade; ++i)
            {
                // The fade-in starts at exactly zero while the fade-out ends one step above it.
                // For the 100-frame clip, frame 0 is 0, frame 49 is 0.49, frame 50 is the full 0.5
                // and frame 99 is 0.5 * 1 / 50 = 0.01.
                ASSERT_NEAR (mix.getSample (channel, i), c.level * i / c.fade, 1e-6f) << c.what << " " << i;
                ASSERT_NEAR (mix.getSample (channel, c.frames - 1 - i), c.level * (i + 1) / c.fade, 1e-6f) << c.what << " " << i;
            }

            // A resampled clip settles on the level away from its ends.
            const auto body = c.frames / 2;
            // The tolerance is wider than for the fades because the case at half the rate goes
            // through resampling, which does not reproduce a constant exactly.
            EXPECT_NEAR (mix.getSample (channel, body), c.level, 1e-4f) << c.what;
        }
    }
}

TEST_F (PreviewsTest, PreviewClipsCarryTheirLevels)
{
    // Looping keeps the fades out, so peak and RMS agree: 20 * log10(0.5) = -6.0206 dB. With fades
    // the RMS would come out lower than the peak.
    const auto loud = Access::prepare (processor, preparedRequest (constantSource (4800, 0.5f), true));
    ASSERT_NE (loud.result, nullptr);
    EXPECT_NEAR (loud.result->peakDb, -6.0206f, 1e-3f);
    EXPECT_NEAR (loud.result->rmsDb, -6.0206f, 1e-3f);
    EXPECT_GE (loud.result->renderMilliseconds, 0.0);

    const auto silent = Access::prepare (processor, preparedRequest (constantSource (4800, 0.0f), false));
    ASSERT_NE (silent.result, nullptr);
    // Silence has no finite level in decibels, so it is reported as the floor of -100 instead of
    // minus infinity.
    EXPECT_FLOAT_EQ (silent.result->peakDb, -100.0f);
    EXPECT_FLOAT_EQ (silent.result->rmsDb, -100.0f);

    // Prepared sources and files play as the main source of a sound of their own.
    const auto source = constantSource (4800, 0.5f);
    const auto alone = Access::prepare (processor, preparedRequest (source, false));
    EXPECT_EQ (alone.recipe.mainSource.audio, source);
    EXPECT_EQ (alone.recipe.mainSource.palette, zunor::importedAudioPalette);
    EXPECT_EQ (alone.recipe.mainSource.seed, 7419u);
    EXPECT_EQ (alone.recipe.mainSource.generation, 1);
    EXPECT_EQ (alone.recipe.mainSource.fileBytes, nullptr);
}

TEST_F (PreviewsTest, LayerPreviewsPlayTheLayersTrimmedAndReversedRegion)
{
    // Each sample encodes its own frame number, so the output shows which source frame landed
    // where. The ramp stays below 0.5, clear of the level limit.
    const auto ramp = makeSource (1, 10000, 48000.0, [] (int i) { return static_cast<float> (i) / 20000.0f; });
    Access::setLayerSlot (processor, 4, importedSlot (ramp));

    auto settings = processor.getRenderSettings();
    settings.layers[4].engine = 4;
    // On 10000 frames these trims select frame 2500 up to, but not including, 7500, which makes
    // 5000 frames.
    settings.layers[4].trimStart = 0.25f;
    settings.layers[4].trimEnd = 0.75f;
    settings.layers[4].reverse = true;
    processor.setRenderSettings (settings);

    processor.previewLayerSource (4, 0.5f);
    const auto request = Access::pending (processor);
    ASSERT_TRUE (request.has_value());

    const auto prepared = Access::prepare (processor, *request);
    ASSERT_NE (prepared.result, nullptr) << prepared.failure;
    // The start position travels beside the audio and does not shorten it: the mix still holds the
    // whole trimmed region.
    EXPECT_FLOAT_EQ (prepared.result->previewStartFraction, 0.5f);

    // Frames 2500 to 7499, last first.
    const auto& mix = prepared.result->mix;
    ASSERT_EQ (mix.getNumSamples(), 5000);

    // 144 and 4855 are the first and last frames outside the two 144-frame fades, so the ramp must
    // show unscaled there. At 144 that is source frame 7499 - 144 = 7355, or 0.36775.
    for (const auto i : { 144, 1000, 4855 })
        EXPECT_FLOAT_EQ (mix.getSample (1, i), static_cast<float> (7499 - i) / 20000.0f) << i;

    // A layer previews within the sound it belongs to.
    ASSERT_TRUE (prepared.recipe.layerSources[4].has_value());
    EXPECT_EQ (prepared.recipe.layerSources[4]->audio, ramp);
    // The recipe travels inside the request, so preparing uses the sound as it was when the
    // preview was asked for.
    EXPECT_TRUE (zunor::recipesMatch (prepared.recipe, request->recipe));
}

TEST_F (PreviewsTest, ThePlayingPreviewNamesItsLayerAndSource)
{
    const auto own = makeSource (1, 10000, 48000.0, [] (int i) { return static_cast<float> (i % 100) / 200.0f; });
    Access::setLayerSlot (processor, 2, importedSlot (own));

    auto settings = processor.getRenderSettings();
    settings.layers[2].engine = 4;
    processor.setRenderSettings (settings);

    processor.previewLayerSource (2, 0.0f);
    ASSERT_TRUE (Access::servePending (processor));
    const auto preview = Access::preview (processor);
    ASSERT_NE (preview, nullptr);

    // Stands in for the audio callback. The snapshot describes what is playing, so publishing
    // alone would not make it report the preview.
    Access::markPlaying (processor, preview.get());
    const auto snapshot = processor.getPlaybackSnapshot();
    EXPECT_EQ (snapshot.render, preview);
    EXPECT_TRUE (snapshot.preview);
    EXPECT_EQ (snapshot.previewLayer, 2);
    EXPECT_EQ (snapshot.previewSource, own);
    EXPECT_FALSE (snapshot.differs);
    // The snapshot takes its duration from the clip, 10000 / 48000 or about 0.208 s, and not from
    // the sound's own settings.
    EXPECT_NEAR (snapshot.settings.duration, 10000.0 / 48000.0, 1e-3);
}

TEST_F (PreviewsTest, FilePreviewsDecodeTheFileUnderItsName)
{
    const juce::TemporaryFile temporary (".wav");
    const auto file = temporary.getFile();

    {
        // The inner scope destroys the writer before the file is previewed. That completes the WAV
        // header and closes the stream the writer owns; without it the decoder could meet an
        // unfinished file.
        juce::AudioBuffer<float> audio (1, 4800);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.25f * static_cast<float> (std::sin (0.05 * i)));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 24000.0, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    ASSERT_TRUE (processor.previewAudioFile (file).wasOk());
    // Looks at the request without taking it, so the same one can be prepared again below after
    // the file's content has changed.
    const auto decoded = Access::prepare (processor, *Access::pending (processor));
    ASSERT_NE (decoded.result, nullptr) << decoded.failure;
    EXPECT_EQ (decoded.result->mix.getNumChannels(), 2);
    // 4800 frames at 24 kHz become 9600 at 48 kHz, and the single channel is spread to two.
    EXPECT_EQ (decoded.result->mix.getNumSamples(), 9600);
    ASSERT_NE (decoded.recipe.mainSource.audio, nullptr);
    EXPECT_EQ (decoded.recipe.mainSource.audio->sourceName, file.getFileName());

    ASSERT_TRUE (file.replaceWithText ("not audio at all"));
    // The same request now fails, because the file is read when the preview is prepared and not
    // when it is queued.
    const auto unreadable = Access::prepare (processor, *Access::pending (processor));
    EXPECT_EQ (unreadable.result, nullptr);
    EXPECT_EQ (unreadable.failure, "The source preview file could not be opened.");
}

//==============================================================================
TEST_F (PreviewsTest, APublishedPreviewReplacesTheLastAndKeepsItWhilePlaying)
{
    // Gives layer 0 a playable source, which the layer previews further down need.
    useSamplerSound (toneSource (0.5), 1.0);
    ASSERT_TRUE (processor.previewSustainSource (constantSource (4800, 0.2f), false).wasOk());
    ASSERT_TRUE (Access::servePending (processor));

    // Holding a share keeps the address valid and unique, so comparing pointers with the later
    // previews means something.
    const auto first = Access::preview (processor);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (Access::published (processor), first.get());
    EXPECT_TRUE (Access::readyFlag (processor));
    EXPECT_FALSE (Access::pendingFlag (processor));
    EXPECT_EQ (Access::previewLayer (processor), -1);
    ASSERT_TRUE (Access::previewRecipe (processor).has_value());

    // The audio thread plays the first while the second arrives.
    Access::holdAsCurrent (processor, first.get());
    processor.previewLayerSource (0, 0.0f);
    ASSERT_TRUE (Access::servePending (processor));

    const auto second = Access::preview (processor);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second, first);
    EXPECT_EQ (Access::published (processor), second.get());
    EXPECT_EQ (Access::previewLayer (processor), 0);
    // The replaced preview moves to the retired list because it is marked as in use. Its entry
    // keeps the layer it was published for, -1, although the current preview now belongs to layer
    // 0.
    EXPECT_EQ (Access::retired (processor), (std::vector<std::pair<juce::String, int>> { { "Source preview", -1 } }));

    // Once it lets go, the next clean-up frees it.
    Access::holdAsCurrent (processor, nullptr);
    processor.previewLayerSource (0, 0.0f);
    ASSERT_TRUE (Access::servePending (processor));
    // This publish clears out the first preview, which is no longer in use. The second, replaced
    // just now without ever being marked as current, is not kept either.
    EXPECT_TRUE (Access::retired (processor).empty());
}

TEST_F (PreviewsTest, OvertakenOrCancelledPreviewsAreDiscarded)
{
    ASSERT_TRUE (processor.previewSustainSource (constantSource (4800, 0.2f), false).wasOk());
    ASSERT_TRUE (Access::servePending (processor));
    const auto shown = Access::preview (processor);
    ASSERT_NE (shown, nullptr);

    ASSERT_TRUE (processor.previewSustainSource (constantSource (4800, 0.2f), false).wasOk());
    // Taken out of the slot, as the worker would do, so that the next request can queue while this
    // one is still unpublished.
    const auto older = Access::take (processor);
    ASSERT_TRUE (older.has_value());
    auto olderPrepared = Access::prepare (processor, *older);
    ASSERT_NE (olderPrepared.result, nullptr);

    // A newer request overtakes it while it is prepared.
    ASSERT_TRUE (processor.previewSustainSource (constantSource (4800, 0.3f), true).wasOk());
    // Recorded instead of assumed, because the point is that a discarded publish leaves the flag
    // as it was, whichever way it stood.
    const auto ready = Access::readyFlag (processor);
    Access::publish (processor, *older, std::move (olderPrepared));

    EXPECT_EQ (Access::preview (processor), shown);
    EXPECT_EQ (Access::published (processor), shown.get());
    // The pending flag belongs to the newer request by now. If the stale publish cleared it, that
    // request would no longer show as pending while it still waits in the slot.
    EXPECT_TRUE (Access::pendingFlag (processor));
    EXPECT_EQ (Access::readyFlag (processor), ready);
    EXPECT_TRUE (Access::retired (processor).empty());
    EXPECT_TRUE (Access::pending (processor).has_value());

    // Stopping cancels the newer one too.
    const auto newer = Access::take (processor);
    ASSERT_TRUE (newer.has_value());
    auto newerPrepared = Access::prepare (processor, *newer);
    // The order matters: the clip is ready before the stop and published after it, which is how a
    // preview already under way meets a cancellation.
    processor.stopPreview();
    Access::publish (processor, *newer, std::move (newerPrepared));
    EXPECT_EQ (Access::preview (processor), shown);
    EXPECT_FALSE (Access::readyFlag (processor));
}

TEST_F (PreviewsTest, AFailedPreviewKeepsThePreviousAndSaysWhy)
{
    ASSERT_TRUE (processor.previewSustainSource (constantSource (4800, 0.2f), false).wasOk());
    ASSERT_TRUE (Access::servePending (processor));
    const auto shown = Access::preview (processor);

    const juce::TemporaryFile temporary (".wav");
    ASSERT_TRUE (temporary.getFile().replaceWithText ("not audio"));
    ASSERT_TRUE (processor.previewAudioFile (temporary.getFile()).wasOk());
    // Served counts as true even though decoding fails. The failure shows only in the messages and
    // in the preview that stays.
    ASSERT_TRUE (Access::servePending (processor));

    EXPECT_EQ (Access::preview (processor), shown);
    EXPECT_EQ (Access::published (processor), shown.get());
    EXPECT_FALSE (Access::pendingFlag (processor));
    EXPECT_EQ (processor.getPreviewMessage(), "The source preview file could not be opened.");
    EXPECT_EQ (Access::statusText (processor), "The source preview file could not be opened.");

    // A layer without any source to play.
    auto settings = processor.getRenderSettings();
    settings.layers[5].engine = 4;
    processor.setRenderSettings (settings);
    // Both the layer's slot and the main slot are emptied, so no audio is left for the preview to
    // use.
    Access::setLayerSlot (processor, 5, std::nullopt);
    Access::setMainSlot (processor, {});
    processor.previewLayerSource (5, 0.0f);
    // Unlike an unsuitable engine, a missing source does not stop the request from queuing. It
    // comes to light in preparation, which then reports the general message.
    ASSERT_TRUE (Access::servePending (processor));
    EXPECT_EQ (processor.getPreviewMessage(), "The source preview could not be prepared. The project is unchanged.");

    processor.stopPreview();
    EXPECT_EQ (processor.getPreviewMessage(), "");
}

// Uses no fixture, because the fixture halts the worker that this test needs running.
TEST (PreviewsWorkerTest, TheWorkerPreparesAndPublishesAPreview)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;

    ASSERT_TRUE (processor.previewSustainSource (constantSource (9600, 0.5f), true).wasOk());
    // The published pointer is polled because the worker fills it from its own thread at a time
    // the test cannot know.
    ASSERT_TRUE (waitUntil ([&] { return Access::published (processor) != nullptr; }));

    const auto* preview = Access::published (processor);
    EXPECT_TRUE (preview->previewLoops);
    EXPECT_EQ (preview->mix.getNumSamples(), 9600);
    EXPECT_FALSE (Access::pendingFlag (processor));
    EXPECT_TRUE (Access::readyFlag (processor));
}

//==============================================================================
namespace
{
using PreviewPlaybackTest = playbacktest::PlaybackFixture;

std::shared_ptr<zunor::RenderResult> rampPreview (int frames, float start, bool loop)
{
    // Copies the buffered render so that the preview fields can be set on it. The samples rise by
    // 1e-6 per frame from 0.1, so a sample value reveals the playback position.
    auto preview = std::make_shared<zunor::RenderResult> (
        *playbacktest::makeBufferedRender (frames, [] (int i, int) { return 0.1f + 1e-6f * static_cast<float> (i); }));
    preview->previewStartFraction = start;
    preview->previewLoops = loop;
    return preview;
}
} // namespace

TEST_F (PreviewPlaybackTest, PreviewsStartWhereAskedAndLoopWhenAsked)
{
    playbacktest::BlockRunner run (processor);
    // Holds all three previews until the test ends. Publishing the next one drops the processor's
    // share of the last while playback may still point at it.
    std::vector<std::shared_ptr<zunor::RenderResult>> previews { rampPreview (48000, 0.5f, false),
                                                                  rampPreview (2000, 0.0f, true),
                                                                  rampPreview (2000, 0.0f, false) };

    Access::publishPlaybackPreview (processor, previews[0]);
    run.block();
    ASSERT_TRUE (PlaybackTestAccess::isPreview (processor));
    // The start fraction applies to the last frame index: 47999 * 0.5 = 23999.5, and one block of
    // 512 frames takes it to 24511.5.
    EXPECT_NEAR (PlaybackTestAccess::position (processor), 47999.0 * 0.5 + 512.0, 1.0);
    // Drops the first block's output, so the front of the history is the first sample of the
    // second block. The ramp should read about 0.1245 there, and the tolerance of 1e-4 spans 100
    // frames.
    run.clearHistory();
    run.block();
    EXPECT_NEAR (run.left.front(), 0.1f + 1e-6f * (47999.0f * 0.5f + 512.0f), 1e-4f);

    // A looping preview plays on past its end, one that does not stops.
    Access::publishPlaybackPreview (processor, previews[1]);
    // Twelve blocks are 6144 frames, more than three passes through the 2000-frame clip. A
    // position below 2000 therefore shows that playback wrapped round.
    run.blocks (12);
    EXPECT_TRUE (PlaybackTestAccess::isPlaying (processor));
    EXPECT_TRUE (PlaybackTestAccess::isPreview (processor));
    EXPECT_LT (PlaybackTestAccess::position (processor), 2000.0);

    Access::publishPlaybackPreview (processor, previews[2]);
    // The same length without looping runs out within four blocks, so playback has ended well
    // before the twelfth.
    run.blocks (12);
    EXPECT_FALSE (PlaybackTestAccess::isPlaying (processor));
}

//==============================================================================
TEST_F (PreviewsTest, SampleLayerPreviewRefusesWhatItCannotPlay)
{
    const auto source = toneSource (1.0);
    useSamplerSound (source, 1.0);
    const auto edited = layerSettings (0);

    struct Case
    {
        int layer;
        bool shepard;
        Source source;
        int engine;
        const char* error;
    };

    // The first seven cases fail on the layer, the source or the engine. Which engines pass
    // depends on the flag: 2 is refused for an ordinary layer and 0 and 4 for a Vedazar one. The
    // last two pass those checks, but the layer does not hold the given source.
    const Case cases[] = {
        { -1, false, source, 4, "Choose a sample layer and playback engine." },
        { 8, false, source, 4, "Choose a sample layer and playback engine." },
        { 0, false, nullptr, 4, "Choose a sample layer and playback engine." },
        { 0, false, source, 3, "Choose a sample layer and playback engine." },
        { 0, false, source, 2, "Choose a sample layer and playback engine." },
        { 0, true, source, 0, "Choose a sample layer and playback engine." },
        { 0, true, source, 4, "Choose a sample layer and playback engine." },
        { 0, false, toneSource (1.0), 4, "The sample changed. Reopen Sample Editor." },
        { 0, true, source, 1, "The sample changed. Reopen Sample Editor." },
    };

    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_EQ (processor.prepareSampleLayerPreview (c.layer, c.shepard, c.source, edited, c.engine, nullptr, nullptr, error),
                   nullptr);
        EXPECT_EQ (error, c.error) << c.layer << " " << c.engine;
    }

    // Set before the call, with arguments that are otherwise valid, so cancellation is the only
    // reason left for the null result.
    const std::atomic<bool> cancelled { true };
    juce::String error;
    EXPECT_EQ (processor.prepareSampleLayerPreview (0, false, source, edited, 4, &cancelled, nullptr, error), nullptr);
    EXPECT_EQ (error, "Edited-layer preview cancelled.");
}

TEST_F (PreviewsTest, SampleLayerPreviewLastsTheSoundUpToTwelveSeconds)
{
    const auto source = toneSource (1.0);

    // The first duration is used as it is, and the second is cut from 30 to 12 seconds.
    for (const auto [duration, expected] : { std::pair { 4.0, 4.0 }, std::pair { 30.0, 12.0 } })
    {
        useSamplerSound (source, duration);

        // Without an effect tail the preview is exactly as long as it plays.
        auto settings = processor.getRenderSettings();
        settings.hardCutoff = true;
        processor.setRenderSettings (settings);

        const auto before = processor.getRenderSettings();
        auto edited = layerSettings (0);
        edited.trimEnd = 0.5f;

        juce::String error;
        std::atomic<float> progress { 0.0f };
        // The draft differs from the sound in its trim end and asks for engine 1 where the layer
        // has 4. If the preview leaked into the project, both would show in the checks below.
        const auto preview = processor.prepareSampleLayerPreview (0, false, source, edited, 1, nullptr, &progress, error);
        ASSERT_NE (preview, nullptr) << error;

        EXPECT_DOUBLE_EQ (preview->buffer.getNumSamples() / preview->sampleRate, expected) << duration;
        EXPECT_GT (preview->buffer.getMagnitude (0, preview->buffer.getNumSamples()), 0.0f);
        EXPECT_EQ (preview->sourceName, "Edited layer preview");
        EXPECT_EQ (preview->provenanceJson, "{\"type\":\"processed-layer-preview\"}");
        EXPECT_NE (preview->id, source->id);
        // Progress must arrive at exactly 1, so a display that follows it can finish.
        EXPECT_FLOAT_EQ (progress.load(), 1.0f);

        // Nothing of the sound changed.
        const auto after = processor.getRenderSettings();
        EXPECT_EQ (after.layers[0].engine, 4);
        EXPECT_FLOAT_EQ (after.layers[0].trimEnd, before.layers[0].trimEnd);
        EXPECT_DOUBLE_EQ (after.duration, duration);
    }
}

TEST_F (PreviewsTest, SampleLayerPreviewPlaysAVedazarLayerThroughItsTexture)
{
    const auto source = toneSource (1.0);
    auto scene = processor.snapshotShepardScene();
    scene.layers[0].enabled = true;
    scene.modes[0] = zunor::ShepardSourceMode::Granular;
    // The scene's source list takes pointers to non-const audio, so the cast shares the same
    // object. A copy would fail the check that the layer still uses this source.
    scene.sources[0] = std::const_pointer_cast<zunor::SourceAudio> (source);

    auto edited = scene.layers[0];
    edited.sustainEnabled = true;

    // The preview lasts as long as the scene's capture.
    std::vector<int> frames;

    for (const auto capture : { 1.0, 2.0 })
    {
        scene.captureSeconds = capture;
        // The scene is a local copy, so a new capture length takes effect only once the scene is
        // installed again.
        Access::installScene (processor, scene);

        juce::String error;
        const auto preview = processor.prepareSampleLayerPreview (0, true, source, edited, 2, nullptr, nullptr, error);
        ASSERT_NE (preview, nullptr) << error;
        EXPECT_EQ (preview->sourceName, "Edited layer preview");
        EXPECT_GT (preview->buffer.getMagnitude (0, preview->buffer.getNumSamples()), 0.0f);
        frames.push_back (preview->buffer.getNumSamples());
    }

    // One more second of capture adds 48000 frames at 48 kHz. Comparing the two lengths cancels
    // out anything both previews have in common, such as a tail.
    EXPECT_EQ (frames[1] - frames[0], 48000);

    // The scene itself is untouched.
    EXPECT_EQ (processor.getShepardScene()->modes[0], zunor::ShepardSourceMode::Granular);
    EXPECT_FALSE (processor.getShepardScene()->layers[0].sustainEnabled);
}

//==============================================================================
TEST_F (PreviewsTest, SustainRefusesALayerThatIsNotTheOneEdited)
{
    const auto source = toneSource (1.0);
    useSamplerSound (source, 1.0);
    const auto edited = layerSettings (0);
    auto draft = edited;
    // Only the trim start differs from the layer's present settings, which is enough to make the
    // draft out of date.
    draft.trimStart = 0.1f;

    struct Case
    {
        int layer;
        Source source;
        std::optional<int> engine;
        std::optional<zunor::LayerSettings> expected;
        const char* error;
    };

    // The optional settings are what the caller believes the layer holds, and a mismatch refuses
    // the edit. Layer 1 is a valid index but does not hold this source, so it fails as a changed
    // layer.
    const Case cases[] = {
        { 8, source, std::nullopt, std::nullopt, "Choose a source layer." },
        { 0, nullptr, std::nullopt, std::nullopt, "Choose a source layer." },
        { 0, source, 3, std::nullopt, "Choose a sample playback engine." },
        { 0, toneSource (1.0), std::nullopt, std::nullopt, "The source layer changed. Previous audio kept." },
        { 1, source, std::nullopt, std::nullopt, "The source layer changed. Previous audio kept." },
        { 0, source, std::nullopt, draft, "Sample settings changed since this draft. Reopen the editor; previous audio kept." },
    };

    // Taken before the refused calls, to show afterwards that they neither added an undo step nor
    // replaced the render.
    const auto undoLabel = processor.getUndoLabel();
    const auto render = processor.getLatestRender();

    for (const auto& c : cases)
        EXPECT_EQ (processor.applySustain (c.layer, false, c.source, edited, nullptr, nullptr, c.engine, c.expected)
                       .getErrorMessage(),
                   c.error)
            << c.layer;

    const std::atomic<bool> cancelled { true };
    EXPECT_EQ (processor.applySustain (0, false, source, edited, &cancelled, nullptr).getErrorMessage(),
               "Sample edit preparation cancelled; previous audio kept.");
    EXPECT_EQ (processor.getUndoLabel(), undoLabel);
    EXPECT_EQ (processor.getLatestRender(), render);
}

TEST_F (PreviewsTest, SustainCommitsTheCleanedEditWithItsRender)
{
    const auto source = toneSource (1.0);
    useSamplerSound (source, 1.0);

    auto edited = layerSettings (0);
    edited.sustainEnabled = true;
    // The loop length is limited to 250 ms and the levelling to 1, so 400 and 1.5 come back as
    // those limits. The trim end of 0.8 is in range and stays.
    edited.sustainLoopMs = 400.0f;
    edited.sustainLevelling = 1.5f;
    edited.trimEnd = 0.8f;

    std::atomic<float> progress { 0.0f };
    const auto result = processor.applySustain (0, false, source, edited, nullptr, &progress, std::nullopt, layerSettings (0));
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto layer = layerSettings (0);
    EXPECT_TRUE (layer.sustainEnabled);
    EXPECT_FLOAT_EQ (layer.sustainLoopMs, 250.0f);
    EXPECT_FLOAT_EQ (layer.sustainLevelling, 1.0f);
    EXPECT_FLOAT_EQ (layer.trimEnd, 0.8f);
    EXPECT_EQ (processor.getUndoLabel(), "Prepare source sustain");
    EXPECT_FLOAT_EQ (progress.load(), 1.0f);

    // The render made while applying plays; none was requested.
    const auto render = processor.getLatestRender();
    // The worker is halted in this fixture, so this render can only have been made inside
    // applySustain itself.
    ASSERT_NE (render, nullptr);
    EXPECT_GT (render->mix.getNumSamples(), 0);
    const auto status = processor.getRenderStatus();
    EXPECT_FALSE (static_cast<bool> (status["rendering"]));
    // Equal generations show that the committed sound counts as rendered. A render still owed
    // would leave the requested one ahead, with no worker to catch up.
    EXPECT_EQ (status["rendered_generation"].toString(), status["requested_generation"].toString());

    // With an engine it is a sample edit.
    edited.trimStart = 0.1f;
    // Passes no expected settings, so there is no draft to compare. The engine both switches the
    // layer to 1 and changes the undo label.
    ASSERT_TRUE (processor.applySustain (0, false, source, edited, nullptr, nullptr, 1).wasOk());
    EXPECT_EQ (layerSettings (0).engine, 1);
    EXPECT_FLOAT_EQ (layerSettings (0).trimStart, 0.1f);
    EXPECT_EQ (processor.getUndoLabel(), "Edit sample");
    EXPECT_NE (processor.getLatestRender(), render);
}

TEST_F (PreviewsTest, ASoundEditWhileSustainRendersKeepsTheEdit)
{
    const auto source = toneSource (2.0);
    useSamplerSound (source, 4.0);

    auto edited = layerSettings (0);
    edited.sustainEnabled = true;

    const auto render = processor.getLatestRender();
    std::atomic<float> progress { 0.0f };
    juce::Result result = juce::Result::ok();
    // The job writes `result` by reference, so the test must not read it before joining the
    // thread.
    std::thread job ([&] { result = processor.applySustain (0, false, source, edited, nullptr, &progress); });

    // Once the render runs, the sound changes under it: the commit waits for
    // the state mutex held here and then finds the newer sound.
    ASSERT_TRUE (waitUntil ([&] { return progress.load() > 0.0f; }));
    auto changed = processor.getRenderSettings();

    {
        const std::lock_guard lock (processor.getStateMutex());
        changed.width = 0.1f;
        processor.applyEditedSettings (changed);
    }

    job.join();
    EXPECT_EQ (result.getErrorMessage(), "Sound controls changed while applying. Your newer sound was kept.");
    EXPECT_FLOAT_EQ (processor.getRenderSettings().width, 0.1f);
    // The losing edit is dropped as a whole: neither its settings nor its render are kept, and
    // nothing is merged into the newer sound.
    EXPECT_FALSE (layerSettings (0).sustainEnabled);
    EXPECT_EQ (processor.getLatestRender(), render);
}

TEST_F (PreviewsTest, VedazarSustainRebuildsTheLayersTextureAsOneStep)
{
    const auto source = toneSource (1.0);
    auto scene = processor.snapshotShepardScene();
    scene.layers[2].enabled = true;
    scene.modes[2] = zunor::ShepardSourceMode::Granular;
    scene.sources[2] = std::const_pointer_cast<zunor::SourceAudio> (source);
    Access::installScene (processor, scene);
    // A share in the old scene, which stays readable for comparison after the commit has put a new
    // one in its place.
    const auto before = processor.getShepardScene();

    auto edited = scene.layers[2];
    edited.sustainEnabled = true;
    // Two kinds of bad input: a NaN levelling falls back to 0.65 and an unknown method to 0.
    // Neither makes the edit fail.
    edited.sustainLevelling = notANumber;
    edited.sustainMethod = 7;

    // A draft for another source mode is out of date.
    EXPECT_EQ (processor.applySustain (2, true, source, edited, nullptr, nullptr, 2, scene.layers[2], 2).getErrorMessage(),
               "Sample settings changed since this draft. Reopen the editor; previous audio kept.");

    std::atomic<float> progress { 0.0f };
    // The same call as the refused one except for the last argument: 1 agrees with the layer's
    // Granular mode, while 2 did not. The engine argument of 2 is what turns the layer Spectral.
    const auto result = processor.applySustain (2, true, source, edited, nullptr, &progress, 2, scene.layers[2], 1);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto after = processor.getShepardScene();
    // Compares pointers: an edit installs a new scene object, so holders of the old one do not see
    // it change.
    ASSERT_NE (after, before);
    EXPECT_TRUE (after->edited);
    EXPECT_EQ (after->modes[2], zunor::ShepardSourceMode::Spectral);
    EXPECT_TRUE (after->layers[2].sustainEnabled);
    EXPECT_FLOAT_EQ (after->layers[2].sustainLevelling, 0.65f);
    EXPECT_EQ (after->layers[2].sustainMethod, 0);
    ASSERT_NE (after->textures[2], nullptr);
    EXPECT_NE (after->textures[2], before->textures[2]);
    EXPECT_TRUE (after->textures[2]->ignoresLayerTrim);
    EXPECT_FLOAT_EQ (progress.load(), 1.0f);
    EXPECT_TRUE (processor.canUndoShepard());

    // A single undo has to bring back the old mode, which shows that settings, mode and texture
    // were committed as one step.
    processor.undoRedoShepardScene (false);
    EXPECT_EQ (processor.getShepardScene()->modes[2], zunor::ShepardSourceMode::Granular);
}
