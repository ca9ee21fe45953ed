/*
 * Checks where the application looks for its data and resources: by default in the user profile
 * and near the running module, otherwise in a pair of override folders. The overrides outlive the
 * call that sets them, so the fixture clears them before and after each test and gives each one a
 * scratch HOME. Setting a pair returns the one it replaced, which can be handed back to restore
 * it. A refused pair throws and must leave the earlier one in force.
 */
#include "storage/ApplicationFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace
{
// Every refusal is compared with this whole sentence, so the text does not tell the cases apart;
// the label printed with a failure does.
const char* const refusal = "Integration path override requires isolated existing directories outside the real application profile.";

// The framework finds the user's application-data folder through HOME at call
// time (~/.config, or what ~/.config/user-dirs.dirs names), so pointing HOME at
// a scratch folder keeps the real profile out of reach.
class ApplicationFoldersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Copied into a string because setenv may invalidate the pointer getenv returned. An unset
        // HOME leaves the optional empty, which TearDown turns into unsetenv rather than an empty
        // value.
        if (const char* home = std::getenv ("HOME"))
            savedHome = home;

        // Test processes run side by side: a unique name, not the next free one.
        scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zunor-folders-" + juce::Uuid().toString());
        ASSERT_TRUE (scratch.createDirectory().wasOk());
        home = scratch.getChildFile ("home");
        ASSERT_TRUE (home.createDirectory().wasOk());
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        // Only a path: nothing is created here, and the default-folder test relies on the folder
        // being absent.
        profile = home.getChildFile (".config").getChildFile ("Zunorium");
        zunor::restorePathOverrides ({});
    }

    void TearDown() override
    {
        // Overrides and HOME are put back before the scratch folder is deleted, so neither is left
        // naming a folder that is gone.
        zunor::restorePathOverrides ({});

        if (savedHome)
            setenv ("HOME", savedHome->c_str(), 1);
        else
            unsetenv ("HOME");

        scratch.deleteRecursively();
    }

    juce::File makeFolder (const juce::File& folder) const
    {
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns one. Missing parents are created too, so a folder inside
        // the profile also brings the profile into being.
        EXPECT_TRUE (folder.createDirectory().wasOk()) << folder.getFullPathName();
        return folder;
    }

    std::optional<std::string> savedHome;
    juce::File scratch, home, profile;
};
} // namespace

TEST_F (ApplicationFoldersTest, DefaultsToTheProductFolderInTheUserProfileWithoutCreatingIt)
{
    EXPECT_EQ (zunor::applicationDataFolder(), profile);
    EXPECT_FALSE (profile.exists());

    // The test program's location depends on the build, so the expected folder comes from the same
    // rule, which the next test checks against fixed paths.
    const auto module = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    EXPECT_EQ (zunor::applicationResourceFolder(), zunor::resourceFolderFor (module));
}

TEST (ApplicationFolders, BundleRuleFindsResourcesBesideTheModuleOrInsideContents)
{
    struct Case { const char* module; const char* resources; };
    // The paths are plain text and need not exist. Resources goes into the folder two levels above
    // the module when that is called Contents in any letter case, otherwise beside the module. In
    // the fifth row the folder two levels up is Zunorium.vst3, so the module's own folder is used,
    // which happens to be Contents. Contents.d is not a match.
    const Case cases[] {
        { "/opt/Zunorium.vst3/Contents/x86_64-linux/Zunorium.so", "/opt/Zunorium.vst3/Contents/Resources" },
        { "/opt/Zunorium.vst3/contents/x86_64-linux/Zunorium.so", "/opt/Zunorium.vst3/contents/Resources" },
        { "/opt/Zunorium.vst3/CONTENTS/x86_64-linux/Zunorium.so", "/opt/Zunorium.vst3/CONTENTS/Resources" },
        { "/opt/Zunorium/bin/Zunorium", "/opt/Zunorium/bin/Resources" },
        { "/opt/Zunorium.vst3/Contents/Zunorium.so", "/opt/Zunorium.vst3/Contents/Resources" },
        { "/opt/Contents.d/x86_64-linux/Zunorium.so", "/opt/Contents.d/x86_64-linux/Resources" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zunor::resourceFolderFor (juce::File (c.module)).getFullPathName(), juce::String (c.resources)) << c.module;
}

TEST_F (ApplicationFoldersTest, InstallsBothOverridesAndRestoresThePreviousPair)
{
    const auto data = makeFolder (scratch.getChildFile ("data"));
    const auto resources = makeFolder (scratch.getChildFile ("resources"));

    const auto previous = zunor::setPathOverrides (data, resources);
    // A default-constructed File stands for "no override" in the returned pair.
    EXPECT_EQ (previous.applicationData, juce::File());
    EXPECT_EQ (previous.resources, juce::File());
    EXPECT_EQ (zunor::applicationDataFolder(), data);
    EXPECT_EQ (zunor::applicationResourceFolder(), resources);

    const auto second = makeFolder (scratch.getChildFile ("second"));
    const auto replaced = zunor::setPathOverrides (second, second);
    EXPECT_EQ (replaced.applicationData, data);
    EXPECT_EQ (replaced.resources, resources);

    zunor::restorePathOverrides (replaced);
    EXPECT_EQ (zunor::applicationDataFolder(), data);

    // An empty pair removes both overrides, so the lookups fall back to the profile and the
    // module.
    zunor::restorePathOverrides ({});
    EXPECT_EQ (zunor::applicationDataFolder(), profile);
    EXPECT_EQ (zunor::applicationResourceFolder(),
               zunor::resourceFolderFor (juce::File::getSpecialLocation (juce::File::currentExecutableFile)));
}

TEST_F (ApplicationFoldersTest, AcceptsAResourceOverrideInsideTheRealProfile)
{
    // The profile is off limits for the data folder only. The refusal test below rejects a data
    // folder inside it, while resources may be read from there.
    const auto data = makeFolder (scratch.getChildFile ("data"));
    const auto resources = makeFolder (profile.getChildFile ("Resources"));

    EXPECT_NO_THROW (zunor::setPathOverrides (data, resources));
    EXPECT_EQ (zunor::applicationResourceFolder(), resources);
}

TEST_F (ApplicationFoldersTest, RefusesUnsafeFoldersAndKeepsThePreviousOverrides)
{
    const auto kept = makeFolder (scratch.getChildFile ("kept"));
    const auto keptResources = makeFolder (scratch.getChildFile ("kept-resources"));
    const auto good = makeFolder (scratch.getChildFile ("good"));
    const auto target = makeFolder (scratch.getChildFile ("target"));
    const auto link = scratch.getChildFile ("link");
    // The link leads to an existing folder, so a refusal is down to the link itself and not to a
    // missing target.
    ASSERT_TRUE (target.createSymbolicLink (link, false));
    // Also creates the profile and .config, so the cases using them are refused for where they are
    // and not for being absent.
    makeFolder (profile.getChildFile ("Inside"));

    zunor::setPathOverrides (kept, keptResources);

    struct Case { const char* what; juce::File data; juce::File resources; };
    // Each row pairs one bad folder with a good one, so only the bad one can cause the refusal.
    const Case cases[] {
        { "missing data folder", scratch.getChildFile ("missing"), good },
        { "missing resource folder", good, scratch.getChildFile ("missing") },
        { "empty data folder", juce::File(), good },
        { "linked data folder", link, good },
        { "linked resource folder", good, link },
        { "the real profile", profile, good },
        { "inside the real profile", profile.getChildFile ("Inside"), good },
        { "holding the real profile", home.getChildFile (".config"), good },
        { "holding the real profile further up", home, good },
    };

    for (const auto& c : cases)
    {
        try
        {
            zunor::setPathOverrides (c.data, c.resources);
            ADD_FAILURE() << c.what << " was accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ (e.what(), refusal) << c.what;
        }

        // Both halves are checked after every case. With a good data folder and a missing resource
        // folder, installing the first before checking the second would show up here as "good"
        // instead of "kept".
        EXPECT_EQ (zunor::applicationDataFolder(), kept) << c.what;
        EXPECT_EQ (zunor::applicationResourceFolder(), keptResources) << c.what;
    }
}
