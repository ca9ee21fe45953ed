#include "engine/layer/LayerEffects.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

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
// come from samples written before the piece.
bool readTaps (LayerProcessor& p, const EchoFrames& e, int frames, std::array<float, echoPiece>* taps) noexcept
{
    double delays[2] {};
    auto any = false;

    for (int f = 0; f < frames; ++f)
    {
        if (! (e.amounts[f] > effectThreshold))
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
    }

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

    if (! readTaps (p, e, frames, taps))
    {
        for (int f = 0; f < frames; ++f)
            echoFrame (p, pairs + 2 * f, e, f);

        return;
    }

    std::array<float, echoPiece> writes[2];
    auto tone = p.echoToneState;

    for (int f = 0; f < frames; ++f)
    {
        if (e.refreshes[f])
            scheduleEchoToneCoefficient (p, e.tonesHz[f]);

        auto* pair = pairs + 2 * f;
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
        const auto duck = 1.0f / (e.levelEnvelopes[f] * e.ducks[f] * 12.0f + 1.0f);
        const float trims[2] { e.trimLefts[f], e.trimRights[f] };

        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto x = pair[c];
            const auto tap = taps[c][n];
            tone[c] += (tap - tone[c]) * coefficient;
            writes[c][n] = std::clamp (fb * tone[c] + x, -8.0f, 8.0f);
            const auto wet = amount * tap * 0.45f * duck;
            pair[c] = x + trims[c] * wet;
        }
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
