#pragma once

#include "processor/ZunorAudioProcessor.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace zunor
{
// What a frozen export holds, for machine clients: the revision and render
// generation as decimal text (all 64 bits survive any JSON reader), the
// render's rate, frames and duration, and the export format. An empty
// pointer gives an empty object.
juce::var frozenExportToJson (const std::shared_ptr<const ZunorAudioProcessor::FrozenZunorExport>& frozen);
} // namespace zunor
