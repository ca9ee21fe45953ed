#pragma once

namespace zunor
{
// Turns the scene cycle into a layer's own position (its modulation cycle or
// its octave travel) at a ratio and an offset. Rate and offset glide over
// about 30 ms, so edits of either never make the position jump; the offset
// takes the shorter way around the period.
struct CycleFollower
{
    bool active = false;
    double phase = 0.0;
    double offset = 0.0;
    double rate = 0.0; // periods per second

    // One sample. Returns a value in [0, period): `startValue` itself while
    // disabled; on the first enabled sample the follower picks up from
    // `startValue`, taking the offset at once only at the very start of
    // playback. `scale` multiplies the ratio (the tone's direction for travel).
    double advance (bool enabled,
                    double ratio,
                    double targetOffset,
                    double cycleSeconds,
                    double sampleRate,
                    double startValue,
                    double timeSeconds,
                    double scale,
                    double period) noexcept;

    void clear() noexcept { *this = {}; }

private:
    // Quotients of the last inputs, made afresh when an input differs in
    // any bit: the rate's target, the glide's step per sample and the phase
    // step at the current rate.
    bool kept = false;
    bool keptRateValid = false;
    double keptRatio = 0.0, keptScale = 0.0, keptCycle = 0.0, keptTargetRate = 0.0;
    double keptSampleRate = 0.0, keptGlide = 0.0;
    double keptRate = 0.0, keptRateStep = 0.0;
};
} // namespace zunor
