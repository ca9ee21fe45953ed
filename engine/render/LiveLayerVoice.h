#pragma once

#include "engine/PreparedLayers.h"
#include "engine/generators/AirGenerator.h"
#include "engine/generators/SynthVoice.h"
#include "engine/layer/CurveCursor.h"
#include "engine/layer/MotionMatrix.h"
#include "engine/render/LiveMaterialReads.h"
#include "settings/RenderSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zunor
{
// The raw signal of one layer, one stereo sample per call, played from the
// layer's prepared material with any of the six engines: grains for Spectral
// and Granular, a looping player for Sampler, shaped noise for Air, a
// harmonic oscillator for Sub and the unison synthesiser for Synth. The
// layer chain processes its output like any other layer signal.
//
// It keeps all its state between samples, so one voice follows a layer
// through live playback or a whole render. prepare() may allocate; reset(),
// renderBlock() and renderRun() never allocate or lock and run on the audio
// thread.
class LiveLayerVoice
{
public:
    static constexpr int grainSlotCount = 96;

    struct Grain
    {
        double position = 0.0;       // samples of the material
        double secondPosition = 0.0; // samples of the second pyramid
        double age = 0.0;            // samples
        double length = 1.0;         // samples
        float pan = 0.0f;            // -1..1
        float leftGain = 1.0f;       // sqrt (1 - pan)
        float rightGain = 1.0f;      // sqrt (1 + pan)
        // cos and sin of the window's phase 2 pi age / length, turned on by
        // one sample's step each sample in place of a cos per sample.
        double windowCos = 1.0;
        double windowSin = 0.0;
        double stepCos = 1.0;
        double stepSin = 0.0;
        bool active = false;
    };

    LiveLayerVoice() noexcept = default;

    // Takes the rate (clamped to 8-192 kHz), prepares the synth and noise
    // generators for it, then resets with a default layer and seed 0.
    void prepare (double sampleRate);

    // Back to the start of a take: no grains, zero phases and positions, the
    // layer's air type and synth section taken at once. Seed 0 means 7419.
    void reset (const LayerSettings& layer, std::uint32_t seed) noexcept;

    // One stereo sample of layer `layerIndex` at `timeSeconds` after the
    // layer's start. Outside the layer's span the output is exact silence and
    // no state moves. `material` may be null: the engines that read material
    // then output silence.
    void renderBlock (std::array<float, 2>& output,
                      const LiveSourceMaterial* material,
                      const RenderSettings& settings,
                      std::size_t layerIndex,
                      double timeSeconds,
                      float extraPitchSemitones) noexcept;

    // renderBlock for `frameCount` frames, frame k at timesSeconds[k] into
    // output[2k] (left) and output[2k + 1] (right): sample for sample what
    // that many renderBlock calls give. What holds through a run is worked out
    // once, and while its section rests the synth steps many frames at a time.
    void renderRun (float* output,
                    std::size_t frameCount,
                    const LiveSourceMaterial* material,
                    const RenderSettings& settings,
                    std::size_t layerIndex,
                    const double* timesSeconds,
                    float extraPitchSemitones) noexcept;

    // One stereo sample of an octave pyramid at a level-0 position, from the
    // level that suits the playback increment (crossfaded with the next one).
    // Reads wrap around a circular pyramid and run back and forth otherwise.
    static std::array<float, 2> readMaterial (const std::vector<juce::AudioBuffer<float>>& levels,
                                              double position,
                                              double increment,
                                              bool circular) noexcept;

private:
    struct RunPlan;
    struct GrainPlan;

    // A frame's place in its layer, the curve there, the glided pitch's ratio
    // and whether it is the voice's first frame.
    struct FrameControl
    {
        float position = 0.0f;
        float curveValue = 0.0f;
        float ratio = 1.0f;
        bool first = false;
    };

    // The last results of a frame's steps whose inputs mostly hold still,
    // kept with those inputs' bits: a kept value is exactly the one the step
    // would give. Numbers only, never a pointer into material that may go.
    struct KeptSteps
    {
        bool ratioKnown = false;
        std::uint32_t pitchBits = 0;
        float ratio = 1.0f;

        // Every grain's increment and levels at a ratio, for pyramids of
        // these sizes at this rate; the count moves on with each new choice.
        bool grainsKnown = false;
        std::uint32_t grainRatioBits = 0;
        double grainSourceRate = 0.0;
        std::size_t levelCount = 0;
        std::size_t secondLevelCount = 0;
        bool blendSecond = false;
        std::uint64_t choiceCount = 0;
        double increment = 0.0;
        liveReads::LevelChoice choice;
        liveReads::LevelChoice secondChoice;

        // Air's plain-noise low-pass at a ratio.
        bool airKnown = false;
        std::uint32_t airRatioBits = 0;
        float airCoefficient = 0.0f;

        // The sampler's increment and levels at a ratio.
        bool samplerKnown = false;
        std::uint32_t samplerRatioBits = 0;
        double samplerSourceRate = 0.0;
        std::size_t samplerLevelCount = 0;
        double samplerIncrement = 0.0;
        liveReads::LevelChoice samplerChoice;
    };

    void planRun (RunPlan& plan, const LiveSourceMaterial* material, const RenderSettings& settings,
                  std::size_t layerIndex, float extraPitchSemitones) const noexcept;
    bool controlFrame (FrameControl& control, RunPlan& plan, double timeSeconds) noexcept;
    void runFrame (std::array<float, 2>& output, RunPlan& plan, const FrameControl& control) noexcept;
    void renderSynthRun (float* output, std::size_t frameCount, RunPlan& plan, const double* timesSeconds) noexcept;
    bool synthAtRest (const SynthSettings& target) const noexcept;
    void runAir (std::array<float, 2>& output, RunPlan& plan, float ratio) noexcept;
    void runSampler (std::array<float, 2>& output, RunPlan& plan, float ratio, bool first) noexcept;
    void runGrains (std::array<float, 2>& output, RunPlan& plan, const FrameControl& control) noexcept;
    void followGrainRatio (GrainPlan& run, float ratio) noexcept;

    // The per-sample forms renderBlock plays, the reference of the run form.
    void renderAir (std::array<float, 2>& output, const LayerSettings& layer, const LiveSourceMaterial& material,
                    float ratio, float width) noexcept;
    void renderSampler (std::array<float, 2>& output, const LayerSettings& layer, const LiveSourceMaterial& material,
                        float ratio, float motion, bool first) noexcept;
    void renderGrains (std::array<float, 2>& output, const RenderSettings& settings, const LayerSettings& layer,
                       const LiveSourceMaterial& material, float ratio, float position, float layerCurveValue,
                       float motion, float width, float texture, bool first) noexcept;
    void renderSub (std::array<float, 2>& output, const LayerSettings& layer, float ratio) noexcept;
    // The Air frame both forms share: a change of type starts a crossfade.
    void followAirType (std::int32_t type) noexcept;
    float plainAirCoefficient (float ratio) const noexcept;
    void airFrame (std::array<float, 2>& output, float ratio, float width, float a, float k) noexcept;
    void samplerFrame (std::array<float, 2>& output, const LayerSettings& layer, const LiveSourceMaterial& material,
                       double increment, const liveReads::LevelChoice& choice, float motion, bool first) noexcept;
    void glideSynth (const SynthSettings& target) noexcept;
    float nextUnit() noexcept;

    std::array<Grain, grainSlotCount> grains {};
    int activeGrains = 0;
    VoiceGenerator synthGenerator;
    AirGenerator airGenerator;
    MotionMatrixState matrix;
    SynthSettings synth;
    double sampleRate = 48000.0;
    double subPhase = 0.0;
    double samplerPosition = 0.0;
    double grainCountdown = 0.0;
    float smoothedPitch = 0.0f;
    float glideCoefficient = 0.001f;
    std::array<float, 2> airLowPass {};
    std::array<float, 2> lastOutput {};
    std::array<float, 2> crossfadeFrom {};
    std::int32_t airType = 0;
    float airFade = 1.0f;
    float airFadeStep = 1.0f / 480.0f;
    std::uint32_t randomState = 7419u;
    bool firstSample = true;
    // Whether the synth generator has taken its first sample since reset.
    bool synthPrimed = false;
    KeptSteps kept;
    // The run form's reads of the layer and pitch curves, which move by a
    // frame at a time.
    CurveCursor layerCurveCursor;
    CurveCursor pitchCurveCursor;
};
} // namespace zunor
