/*
 * Checks how a preset file becomes a library entry, in three stages: checkPresetFileHeader decides
 * whether the file can be indexed, readPresetSummaryTree reads a small summary out of the stream,
 * and readMetadata turns that into name, length, category, tags and flags. The header check
 * reports problems as texts, while the summary reader reports them by returning an invalid tree,
 * which leaves the entry without metadata but also without an error. Most trees are made by hand
 * to sit on either side of a limit. The last suite uses presets saved by a real processor, listed
 * through PresetLibrary and read through a stream that counts the bytes it fetches.
 */
#include "storage/PresetFileMetadata.h"

#include "storage/PresetLibrary.h"
#include "storage/PresetLibraryFixtures.h"
#include "storage/PresetStreamReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace
{
using namespace zunor::librarytest;

const juce::String emptyFile = "This preset is empty or has not finished saving.";
const juce::String oversized = "This preset exceeds the 160 MB limit.";
const juce::String notAPreset = "This file is not a Zunorium preset.";
const juce::String linked = "Linked files are not indexed; copy the preset into this folder.";
const juce::String unreadable = "This preset cannot be read.";
const juce::String noScene = "This preset has no Vedazar scene.";

// 160 * 1024 * 1024 bytes; a file of exactly this size is still accepted.
constexpr juce::int64 limit = 167772160;

juce::ValueTree node (const char* type, std::initializer_list<std::pair<const char*, juce::var>> properties = {},
                      std::initializer_list<juce::ValueTree> children = {})
{
    juce::ValueTree tree (type);

    for (const auto& [name, value] : properties)
        tree.setProperty (name, value, nullptr);

    for (const auto& child : children)
        tree.appendChild (child, nullptr);

    return tree;
}

// `budget` is the number of nodes the reader may visit, the root included. A refused stream comes
// back as an invalid tree.
juce::ValueTree summaryOf (const juce::MemoryBlock& bytes, int budget = 16384)
{
    juce::MemoryInputStream in (bytes, false);
    return zunor::readPresetSummaryTree (in, 0, budget);
}

// Goes through the serialised bytes, so the reader meets the same format as in a file.
juce::ValueTree summaryOf (const juce::ValueTree& tree)
{
    return summaryOf (bytesOfTree (tree));
}

// A chain of `levels` nodes, the root at the top.
juce::ValueTree chain (int levels)
{
    auto bottom = node ("LEVEL");

    // The root and the first LEVEL are not made here, so the loop runs levels - 2 times: chain
    // (17) is the root, 15 wrapping nodes and the bottom one.
    for (int i = 1; i < levels - 1; ++i)
        bottom = node ("LEVEL", {}, { bottom });

    return node ("ZUNORIUM_PRESET", {}, { bottom });
}

// A root, eight branches and leaves below them, `total` nodes in all.
juce::ValueTree wide (int total)
{
    auto root = node ("ZUNORIUM_PRESET");
    // The root and the eight branches account for nine nodes.
    const auto leaves = total - 9;

    for (int b = 0; b < 8; ++b)
    {
        auto branch = node ("BRANCH");

        // Deals the leaves out in turn: branch 0 takes leaves 0, 8, 16 and so on. For wide (16384)
        // the 16,375 leaves give seven branches 2047 each and the last 2046. The tree is only
        // three levels deep, so the node budget is what decides, not the depth.
        for (int i = b; i < leaves; i += 8)
            branch.appendChild (node ("L"), nullptr);

        root.appendChild (branch, nullptr);
    }

    return root;
}

class PresetFileMetadataTest : public testing::Test
{
protected:
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // Fills an entry in the order that readMetadata relies on: the name from the file first, as
    // the fallback when the preset offers none, then the header check, because an entry with an
    // error is not read any further.
    zunor::PresetLibraryEntry entryFor (const juce::File& preset, bool shepard) const
    {
        zunor::PresetLibraryEntry entry;
        entry.file = preset;
        entry.name = preset.getFileNameWithoutExtension();
        entry.error = zunor::checkPresetFileHeader (preset);
        entry.readMetadata (shepard);
        return entry;
    }

    // Overwrites the same Tree.zunor on each call, which is why "Tree" is the name expected
    // wherever the preset's own name must not be used.
    zunor::PresetLibraryEntry entryFor (const juce::ValueTree& tree, bool shepard = false) const
    {
        return entryFor (writeTree (file ("Tree.zunor"), tree), shepard);
    }

    // Has to stay above `folder`, which is created inside it; everything below it is deleted when
    // the test ends.
    ScratchRoots roots;
    juce::File folder = roots.folder ("presets");
};

TEST_F (PresetFileMetadataTest, TheHeaderCheckSaysWhyAFileCannotBeIndexed)
{
    auto notZeroTerminated = presetMagic();
    // Byte 15 is the zero that ends the 15 letters of the root's type. Without it the type could
    // go on, as it does in ZUNORIUM_PRESETS below, which has an S in that place.
    static_cast<char*> (notZeroTerminated.getData())[15] = 'X';

    struct Case
    {
        const char* name;
        juce::File preset;
        // An empty text means that the file can be indexed.
        juce::String error;
    };

    const Case cases[] {
        { "empty", writeBytes (file ("Empty.zunor"), {}), emptyFile },
        { "at the size limit", writeSparse (file ("Limit.zunor"), limit, presetMagic()), {} },
        { "one byte over", writeSparse (file ("Over.zunor"), limit + 1, presetMagic()), oversized },
        { "magic without its zero", writeBytes (file ("Open.zunor"), notZeroTerminated), notAPreset },
        { "shorter than the magic", writeBytes (file ("Short.zunor"), { "ZUNOR", 5 }), notAPreset },
        { "a valid root", writeTree (file ("Root.zunor"), node ("ZUNORIUM_PRESET")), {} },
        { "another tree", writeTree (file ("Other.zunor"), node ("ZUNORIUM_PRESETS")), notAPreset },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zunor::checkPresetFileHeader (c.preset), c.error) << c.name;

    // Root.zunor was written by the table above and passed there, so only the link itself can be
    // the reason for the refusal.
    const auto link = file ("Link.zunor");
    ASSERT_TRUE (file ("Root.zunor").createSymbolicLink (link, true));
    EXPECT_EQ (zunor::checkPresetFileHeader (link), linked);

    // Neither a folder nor a pipe in a preset's place is opened for long.
    ASSERT_TRUE (file ("Folder.zunor").createDirectory().wasOk());
    EXPECT_EQ (zunor::checkPresetFileHeader (file ("Folder.zunor")), unreadable);
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a check
    // that simply opened the file would hang this test instead of failing it. Mode 0600 lets the
    // owner read it, which rules out permissions as the cause.
    ASSERT_EQ (::mkfifo (file ("Pipe.zunor").getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (zunor::checkPresetFileHeader (file ("Pipe.zunor")), emptyFile);
}

TEST_F (PresetFileMetadataTest, TheSummaryReaderStopsAtItsLimitsAndKeepsOnlySmallSummaryValues)
{
    // The deepest node may lie 16 levels below the root; the 17th is refused.
    EXPECT_TRUE (summaryOf (chain (17)).isValid());
    EXPECT_FALSE (summaryOf (chain (18)).isValid());
    // Here the whole default budget of 16,384 nodes is used up, and one more node fails the entire
    // summary.
    EXPECT_TRUE (summaryOf (wide (16384)).isValid());
    EXPECT_FALSE (summaryOf (wide (16385)).isValid());

    // Values up to 32,768 bytes in all (marker, text, zero) are kept.
    const auto root = node ("ZUNORIUM_PRESET",
                            { { "presetName", juce::String::repeatedString ("n", 32766) },
                              { "libraryTags", juce::String::repeatedString ("t", 32767) },
                              { "libraryCategory", "Kept" },
                              { "sourceName", "not a summary property" },
                              { "duration", juce::var (juce::MemoryBlock (16)) } });
    // With marker and zero the name takes 32,766 + 2 = 32,768 bytes and just fits, while the tags
    // take one more and are dropped. A dropped value does not fail the summary: the reader has to
    // land exactly behind it, or the category that follows would be lost.
    const auto summary = summaryOf (root);

    ASSERT_TRUE (summary.isValid());
    EXPECT_EQ (summary["presetName"].toString().length(), 32766);
    EXPECT_FALSE (summary.hasProperty ("libraryTags"));
    EXPECT_EQ (summary["libraryCategory"].toString(), "Kept");
    EXPECT_FALSE (summary.hasProperty ("sourceName"));
    EXPECT_FALSE (summary.hasProperty ("duration")); // a binary value is never decoded
}

TEST_F (PresetFileMetadataTest, TheSummaryReaderRefusesBrokenStreams)
{
    const auto good = bytesOfTree (node ("ZUNORIUM_PRESET", { { "presetName", "Rise" } }, { node ("LAYER") }));
    ASSERT_TRUE (summaryOf (good).isValid());

    // Works on a fresh copy, so each stream below has one damaged byte and is otherwise good.
    const auto withByte = [&] (std::size_t at, std::uint8_t value)
    {
        auto bytes = good;
        static_cast<std::uint8_t*> (bytes.getData())[at] = value;
        return bytes;
    };

    // Offsets into "ZUNORIUM_PRESET\0", count 1, "presetName\0", value count 6, ...
    const auto propertyCount = std::size_t { 16 };
    // A count is stored as one byte giving its length, with the sign in the top bit, and then that
    // many bytes. Count 1 therefore takes 2 bytes and "presetName" with its zero 11, which puts
    // the value's count at offset 29 and the 6 itself at 30. Those six bytes are the marker,
    // "Rise" and a zero.
    const auto valueCount = std::size_t { 16 + 2 + 11 };

    // The missing byte is the layer's child count of 0, which a read past the end would also
    // yield, so the reader must notice the end itself.
    EXPECT_FALSE (summaryOf (juce::MemoryBlock (good.getData(), good.getSize() - 1)).isValid()) << "cut short";
    EXPECT_FALSE (summaryOf (withByte (0, 0)).isValid()) << "empty type name";
    // The low seven bits announce five bytes, more than an int can hold.
    EXPECT_FALSE (summaryOf (withByte (propertyCount, 0x85)).isValid()) << "five-byte count";
    // Claims 127 bytes where only 16 are left in the stream.
    EXPECT_FALSE (summaryOf (withByte (valueCount + 1, 0x7f)).isValid()) << "value past the end";
    // The top bit turns the count of 6 into -6.
    EXPECT_FALSE (summaryOf (withByte (valueCount, 0x81)).isValid()) << "negative value count";

    // A 128th name character without a zero.
    EXPECT_TRUE (summaryOf (node (juce::String::repeatedString ("N", 127).toRawUTF8())).isValid());
    EXPECT_FALSE (summaryOf (node (juce::String::repeatedString ("N", 128).toRawUTF8())).isValid());

    // `good` consists of the root and one LAYER, so the budget runs out at the child.
    int budget = 1;
    juce::MemoryInputStream in (good, false);
    EXPECT_FALSE (zunor::readPresetSummaryTree (in, 0, budget).isValid()) << "two nodes on a budget of one";
}

TEST_F (PresetFileMetadataTest, MetadataComesFromTheSummaryFields)
{
    const auto name150 = juce::String::repeatedString ("x", 150);
    // The spaces are trimmed before the cut to 100 characters. The other way round, two of the 100
    // would be spaces and only 98 letters would remain.
    const auto cloud = entryFor (node ("ZUNORIUM_PRESET", { { "cloudFormat", 1 }, { "presetName", "  " + name150 + "  " } }));
    EXPECT_EQ (cloud.name, name150.substring (0, 100));

    // The preset's own name counts only when cloudFormat is a proper whole number such as 1. Zero,
    // a text, a boolean and a number far beyond the range of an int all leave the file's name in
    // place.
    for (const auto& notCloud : { juce::var (0), juce::var ("1"), juce::var (1.0e90), juce::var (true) })
        EXPECT_EQ (entryFor (node ("ZUNORIUM_PRESET", { { "cloudFormat", notCloud }, { "presetName", name150 } })).name, "Tree")
            << notCloud.toString();

    const auto tagged = entryFor (node ("ZUNORIUM_PRESET", { { "libraryCategory", juce::String::repeatedString ("c", 70) },
                                                             { "libraryTags", "dark\n\nslow" } }));
    // Longer categories are cut to 64 characters, not refused.
    EXPECT_EQ (tagged.category, juce::String::repeatedString ("c", 64));
    // The empty line between two tags is kept as an empty tag, whereas an empty text as a whole
    // gives no tags, not a single empty one.
    EXPECT_EQ (tagged.tags, juce::StringArray ({ "dark", "", "slow" }));
    EXPECT_TRUE (entryFor (node ("ZUNORIUM_PRESET", { { "libraryTags", "" } })).tags.isEmpty());

    // Lengths from 1 to 120 seconds are taken, both ends included, and others become 0. NaN needs
    // its own case because it compares false with every number, so a test for "too small or too
    // large" would let it through.
    const std::pair<juce::var, double> lengths[] {
        { 0.5, 0.0 }, { 1.0, 1.0 }, { 120.0, 120.0 }, { 121.0, 0.0 },
        { std::numeric_limits<double>::quiet_NaN(), 0.0 }, { std::numeric_limits<double>::infinity(), 0.0 },
    };

    for (const auto& [duration, seconds] : lengths)
        EXPECT_EQ (entryFor (node ("ZUNORIUM_PRESET", { { "duration", duration } })).seconds, seconds)
            << static_cast<double> (duration);
}

TEST_F (PresetFileMetadataTest, OnlyActiveLayersMakeAPresetPulsed)
{
    const auto pulse = [] (double amount) { return node ("EFFECT", { { "id", "pulse" }, { "amount", amount } }); };

    struct Case
    {
        const char* what;
        // The list refers to nodes that live as long as the table initialised with them, so a Case
        // must not be kept beyond this test.
        std::initializer_list<juce::ValueTree> layers;
        bool pulsed;
    };

    // A layer counts when it is enabled, not muted and holds the "pulse" effect with an amount
    // above 0. As soon as an enabled layer is soloed, unsoloed ones stop counting; a disabled
    // layer's solo has no such effect, so the pulsed layer beside it still counts.
    const Case cases[] {
        { "a pulsed layer", { node ("LAYER", {}, { pulse (0.4) }) }, true },
        { "a pulse of amount 0", { node ("LAYER", {}, { pulse (0.0) }) }, false },
        { "another effect", { node ("LAYER", {}, { node ("EFFECT", { { "id", "drive" }, { "amount", 1.0 } }) }) }, false },
        { "a muted pulsed layer", { node ("LAYER", { { "mute", true } }, { pulse (0.4) }) }, false },
        { "a disabled pulsed layer", { node ("LAYER", { { "enabled", false } }, { pulse (0.4) }) }, false },
        { "a soloed plain layer beside an unsoloed pulsed one",
          { node ("LAYER", { { "solo", true } }), node ("LAYER", {}, { pulse (0.4) }) }, false },
        { "a disabled soloed layer beside a pulsed one",
          { node ("LAYER", { { "enabled", false }, { "solo", true } }), node ("LAYER", {}, { pulse (0.4) }) }, true },
        { "a Vedazar pulse outside the Vedazar workspace", { node ("LAYER", {}, { node ("PULSE", { { "amount", 0.2 } }) }) }, false },
    };

    for (const auto& c : cases)
    {
        auto root = node ("ZUNORIUM_PRESET");

        // A node can have only one parent, so a copy goes into the root and the table keeps its
        // own.
        for (const auto& layer : c.layers)
            root.appendChild (layer.createCopy(), nullptr);

        EXPECT_EQ (entryFor (root).pulsed, c.pulsed) << c.what;
    }
}

TEST_F (PresetFileMetadataTest, AnAiSourceNamesItsModelAndPromptAsTexts)
{
    // The 33 nested arrays are valid JSON and come after a proper model and prompt, so their depth
    // alone makes that case fail.
    const auto nested = juce::String::repeatedString ("[", 33) + juce::String::repeatedString ("]", 33);
    const std::pair<juce::String, bool> cases[] {
        { R"({"model": "texture-model", "prompt": "a rising swell"})", true },
        { R"({"model": "texture-model", "prompt": 4})", false },
        { R"({"model": "texture-model"})", false },
        { R"({"model": "m", "prompt": "p", "deep": )" + nested + "}", false },
        { R"({"model": "m", "prompt": "p",})", false },
        { {}, false },
    };

    for (const auto& [provenance, ai] : cases)
        EXPECT_EQ (entryFor (node ("ZUNORIUM_PRESET", {}, { node ("SOURCE", { { "provenanceJson", provenance } }) })).aiSource, ai)
            << provenance;
}

TEST_F (PresetFileMetadataTest, TheVedazarWorkspaceReadsItsScene)
{
    // The length differs from the root's 30 seconds, so 12 can only have come from the scene. Its
    // pulse is a PULSE node and its source uses "provenance", where the zunor tests above use an
    // EFFECT and "provenanceJson".
    const auto scene = node ("SHEPARD_SCENE",
                             { { "captureSeconds", 12.0 }, { "libraryCategory", "Endless" }, { "cloudFormat", 1 } },
                             { node ("LAYER", {}, { node ("PULSE", { { "amount", 0.2 } }) }),
                               node ("SOURCE", { { "provenance", R"({"model": "m", "prompt": "p"})" } }) });
    const auto entry = entryFor (node ("ZUNORIUM_PRESET", { { "duration", 30.0 } }, { scene }), true);

    EXPECT_EQ (entry.error, juce::String());
    EXPECT_EQ (entry.seconds, 12.0);
    EXPECT_EQ (entry.category, "Endless");
    EXPECT_TRUE (entry.pulsed);
    EXPECT_TRUE (entry.aiSource);

    const auto sceneless = entryFor (node ("ZUNORIUM_PRESET", { { "duration", 30.0 } }), true);
    EXPECT_EQ (sceneless.error, noScene);
    // The root's 30 seconds are not used as a substitute when the scene is missing.
    EXPECT_EQ (sceneless.seconds, 0.0);

    // An entry that already carries an error is left as it is.
    zunor::PresetLibraryEntry failed;
    // The file still holds the preset without a scene, so reading it again would replace the error
    // with noScene.
    failed.file = file ("Tree.zunor");
    failed.error = emptyFile;
    failed.readMetadata (true);
    EXPECT_EQ (failed.error, emptyFile);
}

TEST_F (PresetFileMetadataTest, ABrokenSummaryGivesNoMetadataAndNoError)
{
    // One node over the budget. In the stream the root's properties come before its children, so
    // the category is passed well before the reader gives up, and it must still not reach the
    // entry.
    auto tree = wide (16385);
    tree.setProperty ("libraryCategory", "Lost", nullptr);
    const auto entry = entryFor (tree);

    EXPECT_EQ (entry.error, juce::String());
    EXPECT_EQ (entry.name, "Tree");
    EXPECT_EQ (entry.category, juce::String());
}

class ProcessorPresetMetadataTest : public PresetFileMetadataTest
{
protected:
    // Shared by the suite: audio imported in one test stays in the processor and is embedded by
    // later saves as well.
    static void SetUpTestSuite() { presets = std::make_unique<ProcessorPresets>(); }
    static void TearDownTestSuite() { presets.reset(); }

    static inline std::unique_ptr<ProcessorPresets> presets;
};

TEST_F (ProcessorPresetMetadataTest, PresetsOfBothWorkspacesListWithTheirOwnFields)
{
    // Each library gets a folder of its own, so the count of one entry shows that nothing else is
    // listed.
    const auto zunorFolder = roots.folder ("Zunor");
    const auto vedazarFolder = roots.folder ("Vedazar");
    presets->saveZunor (zunorFolder.getChildFile ("Night Rise.zunor"), 12.5, "Risers", "dark\nslow");
    presets->saveShepard (vedazarFolder.getChildFile ("Endless.zunor"), 24.0, "Endless", "wide");

    zunor::PresetLibrary zunorLibrary (zunorFolder, {}, false);
    // Stops the test before [0] is used on an empty list.
    ASSERT_EQ (zunorLibrary.getEntries().size(), 1u);
    const auto& zunorEntry = zunorLibrary.getEntries()[0];

    EXPECT_EQ (zunorEntry.error, juce::String());
    EXPECT_EQ (zunorEntry.name, "Night Rise");
    EXPECT_NEAR (zunorEntry.seconds, 12.5, 1.0e-6);
    EXPECT_EQ (zunorEntry.category, "Risers");
    EXPECT_EQ (zunorEntry.tags, juce::StringArray ({ "dark", "slow" }));

    zunor::PresetLibrary vedazarLibrary (vedazarFolder, {}, true);
    ASSERT_EQ (vedazarLibrary.getEntries().size(), 1u);
    const auto& shepardEntry = vedazarLibrary.getEntries()[0];

    EXPECT_EQ (shepardEntry.error, juce::String());
    EXPECT_EQ (shepardEntry.name, "Endless");
    EXPECT_NEAR (shepardEntry.seconds, 24.0, 1.0e-6);
    EXPECT_EQ (shepardEntry.category, "Endless");
    EXPECT_EQ (shepardEntry.tags, juce::StringArray ({ "wide" }));

    // A zunor preset has no scene of its own to list in the Vedazar library.
    EXPECT_EQ (entryFor (zunorFolder.getChildFile ("Night Rise.zunor"), true).error, noScene);
}

TEST_F (ProcessorPresetMetadataTest, EmbeddedAudioIsSkippedBySeeking)
{
    // Comes before the save so that the recording is in the preset; the size check then proves
    // that it is, as the limit on fetched bytes would mean little for a small file.
    presets->importLongSource (roots.folder ("audio").getChildFile ("Long.wav"), 20);
    const auto preset = presets->saveZunor (file ("Long.zunor"), 20.0, "Long");
    ASSERT_GT (preset.getSize(), 5'000'000);

    zunor::PresetFileStream stream (preset);
    int budget = 16384;
    const auto summary = zunor::readPresetSummaryTree (stream, 0, budget);

    // Also fails for an invalid tree, so a reader that gave up early could not pass by having
    // fetched little.
    ASSERT_TRUE (summary.hasType ("ZUNORIUM_PRESET"));
    EXPECT_EQ (summary["libraryCategory"].toString(), "Long");
    EXPECT_LT (stream.getBytesFetched(), 256 * 1024);
}
} // namespace
