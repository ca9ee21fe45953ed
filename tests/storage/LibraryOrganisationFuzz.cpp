#include "storage/LibraryOrganisation.h"

#include "storage/ApplicationFolders.h"
#include "storage/LibraryFiles.h"
#include "storage/PresetFuzzSeeds.h"

// Any bytes as a library's tags-and-collections file. A refusal carries one of
// the loader's sentences and the default record; an accepted record keeps
// every rule of the file, is listed without a tag twice, and survives an
// unchanged update as the same record.
namespace zunor::fuzz
{
namespace
{
bool isLoaderSentence (const juce::String& message)
{
    static const juce::StringArray sentences { "Library organisation is unreadable or exceeds its size limit.",
                                               "Library organisation is nested too deeply.",
                                               "Library organisation is damaged or uses an unsupported version.",
                                               "Library organisation contains too many entries.",
                                               "Library organisation contains an invalid tag or collection assignment." };
    return sentences.contains (message);
}

// The library folder, with the application-data root (where the lock files
// live) beside it rather than in the user's profile.
const juce::File& libraryFolder()
{
    static const juce::File folder = []
    {
        const auto data = fuzzScratchFolder().getChildFile ("data");
        const auto made = fuzzScratchFolder().getChildFile ("Library");
        data.createDirectory();
        made.createDirectory();
        setPathOverrides (data, data);
        return made;
    }();

    return folder;
}

void checkRecord (const juce::var& record)
{
    ZUNOR_FUZZ_EXPECT (record.isObject() && record["schema"].isInt() && static_cast<int> (record["schema"]) == 1);

    const auto collections = stringArrayFromVar (record["collections"]);
    ZUNOR_FUZZ_EXPECT (isValidNameList (record["collections"], 128));

    auto* entries = record["entries"].getDynamicObject();
    ZUNOR_FUZZ_EXPECT (entries != nullptr && entries->getProperties().size() <= 1200);

    for (const auto& entry : entries->getProperties())
    {
        ZUNOR_FUZZ_EXPECT (isValidOrganisationKey (entry.name.toString()));
        ZUNOR_FUZZ_EXPECT (isValidNameList (entry.value["tags"], 64));
        ZUNOR_FUZZ_EXPECT (isValidNameList (entry.value["collections"], 128, &collections));
    }
}

void load (const std::uint8_t* data, std::size_t size)
{
    const auto file = libraryFolder().getChildFile (".zunor-production-organisation.json");
    file.deleteFile();
    ZUNOR_FUZZ_EXPECT (file.create().wasOk() && (size == 0 || file.appendData (data, size)));

    LibraryOrganisation organisation (libraryFolder());
    juce::var record;
    const auto result = organisation.load (record);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (isLoaderSentence (result.getErrorMessage()));
        ZUNOR_FUZZ_EXPECT (sameJsonValue (record, LibraryOrganisation::defaultRecord()));
        ZUNOR_FUZZ_EXPECT (organisation.collections().isEmpty() && organisation.allTags().isEmpty());
        return;
    }

    checkRecord (record);

    const auto tags = organisation.allTags();

    for (int i = 0; i < tags.size(); ++i)
        for (int j = i + 1; j < tags.size(); ++j)
            ZUNOR_FUZZ_EXPECT (! tags[i].equalsIgnoreCase (tags[j]) && tags[i].compareIgnoreCase (tags[j]) <= 0);

    // Written again unchanged it reads back the same, unless escapes carry
    // it past the size limit, which writes nothing.
    const auto written = organisation.update ([] (juce::DynamicObject&) { return juce::Result::ok(); });

    if (written.failed())
    {
        ZUNOR_FUZZ_EXPECT (written.getErrorMessage() == "Library organisation has reached its metadata size limit.");
        return;
    }

    juce::var reread;
    ZUNOR_FUZZ_EXPECT (organisation.load (reread).wasOk());
    ZUNOR_FUZZ_EXPECT (holdsHugeDouble (record) || sameJsonValue (record, reread));
}
} // namespace

std::vector<Input> seedInputs()
{
    return { bytesOf (juce::String (R"({"schema": 1, "collections": ["Live", "studio"], "entries": {)"
                                    R"("user:Rise.zunor": {"tags": ["Dark", "bright"], "collections": ["Live"]}, )"
                                    R"("factory:rise-01": {"collections": ["studio", "Live"], "tags": []}}})")),
             bytesOf (juce::String (R"({"schema": 1, "collections": [], "entries": {}, "extra": [1.5, {"a": null}]})")),
             bytesOf (juce::String (R"({"schema": 1, "collections": ["Gro\u00dfe"], "entries": {"user:\u00e9.zunor": )"
                                    R"({"tags": ["\u00c9t\u00e9"], "collections": ["Gro\u00dfe"]}}})")) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zunor::fuzz::load (data, size);
    return 0;
}
