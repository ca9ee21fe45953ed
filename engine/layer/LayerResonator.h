#pragma once

#include "settings/LayerSettings.h"

#include <array>
#include <cstdint>

namespace zunor
{
// Modal bank of six tuned two-pole resonators per channel that rings along
// with a layer. Held by the layer processor; only prepare may allocate (and
// this stage allocates nothing at all).
struct LayerResonator
{
    static constexpr int numModes = 6;

    struct Mode
    {
        double a1 = 0.0;
        double a2 = 0.0;
        double b0 = 0.0;
        double y1 = 0.0;
        double y2 = 0.0;
    };

    // Sets the rate (clamped to 8000..192000 Hz) and its 20 ms smoothing, then clears.
    void prepare (double sampleRate) noexcept;

    // Clears the modes; the next sample starts from the targets unsmoothed.
    void reset() noexcept;

    // One stereo sample. `semitones` is the pitch the root follows when
    // the layer's resonatorFollowPitch is set.
    void process (float* out, const float* input, const LayerSettings& layer, float semitones) noexcept;

    // Mode coefficients and weights from the smoothed values.
    void updateCoefficients() noexcept;

    double rate = 48000.0;
    double smoothing = 0.0;
    double root = 220.0;
    double decay = 1.2;
    double damping = 0.35;
    double spread = 0.25;
    int structure = 0;
    std::uint64_t counter = 0;
    bool firstSample = true;
    std::array<double, numModes> weights {};
    // 2^(semitones / 12) for the last pitch followed (a pair that always agrees).
    double pitchRatio = 1.0;
    float pitchRatioSemitones = 0.0f;
    std::array<std::array<Mode, numModes>, 2> modes {};
};
} // namespace zunor
