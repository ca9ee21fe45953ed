#pragma once

#include "settings/Curves.h"
#include "settings/LayerSettings.h"
#include "settings/MasterSettings.h"
#include "settings/ModulationSettings.h"
#include "settings/PerformanceSettings.h"
#include "settings/SceneMorphSettings.h"
#include "settings/SharedSpaceSettings.h"
#include "settings/StereoSettings.h"

#include <cstddef>
#include <cstdint>

namespace zunor
{
inline CurvePoints defaultEvolutionCurve()
{
    return { { 0.0f, 0.0f, 0, 0.0f }, { 0.35f, 0.12f, 0, 0.0f }, { 0.7f, 0.48f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
}

// The complete description of one sound. Copy assignment reuses each point
// list's storage when its capacity suffices, which is how the audio thread
// takes new settings into records prepared with reserveCurveCapacity.
struct RenderSettings
{
    SceneMorphSettings sceneMorph;
    std::int32_t liveSourceVersion = 0;
    double sampleRate = 48000.0;
    double duration = 8.0;
    bool hardCutoff = false;
    float pitch = 12.0f;
    float grain = 90.0f;
    float density = 0.55f;
    float texture = 0.6f;
    float brightness = 0.7f;
    float motion = 0.45f;
    float space = 0.25f;
    float width = 0.65f;
    float master = -1.0f;
    MasterSettings finish;
    PerformanceSettings performance;
    ModulationSettings modulation;
    bool sharedSpaceEnabled = false;
    SharedReverbSettings room = defaultRoomReverb();
    SharedReverbSettings hall = defaultHallReverb();
    SharedEchoSettings echo;
    StereoSettings stereo;
    std::uint32_t seed = 7419u;
    CurvePoints curve = defaultEvolutionCurve();
    LayerArray layers = makeDefaultLayers();
    float renderTempoBpm = 120.0f;
    VolumeEnvelope volume;
    bool tempoFollowHost = false;
    bool tempoEnabled = false;
    double tempoBars = 4.0;
    std::int32_t tempoBeatsPerBar = 4;
    std::int32_t tempoBeatUnit = 4;

    // Keeps each layer's start, exit fade and set end at the same share of the
    // sound after `duration` replaced oldDuration.
    void rescaleLayerTimes (double oldDuration) noexcept;

    // Whether the render tempo is audible: a synced pulse or echo on a layer
    // that sounds, or a motion route from a synced source.
    bool usesTempoSync() const noexcept;
};

SharedSpaceSettings sharedSpaceOf (const RenderSettings& settings) noexcept;
void setSharedSpace (RenderSettings& settings, const SharedSpaceSettings& space) noexcept;

// Largest list a sanitised curve can have: 1024 points plus one at each end.
constexpr std::size_t reservedCurvePoints = 1026;

// Raises every point list of the record (154 in all) to at least
// reservedCurvePoints capacity, keeping the contents.
void reserveCurveCapacity (RenderSettings& settings);
} // namespace zunor
