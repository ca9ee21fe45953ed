/*
 * Readies playback for a device rate, clears it on release, and passes settings to the audio
 * thread. Settings are built from the stored sound, automation, host tempo and bar length, then
 * published as an immutable copy behind an atomic pointer. Replaced settings and takes wait in
 * retired lists until the in-use pointers no longer name them, so the audio thread does not lose
 * an object it is reading.
 */
#include "processor/ZunorAudioProcessor.h"

#include "processor/PlaybackHandOff.h"
#include "processor/ProcessorPlaybackStages.h"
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
    // At 44100 Hz, 0.003 s gives 132 samples and 0.005 s gives 220. The floor of 1 matters because
    // these lengths are later used as divisors.
    return std::max (1, static_cast<int> (rate * seconds));
}
} // namespace

ZunorAudioProcessor::AudioThreadStages* ZunorAudioProcessor::createAudioThreadStages()
{
    return new AudioThreadStages();
}

void ZunorAudioProcessor::AudioThreadStagesDeleter::operator() (AudioThreadStages* doomed) const noexcept
{
    // The stages type must be complete where it is deleted, or its destructor would not run
    // properly.
    delete doomed;
}

//==============================================================================
void ZunorAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const auto rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : fallbackRate;
    deviceRate = rate;
    stages->outputScope.count.store (0);

    // No mode change and no host transport edge in the first block.
    hostWasPlaying = false;
    expectedPositionValid = false;
    lastTriggerMode = triggerMode.load();

    resetHeldNotes();

    for (auto& chain : stages->chains)
        chain.prepare (rate);

    shepardEngine.prepare (rate);
    shepardOutputGain = 1.0f;
    shepardSettingsChanged.store (0);
    shepardContextInUse.store (nullptr);

    // Per-sample decay of the correlation averages: at 48000 Hz the time constant is 7200 samples.
    // The clamp limits this coefficient alone; deviceRate keeps the real rate.
    const auto correlationCoefficient = std::exp (-1.0 / (std::clamp (rate, 8000.0, 192000.0) * correlationSeconds));

    for (std::size_t workspace = 0; workspace < stages->correlation.size(); ++workspace)
    {
        stages->correlation[workspace] = zunor::CorrelationAccumulator { correlationCoefficient, 0.0, 0.0, 0.0 };
        auto& meters = stages->meters[workspace];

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

    auto& telemetry = stages->telemetry;
    // A sequence of 0 makes the first telemetry call publish at once instead of waiting out its
    // interval.
    telemetry.sequence.store (0);
    telemetry.cyclePhase.store (0.0f);
    telemetry.elapsedSeconds.store (0.0);

    for (auto& slot : telemetry.slots)
        for (auto& value : slot)
            value.store (0.0f);

    for (auto& layer : telemetry.layers)
        for (auto& value : layer)
            value.store (0.0f);

    telemetryAccumulator = 0;
    limiterGain = 1.0f;
    stages->resampler.build (rate);

    transportCommand.store (noTransportCommand);
    waitingForRender.store (0);
    previewMode.store (0);
    currentGain = 1.0f;
    previousGain = 1.0f;
    declickLength = samplesFor (rate, declickSeconds);
    crossfadeLength = samplesFor (rate, crossfadeSeconds);
    renderPublishedFlag.store (0);
    soundInstalledFlag.store (0);
    // Forgets the old output, so that no declick fades from a level the restarted device never
    // played.
    declickRemaining = 0;
    lastOutput = {};
    clearPlayback();
    playbackPrepared = true;
}

void ZunorAudioProcessor::releaseResources()
{
    stages->outputScope.count.store (0);
    transportCommand.store (noTransportCommand);
    declickRemaining = 0;
    lastOutput = {};
    clearPlayback();
}

//==============================================================================
void ZunorAudioProcessor::buildCurrentSettings (zunor::RenderSettings& out, std::uint64_t* automationCount) const
{
    out = zunorSettings;

    // Host automation may move while the values are written; take them again
    // until a whole pass saw no change.
    auto counter = automationChangeCount.load();

    for (;;)
    {
        automationBridge->applyToSettings (out, zunor::zunorWorkspace, nullptr);
        const auto after = automationChangeCount.load();

        if (after == counter)
            break;

        counter = after;
    }

    if (automationCount != nullptr)
        *automationCount = counter;

    const auto hostTempo = hostTempoBpm.load();
    // A selected comparison slot outranks the host: its tempo goes back to the stored one,
    // dropping whatever automation wrote. With neither case, the automated tempo stands.
    const auto comparing = selectedComparisonSlot.load() >= 0;
    const auto following = timing.tempoFollowHost && hostTempo > 0.0 && ! comparing;

    if (following)
        out.renderTempoBpm = static_cast<float> (hostTempo);
    else if (comparing)
        out.renderTempoBpm = zunorSettings.renderTempoBpm;

    if (timing.tempoEnabled)
    {
        const auto beatsPerBar = following ? hostBeatsPerBar.load() : timing.tempoBeatsPerBar;
        const auto beatUnit = following ? hostBeatUnit.load() : timing.tempoBeatUnit;
        const auto tempo = static_cast<double> (out.renderTempoBpm);
        // Beats are converted to quarter notes: one bar of 6/8 at 120 BPM is 6 * 1 * 4 / 8 * 60 /
        // 120 = 1.5 seconds.
        const auto seconds = static_cast<double> (beatsPerBar) * timing.tempoBars * 4.0 / static_cast<double> (beatUnit)
                           * 60.0 / tempo;

        // A record that was never cleaned (no bars, no beat unit) keeps its length.
        if (std::isfinite (seconds))
        {
            // The old length has to be saved before it is overwritten, since layer times are
            // rescaled from it to the new one.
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
    // Tempo fields come from timing and replace whatever the passed settings carried.
    copy.tempoFollowHost = timing.tempoFollowHost;
    copy.tempoEnabled = timing.tempoEnabled;
    copy.tempoBars = timing.tempoBars;
    copy.tempoBeatsPerBar = timing.tempoBeatsPerBar;
    copy.tempoBeatUnit = timing.tempoBeatUnit;

    auto published = std::make_shared<const zunor::RenderSettings> (std::move (copy));

    // The outgoing copy moves to the retired list first. Simply overwriting the owner could free
    // it while the audio thread still reads it through the raw pointer.
    if (playbackSettings != nullptr)
        retiredSettings.push_back (std::move (playbackSettings));

    playbackSettings = std::move (published);
    publishedSettings.exchange (playbackSettings.get());
    // Cleanup follows the exchange, when the retired copy can no longer be fetched from
    // publishedSettings.
    zunor::releaseUnheld (retiredSettings, { &blockSettingsInUse, &liveRenderSettingsInUse });
}

void ZunorAudioProcessor::releaseRetiredTakes()
{
    // Read in the order the audio thread hands a render on: current, then previous.
    const auto* current = currentRenderInUse.load();
    // A render moving from current to previous between the two loads is seen by at least one of
    // them. In the opposite order it could be missed by both and freed while still fading.
    const auto* previous = previousRenderInUse.load();

    std::erase_if (retiredTakes, [current, previous] (const RetiredTake& retired)
    {
        const auto* render = retired.take.render.get();
        return render == nullptr || (render != current && render != previous);
    });
}
