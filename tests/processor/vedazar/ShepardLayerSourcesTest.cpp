/*
 * Drives the paths by which sound enters one layer of the Vedazar scene, and the way back, where a
 * captured Vedazar layer becomes a Zunor layer. The fixtures own a real processor whose render
 * worker is halted, so that a queued render stays queued and can be asserted. Tests edit a copy of
 * the scene or the settings, commit it, call the import or capture, then read the state back.
 * Refused calls are checked for their exact message and for leaving the state as it was.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/vedazar/ShepardTexture.h"
#include "settings/JsonReader.h"
#include "state/SourceImport.h"
#include "state/TestAudioFiles.h"
#include "storage/TextureContainer.h"
#include "storage/TexturePayload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Reaches the two halves of an import, both histories and the pending render.
struct ShepardLayerSourcesTestAccess
{
    using Processor = ZunorAudioProcessor;
    using Prepared = Processor::PreparedShepardLayerSource;

    // Stops the worker first, without holding stateMutex, and then clears its bookkeeping under
    // the lock. After this, a pending request can only come from a later call.
    static void haltWorker (Processor& p)
    {
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        p.renderWorker.generationInProgress = 0;
        p.renderWorker.renderRequest.reset();
    }

    // Runs the first half of an import with no provenance, cancel flag or progress. The result
    // lands in the caller's Prepared, so a test can change the scene before handing it to commit.
    static juce::Result prepare (const Processor& p, int layer, int kind, const juce::File& file, Prepared& prepared)
    {
        return p.prepareShepardLayerSource (layer, kind, file, {}, zunor::ShepardSourceMode::Granular, nullptr, nullptr,
                                            prepared);
    }

    static juce::Result commit (Processor& p, const Prepared& prepared) { return p.commitShepardLayerSource (prepared, nullptr); }

    static std::size_t shepardUndoCount (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.shepardUndoList.size();
    }

    static std::size_t undoCount (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoring.undoList.size();
    }

    // Tells whether a render is queued. This is dependable only while the worker is halted, since
    // a running one could take the request before the test looks.
    static bool renderPending (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.renderWorker.renderRequest.has_value();
    }

    // Captures the recipe under the lock, as a value that tests can compare before and after a
    // refused call.
    static Processor::Recipe recipe (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.captureRecipe();
    }
};

namespace
{
using Access = ShepardLayerSourcesTestAccess;
using zunor::ShepardScene;
using zunor::ShepardSourceMode;
using zunor::testaudio::TemporaryFolder;

constexpr const char* layerChanged = "The destination layer changed during preparation.";

class ShepardLayerSourcesTest : public ::testing::Test
{
protected:
    // Every Vedazar layer sounds: an import into a disabled one is refused.
    ShepardLayerSourcesTest()
    {
        // The worker is halted before the first edit, so no render runs beside the test.
        Access::haltWorker (processor);
        editScene ([] (ShepardScene& s)
        {
            for (auto& layer : s.layers)
                layer.enabled = true;
        });
    }

    // Edits a snapshot and commits it whole, so the processor never sees a half-made edit. Tests
    // that count undo steps read the count after this call, to leave its own effect on the history
    // out.
    void editScene (const std::function<void (ShepardScene&)>& edit)
    {
        auto scene = processor.snapshotShepardScene();
        edit (scene);
        processor.commitShepardScene (std::move (scene));
    }

    // Applies the edit to a copy of the render settings. Halting the worker again drops any render
    // request the change left behind; otherwise renderPending could not tell it from one made by
    // the call under test.
    void editZunor (const std::function<void (zunor::RenderSettings&)>& edit)
    {
        auto settings = processor.getRenderSettings();
        edit (settings);
        processor.setRenderSettings (settings);
        Access::haltWorker (processor);
    }

    // Writes a 16-bit tone into the temporary folder and returns its file. At the default rate 0.5
    // s gives 4000 samples. Writing the same name again replaces the take for the next case.
    juce::File recording (const juce::String& name, double seconds, double rate = 8000.0)
    {
        const auto file = folder.file (name);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns a file.
        EXPECT_TRUE (zunor::testaudio::writeAudioFile (file, zunor::testaudio::tone (1, static_cast<int> (seconds * rate),
                                                                                     0.5f, rate),
                                                       rate, 16));
        return file;
    }

    // Declared first so that JUCE is initialised before the processor is built and shut down after
    // it is destroyed. Members are destroyed in reverse order, so the folder goes first.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;
    TemporaryFolder folder;
};

// Titles count from one with two digits, so index 2 reads 03. An index outside 0 to 7 gives an
// empty title instead of reading past the layers.
TEST_F (ShepardLayerSourcesTest, ALayerIsTitledByItsNumberAndMode)
{
    editScene ([] (ShepardScene& s)
    {
        s.modes[2] = ShepardSourceMode::Granular;
        s.modes[7] = ShepardSourceMode::Spectral;
    });

    EXPECT_EQ (processor.shepardLayerTitle (0), "01 / Tone");
    EXPECT_EQ (processor.shepardLayerTitle (2), "03 / Granular");
    EXPECT_EQ (processor.shepardLayerTitle (7), "08 / Spectral");
    EXPECT_EQ (processor.shepardLayerTitle (8), "");
    EXPECT_EQ (processor.shepardLayerTitle (-1), "");
}

TEST_F (ShepardLayerSourcesTest, ALayerSourceIsNamedByItsToneOrItsSource)
{
    auto cello = std::make_shared<zunor::SourceAudio>();
    cello->sourceName = "Cello bow";

    editScene ([&] (ShepardScene& s)
    {
        // Layer 0 stays in its default Tone mode, so its name follows the timbre, here 4 for the
        // vowel choir.
        s.tones[0].timbre = 4;
        s.modes[1] = ShepardSourceMode::Granular;
        s.sources[1] = cello;
        // This layer gets a source mode but no source, which must yield the prompt to choose one.
        s.modes[2] = ShepardSourceMode::Spectral;
    });

    EXPECT_EQ (processor.shepardLayerSourceName (0), "Vowel choir");
    EXPECT_EQ (processor.shepardLayerSourceName (1), "Cello bow");
    EXPECT_EQ (processor.shepardLayerSourceName (2), "Choose a source");
    EXPECT_EQ (processor.shepardLayerSourceName (8), "");
}

// Checks both directions: the slot writes into layer 0 as one undo step, and reading it back
// combines the tone with values now held by the layer.
TEST_F (ShepardLayerSourcesTest, TheFirstToneSlotIsWhatTheFirstLayerPlaysOfIt)
{
    zunor::ShepardSettings tone;
    tone.centre = 220.0f;
    tone.level = -12.0f;
    tone.space = 0.5f;
    tone.harmonics = 7.0f; // beyond its range
    const auto undo = Access::shepardUndoCount (processor);
    processor.setFirstToneSlot (tone);

    EXPECT_EQ (Access::shepardUndoCount (processor), undo + 1);
    // The expected harmonics come from the sanitiser itself, so the test holds whatever limit it
    // clamps 7.0 to.
    const auto clean = zunor::sanitiseToneLayers (tone);
    auto read = processor.firstToneSlot();
    EXPECT_FLOAT_EQ (read.centre, 220.0f);
    EXPECT_FLOAT_EQ (read.harmonics, clean.harmonics);
    EXPECT_FLOAT_EQ (read.level, -12.0f);
    EXPECT_FLOAT_EQ (read.space, 0.5f);

    // Edits of the layer itself show in the values it took from the slot.
    editScene ([] (ShepardScene& s)
    {
        // Gain reads back as level, reverbDecay as decay and pulseStartHz as pulseRate.
        s.layers[0].gain = -3.0f;
        s.layers[0].reverbDecay = 5.0f;
        s.layers[0].pulseStartHz = 4.0f;
    });

    read = processor.firstToneSlot();
    EXPECT_FLOAT_EQ (read.level, -3.0f);
    EXPECT_FLOAT_EQ (read.decay, 5.0f);
    EXPECT_FLOAT_EQ (read.pulseRate, 4.0f);
    // The layer edit touched none of the tone's own values, so the centre is still the one set
    // through the slot.
    EXPECT_FLOAT_EQ (read.centre, 220.0f);
}

TEST_F (ShepardLayerSourcesTest, ADesignedPaletteIsMadeFromTheLayersSeed)
{
    editScene ([] (ShepardScene& s)
    {
        // The seed is a value the import must carry over, and sustain is switched on so that the
        // import can be seen to switch it off.
        s.layers[3].variationSeed = 99u;
        s.layers[3].sustainEnabled = true;
    });
    const auto undoBefore = Access::shepardUndoCount (processor);
    std::atomic<float> progress { 0.0f };

    // Kind 5 with no file asks for a designed palette, which is generated rather than decoded.
    const auto imported = processor.importShepardLayerSource (3, 5, {}, {}, ShepardSourceMode::Spectral, nullptr, &progress);
    ASSERT_TRUE (imported.wasOk()) << imported.getErrorMessage();

    const auto scene = processor.getShepardScene();
    EXPECT_EQ (scene->factories[3], 5);
    EXPECT_EQ (scene->sourceSeeds[3], 99u);
    EXPECT_EQ (scene->sourceRevisions[3], 3);
    // No file was read, so there are no media bytes to embed; palette 5, seed 99 and revision 3
    // describe the source instead.
    EXPECT_EQ (scene->sourceMedia[3], nullptr);
    ASSERT_NE (scene->sources[3], nullptr);
    EXPECT_NE (scene->textures[3], nullptr);
    EXPECT_EQ (scene->modes[3], ShepardSourceMode::Spectral);
    EXPECT_FALSE (scene->layers[3].sustainEnabled);
    EXPECT_TRUE (scene->edited);
    EXPECT_EQ (Access::shepardUndoCount (processor), undoBefore + 1);
    EXPECT_EQ (progress.load(), 1.0f);
}

TEST_F (ShepardLayerSourcesTest, AnAudioFileIsDecodedNamedStampedAndEmbedded)
{
    struct Case
    {
        const char* what;
        juce::String provenance;
        juce::String name;
        juce::String type; // the record's "type"
    };

    // The raw string keeps the backslash, so the JSON parser makes the tab, and the name must come
    // out with a space in its place. A blank name falls back to the file name. An empty type means
    // that the case does not check it.
    for (const auto& c : { Case { "no provenance", {}, "take.wav", "user-imported-audio" },
                           Case { "a provenance name with a tab", R"({"name":"Cello\tbow","type":"field"})", "Cello bow", "field" },
                           Case { "a blank provenance name", R"({"name":"  "})", "take.wav", {} } })
    {
        const auto file = recording ("take.wav", 0.5);

        ASSERT_TRUE (processor.importShepardLayerSource (1, 12, file, c.provenance, ShepardSourceMode::Granular).wasOk())
            << c.what;

        const auto scene = processor.getShepardScene();
        ASSERT_NE (scene->sources[1], nullptr) << c.what;
        const auto& source = *scene->sources[1];
        EXPECT_EQ (source.sourceName, c.name) << c.what;
        EXPECT_EQ (scene->factories[1], zunor::importedAudioPalette) << c.what;
        // Imported audio gets a fixed seed and revision 1, unlike a designed palette, which takes
        // the layer's variation seed.
        EXPECT_EQ (scene->sourceSeeds[1], 7419u) << c.what;
        EXPECT_EQ (scene->sourceRevisions[1], 1) << c.what;
        ASSERT_NE (scene->sourceMedia[1], nullptr) << c.what;
        // The take has 4000 samples, so this asks for more than 16000 bytes: over four per sample,
        // where the 16-bit recording has two.
        EXPECT_GT (scene->sourceMedia[1]->getSize(), 4000u * 4u) << c.what;

        juce::var provenance;
        ASSERT_TRUE (zunor::readJsonText (source.provenanceJson, provenance).wasOk()) << c.what;
        // The import adds the file name and sample rate to the record even when the caller
        // supplied its own provenance.
        EXPECT_EQ (provenance["import_file_name"], juce::var ("take.wav")) << c.what;
        EXPECT_EQ (static_cast<double> (provenance["sampleRate"]), 8000.0) << c.what;

        if (c.type.isNotEmpty())
            EXPECT_EQ (provenance["type"].toString(), c.type) << c.what;

        EXPECT_FALSE (source.provenanceJson.containsChar ('\n')) << c.what;
    }
}

// Uses the same kind, 12, as a plain audio file, yet the layer must end up with the designed
// texture palette: the file decides, not the kind.
TEST_F (ShepardLayerSourcesTest, ASealedTextureFileKeepsItsSealedBytes)
{
    const juce::AudioBuffer<float> audio = zunor::testaudio::tone (2, 4800);
    juce::MemoryBlock sealed;
    ASSERT_TRUE (zunor::sealTextureContainer (zunor::encodeTexturePayload (audio), "glass-shimmer", sealed).wasOk());
    const auto file = folder.file ("glass-shimmer.vqtx");
    ASSERT_TRUE (file.replaceWithData (sealed.getData(), sealed.getSize()));

    ASSERT_TRUE (processor.importShepardLayerSource (5, 12, file, {}, ShepardSourceMode::Granular).wasOk());

    const auto scene = processor.getShepardScene();
    EXPECT_EQ (scene->factories[5], zunor::designedTexturePalette);
    EXPECT_EQ (scene->sourceSeeds[5], 7419u);
    EXPECT_EQ (scene->sourceRevisions[5], 1);
    ASSERT_NE (scene->sources[5], nullptr);
    EXPECT_EQ (scene->sources[5]->protectedAssetId, "glass-shimmer");
    ASSERT_NE (scene->sourceMedia[5], nullptr);
    // Compares contents, not addresses: the scene must hold the sealed container byte for byte,
    // not the decoded audio.
    EXPECT_EQ (*scene->sourceMedia[5], sealed);

    // A texture file is never taken for a missing sample.
    EXPECT_EQ (processor.importShepardLayerSource (5, 12, folder.file ("gone.vqtx"), {}, ShepardSourceMode::Granular)
                   .getErrorMessage(),
               "Protected texture is missing or invalid.");
}

TEST_F (ShepardLayerSourcesTest, AnImportThatCannotBePreparedChangesNothing)
{
    const auto longRecording = recording ("long.wav", 40.0);
    const auto shortRecording = recording ("short.wav", 0.5);
    const auto notAudio = folder.file ("notes.wav");
    ASSERT_TRUE (notAudio.replaceWithText ("not audio"));
    // Well-formed JSON of 131083 characters, 0x20000 of them in the note, so that its size alone
    // can get it refused.
    const auto oversized = "{\"note\":\"" + juce::String::repeatedString ("x", 0x20000) + "\"}";

    struct Case
    {
        const char* what;
        int layer;
        int kind;
        juce::File file;
        juce::String provenance;
        bool cancelled;
        const char* message;
    };

    // The cases share one processor, which works because each must leave the scene untouched.
    // Index 8 is one past the last layer. Layer 1 has no source of its own to fall back on when no
    // file is given. The cancelled case asks for a palette that needs no file, so the flag alone
    // stops it.
    for (const auto& c : {
             Case { "layer 9", 8, 2, {}, {}, false, "Choose a Vedazar layer." },
             Case { "a 40 s recording", 1, 12, longRecording, {}, false,
                    "Choose a source of up to 30 seconds. Trim longer recordings before importing." },
             Case { "a file that is no audio", 1, 12, notAudio, {}, false, "Choose WAV, AIFF or FLAC audio." },
             Case { "a missing file", 1, 12, folder.file ("gone.wav"), {}, false,
                    "The selected sample is unavailable. Previous audio kept." },
             Case { "no file for a tone layer", 1, 12, {}, {}, false, "Choose a source before selecting sustain." },
             Case { "a provenance array", 1, 12, shortRecording, "[1, 2]", false, "Source provenance must be a JSON object." },
             Case { "a provenance that is no JSON", 1, 12, shortRecording, "{name:", false,
                    "Source provenance must be a JSON object." },
             Case { "an oversized provenance", 1, 12, shortRecording, oversized, false, "Source provenance is too large." },
             Case { "cancelled", 1, 3, {}, {}, true, "Source preparation cancelled." },
         })
    {
        const auto before = processor.getShepardScene();
        const std::atomic<bool> cancel { c.cancelled };

        EXPECT_EQ (processor.importShepardLayerSource (c.layer, c.kind, c.file, c.provenance, ShepardSourceMode::Granular,
                                                       &cancel)
                       .getErrorMessage(),
                   c.message)
            << c.what;
        // Compares the scene handles rather than their contents, so publishing an equal copy would
        // fail too.
        EXPECT_EQ (processor.getShepardScene(), before) << c.what;
    }
}

// An empty file means that the layer's present source is used again. The source object stays the
// same, while the texture is rebuilt for the new mode.
TEST_F (ShepardLayerSourcesTest, WithoutAFileTheLayersOwnSourceIsPreparedAgain)
{
    ASSERT_TRUE (processor.importShepardLayerSource (4, 12, recording ("take.wav", 0.5), {}, ShepardSourceMode::Granular)
                     .wasOk());
    editScene ([] (ShepardScene& s) { s.layers[4].sustainEnabled = true; });
    // Source and texture are taken before the second import replaces the scene, so that both can
    // be compared with the new ones.
    const auto source = processor.getShepardScene()->sources[4];
    const auto texture = processor.getShepardScene()->textures[4];

    ASSERT_TRUE (processor.importShepardLayerSource (4, 12, {}, {}, ShepardSourceMode::Spectral).wasOk());

    const auto scene = processor.getShepardScene();
    EXPECT_EQ (scene->sources[4], source);
    EXPECT_NE (scene->textures[4], texture);
    EXPECT_EQ (scene->modes[4], ShepardSourceMode::Spectral);
    EXPECT_FALSE (scene->layers[4].sustainEnabled);
}

TEST_F (ShepardLayerSourcesTest, ALayerChangedDuringPreparationRefusesTheImport)
{
    struct Case
    {
        const char* what;
        std::function<void (ShepardScene&)> change;
    };

    // The first case keeps the index but gives the layer the id of a newly built scene, so a
    // commit that checked only the index would miss it. The scene carries over between cases and
    // imports into a disabled layer are refused, so a case added after the second must enable
    // layer 2 again.
    for (const auto& c : {
             Case { "another slot in its place", [] (ShepardScene& s) { s.slotIds[2] = ShepardScene().slotIds[2]; } },
             Case { "the layer disabled", [] (ShepardScene& s) { s.layers[2].enabled = false; } },
         })
    {
        Access::Prepared prepared;
        ASSERT_TRUE (Access::prepare (processor, 2, 4, {}, prepared).wasOk()) << c.what;

        editScene (c.change);
        // Taken after the edit, so the checks below cover the refused commit and not the change
        // that caused it.
        const auto before = processor.getShepardScene();
        const auto undo = Access::shepardUndoCount (processor);

        EXPECT_EQ (Access::commit (processor, prepared).getErrorMessage(), layerChanged) << c.what;
        EXPECT_EQ (processor.getShepardScene(), before) << c.what;
        EXPECT_EQ (Access::shepardUndoCount (processor), undo) << c.what;
    }
}

//==============================================================================
// Zunor layers 1 to 8 with 5 and 7 free, a 2 s sound, and a capture of the
// second Vedazar layer, which starts at 0.5 s.
class ShepardCaptureTest : public ShepardLayerSourcesTest
{
protected:
    ShepardCaptureTest()
    {
        editZunor ([] (zunor::RenderSettings& s)
        {
            s.duration = 2.0;

            for (auto& layer : s.layers)
                layer.enabled = true;

            // Indices 4 and 6 are layers 5 and 7. Two free layers are needed to show which one a
            // capture picks.
            s.layers[4].enabled = false;
            s.layers[6].enabled = false;
        });

        editScene ([] (ShepardScene& s) { s.layers[1].startSeconds = 0.5f; });
        // Copied after the start time is set, because the capture is judged against this scene:
        // 2.0 s minus a start of 0.5 s leaves 1.5 s.
        scene = processor.snapshotShepardScene();
    }

    static std::shared_ptr<const zunor::SourceAudio> capture (double seconds)
    {
        zunor::SourceAudio audio;
        // Rounds to the nearest sample, so 1.5 s at 48000 Hz gives 72000 and a tiny floating-point
        // error cannot drop one.
        audio.buffer = zunor::testaudio::tone (2, static_cast<int> (std::lround (seconds * 48000.0)), 0.25f);
        audio.sourceName = "Vedazar layer 2";
        return zunor::makeSharedSourceAudio (std::move (audio));
    }

    ShepardScene scene;
};

TEST_F (ShepardCaptureTest, ACaptureFillsTheHighestFreeLayer)
{
    // Starts at -1, which is no layer, so the 6 checked below must come from the call.
    int slot = -1;
    ASSERT_TRUE (processor.captureShepardLayerToZunor (capture (1.5), scene, 1, slot).wasOk());

    EXPECT_EQ (slot, 6);
    const auto layer = processor.getRenderSettings().layers[6];
    EXPECT_TRUE (layer.enabled);
    EXPECT_FALSE (layer.mute);
    EXPECT_FALSE (layer.solo);
    EXPECT_EQ (layer.engine, 4); // Sampler
    // The lower free layer must stay free, which shows that a capture takes a single slot.
    EXPECT_FALSE (processor.getRenderSettings().layers[4].enabled);

    const auto source = Access::recipe (processor).layerSources[6];
    ASSERT_TRUE (source.has_value());
    EXPECT_EQ (source->palette, zunor::importedAudioPalette);
    EXPECT_EQ (source->seed, 7419u);
    ASSERT_NE (source->fileBytes, nullptr);

    EXPECT_EQ (processor.getUndoLabel(), "Capture Vedazar layer");
    // The fixture cleared earlier requests when it set up the rack, so this one was queued by the
    // capture.
    EXPECT_TRUE (Access::renderPending (processor));
}

// Covers captures that are absent, aimed at no layer, of the wrong length or without a free slot.
// Each must leave recipe, undo history and render queue alone.
TEST_F (ShepardCaptureTest, ACaptureThatNoLongerFitsChangesNothing)
{
    struct Case
    {
        const char* what;
        std::function<void()> change;
        std::shared_ptr<const zunor::SourceAudio> captured;
        int layer;
        const char* message;
    };

    // Order matters, as settings carry over. A 2.0 s capture starting at 0.5 s would end at 2.5 s,
    // not 2.0 s. Once the duration becomes 3.0 s, a 1.5 s capture no longer fits either.
    for (const auto& c : {
             Case { "no capture", [] {}, nullptr, 1, "No captured layer is ready." },
             Case { "layer 9", [] {}, capture (1.5), 8, "No captured layer is ready." },
             Case { "a length that ignores the layer start", [] {}, capture (2.0), 1, "The Zunor length changed. Capture again." },
             Case { "the duration changed since", [this] { editZunor ([] (zunor::RenderSettings& s) { s.duration = 3.0; }); },
                    capture (1.5), 1, "The Zunor length changed. Capture again." },
             Case { "a full rack",
                    [this]
                    {
                        editZunor ([] (zunor::RenderSettings& s)
                        {
                            // Puts back the 2 s length that the previous case changed; otherwise
                            // the length check would refuse the capture before the full rack is
                            // noticed.
                            s.duration = 2.0;

                            for (auto& layer : s.layers)
                                layer.enabled = true;
                        });
                    },
                    capture (1.5), 1, "The Zunor rack is full. Export this mix or free a Zunor slot." },
         })
    {
        c.change();
        const auto before = Access::recipe (processor);
        const auto undo = Access::undoCount (processor);

        // Starts at a valid layer number, so the -1 expected below proves that a refused capture
        // resets the slot.
        int slot = 3;
        EXPECT_EQ (processor.captureShepardLayerToZunor (c.captured, scene, c.layer, slot).getErrorMessage(), c.message)
            << c.what;
        EXPECT_EQ (slot, -1) << c.what;
        EXPECT_TRUE (zunor::recipesMatch (before, Access::recipe (processor))) << c.what;
        EXPECT_EQ (Access::undoCount (processor), undo) << c.what;
        EXPECT_FALSE (Access::renderPending (processor)) << c.what;
    }
}
} // namespace
