/*
 * Checks the table that maps lane names to a layer's curve points and link flags. One layer is
 * built, its lanes are fetched, and the names, the pointers' uniqueness and their targets are
 * compared in turn. The pointers lead into that local layer, so it has to outlive the table.
 */
#include "agent/LayerCurveLanes.h"

#include <gtest/gtest.h>

#include <set>

namespace zunor
{
namespace
{
TEST (LayerCurveLanes, EighteenLanesByNameEachOwningItsOwnFields)
{
    LayerSettings layer;
    const auto lanes = layerCurveLanes (layer);

    juce::StringArray names;

    for (const auto& [name, lane] : lanes)
        names.add (name);

    // The joined text pins the names, their number and their alphabetical order at once.
    EXPECT_EQ (names.joinIntoString (","), "Brightness,Chorus,Close room,Delay,Density,Drive,Echo,Ember,Evolution,Gain,"
                                           "Large hall,Phaser,Pitch,Pulse,Pulse rate,Resonance,Space,Width");

    // Untyped addresses let curves and flags share one set. Eighteen lanes with two pointers each
    // must give 36 different addresses; a repeated one makes insert report false.
    std::set<const void*> addresses;

    for (const auto& [name, lane] : lanes)
    {
        ASSERT_NE (lane.points, nullptr) << name;
        ASSERT_NE (lane.linked, nullptr) << name;
        EXPECT_TRUE (addresses.insert (lane.points).second) << name;
        EXPECT_TRUE (addresses.insert (lane.linked).second) << name;
    }

    // The lanes are the layer's own fields.
    struct Case
    {
        const char* lane;
        CurvePoints* points;
        bool* linked;
    };

    // Uniqueness alone would miss two swapped lanes, so nine are compared with the exact field.
    // Echo belongs to the third spatial send, while Delay has a section of its own.
    for (const auto& c : { Case { "Evolution", &layer.curve, &layer.curveLinked },
                           Case { "Gain", &layer.gainCurve.curve, &layer.gainCurve.linked },
                           Case { "Pulse rate", &layer.pulseRateCurve.curve, &layer.pulseRateCurve.linked },
                           Case { "Space", &layer.space.curve, &layer.space.linked },
                           Case { "Close room", &layer.spatialSends[0].curve, &layer.spatialSends[0].linked },
                           Case { "Large hall", &layer.spatialSends[1].curve, &layer.spatialSends[1].linked },
                           Case { "Echo", &layer.spatialSends[2].curve, &layer.spatialSends[2].linked },
                           Case { "Delay", &layer.delay.curve, &layer.delay.linked },
                           Case { "Pulse", &layer.pulse.curve, &layer.pulse.linked } })
    {
        EXPECT_EQ (lanes.at (c.lane).points, c.points) << c.lane;
        EXPECT_EQ (lanes.at (c.lane).linked, c.linked) << c.lane;
    }
}
} // namespace
} // namespace zunor
