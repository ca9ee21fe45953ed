#pragma once

#include "engine/generators/SynthOscillators.h"
#include "engine/generators/SynthVoiceBank.h"
#include "settings/LayerSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// The Synth engine: a dual-oscillator unison synthesiser run at twice the
// output rate and decimated by one 63-tap filter, live (VoiceGenerator, one
// sample per call) and offline (renderSynthLayer, a whole layer), so both
// sound alike.
namespace zunor
{
inline constexpr int decimatorTapCount = 63;

// Blackman-windowed low-pass at 0.45 of the output rate, at the doubled rate;
// the coefficients sum to 1.
using DecimatorTaps = std::array<double, decimatorTapCount>;

DecimatorTaps makeDecimatorTaps() noexcept;

// The live Synth generator of one voice; belongs to one thread.
class VoiceGenerator
{
public:
    VoiceGenerator() noexcept;

    // Makes sure both tables exist (the only step that may allocate), then
    // reseeds with 7419.
    void prepare (double outputSampleRate);

    // Clears the decimator and noise; draws every slot's starting phases.
    void reset (std::uint32_t seed) noexcept;

    // One output sample. The synth section is expected sanitised.
    void renderSample (std::pair<float, float>& output, const SynthSettings& synth, float pitchSemitones,
                       float curveValue) noexcept;

    // One oversampled step into the decimator history.
    void step (const SynthSettings& synth, double pitchSemitones, float curveValue,
               TriangleForm triangle = TriangleForm::table) noexcept;

    // The decimator applied to the newest 63 steps of the history.
    std::pair<float, float> decimatedOutput() const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 48000.0;
    std::uint32_t randomState = 7419u;
    std::uint64_t oversampledCount = 0;
    int historyPosition = 0;
    bool primed = false;
    // Slots from the section's voice count on hold their phases.
    VoiceLanes phaseA {};
    VoiceLanes phaseB {};
    std::array<double, synthVoiceSlots> offsetA {};
    std::array<double, synthVoiceSlots> offsetB {};
    float noiseLeft = 0.0f;
    float noiseRight = 0.0f;

    // What a step works out from inputs that hold still for many steps, kept
    // with the bits of those inputs: a step whose inputs match reuses it
    // rather than calling the library again.
    struct SectionValues
    {
        std::uint32_t tuneBits = 0;
        std::uint32_t spreadBits = 0;
        std::uint32_t detuneBits = 0;
        int voices = 0;
        double tuneRatio = 1.0;
        double gain = 0.0;
        std::array<double, 3> panLeft {};
        std::array<double, 3> panRight {};
        // Each slot's place in the spread (-1 to 1), the side of the pan
        // it takes, and 2^(detune / 12) while the voices do not drift.
        std::array<double, synthVoiceSlots> positions {};
        std::array<std::size_t, synthVoiceSlots> sides {};
        VoiceLanes detuneRatios {};
        // Each slot's pan gains (those of its side).
        VoiceLanes slotLeft {};
        VoiceLanes slotRight {};
        // Moves on whenever the values are worked out afresh.
        std::uint64_t version = 0;
    };

    SectionValues section;

    // The voices' frequencies of the last step, kept while the voices do not
    // drift: the pitch moves once per output sample, so the second of its two
    // steps finds the same base and section and reuses them.
    struct HeldFrequencies
    {
        VoiceFrequencies frequencies;
        std::uint64_t baseBits = 0;
        std::uint64_t sectionVersion = 0;
        bool valid = false;
    };

    HeldFrequencies held;

    // The two drift sines of each voice, turned on by a fixed rotation each
    // step and worked out afresh every driftAnchorSteps steps, and whenever
    // the texture rate or the voice count moves or a step went by without
    // drift, so rounding never builds up for long.
    struct DriftSines
    {
        std::array<double, synthVoiceSlots> sinA {}, cosA {}, sinB {}, cosB {};
        std::array<double, synthVoiceSlots> turnSinA {}, turnCosA {}, turnSinB {}, turnCosB {};
        std::uint64_t anchoredAt = 0;
        std::uint32_t rateBits = 0;
        int voices = 0;
        bool valid = false;
    };

    static constexpr std::uint64_t driftAnchorSteps = 4096;
    DriftSines drift;

    void anchorDrift (const SynthSettings& synth, int voices, double driftRate, double oversampledRate) noexcept;

    std::uint64_t pitchBits = 0;
    std::uint32_t frequencyBits = 0;
    double pitchBase = 0.0;
    bool pitchKnown = false;

    const SectionValues& sectionValues (const SynthSettings& synth) noexcept;

    // Oldest first, so the newest 63 steps lie in one ascending stretch.
    DecimatorTaps reversedTaps {};
    // Left and right of each step side by side, every step written twice,
    // a history length apart: the newest 63 start at historyPosition.
    std::array<float, 4 * decimatorTapCount> history {};
};

// Fills a whole two-channel layer buffer offline. Lanes hold one value per
// sample: the pitch lane scaled by `pitchRise` plus `pitchOffset` gives the
// pitch in semitones. Does nothing when the buffer is empty or has fewer than
// two channels, or a lane is shorter than the buffer. On cancel it stops at
// once and leaves the rest of the buffer as it was.
void renderSynthLayer (juce::AudioBuffer<float>& buffer, const SynthSettings& synth, const std::vector<float>& pitchLane,
                       const std::vector<float>& curveLane, float pitchOffset, float pitchRise, double sampleRate,
                       std::uint32_t seed, const std::atomic<bool>* cancel, const std::function<void (float)>& progress);
} // namespace zunor
