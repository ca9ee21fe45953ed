#pragma once

#include "settings/Curves.h"

#include <juce_core/juce_core.h>

namespace zunor
{
// Unrolls a cyclic curve (one the Vedazar engine repeats every cycle) over a
// finite take: an ordinary 0..1 curve that replays every cycle, turns each
// jump back at a cycle's end into a steep ramp and keeps the source segments'
// shapes where they still fit. `phase` is the cycle position at the take's
// start. On failure `output` is left as it was and the result carries the
// reason; at most 1,024 points are produced.
juce::Result repeatCurveForTake (CurvePoints& output,
                                 const CurvePoints& curve,
                                 double takeSeconds,
                                 double cycleSeconds,
                                 double phase);
} // namespace zunor
