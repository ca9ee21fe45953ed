#pragma once

// What the engine's set-up, its morphs and its render loop share. Only the
// engine's own sources include it.

#include "settings/ShepardScene.h"

#include <bit>
#include <cstdint>

namespace zunor::shepardEngine
{
inline constexpr float voicePitchLimit = 96.0f;

inline bool isTextured (ShepardSourceMode mode) noexcept
{
    return mode == ShepardSourceMode::Granular || mode == ShepardSourceMode::Spectral;
}

inline std::uint32_t bitsOf (float x) noexcept
{
    return std::bit_cast<std::uint32_t> (x);
}
} // namespace zunor::shepardEngine
