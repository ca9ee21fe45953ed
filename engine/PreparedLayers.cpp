/*
 * Builds the key and the match test that decide whether prepared layer material can be reused.
 * hashLayerPreparation feeds the sample rate, the duration and then the layers in order into one
 * SectionHash; addLayer writes an enabled layer's source, engine and effective values, taking
 * linked ones from the render settings. LiveSourceMaterial::matches answers a narrower question
 * for one analysed source by comparing fields directly. The order of the fields and the conditions
 * on optional ones are part of the key, so altering either changes the keys of unchanged settings.
 */
#include "engine/PreparedLayers.h"

#include <cstring>

namespace zunor
{
namespace
{
constexpr std::int32_t engineSpectral = 0;
constexpr std::int32_t engineGranular = 1;
constexpr std::int32_t engineAir = 2;
constexpr std::int32_t engineSampler = 4;
constexpr std::int32_t engineSynth = 5;

void addDouble (SectionHash& key, double value) noexcept
{
    // Working on the bits keeps apart values that compare equal: 0.0 and -0.0 give different keys.
    std::uint64_t bits;
    std::memcpy (&bits, &value, sizeof (bits));

    // Lowest byte first on any machine: 1.0 is stored as 0x3FF0000000000000 and goes in as six
    // zero bytes, then 0xF0 and 0x3F.
    for (int i = 0; i < 8; ++i)
        key.addByte (static_cast<unsigned char> ((bits >> (8 * i)) & 0xffu));
}

void addPointer (SectionHash& key, const void* pointer) noexcept
{
    key.addCount (static_cast<std::uint64_t> (reinterpret_cast<std::uintptr_t> (pointer)));
}

void addSynth (SectionHash& key, const SynthSettings& unsanitised) noexcept
{
    // Hashing the sanitised copy gives settings that differ only before sanitising the same key.
    const auto synth = sanitiseSynthSettings (unsanitised);
    key.addInt (synth.waveA);
    key.addInt (synth.waveB);
    key.addInt (synth.voices);

    // The layer chain applies the filter; the generator never sees it.
    for (const auto& row : synthFloatTable)
        if (row.member != &SynthSettings::cutoff && row.member != &SynthSettings::resonance
            && row.member != &SynthSettings::sweep)
            key.addFloat (synth.*(row.member));
}

void addLayer (SectionHash& key, const LayerSettings& layer, const SourceAudio* source, const RenderSettings& settings) noexcept
{
    addPointer (key, source);

    // An address can be handed out again after a source is freed; the id tells the new source from
    // the old one.
    if (source != nullptr)
        key.addCount (static_cast<std::uint64_t> (source->id));

    key.addInt (layer.engine);

    // An Air layer of type 0 hashes without these fields; the tag sets the optional type apart
    // from the start position that follows.
    if (layer.engine == engineAir && layer.airType != 0)
    {
        constexpr unsigned char airTag[] = { 0x31, 0x52, 0x49, 0x41 };
        key.addBytes (airTag, sizeof (airTag));

        key.addInt (layer.airType);
    }

    key.addFloat (layer.startSeconds);
    key.addFloat (layer.trimStart);
    key.addFloat (layer.trimEnd);
    key.addBool (layer.reverse);

    // Zero and negative end positions add nothing, so 0 and -1 share a key.
    if (layer.endSeconds > 0.0f)
        key.addFloat (layer.endSeconds);

    if (layer.sustainEnabled)
    {
        key.addBool (layer.sustainEnabled);
        key.addFloat (layer.sustainLevelling);
        key.addFloat (layer.sustainLoopMs);

        if (layer.sustainMethod != 0)
            key.addInt (layer.sustainMethod);
    }

    // An unlocked layer follows the render's seed, so its own variationSeed then has no effect on
    // the key.
    key.addUInt (layer.variationLocked ? layer.variationSeed : settings.seed);
    key.addFloat (layer.pitch);
    key.addInt (layer.octave);

    // A linked value is hashed as what it resolves to: with pitchRiseLinked set, editing
    // layer.pitchRise keeps the key, while editing settings.pitch changes it.
    key.addFloat (layer.pitchRiseLinked ? settings.pitch : layer.pitchRise);
    key.addFloat (layer.grainSizeLinked ? settings.grain : layer.grainSizeMs);
    key.addFloat (layer.densityLinked ? settings.density : layer.density);
    key.addFloat (layer.textureLinked ? settings.texture : layer.texture);
    key.addFloat (layer.motionLinked ? settings.motion : layer.motion);
    key.addFloat (layer.widthLinked ? settings.width : layer.width.amount);
    key.addFloat (layer.width.modulation);
    key.addFloat (layer.subFrequency);
    key.addFloat (layer.subHarmonics);

    if ((layer.engine == engineSampler || layer.engine == engineGranular) && layer.resamplerRevision > 1)
        key.addInt (layer.resamplerRevision);

    if (layer.engine == engineSynth)
        addSynth (key, layer.synth);

    // Links resolve in two steps: a linked lane takes the layer's curve, which may itself be the
    // render's.
    const auto& layerCurve = layer.curveLinked ? settings.curve : layer.curve;
    hashCurvePoints (key, layerCurve);
    hashCurvePoints (key, layer.pitchCurve.linked ? layerCurve : layer.pitchCurve.curve);
    hashCurvePoints (key, layer.densityCurve.linked ? layerCurve : layer.densityCurve.curve);
    hashCurvePoints (key, layer.width.linked ? layerCurve : layer.width.curve);
}
} // namespace

bool LiveSourceMaterial::matches (const SourceAudio& source, const LayerSettings& layer) const noexcept
{
    // The engine counts only as Spectral or not, so a Granular and a Sampler layer can be served
    // by the same material.
    if (sourceId != source.id || trimStart != layer.trimStart || trimEnd != layer.trimEnd || reverse != layer.reverse
        || spectral != (layer.engine == engineSpectral) || sustainEnabled != layer.sustainEnabled)
        return false;

    return ! sustainEnabled
           || (sustainLevelling == layer.sustainLevelling && sustainLoopMs == layer.sustainLoopMs
               && sustainMethod == layer.sustainMethod);
}

void hashCurvePoints (SectionHash& key, const CurvePoints& points) noexcept
{
    // The count marks where a curve ends; without it, curves of two points and one point could
    // hash like one point and two.
    key.addCount (static_cast<std::uint64_t> (points.size()));

    for (const auto& point : points)
    {
        key.addFloat (point.x);
        key.addFloat (point.y);

        if (point.shape != 0 || point.tension != 0.0f)
        {
            key.addInt (point.shape);
            key.addFloat (point.tension);
        }
    }
}

std::uint64_t hashLayerPreparation (const LayerSourcePointers& sources, const RenderSettings& settings) noexcept
{
    SectionHash key;
    addDouble (key, settings.sampleRate);
    addDouble (key, settings.duration);

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        const auto& layer = settings.layers[i];
        key.addBool (layer.enabled);

        // A disabled layer adds just its flag, so editing it keeps the key.
        if (layer.enabled)
            addLayer (key, layer, sources[i], settings);
    }

    return key.result();
}
} // namespace zunor
