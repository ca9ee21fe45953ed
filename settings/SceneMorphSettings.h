/*
 * Holds the scene morph values of a RenderSettings, disabled by default.
 */
#pragma once

#include <cstdint>

namespace zunor
{
struct SceneMorphSettings
{
    bool enabled = false;
    std::int32_t from = 0;
    std::int32_t to = 1;
    float position = 0.0f;
    float slewMs = 80.0f;
};
} // namespace zunor
