#pragma once

#include "engine/SourceAudio.h"
#include "settings/LayerSettings.h"

#include <atomic>
#include <functional>

namespace zunor
{
// Replaces the work source's region by one seamlessly looping period of
// noise-like material with the region's average spectrum, level and stereo
// image, and records how it was made in its provenance. Always gives the same
// audio for the same region and settings. False when the region has no usable
// level, the result was not finite or the cancel flag was set; the work source
// may then be half-changed and must be discarded.
bool buildSpectralReservoir (SourceAudio& work,
                             const SourceSustain& sustain,
                             const std::atomic<bool>* cancel,
                             const std::function<void (float)>& progress);
} // namespace zunor
