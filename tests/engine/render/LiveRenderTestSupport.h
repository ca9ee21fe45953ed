#pragma once

#include "engine/SourceAudio.h"
#include "settings/RenderSettings.h"

#include <cmath>
#include <functional>
#include <memory>

namespace zunor::test
{
// A stereo source of n samples whose left and right channels are f(i).
inline std::shared_ptr<const SourceAudio> makeLiveSource (int n, const std::function<float (int)>& f, double rate = 48000.0)
{
    auto source = std::make_shared<SourceAudio>();
    source->sampleRate = rate;
    source->buffer.setSize (2, n);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            source->buffer.setSample (c, i, f (i));

    return source;
}

inline std::shared_ptr<const SourceAudio> makeSineSource (int n, double hz, float amplitude = 0.5f, float offset = 0.0f)
{
    return makeLiveSource (n, [=] (int i)
                           { return offset + amplitude * static_cast<float> (std::sin (6.283185307179586 * hz * i / 48000.0)); });
}

// A sound whose first layer is the only one on, playing with the given engine
// at its root pitch (no rise) with curves that hold still.
inline RenderSettings singleLayerSound (int engine, double duration = 0.5)
{
    RenderSettings settings;
    settings.duration = duration;
    settings.hardCutoff = true;

    for (auto& layer : settings.layers)
        layer.enabled = false;

    auto& layer = settings.layers[0];
    layer.enabled = true;
    layer.engine = engine;
    layer.gain = 0.0f;
    layer.pitchRiseLinked = false;
    layer.pitchRise = 0.0f;
    return settings;
}
} // namespace zunor::test
