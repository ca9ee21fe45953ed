/*
 * Freezes the finished render with its recipe, format and revision into one immutable shared
 * object, and writes WAV files, stems or JSON from that object later. Capture runs under
 * stateMutex and succeeds only when the worker's render belongs to the present authored state. The
 * exporters read the captured object instead of the live processor, so edits made after the
 * capture do not reach the exported files.
 */
#include "processor/project/FrozenExportJson.h"

namespace
{
constexpr const char* unsupportedFormatText = "Choose a supported native export rate and format.";
constexpr const char* stateConflictText = "state_conflict: The authored state changed before export capture.";
constexpr const char* busyText = "busy: Wait for the current authored state to finish rendering before export.";
constexpr const char* nothingFrozenText = "No frozen native export was captured.";

bool isSupportedFormat (const zunor::ExportFormat& format) noexcept
{
    // Exact comparison of doubles works because these whole rates are represented exactly; 44100.5
    // is refused rather than rounded.
    const auto rate = format.sampleRate;
    return (rate == 44100.0 || rate == 48000.0 || rate == 96000.0)
        && (format.bitsPerSample == 24 || format.bitsPerSample == 32);
}
} // namespace

//==============================================================================
std::shared_ptr<const ZunorAudioProcessor::FrozenZunorExport>
ZunorAudioProcessor::captureFrozenExport (ExportFormat format, std::uint64_t expectedRevision, juce::String& error) const
{
    error.clear();

    if (! isSupportedFormat (format))
    {
        error = unsupportedFormatText;
        return nullptr;
    }

    const std::lock_guard lock (stateMutex);

    // Checked under the same lock as the capture itself. A caller that saw revision 7 while the
    // state is now at 8 gets a conflict, not a newer sound than it asked for.
    if (expectedRevision != getStateRevision())
    {
        error = stateConflictText;
        return nullptr;
    }

    // The has_value test must come before the dereference in the last term. Generation 4 rendered
    // with 5 requested counts as busy, and the recipe comparison still catches a state that
    // differs although the generations agree.
    const auto upToDate = renderWorker.currentRender != nullptr && renderWorker.currentRecipe.has_value() && ! renderWorker.rendering.load()
                       && renderWorker.renderedGeneration == renderWorker.requestedGeneration
                       && renderWorker.currentAutomationChangeCount == hostState.automationChangeCount.load()
                       && zunor::recipesMatch (*renderWorker.currentRecipe, captureRecipe());

    if (! upToDate)
    {
        error = busyText;
        return nullptr;
    }

    // The take shares the render through its pointer, so no audio is copied, and the audio stays
    // alive after the worker publishes another render.
    return std::make_shared<const FrozenZunorExport> (FrozenZunorExport {
        RenderedTake { *renderWorker.currentRecipe, renderWorker.currentRender, "Frozen agent export" }, format, expectedRevision,
        renderWorker.renderedGeneration });
}

juce::Result ZunorAudioProcessor::exportFrozenWav (const juce::File& file,
                                                   const std::shared_ptr<const FrozenZunorExport>& frozen, int target)
{
    if (frozen == nullptr)
        return juce::Result::fail (nothingFrozenText);

    return writeNativeWav (file, frozen->take, target, frozen->format);
}

juce::Result ZunorAudioProcessor::exportFrozenStems (const juce::File& folder,
                                                     const std::shared_ptr<const FrozenZunorExport>& frozen, bool includeMix)
{
    if (frozen == nullptr)
        return juce::Result::fail (nothingFrozenText);

    return writeStemFolder (folder, frozen->take, frozen->format, includeMix);
}

//==============================================================================
juce::var zunor::frozenExportToJson (const std::shared_ptr<const ZunorAudioProcessor::FrozenZunorExport>& frozen)
{
    // The var holds the reference that owns the object, so the raw pointer is usable as long as
    // json lives. A null capture returns an empty object.
    auto* object = new juce::DynamicObject();
    juce::var json (object);

    if (frozen == nullptr)
        return json;

    const auto& render = frozen->take.render;

    // Written as text because many JSON readers hold numbers as doubles, which are exact only up
    // to 2^53.
    object->setProperty ("state_revision", juce::String (static_cast<juce::uint64> (frozen->stateRevision)));
    object->setProperty ("render_generation", juce::String (static_cast<juce::uint64> (frozen->renderGeneration)));
    object->setProperty ("render_sample_rate", render != nullptr ? render->sampleRate : 0.0);
    object->setProperty ("render_frames", static_cast<juce::int64> (render != nullptr ? render->mix.getNumSamples() : 0));
    object->setProperty ("duration_seconds", frozen->take.recipe.settings.duration);
    object->setProperty ("sample_rate", frozen->format.sampleRate);
    object->setProperty ("bits", static_cast<int> (frozen->format.bitsPerSample));
    return json;
}
