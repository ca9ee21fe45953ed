/*
 * Brings the room, hall and echo numbers into the ranges of their field tables; the on, sync and
 * ping-pong flags pass through as they are.
 */
#include "settings/SharedSpaceSettings.h"

namespace zunor
{
SharedReverbSettings sanitiseSharedReverb (SharedReverbSettings reverb) noexcept
{
    clampFieldTable (reverb, sharedReverbFieldTable, defaultRoomReverb());
    return reverb;
}

SharedSpaceSettings sanitiseSharedSpace (SharedSpaceSettings space) noexcept
{
    space.room = sanitiseSharedReverb (space.room);
    space.hall = sanitiseSharedReverb (space.hall);
    clampFieldTable (space.echo, sharedEchoFieldTable, SharedEchoSettings {});
    return space;
}
} // namespace zunor
