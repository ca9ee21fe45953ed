#include "processor/project/RestoredSources.h"

#include <algorithm>

namespace zunor
{
HeldSourceSwap::HeldSourceSwap (const Recipe& restored, const Recipe& held) : swapped (restored)
{
    complete = pair (restored.mainSource, held.mainSource, swapped.mainSource);

    for (std::size_t layer = 0; complete && layer < restored.layerSources.size(); ++layer)
    {
        const auto& own = restored.layerSources[layer];
        const auto& heldOwn = held.layerSources[layer];

        if (own.has_value() != heldOwn.has_value())
            complete = false;
        else if (own.has_value())
            complete = pair (*own, *heldOwn, *swapped.layerSources[layer]);
    }
}

template <typename Pointer>
bool HeldSourceSwap::pairOnce (std::vector<std::pair<Pointer, Pointer>>& pairs, const Pointer& from, const Pointer& to)
{
    for (const auto& [knownFrom, knownTo] : pairs)
        if ((knownFrom == from) != (knownTo == to))
            return false;

    if (std::none_of (pairs.begin(), pairs.end(), [&from] (const auto& known) { return known.first == from; }))
        pairs.emplace_back (from, to);

    return true;
}

bool HeldSourceSwap::pair (const SourceSlot& restored, const SourceSlot& held, SourceSlot& into)
{
    if (restored.audio == nullptr || held.audio == nullptr)
        return restored.audio == held.audio;

    if (! haveSameContent (*restored.audio, *held.audio) || ! pairOnce (audio, restored.audio, held.audio))
        return false;

    into.audio = held.audio;

    // The stored bytes travel with the sound and are counted with it, so they
    // must be the same too.
    if (restored.fileBytes == nullptr || held.fileBytes == nullptr)
        return restored.fileBytes == held.fileBytes;

    if (restored.fileBytes != held.fileBytes && *restored.fileBytes != *held.fileBytes)
        return false;

    if (! pairOnce (bytes, restored.fileBytes, held.fileBytes))
        return false;

    into.fileBytes = held.fileBytes;
    return true;
}

void HeldSourceSwap::applyTo (ShepardScene& scene) const
{
    for (std::size_t slot = 0; slot < scene.sources.size(); ++slot)
    {
        for (const auto& [from, to] : audio)
            if (scene.sources[slot] == from)
                // No one writes through a scene's source pointer: a source
                // the zunor workspace holds as const serves a Vedazar slot
                // as it does when a state is read.
                scene.sources[slot] = std::const_pointer_cast<SourceAudio> (to);

        for (const auto& [from, to] : bytes)
            if (scene.sourceMedia[slot] == from)
                scene.sourceMedia[slot] = to;
    }
}
} // namespace zunor
