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

// The same for a volume envelope: plain linear points that replay every
// cycle with its fades baked in and a steep ramp into each next cycle's start
// gain; `riseShape` also shapes the whole take with a fixed rise. The result
// has no fades. On failure `output` is left as it was; at most 64 points are
// produced.
juce::Result repeatVolumeEnvelopeForTake (VolumeEnvelope& output,
                                          const VolumeEnvelope& envelope,
                                          double takeSeconds,
                                          double cycleSeconds,
                                          double phase,
                                          bool riseShape);
} // namespace zunor
