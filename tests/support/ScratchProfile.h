#pragma once

#include "storage/ApplicationFolders.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zunor::test
{
// A scratch folder standing in for the user's world: HOME, the
// application-data root and the resource folder all point into it while this
// lives, and it is removed afterwards.
class ScratchProfile
{
public:
    explicit ScratchProfile (const juce::String& prefix)
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + juce::Uuid().toString()))
    {
        if (const char* home = std::getenv ("HOME"))
            savedHome = home;

        home().createDirectory();
        data().createDirectory();
        resources().getChildFile ("DesignedTextures").createDirectory();
        setenv ("HOME", home().getFullPathName().toRawUTF8(), 1);
        zunor::setPathOverrides (data(), resources());
    }

    ~ScratchProfile()
    {
        zunor::restorePathOverrides ({});

        if (savedHome)
            setenv ("HOME", savedHome->c_str(), 1);
        else
            unsetenv ("HOME");

        root.deleteRecursively();
    }

    ScratchProfile (const ScratchProfile&) = delete;
    ScratchProfile& operator= (const ScratchProfile&) = delete;

    juce::File home() const { return root.getChildFile ("home"); }
    juce::File data() const { return root.getChildFile ("data"); }
    juce::File resources() const { return root.getChildFile ("resources"); }

    const juce::File root;

private:
    std::optional<std::string> savedHome;
};
} // namespace zunor::test
