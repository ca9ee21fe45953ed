#include "engine/layer/LayerChain.h"

#include "engine/layer/LayerEffects.h"
#include "engine/layer/PulseGate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zunor
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
constexpr double infinity = std::numeric_limits<double>::infinity();

enum MotionDestination : std::size_t
{
    motionPitch,
    motionPan,
    motionBrightness,
    motionFilterOctaves,
    motionEmber,
    motionDistortion,
    motionChorusDepth,
    motionPhaserFeedback,
    motionEchoFeedback,
    motionSpaceSend,
    motionReverbSize,
    motionReverbDecay
};

double fractionalPart (double x) noexcept
{
    return x - std::floor (x);
}

float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

float smooth (LayerProcessor& p, std::size_t slot, float target) noexcept
{
    auto& value = p.lanes[slot];

    if (p.firstSample || std::abs (target - value) < std::max (std::abs (target), 1.0f) * 1.0e-5f)
        value = target;
    else
        value = (value - target) * p.smootherFactor + target;

    return value;
}

float smoothDecibels (LayerProcessor& p, std::size_t slot, std::size_t cache, float dB) noexcept
{
    // Reset invalidates the caches, so the first sample converts afresh.
    return smooth (p, slot, p.decibelCaches[cache].gainFor (dB));
}

// followEffectCurve with the layer curve's value at the position already known.
float follow (float value, const EffectSettings& effect, float position, float layerCurveValue) noexcept
{
    if (effect.modulation == 0.0f)
        return value;

    const auto c = effect.linked ? layerCurveValue : evaluateCurve (effect.curve, position);
    return value * (c * effect.modulation + 1.0f - effect.modulation);
}

float laneCurveValue (const CurveLane& lane, float position, float layerCurveValue) noexcept
{
    return lane.linked ? layerCurveValue : evaluateCurve (lane.curve, position);
}

bool silencedBySolo (const RenderSettings& settings, const LayerSettings& layer) noexcept
{
    if (layer.solo)
        return false;

    for (const auto& other : settings.layers)
        if (other.enabled && other.solo)
            return true;

    return false;
}

// The trims of one effect, smoothed, in LayerTrimEffect order.
struct StereoTrim
{
    float left = 1.0f;
    float right = 1.0f;
};

StereoTrim effectTrim (LayerProcessor& p, LayerTrimEffect effect, const EffectSettings& settings) noexcept
{
    const auto index = static_cast<std::size_t> (effect);
    return { smoothDecibels (p, laneEffectTrims + 2 * index, cacheEffectTrims + 2 * index, settings.leftDb),
             smoothDecibels (p, laneEffectTrims + 2 * index + 1, cacheEffectTrims + 2 * index + 1, settings.rightDb) };
}

void refreshToneFilter (LayerProcessor& p, const LayerSettings& layer, float octaves, float brightnessCurve,
                        float brightness, float cutoff, float resonance, float sweep) noexcept
{
    const auto fs = p.fs;
    const auto maxCutoff = 0.43 * fs;

    if (layer.engine == 5)
    {
        auto fc = std::exp2 (static_cast<double> (octaves) - (1.0 - brightnessCurve) * static_cast<double> (sweep))
                  * std::max (static_cast<double> (brightness), 0.02) * static_cast<double> (cutoff);
        fc = std::clamp (fc, 20.0, std::max (maxCutoff, 20.0));
        const auto k = 1.0 / (12.0 * resonance * resonance + 0.707);
        const auto g = std::tan (pi * fc / fs);
        const auto a1 = 1.0 / (1.0 + g * (g + k));
        const auto a2 = g * a1;
        p.svfA1 = static_cast<float> (a1);
        p.svfA2 = static_cast<float> (a2);
        p.svfA3 = static_cast<float> (g * a2);
        p.svfGain = static_cast<float> (1.0 / std::sqrt (1.5 * resonance + 1.0));
    }
    else
    {
        auto fc = std::exp2 (static_cast<double> (octaves))
                  * ((0.9 * brightnessCurve + 0.1) * (16000.0 * brightness + 900.0));
        fc = std::clamp (fc, 20.0, std::max (maxCutoff, 20.0));
        p.toneCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * fc / fs));
    }

    p.dcPole = layer.engine == 3 ? p.dcPoleSub : p.dcPoleOther;
}

float toneFilter (LayerProcessor& p, const LayerSettings& layer, std::size_t c, float x) noexcept
{
    float y;

    if (layer.engine == 5)
    {
        auto& s1 = p.svfS1[c];
        auto& s2 = p.svfS2[c];
        const auto t3 = x - s2;
        const auto t1 = p.svfA1 * s1 + p.svfA2 * t3;
        const auto t2 = s2 + p.svfA2 * s1 + p.svfA3 * t3;
        s1 = 2.0f * t1 - s1;
        s2 = 2.0f * t2 - s2;
        y = t2 * p.svfGain;
    }
    else
    {
        p.toneLowPass1[c] += (x - p.toneLowPass1[c]) * p.toneCoefficient;
        p.toneLowPass2[c] += (p.toneLowPass1[c] - p.toneLowPass2[c]) * p.toneCoefficient;
        y = p.toneLowPass2[c];
    }

    const auto blocked = (y + p.dcOutput[c] - p.dcInput[c]) * p.dcPole;
    p.dcInput[c] = y;
    p.dcOutput[c] = blocked;
    return blocked;
}
} // namespace

double layerSpanSeconds (const LayerSettings& layer, double durationSeconds) noexcept
{
    const auto end = layer.endSeconds > 0.0f ? std::min (durationSeconds, static_cast<double> (layer.endSeconds)) : durationSeconds;
    return std::max (end - static_cast<double> (layer.startSeconds), 0.02);
}

float followEffectCurve (float value, const EffectSettings& effect, float position, const CurvePoints& layerCurve) noexcept
{
    if (effect.modulation == 0.0f)
        return value;

    return follow (value, effect, position, effect.linked ? evaluateCurve (layerCurve, position) : 0.0f);
}

float* processLayerSample (LayerProcessor* processor,
                           float* out,
                           const float* input,
                           const RenderSettings& settings,
                           std::size_t layerIndex,
                           double timeSeconds,
                           bool release,
                           bool applyVolumeEnvelopes,
                           bool cyclic,
                           LayerTimingOverride timing,
                           float keyboardSemitones,
                           float cyclePosition) noexcept
{
    out[0] = 0.0f;
    out[1] = 0.0f;

    if (processor == nullptr || layerIndex >= settings.layers.size())
        return out;

    auto& p = *processor;
    const auto& layer = settings.layers[layerIndex];
    const auto fs = p.fs;
    const auto t = timeSeconds;

    // A non-finite source sample would poison every filter state for the rest of the take.
    float x[2] { finiteOrZero (input[0]), finiteOrZero (input[1]) };

    // Meters move on every call, also for a silent layer.
    p.inputPeak = std::max (p.inputPeak * p.meterDecay, std::max (std::abs (x[0]), std::abs (x[1])));
    p.outputPeak *= p.meterDecay;

    // A layer that is off or has not started leaves its state alone.
    const auto start = static_cast<double> (layer.startSeconds);

    if (! layer.enabled || t < start)
        return out;

    // Position in the layer.
    const auto duration = timing.durationSeconds > 0.0 ? timing.durationSeconds : settings.duration;
    const auto elapsed = t - start;
    const auto endSetting = static_cast<double> (layer.endSeconds);
    const auto layerEnd = endSetting > 0.0 ? std::min (duration, endSetting) : duration;
    const auto cycleLength = std::max (duration, 0.02);
    const auto span = layerSpanSeconds (layer, duration);
    const auto sampleTime = 1.0 / fs;
    float position;
    bool ended = false;

    if (cyclic)
    {
        position = cyclePosition >= 0.0f ? cyclePosition : static_cast<float> (fractionalPart (elapsed / cycleLength));
    }
    else
    {
        position = static_cast<float> (std::clamp (elapsed / std::max (span - sampleTime, sampleTime), 0.0, 1.0));
        ended = t >= duration;
    }

    if (ended)
        x[0] = x[1] = 0.0f;

    // Exit fade.
    if (layer.endSeconds != 0.0f || layer.exitFadeSeconds != 0.0f || layer.exitShape != 0)
    {
        const auto exitEnd = cyclic ? (endSetting > 0.0 ? endSetting : infinity) : layerEnd;
        auto gain = 1.0f;

        if (t >= exitEnd)
        {
            gain = 0.0f;
        }
        else if (layer.exitFadeSeconds > 0.0f && std::isfinite (exitEnd))
        {
            const auto fade = std::min (std::max (exitEnd - start, 0.02), static_cast<double> (layer.exitFadeSeconds));

            if (t > exitEnd - fade)
                gain = applyFadeShape (static_cast<float> ((exitEnd - t) / fade), static_cast<FadeShape> (layer.exitShape));
        }

        x[0] *= gain;
        x[1] *= gain;
    }

    // The layer's curve.
    const auto& layerCurve = layer.curveLinked ? settings.curve : layer.curve;
    const auto cv = evaluateCurve (layerCurve, position);

    // Motion matrix offsets.
    const auto tempo = timing.tempoBpm > 0.0f ? timing.tempoBpm : settings.renderTempoBpm;
    float masterCurveValue = 0.0f;

    if (settings.modulation.enabled)
    {
        const auto q = duration > 0.0 ? (cyclic ? fractionalPart (t / duration) : std::clamp (t / duration, 0.0, 1.0)) : 0.0;
        masterCurveValue = evaluateCurve (settings.curve, static_cast<float> (q));
    }

    const auto group = layerIndex < settings.performance.membership.size()
                           ? static_cast<int> (settings.performance.membership[layerIndex])
                           : -1;
    const auto offsets = p.motion.evaluate (settings.modulation, static_cast<int> (layerIndex), group, t,
                                            masterCurveValue, cv, tempo, fs);

    // Parameter lanes.
    const auto emberLane = smooth (p, laneEmber, std::clamp (follow (layer.ember.amount, layer.ember, position, cv) + offsets[motionEmber], 0.0f, 1.0f));
    const auto distortionLane = smooth (p, laneDistortion, std::clamp (follow (layer.drive.amount, layer.drive, position, cv) + offsets[motionDistortion], 0.0f, 1.0f));
    const auto chorusLane = smooth (p, laneChorus, follow (layer.chorus.amount, layer.chorus, position, cv));
    const auto phaserLane = smooth (p, lanePhaser, follow (layer.phaser.amount, layer.phaser, position, cv));
    const auto echoLane = smooth (p, laneEcho, follow (layer.delay.amount, layer.delay, position, cv));
    const auto spaceAmount = layer.spaceLinked ? settings.space : layer.space.amount;
    const auto spaceLane = smooth (p, laneSpace, std::clamp (follow (spaceAmount, layer.space, position, cv) + offsets[motionSpaceSend], 0.0f, 1.0f));
    const auto widthAmount = layer.widthLinked ? settings.width : layer.width.amount;
    const auto widthLane = smooth (p, laneWidth, follow (widthAmount, layer.width, position, cv));
    const auto pulseLane = smooth (p, lanePulse, follow (layer.pulse.amount, layer.pulse, position, cv));
    const auto resonanceLane = smooth (p, laneResonance, follow (layer.resonance.amount, layer.resonance, position, cv));
    const auto gainCurveValue = laneCurveValue (layer.gainCurve, position, cv);
    const auto gainCurveLane = smooth (p, laneGainCurve, 0.018f + 0.982f * gainCurveValue * gainCurveValue);
    const auto releaseLane = smooth (p, laneRelease, release ? 0.0f : 1.0f);
    const auto silenced = layer.mute || silencedBySolo (settings, layer);
    const auto levelLane = smooth (p, laneLevel, silenced ? 0.0f : p.decibelCaches[cacheLevel].gainFor (layer.gain));
    const auto panLane = smooth (p, lanePan, std::clamp (layer.pan + offsets[motionPan], -1.0f, 1.0f));
    const auto trimLeft = smoothDecibels (p, laneTrimLeft, cacheTrimLeft, layer.leftDb);
    const auto trimRight = smoothDecibels (p, laneTrimRight, cacheTrimRight, layer.rightDb);

    const auto emberTrim = effectTrim (p, trimEmber, layer.ember);
    const auto driveTrim = effectTrim (p, trimDrive, layer.drive);
    const auto chorusTrim = effectTrim (p, trimChorus, layer.chorus);
    const auto phaserTrim = effectTrim (p, trimPhaser, layer.phaser);
    const auto delayTrim = effectTrim (p, trimDelay, layer.delay);
    const auto resonanceTrim = effectTrim (p, trimResonance, layer.resonance);
    const auto spaceTrim = effectTrim (p, trimSpace, layer.space);
    const auto widthTrim = effectTrim (p, trimWidth, layer.width);
    const auto pulseTrim = effectTrim (p, trimPulse, layer.pulse);

    // Ember and distortion on the exit-faded input.
    if (emberLane > effectThreshold)
        processEmber (p, x, emberLane, emberTrim.left, emberTrim.right);

    if (distortionLane > effectThreshold)
        processDistortion (p, x, distortionLane, driveTrim.left, driveTrim.right);
    else
        p.distortionActive = false;

    // Motion, brightness and the effect details; coefficients every 32 samples.
    const auto motionLane = smooth (p, laneMotion, layer.motionLinked ? settings.motion : layer.motion);
    const auto brightnessAmount = layer.brightnessLinked ? settings.brightness : layer.brightness;
    const auto brightnessLane = smooth (p, laneBrightness, std::clamp (brightnessAmount + offsets[motionBrightness], 0.0f, 1.0f));
    const auto chorusRateLane = smooth (p, laneChorusRate, std::clamp (layer.chorusRate, 0.02f, 3.0f));
    const auto chorusDepthLane = smooth (p, laneChorusDepth, std::clamp (layer.chorusDepthMs + offsets[motionChorusDepth], 0.1f, 10.0f));
    const auto phaserRateLane = smooth (p, lanePhaserRate, std::clamp (layer.phaserRate, 0.02f, 4.0f));
    const auto phaserFeedbackLane = smooth (p, lanePhaserFeedback, std::clamp (layer.phaserFeedback + offsets[motionPhaserFeedback], 0.0f, 0.75f));
    EchoParameters echo;
    echo.amount = echoLane;
    echo.timeMs = smooth (p, laneDelayTime, std::clamp (layer.delayTimeMs, 20.0f, 1200.0f));
    echo.spread = smooth (p, laneDelaySpread, std::clamp (layer.delaySpread, 0.0f, 0.5f));
    echo.regen = smooth (p, laneDelayRegen, std::clamp (layer.delayRegen + offsets[motionEchoFeedback], -1.0f, 1.0f));
    const auto delayToneLane = smooth (p, laneDelayTone, std::clamp (layer.delayToneHz, 500.0f, 12000.0f));
    echo.duck = smooth (p, laneDelayDuck, std::clamp (layer.delayDuck, 0.0f, 1.0f));
    const auto cutoffLane = smooth (p, laneSynthCutoff, layer.synth.cutoff);
    const auto resonanceSynthLane = smooth (p, laneSynthResonance, layer.synth.resonance);
    const auto sweepLane = smooth (p, laneSynthSweep, layer.synth.sweep);
    const auto reverbSize = smooth (p, laneReverbSize, std::clamp (layer.reverbSize + offsets[motionReverbSize], 0.0f, 1.0f));
    const auto reverbDecay = smooth (p, laneReverbDecay, std::clamp (layer.reverbDecay + offsets[motionReverbDecay], 0.2f, 12.0f));
    const auto reverbDamping = smooth (p, laneReverbDamping, layer.reverbDamping);
    const auto reverbLowCut = smooth (p, laneReverbLowCut, layer.reverbLowCut);
    const auto reverbPreDelay = smooth (p, laneReverbPreDelay, layer.reverbPreDelayMs);
    const auto reverbDry = smooth (p, laneReverbDry, layer.reverbDry ? 1.0f : 0.0f);
    const auto pulseWidthLane = smooth (p, lanePulseWidth, layer.pulseWidth);
    const auto pulseStereoLane = smooth (p, lanePulseStereoPhase, layer.pulseStereoPhase);

    const auto phases = modulationPhases (p, layer, t, chorusRateLane, phaserRateLane);

    if (p.firstSample || p.sampleCounter % 32 == 0)
    {
        const auto octaves = std::clamp (offsets[motionFilterOctaves], -8.0f, 8.0f);
        const auto brightnessCurve = laneCurveValue (layer.brightnessCurve, position, cv);
        refreshToneFilter (p, layer, octaves, brightnessCurve, brightnessLane, cutoffLane, resonanceSynthLane, sweepLane);
        updatePhaserCoefficients (p, phases.phaser);
        updateEchoToneCoefficient (p, delayToneLane);
    }

    const auto pulseRate = pulseRateAt (layer, layerCurve, tempo, position);

    if (p.firstSample)
        initialisePulsePhase (p.pulsePhase, layer, layerCurve, pulseRate, t, position, cyclic ? cycleLength : span);

    // Chorus, phaser and the pulse gate, per channel.
    float patternGain[2];

    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto channel = static_cast<int> (c);
        const auto isLeft = c == 0;
        x[c] = processChorus (p, channel, x[c], chorusLane, chorusDepthLane, phases.chorus,
                              isLeft ? chorusTrim.left : chorusTrim.right);

        if (phaserLane > effectThreshold)
            x[c] = processPhaser (p, channel, x[c], phaserLane, phaserFeedbackLane,
                                  isLeft ? phaserTrim.left : phaserTrim.right);

        const auto gate = pulseChannelGain (p.pulsePhase, layer.pulsePattern, layer.pulseShape,
                                            isLeft ? pulseTrim.left : pulseTrim.right, pulseLane,
                                            isLeft ? 0.0 : static_cast<double> (pulseStereoLane),
                                            pulseWidthLane, pulseRate.hz, fs);
        x[c] *= gate.immediate;
        patternGain[c] = gate.pattern;
    }

    advanceModulationPhases (p, phases);
    advancePulsePhase (p.pulsePhase, pulseRate.hz, fs);

    // Dry gain: declick ramp, gain curve, volume envelopes and release.
    const auto fadeInOnly = cyclic ? layer.endSeconds == 0.0f
                                   : (settings.liveSourceVersion >= 1 && layerEnd >= duration - 0.5 * sampleTime);
    double declickDistance = elapsed;

    if (! fadeInOnly)
        declickDistance = std::min ((cyclic ? endSetting : layerEnd) - t, elapsed);

    const auto declick = static_cast<float> (std::clamp (declickDistance / 0.018, 0.0, 1.0));
    auto envelopeGain = 1.0f;

    if (applyVolumeEnvelopes)
    {
        const auto envelopePosition = (! cyclic && layer.endSeconds > 0.0f)
                                          ? static_cast<float> (std::clamp (elapsed / std::max (duration - start - sampleTime, sampleTime), 0.0, 1.0))
                                          : position;

        if (! cyclic)
        {
            envelopeGain = layer.volume.gainAt (envelopePosition, true);
        }
        else
        {
            envelopeGain = layer.volume.gainAt (envelopePosition, false);

            if (layer.volume.fadeIn > 0.0f)
                envelopeGain *= applyFadeShape (static_cast<float> (elapsed / (std::max (layerEnd - start, 0.02) * static_cast<double> (layer.volume.fadeIn))),
                                                layer.volume.inShape);
        }

        const auto soundPosition = cyclic ? fractionalPart (t / cycleLength)
                                          : std::clamp (t / std::max (duration - sampleTime, sampleTime), 0.0, 1.0);
        envelopeGain *= settings.volume.gainAt (static_cast<float> (soundPosition), true);
    }

    const auto dryGain = ended ? 0.0f : declick * gainCurveLane * envelopeGain * releaseLane;

    // Level detector, tone filter and DC blocker, then the dry and pattern gains.
    const auto level = std::max (std::abs (patternGain[1] * x[1]), std::abs (patternGain[0] * x[0])) * dryGain;
    p.levelEnvelope = (p.levelEnvelope - level) * (level > p.levelEnvelope ? p.envelopeAttack : p.envelopeRelease) + level;

    for (std::size_t c = 0; c < 2; ++c)
        x[c] = toneFilter (p, layer, c, x[c]) * dryGain * patternGain[c];

    // Resonator; its ringing stops as soon as the amount reaches 0.
    if (resonanceLane > effectThreshold)
    {
        p.resonatorActive = true;
        const auto rise = layer.pitchRiseLinked ? settings.pitch : layer.pitchRise;
        const auto pitchCurve = laneCurveValue (layer.pitchCurve, position, cv);
        const auto semitones = rise * pitchCurve + keyboardSemitones + layer.pitch
                               + 12.0f * static_cast<float> (layer.octave) + offsets[motionPitch];
        float ringing[2] {};
        p.processResonator (ringing, x, layer, semitones);
        const auto mixLeft = std::clamp (resonanceTrim.left * resonanceLane, 0.0f, 1.0f);
        const auto mixRight = std::clamp (resonanceTrim.right * resonanceLane, 0.0f, 1.0f);
        x[0] += (2.0f * ringing[0] - x[0]) * mixLeft;
        x[1] += (2.0f * ringing[1] - x[1]) * mixRight;
    }
    else if (p.resonatorActive)
    {
        p.resetResonator();
        p.resonatorActive = false;
    }

    // Echo.
    x[0] = processEcho (p, 0, x[0], echo, delayTrim.left);
    x[1] = processEcho (p, 1, x[1], echo, delayTrim.right);

    // Reverb beside the dry switch.
    float wet[2] {};

    if (spaceLane > effectThreshold)
        p.processReverb (wet, x, layer, reverbSize, reverbDecay, reverbDamping, reverbLowCut, reverbPreDelay);

    x[0] = spaceLane * 1.5f * spaceTrim.left * wet[0] + reverbDry * x[0];
    x[1] = spaceLane * 1.5f * spaceTrim.right * wet[1] + reverbDry * x[1];

    // Width, level, pan, trims, guard and meter.
    if (widthLane != 1.0f)
    {
        const auto mid = 0.5f * (x[0] + x[1]);
        const auto side = 0.5f * (x[0] - x[1]) * widthLane;
        const auto left = x[0] + widthTrim.left * (mid + side - x[0]);
        const auto right = x[1] + widthTrim.right * (mid - side - x[1]);
        x[0] = left;
        x[1] = right;
    }

    auto pan = panLane;

    if (layer.engine != 3)
    {
        const auto wobble = std::sin ((0.36 * cv + 0.18) * twoPi * elapsed + 1.79 * layer.engine) * motionLane * 0.14;
        pan = std::clamp (pan + (1.0f - std::abs (pan)) * static_cast<float> (wobble), -1.0f, 1.0f);
    }

    out[0] = std::sqrt (1.0f - pan) * x[0] * levelLane * trimLeft;
    out[1] = std::sqrt (1.0f + pan) * x[1] * levelLane * trimRight;

    for (int c = 0; c < 2; ++c)
        if (! std::isfinite (out[c]))
            out[c] = 0.0f;

    p.outputPeak = std::max (p.outputPeak, std::max (std::abs (out[0]), std::abs (out[1])));

    ++p.sampleCounter;
    p.firstSample = false;
    return out;
}
} // namespace zunor
