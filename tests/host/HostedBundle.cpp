/*
 * Opens the built bundle through the framework's VST3 format and supplies the tests with
 * instances, expected parameter texts and program names. One HostedBundle, made on first use, is
 * shared by the tests; createInstance scans the bundle through describe before opening it, so a
 * missing bundle fails with a readable reason. The expected parameters come from a text file whose
 * line order is the host's parameter order, so an index found in that list also addresses an
 * instance's parameters.
 */
#include "HostedBundle.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

namespace zunor::test
{
namespace
{
constexpr double hostSampleRate = 48000.0;
constexpr int hostBlockSize = 512;

juce::File bundleFile()
{
    return juce::File (ZUNORIUM_VST3_BUNDLE);
}

// Shared by hostedBundle and releaseHostedBundle. Left to static destruction, the bundle would go
// only after main returns, when the framework has already shut down.
std::unique_ptr<HostedBundle>& bundleHolder()
{
    static std::unique_ptr<HostedBundle> holder;
    return holder;
}

juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    // The cast changes only the character type, as both sides are UTF-16. Reading stops at the
    // terminator, so the text must have one.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

struct ComponentFinder final : public juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override
    {
        component = client.getIComponentPtr();
    }

    // Borrowed from the instance without adding a reference, so it is usable only while the
    // instance lives. Stays null when the instance is not a VST3 one.
    Steinberg::Vst::IComponent* component = nullptr;
};
} // namespace

HostedBundle::HostedBundle()
{
    // The manager takes ownership of the format. It is the only one added, which is why describe
    // can ask for format 0.
    formats.addFormat (new juce::VST3PluginFormat());
}

juce::Result HostedBundle::describe (juce::PluginDescription& description)
{
    const auto bundle = bundleFile();

    // A VST3 bundle is a folder here, so a plain file of that name is refused too.
    if (! bundle.isDirectory())
        return juce::Result::fail ("The bundle " + bundle.getFullPathName()
                                   + " does not exist. Build ZunoriumPlugin_VST3 first.");

    juce::OwnedArray<juce::PluginDescription> types;
    formats.getFormat (0)->findAllTypesForFile (types, bundle.getFullPathName());

    if (types.size() != 1)
        return juce::Result::fail ("The bundle " + bundle.getFullPathName() + " offers "
                                   + juce::String (types.size()) + " plug-in types; one was expected.");

    description = *types.getFirst();
    return juce::Result::ok();
}

std::unique_ptr<juce::AudioPluginInstance> HostedBundle::createInstance (juce::String& error)
{
    juce::PluginDescription description;

    if (const auto described = describe (description); described.failed())
    {
        error = described.getErrorMessage();
        return {};
    }

    auto instance = formats.createPluginInstance (description, hostSampleRate, hostBlockSize, error);

    // Callers print `error` when they get nullptr, so a failure without a reason is given one.
    if (instance == nullptr && error.isEmpty())
        error = "The host could not create an instance of " + description.name + ".";

    return instance;
}

HostedBundle& hostedBundle()
{
    auto& holder = bundleHolder();

    if (holder == nullptr)
        holder = std::make_unique<HostedBundle>();

    return *holder;
}

void releaseHostedBundle()
{
    bundleHolder().reset();
}

void pumpMessages (int milliseconds)
{
    // Has to be called on the message thread, which owns the dispatch loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

std::vector<ExpectedParameter> readExpectedParameters (juce::String& error)
{
    const juce::File file (ZUNORIUM_PARAMETER_DUMP);
    juce::StringArray lines;
    file.readLines (lines);

    // readLines leaves one empty entry after the final line break.
    while (! lines.isEmpty() && lines[lines.size() - 1].isEmpty())
        lines.remove (lines.size() - 1);

    if (lines.isEmpty())
    {
        error = "The parameter list " + file.getFullPathName() + " is missing or empty.";
        return {};
    }

    std::vector<ExpectedParameter> expected;
    expected.reserve ((size_t) lines.size());

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];

        // The first tab splits the line: "Level\t-6.00 dB" gives the name "Level" and the text
        // "-6.00 dB". One bad line, even a blank one in the middle, rejects the whole list, since
        // skipping it would shift every later index.
        if (line.indexOfChar ('\t') < 0)
        {
            error = "Line " + juce::String (i + 1) + " of " + file.getFullPathName() + " has no tab.";
            return {};
        }

        expected.push_back ({ line.upToFirstOccurrenceOf ("\t", false, false),
                              line.fromFirstOccurrenceOf ("\t", false, false) });
    }

    return expected;
}

int firstParameterWithUnit (const std::vector<ExpectedParameter>& parameters, const juce::String& unit)
{
    // The match is on the exact ending, so the space in a unit counts: " s" finds "12.00 s" but
    // not "12.00 ms".
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].defaultText.endsWith (unit))
            return (int) i;

    return -1;
}

juce::StringArray vst3ProgramNames (juce::AudioPluginInstance& instance)
{
    ComponentFinder finder;
    instance.getExtensions (finder);

    if (finder.component == nullptr)
        return {};

    Steinberg::Vst::IUnitInfo* units = nullptr;

    // A successful query adds a reference, which the release at the end gives back; a return added
    // in between would leak it.
    if (finder.component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units))
            != Steinberg::kResultOk
        || units == nullptr)
        return {};

    juce::StringArray names;

    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};

        // An unreadable list is passed over, and the names from the others are still returned.
        if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
            continue;

        for (Steinberg::int32 program = 0; program < info.programCount; ++program)
        {
            Steinberg::Vst::String128 name {};

            // Programs are addressed by the list's id, which need not equal its position in the
            // loop.
            if (units->getProgramName (info.id, program, name) == Steinberg::kResultOk)
                names.add (fromString128 (name));
        }
    }

    units->release();
    return names;
}
} // namespace zunor::test
