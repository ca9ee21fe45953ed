/*
 * Turns random numbers into stereo air noise, through a shaper for types 1 to 5 and through a
 * one-pole high-pass for other types. generateAirLayer reads the pitch and width lanes for each
 * sample and passes a rate factor, spread and level to AirGenerator::next, which mixes the noise
 * and runs it through an AirBand. After a change between audible types, the old band runs beside
 * the new one on the same input until the crossfade ends. prepare has to come before a seeded
 * reset, because it ends by resetting with a fixed seed.
 */
#include "engine/generators/AirGenerator.h"

#include "engine/LayerUtilities.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
constexpr double twoPi = 6.28318530717958647692;

// The band of a type lies between lowB and lowA, as process subtracts low-pass B from low-pass A.
// An oscillator at 0 Hz stands still.
struct AirTypeConstants
{
    double lowA;       // Hz, low-pass A base
    double lowB;       // Hz, low-pass B base
    double oscillator1; // Hz
    double oscillator2; // Hz
    float typeGain;
};

// Type 1 also stands for any type not listed.
AirTypeConstants constantsFor (std::int32_t type) noexcept
{
    switch (type)
    {
        case 2:  return { 7600.0, 900.0, 0.71, 0.0, 2.65f };
        case 3:  return { 14500.0, 2200.0, 1.31, 0.0, 4.2f };
        case 4:  return { 4600.0, 550.0, 4.7, 17.3, 3.3f };
        case 5:  return { 1450.0, 45.0, 0.17, 0.0, 3.2f };
        default: return { 3600.0, 140.0, 0.23, 0.0, 3.0f };
    }
}

double outputGain (std::int32_t type, double sine1, double sine2) noexcept
{
    // Maps the sines from -1..1 to 0..1; type 2 then swings between 0.91 * 0.62 = 0.564 and 0.62.
    const auto f = sine1 * 0.5 + 0.5;
    const auto e = sine2 * 0.5 + 0.5;

    switch (type)
    {
        case 2:  return (f * 0.09 + 0.91) * 0.62;
        case 3:  return (f * 0.22 + 0.78) * 0.65;
        case 4:  return (e * 0.35 + 0.65) * (0.67 * f * f + 0.33) * 0.85;
        case 5:  return (0.62 * f * f + 0.38) * 1.1;
        default: return (f * 0.18 + 0.82) * 0.7;
    }
}

float onePoleCoefficient (double frequency, double sampleRate) noexcept
{
    // The clamp keeps the coefficient between 0 and 1; 3600 Hz at a rate of 48000 Hz gives 1 -
    // exp(-0.471) = 0.376.
    return static_cast<float> (1.0 - std::exp (-twoPi * std::clamp (frequency, 20.0, 0.42 * sampleRate) / sampleRate));
}

std::pair<double, double> rotationFor (double frequency, double sampleRate) noexcept
{
    const auto w = twoPi * frequency / sampleRate;
    return { std::cos (w), std::sin (w) };
}

void normalise (std::pair<double, double>& oscillator) noexcept
{
    // Rounding in repeated rotations lets the length drift from 1, which would change the level
    // swing. The floor avoids a division by zero.
    const auto length = std::max (std::hypot (oscillator.first, oscillator.second), 1.0e-12);
    oscillator.first /= length;
    oscillator.second /= length;
}

void rotate (std::pair<double, double>& oscillator, const std::pair<double, double>& rotation) noexcept
{
    // Both old values are copied first, because the second result still needs the cosine that the
    // first overwrites.
    const auto [c, s] = oscillator;
    oscillator.first = c * rotation.first - s * rotation.second;
    oscillator.second = s * rotation.first + c * rotation.second;
}

// The noise value of the shaper: all 32 bits of the state, bipolar.
double nextFullBipolar (std::uint32_t& state) noexcept
{
    // A stepped value of 0 gives -1 and 0x80000000 gives 0; 1 itself is not reached.
    return static_cast<double> (stepRandom (state)) * 0x1.0p-32 * 2.0 - 1.0;
}
} // namespace

void AirBand::update (double x, double sampleRate, float poleRadius) noexcept
{
    const auto constants = constantsFor (type);
    radius = poleRadius;
    // Written so that a NaN rate factor reads as the smallest one.
    const auto s = std::clamp (std::sqrt (x > 0.001 ? x : 0.001), 0.35, 4.0);

    // The cutoffs follow the square root of the rate factor: an octave up, x = 2, moves 3600 Hz to
    // about 5091 Hz.
    coefficientA = onePoleCoefficient (s * constants.lowA, sampleRate);
    coefficientB = onePoleCoefficient (s * constants.lowB, sampleRate);

    // The negative start value of lastRate marks a band not yet set up. The oscillator speeds do
    // not depend on x, so later rate changes leave the rotations alone.
    if (lastRate < 0.0)
    {
        rotation1 = rotationFor (constants.oscillator1, sampleRate);
        rotation2 = rotationFor (constants.oscillator2, sampleRate);
    }

    if (type == 3)
    {
        const auto r = static_cast<double> (radius);

        const auto resonance = [&] (double base, float& feedback, float& gain)
        {
            const auto frequency = std::clamp (s * base, 100.0, 0.42 * sampleRate);
            // The same resonance as it would sit at 48000 Hz, where 20160 is 0.42 of the rate. At
            // that rate the two sines are equal and the gain is 1 - r.
            const auto reference = std::clamp (s * base, 100.0, 20160.0);
            const auto w = twoPi * frequency / sampleRate;
            // Together with the radius-squared term in process this sets a pole pair at radius r
            // and angle w; r has to stay below 1 for the ringing to die away.
            feedback = static_cast<float> (std::cos (w) * 2.0 * r);
            gain = static_cast<float> (std::sin (w) / std::max (std::sin (twoPi * reference / 48000.0), 0.001) * (1.0 - r));
        };

        resonance (3470.0, resonanceFeedback1, resonanceGain1);
        resonance (6310.0, resonanceFeedback2, resonanceGain2);
    }

    lastRate = x;
}

std::pair<float, float> AirBand::process (std::pair<float, float> input, double x, double sampleRate, float poleRadius) noexcept
{
    // The countdown starts at 0, so a fresh band gets its coefficients before its first sample.
    // Setting it to 63 makes this branch run every 64 samples, and an unchanged x skips the
    // update.
    if (countdown <= 0)
    {
        if (! (x == lastRate))
            update (x, sampleRate, poleRadius);

        // Every 64 passes, thus every 4096 samples; 64 divides 2^32, so a wrapped count keeps the
        // spacing.
        if (updates % 64u == 0u)
        {
            normalise (oscillator1);
            normalise (oscillator2);
        }

        ++updates;
        countdown = 63;
    }
    else
    {
        --countdown;
    }

    // Read before this sample's rotation: a fresh band has sine 0, so type 2 starts at 0.955 *
    // 0.62 = 0.592.
    const auto g = static_cast<float> (outputGain (type, oscillator1.second, oscillator2.second));
    const std::array<float, 2> in { input.first, input.second };
    std::array<float, 2> out {};

    for (std::size_t c = 0; c < 2; ++c)
    {
        lowA[c] += (in[c] - lowA[c]) * coefficientA;
        lowB[c] += (in[c] - lowB[c]) * coefficientB;
        auto o = lowA[c] - lowB[c];

        if (type == 3)
        {
            // Slots 0 to 3 belong to the left channel, 4 to 7 to the right.
            auto* history = resonanceHistory.data() + c * 4;
            const auto radiusSquared = radius * radius;
            const auto y1 = resonanceFeedback1 * history[0] + resonanceGain1 * o - radiusSquared * history[1];
            const auto y2 = resonanceFeedback2 * history[2] + resonanceGain2 * o - radiusSquared * history[3];
            // The last output moves to the older slot before the new one replaces it; in the other
            // order it would be lost.
            history[1] = history[0];
            history[0] = y1;
            history[3] = history[2];
            history[2] = y2;
            o = (y1 + y2) * 1.5f + o * 0.45f;
        }

        out[c] = o * g;
    }

    rotate (oscillator1, rotation1);
    rotate (oscillator2, rotation2);
    return { out[0], out[1] };
}

void AirGenerator::prepare (double rate) noexcept
{
    // A rate that is not a number would poison every coefficient.
    const auto r = std::isfinite (rate) ? std::max (rate, 8000.0) : 48000.0;
    sampleRate = r;
    // One step per sample for 10 ms: 1/480 at 48000 Hz.
    crossfadeStep = static_cast<float> (1.0 / (r * 0.01));
    // Keeps the ringing time in seconds: at 96000 Hz the radius is the square root of 0.985, about
    // 0.9925, and decays over twice as many samples.
    poleRadius = static_cast<float> (std::pow (0.985, 48000.0 / r));
    // White noise spreads its power up to half the rate, so a fixed band holds less of it at
    // higher rates; 96000 Hz gets a gain of 1.414.
    levelCompensation = static_cast<float> (std::sqrt (r / 48000.0));
    reset (7419u);
}

void AirGenerator::reset (std::uint32_t seed) noexcept
{
    // Fresh bands carry the negative lastRate, which forces new coefficients and rotations for the
    // current sample rate.
    current = AirBand {};
    fading = AirBand {};
    currentType = 0;
    crossfade = 1.0f;
    randomState = seed == 0u ? 7419u : seed;
}

std::pair<float, float> AirGenerator::next (std::int32_t type, double rateFactor, float spread, float level) noexcept
{
    if (type <= 0 || type > 5)
        return { 0.0f, 0.0f };

    if (type != currentType)
    {
        const auto oldType = currentType;
        fading = current;
        fading.type = oldType;
        current = AirBand {};
        current.type = type;
        // Coming from type 0 there is no old sound to fade from, so the new band starts at full
        // level.
        crossfade = oldType == 0 ? 1.0f : 0.0f;
        currentType = type;
    }

    // Three draws per sample whatever the spread: n0 is common to both channels, n1 is for the
    // left and n2 for the right. At full spread the left gets 0.35 * n0 + 0.65 * n1.
    const auto n0 = nextFullBipolar (randomState);
    const auto n1 = nextFullBipolar (randomState);
    const auto n2 = nextFullBipolar (randomState);
    // A NaN spread would stay in the filter states for good.
    const auto d = static_cast<double> (clampFinite (spread, 0.0f, 1.0f, 0.0f)) * 0.65;
    const std::pair<float, float> input { static_cast<float> ((1.0 - d) * n0 + d * n1),
                                          static_cast<float> ((1.0 - d) * n0 + d * n2) };

    auto out = current.process (input, rateFactor, sampleRate, poleRadius);

    if (crossfade < 1.0f)
    {
        const auto old = fading.process (input, rateFactor, sampleRate, poleRadius);
        // The step is added after use, so the first sample of a fade is wholly the old band.
        out.first = (out.first - old.first) * crossfade + old.first;
        out.second = (out.second - old.second) * crossfade + old.second;
        crossfade = std::min (crossfade + crossfadeStep, 1.0f);
    }

    const auto gain = clampFinite (level, 0.0f, 0.6f, 0.0f) * constantsFor (type).typeGain * levelCompensation;
    return { std::clamp (out.first * gain, -0.6f, 0.6f), std::clamp (out.second * gain, -0.6f, 0.6f) };
}

float airLevelForRms (double rms) noexcept
{
    // An RMS of 0.2 gives 0.33; the cap takes hold from about 0.364.
    return static_cast<float> (std::min (rms * 1.65, 0.6));
}

bool generateAirLayer (juce::AudioBuffer<float>& buffer, const LayerSettings& layer, const SourceMaterialEntry& material,
                       LayerLanes& lanes, const AirLayerValues& values, double sampleRate, int layerIndex,
                       const std::atomic<bool>* cancel, const std::function<void (float)>& progress)
{
    const auto length = buffer.getNumSamples();

    // Having nothing to fill counts as done; false is kept for cancellation.
    if (length <= 0 || buffer.getNumChannels() < 2)
        return true;

    const auto level = airLevelForRms (material.rms);
    // With both links on, the pitch curve has no effect and the fixed offset alone sets the pitch.
    const auto rise = layer.pitchRiseLinked && layer.pitchCurve.linked ? 0.0f : values.pitchRise;
    const auto v = values.widthModulation;
    const auto w = values.widthAmount;
    auto& pitchReader = lanes[pitchLane];
    auto& widthReader = lanes[widthLane];
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    const auto checkpoint = [&] (int i)
    {
        // True at i = 0 as well, so a render already cancelled stops before writing a sample.
        if (i % 4096 != 0)
            return true;

        if (cancel != nullptr && cancel->load())
            return false;

        // Each layer takes 0.64 * 0.125 = 0.08 of the progress, starting from 0.08: index 2 at its
        // halfway point reports 2.5 * 0.08 + 0.08 = 0.28.
        if (progress)
            progress (static_cast<float> ((layerIndex + static_cast<double> (i) / length) * 0.64 * 0.125 + 0.08));

        return true;
    };

    const auto type = layer.airType;

    if (type >= 1 && type <= 5)
    {
        AirGenerator generator;
        generator.prepare (sampleRate);
        // Replaces the fixed seed left by prepare with the layer's own.
        generator.reset (values.seed ^ airSeedMix);

        for (int i = 0; i < length; ++i)
        {
            if (! checkpoint (i))
                return false;

            const auto index = static_cast<std::size_t> (i);
            // Semitones become a factor: 12 gives 2 and -12 gives 0.5.
            const auto x = std::exp2 ((pitchReader.valueAt (index) * rise + values.pitchOffset) / 12.0);
            // With v = 0 the lane drops out and the spread is w; with v = 1 it is the lane value
            // times w.
            const auto spread = (v * widthReader.valueAt (index) + (1.0f - v)) * w;
            const auto out = generator.next (type, x, spread, level);
            left[i] = out.first;
            right[i] = out.second;
        }

        return true;
    }

    // Every other type is plain high-passed noise.
    auto state = generatorRandomState (values.seed, airSeedMix);
    const auto highest = 0.4 * sampleRate;
    // 850 Hz at an offset of 0. This part is constant over the layer; the curve's rise multiplies
    // it in the loop, and the product is clamped again.
    const auto baseCutoff = std::clamp (std::exp2 (values.pitchOffset / 12.0) * 850.0, 30.0, highest);
    float lowLeft = 0.0f;
    float lowRight = 0.0f;

    for (int i = 0; i < length; ++i)
    {
        if (! checkpoint (i))
            return false;

        const auto index = static_cast<std::size_t> (i);
        // The draws run common, left, right; another order would change the noise a given seed
        // produces.
        const auto n = nextBipolarRandom (state);
        const auto spread = (v * widthReader.valueAt (index) + (1.0f - v)) * w;
        const auto k = spread * 0.65f;
        const auto cutoff = std::clamp (std::exp2 (rise * pitchReader.valueAt (index) / 12.0) * baseCutoff, 30.0, highest);
        const auto a = static_cast<float> (1.0 - std::exp (-twoPi * cutoff / sampleRate));

        const auto inputLeft = (1.0f - k) * n + k * (2.0f * nextUnitRandom (state) - 1.0f);
        lowLeft += (inputLeft - lowLeft) * a;
        // Taking the low-passed copy away from the input leaves what lies above the cutoff.
        left[i] = (inputLeft - lowLeft) * level;

        const auto inputRight = (1.0f - k) * n + k * (2.0f * nextUnitRandom (state) - 1.0f);
        lowRight += (inputRight - lowRight) * a;
        right[i] = (inputRight - lowRight) * level;
    }

    return true;
}
} // namespace zunor
