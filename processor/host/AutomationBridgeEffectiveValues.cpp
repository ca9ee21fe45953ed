/*
 * Publishes what the audio thread played as one atomic float per entry and reads the zunor ones
 * back into a settings struct. Writers make effectiveSequence odd, store the values, then make it
 * even; the reader copies between two looks at that count and starts over unless both show the
 * same even number. The count is moved by a separate load and store, so two publishes must not
 * overlap.
 */
#include "processor/host/AutomationBridge.h"

#include "processor/host/AutomationBlockWrites.h"

#include <thread>
#include <vector>

// The effective values: what the audio thread last played of each entry,
// published under a sequence so that a reader never sees half of a block.
namespace zunor
{
// Call it only while the sequence is odd, as its relaxed store orders nothing. A tone slot entry
// without a table, or an entry without a getter, publishes its catalogue default.
void AutomationBridge::publishEntry (int index, const RenderSettings& settings, const float* tones) noexcept
{
    const auto& entry = entries[(size_t) index];
    float v = entry.spec->defaultValue;

    if (entry.toneOffset >= 0)
    {
        if (tones != nullptr)
            v = tones[entry.toneOffset];
    }
    else if (entry.spec->toneField < 0 && entry.spec->getter)
    {
        v = entry.spec->getter (settings);
    }

    effectiveValues[(size_t) index].store (v, std::memory_order_relaxed);
}

void AutomationBridge::publishEffectiveValues (const RenderSettings& zunor, const RenderSettings* shepard,
                                               const float* toneSlots)
{
    const auto sequence = effectiveSequence.load (std::memory_order_relaxed);
    effectiveSequence.store (sequence + 1, std::memory_order_relaxed);
    // Keeps the value stores below from showing before the odd count. With the count at 6, a
    // reader meets 7 while values change and 8 once they are complete.
    std::atomic_thread_fence (std::memory_order_release);

    for (const auto index : workspaceEntries[(size_t) zunorWorkspace])
        publishEntry (index, zunor, nullptr);

    // Without a Vedazar scene its entries keep what was last published.
    if (shepard != nullptr)
        for (const auto index : workspaceEntries[(size_t) vedazarWorkspace])
            publishEntry (index, *shepard, toneSlots);

    effectiveSequence.store (sequence + 2, std::memory_order_release);
}

void AutomationBridge::publishMovedEffectiveValues (const RenderSettings& zunor, const RenderSettings* shepard,
                                                    const float* toneSlots) noexcept
{
    // Leaving before the count moves spares a reader a needless retry. Vedazar changes do not
    // count while its scene is null.
    if (! blockWrites->hasUnpublished (zunorWorkspace) && (shepard == nullptr || ! blockWrites->hasUnpublished (vedazarWorkspace)))
        return;

    const auto sequence = effectiveSequence.load (std::memory_order_relaxed);
    effectiveSequence.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    blockWrites->publish (zunorWorkspace, [&] (int index) { publishEntry (index, zunor, nullptr); });

    if (shepard != nullptr)
        blockWrites->publish (vedazarWorkspace, [&] (int index) { publishEntry (index, *shepard, toneSlots); });

    effectiveSequence.store (sequence + 2, std::memory_order_release);
}

void AutomationBridge::readEffectiveValues (RenderSettings& out)
{
    const auto& indices = workspaceEntries[(size_t) zunorWorkspace];
    // Values are gathered here first so that a torn pass is thrown away before any setter touches
    // the output. The vector allocates, so keep this off the audio thread.
    std::vector<float> read (indices.size());

    for (;;)
    {
        const auto before = effectiveSequence.load (std::memory_order_acquire);

        if ((before & 1u) != 0)
        {
            std::this_thread::yield();
            continue;
        }

        for (size_t k = 0; k < indices.size(); ++k)
            read[k] = effectiveValues[(size_t) indices[k]].load (std::memory_order_relaxed);

        // Holds the value loads above the second look at the count; otherwise a publish that began
        // midway could go unnoticed.
        std::atomic_thread_fence (std::memory_order_acquire);

        if (effectiveSequence.load (std::memory_order_relaxed) == before)
            break;
    }

    for (size_t k = 0; k < indices.size(); ++k)
    {
        const auto& spec = *entries[(size_t) indices[k]].spec;

        if (spec.toneField < 0 && spec.setter)
            spec.setter (out, read[k]);
    }
}
} // namespace zunor
