/*
 * Runs portal imports, designed palettes and a designed texture request against a real processor,
 * then reads back its settings, scene, sources and undo labels. The fixture builds a known
 * three-layer sound for workspace 0 and a two-layer Shepard scene for workspace 1 in temporary
 * folders, so that target layers and refusal texts can be predicted. Audio enters either straight
 * through importPortalSourceFile or in two stages, where createPortalImportRequest captures the
 * target and importPortalDroppedAudio later redeems it. A step hook running inside an import lets
 * a test cancel or edit at a chosen point, and snapshots taken before the call show what a refused
 * import must leave alone.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/generators/DesignedSources.h"
#include "state/TestAudioFiles.h"
#include "storage/ApplicationFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

// Steps into a running import and reads the sound as the processor holds it.
struct PortalImportTestAccess
{
    using Step = ZunorAudioProcessor::PortalImportStep;

    // Installs a callback that the import calls with its current step, so a test can act halfway
    // through. An empty function removes it, which is needed once the hook refers to locals that
    // are about to go out of scope.
    static void onStep (ZunorAudioProcessor& p, std::function<void (Step)> hook)
    {
        p.authoredSound.portalImportStepHook = std::move (hook);
    }

    // captureRecipe runs with stateMutex held, so the snapshot cannot mix the sound from before
    // and after a concurrent edit.
    static ZunorAudioProcessor::Recipe recipe (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.captureRecipe();
    }

    // Assigns the slot directly, which skips the import's own checks and adds no undo step. That
    // is how a test can put an oversized source in place.
    static void setMainSlot (ZunorAudioProcessor& p, zunor::SourceSlot slot)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.mainSource = std::move (slot);
    }

    // An empty optional takes the layer's own source away. The index is used without a check, so
    // the caller must pass a valid layer.
    static void setLayerSlot (ZunorAudioProcessor& p, int layer, std::optional<zunor::SourceSlot> slot)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.layerSources[static_cast<std::size_t> (layer)] = std::move (slot);
    }

    // Gives an empty string when the history is empty, since back() on an empty list is undefined.
    static juce::String lastUndoLabel (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoring.undoList.empty() ? juce::String() : p.authoring.undoList.back().label;
    }
};

namespace
{
using Access = PortalImportTestAccess;
using Step = Access::Step;
using zunor::testaudio::TemporaryFolder;

// Engine numbers as the layer settings store them. These are the ones this file needs; other
// numbers, such as 1 and 2, are engines too.
constexpr int spectral = 0, sub = 3, sampler = 4, synth = 5;

// The refusal texts are matched word for word, so a change of wording in the processor has to be
// repeated here.
constexpr const char* changedText = "The sound changed while audio was transferring. Drop it again on the intended layer.";
constexpr const char* overBudgetText =
    "Imported audio and stored scenes exceed the portable preset budget. Previous source retained.";

// Redirects the application's folders for its lifetime: the constructor keeps what
// setPathOverrides returns and the destructor hands it back. It must be constructed before a
// processor that should see the temporary folders, and outlive it.
class ScopedRoots
{
public:
    ScopedRoots (const TemporaryFolder& data, const TemporaryFolder& resources)
        : saved (zunor::setPathOverrides (data.file (""), resources.file ("")))
    {
    }

    ~ScopedRoots() { zunor::restorePathOverrides (saved); }

    // A copy would restore the same saved overrides a second time, possibly while the other object
    // still relies on its own.
    ScopedRoots (const ScopedRoots&) = delete;
    ScopedRoots& operator= (const ScopedRoots&) = delete;

private:
    zunor::PathOverrides saved;
};

// A steady stereo tone: a body the sustain finder accepts.
juce::File writeTone (const TemporaryFolder& folder, const juce::String& name, double seconds = 1.5)
{
    // The default of 1.5 seconds gives 48000 x 1.5 = 72000 frames. The write is checked with
    // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
    const auto file = folder.file (name);
    EXPECT_TRUE (zunor::testaudio::writeAudioFile (file, zunor::testaudio::tone (2, static_cast<int> (48000 * seconds), 0.4f),
                                                   48000.0, 24));
    return file;
}

// Members are built in declaration order and destroyed in reverse, and the fixture depends on it:
// the JUCE runtime comes first, then the folders, the path overrides and the processor that runs
// under them.
class PortalImportTest : public ::testing::Test
{
protected:
    PortalImportTest()
    {
        // A short zunor sound of three layers: Spectral, Sub and Synth.
        auto settings = processor.getRenderSettings();
        settings.duration = 1.0;

        for (auto& layer : settings.layers)
            layer.enabled = false;

        // Layers 0, 1 and 2 are in use afterwards, which makes 3 the first free layer of workspace
        // 0. Tests that create a layer count on that number.
        for (const auto [index, engine] : { std::pair { 0, spectral }, { 1, sub }, { 2, synth } })
        {
            settings.layers[static_cast<std::size_t> (index)].enabled = true;
            settings.layers[static_cast<std::size_t> (index)].engine = engine;
        }

        processor.setRenderSettings (settings);

        auto scene = processor.snapshotShepardScene();

        for (auto& layer : scene.layers)
            layer.enabled = false;

        // Two scene layers are enabled, so the first free layer of workspace 1 is 2.
        scene.layers[0].enabled = true;
        scene.layers[1].enabled = true;
        processor.commitShepardScene (std::move (scene));
    }

    // Layer -1 means the main source, which is accepted in workspace 0 but refused in workspace 1.
    // With original set the file is kept as a sample; otherwise a sustained body is prepared from
    // it. The fixture's cancel and progress are passed along, so a hook can stop the import
    // through cancel.
    juce::Result importFile (int workspace, int layer, bool original, bool createLayer = false)
    {
        return processor.importPortalSourceFile (workspace, layer, source, original, &cancel, &progress, {}, createLayer);
    }

    // Returns null on refusal and puts the reason in message; on success message comes back empty.
    std::shared_ptr<const ZunorAudioProcessor::PortalImportRequest> request (int workspace, int layer, bool create,
                                                                              juce::String& message)
    {
        return processor.createPortalImportRequest (workspace, layer, create, message);
    }

    // Declared first so that JUCE is initialised before the processor exists and shut down after
    // it is gone.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    TemporaryFolder data, resources, files;
    ScopedRoots roots { data, resources };
    ZunorAudioProcessor processor;
    // Needs the files folder, so it has to stay below it in the declaration order.
    juce::File source = writeTone (files, "Cello.wav");
    std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f };
};
} // namespace

//==============================================================================
TEST_F (PortalImportTest, ADropTargetIsCheckedWhenTheDropBegins)
{
    // One drop attempt and its outcome. A refused request is null, and portalImportTargetLayer
    // reports -1 for it.
    struct Case
    {
        int workspace, layer;
        bool create;
        const char* message; // empty: a request
        int target;
    };

    // Layer 8 lies outside the eight slots, while layers 5 and 2 exist but are disabled in their
    // workspace, hence the different texts. With create set, the passed layer 0 is not the target:
    // workspace 0 yields 3 and workspace 1 yields 2, the first disabled layer in each.
    for (const auto& c : { Case { 2, 0, false, "Choose the Zunor or Vedazar workspace.", -1 },
                           Case { -1, 0, false, "Choose the Zunor or Vedazar workspace.", -1 },
                           Case { 0, 8, false, "Choose an existing layer.", -1 },
                           Case { 0, 5, false, "That layer is no longer available.", -1 },
                           Case { 1, 2, false, "That layer is no longer available.", -1 },
                           Case { 0, 1, false, "", 1 },
                           Case { 0, 0, true, "", 3 },
                           Case { 1, 0, true, "", 2 } })
    {
        SCOPED_TRACE (juce::String (c.workspace) + "/" + juce::String (c.layer) + (c.create ? " create" : ""));
        // Starts with leftover text, so a successful request has to clear the message for the
        // comparison with an empty string to hold.
        juce::String message = "stale";
        const auto made = request (c.workspace, c.layer, c.create, message);
        EXPECT_EQ (message, c.message);
        EXPECT_EQ ((made != nullptr), juce::String (c.message).isEmpty());
        EXPECT_EQ (portalImportTargetLayer (made), c.target);
    }

    // With all layers enabled there is no free slot left, and a creating request has to be refused
    // instead of picking a layer in use.
    auto settings = processor.getRenderSettings();

    for (auto& layer : settings.layers)
        layer.enabled = true;

    processor.setRenderSettings (settings);
    juce::String message;
    EXPECT_EQ (request (0, 0, true, message), nullptr);
    EXPECT_EQ (message, "All eight layers are in use. Drop onto a layer to replace its source.");
}

TEST_F (PortalImportTest, AnyChangeAfterTheDropBeganRefusesTheDroppedAudioInBothWorkspaces)
{
    for (const auto workspace : { 0, 1 })
    {
        SCOPED_TRACE (workspace);
        juce::String message;
        const auto made = request (workspace, 0, false, message);
        ASSERT_NE (made, nullptr) << message;

        // The request targets layer 0 but the edit moves the pan of layer 1, so a change anywhere
        // in that workspace's sound is enough to make the request out of date.
        if (workspace == 0)
        {
            auto settings = processor.getRenderSettings();
            settings.layers[1].pan = 0.25f;
            processor.setRenderSettings (settings);
        }
        else
        {
            auto scene = processor.snapshotShepardScene();
            scene.layers[1].pan = 0.25f;
            processor.commitShepardScene (std::move (scene));
        }

        // Taken after the edit, because the edit is what must survive: the refused drop may
        // neither apply its audio nor roll the sound back to the moment of the request.
        const auto before = Access::recipe (processor);
        const auto sceneBefore = processor.snapshotShepardScene();
        const auto result = processor.importPortalDroppedAudio (made, source, "Cello.wav", &cancel, &progress);
        EXPECT_EQ (result.getErrorMessage(), changedText);
        EXPECT_TRUE (zunor::recipesMatch (Access::recipe (processor), before));
        EXPECT_EQ (processor.snapshotShepardScene().sources[0], sceneBefore.sources[0]);
    }

    EXPECT_EQ (processor.importPortalDroppedAudio (nullptr, source, "x.wav", nullptr, nullptr).getErrorMessage(),
               "The drop target is no longer available.");
}

TEST_F (PortalImportTest, TheOriginalSampleMakesASamplerAndASustainedBodyMakesAnOwnSoundLayerSpectral)
{
    // Starts from resampler revision 1, so that the 2 expected below can only come from the
    // import.
    auto settings = processor.getRenderSettings();
    settings.layers[2].resamplerRevision = 1;
    processor.setRenderSettings (settings);

    ASSERT_TRUE (importFile (0, 2, true).wasOk());
    auto layer = processor.getRenderSettings().layers[2];
    EXPECT_EQ (layer.engine, sampler);
    EXPECT_EQ (layer.resamplerRevision, 2);
    EXPECT_FALSE (layer.sustainEnabled);
    EXPECT_FLOAT_EQ (layer.trimStart, 0.0f);
    EXPECT_FLOAT_EQ (layer.trimEnd, 1.0f);
    EXPECT_EQ (Access::lastUndoLabel (processor), "Import original sampler source");
    EXPECT_FLOAT_EQ (progress.load(), 1.0f);

    // Layer 1 was a Sub layer. Importing with original off turns it into Spectral, because Sub
    // plays its internal oscillator and would not use the file.
    ASSERT_TRUE (importFile (0, 1, false).wasOk());
    layer = processor.getRenderSettings().layers[1];
    EXPECT_EQ (layer.engine, spectral);
    EXPECT_TRUE (layer.sustainEnabled);
    EXPECT_EQ (layer.sustainMethod, 1);
    EXPECT_LT (layer.trimStart, layer.trimEnd);
    EXPECT_EQ (Access::lastUndoLabel (processor), "Import sustained zunor source");
    ASSERT_NE (processor.getLayerSourceAudio (1), nullptr);
    EXPECT_EQ (processor.getLayerSourceAudio (1)->sourceName, "Cello.wav");
}

TEST_F (PortalImportTest, AMainSourceImportLeavesOwnSourcesAndOwnSoundLayersAlone)
{
    // Four kinds of layer meet here: 0 is Spectral and follows the main source, 1 is Sub, 2 is
    // Synth, and 3 is Spectral with a source of its own. The non-default trim starts act as
    // markers that show which layers the import trims again.
    auto settings = processor.getRenderSettings();
    settings.layers[3].enabled = true;
    settings.layers[3].engine = spectral;
    settings.layers[3].trimStart = 0.25f;
    settings.layers[0].trimStart = 0.3f;
    settings.layers[1].trimStart = 0.3f;
    processor.setRenderSettings (settings);
    zunor::SourceSlot own;
    own.audio = zunor::makeSharedSourceAudio (zunor::generateDesignedSource (2, 48000.0, 7419u, 3));
    own.palette = 2;
    own.generation = 3;
    // The slot is passed by value, so own.audio still points at the shared audio and can be
    // compared after the import.
    Access::setLayerSlot (processor, 3, own);

    const auto before = processor.getRenderSettings();
    ASSERT_TRUE (importFile (0, -1, false).wasOk());
    const auto after = processor.getRenderSettings();

    EXPECT_EQ (processor.getMainSourceName(), "Cello.wav");
    EXPECT_TRUE (after.layers[0].sustainEnabled);
    // Just layer 0 plays the main source, so it alone receives the new trim and sustain settings.
    EXPECT_NE (after.layers[0].trimStart, 0.3f);
    EXPECT_EQ (after.layers[0].engine, spectral);

    for (const auto untouched : { 1, 2, 3 })
    {
        SCOPED_TRACE (untouched);
        EXPECT_EQ (after.layers[static_cast<std::size_t> (untouched)].trimStart,
                   before.layers[static_cast<std::size_t> (untouched)].trimStart);
        EXPECT_EQ (after.layers[static_cast<std::size_t> (untouched)].engine,
                   before.layers[static_cast<std::size_t> (untouched)].engine);
        EXPECT_FALSE (after.layers[static_cast<std::size_t> (untouched)].sustainEnabled);
    }

    // Compares the shared pointers, so a rebuilt copy with equal samples would not pass.
    EXPECT_EQ (processor.getLayerSourceAudio (3), own.audio);
    EXPECT_EQ (Access::lastUndoLabel (processor), "Prepare sustained main source");
}

TEST_F (PortalImportTest, ADroppedNewLayerSitsBelowTheOthersWithASeedOfItsSlot)
{
    auto settings = processor.getRenderSettings();
    // Frees layer 2, so the new layer lands below the free layer 3 and shows that the first gap is
    // taken.
    settings.layers[2].enabled = false;
    processor.setRenderSettings (settings);

    juce::String message;
    const auto made = request (0, 0, true, message);
    ASSERT_EQ (portalImportTargetLayer (made), 2);
    // The file on disk and the name passed with the drop differ on purpose: finding Cello.wav
    // afterwards proves that the name comes from the argument and not from the file.
    const auto staged = writeTone (files, "source.wav");
    ASSERT_TRUE (processor.importPortalDroppedAudio (made, staged, "Cello.wav", &cancel, &progress).wasOk());

    const auto layer = processor.getRenderSettings().layers[2];
    EXPECT_TRUE (layer.enabled);
    EXPECT_FLOAT_EQ (layer.gain, -9.0f);
    EXPECT_EQ (layer.variationSeed, 11365u);
    EXPECT_TRUE (layer.sustainEnabled);
    EXPECT_EQ (Access::lastUndoLabel (processor), "Add dropped audio layer");

    // The staged copy's path is never part of what the source records.
    EXPECT_EQ (processor.getLayerSourceAudio (2)->sourceName, "Cello.wav");
    const auto provenance = juce::JSON::parse (processor.getLayerSourceAudio (2)->provenanceJson);
    EXPECT_EQ (provenance["import_file_name"].toString(), "Cello.wav");
    EXPECT_EQ (provenance["import_transport"].toString(), "native file drop");
    // A missing property also reads as an empty string, so this holds whether the path is left out
    // or stored empty.
    EXPECT_EQ (provenance["import_file_path"].toString(), "");

    // The slot is no longer empty for a request made before it was taken.
    EXPECT_EQ (processor.importPortalSourceFile (0, 2, source, false, nullptr, nullptr, {}, true).getErrorMessage(),
               "The new-layer slot is no longer empty. Your existing sound was kept.");
}

TEST_F (PortalImportTest, AVedazarSlotTakesTheModeOfItsImportAndAFreshId)
{
    // The second pass imports the same file onto the result of the first, and the slot must still
    // get a new id and a new source object.
    for (const auto original : { true, false })
    {
        SCOPED_TRACE (original);
        const auto before = processor.snapshotShepardScene();
        ASSERT_TRUE (importFile (1, 1, original).wasOk());
        const auto after = processor.snapshotShepardScene();

        EXPECT_EQ (after.modes[1], original ? zunor::ShepardSourceMode::Granular : zunor::ShepardSourceMode::Spectral);
        EXPECT_NE (after.slotIds[1], before.slotIds[1]);
        EXPECT_EQ (after.slotIds[0], before.slotIds[0]);
        ASSERT_NE (after.sources[1], nullptr);
        EXPECT_NE (after.sources[1], before.sources[1]);
        EXPECT_NE (after.textures[1], nullptr);
        EXPECT_EQ (after.layers[1].sustainEnabled, ! original);
    }

    EXPECT_EQ (importFile (1, -1, false).getErrorMessage(), "Choose an existing native layer or the Zunor main source.");
    EXPECT_EQ (importFile (1, 5, false).getErrorMessage(), "The selected layer is disabled. Its source was kept.");
}

TEST_F (PortalImportTest, ASourceOverThePortableBudgetIsRefusedBeforeRendering)
{
    zunor::SourceSlot heavy;
    heavy.audio = processor.getMainSource();
    // 155 x 1024 x 1024 is 162529280 bytes, zero-filled. It sits in the main slot while the import
    // goes to layer 1, so it is not replaced and still counts towards the budget.
    heavy.fileBytes = std::make_shared<const juce::MemoryBlock> (static_cast<std::size_t> (155u * 1024u * 1024u), true);
    Access::setMainSlot (processor, heavy);

    auto rendered = false;
    // Keeps the flag once it is set, so that later steps cannot hide an earlier render.
    Access::onStep (processor, [&rendered] (Step step) { rendered = rendered || step == Step::render; });
    const auto before = Access::recipe (processor);

    EXPECT_EQ (importFile (0, 1, false).getErrorMessage(), overBudgetText);
    EXPECT_FALSE (rendered);
    EXPECT_TRUE (zunor::recipesMatch (Access::recipe (processor), before));
}

// The processor is shared by the cases, so an edit made in one is still there in the next. A
// second edit case for the same workspace would need another pan value to change anything.
TEST_F (PortalImportTest, CancelsAndEditsDuringTheImportKeepTheSoundAndSaySo)
{
    struct Case
    {
        Step when;
        bool edit; // else cancel
        int workspace;
        const char* message;
    };

    for (const auto& c : { Case { Step::render, false, 0, "Import preparation cancelled; previous source retained." },
                           Case { Step::commit, false, 0, "Import cancelled; previous source retained." },
                           Case { Step::render, true, 0,
                                  "Zunor controls or sources changed during import; the newer sound was retained." },
                           Case { Step::commit, false, 1, "Import cancelled; previous source retained." },
                           Case { Step::commit, true, 1,
                                  "Vedazar controls or sources changed during import; the newer sound was retained." } })
    {
        SCOPED_TRACE (c.message);
        // An earlier case may have left the flag set, which would cancel this import before its
        // step is reached.
        cancel.store (false);
        Access::onStep (processor, [this, &c] (Step step)
        {
            if (step != c.when)
                return;

            // The edits touch layer 0 while the import writes layer 1, so a change outside the
            // target also makes the import give way.
            if (! c.edit)
                cancel.store (true);
            else if (c.workspace == 0)
            {
                auto settings = processor.getRenderSettings();
                settings.layers[0].pan = -0.5f;
                processor.setRenderSettings (settings);
            }
            else
            {
                auto scene = processor.snapshotShepardScene();
                scene.layers[0].pan = -0.5f;
                processor.commitShepardScene (std::move (scene));
            }
        });

        const auto recipeBefore = Access::recipe (processor);
        const auto sceneBefore = processor.snapshotShepardScene();
        EXPECT_EQ (importFile (c.workspace, 1, false).getErrorMessage(), c.message);
        // The hook holds a reference to c, which ends with this pass of the loop, so it has to be
        // removed first.
        Access::onStep (processor, {});

        EXPECT_EQ (processor.getLayerSourceAudio (1), recipeBefore.layerSources[1].has_value()
                                                          ? recipeBefore.layerSources[1]->audio
                                                          : processor.getLayerSourceAudio (1));
        EXPECT_EQ (processor.snapshotShepardScene().sources[1], sceneBefore.sources[1]);
        EXPECT_EQ (processor.snapshotShepardScene().slotIds[1], sceneBefore.slotIds[1]);

        // In the edit cases the hook's change is meant to stay, so equality with the earlier
        // snapshot is required just for the cancelled ones.
        if (! c.edit)
            EXPECT_TRUE (zunor::recipesMatch (Access::recipe (processor), recipeBefore));
    }
}

TEST_F (PortalImportTest, DesignedPalettesAndTexturesNameWhatIsWrong)
{
    // Palettes run from 0 to 11, so 12 is the first invalid one. These two calls pass null for
    // cancel and progress, which are optional.
    EXPECT_EQ (processor.preparePortalPaletteSource (0, 0, 12, nullptr, nullptr).getErrorMessage(),
               "Choose an actual native palette and source target.");
    EXPECT_EQ (processor.preparePortalTextureSource (0, 0, "missing", nullptr, nullptr).getErrorMessage(),
               "That designed texture is unavailable; previous source retained.");

    // Set before the call, so the choice is abandoned although palette 3 itself is valid, as the
    // same palette succeeding below shows.
    cancel.store (true);
    EXPECT_EQ (processor.preparePortalPaletteSource (0, 0, 3, &cancel, nullptr).getErrorMessage(),
               "Source choice cancelled; previous source retained.");
    cancel.store (false);

    ASSERT_TRUE (processor.preparePortalPaletteSource (1, 0, 3, &cancel, &progress).wasOk());
    const auto scene = processor.snapshotShepardScene();
    EXPECT_EQ (scene.factories[0], 3);
    // The source is generated from the layer's own variation seed, which ties the two values
    // together in the scene.
    EXPECT_EQ (scene.sourceSeeds[0], scene.layers[0].variationSeed);
}
