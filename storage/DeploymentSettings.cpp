/*
 * Hands the version, update feed and cloud values, compiled in as macros, to the program as
 * strings; a missing version macro stops the build.
 */
#include "storage/DeploymentSettings.h"

#ifndef ZUNORIUM_INSTALLED_VERSION
 #error "The build passes the project version."
#endif

namespace zunor::deployment
{
juce::String installedVersion()
{
    return ZUNORIUM_INSTALLED_VERSION;
}

juce::String updateFeedHost()
{
    return ZUNORIUM_UPDATE_FEED_HOST;
}

juce::String updateKeyId()
{
    return ZUNORIUM_UPDATE_KEY_ID;
}

juce::String updatePublicKey()
{
    return ZUNORIUM_UPDATE_PUBLIC_KEY;
}

juce::String cloudEndpoint()
{
    return ZUNORIUM_CLOUD_ENDPOINT;
}
} // namespace zunor::deployment
