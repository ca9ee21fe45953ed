/*
 * Fills the master settings from a FINISH child by walking a shared field table, in which a row
 * names the key, the member and the limits of one value.
 */
#include "settings/tree/FinishTree.h"

#include "settings/Clamp.h"
#include "settings/TreeNumbers.h"

namespace zunor
{
MasterSettings readFinishSettings (const juce::ValueTree& parent)
{
    static constexpr MasterSettings defaults;
    MasterSettings settings;

    const auto finish = parent.getChildWithName ("FINISH");

    if (! finish.isValid())
        return settings;

    settings.enabled = static_cast<bool> (finish.getProperty ("enabled", false));

    for (const auto& row : finishFieldTable)
    {
        // One member pointer picks both the default read here and the field written below, so the
        // two cannot drift apart.
        const double fallback = defaults.*row.member;
        double value = fallback;
        readTreeNumber (finish, row.key, value);

        // Clamped as a double, so huge values land on the range end rather than overflow.
        settings.*row.member = static_cast<float> (clampOrFallback (value, static_cast<double> (row.min),
                                                                    static_cast<double> (row.max), fallback));
    }

    return settings;
}
} // namespace zunor
