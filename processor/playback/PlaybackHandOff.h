#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <atomic>
#include <memory>
#include <vector>

namespace zunor
{
// The audio thread's side of a hand-off: announces the published object in
// its in-use word and re-reads the published word until both agree. A
// publisher that retired the object in between frees it only when no in-use
// word names it, and the announcement comes before the check, so the object
// returned stays alive until the in-use word is changed.
template <typename Object>
const Object* acquirePublished (const std::atomic<const Object*>& published, std::atomic<const Object*>& inUse) noexcept
{
    for (;;)
    {
        const auto* object = published.load();
        inUse.store (object);

        if (published.load() == object)
            return object;
    }
}

// The publisher's side: drops every retired object that none of the in-use
// words names. The words are read in the order given, which must be the
// order in which the audio thread hands an object on from one word to the
// next. Allocation happens only on the publishing thread.
template <typename Object>
void releaseUnheld (std::vector<std::shared_ptr<const Object>>& retired,
                    std::initializer_list<const std::atomic<const Object*>*> inUseWords)
{
    std::array<const Object*, 4> held {};
    std::size_t count = 0;

    for (const auto* word : inUseWords)
        if (count < held.size())
            held[count++] = word->load();

    std::erase_if (retired, [&] (const std::shared_ptr<const Object>& object)
    {
        return object == nullptr || std::find (held.begin(), held.begin() + static_cast<std::ptrdiff_t> (count), object.get())
                                        == held.begin() + static_cast<std::ptrdiff_t> (count);
    });
}
} // namespace zunor
