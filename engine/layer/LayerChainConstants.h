#pragma once

#include "engine/layer/LayerChainRecords.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// What a call of the layer chain works out once, on its first frame that
// plays, and the positions its frames are read at.
namespace zunor::chain
{
// The gain CurveCursor::gain gives at every position that is a number, where
// the envelope holds one positive level with no fade to read; -1 otherwise.
inline float flatEnvelopeGain (const VolumeEnvelope& envelope, bool includeFadeIn) noexcept
{
    const auto& points = envelope.points;

    if (points.empty() || envelope.fadeOut > 0.0f || (includeFadeIn && envelope.fadeIn > 0.0f))
        return -1.0f;

    const auto level = points.front().y;

    // Between two points the level adds (level - level) * fade, an exact 0.
    if (! (level > 0.0f && std::isfinite (level)))
        return -1.0f;

    for (const auto& point : points)
        if (std::bit_cast<std::uint32_t> (point.y) != std::bit_cast<std::uint32_t> (level))
            return -1.0f;

    return std::min (level, 1.0f);
}

[[gnu::always_inline]] inline void prepareConstants (ChainConstants& k, LayerProcessor& p, const ChainCall& call) noexcept
{
    const auto& settings = call.settings;
    const auto& layer = call.layer;
    const auto& timing = call.timing;
    const auto cyclic = call.cyclic;
    const auto start = static_cast<double> (layer.startSeconds);
    const auto sampleTime = p.sampleTime;

    k.duration = timing.durationSeconds > 0.0 ? timing.durationSeconds : settings.duration;
    const auto duration = k.duration;
    k.endSetting = static_cast<double> (layer.endSeconds);
    k.layerEnd = k.endSetting > 0.0 ? std::min (duration, k.endSetting) : duration;
    k.cycleLength = std::max (duration, 0.02);
    k.span = layerSpanSeconds (layer, duration);
    k.positionScale = std::max (k.span - sampleTime, sampleTime);
    k.envelopeScale = std::max (duration - start - sampleTime, sampleTime);
    k.fadeInLength = std::max (k.layerEnd - start, 0.02) * static_cast<double> (layer.volume.fadeIn);
    k.soundScale = std::max (duration - sampleTime, sampleTime);

    k.exitFade = nonZero (layer.endSeconds, layer.exitFadeSeconds) || layer.exitShape != 0;
    k.exitEnd = cyclic ? (k.endSetting > 0.0 ? k.endSetting : infinity) : k.layerEnd;
    k.exitFades = layer.exitFadeSeconds > 0.0f && std::isfinite (k.exitEnd);
    k.exitFadeLength = k.exitFades ? std::min (std::max (k.exitEnd - start, 0.02), static_cast<double> (layer.exitFadeSeconds)) : 0.0;

    k.layerCurve = layer.curveLinked ? &settings.curve : &layer.curve;
    k.tempo = timing.tempoBpm > 0.0f ? timing.tempoBpm : settings.renderTempoBpm;
    k.group = call.layerIndex < settings.performance.membership.size()
                  ? static_cast<int> (settings.performance.membership[call.layerIndex])
                  : -1;
    k.spaceAmount = layer.spaceLinked ? settings.space : layer.space.amount;
    k.widthAmount = layer.widthLinked ? settings.width : layer.width.amount;
    k.brightnessAmount = layer.brightnessLinked ? settings.brightness : layer.brightness;

    // The effect amounts follow their curves only where a modulation depth
    // is set; with none set anywhere (the usual case) they are the amounts.
    k.modulated = nonZero (layer.ember.modulation, layer.drive.modulation)
                  || nonZero (layer.chorus.modulation, layer.phaser.modulation)
                  || nonZero (layer.delay.modulation, layer.space.modulation)
                  || nonZero (layer.width.modulation, layer.pulse.modulation)
                  || nonZero (layer.resonance.modulation, 0.0f);
    if (k.modulated)
    {
        k.effectAmounts.set ({ &layer.ember, &layer.drive, &layer.chorus, &layer.phaser }, { trimEmber, trimDrive, trimChorus, trimPhaser },
                             { layer.ember.amount, layer.drive.amount, layer.chorus.amount, layer.phaser.amount });
        k.sendAmounts.set ({ &layer.delay, &layer.space, &layer.width, &layer.pulse }, { trimDelay, trimSpace, trimWidth, trimPulse },
                           { layer.delay.amount, k.spaceAmount, k.widthAmount, layer.pulse.amount });
    }

    k.fadeInOnly = cyclic ? layer.endSeconds == 0.0f
                          : (settings.liveSourceVersion >= 1 && k.layerEnd >= duration - 0.5 * sampleTime);
    k.rise = layer.pitchRiseLinked ? settings.pitch : layer.pitchRise;

    if (! layer.pulseAccelerate)
    {
        k.steadyPulseRate = pulseRateAt (layer, k.tempo, 0.0f);
        k.steadyPulseStep = k.steadyPulseRate.hz / p.fs;
    }

    const auto silenced = layer.mute || silencedBySolo (settings, layer);
    auto& caches = p.decibelCaches;
    auto& t = k.targets;
    t[laneMotion] = layer.motionLinked ? settings.motion : layer.motion;
    t[laneChorusRate] = std::clamp (layer.chorusRate, 0.02f, 3.0f);
    t[lanePhaserRate] = std::clamp (layer.phaserRate, 0.02f, 4.0f);
    t[laneDelayTime] = std::clamp (layer.delayTimeMs, 20.0f, 1200.0f);
    t[laneDelaySpread] = std::clamp (layer.delaySpread, 0.0f, 0.5f);
    t[laneDelayTone] = std::clamp (layer.delayToneHz, 500.0f, 12000.0f);
    t[laneDelayDuck] = std::clamp (layer.delayDuck, 0.0f, 1.0f);
    t[laneSynthCutoff] = layer.synth.cutoff;
    t[laneSynthResonance] = layer.synth.resonance;
    t[laneSynthSweep] = layer.synth.sweep;
    t[laneReverbDamping] = layer.reverbDamping;
    t[laneReverbLowCut] = layer.reverbLowCut;
    t[laneReverbPreDelay] = layer.reverbPreDelayMs;
    t[laneReverbDry] = layer.reverbDry ? 1.0f : 0.0f;
    t[lanePulseWidth] = layer.pulseWidth;
    t[lanePulseStereoPhase] = layer.pulseStereoPhase;
    t[laneRelease] = call.release ? 0.0f : 1.0f;
    t[laneLevel] = silenced ? 0.0f : caches[cacheLevel].gainFor (layer.gain);
    t[laneTrimLeft] = caches[cacheTrimLeft].gainFor (layer.leftDb);
    t[laneTrimRight] = caches[cacheTrimRight].gainFor (layer.rightDb);

    // Reset invalidates the decibel caches, so the first frame after it converts afresh.
    const auto trimGain = [&] (LayerTrimEffect effect, const EffectSettings& settingsOfEffect)
    {
        for (const auto right : { false, true })
        {
            const auto cache = cacheEffectTrims + 2 * static_cast<std::size_t> (effect) + (right ? 1 : 0);
            t[trimLane (effect, right)] = caches[cache].gainFor (right ? settingsOfEffect.rightDb : settingsOfEffect.leftDb);
        }
    };

    trimGain (trimEmber, layer.ember);
    trimGain (trimDrive, layer.drive);
    trimGain (trimChorus, layer.chorus);
    trimGain (trimPhaser, layer.phaser);
    trimGain (trimDelay, layer.delay);
    trimGain (trimResonance, layer.resonance);
    trimGain (trimSpace, layer.space);
    trimGain (trimWidth, layer.width);
    trimGain (trimPulse, layer.pulse);
    k.steadyGroups = steadyLaneGroups (settings.modulation.enabled, k.modulated);
    k.settledGroups = 0;
    k.layerVolumeFlat = flatEnvelopeGain (layer.volume, ! cyclic);
    k.soundVolumeFlat = std::isfinite (k.soundScale) ? flatEnvelopeGain (settings.volume, true) : -1.0f;
    k.cyclicSoundVolumeFlat = std::isfinite (k.cycleLength) ? flatEnvelopeGain (settings.volume, true) : -1.0f;
    k.envelopesFlat = -1.0f;

    if (call.applyVolumeEnvelopes && k.layerVolumeFlat >= 0.0f && ! (cyclic && layer.volume.fadeIn > 0.0f))
        if (const auto sound = cyclic ? k.cyclicSoundVolumeFlat : k.soundVolumeFlat; sound >= 0.0f)
            k.envelopesFlat = k.layerVolumeFlat * sound;

    // modulationRates' sticky flags, which every frame that plays would set.
    if (layer.chorusRate != effectDetail::defaultChorusRate)
        p.chorusRateMoved = true;

    if (layer.phaserRate != effectDetail::defaultPhaserRate)
        p.phaserRateMoved = true;

    // The one evaluation of the matrix that an off matrix needs in a call: it
    // resets it if an earlier call left it running.
    if (! settings.modulation.enabled)
        p.motion.evaluate (settings.modulation, static_cast<int> (call.layerIndex), k.group, 0.0, 0.0f, 0.0f, k.tempo, p.fs);
    k.ready = true;
}

// The position in the layer of a frame `elapsed` seconds after its start,
// outside cyclic mode.
inline float layerPosition (const ChainConstants& k, double elapsed) noexcept
{
    return static_cast<float> (std::clamp (elapsed / k.positionScale, 0.0, 1.0));
}

// The position in the cycle of a frame at `t`, `elapsed` seconds after the
// layer's start, in cyclic mode: the caller's where it gives one (0 or more).
inline float cyclicPosition (const ChainConstants& k, double t, double elapsed, float cyclePosition) noexcept
{
    if (cyclePosition >= 0.0f)
        return cyclePosition;

    return static_cast<float> (fractionalPart ((elapsed == t ? t : elapsed) / k.cycleLength));
}

} // namespace zunor::chain
