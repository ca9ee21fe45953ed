/*
 * Saves the processor's state as a host would, restores it into other instances and compares what
 * both then hold. A save is a serialised value tree that ends in host sections, a prepared mix
 * where one can be stored and the trigger mode; a restore either replaces the sound or keeps the
 * current one and says so in the status text. The render worker really runs here, so tests wait
 * for an idle processor before they rely on its render. Counting synchronous renders shows whether
 * the calling thread made a render or took an existing one. The access struct reaches private
 * state, under the state mutex wherever it touches an instance directly.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/generators/DesignedSources.h"
#include "engine/vedazar/SustainedTexture.h"
#include "records/RenderSettingsDigest.h"
#include "state/StateFingerprint.h"
#include "state/WavFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

// Reaches the blob writer on its own, the undo baseline, and the two parts
// of a state that can fail to be written.
struct HostStateTestAccess
{
    using Processor = ZunorAudioProcessor;

    // Needs no processor, so a test can hand in broken renders and tiny limits directly. A
    // ValueTree is a handle on shared data: sections appended by the writer can show up in the
    // caller's tree, and a caller that wants its own unchanged passes a copy.
    static void writeHostState (juce::ValueTree tree, const zunor::RenderResult* render, std::uint64_t digest,
                                std::int32_t mode, std::uint64_t limit, juce::MemoryBlock& out)
    {
        Processor::writeHostState (std::move (tree), render, digest, mode, limit, out);
    }

    // Empty when there is no baseline, which no expected label equals.
    static juce::String baselineLabel (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoring.undoBaseline.has_value() ? p.authoring.undoBaseline->label : juce::String();
    }

    // A Vedazar morph that plays from a runtime without its pair.
    static void loseFrozenMorphPair (Processor& p)
    {
        auto scene = p.snapshotShepardScene();
        scene.sceneMorph.enabled = true;
        scene.sceneMorph.from = 0;
        scene.sceneMorph.to = 1;
        // The morph is switched on by a normal commit, made before the lock is taken. The bare
        // runtime is published afterwards, so that it is the one in force while the scene still
        // asks for a morph between 0 and 1.
        p.commitShepardScene (scene);

        const std::lock_guard lock (p.stateMutex);
        p.publishShepardPlaybackContext (std::make_shared<zunor::SceneRuntime>(), false, nullptr);
    }

    // The current render swapped for another of the same recipe, as if the
    // worker had made it.
    static void replaceCurrentRender (Processor& p, std::shared_ptr<const zunor::RenderResult> render)
    {
        const std::lock_guard lock (p.stateMutex);
        // publishedRender holds a bare address, so the old render is not dropped here: the list of
        // retired takes keeps it alive for a reader that still has that address. The recipe is
        // dereferenced, so a render must have been published before this is called.
        p.handOff.retiredTakes.push_back ({ { *p.renderWorker.currentRecipe, std::move (p.renderWorker.currentRender), "Previous take" }, -1 });
        p.renderWorker.currentRender = std::move (render);
        // Stored last, once currentRender owns the new render and the address is sure to be valid.
        p.handOff.publishedRender.store (p.renderWorker.currentRender.get());
    }

    // Whether the current render's prepared material was made from the
    // sources the instance holds now, so that it serves the next render and
    // the live layers.
    static bool renderIsOfHeldSources (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        const auto& render = p.renderWorker.currentRender;

        if (render == nullptr || render->preparedLayers == nullptr)
            return false;

        // The recipe is captured under the same lock as the render is read, so that both belong to
        // one moment.
        const auto sources = zunor::layerSourcesOf (p.captureRecipe());
        const auto& materials = render->preparedLayers->materials;
        auto found = false;

        for (std::size_t layer = 0; layer < materials.size(); ++layer)
        {
            // A slot with no material or no source has nothing to compare and does not count
            // against the render.
            if (materials[layer] == nullptr || sources[layer] == nullptr)
                continue;

            // Remembers that at least one slot was compared. If all were skipped the answer is
            // false, so a render without any usable material cannot pass as a match.
            found = true;

            // Sources are told apart by id: audio that sounds the same but comes from a source
            // with another id is a mismatch.
            if (materials[layer]->sourceId != sources[layer]->id)
                return false;
        }

        return found;
    }

    // A stored zunor scene whose imported source has no bytes to embed.
    static void storeSceneWithoutMedia (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        auto anchor = std::make_shared<zunor::SceneAnchor>();
        anchor->recipe = p.captureRecipe();
        anchor->recipe.mainSource.palette = zunor::importedAudioPalette;
        // A block that exists but holds zero bytes, so the source has file data as far as the
        // pointer goes and nothing to embed.
        anchor->recipe.mainSource.fileBytes = std::make_shared<const juce::MemoryBlock>();
        anchor->name = "Hollow";
        // The anchor is complete before it goes into the first slot of the table, and it takes
        // that slot whatever was there.
        p.sceneStore.sceneTable[0][0] = std::move (anchor);
    }
};

namespace
{
using Access = HostStateTestAccess;

constexpr const char* restoreSizeText = "Host state is empty or exceeds the 192 MB limit.";
// Begins with a space because it is joined to the reason in front of it. A status that ends with
// it marks a refused restore, and the tests look for its absence to tell that a restore went
// through.
constexpr const char* keptText = " Current sound kept.";
constexpr const char* lostMorphText = "The host project was saved without the frozen morph of the recalled Vedazar "
                                      "comparison. The recalled comparison is missing its frozen morph pair.";

// Polls every 5 ms and gives up after 120 s with false, so a worker that never finishes fails an
// assertion and does not hang the run. The clock is steady and a change of the system time cannot
// cut the wait short.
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

juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out (bytes, false);
    tree.writeToStream (out);
    // The stream grows the block ahead of what is written and trims it on flush. Without this the
    // bytes could carry slack at the end, and a fingerprint or comparison over them would be
    // wrong.
    out.flush();
    return bytes;
}

// Gives an invalid tree when the bytes cannot be read, so callers check the type or a child before
// they use it.
juce::ValueTree treeOf (const juce::MemoryBlock& blob)
{
    return juce::ValueTree::readFromData (blob.getData(), blob.getSize());
}

juce::MemoryBlock stateOf (ZunorAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

// The state of a sound of its own: 1.5 s at `pitch`, one layer on a palette
// of its own, and a trigger mode.
juce::MemoryBlock stateOfOwnSound (ZunorAudioProcessor& processor, float pitch, int layer, int palette,
                                   std::int32_t mode)
{
    // The edits stay on the processor, so after the call it still holds the sound in the blob and
    // can be compared with a restored instance.
    auto settings = processor.getRenderSettings();
    settings.duration = 1.5;
    settings.pitch = pitch;
    processor.setRenderSettings (settings);
    processor.chooseLayerPalette (layer, palette);
    processor.setTriggerMode (mode);
    return stateOf (processor);
}

// Keeps the order of the children, which is part of what the tests check.
std::vector<juce::String> childTypes (const juce::ValueTree& tree)
{
    std::vector<juce::String> types;

    for (const auto& child : tree)
        types.push_back (child.getType().toString());

    return types;
}

// Lower-case hex without leading zeros, with "0" itself allowed: 0x2a has to read "2a", and
// neither "2A" nor "002a" passes.
bool isFingerprintText (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789abcdef") && (text == "0" || ! text.startsWith ("0"));
}

// Sees the render settings alone. Palettes, source names and the trigger mode are not in it and
// are compared separately.
std::uint64_t digestOf (ZunorAudioProcessor& processor)
{
    return zunor::computeRenderSettingsDigest (processor.getRenderSettings());
}

// A processor whose sound renders in a moment, idle once set up.
void shorten (ZunorAudioProcessor& processor)
{
    auto settings = processor.getRenderSettings();
    // The pinned digest in EqualStatesGiveEqualFingerprintsAndAPinnedDigest is that of the default
    // sound at this length, so another value here changes it.
    settings.duration = 1.0;
    processor.setRenderSettings (settings);
    // Returns while the worker may still be rendering; callers wait for isIdle() afterwards.
    processor.requestRender (false);
}

bool isIdle (ZunorAudioProcessor& processor)
{
    // Not rendering is no proof of a finished render, since it can also hold before the first one,
    // so a published render is asked for as well.
    return ! static_cast<bool> (processor.getRenderStatus()["rendering"]) && processor.getLatestRender() != nullptr;
}

class HostStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shorten (processor);
        // A fatal failure in SetUp keeps the test body from running, so no test starts without a
        // render.
        ASSERT_TRUE (waitUntil ([this] { return isIdle (processor); }));
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
};

// A stereo render with neither a message nor the cancelled flag set; tests spoil one property at a
// time. With 0 frames the loops do not run and the mix is empty.
zunor::RenderResult renderOfFrames (int frames)
{
    zunor::RenderResult render;
    render.mix.setSize (2, frames);

    // The second channel runs one sample ahead of the first, so the two differ and a swap or a
    // doubled channel changes the audio.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            render.mix.setSample (channel, i, 0.25f * std::sin (0.01f * static_cast<float> (i + channel)));

    render.sampleRate = 48000.0;
    // The amplitude of the sine, so the peak agrees with the samples.
    render.visualMixPeak = 0.25f;
    return render;
}
} // namespace

//==============================================================================
TEST_F (HostStateTest, AFreshInstanceRestoresTheSavedSoundWithoutAnUndoStep)
{
    const auto blob = stateOfOwnSound (processor, 5.0f, 1, 5, 2);

    // The instance the host reopens into has a history of its own.
    ZunorAudioProcessor restored;
    auto edited = restored.getRenderSettings();
    edited.duration = 2.0;
    restored.setRenderSettings (edited);
    // Makes sure there is something to undo, since otherwise the check after the restore would
    // prove nothing.
    ASSERT_TRUE (restored.canUndo());

    restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

    EXPECT_FALSE (restored.getStatusText().endsWith (keptText)) << restored.getStatusText();
    EXPECT_EQ (digestOf (restored), digestOf (processor));
    EXPECT_EQ (restored.getTriggerMode(), 2);
    EXPECT_EQ (restored.getMainSourcePalette(), processor.getMainSourcePalette());
    EXPECT_EQ (restored.getMainSourceName(), processor.getMainSourceName());
    EXPECT_EQ (restored.getLayerSourcePalette (1), 5);
    // Choosing a palette for layer 1 cut its link to the main source; layer 0 was left alone and
    // has to stay linked.
    EXPECT_FALSE (restored.isLayerSourceLinked (1));
    EXPECT_TRUE (restored.isLayerSourceLinked (0));

    // The sound is there as soon as the restore returns.
    const auto render = restored.getLatestRender();
    ASSERT_NE (render, nullptr);
    // 1.5 s is the saved length, against the 2.0 s this instance was set to before the restore.
    EXPECT_DOUBLE_EQ (render->settings.duration, 1.5);

    EXPECT_FALSE (restored.canUndo());
    EXPECT_EQ (restored.undo().getErrorMessage(), "Nothing to undo.");
    EXPECT_EQ (Access::baselineLabel (restored), "Restored project");
}

TEST_F (HostStateTest, EqualStatesGiveEqualFingerprintsAndAPinnedDigest)
{
    const auto blob = stateOf (processor);

    std::vector<juce::ValueTree> mixes;

    // Two instances restore the same blob and save it again. Anything that belongs to one instance
    // and leaks into the tree or the audio would make their fingerprints differ.
    for (int copy = 0; copy < 2; ++copy)
    {
        ZunorAudioProcessor restored;
        restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        ASSERT_FALSE (restored.getStatusText().endsWith (keptText)) << restored.getStatusText();
        mixes.push_back (treeOf (stateOf (restored)).getChildWithName ("HOST_PREPARED_MIX"));
        ASSERT_TRUE (mixes.back().isValid());
    }

    for (const auto* key : { "recipeFingerprint", "audioFingerprint", "renderSettingsDigest" })
        EXPECT_EQ (mixes[0][key].toString(), mixes[1][key].toString()) << key;

    // A change to the digest makes every stored mix stale, so it is pinned
    // for the processor's default sound at one second.
    const auto mix = treeOf (blob).getChildWithName ("HOST_PREPARED_MIX");
    EXPECT_EQ (mix["renderSettingsDigest"].toString(), "7a9245040061e8db");
}

TEST_F (HostStateTest, BlobIsTheStateTreeThenThePreparedMixThenTheTriggerMode)
{
    processor.setTriggerMode (3);
    // Fetched before the save, because the stored mix is compared with this render sample for
    // sample.
    const auto render = processor.getLatestRender();
    const auto blob = stateOf (processor);
    auto tree = treeOf (blob);

    ASSERT_TRUE (tree.hasType ("ZUNORIUM_PRESET"));
    const auto types = childTypes (tree);
    // The next lines index from the end, because the number of sections in front of the two host
    // sections is not fixed here.
    ASSERT_GE (types.size(), 3u);
    EXPECT_EQ (types[types.size() - 2], "HOST_PREPARED_MIX");
    EXPECT_EQ (types.back(), "HOST_PERFORMANCE");
    EXPECT_TRUE (tree.getChildWithName ("MIDI_MAP").isValid());

    const auto performance = tree.getChildWithName ("HOST_PERFORMANCE");
    EXPECT_EQ (performance.getNumProperties(), 1);
    EXPECT_TRUE (performance["triggerMode"].isInt());
    EXPECT_EQ (static_cast<int> (performance["triggerMode"]), 3);

    const auto mix = tree.getChildWithName ("HOST_PREPARED_MIX");
    const std::vector<juce::String> keys { "version", "frames", "visualMixPeak", "recipeFingerprint",
                                           "renderSettingsDigest", "audioFingerprint", "audio" };
    // Asserted, since the loop below uses the property index to look into keys. The order counts
    // as well: other tests compare whole blobs byte by byte.
    ASSERT_EQ (mix.getNumProperties(), static_cast<int> (keys.size()));

    for (int i = 0; i < mix.getNumProperties(); ++i)
        EXPECT_EQ (mix.getPropertyName (i).toString(), keys[static_cast<std::size_t> (i)]);

    EXPECT_TRUE (mix["version"].isInt());
    EXPECT_EQ (static_cast<int> (mix["version"]), 2);
    EXPECT_TRUE (mix["frames"].isInt());
    EXPECT_EQ (static_cast<int> (mix["frames"]), render->mix.getNumSamples());
    EXPECT_TRUE (mix["visualMixPeak"].isDouble());
    // Widening a float to a double is exact, so plain equality is right here.
    EXPECT_EQ (static_cast<double> (mix["visualMixPeak"]), static_cast<double> (render->visualMixPeak));

    // The current render, as a complete stereo float WAV.
    const auto* audio = mix["audio"].getBinaryData();
    ASSERT_NE (audio, nullptr);
    juce::WavAudioFormat wav;
    // The stream reads the block in place and does not copy it; the mix tree keeps that block
    // alive for as long as the reader is used.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (*audio, false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->sampleRate, render->sampleRate);
    ASSERT_EQ (reader->lengthInSamples, static_cast<juce::int64> (render->mix.getNumSamples()));

    juce::AudioBuffer<float> samples (2, render->mix.getNumSamples());
    ASSERT_TRUE (reader->read (&samples, 0, samples.getNumSamples(), 0, true, true));

    // Compares bits and not values, so dither, rounding or a change of gain on the way into the
    // WAV would be caught.
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (std::memcmp (samples.getReadPointer (channel), render->mix.getReadPointer (channel),
                                sizeof (float) * static_cast<std::size_t> (samples.getNumSamples())),
                   0)
            << channel;

    // The recipe is captured under the state mutex; the lambda ends the lock right there, before
    // the rest of the test goes on.
    const auto captured = [this]
    {
        const std::lock_guard lock (processor.getStateMutex());
        return processor.captureRecipe();
    }();

    EXPECT_EQ (mix["audioFingerprint"].toString(), zunor::fingerprintText (zunor::fingerprintBytes (*audio)));
    EXPECT_EQ (mix["renderSettingsDigest"].toString(),
               zunor::fingerprintText (zunor::computeRenderSettingsDigest (captured.settings)));

    // The recipe's fingerprint covers the tree as it stood before the two
    // host sections were added.
    tree.removeChild (tree.getChildWithName ("HOST_PERFORMANCE"), nullptr);
    // Removing the child does not destroy it while this handle exists, so its fingerprint can
    // still be read on the next line.
    tree.removeChild (mix, nullptr);
    EXPECT_EQ (mix["recipeFingerprint"].toString(), zunor::fingerprintText (zunor::fingerprintBytes (bytesOf (tree))));

    for (const auto* key : { "recipeFingerprint", "renderSettingsDigest", "audioFingerprint" })
        EXPECT_TRUE (isFingerprintText (mix[key].toString())) << key << ": " << mix[key].toString();
}

TEST_F (HostStateTest, StoresTheCurrentRenderOrRendersAnEditThatHasNotRendered)
{
    // A render that only the current one can be: half as loud as a fresh
    // render of the same recipe would be.
    auto marked = std::make_shared<zunor::RenderResult> (*processor.getLatestRender());
    marked->mix.applyGain (0.5f);
    Access::replaceCurrentRender (processor, marked);

    juce::MemoryBlock expected;
    // The same 32-bit WAV as the save should store, made from the marked render. Had the save
    // rendered afresh, the audio would be twice as loud and its fingerprint another.
    ASSERT_TRUE (zunor::writeWav (marked->mix, marked->sampleRate, 32, {}, {}, expected).wasOk());
    const auto first = treeOf (stateOf (processor)).getChildWithName ("HOST_PREPARED_MIX");
    EXPECT_EQ (first["audioFingerprint"].toString(), zunor::fingerprintText (zunor::fingerprintBytes (expected)));

    // Settings change without a render: the save renders the new sound itself
    // and leaves the current one playing.
    auto settings = processor.getRenderSettings();
    settings.duration = 1.5;
    // From the fixture's 1.0 s to 1.5 s, with no call to requestRender().
    processor.setRenderSettings (settings);

    const auto second = treeOf (stateOf (processor)).getChildWithName ("HOST_PREPARED_MIX");
    ASSERT_TRUE (second.isValid());
    // The same address as before the save: its own render went into the blob and was not
    // published.
    EXPECT_EQ (processor.getLatestRender(), marked);

    const auto recipe = [this]
    {
        const std::lock_guard lock (processor.getStateMutex());
        return processor.captureRecipe();
    }();

    const auto fresh = processor.renderStateSynchronously (recipe);
    ASSERT_TRUE (zunor::writeWav (fresh->mix, fresh->sampleRate, 32, {}, {}, expected).wasOk());
    EXPECT_EQ (static_cast<int> (second["frames"]), fresh->mix.getNumSamples());
    // The edit made the sound longer, so a second mix with more frames cannot be the old render
    // stored again.
    EXPECT_GT (static_cast<int> (second["frames"]), static_cast<int> (first["frames"]));
    EXPECT_EQ (second["audioFingerprint"].toString(), zunor::fingerprintText (zunor::fingerprintBytes (expected)));
}

// A save that finds the worker rendering its very sound takes that render:
// the blob is the one a render on the saving thread would give, made once.
// A worker busy with another sound, or one whose render was called off,
// leaves the render to the saving thread as before.
TEST_F (HostStateTest, ASaveTakesTheWorkersRenderOfTheSameSoundAndRendersOnlyWhenThereIsNone)
{
    // The flags are applied in the order they are declared: request, cancel, edit. The last field
    // is the number of renders the saving thread has to make itself.
    struct Case
    {
        const char* name;
        bool renderFirst;
        bool cancelFirst;
        bool editAfterRequest;
        std::uint64_t savingThreadRenders;
    };

    const Case cases[] {
        { "worker renders the saved sound", true, false, false, 0 },
        { "worker's render called off", true, true, false, 1 },
        { "worker renders an older sound", true, false, true, 1 },
        { "nothing asked of the worker", false, false, false, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The worker may still be busy from the case before, and a render left over from there
        // would blur the count.
        ASSERT_TRUE (waitUntil ([this] { return isIdle (processor); }));

        auto settings = processor.getRenderSettings();
        // Switches between two lengths so that no case starts from the sound of the one before:
        // from 1.0 s the cases run at 1.5, 1.25, 1.5 and 1.25 s. Both values are exact in binary,
        // which makes the comparison reliable.
        settings.duration = settings.duration == 1.5 ? 1.25 : 1.5;
        processor.setRenderSettings (settings);

        if (c.renderFirst)
            processor.requestRender (false);

        // The generation is read after the request, so it names the render just asked for. The
        // status gives it as text, which is parsed as a signed 64-bit number and cast back.
        if (c.cancelFirst)
            processor.cancelRender (static_cast<std::uint64_t> (
                processor.getRenderStatus()["requested_generation"].toString().getLargeIntValue()));

        if (c.editAfterRequest)
        {
            // One step of pitch after the request: the worker is rendering the sound from before
            // this edit, which the save must not take.
            settings.pitch = settings.pitch + 1.0f;
            processor.setRenderSettings (settings);
        }

        const auto rendersBefore = processor.getSynchronousRenderCount();
        const auto blob = stateOf (processor);
        // Checked before the reference below is made, which is itself a synchronous render.
        EXPECT_EQ (processor.getSynchronousRenderCount() - rendersBefore, c.savingThreadRenders);

        // Today's blob: the same state, its sound rendered on this thread.
        const auto recipe = [this]
        {
            const std::lock_guard lock (processor.getStateMutex());
            return processor.captureRecipe();
        }();

        const auto fresh = processor.renderStateSynchronously (recipe);
        auto tree = treeOf (blob);
        tree.removeChild (tree.getChildWithName ("HOST_PERFORMANCE"), nullptr);
        tree.removeChild (tree.getChildWithName ("HOST_PREPARED_MIX"), nullptr);

        juce::MemoryBlock expected;
        // The two host sections are stripped and written again around the fresh render, with no
        // limit on the size. The blobs can only be equal if rendering the same recipe twice gives
        // the same samples.
        Access::writeHostState (tree, fresh.get(), zunor::computeRenderSettingsDigest (recipe.settings),
                                processor.getTriggerMode(), std::numeric_limits<std::uint64_t>::max(), expected);
        EXPECT_TRUE (blob == expected) << "blob of " << blob.getSize() << " bytes, expected " << expected.getSize();
    }
}

// A restore of the sound an instance already has, published or being
// rendered by its worker, takes that render instead of making it again; the
// instance ends exactly as a restore that renders leaves it. A sound that
// differs, or a worker's render called off, still renders on the restoring
// thread. The stored mix is never read, so a stale one changes nothing.
TEST_F (HostStateTest, ARestoreOfTheHeldSoundTakesItsRenderAndEndsAsARenderingRestoreDoes)
{
    const auto saved = stateOfOwnSound (processor, 3.0f, 2, 4, 1);
    const auto settings = processor.getRenderSettings();

    // The same blob with a mix of some other sound in it.
    auto staleTree = treeOf (saved);
    auto staleMix = staleTree.getChildWithName ("HOST_PREPARED_MIX");
    ASSERT_TRUE (staleMix.isValid());
    juce::MemoryBlock otherAudio;
    ASSERT_TRUE (zunor::writeWav (renderOfFrames (480).mix, 48000.0, 32, {}, {}, otherAudio).wasOk());
    // The handle points into staleTree, so the changes land there. The fingerprints are left as
    // they were and no longer fit the audio.
    staleMix.setProperty ("frames", 480, nullptr);
    staleMix.setProperty ("audio", juce::var (otherAudio), nullptr);
    const auto stale = bytesOf (staleTree);

    auto otherSettings = settings;
    // Only the pitch differs from the saved sound, -2 against 3, and that has to be enough for a
    // render of its own.
    otherSettings.pitch = -2.0f;
    processor.setRenderSettings (otherSettings);
    const auto other = stateOf (processor);

    enum class Held
    {
        published,      // the instance plays the restored sound
        rendering,      // its worker renders the restored sound
        renderCancelled // the worker was asked for it, then called off
    };

    struct Case
    {
        const char* name;
        Held held;
        const juce::MemoryBlock* blob;
        std::uint64_t restoringThreadRenders;
    };

    // The blobs are pointed to and not copied; they are locals of the test and outlive the table.
    // A stale mix costs no render, because the rest of its tree still describes the held sound.
    const Case cases[] {
        { "sound already published", Held::published, &saved, 0 },
        { "sound the worker is rendering", Held::rendering, &saved, 0 },
        { "a different sound", Held::published, &other, 1 },
        { "a stale stored mix", Held::published, &stale, 0 },
        { "render of the sound called off", Held::renderCancelled, &saved, 1 },
    };

    const auto restore = [] (ZunorAudioProcessor& p, const juce::MemoryBlock& blob)
    { p.setStateInformation (blob.getData(), static_cast<int> (blob.getSize())); };

    const auto parameterValues = [] (ZunorAudioProcessor& p)
    {
        std::vector<float> values;

        // Normalised values in the processor's fixed parameter order, so two instances can be
        // compared element by element.
        for (auto* parameter : p.getParameters().processor.getParameters())
            values.push_back (parameter->getValue());

        return values;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The instance a host reopens into, holding the saved sound.
        ZunorAudioProcessor held;
        restore (held, saved);
        // Each case has an instance of its own, first brought to the saved sound. That restore may
        // render, which is why counting begins further down.
        ASSERT_TRUE (waitUntil ([&held] { return isIdle (held); }));
        const auto heldSettings = held.getRenderSettings();

        if (c.held != Held::published)
        {
            // Another sound published, then the saved one asked for again.
            auto elsewhere = heldSettings;
            // The saved sound is 1.5 s long, so at 1.0 s the worker publishes something else and
            // the saved sound is no longer the current render.
            elsewhere.duration = 1.0;
            held.setRenderSettings (elsewhere);
            held.requestRender (false);
            ASSERT_TRUE (waitUntil ([&held] { return isIdle (held); }));

            held.setRenderSettings (heldSettings);
            // No wait follows: the restore below has to arrive while this render is still
            // outstanding.
            held.requestRender (false);

            if (c.held == Held::renderCancelled)
                held.cancelRender (static_cast<std::uint64_t> (
                    held.getRenderStatus()["requested_generation"].toString().getLargeIntValue()));
        }

        const auto rendersBefore = held.getSynchronousRenderCount();
        restore (held, *c.blob);
        EXPECT_EQ (held.getSynchronousRenderCount() - rendersBefore, c.restoringThreadRenders);

        // Today's restore: an instance with a sound of its own renders it.
        ZunorAudioProcessor reference;
        // Idle on its default sound, so the restore finds nothing it could take over.
        ASSERT_TRUE (waitUntil ([&reference] { return isIdle (reference); }));
        const auto referenceRenders = reference.getSynchronousRenderCount();
        restore (reference, *c.blob);
        // Asserted, because the comparisons below mean something only if this instance really
        // rendered.
        ASSERT_EQ (reference.getSynchronousRenderCount() - referenceRenders, 1u);

        EXPECT_EQ (held.getStatusText(), reference.getStatusText());
        EXPECT_FALSE (held.canUndo());
        EXPECT_EQ (Access::baselineLabel (held), "Restored project");
        EXPECT_EQ (held.getTriggerMode(), reference.getTriggerMode());
        EXPECT_EQ (parameterValues (held), parameterValues (reference));

        // What plays was made from the very sources the instance now holds.
        EXPECT_TRUE (Access::renderIsOfHeldSources (reference));
        EXPECT_TRUE (Access::renderIsOfHeldSources (held));

        const auto heldRender = held.getLatestRender();
        const auto referenceRender = reference.getLatestRender();
        ASSERT_NE (heldRender, nullptr);
        ASSERT_NE (referenceRender, nullptr);
        // Length and settings are compared here; the samples themselves are covered by the saved
        // states further down, which contain the audio.
        EXPECT_EQ (heldRender->mix.getNumSamples(), referenceRender->mix.getNumSamples());
        EXPECT_EQ (zunor::computeRenderSettingsDigest (heldRender->settings),
                   zunor::computeRenderSettingsDigest (referenceRender->settings));

        const auto heldState = stateOf (held);
        const auto referenceState = stateOf (reference);
        // Equal byte for byte, mix included: from the saved state nobody can tell which instance
        // took a render over and which made one.
        EXPECT_TRUE (heldState == referenceState)
            << "state of " << heldState.getSize() << " bytes, today's " << referenceState.getSize();

        // The restored sound is the published one: a save renders nothing.
        EXPECT_EQ (held.getSynchronousRenderCount() - rendersBefore, c.restoringThreadRenders);
    }
}

// A host restoring the Vedazar sound an instance holds: a sustained slot
// takes the texture the instance holds of the same source and settings, and
// the instance ends as one that prepared it does, down to its saved state.
TEST_F (HostStateTest, ARestoreOfTheHeldVedazarSoundTakesItsSustainedTexture)
{
    auto scene = processor.snapshotShepardScene();
    const auto source = std::make_shared<zunor::SourceAudio> (zunor::generateDesignedSource (3, 48000.0, 4242u, 1));
    scene.sources[1] = source;
    // The factory number, the seed and the revision are the arguments the source was generated
    // with. They describe that source in the scene and have to agree with it.
    scene.factories[1] = 3;
    scene.sourceSeeds[1] = 4242u;
    scene.sourceRevisions[1] = 1;
    scene.modes[1] = zunor::ShepardSourceMode::Granular;
    auto& layer = scene.layers[1];
    layer.enabled = true;
    layer.sustainEnabled = true;
    layer.sustainMethod = 0;
    layer.trimEnd = 0.5f;
    // Prepared after the layer has its final settings, since the texture is made from them. The
    // layer is a reference into the scene, so both see the same values.
    scene.textures[1] = zunor::prepareSustainedTexture (source, layer, nullptr, {}).texture;
    ASSERT_NE (scene.textures[1], nullptr);
    processor.commitShepardScene (scene);
    ASSERT_TRUE (waitUntil ([this] { return isIdle (processor); }));
    const auto saved = stateOf (processor);

    const auto restore = [] (ZunorAudioProcessor& p, const juce::MemoryBlock& blob)
    { p.setStateInformation (blob.getData(), static_cast<int> (blob.getSize())); };

    // Into the instance that made the texture, then into one that holds the
    // texture a restore prepared; a fresh instance prepares its own.
    ZunorAudioProcessor reference;
    ASSERT_TRUE (waitUntil ([&reference] { return isIdle (reference); }));
    // This instance holds no such texture yet, so its first restore prepares one. In the loop it
    // stands for an instance whose texture came from a restore.
    restore (reference, saved);

    for (auto* held : { &processor, &reference })
    {
        // Held across the restore, so that the comparison by address afterwards shows whether the
        // very same texture is still in use.
        const auto before = held->getShepardScene()->textures[1];
        ASSERT_NE (before, nullptr);
        ASSERT_NE (before->sustainedFrom, nullptr);
        restore (*held, saved);
        EXPECT_EQ (held->getStatusText(), reference.getStatusText());
        EXPECT_EQ (held->getShepardScene()->textures[1], before);
    }

    ZunorAudioProcessor fresh;
    ASSERT_TRUE (waitUntil ([&fresh] { return isIdle (fresh); }));
    restore (fresh, saved);
    const auto prepared = fresh.getShepardScene()->textures[1];
    ASSERT_NE (prepared, nullptr);
    // Another object with the same number of levels: the fresh instance had nothing to take over
    // and prepared an equal texture itself.
    EXPECT_NE (prepared, processor.getShepardScene()->textures[1]);
    EXPECT_EQ (prepared->levels.size(), processor.getShepardScene()->textures[1]->levels.size());
    EXPECT_EQ (fresh.getStatusText(), processor.getStatusText());

    // The three states are equal although two of the instances kept a texture and one made its
    // own, so a texture's origin leaves no trace in what is saved.
    const auto freshState = stateOf (fresh);
    EXPECT_TRUE (stateOf (processor) == freshState);
    EXPECT_TRUE (stateOf (reference) == freshState);
}

TEST (HostStateBlob, CarriesAMixOnlyWhenItCanBeStoredWithinTheLimit)
{
    juce::ValueTree state ("ZUNORIUM_PRESET");
    state.setProperty ("schema", 31, nullptr);
    state.appendChild (juce::ValueTree ("MIDI_MAP"), nullptr);

    const auto usable = renderOfFrames (480);

    auto refused = renderOfFrames (480);
    // A message marks the render as refused, even though its samples are in order.
    refused.message = "Render failed unexpectedly.";

    auto cancelled = renderOfFrames (480);
    cancelled.cancelled = true;

    const auto silentEmpty = renderOfFrames (0);

    auto unwritableRate = renderOfFrames (480);
    // A WAV header stores the rate as a whole number, so this one cannot be written.
    unwritableRate.sampleRate = 44100.5;

    auto mono = renderOfFrames (480);
    mono.mix.setSize (1, 480, true);

    constexpr auto noLimit = std::numeric_limits<std::uint64_t>::max();

    const auto write = [&state] (const zunor::RenderResult* render, std::uint64_t limit)
    {
        // Starts with five bytes of old content: the writer has to replace them, and a block it
        // merely appended to would not read back as a tree.
        juce::MemoryBlock blob ("stale", 5);
        // Each call gets a copy, so that sections added by one do not pile up in the tree for the
        // next.
        Access::writeHostState (state.createCopy(), render, 0x2au, 1, limit, blob);
        return blob;
    };

    // Written without a limit to measure the full size. As a limit that size must still fit, and
    // one byte less must drop the mix.
    const auto withMix = write (&usable, noLimit);

    struct Case
    {
        const char* what;
        const zunor::RenderResult* render;
        std::uint64_t limit;
        bool mixStored;
    };

    // The limit of 1000 is below the samples alone: 480 frames × 2 channels × 4 bytes make 3840
    // bytes.
    const Case cases[] {
        { "a usable render", &usable, noLimit, true },
        { "no render", nullptr, noLimit, false },
        { "a refused render", &refused, noLimit, false },
        { "a cancelled render", &cancelled, noLimit, false },
        { "a render without frames", &silentEmpty, noLimit, false },
        { "a rate the header cannot hold", &unwritableRate, noLimit, false },
        { "a mono render", &mono, noLimit, false },
        { "a blob exactly at the limit", &usable, withMix.getSize(), true },
        { "a blob one byte over the limit", &usable, withMix.getSize() - 1, false },
        { "a limit below the audio alone", &usable, 1000, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto blob = write (c.render, c.limit);
        const auto tree = treeOf (blob);
        ASSERT_TRUE (tree.hasType ("ZUNORIUM_PRESET"));

        const auto types = childTypes (tree);
        const std::vector<juce::String> expected = c.mixStored
            ? std::vector<juce::String> { "MIDI_MAP", "HOST_PREPARED_MIX", "HOST_PERFORMANCE" }
            : std::vector<juce::String> { "MIDI_MAP", "HOST_PERFORMANCE" };
        EXPECT_EQ (types, expected);
        EXPECT_EQ (static_cast<int> (tree.getChildWithName ("HOST_PERFORMANCE")["triggerMode"]), 1);
        EXPECT_EQ (static_cast<int> (tree["schema"]), 31);

        // Holds for the cases that lose their mix too: what remains has to fit the limit.
        if (c.limit != noLimit)
            EXPECT_LE (blob.getSize(), c.limit);

        // The digest passed in was 0x2a, written as hex without padding.
        if (c.mixStored)
            EXPECT_EQ (tree.getChildWithName ("HOST_PREPARED_MIX")["renderSettingsDigest"].toString(), "2a");
    }
}

TEST_F (HostStateTest, RefusedBlobKeepsTheCurrentSoundAndSaysSo)
{
    const auto whole = stateOf (processor);
    auto trailing = whole;
    // The tree in front of this byte is whole and readable. ValueTree::readFromData stops at the
    // end of the tree, so a blob that is too long has to be noticed separately.
    trailing.append ("\0", 1);
    const char garbage[] = "not a value tree at all";

    struct Case
    {
        const char* what;
        const void* data;
        int size;
        const char* message; // null: any reader message
    };

    const Case cases[] {
        { "no bytes", nullptr, 0, restoreSizeText },
        { "a pointer and no size", whole.getData(), 0, restoreSizeText },
        { "a negative size", whole.getData(), -5, restoreSizeText },
        { "bytes that are no tree", garbage, static_cast<int> (sizeof (garbage)), nullptr },
        { "a trailing byte", trailing.getData(), static_cast<int> (trailing.getSize()), nullptr },
    };

    // Taken once for all cases: each refusal has to leave the processor as it was, so the values
    // still hold for the next one.
    const auto digest = digestOf (processor);
    const auto render = processor.getLatestRender();
    const auto canUndo = processor.canUndo();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.setStateInformation (c.data, c.size);

        const auto status = processor.getStatusText();
        EXPECT_TRUE (status.endsWith (keptText)) << status;

        // The exact text is checked where the size is at fault. For unreadable bytes it is enough
        // that the status ends in the words about the kept sound.
        if (c.message != nullptr)
            EXPECT_EQ (status, juce::String (c.message) + keptText);

        EXPECT_EQ (digestOf (processor), digest);
        // The same address, so the render was neither replaced nor made again.
        EXPECT_EQ (processor.getLatestRender(), render);
        EXPECT_EQ (processor.canUndo(), canUndo);
    }
}

TEST_F (HostStateTest, APartThatCannotBeWrittenIsLeftOutSoThatTheSoundStillRestores)
{
    struct Case
    {
        const char* what;
        bool loseMorphPair;
        bool hollowScene;
    };

    const Case cases[] {
        { "the frozen comparison morph", true, false },
        { "the stored scenes", false, true },
        { "both", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new instance for each case, because the damage done below is not undone.
        ZunorAudioProcessor author;
        shorten (author);
        ASSERT_TRUE (waitUntil ([&author] { return isIdle (author); }));

        if (c.loseMorphPair)
            Access::loseFrozenMorphPair (author);

        if (c.hollowScene)
            Access::storeSceneWithoutMedia (author);

        // Everything else that saves a state refuses it whole.
        EXPECT_FALSE (author.copyStateTree().isValid());

        const auto blob = stateOf (author);
        const auto tree = treeOf (blob);
        // Both sections are absent in each case: where just one part is damaged, nothing was set
        // up for the other to save.
        EXPECT_FALSE (tree.getChildWithName ("SHEPARD_CURRENT_CONTEXT").isValid());
        EXPECT_FALSE (tree.getChildWithName ("SCENE_ANCHORS").isValid());
        // The trigger mode still closes the blob, whatever was left out in front of it.
        EXPECT_EQ (childTypes (tree).back(), "HOST_PERFORMANCE");

        const auto status = author.getStatusText();

        // Only the text for the morph alone is compared whole. Where stored scenes are lost a
        // further reason follows, so the check covers the beginning. With both lost, the parts are
        // named in one sentence and the reason for the morph comes first.
        if (c.loseMorphPair && ! c.hollowScene)
            EXPECT_EQ (status, lostMorphText);
        else if (c.hollowScene && ! c.loseMorphPair)
            EXPECT_TRUE (status.startsWith ("The host project was saved without the stored scenes. ")) << status;
        else
            EXPECT_TRUE (status.startsWith ("The host project was saved without the frozen morph of the recalled "
                                            "Vedazar comparison and the stored scenes. The recalled comparison is "
                                            "missing its frozen morph pair. "))
                << status;

        ZunorAudioProcessor restored;
        // A blob with parts left out goes through a normal restore and is not refused; the digest
        // then shows that the render settings came back complete.
        restored.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        EXPECT_FALSE (restored.getStatusText().endsWith (keptText)) << restored.getStatusText();
        EXPECT_EQ (digestOf (restored), digestOf (author));
    }
}
