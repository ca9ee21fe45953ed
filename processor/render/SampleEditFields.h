#pragma once

#include "settings/LayerSettings.h"

namespace zunor
{
// The sample edit of a layer: trims, reverse and the sustain group.

// Copies the edit into `target`, its sustain values cleaned: levelling 0..1
// (0.65 when not finite), loop length 5..250 ms (80 when not finite) and
// method 0 or 1 (else 0).
void copySampleEditFields (LayerSettings& target, const LayerSettings& from) noexcept;

// Trims, reverse and the sustain switch are equal and, with sustain on, the
// sustain values too; values that sustain does not use are not compared.
bool sampleEditFieldsEqual (const LayerSettings& a, const LayerSettings& b) noexcept;
} // namespace zunor
