#pragma once

namespace zunor::platform
{
// Puts the calling thread below normal priority, as background work should
// run beside audio and the user interface. A refusal is ignored: the work
// then runs at the priority it has.
void lowerCurrentThreadPriority() noexcept;
} // namespace zunor::platform
