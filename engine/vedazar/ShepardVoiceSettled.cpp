#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/ShepardVoiceShared.h"
#include "engine/vedazar/VoiceKernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

// A settled run's plainest frames: untextured, additive, their sums put off
// with harmonics that hold still, the travel free. Frame after frame only
// the travel, the motion, the gain ramps and the phases move, so what
// renderFrame checks and works out again for every frame is settled once
// for all of them here.
namespace zunor
{
namespace
{
    using voice::circleOctaves;
    using voice::ComponentDoubles;
    using voice::wrapCircle;
    using voice::wrapPhase;
    using voiceFrame::voiceGain;
    using voiceTone::keptStep;
} // namespace

bool ShepardVoice::settledFramesFit (const RunSetup& shared) const noexcept
{
    const auto targetTimbre = shared.targetTimbre;
    const auto timbreZero = targetTimbre == 0 && toneSmoothed.timbre == 0;

    // A window centre that is not what centreOctave was made from (or not
    // finite) is made again by renderFrame.
    return toneSettled && shared.texture == nullptr && targetTimbre < 6 && ! shared.tableHarmonics
           && ! shared.perSampleGains && keptHarmonicsValid && keptTimbreZero == timbreZero
           && toneSmoothed.centre == centreCache;
}

std::size_t ShepardVoice::renderSettledFrames (const RunSetup& shared,
                                               const double* forcedPositions,
                                               std::array<float, 2>* outputs,
                                               std::size_t frames,
                                               const PitchesAhead& ahead,
                                               std::size_t aheadAt) noexcept
{
    auto& tone = toneSmoothed;
    const auto fs = sampleRate;
    const auto wide = shared.wide;
    const auto halfWidth = static_cast<double> (tone.range) * 0.5;
    const auto openWindow = halfWidth <= 0.0 ? 0u : ~0u;
    const auto travel = keptStep (travelStep, tone.direction, tone.speed, [&] { return tone.direction / (tone.speed * fs); });
    const auto motionOnward = keptStep (motionStep, tone.motionPeriod, 0.0f, [&] { return 1.0 / (tone.motionPeriod * fs); });
    const auto fadeStep = releasing ? fadeOutStep : fadeInStep;

    std::size_t done = 0;

    for (; done < frames; ++done)
    {
        const auto forcedAt = forcedPositions[done];

        if (forcedAt >= 0.0 && std::isfinite (forcedAt))
            break;

        const auto at = aheadAt + done;
        const auto slot = deferred.frames;
        const auto onCircle = position >= 0.0 && position < circleOctaves;
        ComponentDoubles circlePosition;
        ComponentDoubles offset;
        ComponentDoubles ratio;
        const auto inside = voiceFrame::placeComponents (circlePosition, offset, ratio, position, centreOctave, halfWidth,
                                                         onCircle, wide)
                            & openWindow;

        // The ramped gains and the components go straight to where the frame is kept.
        auto& window = deferred.window[slot];
        const GainPlace now { position, motionPhase, centreOctave, halfWidth, tone.spread, tone.motion, false };
        auto loudness = 0.0f;
        rampGains (window, deferred.left[slot], deferred.right[slot], loudness, inside, circlePosition, ratio, now, travel,
                   false, wide);

        ComponentDoubles frequency;
        ComponentDoubles phaseBefore;
        voiceFrame::advanceComponents (frequency, componentPhase, phaseBefore.data(), circlePosition, ahead.fraction[at],
                                       ahead.baseFrequency[at], ahead.baseStep[at], onCircle, wide);

        const auto soundingMask = voiceFrame::aboveSilence (window) & inside;
        fade = std::clamp (fade + fadeStep, 0.0f, 1.0f);
        deferFrame (soundingMask, phaseBefore, frequency, false, fade * voiceGain * loudness,
                    outputs[done]);

        position = wrapCircle (position + travel);
        motionPhase = wrapPhase (motionPhase + motionOnward);
        timeSeconds += inverseRate;

        if (deferred.frames == deferredFrameLimit)
            finishDeferredFrames (wide, false);
    }

    // What the frames leave behind that others read.
    if (done > 0)
    {
        pitchSmoothed = ahead.pitch[aheadAt + done - 1];
        hasPreviousPosition = true;

        if (shared.targetTimbre != 0)
            tone.timbre = shared.targetTimbre;
    }

    return done;
}
} // namespace zunor
