#include "settings/JsonReader.h"
#include "settings/JsonWriter.h"
#include "settings/SettingsSanitiser.h"
#include "state/SourceProvenance.h"
#include "support/FuzzTarget.h"

// Any bytes as the provenance text of a source. Cleaning gives empty text, one
// of its two sentences, or a bounded object text that is cleaned again to the
// same value and settles; the import of a file with that text stamps it with
// the file's name and path, or refuses it and keeps what it was given.
namespace zunor::fuzz
{
namespace
{
const juce::String tooLarge ("Source provenance exceeds the 128 KB limit.");
const juce::String notAnObject ("Source provenance must be a valid JSON object.");

constexpr int provenanceByteLimit = 131072;

bool isProvenanceSentence (const juce::Result& result)
{
    return result.getErrorMessage() == tooLarge || result.getErrorMessage() == notAnObject;
}

juce::var parsedObject (const juce::String& text)
{
    juce::var value;
    ZUNOR_FUZZ_EXPECT (readJsonText (text, value).wasOk() && value.getDynamicObject() != nullptr);
    return value;
}

void checkCleaning (const juce::String& text)
{
    juce::String cleaned ("left over");
    const auto result = parseSourceProvenance (text, cleaned);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (isProvenanceSentence (result));
        ZUNOR_FUZZ_EXPECT (cleaned.isEmpty());
        return;
    }

    ZUNOR_FUZZ_EXPECT (cleaned.isEmpty() == text.isEmpty());

    if (cleaned.isEmpty())
        return;

    ZUNOR_FUZZ_EXPECT (cleaned.getNumBytesAsUTF8() <= provenanceByteLimit);
    ZUNOR_FUZZ_EXPECT (parseProvenance (text).getDynamicObject() != nullptr);

    // The cleaned text is accepted again with the same value; the writer's
    // last-digit rounding may move it once more, and then it stays.
    juce::String again, third;
    ZUNOR_FUZZ_EXPECT (parseSourceProvenance (cleaned, again).wasOk());
    ZUNOR_FUZZ_EXPECT (sameJsonValue (parsedObject (cleaned), parsedObject (again)));
    ZUNOR_FUZZ_EXPECT (parseSourceProvenance (again, third).wasOk() && third == again);
}

void checkImport (const juce::String& text)
{
    static const juce::File file ("/tmp/zunorium-fuzz/Take 1.wav");
    juce::String name ("kept name"), provenance ("kept provenance");
    const auto result = describeImportedFile (file, text, name, provenance);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (isProvenanceSentence (result));
        ZUNOR_FUZZ_EXPECT (name == "kept name" && provenance == "kept provenance");
        return;
    }

    ZUNOR_FUZZ_EXPECT (name.isNotEmpty() && name.length() <= 128 && ! name.containsAnyOf ("\r\n\t"));
    ZUNOR_FUZZ_EXPECT (provenance.isEmpty() == text.isEmpty());

    if (provenance.isEmpty())
    {
        ZUNOR_FUZZ_EXPECT (name == file.getFileName());
        return;
    }

    juce::String again;
    ZUNOR_FUZZ_EXPECT (parseSourceProvenance (provenance, again).wasOk());

    const auto stamped = parsedObject (provenance);
    ZUNOR_FUZZ_EXPECT (stamped.hasProperty ("import_file_name") && stamped.hasProperty ("import_file_path"));
}
} // namespace

std::vector<Input> seedInputs()
{
    const char* const given[] {
        "{\"model\": \"texture-model\", \"prompt\": \"a rising swell\"}",
        "{\"name\": \"  Field\\trecording \\n \", \"seconds\": 12.25, \"tags\": [\"air\", \"wind\"]}",
        "{\"import_file_name\": \"a.wav\", \"import_file_path\": \"/a.wav\", \"nested\": {\"depth\": [[1], [2.5e-7]]}}",
        "{}",
    };

    std::vector<Input> seeds;

    for (const auto* text : given)
    {
        juce::String name, provenance;

        if (describeImportedFile (juce::File ("/tmp/Recording.wav"), text, name, provenance).wasOk())
            seeds.push_back (bytesOf (provenance));
    }

    return seeds;
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (size));
    zunor::fuzz::checkCleaning (text);
    zunor::fuzz::checkImport (text);
    return 0;
}
