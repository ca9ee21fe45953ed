/*
 * Stores the stereo finishing settings as one child of a parent tree, reads them back and hashes
 * them. The floats go through stereoFieldTable in every function, while the three flags are
 * handled by name, so a new flag has to be added to the comparison, writer, reader and hash by
 * hand. Writer and reader depend on each other: a missing child stands for the defaults.
 */
#include "settings/StereoSettings.h"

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

    return ! fieldTableAtDefaults (settings, stereoFieldTable, def);
}

StereoSettings sanitiseStereoSettings (StereoSettings settings) noexcept
{
    clampFieldTable (settings, stereoFieldTable, StereoSettings {});
    return settings;
}

void stereoFinishToValueTree (juce::ValueTree& parent, const StereoSettings& settings)
{
    if (! isCustomStereoFinish (settings))
        return;

    // Clamped so that the section always passes its own reader.
    const auto clean = sanitiseStereoSettings (settings);
    juce::ValueTree section (sectionType);

    // The reader accepts 1 and nothing else, so a new number here needs a new range there.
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

    if (! findSoleChild (parent, sectionType, section))
        return false;

    if (! section.isValid())
    {
        // Resets the target, so values from an earlier load do not survive.
        target = StereoSettings();
        return true;
    }

    // Filled apart from the target, so a section that fails halfway leaves no partial values
    // behind.
    StereoSettings record;

    if (section.getNumChildren() != 0
        || ! readBoundedNumber (section, "version", 1.0, 1.0, true, false)
        || ! readSectionFlag (section, "enabled", record.enabled)
        || ! readSectionFlag (section, "centerBass", record.centerBass)
        || ! readSectionFlag (section, "mono", record.mono)
        || ! readFieldTable (section, record, stereoFieldTable))
        return false;

    target = sanitiseStereoSettings (record);
    return true;
}

// Hashes the values as given, not clamped: a midBody of 12 is saved as 9 but hashed as 12.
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
