/*
 * Generates a layer by overlapping short-time spectra of the source material. For each frame it
 * reads a windowed stretch around a position that moves through the material, takes bin
 * magnitudes, stretches them along the bin axis for pitch, smooths them against earlier frames and
 * joins them to random phases before the inverse transform. Frames are added into the layer while
 * their window weights gather in a shared sum, and a last pass divides by it. The prepared buffers
 * must fit the texture, rate and layer length, so generate checks them first and prepares again on
 * a mismatch.
 */
#include "engine/generators/SpectralGenerator.h"

#include "engine/LayerUtilities.h"
#include "engine/generators/SpectralKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zunor
{
namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

int spectralFftOrder (float texture, double sampleRate) noexcept
{
    // A NaN texture fails both comparisons and takes order 13.
    const auto base = texture < 0.28f ? 11 : (texture < 0.72f ? 12 : 13);
    const auto rate = std::isfinite (sampleRate) ? std::clamp (sampleRate, 8000.0, 192000.0) : 48000.0;
    // Rounded to whole octaves: 44.1 kHz gives 0, 96 kHz gives 1 and 8 kHz gives -3. At middle
    // texture a frame is 4096 samples at 48 kHz and 8192 at 96 kHz, about 85 ms in both cases.
    const auto octaves = static_cast<int> (std::lround (std::log2 (rate / 48000.0)));
    return std::clamp (base + octaves, 9, 15);
}

void SpectralGenerator::prepare (float texture, double sampleRate, std::size_t layerLength)
{
    const auto newOrder = spectralFftOrder (texture, sampleRate);

    // The plan, window and frame buffers depend on the order alone, so a new layer length with the
    // same order just resizes the weight sum.
    if (fft == nullptr || newOrder != order)
    {
        order = newOrder;
        fft = std::make_unique<juce::dsp::FFT> (order);

        const auto n = static_cast<std::size_t> (fft->getSize());
        // A real frame of n samples has n / 2 + 1 distinct bins, from 0 up to and including
        // Nyquist; order 12 gives 2049.
        const auto bins = n / 2 + 1;
        // The real-only transforms work in place on twice the frame's length.
        frame.assign (2 * n, 0.0f);
        resynthesis.assign (2 * n, 0.0f);
        phases.assign (bins, 0.0f);
        jitter.assign (bins, 0.0f);
        binMagnitudes.assign (bins, 0.0f);
        shiftBelow.assign (bins, 0);
        shiftFraction.assign (bins, 0.0);

        for (auto& m : magnitudes)
            m.assign (bins, 0.0f);

        window.resize (n);

        for (std::size_t i = 0; i < n; ++i)
            window[i] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * pi * static_cast<double> (i) / static_cast<double> (n - 1)));
    }

    weightSum.assign (layerLength, 0.0f);
}

bool SpectralGenerator::generate (juce::AudioBuffer<float>& layer,
                                  const MaterialChannels& material,
                                  const EffectiveLayerValues& values,
                                  const CurveTable& mainTable,
                                  LayerLanes& lanes,
                                  const LayerGeneration& generation)
{
    if (layer.getNumChannels() < 2)
        return ! generation.cancelRequested();

    const auto length = static_cast<std::int64_t> (layer.getNumSamples());

    if (fft == nullptr || order != spectralFftOrder (values.texture, generation.sampleRate)
        || weightSum.size() != static_cast<std::size_t> (length))
        prepare (values.texture, generation.sampleRate, static_cast<std::size_t> (length));

    // The weights and smoothed magnitudes carry over from frame to frame, so they are cleared
    // here. Otherwise a reused generator would let the previous layer leak into this one.
    std::fill (weightSum.begin(), weightSum.end(), 0.0f);

    for (auto& m : magnitudes)
        std::fill (m.begin(), m.end(), 0.0f);

    const auto n = static_cast<std::int64_t> (fft->getSize());
    const auto half = n / 2;
    const auto hop = n / 4;
    const auto halfPosition = static_cast<double> (half);
    const auto materialEnd = static_cast<double> (material[0].size()) - 1.0;
    // The share of the old magnitude kept per frame: 0.12 at texture 0 and 0.47 at texture 1.
    const auto smoothing = values.texture * 0.35f + 0.12f;
    const auto rise = static_cast<double> (values.pitchRise);
    const auto offset = static_cast<double> (values.pitchOffset);
    const auto width = values.widthAmount;
    const auto widthModulation = values.widthModulation;
    const auto twoPi = static_cast<float> (2.0 * pi);

    std::array<float*, 2> out { layer.getWritePointer (0), layer.getWritePointer (1) };
    auto& pitch = lanes[pitchLane];
    auto& widthLaneReader = lanes[widthLane];
    auto state = generatorRandomState (values.seed, spectralSeedMix);

    // The first frame is centred on sample 0, so the layer's start gets overlapping windows as
    // well. With n = 4096 and 48000 samples, frames start at -2048, -1024, 0 and so on up to
    // 47104, which makes 49 frames.
    for (auto frameStart = -half; frameStart < length; frameStart += hop)
    {
        if (generation.cancelRequested())
            return false;

        const auto centre = std::clamp (frameStart + half, std::int64_t { 0 }, length - 1);
        const auto centreIndex = static_cast<std::size_t> (centre);
        const auto u = length > 1 ? static_cast<double> (centre) / static_cast<double> (length - 1) : 0.0;
        const auto curve = mainTable.empty() ? 0.0 : static_cast<double> (mainTable[std::min (centreIndex, mainTable.size() - 1)]);
        // Semitones to a frequency ratio: a rise of 12 with the lane at 1 and no offset gives 2.
        const auto ratio = std::exp2 ((rise * static_cast<double> (pitch.valueAt (centreIndex)) + offset) / 12.0);
        // The main curve counts for a fifth and plain time for the rest. With both at 0 the read
        // sits at 3.5 % of the material, with both at 1 at 96.5 %.
        const auto readPosition = ((curve * 0.2 + u * 0.8) * 0.93 + 0.035) * materialEnd;

        // At modulation 0 the lane has no effect and the spread equals the width; at 1 the lane
        // scales it fully.
        const auto spread = (widthModulation * widthLaneReader.valueAt (centreIndex) + (1.0f - widthModulation)) * width;

        // Each bin's fresh phase and jitter, in bin order. The draws wait on
        // each other, so they are taken beside the first channel's magnitudes,
        // which do not.
        const auto draw = [&] (std::size_t bin)
        {
            // Two draws per bin, including the silent bins at 0 and half. Changing their number or
            // order would alter the random sequence of everything after them, and so the sound of
            // a given seed.
            const auto a = nextUnitRandom (state);
            const auto b = nextUnitRandom (state);
            phases[bin] = a * twoPi;
            jitter[bin] = spread * (2.0f * b - 1.0f) * 1.35f;
        };

        // Stretching by a ratio spreads the same energy over that many times more bins, so
        // magnitudes fall by its square root: at ratio 2 they are scaled by about 0.707.
        const auto magnitudeScale = 1.0 / std::sqrt (ratio);

        // Where each output bin reads the source spectrum: the same for both channels.
        spectral::shiftPositions (1, static_cast<std::size_t> (half), ratio, halfPosition, shiftBelow.data(), shiftFraction.data());

        // Each bin's magnitude once, up to the highest bin the shift reads.
        const auto reach = static_cast<double> (half - 1) / ratio;
        // The shift interpolates between a bin and the next, hence the + 1. With half = 2048,
        // ratio 2 gives a reach of 1023.5 and a top bin of 1024, and ratio 0.5 is held at 2047.
        // Limiting reach before the cast keeps a tiny ratio from overflowing the integer.
        const auto topBin = reach >= 1.0 ? std::min (half - 1, static_cast<std::int64_t> (std::min (reach, halfPosition)) + 1)
                                         : std::int64_t { 0 };

        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            const auto& source = material[ch];

            // The positions rise with i, so a frame whose first and last lie
            // inside the material reads it without the mirror.
            const auto firstPosition = readPosition - halfPosition;
            const auto lastPosition = static_cast<double> (n - 1) + readPosition - halfPosition;
            const auto inside = source.size() > 1 && firstPosition >= 0.0
                                && lastPosition <= static_cast<double> (source.size() - 1);

            if (inside)
            {
                spectral::windowedFrame (source.data(), source.size(), readPosition, halfPosition, window.data(),
                                         static_cast<std::size_t> (n), frame.data());
            }
            else
            {
                for (std::int64_t i = 0; i < n; ++i)
                {
                    const auto position = static_cast<double> (i) + readPosition - halfPosition;
                    frame[static_cast<std::size_t> (i)] = readMirrored (source, position) * window[static_cast<std::size_t> (i)];
                }
            }

            // The input is real, so the transform needs only the bins up to half.
            fft->performRealOnlyForwardTransform (frame.data(), true);
            spectral::binMagnitudes (frame.data(), 1, static_cast<std::size_t> (topBin) + 1, binMagnitudes.data());

            auto& memory = magnitudes[ch];
            // The channels share the phase and take the jitter with opposite signs, so they differ
            // by the whole jitter; at zero spread their phases are equal.
            const auto phaseSign = ch == 0 ? -0.5f : 0.5f;

            const auto smooth = [&] (std::size_t bin)
            {
                const auto below = shiftBelow[bin];
                auto magnitude = 0.0f;

                // A stored 0 means the shift reads nothing for this bin, so its magnitude is 0 and
                // the memory fades out over the following frames.
                if (below != 0)
                {
                    const auto f = shiftFraction[bin];
                    magnitude = static_cast<float> ((static_cast<double> (binMagnitudes[below]) * (1.0 - f)
                                                     + static_cast<double> (binMagnitudes[below + 1]) * f)
                                                    * magnitudeScale);
                }

                memory[bin] = smoothing * memory[bin] + (1.0f - smoothing) * magnitude;
            };

            if (ch == 0)
            {
                draw (0);

                for (std::int64_t k = 1; k < half; ++k)
                {
                    draw (static_cast<std::size_t> (k));
                    smooth (static_cast<std::size_t> (k));
                }

                draw (static_cast<std::size_t> (half));
            }
            else
            {
                for (std::int64_t k = 1; k < half; ++k)
                    smooth (static_cast<std::size_t> (k));
            }

            // Bins 1 .. half - 1 with fresh phases; the bins at 0 and half stay silent.
            spectral::polarBins (memory.data(), phases.data(), jitter.data(), phaseSign, 1, static_cast<std::size_t> (half),
                                 resynthesis.data());
            // The previous inverse transform left samples in these slots, and polarBins does not
            // write them, so they are cleared for every frame.
            resynthesis[0] = resynthesis[1] = 0.0f;
            resynthesis[static_cast<std::size_t> (2 * half)] = resynthesis[static_cast<std::size_t> (2 * half + 1)] = 0.0f;
            fft->performRealOnlyInverseTransform (resynthesis.data());

            // Clips the frame to the layer: a frame starting at -2048 begins at its own sample
            // 2048.
            const auto first = std::max (std::int64_t { 0 }, -frameStart);
            const auto last = std::min (n, length - frameStart);
            auto* channel = out[ch];

            for (auto i = first; i < last; ++i)
            {
                const auto t = static_cast<std::size_t> (frameStart + i);
                channel[t] += 1.8f * window[static_cast<std::size_t> (i)] * resynthesis[static_cast<std::size_t> (i)];
            }

            // Both channels use the same window, so the weights are added once per frame.
            if (ch == 0)
            {
                for (auto i = first; i < last; ++i)
                    weightSum[static_cast<std::size_t> (frameStart + i)] += window[static_cast<std::size_t> (i)];
            }
        }

        generation.reportProgress (u);
    }

    for (std::size_t t = 0; t < static_cast<std::size_t> (length); ++t)
    {
        // With a hop of a quarter frame the weights come to about 2 in the middle of a long layer
        // but about 1.5 at its first sample, and the division evens this out. The floor of 0.1
        // stops sparsely covered samples from being blown up.
        const auto divisor = std::max (weightSum[t], 0.1f);
        out[0][t] /= divisor;
        out[1][t] /= divisor;
    }

    return true;
}

bool generateSpectralLayer (juce::AudioBuffer<float>& layer,
                            const MaterialChannels& material,
                            const EffectiveLayerValues& values,
                            const CurveTable& mainTable,
                            LayerLanes& lanes,
                            const LayerGeneration& generation)
{
    SpectralGenerator generator;
    // Preparing with the same texture, rate and length that generate compares keeps it from
    // preparing a second time.
    generator.prepare (values.texture, generation.sampleRate, static_cast<std::size_t> (std::max (0, layer.getNumSamples())));
    return generator.generate (layer, material, values, mainTable, lanes, generation);
}
} // namespace zunor
