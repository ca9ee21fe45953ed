/*
 * Writes each input to one scratch file, reads it back through the storage metadata reader and
 * stops the run when a promise of that reader is broken. The seeds are well-formed documents made
 * with the program's own JSON writer, so mutation starts from text that gets past the first
 * checks.
 */
#include "storage/StorageMetadata.h"

#include "StorageTestHome.h"
#include "settings/JsonReader.h"
#include "settings/JsonWriter.h"
#include "support/FuzzTarget.h"

// Any bytes as a storage metadata file. A refusal carries one of the
// reader's two sentences and leaves the caller's value; an accepted file is
// an object no deeper than the limit.
namespace zunor::fuzz
{
namespace
{
// Inclusive: an input of 16384 bytes may be accepted, one of 16385 must be refused.
constexpr juce::int64 limit = 16384;

juce::File scratchFile()
{
    // Static, so one temporary home serves the whole process. Creating a folder for each input
    // would slow the run down.
    static const storagetest::TemporaryHome home;
    return home.scratch.getChildFile ("fuzz.json");
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    return storagetest::jsonObject (members);
}
} // namespace

std::vector<Input> seedInputs()
{
    // The third document puts brackets and a quote inside a string, where they must not count as
    // nesting.
    const juce::var documents[] {
        object ({ { "schema", 1 }, { "kind", "renderCache" }, { "identity", "0123456789abcdef0123456789abcdef" }, { "owner", "Zunorium" } }),
        object ({ { "schema", 1 }, { "cacheEnabled", true },
                  { "roots", juce::Array<juce::var> { object ({ { "root", "/home/u/.config/Zunorium/Optional Content" }, { "identity", "a-1" }, { "configured", false } }),
                                                      object ({ { "root", "/mnt/drive/Zunorium Render Cache2" }, { "identity", "b" }, { "configured", true } }) } } }),
        object ({ { "contentRevision", 4 }, { "nested", juce::Array<juce::var> { juce::var (juce::Array<juce::var> { juce::var ("]}\""), juce::var (1.5) }) } } }),
    };

    std::vector<Input> seeds;

    for (const auto& document : documents)
        seeds.push_back (bytesOf (writeJsonLine (document)));

    // Valid JSON but not an object, so it leads to the refusal of other top-level values.
    seeds.push_back (bytesOf (juce::String ("[1,2]")));
    return seeds;
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor::fuzz;
    const auto file = scratchFile();

    // An empty input is let through whatever the call returns, since JUCE deletes the file when it
    // is given no bytes.
    ZUNOR_FUZZ_EXPECT (file.replaceWithData (data, size) || size == 0);

    const juce::var untouched ("untouched");
    juce::var value = untouched;
    const auto result = zunor::readJsonFile (file, value, limit);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (result.getErrorMessage() == "Storage metadata is missing, oversized or is not a regular file."
                           || result.getErrorMessage() == "Storage metadata is damaged; choose the location again.");
        ZUNOR_FUZZ_EXPECT (value.isString() && value.toString() == untouched.toString());

        // Empty and oversized inputs must be refused for their size, not as damaged text.
        if (size == 0 || size > static_cast<std::size_t> (limit))
            ZUNOR_FUZZ_EXPECT (result.getErrorMessage().contains ("missing"));

        return 0;
    }

    ZUNOR_FUZZ_EXPECT (size > 0 && size <= static_cast<std::size_t> (limit));
    ZUNOR_FUZZ_EXPECT (value.getDynamicObject() != nullptr);
    ZUNOR_FUZZ_EXPECT (jsonDepth (value) <= zunor::maximumJsonDepth);
    return 0;
}
