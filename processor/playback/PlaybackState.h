#pragma once

#include "engine/RenderResult.h"
#include "engine/vedazar/ShepardEngine.h"
#include "processor/host/AutomationBridge.h"
#include "records/ProcessorRecords.h"
#include "records/SceneRecords.h"
#include "settings/RenderSettings.h"
#include "settings/ShepardScene.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// playback/: the audio thread and what it plays. The message thread and the
// render worker prepare and publish (ProcessorPlaybackPreparation.cpp); the
// audio thread (AudioThread.h) runs the block (ProcessorPlayback.cpp), its
// triggers (ProcessorPlaybackMidi.cpp), starts, switches and stops
// (ProcessorPlaybackSwitches.cpp), renders samples through the chains, the
// resampler, the pitch-and-time reader and the layer voice banks
// (ProcessorPlaybackRendering.cpp) and publishes meters and telemetry
// (ProcessorPlaybackMeters.cpp); the transport controls and the lock-free
// readers of what it publishes sit in ProcessorTransport.cpp.
//
// Threads: PlaybackHandOffState is what crosses between them: atomic words
// written by their one writer (published words by the publisher, in-use words
// and readings by the audio thread), and the retire lists behind them, which
// only the message thread and the worker touch, under the state mutex.
// AudioThreadState belongs to the audio thread alone (prepareToPlay and
// releaseResources run while it is stopped) except for the atomic readings in
// it. The audio thread never locks, allocates or frees.
//
// The processor's operations of this subject (declared in
// ZunorAudioProcessor.h, which keeps one line for each):
// - playFrom, seekAndPlay, stopPreview, stopForEditorClose,
//   startShepardPlayback, stopShepardPlayback, setComparisonLevelMatch: Message
//   thread. A position that is not finite or below 0 plays from 0, above 1 from
//   the end. Each posts one transport command; of commands posted before the
//   same audio block only the last runs.
// - getPlaybackSnapshot: What is audible; takes the state mutex.
// - getOutputScopeHistory, copyLiveScope, getMeterReadings, getOutputPeakDb,
//   isShepardPlaying: Lock-free readers of what the audio thread publishes;
//   frames of two blocks may sit side by side.
// - readLiveLayerState: One block's state of a Vedazar layer (0..7), or zeros
//   when it could not be read whole.
// - isPlaybackPlaying, isPlaybackTailing, isShepardTailing,
//   getShepardElapsedSeconds, isRendering, getRenderProgress, getAuditionStart:
//   What the portal documents read besides: lock-free readers of the flags and
//   values the audio thread and the render worker publish, and the text of the
//   last render cache attempt (empty before the first; takes the state mutex).
// - isSourcePreviewPending, getRenderCacheStatus: A preview asked for, being
//   prepared, or ready and waiting for the audio thread.
// - getUpdateService: Null for a processor made without services.
// - buildCurrentSettings: The settings the next render and playback use: the
//   authored settings with host automation and the host tempo applied,
//   sanitised. The caller holds the state mutex; `automationCount` may be null.
// - publishPlaybackSettings: Hands a sanitised copy to the audio thread. The
//   caller holds the state mutex.
// - releaseRetiredTakes: Frees retired takes whose render the audio thread no
//   longer names. The caller holds the state mutex.
//
// The audio thread's steps of the block are members of
// ZunorAudioProcessor::AudioThread (AudioThread.h), which says what each does.
namespace zunor
{
struct AudioThreadStages;
struct LayerPiece;

inline constexpr int scopeFrames = 512;

// The newest output frames, oldest first, and how many were ever written.
struct OutputScopeHistory
{
    std::array<float, scopeFrames> left {};
    std::array<float, scopeFrames> right {};
    std::uint64_t count = 0;
};

// The live Vedazar output, oldest first and silent where nothing was written
// yet, and the four live values the audio thread publishes for each tone
// slot, by layer: the layer's level (linear peak), its voice's octave
// position within the octave (0..1), its pulse phase and its position in the
// scene cycle. Zeros while a layer is silent.
struct LiveScope
{
    std::array<float, scopeFrames> left {};
    std::array<float, scopeFrames> right {};
    std::array<float, layerSlotCount> meterA {};
    std::array<float, layerSlotCount> meterB {};
    std::array<float, layerSlotCount> meterC {};
    std::array<float, layerSlotCount> meterD {};
};

// One Vedazar layer as it plays: its voice's centre, range, pitch, phase,
// direction, seconds per octave, texture flag and fade; the octave components
// of the voice and of a morph partner (offset, frequency, envelope, left,
// right); and centre, range, pitch, morph amount, direction, seconds per
// octave, phase, texture and morphing of the morph view. Zeros while the
// layer is silent.
struct LiveLayerState
{
    std::array<float, 8> summary {};
    std::array<std::array<float, 5>, 16> components {};
    std::array<std::array<float, 5>, 16> spareComponents {};
    std::array<float, 9> morph {};
};

// A workspace's meters as the last block left them (dB unless noted).
struct MeterReadings
{
    std::array<float, 3> master { -100.0f, -100.0f, 0.0f }; // input, output, reduction
    std::array<float, 3> returns {};                        // room, hall, echo
    std::array<std::array<float, 2>, layerSlotCount> layers {};
    std::array<float, 4> correlation { 1.0f, -100.0f, 0.0f, 0.0f }; // correlation, side/mid, mid/average, valid
};

// A render that was replaced but may still be playing.
struct RetiredTake
{
    RenderedTake take;
    std::int32_t layer = -1;
};

// The host's transport as one block reads it.
struct HostReading
{
    bool hasInformation = false;
    bool positionKnown = false;
    bool playing = false;
    double seconds = 0.0;
    double tempoBpm = 0.0; // 0: none
};

// At most one command per block.
enum TransportCommand : std::int32_t
{
    noTransportCommand = 0,
    playCommand = 1,
    stopCommand = 2,
    cueCommand = 3,
    startShepardCommand = 5,
    stopShepardCommand = 6,
    stopUnlessHeldCommand = 7 // stop unless a note or the host holds playback
};

// The chains, the resampler table, the scopes, meters and telemetry: one
// heap block made with the processor (PlaybackStages.h), so that the audio
// thread never allocates and few headers need theirs.
AudioThreadStages* createAudioThreadStages();

struct AudioThreadStagesDeleter
{
    void operator() (AudioThreadStages* doomed) const noexcept;
};

// What crosses between the message thread, the render worker and the audio
// thread.
struct PlaybackHandOffState
{
    // The render to play: the preset audition's when one is up, else the
    // current render; and a prepared source preview.
    std::atomic<const RenderResult*> publishedRender { nullptr };
    std::atomic<const RenderResult*> publishedPreviewRender { nullptr };
    std::atomic<const RenderResult*> currentRenderInUse { nullptr };
    std::atomic<const RenderResult*> previousRenderInUse { nullptr };

    // The zunor playback settings, and the settings of the block in progress
    // and of a playing live render.
    std::atomic<const RenderSettings*> publishedSettings { nullptr };
    std::atomic<std::uint64_t> settingsPublications { 0 }; // moves before each publication
    std::atomic<std::uint64_t> shepardContextPublications { 0 }; // likewise for the Vedazar context
    std::atomic<const RenderSettings*> blockSettingsInUse { nullptr };
    std::atomic<const RenderSettings*> liveRenderSettingsInUse { nullptr };

    // One-shot flags the audio thread consumes by exchanging them with 0.
    std::atomic<std::uint8_t> renderPublishedFlag { 0 }; // switch, keeping the position where compatible
    std::atomic<std::uint8_t> soundInstalledFlag { 0 };  // switch to a sound installed directly
    std::atomic<std::uint8_t> presetAuditionFlag { 0 };  // restart on the audition with a crossfade
    std::atomic<std::uint8_t> previewPending { 0 };
    std::atomic<std::uint8_t> previewCancelled { 0 };
    std::atomic<std::uint8_t> previewReady { 0 };

    // Drops a preview asked for, being prepared or ready; any thread.
    void cancelPreview() noexcept
    {
        previewCancelled.store (1);
        previewPending.store (0);
        previewReady.store (0);
    }

    // Playback state the audio thread publishes.
    std::atomic<std::uint8_t> playing { 0 };
    std::atomic<std::uint8_t> waitingForRender { 0 };
    std::atomic<std::uint8_t> previewMode { 0 };
    std::atomic<float> playbackProgress { 0.0f };
    std::atomic<double> effectiveDuration { 0.0 };
    std::atomic<float> effectiveTempo { 120.0f };

    // The transport command of the next block, and the positions it carries.
    std::atomic<std::int32_t> transportCommand { noTransportCommand };
    std::atomic<float> requestedStartFraction { 0.0f };
    std::atomic<float> cuePosition { 0.0f };
    std::atomic<std::uint8_t> playOnCue { 0 };

    // Comparison takes A and B: the renders and loudness-matching gains the
    // audio thread applies while level matching is on.
    std::array<std::atomic<const RenderResult*>, 2> comparisonRenders { nullptr, nullptr };
    std::array<std::atomic<float>, 2> comparisonMatchGains { 1.0f, 1.0f };
    std::atomic<std::uint8_t> comparisonLevelMatch { 0 };

    // The host's tempo (0: none) and time signature, as the last block saw them.
    std::atomic<double> hostTempoBpm { 0.0 };
    std::atomic<std::int32_t> hostBeatsPerBar { 4 };
    std::atomic<std::int32_t> hostBeatUnit { 4 };

    // Guarded by the state mutex: the published playback settings and the
    // ones the audio thread may still hold, renders that were replaced but
    // may still be playing (released by releaseRetiredTakes), and a prepared
    // preset audition, which plays instead of the current render.
    std::shared_ptr<const RenderSettings> playbackSettings;
    std::vector<std::shared_ptr<const RenderSettings>> retiredSettings;
    std::vector<RetiredTake> retiredTakes;
    std::shared_ptr<const RenderResult> presetAuditionRender;
    std::optional<Recipe> presetAuditionRecipe;
};

// The audio thread's own state.
struct AudioThreadState
{
    std::unique_ptr<AudioThreadStages, AudioThreadStagesDeleter> stages { createAudioThreadStages() };
    ShepardEngine shepardEngine;

    // Copies the block works on; their curves are reserved up front so that
    // copying settings into them never allocates.
    std::array<RenderSettings, 5> workingSettings;

    bool prepared = false;
    double deviceRate = 48000.0;
    int declickLength = 144;
    int crossfadeLength = 240;

    // The render that plays and the one crossfading out on the other chain.
    const RenderResult* playRender = nullptr;
    double playPosition = 0.0; // samples of the render's own rate
    const RenderResult* fadingRender = nullptr;
    double fadingPosition = 0.0;
    int crossfadeRemaining = 0;
    int currentChain = 0;
    bool releasing = false;
    double releaseStartSeconds = 0.0;
    std::atomic<std::uint8_t> inTail { 0 };
    bool previewAvailable = false;

    float velocityGain = 1.0f;
    float notePitchRatio = 1.0f;
    float shepardTranspose = 0.0f; // semitones
    float shepardLevel = 1.0f;
    float pendingStartFraction = 0.0f;
    std::atomic<std::uint8_t> shepardPlaying { 0 };
    std::atomic<std::uint8_t> shepardTailing { 0 };
    double shepardOneShotSeconds = 8.0;

    // Declicks, offset correction, fade-in, gains and the output limiter.
    std::array<float, 2> lastOutput {};
    std::array<float, 2> declickReference {};
    int declickRemaining = 0;
    std::array<float, 2> offsetReference {};
    std::array<float, 2> offset {};
    int offsetRemaining = 0;
    bool offsetCaptureRequested = false;
    int fadeInRemaining = 0;
    float currentGain = 1.0f;
    float previousGain = 1.0f;
    float limiterGain = 1.0f;
    float shepardOutputGain = 1.0f;

    // Edits while playing.
    double lastBlockDuration = 0.0;
    std::array<float, layerSlotCount> lastLayerStarts {};

    // Held notes and per-channel controllers.
    std::array<std::array<std::int32_t, 128>, 16> noteCounts {};
    std::int32_t noteState = 0; // 0 none, 1 a MIDI note holds playback, 2 the host transport started it
    std::int32_t heldNote = -1;
    std::int32_t heldChannel = -1;
    std::array<bool, 16> sustainDown {};
    std::array<float, 16> pitchBend {};
    std::array<float, 16> modWheel {};
    std::array<bool, 16> modWheelSeen {};
    std::array<float, 16> channelPressure {};
    std::array<bool, 16> pressureSeen {};

    // The host transport as the previous block saw it.
    bool hostWasPlaying = false;
    bool expectedPositionValid = false;
    double expectedPosition = 0.0;
    std::int32_t lastTriggerMode = 0;

    // The block in progress: acquired objects, derived settings and the
    // tempo and length the host imposes.
    const RenderSettings* acquiredSettings = nullptr;
    const RenderSettings* blockSettings = nullptr;
    const ShepardPlaybackContext* blockContext = nullptr;
    const ShepardScene* blockScene = nullptr;
    ShepardToneArray blockTones {};
    ToneSlotTable toneTable {};
    double blockHostTempo = 0.0;
    double durationOverride = 0.0;
    double usedHostTempo = 0.0;
    double blockEffectTail = 0.0;
    double routedDuration = -1.0; // the imposed length the routed zunor copy was made with
    int blockLength = 0;
    float blockPeak = 0.0f;

    std::atomic<float> outputPeakDb { -100.0f };
    std::atomic<float> displayedGain { 1.0f };
    int telemetryAccumulator = 0;
};
} // namespace zunor
