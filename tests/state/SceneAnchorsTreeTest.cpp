/*
 * Pins down how writeSceneAnchors moves the audio of a project tree and its anchored states into
 * one pool of numbered payloads, and how readSceneAnchors puts it back. Small builders make the
 * trees, and writtenTree writes one and sends it through JUCE's binary format before it is read.
 * The success tests look at the pool and its references and then read back. Two tables of failures
 * each spoil one input and expect an exact message and an unchanged tree. A plain tree may hold 85
 * payloads, one made by extended() 101.
 */
#include "state/SceneAnchorsTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace zunor
{
namespace
{
// Messages are compared whole, so a test tells which check refused the input and, where an input
// breaks several rules, which one is reported. New wording in the reader or writer has to be
// matched here.
constexpr const char* nestedText = "Nested scene-anchor tables are unsupported.";
constexpr const char* treeMediaText = "Scene source payloads exceed the combined budget or contain invalid media.";
constexpr const char* anchorMediaText = "Anchored media exceed the combined portable budget.";
constexpr const char* invalidAnchorText = "Invalid nested scene anchor.";
constexpr const char* oversizedText = "Unsupported or oversized scene-anchor table.";
constexpr const char* missingMediaText = "A current source refers to missing pooled media.";
constexpr const char* poolBudgetText = "Pooled scene sources exceed the portable budget.";
constexpr const char* invalidPayloadText = "Invalid pooled source payload.";
constexpr const char* invalidBlobText = "Invalid pooled source record.";
constexpr const char* anchorReferencesText = "An anchored state has invalid source references.";
constexpr const char* anchorSlotText = "Duplicate or invalid scene anchor slot.";
constexpr const char* anchorRecordText = "Invalid scene anchor record.";
constexpr const char* unusedText = "The scene media pool contains unused payloads.";
constexpr const char* tablesText = "Invalid scene-anchor/media tables.";

// Distinct bytes for distinct tags, quick to make at any size.
juce::MemoryBlock payload (int tag, std::size_t size = 4096)
{
    juce::MemoryBlock bytes (size);
    // The fill alone repeats every 256 tags: tag 1 gives 48, and tag 257 gives 9520, which is 48
    // again as a byte.
    bytes.fillWith (static_cast<juce::uint8> (tag * 37 + 11));
    // The tag in front keeps such blocks apart. The min stops the copy at the end of a block
    // shorter than an int.
    std::memcpy (bytes.getData(), &tag, std::min (sizeof (tag), size));
    return bytes;
}

// A source directly under the project keeps its audio in "sourceAudio", while the nested one in
// shepardState uses "audio". Empty bytes still set the property, so tests that want only a
// reference remove it first.
juce::ValueTree zunorSource (int id, const juce::MemoryBlock& bytes)
{
    juce::ValueTree source ("SOURCE");
    source.setProperty ("id", id, nullptr);
    source.setProperty ("factory", -1, nullptr);
    source.setProperty ("sourceName", "Recording " + juce::String (id), nullptr);
    source.setProperty ("sourceAudio", bytes, nullptr);
    return source;
}

// FINISH goes in first, so whatever is added later starts at child 1. The damage case that walks
// down to a nested source by index counts on that.
juce::ValueTree projectTree (int schema = 31)
{
    juce::ValueTree tree ("ZUNORIUM_PRESET");
    tree.setProperty ("schema", schema, nullptr);
    tree.setProperty ("engine", "zunor-native-1", nullptr);
    tree.appendChild (juce::ValueTree ("FINISH"), nullptr);
    return tree;
}

// Sources get ids 0, 1, 2 in list order. They start at 0 again in each project and are separate
// from the pool ids the writer gives to payloads.
juce::ValueTree projectWith (const std::vector<juce::MemoryBlock>& sources, int schema = 31)
{
    auto tree = projectTree (schema);

    for (std::size_t i = 0; i < sources.size(); ++i)
        tree.appendChild (zunorSource (static_cast<int> (i), sources[i]), nullptr);

    return tree;
}

// A Vedazar state: its sources sit inside the scene child and embed "audio".
juce::ValueTree shepardState (const juce::MemoryBlock& bytes)
{
    // The root stays a project tree, because an anchored state whose root is a bare SHEPARD_SCENE
    // is refused on writing and on reading.
    auto tree = projectTree();
    tree.setProperty ("workspace", "shepard", nullptr);
    juce::ValueTree scene ("SHEPARD_SCENE");
    juce::ValueTree source ("SOURCE");
    source.setProperty ("id", 0, nullptr);
    source.setProperty ("audio", bytes, nullptr);
    scene.appendChild (source, nullptr);
    tree.appendChild (scene, nullptr);
    return tree;
}

// A tree with a Vedazar comparison context, which may hold an empty anchor
// table and the larger pool.
juce::ValueTree extended (juce::ValueTree tree)
{
    // A ValueTree is a handle to a shared node, so this edits the caller's tree as well as
    // returning it. The schema counts as much as the child added next.
    tree.setProperty ("schema", 32, nullptr);
    tree.appendChild (juce::ValueTree ("SHEPARD_CURRENT_CONTEXT"), nullptr);
    return tree;
}

juce::MemoryBlock serialise (const juce::ValueTree& tree)
{
    // The binary form keeps value types and the order of properties, so comparing it catches
    // changes that isEquivalentTo can pass over.
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// Every tree travels as the host and preset files carry it.
juce::ValueTree roundTrip (const juce::ValueTree& tree)
{
    const auto bytes = serialise (tree);
    // Reading builds new nodes, so the result shares nothing with the tree passed in and can be
    // edited without touching it.
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

// Keeps state and name at the same pair of indices. A slot that was not set holds an invalid tree
// and an empty name, which stands for no anchor.
struct Anchors
{
    SceneAnchorTrees trees;
    SceneAnchorNames names;

    // Returns the object itself so that calls can be chained. The workspace must be 0 or 1 and the
    // slot 0 to 3, and setting a slot twice keeps the later state.
    Anchors& with (int workspace, int slot, juce::ValueTree tree, juce::String name = "Scene")
    {
        trees[static_cast<std::size_t> (workspace)][static_cast<std::size_t> (slot)] = std::move (tree);
        names[static_cast<std::size_t> (workspace)][static_cast<std::size_t> (slot)] = std::move (name);
        return *this;
    }
};

// Writes, then hands back what a reader would get from the stored bytes.
juce::ValueTree writtenTree (juce::ValueTree tree, const Anchors& anchors)
{
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a refused
    // write the tree is still handed back, and the checks in the test go on with it.
    const auto result = writeSceneAnchors (tree, anchors.trees, anchors.names);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return roundTrip (tree);
}

// Finds sources at any depth, each node before its children and children in order. Those of the
// current sound therefore come before those inside the anchor table, which the writer puts behind
// them.
std::vector<juce::ValueTree> sourcesIn (const juce::ValueTree& tree)
{
    std::vector<juce::ValueTree> found;
    // A std::function, because the lambda has to call itself by name. It captures by reference to
    // reach both visit and found.
    std::function<void (const juce::ValueTree&)> visit = [&] (const juce::ValueTree& node) {
        if (node.hasType ("SOURCE"))
            found.push_back (node);

        for (const auto& child : node)
            visit (child);
    };
    visit (tree);
    return found;
}

// Gives an invalid tree when there is no pool. Otherwise the result is a handle into the tree, so
// edits through it reach that tree even though the parameter is const.
juce::ValueTree mediaOf (const juce::ValueTree& tree)
{
    return tree.getChildWithName ("ANCHOR_MEDIA");
}

// The shape the reader wants: an int id, binary data and no children. References are matched by
// this id and not by position, as the test with id 85 in a pool of one record shows.
juce::ValueTree blob (int id, const juce::var& data)
{
    juce::ValueTree node ("BLOB");
    node.setProperty ("id", id, nullptr);
    node.setProperty ("data", data, nullptr);
    return node;
}

//==============================================================================
TEST (SceneAnchorsTree, SharedAudioIsOnePayloadWithThreeReferencesAndReadsBackEverywhere)
{
    // The same 64 KiB goes in three times: in the current sound, in a project anchor and in a
    // Vedazar anchor. Equal content must end up as one record with id 0, whichever property held
    // it.
    const auto audio = payload (1, 65536);
    const auto anchors = Anchors().with (0, 0, projectWith ({ audio }), "Intro").with (1, 2, shepardState (audio), "Lift");
    const auto written = writtenTree (projectWith ({ audio }), anchors);

    const auto media = mediaOf (written);
    ASSERT_EQ (media.getNumChildren(), 1);
    EXPECT_EQ (static_cast<int> (media.getProperty ("version")), 1);
    EXPECT_EQ (static_cast<int> (media.getChild (0).getProperty ("id")), 0);
    EXPECT_EQ (*media.getChild (0).getProperty ("data").getBinaryData(), audio);

    const auto references = sourcesIn (written);
    ASSERT_EQ (references.size(), 3u);

    for (const auto& source : references)
    {
        // The embedded bytes have to be gone, since the reader refuses a current source that holds
        // both its payload and a reference. Direct sources get "sourceAudioRef", nested ones
        // "audioRef".
        EXPECT_FALSE (source.hasProperty ("sourceAudio"));
        EXPECT_FALSE (source.hasProperty ("audio"));
        const auto& ref = source.getProperty (source.hasProperty ("sourceAudioRef") ? "sourceAudioRef" : "audioRef");
        // The type is checked apart from the value, because the text "0" would convert to 0 as
        // well and the reader refuses a reference given as text.
        EXPECT_TRUE (ref.isInt());
        EXPECT_EQ (static_cast<int> (ref), 0);
    }

    auto tree = written;
    Anchors read;
    const auto result = readSceneAnchors (tree, read.trees, read.names);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    // Reading takes both tables out and puts the bytes back under their old property names, so the
    // result matches a freshly built project.
    EXPECT_FALSE (tree.getChildWithName ("SCENE_ANCHORS").isValid());
    EXPECT_FALSE (mediaOf (tree).isValid());
    EXPECT_TRUE (tree.isEquivalentTo (projectWith ({ audio })));
    EXPECT_TRUE (read.trees[0][0].isEquivalentTo (projectWith ({ audio })));
    EXPECT_TRUE (read.trees[1][2].isEquivalentTo (shepardState (audio)));
    EXPECT_EQ (read.names[0][0], "Intro");
    EXPECT_EQ (read.names[1][2], "Lift");

    // The other six of the eight slots must come out empty.
    for (int w = 0; w < 2; ++w)
        for (int s = 0; s < 4; ++s)
            if (! ((w == 0 && s == 0) || (w == 1 && s == 2)))
            {
                EXPECT_FALSE (read.trees[static_cast<std::size_t> (w)][static_cast<std::size_t> (s)].isValid());
                EXPECT_TRUE (read.names[static_cast<std::size_t> (w)][static_cast<std::size_t> (s)].isEmpty());
            }
}

TEST (SceneAnchorsTree, DistinctPayloadsGetIndicesInTreeOrderAndAnchorsFollowSlotOrder)
{
    // The anchors are given out of order, but with() files them by index, so workspace 0 slot 3
    // comes before workspace 1 slot 0. Payloads 1 and 2 of the tree get ids 0 and 1, payload 3 of
    // the first anchor gets 2, its repeated payload 1 adds no record, and payload 4 gets 3.
    const auto written = writtenTree (projectWith ({ payload (1), payload (2) }),
                                      Anchors()
                                          .with (1, 0, projectWith ({ payload (4) }), "Vedazar A")
                                          .with (0, 3, projectWith ({ payload (3), payload (1) }), "Zunor D"));

    const auto media = mediaOf (written);
    ASSERT_EQ (media.getNumChildren(), 4);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (static_cast<int> (media.getChild (i).getProperty ("id")), i);
        EXPECT_EQ (*media.getChild (i).getProperty ("data").getBinaryData(), payload (i + 1));
    }

    const auto table = written.getChildWithName ("SCENE_ANCHORS");
    ASSERT_EQ (table.getNumChildren(), 2);
    EXPECT_EQ (static_cast<int> (table.getChild (0).getProperty ("workspace")), 0);
    EXPECT_EQ (static_cast<int> (table.getChild (0).getProperty ("slot")), 3);
    EXPECT_EQ (static_cast<int> (table.getChild (1).getProperty ("workspace")), 1);
    // The tables are the last two children, anchors before media.
    EXPECT_EQ (written.indexOf (table), written.getNumChildren() - 2);
    EXPECT_EQ (written.indexOf (media), written.getNumChildren() - 1);
}

TEST (SceneAnchorsTree, NamesAreCutTo128CharactersOnWritingAndReading)
{
    const auto longName = juce::String::repeatedString ("n", 200);
    auto written = writtenTree (projectTree(), Anchors().with (0, 1, projectTree(), longName));
    const auto record = written.getChildWithName ("SCENE_ANCHORS").getChild (0);
    EXPECT_EQ (record.getProperty ("name").toString().length(), 128);

    // Puts all 200 characters back into the stored record, so that the reader has to do the cut
    // itself. getChild returns a handle into written, so setting the property there is enough.
    written.getChildWithName ("SCENE_ANCHORS").getChild (0).setProperty ("name", longName, nullptr);
    Anchors read;
    ASSERT_TRUE (readSceneAnchors (written, read.trees, read.names).wasOk());
    EXPECT_EQ (read.names[0][1], longName.substring (0, 128));
}

TEST (SceneAnchorsTree, ATreeWithoutAnchorsOrContextIsWrittenAndReadUnchanged)
{
    auto tree = projectWith ({ payload (1) });
    const auto before = serialise (tree);
    // With no anchors and no context there is nothing to pool, so the audio stays embedded and no
    // byte may change.
    ASSERT_TRUE (writeSceneAnchors (tree, {}, {}).wasOk());
    EXPECT_EQ (serialise (tree), before);

    tree = roundTrip (tree);
    // Copies the handle and not the nodes. The == below asks whether tree still points to the same
    // node, and the bytes tell whether that node was edited.
    const auto original = tree;
    Anchors read;
    // A leftover entry shows that the reader clears its outputs even when the tree has no tables
    // to read.
    read.with (0, 0, projectTree(), "stale");
    ASSERT_TRUE (readSceneAnchors (tree, read.trees, read.names).wasOk());
    EXPECT_EQ (tree, original);
    EXPECT_EQ (serialise (tree), before);
    EXPECT_FALSE (read.trees[0][0].isValid());
    EXPECT_TRUE (read.names[0][0].isEmpty());
}

TEST (SceneAnchorsTree, AVedazarContextAloneStillPoolsTheTreeIntoBothTables)
{
    auto tree = extended (projectWith ({ payload (1) }));
    // The same audio now sits in the tree's own source and inside the context, so two sources must
    // share one record.
    tree.getChildWithName ("SHEPARD_CURRENT_CONTEXT").appendChild (shepardState (payload (1)), nullptr);

    const auto written = writtenTree (tree, {});
    const auto table = written.getChildWithName ("SCENE_ANCHORS");
    ASSERT_TRUE (table.isValid());
    EXPECT_EQ (table.getNumChildren(), 0);
    EXPECT_EQ (mediaOf (written).getNumChildren(), 1);
    EXPECT_EQ (sourcesIn (written).size(), 2u);

    auto read = written;
    Anchors anchors;
    ASSERT_TRUE (readSceneAnchors (read, anchors.trees, anchors.names).wasOk());
    // tree shares its nodes with the handle given to writtenTree, so this also fails if the writer
    // edits those nodes in place.
    EXPECT_TRUE (read.isEquivalentTo (tree));
}

// Pool indices 85 to 100 exist only in a tree with a Vedazar context.
TEST (SceneAnchorsTree, PoolIndex85IsAcceptedOnlyInAnExtendedTree)
{
    for (const bool isExtended : { false, true })
    {
        SCOPED_TRACE (isExtended ? "extended" : "plain");
        auto tree = projectTree();
        auto source = zunorSource (0, {});
        // Only the reference may stay, as a current source with both a payload and a reference is
        // refused.
        source.removeProperty ("sourceAudio", nullptr);
        source.setProperty ("sourceAudioRef", 85, nullptr);
        tree.appendChild (source, nullptr);

        if (isExtended)
            tree = extended (tree);

        // The tables are made by hand, because the writer numbers payloads from 0 and would give
        // this single one the id 0.
        juce::ValueTree anchors ("SCENE_ANCHORS");
        anchors.setProperty ("version", 1, nullptr);
        juce::ValueTree record ("ANCHOR");
        record.setProperty ("workspace", 0, nullptr);
        record.setProperty ("slot", 0, nullptr);
        record.setProperty ("name", "A", nullptr);
        // A plain tree needs at least one anchor. This one has no audio, so the pool id is the
        // only thing that can be refused.
        record.appendChild (projectTree(), nullptr);
        anchors.appendChild (record, nullptr);
        juce::ValueTree media ("ANCHOR_MEDIA");
        media.setProperty ("version", 1, nullptr);
        media.appendChild (blob (85, payload (9)), nullptr);
        tree.appendChild (anchors, nullptr);
        tree.appendChild (media, nullptr);
        tree = roundTrip (tree);

        Anchors read;
        const auto result = readSceneAnchors (tree, read.trees, read.names);

        if (isExtended)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (*sourcesIn (tree).front().getProperty ("sourceAudio").getBinaryData(), payload (9));
        }
        else
        {
            // The plain range is 0 to 84, which makes 85 the first id past it.
            EXPECT_EQ (result.getErrorMessage(), invalidPayloadText);
        }
    }
}

// The writer may give 101 indices, but a plain tree is read with 85: it must
// not write what it could not open again.
TEST (SceneAnchorsTree, APlainTreeOfMoreThan85PayloadsIsRefusedAndAnExtendedOneReadsBack)
{
    std::vector<juce::MemoryBlock> sources;

    // Tags 0 to 85 make 86 distinct payloads, one more than a plain tree may hold. At 16 bytes
    // each they stay far from the byte budget.
    for (int i = 0; i < 86; ++i)
        sources.push_back (payload (i, 16));

    auto plain = projectWith (sources);
    const auto before = serialise (plain);
    Anchors anchors;
    anchors.with (0, 0, projectTree());
    EXPECT_EQ (writeSceneAnchors (plain, anchors.trees, anchors.names).getErrorMessage(), treeMediaText);
    EXPECT_EQ (serialise (plain), before);

    // The braces pick the vector constructor that takes two iterators, so this is the first 85
    // payloads, the most a plain tree may hold.
    auto eightyFive = projectWith ({ sources.begin(), sources.begin() + 85 });
    auto written = writtenTree (eightyFive, anchors);
    Anchors read;
    EXPECT_TRUE (readSceneAnchors (written, read.trees, read.names).wasOk());

    // The same 86 payloads pass once the tree is extended, so the refusal above came from the kind
    // of tree and not from the payloads.
    auto wide = writtenTree (extended (projectWith (sources)), anchors);
    EXPECT_EQ (mediaOf (wide).getNumChildren(), 86);
    ASSERT_TRUE (readSceneAnchors (wide, read.trees, read.names).wasOk());
    EXPECT_TRUE (wide.isEquivalentTo (extended (projectWith (sources))));
}

//==============================================================================
struct WriteFailure
{
    const char* label;
    // Trees and anchors come from functions that run inside the loop, so a payload near 149 MiB
    // exists only while its own case runs.
    std::function<juce::ValueTree()> tree;
    std::function<Anchors()> anchors;
    const char* message;
};

TEST (SceneAnchorsTree, RefusedWritesLeaveTheTreeUnchanged)
{
    // A valid anchor without audio: it makes the writer pool even a plain tree, and it leaves the
    // tree as the only thing that can be wrong.
    const auto oneAnchor = [] { return Anchors().with (0, 0, projectTree()); };
    // The audio property is present but holds no bytes, which counts as invalid media and not as a
    // source without audio.
    const auto emptyBytes = [] {
        auto tree = projectTree();
        tree.appendChild (zunorSource (0, {}), nullptr);
        return tree;
    };
    // firstTag keeps lists apart. Tags 0 to 100 in the tree and 500 in the anchor share no
    // payload, so 101 + 1 makes 102 distinct ones.
    const auto many = [] (int count, int firstTag) {
        std::vector<juce::MemoryBlock> sources;

        for (int i = 0; i < count; ++i)
            sources.push_back (payload (firstTag + i, 16));

        return sources;
    };
    // Past the budget on its own, so nothing of it is ever hashed.
    const auto overBudget = [] (int tag) { return payload (tag, static_cast<std::size_t> (scenePoolByteLimit) + 1u); };
    // Together with one payload of 4096 bytes this makes limit - 4095 + 4096, which is limit + 1:
    // a single byte too many.
    const auto toBudget = [] (int tag) { return payload (tag, static_cast<std::size_t> (scenePoolByteLimit) - 4095u); };

    const std::vector<WriteFailure> cases {
        { "tree already has anchors",
          [] {
              auto tree = projectTree();
              tree.appendChild (juce::ValueTree ("SCENE_ANCHORS"), nullptr);
              return tree;
          },
          oneAnchor, nestedText },
        { "tree already has media",
          [] {
              // Extended, because the context gives the writer a reason to pool although this case
              // passes no anchors.
              auto tree = extended (projectTree());
              tree.appendChild (juce::ValueTree ("ANCHOR_MEDIA"), nullptr);
              return tree;
          },
          [] { return Anchors(); }, nestedText },
        { "empty payload in the tree", emptyBytes, oneAnchor, treeMediaText },
        { "text payload in the tree",
          [] {
              auto tree = projectTree();
              auto source = zunorSource (0, payload (1));
              // Replaces the bytes with a string, so the property exists but holds no binary data.
              source.setProperty ("sourceAudio", "not audio", nullptr);
              tree.appendChild (source, nullptr);
              return tree;
          },
          oneAnchor, treeMediaText },
        { "anchor is not a project tree", [] { return projectTree(); },
          [] { return Anchors().with (1, 1, juce::ValueTree ("SHEPARD_SCENE")); }, invalidAnchorText },
        { "anchor carries tables",
          [] { return projectTree(); },
          [] {
              // An empty ANCHOR_MEDIA child is enough for a refusal, even with no payload in it.
              auto nested = projectTree();
              nested.appendChild (juce::ValueTree ("ANCHOR_MEDIA"), nullptr);
              return Anchors().with (0, 2, nested);
          },
          invalidAnchorText },
        { "empty payload in an anchor", [] { return projectTree(); },
          [emptyBytes] { return Anchors().with (0, 1, emptyBytes()); }, anchorMediaText },
        { "a 102nd payload in an anchor", [many] { return extended (projectWith (many (101, 0))); },
          [many] { return Anchors().with (1, 3, projectWith (many (1, 500))); }, anchorMediaText },
        { "past 149 MiB in the tree", [overBudget] { return projectWith ({ overBudget (1) }); }, oneAnchor,
          treeMediaText },
        { "past 149 MiB with an anchor", [] { return projectWith ({ payload (1) }); },
          [toBudget] { return Anchors().with (0, 0, projectWith ({ payload (1), toBudget (2) })); }, anchorMediaText },
    };

    for (const auto& failure : cases)
    {
        SCOPED_TRACE (failure.label);
        auto tree = failure.tree();
        // Both handles share one node, so an edit in place would show in original too. That is why
        // the bytes are saved as well.
        const auto original = tree;
        const auto before = serialise (tree);
        const auto anchors = failure.anchors();

        EXPECT_EQ (writeSceneAnchors (tree, anchors.trees, anchors.names).getErrorMessage(), failure.message);
        EXPECT_EQ (tree, original);
        EXPECT_EQ (serialise (tree), before);
    }
}

TEST (SceneAnchorsTree, A101stPayloadIsWritten)
{
    std::vector<juce::MemoryBlock> sources;

    for (int i = 0; i < 100; ++i)
        sources.push_back (payload (i, 16));

    // The tree's 100 payloads take ids 0 to 99, so the anchor's payload gets 100, the highest id
    // an extended tree may use.
    const auto anchors = Anchors().with (0, 0, projectWith ({ payload (100) }));
    const auto written = writtenTree (extended (projectWith (sources)), anchors);
    EXPECT_EQ (static_cast<int> (mediaOf (written).getChild (100).getProperty ("id")), 100);
}

TEST (SceneAnchorsTree, PooledPayloadsOfExactly149MiBAreRead)
{
    auto tree = writtenTree (projectWith ({ payload (1) }), Anchors().with (0, 0, projectTree()));
    // limit - 4096 plus the 4096 bytes already in the pool is exactly the limit, which must still
    // be read. One byte more is among the refused reads below.
    const auto rest = static_cast<std::size_t> (scenePoolByteLimit) - 4096u;
    mediaOf (tree).appendChild (blob (1, payload (2, rest)), nullptr);
    // Some source has to name the new record, or the reader refuses the pool for an unused
    // payload.
    auto source = zunorSource (1, {});
    source.removeProperty ("sourceAudio", nullptr);
    source.setProperty ("sourceAudioRef", 1, nullptr);
    tree.appendChild (source, nullptr);
    tree = roundTrip (tree);

    Anchors read;
    const auto result = readSceneAnchors (tree, read.trees, read.names);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    // The source was added behind both tables and is still the last child once the reader has
    // taken them out.
    EXPECT_EQ (tree.getChild (tree.getNumChildren() - 1).getProperty ("sourceAudio").getBinaryData()->getSize(), rest);
}

//==============================================================================
// Edits a valid written tree into one the reader must refuse.
struct ReadFailure
{
    const char* label;
    // Edits the tree in place through its handle. An edit may break more than one rule, and
    // message is the one the reader has to report.
    std::function<void (juce::ValueTree&)> damage;
    const char* message;
};

TEST (SceneAnchorsTree, RefusedReadsLeaveTheTreeUnchangedAndTheOutputsEmpty)
{
    const auto anchorsOf = [] (juce::ValueTree& tree) { return tree.getChildWithName ("SCENE_ANCHORS"); };
    // The record is valid on its own, so only the number of records or the slot it takes can get
    // it refused.
    const auto addAnchor = [] (juce::ValueTree& tree, int workspace, int slot) {
        juce::ValueTree record ("ANCHOR");
        record.setProperty ("workspace", workspace, nullptr);
        record.setProperty ("slot", slot, nullptr);
        record.setProperty ("name", "Extra", nullptr);
        record.appendChild (projectTree(), nullptr);
        tree.getChildWithName ("SCENE_ANCHORS").appendChild (record, nullptr);
    };

    // The edits count on the tree built in the loop below: pool ids 0 and 1, anchor child 0 for
    // workspace 0 slot 1, and anchor child 1 for workspace 1 slot 2.
    const std::vector<ReadFailure> cases {
        { "anchors without media", [] (juce::ValueTree& t) { t.removeChild (mediaOf (t), nullptr); }, tablesText },
        { "two media tables", [] (juce::ValueTree& t) { t.appendChild (mediaOf (t).createCopy(), nullptr); },
          tablesText },
        { "anchor table version 2", [=] (juce::ValueTree& t) { anchorsOf (t).setProperty ("version", 2, nullptr); },
          oversizedText },
        { "media version as a double",
          [] (juce::ValueTree& t) { mediaOf (t).setProperty ("version", 1.0, nullptr); }, oversizedText },
        { "no anchor in a plain tree", [=] (juce::ValueTree& t) { anchorsOf (t).removeAllChildren (nullptr); },
          oversizedText },
        { "nine anchors",
          [=] (juce::ValueTree& t) {
              // 2 + 7 makes nine records for eight slots. All seven take the same slot, yet the
              // size message is expected, so the count has to be checked before the slots.
              for (int i = 0; i < 7; ++i)
                  addAnchor (t, 0, 0);
          },
          oversizedText },
        { "86 payloads in a plain tree",
          [] (juce::ValueTree& t) {
              // 2 + 84 makes 86 records, the new ones with ids 2 to 85. Id 85 is out of range and
              // no source names the new records, but the count is what must be reported.
              for (int i = 0; i < 84; ++i)
                  mediaOf (t).appendChild (blob (i + 2, payload (i + 20, 8)), nullptr);
          },
          oversizedText },
        { "a record that is not a blob",
          [] (juce::ValueTree& t) { mediaOf (t).appendChild (juce::ValueTree ("SOURCE"), nullptr); }, invalidBlobText },
        { "a blob with a text id",
          [] (juce::ValueTree& t) { mediaOf (t).getChild (0).setProperty ("id", "0", nullptr); }, invalidBlobText },
        { "a blob with a child",
          [] (juce::ValueTree& t) { mediaOf (t).getChild (0).appendChild (juce::ValueTree ("X"), nullptr); },
          invalidBlobText },
        { "a blob id used twice", [] (juce::ValueTree& t) { mediaOf (t).appendChild (blob (0, payload (5)), nullptr); },
          invalidPayloadText },
        { "a negative blob id", [] (juce::ValueTree& t) { mediaOf (t).appendChild (blob (-1, payload (5)), nullptr); },
          invalidPayloadText },
        { "an empty payload",
          [] (juce::ValueTree& t) { mediaOf (t).appendChild (blob (2, juce::MemoryBlock()), nullptr); },
          invalidPayloadText },
        { "a text payload", [] (juce::ValueTree& t) { mediaOf (t).getChild (1).setProperty ("data", "abc", nullptr); },
          invalidPayloadText },
        { "payloads past 149 MiB",
          [] (juce::ValueTree& t) {
              // The pool already holds two payloads of 4096 bytes, and 8192 + limit - 8191 is
              // limit + 1. The new record is unused too, so the budget has to be reported first.
              const auto rest = static_cast<std::size_t> (scenePoolByteLimit) - 8191u;
              mediaOf (t).appendChild (blob (2, payload (6, rest)), nullptr);
          },
          poolBudgetText },
        { "the current sound names a missing payload",
          [] (juce::ValueTree& t) { t.getChildWithName ("SOURCE").setProperty ("sourceAudioRef", 7, nullptr); },
          missingMediaText },
        { "the current sound names a payload by text",
          [] (juce::ValueTree& t) { t.getChildWithName ("SOURCE").setProperty ("sourceAudioRef", "0", nullptr); },
          missingMediaText },
        { "the current sound keeps its payload beside the reference",
          [] (juce::ValueTree& t) { t.getChildWithName ("SOURCE").setProperty ("sourceAudio", payload (1), nullptr); },
          missingMediaText },
        { "an anchor without a name",
          [=] (juce::ValueTree& t) { anchorsOf (t).getChild (0).removeProperty ("name", nullptr); }, anchorRecordText },
        { "an anchor with two states",
          [=] (juce::ValueTree& t) { anchorsOf (t).getChild (0).appendChild (projectTree(), nullptr); },
          anchorRecordText },
        { "a record that is not an anchor",
          [=] (juce::ValueTree& t) { anchorsOf (t).appendChild (juce::ValueTree ("BLOB"), nullptr); },
          anchorRecordText },
        { "two anchors for Vedazar slot C", [=] (juce::ValueTree& t) { addAnchor (t, 1, 2); }, anchorSlotText },
        { "workspace 2", [=] (juce::ValueTree& t) { anchorsOf (t).getChild (0).setProperty ("workspace", 2, nullptr); },
          anchorSlotText },
        { "slot 4", [=] (juce::ValueTree& t) { anchorsOf (t).getChild (1).setProperty ("slot", 4, nullptr); },
          anchorSlotText },
        { "an anchored state that is not a project",
          [=] (juce::ValueTree& t) {
              // The record keeps its properties and its single child, so it passes as a record and
              // only the state inside it is wrong.
              auto record = anchorsOf (t).getChild (0);
              record.removeAllChildren (nullptr);
              record.appendChild (juce::ValueTree ("SHEPARD_SCENE"), nullptr);
          },
          anchorReferencesText },
        { "an anchored state with tables of its own",
          [=] (juce::ValueTree& t) {
              // The first getChild (0) is the anchor record, the second the project stored in it.
              anchorsOf (t).getChild (0).getChild (0).appendChild (juce::ValueTree ("SCENE_ANCHORS"), nullptr);
          },
          anchorReferencesText },
        { "an anchored state names a missing payload",
          [=] (juce::ValueTree& t) {
              // The path runs from anchor 1 to its project, then to child 1, the scene behind
              // FINISH, and to the source in it. The pool has ids 0 and 1, so 5 finds nothing.
              anchorsOf (t).getChild (1).getChild (0).getChild (1).getChild (0).setProperty ("audioRef", 5, nullptr);
          },
          anchorReferencesText },
        { "a payload nobody names",
          [] (juce::ValueTree& t) { mediaOf (t).appendChild (blob (2, payload (8)), nullptr); }, unusedText },
    };

    for (const auto& failure : cases)
    {
        SCOPED_TRACE (failure.label);
        // Payload 1 is in the tree and the first anchor, payload 2 in the second, which gives two
        // records and three references. All of it is built again for each case, because the damage
        // edits it in place.
        const auto anchors = Anchors().with (0, 1, projectWith ({ payload (1) })).with (1, 2, shepardState (payload (2)));
        auto damaged = writtenTree (projectWith ({ payload (1) }), anchors);
        failure.damage (damaged);
        // The stream keeps value types, so a version stored as a double or an id stored as text
        // reaches the reader as such.
        auto tree = roundTrip (damaged);
        const auto original = tree;
        const auto before = serialise (tree);

        Anchors read;
        EXPECT_EQ (readSceneAnchors (tree, read.trees, read.names).getErrorMessage(), failure.message);
        EXPECT_EQ (tree, original);
        EXPECT_EQ (serialise (tree), before);

        // A refusal can come late: with slot 4 the first anchor is fine and only the second is
        // wrong, and still neither may be handed back.
        for (const auto& workspace : read.trees)
            for (const auto& anchor : workspace)
                EXPECT_FALSE (anchor.isValid());
    }
}

// An empty anchor table is read only from an extended tree, so without
// anchors only an extended tree gets the tables.
TEST (SceneAnchorsTree, WithoutAnchorsOnlyAnExtendedTreeGetsTheTables)
{
    // Both rounds add the context child and differ only in the schema, so 31 shows that the child
    // alone does not make a tree extended.
    for (const auto schema : { 31, 32 })
    {
        SCOPED_TRACE (schema);
        auto tree = projectWith ({ payload (1) }, schema);
        tree.appendChild (juce::ValueTree ("SHEPARD_CURRENT_CONTEXT"), nullptr);
        const auto original = serialise (tree);
        ASSERT_TRUE (writeSceneAnchors (tree, {}, {}).wasOk());
        EXPECT_EQ (tree.getChildWithName ("SCENE_ANCHORS").isValid(), schema >= 32);

        // At schema 31 the write succeeds without doing anything, and the audio stays embedded.
        if (schema < 32)
            EXPECT_EQ (serialise (tree), original);

        tree = roundTrip (tree);
        Anchors read;
        const auto result = readSceneAnchors (tree, read.trees, read.names);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        // With or without tables, reading must end in the bytes from before the write, the order
        // of properties and children included.
        EXPECT_EQ (serialise (tree), original);
    }
}
} // namespace
} // namespace zunor
