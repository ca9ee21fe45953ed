#include "storage/PresetFileMetadata.h"

#include "storage/PresetFuzzSeeds.h"

#include <array>

// Any bytes as a preset's value-tree stream, read by the bounded summary
// reader. It ends within its limits; what it keeps is a tree of at most 17
// levels and the nodes its budget paid for, holding only small summary values
// of the kinds it decodes, and it never reads past the stream. The index
// entry made from the same bytes as a file keeps every field in its bounds.
namespace zunor::fuzz
{
namespace
{
const std::array<const char*, 13> summaryProperties { "captureSeconds", "provenance", "duration", "enabled", "mute",
                                                      "solo", "cloudFormat", "presetName", "libraryCategory",
                                                      "libraryTags", "id", "amount", "provenanceJson" };

bool isSummaryProperty (const juce::Identifier& name)
{
    for (const auto* kept : summaryProperties)
        if (name.toString() == kept)
            return true;

    return false;
}

int countNodes (const juce::ValueTree& tree, int depth, int& deepest)
{
    deepest = juce::jmax (deepest, depth);
    ZUNOR_FUZZ_EXPECT (tree.getType().toString().isNotEmpty() && tree.getType().toString().length() <= 127);
    ZUNOR_FUZZ_EXPECT (tree.getNumChildren() <= 2048 && tree.getNumProperties() <= 256);

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        ZUNOR_FUZZ_EXPECT (isSummaryProperty (name));
        ZUNOR_FUZZ_EXPECT (value.isInt() || value.isInt64() || value.isBool() || value.isDouble() || value.isString());
        ZUNOR_FUZZ_EXPECT (! value.isString() || value.toString().getNumBytesAsUTF8() <= 32768);
    }

    int nodes = 1;

    for (const auto& child : tree)
        nodes += countNodes (child, depth + 1, deepest);

    return nodes;
}

void checkEntry (const std::uint8_t* data, std::size_t size, bool shepard)
{
    const auto file = fuzzScratchFolder().getChildFile ("Input.zunor");
    file.deleteFile();
    ZUNOR_FUZZ_EXPECT (file.create().wasOk() && (size == 0 || file.appendData (data, size)));

    PresetLibraryEntry entry;
    entry.file = file;
    entry.name = "Input";
    entry.readMetadata (shepard);

    ZUNOR_FUZZ_EXPECT (entry.error.isEmpty() || (shepard && entry.error == "This preset has no Vedazar scene."));
    ZUNOR_FUZZ_EXPECT (entry.name.isNotEmpty() && entry.name.length() <= 100 && entry.name == entry.name.trim());
    ZUNOR_FUZZ_EXPECT (entry.seconds == 0.0 || (entry.seconds >= 1.0 && entry.seconds <= 120.0));
    ZUNOR_FUZZ_EXPECT (entry.category.length() <= 64 && entry.tags.size() <= 2305);
}

void read (const std::uint8_t* data, std::size_t size)
{
    checkEntry (data, size, false);
    checkEntry (data, size, true);

    juce::MemoryInputStream in (data, size, false);
    int budget = 16384;
    const auto tree = readPresetSummaryTree (in, 0, budget);

    ZUNOR_FUZZ_EXPECT (in.getPosition() <= static_cast<juce::int64> (size));

    if (! tree.isValid())
        return;

    int deepest = 0;
    const auto nodes = countNodes (tree, 0, deepest);
    ZUNOR_FUZZ_EXPECT (deepest <= 16);
    ZUNOR_FUZZ_EXPECT (budget >= 0 && nodes == 16384 - budget);
}
} // namespace

std::vector<Input> seedInputs()
{
    return presetStreamSeeds();
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zunor::fuzz::read (data, size);
    return 0;
}
