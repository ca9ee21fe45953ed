#pragma once

#include "settings/ShepardScene.h"

namespace zunor
{
// Whether two Vedazar scenes are the same design: the same source objects
// (audio, prepared texture and encoded file) in every tone slot, equal slot
// ids, slot fields and seeds, and equal scene trees as a save writes them
// (library texts and source table included) apart from the preset name and
// key. A renamed design is still the same design.
bool shepardScenesEquivalent (const ShepardScene& a, const ShepardScene& b);
} // namespace zunor
