#pragma once

#include "settings/SectionTree.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>

namespace zunor
{
// The stereo finishing stage: bass kept in the centre, mono fold-down, and
// body/air shelves for the mid and side signals plus the side level.
struct StereoSettings
{
    bool enabled = false;
    bool centerBass = false; // keeps everything below `centerHz` in the centre
    bool mono = false;
    float centerHz = 100.0f;
    float midBody = 0.0f;
    float midAir = 0.0f;
    float sideBody = 0.0f;
    float sideAir = 0.0f;
    float sideGain = 0.0f;
};

// The six floats, walked in this order by the writer, reader, sanitiser, hash
// and editor; the key is also the STEREO_FINISH property name.
inline constexpr std::array<SectionField<StereoSettings>, 6> stereoFieldTable { {
    { "centerHz", "CENTRE BELOW", &StereoSettings::centerHz, 20.0f, 500.0f, 1.0f, " Hz", false },
    { "midBody", "MID BODY", &StereoSettings::midBody, -9.0f, 9.0f, 0.1f, " dB", false },
    { "midAir", "MID AIR", &StereoSettings::midAir, -9.0f, 9.0f, 0.1f, " dB", false },
    { "sideBody", "SIDE BODY", &StereoSettings::sideBody, -9.0f, 9.0f, 0.1f, " dB", false },
    { "sideAir", "SIDE AIR", &StereoSettings::sideAir, -9.0f, 9.0f, 0.1f, " dB", false },
    { "sideGain", "SIDE LEVEL", &StereoSettings::sideGain, -12.0f, 6.0f, 0.1f, " dB", false },
} };

// True unless every field has its default.
bool isCustomStereoFinish (const StereoSettings& settings) noexcept;

// Table floats: non-finite values take their default, the rest are clamped.
StereoSettings sanitiseStereoSettings (StereoSettings settings) noexcept;

// Appends a STEREO_FINISH child unless at defaults, with the table floats
// clamped so the section always passes its reader.
void stereoFinishToValueTree (juce::ValueTree& parent, const StereoSettings& settings);

// A parent without STEREO_FINISH yields the defaults. On false the target is
// left unchanged.
bool stereoFinishFromValueTree (const juce::ValueTree& parent, StereoSettings& target);

std::uint64_t hashStereoFinish (const StereoSettings& settings) noexcept;
} // namespace zunor
