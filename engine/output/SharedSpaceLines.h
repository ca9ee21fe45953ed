#pragma once

#include "engine/layer/StampedDelayLine.h"
#include "engine/output/StageMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// Delay-line reads, glides and signal pieces shared by the shared space's
// room, hall, echo and sends.
namespace zunor::space
{
// The longest piece a run is worked in; longer runs go in pieces.
inline constexpr std::size_t runPieceFrames = 64;

// One signal through a piece of a run, left and right.
using PieceSignal = std::array<std::array<float, runPieceFrames>, 2>;

inline std::size_t lineSlots (double seconds, double sampleRate) noexcept
{
    return std::max<std::size_t> (4, static_cast<std::size_t> (seconds * sampleRate) + 4);
}

// Keeps decaying feedback from turning denormal once the input stops.
inline float flushed (float x) noexcept
{
    return std::abs (x) < static_cast<float> (stage::flushThreshold) ? 0.0f : x;
}

// One step of the shared space's 20 ms glides.
inline float glide (float value, float target, float pole) noexcept
{
    return (value - target) * pole + target;
}

inline float finiteOr (float x, float fallback) noexcept
{
    return std::isfinite (x) ? x : fallback;
}

// line.read (delay) for a delay that mostly holds still.
inline float readSteady (SteadyDelayRead& read, const StampedDelayLine& line, double delay) noexcept
{
    return line.length() < 4 ? 0.0f : read.read (line, line.clampDelay (delay));
}

// line.processAllpass (x, delay, gain) with the read kept as above.
inline float allpassSteady (SteadyDelayRead& read, StampedDelayLine& line, float x, double delay, float gain) noexcept
{
    const auto v = readSteady (read, line, delay) - gain * x;
    line.write (x + gain * v);
    return v;
}

// The same reads as readSteady for a delay clampDelay gave, on a line of four
// samples or more, into values[0 .. count), all taken before any of their
// writes. Where the piece crosses the end of one of the steady read's runs,
// each read is taken ahead one by one: the same values, and the steady read
// simply starts its next run when next asked. False, reading nothing, when
// the delay is not longer than the piece or the piece would wrap the line.
inline bool readClampedPiece (SteadyDelayRead& read, const StampedDelayLine& line, double clampedDelay,
                              std::size_t count, float* values) noexcept
{
    if (read.readBlock (line, clampedDelay, count, values))
        return true;

    if (! (clampedDelay > static_cast<double> (count)) || count >= line.length()
        || (! line.filled && line.position + count > line.length()))
        return false;

    for (std::size_t n = 0; n < count; ++n)
        values[n] = line.readClampedAhead (n, clampedDelay);

    return true;
}

// values[n] = the steady read of `line` at `delay` after n writes, for
// frames begin .. end, as readClampedPiece takes them.
inline bool readPiece (SteadyDelayRead& read, const StampedDelayLine& line, double delay, std::size_t begin,
                       std::size_t end, float* values) noexcept
{
    return line.length() >= 4 && readClampedPiece (read, line, line.clampDelay (delay), end - begin, values + begin);
}
} // namespace zunor::space
