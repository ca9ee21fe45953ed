#pragma once

#include "engine/layer/CurveCursor.h"
#include "engine/layer/FourTimesOversampler.h"
#include "engine/layer/LayerResonator.h"
#include "engine/layer/LayerReverb.h"
#include "engine/layer/MotionMatrix.h"
#include "engine/layer/PulseGate.h"
#include "engine/layer/StampedDelayLine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace zunor
{
// Smoother slots of the layer chain, one per parameter lane.
enum LayerLane : std::size_t
{
    laneEmber,
    laneDistortion,
    laneChorus,
    lanePhaser,
    laneEcho,
    laneSpace,
    laneWidth,
    lanePulse,
    laneMotion,
    laneBrightness,
    laneChorusRate,
    laneChorusDepth,
    lanePhaserRate,
    lanePhaserFeedback,
    laneDelayTime,
    laneDelaySpread,
    laneDelayRegen,
    laneDelayTone,
    laneDelayDuck,
    laneSynthCutoff,
    laneSynthResonance,
    laneSynthSweep,
    laneReverbSize,
    laneReverbDecay,
    laneReverbDamping,
    laneReverbLowCut,
    laneReverbPreDelay,
    laneReverbDry,
    lanePulseWidth,
    lanePulseStereoPhase,
    laneResonance,
    laneGainCurve,
    laneRelease,
    laneLevel,
    lanePan,
    laneTrimLeft,
    laneTrimRight,
    // Effect trims, left and right for each entry of LayerTrimEffect.
    laneEffectTrims,
    layerLaneCount = laneEffectTrims + 18
};

// Effects whose channel trims the chain smooths, in slot order.
enum LayerTrimEffect : std::size_t
{
    trimEmber,
    trimDrive,
    trimChorus,
    trimPhaser,
    trimDelay,
    trimResonance,
    trimSpace,
    trimWidth,
    trimPulse,
    trimEffectCount
};

// Decibel-to-gain caches of the chain: the level, the layer trims and every
// effect trim (in LayerTrimEffect order, left then right).
enum LayerDecibelCache : std::size_t
{
    cacheLevel,
    cacheTrimLeft,
    cacheTrimRight,
    cacheEffectTrims,
    layerDecibelCacheCount = cacheEffectTrims + 2 * trimEffectCount
};

static_assert (layerLaneCount == laneEffectTrims + 2 * trimEffectCount);

// The curves the chain reads every sample, each with a search cursor of its
// own: the effect curves in LayerTrimEffect order, then the rest.
enum LayerCurveCursor : std::size_t
{
    cursorEffectCurves,
    cursorLayerCurve = cursorEffectCurves + trimEffectCount,
    cursorMasterCurve,
    cursorGainCurve,
    cursorPitchCurve,
    cursorBrightnessCurve,
    cursorPulseRateCurve,
    cursorLayerVolume,
    cursorSoundVolume,
    layerCurveCursorCount
};

// 10^(dB/20), recomputed only when the decibel value changes. Values are
// compared bit for bit: two that compare equal as floats (0 and -0) give
// the same gain, and a NaN gives NaN either way. Until the first conversion
// the value held is a NaN no conversion stores, with a NaN gain, so one
// comparison tells a new value from the last one and from no value at all.
struct DecibelCache
{
    static constexpr std::uint32_t noValueBits = 0x7fc0d1b5u;

    std::uint32_t decibelBits = noValueBits;
    float gain = std::numeric_limits<float>::quiet_NaN();
    bool valid = false;

    float gainFor (float dB) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &dB, sizeof (bits));

        if (bits != decibelBits)
        {
            decibelBits = bits;
            gain = std::pow (10.0f, dB / 20.0f);
            valid = true;
        }

        return gain;
    }
};

// The read of an allpass whose delay holds still: on a line of `length`
// samples, readClamped (delay) lands `distance` samples behind the write
// position with the same interpolation weights wherever the position is,
// unless rounding of the fractional position moves a weight by a step at
// some position; `fixed` says that every position reads alike, so the
// weights can be kept instead of worked out per sample.
struct FixedDelayTap
{
    std::size_t distance = 0;
    float earlierWeight = 1.0f;
    float laterWeight = 0.0f;
    bool fixed = false;

    // What readClamped (clampedDelay) does on a line of `length` samples (at least 4).
    static FixedDelayTap forDelay (std::size_t length, double clampedDelay) noexcept;
};

// Everything one layer keeps between two samples of processLayerSample.
// Owners create one per layer, prepare it for their rate, reset it before
// every take and process it from one thread at a time.
class LayerProcessor
{
public:
    struct Deleter
    {
        void operator() (LayerProcessor* processor) const noexcept;
    };

    using Handle = std::unique_ptr<LayerProcessor, Deleter>;

    LayerProcessor();
    ~LayerProcessor();

    LayerProcessor (const LayerProcessor&) = delete;
    LayerProcessor& operator= (const LayerProcessor&) = delete;

    static Handle create();
    static void destroy (LayerProcessor* processor) noexcept;

    // All rate-dependent setup; the only step that allocates. Throws
    // std::bad_alloc when memory runs out; the processor must then not be used.
    void prepare (double sampleRate);

    // Back to the state after prepare: constant time, no allocation.
    void reset() noexcept;

    // The resonator and reverb stages, run on this processor's state.
    void prepareResonator (double sampleRate);
    void resetResonator() noexcept;
    void processResonator (float* out, const float* input, const LayerSettings& layer, float semitones) noexcept;
    void updateResonatorCoefficients() noexcept;
    void processReverb (float* out, const float* input, const LayerSettings& layer, float size, float decay,
                        float damping, float lowCutHz, float predelayMs) noexcept;

    // Rate and timing.
    double fs = 48000.0;
    double sampleTime = 1.0 / 48000.0;
    std::uint64_t sampleCounter = 0;
    bool firstSample = true;

    // Fixed coefficients from prepare.
    float smootherFactor = 0.0f;
    float emberLowCoefficient = 0.0f;
    float emberHighCoefficient = 0.0f;
    float bloomCoefficient = 0.0f;
    float envelopeAttack = 0.0f;
    float envelopeRelease = 0.0f;
    float distortionLowPassCoefficient = 0.0f;
    float dcPoleSub = 0.0f;
    float dcPoleOther = 0.0f;

    // Parameter smoothers and decibel caches.
    std::array<float, layerLaneCount> lanes {};
    std::array<DecibelCache, layerDecibelCacheCount> decibelCaches {};
    // Only search hints: any value reads the same curves.
    std::array<CurveCursor, layerCurveCursorCount> curveCursors {};

    // Tone filter: state-variable low-pass (Synth) or two one-poles, then the DC blocker.
    float svfA1 = 0.0f;
    float svfA2 = 0.0f;
    float svfA3 = 0.0f;
    float svfGain = 1.0f;
    std::array<float, 2> svfS1 {};
    std::array<float, 2> svfS2 {};
    std::array<float, 2> toneLowPass1 {};
    std::array<float, 2> toneLowPass2 {};
    float toneCoefficient = 0.0f;
    float dcPole = 0.0f;
    std::array<float, 2> dcInput {};
    std::array<float, 2> dcOutput {};
    float echoToneCoefficient = 0.0f;
    std::array<float, 2> echoToneState {};
    // The tone of the last coefficient refresh, applied when the echo next runs.
    float pendingEchoToneHz = 0.0f;
    bool echoToneCoefficientPending = false;

    // Ember.
    std::array<float, 2> emberLowState {};
    std::array<float, 2> emberHighState {};
    float bloomState = 0.0f;
    std::array<float, 3> bandEnvelopes {};
    std::array<DecibelCache, 3> bandGains {};
    DecibelCache emberMakeup;
    std::array<StampedDelayLine, 2> emberAllpasses;
    // Their delays in samples, clamped for the lines at prepare, and the reads they give.
    std::array<double, 2> emberAllpassDelays {};
    std::array<FixedDelayTap, 2> emberAllpassTaps {};

    // Distortion, four times oversampled.
    std::array<float, 2> distortionLowPass1 {};
    std::array<float, 2> distortionLowPass2 {};
    // The oversampler processDistortion runs; the JUCE one and its buffer do
    // the same work and stand in should the design not fit.
    FourTimesOversampler distortionOversampler;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    juce::AudioBuffer<float> distortionBuffer;
    bool distortionActive = false;

    // Chorus, phaser, echo and the level detector that ducks the echo.
    std::array<StampedDelayLine, 2> chorusLines;
    std::array<std::array<float, 4>, 2> phaserCoefficients {};
    // The phase of the last coefficient refresh, applied when the phaser next runs.
    double pendingPhaserPhase = 0.0;
    bool phaserCoefficientsPending = false;
    std::array<std::array<float, 4>, 2> phaserStates {};
    std::array<float, 2> phaserFeedbackSample {};
    std::array<StampedDelayLine, 2> echoLines;
    // Only a cache of how the echo's block reads land: any state reads alike.
    std::array<SteadyDelayRead, 2> echoReads;
    float levelEnvelope = 0.0f;

    // LFO and pulse phases.
    double chorusPhase = 0.0;
    double phaserPhase = 0.0;
    bool chorusRateMoved = false;
    bool phaserRateMoved = false;
    PulsePhase pulsePhase;

    // Stages of their own.
    LayerReverb reverb;
    LayerResonator resonator;
    bool resonatorActive = false;
    MotionMatrixState motion;

    // Peak meters, read by the user interface.
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    float meterDecay = 0.9999f;

    // Line lengths for a rate, as factors of the rate (plus four samples).
    static constexpr double emberLineSeconds = 0.013;
    // The delays of the ember's two allpasses.
    static constexpr std::array<double, 2> emberAllpassSeconds { 0.00731, 0.01117 };
    static constexpr double chorusLineSeconds = 0.04;
    static constexpr double echoLineSeconds = 1.82;

    static std::size_t lineLength (double seconds, double sampleRate) noexcept;
};
} // namespace zunor
