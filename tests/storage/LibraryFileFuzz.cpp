#include "storage/LibraryFiles.h"

#include "storage/PresetFuzzSeeds.h"

// Any bytes as a library JSON file. A refusal carries one of the reader's
// three sentences and leaves the caller's value alone; an accepted file is a
// version-one object that, written again, reads back as the same value.
namespace zunor::fuzz
{
namespace
{
bool isReaderSentence (const juce::String& message)
{
    static const juce::StringArray sentences { "Library metadata is missing, oversized, or is not a regular file.",
                                               "Library metadata is nested too deeply.",
                                               "Library metadata is damaged or uses an unsupported version." };
    return sentences.contains (message);
}

void read (const std::uint8_t* data, std::size_t size)
{
    const auto file = fuzzScratchFolder().getChildFile ("library.json");
    file.deleteFile();
    ZUNOR_FUZZ_EXPECT (file.create().wasOk() && (size == 0 || file.appendData (data, size)));

    const juce::var kept ("kept");
    auto value = kept;
    const auto result = readLibraryFile (file, value);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (isReaderSentence (result.getErrorMessage()));
        ZUNOR_FUZZ_EXPECT (value == kept);
        return;
    }

    ZUNOR_FUZZ_EXPECT (size >= 1 && size <= 262144);
    ZUNOR_FUZZ_EXPECT (value.isObject() && hasIntegerValueOne (value["schema"]));
    ZUNOR_FUZZ_EXPECT (jsonDepth (value) <= 32);

    const auto copy = fuzzScratchFolder().getChildFile ("copy.json");

    // Escapes may grow a file past the limit: then nothing is written.
    if (writeLibraryFile (copy, value).failed())
        return;

    juce::var reread;
    ZUNOR_FUZZ_EXPECT (readLibraryFile (copy, reread).wasOk());
    ZUNOR_FUZZ_EXPECT (holdsHugeDouble (value) || sameJsonValue (value, reread));
}
} // namespace

std::vector<Input> seedInputs()
{
    return { bytesOf (juce::String (R"({"schema": 1, "root": "/home/user/Presets"})")),
             bytesOf (juce::String (R"({"schema": 1, "favourites": ["Rise.zunor", "Fall (2).zunor"]})")),
             bytesOf (juce::String (R"({"schema": 1, "categories": ["Drums"], "entries": {"factory:rise": )"
                                    R"({"favourite": true, "categories": ["Drums"]}, "user:R\u00e9.zunor": )"
                                    R"({"favourite": false, "categories": []}}})")),
             bytesOf (juce::String (R"({"schema": 1.0, "x": [[[1e308, -0.5, null, "\u0007"]]]})")) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zunor::fuzz::read (data, size);
    return 0;
}
