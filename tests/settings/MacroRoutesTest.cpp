/*
 * Tests how performance macros move layer and finish values through routes. A route interpolates
 * from its low to its high value by the macro's position, clamps the result to the destination's
 * range, and writes it to the layers chosen by a mask or a group. One entry point rewrites a whole
 * settings record; the other applies the same rules to one value for a given layer and destination
 * kind, and reports whether a route matched. An active stored snapshot replaces the live macros
 * and group states, and group gain, mute and solo are applied after the routes.
 */
#include "settings/MacroRoutes.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <limits>

namespace zunor
{
namespace
{
    // GoogleTest builds a new fixture object for every test, so routes and macros set in one test
    // do not reach another.
    class MacroRoutesTest : public ::testing::Test
    {
    protected:
        // Routes have no effect while performance is off, so it is switched on before each test
        // body; the disabled test switches it off again.
        void SetUp() override { settings.performance.enabled = true; }

        // Overwrites the route in that slot. Both indices count from zero, and the position
        // matters because it decides which of two overlapping routes wins.
        MacroRoute& route (size_t macro, size_t slot, MacroRoute r)
        {
            return settings.performance.routes[macro][slot] = r;
        }

        // The -1 in the third member means no group, which makes the mask choose the layers: bit 0
        // is layer 0, bit 7 is layer 7.
        static MacroRoute layerRoute (std::int32_t mask, MacroDestination kind, float low, float high)
        {
            return { true, mask, -1, static_cast<std::int32_t> (kind), low, high };
        }

        RenderSettings settings;
    };
} // namespace

// Sets up a macro, a snapshot, a group offset and routes that would alter the record if
// performance were on, then expects the checked values to stay as they were.
TEST_F (MacroRoutesTest, DisabledPerformanceChangesNothing)
{
    settings.performance.enabled = false;
    settings.performance.macros[0] = 1.0f;
    settings.performance.snapshots[0].on = true;
    settings.performance.snapshot = 1;
    settings.performance.membership[0] = 0;
    settings.performance.groups[0].gain = 12.0f;
    route (0, 0, layerRoute (0xFF, MacroDestination::pitch, -12, 12));
    route (0, 1, layerRoute (0, MacroDestination::masterAirShelf, 3, 3));

    const RenderSettings before = settings;
    applyPerformanceRoutes (settings);

    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (settings.layers[i].pitch, before.layers[i].pitch);
        EXPECT_EQ (settings.layers[i].gain, before.layers[i].gain);
    }

    EXPECT_EQ (settings.finish.air, before.finish.air);

    // The arbitrary start value shows that a refused call leaves its argument alone as well as
    // returning false.
    float value = 42.0f;
    EXPECT_FALSE (applyMacroRoutesToValue (settings.performance, 0, 1, value));
    EXPECT_EQ (value, 42.0f);
}

TEST_F (MacroRoutesTest, RouteMapsTheMacroOntoItsLayers)
{
    settings.performance.macros[0] = 0.5f;
    // Mask 5 is binary 101, so layers 0 and 2 are reached and layer 1 is skipped. Halfway between
    // -12 and 12 gives 0.
    route (0, 0, layerRoute (5, MacroDestination::pitch, -12, 12));
    settings.layers[1].pitch = 3.0f;

    applyPerformanceRoutes (settings);

    EXPECT_EQ (settings.layers[0].pitch, 0.0f);
    EXPECT_EQ (settings.layers[2].pitch, 0.0f);
    EXPECT_EQ (settings.layers[1].pitch, 3.0f);

    for (size_t i = 3; i < 8; ++i)
        EXPECT_EQ (settings.layers[i].pitch, 0.0f) << "default pitch untouched";

    // Starting from 7 tells a written 0 apart from no write. The arguments after the performance
    // record are the layer index and the kind, 1 being pitch.
    float value = 7.0f;
    EXPECT_TRUE (applyMacroRoutesToValue (settings.performance, 2, 1, value));
    EXPECT_EQ (value, 0.0f);
    value = 7.0f;
    EXPECT_FALSE (applyMacroRoutesToValue (settings.performance, 1, 1, value));
    EXPECT_EQ (value, 7.0f);
}

TEST_F (MacroRoutesTest, EveryKindWritesItsTargetAndUnlinksIt)
{
    // Each kind drives layer 0; macro 0 rests at 0, so every route gives its `low`.
    settings.performance.macros[0] = 0.0f;

    for (int kind = 0; kind <= 16; ++kind)
    {
        const auto range = macroDestinationRange (kind);
        // A quarter of the way into the range keeps the value off both limits, so a result clamped
        // to an edge cannot pass for the right one.
        const auto v = range.minimum + 0.25f * (range.maximum - range.minimum);
        route (0, (size_t) kind, { true, 1, -1, kind, v, range.maximum });
    }

    applyPerformanceRoutes (settings);
    const auto& l = settings.layers[0];
    // Repeats the arithmetic used for the routes, so both sides round alike and can be compared
    // exactly.
    const auto expected = [] (int kind) { auto r = macroDestinationRange (kind); return r.minimum + 0.25f * (r.maximum - r.minimum); };

    EXPECT_EQ (l.gain, expected (0));
    EXPECT_EQ (l.pitch, expected (1));
    EXPECT_EQ (l.brightness, expected (2));
    EXPECT_EQ (l.motion, expected (3));
    EXPECT_EQ (l.grainSizeMs, expected (4));
    EXPECT_EQ (l.density, expected (5));
    EXPECT_EQ (l.texture, expected (6));
    EXPECT_EQ (l.pan, expected (7));
    EXPECT_EQ (l.ember.amount, expected (8));
    EXPECT_EQ (l.drive.amount, expected (9));
    EXPECT_EQ (l.chorus.amount, expected (10));
    EXPECT_EQ (l.phaser.amount, expected (11));
    EXPECT_EQ (l.delay.amount, expected (12));
    EXPECT_EQ (l.space.amount, expected (13));
    EXPECT_EQ (l.width.amount, expected (14));
    EXPECT_EQ (l.pulse.amount, expected (15));
    EXPECT_EQ (l.reverbDecay, expected (16));

    // Writing kinds 2 to 6, 13 and 14 also clears the matching link flag on the layer that was
    // reached.
    EXPECT_FALSE (l.brightnessLinked);
    EXPECT_FALSE (l.motionLinked);
    EXPECT_FALSE (l.grainSizeLinked);
    EXPECT_FALSE (l.densityLinked);
    EXPECT_FALSE (l.textureLinked);
    EXPECT_FALSE (l.spaceLinked);
    EXPECT_FALSE (l.widthLinked);
    EXPECT_TRUE (l.pitchRiseLinked) << "pitch routes leave the rise link alone";

    // Layer 1 is outside the mask, so its links must survive; a write that unlinked every layer
    // would fail here.
    const auto& other = settings.layers[1];
    EXPECT_TRUE (other.brightnessLinked && other.motionLinked && other.grainSizeLinked && other.densityLinked
                 && other.textureLinked && other.spaceLinked && other.widthLinked);
    EXPECT_EQ (settings.finish.air, 0.0f);
}

// Low may be greater than high. Here 1 + 0.25 * (0 - 1) gives 0.75.
TEST_F (MacroRoutesTest, ReversedRouteMovesDownAsTheMacroRises)
{
    settings.performance.macros[0] = 0.25f;
    route (0, 0, layerRoute (1, MacroDestination::brightness, 1, 0));

    applyPerformanceRoutes (settings);

    EXPECT_EQ (settings.layers[0].brightness, 0.75f);
    EXPECT_FALSE (settings.layers[0].brightnessLinked);
}

TEST_F (MacroRoutesTest, ValuesAreClampedToTheDestinationRange)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    auto& p = settings.performance;
    // Macros are limited to 0 to 1 before use, so 2 acts as 1 and -1 acts as 0. Each route's mask
    // picks a different layer, which keeps the cases apart.
    p.macros = { 2.0f, nan, -1.0f, 0.5f, 0.5f, 0.0f };
    route (0, 0, layerRoute (1, MacroDestination::grainSize, 10, 1000)); // macro 1 -> 1000 -> 300
    route (1, 0, layerRoute (2, MacroDestination::pan, 0.5f, -0.5f));    // NaN macro counts as 0
    route (2, 0, layerRoute (4, MacroDestination::layerLevel, -100, 0)); // macro 0 -> -100 -> -60
    // Interpolating between -inf and inf produces NaN, which a plain clamp may not catch; the
    // destination's minimum, -24, is used instead.
    route (3, 0, layerRoute (8, MacroDestination::pitch, -inf, inf));    // NaN -> minimum
    route (4, 0, layerRoute (16, MacroDestination::reverbDecay, 0, 0));  // 0 -> 0.2

    applyPerformanceRoutes (settings);

    EXPECT_EQ (settings.layers[0].grainSizeMs, 300.0f);
    EXPECT_EQ (settings.layers[1].pan, 0.5f);
    EXPECT_EQ (settings.layers[2].gain, -60.0f);
    EXPECT_EQ (settings.layers[3].pitch, -24.0f);
    EXPECT_EQ (settings.layers[4].reverbDecay, 0.2f);

    // The single-value call must clamp in the same way: kind 1 on layer 3 gives -24, and kind 4 on
    // layer 0 gives 300.
    float value = 0.0f;
    EXPECT_TRUE (applyMacroRoutesToValue (p, 3, 1, value));
    EXPECT_EQ (value, -24.0f);
    EXPECT_TRUE (applyMacroRoutesToValue (p, 0, 4, value));
    EXPECT_EQ (value, 300.0f);
}

TEST_F (MacroRoutesTest, LaterMappingsWinOverlaps)
{
    auto& p = settings.performance;
    // Macros 0 and 5 stand at 1, so each route below yields its high value and the result shows
    // which route won.
    p.macros = { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f };
    route (0, 0, layerRoute (1, MacroDestination::pan, 0, 0.1f));
    route (0, 9, layerRoute (1, MacroDestination::pan, 0, 0.2f));
    route (5, 0, layerRoute (2, MacroDestination::pan, 0, 0.3f));
    route (0, 15, layerRoute (2, MacroDestination::pan, 0, 0.9f));
    // Slot 3 is filled before slot 2, so the win for 0.4 comes from the slot number and not from
    // the order of assignment.
    route (5, 3, layerRoute (4, MacroDestination::pan, 0, 0.4f));
    route (5, 2, layerRoute (4, MacroDestination::pan, 0, 0.8f));

    applyPerformanceRoutes (settings);

    EXPECT_EQ (settings.layers[0].pan, 0.2f) << "higher slot wins";
    EXPECT_EQ (settings.layers[1].pan, 0.3f) << "higher macro wins over a higher slot";
    EXPECT_EQ (settings.layers[2].pan, 0.4f);

    // Both entry points have to pick the same winner, otherwise a value queried alone would differ
    // from the applied record.
    for (unsigned layer = 0; layer < 3; ++layer)
    {
        float value = 0.0f;
        EXPECT_TRUE (applyMacroRoutesToValue (p, layer, 7, value));
        EXPECT_EQ (value, settings.layers[layer].pan);
    }
}

TEST_F (MacroRoutesTest, GroupRoutesReachTheGroupsMembersOnly)
{
    auto& p = settings.performance;
    p.macros[0] = 1.0f;
    // Indexed by layer, with the group as value and -1 for none. Layers 0, 2 and 5 belong to group
    // 2.
    p.membership = { 2, 0, 2, -1, 1, 2, 4, 3 };
    // The mask names layers 1 and 3, but a route with a group ignores it and follows the
    // membership. With the macro at 1 the result is the high value, -1.
    route (0, 0, { true, 0b00001010, 2, 7, 0, -1 });

    applyPerformanceRoutes (settings);

    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (settings.layers[i].pan, p.membership[i] == 2 ? -1.0f : 0.0f) << i;

    float value = 0.5f;
    // Layer 1 is in the mask but in group 0, so it is not reached; layer 5 is reached through its
    // group alone.
    EXPECT_FALSE (applyMacroRoutesToValue (p, 1, 7, value));
    EXPECT_TRUE (applyMacroRoutesToValue (p, 5, 7, value));
    EXPECT_EQ (value, -1.0f);
}

TEST_F (MacroRoutesTest, ManualOverridesHoldTheirValue)
{
    auto& p = settings.performance;
    p.macros[0] = 1.0f;
    // Each layer has a bit mask indexed by destination kind. Bit 1 holds pitch on layer 3 and
    // leaves its other kinds free.
    p.manual[3] = 1u << 1;
    route (0, 0, layerRoute (0xFF, MacroDestination::pitch, 0, 5));
    route (0, 1, layerRoute (0xFF, MacroDestination::brightness, 0, 0.5f));
    settings.layers[3].pitch = -7.0f;

    applyPerformanceRoutes (settings);

    EXPECT_EQ (settings.layers[3].pitch, -7.0f);
    EXPECT_EQ (settings.layers[2].pitch, 5.0f);
    EXPECT_EQ (settings.layers[3].brightness, 0.5f) << "other kinds of the layer still move";

    float value = 1.0f;
    EXPECT_FALSE (applyMacroRoutesToValue (p, 3, 1, value));
    EXPECT_EQ (value, 1.0f);
    EXPECT_TRUE (applyMacroRoutesToValue (p, 3, 2, value));
    EXPECT_EQ (value, 0.5f);
}

TEST_F (MacroRoutesTest, ActiveStoredSnapshotDrivesTheRoutes)
{
    auto& p = settings.performance;
    p.macros[0] = 0.0f;
    p.snapshots[1].on = true;
    p.snapshots[1].macros[0] = 1.0f;
    // The active number counts from one, so 2 selects the entry at index 1.
    p.snapshot = 2;
    route (0, 0, layerRoute (1, MacroDestination::pan, -1, 1));

    // Applying writes into the record it is given, so each run works on a copy and the original
    // stays ready for the second case.
    auto copy = settings;
    applyPerformanceRoutes (copy);
    // The snapshot's macro at 1 gives pan 1; the live macro at 0 would have given -1.
    EXPECT_EQ (copy.layers[0].pan, 1.0f);

    float value = 0.0f;
    EXPECT_TRUE (applyMacroRoutesToValue (p, 0, 7, value));
    EXPECT_EQ (value, 1.0f);

    // Slot 1 not stored: the live macros are in force.
    p.snapshots[1].on = false;
    copy = settings;
    applyPerformanceRoutes (copy);
    EXPECT_EQ (copy.layers[0].pan, -1.0f);
}

TEST_F (MacroRoutesTest, GroupMixAddsOffsetsAfterTheRoutes)
{
    auto& p = settings.performance;
    // Layers 2 and 3 share group 2, layers 6 and 7 share group 4, and layer 4 has no group.
    p.membership = { 0, 1, 2, 2, -1, 3, 4, 4 };
    p.groups[0].gain = 24.0f;
    p.groups[1].gain = -60.0f;
    p.groups[2].mute = true;
    p.groups[3].solo = true;
    p.groups[4].gain = -3.0f;
    settings.layers[0].gain = 12.0f;
    settings.layers[1].gain = -30.0f;
    settings.layers[3].solo = true;
    settings.layers[4].gain = 5.0f;
    settings.layers[6].gain = std::numeric_limits<float>::infinity();

    // A level route sets the base; the group offset goes on top.
    p.macros[0] = 1.0f;
    // Mask 0x80 is layer 7 alone. The route sets its gain to -10 and group 4 then adds -3, giving
    // -13; in the reverse order the route would overwrite the offset.
    route (0, 0, layerRoute (0x80, MacroDestination::layerLevel, 0, -10));

    applyPerformanceRoutes (settings);

    // The sum is limited to -80 to 24: 12 + 24 = 36 becomes 24, and -30 - 60 = -90 becomes -80.
    // The floor is lower than the -60 a level route can reach.
    EXPECT_EQ (settings.layers[0].gain, 24.0f);
    EXPECT_EQ (settings.layers[1].gain, -80.0f);
    EXPECT_TRUE (settings.layers[2].mute);
    // Group flags are added to the layer's own: the group mutes layer 3 without clearing the solo
    // it already had.
    EXPECT_TRUE (settings.layers[3].mute && settings.layers[3].solo);
    EXPECT_EQ (settings.layers[4].gain, 5.0f) << "no group, no offset";
    EXPECT_TRUE (settings.layers[5].solo);
    EXPECT_FALSE (settings.layers[5].mute);
    EXPECT_EQ (settings.layers[6].gain, 0.0f) << "a non-finite sum becomes 0";
    EXPECT_EQ (settings.layers[7].gain, -13.0f);

    // These layers have no group or a group without flags, so a gain offset must not switch on
    // mute or solo.
    for (size_t i : { 0u, 1u, 4u, 6u, 7u })
        EXPECT_FALSE (settings.layers[i].mute || settings.layers[i].solo) << i;
}

TEST_F (MacroRoutesTest, GroupMixUsesTheActiveSnapshotStates)
{
    auto& p = settings.performance;
    p.membership[0] = 1;
    // The live group would mute and solo the layer and give -9. The snapshot's state replaces it
    // as a whole, so the gain is -3 + 2 = -1 and both flags stay off.
    p.groups[1] = { -6.0f, true, true, p.groups[1].name };
    p.snapshots[4].on = true;
    p.snapshots[4].groups[1] = { 2.0f, false, false };
    p.snapshot = 5;
    settings.layers[0].gain = -3.0f;

    applyPerformanceRoutes (settings);

    EXPECT_EQ (settings.layers[0].gain, -1.0f);
    EXPECT_FALSE (settings.layers[0].mute);
    EXPECT_FALSE (settings.layers[0].solo);
}

TEST_F (MacroRoutesTest, MasterAirRouteWritesTheFinishOnce)
{
    auto& p = settings.performance;
    p.macros[2] = 0.5f;
    // Kind 17 targets the finish instead of a layer, so the choice of layers does not matter.
    // Halfway from -9 to 3 is -3.
    route (2, 0, { true, 0, 3, 17, -9, 3 }); // no layer reached, still writes
    const auto before = settings;

    applyPerformanceRoutes (settings);
    EXPECT_EQ (settings.finish.air, -3.0f);

    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (settings.layers[i].gain, before.layers[i].gain);

    float value = 0.0f;
    // The layer index does not restrict this kind either; layer 6 gets the same answer.
    EXPECT_TRUE (applyMacroRoutesToValue (p, 6, 17, value));
    EXPECT_EQ (value, -3.0f);

    // Starts from the record saved before the route ran. Bit 17 in the first manual mask is enough
    // to hold the finish at 1.5.
    auto held = before;
    held.performance.manual[0] = 1u << 17;
    held.finish.air = 1.5f;
    applyPerformanceRoutes (held);
    EXPECT_EQ (held.finish.air, 1.5f);
}

TEST_F (MacroRoutesTest, InvalidKindsAndLayersAreNeverWritten)
{
    auto& p = settings.performance;
    p.macros[0] = 1.0f;
    // Valid kinds run from 0 to 17. These routes use the first value above, the first below and
    // one far above, each reaching all layers, so a missing check would show.
    route (0, 0, { true, 0xFF, -1, 18, 0, 1 });
    route (0, 1, { true, 0xFF, -1, -1, 0, 1 });
    route (0, 2, { true, 0xFF, -1, 40, 0, 1 });
    const auto before = settings;

    applyPerformanceRoutes (settings);

    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (settings.layers[i].gain, before.layers[i].gain);
        EXPECT_EQ (settings.layers[i].pitch, before.layers[i].pitch);
    }

    float value = 0.25f;
    EXPECT_FALSE (applyMacroRoutesToValue (p, 0, 18, value));
    EXPECT_FALSE (applyMacroRoutesToValue (p, 0, -1, value));
    EXPECT_FALSE (applyMacroRoutesToValue (p, 0, 40, value));
    // There are eight layers, so index 8 is the first invalid one and is refused even with a valid
    // kind.
    EXPECT_FALSE (applyMacroRoutesToValue (p, 8, 0, value));
    EXPECT_EQ (value, 0.25f);
}

TEST_F (MacroRoutesTest, ApplyingDoesNotAllocate)
{
    auto& p = settings.performance;
    p.macros = { 0.3f, 0.6f, 0.9f, 0.1f, 0.5f, 0.7f };
    p.membership = { 0, 1, 2, 3, 4, -1, 0, 1 };

    // Fills 6 * 16 = 96 slots. Kinds cycle through 0 to 17, masks shrink from eight layers to one,
    // and groups run from -1 to 4, so the measured call passes through many combinations.
    for (size_t m = 0; m < 6; ++m)
        for (size_t s = 0; s < 16; ++s)
        {
            const auto kind = (std::int32_t) ((m * 16 + s) % 18);
            const auto range = macroDestinationRange (kind);
            route (m, s, { true, (std::int32_t) (0xFF >> (s % 8)), (std::int32_t) (s % 6) - 1, kind, range.minimum, range.maximum });
        }

    p.snapshots[0].on = true;
    p.snapshot = 1;

    // Created after the setup, so the count covers the two calls under test.
    test::AllocationCounter counter;
    applyPerformanceRoutes (settings);
    float value = 0.0f;
    const auto applied = applyMacroRoutesToValue (p, 2, 3, value);
    EXPECT_EQ (counter.allocations(), 0u);
    // Confirms that a route matched, so the zero count was not reached by returning early.
    EXPECT_TRUE (applied);
}
} // namespace zunor
