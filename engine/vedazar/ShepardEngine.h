#pragma once

#include "engine/layer/LayerProcessor.h"
#include "engine/layer/MotionMatrix.h"
#include "engine/output/MasterFinisher.h"
#include "engine/output/SharedSpaceProcessor.h"
#include "engine/output/StageFrame.h"
#include "engine/output/StereoFinisher.h"
#include "engine/vedazar/CycleFollower.h"
#include "engine/vedazar/ShepardVoice.h"
#include "settings/RenderSettings.h"
#include "settings/ShepardScene.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zunor
{
// What the editor shows of a layer while it crossfades between two scenes.
struct ShepardMorphView
{
    std::array<ShepardComponentView, shepardComponentCount> components {};      // main voice, weighted
    std::array<ShepardComponentView, shepardComponentCount> spareComponents {}; // partner voice, weighted
    float centre = 0.0f;
    float range = 0.0f;
    float pitch = 0.0f;
    float morphAmount = 0.0f;
    float direction = 0.0f;
    float secondsPerOctave = 0.0f;
    float phase = 0.0f;
    bool hasTexture = false;
    bool morphing = false;
};

// A scene morph in progress. The from side is the scene passed to process();
// null members fall back to that call's scene, settings and tone slots. At
// most one layer may sit strictly between 0 and 1 at a time: the engine has
// one spare voice.
struct ShepardMorphContext
{
    const ShepardScene* toScene = nullptr; // its modes and textures
    const RenderSettings* fromSettings = nullptr;
    const RenderSettings* toSettings = nullptr;
    const ShepardToneArray* fromTones = nullptr;
    const ShepardToneArray* toTones = nullptr;
    std::array<float, layerSlotCount> amounts {}; // 0 = from, 1 = to
};

// Plays a Vedazar scene endlessly, a stereo frame per process() call or a
// block of them per processBlock(): eight voices, each through its layer
// chain in cyclic mode, then the shared space, the stereo and master
// finishers, a gain normalised to the enabled layers, a sample-peak guard and
// an optional release tail.
//
// Voices are never rebuilt while playing: a tone edit glides, and a change of
// material, timbre family or layer identity hard-resets the voice behind a
// 10 ms crossfade from the layer's last output.
//
// Large (nine voices): allocate once. Construction and prepare allocate and
// may throw std::bad_alloc; reset, updateSettings, process, processBlock and
// beginTail never allocate or lock. One thread drives an engine.
class ShepardEngine
{
public:
    using Pair = std::array<float, 2>;
    using VoiceArray = std::array<ShepardVoice, layerSlotCount>;

    ShepardEngine();
    ~ShepardEngine();

    ShepardEngine (const ShepardEngine&) = delete;
    ShepardEngine& operator= (const ShepardEngine&) = delete;

    // Destroys a heap engine; null does nothing.
    static void deleter (ShepardEngine* engine) noexcept;

    static void clearSlotTable (std::array<CycleFollower, layerSlotCount>& followers) noexcept;
    static void resetLayerStates (std::array<MotionMatrixState, layerSlotCount>& states) noexcept;

    // Ends the lifetime of the eight voices, last first. The engine manages
    // their storage itself; nothing may touch them afterwards.
    static void destroyVoices (VoiceArray& voices) noexcept;

    // Clamps the rate to 8-192 kHz, prepares every stage and resets with a
    // default scene. Allocates; not while the audio thread renders.
    void prepare (double newSampleRate);

    // A fresh start. Null settings or tones mean the scene's own.
    void reset (const ShepardScene& scene,
                const RenderSettings* settings = nullptr,
                const ShepardToneArray* tones = nullptr,
                float pitchSemitones = 0.0f) noexcept;

    // Takes a newly published scene while playing: unchanged layers glide to
    // their new tone, changed ones restart behind a declick.
    void updateSettings (const ShepardScene& scene,
                         const RenderSettings& settings,
                         const ShepardToneArray& tones,
                         float pitchSemitones) noexcept;

    // One output frame; always finite. Null settings or tones mean the
    // scene's own; a morph context crossfades layers between two scenes.
    std::pair<float, float>& process (std::pair<float, float>& output,
                                      const ShepardScene& scene,
                                      float pitchSemitones,
                                      const RenderSettings* settings = nullptr,
                                      const ShepardToneArray* tones = nullptr,
                                      const ShepardMorphContext* morph = nullptr) noexcept;

    // Frames at most one pass of processBlock() renders layer by layer.
    static constexpr int blockFrames = 256;

    // numFrames frames into left and right, exactly as that many process()
    // calls with the same arguments would give them, each frame's stage frame
    // into stages[k] when stages is not null. Layers are rendered a run of
    // frames at a time (one at a time while morphing), then the shared
    // stages frame by frame.
    void processBlock (float* left,
                       float* right,
                       int numFrames,
                       const ShepardScene& scene,
                       float pitchSemitones,
                       const RenderSettings* settings = nullptr,
                       const ShepardToneArray* tones = nullptr,
                       const ShepardMorphContext* morph = nullptr,
                       StageFrame* stages = nullptr) noexcept;

    // Releases the performance once: voices fade, layer effects ring out and
    // the output ends after the effect tail. Null settings mean the scene's.
    void beginTail (const RenderSettings& scene, const RenderSettings* settings = nullptr) noexcept;

    // Published after every call, for its last frame.
    const std::array<float, layerSlotCount>& getCyclePositions() const noexcept { return cyclePositions; }
    const std::array<float, layerSlotCount>& getLayerPeaks() const noexcept { return layerPeaks; }
    const StageFrame& getStageFrame() const noexcept { return stageFrame; }
    const ShepardVoice& getVoice (int layer) const noexcept { return voices[static_cast<std::size_t> (layer)]; }
    const ShepardVoice& getSpareVoice() const noexcept { return spareVoice; }
    const std::array<ShepardMorphView, layerSlotCount>& getMorphViews() const noexcept { return morphViews; }
    const std::array<Pair, layerSlotCount>& getVoiceOutputs() const noexcept { return voiceOutputs; }
    const std::array<float, layerSlotCount>& getPulsePhases() const noexcept { return pulsePhases; }
    const std::array<bool, layerSlotCount>& getRenderedLayers() const noexcept { return renderedLayers; }
    std::uint64_t getVoicesThisFrame() const noexcept { return voicesThisFrame; }
    std::uint64_t getMaxVoices() const noexcept { return maxVoices; }
    double getTimeSeconds() const noexcept { return timeSeconds; }

    // Meters and state the processor reads.
    const MasterFinisher& getMasterFinisher() const noexcept { return masterFinisher; }
    const SharedSpaceProcessor& getSharedSpace() const noexcept { return sharedSpace; }
    const LayerProcessor& getLayerProcessor (int layer) const noexcept { return *layerProcessors[static_cast<std::size_t> (layer)]; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getTailSeconds() const noexcept { return tailSeconds; }
    float getMasterGain() const noexcept { return masterGain; }
    float getLimiterGain() const noexcept { return limiterGain; }
    bool isTailActive() const noexcept { return tailActive; }
    bool isFinished() const noexcept { return finished; }

private:
    // What a layer last restarted with; a difference calls for a hard reset.
    struct ChangeCache
    {
        std::uint64_t slotId = 0;
        std::uint64_t textureId = 0;
        float startSeconds = 0.0f;
        bool enabled = false;
        std::uint32_t variationSeed = 0;
        ShepardSourceMode mode = ShepardSourceMode::Tone;
        std::int32_t timbre = 0;
        float trimStart = 0.0f;
        float trimEnd = 1.0f;
    };

    // One side of a morph: where its settings, tones, modes and textures come from.
    struct MorphSide
    {
        const RenderSettings* settings;
        const ShepardToneArray* tones;
        const ShepardScene* scene;
    };

    // What every frame of one run shares.
    struct RunInputs
    {
        const ShepardScene& scene;
        const RenderSettings& settings;
        const ShepardToneArray& tones;
        const ShepardMorphContext* morph;
        MorphSide from, to;
        float pitch;
        double cycle;
    };

    RunInputs runInputsFor (const ShepardScene& scene, float pitchSemitones, const RenderSettings* settings,
                            const ShepardToneArray* tones, const ShepardMorphContext* morph) const noexcept;
    int framesBeforeFinish (int wanted) const noexcept;
    void renderRun (const RunInputs& in, int frames, float* left, float* right, StageFrame* stages) noexcept;
    void renderLayerRun (const RunInputs& in, std::size_t layer, int frames) noexcept;
    static bool identityChanged (const ChangeCache& next, const ChangeCache& cache) noexcept;
    static bool needsRestart (const ChangeCache& next, const ChangeCache& cache) noexcept;
    bool takeChanges (const RunInputs& in, std::size_t layer) noexcept;
    // What a layer's voice plays a frame with, once its cycle position,
    // travel, motion and pulse have moved on to that frame.
    struct FrameControl
    {
        float position = 0.0f; // in the layer's cycle
        float pitchTarget = 0.0f;
        double forcedPosition = -1.0;
        bool playing = false; // the layer has started
        bool sounds = false;  // and its voice (or morph) renders the frame
    };

    // toneTaken: whether the voice already took this run's tone.
    FrameControl frameControl (const RunInputs& in, std::size_t layer, std::size_t frame, bool& toneTaken) noexcept;
    bool renderVoiceFrame (const RunInputs& in, std::size_t layer, std::size_t frame, bool& toneTaken) noexcept;
    // The voice's frames of a steady run, every frame's controls first;
    // returns the first frame the layer plays on (`frames` if none).
    std::size_t renderVoiceRun (const RunInputs& in, std::size_t layer, std::size_t frames) noexcept;
    // The controls of a steady run's frames for a layer that follows no
    // linked cycle, no motion and no accelerating pulse, as frameControl
    // makes them; returns the first frame the layer plays on.
    std::size_t plainRunControls (const RunInputs& in, std::size_t layer, std::size_t frames) noexcept;
    void processChainFrames (const RunInputs& in, std::size_t layer, std::size_t first, std::size_t end) noexcept;
    void publishLayerFrame (std::size_t layer, std::size_t frame, Pair out) noexcept;
    // publishLayerFrame over the run's first `frames` frames.
    void publishLayerRun (std::size_t layer, std::size_t frames) noexcept;
    // Which finishers play, and whether that holds for a whole run.
    struct FinisherActivity
    {
        bool master;
        bool stereo;
        bool steady;
    };

    // targetGain: the master gain the run's settings call for.
    void gatherFrame (std::size_t frame, float targetGain) noexcept;
    FinisherActivity finisherActivityFor (const RenderSettings& settings) const noexcept;
    void finishRun (const RunInputs& in, std::size_t frames) noexcept;
    static void scaleStage (StageFrame& stage, float gain) noexcept;
    std::pair<float, float> releaseFrame (std::size_t frame) noexcept;

    ChangeCache cacheFor (const ShepardScene& scene, const RenderSettings& settings, const ShepardToneArray& tones,
                          std::size_t layer) const noexcept;
    void restartLayer (std::size_t layer, const ShepardSettings& tone, std::uint32_t seed, float pitchSemitones) noexcept;
    bool renderSide (ShepardVoice& voice, const MorphSide& side, std::size_t layer, float pitchTarget, double forcedPosition,
                     float cyclePosition, std::pair<float, float>& sample) noexcept;
    std::pair<float, float> morphLayer (std::size_t layer, const ShepardMorphContext& morph, const MorphSide& from,
                                        const MorphSide& to, float pitchSemitones, float pitchTarget, double forcedPosition,
                                        float cyclePosition) noexcept;
    float targetMasterGain (const RenderSettings& settings) const noexcept;
    float cachedTargetMasterGain (const RenderSettings& settings) noexcept;
    void updateRateConstants() noexcept;

    std::array<float, layerSlotCount> cyclePositions {};
    std::array<float, layerSlotCount> layerPeaks {};
    StageFrame stageFrame;

    // Constructed and destroyed by the engine itself (destroyVoices), so a
    // construction that fails part-way can release them.
    union
    {
        VoiceArray voices;
    };

    std::array<ShepardMorphView, layerSlotCount> morphViews {};
    std::array<Pair, layerSlotCount> voiceOutputs {};
    ShepardVoice spareVoice;
    std::array<bool, layerSlotCount> layerSides {}; // false from, true to
    std::int32_t spareOwner = -1;
    bool spareSide = false;
    std::uint64_t voicesThisFrame = 0;
    std::uint64_t maxVoices = 0;
    std::array<LayerProcessor::Handle, layerSlotCount> layerProcessors;
    std::array<MotionMatrixState, layerSlotCount> motionStates {};
    std::array<CycleFollower, layerSlotCount> modulationFollowers {};
    std::array<CycleFollower, layerSlotCount> travelFollowers {};
    MasterFinisher masterFinisher;
    SharedSpaceProcessor sharedSpace;
    StereoFinisher stereoFinisher;
    std::array<ChangeCache, layerSlotCount> changeCaches {};
    std::array<float, layerSlotCount> pulsePhases {};
    std::array<bool, layerSlotCount> renderedLayers {};
    std::array<Pair, layerSlotCount> lastOutputs {};
    std::array<Pair, layerSlotCount> heldOutputs {};
    std::array<std::int32_t, layerSlotCount> declickCountdown {};

    // Per-frame factors that depend only on the sample rate.
    float peakDecayFactor = 0.0f;
    float masterGainStep = 0.0f;
    float limiterReleaseStep = 0.0f;
    double declickLength = 0.0;

    // The master gain target and the settings it came from.
    bool masterTargetValid = false;
    std::uint32_t masterTargetDbBits = 0;
    std::ptrdiff_t masterTargetLayers = 0;
    float masterTarget = 1.0f;

    // One run's frames: the layers' outputs and cycle positions, the scene
    // curve, the frame times and the voices each frame counted.
    std::array<StageFrame, blockFrames> runStages {};
    // One layer's voice output and chain output over the run.
    std::array<Pair, blockFrames> runVoiceOutputs {};
    std::array<Pair, blockFrames> runChainOutputs {};
    std::array<SharedReturns, blockFrames> runReturns {};
    // One layer's voice controls over the run (its cycle positions too, which
    // the chain reads), and the frames its voice sounds on.
    std::array<float, blockFrames> runVoicePositions {};
    std::array<float, blockFrames> runPitchTargets {};
    std::array<double, blockFrames> runForcedPositions {};
    std::array<bool, blockFrames> runSounding {};
    // The run's mix, master gain and whether the finishers took each frame.
    std::array<Pair, blockFrames> runMix {};
    std::array<float, blockFrames> runMasterGains {};
    std::array<bool, blockFrames> runFinishing {};
    std::array<std::array<float, layerSlotCount>, blockFrames> runPositions {};
    std::array<float, blockFrames> runSceneCurve {};
    std::array<double, blockFrames> runTimes {};
    // Where each frame stands in the scene cycle (the fractional part).
    std::array<double, blockFrames> runSceneFractions {};
    // Each layer's pulse phase step over the run, when its rate holds still.
    std::array<double, layerSlotCount> runPulseSteps {};
    std::array<std::uint64_t, blockFrames> runVoices {};

    double sampleRate = 48000.0;
    double timeSeconds = 0.0;
    double tailStart = 0.0;
    double tailSeconds = 0.0;
    std::uint64_t frameCounter = 0;
    float limiterGain = 1.0f;
    float masterGain = 1.0f;
    bool tailActive = false;
    bool finished = false;
};
} // namespace zunor
