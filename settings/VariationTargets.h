#pragma once

#include "settings/RenderSettings.h"
#include "settings/Variation.h"

#include <cstdint>

namespace zunor
{
// Bit i is set when layer i is enabled, not locked against variation, among
// the request's targets and not protected.
std::uint8_t eligibleVariationLayers (const RenderSettings& settings, const VariationSettings& request) noexcept;
} // namespace zunor
