#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

// A fresh home folder for as long as it lives: a new instance finds no saved
// startup sound, settings or cache of an earlier run, and the real profile is
// left alone. Needs nothing of ours, so the host benchmark can use it too.
class ScratchHome
{
public:
    ScratchHome()
    {
        std::error_code error;
        auto pattern = (std::filesystem::temp_directory_path (error) / "zunorium-start-XXXXXX").string();

        if (error || mkdtemp (pattern.data()) == nullptr)
            return;

        folder = pattern;
        const auto config = folder / ".config";

        if (! std::filesystem::create_directory (config, error) || setenv ("HOME", folder.c_str(), 1) != 0
            || setenv ("XDG_CONFIG_HOME", config.c_str(), 1) != 0)
        {
            std::filesystem::remove_all (folder, error);
            folder.clear();
        }
    }

    ~ScratchHome()
    {
        std::error_code ignored;

        if (! folder.empty())
            std::filesystem::remove_all (folder, ignored);
    }

    ScratchHome (const ScratchHome&) = delete;
    ScratchHome& operator= (const ScratchHome&) = delete;

    bool isReady() const { return ! folder.empty(); }

private:
    std::filesystem::path folder;
};
