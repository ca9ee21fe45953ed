/*
 * Checks the RenderSettings record as plain data and as an owner of curve storage. The storage
 * tests reach its point lists through pointListsOf, which visits them in one fixed order, so equal
 * positions in two records mean the same list. They reserve capacity, count allocations and
 * compare buffer addresses across copies and moves. The last tests cover the shared space block,
 * the rescaling of layer times and the question whether a record depends on the tempo.
 */
#include "settings/RenderSettings.h"
#include "settings/SettingsTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

namespace zunor
{
namespace
{
// Moving must stay nothrow: containers such as std::vector fall back to copying on growth when an
// element's move may throw, and here that would copy all the point lists. A member that breaks
// this stops the build.
static_assert (std::is_nothrow_move_constructible_v<RenderSettings>);
static_assert (std::is_nothrow_move_assignable_v<RenderSettings>);

template <typename Settings>
auto pointListsOf (Settings& settings)
{
    using List = std::conditional_t<std::is_const_v<Settings>, const CurvePoints, CurvePoints>;
    std::vector<List*> lists { &settings.curve, &settings.volume.points };

    for (auto& layer : settings.layers)
        for (auto* list : test::layerPointListsOf (layer))
            lists.push_back (list);

    return lists;
}

// The size must not be 1, as x divides by size - 1. With size 5, x runs 0, 0.25, 0.5, 0.75, 1, and
// the shape cycles through 0 to 3.
CurvePoints rampOf (std::size_t size, float y)
{
    CurvePoints points (size);

    for (std::size_t i = 0; i < size; ++i)
        points[i] = { (float) i / (float) (size - 1), y, (int) (i % 4), -0.25f };

    return points;
}

// Every list full to the reserved size, with a different value per list.
RenderSettings fullSettings (std::size_t points)
{
    RenderSettings settings;
    float y = 0.0f;

    // Raises y before each use, so the lists hold about 0.001, 0.002, 0.003 and so on, and a list
    // copied to the wrong place doesn't compare equal.
    for (auto* list : pointListsOf (settings))
        *list = rampOf (points, y += 0.001f);

    settings.duration = 12.5;
    settings.layers[6].gain = 4.0f;
    settings.finish.enabled = true;
    return settings;
}

// A failed ASSERT returns from this helper only; the calling test goes on. Sizes are checked
// before points are indexed. Values are compared exactly, which suits copies but means a NaN would
// count as a difference.
void expectSameLists (const RenderSettings& a, const RenderSettings& b)
{
    const auto listsA = pointListsOf (a);
    const auto listsB = pointListsOf (b);
    ASSERT_EQ (listsA.size(), listsB.size());

    for (std::size_t i = 0; i < listsA.size(); ++i)
    {
        ASSERT_EQ (listsA[i]->size(), listsB[i]->size()) << i;

        for (std::size_t p = 0; p < listsA[i]->size(); ++p)
        {
            const auto& pa = (*listsA[i])[p];
            const auto& pb = (*listsB[i])[p];
            ASSERT_TRUE (pa.x == pb.x && pa.y == pb.y && pa.shape == pb.shape && pa.tension == pb.tension) << i << " " << p;
        }
    }
}
} // namespace

TEST (RenderSettings, Defaults)
{
    const RenderSettings settings;

    EXPECT_EQ (settings.duration, 8.0);
    EXPECT_EQ (settings.sampleRate, 48000.0);
    EXPECT_EQ (settings.seed, 7419u);
    EXPECT_FLOAT_EQ (settings.renderTempoBpm, 120.0f);
    EXPECT_FLOAT_EQ (settings.pitch, 12.0f);
    EXPECT_FLOAT_EQ (settings.master, -1.0f);
    EXPECT_EQ (settings.liveSourceVersion, 0);
    EXPECT_FALSE (settings.hardCutoff);
    EXPECT_FALSE (settings.sharedSpaceEnabled);
    EXPECT_FALSE (settings.tempoFollowHost);
    EXPECT_FALSE (settings.tempoEnabled);
    EXPECT_EQ (settings.tempoBars, 4.0);
    EXPECT_EQ (settings.tempoBeatsPerBar, 4);
    EXPECT_EQ (settings.tempoBeatUnit, 4);

    const std::pair<float, float> curve[] { { 0.0f, 0.0f }, { 0.35f, 0.12f }, { 0.7f, 0.48f }, { 1.0f, 1.0f } };
    ASSERT_EQ (settings.curve.size(), 4u);

    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ (settings.curve[i].x, curve[i].first);
        EXPECT_FLOAT_EQ (settings.curve[i].y, curve[i].second);
        EXPECT_EQ (settings.curve[i].shape, 0);
        EXPECT_EQ (settings.curve[i].tension, 0.0f);
    }

    const std::pair<int, float> firstLayers[] { { 0, -3.0f }, { 1, -8.0f }, { 2, -15.0f } };

    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (settings.layers[i].enabled);
        EXPECT_EQ (settings.layers[i].engine, firstLayers[i].first);
        EXPECT_FLOAT_EQ (settings.layers[i].gain, firstLayers[i].second);
    }

    EXPECT_FALSE (settings.layers[3].enabled);
    EXPECT_EQ (engineName (settings.layers[3].engine), "Sub");
    EXPECT_FLOAT_EQ (settings.layers[3].gain, -12.0f);

    EXPECT_FALSE (settings.sceneMorph.enabled);
    EXPECT_EQ (settings.sceneMorph.from, 0);
    EXPECT_EQ (settings.sceneMorph.to, 1);
    EXPECT_FLOAT_EQ (settings.sceneMorph.slewMs, 80.0f);
}

TEST (RenderSettings, ReserveRaisesAllListsAndKeepsContents)
{
    RenderSettings settings;
    settings.layers[2].pitchCurve.curve = rampOf (5, 0.3f);
    // More than the reservation asks for: the call must raise small capacities and never cut a
    // larger one.
    settings.layers[7].spatialSends[1].curve.reserve (2000);
    const RenderSettings before = settings;

    reserveCurveCapacity (settings);

    const auto lists = pointListsOf (settings);
    EXPECT_EQ (lists.size(), 154u);

    for (auto* list : lists)
        EXPECT_GE (list->capacity(), reservedCurvePoints);

    // Exact, although the standard lets reserve give more than asked; a library that rounds up
    // would fail here.
    EXPECT_EQ (settings.curve.capacity(), reservedCurvePoints);
    EXPECT_EQ (settings.layers[7].spatialSends[1].curve.capacity(), 2000u);
    expectSameLists (settings, before);

    // A second call changes nothing and allocates nothing.
    test::AllocationCounter counter;
    reserveCurveCapacity (settings);
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (RenderSettings, CopyIntoReservedRecordNeitherAllocatesNorMovesStorage)
{
    const auto source = fullSettings (reservedCurvePoints);
    RenderSettings target;
    reserveCurveCapacity (target);

    std::vector<const CurvePoint*> addresses;
    for (auto* list : pointListsOf (target))
        addresses.push_back (list->data());

    {
        // Kept in its own scope with nothing but the assignment before the count is read, so the
        // vectors built by pointListsOf don't add to it.
        test::AllocationCounter counter;
        // Each list fits its reserved capacity, so vector assignment copies the points into the
        // existing buffer.
        target = source;
        EXPECT_EQ (counter.allocations(), 0u);
    }

    const auto lists = pointListsOf (target);

    for (std::size_t i = 0; i < lists.size(); ++i)
        EXPECT_EQ (lists[i]->data(), addresses[i]) << i;

    expectSameLists (target, source);
    EXPECT_EQ (target.duration, 12.5);
    EXPECT_FLOAT_EQ (target.layers[6].gain, 4.0f);
    EXPECT_TRUE (target.finish.enabled);

    // Shrinking back to the defaults keeps the storage as well.
    {
        // Built before the counter, because constructing a record allocates its default curve.
        const RenderSettings defaults;
        test::AllocationCounter counter;
        target = defaults;
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_EQ (target.curve.size(), 4u);
        EXPECT_EQ (target.curve.data(), addresses[0]);
    }
}

TEST (RenderSettings, ListBeyondTheReservationReallocates)
{
    RenderSettings source;
    source.layers[5].delay.curve = rampOf (reservedCurvePoints + 1, 0.5f);

    RenderSettings target;
    reserveCurveCapacity (target);
    const auto* masterStorage = target.curve.data();
    const auto* delayStorage = target.layers[5].delay.curve.data();

    {
        test::AllocationCounter counter;
        target = source;
        // Just the delay list outgrew its buffer, by one point, so it accounts for the one
        // allocation; the other 153 lists reuse theirs.
        EXPECT_EQ (counter.allocations(), 1u);
    }

    EXPECT_NE (target.layers[5].delay.curve.data(), delayStorage);
    EXPECT_EQ (target.layers[5].delay.curve.size(), reservedCurvePoints + 1);
    EXPECT_EQ (target.curve.data(), masterStorage);
}

TEST (RenderSettings, CopyConstructionIsDeepAndExact)
{
    auto source = fullSettings (10);
    // Reserving after filling gives the source lists more capacity than their 10 points. The copy
    // gets capacity equal to size, so a reservation isn't carried over and a copied record has to
    // be reserved again before allocation-free use.
    reserveCurveCapacity (source);
    const RenderSettings copy = source;

    const auto sourceLists = pointListsOf (source);
    const auto copyLists = pointListsOf (copy);

    for (std::size_t i = 0; i < copyLists.size(); ++i)
    {
        EXPECT_NE (copyLists[i]->data(), sourceLists[i]->data());
        EXPECT_EQ (copyLists[i]->capacity(), copyLists[i]->size());
    }

    expectSameLists (copy, source);

    source.layers[0].curve[3].y = 0.99f;
    EXPECT_NE (copy.layers[0].curve[3].y, 0.99f);
}

TEST (RenderSettings, MovedFromRecordIsEmptyAndReusable)
{
    auto source = fullSettings (6);
    const auto* evolutionStorage = source.curve.data();

    RenderSettings moved (std::move (source));
    // The same address means the buffer was handed over and no point was copied.
    EXPECT_EQ (moved.curve.data(), evolutionStorage);

    // Reads the source after the move on purpose: its lists must all be empty, even curve, which a
    // default record fills with four points.
    for (auto* list : pointListsOf (source))
        EXPECT_TRUE (list->empty());

    RenderSettings assigned;
    assigned = std::move (moved);

    for (auto* list : pointListsOf (moved))
        EXPECT_TRUE (list->empty());

    EXPECT_EQ (assigned.curve.data(), evolutionStorage);

    // Both moved-from records still take assignments and copies.
    source = assigned;
    expectSameLists (source, assigned);
    moved = RenderSettings {};
    EXPECT_EQ (moved.curve.size(), 4u);
}

TEST (RenderSettings, SelfAssignmentLeavesTheRecordUnchanged)
{
    auto settings = fullSettings (12);
    const auto reference = settings;
    const auto* storage = settings.layers[4].gainCurve.curve.data();

    // Assigning through a reference avoids the warning some compilers give for a plain
    // self-assignment.
    auto& alias = settings;
    settings = alias;

    expectSameLists (settings, reference);
    EXPECT_EQ (settings.layers[4].gainCurve.curve.data(), storage);
    EXPECT_EQ (settings.duration, reference.duration);
}

TEST (RenderSettings, SharedSpaceBlockRoundTrips)
{
    RenderSettings settings;
    // A copy of the block: the edits below reach the record only through setSharedSpace.
    auto space = sharedSpaceOf (settings);
    EXPECT_FALSE (space.enabled);
    EXPECT_FLOAT_EQ (space.hall.decay, 4.0f);

    space.enabled = true;
    space.hall.decay = std::numeric_limits<float>::quiet_NaN();
    space.echo.feedback = 2.0f;
    setSharedSpace (settings, sanitiseSharedSpace (space));

    EXPECT_TRUE (settings.sharedSpaceEnabled);
    // NaN becomes 0.7 here and not the default of 4, while the feedback of 2 is cut to 0.92.
    EXPECT_FLOAT_EQ (settings.hall.decay, 0.7f);
    EXPECT_FLOAT_EQ (settings.echo.feedback, 0.92f);
}

namespace
{
// Layer 0 has all three times set; layer 7 leaves endSeconds at 0, which stands for the end of the
// sound.
RenderSettings withLayerTimes()
{
    RenderSettings settings;
    settings.layers[0].startSeconds = 2.0f;
    settings.layers[0].exitFadeSeconds = 1.0f;
    settings.layers[0].endSeconds = 6.0f;
    settings.layers[7].startSeconds = 0.5f;
    settings.layers[7].exitFadeSeconds = 3.0f;
    return settings;
}

void expectSameLayerTimes (const RenderSettings& a, const RenderSettings& b)
{
    for (std::size_t i = 0; i < a.layers.size(); ++i)
    {
        EXPECT_EQ (a.layers[i].startSeconds, b.layers[i].startSeconds) << i;
        EXPECT_EQ (a.layers[i].exitFadeSeconds, b.layers[i].exitFadeSeconds) << i;
        EXPECT_EQ (a.layers[i].endSeconds, b.layers[i].endSeconds) << i;
    }
}
} // namespace

TEST (RenderSettingsLayerTimes, ShorterDurationScalesStartsFadesAndSetEnds)
{
    auto settings = withLayerTimes();
    // The new duration is stored first and the old one passed in. The factor is 4 / 8 = 0.5, so a
    // start of 2 s becomes 1 s and an end of 6 s becomes 3 s.
    settings.duration = 4.0;
    settings.rescaleLayerTimes (8.0);

    EXPECT_FLOAT_EQ (settings.layers[0].startSeconds, 1.0f);
    EXPECT_FLOAT_EQ (settings.layers[0].exitFadeSeconds, 0.5f);
    EXPECT_FLOAT_EQ (settings.layers[0].endSeconds, 3.0f);
    EXPECT_FLOAT_EQ (settings.layers[7].startSeconds, 0.25f);
    EXPECT_FLOAT_EQ (settings.layers[7].exitFadeSeconds, 1.5f);
    EXPECT_EQ (settings.layers[7].endSeconds, 0.0f); // still "the sound's end"
    EXPECT_EQ (settings.duration, 4.0);
}

TEST (RenderSettingsLayerTimes, UnusableOrUnchangedOldDurationChangesNothing)
{
    // None of the first five can serve as a divisor: 0 has no quotient, -8 would turn times
    // negative, infinity would shrink them to 0 and NaN would spread. The last, 4, equals the
    // current duration, so the factor would be 1.
    for (const double old : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 0.0, -8.0, 4.0 })
    {
        auto settings = withLayerTimes();
        settings.duration = 4.0;
        const auto before = settings;
        settings.rescaleLayerTimes (old);
        SCOPED_TRACE (old);
        expectSameLayerTimes (settings, before);
    }
}

TEST (RenderSettingsTempoSync, FollowsTheSyncedFeaturesThatSound)
{
    using Edit = std::function<void (RenderSettings&)>;
    // Needs both parts: a synced pulse with amount 0 doesn't count.
    const auto syncedPulse = [] (LayerSettings& layer) {
        layer.pulseSync = true;
        layer.pulse.amount = 0.5f;
    };
    const auto syncedEcho = [] (RenderSettings& s) {
        s.sharedSpaceEnabled = true;
        s.echo.enabled = true;
        s.echo.sync = true;
        // Send 2 goes to the echo and send 0 to the room, as the room case below shows. Layer 1 is
        // on by default, so the send is heard.
        s.layers[1].spatialSends[2].amount = 0.3f;
    };
    // Source 1 is the layer curve, 2 and 3 are lfos[0] and lfos[1], and 4 is the steps. The matrix
    // and the route both have to be on.
    const auto routeFrom = [] (RenderSettings& s, std::int32_t source) {
        s.modulation.enabled = true;
        s.modulation.routes[5].enabled = true;
        s.modulation.routes[5].source = source;
    };

    // Solo counts just on layers that are enabled and not muted, so a solo on a muted or disabled
    // layer hides nothing. Many edits capture the helpers above by reference, so the table can't
    // outlive this function.
    const struct
    {
        const char* name;
        Edit edit;
        bool expected;
    } cases[] {
        { "defaults", [] (RenderSettings&) {}, false },
        { "synced pulse on a sounding layer", [&] (RenderSettings& s) { syncedPulse (s.layers[0]); }, true },
        { "synced pulse at depth 0", [&] (RenderSettings& s) { syncedPulse (s.layers[0]); s.layers[0].pulse.amount = 0.0f; }, false },
        { "free pulse", [&] (RenderSettings& s) { syncedPulse (s.layers[0]); s.layers[0].pulseSync = false; }, false },
        { "synced pulse on a muted layer", [&] (RenderSettings& s) { syncedPulse (s.layers[0]); s.layers[0].mute = true; }, false },
        { "synced pulse on a disabled layer", [&] (RenderSettings& s) { syncedPulse (s.layers[5]); }, false },
        { "synced pulse hidden by another layer's solo",
          [&] (RenderSettings& s) { syncedPulse (s.layers[1]); s.layers[0].solo = true; }, false },
        { "synced pulse on the soloed layer",
          [&] (RenderSettings& s) { syncedPulse (s.layers[1]); s.layers[1].solo = true; s.layers[0].solo = true; }, true },
        { "solo on a muted layer hides nothing",
          [&] (RenderSettings& s) { syncedPulse (s.layers[1]); s.layers[0].solo = true; s.layers[0].mute = true; }, true },
        { "solo on a disabled layer hides nothing",
          [&] (RenderSettings& s) { syncedPulse (s.layers[1]); s.layers[6].solo = true; }, true },
        { "synced echo with an echo send", syncedEcho, true },
        { "synced echo, shared space off", [&] (RenderSettings& s) { syncedEcho (s); s.sharedSpaceEnabled = false; }, false },
        { "synced echo switched off", [&] (RenderSettings& s) { syncedEcho (s); s.echo.enabled = false; }, false },
        { "free echo", [&] (RenderSettings& s) { syncedEcho (s); s.echo.sync = false; }, false },
        { "synced echo, only a room send",
          [&] (RenderSettings& s) { syncedEcho (s); s.layers[1].spatialSends[2].amount = 0.0f; s.layers[1].spatialSends[0].amount = 0.3f; }, false },
        { "synced echo, send on a muted layer", [&] (RenderSettings& s) { syncedEcho (s); s.layers[1].mute = true; }, false },
        { "route from synced cycle 1", [&] (RenderSettings& s) { routeFrom (s, 2); s.modulation.lfos[0].sync = true; }, true },
        { "route from synced cycle 2", [&] (RenderSettings& s) { routeFrom (s, 3); s.modulation.lfos[1].sync = true; }, true },
        { "route from cycle 2, only cycle 1 synced", [&] (RenderSettings& s) { routeFrom (s, 3); s.modulation.lfos[0].sync = true; }, false },
        { "route from synced steps", [&] (RenderSettings& s) { routeFrom (s, 4); s.modulation.stepSync = true; }, true },
        { "route from the layer curve, all synced",
          [&] (RenderSettings& s) {
              // All three sources are synced, yet the one active route draws on the layer curve,
              // so no synced source is in use.
              routeFrom (s, 1);
              s.modulation.lfos[0].sync = s.modulation.lfos[1].sync = s.modulation.stepSync = true;
          },
          false },
        { "synced source, route off",
          [&] (RenderSettings& s) { routeFrom (s, 4); s.modulation.stepSync = true; s.modulation.routes[5].enabled = false; }, false },
        { "synced source, matrix off",
          [&] (RenderSettings& s) { routeFrom (s, 4); s.modulation.stepSync = true; s.modulation.enabled = false; }, false },
    };

    for (const auto& c : cases)
    {
        RenderSettings settings;
        c.edit (settings);
        EXPECT_EQ (settings.usesTempoSync(), c.expected) << c.name;
    }
}
} // namespace zunor
