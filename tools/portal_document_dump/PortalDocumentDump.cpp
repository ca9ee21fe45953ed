// Writes what the portal session sends the page: a forced state document of
// each workspace and a telemetry document. The page tests take them as their
// fixtures, so the page is always tested against the documents of this build.
//
//     zunorium_portal_document_dump <folder>

#include "portal/ZunorPortalSession.h"
#include "processor/ZunorAudioProcessor.h"
#include "settings/JsonWriter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "Cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    bool written = true;

    {
        ZunorAudioProcessor processor;
        auto& session = processor.getPortalSession();
        const auto write = [&folder, &written] (const char* name, const juce::var& document)
        {
            written = folder.getChildFile (name).replaceWithText (zunor::writeJsonLine (document) + "\n") && written;
        };

        write ("state-zunor.json", session.stateJson (true, 0));
        write ("state-ridezir.json", session.stateJson (true, 1));
        write ("telemetry.json", session.telemetryJson());
    }

    if (! written)
        std::fprintf (stderr, "Could not write the documents to %s\n", folder.getFullPathName().toRawUTF8());

    return written ? 0 : 1;
}
