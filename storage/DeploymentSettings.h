#pragma once

#include <juce_core/juce_core.h>

// Values a deployment gives the build (see storage/CMakeLists.txt). Each is
// empty unless the build was configured with it, and an empty value turns
// the service it belongs to off: no address, nothing contacted.
namespace zunor::deployment
{
// The version of this build, "1.2.0".
juce::String installedVersion();

// The host (and optional port) of the update feed.
juce::String updateFeedHost();

// The id of the feed's signing key and its Ed25519 public key as unpadded
// URL-safe Base64.
juce::String updateKeyId();
juce::String updatePublicKey();

// The base address of the cloud preset service, "https://" and a host.
juce::String cloudEndpoint();
} // namespace zunor::deployment
