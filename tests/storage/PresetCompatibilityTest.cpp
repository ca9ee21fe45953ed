/*
 * Checks the verdict that checkPresetCompatibility gives for a preset file, a workspace and the
 * newest schema the caller supports, using files really written to a scratch folder. The tests
 * build a juce::ValueTree, serialise it through the fixtures' write helpers, and compare status,
 * message, schema and loadable with fixed expectations. Damaged, oversized and deeply nested files
 * follow, and last come presets saved by a real processor, where the scanner is also run directly
 * on the stream. Message texts are compared letter by letter, so rewording one in the checker
 * means changing it here.
 */
#include "storage/PresetCompatibility.h"

#include "storage/PresetLibraryFixtures.h"
#include "storage/PresetStreamReading.h"

#include <gtest/gtest.h>

namespace
{
using namespace zunor::librarytest;

const juce::String invalidHeader = "Preset header is invalid; original file retained.";

// A root whose "schema" is written in the given form, and what it holds.
juce::ValueTree presetRoot (const juce::var& schema, const juce::String& workspace = {}, bool scene = false)
{
    juce::ValueTree root ("ZUNORIUM_PRESET");
    root.setProperty ("schema", schema, nullptr);

    // Left out altogether for an empty text, so the plain zunor cases carry no such property.
    if (workspace.isNotEmpty())
        root.setProperty ("workspace", workspace, nullptr);

    // The binary value comes before the optional scene in the stream, so the scanner has to step
    // over exactly its 4096 bytes to find SHEPARD_SCENE and the true end of the tree.
    juce::ValueTree layer ("LAYER");
    layer.setProperty ("sourceAudio", juce::var (juce::MemoryBlock (4096)), nullptr);
    root.appendChild (layer, nullptr);

    if (scene)
        root.appendChild (juce::ValueTree ("SHEPARD_SCENE"), nullptr);

    return root;
}

class PresetCompatibilityTest : public testing::Test
{
protected:
    // Calls without a name replace the same Check.zunor, so a file has to be checked before the
    // next one is written.
    juce::File write (const juce::ValueTree& tree, const juce::String& name = "Check.zunor") const
    {
        return writeTree (folder.getChildFile (name), tree);
    }

    // Declared before `folder`, whose initialiser uses it; its destructor deletes the whole
    // scratch folder after each test.
    ScratchRoots roots;
    juce::File folder = roots.folder ("Library");
};

TEST_F (PresetCompatibilityTest, TellsWhetherThisVersionCanLoadAPreset)
{
    struct Case
    {
        const char* what;
        juce::ValueTree tree;
        int workspace;
        const char* status;
        // An empty text means that the message is not compared for this case.
        juce::String message;
        int schema;
        bool loadable;
    };

    // Workspace 0 is zunor, 1 is Vedazar and -1 accepts either. Only whole numbers above 0 count
    // as a schema: 31 as a 64-bit integer is read, while 33.0 and "33" are refused and report
    // schema 0. A wrong workspace still reports the schema that was read. Being newer wins over
    // the workspace: schema 40 marked "shepard" gives "newer" in workspace 0, not
    // "wrongWorkspace".
    const Case cases[] {
        { "newer", presetRoot (34), 0, "newer", "Requires a newer Zunorium version (schema 34).", 34, false },
        { "current", presetRoot (33), 0, "current", "Current preset schema; native load validates the complete sound.", 33, true },
        { "older", presetRoot (12), 0, "older",
          "Older preset schema; native load upgrades in memory and preserves the original file.", 12, true },
        { "a 64-bit schema", presetRoot (juce::int64 { 31 }), -1, "older", {}, 31, true },
        { "a double schema", presetRoot (33.0), 0, "invalid", invalidHeader, 0, false },
        { "a text schema", presetRoot ("33"), 0, "invalid", invalidHeader, 0, false },
        { "schema 0", presetRoot (0), 0, "invalid", invalidHeader, 0, false },
        { "no schema", presetRoot ({}), 0, "invalid", invalidHeader, 0, false },
        { "a Vedazar preset in the zunor workspace", presetRoot (33, "shepard", true), 0, "wrongWorkspace",
          "Open this preset in the Vedazar workspace.", 33, false },
        { "a Vedazar preset in any workspace", presetRoot (33, "shepard", true), -1, "current", {}, 33, true },
        { "a Vedazar preset in its workspace", presetRoot (31, "shepard", true), 1, "older", {}, 31, true },
        { "no scene in the Vedazar workspace", presetRoot (33), 1, "wrongWorkspace", "This preset has no Vedazar scene.", 33, false },
        { "a newer Vedazar preset", presetRoot (40, "shepard", true), 0, "newer",
          "Requires a newer Zunorium version (schema 40).", 40, false },
        { "another root", juce::ValueTree ("ZUNORIUM_PRESETS"), 0, "invalid", invalidHeader, 0, false },
        { "a workspace that is no text", [] { auto t = presetRoot (33); t.setProperty ("workspace", 1, nullptr); return t; }(),
          0, "invalid", invalidHeader, 0, false },
    };

    for (const auto& c : cases)
    {
        const auto verdict = zunor::checkPresetCompatibility (write (c.tree), c.workspace, 33);

        EXPECT_EQ (verdict.status, c.status) << c.what;

        if (c.message.isNotEmpty())
            EXPECT_EQ (verdict.message, c.message) << c.what;

        EXPECT_EQ (verdict.schema, c.schema) << c.what;
        EXPECT_EQ (verdict.loadable, c.loadable) << c.what;
        EXPECT_TRUE (verdict.fullValidationRequired) << c.what;
    }
}

TEST_F (PresetCompatibilityTest, OnlyExactlyOneWellFormedTreeInAPresetFilePasses)
{
    const auto good = zunor::librarytest::bytesOfTree (presetRoot (33));
    ASSERT_EQ (zunor::checkPresetCompatibility (writeBytes (folder.getChildFile ("Good.zunor"), good), 0, 33).status, "current");

    auto trailing = good;
    trailing.append ("\0", 1);
    // The lost byte is the layer's child count of 0. JUCE streams also return 0 when read past
    // their end, so the cut only shows if the scanner watches the length itself.
    const juce::MemoryBlock cut (good.getData(), good.getSize() - 1);
    const auto link = folder.getChildFile ("Link.zunor");
    // The link leads to the file that has just passed, so the refusal comes from its being a link
    // and not from its contents.
    ASSERT_TRUE (folder.getChildFile ("Good.zunor").createSymbolicLink (link, true));

    // Good.bin holds the same bytes as Good.zunor, so the name alone decides. Huge.zunor is 160 *
    // 1024 * 1024 + 1 bytes long, one more than the limit.
    const std::pair<const char*, juce::File> invalid[] {
        { "one trailing byte", writeBytes (folder.getChildFile ("Trailing.zunor"), trailing) },
        { "cut short", writeBytes (folder.getChildFile ("Cut.zunor"), cut) },
        { "empty", writeBytes (folder.getChildFile ("Empty.zunor"), {}) },
        { "not a preset name", writeBytes (folder.getChildFile ("Good.bin"), good) },
        { "a link", link },
        { "over 160 MB", writeSparse (folder.getChildFile ("Huge.zunor"), 167772161, good) },
    };

    for (const auto& [what, file] : invalid)
    {
        const auto verdict = zunor::checkPresetCompatibility (file, 0, 33);
        EXPECT_EQ (verdict.status, "invalid") << what;
        EXPECT_EQ (verdict.message, invalidHeader) << what;
        EXPECT_TRUE (verdict.fullValidationRequired) << what;
    }

    // An absent file has a status and message of its own, so a caller can tell it from a damaged
    // preset.
    const auto missing = zunor::checkPresetCompatibility (folder.getChildFile ("Missing.zunor"), 0, 33);
    EXPECT_EQ (missing.status, "missing");
    EXPECT_EQ (missing.message, "Preset unavailable. Reconnect its drive.");
    EXPECT_TRUE (missing.fullValidationRequired);

    // Workspaces outside -1 to 1 and a supported schema of 0 are refused although the file is
    // good. The status is "invalid" again, so only the message tells these from a bad header.
    for (const auto& [workspace, supported] : { std::pair { 2, 33 }, std::pair { -2, 33 }, std::pair { 0, 0 } })
    {
        const auto target = zunor::checkPresetCompatibility (folder.getChildFile ("Good.zunor"), workspace, supported);
        EXPECT_EQ (target.status, "invalid");
        EXPECT_EQ (target.message, "Invalid compatibility target.");
    }
}

TEST_F (PresetCompatibilityTest, TheScanStopsAtItsLimits)
{
    // 32 levels below the root pass, 33 do not.
    const auto nested = [] (int levels)
    {
        juce::ValueTree bottom ("LEVEL");

        // The bottom node is already one level, so nested (32) wraps it 31 times. A ValueTree is a
        // reference-counted handle: the assignment makes `bottom` refer to the new parent and
        // copies no nodes.
        for (int i = 1; i < levels; ++i)
        {
            juce::ValueTree above ("LEVEL");
            above.appendChild (bottom, nullptr);
            bottom = above;
        }

        auto root = presetRoot (33);
        root.appendChild (bottom, nullptr);
        return root;
    };

    EXPECT_EQ (zunor::checkPresetCompatibility (write (nested (32)), 0, 33).status, "current");
    EXPECT_EQ (zunor::checkPresetCompatibility (write (nested (33)), 0, 33).status, "invalid");

    auto crowded = presetRoot (33);

    // Together with "schema" the root then holds 258 properties.
    for (int i = 0; i < 257; ++i)
        crowded.setProperty ("p" + juce::String (i), i, nullptr);

    EXPECT_EQ (zunor::checkPresetCompatibility (write (crowded), 0, 33).status, "invalid");

    auto longName = presetRoot (33);
    longName.setProperty (juce::String::repeatedString ("n", 512), 1, nullptr);
    EXPECT_EQ (zunor::checkPresetCompatibility (write (longName), 0, 33).status, "invalid");
}

class ProcessorPresetCompatibilityTest : public PresetCompatibilityTest
{
protected:
    // One processor serves the whole suite, so its settings, scene and imported audio carry over
    // from one test to the next.
    static void SetUpTestSuite() { presets = std::make_unique<ProcessorPresets>(); }
    static void TearDownTestSuite() { presets.reset(); }

    static inline std::unique_ptr<ProcessorPresets> presets;
};

TEST_F (ProcessorPresetCompatibilityTest, PresetsTheProcessorSavesAreLoadableInTheirOwnWorkspace)
{
    // Has to come before the save, which embeds what the layer holds at that moment. The audio is
    // 20 * 48000 * 2 * 3 = 5,760,000 bytes.
    presets->importLongSource (roots.folder ("audio").getChildFile ("Long.wav"), 20);
    const auto zunorPreset = presets->saveZunor (folder.getChildFile ("Long.zunor"), 40.0);
    const auto shepardPreset = presets->saveShepard (folder.getChildFile ("Endless.zunor"), 16.0);

    const auto zunorVerdict = zunor::checkPresetCompatibility (zunorPreset, 0, 33);
    EXPECT_EQ (zunorVerdict.status, "current"); // longer than 30 seconds
    EXPECT_TRUE (zunorVerdict.loadable);
    EXPECT_EQ (zunor::checkPresetCompatibility (zunorPreset, 1, 33).message, "This preset has no Vedazar scene.");

    const auto shepardVerdict = zunor::checkPresetCompatibility (shepardPreset, 1, 33);
    EXPECT_TRUE (shepardVerdict.loadable) << shepardVerdict.message;
    EXPECT_EQ (zunor::checkPresetCompatibility (shepardPreset, 0, 33).message, "Open this preset in the Vedazar workspace.");

    // The embedded recording is skipped, never read.
    zunor::PresetFileStream stream (zunorPreset);
    zunor::PresetHeaderScan scan (stream, stream.getTotalLength());
    // Gives the fetch limit below its meaning: a small preset could stay under 262,144 bytes even
    // if it were read whole.
    ASSERT_GT (scan.totalLength, 5'000'000);
    EXPECT_TRUE (scan.scanNode (0));
    // Ending exactly at the total length shows that the file is one whole tree with nothing after
    // it.
    EXPECT_EQ (stream.getPosition(), scan.totalLength);
    EXPECT_LT (stream.getBytesFetched(), 256 * 1024);

    // Compared as text on one line, so the order in which the properties are written counts as
    // well as their values.
    EXPECT_EQ (juce::JSON::toString (zunorVerdict.toVar(), true),
               R"({"status": "current", "message": "Current preset schema; native load validates the complete sound.", )"
               R"("schema": 33, "loadable": true, "fullValidationRequired": true})");
}
} // namespace
