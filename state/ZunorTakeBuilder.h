#pragma once

#include "settings/Variation.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// Builds batches of takes from the current sound: every combination of a
// request's durations, intensities, space variants and variation seeds
// becomes one take of a new delivery folder. Static operations only.
class ZunorTakeBuilder
{
public:
    ZunorTakeBuilder() = delete;

    // How the takes of one variant place the sound in its space.
    struct SpaceVariant
    {
        juce::String name;
        float layerScale = 1.0f;
        float sendScale = 1.0f;
        float sizeScale = 1.0f;
        float decayScale = 1.0f;
        std::int32_t reverbStyle = -1; // -1 keeps each layer's own style, else 0..6
    };

    // One batch. A plain value: copies are independent of each other.
    struct Request
    {
        juce::File folder; // the delivery folder to create; it must not exist yet
        juce::String name { "Zunor delivery" };
        std::vector<double> durations { 4.0, 8.0, 12.0 }; // seconds
        std::vector<float> intensities { 0.5f };          // 0..1
        std::vector<SpaceVariant> spaces { SpaceVariant { "Original" } };
        std::vector<std::uint32_t> seeds { 8191u };
        // Unvaried unless asked; each take replaces the seed by its own.
        zunor::VariationSettings variation { 0.0f, true, true, true, false, 0xFF, 0x00, 8191u };
        double sampleRate = 48000.0;
        std::int32_t bitsPerSample = 24; // 24 PCM or 32 float
        bool mix = true;
        bool stems = true;
        bool includeSourceProject = true;
        bool scaleLayerTiming = true; // layer start, end and exit fade follow the take's duration
    };
};
