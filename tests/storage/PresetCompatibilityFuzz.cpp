#include "storage/PresetCompatibility.h"

#include "storage/PresetFuzzSeeds.h"
#include "storage/PresetStreamReading.h"

// Any bytes as a preset file checked for each workspace. Every answer is one
// of the verdicts with its own sentence, loadable only when current or older,
// always asking for the full validation, and the same as the scanner's own
// reading of the bytes in memory; the file is never changed.
namespace zunor::fuzz
{
namespace
{
void checkVerdict (const PresetCompatibility& verdict, int workspace, const PresetHeaderScan* scan)
{
    ZUNOR_FUZZ_EXPECT (verdict.fullValidationRequired);
    ZUNOR_FUZZ_EXPECT (verdict.loadable == (verdict.status == "current" || verdict.status == "older"));

    if (verdict.status == "invalid")
    {
        ZUNOR_FUZZ_EXPECT (scan == nullptr);
        ZUNOR_FUZZ_EXPECT (verdict.schema == 0 && verdict.message == "Preset header is invalid; original file retained.");
        return;
    }

    ZUNOR_FUZZ_EXPECT (scan != nullptr && verdict.schema == scan->schema && verdict.schema > 0);

    if (verdict.status == "newer")
        ZUNOR_FUZZ_EXPECT (verdict.schema > 33
                           && verdict.message == "Requires a newer Zunorium version (schema " + juce::String (verdict.schema) + ").");
    else if (verdict.status == "wrongWorkspace")
        ZUNOR_FUZZ_EXPECT ((workspace == 1 && ! scan->sawShepardScene) || (workspace == 0 && scan->workspace == "shepard"));
    else
        ZUNOR_FUZZ_EXPECT (verdict.status == (verdict.schema == 33 ? "current" : "older"));
}

void check (const std::uint8_t* data, std::size_t size)
{
    const auto file = fuzzScratchFolder().getChildFile ("Input.zunor");
    file.deleteFile();
    ZUNOR_FUZZ_EXPECT (file.create().wasOk() && (size == 0 || file.appendData (data, size)));

    // The scanner over the same bytes in memory.
    juce::MemoryInputStream in (data, size, false);
    PresetHeaderScan scan (in, static_cast<juce::int64> (size));
    const auto scanned = size > 0 && scan.scanNode (0) && in.getPosition() == static_cast<juce::int64> (size) && scan.schema > 0;

    for (const auto workspace : { -1, 0, 1 })
        checkVerdict (checkPresetCompatibility (file, workspace, 33), workspace, scanned ? &scan : nullptr);

    juce::MemoryBlock after;
    ZUNOR_FUZZ_EXPECT (file.loadFileAsData (after) && after.getSize() == size);
    ZUNOR_FUZZ_EXPECT (size == 0 || after.matches (data, size));
}
} // namespace

std::vector<Input> seedInputs()
{
    return presetStreamSeeds();
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zunor::fuzz::check (data, size);
    return 0;
}
