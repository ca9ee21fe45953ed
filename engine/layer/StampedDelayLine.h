#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zunor
{
// A delay line that clears in constant time: every write records the current
// generation, and a sample whose stamp is not the current generation reads as
// silence. Clearing only moves to the next generation, so a layer can drop
// seconds of echo and reverb memory between takes without touching it.
struct StampedDelayLine
{
    std::vector<float> samples;
    std::vector<std::uint32_t> stamps;
    // Never 0, so zeroed stamps never count as written. Unsigned so that
    // moving on wraps by definition; the wrap is caught in clear().
    std::uint32_t generation = 1;
    std::size_t position = 0;
    // Set once the writes of this generation have gone all the way round:
    // then every stamp holds the generation, and reads and writes need not
    // look at the stamps again until the next clear.
    bool filled = false;

    // Sizes the line to max(length, 4) samples of silence. Allocates.
    void prepare (std::size_t length);

    // Forgets everything written, in constant time except once per 2^32 calls.
    void clear() noexcept;

    std::size_t length() const noexcept { return samples.size(); }

    // Linearly interpolated read `delay` samples back, with delay clamped to
    // 1 .. length - 2. Call before the write of the same sample.
    float read (double delay) const noexcept
    {
        const auto size = samples.size();

        if (size < 4)
            return 0.0f;

        // Sizes and positions stay far below 2^53, so the signed conversions
        // give the same doubles as the unsigned ones, in one instruction.
        const auto sizeAsDouble = static_cast<double> (static_cast<std::int64_t> (size));
        const auto maxDelay = sizeAsDouble - 2.0;
        // Written so that a NaN delay reads at 1.
        const auto d = delay >= 1.0 ? (delay <= maxDelay ? delay : maxDelay) : 1.0;
        auto r = static_cast<double> (static_cast<std::int64_t> (position)) - d;

        if (r < 0.0)
            r += sizeAsDouble;

        if (r >= sizeAsDouble)
            r = 0.0;

        // r lies in 0 .. size, so the signed conversion is exact as well.
        const auto whole = static_cast<std::int64_t> (r);
        const auto i = std::min (static_cast<std::size_t> (whole), size - 1);
        const auto j = i + 1 == size ? std::size_t { 0 } : i + 1;
        const auto frac = static_cast<float> (r - static_cast<double> (static_cast<std::int64_t> (i)));
        const auto* data = samples.data();

        if (filled)
            return (1.0f - frac) * data[i] + frac * data[j];

        const auto* stamp = stamps.data();
        const auto a = stamp[i] == generation ? data[i] : 0.0f;
        const auto b = stamp[j] == generation ? data[j] : 0.0f;
        return (1.0f - frac) * a + frac * b;
    }

    void write (float x) noexcept
    {
        const auto size = samples.size();

        if (size == 0)
            return;

        samples[position] = x;

        if (! filled)
            stamps[position] = generation;

        if (++position >= size)
        {
            position = 0;
            filled = true;
        }
    }

    // Schroeder allpass on this line: returns the allpass output.
    float processAllpass (float x, double delay, float gain) noexcept
    {
        const auto v = read (delay) - gain * x;
        write (x + gain * v);
        return v;
    }
};
} // namespace zunor
