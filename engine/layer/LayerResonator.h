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

    // The two-pole filter of one mode of one channel.
    struct Mode
    {
        double a1 = 0.0;
        double a2 = 0.0;
        double b0 = 0.0;
    };

    // A value for the left and the right channel, side by side so that both
    // channels run in one register with each channel's own arithmetic.
    struct alignas (16) Pair
    {
        double left = 0.0;
        double right = 0.0;
    };

    // Sets the rate (clamped to 8000..192000 Hz) and its 20 ms smoothing, then clears.
    void prepare (double sampleRate) noexcept;

    // Clears the modes; the next sample starts from the targets unsmoothed.
    void reset() noexcept;

    // One stereo sample. `semitones` is the pitch the root follows when
    // the layer's resonatorFollowPitch is set.
    void process (float* out, const float* input, const LayerSettings& layer, float semitones) noexcept;

    // `frames` stereo samples, pair f of `inputs` into pair f of `outs` at
    // pitch semitones[f]: as many calls of process give, in one call.
    void processRun (float* outs, const float* inputs, const float* semitones, int frames, const LayerSettings& layer) noexcept;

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
    // The coefficients of `modes` per mode as channel pairs, and the two
    // previous outputs of every mode.
    std::array<Pair, numModes> pairedA1 {};
    std::array<Pair, numModes> pairedA2 {};
    std::array<Pair, numModes> pairedB0 {};
    std::array<Pair, numModes> y1 {};
    std::array<Pair, numModes> y2 {};

private:
    // The smoothing and coefficient refresh of one sample of process.
    void followTargets (const LayerSettings& layer, float semitones) noexcept;
    // process, for process and processRun to fold in.
    void processFrame (float* out, const float* input, const LayerSettings& layer, float semitones) noexcept;

    // The smoothed values the coefficients were last made from. The weights
    // and pole radii move only with the structure, the damping and the decay,
    // the channel detune only with the spread; the glide of the root (a
    // followed pitch) is what usually moves.
    struct CoefficientInputs
    {
        double root = 0.0;
        double decay = 0.0;
        double damping = 0.0;
        double spread = 0.0;
        int structure = -1;
        bool valid = false;
    };

    CoefficientInputs coefficientInputs;
    std::array<double, numModes> radii {};
    std::array<double, 2> detunes {};
};
} // namespace zunor
