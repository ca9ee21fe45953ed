#pragma once

#include "processor/takes/ZunorTakeBuilder.h"

#include <juce_core/juce_core.h>

// The JSON documents of a delivery: "manifest.json" at its top and one
// "take.json" per take, each key in its fixed order.
namespace zunor
{
// The manifest's keys up to "variation"; the rest come with closeDeliveryManifest.
juce::var openDeliveryManifest (const ZunorTakeBuilder::Snapshot& snapshot, const ZunorTakeBuilder::Request& request);
void closeDeliveryManifest (juce::DynamicObject& manifest, const juce::Array<juce::var>& takes, int completed, int total);

// A take's metadata up to "files"; the editable take adds its two keys.
juce::var describeTake (const ZunorTakeBuilder::Snapshot& snapshot, const ZunorTakeBuilder::Take& take,
                        const juce::Array<juce::var>& files);

// One number per automatable parameter of the snapshot's workspace, by id,
// read from the rendered settings (tone values from the take's scene).
juce::var describeNativeParameters (const ZunorTakeBuilder::Snapshot& snapshot, const ZunorTakeBuilder::Take& take);

// A float as the shortest decimal that reads back as the same float, so that
// 0.2f is written 0.2 rather than 0.200000002980232.
double jsonNumber (float value) noexcept;
} // namespace zunor
