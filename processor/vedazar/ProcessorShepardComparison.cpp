/*
 * Stores two measured copies of the Vedazar design, recalls them and levels them against each
 * other during playback. Storing takes two steps: preparation copies the design under stateMutex,
 * then renders and measures it with the lock released; commit locks again and stores the result
 * only if what it was based on is unchanged. The published playback context carries the recalled
 * comparison, and the matching gain follows from which slot holds that same object. Replaced
 * contexts wait on a retired list until the audio thread has let go of them, while budgets limit
 * what history, contexts and comparisons keep in memory.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/CancelFlag.h"
#include "processor/scenes/ScenePassage.h"
#include "processor/vedazar/ShepardExportScene.h"
#include "processor/vedazar/ShepardSceneEquivalence.h"
#include "records/ShepardMediaTally.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <unordered_set>
#include <utility>

namespace
{
constexpr int comparisonLabelLength = 128;
constexpr double measureSeconds = 6.0;
constexpr double measureRate = 48000.0;
constexpr int settleFrames = 24000;   // the first half second is not measured
constexpr int measureFrames = 288000; // six seconds
constexpr float silentDb = -100.0f;
constexpr float unmatchedDb = -90.0f; // comparisons this quiet are never matched
// Limits how far the louder comparison is turned down: at 24 dB the gain is about 0.063, however
// much further apart the two are.
constexpr float matchRangeDb = 24.0f;
constexpr std::uint64_t historyContextBudget = 268435456; // 256 MiB

constexpr const char* chooseSlotText = "Choose Vedazar comparison A or B.";
constexpr const char* noDesignText = "No Vedazar design is available.";
constexpr const char* restoreMorphText = "Restore the active Vedazar morph pair before storing a comparison.";
constexpr const char* nonFiniteText = "The Vedazar comparison measurement is not finite. Previous comparisons kept.";
constexpr const char* storageBudgetText = "Vedazar comparison storage exceeds the 149 MiB media or 512 MiB prepared-memory "
                                          "budget. Shorten sources or replace an unused comparison.";
constexpr const char* cancelledText = "Comparison storage cancelled. Previous comparisons kept.";
constexpr const char* prepareFirstText = "Prepare the Vedazar comparison first.";
constexpr const char* changedText = "The current design, morph bank or comparison slot changed during preparation. "
                                    "Store again.";
constexpr const char* controlsChangedText = "Vedazar controls changed during measurement. Previous comparisons kept.";
constexpr const char* noLongerFitsText = "The comparison no longer fits the native source budget.";
constexpr const char* storeFirstText = "Store this Vedazar comparison before recalling it.";
constexpr const char* recallBudgetText = "Comparison recall exceeds the native source budget. Current sound kept.";

bool isComparisonSlot (int slot) noexcept
{
    return slot == 0 || slot == 1;
}

void report (std::atomic<float>* progress, float value) noexcept
{
    if (progress != nullptr)
        progress->store (value);
}

juce::String comparisonLabel (const juce::String& given, const zunor::ShepardScene& scene, int slot)
{
    // Trimming comes before the cut, so leading spaces do not use up the 128 characters, and a
    // label of blanks alone falls through to the preset name or the slot's default.
    const auto label = given.trim().substring (0, comparisonLabelLength);

    if (label.isNotEmpty())
        return label;

    if (scene.presetName.isNotEmpty())
        return scene.presetName;

    return slot == 0 ? "A / Vedazar" : "B / Vedazar";
}

// Returns null for a missing runtime or a slot out of range, so callers need one null check before
// using the pair. The order of the slots counts: from 0 to 2 is a different entry than from 2 to
// 0.
std::shared_ptr<const zunor::ScenePair> shepardPairOf (const zunor::SceneRuntime* runtime, int from, int to)
{
    const auto inRange = [] (int slot) { return slot >= 0 && slot < zunor::sceneSlotCount; };

    if (runtime == nullptr || ! inRange (from) || ! inRange (to))
        return nullptr;

    return runtime->pairs[1][static_cast<std::size_t> (from)][static_cast<std::size_t> (to)];
}
} // namespace

//==============================================================================
ZunorAudioProcessor::ShepardComparisonSnapshot ZunorAudioProcessor::prepareShepardComparison (
    int slot, juce::String label, const std::atomic<bool>* cancel, std::atomic<float>* progress)
{
    const auto failed = [] (juce::String error)
    {
        ShepardComparisonSnapshot snapshot;
        snapshot.error = std::move (error);
        return snapshot;
    };

    const auto cancelled = []
    {
        ShepardComparisonSnapshot snapshot;
        snapshot.cancelled = true;
        return snapshot;
    };

    // An exception from copying, building or rendering becomes an error snapshot. Nothing in the
    // processor's comparison slots has been touched at that point, since only
    // commitShepardComparison writes a prepared state there.
    try
    {
        if (! isComparisonSlot (slot))
            return failed (chooseSlotText);

        if (zunor::isFlagSet (cancel))
            return cancelled();

        report (progress, 0.0f);

        auto state = std::make_shared<ShepardComparisonState>();
        state->slot = slot;
        std::shared_ptr<const ScenePair> morphPair;

        {
            // The lock covers only the copying of the inputs. The render below takes far longer
            // and runs without it, so the design may change meanwhile, which
            // commitShepardComparison detects from what is recorded here.
            const std::lock_guard lock (stateMutex);

            if (vedazarState.shepardScene == nullptr)
                return failed (noDesignText);

            // The context and the slot's old content are kept as shared pointers for the
            // comparison by identity at commit. Owning them also keeps their addresses from being
            // reused, so a new object can never pass for the old one.
            state->contextAtPreparation = vedazarState.shepardPlaybackContext;
            state->slotAtPreparation = vedazarState.shepardComparisons[static_cast<std::size_t> (slot)];
            // This copy includes the current automation values. It is what gets rendered, and
            // commit compares the design with it again.
            state->measuredScene = currentShepardDesign();
            state->scene = std::make_shared<const zunor::ShepardScene> (state->measuredScene);
            state->label = comparisonLabel (label, state->measuredScene, slot);

            // Only a morph needs a scene runtime. Without one sourceRuntime stays null, and commit
            // then skips its runtime check, so changes to the scene slots do not refuse a plain
            // design.
            if (const auto& morph = state->measuredScene.sceneMorph; morph.enabled)
            {
                state->sourceRuntime = getShepardSceneRuntime();
                morphPair = shepardPairOf (state->sourceRuntime.get(), morph.from, morph.to);

                if (morphPair == nullptr)
                    return failed (restoreMorphText);
            }
        }

        // The comparison keeps its morph whatever the scene slots hold later:
        // a runtime of the two endpoints alone.
        std::shared_ptr<const ScenePair> renderPair;

        if (morphPair != nullptr)
        {
            // The endpoints go back into the slots they came from, because the stored design still
            // names its morph by these slot numbers. With a morph from 1 to 3, only entries 1 and
            // 3 of the table are filled.
            const auto& morph = state->measuredScene.sceneMorph;
            zunor::SceneTable endpoints {};
            endpoints[1][static_cast<std::size_t> (morph.from)] = morphPair->fromScene;
            endpoints[1][static_cast<std::size_t> (morph.to)] = morphPair->toScene;
            state->frozenRuntime = buildSceneRuntime (endpoints);
            // The pair is taken from the frozen runtime and not from the live one, so the loudness
            // is measured on the same runtime that a recall will play.
            renderPair = shepardPairOf (state->frozenRuntime.get(), morph.from, morph.to);
        }

        zunor::RenderResult render;

        // The morph render reports at most 0.95, which leaves the rest of the bar for the
        // measurement and the budget check. The plain render writes to the progress value itself.
        if (renderPair != nullptr)
            render = zunor::renderScenePassage (*renderPair, true, state->measuredScene.sceneMorph, measureSeconds,
                                                measureRate, cancel,
                                                [progress] (float value) { report (progress, 0.95f * value); }, false,
                                                0.0);
        else
            render = std::move (zunor::prepareShepardSceneForExport (state->measuredScene, measureSeconds,
                                                                     { measureRate, 24 }, cancel, progress)
                                    .result);

        // Cancellation is tested before the message, so a cancelled render that also left a
        // message is not shown as an error. The flag is read again for a cancel that came too late
        // for the render to notice.
        if (render.cancelled || zunor::isFlagSet (cancel))
            return cancelled();

        if (render.message.isNotEmpty())
            return failed (render.message);

        const auto loudness = measureComparisonLoudness (render.mix);

        if (! loudness.has_value())
            return failed (nonFiniteText);

        state->loudnessDb = *loudness;
        state->peakDb = render.peakDb;

        {
            // The budget is tried on a copy of the slots with the new state in place, so the old
            // content of this slot is not counted as a stored comparison and the real slots stay
            // as they are. Commit repeats the check, because sources and history can change in
            // between.
            const std::lock_guard lock (stateMutex);

            auto candidate = vedazarState.shepardComparisons;
            candidate[static_cast<std::size_t> (slot)] = state;

            if (! measureShepardMedia (nullptr, nullptr, nullptr, &candidate, nullptr))
                return failed (storageBudgetText);
        }

        report (progress, 1.0f);

        ShepardComparisonSnapshot snapshot;
        snapshot.state = std::move (state);
        return snapshot;
    }
    catch (const std::exception& failure)
    {
        return failed (failure.what());
    }
}

// Checks everything first and changes state last, so each refusal leaves the stored comparisons,
// the change count and the gain as they were.
juce::Result ZunorAudioProcessor::commitShepardComparison (const ShepardComparisonSnapshot& snapshot)
{
    if (snapshot.cancelled)
        return juce::Result::fail (cancelledText);

    if (snapshot.state == nullptr || snapshot.error.isNotEmpty())
        return juce::Result::fail (snapshot.error.isNotEmpty() ? snapshot.error : juce::String (prepareFirstText));

    const auto& prepared = *snapshot.state;
    // Held from the first identity check to the final store, so nothing else that takes stateMutex
    // can slip a change in between.
    const std::lock_guard lock (stateMutex);

    // By identity: a stale comparison is refused rather than stored.
    if (! isComparisonSlot (prepared.slot)
        || vedazarState.shepardComparisons[static_cast<std::size_t> (prepared.slot)] != prepared.slotAtPreparation
        || vedazarState.shepardPlaybackContext != prepared.contextAtPreparation
        || (prepared.sourceRuntime != nullptr && getShepardSceneRuntime() != prepared.sourceRuntime))
        return juce::Result::fail (changedText);

    // The identity checks miss a control that moved without a new context being published. Reading
    // the design again with automation merged in catches that case.
    if (! zunor::shepardScenesEquivalent (currentShepardDesign(), prepared.measuredScene))
        return juce::Result::fail (controlsChangedText);

    // Holds nothing of the state it was prepared from.
    auto stored = std::make_shared<ShepardComparisonState>();
    // Only the lasting fields are copied. If slotAtPreparation were kept, storing into A again and
    // again would chain each comparison to the one it replaced, and none of their scenes and
    // runtimes could be freed.
    stored->slot = prepared.slot;
    stored->label = prepared.label;
    stored->scene = prepared.scene;
    stored->frozenRuntime = prepared.frozenRuntime;
    stored->loudnessDb = prepared.loudnessDb;
    stored->peakDb = prepared.peakDb;

    auto candidate = vedazarState.shepardComparisons;
    candidate[static_cast<std::size_t> (prepared.slot)] = std::move (stored);

    // Tallied with the reduced copy in its slot, which is exactly what will be held if this
    // succeeds.
    if (! measureShepardMedia (nullptr, nullptr, nullptr, &candidate, nullptr))
        return juce::Result::fail (noLongerFitsText);

    authoredSound.authoredChangeCount.fetch_add (1);
    vedazarState.shepardComparisons = std::move (candidate);
    // Storing may replace the comparison that is playing. The context then still points to the old
    // object, which matches neither slot, so the selection drops to -1 and the gain returns to 1.
    updateComparisonGain();
    return juce::Result::ok();
}

juce::Result ZunorAudioProcessor::recallShepardComparison (int slot)
{
    if (! isComparisonSlot (slot))
        return juce::Result::fail (chooseSlotText);

    const std::lock_guard lock (stateMutex);
    // Copies the shared pointer, so the comparison stays alive through the install whatever
    // happens to the slot.
    const auto stored = vedazarState.shepardComparisons[static_cast<std::size_t> (slot)];

    if (stored == nullptr || stored->scene == nullptr)
        return juce::Result::fail (storeFirstText);

    // The stored design is tallied in place of the current one, with its frozen runtime on top.
    // Being over budget is found out before anything is installed, so the current sound plays on.
    if (! measureShepardMedia (stored->scene.get(), nullptr, stored->frozenRuntime.get(), nullptr, nullptr))
        return juce::Result::fail (recallBudgetText);

    // The player's MIDI options stay as they are; the design comes back.
    auto scene = *stored->scene;
    // Taken from the current design with automation applied, so the MIDI options kept are the ones
    // in effect now and not those saved with the comparison.
    const auto current = currentShepardDesign();
    auto& midi = scene.performance;
    const auto& kept = current.performance;
    midi.root = kept.root;
    midi.bendOn = kept.bendOn;
    midi.bendRange = kept.bendRange;
    midi.wheel = kept.wheel;
    midi.pressure = kept.pressure;
    midi.mode = kept.mode;

    // The stored object itself is handed over along with the scene. updateComparisonGain
    // recognises a recalled slot only by this pointer in the playback context, so an equal copy
    // would leave the loudness unmatched.
    installShepardScene (std::move (scene), true, stored->frozenRuntime, false, stored);
    vedazarState.shepardSettingsChanged.store (1);
    return juce::Result::ok();
}

bool ZunorAudioProcessor::hasShepardComparison (int slot) const
{
    const std::lock_guard lock (stateMutex);
    // The range test must come first, as the slot is used as an array index right after it. A slot
    // out of range counts as empty.
    return isComparisonSlot (slot) && vedazarState.shepardComparisons[static_cast<std::size_t> (slot)] != nullptr;
}

juce::String ZunorAudioProcessor::getShepardComparisonLabel (int slot) const
{
    const std::lock_guard lock (stateMutex);

    if (! isComparisonSlot (slot) || vedazarState.shepardComparisons[static_cast<std::size_t> (slot)] == nullptr)
        return {};

    // Returned by value while the lock is held, so the caller's string does not depend on the slot
    // afterwards.
    return vedazarState.shepardComparisons[static_cast<std::size_t> (slot)]->label;
}

void ZunorAudioProcessor::setShepardLoudnessMatch (bool on)
{
    const std::lock_guard lock (stateMutex);

    // The exchange returns the earlier setting, so setting the same value twice counts as one
    // change at most. The gain is worked out again in either case.
    if (vedazarState.shepardLoudnessMatch.exchange (on) != on)
        authoredSound.authoredChangeCount.fetch_add (1);

    updateComparisonGain();
}

//==============================================================================
void ZunorAudioProcessor::updateComparisonGain()
{
    // Finds the playing slot by object identity and derives the gain from it. It takes no lock
    // itself; the callers that store a comparison or switch matching already hold stateMutex.
    const auto* comparison = vedazarState.shepardPlaybackContext != nullptr ? vedazarState.shepardPlaybackContext->comparison.get() : nullptr;
    const auto& a = vedazarState.shepardComparisons[0];
    const auto& b = vedazarState.shepardComparisons[1];

    auto selected = -1;

    // B is tested first, so if both slots held the same object, B would be reported as selected.
    if (comparison != nullptr && comparison == b.get())
        selected = 1;
    else if (comparison != nullptr && comparison == a.get())
        selected = 0;

    vedazarState.selectedShepardComparison = selected;

    auto gain = 1.0f;

    // Matching needs a recalled comparison, the option switched on, and two stored comparisons
    // louder than -90 dB. If one of these is missing, the gain stays at 1.
    if (selected >= 0 && vedazarState.shepardLoudnessMatch.load() && a != nullptr && b != nullptr && a->loudnessDb > unmatchedDb
        && b->loudnessDb > unmatchedDb)
    {
        // The louder comparison is lowered to the quieter one and nothing is ever raised, so
        // matching cannot add clipping. With A at -18 dB and B at -24 dB, playing A gives a
        // difference of -6 dB and a gain of about 0.5, while playing B gives 0 dB and a gain of 1.
        const auto own = selected == 0 ? a->loudnessDb : b->loudnessDb;
        const auto difference = std::clamp (std::min (a->loudnessDb, b->loudnessDb) - own, -matchRangeDb, 0.0f);
        gain = std::pow (10.0f, 0.05f * difference);
    }

    vedazarState.shepardMatchGain.store (gain);
}

std::shared_ptr<ZunorAudioProcessor::SceneRuntime> ZunorAudioProcessor::getShepardSceneRuntime() const
{
    // The context's own runtime goes first, so a recalled morph keeps using its frozen scenes even
    // after the scene slots have been changed.
    if (vedazarState.shepardPlaybackContext != nullptr && vedazarState.shepardPlaybackContext->runtime != nullptr)
        return vedazarState.shepardPlaybackContext->runtime;

    return morphState.sceneRuntime;
}

// Builds a copy and leaves the stored design alone. Without a design it returns a default scene,
// so a caller that must tell the two apart has to test shepardScene itself, as
// prepareShepardComparison does.
zunor::ShepardScene ZunorAudioProcessor::currentShepardDesign() const
{
    auto scene = vedazarState.shepardScene != nullptr ? *vedazarState.shepardScene : zunor::ShepardScene {};

    if (hostState.automationBridge != nullptr)
    {
        // The tones pass through a flat table because the bridge takes them in that form. They
        // must be written back afterwards, or automated tone values would be missing from the
        // returned scene.
        zunor::ToneSlotTable tones {};
        zunor::toneSlotsToTable (scene.tones, tones.data());
        hostState.automationBridge->applyToSettings (scene, zunor::vedazarWorkspace, tones.data());
        zunor::tableToToneSlots (tones.data(), scene.tones);
    }

    return scene;
}

// Computes the RMS level in dB over both channels, leaving out the settling time. Returns no value
// as soon as a sample is infinite or not a number, since one such sample would spoil the whole
// sum.
std::optional<float> ZunorAudioProcessor::measureComparisonLoudness (const juce::AudioBuffer<float>& mix)
{
    const auto frames = std::min (mix.getNumSamples(), measureFrames);
    const auto channels = std::min (mix.getNumChannels(), 2);
    double sum = 0.0;

    for (int channel = 0; channel < channels; ++channel)
    {
        const auto* samples = mix.getReadPointer (channel);

        for (int i = settleFrames; i < frames; ++i)
        {
            const auto sample = static_cast<double> (samples[i]);

            if (! std::isfinite (sample))
                return std::nullopt;

            sum += sample * sample;
        }
    }

    // A full stereo render gives 2 * 288000 - 2 * 24000 = 528000 samples. A mix no longer than the
    // settling time adds nothing to the sum, and the lower bound of 1 prevents a division by zero
    // or a negative mean.
    const auto mean = sum / static_cast<double> (std::max (1, 2 * frames - 2 * settleFrames));
    const auto rms = static_cast<float> (std::sqrt (mean));

    // The logarithm of zero is not finite, so silence gets the floor of -100 dB directly. That
    // lies below the -90 dB limit, so a silent comparison is never used for matching. An RMS of
    // 0.1 gives -20 dB.
    return rms > 0.0f ? std::max (20.0f * std::log10 (rms), silentDb) : silentDb;
}

//==============================================================================
void ZunorAudioProcessor::publishShepardPlaybackContext (std::shared_ptr<SceneRuntime> runtime, bool carryOver,
                                                         std::shared_ptr<const ShepardComparisonState> comparison)
{
    // The context takes whatever shepardScene holds now, so a new design must be in place before
    // this is called. A runtime or comparison passed in wins, and carrying over only fills in what
    // was left null.
    auto context = std::make_shared<ShepardPlaybackContext>();
    context->scene = vedazarState.shepardScene;
    context->runtime = std::move (runtime);
    context->comparison = std::move (comparison);

    // An ordinary edit keeps a recalled comparison and its frozen morph while
    // the design stays the same; a real change ends them.
    if (carryOver && vedazarState.shepardPlaybackContext != nullptr && vedazarState.shepardScene != nullptr)
    {
        const auto& previous = *vedazarState.shepardPlaybackContext;

        if (context->runtime == nullptr && previous.runtime != nullptr && previous.scene != nullptr)
        {
            const auto& morph = vedazarState.shepardScene->sceneMorph;
            const auto& before = previous.scene->sceneMorph;

            // The runtime is reused only for the same two slots in the same direction. After a
            // morph from 0 to 2, moving its position keeps the runtime, while a morph from 2 to 0
            // starts without it.
            if (morph.enabled && morph.from == before.from && morph.to == before.to)
                context->runtime = previous.runtime;
        }

        if (context->comparison == nullptr && previous.comparison != nullptr && previous.scene != nullptr
            && zunor::shepardScenesEquivalent (*previous.scene, *vedazarState.shepardScene))
            context->comparison = previous.comparison;
    }

    // Whatever was published before may still be in the audio thread's hands.
    if (vedazarState.shepardPlaybackContext != nullptr)
        vedazarState.retiredShepardContexts.push_back (vedazarState.shepardPlaybackContext);

    // Contexts are kept by the address of their scene, so each scene in the undo and redo lists
    // can still find its own runtime. A scene seen for the first time gets an empty entry here.
    auto& entry = vedazarState.retainedShepardContexts[vedazarState.shepardScene.get()];

    // Publishing the same scene again overwrites its entry. An older context found there is
    // retired first, unless it is the current one, which was already put on the list above.
    if (entry != nullptr && entry != vedazarState.shepardPlaybackContext)
        vedazarState.retiredShepardContexts.push_back (entry);

    entry = std::move (context);
    vedazarState.shepardPlaybackContext = entry;
    handOff.shepardContextPublications.fetch_add (1);
    // The audio thread gets a bare pointer, so this comes after the map entry and
    // shepardPlaybackContext have taken ownership of the new context.
    vedazarState.publishedShepardContext.exchange (vedazarState.shepardPlaybackContext.get());
    vedazarState.shepardSettingsChanged.store (1);

    // The gain depends on the comparison in the new context, and pruning depends on the context
    // having been published, so both come last.
    updateComparisonGain();
    pruneShepardPlaybackContexts();
}

void ZunorAudioProcessor::pruneShepardPlaybackContexts()
{
    // Drops entries from the front of the undo list first, then from the redo list, until the
    // history fits its 256 MiB. Each list keeps its last entry, so the loop ends even if what
    // remains is still too large.
    while (measureHistoryContextMemory() > historyContextBudget)
    {
        if (vedazarState.shepardUndoList.size() >= 2)
            vedazarState.shepardUndoList.erase (vedazarState.shepardUndoList.begin());
        else if (vedazarState.shepardRedoList.size() >= 2)
            vedazarState.shepardRedoList.erase (vedazarState.shepardRedoList.begin());
        else
            break;
    }

    // Collected after the trimming, so scenes just dropped from the history no longer protect
    // their contexts.
    std::unordered_set<const zunor::ShepardScene*> live { vedazarState.shepardScene.get() };

    for (const auto* list : { &vedazarState.shepardUndoList, &vedazarState.shepardRedoList })
        for (const auto& scene : *list)
            live.insert (scene.get());

    // This releases only the map's share. A context that was replaced while playing is also on the
    // retired list, which keeps it alive until the checks below let it go.
    std::erase_if (vedazarState.retainedShepardContexts, [&live] (const auto& entry) { return ! live.contains (entry.first); });

    // Read after the context was published, so that a context the audio
    // thread announces from now on is the current one; and the context word
    // before the runtime words, because a block takes its morph's runtime
    // from its context before it lets the context go.
    const auto* heldContext = vedazarState.shepardContextInUse.load();
    const std::array<const SceneRuntime*, 3> heldRuntimes { morphState.sceneRuntimeInUse.load(), morphState.morphRuntimeInUse[0].load(),
                                                            morphState.morphRuntimeInUse[1].load() };

    std::erase_if (vedazarState.retiredShepardContexts, [&] (const std::shared_ptr<const ShepardPlaybackContext>& context)
    {
        // A context is freed only when the audio thread announces neither it nor its runtime. The
        // runtime is tested separately because a block can let go of the context while still
        // reading the runtime, and this may be the last owner.
        if (context == nullptr)
            return true;

        const auto* runtime = context->runtime.get();
        return context.get() != heldContext
               && (runtime == nullptr || std::find (heldRuntimes.begin(), heldRuntimes.end(), runtime) == heldRuntimes.end());
    });
}

// Adds up the prepared memory that exists only because of the history, which is the part that
// shortening the lists can free.
std::uint64_t ZunorAudioProcessor::measureHistoryContextMemory() const
{
    // Runtimes that the current context or a stored comparison keep alive anyway.
    std::unordered_set<const SceneRuntime*> counted;

    if (vedazarState.shepardPlaybackContext != nullptr && vedazarState.shepardPlaybackContext->runtime != nullptr)
        counted.insert (vedazarState.shepardPlaybackContext->runtime.get());

    for (const auto& comparison : vedazarState.shepardComparisons)
        if (comparison != nullptr && comparison->frozenRuntime != nullptr)
            counted.insert (comparison->frozenRuntime.get());

    std::uint64_t total = 0;

    for (const auto* list : { &vedazarState.shepardUndoList, &vedazarState.shepardRedoList })
        for (const auto& scene : *list)
        {
            const auto entry = vedazarState.retainedShepardContexts.find (scene.get());

            if (entry == vedazarState.retainedShepardContexts.end() || entry->second == nullptr)
                continue;

            // The insert succeeds only the first time a runtime is met. Three undo steps that
            // share one runtime count it once, and not at all if the current context or a
            // comparison uses it too.
            if (const auto* runtime = entry->second->runtime.get(); runtime != nullptr && counted.insert (runtime).second)
                total += measureScenePreparedMemory (runtime->scenes);
        }

    return total;
}

bool ZunorAudioProcessor::measureShepardMedia (const zunor::ShepardScene* scene, const zunor::SceneTable* table,
                                               const SceneRuntime* extraRuntime, const ShepardComparisonSlots* slots,
                                               const Recipe* recipe) const
{
    // Tells whether the processor would fit its budgets with the given parts swapped in. A null
    // argument stands for what is in force now, except extraRuntime, which adds to the tally.
    // Commit passes only its slots, and recall passes a scene and a runtime.
    zunor::ShepardMediaTally tally;

    if (recipe != nullptr)
        tally.addZunorSources (recipe->mainSource, recipe->layerSources);
    else
        tally.addZunorSources (authoredSound.mainSource, authoredSound.layerSources);

    if (const auto* design = scene != nullptr ? scene : vedazarState.shepardScene.get())
        tally.addShepardScene (*design);

    tally.addSceneTable (table != nullptr ? *table : sceneStore.sceneTable);

    if (extraRuntime != nullptr)
        tally.addSceneTable (extraRuntime->scenes);

    // The slots passed in replace the stored ones as a whole, so a candidate must also contain the
    // comparison that is not changing.
    for (const auto& comparison : slots != nullptr ? *slots : vedazarState.shepardComparisons)
    {
        if (comparison == nullptr)
            continue;

        if (comparison->scene != nullptr)
            tally.addShepardScene (*comparison->scene);

        if (comparison->frozenRuntime != nullptr)
            tally.addSceneTable (comparison->frozenRuntime->scenes);
    }

    const auto addRuntimeOf = [&tally] (const std::shared_ptr<const ShepardPlaybackContext>& context)
    {
        if (context != nullptr && context->runtime != nullptr)
            tally.addSceneTable (context->runtime->scenes);
    };

    // Contexts kept for the history and retired ones still own their runtimes, so they count until
    // pruning removes them.
    for (const auto& entry : vedazarState.retainedShepardContexts)
        addRuntimeOf (entry.second);

    for (const auto& context : vedazarState.retiredShepardContexts)
        addRuntimeOf (context);

    return tally.withinBudgets();
}
