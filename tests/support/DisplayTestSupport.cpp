/*
 * Waits by running the message loop in short slices, so that messages are still delivered while a
 * test waits for a condition.
 */
#include "support/DisplayTestSupport.h"

#include "support/TestTimeScale.h"

namespace zunor::test
{
namespace
{
bool pumpUntilDeadline (const std::function<bool()>& condition, int milliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);

    while (! condition())
    {
        // Asks once more, as the last slice may have fulfilled it.
        if (juce::Time::getMillisecondCounter() > deadline)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}
} // namespace

bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    return pumpUntilDeadline (condition, scaledMilliseconds (timeoutMilliseconds));
}

void pumpFor (int milliseconds)
{
    // A condition that never holds makes the deadline the only way out.
    pumpUntilDeadline ([] { return false; }, milliseconds);
}
} // namespace zunor::test
