#include "state/SynthLayerPreset.h"

namespace zunor
{
namespace
{
constexpr std::int32_t synthEngine = 5;

void setEffect (EffectSettings& effect, float amount, float modulation)
{
    effect.amount = amount;
    effect.modulation = modulation;
    effect.leftDb = 0.0f;
    effect.rightDb = 0.0f;
    effect.linked = true;
    effect.curve.clear();
}
} // namespace

void resetSynthLayerDefaults (LayerSettings& layer)
{
    layer.engine = synthEngine;
    // The preset's oscillators, unison and filter are the synth section's defaults.
    layer.synth = SynthSettings {};
    layer.gain = -7.0f;
    layer.pitch = 0.0f;
    layer.octave = 0;

    layer.pitchRiseLinked = false;
    layer.pitchRise = 12.0f;
    layer.brightnessLinked = false;
    layer.brightness = 1.0f;
    layer.motionLinked = false;
    layer.motion = 0.0f;

    layer.brightnessCurve.linked = true;
    layer.brightnessCurve.curve.clear();
    // A gentle swell, so a new Synth layer does not enter at full level.
    layer.gainCurve.linked = false;
    layer.gainCurve.curve = { { 0.0f, 0.52f, 0, 0.0f }, { 0.5f, 0.65f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };

    layer.widthLinked = false;
    layer.width.amount = 1.0f;
    layer.spaceLinked = false;
    setEffect (layer.space, 0.38f, 0.2f);
    setEffect (layer.chorus, 0.14f, 0.15f);
    setEffect (layer.delay, 0.08f, 0.12f);

    layer.chorusRate = 0.18f;
    layer.chorusDepthMs = 2.4f;
    layer.delayTimeMs = 310.0f;
    layer.delayDuck = 0.45f;

    layer.reverbStyle = 3;
    layer.reverbSize = 0.82f;
    layer.reverbDecay = 3.8f;
    layer.reverbPreDelayMs = 26.0f;
    layer.reverbDamping = 0.32f;
    layer.reverbLowCut = 220.0f;
    layer.reverbScale = 1.8f;
    layer.reverbDiffusion = 0.78f;
    layer.reverbMotion = 0.04f;
    layer.reverbEarly = 0.22f;
    layer.reverbWidth = 1.2f;

    layer.volume.fadeIn = 0.06f;
    layer.volume.inShape = FadeShape::Smooth;
}
} // namespace zunor
