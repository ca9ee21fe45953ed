/*
 * Decides whether and how a render can run, and manages the buffers it writes to. Refusal checks
 * read the caller's raw settings, while the path choice and the byte count take working settings.
 * The byte count repeats the render's own frame arithmetic, so the two must change together. Both
 * sizing functions release a buffer before allocating, so its old and new blocks are never held at
 * once.
 */
#include "engine/render/RenderRequest.h"

#include "engine/LayerUtilities.h"
#include "engine/generators/SourceMaterial.h"
#include "engine/output/EffectTail.h"
#include "settings/SettingsSanitiser.h"

#include <cmath>
#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zunor
{
namespace
{
// Both bounds are themselves allowed, so a rate of exactly 8000 passes.
bool isWithin (double value, double lo, double hi) noexcept
{
    return std::isfinite (value) && value >= lo && value <= hi;
}

// Equal trims pass, such as 0.4 and 0.4, while 0.6 and 0.4 do not. The start needs no upper bound
// of its own, because it may not exceed an end that is at most 1.
bool hasValidTrims (const LayerSettings& layer) noexcept
{
    return std::isfinite (layer.trimStart) && std::isfinite (layer.trimEnd)
           && layer.trimStart >= 0.0f && layer.trimEnd <= 1.0f && layer.trimStart <= layer.trimEnd;
}
} // namespace

const char* renderRequestRefusal (const LayerSourcePointers& sources, const RenderSettings& settings) noexcept
{
    if (! isWithin (settings.sampleRate, 8000.0, 192000.0) || ! isWithin (settings.duration, 0.05, 120.0))
        return "Choose a duration from 0.05 to 120 seconds and a sample rate from 8 to 192 kHz.";

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        const auto& layer = settings.layers[i];

        // Read as unsigned so a negative engine is refused along with 6 and up.
        if (static_cast<std::uint32_t> (layer.engine) > 5u)
            return "Choose Spectral, Granular, Air, Sub, Sampler or Synth for each layer.";

        // Layers that are off or read no source skip the checks below, but not the engine test
        // above: engine 6 on a disabled layer still refuses the whole request.
        if (! layer.enabled || ! engineReadsSource (layer.engine))
            continue;

        // The null test comes first because the second test dereferences the source.
        if (sources[i] == nullptr || ! isRenderableSource (*sources[i]))
            return "Each layer source must contain audio, use a valid sample rate, and be no longer than 120 seconds.";

        if (! hasValidTrims (layer))
            return "Layer source trims must be finite positions from 0 to 1, with the end at or after the start.";
    }

    return nullptr;
}

RenderSettings makeWorkingSettings (const RenderSettings& settings)
{
    auto working = sanitiseSettingsForRender (settings);

    // Each envelope is moved into the sanitiser and replaced by what it returns, so no moved-from
    // envelope stays in the settings.
    working.volume = sanitiseVolumeEnvelope (std::move (working.volume));

    for (auto& layer : working.layers)
        layer.volume = sanitiseVolumeEnvelope (std::move (layer.volume));

    working.curve = sanitiseCurve (working.curve);

    working.pitch = clampFinite (working.pitch, -24.0f, 36.0f, 12.0f);
    working.grain = clampFinite (working.grain, 8.0f, 400.0f, 90.0f);
    working.density = clampFinite (working.density, 0.0f, 1.0f, 0.55f);
    working.texture = clampFinite (working.texture, 0.0f, 1.0f, 0.6f);
    working.brightness = clampFinite (working.brightness, 0.0f, 1.0f, 0.7f);
    working.motion = clampFinite (working.motion, 0.0f, 1.0f, 0.45f);
    working.space = clampFinite (working.space, 0.0f, 1.0f, 0.25f);
    working.width = clampFinite (working.width, 0.0f, 1.0f, 0.65f);
    working.master = clampFinite (working.master, -80.0f, 0.0f, -1.0f);

    working.finish = sanitiseFinishSettings (working.finish);
    return working;
}

bool needsLiveSourcePath (const RenderSettings& workingSettings) noexcept
{
    // Any one of these is enough. Master finishing alone does not choose the live path, and no
    // layer's own settings are looked at.
    return workingSettings.liveSourceVersion >= 1 || workingSettings.modulation.enabled
           || workingSettings.sharedSpaceEnabled || workingSettings.stereo.enabled || workingSettings.stereo.mono;
}

std::uint64_t renderAudioBytes (const RenderSettings& working) noexcept
{
    constexpr std::uint64_t stereoSampleBytes = 2 * sizeof (float);
    const auto rate = working.sampleRate;
    // The duration rounds to the nearest sample and the tail rounds up, just as
    // `renderWithPreparedLayers` does. The conversion to unsigned needs finite, non-negative
    // values.
    const auto finiteSamples = static_cast<std::uint64_t> (std::nearbyint (working.duration * rate));
    const auto tailSamples = static_cast<std::uint64_t> (std::ceil (effectTailSeconds (working) * rate));
    // Live voices play prepared material in place of generated layer audio,
    // and the shared space adds its three returns.
    const auto live = needsLiveSourcePath (working);
    std::uint64_t playing = 0;
    std::uint64_t generated = 0;

    for (const auto& layer : working.layers)
    {
        if (layer.enabled)
        {
            ++playing;

            // Offline, a playing layer counts twice: its stem below at the full length with the
            // tail, and its generated audio here at the layer's own length.
            if (! live)
                generated += static_cast<std::uint64_t> (layerLengthSamples (layer, working.duration, rate));
        }
    }

    const auto returns = live && working.sharedSpaceEnabled ? std::uint64_t { 3 } : std::uint64_t { 0 };
    // The 1 is the mix. On the live path at 48000 Hz, 2 seconds plus a 0.5 second tail make 120000
    // frames; three playing layers and the returns give 7 * 120000 * 8 = 6720000 bytes.
    const auto buffers = (1 + playing + returns) * (finiteSamples + tailSamples);

    return (buffers + generated) * stereoSampleBytes;
}

bool renderFitsInMemory (std::uint64_t audioBytes, std::uint64_t machineBytes) noexcept
{
    // A machine size of 0 sets no limit, and a render needing exactly the whole machine still
    // fits.
    return machineBytes == 0 || audioBytes <= machineBytes;
}

void releaseBuffer (juce::AudioBuffer<float>& buffer) noexcept
{
    // A default buffer owns no memory, so this never allocates.
    buffer = juce::AudioBuffer<float>();
}

void sizeAsSilence (juce::AudioBuffer<float>& buffer, int samples)
{
    releaseBuffer (buffer);
    // Cleared while it holds nothing, the buffer asks for zeroed memory.
    buffer.clear();
    // The clear must come before this call: sized first, the buffer would have to be filled with
    // zeros by writing to all of it.
    buffer.setSize (2, samples);
}

void sizeForWriting (juce::AudioBuffer<float>& buffer, int samples)
{
    // Releasing also drops a clear mark left by `sizeAsSilence`, so the new memory is not zeroed
    // for nothing.
    releaseBuffer (buffer);
    buffer.setSize (2, samples);
}

void returnFreedMemory() noexcept
{
#if defined(__GLIBC__)
    // Without glibc this function does nothing.
    malloc_trim (0);
#endif
}

void cancelRender (RenderResult& result) noexcept
{
    // The freed buffers hold no samples afterwards, so callers must look at `cancelled` before
    // reading audio.
    result.cancelled = true;
    releaseBuffer (result.mix);

    for (auto& layer : result.layers)
        releaseBuffer (layer);
}
} // namespace zunor
