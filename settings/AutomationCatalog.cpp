/*
 * Holds the table of automatable parameters and leads from an id to a record, and from a record to
 * its value. The table and an index sorted by id are each built on first use and then stay
 * unchanged, so a position in the table remains valid. Lookups search the sorted index and answer
 * with a position in the table. Values take one of two paths: a record with a tone field reaches a
 * tone slot through a member pointer, while the rest go through the getter and setter stored in
 * the record.
 */
#include "settings/AutomationCatalog.h"

#include "settings/catalog/CatalogBlocks.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace zunor
{
namespace
{
using T = ShepardSettings;

// Tone-slot values from `speed` on; `timbre` is not a parameter.
constexpr std::array<float T::*, toneFieldCount> toneFields {
    &T::speed, &T::direction, &T::centre, &T::range, &T::harmonics, &T::spread, &T::motion, &T::motionPeriod,
    &T::pulse, &T::pulseRate, &T::ember, &T::space, &T::decay, &T::level, &T::harmonicTilt, &T::oddEven
};

// In the order of the macro destination kinds, from "Layer level" on.
constexpr std::array<const char*, masterAirShelfKind> layerDestinationKeys {
    "gain", "tune", "brightness", "motion", "grain", "density", "texture", "pan", "ember.amount",
    "drive.amount", "chorus.amount", "phaser.amount", "delay.amount", "space.amount", "width.amount",
    "pulse.amount", "decay"
};

// Works on the character pointers, so a lookup builds no temporary string. The sort and the search
// below both rely on this order; if they differed, the binary search could miss ids that exist.
int compareIds (const juce::String& id, juce::StringRef other) noexcept
{
    return id.getCharPointer().compare (other.text);
}

// Catalogue indices sorted by id.
const std::vector<int>& idIndex()
{
    static const std::vector<int> index = [] {
        const auto& catalog = automationCatalog();
        std::vector<int> sorted (catalog.size());
        std::iota (sorted.begin(), sorted.end(), 0);
        std::sort (sorted.begin(), sorted.end(), [&] (int a, int b) {
            return compareIds (catalog[(size_t) a].id, catalog[(size_t) b].id) < 0;
        });
        return sorted;
    }();

    return index;
}

bool isToneSlot (const AutomationSpec& spec) noexcept
{
    return spec.layer >= 0 && spec.layer < layerSlotCount;
}
} // namespace

std::vector<AutomationSpec> buildAutomationCatalog()
{
    const RenderSettings defaults;
    std::vector<AutomationSpec> catalog;
    catalog.reserve (catalogRecordCount);

    // The append order of the blocks decides the index of each record, so reordering them
    // renumbers parameters.
    for (const auto& block : catalogBlocks)
        block.append (catalog, defaults);

    return catalog;
}

const std::vector<AutomationSpec>& automationCatalog()
{
    // A throwing build leaves the static unset, so the next call tries again.
    static const std::vector<AutomationSpec> catalog = buildAutomationCatalog();
    return catalog;
}

int automationIndexOf (juce::StringRef id)
{
    const auto& catalog = automationCatalog();
    const auto& index = idIndex();

    const auto found = std::lower_bound (index.begin(), index.end(), id, [&] (int i, juce::StringRef key) {
        return compareIds (catalog[(size_t) i].id, key) < 0;
    });

    // The search stops at the first id not less than the wanted one, which may be a different id,
    // so equality is checked as well.
    if (found == index.end() || compareIds (catalog[(size_t) *found].id, id) != 0)
        return -1;

    return *found;
}

const AutomationSpec* findAutomationSpec (juce::StringRef id)
{
    const auto index = automationIndexOf (id);
    return index < 0 ? nullptr : &automationCatalog()[(size_t) index];
}

std::int32_t layerFieldIndex (const AutomationSpec& spec)
{
    if (spec.toneField >= 0)
        return -1;

    if (spec.layer < 0)
        return spec.id.endsWith ("finish.air") ? masterAirShelfKind : -1;

    // Only the first dot splits the id, so a key may hold dots itself: "ember.amount" after the
    // prefix matches entry 8.
    const auto key = spec.id.fromFirstOccurrenceOf (".", false, false);

    for (size_t i = 0; i < layerDestinationKeys.size(); ++i)
        if (key == layerDestinationKeys[i])
            return static_cast<std::int32_t> (i);

    return -1;
}

float toneFieldValue (const ShepardSettings& tone, int toneField) noexcept
{
    if (toneField < 0 || toneField >= toneFieldCount)
        return 0.0f;

    return tone.*(toneFields[(size_t) toneField]);
}

bool setToneFieldValue (ShepardSettings& tone, int toneField, float value) noexcept
{
    if (toneField < 0 || toneField >= toneFieldCount)
        return false;

    tone.*(toneFields[(size_t) toneField]) = value;
    return true;
}

float readAutomationValue (const AutomationSpec& spec, const RenderSettings& settings,
                           const ShepardToneArray* tones)
{
    if (spec.toneField >= 0)
    {
        // The slot test comes before the cast to size_t, where a layer of -1 would turn into a
        // huge index.
        if (tones == nullptr || ! isToneSlot (spec))
            return spec.defaultValue;

        return toneFieldValue ((*tones)[(size_t) spec.layer], spec.toneField);
    }

    return spec.getter ? spec.getter (settings) : spec.defaultValue;
}

bool writeAutomationValue (const AutomationSpec& spec, RenderSettings& settings, float value,
                           ShepardToneArray* tones)
{
    if (spec.toneField >= 0)
    {
        if (tones == nullptr || ! isToneSlot (spec))
            return false;

        return setToneFieldValue ((*tones)[(size_t) spec.layer], spec.toneField, value);
    }

    if (! spec.setter)
        return false;

    spec.setter (settings, value);
    return true;
}

float readAutomationValue (const AutomationSpec& spec, const ShepardScene& scene)
{
    // The third argument selects the overload that takes settings and tones apart; with two
    // arguments this function would call itself without end.
    return readAutomationValue (spec, scene, &scene.tones);
}

bool writeAutomationValue (const AutomationSpec& spec, ShepardScene& scene, float value)
{
    return writeAutomationValue (spec, scene, value, &scene.tones);
}
} // namespace zunor
