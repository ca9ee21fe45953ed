#pragma once

#include "settings/PerformanceSettings.h"
#include "settings/RenderSettings.h"

namespace zunor
{
// Writes every active route and then every group of the sound's own
// performance section into its layers and master values. Meant for working
// copies (playback, render); allocation-free and lock-free for the audio thread.
void applyPerformanceRoutes (RenderSettings& settings) noexcept;

// Evaluates the routes of one layer value without touching any record; true
// when at least one route set the value (the last one wins).
bool applyMacroRoutesToValue (const PerformanceSettings& performance, unsigned layer, int kind, float& value) noexcept;
} // namespace zunor
