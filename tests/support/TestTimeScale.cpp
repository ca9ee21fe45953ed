/*
 * Works out one whole-number factor on first use and multiplies time limits by it.
 */
#include "support/TestTimeScale.h"

#include <cstdlib>

namespace zunor::test
{
int testTimeScale()
{
    static const int scale = []
    {
        // Unset, zero, negative or non-numeric text falls through to the build's factor.
        if (const auto* text = std::getenv ("ZUNORIUM_TEST_TIME_SCALE"); text != nullptr && std::atoi (text) > 0)
            return std::atoi (text);

        return ZUNORIUM_BUILD_TIME_SCALE;
    }();

    return scale;
}

int scaledMilliseconds (int milliseconds)
{
    return milliseconds * testTimeScale();
}
} // namespace zunor::test
