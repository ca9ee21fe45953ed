#include "settings/SharedSpaceSettings.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
template <typename Record, std::size_t numRows>
void clampFields (Record& record, const std::array<SectionField<Record>, numRows>& table, const Record& fallbacks) noexcept
{
    for (const auto& row : table)
    {
        auto& value = record.*row.field;
        value = std::isfinite (value) ? std::clamp (value, row.min, row.max) : fallbacks.*row.field;
    }
}
} // namespace

SharedReverbSettings sanitiseSharedReverb (SharedReverbSettings reverb) noexcept
{
    clampFields (reverb, sharedReverbFieldTable, defaultRoomReverb());
    return reverb;
}

SharedSpaceSettings sanitiseSharedSpace (SharedSpaceSettings space) noexcept
{
    space.room = sanitiseSharedReverb (space.room);
    space.hall = sanitiseSharedReverb (space.hall);
    clampFields (space.echo, sharedEchoFieldTable, SharedEchoSettings {});
    return space;
}
} // namespace zunor
