#pragma once

#include "processor/host/AutomationBridge.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zunor
{
// What the bridge wrote into each workspace's block copy of the settings, so
// that a block writes again only the values that moved since the last one.
//
// Most entries write their own field from their value alone and are written
// again by themselves. Entries whose writes depend on one another form a
// group, written again as a whole over the group's fields taken afresh from
// the source: the length with every layer time (the duration carries the
// layer times along and bounds the starts, the end time reads the start and
// repairs the exit fade and curve), each layer's pulse pattern (step counts
// and modes sanitise the whole pattern) and each follow switch that adopts a
// curve (it copies one only into an empty curve).
//
// Audio thread only, apart from construction.
class AutomationBlockWrites
{
public:
    explicit AutomationBlockWrites (AutomationBridge& bridgeToUse);

    BlockWrite write (const RenderSettings& source, std::uint64_t sourceGeneration, int workspace,
                      RenderSettings& settings, float* toneSlots, const ShepardToneArray* sourceTones,
                      bool timesImposed) noexcept;
    void forget (int workspace) noexcept;

    // Whether the block copy of `workspace` changed since it was last published.
    bool hasUnpublished (int workspace) const noexcept;

    // Calls publishEntry (catalogue index) for every entry whose effective
    // value may have changed since the last call, then forgets them.
    template <typename PublishEntry>
    void publish (int workspace, PublishEntry&& publishEntry) noexcept
    {
        auto& block = blocks[(std::size_t) workspace];
        const auto& indices = bridge.workspaceEntries[(std::size_t) workspace];

        if (block.publishAll)
        {
            for (const auto index : indices)
                publishEntry (index);
        }
        else
        {
            for (std::size_t n = 0; n < block.unpublishedCount; ++n)
                publishEntry (indices[(std::size_t) block.unpublished[n]]);
        }

        for (std::size_t n = 0; n < block.unpublishedCount; ++n)
            block.pending[(std::size_t) block.unpublished[n]] = 0;

        block.unpublishedCount = 0;
        block.publishAll = false;
    }

private:
    enum class GroupKind
    {
        times,
        pattern,
        adoptedCurve
    };

    struct Group
    {
        GroupKind kind = GroupKind::times;
        int layer = -1;
        int send = -1;            // the adopting send, -1 the resonator movement
        std::vector<int> members; // workspace positions, in catalogue order
        bool due = false;
    };

    // Everything is kept by position in the bridge's workspace entry list.
    struct Workspace
    {
        const RenderSettings* source = nullptr;
        std::uint64_t generation = 0;
        std::uint64_t stamp = 0;
        double captured = 0.0;
        bool valid = false;

        std::vector<float> written;
        std::vector<int> groupOf;
        std::vector<Group> groups;
        std::vector<int> dueGroups;
        std::size_t dueCount = 0;
        int timesGroup = -1;

        std::vector<int> unpublished;
        std::size_t unpublishedCount = 0;
        std::vector<std::uint8_t> pending;
        bool publishAll = true;
    };

    void classify (int workspace);
    BlockWrite rewrite (Workspace& block, const RenderSettings& source, std::uint64_t sourceGeneration,
                        std::uint64_t stamp, int workspace, RenderSettings& settings, float* toneSlots,
                        const ShepardToneArray* sourceTones) noexcept;
    void writeGroup (Workspace& block, const Group& group, int workspace, const RenderSettings& source,
                     RenderSettings& settings) const noexcept;
    void writeTimes (Workspace& block, const Group& group, int workspace, const RenderSettings& source,
                     RenderSettings& settings) const noexcept;
    void markDue (Workspace& block, int group) noexcept;
    void markUnpublished (Workspace& block, int position) noexcept;
    void writeEntry (int index, float value, RenderSettings& settings, float* toneSlots) const noexcept;

    AutomationBridge& bridge;
    std::array<Workspace, 2> blocks;
};
} // namespace zunor
