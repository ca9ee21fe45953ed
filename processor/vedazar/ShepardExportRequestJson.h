#pragma once

#include "processor/ZunorAudioProcessor.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace zunor
{
// The request as the workflow layer reports it: {"state_revision" (decimal
// text, as a 64-bit count may not fit a JSON number), "sample_rate", "bits",
// "seconds", "transition_ms"}; an empty object without a request.
juce::var shepardExportRequestToJson (const std::shared_ptr<const ZunorAudioProcessor::ShepardExportRequest>& request);
} // namespace zunor
