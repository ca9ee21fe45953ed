#pragma once

#include "engine/RenderResult.h"
#include "engine/output/StageFrame.h"
#include "engine/output/StageMath.h"
#include "settings/MasterSettings.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace zunor
{
// The last tone and dynamics stage: clean-up low cut, body/presence/air,
// a stereo-linked parallel compressor, make-up and a sample-peak ceiling.
// Every slot of a frame is filtered on its own while the compressor and the
// ceiling act on their sum, and one common gain scales every slot, so the
// finished stems still add up to the finished mix.
//
// Owns no heap memory and never allocates or locks: it can be embedded,
// copied and run on the audio thread.
class MasterFinisher
{
public:
    MasterFinisher() noexcept = default;

    // Clamps the rate to 8-192 kHz (48 kHz when not finite) and resets with
    // the default settings.
    void prepare (double sampleRate) noexcept;

    // Clears all filter and dynamics state and takes the settings at once,
    // without any glide.
    void reset (const MasterSettings& settings) noexcept;

    // One frame: finishes the slots in place and writes the finished stereo
    // sum to output[0] and output[1]. Settings changes glide in over 15 ms.
    void process (float* output, StageFrame& frame, const MasterSettings& settings) noexcept;

    // `frames` frames with the same settings, exactly as process() once per
    // frame: frame k's sum goes to mix[2k] and mix[2k + 1]. Once every glide
    // has settled the filters walk the whole run with the coefficients and
    // crossfade taken once; the dynamics still follow frame by frame.
    void processRun (float* mix, StageFrame* frames, std::size_t frameCount, const MasterSettings& settings) noexcept;

    // Decaying input/output peaks and the gain reduction of the last frame.
    FinisherMeters meterReading() const noexcept;

    // Largest input/output peaks and deepest reduction since the last reset.
    FinisherMeters peakSummary() const noexcept;

    // The on/off crossfade, 0..1: still above 0 while a switched-off finisher fades out.
    float getEnableMix() const noexcept { return enableMix; }

    // Finishes a rendered result in place: the mix and every layer stem of
    // the mix's length. Does nothing unless the settings are enabled. On
    // cancellation the samples already done stay finished, the rest are
    // untouched and `cancelled` is set.
    static void finishRender (RenderResult& result,
                              const MasterSettings& settings,
                              const std::atomic<bool>* cancelFlag) noexcept;

private:
    void followSettings (const MasterSettings& settings) noexcept;
    bool isSteady (const MasterSettings& settings) const noexcept;
    void processSteadyPiece (float* mix, StageFrame* frames, std::size_t frameCount) noexcept;
    // processSteadyPiece's work, built once for the baseline processor and
    // once for AVX2 (chosen at run time; the same arithmetic, so the same bits).
    void steadyPiece (float* mix, StageFrame* frames, std::size_t frameCount) noexcept;
    void steadyPieceWide (float* mix, StageFrame* frames, std::size_t frameCount) noexcept;
    float frameGain (const float* dry, const float* sum, float slotPeak) noexcept;
    void followOutput (const float* output) noexcept;
    void updateFilters() noexcept;

    enum Section : std::size_t
    {
        cleanupSection,
        bodySection,
        presenceSection,
        airSection,
        sectionCount
    };

    // One lane per slot and channel: lane 2 * slot + channel.
    static constexpr std::size_t laneCount = 2 * stageSlotCount;
    using Lanes = std::array<double, laneCount>;

    std::array<stage::BiquadLanes<laneCount>, sectionCount> filterState {};
    std::array<stage::BiquadCoefficients, sectionCount> sections {};

    MasterSettings targetSettings;
    MasterSettings currentSettings;
    MasterSettings receivedSettings;
    MasterSettings appliedSettings;

    double sampleRate = stage::defaultSampleRate;
    double smoothingCoefficient = 0.002;
    double detectorCoefficient = 0.002;
    double attackCoefficient = 0.001;
    double releaseCoefficient = 0.0001;
    double limiterRecoveryStep = 1.0 / 3840.0;

    float enableMix = 0.0f;
    float meanSquare = 0.0f;
    float compressorGain = 1.0f;
    float compressorTarget = 1.0f;
    float limiterGain = 1.0f;
    float makeupGain = 1.0f;
    float ceilingGain = 0.89125f;

    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    float deepestReduction = 1.0f;
    float inputPeakMax = 0.0f;
    float outputPeakMax = 0.0f;
    float currentReduction = 1.0f;
    float peakDecay = 0.9999f;

    std::uint32_t sampleCounter = 0;
    bool settled = true;
    bool filtersDirty = true;
};
} // namespace zunor
