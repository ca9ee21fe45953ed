#include "support/FuzzTarget.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

// The main of a replay program: without libFuzzer, feeds one target its seed
// inputs and every file under the given corpus folders (the inputs a fuzzer
// run kept and the reproducers of faults found), so that a build with any
// compiler runs them as a test. A broken promise aborts the program.
//
//   replay [FOLDER_OR_FILE...]    replays the seeds, then every file given
//   replay --write-seeds FOLDER   writes the seeds as files, to start a fuzzer run
namespace
{
namespace fs = std::filesystem;

bool readFile (const fs::path& path, zunor::fuzz::Input& bytes)
{
    std::ifstream in (path, std::ios::binary);
    bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    return ! in.bad();
}

// Regular files only, in name order, so that every run meets them alike.
bool collectFiles (const fs::path& path, std::vector<fs::path>& files)
{
    std::error_code error;

    if (fs::is_regular_file (path, error))
    {
        files.push_back (path);
        return true;
    }

    if (! fs::is_directory (path, error))
    {
        std::fprintf (stderr, "No corpus at %s.\n", path.string().c_str());
        return false;
    }

    std::vector<fs::path> found;

    for (const auto& entry : fs::recursive_directory_iterator (path, error))
        if (entry.is_regular_file())
            found.push_back (entry.path());

    if (error)
    {
        std::fprintf (stderr, "The corpus at %s could not be listed: %s.\n", path.string().c_str(), error.message().c_str());
        return false;
    }

    std::sort (found.begin(), found.end());
    files.insert (files.end(), found.begin(), found.end());
    return true;
}

int writeSeeds (const fs::path& folder)
{
    std::error_code error;
    fs::create_directories (folder, error);

    if (error)
    {
        std::fprintf (stderr, "The folder %s could not be made: %s.\n", folder.string().c_str(), error.message().c_str());
        return 1;
    }

    const auto seeds = zunor::fuzz::seedInputs();

    for (std::size_t i = 0; i < seeds.size(); ++i)
    {
        const auto path = folder / ("seed-" + std::to_string (i));
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (seeds[i].data()), static_cast<std::streamsize> (seeds[i].size()));

        if (! out)
        {
            std::fprintf (stderr, "The seed %s could not be written.\n", path.string().c_str());
            return 1;
        }
    }

    std::printf ("Wrote %zu seeds to %s.\n", seeds.size(), folder.string().c_str());
    return 0;
}

void feed (const zunor::fuzz::Input& bytes)
{
    // A copy of exactly the input's size, so that the address sanitizer sees
    // any read past its end.
    std::vector<std::uint8_t> copy (bytes);
    LLVMFuzzerTestOneInput (copy.empty() ? nullptr : copy.data(), copy.size());
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    if (! arguments.empty() && arguments[0] == "--write-seeds")
    {
        if (arguments.size() != 2)
        {
            std::fprintf (stderr, "Give one folder after --write-seeds.\n");
            return 2;
        }

        return writeSeeds (arguments[1]);
    }

    std::vector<fs::path> files;

    for (const auto& argument : arguments)
        if (! collectFiles (argument, files))
            return 1;

    const auto seeds = zunor::fuzz::seedInputs();

    // A target that starts from nothing would be replayed without testing anything.
    if (seeds.empty())
    {
        std::fprintf (stderr, "The target has no seed inputs.\n");
        return 1;
    }

    for (std::size_t i = 0; i < seeds.size(); ++i)
    {
        std::printf ("seed %zu (%zu bytes)\n", i, seeds[i].size());
        std::fflush (stdout);
        feed (seeds[i]);
    }

    for (const auto& path : files)
    {
        zunor::fuzz::Input bytes;

        if (! readFile (path, bytes))
        {
            std::fprintf (stderr, "The input %s could not be read.\n", path.string().c_str());
            return 1;
        }

        std::printf ("%s (%zu bytes)\n", path.string().c_str(), bytes.size());
        std::fflush (stdout);
        feed (bytes);
    }

    zunor::fuzz::releaseKeptObjects();
    std::printf ("Replayed %zu seeds and %zu stored inputs.\n", seeds.size(), files.size());
    return 0;
}
