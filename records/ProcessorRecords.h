#pragma once

#include "engine/PreparedLayers.h"
#include "engine/RenderResult.h"
#include "engine/SourceAudio.h"
#include "settings/RenderSettings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

// records/: the value records of sounds and scenes, what identifies a sound
// (the settings digest, recipesMatch) and what a set of sounds holds in media
// (ShepardMediaTally). The processor keeps its state in them and the state
// codecs read and write them; both build on this folder, which knows neither.
// Plain values: any thread may use its own copies.
//
// The value records the processor's authored state, undo history, takes and
// render requests are built from. Copies share the heavy data (audio, file
// bytes, renders) and copy only settings and texts.
namespace zunor
{
// Where a slot's source came from.
inline constexpr std::int32_t importedAudioPalette = -1;
inline constexpr std::int32_t designedTexturePalette = -2;

// One source reference of a sound.
struct SourceSlot
{
    std::shared_ptr<const SourceAudio> audio;
    // The encoded bytes stored with the source: the float WAV an import made,
    // or a designed texture's file; empty for designed palettes.
    std::shared_ptr<const juce::MemoryBlock> fileBytes;
    std::int32_t palette = 0;     // 0..11 designed palette, importedAudioPalette, designedTexturePalette
    std::uint32_t seed = 7419u;
    std::int32_t generation = 1;  // generator generation 1..3

    // Bytes counted against media limits: samples x channels x 4 of the audio
    // plus the stored file bytes.
    std::int64_t mediaBytes() const noexcept;
};

using LayerSourceSlots = std::array<std::optional<SourceSlot>, layerSlotCount>;

// The timing of a zunor sound.
struct TimingSettings
{
    bool tempoEnabled = false;    // length in bars of the tempo instead of seconds
    bool tempoFollowHost = true;
    double tempoBpm = 120.0;
    double tempoBars = 4.0;
    std::int32_t tempoBeatsPerBar = 4;
    std::int32_t tempoBeatUnit = 4;
    bool lengthLimited = false;   // set when bars had to be limited to 1..120 s; never stored
};

// The complete description of a sound of the zunor workspace.
struct Recipe
{
    SourceSlot mainSource;
    LayerSourceSlots layerSources;   // disengaged: the layer plays mainSource
    RenderSettings settings;
    bool legacySourceBudget = false; // exempt from the combined source-size limit on load
    TimingSettings timing;
    juce::String presetName;
    juce::String presetKey;
    juce::String libraryCategory;
    juce::String libraryTags;
};

// A sound that can be played, restored or undone to.
struct RenderedTake
{
    Recipe recipe;
    std::shared_ptr<const RenderResult> render; // empty until rendered
    juce::String label;
};

struct ExportFormat
{
    double sampleRate = 48000.0;
    std::int32_t bitsPerSample = 24;
};

// What is audible, for the editors and the page's telemetry. The two pointers
// keep the render and the previewed source alive while the record is held.
struct PlaybackSnapshot
{
    std::shared_ptr<const RenderResult> render;
    std::shared_ptr<const SourceAudio> previewSource;
    RenderSettings settings;
    juce::String mainSourceName;
    std::array<juce::String, layerSlotCount> layerSourceLabels;
    float progress = 0.0f;
    float gainDb = 0.0f;          // the playback gain, -100 dB floor
    bool playing = false;
    bool differs = false;
    bool preview = false;
    std::int32_t previewLayer = -1;
};

// Whether a stored take still describes the same sound: the same source
// objects (by identity, not content), equal settings digests and equal
// timing. Preset texts, the source budget flag and slot metadata are ignored;
// a NaN tempo or bar count never matches.
bool recipesMatch (const Recipe& a, const Recipe& b);

// The source each layer of a recipe reads, as the render engine takes them:
// Sub and Synth make their own sound; every other layer that can sound (it is
// enabled, or the sound plays live sources) reads its own slot when it has
// one, else the main source. Layers that read nothing are null.
LayerSourcePointers layerSourcesOf (const Recipe& recipe) noexcept;

// Moves a generated or decoded source into a new shared, read-only source
// with a fresh id.
std::shared_ptr<const SourceAudio> makeSharedSourceAudio (SourceAudio&& source);
} // namespace zunor
