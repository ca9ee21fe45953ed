/*
 * Appends the first layer pass by running tables of keys against every layer of both workspaces.
 * appendFirstLayerPass sets the nesting, workspace outside and layer inside, and for each layer
 * the helpers walk their tables from top to bottom and push the records onto the same vector. Row
 * order is therefore parameter order, and adding, removing or moving a row shifts indices that
 * have to stay fixed. Records are bound to a field inside LayerSettings, except the tone records,
 * which carry a field number instead.
 */
#include "settings/catalog/CatalogBlocks.h"
#include "settings/catalog/CatalogBuilders.h"

#include <array>
#include <variant>

// The first layer pass: per layer the common keys, the effect keys, then the
// zunor-only keys or the Vedazar tone keys.
namespace zunor
{
using namespace catalog;

namespace
{
using L = LayerSettings;
using LayerField = std::variant<float L::*, std::int32_t L::*, bool L::*>;

// A row emitted for both workspaces. Percent rows hold fractions, not hundreds: density runs from
// 0 to 1 and size from 0.25 to 4.
struct CommonKey
{
    // Without the layer prefix: gain becomes z1.gain on the first Zunor layer.
    const char* key;
    const char* name;
    const char* unit;
    float min;
    float max;
    float interval;
    bool percent;
    // Key of the follow-master switch in the same layer, also without prefix; empty for a value
    // that has none.
    const char* link;
    // The pointer's type decides how a written value is converted: integers truncate, bools switch
    // on for anything but 0.
    LayerField field;
    float vedazarMin = 0.0f; // a wider Vedazar range when vedazarMax > vedazarMin
    float vedazarMax = 0.0f;
};

// "size" is the reverb scale, not reverbSize; "tune" is the layer pitch and
// "rise" its pitch rise.
const std::array<CommonKey, 43> commonKeys { {
    { "gain", "Level", " dB", -60.0f, 24.0f, 0.1f, false, "", &L::gain },
    { "pan", "Pan", "", -1.0f, 1.0f, 0.001f, false, "", &L::pan },
    { "left", "Left level", " dB", -60.0f, 6.0f, 0.1f, false, "", &L::leftDb },
    { "right", "Right level", " dB", -60.0f, 6.0f, 0.1f, false, "", &L::rightDb },
    { "mute", "Mute", "", 0.0f, 1.0f, 1.0f, false, "", &L::mute },
    { "solo", "Solo", "", 0.0f, 1.0f, 1.0f, false, "", &L::solo },
    { "enabled", "On", "", 0.0f, 1.0f, 1.0f, false, "", &L::enabled },
    { "start", "Start time", " s", 0.0f, 29.98f, 0.01f, false, "", &L::startSeconds },
    { "tune", "Pitch", " st", -24.0f, 24.0f, 0.1f, false, "", &L::pitch },
    { "octave", "Octave", " oct", -3.0f, 3.0f, 1.0f, false, "", &L::octave, -4.0f, 4.0f },
    { "riseLink", "Pitch follows master", "", 0.0f, 1.0f, 1.0f, false, "", &L::pitchRiseLinked },
    { "rise", "Pitch rise", " st", -36.0f, 36.0f, 0.1f, false, "riseLink", &L::pitchRise, -48.0f, 48.0f },
    { "grainLink", "Grain follows master", "", 0.0f, 1.0f, 1.0f, false, "", &L::grainSizeLinked },
    { "grain", "Grain size", " ms", 10.0f, 300.0f, 1.0f, false, "grainLink", &L::grainSizeMs, 8.0f, 400.0f },
    { "densityLink", "Density follows master", "", 0.0f, 1.0f, 1.0f, false, "", &L::densityLinked },
    { "density", "Density", "%", 0.0f, 1.0f, 0.001f, true, "densityLink", &L::density },
    { "textureLink", "Atmosphere follows master", "", 0.0f, 1.0f, 1.0f, false, "", &L::textureLinked },
    { "texture", "Atmosphere", "%", 0.0f, 1.0f, 0.001f, true, "textureLink", &L::texture },
    { "brightnessLink", "Brightness follows master", "", 0.0f, 1.0f, 1.0f, false, "", &L::brightnessLinked },
    { "brightness", "Brightness", "%", 0.0f, 1.0f, 0.001f, true, "brightnessLink", &L::brightness },
    { "motionLink", "Movement follows master", "", 0.0f, 1.0f, 1.0f, false, "", &L::motionLinked },
    { "motion", "Movement", "%", 0.0f, 1.0f, 0.001f, true, "motionLink", &L::motion },
    { "spaceLink", "Space follows master", "", 0.0f, 1.0f, 1.0f, false, "", &L::spaceLinked },
    { "widthLink", "Width follows master", "", 0.0f, 1.0f, 1.0f, false, "", &L::widthLinked },
    { "size", "Reverb size", "%", 0.25f, 4.0f, 0.01f, true, "", &L::reverbScale },
    { "decay", "Reverb decay", " s", 0.2f, 12.0f, 0.1f, false, "", &L::reverbDecay },
    { "predelay", "Reverb pre-delay", " ms", 0.0f, 250.0f, 1.0f, false, "", &L::reverbPreDelayMs },
    { "damping", "Reverb damping", "%", 0.0f, 1.0f, 0.001f, true, "", &L::reverbDamping },
    { "lowcut", "Reverb low cut", " Hz", 20.0f, 1000.0f, 1.0f, false, "", &L::reverbLowCut },
    { "diffusion", "Reverb diffusion", "%", 0.0f, 0.85f, 0.001f, true, "", &L::reverbDiffusion },
    { "reverbMotion", "Reverb motion", "%", 0.0f, 1.0f, 0.001f, true, "", &L::reverbMotion },
    { "early", "Early reflections", "%", 0.0f, 1.0f, 0.001f, true, "", &L::reverbEarly },
    { "wetWidth", "Reverb width", "%", 0.0f, 1.5f, 0.001f, true, "", &L::reverbWidth },
    { "dry", "Reverb dry signal", "", 0.0f, 1.0f, 1.0f, false, "", &L::reverbDry },
    { "pulseSync", "Pulse tempo sync", "", 0.0f, 1.0f, 1.0f, false, "", &L::pulseSync },
    { "pulseEvolve", "Pulse evolve speed", "", 0.0f, 1.0f, 1.0f, false, "", &L::pulseAccelerate },
    { "pulseStart", "Pulse start rate", " Hz", 0.1f, 40.0f, 0.01f, false, "", &L::pulseStartHz },
    { "pulseEnd", "Pulse end rate", " Hz", 0.1f, 40.0f, 0.01f, false, "", &L::pulseEndHz },
    { "pulseStartBeats", "Pulse start beats", " beats", 0.0625f, 16.0f, 0.000001f, false, "", &L::pulseStartBeats },
    { "pulseEndBeats", "Pulse end beats", " beats", 0.0625f, 16.0f, 0.000001f, false, "", &L::pulseEndBeats },
    { "pulseWidth", "Pulse width", "%", 0.05f, 0.95f, 0.001f, true, "", &L::pulseWidth },
    { "pulsePhase", "Pulse stereo phase", " cycles", 0.0f, 0.5f, 0.001f, false, "", &L::pulseStereoPhase },
    { "pulseShape", "Pulse shape", "", 0.0f, 2.0f, 1.0f, false, "", &L::pulseShape },
} };

// One effect of a layer. It is crossed with effectFields, so eight effects and four fields give 32
// records per layer.
struct EffectKey
{
    const char* key;
    const char* caption;
    EffectSettings L::*effect;
    // Applies to the amount field alone; curve, left and right get no link.
    const char* amountLink;
};

// The spaceLink and widthLink switches named here are rows of commonKeys, so they come earlier in
// the same layer.
const std::array<EffectKey, 8> effectKeys { {
    { "ember", "EMBER", &L::ember, "" },
    { "drive", "DRIVE", &L::drive, "" },
    { "chorus", "CHORUS", &L::chorus, "" },
    { "phaser", "PHASER", &L::phaser, "" },
    { "delay", "DELAY", &L::delay, "" },
    { "space", "SPACE", &L::space, "spaceLink" },
    { "width", "WIDTH", &L::width, "widthLink" },
    { "pulse", "PULSE", &L::pulse, "" },
} };

// The suffix goes into the id and the label into the display name: drive.curve is shown as "DRIVE
// follow curve".
struct EffectField
{
    const char* suffix;
    const char* label;
    const char* unit;
    float min;
    float max;
    float interval;
    bool percent;
    float EffectSettings::*field;
};

const std::array<EffectField, 4> effectFields { {
    { "amount", "amount", "%", 0.0f, 1.0f, 0.001f, true, &EffectSettings::amount },
    { "curve", "follow curve", "%", 0.0f, 1.0f, 0.001f, true, &EffectSettings::modulation },
    { "left", "left", " dB", -60.0f, 6.0f, 0.1f, false, &EffectSettings::leftDb },
    { "right", "right", " dB", -60.0f, 6.0f, 0.1f, false, &EffectSettings::rightDb },
} };

// A Vedazar tone row. It has no unit and no separate label, so on the third layer centre yields
// the id s3.tone.centre and the plain name centre.
struct ToneKey
{
    const char* name; // also the key after "tone."
    float min;
    float max;
    float interval;
    // The number toneFieldValue expects, not the row's position: the last two rows jump from 7 to
    // 14 and 15.
    int toneField;
};

// Interval 2 lets "direction" take only -1 and 1.
const std::array<ToneKey, 10> toneKeys { {
    { "speed", 0.5f, 60.0f, 0.001f, 0 },
    { "direction", -1.0f, 1.0f, 2.0f, 1 },
    { "centre", 110.0f, 1760.0f, 0.001f, 2 },
    { "range", 3.0f, 9.0f, 0.001f, 3 },
    { "harmonics", 0.0f, 1.0f, 0.001f, 4 },
    { "spread", 0.0f, 1.0f, 0.001f, 5 },
    { "motion", 0.0f, 1.0f, 0.001f, 6 },
    { "motionPeriod", 2.0f, 60.0f, 0.001f, 7 },
    { "harmonicTilt", -6.0f, 6.0f, 0.001f, 14 },
    { "oddEven", -1.0f, 1.0f, 0.001f, 15 },
} };

void appendCommonKeys (std::vector<AutomationSpec>& out, std::int32_t workspace, int layer,
                       const RenderSettings& defaults)
{
    for (const auto& row : commonKeys)
    {
        // Rows that leave both Vedazar bounds at 0 keep the common range. Octave runs from -3 to 3
        // in Zunor but from -4 to 4 in Vedazar.
        const bool wider = workspace == vedazarWorkspace && row.vedazarMax > row.vedazarMin;
        const auto min = wider ? row.vedazarMin : row.min;
        const auto max = wider ? row.vedazarMax : row.max;

        // The generic lambda is compiled for each pointer type in LayerField, and overload
        // resolution picks the matching layerValue; a new type in the variant needs an overload
        // there as well.
        std::visit ([&] (auto member) {
            out.push_back (layerValue (workspace, layer, row.key, row.name, member, min, max, row.interval,
                                       row.unit, row.percent, row.link, defaults));
        }, row.field);
    }
}

// Uses layerRecord rather than layerValue because the field sits one level deeper, in an
// EffectSettings inside the layer.
void appendEffectKeys (std::vector<AutomationSpec>& out, std::int32_t workspace, int layer,
                       const RenderSettings& defaults)
{
    const auto index = static_cast<std::size_t> (layer);

    for (const auto& effect : effectKeys)
    {
        // Leads from the settings to the layer to the effect, for instance layers[2].space. The
        // getter and setter copy this selector, so they hold no reference to the loop variables or
        // to defaults.
        const auto select = selectMember (SelectLayer { index }, effect.effect);
        const auto& defaultEffect = defaults.layers[index].*(effect.effect);

        for (const auto& field : effectFields)
        {
            // Comparing member pointers ties the link to the field itself rather than to the text
            // of its suffix.
            const bool isAmount = field.field == &EffectSettings::amount;
            auto spec = layerRecord (workspace, layer, juce::String (effect.key) + "." + field.suffix,
                                     juce::String (effect.caption) + " " + field.label, field.min, field.max,
                                     field.interval, field.unit, field.percent, isAmount ? effect.amountLink : "", 1);
            // Replaces the 0 that layerRecord leaves as the default.
            spec.defaultValue = defaultEffect.*(field.field);
            bindFloat (spec, select, field.field);
            out.push_back (std::move (spec));
        }
    }
}

// Two sub values come first, then one record for each row of synthFloatTable. That table is thus
// part of the parameter order too, and its length counts towards the block's 1440 records.
void appendZunorOnlyKeys (std::vector<AutomationSpec>& out, int layer, const RenderSettings& defaults)
{
    constexpr auto w = zunorWorkspace;
    const auto index = static_cast<std::size_t> (layer);

    out.push_back (layerValue (w, layer, "subFrequency", "Sub frequency", &L::subFrequency, 20.0f, 120.0f, 0.1f,
                               " Hz", false, "", defaults));
    out.push_back (layerValue (w, layer, "subHarmonics", "Sub harmonics", &L::subHarmonics, 0.0f, 1.0f, 0.001f,
                               "%", true, "", defaults));

    // The integer synth fields (waveA, waveB, voices) have no parameters.
    const auto select = selectMember (SelectLayer { index }, &L::synth);

    for (const auto& row : synthFloatTable)
    {
        auto spec = layerRecord (w, layer, juce::String ("synth.") + row.key, juce::String ("Synth ") + row.label,
                                 row.min, row.max, row.step, row.unit, row.percent, "", 1);
        // Read from this slot's own synth, so the default can differ between layers.
        spec.defaultValue = defaults.layers[index].synth.*(row.member);
        bindFloat (spec, select, row.member);
        out.push_back (std::move (spec));
    }
}

// Tone values live in the Vedazar scene's tone slots, so these records get no
// function objects; readAutomationValue routes them by toneField.
void appendToneKeys (std::vector<AutomationSpec>& out, int layer)
{
    // A freshly built tone supplies the defaults, which makes them the same for every layer; that
    // is why this function takes no RenderSettings.
    const ShepardSettings defaultTone;

    for (const auto& row : toneKeys)
    {
        auto spec = layerRecord (vedazarWorkspace, layer, juce::String ("tone.") + row.name, row.name, row.min,
                                 row.max, row.interval, "", false, "", 1);
        // The field number read here must be the one stored below, or the default would belong to
        // another tone value.
        spec.defaultValue = toneFieldValue (defaultTone, row.toneField);
        spec.toneField = row.toneField;
        out.push_back (std::move (spec));
    }
}
} // namespace

// Per layer, 43 common and 32 effect records make 75. Vedazar adds 10 tone records for 85, or 680
// over eight layers; the other 760 of the block's 1440 are Zunor's, 95 per layer.
void appendFirstLayerPass (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    // All Zunor layers come before the first Vedazar one, so s1.gain sits 760 places after
    // z1.gain.
    for (const auto w : { zunorWorkspace, vedazarWorkspace })
    {
        for (int layer = 0; layer < layerSlotCount; ++layer)
        {
            appendCommonKeys (out, w, layer, defaults);
            appendEffectKeys (out, w, layer, defaults);

            if (w == zunorWorkspace)
                appendZunorOnlyKeys (out, layer, defaults);
            else
                appendToneKeys (out, layer);
        }
    }
}
} // namespace zunor
