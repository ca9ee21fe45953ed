/*
 * Builds the records of the larger sections for both workspaces: performance, source end and pulse
 * pattern, motion matrix, shared space and stereo finishing. Each append function makes a
 * SectionBlock per workspace, which carries the output vector, area name and version hint, so that
 * a call needs to name only key, range and field. Ordinary fields go through the block's add
 * methods, which create, bind and push in one step. Values with rules of their own are created
 * with record, given special accessors and then pushed. Both workspaces write to the same
 * settings.
 */
#include "settings/catalog/CatalogBlocks.h"

#include "settings/Clamp.h"
#include "settings/catalog/CatalogBuilders.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
using namespace catalog;

namespace
{
// Each section passes its number to its SectionBlock, which stamps it on every record it makes, so
// one constant covers a whole section in both workspaces.
constexpr std::int32_t performanceVersion = 4;
constexpr std::int32_t pulsePatternVersion = 5;
constexpr std::int32_t motionMatrixVersion = 6;
constexpr std::int32_t sharedSpaceVersion = 7;
constexpr std::int32_t stereoFinishingVersion = 9;

// The order of this array is the order of the output: a section's zunor records come first, then
// its vedazar records.
constexpr std::int32_t bothWorkspaces[] { zunorWorkspace, vedazarWorkspace };

// For values that are elements of an array rather than members of a record.
template <typename Select>
void bindFloatValue (AutomationSpec& spec, Select select)
{
    // The selector already ends at the float itself, so no member pointer is needed. It is copied
    // into both lambdas because they outlive this call.
    spec.getter = [select] (const RenderSettings& s) { return select (s); };
    spec.setter = [select] (RenderSettings& s, float value) { select (s) = value; };
}

// A section's switches and values, all with the section bool rule.
struct SectionBlock
{
    // The block refers to the caller's vector and does not own it, so it must not outlive the
    // append call that made it.
    std::vector<AutomationSpec>& out;
    std::int32_t workspace;
    const char* area;
    std::int32_t versionHint;

    // Fills in workspace, area and version but neither binds nor pushes. A caller that uses it
    // directly has to do both, or the record has no link to a field or never reaches the
    // catalogue.
    AutomationSpec record (const juce::String& key, const juce::String& name, const juce::String& unit, float min,
                           float max, float interval, float defaultValue, bool percent) const
    {
        return sectionRecord (workspace, key, name, area, unit, min, max, interval, defaultValue, percent, versionHint);
    }

    // Record is deduced from both the field and the defaults, so passing the defaults of another
    // type does not compile. The same holds for addInt and addFloat.
    template <typename Select, typename Record>
    AutomationSpec& addBool (const juce::String& key, const juce::String& name, Select select, bool Record::*field,
                             const Record& defaults)
    {
        auto spec = record (key, name, "", 0.0f, 1.0f, 1.0f, fromBool (defaults.*field), false);
        bindBool (spec, select, field, BoolWrite::atLeastHalf);
        return push (std::move (spec));
    }

    // The step is fixed at 1 and the stored integer is turned into a float for the default, so the
    // range should stay within whole numbers that a float holds exactly.
    template <typename Select, typename Record>
    AutomationSpec& addInt (const juce::String& key, const juce::String& name, float min, float max,
                            Select select, std::int32_t Record::*field, const Record& defaults)
    {
        auto spec = record (key, name, "", min, max, 1.0f, static_cast<float> (defaults.*field), false);
        bindInt (spec, select, field);
        return push (std::move (spec));
    }

    // Takes the unit before the range but the step and percent flag after it, in another order
    // than record, which it reorders for.
    template <typename Select, typename Record>
    AutomationSpec& addFloat (const juce::String& key, const juce::String& name, const juce::String& unit,
                              float min, float max, float interval, bool percent, Select select,
                              float Record::*field, const Record& defaults)
    {
        auto spec = record (key, name, unit, min, max, interval, defaults.*field, percent);
        bindFloat (spec, select, field);
        return push (std::move (spec));
    }

    // The returned reference points at the last element and is good only until the next push,
    // which may reallocate the vector. Callers use it at once, to set the link of the record just
    // added.
    AutomationSpec& push (AutomationSpec spec)
    {
        out.push_back (std::move (spec));
        return out.back();
    }
};
} // namespace

//==============================================================================
void appendPerformanceParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    using P = PerformanceSettings;
    const auto performance = selectMember (SelectSound {}, &RenderSettings::performance);
    const auto& initial = defaults.performance;

    for (const auto w : bothWorkspaces)
    {
        SectionBlock block { out, w, "Performance", performanceVersion };
        // Values that a recalled snapshot overrides name the selector.
        const auto snapshotId = sectionIdPrefix (w) + "performance.snapshot";
        // Adds the section part of the key. The workspace goes to sectionRecord separately,
        // whereas snapshotId is put together by hand with the workspace prefix, because a link has
        // to name the full identifier.
        const auto key = [] (const juce::String& k) { return "performance." + k; };
        const auto name = [] (const juce::String& label) { return "Performance / " + label; };

        block.addBool (key ("on"), name ("Performance enabled"), performance, &P::enabled, initial);
        block.addInt (key ("snapshot"), name ("Performance snapshot"), 0.0f, 8.0f, performance, &P::snapshot, initial);

        // Macros are bare floats in an array, so they take record and bindFloatValue instead of
        // addFloat. Index 0 becomes key "performance.macro1".
        for (int m = 0; m < performanceMacroCount; ++m)
        {
            const auto index = static_cast<std::size_t> (m);
            auto spec = block.record (key ("macro" + juce::String (m + 1)), name (performanceMacroLabel (m)), "",
                                      0.0f, 1.0f, 0.001f, initial.macros[index], false);
            bindFloatValue (spec, selectElement (selectMember (performance, &P::macros), index));
            // Set on the local spec before it is pushed; the group records below set the same link
            // through the reference that the add methods return.
            spec.link = snapshotId;
            block.push (std::move (spec));
        }

        // Each group gives three records, level, mute and solo, and all three carry the snapshot
        // link. The root, bend, wheel, pressure and mode records after the loop carry none.
        for (int g = 0; g < performanceGroupCount; ++g)
        {
            const auto index = static_cast<std::size_t> (g);
            const auto group = selectElement (selectMember (performance, &P::groups), index);
            const auto& initialGroup = initial.groups[index];
            const auto groupKey = key ("group" + juce::String (g + 1) + ".");
            // The prefix ends in a space so that the words can follow directly, giving a name of
            // the form "Performance / ... group level".
            const auto groupName = name (juce::String (defaultGroupName (g)) + " group ");

            block.addFloat (groupKey + "gain", groupName + "level", "", -60.0f, 24.0f, 0.1f, false, group,
                            &PerformanceGroup::gain, initialGroup).link = snapshotId;
            block.addBool (groupKey + "mute", groupName + "mute", group, &PerformanceGroup::mute, initialGroup).link = snapshotId;
            block.addBool (groupKey + "solo", groupName + "solo", group, &PerformanceGroup::solo, initialGroup).link = snapshotId;
        }

        block.addInt (key ("root"), name ("MIDI root note"), 0.0f, 127.0f, performance, &P::root, initial);
        block.addBool (key ("bendOn"), name ("Pitch bend enabled"), performance, &P::bendOn, initial);
        block.addFloat (key ("bendRange"), name ("Pitch bend range"), "", 0.0f, 24.0f, 0.1f, false, performance,
                        &P::bendRange, initial);
        // The range starts at -1, one below the first index, so the field has to stay a signed
        // integer. The same goes for the pressure record.
        block.addInt (key ("wheel"), name ("Mod wheel macro"), -1.0f, 5.0f, performance, &P::wheel, initial);
        block.addInt (key ("pressure"), name ("Aftertouch macro"), -1.0f, 5.0f, performance, &P::pressure, initial);
        block.addInt (key ("mode"), name ("MIDI playing mode"), 0.0f, 2.0f, performance, &P::mode, initial);
    }
}

//==============================================================================
namespace
{
// The source end stays inside the sound and after the layer start, and a
// later end write also repairs the exit fade and shape it governs.
void writeSourceEnd (RenderSettings& s, std::size_t layerIndex, std::int32_t workspace, float value)
{
    auto& layer = s.layers[layerIndex];
    const bool vedazar = workspace == vedazarWorkspace;

    // Zero is a real setting here and not just the low end of the range. Negative, infinite and
    // not-a-number input is folded into it, so none of these reaches the comparisons below.
    if (! std::isfinite (value) || value <= 0.0f)
    {
        layer.endSeconds = 0.0f; // plays to the end of the source
    }
    else
    {
        // The vedazar limit is fixed, while the zunor limit follows the current duration and never
        // drops below 0.02 s. A change of duration therefore takes effect on the end at the next
        // write of it, not by itself.
        const double limit = vedazar ? 30.0 : std::max (s.duration, 0.02);

        // With a duration of 10 s, a value of 12 is stored as 10. With a layer start of 4 s, a
        // value of 3 is stored as 4.02, so the end stays after the start.
        if (static_cast<double> (value) > limit)
            layer.endSeconds = static_cast<float> (limit);
        else
            layer.endSeconds = std::max (value, layer.startSeconds + 0.02f);
    }

    // The zunor limit is far above the 0 to 30 s range of the exit fade record because the exit
    // fade extension writes the same field with longer times. A limit of 30 here would cut those
    // fades at the next end write.
    const float fadeLimit = vedazar ? 30.0f : 120.0f;
    layer.exitFadeSeconds = clampOrFallback (layer.exitFadeSeconds, 0.0f, fadeLimit, 0.0f);

    // An unknown shape goes back to 0 instead of the nearest valid one, so 7 becomes 0 and not 4.
    if (layer.exitShape < 0 || layer.exitShape > 4)
        layer.exitShape = 0;
}

// Step counts and modes decide the derived tie fields, so they go through the
// pattern sanitiser; levels, ratchets, swing and the switch do not.
template <typename Select, typename Record>
void bindPatternInt (AutomationSpec& spec, std::size_t layerIndex, Select select, std::int32_t Record::*field)
{
    spec.getter = [select, field] (const RenderSettings& s) { return static_cast<float> (select (s).*field); };
    spec.setter = [select, field, layerIndex] (RenderSettings& s, float value) {
        // The raw value is stored first and the whole pattern is cleaned afterwards, so the
        // sanitiser sees the new count or mode beside all the other steps and can bring the tie
        // fields in line with it.
        select (s).*field = truncateToInt32 (value);
        // The selector may end at a single step, from which the pattern cannot be reached, so the
        // layer index is passed separately. It must name the same layer as the selector, or the
        // wrong pattern is sanitised.
        auto& pattern = s.layers[layerIndex].pulsePattern;
        pattern = sanitisePulsePattern (pattern);
    };
}
} // namespace

// Per layer this adds six records for the source and the pattern, followed by three for each step.
// They belong to layers but are made as section records, so the layer number is written into key
// and name by hand.
void appendSourceEndAndPulsePatternParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    for (const auto w : bothWorkspaces)
    {
        SectionBlock block { out, w, "Motion", pulsePatternVersion };

        for (int n = 0; n < layerSlotCount; ++n)
        {
            const auto index = static_cast<std::size_t> (n);
            const SelectLayer layer { index };
            const auto pattern = selectMember (layer, &LayerSettings::pulsePattern);
            const auto& initialLayer = defaults.layers[index];
            const auto& initialPattern = initialLayer.pulsePattern;
            // Slots count from 0 but keys and names from 1: slot 2 gives the key prefix "layer3."
            // and a name that starts with the workspace name and "3 / ".
            const auto keyPrefix = "layer" + juce::String (n + 1) + ".";
            const auto namePrefix = workspaceName (w) + " " + juce::String (n + 1) + " / ";

            auto end = block.record (keyPrefix + "endSeconds", namePrefix + "Source end time", "", 0.0f, 30.0f, 0.01f,
                                     initialLayer.endSeconds, false);
            end.getter = [index] (const RenderSettings& s) { return s.layers[index].endSeconds; };
            // The workspace is captured because the limits in writeSourceEnd depend on it. One
            // stored end time can thus be bounded differently by the two records that drive it.
            // The getter shows what was stored, which may differ from the value written.
            end.setter = [index, w] (RenderSettings& s, float value) { writeSourceEnd (s, index, w, value); };
            block.push (std::move (end));

            block.addFloat (keyPrefix + "exitFade", namePrefix + "Source exit fade", "", 0.0f, 30.0f, 0.01f, false,
                            layer, &LayerSettings::exitFadeSeconds, initialLayer);
            block.addInt (keyPrefix + "exitShape", namePrefix + "Source exit curve", 0.0f, 4.0f, layer,
                          &LayerSettings::exitShape, initialLayer);
            block.addBool (keyPrefix + "patternOn", namePrefix + "Pulse pattern enabled", pattern, &PulsePattern::enabled,
                           initialPattern);

            auto length = block.record (keyPrefix + "patternLength", namePrefix + "Pulse pattern steps", "", 1.0f, 16.0f,
                                        1.0f, static_cast<float> (initialPattern.count), false);
            // The count goes through the sanitiser because the number of steps in play affects the
            // ties; the switch and the swing around it use the ordinary binders.
            bindPatternInt (length, index, pattern, &PulsePattern::count);
            block.push (std::move (length));

            block.addFloat (keyPrefix + "patternSwing", namePrefix + "Pulse pattern swing", "", 0.0f, 0.45f, 0.001f,
                            false, pattern, &PulsePattern::swing, initialPattern);

            // Records are made for all maxSteps steps, whatever count the defaults hold, so the
            // set of parameters does not depend on the settings.
            for (int k = 0; k < PulsePattern::maxSteps; ++k)
            {
                const auto stepIndex = static_cast<std::size_t> (k);
                // The chain leads from the settings to the layer, its pattern, the step array and
                // one step. Only indices and member pointers are held, so it works on any
                // RenderSettings passed in later.
                const auto step = selectElement (selectMember (pattern, &PulsePattern::steps), stepIndex);
                const auto& initialStep = initialPattern.steps[stepIndex];
                const auto stepKey = keyPrefix + "step" + juce::String (k + 1) + ".";
                const auto stepName = namePrefix + "Pulse step " + juce::String (k + 1) + " / ";

                block.addFloat (stepKey + "level", stepName + "Accent", "", 0.0f, 1.5f, 0.001f, false, step,
                                &PulseStep::level, initialStep);
                block.addInt (stepKey + "ratchets", stepName + "Ratchets", 1.0f, 8.0f, step, &PulseStep::ratchets,
                              initialStep);

                auto mode = block.record (stepKey + "mode", stepName + "Hit Rest Tie", "", 0.0f, 2.0f, 1.0f,
                                          static_cast<float> (initialStep.mode), false);
                // The selector ends at one step, yet the write cleans the whole pattern of this
                // layer, so changing one step's mode can alter tie fields elsewhere in it.
                bindPatternInt (mode, index, step, &PulseStep::mode);
                block.push (std::move (mode));
            }
        }
    }
}

//==============================================================================
void appendMotionMatrixParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    using M = ModulationSettings;
    // All matrix records start from this selector. The LFO, step and route loops extend it with an
    // array and an index, and each result is copied into its accessors.
    const auto matrix = selectMember (SelectSound {}, &RenderSettings::modulation);
    const auto& initial = defaults.modulation;

    for (const auto w : bothWorkspaces)
    {
        SectionBlock block { out, w, "Matrix", motionMatrixVersion };
        const auto key = [] (const juce::String& k) { return "matrix." + k; };
        const auto name = [] (const juce::String& label) { return "Motion / " + label; };

        block.addBool (key ("on"), name ("Matrix enabled"), matrix, &M::enabled, initial);
        block.addFloat (key ("smoothing"), name ("Smoothing"), "", 0.0f, 250.0f, 1.0f, false, matrix, &M::smoothingMs, initial);
        block.addFloat (key ("stepHz"), name ("Step rate"), "", 0.01f, 20.0f, 0.01f, false, matrix, &M::stepHz, initial);
        // The fine step lets fractions that have no short decimal form be set closely: one third
        // can be given as 0.333333. The beats value of each LFO uses the same range and step.
        block.addFloat (key ("stepBeats"), name ("Step beats"), "", 0.0625f, 16.0f, 0.000001f, false, matrix,
                        &M::stepBeats, initial);
        block.addBool (key ("stepSync"), name ("Step tempo sync"), matrix, &M::stepSync, initial);
        block.addInt (key ("stepCount"), name ("Step length"), 1.0f, 16.0f, matrix, &M::stepCount, initial);
        block.addFloat (key ("randomHz"), name ("Random rate"), "", 0.01f, 5.0f, 0.01f, false, matrix, &M::randomHz, initial);

        // The range stops at 2^24, where a float still holds every seed exactly.
        auto seed = block.record (key ("seed"), name ("Random seed"), "", 0.0f, 16777215.0f, 1.0f,
                                  static_cast<float> (initial.seed), false);
        // Beyond 2^24 neighbouring whole numbers share one float, so a stored seed of 16777217
        // would read back as 16777216. The record's upper bound of 16777215 stays below that
        // point.
        seed.getter = [] (const RenderSettings& s) { return static_cast<float> (s.modulation.seed); };
        seed.setter = [] (RenderSettings& s, float value) { s.modulation.seed = truncateToLow32Bits (value); };
        block.push (std::move (seed));

        for (std::size_t i = 0; i < motionLfoCount; ++i)
        {
            const auto lfo = selectElement (selectMember (matrix, &M::lfos), i);
            const auto& initialLfo = initial.lfos[i];
            // The index is raised by one and the key ends in a dot, so the first LFO has keys such
            // as "matrix.lfo1.hz".
            const auto lfoKey = key ("lfo" + juce::String (static_cast<int> (i) + 1) + ".");
            const auto lfoName = name ("LFO " + juce::String (static_cast<int> (i) + 1) + " / ");

            block.addFloat (lfoKey + "hz", lfoName + "Rate", "", 0.01f, 20.0f, 0.01f, false, lfo, &MotionLfo::hz, initialLfo);
            block.addFloat (lfoKey + "beats", lfoName + "Beats", "", 0.0625f, 16.0f, 0.000001f, false, lfo,
                            &MotionLfo::beats, initialLfo);
            block.addFloat (lfoKey + "phase", lfoName + "Phase", "", 0.0f, 1.0f, 0.001f, false, lfo, &MotionLfo::phase,
                            initialLfo);
            block.addBool (lfoKey + "sync", lfoName + "Sync", lfo, &MotionLfo::sync, initialLfo);
            block.addInt (lfoKey + "wave", lfoName + "Waveform", 0.0f, 3.0f, lfo, &MotionLfo::wave, initialLfo);
        }

        // One loop serves both the step values and the routes, so each needs at least
        // motionStepCount entries. The output alternates between them: step 1, all of route 1,
        // step 2 and so on.
        for (std::size_t k = 0; k < motionStepCount; ++k)
        {
            const auto number = juce::String (static_cast<int> (k) + 1);

            auto step = block.record (key ("step" + number), name ("Step " + number + " value"), "", -1.0f, 1.0f, 0.001f,
                                      initial.steps[k], false);
            // A step value is a bare float in an array, so it is bound by element and not by
            // member pointer.
            bindFloatValue (step, selectElement (selectMember (matrix, &M::steps), k));
            block.push (std::move (step));

            const auto route = selectElement (selectMember (matrix, &M::routes), k);
            const auto& initialRoute = initial.routes[k];
            const auto routeKey = key ("route" + number + ".");
            const auto routeName = name ("Route " + number + " / ");

            block.addBool (routeKey + "on", routeName + "Enabled", route, &MotionRoute::enabled, initialRoute);

            // The value is a bit set with one bit per layer, carried as a whole number: 5 is
            // binary 101 and sets bits 0 and 2, and 255 sets all eight.
            auto mask = block.record (routeKey + "mask", routeName + "Layers", "", 0.0f, 255.0f, 1.0f,
                                      static_cast<float> (initialRoute.mask), false);
            mask.getter = [route] (const RenderSettings& s) { return static_cast<float> (route (s).mask); };
            // Only the low eight bits are kept, so 256 stores 0 instead of being held at 255.
            mask.setter = [route] (RenderSettings& s, float value) { route (s).mask = truncateToLow8Bits (value); };
            block.push (std::move (mask));

            // Group allows -1 and depth runs from -1 to 1, while source and destination start at
            // 0. With a step of 1, source has six possible values and destination twelve.
            block.addInt (routeKey + "group", routeName + "Group", -1.0f, 4.0f, route, &MotionRoute::group, initialRoute);
            block.addInt (routeKey + "source", routeName + "Source", 0.0f, 5.0f, route, &MotionRoute::source, initialRoute);
            block.addInt (routeKey + "destination", routeName + "Destination", 0.0f, 11.0f, route,
                          &MotionRoute::destination, initialRoute);
            block.addFloat (routeKey + "depth", routeName + "Depth", "", -1.0f, 1.0f, 0.001f, false, route,
                            &MotionRoute::depth, initialRoute);
            block.addBool (routeKey + "bipolar", routeName + "Bipolar", route, &MotionRoute::bipolar, initialRoute);
        }
    }
}

//==============================================================================
void appendSharedSpaceParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    // Key and label already end in their separators, so they can be joined to a field's key and
    // label as they are. The member pointer picks the reverb in both the defaults and the live
    // settings.
    struct Reverb
    {
        const char* key;
        const char* label;
        SharedReverbSettings RenderSettings::*member;
    };

    constexpr Reverb reverbs[] {
        { "room.", "Shared space / Close room / ", &RenderSettings::room },
        { "hall.", "Shared space / Large hall / ", &RenderSettings::hall },
    };

    const auto echo = selectMember (SelectSound {}, &RenderSettings::echo);

    for (const auto w : bothWorkspaces)
    {
        SectionBlock block { out, w, "Shared space", sharedSpaceVersion };
        const auto key = [] (const juce::String& k) { return "spatial." + k; };

        // This switch lies directly in RenderSettings, so the sound itself is the record:
        // SelectSound is the whole selector and the full defaults are passed.
        block.addBool (key ("on"), "Shared space / Enabled", SelectSound {}, &RenderSettings::sharedSpaceEnabled, defaults);

        for (const auto& reverb : reverbs)
        {
            const auto select = selectMember (SelectSound {}, reverb.member);
            const auto& initial = defaults.*(reverb.member);
            // Made a juce::String because two plain character pointers cannot be added; the keys
            // below wrap one side for the same reason.
            const juce::String label (reverb.label);

            block.addBool (key (reverb.key + juce::String ("on")), label + "Enabled", select, &SharedReverbSettings::enabled,
                           initial);

            // Room and hall share this table, so a row added or a range changed there applies to
            // both reverbs in both workspaces. The first room key starts with "spatial.room.".
            for (const auto& row : sharedReverbFieldTable)
                block.addFloat (key (reverb.key + juce::String (row.key)), label + row.label, row.unit, row.min, row.max,
                                row.step, row.percent, select, row.field, initial);
        }

        const auto& initialEcho = defaults.echo;
        block.addBool (key ("echo.on"), "Shared space / Echo / Enabled", echo, &SharedEchoSettings::enabled, initialEcho);
        block.addBool (key ("echo.sync"), "Shared space / Echo / Tempo sync", echo, &SharedEchoSettings::sync, initialEcho);
        block.addBool (key ("echo.pingPong"), "Shared space / Echo / Ping-pong", echo, &SharedEchoSettings::pingPong,
                       initialEcho);

        // The echo's switches are written out above because they are bools; the table holds its
        // float fields, which follow them in table order.
        for (const auto& row : sharedEchoFieldTable)
            block.addFloat (key ("echo." + juce::String (row.key)), "Shared space / Echo / " + juce::String (row.label),
                            row.unit, row.min, row.max, row.step, row.percent, echo, row.field, initialEcho);
    }
}

//==============================================================================
void appendStereoFinishingParameters (std::vector<AutomationSpec>& out, const RenderSettings& defaults)
{
    using St = StereoSettings;
    // The selector and the defaults are the same for both workspaces, so they are set up once;
    // only the block changes from pass to pass.
    const auto stereo = selectMember (SelectSound {}, &RenderSettings::stereo);
    const auto& initial = defaults.stereo;

    for (const auto w : bothWorkspaces)
    {
        SectionBlock block { out, w, "Stereo finishing", stereoFinishingVersion };
        const auto key = [] (const juce::String& k) { return "stereo." + k; };
        const auto name = [] (const juce::String& label) { return "Stereo finishing / " + label; };

        block.addBool (key ("on"), name ("Enabled"), stereo, &St::enabled, initial);
        block.addBool (key ("centerBass"), name ("Centre bass"), stereo, &St::centerBass, initial);
        block.addBool (key ("mono"), name ("Mono audition"), stereo, &St::mono, initial);

        // Units, ranges and percent flags come from the table row, and the row's member pointer
        // supplies both the default and the binding, so the two cannot point at different fields.
        for (const auto& row : stereoFieldTable)
            block.addFloat (key (row.key), name (row.label), row.unit, row.min, row.max, row.step, row.percent, stereo,
                            row.field, initial);
    }
}
} // namespace zunor
