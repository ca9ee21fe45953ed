/*
 * Checks an export's format and layer sources before starting the render, so a refusal costs no
 * rendering. The scene, format and result travel back together, and a refusal leaves the audio
 * empty with its reason in the message.
 */
#include "processor/vedazar/ShepardExportScene.h"

namespace zunor
{
namespace
{
bool isSupportedFormat (const ExportFormat& format) noexcept
{
    const auto rate = format.sampleRate;
    const auto bits = format.bitsPerSample;
    return (rate == 44100.0 || rate == 48000.0 || rate == 96000.0) && (bits == 24 || bits == 32);
}
} // namespace

ShepardExportScene prepareShepardSceneForExport (const ShepardScene& scene,
                                                 double seconds,
                                                 ExportFormat format,
                                                 const std::atomic<bool>* cancel,
                                                 std::atomic<float>* progress)
{
    ShepardExportScene prepared;
    prepared.scene = sanitiseShepardScene (scene);
    prepared.format = format;

    if (! isSupportedFormat (format))
    {
        prepared.result.message = "Choose 44.1, 48 or 96 kHz and 24-bit PCM or 32-bit float.";
        return prepared;
    }

    // The checks and the render both use the sanitised copy, so what was checked is what is
    // rendered.
    const auto& ready = prepared.scene;

    for (std::size_t k = 0; k < ready.layers.size(); ++k)
    {
        // Disabled layers and Tone slots pass without a source; others need both the audio and its
        // prepared texture.
        const auto needsSource = ready.layers[k].enabled && ready.modes[k] != ShepardSourceMode::Tone;

        if (needsSource && (ready.sources[k] == nullptr || ready.textures[k] == nullptr))
        {
            prepared.result.message = "Vedazar layer " + juce::String (static_cast<int> (k) + 1)
                                    + " source is unavailable. Choose or import its source again.";
            return prepared;
        }
    }

    // Cancellation or failure inside the render comes back in this same result.
    prepared.result = renderShepardPassageAutoWarmup (ready, seconds, format.sampleRate, cancel, progress);
    return prepared;
}
} // namespace zunor
