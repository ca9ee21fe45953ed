/*
 * Runs the real pack loader, recipe parser and source readers over the packs in
 * ZUNORIUM_BUILT_RESOURCES, so a bad recipe or source file fails a test by name. The fixture
 * points the path overrides at that folder and sends HOME and the data folder to a scratch
 * directory for the length of a test. Kind 0 is the Zunor pack and kind 1 the Vedazar pack. Beyond
 * a successful parse, the tests look for a required entry, the shape of the tone slots and source
 * files that really open.
 */
#include "storage/FactoryRecipe.h"

#include "engine/SourceAudio.h"
#include "storage/ApplicationFolders.h"
#include "storage/DesignedTextures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

// The build's stand-in for the deliverables' "Resources" folder: the
// designed textures and both recipe packs, as they are copied into place.
#ifndef ZUNORIUM_BUILT_RESOURCES
#error "ZUNORIUM_BUILT_RESOURCES must name the folder the packs are authored into."
#endif

namespace
{
class ShippedFactoryRecipes : public testing::Test
{
protected:
    void SetUp() override
    {
        // HOME may be unset, which differs from empty, so the optional records which it was and
        // TearDown can restore either. The text is copied because a later setenv may invalidate
        // the pointer getenv returned.
        if (const char* home = std::getenv ("HOME"))
            savedHome = home;

        // If one of these fatal checks fails, gtest skips the test body but still runs TearDown.
        ASSERT_TRUE (scratch.getChildFile ("home").createDirectory().wasOk());
        ASSERT_TRUE (scratch.getChildFile ("data").createDirectory().wasOk());
        setenv ("HOME", scratch.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        zunor::setPathOverrides (scratch.getChildFile ("data"), juce::File (ZUNORIUM_BUILT_RESOURCES));
    }

    void TearDown() override
    {
        // HOME is shared by the whole process, so it and the overrides are put back before the
        // folder they name is deleted.
        zunor::restorePathOverrides ({});

        if (savedHome)
            setenv ("HOME", savedHome->c_str(), 1);
        else
            unsetenv ("HOME");

        scratch.deleteRecursively();
    }

    // Parses every recipe of the installed pack of the kind, failing the test
    // with the recipe's id and sentence.
    std::vector<std::pair<zunor::FactoryRecipeEntry, zunor::FactoryRecipe>> readAll (int kind) const
    {
        const auto pack = zunor::loadFactoryRecipePack (kind, {});
        EXPECT_TRUE (pack.status.wasOk()) << pack.status.getErrorMessage();
        EXPECT_FALSE (pack.entries.empty());

        std::vector<std::pair<zunor::FactoryRecipeEntry, zunor::FactoryRecipe>> recipes;

        for (const auto& entry : pack.entries)
        {
            try
            {
                const auto document = zunor::readFactoryJsonFile (pack.root.getChildFile (entry.id + ".json"));
                recipes.emplace_back (entry, zunor::parseFactoryRecipe (document, entry, pack.root));
            }
            catch (const zunor::InvalidRecipe& invalid)
            {
                // A refused recipe is reported and left out of the result, and the loop goes on,
                // so one run can name several.
                ADD_FAILURE() << entry.id << ": " << invalid.sentence();
            }
        }

        return recipes;
    }

    std::optional<std::string> savedHome;
    // The random name keeps test processes running side by side out of each other's folders.
    const juce::File scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zunor-shipped-" + juce::Uuid().toString());
};
} // namespace

TEST_F (ShippedFactoryRecipes, EveryRecipeOfBothPacksPassesTheReaders)
{
    const auto zunorRecipes = readAll (0);
    const auto vedazarRecipes = readAll (1);

    EXPECT_EQ (zunor::factoryRecipeFolder (false).getFileName(), "FactoryRecipes");
    EXPECT_EQ (zunor::factoryRecipeFolder (true).getFileName(), "ShepardRecipes");
    // readAll drops refused recipes, so a list shorter than the pack's means some were refused.
    EXPECT_EQ (zunorRecipes.size(), zunor::loadFactoryRecipePack (0, {}).entries.size());
    EXPECT_EQ (vedazarRecipes.size(), zunor::loadFactoryRecipePack (1, {}).entries.size());
}

TEST_F (ShippedFactoryRecipes, TheStartupRecipeIsInTheZunorPack)
{
    const auto pack = zunor::loadFactoryRecipePack (0, {});
    const auto found = std::find_if (pack.entries.begin(), pack.entries.end(), [] (const auto& e) { return e.id == "redline-charge"; });

    // Fatal, because the next line dereferences the iterator, which end() does not allow.
    ASSERT_NE (found, pack.entries.end());
    EXPECT_EQ (found->name, "Vidarud Ezidiv");
}

TEST_F (ShippedFactoryRecipes, EveryVedazarEntryHasADurationAndEightToneSlots)
{
    const auto pack = zunor::loadFactoryRecipePack (1, {});

    for (const auto& entry : pack.entries)
    {
        EXPECT_GE (entry.duration, 1.0) << entry.id;

        // Reads the raw JSON instead of the parsed recipe, so the stored types can be checked: a
        // mode held as a double would fail isInt() even with a whole value.
        const auto shepard = zunor::readFactoryJsonFile (pack.root.getChildFile (entry.id + ".json"))["shepard"];
        ASSERT_EQ (shepard["modes"].size(), 8) << entry.id;
        ASSERT_EQ (shepard["tones"].size(), 8) << entry.id;

        for (int i = 0; i < 8; ++i)
        {
            EXPECT_TRUE (shepard["modes"][i].isInt()) << entry.id << " mode " << i;
            EXPECT_TRUE (shepard["tones"][i].isObject()) << entry.id << " tone " << i;
        }
    }
}

// The hashes in the recipes say the files are the shipped ones; these say the
// files are what they claim to be.
TEST_F (ShippedFactoryRecipes, EverySourceFileOpensAsItsKind)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Guards against a pass with nothing checked: the count must end above zero.
    auto sourceFiles = 0;

    for (const auto kind : { 0, 1 })
    {
        for (const auto& [entry, recipe] : readAll (kind))
        {
            for (size_t i = 0; i < recipe.slotFile.size(); ++i)
            {
                const auto& file = recipe.slotFile[i];

                // A slot with a default File has no file to open, as with a generated source.
                if (file == juce::File())
                    continue;

                ++sourceFiles;
                const auto provenance = juce::JSON::parse (recipe.slotProvenance[i]);

                // Protected textures go through their own loader and skip the WAV checks below by
                // way of the continue.
                if (recipe.slotPalette[i] == zunor::factorySlotProtected)
                {
                    zunor::SourceAudio source;
                    std::shared_ptr<const juce::MemoryBlock> bytes;
                    const auto loaded = zunor::loadProtectedTexture (file, provenance["name"].toString(), source, bytes);
                    EXPECT_TRUE (loaded.wasOk()) << entry.id << ": " << loaded.getErrorMessage();
                    EXPECT_EQ (source.protectedAssetId, provenance["assetId"].toString()) << entry.id;

                    // The bytes the recipe's check read open to the very same source.
                    zunor::SourceAudio fromChecked;
                    std::shared_ptr<const juce::MemoryBlock> kept;
                    ASSERT_NE (recipe.slotBytes[i], nullptr) << entry.id;
                    ASSERT_TRUE (zunor::loadProtectedTexture (file, recipe.slotBytes[i], provenance["name"].toString(),
                                                              fromChecked, kept)
                                     .wasOk())
                        << entry.id;
                    // Compares pointers: the loader must hand back the very block it was given,
                    // not a copy. The next line compares the contents with those read from the
                    // file.
                    EXPECT_EQ (kept, recipe.slotBytes[i]) << entry.id;
                    EXPECT_EQ (*kept, *bytes) << entry.id;
                    EXPECT_TRUE (zunor::haveSameContent (fromChecked, source)) << entry.id;
                    continue;
                }

                EXPECT_EQ (kind, 0) << entry.id << ": Vedazar slots play textures or generated sources only";
                // createReaderFor hands over ownership and gives null when no registered format
                // can read the file.
                const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
                ASSERT_NE (reader, nullptr) << file.getFullPathName();
                EXPECT_EQ (reader->sampleRate, 48000.0) << file.getFileName();
                EXPECT_EQ (provenance["import_file_name"].toString(), file.getFileName());
                EXPECT_TRUE (provenance["name"].isString()) << file.getFileName();
            }
        }
    }

    EXPECT_GT (sourceFiles, 0);
}
