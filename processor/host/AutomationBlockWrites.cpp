/*
 * Keeps a render settings copy in step with the bridge's automation values while touching only
 * what moved since the last block. Classification sorts entries into groups that must be written
 * together, and those that can be written alone. Each write either leaves the copy unchanged,
 * applies the marked entries and then the groups they made due, or falls back to copying the
 * source and writing everything. The last written values, kept per workspace, decide what counts
 * as moved, and positions touched in place are queued as unpublished.
 */
#include "processor/host/AutomationBlockWrites.h"

#include <bit>

namespace zunor
{
namespace
{
// Compares representations rather than numbers: a NaN equals the same NaN and so does not count as
// moved each block, while 0.0 and -0.0 differ.
bool sameBits (float a, float b) noexcept
{
    return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}

bool sameBits (double a, double b) noexcept
{
    return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b);
}

struct GroupKey
{
    // Times keys set only the kind; layer and send stay -1 because that group spans all layers.
    int kind = -1; // -1 none, else the group kind
    int layer = -1;
    int send = -1;
};

constexpr int timesKind = 0;
constexpr int patternKind = 1;
constexpr int adoptedCurveKind = 2;

// Which group an entry's write belongs to, from its id: section records name
// their layer as "layer3." after the workspace prefix, layer records carry
// the layer in the spec.
GroupKey groupKeyOf (const AutomationSpec& spec, int workspace)
{
    const juce::String prefix = workspace == vedazarWorkspace ? "s." : "";
    const auto& id = spec.id;

    if (workspace == zunorWorkspace && (id == "duration" || id == "durationExtra"))
        return { timesKind };

    // Tone fields stay ungrouped, which lets writeGroup replay its members without a tone table.
    if (spec.toneField >= 0)
        return {};

    if (spec.layer >= 0)
    {
        const auto key = id.fromFirstOccurrenceOf (".", false, false);

        if (key == "start" || key == "startExtra" || key == "endExtra" || key == "exitFadeExtra")
            return { timesKind };

        // Ids count sends from one and the array from zero, so "send2.follow" yields send 1.
        for (int send = 0; send < 3; ++send)
            if (key == "send" + juce::String (send + 1) + ".follow")
                return { adoptedCurveKind, spec.layer, send };

        // A send of -1 makes adoptingRecord pick the layer's resonance instead of a spatial send.
        if (key == "resonator.followCurve")
            return { adoptedCurveKind, spec.layer, -1 };

        return {};
    }

    const auto layerPrefix = prefix + "layer";

    if (! id.startsWith (layerPrefix))
        return {};

    const auto rest = id.substring (layerPrefix.length());
    // getIntValue reads the leading digits: "layer3.endSeconds" leaves "3.endSeconds", hence layer
    // 2. Without digits it gives 0, so layer becomes -1 and the range check below rejects it.
    const auto layer = rest.getIntValue() - 1;
    const auto key = rest.fromFirstOccurrenceOf (".", false, false);

    if (layer < 0 || layer >= layerSlotCount)
        return {};

    if (key == "endSeconds" || key == "exitFade" || key == "exitShape")
        return { timesKind };

    if (key.startsWith ("pattern") || key.startsWith ("step"))
        return { patternKind, layer };

    return {};
}

template <typename Settings>
auto& adoptingRecord (Settings& settings, int layer, int send) noexcept
{
    auto& owner = settings.layers[(std::size_t) layer];
    return send < 0 ? owner.resonance : owner.spatialSends[(std::size_t) send];
}
} // namespace

AutomationBlockWrites::AutomationBlockWrites (AutomationBridge& bridgeToUse) : bridge (bridgeToUse)
{
    for (int w = 0; w < 2; ++w)
        classify (w);
}

void AutomationBlockWrites::classify (int workspace)
{
    // Sizes the buffers that later writes index into, so marking needs no allocation. Groups are
    // appended without being cleared first, so this has to run once per workspace, as the
    // constructor does.
    auto& block = blocks[(std::size_t) workspace];
    const auto& indices = bridge.workspaceEntries[(std::size_t) workspace];
    const auto count = indices.size();

    block.written.assign (count, 0.0f);
    block.groupOf.assign (count, -1);
    block.unpublished.assign (count, 0);
    block.pending.assign (count, 0);

    for (std::size_t k = 0; k < count; ++k)
    {
        const auto key = groupKeyOf (*bridge.entries[(std::size_t) indices[k]].spec, workspace);

        // Ungrouped entries keep -1 in groupOf, which sends them down the direct path in write.
        if (key.kind < 0)
            continue;

        // One times group per workspace; the others per layer (and send).
        const auto kind = key.kind == timesKind ? GroupKind::times
                                                : (key.kind == patternKind ? GroupKind::pattern : GroupKind::adoptedCurve);
        auto found = -1;

        for (std::size_t g = 0; g < block.groups.size(); ++g)
        {
            const auto& group = block.groups[g];

            if (group.kind == kind && (kind == GroupKind::times || (group.layer == key.layer && group.send == key.send)))
                found = static_cast<int> (g);
        }

        if (found < 0)
        {
            // Groups are referred to by index, since push_back may move the elements and would
            // leave pointers dangling.
            found = static_cast<int> (block.groups.size());
            block.groups.push_back ({ kind, key.layer, key.send, {}, false });

            if (kind == GroupKind::times)
                block.timesGroup = found;
        }

        block.groups[(std::size_t) found].members.push_back (static_cast<int> (k));
        block.groupOf[k] = found;
    }

    // One slot per group is enough because markDue admits a group only once until its flag is
    // cleared.
    block.dueGroups.assign (block.groups.size(), 0);
}

//==============================================================================
void AutomationBlockWrites::forget (int workspace) noexcept
{
    auto& block = blocks[(std::size_t) workspace];
    // Dropping valid forces the next write into rewrite, and publishAll makes hasUnpublished true
    // at once, even before that write.
    block.valid = false;
    block.publishAll = true;
}

bool AutomationBlockWrites::hasUnpublished (int workspace) const noexcept
{
    const auto& block = blocks[(std::size_t) workspace];
    return block.publishAll || block.unpublishedCount > 0;
}

void AutomationBlockWrites::markDue (Workspace& block, int group) noexcept
{
    auto& g = block.groups[(std::size_t) group];

    if (g.due)
        return;

    g.due = true;
    block.dueGroups[block.dueCount++] = group;
}

void AutomationBlockWrites::markUnpublished (Workspace& block, int position) noexcept
{
    auto& pending = block.pending[(std::size_t) position];

    // The flag limits each position to one slot, so the list cannot outgrow the entry count.
    // Writing does not clear it, so a position that moves in several blocks is still queued once.
    if (pending != 0)
        return;

    pending = 1;
    block.unpublished[block.unpublishedCount++] = position;
}

void AutomationBlockWrites::writeEntry (int index, float value, RenderSettings& settings, float* toneSlots) const noexcept
{
    const auto& entry = bridge.entries[(std::size_t) index];

    // A tone entry goes to the tone table or, with a null table, nowhere; it never reaches the
    // setter.
    if (entry.toneOffset >= 0)
    {
        if (toneSlots != nullptr)
            toneSlots[entry.toneOffset] = value;
    }
    else if (entry.spec->toneField < 0 && entry.spec->setter)
    {
        entry.spec->setter (settings, value);
    }
}

//==============================================================================
BlockWrite AutomationBlockWrites::write (const RenderSettings& source, std::uint64_t sourceGeneration, int workspace,
                                         RenderSettings& settings, float* toneSlots,
                                         const ShepardToneArray* sourceTones, bool timesImposed) noexcept
{
    auto& block = blocks[(std::size_t) workspace];

    // Read before the values: a change stored while they are read moves the
    // stamp past this one, and the next block reads them again.
    const auto stamp = bridge.changeStamp.load (std::memory_order_acquire);

    // The in-place path relies on settings still holding the previous write from this same source.
    // Another address or generation breaks that, as does forget.
    if (! block.valid || block.source != &source || block.generation != sourceGeneration)
        return rewrite (block, source, sourceGeneration, stamp, workspace, settings, toneSlots, sourceTones);

    // Returns before the captured duration and manual masks are looked at, so a change to either
    // is picked up here only once the stamp has moved too.
    if (stamp == block.stamp)
        return BlockWrite::unchanged;

    block.stamp = stamp;
    const bool zunor = workspace == zunorWorkspace;
    const auto& indices = bridge.workspaceEntries[(std::size_t) workspace];
    auto moved = false;

    // Only the entries marked since the last block are read; a value stored
    // after its mark was taken marks it again for the next block.
    auto* bits = bridge.movedBits[(std::size_t) workspace].get();
    // Rounds up to whole 64-bit words: 64 entries need one, 65 need two.
    const auto words = (indices.size() + 63) / 64;

    for (std::size_t word = 0; word < words; ++word)
    {
        // The plain load spares idle words the costlier exchange. A mark that lands just after it
        // stays set for a later pass.
        if (bits[word].load (std::memory_order_relaxed) == 0)
            continue;

        // The exchange takes and clears the marks in one step, so none set meanwhile is lost. Each
        // round then drops the lowest set bit: binary 1010 gives bit 1, becomes 1000, then gives
        // bit 3.
        for (auto marked = bits[word].exchange (0, std::memory_order_acq_rel); marked != 0; marked &= marked - 1)
        {
            // Bit 5 of word 1 is position 69 in the workspace's list, which indices maps to the
            // bridge's own entry index.
            const auto k = word * 64 + static_cast<std::size_t> (std::countr_zero (marked));
            const auto index = indices[k];
            const auto v = bridge.cleanValue (index, bridge.values[(std::size_t) index].load());

            // The comparison uses the cleaned value, so a raw change that cleans to the same
            // result writes nothing.
            if (sameBits (v, block.written[k]))
                continue;

            // Must be stored before the group is written, because writeGroup takes its members'
            // values from here.
            block.written[k] = v;
            moved = true;

            if (const auto group = block.groupOf[k]; group >= 0)
            {
                // Grouped entries wait until the scan ends, so the group is written once, with
                // every member's latest value.
                markDue (block, group);
                continue;
            }

            writeEntry (index, v, settings, toneSlots);
            markUnpublished (block, static_cast<int> (k));
        }
    }

    if (zunor)
    {
        const auto captured = bridge.lastCapturedDuration.load();

        if (! sameBits (captured, block.captured))
        {
            block.captured = captured;
            moved = true;

            // The times depend on the captured duration as well, so the group becomes due even if
            // none of its entries moved.
            if (block.timesGroup >= 0)
                markDue (block, block.timesGroup);
        }
    }

    // Layer times carried over to another length by the caller cannot be
    // written again in place.
    if (timesImposed && block.timesGroup >= 0 && block.groups[(std::size_t) block.timesGroup].due)
    {
        // Both the flags and the count are reset: a flag left set would make markDue return early
        // and the group would never be queued again. The rewrite covers the groups dropped here.
        for (std::size_t n = 0; n < block.dueCount; ++n)
            block.groups[(std::size_t) block.dueGroups[n]].due = false;

        block.dueCount = 0;
        return rewrite (block, source, sourceGeneration, stamp, workspace, settings, toneSlots, sourceTones);
    }

    for (std::size_t n = 0; n < block.dueCount; ++n)
    {
        auto& group = block.groups[(std::size_t) block.dueGroups[n]];
        writeGroup (block, group, workspace, source, settings);
        group.due = false;

        // Every member is queued, not just the one that moved, since restoring the group rewrites
        // them all.
        for (const auto position : group.members)
            markUnpublished (block, position);
    }

    block.dueCount = 0;
    const auto w = (std::size_t) workspace;

    for (std::size_t layer = 0; layer < performanceLayerCount; ++layer)
    {
        const auto mask = bridge.manualMasks[w][layer].load();

        // Masks are compared with the settings themselves; a difference reports the block as moved
        // but queues no position.
        if (settings.performance.manual[layer] != mask)
        {
            settings.performance.manual[layer] = mask;
            moved = true;
        }
    }

    return moved ? BlockWrite::moved : BlockWrite::unchanged;
}

// Expects no group to be due on entry, as it does not touch the due list.
BlockWrite AutomationBlockWrites::rewrite (Workspace& block, const RenderSettings& source,
                                           std::uint64_t sourceGeneration, std::uint64_t stamp, int workspace,
                                           RenderSettings& settings, float* toneSlots,
                                           const ShepardToneArray* sourceTones) noexcept
{
    // Marks taken before the values are read: later moves are read next block.
    auto* bits = bridge.movedBits[(std::size_t) workspace].get();

    // Clearing after the values were read could erase the mark of a value stored in between, and
    // that change would be missed.
    for (std::size_t word = 0; word < (block.written.size() + 63) / 64; ++word)
        bits[word].store (0);

    // Starting from the source removes earlier automation, so the values written next do not build
    // on old results.
    settings = source;

    if (toneSlots != nullptr && sourceTones != nullptr)
        toneSlotsToTable (*sourceTones, toneSlots);

    // Later blocks compare against block.written and block.captured, so both are handed over with
    // this write.
    bridge.writeAll (settings, workspace, toneSlots, block.written.data(), &block.captured);
    block.source = &source;
    block.generation = sourceGeneration;
    // This is the stamp loaded at the start of write, so a change made since then still differs at
    // the next block.
    block.stamp = stamp;
    block.valid = true;
    block.publishAll = true;
    return BlockWrite::rewritten;
}

//==============================================================================
void AutomationBlockWrites::writeGroup (Workspace& block, const Group& group, int workspace,
                                        const RenderSettings& source, RenderSettings& settings) const noexcept
{
    const auto& indices = bridge.workspaceEntries[(std::size_t) workspace];

    // Source state goes in first, then all members are replayed on top from block.written,
    // including those that did not move, as the restore has undone them too.
    switch (group.kind)
    {
        case GroupKind::times:
            // Returns instead of breaking because writeTimes replays the members itself.
            writeTimes (block, group, workspace, source, settings);
            return;

        case GroupKind::pattern:
        {
            const auto layer = (std::size_t) group.layer;
            settings.layers[layer].pulsePattern = source.layers[layer].pulsePattern;
            break;
        }

        // Only the curve is restored; the record's other fields keep what is already in settings.
        case GroupKind::adoptedCurve:
            // Reuses the copy's reserved capacity, as the block's full copy does.
            adoptingRecord (settings, group.layer, group.send).curve = adoptingRecord (source, group.layer, group.send).curve;
            break;
    }

    for (const auto position : group.members)
        writeEntry (indices[(std::size_t) position], block.written[(std::size_t) position], settings, nullptr);
}

void AutomationBlockWrites::writeTimes (Workspace& block, const Group& group, int workspace,
                                        const RenderSettings& source, RenderSettings& settings) const noexcept
{
    const auto& indices = bridge.workspaceEntries[(std::size_t) workspace];
    const bool zunor = workspace == zunorWorkspace;
    // Stays at the source's duration unless the zunor workspace's duration entries change it
    // below.
    auto duration = source.duration;

    // All layers are reset, even if one entry moved, so settling starts from source times rather
    // than from already settled ones.
    for (std::size_t layer = 0; layer < settings.layers.size(); ++layer)
    {
        auto& target = settings.layers[layer];
        const auto& from = source.layers[layer];
        target.startSeconds = from.startSeconds;
        target.endSeconds = from.endSeconds;
        target.exitFadeSeconds = from.exitFadeSeconds;
        target.exitShape = from.exitShape;
    }

    if (zunor)
        settings.duration = block.captured;

    for (const auto position : group.members)
    {
        const auto index = indices[(std::size_t) position];
        const auto v = block.written[(std::size_t) position];

        // Duration entries feed the local sum instead of a setter: 8 with an extra of 2.5 gives
        // 10.5. The duration member has to precede the extra, since its assignment would overwrite
        // an extra already added; members follow the workspace's entry order.
        if (zunor && index == bridge.durationIndex)
            duration = v;
        else if (zunor && index == bridge.durationExtraIndex)
            duration += v;
        else
            writeEntry (index, v, settings, nullptr);
    }

    // Has to come last, once all layer times and the summed duration are in place.
    AutomationBridge::settleLayerTimes (settings, zunor, duration, block.captured);
}
} // namespace zunor
