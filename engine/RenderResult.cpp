/*
 * Defines how a render's result is copied, moved and destroyed; copies share the prepared material
 * through its shared pointer.
 */
#include "engine/RenderResult.h"

namespace zunor
{
// A new field is picked up by the defaulted members here, but has to be added by hand to the list
// of the move constructor, or a moved result would hold its default value.
RenderResult::RenderResult() = default;
RenderResult::RenderResult (const RenderResult& other) = default;

// The message is copied rather than moved; the prepared material changes
// hands, so the moved-from result no longer keeps it alive.
RenderResult::RenderResult (RenderResult&& other)
    : mix (std::move (other.mix)),
      layers (std::move (other.layers)),
      returns (std::move (other.returns)),
      sampleRate (other.sampleRate),
      lengthSeconds (other.lengthSeconds),
      visualMixPeak (other.visualMixPeak),
      layerPeaks (other.layerPeaks),
      returnPeaks (other.returnPeaks),
      peakDb (other.peakDb),
      rmsDb (other.rmsDb),
      renderMilliseconds (other.renderMilliseconds),
      cancelled (other.cancelled),
      message (other.message),
      preparedLayers (std::move (other.preparedLayers)),
      settings (std::move (other.settings)),
      outputGain (other.outputGain),
      tailSeconds (other.tailSeconds),
      masterMeters (other.masterMeters),
      previewStartFraction (other.previewStartFraction),
      previewLoops (other.previewLoops)
{
}

RenderResult& RenderResult::operator= (const RenderResult& other) = default;
// Unlike the move constructor, this moves the message too.
RenderResult& RenderResult::operator= (RenderResult&& other) = default;
RenderResult::~RenderResult() = default;
} // namespace zunor
