/*
 * Keeps one atomic value per catalogue entry and moves it between the host's parameters, MIDI
 * controllers, performance macros and the render settings. Changes from outside go through
 * storeValue, which also marks the entry as moved, and most then pass through valueChangedOutside,
 * which settles who wins between a macro and a hand-set field. Values that did not come from the
 * host are marked dirty and reach it when flushToHost runs. captureSettings goes the other way,
 * from settings into values, with a depth counter silencing the listener meanwhile. writeAll puts
 * the values into settings, while the incremental block writes are left to AutomationBlockWrites.
 */
#include "processor/host/AutomationBridge.h"

#include "processor/host/AutomationBlockWrites.h"
#include "settings/AutomationCatalog.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zunor
{
namespace
{
// The tone-slot table is the scene's tone slots seen as floats.
constexpr int toneSlotStride = toneSlotTableStride;
// These three pin the layout the table view rests on: a tone slot is exactly one stride of floats,
// with one float ahead of the first automatable field and the last field at index toneFieldCount.
// A field added or reordered in ShepardSettings would otherwise shift every offset toneOffsetOf
// hands out.
static_assert (sizeof (ShepardSettings) == toneSlotStride * sizeof (float));
static_assert (offsetof (ShepardSettings, speed) == sizeof (float));
static_assert (offsetof (ShepardSettings, oddEven) == toneFieldCount * sizeof (float));

// These are shared with the audio thread, where an atomic that falls back to a lock could stall a
// block.
static_assert (std::atomic<double>::is_always_lock_free);
static_assert (std::atomic<float>::is_always_lock_free);
static_assert (std::atomic<std::uint64_t>::is_always_lock_free);

constexpr int midiChannelCount = 16;
constexpr int controllersPerChannel = 128;
// Controllers 120 to 127 are channel mode messages in MIDI, so learning stops below them.
constexpr int highestLearnableController = 119;
constexpr int sustainController = 64;
// Differences smaller than this count as no change in captureSettings, so an untouched control
// causes no host notification.
constexpr float captureTolerance = 1.0e-7f;
constexpr float layerStartMargin = 0.02f;
constexpr float vedazarStartLimit = 29.98f;

const juce::Identifier midiMapType { "MIDI_MAP" };
const juce::Identifier controllerType { "CC" };
const juce::Identifier versionKey { "version" };
const juce::Identifier parameterKey { "parameter" };
const juce::Identifier channelKey { "channel" };
const juce::Identifier numberKey { "number" };
constexpr int midiMapVersion = 1;

bool isLearnableController (int channel, int controller) noexcept
{
    // Channels are counted from 0 here, while labels and the saved map count from 1.
    return channel >= 0 && channel < midiChannelCount && controller >= 0 && controller <= highestLearnableController
           && controller != sustainController;
}

int mappingCode (int channel, int controller) noexcept
{
    // The added 1 keeps 0 free to mean unmapped. Channel index 2 with controller 74 gives 2 * 128
    // + 74 + 1 = 331; taking off the 1 and dividing by 128 gives 2 and 74 back.
    return channel * controllersPerChannel + controller + 1;
}

juce::String workspacePrefix (int workspace)
{
    return workspace == vedazarWorkspace ? "s." : "";
}

// Returns the macro index from 0 for a macro entry, -2 for the snapshot choice, -3 for the
// performance switch and -1 for anything else. "performance.macro3" gives 2, while
// "performance.macro0" or a suffix that is not all digits gives -1.
int macroRoleOf (const AutomationSpec& spec)
{
    const auto prefix = workspacePrefix (spec.workspace);
    const auto macroPrefix = prefix + "performance.macro";

    if (spec.id.startsWith (macroPrefix))
    {
        const auto number = spec.id.substring (macroPrefix.length());

        if (number.containsOnly ("0123456789") && number.isNotEmpty())
        {
            const auto macro = number.getIntValue() - 1;

            if (macro >= 0 && macro < performanceMacroCount)
                return macro;
        }

        return -1;
    }

    if (spec.id == prefix + "performance.snapshot")
        return -2;

    if (spec.id == prefix + "performance.on")
        return -3;

    return -1;
}

// Position of the entry's field in the flat tone table, or -1 when the entry is no tone field or
// its layer is out of range. The 1 skips the timbre at the head of each slot, so no entry can
// address it.
int toneOffsetOf (const AutomationSpec& spec) noexcept
{
    if (spec.toneField < 0 || spec.toneField >= toneFieldCount || spec.layer < 0 || spec.layer >= layerSlotCount)
        return -1;

    return spec.layer * toneSlotStride + spec.toneField + 1;
}

bool isWorkspace (int workspace) noexcept
{
    return workspace == zunorWorkspace || workspace == vedazarWorkspace;
}

// Holds the capture depth up while the bridge itself talks to the host, so
// its own notifications do not come back as automation.
struct ScopedCapture
{
    explicit ScopedCapture (std::atomic<int>& depthToUse) noexcept : depth (depthToUse) { depth.fetch_add (1); }
    ~ScopedCapture() { depth.fetch_sub (1); }

    // A copy would lower the depth a second time without having raised it.
    ScopedCapture (const ScopedCapture&) = delete;
    ScopedCapture& operator= (const ScopedCapture&) = delete;

    // A count rather than a flag, so that when two scopes overlap, the one ending first does not
    // let notifications through for the other.
    std::atomic<int>& depth;
};

// Whether a route of a macro drives layer `layer`; routes to the master
// destination drive every layer.
bool routeDrivesLayer (const PerformanceSettings& performance, const MacroRoute& route, int layer) noexcept
{
    if (route.destination == masterAirShelfKind)
        return true;

    // Without a group the route carries its own layer bits: layers = 5 drives layers 0 and 2 and
    // no others.
    if (route.group < 0)
        return ((static_cast<std::uint32_t> (route.layers) >> layer) & 1u) != 0;

    return performance.membership[(size_t) layer] == route.group;
}
} // namespace

void toneSlotsToTable (const ShepardToneArray& tones, float* table) noexcept
{
    for (std::size_t slot = 0; slot < tones.size(); ++slot)
    {
        // Field f of slot n lands at n * stride + f + 1, the same place toneOffsetOf computes; the
        // two must stay in step.
        auto* values = table + slot * static_cast<std::size_t> (toneSlotTableStride);
        values[0] = static_cast<float> (tones[slot].timbre);

        for (int field = 0; field < toneFieldCount; ++field)
            values[field + 1] = toneFieldValue (tones[slot], field);
    }
}

// Restores only the automatable fields. The timbre at values[0] is not read back, so the slots
// keep the timbre they already have.
void tableToToneSlots (const float* table, ShepardToneArray& tones) noexcept
{
    for (std::size_t slot = 0; slot < tones.size(); ++slot)
    {
        const auto* values = table + slot * static_cast<std::size_t> (toneSlotTableStride);

        for (int field = 0; field < toneFieldCount; ++field)
            setToneFieldValue (tones[slot], field, values[field + 1]);
    }
}

//==============================================================================
AutomationBridge::AutomationBridge (juce::AudioProcessorValueTreeState& parameters)
{
    const auto& catalog = automationCatalog();
    const auto count = catalog.size();

    entries.resize (count);
    values = std::make_unique<std::atomic<float>[]> (count);
    effectiveValues = std::make_unique<std::atomic<float>[]> (count);
    // The loop below leaves these three arrays alone: make_unique value-initialises them, so at
    // first nothing is mapped, dirty or inside a gesture.
    mappingCodes = std::make_unique<std::atomic<int>[]> (count);
    dirty = std::make_unique<std::atomic<bool>[]> (count);
    gestureOpen = std::make_unique<std::atomic<bool>[]> (count);

    for (size_t i = 0; i < count; ++i)
    {
        const auto& spec = catalog[i];
        auto& entry = entries[i];
        entry.spec = &spec;
        entry.parameter = parameters.getParameter (spec.id);
        entry.workspace = spec.workspace;
        entry.layer = spec.layer;
        entry.link = spec.link.isEmpty() ? -1 : automationIndexOf (spec.link);
        entry.layerField = layerFieldIndex (spec);
        entry.macroRole = macroRoleOf (spec);
        entry.toneOffset = toneOffsetOf (spec);

        values[i].store (spec.defaultValue);
        effectiveValues[i].store (spec.defaultValue);

        if (isWorkspace (spec.workspace))
        {
            // The position is the entry's place within its own workspace list, not its catalogue
            // index. The moved bits and the block writes both count by it, so the lists must not
            // change after construction.
            auto& list = workspaceEntries[(size_t) spec.workspace];
            entry.position = static_cast<int> (list.size());
            list.push_back (static_cast<int> (i));
        }
    }

    // One bit per list position, rounded up to whole words: 65 entries need (65 + 63) / 64 = 2
    // words.
    for (size_t w = 0; w < workspaceCount; ++w)
        movedBits[w] = std::make_unique<std::atomic<std::uint64_t>[]> ((workspaceEntries[w].size() + 63) / 64);

    // Listening starts only once the entries are filled and the moved bits exist, because a
    // notification uses both straight away.
    for (auto& entry : entries)
        if (entry.parameter != nullptr)
            entry.parameter->addListener (this);

    durationIndex = indexOfParameter ("duration");
    durationExtraIndex = indexOfParameter ("durationExtra");

    for (int w = 0; w < workspaceCount; ++w)
    {
        const auto prefix = workspacePrefix (w) + "performance.";
        // Order of this list: all macros first, then gain, mute and solo for each group in turn.
        // applySnapshotRecall works out the field from the position alone, so the two must change
        // together.
        auto& performanceIndices = performanceParameterIndex[(size_t) w];
        size_t next = 0;

        for (int m = 0; m < performanceMacroCount; ++m)
        {
            const auto index = indexOfParameter (prefix + "macro" + juce::String (m + 1));
            macroParameterIndex[(size_t) w][(size_t) m] = index;
            performanceIndices[next++] = index;
        }

        for (int g = 1; g <= performanceGroupCount; ++g)
            for (const char* word : { "gain", "mute", "solo" })
                performanceIndices[next++] = indexOfParameter (prefix + "group" + juce::String (g) + "." + word);
    }

    // Comes last because the block writes refer back to this bridge and work by positions in the
    // workspace lists built above.
    blockWrites = std::make_unique<AutomationBlockWrites> (*this);
}

AutomationBridge::~AutomationBridge()
{
    // Captures leave gestures open until someone ends them; closing them here gives the host an
    // end for each begin.
    endAllGestures();

    for (auto& entry : entries)
        if (entry.parameter != nullptr)
            entry.parameter->removeListener (this);
}

void AutomationBridge::setChangeCallback (std::function<void()> callback)
{
    // The callback runs on whichever thread made the change, and valueChangedOutside is noexcept,
    // so an exception leaving it ends the program. The function object itself is not guarded: set
    // it while no change can arrive.
    changeCallback = std::move (callback);
}

//==============================================================================
bool AutomationBridge::isEntry (int index) const noexcept
{
    return index >= 0 && static_cast<size_t> (index) < entries.size();
}

float AutomationBridge::cleanValue (int index, float value) const noexcept
{
    const auto& spec = *entries[(size_t) index].spec;

    // NaN has to be caught before the clamp, since std::clamp compares and would pass it through.
    // Infinities also become the default rather than the nearer end of the range.
    if (! std::isfinite (value))
        return spec.defaultValue;

    return std::clamp (value, spec.range.start, spec.range.end);
}

void AutomationBridge::storeValue (int index, float value) noexcept
{
    // The value goes in before its moved bit, so a reader that sees the bit also finds the new
    // value. Position 70 sets bit 6 of word 1.
    values[(size_t) index].store (value);
    const auto& entry = entries[(size_t) index];

    if (entry.position >= 0)
        movedBits[(size_t) entry.workspace][(size_t) entry.position / 64].fetch_or (std::uint64_t { 1 } << (entry.position % 64));
}

void AutomationBridge::notifyChange() const
{
    if (changeCallback)
        changeCallback();
}

// Applies the side effects of a change that did not come from a capture. The new value must
// already be in values, because the performance switch is read back from there.
void AutomationBridge::valueChangedOutside (int index) noexcept
{
    if (captureDepth.load() > 0)
        return;

    const auto& entry = entries[(size_t) index];
    const auto w = (size_t) entry.workspace;

    // Done before the manual check below, which depends on the switch's new state.
    if (entry.macroRole == -3)
        performanceOn[w].store (values[(size_t) index].load() >= 0.5f);

    // A hand-set value of a field a macro drives now wins over the macro.
    if (entry.layerField >= 0 && performanceOn[w].load())
    {
        // Entries without a layer share the masks of layer 0.
        const auto layer = (size_t) std::max (entry.layer, 0);
        // The same bit numbering is used by captureRouteMasks, so a layer field index has to equal
        // the macro destination of that field, and both must stay below 32. Field 3 is bit 8: it
        // turns manual if some macro routes to it on this layer, and moving that macro clears it
        // again.
        const auto bit = 1u << entry.layerField;

        for (const auto& macroMasks : routeMasks[w])
        {
            if ((macroMasks[layer].load() & bit) != 0)
            {
                manualMasks[w][layer].fetch_or (bit);
                break;
            }
        }
    }

    if (entry.macroRole >= 0)
    {
        // The macro takes back the fields it drives.
        const auto& driven = routeMasks[w][(size_t) entry.macroRole];

        for (size_t layer = 0; layer < performanceLayerCount; ++layer)
            manualMasks[w][layer].fetch_and (~driven[layer].load());
    }
    else if (entry.macroRole == -2 || entry.macroRole == -3)
    {
        // Choosing a snapshot or switching performance on or off drops every manual override in
        // the workspace.
        for (auto& mask : manualMasks[w])
            mask.store (0);
    }

    // Editing a linked control breaks the link.
    if (entry.link >= 0)
    {
        // The linked entry is stored directly rather than by calling this method again, so its own
        // link is not followed. The dirty mark is what lets the host hear of it.
        storeValue (entry.link, 0.0f);
        dirty[(size_t) entry.link].store (true);
    }

    notifyChange();
}

// Records for each macro and layer which destinations its active routes drive, one bit per
// destination. valueChangedOutside then needs only these atomics, not the performance settings.
void AutomationBridge::captureRouteMasks (const PerformanceSettings& performance, int workspace) noexcept
{
    for (int m = 0; m < performanceMacroCount; ++m)
    {
        for (int layer = 0; layer < performanceLayerCount; ++layer)
        {
            std::uint32_t mask = 0;

            for (const auto& route : performance.routes[(size_t) m])
                if (route.on && route.destination >= 0 && route.destination < macroDestinationCount
                    && routeDrivesLayer (performance, route, layer))
                    mask |= 1u << route.destination;

            routeMasks[(size_t) workspace][(size_t) m][(size_t) layer].store (mask);
        }
    }
}

//==============================================================================
void AutomationBridge::captureSettings (const RenderSettings& settings, int workspace, const float* toneSlots,
                                        bool notifyHost)
{
    if (! isWorkspace (workspace))
        return;

    const ScopedCapture capture (captureDepth);
    const auto w = (size_t) workspace;

    // The layer times in these settings are relative to this length. writeAll needs it later to
    // carry them over to an automated length, so the two belong to the same capture.
    if (workspace == zunorWorkspace)
        lastCapturedDuration.store (settings.duration);

    performanceOn[w].store (settings.performance.enabled);

    for (size_t layer = 0; layer < performanceLayerCount; ++layer)
        manualMasks[w][layer].store (settings.performance.manual[layer]);

    captureRouteMasks (settings.performance, workspace);

    for (const auto index : workspaceEntries[w])
    {
        const auto i = (size_t) index;
        const auto& entry = entries[i];
        float captured = 0.0f;

        if (entry.toneOffset >= 0)
        {
            // Without a tone table the tone entries keep the values they had.
            if (toneSlots == nullptr)
                continue;

            captured = toneSlots[entry.toneOffset];
        }
        else if (entry.spec->toneField >= 0 || ! entry.spec->getter)
        {
            continue;
        }
        else
        {
            captured = entry.spec->getter (settings);
        }

        const auto v = cleanValue (index, captured);

        if (std::abs (values[i].load() - v) < captureTolerance)
            continue;

        if (notifyHost)
        {
            // The exchange opens one gesture per control however many captures a drag causes;
            // endAllGestures closes it.
            if (entry.parameter != nullptr && ! gestureOpen[i].exchange (true))
                entry.parameter->beginChangeGesture();

            // Only the waiting state -2 is replaced. A learn already aimed at a control, or none
            // at all, stays as it is.
            auto armed = -2;
            learnTarget.compare_exchange_strong (armed, index);
        }

        if (entry.parameter != nullptr)
            entry.parameter->setValueNotifyingHost (entry.parameter->convertTo0to1 (v));

        // The listener ignores the notification just sent because the capture depth is raised, so
        // the value has to be stored here. It also avoids the rounding of a trip through 0 to 1.
        storeValue (index, v);
    }

    touch();
}

void AutomationBridge::endAllGestures()
{
    // The exchange stands first so that the flag is cleared even for an entry without a parameter.
    for (size_t i = 0; i < entries.size(); ++i)
        if (gestureOpen[i].exchange (false) && entries[i].parameter != nullptr)
            entries[i].parameter->endChangeGesture();
}

void AutomationBridge::flushToHost()
{
    const ScopedCapture capture (captureDepth);

    for (size_t i = 0; i < entries.size(); ++i)
    {
        // The mark is taken before the value is read. A change landing in between sets it again
        // and is sent by the next flush; clearing it afterwards could lose that change.
        if (! dirty[i].exchange (false))
            continue;

        auto* parameter = entries[i].parameter;

        if (parameter == nullptr)
            continue;

        // The bridge's value stays as it is: a controller that moves while
        // the host is told keeps its newer value and is sent next time.
        const auto v = cleanValue (static_cast<int> (i), values[i].load());
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (v));
        parameter->endChangeGesture();
    }
}

//==============================================================================
void AutomationBridge::applyToSettings (RenderSettings& settings, int workspace, float* toneSlots)
{
    writeAll (settings, workspace, toneSlots, nullptr, nullptr);
}

// Writes all entries of a workspace into settings. When given, written receives the cleaned value
// of each list position, including those not applied, and capturedUsed the captured length this
// pass worked with, so a caller can later tell what has moved.
void AutomationBridge::writeAll (RenderSettings& settings, int workspace, float* toneSlots, float* written,
                                 double* capturedUsed) const noexcept
{
    if (! isWorkspace (workspace))
        return;

    const auto w = (size_t) workspace;
    const bool zunor = workspace == zunorWorkspace;
    const auto captured = lastCapturedDuration.load();
    auto duration = settings.duration;

    if (capturedUsed != nullptr)
        *capturedUsed = captured;

    // The layer times the setters write belong to the captured duration;
    // they are carried over to the automated one below.
    if (zunor)
        settings.duration = captured;

    const auto& indices = workspaceEntries[w];

    for (size_t k = 0; k < indices.size(); ++k)
    {
        const auto index = indices[k];
        const auto& entry = entries[(size_t) index];
        const auto v = cleanValue (index, values[(size_t) index].load());

        if (written != nullptr)
            written[k] = v;

        if (entry.toneOffset >= 0)
        {
            if (toneSlots != nullptr)
                toneSlots[entry.toneOffset] = v;
        }
        else if (zunor && index == durationIndex)
        {
            // The two length entries are gathered here and put into settings only at the end. The
            // length must precede the extra in the list, as this assignment would discard an extra
            // already added. With 20 and 5 the result is 25.
            duration = v;
        }
        else if (zunor && index == durationExtraIndex)
        {
            duration += v;
        }
        else if (entry.spec->toneField < 0 && entry.spec->setter)
        {
            entry.spec->setter (settings, v);
        }
    }

    // The bridge's own masks hold hand changes made since the capture, so they replace whatever
    // the settings carried.
    for (size_t layer = 0; layer < performanceLayerCount; ++layer)
        settings.performance.manual[layer] = manualMasks[w][layer].load();

    settleLayerTimes (settings, zunor, duration, captured);
}

// Brings the layer times to the final length and bounds the starts; it must follow the setters
// that write those times. Captured at 10 and automated to 25, the times are carried over from 10
// to 25 and starts may reach 24.98.
void AutomationBridge::settleLayerTimes (RenderSettings& settings, bool zunor, double duration,
                                         double captured) noexcept
{
    if (zunor)
    {
        settings.duration = duration;

        // A captured length that is zero, negative or not finite gives no usable ratio, so the
        // times then stay as written.
        if (std::isfinite (captured) && captured > 0.0 && captured != duration)
            settings.rescaleLayerTimes (captured);

        // The floor of 0 keeps the clamp bounds in order for very short lengths: 0.01 would
        // otherwise give an upper bound of -0.01, and std::clamp needs low not above high.
        const auto latestStart = std::max (0.0f, static_cast<float> (duration) - layerStartMargin);

        for (auto& layer : settings.layers)
            layer.startSeconds = std::clamp (layer.startSeconds, 0.0f, latestStart);
    }
    else
    {
        // This workspace uses a fixed start limit and leaves the duration alone.
        for (auto& layer : settings.layers)
            layer.startSeconds = std::clamp (layer.startSeconds, 0.0f, vedazarStartLimit);
    }
}

BlockWrite AutomationBridge::writeBlockSettings (const RenderSettings& source, std::uint64_t sourceGeneration,
                                                 int workspace, RenderSettings& settings, float* toneSlots,
                                                 const ShepardToneArray* sourceTones, bool timesImposed) noexcept
{
    if (! isWorkspace (workspace))
        return BlockWrite::unchanged;

    return blockWrites->write (source, sourceGeneration, workspace, settings, toneSlots, sourceTones, timesImposed);
}

void AutomationBridge::forgetBlockSettings (int workspace) noexcept
{
    if (isWorkspace (workspace))
        blockWrites->forget (workspace);
}

//==============================================================================
bool AutomationBridge::handleControlChange (int channel, int controller, int value)
{
    if (! isLearnableController (channel, controller))
        return false;

    const auto code = mappingCode (channel, controller);
    auto target = learnTarget.load();

    // The exchange claims the learn target once, so if it is disarmed or changed in the meantime,
    // no stale control gets mapped.
    if (isEntry (target) && learnTarget.compare_exchange_strong (target, -1))
    {
        mappingCodes[(size_t) target].store (code);
        lastLearned.store (target);
        mappingChanged.store (true);
    }

    // Since the mapping was stored above, the message that teaches a controller also moves the
    // control. Value 127 gives exactly 1, and 64 gives about 0.504, or 5.04 on an unskewed range
    // from 0 to 10 before snapping.
    const auto proportion = static_cast<float> (std::clamp (value, 0, 127)) / 127.0f;
    bool driven = false;

    for (size_t i = 0; i < entries.size(); ++i)
    {
        // No early exit: one controller may drive several entries, though each entry holds just
        // one code.
        if (mappingCodes[i].load() != code)
            continue;

        const auto& range = entries[i].spec->range;
        const auto plain = std::clamp (range.snapToLegalValue (range.convertFrom0to1 (proportion)), range.start,
                                       range.end);
        storeValue (static_cast<int> (i), plain);
        dirty[i].store (true);
        valueChangedOutside (static_cast<int> (i));
        driven = true;
    }

    if (driven)
        touch();

    return driven;
}

// Sets a macro as if it had been moved by hand: going through valueChangedOutside makes the macro
// take back the fields it drives. Returns false for an unknown workspace, slot or entry.
bool AutomationBridge::applyExpression (int workspace, int macroSlot, float value)
{
    if (! isWorkspace (workspace) || macroSlot < 0 || macroSlot >= performanceMacroCount)
        return false;

    const auto index = macroParameterIndex[(size_t) workspace][(size_t) macroSlot];

    if (! isEntry (index))
        return false;

    storeValue (index, std::clamp (value, 0.0f, 1.0f));
    dirty[(size_t) index].store (true);
    valueChangedOutside (index);
    touch();
    return true;
}

bool AutomationBridge::applySnapshotRecall (int workspace, const PerformanceSettings& performance)
{
    if (! isWorkspace (workspace) || performance.snapshot < 1 || performance.snapshot > performanceSnapshotCount)
        return false;

    // Snapshots are numbered from 1, so 0 selects none and snapshot 1 sits at index 0.
    const auto& snapshot = performance.snapshots[(size_t) (performance.snapshot - 1)];

    if (! snapshot.on)
        return false;

    const auto w = (size_t) workspace;
    bool changed = false;

    for (int k = 0; k < performanceParameterCount; ++k)
    {
        const auto index = performanceParameterIndex[w][(size_t) k];

        if (! isEntry (index))
            continue;

        float target = 0.0f;

        if (k < performanceMacroCount)
        {
            target = snapshot.macros[(size_t) k];
        }
        else
        {
            // Undoes the order laid down in the constructor: three places past the macros begins
            // the second group, so an offset of 4 is group index 1, field 1, its mute.
            const auto& group = snapshot.groups[(size_t) ((k - performanceMacroCount) / 3)];
            const auto field = (k - performanceMacroCount) % 3;
            target = field == 0 ? group.gain : ((field == 1 ? group.mute : group.solo) ? 1.0f : 0.0f);
        }

        const auto current = values[(size_t) index].load();

        if (current != target || std::isnan (current))
        {
            // Stored without valueChangedOutside, so a recall sends one change notice at the end
            // instead of one per value; the manual masks are cleared for the whole workspace
            // below.
            storeValue (index, target);
            dirty[(size_t) index].store (true);
            changed = true;
        }
    }

    auto masksCleared = false;

    for (auto& mask : manualMasks[w])
        masksCleared = mask.exchange (0) != 0 || masksCleared;

    if (changed || masksCleared)
        touch();

    if (changed)
        notifyChange();

    // Reports changed values only. Clearing masks alone still calls touch but returns false.
    return changed;
}

//==============================================================================
void AutomationBridge::parameterValueChanged (int index, float newValue)
{
    // The index is the one JUCE gives the parameter and is used as a catalogue index, so
    // parameters must be registered in catalogue order.
    if (captureDepth.load() > 0 || ! isEntry (index))
        return;

    const auto& entry = entries[(size_t) index];
    const auto plain = entry.parameter != nullptr ? entry.parameter->convertFrom0to1 (newValue)
                                                  : entry.spec->range.convertFrom0to1 (newValue);
    // Not marked dirty, as the value came from the parameter itself and needs no sending back.
    storeValue (index, plain);
    valueChangedOutside (index);
    touch();
}

void AutomationBridge::parameterGestureChanged (int index, bool starting)
{
    if (! starting || ! isEntry (index))
        return;

    auto armed = -2;
    learnTarget.compare_exchange_strong (armed, index);
}

//==============================================================================
void AutomationBridge::armLearn (const juce::String& id)
{
    // Cleared before arming, so a knob that arrives right after is not wiped from lastLearned. An
    // empty id arms -2, which waits for the next control touched.
    lastLearned.store (-1);
    learnTarget.store (id.isEmpty() ? -2 : indexOfParameter (id));
}

void AutomationBridge::forgetMapping (const juce::String& id)
{
    const auto index = indexOfParameter (id);

    if (! isEntry (index))
        return;

    mappingCodes[(size_t) index].store (0);

    auto target = index;
    // Disarms only when this very control is being learned; a learn for another one goes on.
    learnTarget.compare_exchange_strong (target, -1);
    mappingChanged.store (true);
}

void AutomationBridge::clearAllMappings()
{
    for (size_t i = 0; i < entries.size(); ++i)
        mappingCodes[i].store (0);

    learnTarget.store (-1);
    mappingChanged.store (true);
}

juce::String AutomationBridge::getLearnHelpText() const
{
    const auto target = learnTarget.load();

    if (target == -2)
        return "Move a sound control, then a MIDI knob.";

    if (! isEntry (target))
        return "Right-click a sound control to learn or remove its MIDI controller.";

    const auto& spec = *entries[(size_t) target].spec;
    return "Move a MIDI knob for " + spec.group + " / " + spec.name + ".";
}

juce::String AutomationBridge::getMappingLabel (const juce::String& id) const
{
    const auto index = indexOfParameter (id);

    if (! isEntry (index))
        return {};

    const auto code = mappingCodes[(size_t) index].load();

    if (code <= 0)
        return {};

    const auto channel = (code - 1) / controllersPerChannel + 1;
    const auto controller = (code - 1) % controllersPerChannel;
    return "Channel " + juce::String (channel) + " / CC " + juce::String (controller);
}

juce::ValueTree AutomationBridge::writeMidiMap() const
{
    juce::ValueTree map (midiMapType);
    map.setProperty (versionKey, midiMapVersion, nullptr);

    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto code = mappingCodes[i].load();

        if (code <= 0)
            continue;

        juce::ValueTree child (controllerType);
        // Saved by id rather than index, so a map still fits after the catalogue is reordered.
        // Unmapped entries are left out.
        child.setProperty (parameterKey, entries[i].spec->id, nullptr);
        child.setProperty (channelKey, (code - 1) / controllersPerChannel + 1, nullptr);
        child.setProperty (numberKey, (code - 1) % controllersPerChannel, nullptr);
        map.appendChild (child, nullptr);
    }

    return map;
}

// Checks the whole tree into a local list before touching a mapping, so one bad child leaves the
// current map intact. With apply false it is a check only. An invalid tree means no map: it is
// accepted, and clears the mappings when applied.
bool AutomationBridge::readMidiMap (const juce::ValueTree& tree, bool apply)
{
    if (! tree.isValid())
    {
        if (apply)
            clearAllMappings();

        return true;
    }

    const auto& version = tree.getProperty (versionKey);

    if (! tree.hasType (midiMapType) || ! version.isInt() || static_cast<int> (version) != midiMapVersion
        || static_cast<size_t> (tree.getNumChildren()) > entries.size())
        return false;

    std::vector<int> codes (entries.size(), 0);

    for (const auto& child : tree)
    {
        const auto& parameter = child.getProperty (parameterKey);
        const auto& channel = child.getProperty (channelKey);
        const auto& number = child.getProperty (numberKey);

        if (! child.hasType (controllerType) || ! parameter.isString() || ! channel.isInt() || ! number.isInt())
            return false;

        const auto index = indexOfParameter (parameter.toString());
        const auto channelNumber = static_cast<int> (channel);
        const auto controller = static_cast<int> (number);

        // A nonzero code means this parameter already appeared, and a second mapping for it
        // rejects the map. The same controller under different parameters is allowed.
        if (! isEntry (index) || channelNumber < 1 || channelNumber > midiChannelCount
            || ! isLearnableController (channelNumber - 1, controller) || codes[(size_t) index] != 0)
            return false;

        codes[(size_t) index] = mappingCode (channelNumber - 1, controller);
    }

    if (apply)
    {
        for (size_t i = 0; i < entries.size(); ++i)
            mappingCodes[i].store (codes[i]);

        learnTarget.store (-1);
    }

    return true;
}

int AutomationBridge::indexOfParameter (const juce::String& id) const
{
    return automationIndexOf (id);
}
} // namespace zunor
