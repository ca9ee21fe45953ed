#include "settings/ResonatorBank.h"

#include "settings/SectionHash.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
const juce::Identifier sectionType ("RESONATOR_BANK");
const juce::Identifier layerType ("LAYER");

constexpr int maxResonatorPoints = 1024;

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

bool isDefaultResonator (const LayerSettings& layer) noexcept
{
    const auto& r = layer.resonance;
    const LayerSettings def;

    return r.amount == 0.0f && r.modulation == 0.0f && r.leftDb == 0.0f && r.rightDb == 0.0f && r.linked
           && r.curve.empty() && layer.resonatorMode == 0 && layer.resonatorFollowPitch
           && std::all_of (resonatorFieldTable.begin(), resonatorFieldTable.end(),
                           [&] (const auto& row) { return layer.*(row.field) == def.*(row.field); });
}

float clampOrFallback (float value, float min, float max, float fallback) noexcept
{
    return std::isfinite (value) ? std::clamp (value, min, max) : fallback;
}

bool readWhole (const juce::ValueTree& tree, const juce::Identifier& key, double min, double max, bool allowBool, double& value)
{
    return readBoundedNumber (tree, key, min, max, true, allowBool, &value);
}

bool readReal (const juce::ValueTree& tree, const juce::Identifier& key, double min, double max, float& out)
{
    double value = 0.0;

    if (! readBoundedNumber (tree, key, min, max, false, false, &value))
        return false;

    out = static_cast<float> (std::clamp (value, min, max));
    return true;
}

bool readLayer (const juce::ValueTree& child, std::array<Resonator, layerSlotCount>& bank, std::uint32_t& seen)
{
    double index = 0.0, mode = 0.0, followPitch = 0.0, linked = 0.0;
    Resonator resonator;

    if (! child.hasType (layerType)
        || ! readWhole (child, "index", 0.0, layerSlotCount - 1.0, false, index)
        || ! readWhole (child, "mode", 0.0, 2.0, false, mode)
        || ! readWhole (child, "followPitch", 0.0, 1.0, true, followPitch)
        || ! readReal (child, "amount", 0.0, 1.0, resonator.resonance.amount)
        || ! readReal (child, "depth", 0.0, 1.0, resonator.resonance.modulation)
        || ! readReal (child, "left", -80.0, 12.0, resonator.resonance.leftDb)
        || ! readReal (child, "right", -80.0, 12.0, resonator.resonance.rightDb)
        || ! readWhole (child, "linked", 0.0, 1.0, true, linked)
        || child.getNumChildren() > maxResonatorPoints)
        return false;

    const auto bit = 1u << static_cast<unsigned> (index);

    if ((seen & bit) != 0)
        return false;

    seen |= bit;
    resonator.mode = static_cast<std::int32_t> (mode);
    resonator.followPitch = followPitch != 0.0;
    resonator.resonance.linked = linked != 0.0;

    // The table rows address a layer record, so they are read through a scratch one.
    LayerSettings values;

    if (! readFieldTable (child, values, resonatorFieldTable)
        || ! readCurvePointList (child, resonator.resonance.linked, resonator.resonance.curve))
        return false;

    resonator.mode = std::clamp (resonator.mode, 0, 2);
    resonator.frequency = clampOrFallback (values.resonatorFrequency, 20.0f, 2000.0f, 220.0f);
    resonator.decay = clampOrFallback (values.resonatorDecay, 0.05f, 6.0f, 1.2f);
    resonator.damping = clampOrFallback (values.resonatorDamping, 0.0f, 1.0f, 0.35f);
    resonator.spread = clampOrFallback (values.resonatorSpread, 0.0f, 1.0f, 0.25f);

    bank[static_cast<std::size_t> (index)] = std::move (resonator);
    return true;
}
} // namespace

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
        const auto& layer = settings.layers[static_cast<std::size_t> (index)];
        const auto& r = layer.resonance;
        juce::ValueTree child (layerType);

        child.setProperty ("index", index, nullptr);
        child.setProperty ("mode", static_cast<int> (layer.resonatorMode), nullptr);
        child.setProperty ("followPitch", layer.resonatorFollowPitch, nullptr);

        for (const auto& row : resonatorFieldTable)
            child.setProperty (row.key, static_cast<double> (layer.*(row.field)), nullptr);

        child.setProperty ("amount", static_cast<double> (r.amount), nullptr);
        child.setProperty ("depth", static_cast<double> (r.modulation), nullptr);
        child.setProperty ("left", static_cast<double> (r.leftDb), nullptr);
        child.setProperty ("right", static_cast<double> (r.rightDb), nullptr);
        child.setProperty ("linked", r.linked, nullptr);
        writeCurvePointList (child, r.curve);
        section.appendChild (child, nullptr);
    }

    parent.appendChild (section, nullptr);
}

bool resonatorBankFromValueTree (const juce::ValueTree& parent, RenderSettings& target)
{
    juce::ValueTree section;
    int sections = 0;

    for (const auto& child : parent)
    {
        if (child.hasType (sectionType))
        {
            section = child;
            ++sections;
        }
    }

    if (sections > 1)
        return false;

    if (sections == 0)
    {
        for (auto& layer : target.layers)
            setResonator (layer, Resonator {});

        return true;
    }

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
    SectionHash hash;

    for (const auto& layer : settings.layers)
    {
        hash.addInt (layer.resonatorMode);
        hash.addBool (layer.resonatorFollowPitch);
        hash.addFloat (layer.resonatorFrequency);
        hash.addFloat (layer.resonatorDecay);
        hash.addFloat (layer.resonatorDamping);
        hash.addFloat (layer.resonatorSpread);

        const auto& r = layer.resonance;
        hash.addFloat (r.amount);
        hash.addFloat (r.modulation);
        hash.addFloat (r.leftDb);
        hash.addFloat (r.rightDb);
        hash.addBool (r.linked);
        hash.addCount (r.curve.size());

        for (const auto& p : r.curve)
        {
            hash.addFloat (p.x);
            hash.addFloat (p.y);
            hash.addInt (p.shape);
            hash.addFloat (p.tension);
        }
    }

    return hash.result();
}
} // namespace zunor
