#include "ProjectLoadFuzzing.h"

// Any bytes as a host state blob restored with its render made at once, the
// way a host restoring a session hears it. Slower per input than the
// deferred loads of ProjectLoadFuzz: each accepted input renders.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor::fuzz;

    auto& processor = loadingProcessor();
    const auto before = processor.getLatestRender();

    if (! loadAndCheck (data, size, true, 0))
    {
        ZUNOR_FUZZ_EXPECT (processor.getLatestRender() == before);
        return 0;
    }

    // The restored sound is playable at once.
    const auto restored = processor.getLatestRender();
    ZUNOR_FUZZ_EXPECT (restored != nullptr && restored != before && restored->mix.getNumSamples() > 0);
    expectSavedStateLoads();
    return 0;
}
