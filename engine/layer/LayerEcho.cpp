#include "engine/layer/LayerEffects.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zunor
{
namespace
{
// The frames processEchoRun reads in one go.
constexpr int echoPiece = 64;

// The clamped delay of one channel for a frame's details.
double echoDelay (const LayerProcessor& p, int channel, float timeMs, float spread) noexcept
{
    return p.echoLines[static_cast<std::size_t> (channel)].clampDelay (echoDelaySeconds (channel, timeMs, spread) * p.fs);
}

// One frame as the chain's per-frame use takes it.
void echoFrame (LayerProcessor& p, float* pair, const EchoFrames& e, int f) noexcept
{
    if (e.refreshes[f])
        scheduleEchoToneCoefficient (p, e.tonesHz[f]);

    EchoParameters echo;
    echo.amount = e.amounts[f];
    echo.timeMs = e.timesMs[f];
    echo.spread = e.spreads[f];
    echo.regen = e.regens[f];
    echo.duck = e.ducks[f];
    p.levelEnvelope = e.levelEnvelopes[f];
    pair[0] = processEcho (p, 0, pair[0], echo, e.trimLefts[f]);
    pair[1] = processEcho (p, 1, pair[1], echo, e.trimRights[f]);
}

// The taps of both channels for up to echoPiece frames as blocks, where
// every frame that plays reads at one delay per channel and all of them
// come from samples written before the piece. `plays` tells whether any
// frame plays: only then are the taps read.
bool readTaps (LayerProcessor& p, const EchoFrames& e, int frames, std::array<float, echoPiece>* taps, bool& plays) noexcept
{
    double delays[2] {};
    auto any = false;
    // The details the delays were last worked out for: frames with the same
    // bits have the same delays.
    std::uint32_t timeBits = 0, spreadBits = 0;

    for (int f = 0; f < frames; ++f)
    {
        if (! (e.amounts[f] > effectThreshold))
            continue;

        const auto time = std::bit_cast<std::uint32_t> (e.timesMs[f]);
        const auto spread = std::bit_cast<std::uint32_t> (e.spreads[f]);

        if (any && time == timeBits && spread == spreadBits)
            continue;

        for (int c = 0; c < 2; ++c)
        {
            const auto d = echoDelay (p, c, e.timesMs[f], e.spreads[f]);

            if (! any)
                delays[c] = d;
            else if (std::bit_cast<std::uint64_t> (d) != std::bit_cast<std::uint64_t> (delays[c]))
                return false;
        }

        any = true;
        timeBits = time;
        spreadBits = spread;
    }

    plays = any;

    if (! any)
        return true;

    for (std::size_t c = 0; c < 2; ++c)
        if (p.echoLines[c].length() < 4
            || ! p.echoReads[c].readBlock (p.echoLines[c], delays[c], static_cast<std::size_t> (frames), taps[c].data()))
            return false;

    return true;
}

void echoPieceRun (LayerProcessor& p, float* pairs, const EchoFrames& e, int frames) noexcept
{
    std::array<float, echoPiece> taps[2];
    auto plays = false;

    if (! readTaps (p, e, frames, taps, plays))
    {
        for (int f = 0; f < frames; ++f)
            echoFrame (p, pairs + 2 * f, e, f);

        return;
    }

    // First the tone and the line's input, which run on from frame to
    // frame, then the wet mix, which depends on nothing before and takes
    // the frames side by side.
    std::array<float, echoPiece> writes[2];
    auto tone = p.echoToneState;

    for (int f = 0; f < frames; ++f)
    {
        if (e.refreshes[f])
            scheduleEchoToneCoefficient (p, e.tonesHz[f]);

        const auto* pair = pairs + 2 * f;
        const auto n = static_cast<std::size_t> (f);
        const auto amount = e.amounts[f];

        if (! (amount > effectThreshold))
        {
            writes[0][n] = pair[0];
            writes[1][n] = pair[1];
            tone = {};
            continue;
        }

        if (p.echoToneCoefficientPending)
            updateEchoToneCoefficient (p, p.pendingEchoToneHz);

        const auto coefficient = p.echoToneCoefficient;
        const auto fb = echoFeedback (amount, e.regens[f]);

        for (std::size_t c = 0; c < 2; ++c)
        {
            tone[c] += (taps[c][n] - tone[c]) * coefficient;
            writes[c][n] = std::clamp (fb * tone[c] + pair[c], -8.0f, 8.0f);
        }
    }

    // Where no frame plays the taps were not read and nothing is mixed in.
    int f = plays ? 0 : frames;

#if defined(__SSE2__)
    // Two frames at a time, left and right of each side by side.
    for (; f + 1 < frames; f += 2)
    {
        auto* pair = pairs + 2 * f;
        const auto n = static_cast<std::size_t> (f);
        const auto pairOf = [f] (const float* values) { return _mm_set_ps (values[f + 1], values[f + 1], values[f], values[f]); };
        const auto amount = pairOf (e.amounts);
        const auto duck = _mm_div_ps (_mm_set1_ps (1.0f), _mm_add_ps (_mm_mul_ps (_mm_mul_ps (pairOf (e.levelEnvelopes), pairOf (e.ducks)),
                                                                                  _mm_set1_ps (12.0f)),
                                                                       _mm_set1_ps (1.0f)));
        const auto tap = _mm_set_ps (taps[1][n + 1], taps[0][n + 1], taps[1][n], taps[0][n]);
        const auto trims = _mm_set_ps (e.trimRights[f + 1], e.trimLefts[f + 1], e.trimRights[f], e.trimLefts[f]);
        const auto wet = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (amount, tap), _mm_set1_ps (0.45f)), duck);
        const auto x = _mm_loadu_ps (pair);
        const auto out = _mm_add_ps (x, _mm_mul_ps (trims, wet));
        const auto playing = _mm_cmpgt_ps (amount, _mm_set1_ps (effectThreshold));
        _mm_storeu_ps (pair, _mm_or_ps (_mm_and_ps (playing, out), _mm_andnot_ps (playing, x)));
    }
#endif

    for (; f < frames; ++f)
    {
        const auto amount = e.amounts[f];

        if (! (amount > effectThreshold))
            continue;

        auto* pair = pairs + 2 * f;
        const auto n = static_cast<std::size_t> (f);
        const auto duck = 1.0f / (e.levelEnvelopes[f] * e.ducks[f] * 12.0f + 1.0f);
        pair[0] += e.trimLefts[f] * (amount * taps[0][n] * 0.45f * duck);
        pair[1] += e.trimRights[f] * (amount * taps[1][n] * 0.45f * duck);
    }

    p.echoToneState = tone;
    p.levelEnvelope = e.levelEnvelopes[frames - 1];

    for (std::size_t c = 0; c < 2; ++c)
        p.echoLines[c].writeBlock (writes[c].data(), static_cast<std::size_t> (frames));
}
} // namespace

void processEchoRun (LayerProcessor& p, float* pairs, const EchoFrames& echo, int frames) noexcept
{
    for (int first = 0; first < frames; first += echoPiece)
    {
        const auto at = [first] (const auto* values) { return values + first; };
        const EchoFrames piece { at (echo.amounts), at (echo.timesMs), at (echo.spreads), at (echo.regens), at (echo.ducks),
                                 at (echo.levelEnvelopes), at (echo.trimLefts), at (echo.trimRights), at (echo.refreshes),
                                 at (echo.tonesHz) };
        echoPieceRun (p, pairs + 2 * first, piece, std::min (echoPiece, frames - first));
    }
}
} // namespace zunor
