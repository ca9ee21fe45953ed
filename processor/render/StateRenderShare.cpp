/*
 * Joins the render worker to a caller that needs the same sound, through generation numbers kept
 * under one mutex. An announced recipe stays open until a post or settle reaches its generation;
 * then it is dropped and no longer matches. Waiters sleep on the condition variable and compare
 * numbers again at each wake-up, so one post can release several of them.
 */
#include "processor/render/StateRenderShare.h"

#include "engine/RenderResult.h"

#include <algorithm>

namespace zunor
{
namespace
{
bool isUsable (const RenderResult& result)
{
    return ! result.cancelled && result.message.isEmpty() && result.mix.getNumChannels() > 0
        && result.mix.getNumSamples() > 0;
}
} // namespace

void StateRenderShare::announce (std::uint64_t generation, const Recipe& recipe)
{
    const std::lock_guard lock (mutex);
    announcedRecipe = recipe;
    announcedGeneration = generation;
}

std::uint64_t StateRenderShare::generationFor (const Recipe& recipe) const
{
    const std::lock_guard lock (mutex);

    // Both counters start at 0, so a generation must be at least 1 to count as pending, which
    // leaves 0 free to mean no match.
    if (closed || announcedGeneration <= settledGeneration || ! announcedRecipe.has_value()
        || ! recipesMatch (*announcedRecipe, recipe))
        return 0;

    return announcedGeneration;
}

std::optional<StateRenderShare::Pending> StateRenderShare::pending() const
{
    const std::lock_guard lock (mutex);

    if (closed || announcedGeneration <= settledGeneration || ! announcedRecipe.has_value())
        return std::nullopt;

    return Pending { announcedGeneration, *announcedRecipe };
}

void StateRenderShare::post (std::uint64_t generation, std::shared_ptr<const RenderResult> result)
{
    {
        const std::lock_guard lock (mutex);
        settledGeneration = std::max (settledGeneration, generation);
        postedGeneration = generation;
        posted = result != nullptr && isUsable (*result) ? std::move (result) : nullptr;

        // A newer recipe stays open: with 8 announced, posting 7 does not drop it.
        if (announcedGeneration <= settledGeneration)
            announcedRecipe.reset();
    }

    settled.notify_all();
}

void StateRenderShare::settle (std::uint64_t generation)
{
    {
        const std::lock_guard lock (mutex);
        // The settled number never falls: after 7, a late settle of 5 leaves it at 7.
        settledGeneration = std::max (settledGeneration, generation);

        if (announcedGeneration <= settledGeneration)
            announcedRecipe.reset();
    }

    settled.notify_all();
}

void StateRenderShare::close()
{
    {
        const std::lock_guard lock (mutex);
        closed = true;
        announcedRecipe.reset();
    }

    settled.notify_all();
}

std::shared_ptr<const RenderResult> StateRenderShare::waitFor (std::uint64_t generation)
{
    std::unique_lock lock (mutex);
    settled.wait (lock, [this, generation] { return closed || settledGeneration >= generation; });
    // Settled does not mean rendered: after a post for 7, a wait for 5 ends at once, finds another
    // number and gets nullptr.
    return postedGeneration == generation ? posted : nullptr;
}

void StateRenderShare::countSynchronousRender() const noexcept
{
    synchronousRenders.fetch_add (1);
}

std::uint64_t StateRenderShare::synchronousRenderCount() const noexcept
{
    return synchronousRenders.load();
}
} // namespace zunor
