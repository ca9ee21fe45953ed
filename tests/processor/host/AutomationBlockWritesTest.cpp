/*
 * Compares two ways of putting automation values into a sound: the bridge's block write, which
 * updates a kept copy, and its full write into a fresh copy of the same source. After parameters,
 * controllers or expression have moved, a BlockCopy writes its copy, builds the fresh one and
 * compares the two bit for bit, tone tables included. The write's return value is checked in some
 * tests as well, since it tells whether the copy was left alone, changed in place or made again.
 * Other tests cover which values get published and that the block path neither allocates nor
 * locks.
 */
#include "processor/host/AutomationBridge.h"

#include "processor/host/AutomationBridgeFixture.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"
#include "support/SoundPointLists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace
{
using namespace zunor;
using namespace zunor::test;

// Settings made in zeroed memory: assignments write members and leave the
// padding between them alone, so two such copies assigned from one source
// hold the same bytes wherever their values agree.
class ZeroedSettings
{
public:
    ZeroedSettings()
    {
        // The memory is cleared before the object is constructed in it; clearing it afterwards
        // would wipe the members' starting values.
        std::memset (storage, 0, sizeof (storage));
        settings = new (storage) RenderSettings;
        // Room for the curves is taken up front, so that assigning a sound with full curves later
        // needs no new memory. The allocation test at the end depends on this.
        reserveCurveCapacity (*settings);
    }

    // An object made by placement new is not destroyed along with its storage, so its destructor
    // has to be called by hand.
    ~ZeroedSettings() { settings->~RenderSettings(); }

    // A member-by-member copy would keep a pointer into the other object's storage, and both
    // destructors would then run on the same settings.
    ZeroedSettings (const ZeroedSettings&) = delete;
    ZeroedSettings& operator= (const ZeroedSettings&) = delete;

    RenderSettings& get() noexcept { return *settings; }

private:
    // A plain byte array has no alignment of its own to speak of; the alignas makes it fit to hold
    // the settings.
    alignas (RenderSettings) unsigned char storage[sizeof (RenderSettings)];
    RenderSettings* settings = nullptr;
};

// A sound as plain bytes, bit for bit, each point list by its points rather
// than where they are kept.
std::vector<unsigned char> bitsOf (const RenderSettings& settings)
{
    std::vector<unsigned char> bits (sizeof (RenderSettings));
    std::memcpy (bits.data(), &settings, bits.size());
    const auto* base = reinterpret_cast<const unsigned char*> (&settings);

    test::forEachPointList (settings, [&] (const CurvePoints& points) {
        // The list's place inside the struct is also its place in the copied bytes. data() is
        // asked for again on each call because the inserts below may move the vector's memory.
        const auto offset = static_cast<std::size_t> (reinterpret_cast<const unsigned char*> (&points) - base);
        // The list object's own bytes say where its points are kept, which differs between two
        // equal sounds, so they are blanked and the points appended instead.
        std::memset (bits.data() + offset, 0, sizeof (CurvePoints));
        const auto count = points.size();
        const auto* countBytes = reinterpret_cast<const unsigned char*> (&count);
        // The count goes in front of the points, so lists of 2 and 1 points differ from lists of 1
        // and 2 even though the total size is the same.
        bits.insert (bits.end(), countBytes, countBytes + sizeof (count));
        const auto* pointBytes = reinterpret_cast<const unsigned char*> (points.data());
        bits.insert (bits.end(), pointBytes, pointBytes + count * sizeof (CurvePoint));
    });

    return bits;
}

::testing::AssertionResult sameSound (const RenderSettings& a, const ToneTable& aTones, const RenderSettings& b,
                                      const ToneTable& bTones)
{
    // Comparing bits is stricter than comparing floats: 0.0 and -0.0 count as different, while a
    // NaN with the same bits counts as equal.
    const auto aBits = bitsOf (a);
    const auto bBits = bitsOf (b);

    if (aBits.size() != bBits.size())
        return ::testing::AssertionFailure() << "point counts differ";

    for (std::size_t i = 0; i < aBits.size(); ++i)
        if (aBits[i] != bBits[i])
            return ::testing::AssertionFailure() << "byte " << i << " of " << aBits.size() << " differs";

    // Without tones both sides are zero-filled tables, so this check can only fail for a workspace
    // that has them.
    if (std::memcmp (aTones.data(), bTones.data(), sizeof (ToneTable)) != 0)
        return ::testing::AssertionFailure() << "the tone tables differ";

    return ::testing::AssertionSuccess();
}

// One workspace's block copy as the audio thread keeps it between blocks,
// beside what the full write makes of the same source every block.
struct BlockCopy
{
    // Keeps pointers to the source and its tones, not copies, so both must outlive this object.
    // Pass null tones for the Zunor workspace; the writes then get a null tone table too.
    BlockCopy (AutomationBridge& bridgeToUse, int workspaceToUse, const RenderSettings& sourceToUse,
               const ShepardToneArray* tonesToUse)
        : bridge (bridgeToUse), workspace (workspaceToUse), source (&sourceToUse), sourceTones (tonesToUse)
    {
    }

    // Brings the kept copy up to date for one block and returns what the bridge did. Call it after
    // the moves and before matchesFullWrite, which reads the parameters as they are at that
    // moment.
    BlockWrite write (bool timesImposed = false)
    {
        return bridge.writeBlockSettings (*source, generation, workspace, work.get(), sourceTones != nullptr ? tones.data() : nullptr,
                                          sourceTones, timesImposed);
    }

    ::testing::AssertionResult matchesFullWrite()
    {
        auto reference = std::make_unique<ZeroedSettings>();
        // Starts from the source each time, so the reference carries nothing over from earlier
        // blocks, whereas the kept copy may hold anything a past write left behind.
        reference->get() = *source;
        ToneTable referenceTones {};

        if (sourceTones != nullptr)
            referenceTones = toneTableOf (*sourceTones);

        bridge.applyToSettings (reference->get(), workspace, sourceTones != nullptr ? referenceTones.data() : nullptr);
        return sameSound (work.get(), sourceTones != nullptr ? tones : ToneTable {}, reference->get(), referenceTones);
    }

    AutomationBridge& bridge;
    int workspace;
    const RenderSettings* source;
    const ShepardToneArray* sourceTones;
    // Tells the bridge which state of the source the copy was made from. It has to change whenever
    // the source does, even at the same address, or the copy is not made again.
    std::uint64_t generation = 1;
    ZeroedSettings work;
    ToneTable tones {};
};

// A sound whose writes depend on one another: full curves, sends with no
// curve of their own (switched off the layer curve they adopt one), a pattern that is
// not yet sanitised (the step writes repair it) and layer times that the
// duration carries along.
void makeEntangled (RenderSettings& sound)
{
    fillToTheLimit (sound);
    sound.duration = 12.0;

    for (std::size_t n = 0; n < sound.layers.size(); ++n)
    {
        auto& layer = sound.layers[n];
        layer.startSeconds = 0.5f * static_cast<float> (n);
        // Odd layers get an end and even ones 0. Layer 5, for example, starts at 2.5 and ends at
        // 13, already past the duration of 12.
        layer.endSeconds = n % 2 == 0 ? 0.0f : 8.0f + static_cast<float> (n);
        layer.exitFadeSeconds = 0.25f * static_cast<float> (n);
        layer.spatialSends[n % 3].linked = false;
        layer.spatialSends[n % 3].curve.clear();
        // For n = 1 this empties send 2 while send 1 is unlinked and empty and send 0 keeps its
        // full curve, so each layer has a mix of all three.
        layer.spatialSends[(n + 1) % 3].curve.clear();
        // These raw values make a single step write change more than the step it names, because
        // the repair touches the rest of the pattern; the in-place write has to reproduce that
        // too.
        layer.pulsePattern.count = 20;
        layer.pulsePattern.steps[3].mode = 7;
        layer.pulsePattern.steps[4].level = 9.0f;
        layer.pulsePattern.steps[5].tieOffset = 3;
    }
}

// Starts with an entangled sound in both workspaces and the parameters already set from them, so
// the first moves of a test begin from matching values.
class AutomationBlockWritesTest : public AutomationBridgeTest
{
protected:
    AutomationBlockWritesTest()
    {
        makeEntangled (authored);
        makeEntangled (scene);
        // The tones are reset before the table is made from them, so the captured table and the
        // scene agree.
        resetToneLayers (scene.tones);
        const auto table = toneTableOf (scene.tones);
        bridge->captureSettings (authored, zunorWorkspace, nullptr, false);
        bridge->captureSettings (scene, vedazarWorkspace, table.data(), false);
    }

    // Takes a position from 0 to 1, unlike setHostValue, which is given values in the entry's own
    // units, such as 24 for a duration.
    void setNormalised (const char* id, float normalised) { parameter (id).setValueNotifyingHost (normalised); }

    RenderSettings authored;
    ShepardScene scene;
};

//==============================================================================
TEST_F (AutomationBlockWritesTest, BlockCopiesEqualTheFullWriteBlockAfterBlock)
{
    BlockCopy zunor (*bridge, zunorWorkspace, authored, nullptr);
    BlockCopy vedazar (*bridge, vedazarWorkspace, scene, &scene.tones);
    // Channel and controller number come after the id; the blocks below send the same pairs, 0
    // with 21 and 2 with 30.
    learn ("z4.pan", 0, 21);
    learn ("s.layer2.step3.mode", 2, 30);

    // Used twice: first only captured into the parameters while the copy keeps its old source,
    // which counts as moved, and later as the new source itself, which counts as rewritten.
    RenderSettings restored = authored;
    restored.duration = 20.0;
    restored.layers[1].startSeconds = 3.0f;
    restored.grain = 180.0f;

    // One audio block: act makes its moves first, then both workspaces are written and must report
    // these results.
    struct Block
    {
        const char* what;
        std::function<void()> act;
        BlockWrite zunorWrite;
        BlockWrite vedazarWrite;
    };

    // Moved means the copy was changed in place, unchanged that nothing of this workspace moved
    // since its last write, and rewritten that the copy was made again from the source.
    const auto moved = BlockWrite::moved;
    const auto unchanged = BlockWrite::unchanged;
    const auto rewritten = BlockWrite::rewritten;

    // The rows run in order on the same two copies, and each starts from what the previous ones
    // left. Setting grain to 77 gives moved, and the same 77 one row later gives unchanged.
    const std::vector<Block> blocks {
        { "the first block", [] {}, rewritten, rewritten },
        { "nothing moved", [] {}, unchanged, unchanged },
        { "a plain value", [&] { setHostValue ("grain", 77.0f); }, moved, unchanged },
        { "the same value again", [&] { setHostValue ("grain", 77.0f); }, unchanged, unchanged },
        { "a Vedazar layer value", [&] { setHostValue ("s5.gain", -19.0f); }, unchanged, moved },
        { "a tone slot", [&] { setNormalised ("s3.tone.harmonics", 0.9f); }, unchanged, moved },
        { "a step mode sanitises the pattern", [&] { setHostValue ("layer2.step4.mode", 1.0f); }, moved, unchanged },
        { "the step count", [&] { setHostValue ("layer2.patternLength", 3.0f); }, moved, unchanged },
        { "a step level after the count", [&] { setHostValue ("layer2.step16.level", 1.25f); }, moved, unchanged },
        { "the duration carries the layer times", [&] { setHostValue ("duration", 24.0f); }, moved, unchanged },
        { "the duration extension", [&] { setHostValue ("durationExtra", 15.0f); }, moved, unchanged },
        { "a start bounded by the duration", [&] { setHostValue ("z6.start", 29.0f); }, moved, unchanged },
        { "an end that reads its start", [&] { setHostValue ("layer6.endSeconds", 1.0f); }, moved, unchanged },
        { "a Vedazar start and end", [&] { setHostValue ("s2.start", 12.0f); setHostValue ("s.layer2.endSeconds", 5.0f); }, unchanged, moved },
        { "a send off its curve adopts one", [&] { setHostValue ("z2.send3.follow", 0.0f); }, moved, unchanged },
        { "and gives it back", [&] { setHostValue ("z2.send3.follow", 1.0f); }, moved, unchanged },
        { "the resonator off its curve", [&] { setHostValue ("s1.resonator.followCurve", 0.0f); }, unchanged, moved },
        { "a learned controller", [&] { bridge->handleControlChange (0, 21, 100); }, moved, unchanged },
        { "a learned step mode", [&] { bridge->handleControlChange (2, 30, 127); }, unchanged, moved },
        { "expression moves a macro", [&] { bridge->applyExpression (zunorWorkspace, 2, 0.6f); }, moved, unchanged },
        { "several at once", [&] {
              // Gain, step mode and duration move together in one workspace and a pan in the
              // other, so each write has to pick out its own entries from a mixed block.
              setHostValue ("z1.gain", -30.0f);
              setHostValue ("layer1.step1.mode", 1.0f);
              setHostValue ("duration", 9.0f);
              setHostValue ("s8.pan", 0.5f);
          }, moved, moved },
        { "restored by the host", [&] { bridge->captureSettings (restored, zunorWorkspace, nullptr, false); }, moved, unchanged },
        { "a new source", [&] { zunor.source = &restored; zunor.generation = 2; }, rewritten, unchanged },
        { "a new source at the same place", [&] { zunor.generation = 3; }, rewritten, unchanged },
        { "nothing moved at the end", [] {}, unchanged, unchanged },
    };

    for (const auto& block : blocks)
    {
        SCOPED_TRACE (block.what);
        block.act();
        EXPECT_EQ (zunor.write(), block.zunorWrite);
        // Both workspaces are written even when only one has moved, which shows a move leaking
        // into the other.
        EXPECT_EQ (vedazar.write(), block.vedazarWrite);
        EXPECT_TRUE (zunor.matchesFullWrite());
        EXPECT_TRUE (vedazar.matchesFullWrite());
    }
}

// Each entry moved to the ends and the middle of its range, one block each,
// against a sound of default size: every write the grouping misses shows.
TEST_F (AutomationBlockWritesTest, EveryEntryMovedAloneEqualsTheFullWrite)
{
    RenderSettings small;
    ShepardScene smallScene;
    small.duration = 10.0;
    small.layers[3].startSeconds = 2.0f;
    small.layers[3].endSeconds = 7.0f;
    // An unlinked send and, below, an unlinked resonance, both with empty curves, together with an
    // odd step mode, keep the dependent writes in play in an otherwise plain sound.
    small.layers[2].spatialSends[0].linked = false;
    small.layers[2].spatialSends[0].curve.clear();
    smallScene.layers[4].resonance.linked = false;
    smallScene.layers[4].resonance.curve.clear();
    smallScene.layers[1].pulsePattern.steps[2].mode = 5;
    resetToneLayers (smallScene.tones);
    bridge->captureSettings (small, zunorWorkspace, nullptr, false);
    const auto table = toneTableOf (smallScene.tones);
    bridge->captureSettings (smallScene, vedazarWorkspace, table.data(), false);

    BlockCopy zunor (*bridge, zunorWorkspace, small, nullptr);
    BlockCopy vedazar (*bridge, vedazarWorkspace, smallScene, &smallScene.tones);
    // The first write makes the whole copy. Doing it here leaves the loop to test writes into an
    // existing one.
    zunor.write();
    vedazar.write();

    for (const auto& spec : automationCatalog())
    {
        auto* p = parameters.getParameter (spec.id);
        ASSERT_NE (p, nullptr) << spec.id;
        const auto before = p->getValue();

        // The last value puts the entry back where it was, so the next entry is tested from the
        // starting sound and not on top of this one's extremes.
        for (const auto normalised : { 0.0f, 1.0f, 0.5f, before })
        {
            p->setValueNotifyingHost (normalised);
            zunor.write();
            vedazar.write();
            ASSERT_TRUE (zunor.matchesFullWrite()) << spec.id << " at " << normalised;
            ASSERT_TRUE (vedazar.matchesFullWrite()) << spec.id << " at " << normalised;
        }
    }
}

// Several entries at a time, block after block, over the entangled sound.
TEST_F (AutomationBlockWritesTest, RandomMovesEqualTheFullWrite)
{
    BlockCopy zunor (*bridge, zunorWorkspace, authored, nullptr);
    BlockCopy vedazar (*bridge, vedazarWorkspace, scene, &scene.tones);
    const auto& catalog = automationCatalog();
    // The fixed seed repeats the same moves on every run, so a failing block number can be
    // reproduced.
    juce::Random random (40);

    for (int block = 0; block < 150; ++block)
    {
        // Gives 0 to 3 moves, so some blocks move nothing, and the same entry can be drawn twice
        // in one block.
        for (int move = random.nextInt (4); move > 0; --move)
        {
            const auto& spec = catalog[(std::size_t) random.nextInt ((int) catalog.size())];
            parameters.getParameter (spec.id)->setValueNotifyingHost (random.nextFloat());
        }

        zunor.write();
        vedazar.write();
        ASSERT_TRUE (zunor.matchesFullWrite()) << "block " << block;
        ASSERT_TRUE (vedazar.matchesFullWrite()) << "block " << block;
    }
}

// The caller carried the times to an imposed length: a moved time makes the
// copy afresh, other values are still written in place.
TEST_F (AutomationBlockWritesTest, ImposedTimesAreMadeAfreshWhenATimeMoves)
{
    BlockCopy zunor (*bridge, zunorWorkspace, authored, nullptr);
    EXPECT_EQ (zunor.write (true), BlockWrite::rewritten);

    setHostValue ("grain", 120.0f);
    // Grain is not a time, so the flag alone does not force a new copy.
    EXPECT_EQ (zunor.write (true), BlockWrite::moved);
    EXPECT_TRUE (zunor.matchesFullWrite());

    setHostValue ("z2.start", 4.0f);
    EXPECT_EQ (zunor.write (true), BlockWrite::rewritten);
    // Nothing in this test actually stretches the times, so the copy made again must still equal
    // the full write.
    EXPECT_TRUE (zunor.matchesFullWrite());
}

TEST_F (AutomationBlockWritesTest, OnlyMovedEffectiveValuesArePublished)
{
    BlockCopy zunor (*bridge, zunorWorkspace, authored, nullptr);
    zunor.write();
    bridge->publishMovedEffectiveValues (zunor.work.get(), nullptr, nullptr);

    RenderSettings out;
    bridge->readEffectiveValues (out);
    EXPECT_FLOAT_EQ (out.layers[2].gain, zunor.work.get().layers[2].gain);

    // What the block writes did not change is left as published.
    zunor.work.get().master = -40.0f;
    // The master was changed directly in the copy, behind the bridge's back, as a marker.
    // Publishing only what moved carries the gain of -21 and leaves the -40 behind.
    setHostValue ("z3.gain", -21.0f);
    zunor.write();
    bridge->publishMovedEffectiveValues (zunor.work.get(), nullptr, nullptr);
    bridge->readEffectiveValues (out);
    EXPECT_FLOAT_EQ (out.layers[2].gain, -21.0f);
    EXPECT_NE (out.master, -40.0f);

    // A forgotten copy is published whole.
    bridge->forgetBlockSettings (zunorWorkspace);
    // No write comes in between: forgetting alone makes the same call publish the marker it held
    // back before.
    bridge->publishMovedEffectiveValues (zunor.work.get(), nullptr, nullptr);
    bridge->readEffectiveValues (out);
    EXPECT_FLOAT_EQ (out.master, -40.0f);
}

TEST_F (AutomationBlockWritesTest, BlockWritesNeitherAllocateNorLock)
{
    BlockCopy zunor (*bridge, zunorWorkspace, authored, nullptr);
    BlockCopy vedazar (*bridge, vedazarWorkspace, scene, &scene.tones);
    learn ("z2.gain", 0, 40);
    learn ("z2.send1.follow", 0, 41);
    learn ("s.layer4.step2.mode", 0, 42);
    learn ("duration", 0, 43);

    // Both counters start after the copies are built and the controllers learned, so that setup is
    // not counted.
    const test::LockCounter locks;
    const test::AllocationCounter allocations;

    // Controllers and expression, as the audio thread meets them.
    for (int block = 0; block < 6; ++block)
    {
        // Forces a whole new copy in the middle of the run, so that path is held to the same
        // limits as the writes in place.
        if (block == 3)
            zunor.generation = 9;

        bridge->handleControlChange (0, 40, block * 20);
        // Alternating 0 and 127 switches the send off its curve and back on, so adopting a curve
        // and giving it back are both counted.
        bridge->handleControlChange (0, 41, block % 2 == 0 ? 0 : 127);
        bridge->handleControlChange (0, 42, block * 25);
        bridge->handleControlChange (0, 43, block * 10);
        bridge->applyExpression (vedazarWorkspace, 1, 0.1f * static_cast<float> (block));
        zunor.write();
        vedazar.write();
        bridge->publishMovedEffectiveValues (zunor.work.get(), &vedazar.work.get(), vedazar.tones.data());
    }

    EXPECT_EQ (allocations.allocations(), 0u);
    // Frees are counted on their own, since releasing memory can stall the audio thread just as
    // taking it can.
    EXPECT_EQ (allocations.frees(), 0u);
    EXPECT_EQ (locks.locks(), 0u);
}
} // namespace
