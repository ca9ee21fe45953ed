/*
 * Lets equal sources in two scenes share memory by replacing the endpoint's pointers with the
 * reference's. Slot numbers need not agree, as each filled endpoint slot is compared with the
 * reference slots in turn. The texture is decided separately, because the same source can be
 * prepared differently by its layer.
 */
#include "state/ShepardSourceSharing.h"

#include "engine/SourceAudio.h"

namespace zunor
{
namespace
{
bool sameFileBytes (const std::shared_ptr<const juce::MemoryBlock>& a, const std::shared_ptr<const juce::MemoryBlock>& b)
{
    // With one side null this is true just when both are, and it guards the dereference below.
    if (a == nullptr || b == nullptr)
        return a == b;

    return a == b || *a == *b;
}

// Both slots must hold a source. File bytes are compared last, after the cheaper fields.
bool sameSource (const ShepardScene& a, std::size_t slotA, const ShepardScene& b, std::size_t slotB)
{
    const auto& audioA = *a.sources[slotA];
    const auto& audioB = *b.sources[slotB];

    return a.factories[slotA] == b.factories[slotB] && a.sourceSeeds[slotA] == b.sourceSeeds[slotB]
        && a.sourceRevisions[slotA] == b.sourceRevisions[slotB] && audioA.sourceName == audioB.sourceName
        && audioA.provenanceJson == audioB.provenanceJson && sameFileBytes (a.sourceMedia[slotA], b.sourceMedia[slotB]);
}

bool preparedAlike (const LayerSettings& a, const LayerSettings& b) noexcept
{
    if (a.sustainEnabled != b.sustainEnabled)
        return false;

    // With sustain off on both, differing trim or reverse settings do not matter.
    return ! a.sustainEnabled
        || (a.sustainLevelling == b.sustainLevelling && a.sustainLoopMs == b.sustainLoopMs
            && a.sustainMethod == b.sustainMethod && a.trimStart == b.trimStart && a.trimEnd == b.trimEnd
            && a.reverse == b.reverse);
}
} // namespace

void shareMatchingShepardSources (ShepardScene& endpoint, const ShepardScene& reference)
{
    for (std::size_t slot = 0; slot < endpoint.sources.size(); ++slot)
    {
        if (endpoint.sources[slot] == nullptr)
            continue;

        for (std::size_t other = 0; other < reference.sources.size(); ++other)
        {
            if (reference.sources[other] == nullptr || ! sameSource (endpoint, slot, reference, other))
                continue;

            endpoint.sources[slot] = reference.sources[other];
            endpoint.sourceMedia[slot] = reference.sourceMedia[other];

            if (preparedAlike (endpoint.layers[slot], reference.layers[other]))
                endpoint.textures[slot] = reference.textures[other];

            // The first match wins; later reference slots are not looked at.
            break;
        }
    }
}
} // namespace zunor
