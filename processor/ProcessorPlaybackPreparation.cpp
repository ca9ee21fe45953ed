#include "processor/ZunorAudioProcessor.h"

#include "state/RenderSettingsSanitiser.h"

void ZunorAudioProcessor::buildCurrentSettings (zunor::RenderSettings& out, std::uint64_t* automationCount) const
{
    out = zunorSettings;

    if (automationCount != nullptr)
        *automationCount = automationChangeCount.load();

    out = zunor::sanitiseRenderSettings (out);
}

void ZunorAudioProcessor::publishPlaybackSettings (const zunor::RenderSettings&)
{
}

void ZunorAudioProcessor::releaseRetiredTakes()
{
    retiredTakes.clear();
}
