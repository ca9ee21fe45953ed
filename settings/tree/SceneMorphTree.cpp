/*
 * Keeps the scene morph settings in a SCENE_MORPH child and restores them. The writer omits the
 * child when nothing differs from the defaults, and the reader matches this by resetting its
 * target before it looks for one. A single bad value refuses the whole child, as the fields are
 * filled only after all the numbers have passed.
 */
#include "settings/tree/SceneMorphTree.h"

#include "settings/SectionTree.h"

namespace zunor
{
namespace
{
const juce::Identifier sceneMorphType ("SCENE_MORPH");

// Compares every field that writeSceneMorph stores. A new field must be added here too, or a
// change to it alone would not be written.
bool isAtDefaults (const SceneMorphSettings& settings) noexcept
{
    const SceneMorphSettings defaults;
    return settings.enabled == defaults.enabled && settings.from == defaults.from && settings.to == defaults.to
        && settings.position == defaults.position && settings.slewMs == defaults.slewMs;
}
} // namespace

void writeSceneMorph (juce::ValueTree& parent, const SceneMorphSettings& settings)
{
    if (isAtDefaults (settings))
        return;

    juce::ValueTree morph (sceneMorphType);
    morph.setProperty ("version", 1, nullptr);
    morph.setProperty ("enabled", settings.enabled, nullptr);
    morph.setProperty ("from", static_cast<int> (settings.from), nullptr);
    morph.setProperty ("to", static_cast<int> (settings.to), nullptr);
    morph.setProperty ("position", static_cast<double> (settings.position), nullptr);
    morph.setProperty ("slewMs", static_cast<double> (settings.slewMs), nullptr);
    parent.appendChild (morph, nullptr);
}

bool readSceneMorph (const juce::ValueTree& parent, SceneMorphSettings& target)
{
    target = {};

    juce::ValueTree morph;

    if (! findSoleChild (parent, sceneMorphType, morph))
        return false;

    if (! morph.isValid())
        return true;

    // The version must be present and stored as an integer: the text "1" and the double 1.0 both
    // fail.
    const auto* version = morph.getPropertyPointer ("version");

    if (version == nullptr || ! (version->isInt() || version->isInt64()) || static_cast<juce::int64> (*version) != 1
        || morph.getNumChildren() != 0)
        return false;

    double enabled = 0.0, from = 0.0, to = 0.0, position = 0.0, slewMs = 0.0;

    if (! readTreeNumber (morph, "enabled", enabled) || ! readTreeNumber (morph, "from", from)
        || ! readTreeNumber (morph, "to", to) || ! readTreeNumber (morph, "position", position)
        || ! readTreeNumber (morph, "slewMs", slewMs))
        return false;

    // The two ends are checked separately, so equal values such as 2 and 2 are accepted.
    if (! isWholeInRange (enabled, 0.0, 1.0) || ! isWholeInRange (from, 0.0, 3.0) || ! isWholeInRange (to, 0.0, 3.0)
        || ! isInExactRange (position, 0.0, 1.0) || ! isInExactRange (slewMs, 20.0, 1000.0))
        return false;

    target.enabled = enabled != 0.0;
    target.from = static_cast<std::int32_t> (from);
    target.to = static_cast<std::int32_t> (to);
    target.position = static_cast<float> (position);
    target.slewMs = static_cast<float> (slewMs);
    return true;
}
} // namespace zunor
