/*
 * Clamps each FINISH value listed in finishFieldTable to its row's range, with fallbacks taken
 * from a default-constructed MasterSettings.
 */
#include "settings/MasterSettings.h"

#include "settings/Clamp.h"

namespace zunor
{
MasterSettings sanitiseFinishSettings (MasterSettings settings) noexcept
{
    static constexpr MasterSettings defaults;

    for (const auto& row : finishFieldTable)
    {
        auto& value = settings.*row.member;
        value = clampOrFallback (value, row.min, row.max, defaults.*row.member);
    }

    return settings;
}
} // namespace zunor
