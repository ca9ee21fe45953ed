/*
 * Allocates the delay line, and empties it later by resetting its position and generation instead
 * of its samples.
 */
#include "engine/layer/StampedDelayLine.h"

#include <algorithm>
#include <limits>

namespace zunor
{
void StampedDelayLine::prepare (std::size_t length)
{
    const auto size = std::max<std::size_t> (length, 4);
    samples.assign (size, 0.0f);
    stamps.assign (size, 0u);
    samples.shrink_to_fit();
    stamps.shrink_to_fit();
    generation = 1;
    position = 0;
    filled = false;
}

void StampedDelayLine::clear() noexcept
{
    // While filled is false, reads accept only indices below the position, so resetting both
    // silences the old samples still in memory.
    position = 0;
    filled = false;

    if (generation == std::numeric_limits<std::uint32_t>::max())
    {
        // The next generation would be 0, which every unwritten stamp holds.
        std::fill (stamps.begin(), stamps.end(), 0u);
        generation = 1;
        return;
    }

    ++generation;
}
} // namespace zunor
