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

float onePoleCoefficient (float twoPiF, double fs) noexcept
{
    return static_cast<float> (1.0 - std::exp (-static_cast<double> (twoPiF) / fs));
}

float decayCoefficient (double seconds, double fs) noexcept
{
    return static_cast<float> (std::exp (-1.0 / (seconds * fs)));
}

template <typename Array>
void zero (Array& values) noexcept
{
    values.fill ({});
}

// The JUCE design parameters of the two stages at maximum quality:
// transition widths and stop-band levels, up then down.
struct HalfBandDesign
{
    float upWidth;
    float upStopDb;
    float downWidth;
    float downStopDb;
};

HalfBandDesign halfBandDesign (int stage) noexcept
{
    const auto n = static_cast<float> (stage);
    const auto scale = stage == 0 ? 0.5f : 1.0f;
    return { 0.10f * scale, -90.0f + 10.0f * n, 0.12f * scale, -75.0f + 10.0f * n };
}

// The allpass coefficients of one half-band design in processing order:
// every direct-path section, then the delayed path after its pure delay.
int designHalfBand (FourTimesOversampler::Groups& coefficients, float width, float stopDb)
{
    const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (width, stopDb);
    const auto count = structure.directPath.size() + std::max (structure.delayedPath.size() - 1, 0);

    if (count > FourTimesOversampler::maxCoefficients)
        return -1;

    std::size_t n = 0;

    for (int i = 0; i < structure.directPath.size(); ++i)
        coefficients[n++].fill (structure.directPath.getObjectPointer (i)->coefficients[0]);

    for (int i = 1; i < structure.delayedPath.size(); ++i)
        coefficients[n++].fill (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

    return static_cast<int> (n);
}

using Group = FourTimesOversampler::Group;
using Groups = FourTimesOversampler::Groups;

#if defined(__GNUC__)
// The stages on both channels at once, one vector lane per channel.
using Lanes = float __attribute__ ((vector_size (16)));
using LaneMasks = std::int32_t __attribute__ ((vector_size (16)));

inline Lanes load (const Group& group) noexcept
{
    Lanes v;
    std::memcpy (&v, group.data(), sizeof (v));
    return v;
}

inline void store (Group& group, Lanes v) noexcept
{
    std::memcpy (group.data(), &v, sizeof (v));
}

// A cascade of first-order allpasses over sections [from, to).
inline Lanes allpassCascade (Lanes input, const Groups& coefficients, Groups& states, int from, int to) noexcept
{
    for (auto n = static_cast<std::size_t> (from); n < static_cast<std::size_t> (to); ++n)
    {
        const auto alpha = load (coefficients[n]);
        const auto output = alpha * input + load (states[n]);
        store (states[n], input - alpha * output);
        input = output;
    }

    return input;
}

// The JUCE guard against denormal states, applied after every stage call:
// anything not beyond 1e-8 either way (NaN included) becomes 0.
inline void snapStates (Groups& states, int count) noexcept
{
    for (std::size_t n = 0; n < static_cast<std::size_t> (count); ++n)
    {
        const auto v = load (states[n]);
        const auto keep = (v < -1.0e-8f) | (v > 1.0e-8f);
        store (states[n], (Lanes) ((LaneMasks) v & keep));
    }
}
#else
// The same on plain groups, a lane at a time.
struct Lanes
{
    Group values {};
};

inline Lanes load (const Group& group) noexcept { return { group }; }
inline void store (Group& group, const Lanes& v) noexcept { group = v.values; }

inline Lanes operator+ (Lanes a, const Lanes& b) noexcept
{
    for (std::size_t c = 0; c < 4; ++c)
        a.values[c] += b.values[c];

    return a;
}

inline Lanes operator* (Lanes a, float b) noexcept
{
    for (auto& v : a.values)
        v *= b;

    return a;
}

inline Lanes allpassCascade (Lanes input, const Groups& coefficients, Groups& states, int from, int to) noexcept
{
    for (std::size_t c = 0; c < 4; ++c)
    {
        auto x = input.values[c];

        for (auto n = static_cast<std::size_t> (from); n < static_cast<std::size_t> (to); ++n)
        {
            const auto alpha = coefficients[n][c];
            const auto output = alpha * x + states[n][c];
            states[n][c] = x - alpha * output;
            x = output;
        }

        input.values[c] = x;
    }

    return input;
}

inline void snapStates (Groups& states, int count) noexcept
{
    for (std::size_t n = 0; n < static_cast<std::size_t> (count); ++n)
        for (auto& v : states[n])
            if (! (v < -1.0e-8f || v > 1.0e-8f))
                v = 0.0f;
}
#endif

// One stage on the way up: each input gives the direct, then the delayed path's output.
template <std::size_t inputs, int count>
void stageUp (FourTimesOversampler::Stage& stage, const Group* in, Group* out) noexcept
{
    constexpr auto direct = count - count / 2;

    for (std::size_t i = 0; i < inputs; ++i)
    {
        const auto x = load (in[i]);
        store (out[2 * i], allpassCascade (x, stage.upCoefficients, stage.upStates, 0, direct));
        store (out[2 * i + 1], allpassCascade (x, stage.upCoefficients, stage.upStates, direct, count));
    }

    snapStates (stage.upStates, count);
}

// One stage on the way down: pairs of inputs in, one output each.
template <std::size_t outputs, int count>
void stageDown (FourTimesOversampler::Stage& stage, const Group* in, Group* out) noexcept
{
    constexpr auto direct = count - count / 2;
    auto delay = load (stage.downDelay);

    for (std::size_t i = 0; i < outputs; ++i)
    {
        const auto directOut = allpassCascade (load (in[2 * i]), stage.downCoefficients, stage.downStates, 0, direct);
        const auto delayedOut = allpassCascade (load (in[2 * i + 1]), stage.downCoefficients, stage.downStates, direct, count);
        store (out[i], (delay + directOut) * 0.5f);
        delay = delayedOut;
    }

    store (stage.downDelay, delay);
    snapStates (stage.downStates, count);
}
} // namespace

void FourTimesOversampler::prepare()
{
    ready = false;

    for (int s = 0; s < 2; ++s)
    {
        auto& stage = stages[static_cast<std::size_t> (s)];
        const auto design = halfBandDesign (s);
        stage.upCount = designHalfBand (stage.upCoefficients, design.upWidth, design.upStopDb);
        stage.downCount = designHalfBand (stage.downCoefficients, design.downWidth, design.downStopDb);

        if (stage.upCount != upSections[s] || stage.downCount != downSections[s])
            return;
    }

    ready = true;
    reset();
}

void FourTimesOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.upStates = {};
        stage.downStates = {};
        stage.downDelay = {};
    }
}

void FourTimesOversampler::up (const float* pair, Samples& samples) noexcept
{
    const Group input { pair[0], pair[1], 0.0f, 0.0f };
    Group twice[2];
    stageUp<1, upSections[0]> (stages[0], &input, twice);
    stageUp<2, upSections[1]> (stages[1], twice, samples.data());
}

void FourTimesOversampler::down (const Samples& samples, float* pair) noexcept
{
    Group twice[2];
    stageDown<2, downSections[1]> (stages[1], samples.data(), twice);
    Group once;
    stageDown<1, downSections[0]> (stages[0], twice, &once);
    pair[0] = once[0];
    pair[1] = once[1];
}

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

LayerProcessor::Handle LayerProcessor::create()
{
    return Handle (new LayerProcessor());
}

void LayerProcessor::destroy (LayerProcessor* processor) noexcept
{
    delete processor;
}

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
    emberHighCoefficient = onePoleCoefficient (static_cast<float> (twoPiDouble * std::min (0.4 * fs, 3200.0)), fs);
    bloomCoefficient = onePoleCoefficient (twoPi300, fs);
    envelopeAttack = decayCoefficient (0.002, fs);
    envelopeRelease = decayCoefficient (0.065, fs);
    echoToneCoefficient = onePoleCoefficient (twoPi4200, fs);
    distortionLowPassCoefficient = onePoleCoefficient (twoPi120, 4.0 * fs);
    dcPoleSub = static_cast<float> (std::exp (-static_cast<double> (twoPi6) / fs));
    dcPoleOther = static_cast<float> (std::exp (-static_cast<double> (twoPi32) / fs));

    for (std::size_t i = 0; i < emberAllpasses.size(); ++i)
    {
        emberAllpasses[i].prepare (lineLength (emberLineSeconds, fs));
        emberAllpassDelays[i] = emberAllpasses[i].clampDelay (emberAllpassSeconds[i] * fs);
        emberAllpassTaps[i] = FixedDelayTap::forDelay (emberAllpasses[i].length(), emberAllpassDelays[i]);
    }

    for (auto& line : chorusLines)
        line.prepare (lineLength (chorusLineSeconds, fs));

    for (auto& line : echoLines)
        line.prepare (lineLength (echoLineSeconds, fs));

    reverb.prepare (fs);

    auto newOversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    newOversampler->initProcessing (1);
    oversampler = std::move (newOversampler);
    distortionBuffer.setSize (2, 1);
    distortionOversampler.prepare();

    reset();
}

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
    phaserCoefficientsPending = false;
    echoToneCoefficientPending = false;

    for (auto* lines : { &emberAllpasses, &chorusLines, &echoLines })
        for (auto& line : *lines)
            line.clear();

    reverb.reset();

    if (oversampler != nullptr)
        oversampler->reset();

    distortionOversampler.reset();

    distortionBuffer.clear();
}
} // namespace zunor
