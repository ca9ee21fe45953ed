/*
 * Asks the processor once which vector extensions it offers and answers the three queries from
 * that stored result; builds for anything but x86 answer false.
 */
#include "engine/ProcessorFeatures.h"

namespace zunor
{
namespace
{
#if defined(__x86_64__) || defined(__i386__)
struct Features
{
    bool avx;
    bool avx2;
    bool avx512f;
};

const Features& features() noexcept
{
    // A function-local static is initialised once, even when several threads call at the same
    // time.
    static const Features known = []
    {
        // Has to run before __builtin_cpu_supports is relied on during early initialisation.
        __builtin_cpu_init();
        return Features { __builtin_cpu_supports ("avx") != 0, __builtin_cpu_supports ("avx2") != 0,
                          __builtin_cpu_supports ("avx512f") != 0 };
    }();
    return known;
}
#endif
} // namespace

#if defined(__x86_64__) || defined(__i386__)
bool processorHasAvx() noexcept { return features().avx; }
bool processorHasAvx2() noexcept { return features().avx2; }
bool processorHasAvx512f() noexcept { return features().avx512f; }
#else
bool processorHasAvx() noexcept { return false; }
bool processorHasAvx2() noexcept { return false; }
bool processorHasAvx512f() noexcept { return false; }
#endif
} // namespace zunor
