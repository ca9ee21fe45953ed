#include "storage/UpdateService.h"

#include <chrono>
#include <cstdio>
#include <thread>

// Another process sharing an update settings file: it turns automatic
// checks off through its own update service and ends once that is saved.
//
//   zunorium_update_settings_peer SETTINGS_FILE KEY_ID PUBLIC_KEY
int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "Give the settings file, the key id and the public key.\n");
        return 2;
    }

    const juce::File settings (juce::String::fromUTF8 (argv[1]));
    auto configuration = zunor::updates::defaultConfiguration();
    configuration.publicKeys[juce::String::fromUTF8 (argv[2])] = juce::String::fromUTF8 (argv[3]);

    zunor::updates::UpdateService service (configuration, settings);
    const auto before = settings.loadFileAsString();
    service.setAutomatic (false);

    for (int i = 0; i < 1000; ++i)
    {
        if (settings.loadFileAsString() != before)
            return juce::JSON::parse (settings.loadFileAsString())["automatic"] == juce::var (false) ? 0 : 1;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    std::fprintf (stderr, "The preference was not saved.\n");
    return 1;
}
