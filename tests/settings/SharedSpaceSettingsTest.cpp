/*
 * Checks the defaults and the sanitiser of the shared room, hall and echo settings. The tests walk
 * the two field tables, whose rows give a key, a member pointer and a range, and compare with
 * literal numbers or with the row's own bounds. The literal lists match the tables by position, so
 * reordering, adding or removing a row means changing them too.
 */
#include "settings/SharedSpaceSettings.h"

#include <gtest/gtest.h>

#include <limits>

namespace zunor
{
namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
}

TEST (SharedSpaceSettings, RoomAndHallDefaults)
{
    const auto room = defaultRoomReverb();
    const auto hall = defaultHallReverb();
    // One value per reverb row, in table order. The loop below runs to the table's size, so both
    // arrays must have as many entries as the table has rows.
    const float roomValues[] { 0.3f, 0.7f, 4.0f, 0.45f, 160.0f, 0.65f, 1.0f, -9.0f };
    const float hallValues[] { 0.8f, 4.0f, 26.0f, 0.35f, 180.0f, 0.72f, 1.2f, -9.0f };

    for (std::size_t i = 0; i < sharedReverbFieldTable.size(); ++i)
    {
        const auto& row = sharedReverbFieldTable[i];
        SCOPED_TRACE (row.key);
        EXPECT_FLOAT_EQ (room.*row.field, roomValues[i]);
        EXPECT_FLOAT_EQ (hall.*row.field, hallValues[i]);
    }

    EXPECT_TRUE (room.enabled && hall.enabled);

    const SharedSpaceSettings space;
    EXPECT_FALSE (space.enabled);
    EXPECT_TRUE (space.echo.enabled && space.echo.sync && space.echo.pingPong);
    EXPECT_FLOAT_EQ (space.hall.decay, 4.0f);
}

TEST (SharedSpaceSettings, HallFallsBackToRoomValues)
{
    auto hall = defaultHallReverb();

    for (const auto& row : sharedReverbFieldTable)
        hall.*row.field = nan;

    const auto clean = sanitiseSharedReverb (hall);
    const auto room = defaultRoomReverb();

    for (const auto& row : sharedReverbFieldTable)
        EXPECT_EQ (clean.*row.field, room.*row.field) << row.key;

    // The same rule holds for the whole section: a NaN hall decay becomes the room's 0.7, not the
    // hall's own default of 4.0.
    SharedSpaceSettings space;
    space.hall.decay = nan;
    EXPECT_FLOAT_EQ (sanitiseSharedSpace (space).hall.decay, 0.7f);
}

TEST (SharedSpaceSettings, SanitiserClampsEveryRowAndKeepsFlags)
{
    SharedSpaceSettings low, high;
    low.enabled = true;
    low.room.enabled = false;
    low.echo.sync = false;
    low.echo.pingPong = false;

    // Room takes the low side and hall the high side, so one table is tried at both bounds and on
    // both reverbs.
    for (const auto& row : sharedReverbFieldTable)
    {
        low.room.*row.field = row.min - 100.0f;
        high.hall.*row.field = row.max + 100.0f;
    }

    for (const auto& row : sharedEchoFieldTable)
    {
        low.echo.*row.field = row.min - 100.0f;
        high.echo.*row.field = row.max + 100.0f;
    }

    const auto cleanLow = sanitiseSharedSpace (low);
    const auto cleanHigh = sanitiseSharedSpace (high);

    for (const auto& row : sharedReverbFieldTable)
    {
        EXPECT_EQ (cleanLow.room.*row.field, row.min) << row.key;
        EXPECT_EQ (cleanHigh.hall.*row.field, row.max) << row.key;
    }

    for (const auto& row : sharedEchoFieldTable)
    {
        EXPECT_EQ (cleanLow.echo.*row.field, row.min) << row.key;
        EXPECT_EQ (cleanHigh.echo.*row.field, row.max) << row.key;
    }

    EXPECT_TRUE (cleanLow.enabled);
    EXPECT_FALSE (cleanLow.room.enabled);
    EXPECT_FALSE (cleanLow.echo.sync);
    EXPECT_FALSE (cleanLow.echo.pingPong);
}

TEST (SharedSpaceSettings, EchoFallbacksAreItsDefaults)
{
    // Infinity is replaced, not clamped: the second row comes back as 250, not as its maximum.
    const float fallbacks[] { 0.5f, 250.0f, 0.35f, 5000.0f, 120.0f, 0.15f, 0.6f, 0.18f, 1.0f, -12.0f };
    SharedSpaceSettings space;

    for (const auto& row : sharedEchoFieldTable)
        space.echo.*row.field = std::numeric_limits<float>::infinity();

    const auto clean = sanitiseSharedSpace (space);

    for (std::size_t i = 0; i < sharedEchoFieldTable.size(); ++i)
        EXPECT_FLOAT_EQ (clean.echo.*sharedEchoFieldTable[i].field, fallbacks[i]) << sharedEchoFieldTable[i].key;
}
} // namespace zunor
