/*
 * Puts the playback state in order around the audio thread's life and hands it new settings while
 * it runs. prepareToPlay and releaseResources touch the audio thread's own state directly, which
 * needs that thread to be stopped. buildCurrentSettings combines the authored sound with
 * automation and host tempo, and publishPlaybackSettings passes a finished copy over through an
 * atomic pointer. Replaced settings and takes wait in retired lists until the audio thread's
 * in-use pointers no longer name them.
 */
#include "processor/playback/AudioThread.h"

#include "processor/playback/PlaybackHandOff.h"
#include "processor/playback/PlaybackStages.h"
#include "state/RenderSettingsSanitiser.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double fallbackRate = 48000.0;
constexpr double declickSeconds = 0.003;
constexpr double crossfadeSeconds = 0.005;
constexpr double correlationSeconds = 0.15;

int samplesFor (double rate, double seconds) noexcept
{
    // At least one sample, because these lengths are later used as divisors for the ramps.
    return std::max (1, static_cast<int> (rate * seconds));
}
} // namespace

zunor::AudioThreadStages* zunor::createAudioThreadStages()
{
    return new AudioThreadStages();
}

void zunor::AudioThreadStagesDeleter::operator() (AudioThreadStages* doomed) const noexcept
{
    delete doomed;
}

//==============================================================================
void ZunorAudioProcessor::prepareToPlay (double sampleRate, int)
{
    AudioThread audioThread { *this }; // while the audio thread is stopped
    // A rate that is zero, negative, infinite or not a number would spoil each length and
    // coefficient derived below, so the fallback replaces it.
    const auto rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : fallbackRate;
    player.deviceRate = rate;
    player.stages->outputScope.count.store (0);

    // No mode change and no host transport edge in the first block.
    player.hostWasPlaying = false;
    player.expectedPositionValid = false;
    player.lastTriggerMode = hostState.triggerMode.load();

    audioThread.resetHeldNotes();

    for (auto& chain : player.stages->chains)
        chain.prepare (rate);

    player.shepardEngine.prepare (rate);
    player.shepardOutputGain = 1.0f;
    vedazarState.shepardSettingsChanged.store (0);
    vedazarState.shepardContextInUse.store (nullptr);

    // Per-sample decay with a time constant of 150 ms: at 48 kHz that is 7200 samples, so the
    // coefficient is exp (-1/7200), about 0.99986.
    const auto correlationCoefficient = std::exp (-1.0 / (std::clamp (rate, 8000.0, 192000.0) * correlationSeconds));

    for (std::size_t workspace = 0; workspace < player.stages->correlation.size(); ++workspace)
    {
        player.stages->correlation[workspace] = zunor::CorrelationAccumulator { correlationCoefficient, 0.0, 0.0, 0.0 };
        auto& meters = player.stages->meters[workspace];

        meters.correlation[0].store (1.0f);
        meters.correlation[1].store (-100.0f);
        meters.correlation[2].store (0.0f);
        meters.correlation[3].store (0.0f);

        for (auto& layer : meters.layers)
            for (auto& value : layer)
                value.store (-100.0f);

        for (auto& value : meters.returns)
            value.store (-100.0f);
    }

    auto& telemetry = player.stages->telemetry;
    telemetry.sequence.store (0);
    telemetry.cyclePhase.store (0.0f);
    telemetry.elapsedSeconds.store (0.0);

    for (auto& slot : telemetry.slots)
        for (auto& value : slot)
            value.store (0.0f);

    for (auto& layer : telemetry.layers)
        for (auto& value : layer)
            value.store (0.0f);

    player.telemetryAccumulator = 0;
    player.limiterGain = 1.0f;
    player.stages->resampler.build (rate);

    handOff.transportCommand.store (noTransportCommand);
    handOff.waitingForRender.store (0);
    handOff.previewMode.store (0);
    player.currentGain = 1.0f;
    player.previousGain = 1.0f;
    // Lengths are cut to whole samples: at 44.1 kHz the declick takes 132 and the crossfade 220.
    player.declickLength = samplesFor (rate, declickSeconds);
    player.crossfadeLength = samplesFor (rate, crossfadeSeconds);
    handOff.renderPublishedFlag.store (0);
    handOff.soundInstalledFlag.store (0);
    player.declickRemaining = 0;
    player.lastOutput = {};
    audioThread.clearPlayback();
    // Set last, once the stages, ramps and hand-off flags are all in their starting state.
    player.prepared = true;
}

void ZunorAudioProcessor::releaseResources()
{
    player.stages->outputScope.count.store (0);
    handOff.transportCommand.store (noTransportCommand);
    player.declickRemaining = 0;
    player.lastOutput = {};
    AudioThread { *this }.clearPlayback(); // while the audio thread is stopped
}

//==============================================================================
void ZunorAudioProcessor::buildCurrentSettings (zunor::RenderSettings& out, std::uint64_t* automationCount) const
{
    out = authoredSound.zunorSettings;

    // Host automation may move while the values are written; take them again
    // until a whole pass saw no change.
    auto counter = hostState.automationChangeCount.load();

    for (;;)
    {
        // The counter is compared across the pass: 7 before and 8 after means a value moved
        // meanwhile, so the pass runs again with 8 as its start. This relies on the counter being
        // raised with each automation change.
        hostState.automationBridge->applyToSettings (out, zunor::zunorWorkspace, nullptr);
        const auto after = hostState.automationChangeCount.load();

        if (after == counter)
            break;

        counter = after;
    }

    // This count belongs to the pass that saw no change, so a caller can compare it later to tell
    // whether the values are still current.
    if (automationCount != nullptr)
        *automationCount = counter;

    const auto hostTempo = handOff.hostTempoBpm.load();
    const auto comparing = authoring.selectedComparisonSlot.load() >= 0;
    const auto following = authoredSound.timing.tempoFollowHost && hostTempo > 0.0 && ! comparing;

    // While comparing, the authored tempo is put back over whatever automation wrote, and the
    // host's tempo is ignored.
    if (following)
        out.renderTempoBpm = static_cast<float> (hostTempo);
    else if (comparing)
        out.renderTempoBpm = authoredSound.zunorSettings.renderTempoBpm;

    if (authoredSound.timing.tempoEnabled)
    {
        // Tempo, beats and beat unit come from the same side, host or authored. Two bars of 6/8 at
        // 120 bpm give 6 * 2 * 4 / 8 = 6 quarter notes, which last 3 seconds.
        const auto beatsPerBar = following ? handOff.hostBeatsPerBar.load() : authoredSound.timing.tempoBeatsPerBar;
        const auto beatUnit = following ? handOff.hostBeatUnit.load() : authoredSound.timing.tempoBeatUnit;
        const auto tempo = static_cast<double> (out.renderTempoBpm);
        const auto seconds = static_cast<double> (beatsPerBar) * authoredSound.timing.tempoBars * 4.0
                             / static_cast<double> (beatUnit) * 60.0 / tempo;

        // A record that was never cleaned (no bars, no beat unit) keeps its length.
        if (std::isfinite (seconds))
        {
            // The old duration is kept because rescaleLayerTimes needs both lengths to move the
            // layer times in proportion.
            const auto oldDuration = out.duration;
            out.duration = std::clamp (seconds, 1.0, 120.0);
            out.rescaleLayerTimes (oldDuration);
        }
    }

    out = zunor::sanitiseRenderSettings (out);
}

void ZunorAudioProcessor::publishPlaybackSettings (const zunor::RenderSettings& settings)
{
    auto copy = zunor::sanitiseRenderSettings (settings);
    copy.tempoFollowHost = authoredSound.timing.tempoFollowHost;
    copy.tempoEnabled = authoredSound.timing.tempoEnabled;
    copy.tempoBars = authoredSound.timing.tempoBars;
    copy.tempoBeatsPerBar = authoredSound.timing.tempoBeatsPerBar;
    copy.tempoBeatUnit = authoredSound.timing.tempoBeatUnit;

    auto published = std::make_shared<const zunor::RenderSettings> (std::move (copy));

    // The old settings move to the retired list before the pointer is replaced. Assigning over the
    // last owner would free an object the audio thread may still be reading.
    if (handOff.playbackSettings != nullptr)
        handOff.retiredSettings.push_back (std::move (handOff.playbackSettings));

    handOff.playbackSettings = std::move (published);
    // The count goes up before the pointer changes, so a reader that finds the new pointer also
    // finds the new count.
    handOff.settingsPublications.fetch_add (1);
    handOff.publishedSettings.exchange (handOff.playbackSettings.get());
    zunor::releaseUnheld (handOff.retiredSettings, { &handOff.blockSettingsInUse, &handOff.liveRenderSettingsInUse });
}

void ZunorAudioProcessor::releaseRetiredTakes()
{
    // Read in the order the audio thread hands a render on: current, then previous.
    const auto* current = handOff.currentRenderInUse.load();
    // The opposite order could miss a render that moves from current to previous between the two
    // loads, and free it while it is still playing.
    const auto* previous = handOff.previousRenderInUse.load();

    std::erase_if (handOff.retiredTakes, [current, previous] (const RetiredTake& retired)
    {
        const auto* render = retired.take.render.get();
        return render == nullptr || (render != current && render != previous);
    });
}
