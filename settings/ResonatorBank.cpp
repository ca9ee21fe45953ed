/*
 * Cleans, stores, restores and hashes the resonator fields of all layers as one tree section.
 * Writing skips the section when every layer is at its defaults, and reading treats a missing
 * section as those defaults, so both sides have to agree on what default means. Reading collects
 * the layers in a temporary bank of Resonator records and touches the target only after the whole
 * section has been accepted. resonatorFieldTable drives the cleaning, writing and reading of the
 * four floats, while mode, follow-pitch and the resonance effect are handled separately.
 */
#include "settings/ResonatorBank.h"

#include <algorithm>

namespace zunor
{
namespace
{
const juce::Identifier sectionType ("RESONATOR_BANK");
const juce::Identifier layerType ("LAYER");

// The resonator fields of one layer, moved between a layer and the tree as one.
struct Resonator
{
    EffectSettings resonance;
    std::int32_t mode = 0;
    bool followPitch = true;
    float frequency = 220.0f;
    float decay = 1.2f;
    float damping = 0.35f;
    float spread = 0.25f;
};

// Consumes the resonator: its resonance, point list included, is moved into the layer, so the
// source must not be read afterwards.
void setResonator (LayerSettings& layer, Resonator&& resonator)
{
    layer.resonance = std::move (resonator.resonance);
    layer.resonatorMode = resonator.mode;
    layer.resonatorFollowPitch = resonator.followPitch;
    layer.resonatorFrequency = resonator.frequency;
    layer.resonatorDecay = resonator.decay;
    layer.resonatorDamping = resonator.damping;
    layer.resonatorSpread = resonator.spread;
}

const LayerSettings& defaultLayer()
{
    static const LayerSettings defaults;
    return defaults;
}

// The comparison is exact and runs on uncleaned values, so a NaN or out-of-range float counts as
// custom and causes the section to be written.
bool isDefaultResonator (const LayerSettings& layer) noexcept
{
    return effectAtDefaults (layer.resonance) && layer.resonatorMode == 0 && layer.resonatorFollowPitch
           && fieldTableAtDefaults (layer, resonatorFieldTable, defaultLayer());
}

bool readLayer (const juce::ValueTree& child, std::array<Resonator, layerSlotCount>& bank, std::uint32_t& seen)
{
    double index = 0.0, mode = 0.0;
    Resonator resonator;

    // The table rows address a layer record, so they are read through a scratch one.
    LayerSettings values;

    // The index is range-checked before markIndexSeen shifts by it, so the order of these tests
    // matters. A repeated index ends the read here, as does an empty curve on an unlinked
    // resonance.
    if (! child.hasType (layerType)
        || ! readBoundedNumber (child, "index", 0.0, layerSlotCount - 1.0, true, false, &index)
        || ! readBoundedNumber (child, "mode", 0.0, 2.0, true, false, &mode)
        || ! readSectionFlag (child, "followPitch", resonator.followPitch)
        || ! readEffectProperties (child, resonator.resonance)
        || ! markIndexSeen (seen, static_cast<int> (index))
        || ! readFieldTable (child, values, resonatorFieldTable))
        return false;

    // Accepted floats may still lie slightly outside their row. For frequency the slack is 2000 *
    // 0.000001 = 0.002, so 19.999 passes the reader and becomes 20 here.
    clampFieldTable (values, resonatorFieldTable, defaultLayer());
    resonator.mode = std::clamp (static_cast<std::int32_t> (mode), 0, 2);
    resonator.frequency = values.resonatorFrequency;
    resonator.decay = values.resonatorDecay;
    resonator.damping = values.resonatorDamping;
    resonator.spread = values.resonatorSpread;

    bank[static_cast<std::size_t> (index)] = std::move (resonator);
    return true;
}
} // namespace

void sanitiseResonator (LayerSettings& layer)
{
    layer.resonatorMode = std::clamp (layer.resonatorMode, 0, 2);
    clampFieldTable (layer, resonatorFieldTable, defaultLayer());
    layer.resonance = sanitiseEffectSettings (std::move (layer.resonance), true);
}

bool isCustomResonatorBank (const RenderSettings& settings) noexcept
{
    return ! std::all_of (settings.layers.begin(), settings.layers.end(), isDefaultResonator);
}

void resonatorBankToValueTree (juce::ValueTree& parent, const RenderSettings& settings)
{
    if (! isCustomResonatorBank (settings))
        return;

    juce::ValueTree section (sectionType);
    section.setProperty ("version", 1, nullptr);

    for (int index = 0; index < layerSlotCount; ++index)
    {
        // Cleaned so that the section always passes its own reader.
        auto layer = settings.layers[static_cast<std::size_t> (index)];
        sanitiseResonator (layer);
        juce::ValueTree child (layerType);

        child.setProperty ("index", index, nullptr);
        child.setProperty ("mode", static_cast<int> (layer.resonatorMode), nullptr);
        child.setProperty ("followPitch", layer.resonatorFollowPitch, nullptr);

        for (const auto& row : resonatorFieldTable)
            child.setProperty (row.key, static_cast<double> (layer.*(row.field)), nullptr);

        writeEffectProperties (child, layer.resonance);
        section.appendChild (child, nullptr);
    }

    parent.appendChild (section, nullptr);
}

bool resonatorBankFromValueTree (const juce::ValueTree& parent, RenderSettings& target)
{
    juce::ValueTree section;

    if (! findSoleChild (parent, sectionType, section))
        return false;

    if (! section.isValid())
    {
        // These values come from the initialisers of Resonator, whereas the writer's test compares
        // the floats with defaultLayer(). A default changed in one place needs the same change in
        // the other, or an omitted section would read back differently.
        for (auto& layer : target.layers)
            setResonator (layer, Resonator {});

        return true;
    }

    // With exactly layerSlotCount children, each carrying an in-range index not seen before, every
    // bank slot has been filled once the loop below ends.
    if (! readBoundedNumber (section, "version", 1.0, 1.0, true, false)
        || section.getNumChildren() != layerSlotCount)
        return false;

    std::array<Resonator, layerSlotCount> bank;
    std::uint32_t seen = 0;

    for (const auto& child : section)
        if (! readLayer (child, bank, seen))
            return false;

    for (std::size_t i = 0; i < bank.size(); ++i)
        setResonator (target.layers[i], std::move (bank[i]));

    return true;
}

std::uint64_t hashResonatorBank (const RenderSettings& settings) noexcept
{
    // Values are hashed as they stand, without cleaning. The order of the calls is part of the
    // result, so moving or adding a field changes the hash of unchanged settings.
    SectionHash hash;

    for (const auto& layer : settings.layers)
    {
        hash.addInt (layer.resonatorMode);
        hash.addBool (layer.resonatorFollowPitch);
        hash.addFloat (layer.resonatorFrequency);
        hash.addFloat (layer.resonatorDecay);
        hash.addFloat (layer.resonatorDamping);
        hash.addFloat (layer.resonatorSpread);
        hashEffectSettings (hash, layer.resonance);
    }

    return hash.result();
}
} // namespace zunor
