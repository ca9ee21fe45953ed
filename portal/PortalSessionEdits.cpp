/*
 * Applies the page's edits to curves, lane links, clip volume, single parameters and the tune of
 * the Vedazar layers. The curve, link and volume methods change a PortalWorkspaceCopy that reaches
 * the processor through commit, while editParameter writes the host parameter directly and
 * tuneGroup commits a whole scene snapshot. The calls of one drag are tied together by a key:
 * openGestures tells whether that gesture is running, and gestureRecords holds what a cancel
 * restores, except for tuneGroup, which keeps its start values in groupTuneStart. Edits to Zunor
 * request a render when their gesture closes, and edits to Vedazar do not.
 */
#include "portal/ZunorPortalSession.h"

#include "agent/LayerCurveLanes.h"
#include "portal/PortalWorkspaceCopy.h"
#include "processor/ZunorAudioProcessor.h"
#include "workflow/WorkflowResult.h"

#include <cmath>
#include <limits>

// The edit commands with phases: "begin" opens a gesture and remembers what
// "cancel" puts back, "change" steps edit the copy and commit it, "end"
// closes the gesture; a step without a phase is a gesture of its own. Every
// check runs before anything is changed or committed.
namespace
{
constexpr int layerCount = zunor::layerSlotCount;

// Booleans and text are refused, although juce::var would convert both to a number without
// complaint.
bool isNumber (const juce::var& value) noexcept
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// A layer index 0..7 given as an integral number; -1 otherwise.
int layerIndexOf (const juce::var& owner) noexcept
{
    if (! isNumber (owner))
        return -1;

    // 3 and 3.0 both give 3, while 2.5 fails the floor test and 8 fails the upper bound. NaN fails
    // the comparisons, so the cast is reached only with a whole number in range.
    const auto value = static_cast<double> (owner);
    return value >= 0.0 && value < layerCount && value == std::floor (value) ? static_cast<int> (value) : -1;
}

// Keeps the gesture keys of the two workspaces apart, since both have a master and layers with the
// same numbers.
juce::String workspaceTag (bool vedazar)
{
    return vedazar ? "s:" : "r:";
}

// The messages quote limits that readPoints receives separately as its maximum, so a changed limit
// has to be changed in both places.
struct PointTexts
{
    const char* count;
    const char* malformed;
    const char* ranges;
    const char* ends;
};

constexpr PointTexts curveTexts { "Choose 2-1024 native curve points", "Malformed curve point",
                                  "Curve points must be finite, ordered and within native ranges",
                                  "Keep the curve start/end" };

constexpr PointTexts volumeTexts { "Clip volume supports 2-64 points", "Malformed volume point",
                                   "Volume points must be ordered and normalized", "Keep volume start/end points" };

// Points as the page sends them, [x, y, shape, tension] with the last two
// optional; volume points keep only x and y.
juce::Result readPoints (const juce::var& list, int maximum, bool withShapes, const PointTexts& texts,
                         zunor::CurvePoints& points)
{
    const auto* array = list.getArray();

    if (array == nullptr || array->size() < 2 || array->size() > maximum)
        return juce::Result::fail (texts.count);

    // Points are gathered here and moved out at the very end, so a failure leaves the caller's
    // points as they were.
    zunor::CurvePoints read;
    read.reserve (static_cast<std::size_t> (array->size()));

    for (const auto& entry : *array)
    {
        const auto* values = entry.getArray();

        if (values == nullptr || values->size() < 2)
            return juce::Result::fail (texts.malformed);

        // Checks the whole entry, including elements past the fourth, which are otherwise ignored.
        for (const auto& value : *values)
            if (! isNumber (value))
                return juce::Result::fail (texts.malformed);

        // A missing element reads as 0, so [0.5, 0.2] becomes a point with shape 0 and tension 0.
        const auto element = [values] (int index) { return index < values->size() ? static_cast<double> ((*values)[index]) : 0.0; };
        read.push_back ({ static_cast<float> (element (0)), static_cast<float> (element (1)),
                          withShapes ? static_cast<std::int32_t> (element (2)) : 0,
                          withShapes ? static_cast<float> (element (3)) : 0.0f });

        const auto shape = element (2);
        const auto tension = element (3);
        const auto& point = read.back();
        // Each x must be greater than the one before it, and minus infinity lets the first point
        // through. The comparison uses the stored floats, so two positions that differ only beyond
        // float precision count as equal and are refused.
        const auto previous = read.size() > 1 ? read[read.size() - 2].x : -std::numeric_limits<float>::infinity();
        const auto inRange = [] (double value, double low, double high) { return std::isfinite (value) && value >= low && value <= high; };

        if (! inRange (element (0), 0.0, 1.0) || ! inRange (element (1), 0.0, 1.0) || ! (point.x > previous))
            return juce::Result::fail (texts.ranges);

        if (withShapes && (! inRange (shape, 0.0, 3.0) || shape != std::floor (shape) || ! inRange (tension, -1.0, 1.0)))
            return juce::Result::fail (texts.ranges);
    }

    // The curve has to span the whole range: the first x is exactly 0 and the last exactly 1 once
    // stored as float.
    if (read.front().x != 0.0f || read.back().x != 1.0f)
        return juce::Result::fail (texts.ends);

    points = std::move (read);
    return juce::Result::ok();
}

// The lane an owner and lane name point at in the copy: the master's
// Evolution curve (no linked flag) or one of a layer's lanes.
struct LaneLookup
{
    // Points into the settings given to findLane, so it may be used only while the caller's copy
    // is alive.
    zunor::CurveLaneRef lane;
    juce::String owner;
    // Empty when the lane was found; callers test this before they touch the lane.
    juce::String failure;
};

// With allowMaster false, "master" is treated like any bad layer index and fails with the
// invalidOwner text. linkCurve relies on this, because the master lane has no linked flag to write
// to.
LaneLookup findLane (zunor::RenderSettings& settings, const juce::var& owner, const juce::String& lane,
                     bool allowMaster, const char* invalidOwner)
{
    if (allowMaster && owner.toString() == "master" && owner.isString())
    {
        if (lane != "Evolution")
            return { {}, {}, "This master lane has no native curve" };

        return { { &settings.curve, nullptr }, "master", {} };
    }

    const auto layer = layerIndexOf (owner);

    if (layer < 0)
        return { {}, {}, invalidOwner };

    auto lanes = zunor::layerCurveLanes (settings.layers[static_cast<std::size_t> (layer)]);
    const auto found = lanes.find (lane);

    if (found == lanes.end())
        return { {}, {}, "Unknown native curve lane" };

    return { found->second, juce::String (layer), {} };
}

// The dot decides: "s.grain" and "s3.tune" match, while Zunor ids that merely begin with the same
// letter, such as "space", do not.
bool isVedazarParameter (const juce::String& id)
{
    if (id.startsWith ("s."))
        return true;

    for (int layer = 1; layer <= layerCount; ++layer)
        if (id.startsWith ("s" + juce::String (layer) + "."))
            return true;

    return false;
}
} // namespace

//==============================================================================
juce::Result ZunorPortalSession::editCurve (const juce::var& payload)
{
    const auto vedazar = resolveVedazar (payload);
    PortalWorkspaceCopy copy (processor, vedazar);

    if (copy.isMorphOwned())
        return juce::Result::fail ("Recall a scene before editing a morph-owned curve");

    const auto laneName = payload.getProperty ("lane", "Evolution").toString();
    const auto found = findLane (copy.settings(), payload.getProperty ("owner", "master"), laneName, true, "Invalid curve layer");

    if (found.failure.isNotEmpty())
        return juce::Result::fail (found.failure);

    // The key names workspace, owner and lane, for example "@curve:r:master:Evolution", so drags
    // on different lanes keep separate records.
    const auto key = "@curve:" + workspaceTag (vedazar) + found.owner + ":" + laneName;
    const auto phase = payload.getProperty ("phase", {}).toString();
    auto& lane = found.lane;

    if (phase == "begin")
    {
        auto& record = gestureRecords[key];
        // The link flag is remembered along with the points because a later change step clears it,
        // and a cancel must bring back both.
        record.curve = *lane.points;
        record.linked = lane.linked != nullptr ? std::optional<bool> (*lane.linked) : std::nullopt;
        beginGesture (key, vedazar);
        return juce::Result::ok();
    }

    if (phase == "cancel")
    {
        // Only a gesture whose begin stored a curve has something to restore; otherwise the copy
        // is dropped uncommitted and just the gesture is closed.
        if (const auto record = gestureRecords.find (key); record != gestureRecords.end() && record->second.curve.has_value())
        {
            *lane.points = *record->second.curve;

            if (lane.linked != nullptr && record->second.linked.has_value())
                *lane.linked = *record->second.linked;

            copy.commit();
        }

        endGesture (key);
        return juce::Result::ok();
    }

    zunor::CurvePoints points;

    if (const auto read = readPoints (payload.getProperty ("points", {}), 1024, true, curveTexts, points); read.failed())
        return read;

    // Must be asked before beginGesture. A step outside a running gesture opens one here and
    // closes it below, so it stands as a single edit.
    const auto oneStep = openGestures.count (key) == 0;

    if (oneStep)
        beginGesture (key, vedazar);

    *lane.points = std::move (points);

    // An edited layer lane stops being linked and keeps its own curve. The master lane has no flag
    // and skips this.
    if (lane.linked != nullptr)
        *lane.linked = false;

    copy.commit();

    // An end step has applied its points above like a change, so it must carry a valid list.
    if (phase == "end" || oneStep)
    {
        endGesture (key);

        if (! vedazar)
            processor.requestRender (true);
    }

    return juce::Result::ok();
}

juce::Result ZunorPortalSession::linkCurve (const juce::var& payload)
{
    const auto vedazar = resolveVedazar (payload);
    PortalWorkspaceCopy copy (processor, vedazar);

    if (copy.isMorphOwned())
        return juce::Result::fail ("Recall a scene before linking a curve");

    const auto found = findLane (copy.settings(), payload.getProperty ("owner", {}),
                                 payload.getProperty ("lane", "Evolution").toString(), false, "A layer is required");

    if (found.failure.isNotEmpty())
        return juce::Result::fail (found.failure);

    // A fixed key is enough, since the gesture opens and closes within this call and no later step
    // has to find it.
    const juce::String key ("@curveLink");
    beginGesture (key, vedazar);
    *found.lane.linked = static_cast<bool> (payload.getProperty ("value", false));
    copy.commit();
    endGesture (key);

    if (! vedazar)
        processor.requestRender (true);

    return juce::Result::ok();
}

juce::Result ZunorPortalSession::editVolume (const juce::var& payload)
{
    const auto vedazar = resolveVedazar (payload);
    PortalWorkspaceCopy copy (processor, vedazar);

    if (copy.isMorphOwned())
        return juce::Result::fail ("Recall a scene before editing clip volume");

    const auto owner = payload.getProperty ("owner", "master");
    zunor::VolumeEnvelope* envelope = nullptr;
    juce::String ownerText;

    if (owner.isString() && owner.toString() == "master")
    {
        envelope = &copy.settings().volume;
        ownerText = "master";
    }
    else if (const auto layer = layerIndexOf (owner); layer >= 0)
    {
        envelope = &copy.settings().layers[static_cast<std::size_t> (layer)].volume;
        ownerText = juce::String (layer);
    }
    else
    {
        return juce::Result::fail ("Invalid volume layer");
    }

    const auto key = "@volume:" + workspaceTag (vedazar) + ownerText;
    const auto phase = payload.getProperty ("phase", {}).toString();

    if (phase == "begin")
    {
        gestureRecords[key].volume = *envelope;
        beginGesture (key, vedazar);
        return juce::Result::ok();
    }

    // Edits go to a separate envelope, so valid points followed by a bad fade value fail without
    // altering the copy.
    auto edited = *envelope;
    bool changed = true;

    if (phase == "cancel")
    {
        const auto record = gestureRecords.find (key);
        changed = record != gestureRecords.end() && record->second.volume.has_value();

        if (changed)
            edited = *record->second.volume;
    }
    else
    {
        const auto* object = payload.getDynamicObject();
        // Properties that are absent keep their present value: a payload with only fadeIn set to
        // 0.25 leaves points, fadeOut and the shapes alone.
        const auto has = [object] (const char* name) { return object != nullptr && object->hasProperty (name); };

        if (payload.getProperty ("points", {}).isArray())
            if (const auto read = readPoints (payload["points"], 64, false, volumeTexts, edited.points); read.failed())
                return read;

        for (const auto& [name, target] : { std::pair { "fadeIn", &edited.fadeIn }, std::pair { "fadeOut", &edited.fadeOut } })
        {
            if (! has (name))
                continue;

            const auto value = zunor::readPayloadNumber (payload, name, 0.0, 1.0, 0.0, true);

            if (! value.has_value())
                return juce::Result::fail ("Fade length is normalized 0-1");

            *target = static_cast<float> (*value);
        }

        for (const auto& [name, target] : { std::pair { "inShape", &edited.inShape }, std::pair { "outShape", &edited.outShape },
                                            std::pair { "pointShape", &edited.pointShape } })
        {
            if (! has (name))
                continue;

            const auto value = zunor::readPayloadInt (payload, name, 0, 4, 0, true);

            if (! value.has_value())
                return juce::Result::fail ("Invalid native fade shape");

            *target = static_cast<zunor::FadeShape> (*value);
        }
    }

    const auto oneStep = openGestures.count (key) == 0;

    // A cancel with nothing remembered has nothing to put back.
    if (changed)
    {
        if (oneStep)
            beginGesture (key, vedazar);

        *envelope = std::move (edited);
        copy.commit();
    }

    // A cancel closes the gesture even when nothing was remembered and nothing was committed.
    if (phase == "end" || phase == "cancel" || oneStep)
    {
        endGesture (key);

        if (! vedazar)
            processor.requestRender (true);
    }

    return juce::Result::ok();
}

juce::Result ZunorPortalSession::editParameter (const juce::var& payload)
{
    const auto id = payload.getProperty ("id", {}).toString();
    auto* parameter = processor.getParameters().getParameter (id);

    if (parameter == nullptr)
        return juce::Result::fail ("Unknown native parameter identity");

    const auto vedazar = isVedazarParameter (id);
    const auto phase = payload.getProperty ("phase", {}).toString();
    const auto closing = phase == "end" || phase == "cancel";

    // Closing steps pass so that a drag begun before the morph can still finish, and ids
    // containing "sceneMorph" pass so that the morph's own controls stay usable while it is on.
    if (! closing && ! id.contains ("sceneMorph") && processor.getMorphedSettings (vedazar).sceneMorph.enabled)
        return juce::Result::fail ("Scene morph owns sound controls; recall A-D to edit");

    if (phase == "begin")
    {
        beginGesture (id, vedazar);
        return juce::Result::ok();
    }

    if (closing)
    {
        // An end writes no value here, unlike in editCurve and editVolume: the last change step
        // stands. A cancel puts back the recorded value, which is in native units and is therefore
        // converted to 0 to 1 for the host.
        if (const auto record = gestureRecords.find (id); phase == "cancel" && record != gestureRecords.end())
        {
            if (record->second.startValue.has_value())
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (*record->second.startValue));

            if (record->second.manualMasks.has_value())
                putBackManualMasks (vedazar, *record->second.manualMasks);
        }

        endGesture (id);
        processor.refreshPlaybackSettings();

        if (! vedazar)
            processor.requestRender (true);

        return juce::Result::ok();
    }

    const auto& range = parameter->getNormalisableRange();
    const auto value = zunor::readPayloadNumber (payload, "value", range.start, range.end, 0.0, true);

    if (! value.has_value())
        return juce::Result::fail ("Value is outside the native parameter range");

    const auto oneStep = openGestures.count (id) == 0;

    // The gesture has to be open before the write below, so that the host receives the new value
    // inside it.
    if (oneStep)
        beginGesture (id, vedazar);

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (*value)));
    processor.refreshPlaybackSettings();

    if (oneStep)
    {
        endGesture (id);

        if (! vedazar)
            processor.requestRender (true);
    }

    return juce::Result::ok();
}

// Sets the enabled Vedazar layers to one common tune, not by a common offset. With two layers at 3
// and -5, a value of 7 puts both at 7, and a cancel returns them to 3 and -5.
juce::Result ZunorPortalSession::tuneGroup (const juce::var& payload)
{
    auto scene = processor.snapshotShepardScene();

    if (scene.sceneMorph.enabled)
        return juce::Result::fail ("Recall a scene before tuning");

    const juce::String key ("@groupTune");
    const auto phase = payload.getProperty ("phase", {}).toString();
    const auto cancel = phase == "cancel";
    const auto value = zunor::readPayloadNumber (payload, "value", -24.0, 24.0, 0.0, true);

    // A begin only stores the start pitches and a cancel only restores them, so neither needs a
    // value.
    if (phase != "begin" && ! cancel && ! value.has_value())
        return juce::Result::fail ("Tune must be -24 to +24 semitones");

    const auto oneStep = openGestures.count (key) == 0;

    // A cancel without a drag has nothing to put back.
    if (cancel && oneStep)
        return juce::Result::ok();

    if (oneStep)
    {
        // Disabled layers are stored too, which keeps the array index equal to the layer index.
        // This happens only when no gesture is running, so later steps do not overwrite the
        // starts.
        for (std::size_t layer = 0; layer < groupTuneStart.size(); ++layer)
            groupTuneStart[layer] = scene.layers[layer].pitch;

        beginGesture (key, true);
    }

    if (phase == "begin")
        return juce::Result::ok();

    for (std::size_t layer = 0; layer < groupTuneStart.size(); ++layer)
        if (scene.layers[layer].enabled)
            scene.layers[layer].pitch = cancel ? groupTuneStart[layer] : static_cast<float> (*value);

    processor.commitShepardScene (std::move (scene));

    if (phase == "end" || cancel || oneStep)
        endGesture (key);

    return juce::Result::ok();
}
