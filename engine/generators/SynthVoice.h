#pragma once

#include "engine/generators/SynthDecimator.h"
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

    // Up to runLength steps, as that many calls of step take them, step k
    // with pitches[k] and curves[k]; after each step k whose bit is set in
    // outputSteps, outputs[k] takes decimatedOutput. The steps are worked
    // out pass by pass over the whole run.
    static constexpr int runLength = 32;
    void stepRun (const SynthSettings& synth, const double* pitches, const float* curves, int steps, TriangleForm triangle,
                  std::uint64_t outputSteps, std::pair<float, float>* outputs) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 48000.0;
    std::uint32_t randomState = 7419u;
    std::uint64_t oversampledCount = 0;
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
        // tuneB in octaves, the octaves of tuneRatio.
        double tuneOctaves = 0.0;
        // Each slot's place in the spread (-1 to 1), the side of the pan
        // it takes, its detune in semitones and, for voices that do not
        // drift, 2^(detune / 12) and its octaves.
        std::array<double, synthVoiceSlots> positions {};
        std::array<std::size_t, synthVoiceSlots> sides {};
        VoiceLanes detuneSemitones {};
        VoiceRatios still {};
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
        std::uint64_t loadBits = 0;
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
        DriftLanes lanes;
        std::uint64_t anchoredAt = 0;
        std::uint32_t rateBits = 0;
        int voices = 0;
        bool valid = false;
    };

    static constexpr std::uint64_t driftAnchorSteps = 4096;
    DriftSines drift;

    // The drift sines as step stepCount needs them.
    void anchorDrift (const SynthSettings& synth, int voices, double oversampledRate, std::uint64_t stepCount) noexcept;

    std::uint64_t pitchBits = 0;
    std::uint32_t frequencyBits = 0;
    double pitchBase = 0.0;
    // log2 of the base: the pitch in octaves plus those of the frequency.
    double pitchOctaves = 0.0;
    double frequencyOctaves = 0.0;
    bool pitchKnown = false;
    // log2 (64 / 0.225 / oversampled rate), kept with the rate it is for.
    double loadOffset = 0.0;
    double loadOffsetRate = 0.0;

    const SectionValues& sectionValues (const SynthSettings& synth) noexcept;

    // The pitch of step stepCount: 2^(pitch / 12) x frequency, worked out
    // when either moves, with the vibrato, and its load octaves.
    VoicePitch stepPitch (const SynthSettings& synth, double pitchSemitones, double follow, std::uint64_t stepCount,
                          const SectionValues& values) noexcept;

    // stepPitch of each of the next `steps` steps, step k with pitchSemitones[k] and follows[k].
    void stepPitches (const SynthSettings& synth, const double* pitchSemitones, const double* follows, std::size_t steps,
                      const SectionValues& values, VoicePitch* out) noexcept;

    // The pair of a step with a moving pulse width or FM, from the phases it reads.
    std::pair<double, double> modulatedMix (const SynthSettings& synth, const VoiceLanes& a, const VoiceLanes& b,
                                            const VoiceFrequencies& f, const VoiceLanes& phasesA, const VoiceLanes& phasesB,
                                            double width, double fm, double mixB, const SectionValues& values,
                                            double oversampledRate) const noexcept;

    // Adds the noise to a step's pair and hands it to the decimator.
    void pushStep (const SynthSettings& synth, double left, double right) noexcept;

    // pushStep of each of `steps` pairs; after each step k whose bit is set
    // in outputSteps, outputs[k] takes decimatedOutput.
    void pushRun (const SynthSettings& synth, const std::pair<double, double>* pairs, std::size_t steps, std::uint64_t outputSteps,
                  std::pair<float, float>* outputs) noexcept;

    SynthDecimator decimator;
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
