#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/ShepardVoiceShared.h"
#include "engine/vedazar/VoiceKernels.h"

#include "engine/layer/InlineMath.h"

#include <array>
#include <cmath>
#include <cstddef>

// The pitches of a settled run's frames, worked out a stretch of frames ahead
// of them: each frame's glided pitch, the jitter of its density curve, its
// travel's fraction, base frequency and phase step.
namespace zunor
{
namespace
{
    using voice::wrapCircle;
    using voiceTone::finiteOr;
    using voiceTone::keptStep;
} // namespace

void ShepardVoice::workOutPitches (const RunSetup& shared,
                                   const float* cyclePositions,
                                   const float* pitchTargets,
                                   const double* forcedPositions,
                                   std::size_t frames,
                                   PitchesAhead& ahead) noexcept
{
    // Each step as renderFrame takes it, but pass by pass over the frames:
    // the divisions and the exp2 of one frame no longer wait on the last's.
    const auto fs = sampleRate;
    const auto c = smoothingCoefficient;
    const auto& tone = toneSmoothed;
    std::array<float, pitchesAheadLimit> layerPitch;

    // The cursors only remember where they last found a segment, so each
    // curve may be read for all the frames before the other.
    for (std::size_t k = 0; k < frames; ++k)
    {
        layerPitch[k] = 0.0f;

        if (shared.pitchCurve != nullptr)
        {
            const auto v = pitchCurveCursor.evaluate (*shared.pitchCurve, cyclePositions[k]);
            layerPitch[k] = finiteOr (shared.pitchBase + v * shared.rise, 0.0f);
        }
    }

    for (std::size_t k = 0; k < frames; ++k)
    {
        ahead.jitter[k] = 0.55f;

        if (shared.densityCurve != nullptr)
        {
            const auto d = densityCurveCursor.evaluate (*shared.densityCurve, cyclePositions[k]);
            ahead.jitter[k] = finiteOr ((0.85f * d + 0.15f) * shared.density, 0.55f);
        }
    }

    // The glide and the travel carry from frame to frame. The settled
    // tone's travel step holds for all of them.
    const auto travel = keptStep (travelStep, tone.direction, tone.speed, [&] { return tone.direction / (tone.speed * fs); });
    auto smoothed = pitchSmoothed;
    auto at = position;

    for (std::size_t k = 0; k < frames; ++k)
    {
        smoothed += (layerPitch[k] + pitchTargets[k] - smoothed) * c;

        if (! std::isfinite (smoothed))
            smoothed = 0.0f;

        ahead.pitch[k] = smoothed;
        const auto forcedAt = forcedPositions[k];
        const auto forced = forcedAt >= 0.0 && std::isfinite (forcedAt);

        if (forced)
            at = wrapCircle (forcedAt);

        // floorOf: std::floor's value, in a shorter form for the travel's
        // places on the circle.
        ahead.fraction[k] = at - floorOf (at);

        if (! forced)
            at = wrapCircle (at + travel);
    }

    for (std::size_t k = 0; k < frames; ++k)
        ahead.baseFrequency[k] = static_cast<double> (ahead.pitch[k]) / 12.0 + ahead.fraction[k];

    for (std::size_t k = 0; k < frames; ++k)
        ahead.baseFrequency[k] = 2.0 * std::exp2 (ahead.baseFrequency[k]);

    for (std::size_t k = 0; k < frames; ++k)
        ahead.baseStep[k] = ahead.baseFrequency[k] / fs;
}
} // namespace zunor
