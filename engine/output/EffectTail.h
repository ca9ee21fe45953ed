#pragma once

#include "engine/layer/LayerProcessor.h"
#include "settings/RenderSettings.h"

#include <array>

namespace zunor
{
// Seconds a sound keeps sounding after its end through layer reverbs, echoes,
// resonators and the shared returns: 0 with a hard cutoff, never above 32.
double effectTailSeconds (const RenderSettings& settings) noexcept;

// The processor's input and output peak meters in dB (-100 for silence).
std::array<float, 2> meterLevelsDb (const LayerProcessor& processor) noexcept;
} // namespace zunor
