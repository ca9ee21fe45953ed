#pragma once

#include "processor/ZunorAudioProcessor.h"

// The audio thread's steps of processBlock. processBlock makes one for the
// block on the stack, and prepareToPlay and releaseResources one while the
// audio thread is stopped; it holds nothing of its own, only the subjects the
// audio thread reaches: its own state (player), the hand-off words, the
// trigger mode and automation bridge, the comparison slot, the live Vedazar
// context and the scene morph's runtime. No step takes a lock, allocates or
// frees: what it reads from the other threads is acquired through an in-use
// word (PlaybackHandOff.h) for the block.
struct ZunorAudioProcessor::AudioThread
{
    explicit AudioThread (ZunorAudioProcessor& owner) noexcept
        : processor (owner), player (owner.player), handOff (owner.handOff), hostState (owner.hostState),
          authoring (owner.authoring), vedazarState (owner.vedazarState), morphState (owner.morphState)
    {
    }

    using HostReading = zunor::HostReading;
    using LayerPiece = zunor::LayerPiece;

    // One block (ProcessorPlayback.cpp): reads the host, acquires what was
    // published, derives the block's settings, runs the transport command,
    // renders between MIDI events and publishes meters; then releaseBlock
    // clears every in-use word it set.
    void runBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void releaseBlock() noexcept;

    // Block steps (ProcessorPlayback.cpp). copyWithHostValues, routeBlockSettings:
    // the acquired settings with the host's parameter values (and a recalled
    // snapshot) written in; then, with the bar-length override, the routed copy
    // the block plays.
    HostReading readHostTransport() noexcept;
    void deriveBlockSettings() noexcept;
    zunor::BlockWrite copyWithHostValues (zunor::RenderSettings& work) noexcept;
    void routeBlockSettings (zunor::BlockWrite written = zunor::BlockWrite::rewritten) noexcept;
    void deriveShepardBlockSettings() noexcept;
    void refreshBlockSettings() noexcept;
    void forgetMorphedBlockSettings() noexcept;
    bool followHostTransport (const HostReading& host, bool modeChanged) noexcept;
    void detectEdits (int command) noexcept;
    void runTransportCommand (int command, bool fromEditorClose) noexcept;
    void startShepardFromCommand() noexcept;
    void switchRenders() noexcept;

    // Triggers (ProcessorPlaybackMidi.cpp).
    void handleMidiEvent (const juce::uint8* data, int size) noexcept;
    void handleNoteOn (int channel, int note, int velocity) noexcept;
    void handleNoteOff (int channel, int note) noexcept;
    void handleControlChange (int channel, int controller, int value) noexcept;
    void applySeenExpression (int channel) noexcept;
    void stopHeldNoteWhenReleased() noexcept;
    void resetHeldNotes() noexcept;
    void updateTransposition() noexcept;
    const zunor::PerformanceSettings& activePerformance() const noexcept;

    // Starting, switching and stopping (ProcessorPlaybackSwitches.cpp). In
    // crossfadeFrom the new current render (playRender) takes over from `old`:
    // on the other chain with a crossfade, or, when it is the same render, in
    // place.
    void startNewestRender() noexcept;
    void startPreviewRender() noexcept;
    void startShepardFromTrigger() noexcept;
    void switchToNewestRender (bool keepWhenCompatible, bool fromStart) noexcept;
    void restartOnPresetAudition() noexcept;
    void crossfadeFrom (const zunor::RenderResult* old, double oldPosition, double position,
                        bool wasCrossfading) noexcept;
    void stopPlayback (bool immediate) noexcept;
    void clearPlayback() noexcept;
    void beginDeclick() noexcept;
    void requestOffsetCapture() noexcept;
    void dropPreviousRender() noexcept;
    void setUpChain (int chain, const zunor::RenderResult* render, double position) noexcept;
    double playbackEndPosition (const zunor::RenderResult& render, const zunor::RenderSettings& settings,
                                bool isReleasing) const noexcept;
    double playbackLength (const zunor::RenderResult& render) const noexcept;
    float levelTrimTarget (const zunor::RenderResult& render, const zunor::RenderSettings& settings) const noexcept;
    float matchingGainFor (const zunor::RenderResult* render) const noexcept;
    const zunor::RenderSettings& settingsOfCurrentRender() const noexcept;

    // Samples between events (ProcessorPlaybackRendering.cpp), meters and
    // telemetry (ProcessorPlaybackMeters.cpp). A span is rendered in pieces:
    // the layer chains run a piece at a time and the live Vedazar engine up
    // to one of its runs ahead, everything after them frame by frame.
    void renderPlaybackSpan (juce::AudioBuffer<float>& out, int from, int to) noexcept;
    void renderLayerPiece (LayerPiece& piece, const zunor::RenderResult& render, double position, int chain,
                           const zunor::RenderSettings& settings, bool isReleasing, int frames) noexcept;
    void renderShepardPiece (int frames) noexcept;
    // How many of the span's next frames the live Vedazar renders before the
    // pieces take them: up to one of its runs while nothing between the
    // pieces can change what it plays or when it stops, else the one piece.
    int shepardFramesAhead (int pieceFrames, int spanFrames) const noexcept;
    void finishLayerPiece (LayerPiece& piece, const zunor::RenderResult& render, int chain,
                           const zunor::RenderSettings& settings, int frames) noexcept;
    void renderTakeFrame (float* out, const zunor::RenderResult& render, double position, int chain,
                          bool isReleasing, const LayerPiece& piece, int frame) noexcept;
    float readRenderSample (const zunor::RenderResult& render, double position, int channel) const noexcept;
    float readSourceSample (const juce::AudioBuffer<float>& source, double position, int channel,
                            double sourceRate) const noexcept;
    void takeShepardFrame (float* out, int frame, float slewStep) noexcept;
    void publishBlockMeters (const juce::AudioBuffer<float>& buffer) noexcept;
    void publishLiveTelemetry() noexcept;

    // Scene morph steps (ProcessorSceneMorphPlayback.cpp; what each promises
    // is in scenes/SceneStoreRecords.h).
    void advanceSceneMorphs (bool advance) noexcept;
    void advanceZunorMorph (bool advance) noexcept;
    void advanceShepardMorph (bool advance) noexcept;
    const ScenePair* takeMorphPair (int workspace, const zunor::SceneMorphSettings& controls,
                                    const SceneRuntime* runtime, bool advance, bool& changed) noexcept;
    void forgetMorphPair (int workspace) noexcept;
    bool renderMorphedSources (int chain, const zunor::RenderSettings& settings, const double* times,
                               bool isReleasing, float semitones, int frames) noexcept;
    const zunor::ShepardMorphContext* stepShepardMorph (int& run) noexcept;

    ZunorAudioProcessor& processor;
    zunor::AudioThreadState& player;
    zunor::PlaybackHandOffState& handOff;
    zunor::HostState& hostState;
    zunor::AuthoringState& authoring;
    zunor::VedazarState& vedazarState;
    zunor::SceneMorphState& morphState;
};
