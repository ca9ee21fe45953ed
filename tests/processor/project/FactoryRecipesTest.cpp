/*
 * Tests how factory recipes are loaded into the processor and how a new instance picks its first
 * sounds. Most load tests fill a FactoryArguments, apply it, and then compare the preset info,
 * sources, audition and undo history, or check that a refused load left them alone. The startup
 * tests write small packs and preference files into temporary folders that stand in for the real
 * ones through path overrides. The render worker is stopped in nearly all tests, so what they see
 * comes from the load itself and not from a finished render.
 */
#include "processor/ZunorAudioProcessor.h"

#include "records/ShepardMediaTally.h"
#include "state/StartupSound.h"
#include "state/TestAudioFiles.h"
#include "storage/ApplicationFolders.h"
#include "storage/FactoryPackFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Reaches the processor's private state for the tests. Helpers that touch guarded fields lock the
// state mutex themselves and return copies, so a shared pointer obtained here stays valid after
// the lock is released.
struct FactoryRecipesTestAccess
{
    // No render runs: what a factory load makes audible is its audition.
    static void haltWorker (ZunorAudioProcessor& p)
    {
        // Stopped before the mutex is taken, since waiting for a thread while holding a lock it
        // may need could block for good. Clearing the generation afterwards leaves no render
        // marked as running with nobody to finish it.
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        p.renderWorker.generationInProgress = 0;
    }

    // The clock gives milliseconds and decides whether two loads in a row join into one undo step,
    // so a test that sets it needs no real waiting.
    static void setEditClock (ZunorAudioProcessor& p, std::function<double()> clock)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoring.editClock = std::move (clock);
    }

    static std::size_t undoSteps (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoring.undoList.size();
    }

    static juce::String baselineLabel (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        // Without a baseline the label is empty rather than an error.
        return p.authoring.undoBaseline.has_value() ? p.authoring.undoBaseline->label : juce::String();
    }

    static std::shared_ptr<const zunor::RenderResult> audition (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.handOff.presetAuditionRender;
    }

    static std::shared_ptr<const zunor::SourceAudio> defaultSource (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoredSound.initialDesignedSource.audio;
    }

    static std::shared_ptr<const zunor::SourceAudio> mainSource (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.authoredSound.mainSource.audio;
    }

    // A stored zunor scene that embeds `bytes` of one file of its own.
    static std::shared_ptr<const zunor::SceneAnchor> sceneHolding (std::size_t bytes)
    {
        auto anchor = std::make_shared<zunor::SceneAnchor>();
        anchor->name = "Heavy";
        // The block is zero-filled; the tests need its size, which counts towards the portable
        // limit, and not its content.
        anchor->recipe.mainSource.fileBytes = std::make_shared<const juce::MemoryBlock> (bytes, true);
        return anchor;
    }

    static void storeScene (ZunorAudioProcessor& p, std::shared_ptr<const zunor::SceneAnchor> anchor)
    {
        const std::lock_guard lock (p.stateMutex);
        p.sceneStore.sceneTable[0][0] = std::move (anchor);
    }

    // The scene arrives while the load runs: the next undo step's clock
    // reading, taken with the state mutex held, stores it. A drawn curve that
    // is not yet a step makes the load's gesture record one.
    static void storeSceneDuringNextStep (ZunorAudioProcessor& p, std::shared_ptr<const zunor::SceneAnchor> anchor)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.zunorSettings.curve = { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 0.5f, 0, 0.0f } };
        // The lambda is mutable and keeps its own `stored` flag: std::exchange returns the old
        // value, so the first reading stores the scene and later ones just tell the time. It takes
        // no lock because its caller already holds the state mutex.
        p.authoring.editClock = [&p, anchor, stored = false]() mutable
        {
            if (! std::exchange (stored, true))
                p.sceneStore.sceneTable[0][0] = anchor;

            return juce::Time::getMillisecondCounterHiRes();
        };
    }

    static std::uint64_t requestedGeneration (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.renderWorker.requestedGeneration;
    }

    static void prepareFirstShepardRecipe (ZunorAudioProcessor& p) { p.prepareFirstShepardRecipe(); }
};

namespace
{
using Access = FactoryRecipesTestAccess;
namespace pack = zunor::factorypack;
using zunor::testaudio::TemporaryFolder;

// Engine numbers as the layer settings store them. The sub and synth engines are oscillators and
// play no source audio; the other four do.
constexpr int spectral = 0, granular = 1, air = 2, sub = 3, sampler = 4, synth = 5;
// Marks a layer that brings no generated source of its own. Unless it has a file or is an
// oscillator, it plays the main source.
constexpr int noPalette = -1;

const juce::String startupNotRecalled =
    "The saved startup sound could not be recalled. Vidarud Ezidiv was loaded for this new instance.";

// What applyFactoryRecipe takes, with every layer off and without a source.
struct FactoryArguments
{
    FactoryArguments()
    {
        settings.liveSourceVersion = 1;
        settings.duration = 2.0;
        // The array starts out as zeros, and 0 is a palette index, so each slot has to be set to
        // "none" explicitly.
        palettes.fill (noPalette);

        for (auto& layer : settings.layers)
            layer.enabled = false;
    }

    // Switches one layer on and returns the object, so that a recipe can be written as a chain of
    // calls. Leaving out the palette resets that slot to "none".
    FactoryArguments& layer (int index, int engine, int palette = noPalette)
    {
        auto& target = settings.layers[static_cast<std::size_t> (index)];
        target.enabled = true;
        target.engine = engine;
        palettes[static_cast<std::size_t> (index)] = palette;
        return *this;
    }

    // Const, so a test can apply the same recipe several times, even to different processors, and
    // know that the input stayed the same.
    juce::Result applyTo (ZunorAudioProcessor& processor, const juce::String& name, const juce::String& id) const
    {
        return processor.applyFactoryRecipe (settings, palettes, files, provenances, hasTempo, name, id, 3);
    }

    zunor::RenderSettings settings;
    std::array<int, zunor::layerSlotCount> palettes {};
    std::array<juce::File, zunor::layerSlotCount> files;
    std::array<juce::String, zunor::layerSlotCount> provenances;
    bool hasTempo = false;
};

class FactoryRecipesTest : public ::testing::Test
{
protected:
    // The processor member already exists when this body runs. The overrides therefore govern the
    // lookups made afterwards, including those of further processors that a test builds itself.
    FactoryRecipesTest()
    {
        Access::haltWorker (processor);
        saved = zunor::setPathOverrides (data.file (""), resources.file (""));
    }

    ~FactoryRecipesTest() override { zunor::restorePathOverrides (saved); }

    // Members are destroyed in reverse order: the processor goes first, then the folders it may
    // read from, and JUCE last. Keep this order when adding members.
    juce::ScopedJuceInitialiser_GUI juce;
    TemporaryFolder data, resources, folder;
    zunor::PathOverrides saved;
    ZunorAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (FactoryRecipesTest, ALoadIsTheWholeNewSoundAsOneStep)
{
    FactoryArguments recipe;
    // Covers the ways a layer can get its sound: palettes 2 and 7 are own sources, the sub layer
    // needs none, and the air layer has none and must borrow one.
    recipe.layer (0, granular, 2).layer (1, sub).layer (2, spectral, 7).layer (3, air);
    recipe.settings.renderTempoBpm = 96.0f;
    recipe.hasTempo = true;

    {
        const std::lock_guard lock (processor.getStateMutex());
        // Gives the sound before the load a recognisable name, category and tags, so the test can
        // see that the load clears them and that undo brings the key back.
        processor.setPresetInfo ("Before", "user:Before.zunor", "Pads", "warm");
    }

    ASSERT_TRUE (recipe.applyTo (processor, "Copper Lift", "copper-lift").wasOk());

    const auto info = processor.getPresetInfo();
    EXPECT_EQ (info.name, "Copper Lift");
    EXPECT_EQ (info.key, "factory:copper-lift");
    EXPECT_EQ (info.category, "");
    EXPECT_EQ (info.tags, "");

    // The first own source is the main source; a layer without one plays it.
    EXPECT_EQ (processor.getMainSourcePalette(), 2);
    EXPECT_EQ (processor.getLayerSourcePalette (0), 2);
    EXPECT_EQ (processor.getLayerSourcePalette (2), 7);
    EXPECT_TRUE (processor.isLayerSourceLinked (3));
    EXPECT_EQ (processor.getLayerSourceAudio (3), processor.getLayerSourceAudio (0));
    // The sub layer is an oscillator, so it has no source audio even though a main source exists.
    EXPECT_EQ (processor.getLayerSourceAudio (1), nullptr);

    // The recipe's tempo of 96 is taken over as a value, but tempo sync stays off.
    EXPECT_FALSE (processor.getTimingSettings().tempoEnabled);
    EXPECT_DOUBLE_EQ (processor.getTimingSettings().tempoBpm, 96.0);
    EXPECT_DOUBLE_EQ (processor.getRenderSettings().duration, 2.0);

    // Playable at once: the prepared layers are auditioned before any render.
    const auto audition = Access::audition (processor);
    ASSERT_NE (audition, nullptr);
    ASSERT_NE (audition->preparedLayers, nullptr);
    EXPECT_EQ (audition->preparedLayers->materials[0]->sourceId, processor.getLayerSourceAudio (0)->id);

    EXPECT_EQ (processor.getUndoLabel(), "Factory recipe / Copper Lift");
    // Sources, settings and preset info all change, yet a single undo has to take everything back.
    EXPECT_EQ (Access::undoSteps (processor), 1u);

    ASSERT_TRUE (processor.undo().wasOk());
    EXPECT_EQ (processor.getPresetInfo().key, "user:Before.zunor");
    EXPECT_EQ (processor.getMainSourcePalette(), 0);
}

TEST_F (FactoryRecipesTest, TheSameRecipeLoadedAgainAtOnceStaysOneStep)
{
    // The cases lie on both sides of the joining time: 300 ms is still within it and 600 ms is
    // past it. The third case shows that being quick is not enough when the name differs.
    struct Case
    {
        const char* what;
        const char* secondName;
        double secondAfterMs;
        std::size_t steps;
    };

    for (const auto& c : { Case { "the same recipe 300 ms later", "Copper Lift", 300.0, 1 },
                           Case { "the same recipe 600 ms later", "Copper Lift", 600.0, 2 },
                           Case { "another recipe 300 ms later", "Glass Lift", 300.0, 2 } })
    {
        ZunorAudioProcessor fresh;
        Access::haltWorker (fresh);
        // Advanced by hand; the clock captures it by reference, so the addition below is what the
        // second load reads.
        double now = 10000.0;
        Access::setEditClock (fresh, [&now] { return now; });

        FactoryArguments recipe;
        recipe.layer (0, granular, 2);

        ASSERT_TRUE (recipe.applyTo (fresh, "Copper Lift", "copper-lift").wasOk()) << c.what;
        now += c.secondAfterMs;
        // The id is "second" in all cases, also where the recipe counts as the same. Joining
        // therefore follows the name, which is part of the undo label, and not the id.
        ASSERT_TRUE (recipe.applyTo (fresh, c.secondName, "second").wasOk()) << c.what;

        EXPECT_EQ (Access::undoSteps (fresh), c.steps) << c.what;
        // Even when the two loads share a step, the label is that of the latest one.
        EXPECT_EQ (fresh.getUndoLabel(), "Factory recipe / " + juce::String (c.secondName)) << c.what;

        // Undoing every step comes back to the sound before the first load.
        while (fresh.canUndo())
            ASSERT_TRUE (fresh.undo().wasOk()) << c.what;

        EXPECT_EQ (fresh.getPresetInfo().key, "") << c.what;
        EXPECT_EQ (Access::mainSource (fresh), Access::defaultSource (fresh)) << c.what;
    }
}

TEST_F (FactoryRecipesTest, WithoutOwnSourcesEverySampledLayerPlaysTheDefaultSource)
{
    FactoryArguments recipe;
    // One layer for each of the six engines, with neither a palette nor a file.
    recipe.layer (0, spectral).layer (1, sub).layer (2, granular).layer (3, synth).layer (4, air).layer (5, sampler);

    // Another main source first, so that the default one is told apart.
    processor.chooseMainPalette (9);
    ASSERT_NE (Access::mainSource (processor), Access::defaultSource (processor));

    ASSERT_TRUE (recipe.applyTo (processor, "Plain Lift", "plain-lift").wasOk());

    const auto defaultSource = Access::defaultSource (processor);
    const auto audition = Access::audition (processor);
    ASSERT_NE (audition, nullptr);
    ASSERT_NE (audition->preparedLayers, nullptr);
    EXPECT_EQ (Access::mainSource (processor), defaultSource);

    // Runs over all slots, so those the recipe leaves switched off are checked as well, by the
    // engine their settings hold.
    for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
    {
        const auto engine = recipe.settings.layers[static_cast<std::size_t> (layer)].engine;
        const auto oscillator = engine == sub || engine == synth;
        const auto& material = audition->preparedLayers->materials[static_cast<std::size_t> (layer)];

        EXPECT_EQ (processor.getLayerSourceAudio (layer), oscillator ? nullptr : defaultSource) << layer;
        // An assertion that stops the test, because the material is dereferenced below for layers
        // that should have one.
        ASSERT_EQ (material == nullptr, oscillator) << layer;

        if (! oscillator)
            EXPECT_EQ (material->sourceId, defaultSource->id) << layer;
    }
}

TEST_F (FactoryRecipesTest, AFileThatCannotBeLoadedChangesNothing)
{
    FactoryArguments recipe;
    // The second layer's palette could be loaded. It shows that one bad file refuses the whole
    // recipe instead of loading the part that works.
    recipe.layer (0, sampler).layer (1, granular, 4);
    recipe.files[0] = folder.file ("missing.wav");

    const auto revision = processor.getStateRevision();
    const auto result = recipe.applyTo (processor, "Broken Lift", "broken-lift");

    EXPECT_TRUE (result.failed());
    // An unchanged revision means that nothing was written, not even something that was put back
    // afterwards.
    EXPECT_EQ (processor.getStateRevision(), revision);
    EXPECT_EQ (processor.getPresetInfo().key, "");
    EXPECT_EQ (Access::audition (processor), nullptr);
}

TEST_F (FactoryRecipesTest, EmbeddedSourcesOverThePortableLimitAreRefused)
{
    // Seven loads of one 30 s mono file at 192 kHz embed seven float WAVs of
    // 23 MB each, past the limit though every one alone is far inside it.
    const auto wav = folder.file ("long.wav");
    ASSERT_TRUE (zunor::testaudio::writeAudioFile (wav, zunor::testaudio::tone (1, 192000 * 30, 0.25f, 192000.0),
                                                   192000.0, 16));

    FactoryArguments recipe;

    // The same file counts once per layer that embeds it: 5,760,000 samples of 4 bytes are about
    // 23 MB, and seven of them about 161 MB.
    for (int layer = 0; layer < 7; ++layer)
    {
        recipe.layer (layer, sampler);
        recipe.files[static_cast<std::size_t> (layer)] = wav;
    }

    const auto revision = processor.getStateRevision();
    EXPECT_EQ (recipe.applyTo (processor, "Heavy Lift", "heavy-lift").getErrorMessage(),
               "Factory sources exceed the portable preset limit.");
    EXPECT_EQ (processor.getStateRevision(), revision);
    EXPECT_EQ (processor.getPresetInfo().key, "");
}

TEST_F (FactoryRecipesTest, SourcesAndStoredScenesStayWithinTheCombinedLimit)
{
    const auto wav = folder.file ("short.wav");
    ASSERT_TRUE (zunor::testaudio::writeAudioFile (wav, zunor::testaudio::tone (2, 4800), 48000.0, 24));

    FactoryArguments recipe;
    recipe.layer (0, sampler);
    recipe.files[0] = wav;

    // The recipe's own file, as the load embeds it.
    zunor::SourceSlot loaded;
    ASSERT_TRUE (processor.loadSourceFromFile (wav, loaded, {}).wasOk());
    // Measured on the loaded slot and not on the file on disk, since the embedded bytes are what
    // counts and may differ in size from the file.
    const auto recipeBytes = static_cast<std::size_t> (loaded.fileBytes->getSize());
    // What a stored scene may still take. A scene of exactly this size brings the sum to the
    // limit, which is allowed; one more byte is refused.
    const auto room = static_cast<std::size_t> (zunor::shepardPortableMediaLimit) - recipeBytes;

    struct Case
    {
        const char* what;
        std::size_t sceneBytes;
        bool duringLoad;
        bool loads;
    };

    // The last case stores the scene after the load measured but before it
    // commits: the commit measures again and keeps the previous sound.
    for (const auto& c : { Case { "exactly at the limit", room, false, true },
                           Case { "one byte over", room + 1, false, false },
                           Case { "one byte over, stored during the load", room + 1, true, false } })
    {
        // A new processor per case, so that neither a stored scene nor a loaded recipe carries
        // over to the next one.
        ZunorAudioProcessor fresh;
        Access::haltWorker (fresh);
        const auto scene = Access::sceneHolding (c.sceneBytes);

        if (c.duringLoad)
            Access::storeSceneDuringNextStep (fresh, scene);
        else
            Access::storeScene (fresh, scene);

        const auto before = Access::mainSource (fresh);
        const auto result = recipe.applyTo (fresh, "Scene Lift", "scene-lift");

        if (c.loads)
        {
            EXPECT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage();
            // The checks after this are for refused loads; a successful one changes the source and
            // the key.
            continue;
        }

        EXPECT_EQ (result.getErrorMessage(),
                   "Factory sources and stored scenes exceed the combined portable limit. Previous sound kept.")
            << c.what;
        EXPECT_EQ (Access::mainSource (fresh), before) << c.what;
        EXPECT_EQ (fresh.getPresetInfo().key, "") << c.what;
        EXPECT_EQ (Access::audition (fresh), nullptr) << c.what;
        // Compares the label instead of asking for an empty history: in the case that stores the
        // scene during the load, the drawn curve may already have been recorded as a step of its
        // own.
        EXPECT_NE (fresh.getUndoLabel(), "Factory recipe / Scene Lift") << c.what;
    }
}

//==============================================================================
namespace
{
// The zunor pack with the startup sound and the Vedazar pack, as installed.
void installPacks (const juce::File& resourceFolder)
{
    pack::PackWriter zunorPack (resourceFolder.getChildFile ("FactoryRecipes"));
    // The recipe carries the startup sound's name, which the tests compare with the loaded preset.
    // Its Sub layer has an empty source because an oscillator needs none.
    zunorPack.add (pack::recipeDocument ("redline-charge", zunor::factoryStartupSoundName,
                                         { { pack::layer (true, "Granular"), pack::generatedSource ("Reactor", pack::recipeSeed) },
                                           { pack::layer (true, "Sub"), {} } }));

    pack::PackWriter vedazarPack (resourceFolder.getChildFile ("ShepardRecipes"));

    // Two recipes, so that a test can tell that the first one is taken. The name is the id in
    // capitals: "first-ascent" becomes "FIRST-ASCENT".
    for (const auto* id : { "first-ascent", "second-ascent" })
    {
        auto document = pack::recipeDocument (id, juce::String (id).toUpperCase(),
                                              { { pack::layer (true, "Granular"), pack::generatedSource ("Choir", pack::recipeSeed) } });
        pack::set (document, "shepard", pack::shepardSection ({ 1 }));
        // The 10.0 is read back later as the scene's capture length in seconds.
        vedazarPack.add (document, 10.0);
    }
}

// Writes the preference that names a snapshot as the startup sound, and the snapshot itself if one
// is given. With a null snapshot the preference points to a file that does not exist, which is the
// "gone" case.
void writeStartupChoice (const juce::File& dataFolder, const juce::String& file, const juce::MemoryBlock* snapshot)
{
    const auto choice = pack::object ({ { "schema", 1 }, { "mode", "snapshot" }, { "name", "My start" }, { "file", file } });
    dataFolder.getChildFile (zunor::startupPreferenceFileName).replaceWithText (juce::JSON::toString (choice));

    if (snapshot != nullptr)
    {
        const auto sounds = dataFolder.getChildFile (zunor::startupSoundsFolderName);
        sounds.createDirectory();
        sounds.getChildFile (file).replaceWithData (snapshot->getData(), snapshot->getSize());
    }
}
} // namespace

TEST_F (FactoryRecipesTest, ANewInstanceRecallsTheStartupSoundOrFallsBackToVidarudEzidiv)
{
    installPacks (resources.file (""));

    // A saved project of a short sound, to restore as the startup sound.
    juce::MemoryBlock project;
    {
        ZunorAudioProcessor source;
        Access::haltWorker (source);
        auto settings = source.getRenderSettings();
        // One second serves as the mark by which the recalled project is recognised below, since
        // it has no preset key.
        settings.duration = 1.0;
        source.setRenderSettings (settings);
        project = source.saveProjectStateToMemory();
    }

    // 13 is the length of the text without its closing zero byte.
    const juce::MemoryBlock notAProject ("not a project", 13);

    // An empty message means that the recall must succeed. An empty key means that the snapshot
    // was recalled, while a factory key means that the startup recipe was loaded.
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        juce::String message;
        juce::String key;
    };

    // A file copied from the fixture's folder of the same name. The lambdas below capture it by
    // reference, so it has to outlive the loop.
    const auto data = this->data.file ("");

    // Falling back is not always reported: a missing or unreadable preference loads the factory
    // sound silently, whereas a chosen snapshot that is gone or broken also gives a message.
    for (const auto& c : std::vector<Case> {
             { "no preference", [] {}, {}, "factory:redline-charge" },
             { "a restorable snapshot", [&] { writeStartupChoice (data, "sound-a1.zunor", &project); }, {}, "" },
             { "a snapshot that does not restore", [&] { writeStartupChoice (data, "sound-a1.zunor", &notAProject); },
               startupNotRecalled, "factory:redline-charge" },
             { "a snapshot that is gone", [&] { writeStartupChoice (data, "sound-b2.zunor", nullptr); },
               "The saved startup sound is unavailable. Vidarud Ezidiv will be used for this new instance.",
               "factory:redline-charge" },
             { "an unreadable preference",
               [&] { data.getChildFile (zunor::startupPreferenceFileName).replaceWithText ("{\"schema\": 2}"); }, {},
               "factory:redline-charge" } })
    {
        // Removes what the previous case wrote. Otherwise its sound file would still be there for
        // a case that needs it missing.
        data.getChildFile (zunor::startupPreferenceFileName).deleteFile();
        data.getChildFile (zunor::startupSoundsFolderName).deleteRecursively();
        c.arrange();

        ZunorAudioProcessor fresh;
        Access::haltWorker (fresh);
        const auto result = fresh.restoreStartupSound();

        EXPECT_EQ (result.getErrorMessage(), c.message) << c.what;
        EXPECT_EQ (result.wasOk(), c.message.isEmpty()) << c.what;
        EXPECT_EQ (fresh.getPresetInfo().key, c.key) << c.what;

        // Whatever was recalled is where the history starts.
        EXPECT_FALSE (fresh.canUndo()) << c.what;
        // The baseline has the same label whether a snapshot or the factory recipe was loaded, so
        // both paths start the history alike.
        EXPECT_EQ (Access::baselineLabel (fresh), "Restored project") << c.what;

        if (c.key.isNotEmpty())
            EXPECT_EQ (fresh.getPresetInfo().name, zunor::factoryStartupSoundName) << c.what;
        else
            EXPECT_DOUBLE_EQ (fresh.getRenderSettings().duration, 1.0) << c.what;
    }
}

TEST_F (FactoryRecipesTest, WithoutTheFactoryPackTheCurrentSoundStaysAndItsFailureIsReported)
{
    // No packs are installed in this test, so the resource folder is empty and there is no factory
    // sound to fall back to.
    const auto revision = processor.getStateRevision();
    const auto requested = Access::requestedGeneration (processor);
    const auto result = processor.restoreStartupSound();

    EXPECT_EQ (result.getErrorMessage(), "Factory recipes are not included in this build.");
    EXPECT_EQ (processor.getStateRevision(), revision);
    EXPECT_EQ (processor.getPresetInfo().key, "");

    // The sound it kept is rendered, so that the instance still plays.
    EXPECT_EQ (Access::requestedGeneration (processor), requested + 1);
}

TEST_F (FactoryRecipesTest, AnInstanceStartsOnTheFirstVedazarRecipeWithAnEmptyHistory)
{
    const auto defaultKey = processor.getShepardScene()->presetKey;
    // The first call finds no pack and must leave the default scene as it is. The second, after
    // the installation, has to load the recipe, so the earlier attempt must not prevent it.
    Access::prepareFirstShepardRecipe (processor);
    EXPECT_EQ (processor.getShepardScene()->presetKey, defaultKey);

    installPacks (resources.file (""));
    Access::prepareFirstShepardRecipe (processor);

    const auto scene = processor.getShepardScene();
    EXPECT_EQ (scene->presetKey, "factory:first-ascent");
    EXPECT_EQ (scene->presetName, "FIRST-ASCENT");
    EXPECT_DOUBLE_EQ (scene->captureSeconds, 10.0);
    // Loading the first recipe is not an edit by the user, so there must be nothing to undo back
    // to the default scene.
    EXPECT_FALSE (processor.canUndoShepard());
    EXPECT_FALSE (processor.canRedoShepard());
}

TEST_F (FactoryRecipesTest, APlugInInstanceIsBuiltWithBothFactorySounds)
{
    // Has to come before the processor is built, because here the constructor itself loads the
    // sounds and no test call asks for them.
    installPacks (resources.file (""));

    // The wrapper type is read during construction, so it is set just before and put back right
    // after, ahead of the checks.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    const auto plugIn = std::make_unique<ZunorAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    EXPECT_EQ (plugIn->getPresetInfo().name, zunor::factoryStartupSoundName);
    EXPECT_EQ (plugIn->getPresetInfo().key, "factory:redline-charge");
    EXPECT_FALSE (plugIn->canUndo());
    // Both workspaces are filled by the same construction, each with its own pack's first recipe
    // and its own empty history.
    EXPECT_EQ (plugIn->getShepardScene()->presetKey, "factory:first-ascent");
    EXPECT_FALSE (plugIn->canUndoShepard());
}
