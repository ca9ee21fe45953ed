#include "ProjectLoadFuzzing.h"

// Any bytes as a preset file's content and as a host state blob restored in
// the deferred mode (the layers prepared, the render left to the worker),
// loaded into one processor. The render a host restore makes at once has a
// target of its own, ProjectRestoreFuzz.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor::fuzz;

    for (const auto restore : { false, true })
        if (loadAndCheck (data, size, restore, 1))
            expectSavedStateLoads();

    return 0;
}
