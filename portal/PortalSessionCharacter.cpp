/*
 * Turns the page's begin, change, end and cancel steps for one dial into moves of many host
 * parameters at once. moveCharacter checks the payload, and on the first step that does not close
 * it has openCharacterGesture choose the targets, each with a start value and a factor; that
 * gesture then waits in characterGestures for later steps. A change works from those stored
 * starts, so the result depends on the dial's present value and not on the steps that led there.
 * Closing steps end the host gestures and drop the entry, and a Zunor gesture then asks for a
 * render.
 */
#include "portal/ZunorPortalSession.h"

#include "portal/PortalWorkspaceCopy.h"
#include "processor/ZunorAudioProcessor.h"
#include "workflow/WorkflowResult.h"
#include "settings/AutomationCatalog.h"
#include "settings/MacroRoutes.h"


// The four Character dials: each drag moves the master control of its name
// and, on every enabled layer, the controls that give that character on the
// layer's engine (Zunor) or source mode (Vedazar), by the dial's travel times
// a factor per control, as one undo step.
namespace
{
// Compared with layer.engine, so the numbers must stay equal to the stored engine indices. An
// engine without a name here, such as 0, takes the last branches in openCharacterGesture, the
// plain texture and motion controls.
enum Engine
{
    granularEngine = 1,
    airEngine = 2,
    subEngine = 3,
    samplerEngine = 4,
    synthEngine = 5
};

// Destination kinds of the macro routes that may drive a linked control.
constexpr int motionKind = 3;
constexpr int textureKind = 6;
constexpr int spaceKind = 13;

bool isCharacterKey (const juce::String& key)
{
    return key == "pitch" || key == "texture" || key == "motion" || key == "space";
}

struct DialRange
{
    double low, high;
};

DialRange rangeOf (const juce::String& key, bool vedazar)
{
    if (key == "pitch")
        return vedazar ? DialRange { -24.0, 24.0 } : DialRange { 0.0, 36.0 };

    return { 0.0, 1.0 };
}
} // namespace

juce::Result ZunorPortalSession::moveCharacter (const juce::var& payload)
{
    const auto key = payload.getProperty ("key", {}).toString();
    auto phase = payload.getProperty ("phase", {}).toString();

    // Any other phase, a missing one included, counts as begin: it opens the gesture but reaches
    // neither the change nor the cancel branch, so no target moves.
    if (phase != "change" && phase != "end" && phase != "cancel")
        phase = "begin";

    const auto closing = phase == "end" || phase == "cancel";
    const auto gestureKey = "@character:" + key;
    const auto vedazar = resolveVedazar (payload);

    if (! isCharacterKey (key))
        return juce::Result::fail ("Choose Pitch, Texture, Motion or Space");

    PortalWorkspaceCopy copy (processor, vedazar);

    // Closing steps pass even while a morph owns the workspace, so a drag that began earlier can
    // still be ended or put back.
    if (! closing && copy.isMorphOwned())
        return juce::Result::fail ("Recall a scene before editing its character");

    double value = 0.0;

    if (phase != "cancel")
    {
        const auto range = rangeOf (key, vedazar);
        const auto read = zunor::readPayloadNumber (payload, "value", range.low, range.high, 0.0, true);

        if (! read.has_value())
            return juce::Result::fail ("Character value is outside its native range");

        value = *read;
    }

    auto found = characterGestures.find (gestureKey);

    // A closing step without a gesture has nothing to undo and succeeds. A change without a begin
    // opens the gesture here and goes on to move the targets, and a repeated begin keeps the first
    // start values.
    if (found == characterGestures.end())
    {
        if (closing)
            return juce::Result::ok();

        CharacterGesture gesture;
        // Must be set before the call below, which reads the workspace from the gesture.
        gesture.vedazar = vedazar;
        openCharacterGesture (gesture, copy, key, gestureKey);
        found = characterGestures.emplace (gestureKey, std::move (gesture)).first;
    }

    auto& gesture = found->second;
    auto& parameters = processor.getParameters();

    if (phase == "change")
    {
        for (const auto& [id, target] : gesture.targets)
        {
            if (auto* parameter = parameters.getParameter (id))
            {
                const auto& range = parameter->getNormalisableRange();
                // With the dial starting at 0.5 and now at 0.7, a target that started at 0.3 with
                // factor 0.45 goes to 0.2 * 0.45 + 0.3 = 0.39. Clamping comes after the sum, so a
                // target held at its limit falls back into step when the dial returns.
                const auto moved = static_cast<float> ((value - gesture.start) * target.factor + target.start);
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (juce::jlimit (range.start, range.end, moved)));
            }
        }
    }
    else if (phase == "cancel")
    {
        for (const auto& [id, target] : gesture.targets)
        {
            // Restores the recorded startValue and not target.start, because addTarget may have
            // put a macro-routed value there, which is not where the parameter itself stood.
            const auto record = gestureRecords.find (id);
            auto* parameter = parameters.getParameter (id);

            if (parameter != nullptr && record != gestureRecords.end() && record->second.startValue.has_value())
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (*record->second.startValue));
        }

        if (const auto record = gestureRecords.find (gestureKey);
            record != gestureRecords.end() && record->second.manualMasks.has_value())
            putBackManualMasks (gesture.vedazar, *record->second.manualMasks);
    }

    processor.refreshPlaybackSettings();

    if (closing)
    {
        // The dial's own key was begun before the targets, so it is ended after them and encloses
        // their gestures.
        for (const auto& [id, target] : gesture.targets)
            endGesture (id);

        endGesture (gestureKey);

        // Copied before the erase, which destroys the entry that gesture refers to.
        const auto zunorGesture = ! gesture.vedazar;
        characterGestures.erase (found);

        if (zunorGesture)
            processor.requestRender (true);
    }

    return juce::Result::ok();
}

void ZunorPortalSession::openCharacterGesture (CharacterGesture& gesture, PortalWorkspaceCopy& copy,
                                               const juce::String& key, const juce::String& gestureKey)
{
    const auto vedazar = gesture.vedazar;
    auto& parameters = processor.getParameters();
    const auto& settings = copy.settings();
    const auto* scene = copy.vedazarScene();
    const juce::String master = vedazar ? "s." + key : key;
    const juce::String layerLetter = vedazar ? "s" : "z";
    juce::String firstTarget;

    const auto addTarget = [&] (const juce::String& id, float factor)
    {
        auto* parameter = parameters.getParameter (id);

        // The first entry for an id stands, so several layers linked to the shared grain control
        // add it once. An id the processor does not know is left out.
        if (parameter == nullptr || gesture.targets.count (id) != 0)
            return;

        auto start = parameter->convertFrom0to1 (parameter->getValue());

        // Where a macro route sets this layer field, the drag starts from the routed value and not
        // from the parameter's own, so the first step does not jump away from it.
        if (const auto* spec = zunor::findAutomationSpec (id))
        {
            const auto field = zunor::layerFieldIndex (*spec);
            auto routed = start;

            if (field >= 0
                && zunor::applyMacroRoutesToValue (settings.performance, static_cast<unsigned> (juce::jmax (0, spec->layer)),
                                                   field, routed))
                start = routed;
        }

        gesture.targets[id] = { start, factor };

        if (firstTarget.isEmpty())
            firstTarget = id;
    };

    const auto routeApplies = [&settings] (std::size_t layer, int kind)
    {
        auto ignored = 0.0f;
        return zunor::applyMacroRoutesToValue (settings.performance, static_cast<unsigned> (layer), kind, ignored);
    };

    // A control that follows the master is moved through the master, unless
    // a macro route drives it on this layer.
    const auto followsMaster = [&routeApplies] (bool linked, std::size_t layer, int kind)
    {
        return linked && ! routeApplies (layer, kind);
    };

    if (! (vedazar && key == "pitch"))
        addTarget (master, 1.0f);

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        const auto& layer = settings.layers[i];

        if (! layer.enabled)
            continue;

        const auto prefix = layerLetter + juce::String (static_cast<int> (i) + 1) + ".";
        const auto mode = scene != nullptr ? static_cast<int> (scene->modes[i]) : 0;
        const auto engine = layer.engine;
        const auto tone = vedazar && mode == 0;
        const auto granular = vedazar ? mode == 1 : engine == granularEngine;
        const auto sampled = ! vedazar && (engine == airEngine || engine == samplerEngine);
        const auto sub = ! vedazar && engine == subEngine;
        const auto synth = ! vedazar && engine == synthEngine;

        if (key == "pitch")
        {
            // A linked Zunor layer is moved through the master target. Vedazar has no master
            // target for pitch, so the tune of each enabled layer is moved instead.
            if (vedazar)
                addTarget (prefix + "tune", 1.0f);
            else if (! layer.pitchRiseLinked)
                addTarget (prefix + "rise", 1.0f);
        }
        else if (key == "space")
        {
            if (! followsMaster (layer.spaceLinked, i, spaceKind))
                addTarget (prefix + "space.amount", 1.0f);
        }
        else if (key == "texture")
        {
            if (synth)
            {
                // The factors scale the dial's travel to each control: a travel of 0.5 raises fm
                // by 0.225 and noise by 0.06.
                addTarget (prefix + "synth.fm", 0.45f);
                addTarget (prefix + "synth.noise", 0.12f);
            }
            else if (sub)
            {
                addTarget (prefix + "subHarmonics", 0.8f);
            }
            else if (sampled)
            {
                addTarget (prefix + "ember.amount", 0.55f);
            }
            else if (tone)
            {
                addTarget (prefix + "tone.harmonics", 0.85f);
                addTarget (prefix + "tone.harmonicTilt", 3.0f);
            }
            else
            {
                if (granular)
                    addTarget (layer.grainSizeLinked ? (vedazar ? juce::String ("s.grain") : juce::String ("grain"))
                                                     : prefix + "grain",
                               200.0f);

                if (! followsMaster (layer.textureLinked, i, textureKind))
                    addTarget (prefix + "texture", 1.0f);
            }
        }
        else
        {
            if (synth)
            {
                addTarget (prefix + "synth.drift", 20.0f);
                addTarget (prefix + "synth.vibrato", 40.0f);
            }
            else if (sub || sampled)
            {
                addTarget (prefix + "chorus.amount", sub ? 0.45f : 0.55f);
            }
            else if (tone)
            {
                addTarget (prefix + "tone.motion", 1.0f);
            }
            else if (! followsMaster (layer.motionLinked, i, motionKind))
            {
                addTarget (prefix + "motion", 1.0f);
            }
        }
    }

    // The dial counts from the tune of the first enabled Vedazar layer, or from 0 when none is
    // enabled. The other dials count from their master's start.
    if (vedazar && key == "pitch")
        gesture.start = firstTarget.isNotEmpty() ? gesture.targets[firstTarget].start : 0.0f;
    else if (const auto masterTarget = gesture.targets.find (master); masterTarget != gesture.targets.end())
        gesture.start = masterTarget->second.start;

    beginGesture (gestureKey, vedazar);

    for (const auto& [id, target] : gesture.targets)
        beginGesture (id, vedazar);
}
