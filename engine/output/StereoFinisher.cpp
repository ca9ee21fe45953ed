#include "engine/output/StereoFinisher.h"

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

void StereoFinisher::process (float* output, StageFrame& frame, const StereoSettings& settings) noexcept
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
