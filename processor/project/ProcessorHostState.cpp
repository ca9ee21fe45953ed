#include "processor/ZunorAudioProcessor.h"

#include "records/RenderSettingsDigest.h"
#include "state/StateFingerprint.h"
#include "state/WavFile.h"

#include <new>
#include <utility>

namespace
{
const juce::Identifier preparedMixType ("HOST_PREPARED_MIX");
const juce::Identifier hostPerformanceType ("HOST_PERFORMANCE");

constexpr int preparedMixVersion = 2;
constexpr int preparedMixBits = 32;

// The restore refuses anything larger, so no written blob may pass it.
constexpr std::uint64_t restoreByteLimit = 201326592; // 192 MiB

constexpr const char* keptText = " Current sound kept.";

bool isUsable (const zunor::RenderResult* render)
{
    return render != nullptr && render->message.isEmpty() && ! render->cancelled && render->mix.getNumSamples() > 0
        && render->mix.getNumChannels() == 2;
}

juce::MemoryBlock serialise (const juce::ValueTree& tree)
{
    juce::MemoryBlock bytes;

    {
        juce::MemoryOutputStream out (bytes, false);
        tree.writeToStream (out);
    }

    return bytes;
}

// The mix child, or an invalid tree when the render cannot be stored or
// would push the blob past the limit on its own.
juce::ValueTree makePreparedMix (const juce::MemoryBlock& treeBytes, const zunor::RenderResult& render,
                                 std::uint64_t settingsDigest, std::uint64_t byteLimit)
{
    juce::MemoryBlock audio;

    if (zunor::writeWav (render.mix, render.sampleRate, preparedMixBits, {}, {}, audio).failed()
        || treeBytes.getSize() + audio.getSize() > byteLimit)
        return {};

    const auto audioFingerprint = zunor::fingerprintText (zunor::fingerprintBytes (audio));

    juce::ValueTree mix (preparedMixType);
    mix.setProperty ("version", preparedMixVersion, nullptr);
    mix.setProperty ("frames", render.mix.getNumSamples(), nullptr);
    mix.setProperty ("visualMixPeak", static_cast<double> (render.visualMixPeak), nullptr);
    mix.setProperty ("recipeFingerprint", zunor::fingerprintText (zunor::fingerprintBytes (treeBytes)), nullptr);
    mix.setProperty ("renderSettingsDigest", zunor::fingerprintText (settingsDigest), nullptr);
    mix.setProperty ("audioFingerprint", audioFingerprint, nullptr);
    mix.setProperty ("audio", juce::var (std::move (audio)), nullptr);
    return mix;
}
} // namespace

//==============================================================================
void ZunorAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    Recipe recipe;
    juce::ValueTree tree;
    std::shared_ptr<const zunor::RenderResult> render;
    std::uint64_t workerGeneration = 0;

    {
        const std::lock_guard lock (stateMutex);

        if (authoring.selectedComparisonSlot.load() < 0)
            syncTempoParameter();

        recipe = captureRecipe();

        // A host project must always restore, so a part that cannot be
        // written is left out rather than the whole state.
        PooledMediaTable media;
        juce::String leftOut;
        tree = buildCurrentStateTree (media, &leftOut);

        if (leftOut.isNotEmpty())
            renderWorker.statusText = leftOut;

        if (renderWorker.currentRender != nullptr && renderWorker.currentRecipe.has_value() && zunor::recipesMatch (*renderWorker.currentRecipe, recipe))
            render = renderWorker.currentRender;
        else
            workerGeneration = renderWorker.stateRenderShare.generationFor (recipe);
    }

    // The worker is rendering this very sound: its render is the one this
    // call would make, so it is waited for rather than made twice. A
    // cancelled or failed one leaves the render to this thread.
    if (render == nullptr && workerGeneration != 0)
        render = renderWorker.stateRenderShare.waitFor (workerGeneration);

    if (render == nullptr)
        render = renderStateSynchronously (recipe);

    writeHostState (std::move (tree), render.get(), zunor::computeRenderSettingsDigest (recipe.settings),
                    hostState.triggerMode.load(), restoreByteLimit, destination);
}

void ZunorAudioProcessor::writeHostState (juce::ValueTree tree, const zunor::RenderResult* render,
                                          std::uint64_t settingsDigest, std::int32_t mode, std::uint64_t byteLimit,
                                          juce::MemoryBlock& destination)
{
    juce::ValueTree mix;

    // No reader needs the mix, so running out of memory for it costs only
    // the mix.
    try
    {
        if (isUsable (render))
            mix = makePreparedMix (serialise (tree), *render, settingsDigest, byteLimit);
    }
    catch (const std::bad_alloc&)
    {
        mix = {};
    }

    if (mix.isValid())
        tree.appendChild (mix, nullptr);

    juce::ValueTree performance (hostPerformanceType);
    performance.setProperty ("triggerMode", mode, nullptr);
    tree.appendChild (performance, nullptr);

    destination = serialise (tree);

    if (mix.isValid() && destination.getSize() > byteLimit)
    {
        tree.removeChild (mix, nullptr);
        destination = serialise (tree);
    }
}

void ZunorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto size = sizeInBytes > 0 ? static_cast<std::uint64_t> (sizeInBytes) : std::uint64_t { 0 };
    const auto result = loadProjectState (data, size, true, 0);

    const std::lock_guard lock (stateMutex);

    if (result.failed())
    {
        renderWorker.statusText = result.getErrorMessage() + keptText;
        return;
    }

    // The restored project starts a history of its own; the synchronous
    // restore has just made its render current.
    authoring.undoList.clear();
    authoring.redoList.clear();
    authoring.undoBaseline = RenderedTake { captureRecipe(), renderWorker.currentRender, "Restored project" };
}

juce::ValueTree ZunorAudioProcessor::copyStateTree() const
{
    const std::lock_guard lock (stateMutex);
    return buildStateTree();
}
