#pragma once

#include <functional>

// Progress of the long storage operations, 0 to 1; an empty function means
// nobody is watching.
namespace zunor
{
inline void tellProgress (const std::function<void (float)>& progress, double value)
{
    if (progress)
        progress (static_cast<float> (value));
}

// Maps an inner operation's 0 to 1 onto offset .. offset + scale.
inline std::function<void (float)> scaledProgress (const std::function<void (float)>& progress, float offset, float scale)
{
    if (! progress)
        return {};

    return [progress, offset, scale] (float value) { progress (offset + scale * value); };
}
} // namespace zunor
