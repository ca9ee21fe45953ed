/*
 * Judges a startup sound's file name by its text alone, without looking at the disk.
 */
#include "state/StartupSoundName.h"

namespace zunor
{
bool isValidStartupSoundFileName (const juce::String& name)
{
    static const juce::String prefix ("sound-");
    static const juce::String extension (".zunor");
    constexpr int longestName = 80;

    if (! name.startsWith (prefix) || ! name.endsWith (extension) || name.length() > longestName)
        return false;

    if (name.containsChar ('\\') || name.containsChar ('/'))
        return false;

    // Only the extension is cut off, as its dot is outside the set; the prefix fits it.
    return name.dropLastCharacters (extension.length()).containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-");
}
} // namespace zunor
