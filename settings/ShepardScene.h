#pragma once

#include "settings/LayerSettings.h"
#include "settings/RenderSettings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>

namespace zunor
{
struct SourceAudio;
struct ShepardTexture;

// One Vedazar tone slot: the oscillator settings of a layer in Tone mode.
struct ShepardSettings
{
    std::int32_t timbre = 0;
    float speed = 8.0f;     // seconds per octave of travel
    float direction = 1.0f; // +1 rise, -1 fall
    float centre = 440.0f;
    float range = 7.0f;     // octaves
    float harmonics = 0.15f;
    float spread = 0.75f;
    float motion = 0.25f;
    float motionPeriod = 16.0f;
    float pulse = 0.0f;
    float pulseRate = 2.0f;
    float ember = 0.0f;
    float space = 0.25f;
    float decay = 3.0f;
    float level = -9.0f;
    float harmonicTilt = 0.0f; // dB per octave
    float oddEven = 0.0f;
};

constexpr int shepardTimbreCount = 10;

// Timbres from 6 on need the newer stored scene format.
inline constexpr std::array<const char*, shepardTimbreCount> shepardTimbreNames {
    "Pure / classic", "Saw ensemble", "Warm triangle", "Hollow pulse", "Vowel choir",
    "Metallic harmonics", "Air / resonant noise", "Choir / vowel formants", "Bells / inharmonic",
    "Strings / bowed ensemble"
};

enum class ShepardSourceMode : std::int32_t
{
    Tone = 0,
    Granular = 1,
    Spectral = 2
};

inline constexpr std::array<const char*, 3> shepardSourceModeNames { "Tone", "Granular", "Spectral" };

using ShepardToneArray = std::array<ShepardSettings, layerSlotCount>;

// Fills every slot with a default tone slot.
void resetToneLayers (ShepardToneArray& tones) noexcept;

// The Vedazar workspace: a RenderSettings (duration is the scene cycle,
// renderTempoBpm the tempo, layer i belongs to slot i) plus what only that
// workspace has. Copies share the pointed-to media and keep the slot ids;
// only default construction draws new ids.
struct ShepardScene : RenderSettings
{
    ShepardScene();
    ShepardScene (const ShepardScene&) = default;
    ShepardScene (ShepardScene&&) = default;
    ShepardScene& operator= (const ShepardScene&) = default;
    ShepardScene& operator= (ShepardScene&&) = default;
    ~ShepardScene() = default;

    ShepardToneArray tones {};
    std::array<ShepardSourceMode, layerSlotCount> modes {};
    std::array<std::shared_ptr<SourceAudio>, layerSlotCount> sources {};
    std::array<std::shared_ptr<const ShepardTexture>, layerSlotCount> textures {};
    std::array<std::shared_ptr<const juce::MemoryBlock>, layerSlotCount> sourceMedia {}; // encoded imported audio
    std::array<std::int32_t, layerSlotCount> factories {};       // -1 none, 0..11 designed palette, -2 protected texture
    std::array<std::uint32_t, layerSlotCount> sourceSeeds {};
    std::array<std::uint64_t, layerSlotCount> slotIds {};
    std::array<std::int32_t, layerSlotCount> sourceRevisions {}; // designed-source generator generation, 1..3
    juce::String presetName;
    juce::String presetKey;
    juce::String libraryCategory;
    juce::String libraryTags;
    bool edited = false;
    double captureSeconds = 8.0;
};

// Writes the layer fields a tone slot controls; all others stay.
void applyToneLayer (LayerSettings& layer, const ShepardSettings& tone) noexcept;

// Clamps one tone slot; callers apply it to each slot they use.
ShepardSettings sanitiseToneLayers (ShepardSettings tone) noexcept;

// Clamps a whole scene. Allocates (curve cleaning); not for the audio thread.
ShepardScene sanitiseShepardScene (ShepardScene scene);
} // namespace zunor
