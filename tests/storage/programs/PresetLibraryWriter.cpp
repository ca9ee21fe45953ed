// A second process for the preset library tests: it holds a library lock,
// runs a sequence of library changes, or reserves a preset name, in the folder
// the test names, so that the tests meet the library as another window would.
//
//   writer <data> <resources> <library> hold <lock prefix> <signals>
//   writer <data> <resources> <library> write <name> <count> <signals>
//   writer <data> <resources> <library> reserve <wanted name> <signals>
//
// <signals> is a folder: the writer waits for "start" there before it
// changes anything, a holder writes "held" once it holds the lock and lets go
// when "release" appears. Exit code 0 when everything succeeded.
#include "platform/NamedLock.h"
#include "storage/ApplicationFolders.h"
#include "storage/LibraryOrganisation.h"
#include "storage/PresetLibrary.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace
{
constexpr int busyRetries = 20;

void waitFor (const juce::File& signal)
{
    while (! signal.exists())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

bool isBusy (const juce::Result& result)
{
    return result.getErrorMessage().contains ("busy in another");
}

// Another window holding the lock for long is not what this run tests; a
// change is retried then, and any other failure ends the run.
template <typename Change>
bool apply (const char* what, Change&& change)
{
    for (int attempt = 0;; ++attempt)
    {
        const auto result = change();

        if (result.wasOk())
            return true;

        if (! isBusy (result) || attempt == busyRetries)
        {
            std::cerr << what << ": " << result.getErrorMessage() << std::endl;
            return false;
        }
    }
}

int hold (const juce::File& library, const juce::String& prefix, const juce::File& signals)
{
    juce::String error;
    const auto lock = zunor::platform::NamedLock::acquire (zunor::applicationDataFolder(),
                                                           zunor::platform::lockNameFor (prefix, library), 10000, error);

    if (lock == nullptr)
    {
        std::cerr << error << std::endl;
        return 1;
    }

    signals.getChildFile ("held").create();
    waitFor (signals.getChildFile ("release"));
    return 0;
}

int write (const juce::File& library, const juce::String& name, int count, const juce::File& signals)
{
    zunor::PresetLibrary presets (library, {}, false);
    zunor::LibraryOrganisation organisation (library);
    waitFor (signals.getChildFile ("start"));

    for (int i = 0; i < count; ++i)
    {
        const auto stem = name + "-" + juce::String (i);
        const auto file = library.getChildFile (stem + ".zunor");
        const auto key = "user:" + file.getFileName();
        const auto category = name + " " + juce::String (i);

        if (! apply ("favourite", [&] { return presets.setFavourite (file, true); })
            || ! apply ("category", [&] { return presets.createCategory (category); })
            || ! apply ("assignment", [&] { return presets.assignCategory (key, category, true); })
            || ! apply ("tag", [&] { return organisation.bulkTag ({ key }, { stem + " tag" }, true); }))
            return 2;
    }

    return 0;
}

int reserve (const juce::File& library, const juce::String& wanted, const juce::File& signals)
{
    zunor::PresetLibrary presets (library, {}, false);
    waitFor (signals.getChildFile ("start"));

    juce::File reserved;

    if (! apply ("reservation", [&] { return presets.reservePresetFile (wanted, reserved); }))
        return 2;

    std::cout << reserved.getFileName() << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 7)
    {
        std::cerr << "usage: writer <data> <resources> <library> hold|write|reserve ..." << std::endl;
        return 64;
    }

    zunor::setPathOverrides (juce::File (argv[1]), juce::File (argv[2]));
    const juce::File library (argv[3]);
    const juce::String command (argv[4]);

    if (command == "hold")
        return hold (library, argv[5], juce::File (argv[6]));

    if (command == "write" && argc >= 8)
        return write (library, argv[5], juce::String (argv[6]).getIntValue(), juce::File (argv[7]));

    if (command == "reserve")
        return reserve (library, argv[5], juce::File (argv[6]));

    std::cerr << "unknown command " << command << std::endl;
    return 64;
}
