/*
 * Decides whether a finished render may be exported, which stem files it yields and what text
 * describes each one. An export index ties these together: the stem list pairs it with a file
 * name, and the comment builder uses it to pick the part's name and the layers heard in it. Both
 * start from the same layer description, so a file's name and its text agree on the source. The
 * functions only read their arguments and keep no state between calls.
 */
#include "processor/vedazar/ShepardExportFiles.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zunor
{
namespace
{
constexpr std::array<const char*, 3> returnNames { "Close room", "Large hall", "Echo" };
constexpr int stemNameLength = 80;

// Guards the subscripts taken from an index: less the first return index, 8..10 becomes 0..2.
bool isReturnIndex (int index) noexcept
{
    return index >= shepardFirstReturnIndex && index <= shepardLastReturnIndex;
}

bool isExportFormat (const ExportFormat& format) noexcept
{
    // Rates are compared exactly, so 44100.5 is refused, not rounded.
    const auto rate = format.sampleRate;
    return (rate == 44100.0 || rate == 48000.0 || rate == 96000.0)
        && (format.bitsPerSample == 24 || format.bitsPerSample == 32);
}

// `layer` must be a valid slot, as it is a subscript without a check. An enabled layer sounds in
// the mix and its own stem, but in a return only with a send above zero.
bool soundsIn (const ShepardScene& scene, int layer, int index) noexcept
{
    const auto& settings = scene.layers[static_cast<std::size_t> (layer)];

    if (! settings.enabled)
        return false;

    if (index == shepardMixIndex)
        return true;

    if (isReturnIndex (index))
        return settings.spatialSends[static_cast<std::size_t> (index - shepardFirstReturnIndex)].amount > 0.0f;

    return index == layer;
}

juce::String partName (int index)
{
    if (index == shepardMixIndex)
        return "Stereo mix";

    if (isReturnIndex (index))
        return shepardReturnName (index) + " return";

    return "Layer " + juce::String (index + 1);
}
} // namespace

juce::Result checkShepardExportSnapshot (const ShepardExportScene& snapshot)
{
    const auto& result = snapshot.result;

    // Cancellation and the render's own message come first, so a specific reason is given before
    // the general one about an incomplete render.
    if (result.cancelled)
        return juce::Result::fail ("Vedazar export was cancelled.");

    if (result.message.isNotEmpty())
        return juce::Result::fail (result.message);

    if (! isExportFormat (snapshot.format))
        return juce::Result::fail ("Choose 44.1, 48 or 96 kHz and 24-bit PCM or 32-bit float.");

    const auto rate = result.sampleRate;

    // A NaN rate would slip past both range comparisons, which are false for NaN, hence the
    // separate finiteness test.
    if (result.mix.getNumChannels() != 2 || result.mix.getNumSamples() < 1 || ! std::isfinite (rate) || rate < 8000.0
        || rate > 192000.0)
        return juce::Result::fail ("Prepare a complete Vedazar render before exporting.");

    return juce::Result::ok();
}

juce::String shepardLayerDescription (const ShepardScene& scene, int layer)
{
    if (layer < 0 || layer >= layerSlotCount)
        return {};

    const auto index = static_cast<std::size_t> (layer);

    if (scene.modes[index] != ShepardSourceMode::Tone)
        return scene.sources[index] != nullptr ? scene.sources[index]->sourceName : juce::String ("Prepared source");

    // An out-of-range timbre takes the nearest name instead of reading outside the table.
    const auto timbre = std::clamp (scene.tones[index].timbre, 0, shepardTimbreCount - 1);
    return "Internal " + juce::String (shepardTimbreNames[static_cast<std::size_t> (timbre)]);
}

juce::String shepardReturnName (int index)
{
    if (! isReturnIndex (index))
        return {};

    return returnNames[static_cast<std::size_t> (index - shepardFirstReturnIndex)];
}

juce::String shepardExportComment (const ShepardExportScene& snapshot, int index)
{
    const auto& scene = snapshot.scene;
    auto text = "Vedazar scene: " + scene.presetName + "; " + partName (index);

    for (int layer = 0; layer < layerSlotCount; ++layer)
        if (soundsIn (scene, layer, index))
            text << "; Layer " << (layer + 1) << ": " << shepardLayerDescription (scene, layer);

    if (snapshot.alignmentPresent)
    {
        const auto& loop = snapshot.alignment;
        text << "; Circular passage / " << juce::String (loop.loopSeconds, 3) << " s / transition "
             << juce::String (loop.transitionMs, 1) << " ms / settled warmup " << juce::String (loop.warmupSeconds, 2)
             << " s / stereo-linked alignment " << juce::String (loop.alignmentMs, 3)
             << " ms / live returns wrapped into the passage";
    }

    return text;
}

std::vector<ShepardStemFile> shepardStemFiles (const ShepardScene& scene, bool includeMix)
{
    std::vector<ShepardStemFile> files;

    if (includeMix)
        files.push_back ({ shepardMixIndex, "Mix.wav" });

    for (int layer = 0; layer < layerSlotCount; ++layer)
    {
        if (! scene.layers[static_cast<std::size_t> (layer)].enabled)
            continue;

        // The name is cut before the number and extension are added, so a long one still ends in
        // ".wav". The number keeps two layers with the same source apart: layer 2 and layer 4 give
        // "03-Rain.wav" and "05-Rain.wav".
        const auto legal = juce::File::createLegalFileName (shepardLayerDescription (scene, layer)).substring (0, stemNameLength);
        files.push_back ({ layer, juce::String (layer + 1).paddedLeft ('0', 2) + "-" + legal + ".wav" });
    }

    // Every return is listed once the shared space is on, even one that no layer sends to.
    if (scene.sharedSpaceEnabled)
        for (int index = shepardFirstReturnIndex; index <= shepardLastReturnIndex; ++index)
            files.push_back ({ index, "FX-" + shepardReturnName (index).replaceCharacter (' ', '-') + ".wav" });

    return files;
}
} // namespace zunor
