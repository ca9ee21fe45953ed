#include "settings/StereoSettings.h"

#include "settings/SectionHash.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
const juce::Identifier sectionType ("STEREO_FINISH");
} // namespace

bool isCustomStereoFinish (const StereoSettings& settings) noexcept
{
    const StereoSettings def;

    if (settings.enabled != def.enabled || settings.centerBass != def.centerBass || settings.mono != def.mono)
        return true;

    return ! std::all_of (stereoFieldTable.begin(), stereoFieldTable.end(), [&] (const auto& row) {
        return settings.*(row.field) == def.*(row.field);
    });
}

StereoSettings sanitiseStereoSettings (StereoSettings settings) noexcept
{
    const StereoSettings def;

    for (const auto& row : stereoFieldTable)
    {
        auto& value = settings.*(row.field);
        value = std::isfinite (value) ? std::clamp (value, row.min, row.max) : def.*(row.field);
    }

    return settings;
}

void stereoFinishToValueTree (juce::ValueTree& parent, const StereoSettings& settings)
{
    if (! isCustomStereoFinish (settings))
        return;

    // Clamped so that the section always passes its own reader.
    const auto clean = sanitiseStereoSettings (settings);
    juce::ValueTree section (sectionType);

    section.setProperty ("version", 1, nullptr);
    section.setProperty ("enabled", clean.enabled, nullptr);
    section.setProperty ("centerBass", clean.centerBass, nullptr);
    section.setProperty ("mono", clean.mono, nullptr);

    for (const auto& row : stereoFieldTable)
        section.setProperty (row.key, static_cast<double> (clean.*(row.field)), nullptr);

    parent.appendChild (section, nullptr);
}

bool stereoFinishFromValueTree (const juce::ValueTree& parent, StereoSettings& target)
{
    juce::ValueTree section;
    int sections = 0;

    for (const auto& child : parent)
    {
        if (child.hasType (sectionType))
        {
            section = child;
            ++sections;
        }
    }

    if (sections > 1)
        return false;

    if (sections == 0)
    {
        target = StereoSettings();
        return true;
    }

    double enabled = 0.0, centerBass = 0.0, mono = 0.0;

    if (section.getNumChildren() != 0
        || ! readBoundedNumber (section, "version", 1.0, 1.0, true, false)
        || ! readBoundedNumber (section, "enabled", 0.0, 1.0, true, true, &enabled)
        || ! readBoundedNumber (section, "centerBass", 0.0, 1.0, true, true, &centerBass)
        || ! readBoundedNumber (section, "mono", 0.0, 1.0, true, true, &mono))
        return false;

    StereoSettings record;
    record.enabled = enabled != 0.0;
    record.centerBass = centerBass != 0.0;
    record.mono = mono != 0.0;

    if (! readFieldTable (section, record, stereoFieldTable))
        return false;

    target = sanitiseStereoSettings (record);
    return true;
}

std::uint64_t hashStereoFinish (const StereoSettings& settings) noexcept
{
    SectionHash hash;
    hash.addBool (settings.enabled);
    hash.addBool (settings.centerBass);
    hash.addBool (settings.mono);

    for (const auto& row : stereoFieldTable)
        hash.addFloat (settings.*(row.field));

    return hash.result();
}
} // namespace zunor
