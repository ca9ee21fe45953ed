/*
 * Turns the finished block and the state of the engines into atomic values that another thread can
 * read without a lock. Peaks, correlation, finisher and layer levels are stored on each call, with
 * index 0 and 1 of the meters standing for the two workspaces. The larger telemetry set goes out
 * less often and is guarded by a sequence number, so a reader can tell when it caught a
 * half-written set. The block's settings and scene pointers must still be set when this runs, as
 * they choose which readings are real and which fall back.
 */
#include "processor/playback/AudioThread.h"

#include "engine/output/EffectTail.h"
#include "processor/playback/PlaybackStages.h"

#include <algorithm>
#include <cmath>

// The meters and the live telemetry the editor reads, published by the audio
// thread at the end of each block.
namespace
{
constexpr int telemetryRate = 30;

// Full scale 1.0 gives 0 dB and 0.5 about -6.02 dB. The floor is -100 dB, and testing for a level
// above zero first keeps log10 away from zero and negative input.
float decibels (float level) noexcept
{
    return level > 0.0f ? std::max (20.0f * std::log10 (level), -100.0f) : -100.0f;
}
} // namespace

void ZunorAudioProcessor::AudioThread::publishBlockMeters (const juce::AudioBuffer<float>& buffer) noexcept
{
    auto& published = *player.stages;
    const auto peakDb = decibels (player.blockPeak);
    player.outputPeakDb.store (peakDb);

    const auto samples = buffer.getNumSamples();
    const auto channelCount = buffer.getNumChannels();

    if (channelCount > 0 && samples > 0)
    {
        const auto* left = buffer.getReadPointer (0);
        // With one channel the index is min (1, 0) = 0, so both sides read the same data.
        const auto* right = buffer.getReadPointer (std::min (1, channelCount - 1));

        // Of a long block just the last scopeFrameCount frames go to the scope, while the
        // correlation below takes in all samples.
        for (auto i = std::max (0, samples - static_cast<int> (zunor::scopeFrameCount)); i < samples; ++i)
            published.outputScope.write (left[i], right[i]);

        // One workspace is measured per block. The other keeps the correlation values it stored
        // last.
        const auto workspace = hostState.triggerMode.load() >= 2 || player.shepardPlaying.load() != 0 ? 1 : 0;
        auto& integrator = published.correlation[static_cast<std::size_t> (workspace)];

        for (int i = 0; i < samples; ++i)
            integrator.add (left[i], right[i]);

        const auto reading = zunor::StereoFinisher::meterReading (integrator);
        auto& correlation = published.meters[static_cast<std::size_t> (workspace)].correlation;
        correlation[0].store (reading.correlation, std::memory_order_relaxed);
        correlation[1].store (reading.sideToMidDb, std::memory_order_relaxed);
        correlation[2].store (reading.midToAverageDb, std::memory_order_relaxed);
        correlation[3].store (reading.valid ? 1.0f : 0.0f, std::memory_order_relaxed);
    }

    // With the finisher off, input and output both show the block's peak and the reduction is 0.
    const auto storeMaster = [peakDb] (zunor::WorkspaceMeters& meters, bool finishing, const zunor::FinisherMeters& finisher)
    {
        const zunor::FinisherMeters fallback { peakDb, peakDb, 0.0f };
        const auto& reading = finishing ? finisher : fallback;
        meters.store (meters.master[0], reading.inputDb);
        meters.store (meters.master[1], reading.outputDb);
        meters.store (meters.master[2], reading.reductionDb);
    };

    const auto storeReturns = [] (zunor::WorkspaceMeters& meters, const zunor::SharedReturns& peaks)
    {
        meters.store (meters.returns[0], decibels (std::max (peaks.roomLeft, peaks.roomRight)));
        meters.store (meters.returns[1], decibels (std::max (peaks.hallLeft, peaks.hallRight)));
        meters.store (meters.returns[2], decibels (std::max (peaks.echoLeft, peaks.echoRight)));
    };

    auto& shepardMeters = published.meters[1];
    auto& zunorMeters = published.meters[0];
    const auto& chain = published.chains[static_cast<std::size_t> (player.currentChain)];
    const auto inPreview = handOff.previewMode.load() != 0;

    if (player.blockScene != nullptr)
    {
        const auto& routed = player.workingSettings[3];
        storeMaster (shepardMeters, routed.finish.enabled, player.shepardEngine.getMasterFinisher().meterReading());
        storeReturns (shepardMeters, player.shepardEngine.getSharedSpace().meterReading());
    }

    if (player.blockSettings != nullptr)
    {
        storeMaster (zunorMeters, player.blockSettings->finish.enabled, chain.master.meterReading());

        if (! inPreview)
            storeReturns (zunorMeters, chain.space.meterReading());
    }

    // A layer that is disabled, or has no scene or settings behind it, is stored as -100 dB, so
    // its meter falls instead of holding an old level.
    for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
    {
        const auto index = static_cast<std::size_t> (layer);
        std::array<float, 2> silent { -100.0f, -100.0f };

        const auto shepardLevels = player.blockScene != nullptr && player.workingSettings[3].layers[index].enabled
                                     ? zunor::meterLevelsDb (player.shepardEngine.getLayerProcessor (layer))
                                     : silent;
        const auto zunorLevels = player.blockSettings != nullptr && ! inPreview && player.blockSettings->layers[index].enabled
                                   ? zunor::meterLevelsDb (*chain.layers[index])
                                   : silent;

        for (std::size_t side = 0; side < 2; ++side)
        {
            shepardMeters.store (shepardMeters.layers[index][side], shepardLevels[side]);
            zunorMeters.store (zunorMeters.layers[index][side], zunorLevels[side]);
        }
    }

    player.displayedGain.store (player.currentGain);
    publishLiveTelemetry();
}

void ZunorAudioProcessor::AudioThread::publishLiveTelemetry() noexcept
{
    auto& telemetry = player.stages->telemetry;
    player.telemetryAccumulator += player.blockLength;

    // At 48000 Hz the threshold is 1600 samples, so blocks of 512 publish on every fourth one, at
    // 2048. The count restarts from 0 without carrying the rest over. A sequence of 0 means
    // nothing has been published yet, and the first call goes through at once.
    if (player.telemetryAccumulator < static_cast<int> (player.deviceRate / telemetryRate) && telemetry.sequence.load() != 0)
        return;

    player.telemetryAccumulator = 0;

    // Odd while writing; readers retry until they see the same even value twice.
    const auto sequence = telemetry.sequence.load (std::memory_order_relaxed);
    // A plain load and store is enough because this thread is the one writer. The release fence
    // keeps the relaxed stores below from becoming visible ahead of the odd number.
    telemetry.sequence.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    const auto relaxed = std::memory_order_relaxed;
    const auto audible = player.shepardPlaying.load() != 0;
    const auto duration = player.blockScene != nullptr ? player.blockScene->duration : 0.0;
    const auto elapsed = player.shepardEngine.getTimeSeconds();
    // Cycles run so far, of which the fraction is published: 25 s into a 10 s scene is 2.5, stored
    // as 0.5. A zero duration gives 0 and avoids the division.
    const auto phase = duration > 0.0 ? elapsed / duration : 0.0;
    telemetry.cyclePhase.store (static_cast<float> (phase - std::floor (phase)), relaxed);
    telemetry.elapsedSeconds.store (elapsed, relaxed);

    const auto& views = player.shepardEngine.getMorphViews();
    const auto& rendered = player.shepardEngine.getRenderedLayers();

    for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
    {
        const auto index = static_cast<std::size_t> (layer);
        const auto& voice = player.shepardEngine.getVoice (layer);
        const auto& view = views[index];
        // A silent layer still has its words written, as zeros, so old values don't linger.
        const auto sounding = audible && rendered[index];
        const auto value = [sounding] (float v) { return sounding ? v : 0.0f; };

        auto& slot = telemetry.slots[index];
        slot[0].store (value (player.shepardEngine.getLayerPeaks()[index]), relaxed);
        slot[1].store (value (voice.livePhase - std::floor (voice.livePhase)), relaxed);
        slot[2].store (value (player.shepardEngine.getPulsePhases()[index]), relaxed);
        slot[3].store (value (player.shepardEngine.getCyclePositions()[index]), relaxed);

        // The words have no labels, so a reader must know this order: eight summary values, five
        // for each voice component, five for each spare component, then nine morph values. Adding
        // or moving one shifts those after it.
        auto* words = telemetry.layers[index].data();
        const float summary[] { voice.liveCentre, voice.liveRange, voice.livePitch, voice.livePhase, voice.liveDirection,
                                voice.liveSecondsPerOctave, voice.liveHasTexture ? 1.0f : 0.0f, voice.getFade() };

        for (const auto v : summary)
            (words++)->store (value (v), relaxed);

        // words is captured by reference, so the second call goes on where the first one stopped.
        const auto storeComponents = [&words, &value, relaxed] (const auto& components)
        {
            for (const auto& component : components)
                for (const auto v : { component.octaveOffset, component.frequency, component.envelope, component.left, component.right })
                    (words++)->store (value (v), relaxed);
        };

        storeComponents (voice.components);
        storeComponents (view.spareComponents);

        const float morph[] { view.centre, view.range, view.pitch, view.morphAmount, view.direction, view.secondsPerOctave,
                              view.phase, view.hasTexture ? 1.0f : 0.0f, view.morphing ? 1.0f : 0.0f };

        for (const auto v : morph)
            (words++)->store (value (v), relaxed);
    }

    // The release store makes the values above visible before the even number: a set begun at 6
    // reads 7 while it is written and 8 when complete.
    telemetry.sequence.store (sequence + 2, std::memory_order_release);
}
