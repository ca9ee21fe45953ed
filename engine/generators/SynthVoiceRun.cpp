/*
 * Computes a run of oversampled synth steps pass by pass, each pass filling arrays that the later
 * ones read. Per-step controls lead to pitches, drift ratios, frequencies, phases, two oscillator
 * banks and a stereo mix, which pushRun takes to the outputs. Phases, drift state and the step
 * count belong to the generator, so one run continues where the last ended.
 */
#include "engine/generators/SynthVoice.h"

#include <algorithm>
#include <bit>
#include <cmath>

// VoiceGenerator::stepRun: the passes of step, each over a whole run of
// steps before the next, so that the steps' arithmetic overlaps.
namespace zunor
{
namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;
constexpr std::size_t runSteps = VoiceGenerator::runLength;

// What each step of a run works out before its voices.
struct RunLanes
{
    std::array<double, runSteps> follows;
    std::array<VoicePitch, runSteps> pitches;
    std::array<double, runSteps> widths;
    std::array<double, runSteps> tableMorphs;
    std::array<double, runSteps> fms;
    std::array<double, runSteps> mixBs;
    std::array<double, runSteps> depths;
    // Filled only while drift is on; otherwise the frequencies come from the section's still
    // ratios.
    std::array<VoiceRatios, runSteps> ratios;
    std::array<VoiceFrequencies, runSteps> frequencies;
    std::array<VoiceLanes, runSteps> phasesA;
    std::array<VoiceLanes, runSteps> phasesB;
    std::array<VoiceLanes, runSteps> a;
    std::array<VoiceLanes, runSteps> b;
    std::array<std::pair<double, double>, runSteps> pairs;
};
} // namespace

void VoiceGenerator::stepRun (const SynthSettings& synth, const double* pitches, const float* curves, int steps,
                              TriangleForm triangle, std::uint64_t outputSteps, std::pair<float, float>* outputs) noexcept
{
    // Steps beyond runLength are dropped, since the arrays hold no more, and a negative count
    // becomes 0 before the unsigned cast could wrap it.
    const auto n = static_cast<std::size_t> (std::clamp (steps, 0, runLength));

    if (n == 0)
        return;

    const auto rate = sampleRate;
    const auto oversampledRate = 2.0 * rate;
    const auto motionBuild = static_cast<double> (synth.motionBuild);
    const auto morph = static_cast<double> (synth.morph);
    const auto pulseWidth = static_cast<double> (synth.pulseWidth);
    const auto& values = sectionValues (synth);
    const auto count = static_cast<std::size_t> (values.voices);
    const auto form = fastestVoiceBankForm();
    const auto drifting = synth.drift > 0.0f;
    RunLanes run;

    for (std::size_t k = 0; k < n; ++k)
    {
        const auto curve = static_cast<double> (curves[k]);
        // A blend from 1 to the curve: motionBuild 0.25 with a curve of 0.4 gives 0.1 + 0.75 =
        // 0.85.
        const auto follow = motionBuild * curve + (1.0 - motionBuild);
        const auto tone = morph * curve + (1.0 - morph);
        run.follows[k] = follow;
        auto width = pulseWidth;

        if (synth.pwm > 0.0f)
        {
            // Time comes from the running count, so the sine goes on unbroken across runs.
            const auto t = static_cast<double> (oversampledCount + k) / oversampledRate;
            width = std::clamp (std::sin (twoPi * synth.textureRate * t) * synth.pwm * follow + pulseWidth, 0.05, 0.95);
        }

        run.widths[k] = width;
        // Takes the unmodulated pulse width, mapping 0.1..0.9 onto 0..1: a width of 0.3 gives 0.25
        // of the tone.
        run.tableMorphs[k] = tone * std::clamp ((pulseWidth - 0.1) / 0.8, 0.0, 1.0);
        run.fms[k] = synth.fm * tone;
        run.mixBs[k] = synth.blend * tone;
        run.depths[k] = synth.drift * follow;
    }

    stepPitches (synth, pitches, run.follows.data(), n, values, run.pitches.data());

    if (drifting)
    {
        // Stretches between the steps that anchor the sines afresh.
        for (std::size_t k = 0; k < n;)
        {
            const auto stepCount = oversampledCount + k;
            anchorDrift (synth, values.voices, oversampledRate, stepCount);
            // Steps left before the next anchor is due. anchorDrift must leave the anchor fewer
            // than driftAnchorSteps behind, or length would be 0 and k would stand still.
            const auto anchored = static_cast<std::size_t> (driftAnchorSteps - (stepCount - drift.anchoredAt));
            const auto length = std::min (n - k, anchored);
            driftingRatioRun (values.detuneSemitones, run.depths.data() + k, drift.lanes, count, run.ratios.data() + k, length, form);
            k += length;
        }
    }
    else
    {
        // The drift lanes don't advance while drift is off, so they must not pass for current when
        // it returns.
        drift.valid = false;
    }

    const VoiceRates rates { 0.475 * rate, 0.055 * rate, 0.48 * rate, oversampledRate };
    // A stride of 0 makes every step read the one still set; 1 walks through the run's own ratios.
    voiceFrequencyRun (drifting ? run.ratios.data() : &values.still, drifting ? 1 : 0, run.pitches.data(), values.tuneRatio,
                       rates, count, run.frequencies.data(), n, form);
    // The frequencies a later step would reuse are those of this run's last step.
    held.valid = false;

    const auto* f = run.frequencies.data();
    phaseRun (phaseA, phaseB, f, run.phasesA.data(), run.phasesB.data(), n, form);

    // Zeroed first, so that whatever a bank leaves unwritten reads as silence in the mix.
    for (std::size_t k = 0; k < n; ++k)
        run.a[k] = run.b[k] = VoiceLanes {};

    oscillatorBankRun (synth.waveA, run.phasesA.data(), f, VoiceOscillator::a, run.widths.data(), run.tableMorphs.data(),
                       triangle, count, run.a.data(), n, form);
    oscillatorBankRun (synth.waveB, run.phasesB.data(), f, VoiceOscillator::b, run.widths.data(), run.tableMorphs.data(),
                       triangle, count, run.b.data(), n, form);

    const VoiceMix mix { 0.0, values.gain, &values.slotLeft, &values.slotRight };
    // Pulse width modulation marks the whole run, while FM is judged per step, as its depth
    // follows the tone.
    const auto modulated = [&] (std::size_t k) { return synth.pwm > 0.0f || run.fms[k] > 1.0e-5; };
    std::size_t at = 0;

    // Stretches of steps without pulse width modulation or FM mix as one run.
    while (at < n)
    {
        if (modulated (at))
        {
            run.pairs[at] = modulatedMix (synth, run.a[at], run.b[at], f[at], run.phasesA[at], run.phasesB[at], run.widths[at], run.fms[at],
                                         run.mixBs[at], values, oversampledRate);
            ++at;
            continue;
        }

        // Step `at` is already known to be unmodulated, so a stretch is never empty. With n = 8
        // and only steps 0 and 4 modulated, mixRun gets 1..3 and 5..7.
        auto end = at + 1;

        while (end < n && ! modulated (end))
            ++end;

        mixRun (run.a.data() + at, run.b.data() + at, f + at, run.mixBs.data() + at, mix, count, run.pairs.data() + at, end - at, form);
        at = end;
    }

    pushRun (synth, run.pairs.data(), n, outputSteps, outputs);

    // Moved on last, because the modulation times and drift anchors above count from the run's
    // first step.
    oversampledCount += n;
}
} // namespace zunor
