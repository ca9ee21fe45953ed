#pragma once

namespace zunor::test
{
// The chain's smoothed reverb lanes, at the values the tests hold them.
struct ReverbLanes
{
    float size = 0.65f;
    float decay = 2.8f;
    float damping = 0.45f;
    float lowCut = 120.0f;
    float predelayMs = 22.0f;
};
} // namespace zunor::test
