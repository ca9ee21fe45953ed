/*
 * Renders one tone into both channels of a layer sample by sample, taking a fresh frequency from
 * the pitch lane each time and feeding it into a running phase, so pitch changes bend the wave
 * without a jump.
 */
#include "engine/generators/SubGenerator.h"

#include "engine/LayerUtilities.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
bool generateSubLayer (juce::AudioBuffer<float>& layer,
                       float subFrequency,
                       float subHarmonics,
                       const EffectiveLayerValues& values,
                       LayerLanes& lanes,
                       const LayerGeneration& generation)
{
    if (layer.getNumChannels() < 2)
        return ! generation.cancelRequested();

    constexpr double twoPi = 2.0 * 3.14159265358979323846;

    const auto baseHz = static_cast<double> (clampFinite (subFrequency, 20.0f, 120.0f, 45.0f));
    const auto harmonics = static_cast<double> (clampFinite (subHarmonics, 0.0f, 1.0f, 0.15f));
    // At full setting the harmonics weigh 0.33 and 0.12, together 0.45, so dividing by this sum
    // keeps the peak of y within 0.55.
    const auto divisor = 1.0 + 0.45 * harmonics;
    const auto rise = static_cast<double> (values.pitchRise);
    const auto offset = static_cast<double> (values.pitchOffset);

    const auto length = layer.getNumSamples();
    auto* left = layer.getWritePointer (0);
    auto* right = layer.getWritePointer (1);
    auto& pitch = lanes[pitchLane];
    double phase = 0.0;

    for (int i = 0; i < length; ++i)
    {
        if (i % 4096 == 0)
        {
            if (generation.cancelRequested())
                return false;

            generation.reportProgress (static_cast<double> (i) / static_cast<double> (length));
        }

        const auto semitones = static_cast<double> (pitch.valueAt (static_cast<std::size_t> (i))) * rise + offset;
        // Twelve semitones up turn 45 Hz into 90 Hz; the clamp holds extreme lane values between
        // 18 and 180 Hz.
        const auto hz = std::clamp (std::exp2 (semitones / 12.0) * baseHz, 18.0, 180.0);

        const auto y = (std::sin (phase) + 0.33 * harmonics * std::sin (2.0 * phase)
                        + 0.12 * harmonics * std::sin (3.0 * phase))
                       * 0.55 / divisor;
        left[i] = static_cast<float> (y);
        right[i] = static_cast<float> (y);

        // Wrapping by a full turn is seamless for the harmonics too, because they use whole
        // multiples of the phase.
        phase = std::fmod (phase + twoPi * hz / generation.sampleRate, twoPi);
    }

    return true;
}
} // namespace zunor
