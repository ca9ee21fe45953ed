/*
 * Checks how a factory recipe is turned into the sound a workspace plays, at two levels. The first
 * tests call buildFactoryShepardScene on documents and recipes made in memory, with a source maker
 * of their own, so they can count how often a source is made and compare the sources and textures
 * the scene ends up with. The fixture tests write small packs into a temporary folder, load them,
 * run prepareFactoryRecipe against a ZunorAudioProcessor and read the result back from it. The
 * closing test takes the same route with the built packs when the build names their folder.
 */
#include "storage/RecipePreparation.h"

#include "engine/generators/SustainSource.h"
#include "engine/vedazar/ShepardTexture.h"
#include "processor/ZunorAudioProcessor.h"
#include "state/TestAudioFiles.h"
#include "storage/ApplicationFolders.h"
#include "storage/FactoryPackFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

namespace
{
namespace pack = zunor::factorypack;
using zunor::ShepardSourceMode;

// Starts with a space because it is joined straight onto the end of a failure sentence. A cancel
// has a complete message of its own and does not get this ending.
const juce::String kept = " Current sound kept.";
const juce::String cancelled = "Preset preparation cancelled. Previous sound kept.";

// A source maker that records its calls and hands out a short tone.
struct CountingMaker
{
    // Palette, rate, seed and generation of each call, in the order the maker received them; the
    // tests compare whole tuples, so the field order matters.
    std::vector<std::tuple<int, double, std::uint32_t, int>> calls;
    // Optional hook that lets a test act in the middle of a build, such as raising a cancel flag.
    std::function<void()> onCall;

    zunor::DesignedSourceMaker maker()
    {
        // The returned function holds a pointer to this object, so the CountingMaker has to
        // outlive the build and must not be moved while the function is in use.
        return [this] (int palette, double rate, std::uint32_t seed, int generation)
        {
            // Recorded before the hook runs, so calls.size() seen inside onCall already includes
            // the current call.
            calls.emplace_back (palette, rate, seed, generation);

            if (onCall)
                onCall();

            // The tone is the same for every palette and seed. Tests therefore tell families apart
            // by the recorded calls and by object identity, not by the audio.
            zunor::SourceAudio source;
            source.buffer = zunor::testaudio::tone (2, 24000, 0.5f);
            source.sampleRate = 48000.0;
            return source;
        };
    }
};

// One tone slot of a Vedazar recipe as the recipe parse leaves it.
struct SlotPlan
{
    // The tests fill these fields by position: { true, 4, true, 80.0f } is an enabled slot of
    // palette 4, sustained with an 80 ms loop, and { true, 4 } leaves sustain off with the same
    // loop length. Reordering the fields would change the meaning of those lists.
    bool enabled = true;
    int palette = 0;
    bool sustain = false;
    float loopMs = 80.0f;
};

// Builds the parsed half of a Vedazar recipe, to be paired with a document from shepardDocument.
// Layers past the end of the list are switched off, so a test names only the slots it cares about.
// Seed 99 and revision 2 are the values the sharing test expects back from the maker and the
// scene.
zunor::FactoryRecipe vedazarRecipe (const std::vector<SlotPlan>& slots)
{
    zunor::FactoryRecipe recipe;
    recipe.settings.seed = 99u;
    recipe.sourceRevision = 2;

    for (std::size_t i = 0; i < recipe.settings.layers.size(); ++i)
    {
        auto& layer = recipe.settings.layers[i];
        // The bounds test has to come first: && stops there for layers beyond the list, so
        // slots[i] is not read out of range.
        layer.enabled = i < slots.size() && slots[i].enabled;

        if (i < slots.size())
        {
            // Set for a disabled slot too, so a test can show that a switched-off layer with a
            // valid palette still gets no source.
            recipe.slotPalette[i] = slots[i].palette;
            layer.sustainEnabled = slots[i].sustain;
            layer.sustainLoopMs = slots[i].loopMs;
        }
    }

    return recipe;
}

// Holds the shepard section and nothing else, since the layer settings reach the builder
// separately through the recipe.
juce::var shepardDocument (std::vector<juce::var> modes)
{
    return pack::object ({ { "shepard", pack::shepardSection (std::move (modes)) } });
}

// The name is derived from the id, so a test can predict both the preset name and the preset key
// from the id alone. A duration of 0 stands for an entry without a catalogue duration.
zunor::FactoryRecipeEntry entryNamed (const juce::String& id, double duration = 0.0)
{
    zunor::FactoryRecipeEntry entry;
    entry.id = id;
    entry.name = "Name of " + id;
    entry.category = "Rises";
    entry.description = "A test rise.";
    entry.duration = duration;
    return entry;
}

// Runs the scene builder with a fixed entry, which is why a successful scene is expected to be
// called "Name of vedazar-rise" and to capture 12 seconds. The maker is taken by reference so that
// its recorded calls can be read afterwards.
juce::Result build (const juce::var& document, const zunor::FactoryRecipe& recipe, zunor::ShepardScene& scene,
                    CountingMaker& maker, std::atomic<float>* progress = nullptr,
                    const std::atomic<bool>* cancel = nullptr)
{
    return zunor::buildFactoryShepardScene (document, recipe, entryNamed ("vedazar-rise", 12.0), scene, progress,
                                            cancel, maker.maker());
}
} // namespace

//==============================================================================
TEST (RecipePreparation, ABadVedazarSectionFailsBeforeAnySourceIsMade)
{
    const auto granularSlot = vedazarRecipe ({ { true, 2 } });

    // Changes only slot 0 of the valid recipe. The file is just named here and not created, as the
    // slot should be refused before any source is made.
    auto bundled = granularSlot;
    bundled.slotPalette[0] = zunor::factorySlotUnsourced;
    bundled.slotFile[0] = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("source.wav");

    // A juce::var copy shares its DynamicObject, so changing the local tone also changes the one
    // inside document. Each call starts from a new document, which keeps one case from leaking
    // into another.
    const auto withTone = [] (const char* key, juce::var value)
    {
        auto document = shepardDocument ({ 1 });
        auto tone = document["shepard"]["tones"][0];
        pack::set (tone, key, value);
        return document;
    };

    const auto withoutToneKey = [] (const char* key)
    {
        auto document = shepardDocument ({ 1 });
        document["shepard"]["tones"][0].getDynamicObject()->removeProperty (key);
        return document;
    };

    // Replaces a whole entry of the section, for cases where the shape of modes or tones is wrong
    // rather than a single tone value.
    const auto sectionWith = [] (const char* key, juce::var value)
    {
        auto document = shepardDocument ({ 1 });
        auto section = document["shepard"];
        pack::set (section, key, value);
        return document;
    };

    const auto sectionWithout = [] (const char* key)
    {
        auto document = shepardDocument ({ 1 });
        document["shepard"].getDynamicObject()->removeProperty (key);
        return document;
    };

    // The sentence is stored without its " Current sound kept." ending, which the loop adds for
    // every case.
    struct Case
    {
        const char* what;
        juce::var document;
        zunor::FactoryRecipe recipe;
        juce::String sentence;
    };

    // Each row has one defect, so the sentence shows which rule refused it. Modes are checked by
    // type as well as by value: the integer 1 is accepted, while 1.0 and "1" are not. The decay of
    // 0.2 fails on precision: as a double it lies just below the float 0.2f, which is about
    // 0.200000003.
    const std::vector<Case> cases {
        { "no section", pack::object ({}), granularSlot, "The factory recipe is missing shepard." },
        { "no modes", sectionWithout ("modes"), granularSlot, "The factory recipe is missing modes." },
        { "no tones", sectionWithout ("tones"), granularSlot, "The factory recipe is missing tones." },
        { "seven modes", sectionWith ("modes", pack::array ({ 1, 0, 0, 0, 0, 0, 0 })), granularSlot,
          "Invalid Vedazar factory layers." },
        { "tones not an array", sectionWith ("tones", pack::tone()), granularSlot, "Invalid Vedazar factory layers." },
        { "mode written 1.0", shepardDocument ({ 1.0 }), granularSlot, "Unknown Vedazar engine." },
        { "mode 3", shepardDocument ({ 3 }), granularSlot, "Unknown Vedazar engine." },
        { "mode -1", shepardDocument ({ -1 }), granularSlot, "Unknown Vedazar engine." },
        { "mode as text", shepardDocument ({ "1" }), granularSlot, "Unknown Vedazar engine." },
        { "decay at the float minimum", withTone ("decay", 0.2), granularSlot,
          "Factory value decay is outside its supported range." },
        { "speed as text", withTone ("speed", "8"), granularSlot, "Factory value speed must be numeric." },
        { "timbre 10", withTone ("timbre", 10), granularSlot, "Factory value timbre is outside its supported range." },
        { "no timbre", withoutToneKey ("timbre"), granularSlot, "The factory recipe is missing timbre." },
        { "a bundled file", shepardDocument ({ 1 }), bundled, "Invalid Vedazar factory texture." },
    };

    for (const auto& c : cases)
    {
        // A new maker and scene for each row, so an empty call list speaks for that row alone.
        CountingMaker maker;
        zunor::ShepardScene scene;
        const auto result = build (c.document, c.recipe, scene, maker);

        EXPECT_EQ (result.getErrorMessage(), c.sentence + kept) << c.what;
        EXPECT_TRUE (maker.calls.empty()) << c.what;
    }

    // The optional tone keys are read with the same rules when present, and
    // the float minimum of a decay is a rule of the tone table only.
    CountingMaker maker;
    zunor::ShepardScene scene;
    EXPECT_EQ (build (withTone ("oddEven", 1.5), granularSlot, scene, maker).getErrorMessage(),
               "Factory value oddEven is outside its supported range." + kept);
    // 0.21 lies clearly above the float minimum that refused 0.2, so this pair pins the limit from
    // both sides. It also shows that the document the helpers start from is valid.
    EXPECT_TRUE (build (withTone ("decay", 0.21), granularSlot, scene, maker).wasOk());
}

// Traces one recipe through the sharing rule. Slot 0 makes family 2, slot 1 reuses it, slot 2
// makes family 5, and slots 3 and 4 need no source, so five slots cost two calls.
TEST (RecipePreparation, SlotsOfOneFamilyShareTheSourceMadeForTheFirst)
{
    // Slots 0 and 1 share family 2; slot 2 has its own; slot 3 plays a tone
    // though its layer is enabled; slot 4's layer is off.
    const auto recipe = vedazarRecipe ({ { true, 2 }, { true, 2 }, { true, 5 }, { true, 2 }, { false, 2 } });
    CountingMaker maker;
    zunor::ShepardScene scene;
    std::atomic<float> progress { 0.0f };

    const auto result = build (shepardDocument ({ 1, 2, 1, 0, 1 }), recipe, scene, maker, &progress);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    // Asserted rather than expected, because the next lines index both calls.
    ASSERT_EQ (maker.calls.size(), 2u);
    EXPECT_EQ (maker.calls[0], std::make_tuple (2, 48000.0, 99u, 2));
    EXPECT_EQ (maker.calls[1], std::make_tuple (5, 48000.0, 99u, 2));

    // These compare pointers, so they demand one shared object and would fail for two equal
    // copies.
    EXPECT_EQ (scene.sources[0], scene.sources[1]);
    EXPECT_EQ (scene.textures[0], scene.textures[1]);
    ASSERT_NE (scene.sources[2], nullptr);
    EXPECT_NE (scene.sources[2], scene.sources[0]);
    EXPECT_NE (scene.textures[2], nullptr);

    // Document modes 1, 2 and 0 become Granular, Spectral and Tone. The last slot asks for mode 1
    // but comes out as Tone because its layer is off.
    const std::array<ShepardSourceMode, 5> modes { ShepardSourceMode::Granular, ShepardSourceMode::Spectral,
                                                   ShepardSourceMode::Granular, ShepardSourceMode::Tone,
                                                   ShepardSourceMode::Tone };

    for (std::size_t slot = 0; slot < modes.size(); ++slot)
        EXPECT_EQ (scene.modes[slot], modes[slot]) << slot;

    // A slot that plays a tone holds neither source nor texture, and its factory index is -1
    // because 0 is a valid palette.
    for (const auto slot : { 3u, 4u })
    {
        EXPECT_EQ (scene.sources[slot], nullptr) << slot;
        EXPECT_EQ (scene.textures[slot], nullptr) << slot;
        EXPECT_EQ (scene.factories[slot], -1) << slot;
    }

    // Slot 1 made no call of its own, yet it must record the palette, seed and revision of the
    // source it shares.
    for (const auto& [slot, palette] : { std::pair { 0u, 2 }, std::pair { 1u, 2 }, std::pair { 2u, 5 } })
    {
        EXPECT_EQ (scene.factories[slot], palette) << slot;
        EXPECT_EQ (scene.sourceSeeds[slot], 99u) << slot;
        EXPECT_EQ (scene.sourceRevisions[slot], 2) << slot;
    }

    EXPECT_EQ (scene.presetName, "Name of vedazar-rise");
    EXPECT_EQ (scene.presetKey, "factory:vedazar-rise");
    EXPECT_DOUBLE_EQ (scene.captureSeconds, 12.0);
    EXPECT_EQ (scene.seed, 99u);
    EXPECT_FLOAT_EQ (progress.load(), 1.0f);
}

// Separates the two levels of sharing: a source depends on the family, while a texture also
// depends on how the layer sustains that source.
TEST (RecipePreparation, SustainSettingsDecideWhetherATextureIsShared)
{
    struct Case
    {
        const char* what;
        SlotPlan first, second;
        bool sharesTexture;
    };

    // In the last row both slots have the default loop of 80 ms, so the sustain switch alone keeps
    // the textures apart.
    for (const auto& c : { Case { "both plain", { true, 4 }, { true, 4 }, true },
                           Case { "both sustained alike", { true, 4, true, 80.0f }, { true, 4, true, 80.0f }, true },
                           Case { "another loop length", { true, 4, true, 80.0f }, { true, 4, true, 120.0f }, false },
                           Case { "only the second sustained", { true, 4 }, { true, 4, true, 80.0f }, false } })
    {
        CountingMaker maker;
        zunor::ShepardScene scene;

        const auto result = build (shepardDocument ({ 1, 1 }), vedazarRecipe ({ c.first, c.second }), scene, maker);
        ASSERT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage();

        // One call even where the textures differ, since both are derived from the same source.
        EXPECT_EQ (maker.calls.size(), 1u) << c.what;
        EXPECT_EQ (scene.sources[0], scene.sources[1]) << c.what;
        EXPECT_EQ (scene.textures[0] == scene.textures[1], c.sharesTexture) << c.what;

        // A sustained slot plays a texture of its looped material, read
        // whole; the slot keeps the plain source.
        ASSERT_NE (scene.textures[1], nullptr) << c.what;
        EXPECT_EQ (scene.textures[1]->ignoresLayerTrim, c.second.sustain) << c.what;
    }
}

namespace
{
// Compares sizes before contents, so memcmp does not read past the shorter buffer. The comparison
// is of bits, not of values: 0.0f and -0.0f count as different, and there is no tolerance for
// rounding.
bool sameBuffers (const std::vector<juce::AudioBuffer<float>>& a, const std::vector<juce::AudioBuffer<float>>& b)
{
    if (a.size() != b.size())
        return false;

    for (std::size_t level = 0; level < a.size(); ++level)
    {
        if (a[level].getNumChannels() != b[level].getNumChannels() || a[level].getNumSamples() != b[level].getNumSamples())
            return false;

        for (int c = 0; c < a[level].getNumChannels(); ++c)
            if (std::memcmp (a[level].getReadPointer (c), b[level].getReadPointer (c),
                             sizeof (float) * static_cast<std::size_t> (a[level].getNumSamples()))
                != 0)
                return false;
    }

    return true;
}

// Covers the flags and the energy table as well as both sets of levels, so two textures with equal
// audio but different playback flags do not pass as the same.
bool sameTextures (const zunor::ShepardTexture& a, const zunor::ShepardTexture& b)
{
    return a.sampleRate == b.sampleRate && a.ignoresLayerTrim == b.ignoresLayerTrim && a.circular == b.circular
           && a.energyTable == b.energyTable && sameBuffers (a.levels, b.levels)
           && sameBuffers (a.spectralLevels, b.spectralLevels);
}

// The texture a slot plays, made directly from its source: of the sustained
// material when the layer sustains it, else of the plain source.
std::shared_ptr<const zunor::ShepardTexture> textureToPlay (const zunor::SourceAudio& source,
                                                            const zunor::LayerSettings& layer)
{
    if (! layer.sustainEnabled)
        return zunor::prepareShepardTexture (source, nullptr, nullptr, true, false, false);

    // A null result is passed on as null instead of being dereferenced; the caller asserts on it
    // before comparing.
    const auto sustained = zunor::prepareSustainSource (source, layer, nullptr, {});
    return sustained != nullptr
               ? zunor::prepareShepardTexture (*sustained, nullptr, nullptr, true, true, layer.sustainMethod == 1)
               : nullptr;
}
} // namespace

// A sustained slot's texture is made of its sustained material alone; every
// slot still plays, bit for bit, the texture its source and layer give.
TEST (RecipePreparation, EverySlotPlaysTheTextureOfItsSourceAndSustain)
{
    struct Case
    {
        const char* what;
        std::vector<SlotPlan> slots;
    };

    // The order of the slots matters here. With the sustained slot first, or between two plain
    // ones, a builder that reused a texture by family alone would hand a slot the wrong one.
    for (const auto& c : { Case { "plain, then sustained of one family", { { true, 4 }, { true, 4, true, 80.0f } } },
                           Case { "sustained first", { { true, 4, true, 80.0f }, { true, 4 } } },
                           Case { "two sustained alike", { { true, 4, true, 80.0f }, { true, 4, true, 80.0f } } },
                           Case { "two sustained loops", { { true, 4, true, 80.0f }, { true, 4, true, 120.0f } } },
                           Case { "sustained of another family", { { true, 2 }, { true, 5, true, 60.0f } } },
                           Case { "sustained between plain slots", { { true, 3 }, { true, 3, true, 90.0f }, { true, 3 } } } })
    {
        CountingMaker maker;
        zunor::ShepardScene scene;
        const auto recipe = vedazarRecipe (c.slots);

        // One mode 1 per slot makes every slot granular, so each of them needs a texture.
        ASSERT_TRUE (build (shepardDocument (std::vector<juce::var> (c.slots.size(), 1)), recipe, scene, maker).wasOk())
            << c.what;

        for (std::size_t slot = 0; slot < c.slots.size(); ++slot)
        {
            ASSERT_NE (scene.sources[slot], nullptr) << c.what << ", slot " << slot;
            ASSERT_NE (scene.textures[slot], nullptr) << c.what << ", slot " << slot;

            // The expected texture is made from the source and layer the scene itself holds, so
            // the check stays valid whatever audio the maker returns.
            const auto expected = textureToPlay (*scene.sources[slot], scene.layers[slot]);
            ASSERT_NE (expected, nullptr) << c.what << ", slot " << slot;
            EXPECT_TRUE (sameTextures (*scene.textures[slot], *expected)) << c.what << ", slot " << slot;
        }
    }
}

// A sustained slot fails on a source no plain texture can be made of, with
// the plain texture's sentence, as when that texture was made first.
TEST (RecipePreparation, ASustainedSlotOfAnUnusableSourceFailsAsAPlainOne)
{
    struct Case
    {
        const char* what;
        zunor::SourceAudio source;
    };

    // Has a normal length and rate, so the missing signal is the only thing wrong with it.
    zunor::SourceAudio silent;
    silent.buffer.setSize (2, 24000);
    silent.buffer.clear();
    silent.sampleRate = 48000.0;

    // Copies the silent source, then gives it an audible tone, which leaves the 4000 Hz rate as
    // its only defect.
    auto slow = silent;
    slow.buffer = zunor::testaudio::tone (2, 24000, 0.5f);
    slow.sampleRate = 4000.0;

    for (const auto& c : { Case { "silent", silent }, Case { "too slow", slow } })
    {
        for (const auto sustained : { false, true })
        {
            zunor::ShepardScene scene;
            // Replaces CountingMaker, which would return a usable tone. It refers to c, which
            // lives until the end of the loop pass and so outlasts the build.
            const zunor::DesignedSourceMaker maker = [&c] (int, double, std::uint32_t, int) { return c.source; };
            const auto result = zunor::buildFactoryShepardScene (shepardDocument ({ 1 }),
                                                                 vedazarRecipe ({ { true, 4, sustained, 80.0f } }),
                                                                 entryNamed ("vedazar-rise"), scene, nullptr, nullptr,
                                                                 maker);

            EXPECT_EQ (result.getErrorMessage(), "Could not prepare the Vedazar texture." + kept)
                << c.what << (sustained ? ", sustained" : ", plain");
        }
    }
}

// Covers a cancel raised before the build starts and one raised in the middle of it. The five
// slots use five different families, so each needs a source of its own and the number of calls
// shows how far the build got.
TEST (RecipePreparation, ACancelKeepsNothing)
{
    const auto recipe = vedazarRecipe ({ { true, 0 }, { true, 1 }, { true, 2 }, { true, 3 }, { true, 4 } });
    const auto document = shepardDocument ({ 1, 1, 1, 1, 1 });

    {
        CountingMaker maker;
        zunor::ShepardScene scene;
        // Already set on entry, so no source may be made and the progress must stay where it
        // started.
        std::atomic<bool> cancel { true };
        std::atomic<float> progress { 0.0f };

        EXPECT_EQ (build (document, recipe, scene, maker, &progress, &cancel).getErrorMessage(), cancelled);
        EXPECT_TRUE (maker.calls.empty());
        EXPECT_FLOAT_EQ (progress.load(), 0.0f);
    }

    // Raised while slot 3's source is made: its texture preparation or the
    // next slot sees it.
    CountingMaker maker;
    zunor::ShepardScene scene;
    std::atomic<bool> cancel { false };
    maker.onCall = [&]
    {
        // The fourth call belongs to slot 3, since slots 0 to 2 each made one before it.
        if (maker.calls.size() == 4)
            cancel.store (true);
    };

    // Either message is accepted, as it depends on which step notices the flag first. What is
    // fixed is the count of four: slot 4 must not have its source made.
    const auto message = build (document, recipe, scene, maker, nullptr, &cancel).getErrorMessage();
    EXPECT_TRUE (message == cancelled || message == "Could not prepare the Vedazar texture." + kept) << message;
    EXPECT_EQ (maker.calls.size(), 4u);
}

//==============================================================================
namespace
{
// Members are constructed in the order they are declared and destroyed in reverse. JUCE is
// therefore up before the processor exists and is shut down after it, and scratch exists before
// writer asks it for a folder.
class RecipePreparationWithProcessor : public ::testing::Test
{
protected:
    // Kind 0 loads the zunor bank and kind 1 the Vedazar bank, both from the writer's folder.
    // Tests add their recipes first and load afterwards.
    zunor::FactoryRecipePack loadPack (int kind) const { return zunor::loadFactoryRecipePack (kind, writer.root); }

    juce::ScopedJuceInitialiser_GUI juce;
    zunor::testaudio::TemporaryFolder scratch;
    pack::PackWriter writer { scratch.file ("Pack") };
    ZunorAudioProcessor processor;
};

// One granular layer with the generated source "Glass", which the later tests expect to find again
// as palette 3.
juce::var zunorRecipe (const juce::String& id, const juce::String& name)
{
    return pack::recipeDocument (id, name, { { pack::layer (true, "Granular"), pack::generatedSource ("Glass", pack::recipeSeed) } });
}

// Extends a zunor recipe with a section holding one granular mode, so both kinds of document share
// the same layer and source.
juce::var vedazarDocument (const juce::String& id)
{
    auto document = zunorRecipe (id, "Name of " + id);
    pack::set (document, "shepard", pack::shepardSection ({ 1 }));
    return document;
}
} // namespace

// Runs prepareFactoryRecipe into failures at different stages, from a pack that did not load to a
// recipe without its section, and checks after each that neither workspace moved.
TEST_F (RecipePreparationWithProcessor, AFailureLeavesBothWorkspacesAsTheyWere)
{
    writer.add (zunorRecipe ("kept-rise", "Kept rise"));
    writer.add (zunorRecipe ("gone-rise", "Gone rise"));
    writer.add (zunorRecipe ("cased-rise", "Cased rise"));
    writer.add (pack::recipeDocument ("plain-vedazar", "Plain vedazar",
                                      { { pack::layer (true, "Granular"), pack::generatedSource ("Glass", pack::recipeSeed) } }));

    const auto zunorPack = loadPack (0);
    const auto vedazarPack = loadPack (1);
    ASSERT_TRUE (zunorPack.status.wasOk()) << zunorPack.status.getErrorMessage();

    // Changed behind the loaded catalogue's back.
    writer.root.getChildFile ("gone-rise.json").deleteFile();
    // Differs from the catalogue name only in its first letter, so the name must match exactly,
    // case included.
    auto cased = zunorRecipe ("cased-rise", "cased rise");
    writer.root.getChildFile ("cased-rise.json").replaceWithText (juce::JSON::toString (cased));

    zunor::FactoryRecipePack failedPack;
    failedPack.status = juce::Result::fail ("Factory recipes are not included in this build.");

    // An entry whose files were never written shows that an unknown id reads nothing.
    zunor::FactoryRecipePack unwritten;
    // If the id were looked up only after reading a file, this case would report a missing file
    // instead of the unknown choice.
    unwritten.root = scratch.file ("Nowhere");
    unwritten.entries.push_back (entryNamed ("alpha"));

    struct Case
    {
        const char* what;
        const zunor::FactoryRecipePack* pack;
        juce::String id;
        juce::String sentence;
    };

    // Taken once before the loop and not refreshed, so a change caused by one case would also show
    // up in all the cases after it.
    const auto revision = processor.getStateRevision();
    const auto info = processor.getPresetInfo();
    const auto scene = processor.getShepardScene();

    // The first three cases end before a recipe file is used and return their sentence as it is;
    // the other three fail on the recipe itself and carry the " Current sound kept." ending.
    for (const auto& c : { Case { "a pack that failed", &failedPack, "kept-rise", failedPack.status.getErrorMessage() },
                           Case { "an unknown id", &unwritten, "beta", "Choose a recipe from this factory bank." },
                           Case { "an id in another case", &zunorPack, "Kept-rise", "Choose a recipe from this factory bank." },
                           Case { "a deleted recipe", &zunorPack, "gone-rise", "A factory recipe file is missing or linked." + kept },
                           Case { "a renamed recipe", &zunorPack, "cased-rise",
                                  "The factory recipe does not match its catalog entry." + kept },
                           Case { "a Vedazar recipe without its section", &vedazarPack, "plain-vedazar",
                                  "The factory recipe is missing shepard." + kept } })
    {
        std::atomic<float> progress { 0.0f };
        EXPECT_EQ (zunor::prepareFactoryRecipe (*c.pack, processor, c.id, &progress, nullptr).getErrorMessage(), c.sentence)
            << c.what;
        EXPECT_EQ (processor.getStateRevision(), revision) << c.what;
        EXPECT_EQ (processor.getPresetInfo().key, info.key) << c.what;
        // Compares the scene pointers, so even an identical replacement scene would count as a
        // change.
        EXPECT_EQ (processor.getShepardScene(), scene) << c.what;
    }
}

TEST_F (RecipePreparationWithProcessor, AVedazarRecipeBecomesTheSceneInOneStep)
{
    struct Case
    {
        const char* id;
        double duration;
        double captureSeconds;
    };

    // Without a catalogue duration the capture length is 0, which the
    // scene's own cleaning raises to its shortest.
    for (const auto& c : { Case { "timed-vedazar", 12.0, 12.0 }, Case { "untimed-vedazar", 0.0, 1.0 } })
        writer.add (vedazarDocument (c.id), c.duration);

    // Loaded only after both recipes are written, which is why the list of cases is walked twice.
    const auto vedazarPack = loadPack (1);
    ASSERT_TRUE (vedazarPack.status.wasOk()) << vedazarPack.status.getErrorMessage();

    for (const auto& c : { Case { "timed-vedazar", 12.0, 12.0 }, Case { "untimed-vedazar", 0.0, 1.0 } })
    {
        // In the second pass this is the scene of the first recipe, because the redo at the end of
        // the pass put it back.
        const auto before = processor.getShepardScene();
        std::atomic<float> progress { 0.0f };

        const auto result = zunor::prepareFactoryRecipe (vedazarPack, processor, c.id, &progress, nullptr);
        ASSERT_TRUE (result.wasOk()) << c.id << ": " << result.getErrorMessage();
        EXPECT_FLOAT_EQ (progress.load(), 1.0f) << c.id;

        const auto scene = processor.getShepardScene();
        EXPECT_EQ (scene->presetName, "Name of " + juce::String (c.id)) << c.id;
        EXPECT_EQ (scene->presetKey, "factory:" + juce::String (c.id)) << c.id;
        EXPECT_DOUBLE_EQ (scene->captureSeconds, c.captureSeconds) << c.id;
        EXPECT_EQ (scene->modes[0], ShepardSourceMode::Granular) << c.id;
        EXPECT_NE (scene->sources[0], nullptr) << c.id;
        EXPECT_EQ (scene->factories[0], 3) << c.id; // "Glass"

        // One undo step back to the scene before.
        processor.undoRedoShepardScene (false);
        EXPECT_EQ (processor.getShepardScene()->presetKey, before->presetKey) << c.id;
        // Redoes the step just undone, so the next recipe is installed on top of this one.
        processor.undoRedoShepardScene (true);
    }
}

TEST_F (RecipePreparationWithProcessor, AZunorRecipeGoesThroughTheFactoryInstallation)
{
    writer.add (zunorRecipe ("glass-rise", "Glass rise"));
    const auto zunorPack = loadPack (0);
    // Starts at a value that is neither the beginning nor the end, so a write of 0 or 1 would be
    // noticed.
    std::atomic<float> progress { 0.5f };

    const auto result = zunor::prepareFactoryRecipe (zunorPack, processor, "glass-rise", &progress, nullptr);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (processor.getPresetInfo().name, "Glass rise");
    EXPECT_EQ (processor.getPresetInfo().key, "factory:glass-rise");
    EXPECT_EQ (processor.getLayerSourcePalette (0), 3);
    EXPECT_EQ (processor.getUndoLabel(), "Factory recipe / Glass rise");
    // The zunor path reports no progress.
    EXPECT_FLOAT_EQ (progress.load(), 0.5f);
}

//==============================================================================
// The packs as the deliverables ship them: every recipe becomes the sound of
// its workspace.
TEST (RecipePreparationOfShippedPacks, EveryRecipePrepares)
{
#ifndef ZUNORIUM_BUILT_RESOURCES
    // Marks the test as skipped, so a build without the packs does not look as if it had checked
    // them.
    GTEST_SKIP() << "The build names no folder of authored packs for this test.";
#else
    juce::ScopedJuceInitialiser_GUI juce;
    zunor::testaudio::TemporaryFolder data;
    // Set before the processor is created and before a pack is loaded, so both run with the
    // temporary data folder and the built resources in place.
    const auto saved = zunor::setPathOverrides (data.file (""), juce::File (ZUNORIUM_BUILT_RESOURCES));
    // Declared before the processor and so destroyed after it: the saved paths return only once
    // the processor is gone, also when an ASSERT leaves the test early.
    const juce::ScopeGuard restore { [&saved] { zunor::restorePathOverrides (saved); } };
    ZunorAudioProcessor processor;
    auto prepared = 0;

    for (const auto kind : { 0, 1 })
    {
        // Passes an empty folder, unlike the fixture, which names its own.
        const auto installed = zunor::loadFactoryRecipePack (kind, {});
        ASSERT_TRUE (installed.status.wasOk()) << kind << ": " << installed.status.getErrorMessage();

        for (const auto& entry : installed.entries)
        {
            std::atomic<float> progress { 0.0f };
            const auto result = zunor::prepareFactoryRecipe (installed, processor, entry.id, &progress, nullptr);
            ASSERT_TRUE (result.wasOk()) << entry.id << ": " << result.getErrorMessage();

            // Each kind records its key in its own workspace, the preset info for kind 0 and the
            // scene for kind 1.
            const auto key = kind == 0 ? processor.getPresetInfo().key : processor.getShepardScene()->presetKey;
            EXPECT_EQ (key, "factory:" + entry.id);

            if (kind == 1)
                EXPECT_FLOAT_EQ (progress.load(), 1.0f) << entry.id;

            ++prepared;
        }
    }

    // With two empty packs the loops would check nothing and still pass, so at least one recipe
    // must have been prepared.
    EXPECT_GT (prepared, 0);
#endif
}
