#pragma once

#include <algorithm>
#include <bit>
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
        if (samples.size() < 4)
            return 0.0f;

        return readClamped (clampDelay (delay));
    }

    // The delay read() uses for `delay` on a line of four samples or more.
    // Callers whose delay holds still can clamp it once and use readClamped.
    double clampDelay (double delay) const noexcept
    {
        // Sizes stay far below 2^53, so the signed conversion gives the same
        // double as the unsigned one, in one instruction.
        const auto maxDelay = static_cast<double> (static_cast<std::int64_t> (samples.size())) - 2.0;
        // Written so that a NaN delay reads at 1.
        return delay >= 1.0 ? (delay <= maxDelay ? delay : maxDelay) : 1.0;
    }

    // read() for a delay clampDelay already gave, on a line of four samples or more.
    float readClamped (double d) const noexcept
    {
        const auto size = samples.size();
        // Positions stay far below 2^53 as well.
        const auto sizeAsDouble = static_cast<double> (static_cast<std::int64_t> (size));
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
        // The read moves on by a sample per call; asking for the memory a
        // little ahead, once per cache line's worth of samples, keeps the
        // line's next block on its way to the cache.
        if (i % prefetchDistance == 0)
            prefetch (data + ahead (i));

        if (filled)
            return (1.0f - frac) * data[i] + frac * data[j];

        // Writes since the last clear fill the line in order from index 0, so
        // before the first wrap the stamps that hold the generation are
        // exactly those below the position; testing the index gives what the
        // stamps say without loading them.
        const auto a = i < position ? data[i] : 0.0f;
        const auto b = j < position ? data[j] : 0.0f;
        return (1.0f - frac) * a + frac * b;
    }

    void write (float x) noexcept
    {
        const auto size = samples.size();

        if (size == 0)
            return;

        samples[position] = x;
        // The write head meets memory last touched a whole line length ago.
        if (position % prefetchDistance == 0)
            prefetch (samples.data() + ahead (position));

        if (! filled)
            stamps[position] = generation;

        if (++position >= size)
        {
            position = 0;
            filled = true;
        }
    }

    // How far ahead, in samples, reads and writes ask for memory: one cache
    // line. At one call per sample the block is asked for many microseconds
    // before it is used, far more than a miss takes, and not so early that
    // it would leave the cache again before then.
    static constexpr std::size_t prefetchDistance = 16;

    // The index prefetchDistance beyond `index`, or 0 past the end (a hint only).
    std::size_t ahead (std::size_t index) const noexcept
    {
        const auto next = index + prefetchDistance;
        return next < samples.size() ? next : 0;
    }

    static void prefetch (const float* address) noexcept
    {
#if defined(__GNUC__)
        __builtin_prefetch (address);
#else
        (void) address;
#endif
    }

    // Schroeder allpass on this line: returns the allpass output.
    float processAllpass (float x, double delay, float gain) noexcept
    {
        const auto v = read (delay) - gain * x;
        write (x + gain * v);
        return v;
    }

    // processAllpass for a delay clampDelay already gave, on a line of four samples or more.
    float processAllpassClamped (float x, double clampedDelay, float gain) noexcept
    {
        const auto v = readClamped (clampedDelay) - gain * x;
        write (x + gain * v);
        return v;
    }
};

// A read whose delay holds still for many samples, as most of a reverb's do:
// readClamped's result bit for bit, with readClamped's conversions between
// integers and doubles done once per run of positions instead of per call.
//
// Why a run is exact: with the delay split into whole + fraction, the offset
// readClamped forms (position - delay, plus the size where negative) is
// m - fraction rounded to a double, for the integer m = position - whole
// (plus the size). That rounding depends only on the fraction and on the
// binary range m falls in (m - 1 in 2^(k-1) .. 2^k - 1). So while the
// position moves on without wrapping, m does not jump and stays in its range,
// the index moves on with the position and the weight holds.
struct SteadyDelayRead
{
    double delay = -1.0; // the clamped delay the run is for; never a clamped value
    std::size_t runSize = 0; // the size of the line it is for
    std::size_t runStart = 0;
    std::size_t runLength = 0; // positions runStart .. runStart + runLength read in the run
    std::size_t runIndex = 0;  // the earlier sample's index at runStart
    float weight = 0.0f;
    bool valid = false;

    void forget() noexcept { valid = false; }

    // line.readClamped (clampedDelay), for a delay from line.clampDelay on a line of four samples or more.
    float read (const StampedDelayLine& line, double clampedDelay) noexcept
    {
        const auto prefetching = line.position % StampedDelayLine::prefetchDistance == 0;
        return read (line, line.samples.size(), clampedDelay, prefetching);
    }

    // The same for a line of `size` samples, asking for memory ahead where told to.
    float read (const StampedDelayLine& line, std::size_t size, double clampedDelay, bool prefetching) noexcept
    {
        const auto position = line.position;
        const auto intoRun = position - runStart;

        if (! valid || intoRun > runLength || size != runSize
            || std::bit_cast<std::uint64_t> (clampedDelay) != std::bit_cast<std::uint64_t> (delay)) [[unlikely]]
        {
            startRun (position, size, clampedDelay);
            return sampleAt (line, size, runIndex, prefetching);
        }

        return sampleAt (line, size, runIndex + intoRun, prefetching);
    }

private:
    float sampleAt (const StampedDelayLine& line, std::size_t size, std::size_t i, bool prefetching) const noexcept
    {
        const auto j = i + 1 == size ? std::size_t { 0 } : i + 1;
        const auto* data = line.samples.data();

        if (prefetching)
            StampedDelayLine::prefetch (data + line.ahead (i));

        if (line.filled) [[likely]]
            return (1.0f - weight) * data[i] + weight * data[j];

        // Before the first wrap only the samples below the position are written.
        const auto a = i < line.position ? data[i] : 0.0f;
        const auto b = j < line.position ? data[j] : 0.0f;
        return (1.0f - weight) * a + weight * b;
    }

    // readClamped's arithmetic at this position, and how far on it holds.
    void startRun (std::size_t position, std::size_t size, double clampedDelay) noexcept
    {
        const auto sizeAsDouble = static_cast<double> (static_cast<std::int64_t> (size));
        auto r = static_cast<double> (static_cast<std::int64_t> (position)) - clampedDelay;

        if (r < 0.0)
            r += sizeAsDouble;

        delay = clampedDelay;
        valid = true;
        runSize = size;
        runStart = position;
        runLength = 0;

        // Offsets that round up to the size read at 0; the test also keeps a
        // delay outside the contract inside the line.
        if (! (r >= 0.0 && r < sizeAsDouble))
        {
            runIndex = 0;
            weight = 0.0f;
            return;
        }

        const auto index = static_cast<std::int64_t> (r);
        runIndex = static_cast<std::size_t> (index);
        weight = static_cast<float> (r - static_cast<double> (index));

        const auto whole = static_cast<std::int64_t> (clampedDelay);
        const auto wrapBelow = clampedDelay > static_cast<double> (whole) ? 1 : 0;
        const auto p = static_cast<std::int64_t> (position);
        const auto n = static_cast<std::int64_t> (size);
        auto m = p - whole;

        if (m < wrapBelow)
            m += n;

        if (m < 2 || whole < 1 || whole >= n)
            return;

        // m moves with the position until the position wraps, until m jumps
        // back (after the last position that wraps it), and within its range.
        auto length = n - 1 - p;
        const auto lastWrapped = whole + wrapBelow - 1;

        if (p <= lastWrapped)
            length = std::min (length, lastWrapped - p);

        const auto range = std::bit_width (static_cast<std::uint64_t> (m - 1));
        length = std::min (length, static_cast<std::int64_t> ((std::uint64_t { 1 } << range) - static_cast<std::uint64_t> (m)));
        length = std::min (length, n - 1 - index);
        runLength = static_cast<std::size_t> (std::max<std::int64_t> (length, 0));
    }
};

// values[k] = reads[k].read (line(k), delays[k]) for N lines of one size, line(k) being lines[k * stride].
template <std::size_t N>
void readSteadyLines (SteadyDelayRead* reads, const StampedDelayLine* lines, std::size_t stride, const double* delays,
                      float* values) noexcept
{
    const auto size = lines[0].samples.size();
    // The reads move on by a sample per call: asking for each one's next
    // block once every cache line's worth of samples keeps it on its way.
    const auto prefetching = lines[0].position % StampedDelayLine::prefetchDistance == 0;

    for (std::size_t k = 0; k < N; ++k)
        values[k] = reads[k].read (lines[k * stride], size, delays[k], prefetching);
}

// lines[k].write (values[k]) for N lines.
template <std::size_t N>
void writeLines (StampedDelayLine* lines, const float* values) noexcept
{
    for (std::size_t k = 0; k < N; ++k)
        lines[k].write (values[k]);
}
} // namespace zunor
