#include "standalone/ValueTreeStreamCheck.h"

#include "state/ProjectTreeWriter.h"
#include "support/FuzzSeedSources.h"
#include "support/FuzzTarget.h"

// Any bytes, as a session, preset or host-state blob. Bytes the check passes
// in full are read by the framework to their last byte into a tree that
// passes the check again when written; the session gate never accepts what
// the check refuses. Under libFuzzer an allocation past its malloc limit ends
// the run, so a count that made the framework ask for far more memory than
// the bytes hold shows here.
namespace zunor::fuzz
{
std::vector<Input> seedInputs()
{
    Recipe recipe;
    recipe.mainSource = importedSourceSlot ("Recording", 64);
    recipe.settings.layers[1].curve = { { 0.0f, 0.5f, 2, 0.25f }, { 1.0f, 1.0f, 0, 0.0f } };

    juce::ValueTree kinds ("KINDS");
    kinds.setProperty ("int", 3, nullptr);
    kinds.setProperty ("int64", static_cast<juce::int64> (-0x1234567890LL), nullptr);
    kinds.setProperty ("double", 97.25, nullptr);
    kinds.setProperty ("flag", true, nullptr);
    kinds.setProperty ("off", false, nullptr);
    kinds.setProperty ("text", "three", nullptr);
    kinds.setProperty ("list", juce::Array<juce::var> { 3, "three", juce::var (juce::Array<juce::var> { 1.5 }) }, nullptr);
    kinds.setProperty ("block", juce::MemoryBlock (9, true), nullptr);
    kinds.setProperty ("void", juce::var(), nullptr);

    return { bytesOf (writeProjectTree (recipe, ExportFormat(), false, nullptr, 0)), bytesOf (kinds) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor;
    using namespace zunor::fuzz;

    ValueTreeStreamCheck check;
    check.data = data;
    check.size = size;
    const auto passed = data != nullptr && size > 0 && check.checkNode (0);
    ZUNOR_FUZZ_EXPECT (! passed || check.position <= size);
    const auto complete = passed && check.position == size;

    const auto gate = validateSessionSnapshot (juce::MemoryBlock (data, size));
    ZUNOR_FUZZ_EXPECT (complete || gate.failed());

    if (! passed)
        return 0;

    // What passed up to the position is a whole tree, also when bytes follow it.
    juce::MemoryInputStream in (data, size, false);
    const auto tree = juce::ValueTree::readFromStream (in);
    ZUNOR_FUZZ_EXPECT (tree.isValid());
    ZUNOR_FUZZ_EXPECT (static_cast<std::uint64_t> (in.getPosition()) == check.position);

    const auto rewritten = bytesOf (tree);
    ValueTreeStreamCheck again;
    again.data = rewritten.data();
    again.size = rewritten.size();
    ZUNOR_FUZZ_EXPECT (again.checkNode (0) && again.position == again.size);
    return 0;
}
