/*
 * Hands out copies of a fixed table of curves, so a caller may edit its result without changing
 * the table.
 */
#include "state/CurvePatternBuiltIns.h"

#include <array>

namespace zunor
{
CurvePoints builtInCurvePattern (int index)
{
    // Built once, on the first call. Each point is x, y, shape, tension; every curve runs from x 0
    // to x 1 with x rising strictly, as parseCurvePattern demands of loaded patterns.
    static const std::array<CurvePoints, 6> patterns {
        CurvePoints { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } },
        CurvePoints { { 0.0f, 0.0f, 1, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } },
        CurvePoints { { 0.0f, 0.0f, 2, -0.85f }, { 0.7f, 0.25f, 1, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } },
        CurvePoints { { 0.0f, 0.0f, 2, -0.6f }, { 0.6f, 0.08f, 2, -0.8f }, { 1.0f, 1.0f, 0, 0.0f } },
        CurvePoints { { 0.0f, 0.0f, 3, 0.0f },
                      { 0.25f, 0.2f, 3, 0.0f },
                      { 0.5f, 0.48f, 3, 0.0f },
                      { 0.75f, 0.75f, 1, 0.0f },
                      { 1.0f, 1.0f, 0, 0.0f } },
        CurvePoints { { 0.0f, 0.25f, 1, 0.0f },
                      { 0.25f, 0.75f, 1, 0.0f },
                      { 0.5f, 0.4f, 1, 0.0f },
                      { 0.75f, 0.9f, 1, 0.0f },
                      { 1.0f, 1.0f, 0, 0.0f } },
    };

    // Both -1 and 6 end up as 0 here.
    const auto chosen = index >= 0 && index < static_cast<int> (patterns.size()) ? index : 0;
    return patterns[static_cast<std::size_t> (chosen)];
}
} // namespace zunor
