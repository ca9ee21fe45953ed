#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The two roots every file of the system hangs off: the application-data root
// (user data of both deliverables) and the resource folder (installed content).
// Callable from any thread.
namespace zunor
{
// A pair of replacement roots; an empty file leaves that root at its default.
struct PathOverrides
{
    juce::File applicationData;
    juce::File resources;
};

// The installed content folders under the resource folder, in the order the
// storage manager walks and reports them.
inline constexpr std::array<const char*, 3> installedContentFolderNames { "FactoryRecipes",
                                                                          "ShepardRecipes",
                                                                          "DesignedTextures" };

// The override, or "Zunorium" in the user's application-data folder. Never
// created here.
juce::File applicationDataFolder();

// The override, or the bundle rule applied to the running module (inside the
// plug-in that is the plug-in's own library, not the host).
juce::File applicationResourceFolder();

// The bundle rule alone: a module in a platform folder inside "Contents"
// finds "Contents/Resources"; any other module finds "Resources" beside it.
juce::File resourceFolderFor (const juce::File& moduleFile);

// Installs both overrides together and returns the pair they replace. Throws
// std::invalid_argument, changing nothing, unless both folders are existing,
// unlinked directories and the application-data folder neither is, lies inside
// nor contains the real application profile.
PathOverrides setPathOverrides (const juce::File& applicationData, const juce::File& resources);

// Makes a pair returned by setPathOverrides current again.
void restorePathOverrides (PathOverrides saved);
} // namespace zunor
