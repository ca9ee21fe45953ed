#pragma once

#include "engine/output/StageFrame.h"
#include "engine/output/StageMath.h"
#include "settings/StereoSettings.h"

#include <array>
#include <cstdint>

namespace zunor
{
// What the stereo meter shows. Not valid while the output is silent.
struct StereoMeterReading
{
    float correlation = 1.0f;
    float sideToMidDb = -100.0f;
    float midToAverageDb = 0.0f;
    bool valid = false;
};

// Smoothed energies of the output, kept by whoever owns the finisher; each
// value follows value = (value - x) * coefficient + x.
struct CorrelationAccumulator
{
    double coefficient = 0.0;
    double leftEnergy = 0.0;
    double rightEnergy = 0.0;
    double crossProduct = 0.0;

    void add (float left, float right) noexcept
    {
        const auto l = static_cast<double> (left);
        const auto r = static_cast<double> (right);
        leftEnergy = (leftEnergy - l * l) * coefficient + l * l;
        rightEnergy = (rightEnergy - r * r) * coefficient + r * r;
        crossProduct = (crossProduct - l * r) * coefficient + l * r;
    }
};

// Mid/side image stage run before the master finisher: bass kept in the
// centre, body and air shelves for mid and side, side level and a mono fold.
// Each slot of a frame is processed on its own and the output is their sum,
// so stems and mix stay consistent. Never allocates or locks.
class StereoFinisher
{
public:
    StereoFinisher() noexcept = default;

    // Clamps the rate to 8-192 kHz and returns to the default settings.
    void prepare (double sampleRate) noexcept;

    // Clears the filters and takes the settings at once, without any glide.
    void reset (const StereoSettings& settings) noexcept;

    // One frame: processes the slots in place and writes their sum to
    // output[0] and output[1]. Settings changes glide in over 20 ms.
    void process (float* output, StageFrame& frame, const StereoSettings& settings) noexcept;

    // `frames` frames with the same settings, exactly as process() once per
    // frame: frame k's sum goes to mix[2k] and mix[2k + 1]. Once every glide
    // has settled the coefficients and crossfades are taken once per run and
    // each filter walks the whole run; until then frames go one at a time.
    void processRun (float* mix, StageFrame* frames, std::size_t frameCount, const StereoSettings& settings) noexcept;

    static StereoMeterReading meterReading (const CorrelationAccumulator& accumulator) noexcept;

    // The on/off and mono crossfades, 0..1: still above 0 while a switched-off
    // section fades out.
    float getEnableMix() const noexcept { return enableMix; }
    float getMonoMix() const noexcept { return monoMix; }

private:
    void updateFilters() noexcept;
    void followSettings (const StereoSettings& settings) noexcept;
    bool isSteady (const StereoSettings& settings) const noexcept;
    void processSteadyPiece (float* mix, StageFrame* frames, std::size_t frameCount) noexcept;
    // processSteadyPiece's work, built once for the baseline processor and
    // once for AVX2 (chosen at run time; the same arithmetic, so the same bits).
    void steadyPiece (float* mix, StageFrame* frames, std::size_t frameCount) noexcept;
    void steadyPieceWide (float* mix, StageFrame* frames, std::size_t frameCount) noexcept;

    enum Section : std::size_t
    {
        midBodySection,
        midAirSection,
        sideBodySection,
        sideAirSection,
        centreBassSection,
        sectionCount
    };

    // The mid sections run over the eleven mids and the side sections over the
    // eleven sides, one lane per slot; the twelfth lane only pads the vectors
    // and always holds silence.
    static constexpr std::size_t laneCount = stageSlotCount + 1;
    using Lanes = std::array<double, laneCount>;

    std::array<stage::BiquadLanes<laneCount>, sectionCount> filterState {};
    std::array<stage::BiquadCoefficients, sectionCount> sections {};

    StereoSettings currentSettings;
    StereoSettings targetSettings;
    StereoSettings receivedSettings;
    StereoSettings appliedSettings;

    double sampleRate = stage::defaultSampleRate;
    double coefficient = 0.001;

    float enableMix = 0.0f;
    float monoMix = 0.0f;
    float sideGainFactor = 1.0f;
    std::uint32_t counter = 0;
    bool settled = true;
};
} // namespace zunor
