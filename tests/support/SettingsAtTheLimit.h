#pragma once

#include "settings/PerformanceSettings.h"
#include "settings/RenderSettings.h"
#include "tests/support/SoundPointLists.h"

// Settings as large as a real sound can make them, for the bridge's tests and
// benchmark: nothing the bridge touches is smaller than it can be.
namespace zunor::test
{
// Every point list at the most a sanitised curve holds, and every macro with
// all its routes on.
inline void fillToTheLimit (RenderSettings& settings)
{
    const auto fill = [] (CurvePoints& points)
    {
        points.resize (reservedCurvePoints);

        for (size_t i = 0; i < points.size(); ++i)
        {
            const auto x = static_cast<float> (i) / static_cast<float> (points.size() - 1);
            points[i] = { x, x * x, 0, 0.0f };
        }
    };

    forEachPointList (settings, fill);

    auto& performance = settings.performance;
    performance.enabled = true;

    for (int m = 0; m < performanceMacroCount; ++m)
        for (int r = 0; r < macroRouteSlotCount; ++r)
            performance.routes[(size_t) m][(size_t) r] = { true, 0xFF, -1, (m * macroRouteSlotCount + r) % macroDestinationCount,
                                                           0.0f, 1.0f };
}

// A work copy as the audio thread holds it: capacity reserved, then assigned.
inline RenderSettings workCopyOf (const RenderSettings& authored)
{
    RenderSettings work;
    reserveCurveCapacity (work);
    work = authored;
    return work;
}
} // namespace zunor::test
