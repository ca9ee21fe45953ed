// Writes what a host should see of each catalogue entry, one line per entry in
// catalogue order: the host name, a tab, the text of the default value. The
// host test compares the loaded bundle with this file, so it needs none of our
// code itself.
//
// The default is shown as the parameter holds it: a host reads the value
// through the range, which snaps it to the range's interval, so a default
// between two steps shows as the nearest step.

#include "processor/host/HostParameterLayout.h"
#include "settings/AutomationCatalog.h"

#include <cstdio>
#include <fstream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: zunorium_parameter_dump <output file>\n");
        return 2;
    }

    const std::string path = argv[1];
    const std::string partPath = path + ".part";

    {
        std::ofstream out (partPath, std::ios::binary | std::ios::trunc);

        for (const auto& spec : zunor::automationCatalog())
        {
            const auto heldDefault = spec.range.snapToLegalValue (spec.defaultValue);
            out << zunor::hostParameterName (spec).toStdString() << '\t'
                << zunor::hostParameterText (spec, heldDefault).toStdString() << '\n';
        }

        out.close();

        if (! out)
        {
            std::fprintf (stderr, "Could not write %s.\n", partPath.c_str());
            std::remove (partPath.c_str());
            return 1;
        }
    }

    // Moved into place whole, so a failed run never leaves a short list that a
    // later build would take as up to date.
    if (std::rename (partPath.c_str(), path.c_str()) != 0)
    {
        std::fprintf (stderr, "Could not move %s into place.\n", path.c_str());
        std::remove (partPath.c_str());
        return 1;
    }

    return 0;
}
