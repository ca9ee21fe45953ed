/*
 * Runs cloud::Client::hydrate on hand-built preset trees and compares either the exact refusal
 * sentence or the resulting tree. The fixture fills a private texture folder first, because
 * hydrate is handed nothing but the tree and has to find textures by itself. One test changes a
 * valid preset in one respect per table row, with rows on both sides of several limits. The other
 * follows a texture reference until the installed bytes stand in its place, in both workspace
 * forms.
 */
#include "storage/CloudClient.h"

#include "support/ScratchProfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zunor::cloud
{
namespace
{
// A resource folder of its own, with a designed texture index naming
// "glass" (installed) and "ember" (listed, file missing).
class CloudHydrationTest : public testing::Test
{
protected:
    // The texture folder must be complete before a test calls hydrate. Since "ember" is in the
    // index but gets no .vqtx file, an unknown id and a missing file can be told apart by their
    // error sentences.
    void SetUp() override
    {
        const auto textures = profile.resources().getChildFile ("DesignedTextures");
        ASSERT_TRUE (textures.getChildFile ("index.json").replaceWithText (
            "{\"assets\": [{\"id\": \"glass\", \"name\": \"Glass\"}, {\"id\": \"ember\", \"name\": \"Ember\"}]}"));
        // 13 is the length of the text without its terminating zero, so the file and the later
        // comparison hold the same 13 bytes.
        glassBytes = juce::MemoryBlock ("texture bytes", 13);
        ASSERT_TRUE (textures.getChildFile ("glass.vqtx").replaceWithData (glassBytes.getData(), glassBytes.getSize()));
    }

    // Without an asset id the node is a bare source with nothing to resolve. With one it becomes a
    // texture reference, which takes all three properties: factory -2, the asset id and the
    // reference flag.
    static juce::ValueTree source (int id, const char* assetId = nullptr)
    {
        juce::ValueTree node ("SOURCE");
        node.setProperty ("id", id, nullptr);

        if (assetId != nullptr)
        {
            node.setProperty ("factory", -2, nullptr);
            node.setProperty ("protectedAssetId", assetId, nullptr);
            node.setProperty ("cloudProtectedReference", true, nullptr);
        }

        return node;
    }

    // Child order matters to the table below, which reaches the layer as child 0 and the source as
    // child 1. Schema 33 is accepted, while a row below shows 34 refused.
    static juce::ValueTree zunorPreset()
    {
        juce::ValueTree root ("ZUNORIUM_PRESET");
        root.setProperty ("schema", 33, nullptr);
        root.setProperty ("cloudFormat", 1, nullptr);
        root.appendChild (juce::ValueTree ("LAYER"), nullptr);
        root.appendChild (source (0), nullptr);
        return root;
    }

    // The source sits in the scene and not under the root, so changes that add sources here have
    // to go through getChild (0).
    static juce::ValueTree shepardPreset()
    {
        juce::ValueTree root ("ZUNORIUM_PRESET");
        root.setProperty ("schema", 31, nullptr);
        root.setProperty ("workspace", "shepard", nullptr);
        root.setProperty ("cloudFormat", 1, nullptr);
        juce::ValueTree scene ("SHEPARD_SCENE");
        scene.appendChild (source (0), nullptr);
        root.appendChild (scene, nullptr);
        return root;
    }

    test::ScratchProfile profile { "zunor-hydrate-" };
    juce::MemoryBlock glassBytes;
};

TEST_F (CloudHydrationTest, TreesPassOnlyWithinTheLimitsOfAPortablePreset)
{
    using Change = std::function<void (juce::ValueTree&)>;

    // Each row builds its own tree with make and then alters it with change, so no row sees the
    // edits of another.
    struct Case
    {
        const char* what;
        std::function<juce::ValueTree()> make;
        Change change;
        const char* failure; // nullptr: hydrates
    };

    // Appends a chain of nodes, each one inside the last. ValueTree copies share their node, so
    // appending through the local handle grows the caller's tree, while reassigning the handle
    // moves down one level. Depth 32 puts the last node 32 levels below the root and still
    // hydrates; 33 does not.
    const auto nestedBelow = [] (juce::ValueTree& root, int depth)
    {
        auto node = root;

        for (int i = 0; i < depth; ++i)
        {
            juce::ValueTree child ("NODE");
            node.appendChild (child, nullptr);
            node = child;
        }
    };

    // Counts include what the maker already put in. Nine sources are source 0 plus ids 1 to 8,
    // which a plain preset accepts and a scene refuses. The 10,001 nodes are the root, its layer,
    // its source and 9998 added ones. Schema "31" as text is refused although the number 31
    // passes, so the type counts as well as the value.
    const Case cases[] {
        { "zunor preset", zunorPreset, [] (auto&) {}, nullptr },
        { "Vedazar preset", shepardPreset, [] (auto&) {}, nullptr },
        { "schema 34", zunorPreset, [] (auto& t) { t.setProperty ("schema", 34, nullptr); }, "This Cloud preset needs a newer compatible Zunorium" },
        { "schema as text", zunorPreset, [] (auto& t) { t.setProperty ("schema", "31", nullptr); }, "This Cloud preset needs a newer compatible Zunorium" },
        { "no cloud format", zunorPreset, [] (auto& t) { t.removeProperty ("cloudFormat", nullptr); }, "This Cloud preset needs a newer compatible Zunorium" },
        { "another root", [] { return juce::ValueTree ("SHEPARD_SCENE"); }, [] (auto&) {}, "This Cloud preset needs a newer compatible Zunorium" },
        { "unknown workspace", zunorPreset, [] (auto& t) { t.setProperty ("workspace", "lab", nullptr); }, "Unknown Cloud preset workspace" },
        { "a source inside a layer", zunorPreset, [] (auto& t) { t.getChild (0).appendChild (source (5), nullptr); },
          "Cloud preset contains too many or misplaced sources" },
        { "a source with a child", zunorPreset, [] (auto& t) { t.getChild (1).appendChild (juce::ValueTree ("X"), nullptr); },
          "Cloud preset contains too many or misplaced sources" },
        { "nine sources", zunorPreset, [] (auto& t) { for (int i = 1; i < 9; ++i) t.appendChild (source (i), nullptr); }, nullptr },
        { "ten sources", zunorPreset, [] (auto& t) { for (int i = 1; i < 10; ++i) t.appendChild (source (i), nullptr); },
          "Cloud preset contains too many or misplaced sources" },
        { "nine Vedazar sources", shepardPreset, [] (auto& t) { for (int i = 1; i < 9; ++i) t.getChild (0).appendChild (source (i), nullptr); },
          "Cloud preset contains too many or misplaced sources" },
        { "a MIDI map", zunorPreset, [] (auto& t) { t.appendChild (juce::ValueTree ("MIDI_MAP"), nullptr); },
          "Cloud presets must contain only their shared workspace" },
        { "stored scenes", zunorPreset, [] (auto& t) { t.getChild (0).appendChild (juce::ValueTree ("SCENE_ANCHORS"), nullptr); },
          "Cloud presets must contain only their shared workspace" },
        { "a Vedazar scene in a zunor preset", zunorPreset, [] (auto& t) { t.appendChild (juce::ValueTree ("SHEPARD_SCENE"), nullptr); },
          "Cloud presets must contain only their shared workspace" },
        { "a second child of a Vedazar root", shepardPreset, [] (auto& t) { t.appendChild (juce::ValueTree ("LAYER"), nullptr); },
          "Cloud presets must contain only their shared workspace" },
        { "32 levels", zunorPreset, [&] (auto& t) { nestedBelow (t, 32); }, nullptr },
        { "33 levels", zunorPreset, [&] (auto& t) { nestedBelow (t, 33); }, "Cloud preset structure exceeds the safety limit" },
        { "10,001 nodes", zunorPreset, [] (auto& t) { for (int i = 0; i < 9998; ++i) t.appendChild (juce::ValueTree ("N"), nullptr); },
          "Cloud preset structure exceeds the safety limit" },
        { "an installed texture", zunorPreset, [] (auto& t) { t.appendChild (source (1, "glass"), nullptr); }, nullptr },
        { "an unknown texture", zunorPreset, [] (auto& t) { t.appendChild (source (1, "velvet"), nullptr); },
          "Install the matching Zunor factory textures before loading this preset" },
        { "a listed texture not installed", zunorPreset, [] (auto& t) { t.appendChild (source (1, "ember"), nullptr); },
          "Required factory texture is unavailable or exceeds the portable limit" },
    };

    for (const auto& c : cases)
    {
        auto tree = c.make();
        c.change (tree);
        const auto result = Client::hydrate (tree);
        // Success is turned into an empty string, so one comparison covers both the outcome and
        // the wording, and the row's name is printed when they differ.
        EXPECT_EQ (result.failed() ? result.getErrorMessage().toStdString() : std::string(),
                   c.failure != nullptr ? c.failure : "") << c.what;
    }
}

TEST_F (CloudHydrationTest, TextureReferencesBecomeTheInstalledBytes)
{
    for (const auto isShepard : { false, true })
    {
        auto tree = isShepard ? shepardPreset() : zunorPreset();
        // A second handle on the same nodes, not a copy. It is read again after hydrate, so this
        // test also requires the tree to be changed in place.
        auto scope = isShepard ? tree.getChild (0) : tree;
        scope.appendChild (source (1, "glass"), nullptr);
        ASSERT_TRUE (Client::hydrate (tree).wasOk());

        // The reference was appended last, so it is the last child in either form.
        const auto hydrated = scope.getChild (scope.getNumChildren() - 1);
        // The bytes are stored under a different property name in each form. getBinaryData returns
        // null for a value that is not binary, hence the assertion before it is dereferenced.
        const auto* audio = hydrated[isShepard ? "audio" : "sourceAudio"].getBinaryData();
        ASSERT_NE (audio, nullptr);
        EXPECT_EQ (*audio, glassBytes);
        // Hydration drops the flag but keeps the asset id, so the source still tells which texture
        // it uses.
        EXPECT_FALSE (hydrated.hasProperty ("cloudProtectedReference"));
        EXPECT_EQ (hydrated["protectedAssetId"].toString(), "glass");
    }
}
} // namespace
} // namespace zunor::cloud
