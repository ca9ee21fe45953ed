#include "HostedBundle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace
{
// A fresh home folder for the whole run. The plug-in keeps its settings,
// caches and startup sound under the user's profile; pointing HOME there
// before the framework or the plug-in read it keeps a run from touching the
// real profile and from seeing what an earlier run left.
class ScratchHome
{
public:
    ScratchHome()
    {
        std::error_code error;
        auto pattern = (std::filesystem::temp_directory_path (error) / "zunorium-host-XXXXXX").string();

        if (error || mkdtemp (pattern.data()) == nullptr)
            return;

        folder = pattern;
        const auto config = folder / ".config";

        if (! std::filesystem::create_directory (config, error)
            || setenv ("HOME", folder.c_str(), 1) != 0
            || setenv ("XDG_CONFIG_HOME", config.c_str(), 1) != 0)
        {
            std::filesystem::remove_all (folder, error);
            folder.clear();
        }
    }

    ~ScratchHome()
    {
        if (! folder.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }
    }

    ScratchHome (const ScratchHome&) = delete;
    ScratchHome& operator= (const ScratchHome&) = delete;

    bool isReady() const { return ! folder.empty(); }

private:
    std::filesystem::path folder;
};
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    const ScratchHome home;

    if (! home.isReady())
    {
        std::fprintf (stderr, "Could not make a temporary home folder for the host test.\n");
        return 1;
    }

    int result = 0;

    {
        const juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();

        // The module is unloaded when the framework shuts down, so the host
        // side goes first.
        zunor::test::releaseHostedBundle();
    }

    return result;
}
