#pragma once

#include "settings/ShepardScene.h"

namespace zunor
{
// Makes the endpoint hold the reference scene's source objects wherever one of
// its slots uses the same source: the same factory, seed and revision, source
// name and provenance, and equal file bytes (or none on both). A slot that
// matches also takes the reference's prepared texture when both layers would
// prepare it alike (sustain off on both, or on with equal sustain region).
void shareMatchingShepardSources (ShepardScene& endpoint, const ShepardScene& reference);
} // namespace zunor
