#pragma once

#include "records/ProcessorRecords.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace zunor
{
struct RenderResult;

// Lets a state save that finds its sound being rendered by the worker take
// that render instead of rendering the same recipe a second time.
//
// The worker announces each generation it is asked for and posts what came
// of it; a saver that saw a matching announcement waits for that post. The
// share keeps a mutex of its own, taken after the state mutex and never
// before it, and the worker posts without holding anything a saver holds
// while it waits, so the wait cannot deadlock.
class StateRenderShare
{
public:
    // Under the state mutex: the worker will render this recipe as
    // `generation` (a newer announcement replaces an older one).
    void announce (std::uint64_t generation, const Recipe& recipe);

    // Under the state mutex: the generation whose render will be this
    // recipe's sound, or 0 when none is announced or it does not match.
    std::uint64_t generationFor (const Recipe& recipe) const;

    // Under the state mutex: the generation still to be settled and its
    // recipe, or nullopt when there is none.
    struct Pending
    {
        std::uint64_t generation = 0;
        Recipe recipe;
    };

    std::optional<Pending> pending() const;

    // The worker's result for `generation`; everything older is settled
    // with it, as no older request will be rendered any more.
    void post (std::uint64_t generation, std::shared_ptr<const RenderResult> result);

    // A generation dropped before it rendered, or every one when the
    // worker stops.
    void settle (std::uint64_t generation);
    void close();

    // Waits until `generation` is settled; its render, or nullptr when it
    // was dropped, superseded or did not succeed.
    std::shared_ptr<const RenderResult> waitFor (std::uint64_t generation);

    // Renders of the state made on a caller's thread rather than the worker.
    void countSynchronousRender() const noexcept;
    std::uint64_t synchronousRenderCount() const noexcept;

private:
    mutable std::mutex mutex;
    std::condition_variable settled;
    std::optional<Recipe> announcedRecipe;
    std::uint64_t announcedGeneration = 0;
    std::uint64_t settledGeneration = 0;
    std::uint64_t postedGeneration = 0;
    std::shared_ptr<const RenderResult> posted;
    mutable std::atomic<std::uint64_t> synchronousRenders { 0 };
    bool closed = false;
};
} // namespace zunor
