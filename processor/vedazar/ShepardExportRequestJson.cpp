/*
 * Copies an export request's settings, but not its scene, into a JSON object.
 */
#include "processor/vedazar/ShepardExportRequestJson.h"

namespace zunor
{
juce::var shepardExportRequestToJson (const std::shared_ptr<const ZunorAudioProcessor::ShepardExportRequest>& request)
{
    auto* object = new juce::DynamicObject();
    // The var holds the reference-counted object from here on, so the early return frees nothing
    // by hand and still gives an object.
    juce::var json (object);

    if (request == nullptr)
        return json;

    object->setProperty ("state_revision", juce::String (request->stateRevision));
    object->setProperty ("sample_rate", request->format.sampleRate);
    object->setProperty ("bits", static_cast<int> (request->format.bitsPerSample));
    object->setProperty ("seconds", request->seconds);
    object->setProperty ("transition_ms", request->transitionMs);
    return json;
}
} // namespace zunor
