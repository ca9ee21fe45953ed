#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
        return readFrom<true> (position, d);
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

    // `count` writes at once, exactly as that many write() calls leave the line.
    void writeBlock (const float* values, std::size_t count) noexcept
    {
        const auto size = samples.size();

        if (size == 0)
            return;

        while (count > 0)
        {
            const auto chunk = std::min (count, size - position);
            copySamples (values, chunk, samples.data() + position);
            values += chunk;
            count -= chunk;
            movePast (chunk);
        }

        prefetchBlock (samples.data(), position, size);
    }

    // Where `count` writes from now on go when they lie in one stretch of
    // the line, without a wrap on the way (else null): a run can put its
    // values there itself, then call wroteBlock (count), which leaves the
    // line as writeBlock would with those values.
    float* blockTarget (std::size_t count) noexcept
    {
        return count > 0 && position + count <= samples.size() ? samples.data() + position : nullptr;
    }

    void wroteBlock (std::size_t count) noexcept
    {
        movePast (count);
        prefetchBlock (samples.data(), position, samples.size());
    }

    // Stamps the next `count` samples, which lie before the line's end, as
    // written and moves past them.
    void movePast (std::size_t count) noexcept
    {
        if (! filled)
            std::fill (stamps.data() + position, stamps.data() + position + count, generation);

        position += count;

        if (position >= samples.size())
        {
            position = 0;
            filled = true;
        }
    }

    // The copy of a run's writes: runs are short, so moves of whole vectors
    // in place beat a call to the library's copy.
    static void copySamples (const float* from, std::size_t count, float* to) noexcept
    {
        std::size_t i = 0;

        for (; i + 8 <= count; i += 8)
            std::memcpy (to + i, from + i, 8 * sizeof (float));

        for (; i < count; ++i)
            to[i] = from[i];
    }

    // Asks for the block of memory a run of blockPrefetch samples from
    // `index` on will touch, up to the end of the line (a hint only).
    static constexpr std::size_t blockPrefetch = 64;

    static void prefetchBlock (const float* data, std::size_t index, std::size_t size) noexcept
    {
        // Away from the end a fixed count of hints, with no loop to run.
        if (index + blockPrefetch <= size)
        {
            for (std::size_t i = 0; i < blockPrefetch; i += prefetchDistance)
                prefetch (data + index + i);

            return;
        }

        const auto end = std::min (index + blockPrefetch, size);

        for (auto i = index; i < end; i += prefetchDistance)
            prefetch (data + i);
    }

    // What readClamped (d) gives once the position has moved on by `ahead`
    // samples, as long as those samples are not written yet: it reads from
    // samples written before now only when d > ahead. For a line of four samples
    // or more, with ahead below the length and, while the line is not filled,
    // position + ahead below the length (no wrap to fill it on the way).
    float readClampedAhead (std::size_t ahead, double d) const noexcept
    {
        auto at = position + ahead;

        if (at >= samples.size())
            at -= samples.size();

        return readFrom<false> (at, d);
    }

    // Asks for the memory the next `count` reads at about delay d will
    // touch, once the position has moved on by count (a hint only).
    void prefetchReadsAfter (std::size_t count, double d) const noexcept
    {
        const auto size = samples.size();

        if (size < 4 || ! (d >= 0.0 && d < static_cast<double> (static_cast<std::int64_t> (size))))
            return;

        auto r = static_cast<double> (static_cast<std::int64_t> ((position + count) % size)) - d;

        if (r < 0.0)
            r += static_cast<double> (static_cast<std::int64_t> (size));

        const auto index = std::min (static_cast<std::size_t> (r), size - 1);
        prefetchBlock (samples.data(), index, size);
    }

    // values[n] = readClampedAhead (n, d) for the `count` samples of a run
    // about to be written, when every one of them comes from samples written
    // before it (d above count, count below the length, no wrap to fill the
    // line on the way). Returns false, reading nothing, otherwise.
    bool readAheadRun (double d, std::size_t count, float* values) const noexcept
    {
        const auto size = samples.size();

        if (! (d > static_cast<double> (count)) || count >= size || (! filled && position + count > size))
            return false;

        for (std::size_t n = 0; n < count; ++n)
            values[n] = readClampedAhead (n, d);

        prefetchReadsAfter (count, d);
        return true;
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

    // The clamped read at delay d as if the write position stood at `at`.
    // A line that is not filled holds samples only below that position.
    template <bool prefetching>
    float readFrom (std::size_t at, double d) const noexcept
    {
        const auto size = samples.size();
        // Positions stay far below 2^53 as well.
        const auto sizeAsDouble = static_cast<double> (static_cast<std::int64_t> (size));
        auto r = static_cast<double> (static_cast<std::int64_t> (at)) - d;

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
        if constexpr (prefetching)
            if (i % prefetchDistance == 0)
                prefetch (data + ahead (i));

        if (filled)
            return (1.0f - frac) * data[i] + frac * data[j];

        // Writes since the last clear fill the line in order from index 0, so
        // before the first wrap the stamps that hold the generation are
        // exactly those below the position; testing the index gives what the
        // stamps say without loading them.
        const auto a = i < at ? data[i] : 0.0f;
        const auto b = j < at ? data[j] : 0.0f;
        return (1.0f - frac) * a + frac * b;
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

    // Reads `count` successive samples at once before any of their writes:
    // values[n] = what read (line, clampedDelay) gives after n more writes.
    // Only for a delay above count (every read then comes from samples
    // written before the first), with count below the line's length. Where
    // the block crosses the end of a run of positions, the next run starts
    // there, as read() would start it. Returns false, reading nothing, where
    // the block would fill the line on the way; the caller then reads
    // sample by sample.
    [[gnu::always_inline]] bool readBlock (const StampedDelayLine& line, double clampedDelay, std::size_t count,
                                           float* values) noexcept
    {
        const auto size = line.samples.size();
        const auto position = line.position;

        if (count == 0 || ! (clampedDelay > static_cast<double> (count)) || count >= size
            || (! line.filled && position + count > size))
            return false;

        const auto* data = line.samples.data();
        std::size_t done = 0;
        std::size_t next = 0;

        while (done < count)
        {
            // The position the read of values[done] is taken at.
            auto at = position + done;

            if (at >= size)
                at -= size;

            if (! valid || at - runStart > runLength || size != runSize
                || std::bit_cast<std::uint64_t> (clampedDelay) != std::bit_cast<std::uint64_t> (delay))
                startRun (at, size, clampedDelay);

            const auto intoRun = at - runStart;
            const auto first = runIndex + intoRun;
            // The reads left in this run whose second sample does not wrap to index 0.
            const auto inRun = std::min (count - done, runLength - intoRun + 1);
            const auto plain = std::min (inRun, size - 1 - first);
            const auto w = weight;
            const auto u = 1.0f - w;

            if (plain > 0)
            {
                if (line.filled)
                {
                    interpolate (data + first, u, w, plain, values + done);
                }
                else
                {
                    // Before the first wrap a sample counts when it lies below
                    // the position; index and position move on together, so
                    // the test holds for the whole piece.
                    const auto a = first < at ? 1.0f : 0.0f;
                    const auto b = first + 1 < at ? 1.0f : 0.0f;

                    if (a == 1.0f && b == 1.0f)
                    {
                        interpolate (data + first, u, w, plain, values + done);
                    }
                    else
                    {
                        // Unwritten samples read as +0, exactly as the selects in sampleAt give.
                        for (std::size_t n = 0; n < plain; ++n)
                            values[done + n] = u * (a == 1.0f ? data[first + n] : 0.0f)
                                               + w * (b == 1.0f ? data[first + n + 1] : 0.0f);
                    }
                }

                done += plain;
                next = first + plain;
                continue;
            }

            // The last sample of the line, whose successor is index 0.
            const auto a = line.filled || first < at ? data[first] : 0.0f;
            const auto b = line.filled || 0 < at ? data[0] : 0.0f;
            values[done] = u * a + w * b;
            ++done;
            next = 0;
        }

        // The next block reads on from here.
        StampedDelayLine::prefetchBlock (data, next, size);
        return true;
    }

private:
    [[gnu::always_inline]] static void interpolate (const float* data, float u, float w, std::size_t count,
                                                    float* values) noexcept
    {
        for (std::size_t n = 0; n < count; ++n)
            values[n] = u * data[n] + w * data[n + 1];
    }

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
