#include "engine/output/StereoFinisher.h"

#include "engine/output/SectionRun.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
constexpr double smoothingSeconds = 0.02;
constexpr std::uint32_t coefficientInterval = 32;
constexpr float snapDistance = 1.0e-6f;

constexpr std::array<float StereoSettings::*, 6> stereoFloats {
    &StereoSettings::centerHz, &StereoSettings::midBody, &StereoSettings::midAir,
    &StereoSettings::sideBody, &StereoSettings::sideAir, &StereoSettings::sideGain
};

bool sameFloats (const StereoSettings& a, const StereoSettings& b) noexcept
{
    for (auto member : stereoFloats)
        if (! (a.*member == b.*member))
            return false;

    return true;
}

bool sameFlags (const StereoSettings& a, const StereoSettings& b) noexcept
{
    return a.enabled == b.enabled && a.centerBass == b.centerBass && a.mono == b.mono;
}

// NaN never equals anything, so a NaN value always counts as a change.
bool differs (const StereoSettings& a, const StereoSettings& b) noexcept
{
    return ! (sameFlags (a, b) && sameFloats (a, b));
}
} // namespace

void StereoFinisher::prepare (double newSampleRate) noexcept
{
    sampleRate = stage::clampSampleRate (newSampleRate);
    coefficient = stage::onePoleCoefficient (smoothingSeconds, sampleRate);
    filterState = {};

    currentSettings = sanitiseStereoSettings (StereoSettings {});
    targetSettings = currentSettings;
    receivedSettings = currentSettings;

    enableMix = 0.0f;
    monoMix = 0.0f;
    counter = 0;
    settled = true;
    updateFilters();
}

void StereoFinisher::reset (const StereoSettings& settings) noexcept
{
    filterState = {};

    currentSettings = sanitiseStereoSettings (settings);
    targetSettings = currentSettings;
    receivedSettings = currentSettings;

    enableMix = currentSettings.enabled ? 1.0f : 0.0f;
    monoMix = currentSettings.mono ? 1.0f : 0.0f;
    counter = 0;
    settled = true;
    updateFilters();
}

void StereoFinisher::updateFilters() noexcept
{
    const auto& s = currentSettings;
    const auto q = stage::butterworthQ;
    const auto airHz = std::min (0.4 * sampleRate, 6000.0);
    const auto gainOf = [] (float dB) { return stage::decibelsToGain (static_cast<double> (dB)); };

    sections[midBodySection] = stage::lowShelfSection (sampleRate, 150.0, q, gainOf (s.midBody));
    sections[midAirSection] = stage::highShelfSection (sampleRate, airHz, q, gainOf (s.midAir));
    sections[sideBodySection] = stage::lowShelfSection (sampleRate, 250.0, q, gainOf (s.sideBody));
    sections[sideAirSection] = stage::highShelfSection (sampleRate, airHz, q, gainOf (s.sideAir));
    sections[centreBassSection] = s.centerBass ? stage::highPassSection (sampleRate, static_cast<double> (s.centerHz), q)
                                               : stage::passThroughSection();
    sideGainFactor = stage::decibelsToGain (s.sideGain);

    appliedSettings = currentSettings;
}

void StereoFinisher::followSettings (const StereoSettings& settings) noexcept
{
    if (differs (settings, receivedSettings))
    {
        receivedSettings = settings;
        targetSettings = sanitiseStereoSettings (settings);
        settled = false;
    }

    enableMix = stage::glideTowards (enableMix, targetSettings.enabled ? 1.0f : 0.0f, coefficient, snapDistance);
    monoMix = stage::glideTowards (monoMix, targetSettings.mono ? 1.0f : 0.0f, coefficient, snapDistance);

    if (! settled)
    {
        currentSettings.centerBass = targetSettings.centerBass;
        settled = true;

        for (auto member : stereoFloats)
        {
            auto& value = currentSettings.*member;
            const auto target = targetSettings.*member;
            value = stage::glideTowards (value, target, coefficient, snapDistance);

            if (value != target)
                settled = false;
        }
    }

    if (counter % coefficientInterval == 0
        && ! (settled && sameFlags (currentSettings, appliedSettings) && sameFloats (currentSettings, appliedSettings)))
        updateFilters();
}

void StereoFinisher::process (float* output, StageFrame& frame, const StereoSettings& settings) noexcept
{
    followSettings (settings);

    const auto wet = static_cast<double> (enableMix);
    const auto sideScale = static_cast<double> (sideGainFactor);
    const auto keepSide = 1.0 - static_cast<double> (monoMix);

    Lanes mids {};
    Lanes sides {};

    for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
    {
        const auto& pair = frame.pairs[slot];

        // Read like the master finisher does, so one bad slot cannot turn its
        // partner channel or the sum into NaN.
        const auto left = static_cast<double> (stage::finiteOrZero (pair[0]));
        const auto right = static_cast<double> (stage::finiteOrZero (pair[1]));
        mids[slot] = (left + right) * 0.5;
        sides[slot] = (left - right) * 0.5;
    }

    auto shapedMids = mids;
    auto shapedSides = sides;
    stage::processSectionLanes (sections[midBodySection], filterState[midBodySection], shapedMids);
    stage::processSectionLanes (sections[midAirSection], filterState[midAirSection], shapedMids);
    stage::processSectionLanes (sections[sideBodySection], filterState[sideBodySection], shapedSides);
    stage::processSectionLanes (sections[sideAirSection], filterState[sideAirSection], shapedSides);
    stage::processSectionLanes (sections[centreBassSection], filterState[centreBassSection], shapedSides);

    output[0] = 0.0f;
    output[1] = 0.0f;

    for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
    {
        auto& pair = frame.pairs[slot];
        const auto mid = mids[slot];
        const auto side = sides[slot];
        const auto m = (shapedMids[slot] - mid) * wet + mid;
        const auto s = ((shapedSides[slot] * sideScale - side) * wet + side) * keepSide;

        pair[0] = static_cast<float> (m + s);
        pair[1] = static_cast<float> (m - s);
        output[0] += pair[0];
        output[1] += pair[1];
    }

    ++counter;
}

// Nothing glides and no coefficient update is due: every frame of a run would
// leave the settings, crossfades and coefficients exactly as they are.
bool StereoFinisher::isSteady (const StereoSettings& settings) const noexcept
{
    return settled && ! differs (settings, receivedSettings)
           && enableMix == (targetSettings.enabled ? 1.0f : 0.0f) && monoMix == (targetSettings.mono ? 1.0f : 0.0f)
           && sameFlags (currentSettings, appliedSettings) && sameFloats (currentSettings, appliedSettings);
}

void StereoFinisher::processRun (float* mix, StageFrame* frames, std::size_t frameCount, const StereoSettings& settings) noexcept
{
    stage::processInPieces (
        frameCount,
        [&] { return isSteady (settings); },
        [&] (std::size_t first, std::size_t count) { processSteadyPiece (mix + 2 * first, frames + first, count); },
        [&] (std::size_t frame) { process (mix + 2 * frame, frames[frame], settings); });
}

void StereoFinisher::processSteadyPiece (float* mix, StageFrame* frames, std::size_t frameCount) noexcept
{
    const auto wet = static_cast<double> (enableMix);
    const auto sideScale = static_cast<double> (sideGainFactor);
    const auto keepSide = 1.0 - static_cast<double> (monoMix);

    // The mids and sides go through the sections from one run to the other
    // and back, so the inputs stay for the crossfade below.
    stage::LaneRun<laneCount> mids;
    stage::LaneRun<laneCount> sides;
    stage::LaneRun<laneCount> shapedMids;
    stage::LaneRun<laneCount> shapedSides;
    stage::LaneRun<laneCount> scratch;

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
        {
            // Read like the master finisher does, so one bad slot cannot turn
            // its partner channel or the sum into NaN.
            const auto& pair = frames[k].pairs[slot];
            const auto left = static_cast<double> (stage::finiteOrZero (pair[0]));
            const auto right = static_cast<double> (stage::finiteOrZero (pair[1]));
            mids[k][slot] = (left + right) * 0.5;
            sides[k][slot] = (left - right) * 0.5;
        }

        mids[k][stageSlotCount] = 0.0;
        sides[k][stageSlotCount] = 0.0;
    }

    stage::processSectionRun (sections[midBodySection], filterState[midBodySection], mids, scratch, frameCount);
    stage::processSectionRun (sections[midAirSection], filterState[midAirSection], scratch, shapedMids, frameCount);
    stage::processSectionRun (sections[sideBodySection], filterState[sideBodySection], sides, scratch, frameCount);
    stage::processSectionRun (sections[sideAirSection], filterState[sideAirSection], scratch, shapedSides, frameCount);
    stage::processSectionRun (sections[centreBassSection], filterState[centreBassSection], shapedSides, scratch, frameCount);

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        mix[2 * k] = 0.0f;
        mix[2 * k + 1] = 0.0f;
    }

    // Each frame still adds its slots up in slot order; the frames only take
    // turns, so their sums no longer wait on one another.
    for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
    {
        for (std::size_t k = 0; k < frameCount; ++k)
        {
            auto& pair = frames[k].pairs[slot];
            const auto mid = mids[k][slot];
            const auto side = sides[k][slot];
            const auto m = (shapedMids[k][slot] - mid) * wet + mid;
            const auto s = ((scratch[k][slot] * sideScale - side) * wet + side) * keepSide;

            pair[0] = static_cast<float> (m + s);
            pair[1] = static_cast<float> (m - s);
            mix[2 * k] += pair[0];
            mix[2 * k + 1] += pair[1];
        }
    }

    counter += static_cast<std::uint32_t> (frameCount);
}

StereoMeterReading StereoFinisher::meterReading (const CorrelationAccumulator& accumulator) noexcept
{
    const auto left = accumulator.leftEnergy;
    const auto right = accumulator.rightEnergy;
    const auto cross = accumulator.crossProduct;
    const auto average = (left + right) * 0.5;

    if (! (average >= 1.0e-12))
        return {};

    const auto correlation = std::clamp (cross / std::sqrt (std::max (left * right, 1.0e-30)), -1.0, 1.0);
    const auto midEnergy = std::max ((left + right + 2.0 * cross) * 0.25, 0.0);
    const auto sideEnergy = std::max ((left + right - 2.0 * cross) * 0.25, 0.0);

    StereoMeterReading reading;
    reading.correlation = static_cast<float> (correlation);
    reading.sideToMidDb = static_cast<float> (10.0 * std::log10 (std::max (sideEnergy, 1.0e-12) / std::max (midEnergy, 1.0e-12)));
    reading.midToAverageDb = static_cast<float> (10.0 * std::log10 (std::max (midEnergy, 1.0e-12) / average));
    reading.valid = true;
    return reading;
}
} // namespace zunor
