#pragma once

#include "settings/RenderSettings.h"

#include <cstdint>

namespace zunor
{
// A fingerprint of what a settings record sounds like: records with equal
// digests count as the same sound. It is stored as "renderSettingsDigest"
// beside a prepared mix and compared with the digest of freshly read
// settings, so any change to how it is computed makes every stored mix stale.
// Every value is mixed by its bit pattern, so a record holding NaN still has a
// stable digest.
std::uint64_t computeRenderSettingsDigest (const RenderSettings& settings);

// The digest's steps for one curve and one volume envelope, mixed into a
// running digest `state`. A flat envelope (no fades, linear shapes, two points
// at full level) adds nothing.
void hashCurvePointsForDigest (std::uint64_t& state, const CurvePoints& points) noexcept;
void hashVolumeEnvelope (std::uint64_t& state, const VolumeEnvelope& envelope) noexcept;
} // namespace zunor
