#pragma once

#include "processor/playback/RealFrameTransform.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace zunor
{
// Transposes and stretches stored audio during playback: a phase vocoder
// whose bins stay locked to the nearest spectral peak, synthesising 512-sample
// hops of 2048-sample frames into an overlap-add ring.
//
// One reader serves either a whole render (its audio at the render's rate) or
// one layer's buffer (read at the render's rate); only the Source differs.
// The constructor allocates everything; read() and unprime() never allocate,
// lock or free, so they are safe on the audio thread.
class PitchTimeReader
{
public:
    // Where a read takes its samples. Positions outside [0, frameCount) read
    // as 0, so frames before or past the audio fade to silence. A source with
    // one channel feeds both output channels.
    struct Source
    {
        const float* const* channels = nullptr;
        int channelCount = 0;
        int frameCount = 0;
        double sampleRate = 48000.0;

        // The playback resampler table, 1024 phases × 32 taps (tap k of phase
        // p at [p × 32 + k], weighting the sample at offset k − 15). Used only
        // when the source rate differs from the device rate by 0.01 Hz or
        // more; without it such a source is read at whole samples.
        const float* resamplerTable = nullptr;

        static Source of (const juce::AudioBuffer<float>& buffer, double sampleRate,
                          const float* resamplerTable) noexcept;
    };

    static constexpr int frameSize = 2048;
    static constexpr int hopSize = 512;
    static constexpr int binCount = frameSize / 2 + 1;

    PitchTimeReader();

    PitchTimeReader (const PitchTimeReader&) = delete;
    PitchTimeReader& operator= (const PitchTimeReader&) = delete;

    // The stereo frame at device-sample index `deviceIndex`, transposed by
    // `ratio` and reading the source `stretch` times as fast. Consecutive
    // indices with an unchanged ratio and stretch continue the stream; any
    // other call starts it afresh. A ratio or stretch that is not finite
    // counts as 1.
    std::array<float, 2> read (std::int64_t deviceIndex, float ratio, double stretch, double deviceRate,
                               const Source& source) noexcept;

    // The frames read() would give for each of `count` indices in turn,
    // written left, right, left, … to `out`; indices that follow each other
    // are read as runs between hops, straight off the overlap-add ring.
    void readRun (const std::int64_t* deviceIndices, int count, float ratio, double stretch, double deviceRate,
                  const Source& source, float* out) noexcept;

    // The next read starts afresh, whatever its index.
    void unprime() noexcept { primed = false; }

    // Hops synthesised since construction; lets tests watch the hop grid.
    std::int64_t synthesisedHops() const noexcept { return hopCount; }

private:
    using Complex = RealFrameTransform::Complex;

    void restart (std::int64_t deviceIndex, float newRatio, double newStretch) noexcept;
    void startAt (std::int64_t deviceIndex, float newRatio, double newStretch, double deviceRate, const Source& source) noexcept;
    void synthesiseHop (std::int64_t start, std::int64_t firstOutput, double deviceRate, const Source& source) noexcept;
    void analyse (std::int64_t analysisStart, double deviceRate, const Source& source) noexcept;
    void trackPhases (std::int64_t analysisHop) noexcept;
    void findPeaks() noexcept;
    void placeBins() noexcept;
    void overlapAdd (std::int64_t start, std::int64_t firstOutput) noexcept;

    RealFrameTransform transform;
    std::vector<float> window;
    std::vector<float> windowSquare;
    std::vector<float> synthesisWindow;
    std::vector<float> windowSum;
    std::array<std::vector<float>, 2> output;
    std::array<RealFrameTransform::Bins, 2> analysis;
    std::array<RealFrameTransform::Bins, 2> synthesis;
    RealFrameTransform::Frame timeFrame;

    std::vector<double> previousAnalysisPhase;
    std::vector<double> synthesisPhase;
    std::vector<double> nextSynthesisPhase;
    std::vector<double> analysisPhase;
    std::vector<float> magnitudeSum;
    std::vector<float> louderReal;
    std::vector<float> louderImag;
    std::vector<double> trueFrequency;

    std::vector<int> peaks;
    int peakCount = 0;
    std::vector<int> peakShift;
    std::vector<double> peakTurn;
    std::vector<Complex> peakRotation;

    std::int64_t nextIndex = 0;
    std::int64_t hopStart = 0;
    std::int64_t lastAnalysisStart = 0;
    std::int64_t hopCount = 0;
    double stretch = 1.0;
    float ratio = 1.0f;
    bool primed = false;
    bool restarting = true;
};
} // namespace zunor
