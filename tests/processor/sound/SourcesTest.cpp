/*
 * Exercises how the processor's main and layer slots receive sources, from designed palettes,
 * audio files and sealed textures, and how curves and links are edited. The fixture halts the
 * render worker, so an edit leaves its render request pending, where a test can take it out and
 * compare its recipe with the current sound. Most tests follow one pattern: note the recipe and
 * undo count, act, then compare both. Successful edits add an undo step and a request, while
 * refused ones leave the recipe and history as they were. A WAV format with a callback makes it
 * possible to change the sound in the middle of an import.
 */
#include "processor/ZunorAudioProcessor.h"

#include "storage/TextureContainer.h"
#include "storage/TexturePayload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

// Reaches the authored slots, the history, the pending request and the
// processor's audio formats.
struct SourcesTestAccess
{
    // Without the worker, requests stay pending and nothing renders.
    static void haltWorker (ZunorAudioProcessor& p)
    {
        // Stopping comes first, so that the worker cannot fill these fields again after they have
        // been cleared.
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        p.renderWorker.generationInProgress = 0;
        p.renderWorker.renderRequest.reset();
    }

    // Moving out of an optional leaves it engaged, so exchange is used to leave a real nullopt
    // behind. A second call then returns nothing unless a new request was made in between.
    static std::optional<ZunorAudioProcessor::RenderRequest> takeRequest (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return std::exchange (p.renderWorker.renderRequest, std::nullopt);
    }

    static std::size_t undoCount (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoring.undoList.size();
    }

    // Replaces the time source used for merging edits, so a test can move time forward without
    // sleeping.
    static void setClock (ZunorAudioProcessor& p, std::function<double()> clock)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoring.editClock = std::move (clock);
    }

    static ZunorAudioProcessor::Recipe recipe (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.captureRecipe();
    }

    static void setMainSlot (ZunorAudioProcessor& p, zunor::SourceSlot slot)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.mainSource = std::move (slot);
    }

    // Goes around the import and its limit check, and adds no undo step. The layer index is not
    // checked.
    static void setLayerSlot (ZunorAudioProcessor& p, int layer, std::optional<zunor::SourceSlot> slot)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.layerSources[static_cast<std::size_t> (layer)] = std::move (slot);
    }

    // Asks whether the sound would stay within the media limit with this slot in place. The
    // measurement reads the authored slots, hence the lock.
    static bool mediaFits (ZunorAudioProcessor& p, const zunor::SourceSlot& slot, int layer)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.measureMediaWithSource (slot, layer);
    }

    // The format manager takes ownership, so the caller passes a format made with new and must not
    // delete it. The false keeps it from becoming the default format.
    static void addFormat (ZunorAudioProcessor& p, juce::AudioFormat* format) { p.authoredSound.formatManager.registerFormat (format, false); }
};

namespace
{
using Access = SourcesTestAccess;

constexpr const char* overMediaLimit = "The combined sources exceed the 150 MB preset limit. Use shorter recordings.";
// 149 x 1024 x 1024 bytes.
constexpr std::size_t portableMediaLimit = 156237824;

// WAV files under another extension, with a call made while the file opens:
// the moment a slow decode would leave the rest of the processor free.
class HookedWavFormat final : public juce::AudioFormat
{
public:
    // The extension decides which format opens a file, so a WAV copied to a .hooked name arrives
    // here and ordinary .wav files do not.
    explicit HookedWavFormat (std::function<void()> whileOpening)
        : juce::AudioFormat ("Hooked WAV", ".hooked"), onOpen (std::move (whileOpening))
    {
    }

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    // Runs the callback on the importing thread before any audio is read. Whatever it changes has
    // therefore happened by the time the import applies its result. The actual decoding is left to
    // the WAV format, including the ownership of the stream.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        onOpen();
        return wav.createReaderFor (stream, deleteStreamIfOpeningFails);
    }

    using juce::AudioFormat::createWriterFor;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&,
                                              int) override
    {
        return nullptr;
    }

private:
    std::function<void()> onOpen;
    juce::WavAudioFormat wav;
};

// The audio is 16 silent mono frames, so nearly all the weight lies in the zero-filled fileBytes
// block. This allows a slot of any size without decoding a file that large.
zunor::SourceSlot slotWithFileBytes (std::size_t bytes)
{
    zunor::SourceAudio audio;
    audio.buffer.setSize (1, 16);
    audio.buffer.clear();
    audio.sourceName = "Large";

    zunor::SourceSlot slot;
    slot.audio = zunor::makeSharedSourceAudio (std::move (audio));
    slot.fileBytes = std::make_shared<const juce::MemoryBlock> (bytes, true);
    slot.palette = zunor::importedAudioPalette;
    return slot;
}

// A processor whose worker stands still, and a folder for the files it imports.
class SourcesTest : public ::testing::Test
{
protected:
    // Runs after the processor member is complete, so the constructor's own pending request is
    // dropped and tests start with none.
    SourcesTest() { Access::haltWorker (processor); }

    ~SourcesTest() override { folder.deleteRecursively(); }

    // The defaults give 4800 frames at 48 kHz, or 0.1 seconds. The channel number shifts the phase
    // by 0.05 radians, so the two sides of a stereo file differ, and a level of 0 writes a silent
    // file.
    juce::File writeWav (const juce::String& name, int channels = 2, int frames = 4800, double rate = 48000.0,
                         float level = 0.5f)
    {
        auto file = folder.getChildFile (name);
        juce::AudioBuffer<float> buffer (channels, frames);

        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (channel, i, level * std::sin (0.05f * static_cast<float> (i + channel)));

        auto stream = std::make_unique<juce::FileOutputStream> (file);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (channels), 24, {}, 0));

        // The writer owns the stream only if it was created, so the unique_ptr lets go of it here
        // and not earlier. The WAV is completed when the writer is destroyed on return, before the
        // caller opens the file.
        if (writer != nullptr)
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        }

        return file;
    }

    zunor::LayerSettings layer (int index) { return processor.getRenderSettings().layers[static_cast<std::size_t> (index)]; }

    // Writes the change back through setRenderSettings and throws away the request this causes, so
    // that a request found later belongs to the action under test.
    void editLayer (int index, const std::function<void (zunor::LayerSettings&)>& edit)
    {
        auto settings = processor.getRenderSettings();
        edit (settings.layers[static_cast<std::size_t> (index)]);
        processor.setRenderSettings (settings);
        Access::takeRequest (processor);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
    // The random part of the name keeps tests that run at the same time out of each other's files.
    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("zunor-sources-" + juce::Uuid().toString()) };

    // The folder is created here because gtest's ASSERT macros cannot be used in a constructor.
    void SetUp() override { ASSERT_TRUE (folder.createDirectory().wasOk()); }
};
} // namespace

//==============================================================================
TEST_F (SourcesTest, DesignedPalettesAreClampedOrRefusedAndTakeTheSoundsSeed)
{
    auto settings = processor.getRenderSettings();
    settings.seed = 1234u;
    processor.setRenderSettings (settings);

    // The main palette is forced into 0 to 11: -5 becomes 0 and 40 becomes 11.
    for (const auto& [asked, made] : { std::pair { -5, 0 }, std::pair { 40, 11 } })
    {
        processor.chooseMainPalette (asked);
        EXPECT_EQ (processor.getMainSourcePalette(), made) << asked;
    }

    const auto main = Access::recipe (processor).mainSource;
    EXPECT_EQ (main.seed, 1234u);
    EXPECT_EQ (main.generation, 3);
    // Designed audio does not come from a file, so there are no bytes to carry along.
    EXPECT_EQ (main.fileBytes, nullptr);
    ASSERT_NE (main.audio, nullptr);

    const auto steps = Access::undoCount (processor);
    // Unlike the main palette, a layer palette out of range is refused and not clamped. Palette 12
    // on layer 3 and layer 8 with a valid palette both leave the links and the history unchanged.
    processor.chooseLayerPalette (3, 12);
    processor.chooseLayerPalette (8, 4);
    EXPECT_TRUE (processor.isLayerSourceLinked (3));
    EXPECT_EQ (Access::undoCount (processor), steps);

    processor.chooseLayerPalette (3, 4);
    EXPECT_FALSE (processor.isLayerSourceLinked (3));
    EXPECT_EQ (processor.getLayerSourcePalette (3), 4);
    EXPECT_EQ (Access::recipe (processor).layerSources[3]->seed, 1234u);
}

TEST_F (SourcesTest, AnAdaptingImportMakesTheLayerAnAudibleSampler)
{
    struct Case
    {
        const char* what;
        int engine;
        float gain;
        bool adapt;
        int engineAfter;
        float gainAfter;
        bool toneReset; // brightness 0.8, width 1, no transposition
    };

    const auto file = writeWav ("take.wav");

    // Adapting raises the gain to at least -12: -30 becomes -12, while -6 and -12 stay.
    // Brightness, width and transposition are reset when the layer was Sub, Air or Synth, but a
    // Granular layer keeps them. Without adapting, the engine and these values remain as they
    // were.
    for (const auto& c : { Case { "sub, quiet", 3, -30.0f, true, 4, -12.0f, true },
                           Case { "air", 2, -6.0f, true, 4, -6.0f, true },
                           Case { "synth", 5, -12.0f, true, 4, -12.0f, true },
                           Case { "granular, loud", 1, -6.0f, true, 4, -6.0f, false },
                           Case { "sub, not adapted", 3, -30.0f, false, 3, -30.0f, false } })
    {
        // Sets all the fields that are checked below, so no case depends on what the previous
        // import left behind.
        editLayer (3, [&c] (zunor::LayerSettings& l)
        {
            l.engine = c.engine;
            l.gain = c.gain;
            l.enabled = false;
            l.mute = true;
            l.resamplerRevision = 1;
            l.brightnessLinked = false;
            l.brightness = 0.3f;
            l.widthLinked = false;
            l.width.amount = 0.4f;
            l.pitch = 5.0f;
            l.octave = 1;
            l.trimStart = 0.2f;
            l.trimEnd = 0.9f;
            l.reverse = true;
            l.sustainEnabled = true;
        });

        ASSERT_TRUE (processor.importLayerSource (3, file, {}, c.adapt).wasOk()) << c.what;
        const auto after = layer (3);

        EXPECT_EQ (after.engine, c.engineAfter) << c.what;
        EXPECT_FLOAT_EQ (after.gain, c.gainAfter) << c.what;
        EXPECT_EQ (after.enabled, c.adapt) << c.what;
        EXPECT_EQ (after.mute, ! c.adapt) << c.what;
        // The resampler moves to revision 2 along with the change to the Sampler engine; a plain
        // import leaves the old revision.
        EXPECT_EQ (after.resamplerRevision, c.adapt ? 2 : 1) << c.what;
        EXPECT_FLOAT_EQ (after.brightness, c.toneReset ? 0.8f : 0.3f) << c.what;
        EXPECT_FLOAT_EQ (after.width.amount, c.toneReset ? 1.0f : 0.4f) << c.what;
        EXPECT_FLOAT_EQ (after.pitch, c.toneReset ? 0.0f : 5.0f) << c.what;
        EXPECT_EQ (after.octave, c.toneReset ? 0 : 1) << c.what;

        // Every import plays the new file whole and forwards.
        EXPECT_FLOAT_EQ (after.trimStart, 0.0f) << c.what;
        EXPECT_FLOAT_EQ (after.trimEnd, 1.0f) << c.what;
        EXPECT_FALSE (after.reverse) << c.what;
        EXPECT_FALSE (after.sustainEnabled) << c.what;
        // A Sub layer is described by its oscillator even after a file has been put in its slot,
        // because the engine does not play it.
        EXPECT_EQ (processor.getLayerSourceDescription (3), c.engineAfter == 3 ? "Internal sub oscillator" : "take.wav")
            << c.what;
    }
}

TEST_F (SourcesTest, AnAdaptingImportKeepsALayerThatChangedWhileTheFileLoaded)
{
    struct Case
    {
        const char* what;
        std::function<void()> change;
        bool adapt;
        bool refused;
    };

    const std::function<void()> newSource = [this] { processor.chooseLayerPalette (2, 5); };
    // Disabling the layer changes its settings but not its source, so the adapting import has to
    // notice both kinds of change.
    const std::function<void()> disable = [this]
    {
        auto settings = processor.getRenderSettings();
        settings.layers[2].enabled = false;
        processor.setRenderSettings (settings);
    };

    // The format captures this variable by reference, so assigning to it later swaps the callback
    // inside the format that is already registered. It starts as a no-op because calling an empty
    // std::function would throw.
    std::function<void()> whileOpening = [] {};
    Access::addFormat (processor, new HookedWavFormat ([&whileOpening] { whileOpening(); }));

    const auto file = folder.getChildFile ("take.hooked");
    ASSERT_TRUE (writeWav ("take.wav").copyFileTo (file));

    for (const auto& c : { Case { "new source", newSource, true, true },
                           Case { "disabled", disable, true, true },
                           Case { "new source, not adapting", newSource, false, false } })
    {
        // Brings the layer back to an enabled one that follows the main source, since the previous
        // case may have left it disabled or with its own source.
        processor.linkLayerSource (2);
        editLayer (2, [] (zunor::LayerSettings& l) { l.enabled = true; });

        std::optional<ZunorAudioProcessor::Recipe> changed;
        whileOpening = [&]
        {
            c.change();
            // The snapshot is taken straight after the change, still inside the import, and is
            // what a refused import must leave. It also proves that the callback ran.
            changed = Access::recipe (processor);
        };

        const auto steps = Access::undoCount (processor);
        const auto result = processor.importLayerSource (2, file, {}, c.adapt);
        // The callback refers to c and changed, which end with this pass, so it is replaced before
        // anything else can open a hooked file.
        whileOpening = [] {};
        ASSERT_TRUE (changed.has_value()) << c.what;

        if (c.refused)
        {
            EXPECT_EQ (result.getErrorMessage(), "That layer changed during import. Its newer source was kept.") << c.what;
            EXPECT_TRUE (zunor::recipesMatch (*changed, Access::recipe (processor))) << c.what;
            // The one step belongs to the change made while the file opened; the refused import
            // adds none.
            EXPECT_EQ (Access::undoCount (processor), steps + 1) << c.what;
        }
        else
        {
            EXPECT_TRUE (result.wasOk()) << c.what;
            ASSERT_NE (processor.getLayerSourceAudio (2), nullptr);
            EXPECT_EQ (processor.getLayerSourceAudio (2)->sourceName, "take.hooked") << c.what;
            // Two steps: the palette choice made during the load, and the import that then
            // replaced it.
            EXPECT_EQ (Access::undoCount (processor), steps + 2) << c.what;
        }
    }
}

TEST_F (SourcesTest, AFailedImportChangesNothing)
{
    struct Case
    {
        const char* what;
        juce::File file;
        int layer;
        juce::String provenance;
        juce::String message;
    };

    auto text = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    // The upper-case extension must still be recognised as a texture; otherwise the answer would
    // be the text about supported audio files.
    auto texture = folder.getChildFile ("Glass.VQTX");
    ASSERT_TRUE (texture.replaceWithText ("texture"));

    const auto good = writeWav ("good.wav");

    // One fault per case, with the text that belongs to it. The 15-frame file is refused for its
    // length with the same text as a recording that is too long.
    for (const auto& c : { Case { "not audio", text, 0, {}, "Choose a supported audio file, such as WAV, AIFF or FLAC." },
                           Case { "missing", folder.getChildFile ("gone.wav"), 0, {},
                                  "Choose a supported audio file, such as WAV, AIFF or FLAC." },
                           Case { "silent", writeWav ("silent.wav", 2, 4800, 48000.0, 0.0f), 0, {},
                                  "The source contains only silence." },
                           Case { "too short", writeWav ("short.wav", 1, 15), 0, {},
                                  "Choose a source of up to 30 seconds. Trim longer recordings before importing." },
                           Case { "provenance", good, 0, "[1, 2]", "Source provenance must be a valid JSON object." },
                           Case { "damaged texture", texture, 0, {}, "Protected texture is missing or invalid." },
                           Case { "layer 8", good, 8, {}, "Choose one of the eight layer slots." },
                           Case { "layer -1", good, -1, {}, "Choose one of the eight layer slots." } })
    {
        const auto before = Access::recipe (processor);
        const auto steps = Access::undoCount (processor);

        EXPECT_EQ (processor.importLayerSource (c.layer, c.file, c.provenance, true).getErrorMessage(), c.message) << c.what;

        // importMainSource is given neither a layer nor a provenance here, so it is compared just
        // for the cases where the file itself is at fault.
        if (c.provenance.isEmpty() && c.layer == 0)
            EXPECT_EQ (processor.importMainSource (c.file).getErrorMessage(), c.message) << c.what;

        EXPECT_TRUE (zunor::recipesMatch (before, Access::recipe (processor))) << c.what;
        EXPECT_EQ (Access::undoCount (processor), steps) << c.what;
        // A failed import must not cause a render either. Reading the request also removes it, so
        // the next case starts with none.
        EXPECT_FALSE (Access::takeRequest (processor).has_value()) << c.what;
    }
}

TEST_F (SourcesTest, ADesignedTextureFileBecomesATextureSlotWithItsSealedBytes)
{
    juce::AudioBuffer<float> audio (2, 4800);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            audio.setSample (channel, i, 0.5f * std::sin (0.05f * static_cast<float> (i)));

    juce::MemoryBlock sealed;
    // Builds a genuine texture file: the samples are encoded as a payload, then sealed under an
    // asset id.
    ASSERT_TRUE (zunor::sealTextureContainer (zunor::encodeTexturePayload (audio), "glass-shimmer", sealed).wasOk());
    const auto file = folder.getChildFile ("glass-shimmer.vqtx");
    ASSERT_TRUE (file.replaceWithData (sealed.getData(), sealed.getSize()));

    zunor::SourceSlot slot;
    // Fills the local slot and leaves the processor's sound alone. The name comes from the
    // provenance JSON, while the asset id comes from the sealed container.
    ASSERT_TRUE (processor.loadSourceFromFile (file, slot, R"({"name":"Glass"})").wasOk());
    EXPECT_EQ (slot.palette, zunor::designedTexturePalette);
    EXPECT_EQ (slot.seed, 7419u);
    EXPECT_EQ (slot.generation, 1);
    ASSERT_NE (slot.audio, nullptr);
    EXPECT_EQ (slot.audio->protectedAssetId, "glass-shimmer");
    EXPECT_EQ (slot.audio->sourceName, "Glass");
    ASSERT_NE (slot.fileBytes, nullptr);
    // Compares contents, not pointers: the slot keeps the container exactly as it was sealed, not
    // the decoded samples.
    EXPECT_EQ (*slot.fileBytes, sealed);
}

TEST_F (SourcesTest, AFileImportedTwiceIsOneSource)
{
    const auto file = writeWav ("field.wav");

    ASSERT_TRUE (processor.importLayerSource (0, file, {}, false).wasOk());
    ASSERT_TRUE (processor.importLayerSource (1, file, {}, false).wasOk());

    const auto first = processor.getLayerSourceAudio (0);
    ASSERT_NE (first, nullptr);
    // Equal pointers mean that the second import reuses the audio of the first, so one recording
    // on several layers is held once.
    EXPECT_EQ (processor.getLayerSourceAudio (1), first);

    // Copies the slot out, because the recipe it comes from is a temporary that is gone at the end
    // of the line.
    const auto slot = *Access::recipe (processor).layerSources[0];
    EXPECT_EQ (slot.palette, zunor::importedAudioPalette);
    EXPECT_EQ (slot.seed, 7419u);
    EXPECT_EQ (slot.generation, 1);
    ASSERT_NE (slot.fileBytes, nullptr);
    // 4800 frames x 2 channels x 4 bytes is 38400, whereas the 24-bit samples in the WAV take up
    // 28800. The slot therefore holds more than a plain copy of the file.
    EXPECT_GT (slot.fileBytes->getSize(), 4800u * 2u * 4u);

    // The main slot is searched first; a different provenance is another source.
    ASSERT_TRUE (processor.importMainSource (file).wasOk());
    zunor::SourceSlot loaded;
    ASSERT_TRUE (processor.loadSourceFromFile (file, loaded, {}).wasOk());
    EXPECT_EQ (loaded.audio, Access::recipe (processor).mainSource.audio);

    // The same file with another provenance has to stay separate, since sharing the audio would
    // also share its name.
    ASSERT_TRUE (processor.loadSourceFromFile (file, loaded, R"({"name":"Field"})").wasOk());
    EXPECT_NE (loaded.audio, first);
    EXPECT_EQ (loaded.audio->sourceName, "Field");
}

TEST_F (SourcesTest, ImportsBeyondThePortableMediaLimitAreRefused)
{
    // The sound is at the limit already: one slot holds exactly that many
    // bytes, the rest of the sound none.
    Access::setLayerSlot (processor, 5, slotWithFileBytes (portableMediaLimit));
    // Even an empty slot does not fit any more, so the imports below are refused whatever their
    // size.
    EXPECT_FALSE (Access::mediaFits (processor, zunor::SourceSlot {}, 8));

    // A tiny file of 16 mono frames, so the refusal comes from the sum of the sources and not from
    // this one.
    const auto file = writeWav ("extra.wav", 1, 16);
    const auto before = Access::recipe (processor);
    const auto steps = Access::undoCount (processor);

    EXPECT_EQ (processor.importMainSource (file).getErrorMessage(), overMediaLimit);
    EXPECT_EQ (processor.importLayerSource (2, file, {}, true).getErrorMessage(), overMediaLimit);

    EXPECT_TRUE (zunor::recipesMatch (before, Access::recipe (processor)));
    EXPECT_EQ (Access::undoCount (processor), steps);
}

TEST_F (SourcesTest, EveryEditIsOneUndoStepFollowedByARender)
{
    const auto file = writeWav ("step.wav");
    const zunor::CurvePoints curve { { 0.0f, 0.2f, 0, 0.0f }, { 1.0f, 0.9f, 1, 0.0f } };

    struct Case
    {
        const char* label;
        std::function<void()> edit;
    };

    // The order matters. Linking the source of layer 1 counts as an edit because a palette was
    // chosen for it two cases earlier, and linking the curve of layer 0 follows the drawing of
    // that curve. An ASSERT inside a lambda leaves just the lambda, but a failed import would then
    // also show in the undo count.
    for (const auto& c : { Case { "Choose palette", [this] { processor.chooseMainPalette (3); } },
                           Case { "Choose layer palette", [this] { processor.chooseLayerPalette (1, 2); } },
                           Case { "Import source", [&] { ASSERT_TRUE (processor.importMainSource (file).wasOk()); } },
                           Case { "Import layer source", [&] { ASSERT_TRUE (processor.importLayerSource (4, file, {}, true).wasOk()); } },
                           Case { "Link layer source", [this] { processor.linkLayerSource (1); } },
                           Case { "Draw layer curve", [&] { processor.setLayerCurve (0, curve); } },
                           Case { "Link layer curve", [this] { processor.linkLayerCurve (0, true); } },
                           Case { "Draw evolution", [&] { processor.setEvolutionCurve (curve); } } })
    {
        const auto steps = Access::undoCount (processor);
        c.edit();

        EXPECT_EQ (Access::undoCount (processor), steps + 1) << c.label;
        EXPECT_EQ (processor.getUndoLabel(), c.label);

        const auto request = Access::takeRequest (processor);
        ASSERT_TRUE (request.has_value()) << c.label;
        // The pending request must carry the sound as it is after the edit, not as it was before.
        EXPECT_TRUE (zunor::recipesMatch (request->recipe, Access::recipe (processor))) << c.label;
    }

    // Undoing the last edits takes back exactly one each.
    ASSERT_TRUE (processor.undo().wasOk());
    // Draw evolution was the last edit, so once it is undone the label of the edit before it is on
    // top.
    EXPECT_EQ (processor.getUndoLabel(), "Link layer curve");
}

TEST_F (SourcesTest, QuickCurveStrokesMergeIntoOneStep)
{
    // Controlled by the test, so whether two strokes merge does not depend on how fast the machine
    // runs.
    double now = 10000.0;
    Access::setClock (processor, [&now] { return now; });

    struct Case
    {
        const char* label;
        std::function<void (float)> draw;
    };

    // The first point takes the value passed in, so the strokes 0.1, 0.2 and 0.3 are real changes
    // and not repeats.
    for (const auto& c : { Case { "Draw evolution", [this] (float y) { processor.setEvolutionCurve ({ { 0.0f, y, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } }); } },
                           Case { "Draw layer curve", [this] (float y) { processor.setLayerCurve (2, { { 0.0f, y, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } }); } } })
    {
        const auto steps = Access::undoCount (processor);
        c.draw (0.1f);
        // A stroke 300 after the last one joins its undo step, while one 600 later starts a new
        // step, which puts the limit somewhere between the two.
        now += 300.0;
        c.draw (0.2f);
        EXPECT_EQ (Access::undoCount (processor), steps + 1) << c.label;

        now += 600.0;
        c.draw (0.3f);
        EXPECT_EQ (Access::undoCount (processor), steps + 2) << c.label;
        // Moves past the limit again, so that the next curve's first stroke does not fall close to
        // this one.
        now += 600.0;
    }
}

TEST_F (SourcesTest, LinkingSourcesAndCurves)
{
    const auto steps = Access::undoCount (processor);
    // Layer 0 already follows the main source and layer 8 does not exist, so neither call may add
    // an undo step.
    processor.linkLayerSource (0);
    processor.linkLayerSource (8);
    EXPECT_EQ (Access::undoCount (processor), steps);

    // Unlinking starts from the curve the layer followed, unless it has its own.
    const zunor::CurvePoints own { { 0.0f, 0.5f, 0, 0.0f }, { 1.0f, 0.5f, 0, 0.0f } };
    processor.setEvolutionCurve ({ { 0.0f, 0.3f, 0, 0.0f }, { 1.0f, 0.7f, 0, 0.0f } });
    // Read back from the processor, so the copied curve is compared with what was stored and not
    // with the literals above.
    const auto evolution = processor.getRenderSettings().curve;

    processor.linkLayerCurve (1, false);
    const auto copied = layer (1);
    EXPECT_FALSE (copied.curveLinked);
    ASSERT_EQ (copied.curve.size(), evolution.size());

    for (std::size_t i = 0; i < evolution.size(); ++i)
        EXPECT_FLOAT_EQ (copied.curve[i].y, evolution[i].y);

    processor.setLayerCurve (2, own);
    processor.linkLayerCurve (2, true);
    EXPECT_TRUE (layer (2).curveLinked);
    // Linking keeps the drawn curve in the background: after unlinking, the first point is the
    // layer's own 0.5 and not the 0.3 of the evolution curve.
    processor.linkLayerCurve (2, false);
    EXPECT_FLOAT_EQ (layer (2).curve.front().y, 0.5f);
}

TEST_F (SourcesTest, QueriesDescribeWhatEachLayerPlays)
{
    // Layer 0 has no source of its own, so this returns the audio of the main slot.
    const auto main = processor.getLayerSourceAudio (0);
    ASSERT_NE (main, nullptr);
    EXPECT_EQ (processor.getMainSourceName(), main->sourceName);
    EXPECT_EQ (processor.getLayerSourcePalette (0), processor.getMainSourcePalette());
    // Out-of-range layers get a neutral answer instead of failing: palette -1, not linked, and no
    // audio.
    EXPECT_EQ (processor.getLayerSourcePalette (8), -1);
    EXPECT_EQ (processor.getLayerSourcePalette (-1), -1);
    EXPECT_FALSE (processor.isLayerSourceLinked (8));
    EXPECT_EQ (processor.getLayerSourceAudio (8), nullptr);

    struct Case
    {
        const char* what;
        int engine;
        int waveA, waveB, voices;
        float blend;
        juce::String description;
    };

    // For Synth, wave 2 reads as Saw and wave 3 as Pulse. A blend of 0 leaves out the second
    // oscillator, so the name is Saw alone; at 0.5 both are listed. The voice count switches
    // between singular and plural.
    for (const auto& c : { Case { "sub", 3, 2, 2, 5, 0.3f, "Internal sub oscillator" },
                           Case { "synth alone", 5, 2, 2, 5, 0.0f, "Saw VCO / 5 voices" },
                           Case { "synth pair", 5, 2, 3, 1, 0.5f, "Saw + Pulse / 1 voice" },
                           Case { "granular", 1, 2, 2, 5, 0.3f, main->sourceName } })
    {
        editLayer (6, [&c] (zunor::LayerSettings& l)
        {
            l.engine = c.engine;
            l.synth.waveA = c.waveA;
            l.synth.waveB = c.waveB;
            l.synth.voices = c.voices;
            l.synth.blend = c.blend;
        });

        EXPECT_EQ (processor.getLayerSourceDescription (6), c.description) << c.what;

        // Sub and Synth read no source even though the main slot holds one.
        EXPECT_EQ (processor.getLayerSourceAudio (6) == nullptr, c.engine == 3 || c.engine == 5) << c.what;
    }

    EXPECT_EQ (processor.getLayerSourceDescription (8), "Unknown layer");

    // Layer 6 was left as Granular by the last case, which does read a source. It follows the main
    // slot, so emptying that slot must show in its description; a Sub or Synth layer would still
    // describe its oscillators.
    Access::setMainSlot (processor, zunor::SourceSlot {});
    EXPECT_EQ (processor.getMainSourceName(), "No source");
    EXPECT_EQ (processor.getLayerSourceDescription (6), "No source");
}
