/*
 * Builds the inputs for render tests and checks what comes back. The designed sources are
 * generated on first use and owned by a static list, so the raw pointers handed to a render's
 * layers stay valid from test to test. Around them sit a minimal settings object, a recorder for
 * progress values, and checks for an empty result and for two identical buffers.
 */
#pragma once

#include "engine/RenderResult.h"
#include "engine/SourceAudio.h"
#include "engine/generators/DesignedSources.h"
#include "engine/render/OfflineRender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace zunor::test
{
// Designed sources for layers 1-3, made once for the whole test binary.
inline const std::vector<std::shared_ptr<const SourceAudio>>& designedSources()
{
    static const auto sources = []
    {
        std::vector<std::shared_ptr<const SourceAudio>> made;

        for (int palette = 0; palette < 3; ++palette)
        {
            // The fixed seeds 7419, 7420 and 7421 give each palette its own repeatable input.
            const auto seed = 7419u + static_cast<std::uint32_t> (palette);
            made.push_back (std::make_shared<const SourceAudio> (generateDesignedSource (palette, 48000.0, seed, 3)));
        }

        return made;
    }();

    return sources;
}

// Layers 1-3 read the designed sources; the others have none.
inline LayerSourcePointers defaultSoundSources()
{
    // Value-initialised, so the entries past the third stay null.
    LayerSourcePointers pointers {};

    for (std::size_t i = 0; i < 3; ++i)
        pointers[i] = designedSources()[i].get();

    return pointers;
}

// A short sound with every layer off: the cheapest accepted request.
inline RenderSettings silentSettings (double duration = 0.1)
{
    RenderSettings settings;
    settings.duration = duration;

    for (auto& layer : settings.layers)
        layer.enabled = false;

    return settings;
}

// Records every progress value of one render.
struct ProgressLog
{
    // The callback captures this, so a copied log would keep writing into the first one's values.
    ProgressLog() = default;
    ProgressLog (const ProgressLog&) = delete;
    ProgressLog& operator= (const ProgressLog&) = delete;

    std::vector<float> values;
    std::function<void (float)> callback = [this] (float value) { values.push_back (value); };

    bool neverDecreases() const
    {
        // Equal neighbours pass, and so does an empty log.
        return std::is_sorted (values.begin(), values.end());
    }
};

inline bool hasNoAudio (const RenderResult& result)
{
    if (result.mix.getNumChannels() != 0 || result.mix.getNumSamples() != 0)
        return false;

    return std::all_of (result.layers.begin(), result.layers.end(),
                        [] (const auto& b) { return b.getNumChannels() == 0 && b.getNumSamples() == 0; });
}

inline bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The shapes must match first, or the sample loop could read past the end of b.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (! std::equal (a.getReadPointer (c), a.getReadPointer (c) + a.getNumSamples(), b.getReadPointer (c)))
            return false;

    return true;
}
} // namespace zunor::test
