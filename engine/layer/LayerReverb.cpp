/*
 * Turns each stereo input sample into wet reverb by way of a predelay, allpass diffusers and a
 * feedback network of delay lines, ending in a low cut and a width stage. process glides the
 * layer's settings, refreshes what depends on them, reads all delay lines, computes the sample and
 * only then writes the lines. Costly values such as lengths, gains, tap delays and oscillator
 * sines are kept with the inputs they were made for and rebuilt when those change. prepare has to
 * size the lines before process gives sound, and reset drops the kept values so that the next
 * sample starts afresh.
 */
#include "engine/layer/LayerReverb.h"

#include "engine/layer/LayerReverbParts.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
using namespace reverbDetail;

void LayerReverb::prepare (double sampleRate)
{
    fs = sampleRate;
    // A 5 ms time constant: at 48000 Hz the factor is exp(-1/240), about 0.9958.
    smootherFactor = static_cast<float> (std::exp (-1.0 / (0.005 * fs)));

    for (auto& line : predelayLines)
        line.prepare (lineLength (predelaySeconds, fs));

    for (auto& line : diffuserLines)
        line.prepare (lineLength (diffuserLineSeconds, fs));

    // lineLength adds four samples to the time asked for, so one second at 48000 Hz requests
    // 48004.
    for (auto& line : networkLines)
        line.prepare (lineLength (networkLineSeconds, fs));

    // The sine and cosine of each oscillator's turn per sample, which turnMotion uses between its
    // exact points.
    for (size_t j = 0; j < numLines; ++j)
    {
        motionStepSin[j] = std::sin (motionRates[j] / fs);
        motionStepCos[j] = std::cos (motionRates[j] / fs);
    }

    // Has to follow a rate change: the diffuser and tap delays contain fs, but their checks
    // compare only the settings, so the valid flags must fall.
    reset();
}

void LayerReverb::reset() noexcept
{
    for (auto& line : predelayLines)
        line.clear();

    for (auto& line : diffuserLines)
        line.clear();

    for (auto& line : networkLines)
        line.clear();

    lengths.fill (0.0);
    clampedLengths.fill (0.0);
    gains.fill (0.0f);
    dampingCoefficient = 0.0f;
    lowCutPole = 0.0f;
    dampingStates.fill (0.0f);
    lowCutInput.fill (0.0f);
    lowCutOutput.fill (0.0f);

    // These zeros are never glided from, since firstSample makes process load the layer's values
    // directly.
    scale = diffusion = motion = early = width = style = 0.0f;
    refreshedSize = refreshedDecay = refreshedDamping = refreshedLowCut = refreshedScale = refreshedStyle = 0.0f;
    diffuserScaleValid = false;
    earlyTapsValid = false;
    motionValid = false;

    for (auto& read : predelayReads)
        read.forget();

    for (auto& read : diffuserReads)
        read.forget();

    for (auto& read : networkReads)
        read.forget();

    for (auto& read : earlyReads)
        read.forget();

    firstSample = true;
}

void LayerReverb::refreshNetwork (float size, float decay, float damping, float lowCutHz) noexcept
{
    const auto s = static_cast<double> (style);
    // The smoothed style may lie between two rows, which are then blended. Style 2.25 takes row 2
    // plus a quarter of the way to row 3, so the first line gets 1.12 - 0.04 = 1.08. At 6 both
    // indices name the last row.
    const auto f = std::clamp (static_cast<int> (s), 0, 6);
    const auto f2 = std::min (f + 1, 6);
    const auto fraction = s - static_cast<double> (f);
    const auto w = (1.5 * static_cast<double> (size) + 0.65) * static_cast<double> (scale);

    for (size_t j = 0; j < numLines; ++j)
    {
        const auto a = styleMultipliers[(size_t) f][j];
        const auto b = styleMultipliers[(size_t) f2][j];
        const auto multiplier = a + (b - a) * fraction;

        // At 48000 Hz with size 0.5, scale 1 and style 0, w is 1.4 and the first line is 1.4 *
        // 0.0297 * 48000 = 1995.84 samples long.
        lengths[j] = w * lineBaseSeconds[j] * multiplier * fs;
        clampedLengths[j] = networkLines[j].clampDelay (lengths[j]);
        // The constant is ln(1000), so each line's loss matches its length and the tail falls 60
        // dB in decay seconds. With a decay of 2 s, the 1995.84-sample line gets about 0.866 per
        // pass.
        gains[j] = static_cast<float> (std::exp (-6.90775527898 * lengths[j] / (static_cast<double> (decay) * fs)));
    }

    // The damping moves the lowpass cutoff exponentially, from 18000 Hz at 0 to 630 Hz at 1. A
    // coefficient near 1 lets the line through almost unfiltered.
    dampingCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * 18000.0 * std::pow (0.035, static_cast<double> (damping)) / fs));
    lowCutPole = static_cast<float> (std::exp (-twoPi * static_cast<double> (lowCutHz) / fs));

    refreshedSize = size;
    refreshedDecay = decay;
    refreshedDamping = damping;
    refreshedLowCut = lowCutHz;
    refreshedScale = scale;
    refreshedStyle = style;
}

void LayerReverb::refreshDiffuserDelays() noexcept
{
    // The root and the diffuser delays only move while the scale glides.
    if (scale != diffuserScaleFor || ! diffuserScaleValid)
    {
        diffuserScaleFor = scale;
        // The root makes the diffusers stretch less than the network, whose lengths follow the
        // scale directly: scale 4 only doubles these delays.
        diffuserScale = fs * std::sqrt (static_cast<double> (scale));
        diffuserScaleValid = true;

        for (size_t c = 0; c < 2; ++c)
        {
            // Slightly longer delays on the right keep the channels from smearing alike: 225.6
            // samples against about 233.9 for the first stage at 48000 Hz and scale 1.
            const auto channelScale = c == 1 ? 1.037 : 1.0;

            for (size_t stage = 0; stage < numDiffusers; ++stage)
            {
                const auto& line = diffuserLines[c * numDiffusers + stage];
                diffuserDelays[c * numDiffusers + stage] = line.clampDelay (diffuserSeconds[stage] * diffuserScale * channelScale);
            }
        }
    }
}

void LayerReverb::refreshEarlyTaps (float predelayMs) noexcept
{
    // The taps only move with the predelay, the style and the scale.
    if (! earlyTapsValid || bitsOf (predelayMs) != earlyTapsFor[0] || bitsOf (style) != earlyTapsFor[1]
        || bitsOf (scale) != earlyTapsFor[2])
    {
        const auto predelay = static_cast<double> (predelayMs) * 0.001;
        // Stretches the tap pattern but not the predelay. With 20 ms, style 5 and scale 1, the
        // second left tap lies at 0.020 + 0.0227 * 1.4 = 0.05178 s.
        const auto tapSpacing = (0.08 * static_cast<double> (style) + 1.0) * static_cast<double> (scale);

        for (size_t c = 0; c < 2; ++c)
            for (size_t j = 0; j < earlyTapCount; ++j)
                earlyTapDelays[c * earlyTapCount + j] = predelayLines[c].clampDelay ((predelay + earlyTapOffsets[c][j] * tapSpacing) * fs);

        earlyTapsFor = { bitsOf (predelayMs), bitsOf (style), bitsOf (scale) };
        earlyTapsValid = true;
    }
}

std::array<float, 2> LayerReverb::earlyReflections (float predelayMs) noexcept
{
    refreshEarlyTaps (predelayMs);
    std::array<float, 2> reflections {};

    for (size_t c = 0; c < 2; ++c)
    {
        std::array<float, earlyTapCount> taps;
        // All taps of a channel read its one predelay line, hence the line step of 0 where
        // readSteady passes 1.
        readSteadyLines<earlyTapCount> (earlyReads.data() + c * earlyTapCount, &predelayLines[c], 0,
                                        earlyTapDelays.data() + c * earlyTapCount, taps.data());
        auto sum = 0.0f;

        for (size_t j = 0; j < earlyTapCount; ++j)
            sum += earlyTapGains[j] * taps[j];

        reflections[c] = sum;
    }

    return reflections;
}

void LayerReverb::turnMotion (std::uint64_t sampleCounter) noexcept
{
    // Exact sines every 32 samples (and after any jump in the count); in
    // between each line's oscillator turns by its per-sample angle.
    if (! motionValid || sampleCounter != motionCounter + 1 || sampleCounter % 32 == 0)
    {
        // Working from the absolute count clears the rounding error the turns gather, and gives
        // the same phase whenever the motion is switched on.
        const auto seconds = static_cast<double> (sampleCounter) / fs;

        for (size_t j = 0; j < numLines; ++j)
        {
            const auto angle = seconds * motionRates[j] + motionPhases[j];
            motionSin[j] = std::sin (angle);
            motionCos[j] = std::cos (angle);
        }

        motionValid = true;
    }
    else
    {
        for (size_t j = 0; j < numLines; ++j)
        {
            // The new sine waits in s because the cosine's turn still needs the old one.
            const auto s = motionSin[j] * motionStepCos[j] + motionCos[j] * motionStepSin[j];
            motionCos[j] = motionCos[j] * motionStepCos[j] - motionSin[j] * motionStepSin[j];
            motionSin[j] = s;
        }
    }

    // process skips this call while the motion is zero, so the count falls behind and the next
    // call starts from exact sines.
    motionCounter = sampleCounter;
}

void LayerReverb::process (float* out, const float* input, const LayerSettings& layer,
                           float size, float decay, float damping, float lowCutHz, float predelayMs,
                           std::uint64_t sampleCounter) noexcept
{
    // As a float the style glides too, so a change from 0 to 6 passes through the rows between.
    const auto targetStyle = static_cast<float> (layer.reverbStyle);

    if (firstSample)
    {
        scale = layer.reverbScale;
        diffusion = layer.reverbDiffusion;
        motion = layer.reverbMotion;
        early = layer.reverbEarly;
        width = layer.reverbWidth;
        style = targetStyle;
        refreshNetwork (size, decay, damping, lowCutHz);
        firstSample = false;
    }
    else
    {
        scale = smooth (scale, layer.reverbScale, smootherFactor);
        diffusion = smooth (diffusion, layer.reverbDiffusion, smootherFactor);
        motion = smooth (motion, layer.reverbMotion, smootherFactor);
        early = smooth (early, layer.reverbEarly, smootherFactor);
        width = smooth (width, layer.reverbWidth, smootherFactor);
        style = smooth (style, targetStyle, smootherFactor);

        // smooth snaps to a target once close, so these comparisons settle and a resting reverb
        // skips the exponentials.
        if (sampleCounter % 32 == 0
            && (size != refreshedSize || decay != refreshedDecay || damping != refreshedDamping
                || lowCutHz != refreshedLowCut || scale != refreshedScale || style != refreshedStyle))
            refreshNetwork (size, decay, damping, lowCutHz);
    }

    const auto predelay = static_cast<double> (predelayMs) * 0.001;
    const auto predelaySamples = predelay * fs;
    refreshDiffuserDelays();

    // The lines are sized in prepare; before it nothing is read or written.
    if (networkLines[0].length() < 4)
    {
        out[0] = out[1] = 0.0f;
        return;
    }

    // Every read of the sample first: each comes before its own line's write
    // and none depends on another.
    const auto predelayDelay = predelayLines[0].clampDelay (predelaySamples);
    const std::array<double, 2> predelayDelays { predelayDelay, predelayDelay };
    std::array<float, 2> predelayed;
    std::array<float, 2 * numDiffusers> diffuserOutputs;
    std::array<float, numLines> outputs;
    readSteady (predelayReads, predelayLines, predelayDelays, predelayed);
    readSteady (diffuserReads, diffuserLines, diffuserDelays, diffuserOutputs);

    std::array<float, 2> earlySignal {};

    // The predelay lines are written even while this is skipped, so reflections turned up later
    // find their history in place.
    if (early != 0.0f)
        earlySignal = earlyReflections (predelayMs);

    // The swing to either side in samples: 0.65 ms at full motion, or 31.2 samples at 48000 Hz.
    const auto motionDepth = static_cast<double> (motion) * fs * 0.00065;

    if (motion != 0.0f)
    {
        turnMotion (sampleCounter);

        // The clamp comes after the swing is added, since the swing can carry a length past the
        // line's limits.
        for (size_t j = 0; j < numLines; ++j)
            outputs[j] = networkLines[j].readClamped (networkLines[j].clampDelay (lengths[j] + motionDepth * motionSin[j]));
    }
    else
    {
        readSteady (networkReads, networkLines, clampedLengths, outputs);
    }

    std::array<float, 2> diffused {};
    std::array<float, 2> predelayWrites {};
    std::array<float, 2 * numDiffusers> diffuserWrites {};

    for (size_t c = 0; c < 2; ++c)
    {
        const auto x = finiteOrZero (input[c]);
        // The lines are read before this sample is written, so a predelay of practically zero has
        // to take the input itself.
        auto v = predelayMs <= 0.001f ? x : predelayed[c];
        predelayWrites[c] = x;

        // The diffusers' allpasses, their reads taken above.
        for (size_t stage = 0; stage < numDiffusers; ++stage)
        {
            const auto k = c * numDiffusers + stage;
            // The same coefficient feeds forward and back, which makes an allpass. With diffusion
            // 0.5 and an empty line, an input of 1 gives -0.5 and stores 0.75; with diffusion 0
            // the stage is a plain delay.
            const auto y = diffuserOutputs[k] - diffusion * v;
            diffuserWrites[k] = v + diffusion * y;
            v = y;
        }

        diffused[c] = v;
    }

    writeGroup (predelayLines, predelayWrites);
    writeGroup (diffuserLines, diffuserWrites);

    std::array<float, numLines> feeds;
    // Taking a quarter of the sum from each of eight lines is a reflection that keeps their
    // energy, so the tail fades through the gains and the damping. Feeds are limited to +-16
    // before they are written.
    const auto y = stepNetwork (outputs.data(), diffused[0], diffused[1], dampingStates, dampingCoefficient, gains, feeds.data());
    writeGroup (networkLines, feeds);

    std::array<float, 2> wet {};

    for (size_t c = 0; c < 2; ++c)
    {
        // A one-pole highpass on the change of the input: a constant level dies away, and a pole
        // nearer 1 cuts lower.
        const auto h = (y[c] + lowCutOutput[c] - lowCutInput[c]) * lowCutPole;
        lowCutOutput[c] = h;
        lowCutInput[c] = y[c];
        // The early reflections join here and so bypass the diffusers, the network and the low
        // cut.
        wet[c] = earlySignal[c] * early + h;
    }

    // Width 1 returns the channels as they are and 0 makes them equal. At 0.5, wet values of 1 and
    // 0 become 0.75 and 0.25.
    const auto side = (wet[0] - wet[1]) * 0.5f * width;
    const auto mid = (wet[0] + wet[1]) * 0.5f;
    out[0] = mid + side;
    out[1] = mid - side;
}
} // namespace zunor
