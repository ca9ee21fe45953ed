#include "settings/MasterSettings.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
MasterSettings sanitiseFinishSettings (MasterSettings settings) noexcept
{
    static constexpr MasterSettings defaults;

    for (const auto& row : finishFieldTable)
    {
        auto& value = settings.*row.member;
        value = std::isfinite (value) ? std::clamp (value, row.min, row.max) : defaults.*row.member;
    }

    return settings;
}
} // namespace zunor
