#pragma once

#include "records/ProcessorRecords.h"
#include "settings/ShepardScene.h"
#include "state/HeldSources.h"

#include <memory>
#include <utility>
#include <vector>

namespace zunor
{
// A restored sound made to use the sources of a sound the processor holds.
// A restore reads every source anew, so even the very sound that is playing
// comes back with sources of its own and never compares equal to it; taking
// the held source of each slot whose content is equal lets the held sound's
// render serve the restore as it is.
//
// Made only where the restored sound shares its sources among its slots just
// as the held one does (one restored source pairs with one held source and
// the other way round), so what counts sources by object counts the same.
class HeldSourceSwap
{
public:
    HeldSourceSwap (const Recipe& restored, const Recipe& held);

    // Every slot found a held source of equal content: `recipe()` then
    // compares equal to the held recipe's sources.
    bool coversAllSources() const noexcept { return complete; }

    const Recipe& recipe() const noexcept { return swapped; }

    // The same exchange in a Vedazar scene read from the same state, whose
    // slots may share the restored sources.
    void applyTo (ShepardScene& scene) const;

private:
    bool pair (const SourceSlot& restored, const SourceSlot& held, SourceSlot& into);

    template <typename Pointer>
    static bool pairOnce (std::vector<std::pair<Pointer, Pointer>>& pairs, const Pointer& from, const Pointer& to);

    Recipe swapped;
    std::vector<std::pair<std::shared_ptr<const SourceAudio>, std::shared_ptr<const SourceAudio>>> audio;
    std::vector<std::pair<std::shared_ptr<const juce::MemoryBlock>, std::shared_ptr<const juce::MemoryBlock>>> bytes;
    bool complete = true;
};
} // namespace zunor
