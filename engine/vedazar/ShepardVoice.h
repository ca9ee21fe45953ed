#pragma once

#include "engine/layer/CurveCursor.h"
#include "engine/vedazar/PartialBank.h"
#include "engine/vedazar/ShepardTexture.h"
#include "settings/LayerSettings.h"
#include "settings/RenderSettings.h"
#include "settings/ShepardScene.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zunor
{
inline constexpr int shepardHarmonicCount = 12;

// The voice's sine and component passes run with AVX2 where the processor
// has it, otherwise with the x86-64 baseline; both give the same bits. Asks
// for the wide form (or the baseline with false) and returns whether the wide
// form is now in use. Call only while no voice renders (at start-up, in tests).
bool selectWideVoicePasses (bool wanted) noexcept;

// The additive timbres' harmonics come from powers of each component's
// fundamental phasor; true reads each from the sine table instead, the way
// the voice played before (its output differs from the phasor form by at
// most about 1e-6 of a harmonic's amplitude). For comparisons in tests and
// benchmarks; call only while no voice renders.
void selectTableHarmonics (bool wanted) noexcept;

// The components' windows, pan gains and twinkles, and the loudness scale
// of the windows, are worked out at a control rate (about every third of a
// millisecond) and ramp linearly in between; true works them out every
// sample, the way the voice played before. The two differ by far less than
// 1e-5 of full scale; whether a component sounds at all (which the stateful
// sources follow) is the same in both. For comparisons in tests and
// benchmarks; call only while no voice renders.
void selectPerSampleGains (bool wanted) noexcept;

namespace voice
{
    // The harmonics every additive component of one sample shares, rising:
    // harmonic numbers, amplitudes and tilt weights of the first `count` (the
    // rest are left unset). The voice keeps one while its tone holds still.
    struct HarmonicSet
    {
        std::array<double, shepardHarmonicCount> number;
        std::array<float, shepardHarmonicCount> amplitude;
        std::array<float, shepardHarmonicCount> weight;
        std::size_t count = 0;
    };
} // namespace voice

// What the engine and the editor see of one octave component after a sample.
struct ShepardComponentView
{
    float octaveOffset = 0.0f; // from the window centre
    float frequency = 0.0f;    // 0 for textured components
    float envelope = 0.0f;
    float left = 0.0f;         // last output, after the voice gain
    float right = 0.0f;
};

// One Vedazar layer: sixteen octave components on a circle of sixteen octaves
// that travels one octave every `speed` seconds, each weighted by a raised-
// cosine window over log frequency so the rise never ends. Belongs to one
// thread; large, so owners make it once and reuse it. Only construction and
// prepare do real work up front; renderSample allocates nothing.
class ShepardVoice
{
public:
    ShepardVoice() noexcept;
    ~ShepardVoice();

    ShepardVoice (const ShepardVoice&) = delete;
    ShepardVoice& operator= (const ShepardVoice&) = delete;

    // Clamps the rate to 8..192 kHz and resets with the current target tone.
    void prepare (double newSampleRate) noexcept;

    // Hard restart at the given tone without glide; fades in over 18 ms.
    void reset (const ShepardSettings& tone, std::uint32_t seed, float pitchSemitones) noexcept;

    // New target tone: its values glide there over ~30 ms, the timbre switches at once.
    void setTone (const ShepardSettings& tone) noexcept;

    // One stereo sample. Pass the texture only in the Granular and Spectral
    // modes; layer and sound settings may be null (their defaults apply).
    std::pair<float, float>& renderSample (std::pair<float, float>& output,
                                           const ShepardTexture* texture,
                                           const LayerSettings* layer,
                                           const RenderSettings* sound,
                                           float cyclePosition,
                                           bool spectral) noexcept;

    // `frames` stereo samples into `outputs`, bit for bit what as many
    // renderSample calls give, frame k read at cyclePositions[k] with
    // pitchTargets[k] and forcedPositions[k] as pitchTarget and
    // forcedPosition (which keep the last frame's values). The texture and
    // the settings hold for the whole run.
    void renderRun (std::array<float, 2>* outputs,
                    int frames,
                    const ShepardTexture* texture,
                    const LayerSettings* layer,
                    const RenderSettings* sound,
                    const float* cyclePositions,
                    const float* pitchTargets,
                    const double* forcedPositions,
                    bool spectral) noexcept;

    // Starts the 18 ms release; later calls change nothing.
    void beginTail() noexcept;

    // Exchanges the oscillator state with another voice (for morphs); the
    // rate, the forced position and the tables stay with each voice.
    void swapState (ShepardVoice& other) noexcept;

    float sineAt (double phase) const noexcept { return lookupSine (sineTable, phase); }

    const ShepardSettings& getToneTarget() const noexcept { return toneTarget; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getTimeSeconds() const noexcept { return timeSeconds; }
    float getFade() const noexcept { return fade; }
    bool isReleasing() const noexcept { return releasing; }

private:
    struct RunSetup;

    // What a run's frames share, worked out (and the level views checked)
    // before its first frame.
    RunSetup setUpRun (const ShepardTexture* texture, const LayerSettings* layer, const RenderSettings* sound,
                       bool spectral) noexcept;
    void resetLevelViews (const RunSetup& run) noexcept;

    static constexpr std::size_t pitchesAheadLimit = 64;

    // Each frame's glided pitch, the jitter of its density curve, the
    // fractional part of its travel position and its base frequency and
    // phase step, worked out for a stretch of a run's frames before them.
    // Only while the tone has settled: nothing the frames do then changes
    // what these follow, so they come out as the frames would make them.
    struct PitchesAhead
    {
        std::array<double, pitchesAheadLimit> fraction;
        std::array<double, pitchesAheadLimit> baseFrequency;
        std::array<double, pitchesAheadLimit> baseStep;
        std::array<float, pitchesAheadLimit> pitch;
        std::array<float, pitchesAheadLimit> jitter;
    };

    // For at most pitchesAheadLimit frames from the voice's state now.
    void workOutPitches (const RunSetup& shared, const float* cyclePositions, const float* pitchTargets,
                         const double* forcedPositions, std::size_t frames, PitchesAhead& ahead) noexcept;

    // withinRun: a frame after the run's first; withViews: the frame fills
    // in the component views (a run's last does). With `out` (a run's
    // frame) the frame's output goes there, perhaps only once the frames
    // put off are finished; the pair returned then means nothing. With
    // `ahead` the frame takes its pitch from entry `aheadAt` there.
    std::pair<float, float> renderFrame (const RunSetup& shared, float cyclePosition, float pitchGoal, double forcedAt,
                                         bool withinRun, bool withViews, std::array<float, 2>* out,
                                         const PitchesAhead* ahead = nullptr, std::size_t aheadAt = 0) noexcept;

    // Whether a settled stretch's next frames may go through
    // renderSettledFrames: untextured additive frames that put off their
    // sums with the harmonics and the window centre already made.
    bool settledFramesFit (const RunSetup& shared) const noexcept;
    // Up to `frames` frames of a settled stretch (their pitches from entry
    // `aheadAt` of `ahead` on), stopping before the first forced one: what
    // renderFrame makes of them, without its checks for other kinds of frame.
    // Never a run's last frame: that one sets the live values and views.
    // Returns how many it played.
    std::size_t renderSettledFrames (const RunSetup& shared, const double* forcedPositions, std::array<float, 2>* outputs,
                                     std::size_t frames, const PitchesAhead& ahead, std::size_t aheadAt) noexcept;

    // A run's additive frames whose harmonics hold still put off their
    // sums, so that passes over each component's lanes in all of them make
    // them (in whole groups of one component each); what each frame then
    // places of them is kept with it. The frame has already put its
    // pan gains, windows and (when twinkled) twinkles in the next free
    // entry; its sounding components are the bits of soundingMask.
    void deferFrame (std::uint32_t soundingMask,
                     const std::array<double, shepardComponentCount>& phaseBefore,
                     const std::array<double, shepardComponentCount>& frequency, bool twinkled, float gain,
                     std::array<float, 2>& out) noexcept;
    // The outputs of the frames put off; viewsOfLast: the last of them is
    // the run's last frame, whose sounding views it fills in.
    void finishDeferredFrames (bool wide, bool viewsOfLast) noexcept;

    void updateHarmonicWeights() noexcept;
    void updateRateSteps() noexcept;

    // Each component's window and its pan gains times its twinkle at one
    // moment (the window 0 outside it), and the loudness scale of those
    // windows (1 over the root of their energy, at most 1).
    struct ComponentGains
    {
        std::array<float, shepardComponentCount> window {};
        std::array<float, shepardComponentCount> left {};
        std::array<float, shepardComponentCount> right {};
        float loudness = 0.0f;
    };

    // What the gains of a moment follow.
    struct GainPlace
    {
        double travel = 0.0; // the travel position, on the circle
        double motionPhase = 0.0;
        double centreOctave = 0.0;
        double halfWidth = 0.0;
        float spread = 0.0f;
        float motion = 0.0f;
        bool partialPlaces = false; // the partial-bank timbres pan by the offset from the centre
    };

    void workOutGains (ComponentGains& gains, std::array<double, shepardComponentCount>& place,
                       std::array<double, shepardComponentCount>& ratio, const GainPlace& at, bool wide) noexcept;

    // Every component's window and pan gains times its twinkle this sample
    // from the control-rate ramps (started afresh where due), the window
    // worked out exactly near the edges for those inside it (bits of
    // `insideMask`), and the windows' loudness scale along its ramp. `now`
    // is this sample's place, `travelPerSample` the travel's step.
    void rampGains (std::array<float, shepardComponentCount>& window, std::array<float, shepardComponentCount>& left,
                    std::array<float, shepardComponentCount>& right, float& loudness, std::uint32_t insideMask,
                    const std::array<double, shepardComponentCount>& circlePlace,
                    const std::array<double, shepardComponentCount>& ratio, const GainPlace& now,
                    double travelPerSample, bool forced, bool wide) noexcept;
    void drawGrain (int component, int grain, const ShepardTexture& texture, float jitter, double regionStart,
                    double regionEnd) noexcept;
    // Both grains of each listed component (by index, in the order given),
    // their outputs stored by place in the list.
    void renderGrains (const std::array<int, shepardComponentCount>& component, int componentCount,
                       const std::array<double, shepardComponentCount>& octaveOffset, const ShepardTexture& texture,
                       bool spectral, bool reverse, double grainStep, float jitter, float mix, double regionStart,
                       double regionEnd, bool wide, std::array<float, shepardComponentCount>& left,
                       std::array<float, shepardComponentCount>& right) noexcept;
    // `slot` (0 or 1) keeps the lower and the upper level of a bracket apart
    // when both lie past the array.
    const TextureLevelView& levelView (const ShepardTexture& texture, TexturePyramid pyramid, int level, int slot,
                                       double regionStart, double regionEnd) noexcept;

    ShepardSineTable sineTable {};
    std::array<double, shepardComponentCount> componentPhase {};
    PartialTables partialTables {};
    std::array<PartialBankState, shepardComponentCount> partialBank {};

public:
    // Live view, read by the engine and the processor after each sample.
    std::array<ShepardComponentView, shepardComponentCount> components {};
    float liveCentre = 0.0f;
    float liveRange = 0.0f;
    float livePitch = 0.0f;
    float livePhase = 0.0f;  // fractional part of the travel position
    float liveDirection = 0.0f;
    float liveSecondsPerOctave = 0.0f; // 0 while standing still
    bool liveHasTexture = false;

private:
    bool hasPreviousPosition = false;
    std::array<double, shepardComponentCount> grainPhase {};
    std::array<std::array<double, 2>, shepardComponentCount> grainPositionA {};
    std::array<std::array<double, 2>, shepardComponentCount> grainPositionB {};
    std::array<bool, shepardComponentCount> grainActive {};
    std::uint32_t rngState = 7419u;
    float pitchSmoothed = 0.0f;

    // The texture levels the voice reads, per pyramid (plain, spectral), set
    // up on first use (bit 16 x pyramid + level of viewsReady marks a valid
    // entry). They are kept from sample to sample while the texture (a
    // prepared one, known by its address and id) and the region stay the
    // same; hand-made textures (id 0) get them afresh each sample. A level
    // past the array (only hand-made textures have one) is set up afresh for
    // each component instead.
    std::array<std::array<TextureLevelView, textureMaxLevels>, 2> levelViews {};
    std::array<std::array<TextureLevelView, 2>, 2> spareViews {};
    std::uint32_t viewsReady = 0;
    const ShepardTexture* viewsTexture = nullptr;
    std::uint64_t viewsTextureId = 0;
    double viewsRegionStart = 0.0;
    double viewsRegionEnd = 0.0;

public:
    // Pitch offset in semitones the voice glides to; set by the engine.
    float pitchTarget = 0.0f;

private:
    std::array<float, shepardHarmonicCount> harmonicAmplitude {};
    std::array<float, shepardHarmonicCount> harmonicWeightTarget {};
    std::array<float, shepardHarmonicCount> harmonicWeight {};
    float cachedTilt = 0.0f;
    float cachedOddEven = 0.0f;
    float cachedHarmonics = 0.0f;
    std::int32_t cachedTimbre = -1;
    double textureRate = 0.0;
    double textureOctave = 0.0;
    float centreCache = -1.0f;
    double centreOctave = 0.0;
    ShepardSettings toneTarget {};
    ShepardSettings toneSmoothed {};
    double sampleRate = 48000.0;
    double timeSeconds = 0.0;

public:
    // Travel position in octaves, 0 <= position < 16.
    double position = 0.0;

private:
    double motionPhase = 0.0;

public:
    // Externally driven position; negative means free running.
    double forcedPosition = -1.0;

private:
    bool dirty = true;
    float smoothingCoefficient = 0.001f;
    float fade = 0.0f;
    bool releasing = false;

    // Per-sample steps that change only with the rate or a tone value, kept
    // with the inputs they were made from (compared bit for bit, so even a
    // zero changing its sign makes them afresh). They stay with the voice on
    // a swap, as the rate does.
    struct KeptStep
    {
        std::uint64_t key = 0;
        bool valid = false;
        double value = 0.0;
    };

    double inverseRate = 1.0 / 48000.0;
    float fadeInStep = 0.0f;
    float fadeOutStep = 0.0f;
    KeptStep travelStep;  // direction / (speed x rate)
    KeptStep motionStep;  // 1 / (motionPeriod x rate)
    KeptStep grainStepOf; // 1 / (grain length x rate)

    // The control-rate gains: the ramp from `gainsFrom` to `gainsTo` over
    // `gainsSpan` samples, `gainsAt` of them played; a span of 0 starts the
    // next ramp afresh from the exact gains (after a reset, swap or tone
    // change). The forced travel is checked against the travel the ramp
    // was made for.
    ComponentGains gainsFrom;
    ComponentGains gainsTo;
    ComponentGains gainsStep;
    int gainsAt = 0;
    int gainsSpan = 0;
    int controlSpan = 16;      // samples per ramp at this rate
    double glideOverSpan = 0.0; // how far a tone glides over one ramp
    double gainsTravel = 0.0;
    double gainsTravelStep = 0.0;
    bool gainsPartialPlaces = false;
    bool gainsForced = false;

    // Set once a sample's glides left every tone value, harmonic amplitude
    // and weight as they were: the glides then change nothing until the
    // target does.
    bool toneSettled = false;

    // The additive harmonics of the settled tone, made once it settled (for
    // the timbre-0 form or the table form, as `keptTimbreZero` says).
    voice::HarmonicSet keptHarmonics {};
    bool keptHarmonicsValid = false;
    bool keptTimbreZero = false;

    static constexpr std::size_t deferredFrameLimit = 32;
    static constexpr std::size_t deferredLimit = deferredFrameLimit * shepardComponentCount;
    static_assert (deferredFrameLimit % 8 == 0, "a full row needs no padding");

    // The frames put off (at most deferredFrameLimit): each one's gain and
    // output, its sounding components (as a list and as bits), every
    // component's pan gains, window and twinkle, and every component's
    // phase before the step and frequency, each frame's side by side. Once
    // the frames are finished those of the components that sounded go to
    // one row per component, lane f for frame f, so a group of sums holds
    // one component and takes only its harmonics. A frame where the
    // component is silent leaves a hole; holes and the padding to whole
    // groups take copies of the row's lanes. (The rows lie a group apart
    // from 4 KiB so that their stores do not seem to clash.)
    struct DeferredFrames
    {
        using Floats = std::array<float, shepardComponentCount>;
        using Doubles = std::array<double, shepardComponentCount>;
        std::array<Doubles, deferredFrameLimit> framePhase {};
        std::array<Doubles, deferredFrameLimit> frameFrequency {};
        std::array<std::uint32_t, deferredFrameLimit> mask {};
        std::array<float, deferredFrameLimit> gain {};
        std::array<std::array<float, 2>*, deferredFrameLimit> output {};
        std::array<Floats, deferredFrameLimit> left {};
        std::array<Floats, deferredFrameLimit> right {};
        std::array<Floats, deferredFrameLimit> window {};
        std::array<Floats, deferredFrameLimit> twinkle {};
        std::array<double, deferredLimit + 8> phase {};
        std::array<double, deferredLimit + 8> frequency {};
        std::array<float, deferredLimit + 8> sums {};
        std::size_t frames = 0;
        bool twinkled = false;
    };

    DeferredFrames deferred;

    // The layer's pitch and density curves are read at a cycle position that
    // moves a little each sample; the cursors keep the segment last found
    // (lane curves are sorted by x, as the settings sanitiser leaves them).
    CurveCursor pitchCurveCursor;
    CurveCursor densityCurveCursor;
};
} // namespace zunor
