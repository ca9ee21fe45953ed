/*
 * Answers where user data and installed resources live, letting an override pair take precedence
 * over the default places. The pair sits in one process-wide state behind a lock. The folder
 * functions copy one root out of it and fall back when that root is empty, while setPathOverrides
 * and restorePathOverrides replace the pair as a whole.
 */
#include "storage/ApplicationFolders.h"

#include <stdexcept>
#include <utility>

namespace zunor
{
namespace
{
struct OverrideState
{
    juce::CriticalSection lock;
    PathOverrides current;
};

OverrideState& overrideState()
{
    // Created on first use, which the language makes thread-safe, so callers need no set-up step.
    static OverrideState state;
    return state;
}

juce::File currentOverride (juce::File PathOverrides::*root)
{
    auto& state = overrideState();
    const juce::ScopedLock sl (state.lock);
    return state.current.*root;
}

// Always the user's own profile, whatever is overridden, so that an override
// can be checked against it.
juce::File realApplicationProfile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Zunorium");
}
} // namespace

juce::File applicationDataFolder()
{
    if (auto folder = currentOverride (&PathOverrides::applicationData); folder != juce::File())
        return folder;

    return realApplicationProfile();
}

juce::File applicationResourceFolder()
{
    if (auto folder = currentOverride (&PathOverrides::resources); folder != juce::File())
        return folder;

    return resourceFolderFor (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

juce::File resourceFolderFor (const juce::File& moduleFile)
{
    // Contents/MacOS/Zunor gives Contents/Resources, while Tools/Zunor gives Tools/Resources.
    const auto folder = moduleFile.getParentDirectory();
    const auto parent = folder.getParentDirectory();

    if (parent.getFileName().equalsIgnoreCase ("Contents"))
        return parent.getChildFile ("Resources");

    return folder.getChildFile ("Resources");
}

PathOverrides setPathOverrides (const juce::File& applicationData, const juce::File& resources)
{
    // Leaves by throwing, so the checks below need no return; as they precede the lock, a refusal
    // changes nothing.
    const auto refuse = []
    {
        throw std::invalid_argument ("Integration path override requires isolated existing directories outside the real application profile.");
    };

    if (! applicationData.isDirectory() || ! resources.isDirectory())
        refuse();

    if (applicationData.isSymbolicLink() || resources.isSymbolicLink())
        refuse();

    const auto profile = realApplicationProfile();

    if (applicationData == profile || applicationData.isAChildOf (profile) || profile.isAChildOf (applicationData))
        refuse();

    auto& state = overrideState();
    const juce::ScopedLock sl (state.lock);
    // Read and replaced under one lock, so the pair returned is exactly the one this call
    // displaced.
    return std::exchange (state.current, PathOverrides { applicationData, resources });
}

// The checks of setPathOverrides are not repeated, since a saved pair may hold empty files, which
// stand for the defaults. Nested overrides have to be restored in reverse order.
void restorePathOverrides (PathOverrides saved)
{
    auto& state = overrideState();
    const juce::ScopedLock sl (state.lock);
    state.current = std::move (saved);
}
} // namespace zunor
