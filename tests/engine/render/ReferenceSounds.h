#pragma once

#include "RenderTestSupport.h"

#include "settings/RenderSettings.h"

#include <array>
#include <cstddef>

// Short sounds that between them run every engine, every layer effect, the
// second envelope pass, late and early-ending layers, layers that are off
// and the live-source path. Their reference figures were taken from the
// renderer before its speed work and must not move.
namespace zunor::test
{
// Source-reading layers take the three designed sources in turn.
inline LayerSourcePointers cycledSources()
{
    LayerSourcePointers pointers {};

    for (std::size_t i = 0; i < pointers.size(); ++i)
        pointers[i] = designedSources()[i % 3].get();

    return pointers;
}

// A short reverb and echo, so the tail stays a fraction of a second.
inline void shortenTails (RenderSettings& settings)
{
    for (auto& layer : settings.layers)
    {
        layer.reverbDecay = 0.4f;
        layer.delayTimeMs = 40.0f;
    }
}

inline void setEffect (EffectSettings& effect, float amount)
{
    effect.amount = amount;
    effect.modulation = 0.4f;
}

// Eight layers over the six engines, every layer effect on and following
// its curve, the resonator and the master finishing on.
inline RenderSettings everyEffectSound()
{
    RenderSettings settings;
    settings.duration = 0.25;
    settings.finish.enabled = true;
    settings.finish.body = 2.0f;
    settings.finish.air = 3.0f;
    settings.finish.mix = 0.6f;

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        auto& layer = settings.layers[i];
        layer.enabled = true;
        layer.engine = static_cast<std::int32_t> (i % 6);
        layer.gain = -12.0f;
        setEffect (layer.ember, 0.4f);
        setEffect (layer.drive, 0.4f);
        setEffect (layer.chorus, 0.5f);
        setEffect (layer.phaser, 0.5f);
        setEffect (layer.delay, 0.4f);
        setEffect (layer.resonance, 0.4f);
        setEffect (layer.pulse, 0.5f);
        layer.resonatorMode = 1;
        layer.delayRegen = 0.4f;
        layer.spaceLinked = false;
        setEffect (layer.space, 0.5f);
        layer.widthLinked = false;
        setEffect (layer.width, 0.8f);
    }

    shortenTails (settings);
    return settings;
}

// A riser: a seven-voice Synth pad, Air noise, a dense Granular cloud and a
// Spectral layer rising two octaves.
inline RenderSettings riserSound()
{
    RenderSettings settings;
    settings.duration = 0.3;

    for (auto& layer : settings.layers)
        layer.enabled = false;

    auto& pad = settings.layers[0];
    pad.enabled = true;
    pad.engine = 5;
    pad.gain = -6.0f;
    pad.synth.waveA = 2;
    pad.synth.waveB = 4;
    pad.synth.voices = 7;
    pad.synth.detune = 18.0f;
    pad.synth.drift = 0.3f;
    pad.synth.cutoff = 6000.0f;
    pad.synth.sweep = 3.0f;

    auto& air = settings.layers[1];
    air.enabled = true;
    air.engine = 2;
    air.gain = -12.0f;

    auto& cloud = settings.layers[2];
    cloud.enabled = true;
    cloud.engine = 1;
    cloud.gain = -9.0f;
    cloud.densityLinked = false;
    cloud.density = 0.85f;
    cloud.grainSizeLinked = false;
    cloud.grainSizeMs = 140.0f;

    auto& shift = settings.layers[3];
    shift.enabled = true;
    shift.engine = 0;
    shift.gain = -9.0f;
    shift.pitchRiseLinked = false;
    shift.pitchRise = 24.0f;

    shortenTails (settings);
    return settings;
}

// The default layers with a fade-in, a late start, an early end with an exit
// fade and a Sub layer, around two layers that are off: the second pass runs.
inline RenderSettings envelopeSound()
{
    RenderSettings settings;
    settings.duration = 0.3;
    settings.layers[0].volume.fadeIn = 0.4f;
    settings.layers[1].startSeconds = 0.05f;
    settings.layers[2].endSeconds = 0.2f;
    settings.layers[2].exitFadeSeconds = 0.05f;
    settings.layers[3].enabled = true;
    settings.layers[5].enabled = true;
    settings.layers[5].engine = 5;
    shortenTails (settings);
    return settings;
}

// Shared space and stereo finishing, which send the sound down the
// live-source path.
inline RenderSettings sharedSpaceSound()
{
    auto settings = everyEffectSound();
    settings.duration = 0.2;
    settings.sharedSpaceEnabled = true;
    settings.stereo.enabled = true;
    settings.stereo.centerBass = true;
    settings.stereo.sideAir = 3.0f;

    auto space = sharedSpaceOf (settings);
    space.hall.decay = 0.6f;
    space.echo.feedback = 0.2f;
    setSharedSpace (settings, space);

    for (auto& layer : settings.layers)
        for (auto& send : layer.spatialSends)
            setEffect (send, 0.3f);

    return settings;
}

struct ReferenceSound
{
    const char* name;
    RenderSettings (*make)();
};

inline const std::array<ReferenceSound, 4> referenceSounds { {
    { "everyEffect", everyEffectSound },
    { "riser", riserSound },
    { "envelopes", envelopeSound },
    { "sharedSpace", sharedSpaceSound },
} };
} // namespace zunor::test
