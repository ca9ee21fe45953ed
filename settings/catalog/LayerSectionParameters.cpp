/*
 * Builds the automation records for what sits on each layer: effect tail, sends, resonator, linked
 * cycles, air type and time extensions. Each append function walks its workspaces and layers,
 * fills a spec with key, label, range, default and version hint, ties it to a place in
 * RenderSettings, and moves it to the end of the caller's vector. The accessors run later, on
 * whatever settings they are handed, so those written here capture indices, selectors and member
 * pointers by value. Sends and resonator movement share one row table and one follow rule.
 */
#include "settings/catalog/CatalogBlocks.h"
#include "settings/catalog/CatalogBuilders.h"

#include <initializer_list>

namespace zunor
{
using namespace catalog;

namespace
{
// These numbers end up as the version hint of the records in their block, either through
// layerRecord or by assignment to the spec. Changing one changes the hint of the whole block, in
// both workspaces where the block serves both.
constexpr std::int32_t effectTailVersion = 2;
constexpr std::int32_t sendVersion = 7;
constexpr std::int32_t resonatorVersion = 8;
constexpr std::int32_t linkedCycleVersion = 10;
constexpr std::int32_t airTypeVersion = 12;
constexpr std::int32_t timeExtensionVersion = 13;

// Must stay one above the top of the airType range, 0 to 5 below, because the getter and setter
// use it as the exclusive bound.
constexpr std::int32_t airTypeCount = 6;

// Finishes all layers of one workspace before the next, which fixes the order in which records
// reach the output vector. The body runs before this returns, so callers may capture their
// arguments by reference.
template <typename Body>
void forEachLayer (std::initializer_list<std::int32_t> workspaces, Body&& body)
{
    for (const auto w : workspaces)
        for (int layer = 0; layer < layerSlotCount; ++layer)
            body (w, layer);
}

const LayerSettings& defaultLayer (const RenderSettings& defaults, int layer)
{
    return defaults.layers[static_cast<std::size_t> (layer)];
}

// Switching a send or the resonator movement off its layer curve must not
// leave it with nothing to follow, so an empty own curve takes a copy of the
// curve the layer itself follows at that moment. Assignment reuses reserved
// capacity, so settings prepared for the audio thread do not allocate here.
template <typename SelectRecord>
void bindFollowWithCurveAdoption (AutomationSpec& spec, int layer, SelectRecord selectRecord)
{
    const auto index = static_cast<std::size_t> (layer);

    spec.getter = [selectRecord] (const RenderSettings& s) { return fromBool (selectRecord (s).linked); };
    spec.setter = [selectRecord, index] (RenderSettings& s, float value) {
        auto& record = selectRecord (s);
        record.linked = sectionBool (value);

        // A curve that already has points is kept, so switching follow on and off again brings
        // back the record's own curve instead of a fresh copy.
        if (record.linked || ! record.curve.empty())
            return;

        const auto& owner = s.layers[index];
        // With curveLinked set the layer itself follows the sound's curve, so that one is copied;
        // otherwise the layer's own is. Later edits to the source curve no longer reach the
        // record.
        record.curve = owner.curveLinked ? s.curve : owner.curve;
    };
}

// The member pointer lets one row read the default and bind the value for a send or for the
// resonator movement, as both are EffectSettings records.
struct EffectRecordRow
{
    const char* key;
    const char* label;
    const char* unit;
    float min;
    float max;
    float step;
    bool percent;
    float EffectSettings::*field;
};

// Shared by the sends and the resonator movement; "follow" is added by each.
constexpr EffectRecordRow sendRows[] {
    { "amount", "Amount", "%", 0.0f, 1.0f, 0.001f, true, &EffectSettings::amount },
    { "depth", "Curve depth", "%", 0.0f, 1.0f, 0.001f, true, &EffectSettings::modulation },
    { "left", "Left channel", " dB", -80.0f, 12.0f, 0.1f, false, &EffectSettings::leftDb },
    { "right", "Right channel", " dB", -80.0f, 12.0f, 0.1f, false, &EffectSettings::rightDb },
};

// Indexed by bus, so the entries must keep the order of the layer's spatialSends and match the
// bound of 3 in the bus loop.
constexpr const char* sendBusLabels[] { "Close room send", "Large hall send", "Echo send" };
} // namespace

void appendLayerEffectTailParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    forEachLayer ({ zunorWorkspace, vedazarWorkspace }, [&] (std::int32_t w, int layer) {
        for (const auto& row : effectParameterTable)
        {
            auto spec = layerValue (w, layer, row.key, row.label, row.member, row.min, row.max, row.step,
                                    row.unit, row.percent, {}, defaults);
            // layerValue is not given a version, so the hint is set before the spec is moved away.
            spec.versionHint = effectTailVersion;
            out.push_back (std::move (spec));
        }
    });
}

// Adds fifteen records per layer and workspace: for each of three buses the four sendRows, then
// the follow switch.
void appendLayerSendParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    forEachLayer ({ zunorWorkspace, vedazarWorkspace }, [&] (std::int32_t w, int layer) {
        // A selector is a callable that leads from a RenderSettings to one part of it. This one
        // reaches the layer's sends, and selectElement narrows it to one bus.
        const auto sends = selectMember (SelectLayer { static_cast<std::size_t> (layer) }, &LayerSettings::spatialSends);

        for (std::size_t bus = 0; bus < 3; ++bus)
        {
            const auto select = selectElement (sends, bus);
            const auto& initial = defaultLayer (defaults, layer).spatialSends[bus];
            // Keys count from 1 while the array counts from 0: bus 0 gives "send1.", so its first
            // key is "send1.amount".
            const auto prefix = "send" + juce::String (static_cast<int> (bus) + 1) + ".";
            const auto labelPrefix = juce::String (sendBusLabels[bus]) + " / ";

            for (const auto& row : sendRows)
            {
                auto spec = layerRecord (w, layer, prefix + row.key, labelPrefix + row.label, row.min, row.max,
                                         row.step, row.unit, row.percent, {}, sendVersion);
                // The default is read through the same member pointer that the binding uses, which
                // keeps both on one field.
                spec.defaultValue = initial.*(row.field);
                bindFloat (spec, select, row.field);
                out.push_back (std::move (spec));
            }

            // Kept out of sendRows because its field is a bool and its setter may also fill the
            // curve.
            auto follow = layerRecord (w, layer, prefix + "follow", labelPrefix + "Follow layer curve", 0.0f, 1.0f,
                                       1.0f, "", false, {}, sendVersion);
            follow.defaultValue = fromBool (initial.linked);
            bindFollowWithCurveAdoption (follow, layer, select);
            out.push_back (std::move (follow));
        }
    });
}

// Adds eleven records per layer and workspace. The structure, pitch switch and bank values lie
// directly in the layer, the movement in its nested resonance record, hence the two selectors.
void appendLayerResonatorParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    using L = LayerSettings;

    forEachLayer ({ zunorWorkspace, vedazarWorkspace }, [&] (std::int32_t w, int layer) {
        const SelectLayer owner { static_cast<std::size_t> (layer) };
        const auto movement = selectMember (owner, &L::resonance);
        const auto& initial = defaultLayer (defaults, layer);

        // Sets range, default and version but ties the spec to no field, so each caller has to
        // bind it before pushing.
        const auto record = [&] (const char* key, const char* label, float min, float max, float step,
                                 const char* unit, bool percent, float defaultValue) {
            auto spec = layerRecord (w, layer, juce::String ("resonator.") + key, juce::String ("Resonator / ") + label,
                                     min, max, step, unit, percent, {}, resonatorVersion);
            spec.defaultValue = defaultValue;
            return spec;
        };

        auto mode = record ("mode", "Structure", 0.0f, 2.0f, 1.0f, "", false, static_cast<float> (initial.resonatorMode));
        bindInt (mode, owner, &L::resonatorMode);
        out.push_back (std::move (mode));

        auto followPitch = record ("followPitch", "Follow pitch", 0.0f, 1.0f, 1.0f, "", false,
                                   fromBool (initial.resonatorFollowPitch));
        bindBool (followPitch, owner, &L::resonatorFollowPitch, BoolWrite::atLeastHalf);
        out.push_back (std::move (followPitch));

        struct FloatRow
        {
            const char* key;
            const char* label;
            float min;
            float max;
            float step;
            const char* unit;
            bool percent;
            float L::*field;
        };

        constexpr FloatRow bankRows[] {
            { "frequency", "ROOT", 20.0f, 2000.0f, 1.0f, " Hz", false, &L::resonatorFrequency },
            { "decay", "DECAY", 0.05f, 6.0f, 0.01f, " s", false, &L::resonatorDecay },
            { "damping", "DAMPING", 0.0f, 1.0f, 0.001f, "%", true, &L::resonatorDamping },
            { "spread", "SPREAD", 0.0f, 1.0f, 0.001f, "%", true, &L::resonatorSpread },
        };

        for (const auto& row : bankRows)
        {
            auto spec = record (row.key, row.label, row.min, row.max, row.step, row.unit, row.percent,
                                initial.*(row.field));
            bindFloat (spec, owner, row.field);
            out.push_back (std::move (spec));
        }

        // These are the rows the sends use, here under "resonator.", so a range changed in
        // sendRows changes for both.
        for (const auto& row : sendRows)
        {
            auto spec = record (row.key, row.label, row.min, row.max, row.step, row.unit, row.percent,
                                initial.resonance.*(row.field));
            bindFloat (spec, movement, row.field);
            out.push_back (std::move (spec));
        }

        auto followCurve = record ("followCurve", "Follow layer curve", 0.0f, 1.0f, 1.0f, "", false,
                                   fromBool (initial.resonance.linked));
        bindFollowWithCurveAdoption (followCurve, layer, movement);
        out.push_back (std::move (followCurve));
    });
}

// Adds six records per layer, for the vedazar workspace only: switch, ratio and phase for
// modulation, then the same three for octave travel.
void appendLinkedCycleParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    using C = LinkedCycleSettings;

    struct CycleRow
    {
        const char* linkedKey;
        const char* linkedLabel;
        bool C::*linked;
        const char* ratioKey;
        const char* ratioLabel;
        float C::*ratio;
        const char* phaseKey;
        const char* phaseLabel;
        float C::*phase;
    };

    constexpr CycleRow rows[] {
        { "modulationLinked", "Link modulation", &C::modulationLinked,
          "modulationRatio", "Modulation speed ratio", &C::modulationRatio,
          "modulationPhase", "Modulation phase offset", &C::modulationPhase },
        { "travelLinked", "Link octave travel", &C::travelLinked,
          "travelRatio", "Octave travel speed ratio", &C::travelRatio,
          "travelPhase", "Octave travel phase offset", &C::travelPhase },
    };

    forEachLayer ({ vedazarWorkspace }, [&] (std::int32_t w, int layer) {
        const auto select = selectMember (SelectLayer { static_cast<std::size_t> (layer) }, &LayerSettings::linkedCycles);
        const auto& initial = defaultLayer (defaults, layer).linkedCycles;

        const auto record = [&] (const char* key, const char* label, float min, float max, float step, float def) {
            auto spec = layerRecord (w, layer, juce::String ("cycle.") + key, juce::String ("Cycles / ") + label,
                                     min, max, step, "", false, {}, linkedCycleVersion);
            spec.defaultValue = def;
            return spec;
        };

        for (const auto& row : rows)
        {
            auto linked = record (row.linkedKey, row.linkedLabel, 0.0f, 1.0f, 1.0f, fromBool (initial.*(row.linked)));
            bindBool (linked, select, row.linked, BoolWrite::atLeastHalf);
            out.push_back (std::move (linked));

            // Continuous, so a cycle can keep any speed relation to the scene cycle.
            auto ratio = record (row.ratioKey, row.ratioLabel, 0.125f, 8.0f, 0.0f, initial.*(row.ratio));
            bindFloat (ratio, select, row.ratio);
            out.push_back (std::move (ratio));

            auto phase = record (row.phaseKey, row.phaseLabel, 0.0f, 1.0f, 0.001f, initial.*(row.phase));
            bindFloat (phase, select, row.phase);
            out.push_back (std::move (phase));
        }
    });
}

void appendAirTypeParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    forEachLayer ({ zunorWorkspace }, [&] (std::int32_t w, int layer) {
        const auto index = static_cast<std::size_t> (layer);
        auto spec = layerRecord (w, layer, "airType", "Air type", 0.0f, 5.0f, 1.0f, "", false, {}, airTypeVersion);
        spec.defaultValue = static_cast<float> (defaultLayer (defaults, layer).airType);

        // An unknown stored type plays as type 0, so it reads and writes as 0.
        spec.getter = [index] (const RenderSettings& s) {
            // The unsigned cast folds both bounds into one comparison: -1 becomes 4294967295,
            // which is not below 6, so it reads as 0 just as 6 does.
            const auto type = static_cast<std::uint32_t> (s.layers[index].airType);
            return type < static_cast<std::uint32_t> (airTypeCount) ? static_cast<float> (type) : 0.0f;
        };
        spec.setter = [index] (RenderSettings& s, float value) {
            // The fraction goes before the test, so 5.9 stores 5, while 6 and -1 fall outside and
            // store 0 instead of the nearest type.
            const auto type = truncateToInt32 (value);
            s.layers[index].airType = type >= 0 && type < airTypeCount ? type : 0;
        };

        out.push_back (std::move (spec));
    });
}

void appendLayerTimeExtensionParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    // The base is where the plain time parameter's range ends; the extension
    // carries a zunor layer's times up to the 120 s a sound may last.
    struct ExtensionRow
    {
        const char* key;
        const char* name;
        float LayerSettings::*field;
        float base;
    };

    // With the 90 s range below, a base of 30 reaches 120 s. The start base of 29.98 reaches
    // 119.98 s, which leaves the 0.02 s that writeSourceEnd keeps between start and end.
    constexpr ExtensionRow rows[] {
        { "startExtra", "Start time extension", &LayerSettings::startSeconds, 29.98f },
        { "endExtra", "End time extension", &LayerSettings::endSeconds, 30.0f },
        { "exitFadeExtra", "Exit fade extension", &LayerSettings::exitFadeSeconds, 30.0f },
    };

    forEachLayer ({ zunorWorkspace }, [&] (std::int32_t w, int layer) {
        const auto index = static_cast<std::size_t> (layer);

        for (const auto& row : rows)
        {
            auto spec = layerRecord (w, layer, row.key, row.name, 0.0f, 90.0f, 0.01f, " s", false, {},
                                     timeExtensionVersion);
            spec.defaultValue = static_cast<float> (extensionAbove (defaultLayer (defaults, layer).*(row.field), row.base));

            // Copied out of the row because the accessors outlive this loop, and a reference to
            // the row would dangle.
            const auto field = row.field;
            const auto base = row.base;
            spec.getter = [index, field, base] (const RenderSettings& s) {
                return static_cast<float> (extensionAbove (s.layers[index].*field, base));
            };
            spec.setter = [index, field, base] (RenderSettings& s, float value) {
                auto& target = s.layers[index].*field;
                // The current time goes in with the base and the new extension, since one field
                // holds both the plain part and the extended part.
                target = static_cast<float> (withExtension (target, base, value));
            };

            out.push_back (std::move (spec));
        }
    });
}
} // namespace zunor
