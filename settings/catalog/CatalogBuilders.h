#pragma once

#include "settings/AutomationCatalog.h"

#include <cstddef>
#include <cstdint>

// Record builders and the conversions between float parameter values and the
// typed settings fields, shared by every block of the catalogue.
namespace zunor::catalog
{
// "Zunor" or "Vedazar".
juce::String workspaceName (std::int32_t workspace);

// "" or "s.": master values and sections.
juce::String sectionIdPrefix (std::int32_t workspace);

// "z1." .. "z8." or "s1." .. "s8." for layer index 0..7.
juce::String layerIdPrefix (std::int32_t workspace, int layer);

// "Zunor / " + area, e.g. "Vedazar / Finishing".
juce::String sectionGroup (std::int32_t workspace, const char* area);

// "Zunor / Layer 3" for layer index 2.
juce::String layerGroup (std::int32_t workspace, int layer);

//==============================================================================
inline float fromBool (bool value) noexcept { return value ? 1.0f : 0.0f; }

// Master and layer bools: anything but 0 is on, NaN included.
inline bool masterBool (float value) noexcept { return value != 0.0f; }

// Section bools: on from 0.5; NaN is off.
inline bool sectionBool (float value) noexcept { return value >= 0.5f; }

// Toward zero (2.7 -> 2, -1.5 -> -1). NaN gives 0 and values beyond the int32
// range saturate, where a plain cast would be undefined.
std::int32_t truncateToInt32 (float value) noexcept;

// Truncated toward zero to a 64-bit integer (NaN 0, saturating), then the low
// bits kept: 300 stores 44 in eight bits.
std::uint32_t truncateToLow32Bits (float value) noexcept;
std::uint8_t truncateToLow8Bits (float value) noexcept;

// Parameters that cover a value only up to `base` carry the rest in an
// extension parameter: read field - base (at least 0), write min(field, base) + v.
inline double extensionAbove (double field, double base) noexcept { return field > base ? field - base : 0.0; }
inline double withExtension (double field, double base, double extension) noexcept
{
    return (field < base ? field : base) + extension;
}

enum class BoolWrite
{
    nonZero,    // master and layer builders
    atLeastHalf // section builders
};

//==============================================================================
// Selectors lead from a RenderSettings, const or not, to the record that holds
// a field; composed, they form the outer level of a record-typed member's
// function objects.
struct SelectSound
{
    template <typename Settings>
    Settings& operator() (Settings& settings) const noexcept { return settings; }
};

struct SelectLayer
{
    std::size_t index;

    template <typename Settings>
    auto& operator() (Settings& settings) const noexcept { return settings.layers[index]; }
};

template <typename Outer, typename Record, typename Member>
struct SelectMember
{
    Outer outer;
    Member Record::*member;

    template <typename Settings>
    auto& operator() (Settings& settings) const noexcept { return outer (settings).*member; }
};

template <typename Outer, typename Record, typename Member>
SelectMember<Outer, Record, Member> selectMember (Outer outer, Member Record::*member) noexcept
{
    return { outer, member };
}

template <typename Outer>
struct SelectElement
{
    Outer outer;
    std::size_t index;

    template <typename Settings>
    auto& operator() (Settings& settings) const noexcept { return outer (settings)[index]; }
};

template <typename Outer>
SelectElement<Outer> selectElement (Outer outer, std::size_t index) noexcept
{
    return { outer, index };
}

//==============================================================================
// Getter and setter of one field of the record that `select` leads to.
template <typename Select, typename Record>
void bindFloat (AutomationSpec& spec, Select select, float Record::*field)
{
    spec.getter = [select, field] (const RenderSettings& s) { return select (s).*field; };
    spec.setter = [select, field] (RenderSettings& s, float value) { select (s).*field = value; };
}

template <typename Select, typename Record>
void bindDouble (AutomationSpec& spec, Select select, double Record::*field)
{
    spec.getter = [select, field] (const RenderSettings& s) { return static_cast<float> (select (s).*field); };
    spec.setter = [select, field] (RenderSettings& s, float value) { select (s).*field = static_cast<double> (value); };
}

template <typename Select, typename Record>
void bindInt (AutomationSpec& spec, Select select, std::int32_t Record::*field)
{
    spec.getter = [select, field] (const RenderSettings& s) { return static_cast<float> (select (s).*field); };
    spec.setter = [select, field] (RenderSettings& s, float value) { select (s).*field = truncateToInt32 (value); };
}

template <typename Select, typename Record>
void bindBool (AutomationSpec& spec, Select select, bool Record::*field, BoolWrite rule)
{
    spec.getter = [select, field] (const RenderSettings& s) { return fromBool (select (s).*field); };

    if (rule == BoolWrite::nonZero)
        spec.setter = [select, field] (RenderSettings& s, float value) { select (s).*field = masterBool (value); };
    else
        spec.setter = [select, field] (RenderSettings& s, float value) { select (s).*field = sectionBool (value); };
}

//==============================================================================
// A record without function objects. `percent` must be set exactly when the
// unit is "%".
AutomationSpec describeRecord (const juce::String& id, const juce::String& name, const juce::String& group,
                               const juce::String& unit, float min, float max, float interval,
                               float defaultValue, bool percent, std::int32_t workspace,
                               std::int32_t layer, std::int32_t versionHint);

// A section record: id sectionIdPrefix + key, group sectionGroup (area), layer -1.
AutomationSpec sectionRecord (std::int32_t workspace, const juce::String& key, const juce::String& name,
                              const char* area, const juce::String& unit, float min, float max,
                              float interval, float defaultValue, bool percent, std::int32_t versionHint);

// A layer record: id layerIdPrefix + key, the layer's group, and `link` the
// layer prefix + linkKey when linkKey is not empty. The default is left 0.
AutomationSpec layerRecord (std::int32_t workspace, int layer, const juce::String& key, const juce::String& name,
                            float min, float max, float interval, const juce::String& unit, bool percent,
                            const juce::String& linkKey, std::int32_t versionHint);

// The master-value builder: a member of the sound, group "... / Master",
// version hint 1, default from `defaults`; bools are written on when not 0.
AutomationSpec masterValue (std::int32_t workspace, const juce::String& key, const juce::String& name,
                            float RenderSettings::*member, float min, float max, float interval,
                            const juce::String& unit, bool percent, const RenderSettings& defaults);
AutomationSpec masterValue (std::int32_t workspace, const juce::String& key, const juce::String& name,
                            double RenderSettings::*member, float min, float max, float interval,
                            const juce::String& unit, bool percent, const RenderSettings& defaults);
AutomationSpec masterValue (std::int32_t workspace, const juce::String& key, const juce::String& name,
                            bool RenderSettings::*member, float min, float max, float interval,
                            const juce::String& unit, bool percent, const RenderSettings& defaults);

// The layer-value builder: a member of layer `layer`, version hint 1, default
// from that default layer; integers truncate, bools are written on when not 0.
AutomationSpec layerValue (std::int32_t workspace, int layer, const juce::String& key, const juce::String& name,
                           float LayerSettings::*member, float min, float max, float interval,
                           const juce::String& unit, bool percent, const juce::String& linkKey,
                           const RenderSettings& defaults);
AutomationSpec layerValue (std::int32_t workspace, int layer, const juce::String& key, const juce::String& name,
                           std::int32_t LayerSettings::*member, float min, float max, float interval,
                           const juce::String& unit, bool percent, const juce::String& linkKey,
                           const RenderSettings& defaults);
AutomationSpec layerValue (std::int32_t workspace, int layer, const juce::String& key, const juce::String& name,
                           bool LayerSettings::*member, float min, float max, float interval,
                           const juce::String& unit, bool percent, const juce::String& linkKey,
                           const RenderSettings& defaults);
} // namespace zunor::catalog
