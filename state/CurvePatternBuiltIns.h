#pragma once

#include "settings/Curves.h"

namespace zunor
{
// The points of built-in pattern 0 to 5: Linear rise, Smooth ascent, Slow
// ignition, Late bloom, Stepped climb and Breathing detail. Any other index
// gives Linear rise.
CurvePoints builtInCurvePattern (int index);
} // namespace zunor
