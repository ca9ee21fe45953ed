// Checks session files as the standalone program's restore would take them:
// each must pass the session check and open as a project.
//
//     zunorium_check_session <session file>...
//
// Prints one line per file and exits 0 when every file is whole, 1 otherwise.

#include "processor/ZunorAudioProcessor.h"
#include "standalone/ValueTreeStreamCheck.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    ZunorAudioProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    int failures = 0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        juce::MemoryBlock bytes;
        auto result = file.loadFileAsData (bytes) ? zunor::validateSessionSnapshot (bytes)
                                                  : juce::Result::fail ("The file could not be read.");

        if (result.wasOk())
            result = processor.openPresetFile (file, true, 1);

        std::printf ("%s: %s\n", file.getFileName().toRawUTF8(), result.wasOk() ? "whole" : result.getErrorMessage().toRawUTF8());
        failures += result.failed();
    }

    return failures == 0 ? 0 : 1;
}
