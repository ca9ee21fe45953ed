/*
 * Sets up and clears the state one audio layer keeps from sample to sample, and forwards its
 * resonator and reverb stages to the member objects that do the work. Control runs from create to
 * prepare, which turns the sample rate into coefficients, sizes the delay lines, builds the
 * oversampler and ends by calling reset. Later resets clear the signal history but keep those
 * rate-derived values, so a new take needs no second prepare, while a changed rate does.
 */
#include "engine/layer/LayerProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zunor
{
namespace
{
// 2 pi f as single-precision constants, as the coefficients were tuned with them.
constexpr float twoPi180 = 1130.9734f;
constexpr float twoPi300 = 1884.9556f;
constexpr float twoPi4200 = 26389.378f;
constexpr float twoPi120 = 753.98224f;
constexpr float twoPi6 = 37.699112f;
constexpr float twoPi32 = 201.06193f;
constexpr double twoPiDouble = 6.283185307179586;

// The share of the input a one-pole filter takes in per sample: 180 Hz at 48 kHz gives 1 - exp
// (-1130.97 / 48000), about 0.0233. The subtraction is done in double because the exponential lies
// close to 1 and float would lose digits.
float onePoleCoefficient (float twoPiF, double fs) noexcept
{
    return static_cast<float> (1.0 - std::exp (-static_cast<double> (twoPiF) / fs));
}

// The share of a value kept per sample, so that it falls to 1/e, about 0.37, after the given time.
// It runs opposite to onePoleCoefficient: longer times bring it nearer to 1.
float decayCoefficient (double seconds, double fs) noexcept
{
    return static_cast<float> (std::exp (-1.0 / (seconds * fs)));
}

template <typename Array>
void zero (Array& values) noexcept
{
    values.fill ({});
}
} // namespace

// Tries every write position and gives up at the first that reads differently. With length 8 and
// delay 2.25, position 0 gives r = 5.75, so index 5, distance 3 and weights 0.25 and 0.75;
// position 3 gives r = 0.75, index 0 and the same distance and weights.
FixedDelayTap FixedDelayTap::forDelay (std::size_t length, double clampedDelay) noexcept
{
    FixedDelayTap tap;

    if (length < 4)
        return tap;

    // The index and weight arithmetic of StampedDelayLine::readClamped, at every write position.
    const auto sizeAsDouble = static_cast<double> (static_cast<std::int64_t> (length));

    for (std::size_t position = 0; position < length; ++position)
    {
        auto r = static_cast<double> (static_cast<std::int64_t> (position)) - clampedDelay;

        if (r < 0.0)
            r += sizeAsDouble;

        // Adding the length to a tiny negative r can round to the length itself, one past the last
        // sample.
        if (r >= sizeAsDouble)
            r = 0.0;

        const auto i = std::min (static_cast<std::size_t> (static_cast<std::int64_t> (r)), length - 1);
        const auto frac = static_cast<float> (r - static_cast<double> (static_cast<std::int64_t> (i)));
        const auto distance = position >= i ? position - i : position + length - i;

        if (position == 0)
        {
            tap.distance = distance;
            tap.laterWeight = frac;
            tap.earlierWeight = 1.0f - frac;
        }
        else if (distance != tap.distance || std::memcmp (&frac, &tap.laterWeight, sizeof (frac)) != 0)
        {
            // The default tap has fixed == false, which discards what position 0 stored. The
            // weights are compared by their bits, so a difference in the last digit is enough.
            return {};
        }
    }

    // A read at the write position itself would see the sample about to be overwritten.
    tap.fixed = tap.distance >= 1 && tap.distance < length;
    return tap;
}

void LayerProcessor::Deleter::operator() (LayerProcessor* processor) const noexcept
{
    LayerProcessor::destroy (processor);
}

LayerProcessor::LayerProcessor() = default;
LayerProcessor::~LayerProcessor() = default;

// The handle's deleter calls destroy, so the object made by new here is also deleted in this
// source file.
LayerProcessor::Handle LayerProcessor::create()
{
    return Handle (new LayerProcessor());
}

void LayerProcessor::destroy (LayerProcessor* processor) noexcept
{
    delete processor;
}

// The four extra samples keep even a tiny rate at the minimum length forDelay accepts. The 0.04 s
// chorus line at 48 kHz gets 1920 + 4 = 1924 samples.
std::size_t LayerProcessor::lineLength (double seconds, double sampleRate) noexcept
{
    return static_cast<std::size_t> (std::floor (seconds * sampleRate)) + 4;
}

void LayerProcessor::prepareResonator (double sampleRate)
{
    resonator.prepare (sampleRate);
}

void LayerProcessor::resetResonator() noexcept
{
    resonator.reset();
}

void LayerProcessor::processResonator (float* out, const float* input, const LayerSettings& layer, float semitones) noexcept
{
    resonator.process (out, input, layer, semitones);
}

void LayerProcessor::updateResonatorCoefficients() noexcept
{
    resonator.updateCoefficients();
}

void LayerProcessor::processReverb (float* out, const float* input, const LayerSettings& layer, float size, float decay,
                                    float damping, float lowCutHz, float predelayMs) noexcept
{
    reverb.process (out, input, layer, size, decay, damping, lowCutHz, predelayMs, sampleCounter);
}

void LayerProcessor::prepare (double sampleRate)
{
    // A rate that is not a positive number would size lines from garbage.
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        sampleRate = 48000.0;

    prepareResonator (sampleRate);

    meterDecay = decayCoefficient (0.25, sampleRate);
    fs = sampleRate;
    sampleTime = 1.0 / fs;
    smootherFactor = decayCoefficient (0.005, fs);
    emberLowCoefficient = onePoleCoefficient (twoPi180, fs);
    // The 3200 Hz corner gives way to 0.4 fs below a rate of 8 kHz, which keeps it under half the
    // sample rate.
    emberHighCoefficient = onePoleCoefficient (static_cast<float> (twoPiDouble * std::min (0.4 * fs, 3200.0)), fs);
    bloomCoefficient = onePoleCoefficient (twoPi300, fs);
    envelopeAttack = decayCoefficient (0.002, fs);
    envelopeRelease = decayCoefficient (0.065, fs);
    echoToneCoefficient = onePoleCoefficient (twoPi4200, fs);
    // Computed for four times the rate because this filter belongs to the oversampled distortion.
    distortionLowPassCoefficient = onePoleCoefficient (twoPi120, 4.0 * fs);
    // These two are the poles themselves, not 1 minus the exponential as onePoleCoefficient
    // returns.
    dcPoleSub = static_cast<float> (std::exp (-static_cast<double> (twoPi6) / fs));
    dcPoleOther = static_cast<float> (std::exp (-static_cast<double> (twoPi32) / fs));

    for (std::size_t i = 0; i < emberAllpasses.size(); ++i)
    {
        emberAllpasses[i].prepare (lineLength (emberLineSeconds, fs));
        // Clamping depends on the line's length, so the line must be prepared first; the tap then
        // needs the clamped delay.
        emberAllpassDelays[i] = emberAllpasses[i].clampDelay (emberAllpassSeconds[i] * fs);
        emberAllpassTaps[i] = FixedDelayTap::forDelay (emberAllpasses[i].length(), emberAllpassDelays[i]);
    }

    for (auto& line : chorusLines)
        line.prepare (lineLength (chorusLineSeconds, fs));

    for (auto& line : echoLines)
        line.prepare (lineLength (echoLineSeconds, fs));

    reverb.prepare (fs);

    // Two channels and two doubling stages, hence 2^2 = 4 times the rate. It is initialised before
    // it replaces the member, so an exception on the way leaves the old one in place.
    auto newOversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    newOversampler->initProcessing (1);
    oversampler = std::move (newOversampler);
    distortionBuffer.setSize (2, 1);
    distortionOversampler.prepare();

    reset();
}

// Curve cursors and filter coefficients are not touched here.
void LayerProcessor::reset() noexcept
{
    resetResonator();
    resonatorActive = false;

    motion.reset();

    inputPeak = 0.0f;
    outputPeak = 0.0f;
    sampleCounter = 0;
    firstSample = true;
    distortionActive = false;
    pulsePhase.reset();
    chorusPhase = 0.0;
    phaserPhase = 0.0;
    chorusRateMoved = false;
    phaserRateMoved = false;
    levelEnvelope = 0.0f;

    zero (lanes);

    // A fresh cache holds the reserved NaN bits again, so the next gainFor converts even a decibel
    // value it had before.
    for (auto& cache : decibelCaches)
        cache = {};

    for (auto& cache : bandGains)
        cache = {};

    emberMakeup = {};

    zero (svfS1);
    zero (svfS2);
    zero (toneLowPass1);
    zero (toneLowPass2);
    zero (dcInput);
    zero (dcOutput);
    zero (echoToneState);
    zero (emberLowState);
    zero (emberHighState);
    bloomState = 0.0f;
    zero (bandEnvelopes);
    zero (distortionLowPass1);
    zero (distortionLowPass2);

    for (auto& states : phaserStates)
        zero (states);

    zero (phaserFeedbackSample);
    // Drops coefficient refreshes still waiting from before the reset.
    phaserCoefficientsPending = false;
    echoToneCoefficientPending = false;

    for (auto* lines : { &emberAllpasses, &chorusLines, &echoLines })
        for (auto& line : *lines)
            line.clear();

    for (auto& read : echoReads)
        read.forget();

    reverb.reset();

    // Null until the first prepare, so a newly created processor can be reset too.
    if (oversampler != nullptr)
        oversampler->reset();

    distortionOversampler.reset();

    distortionBuffer.clear();
}
} // namespace zunor
