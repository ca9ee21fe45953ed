/*
 * Supplies the generator tests with inputs, a probe for progress and cancelling, and measurements
 * on the rendered audio. A test typically builds constant lanes and a material entry, hands both
 * to a generator together with the probe's LayerGeneration, then measures the layer that comes
 * back. The curves and the probe lend out pointers to their own members, so both must outlive the
 * generator call and neither can be copied.
 */
#pragma once

#include "engine/generators/CurveLanes.h"
#include "engine/generators/LayerGeneration.h"
#include "engine/generators/SourceMaterial.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

namespace zunor::test
{
inline constexpr double pi = 3.14159265358979323846;

// A layer's main table and lanes with the pitch, density and width lanes
// held at constant values. Lanes point into the table, so it stays put.
struct ConstantLayerCurves
{
    // Only pitch, density and width are unlinked here. The other lanes keep whatever a default
    // LayerSettings gives them, and linked ones read main. length sets the size of the main table
    // and with it the count of each lane.
    ConstantLayerCurves (std::size_t length, float pitch, float density = 1.0f, float width = 1.0f, float main = 0.5f)
        : mainTable (length, main)
    {
        LayerSettings layer;
        layer.pitchCurve = { false, flat (pitch) };
        layer.densityCurve = { false, flat (density) };
        layer.width.linked = false;
        layer.width.curve = flat (width);
        prepareLayerLanes (lanes, layer, mainTable);
    }

    ConstantLayerCurves (const ConstantLayerCurves&) = delete;
    ConstantLayerCurves& operator= (const ConstantLayerCurves&) = delete;

    static CurvePoints flat (float y) { return { { 0.0f, y, 0, 0.0f }, { 1.0f, y, 0, 0.0f } }; }

    CurveTable mainTable;
    LayerLanes lanes;
};

// Records every progress report and can raise the cancel flag once a given
// number of reports has arrived.
struct ProgressProbe
{
    ProgressProbe() = default;
    // A copy's report would still hold the original's this pointer and add its values there.
    ProgressProbe (const ProgressProbe&) = delete;
    ProgressProbe& operator= (const ProgressProbe&) = delete;

    // The result points at this probe's flag and callback, so the probe must live until the
    // generator has returned.
    LayerGeneration generation (int layerIndex, double sampleRate) { return { layerIndex, sampleRate, &cancel, &report }; }

    bool neverDecreases() const
    {
        // Equal neighbours are allowed, and an empty or single-entry list passes because the loop
        // starts at 1.
        for (std::size_t i = 1; i < values.size(); ++i)
            if (values[i] < values[i - 1])
                return false;

        return true;
    }

    std::atomic<bool> cancel { false };
    std::size_t cancelAfterReports = 0; // 0: never
    std::vector<float> values;
    std::function<void (float)> report = [this] (float v)
    {
        values.push_back (v);

        // The report that raises the flag is already recorded, so a generator that polls before
        // its next report leaves exactly this many values. The size is at least 1 here, which is
        // why a limit of 0 can't match.
        if (values.size() == cancelAfterReports)
            cancel = true;
    };
};

inline std::vector<float> sine (double hz, double rate, std::size_t samples, double amplitude = 0.5, double dc = 0.0)
{
    std::vector<float> x (samples);

    for (std::size_t k = 0; k < samples; ++k)
        x[k] = static_cast<float> (dc + amplitude * std::sin (2.0 * pi * hz * static_cast<double> (k) / rate));

    return x;
}

inline SourceMaterialEntry materialEntry (std::vector<float> left, std::vector<float> right)
{
    SourceMaterialEntry entry;
    entry.channels = { std::move (left), std::move (right) };
    return entry;
}

inline SourceMaterialEntry monoEntry (const std::vector<float>& x) { return materialEntry (x, x); }

inline juce::AudioBuffer<float> clearedLayer (int length)
{
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    return buffer;
}

inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    // Works on bits, so 0.0 and -0.0 differ here, whereas channelsEqual treats them as equal and
    // fails on a NaN.
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp (a.getReadPointer (ch) + i, b.getReadPointer (ch) + i, sizeof (float)) != 0)
                return false;

    return true;
}

inline bool channelsEqual (const juce::AudioBuffer<float>& a)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample (0, i) != a.getSample (1, i))
            return false;

    return true;
}

inline bool allFinite (const juce::AudioBuffer<float>& a)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (! std::isfinite (a.getSample (ch, i)))
                return false;

    return true;
}

inline int zeroCrossings (const float* x, int from, int to)
{
    auto count = 0;

    // Zero counts as positive, so a sample that lands on zero isn't counted twice. A tone crosses
    // twice per cycle: one second of 440 Hz gives about 880.
    for (int i = from + 1; i < to; ++i)
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f))
            ++count;

    return count;
}

// Power of x[from, to) at one frequency (Goertzel), normalised by length.
inline double powerAt (const float* x, int from, int to, double hz, double rate)
{
    const auto coefficient = 2.0 * std::cos (2.0 * pi * hz / rate);
    double s1 = 0.0, s2 = 0.0;

    for (int i = from; i < to; ++i)
    {
        const auto s0 = static_cast<double> (x[i]) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }

    const auto n = static_cast<double> (to - from);
    // Dividing by the squared length makes results comparable between ranges. A sine of amplitude
    // A at the probed frequency gives about A x A / 4, so 0.5 gives about 0.0625. The range must
    // not be empty.
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
}

inline double rms (const float* x, int from, int to)
{
    double sum = 0.0;

    for (int i = from; i < to; ++i)
        sum += static_cast<double> (x[i]) * static_cast<double> (x[i]);

    // An empty range gives 0 instead of dividing by zero.
    return std::sqrt (sum / static_cast<double> (std::max (1, to - from)));
}

inline float peak (const juce::AudioBuffer<float>& a)
{
    return a.getMagnitude (0, a.getNumSamples());
}
} // namespace zunor::test
