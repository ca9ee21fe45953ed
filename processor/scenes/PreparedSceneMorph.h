#pragma once

#include "settings/AutomationCatalog.h"
#include "settings/Curves.h"
#include "settings/RenderSettings.h"
#include "settings/ShepardScene.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zunor
{
// A ready plan for morphing between two sounds of one workspace. Building it
// does all the analysis once (which values blend and how, every curve
// resampled onto positions both scenes share); applying it at a position is a
// bounded pass that the audio thread runs every block.
//
// Once its builder has assigned the layer windows the plan is shared as
// const and never changes: any number of threads may apply it at once, each
// into its own target.
class PreparedSceneMorph
{
public:
    struct ParameterTrack
    {
        const AutomationSpec& entry; // lives in the static catalogue
        float from = 0.0f;
        float to = 0.0f;
        bool logarithmic = false;
        bool discrete = false;
        bool phase = false;
    };

    // One curve list of a sound, named by its block key, resampled so that
    // both lists hold points at the same x positions.
    struct CurveTrack
    {
        int kind = 0;
        int layer = -1;
        int index = -1;
        CurvePoints fromPoints;
        CurvePoints toPoints;
    };

    static constexpr std::size_t curvePointBudget = 1024;
    static constexpr std::size_t curveBlockCount = 154;

    // Builds the plan from `from` to `to` for workspace 0 (Zunor) or 1
    // (Vedazar); default tone slots stand in for missing ones. When two curves
    // do not fit the point budget it answers null with the reason in
    // `outcome`. The plan comes back writable so its builder can assign the
    // layer windows before sharing it. Allocates: never on the audio thread.
    static std::shared_ptr<PreparedSceneMorph> create (const RenderSettings& from, const RenderSettings& to,
                                                      int workspace, const ShepardToneArray* fromToneSlots,
                                                      const ShepardToneArray* toToneSlots, juce::Result& outcome);

    // Writes the sound at `position` (clamped to 0..1; not a number counts as
    // 0) into the target and, when given, its tone slots; the target keeps its
    // own morph controls.
    // Allocates and locks nothing when the target's curve lists have room
    // (reserveTarget, or reserveCurveCapacity), so the audio thread may call it.
    void apply (RenderSettings& target, ShepardToneArray* targetToneSlots, float position) const;

    // Gives every curve list of the target room for either scene and for the
    // resampled curves. The target's content is left for apply to overwrite;
    // only its morph controls are kept.
    void reserveTarget (RenderSettings& target) const;

    // Numbers the layers that differ in layer order and answers their count.
    std::uint64_t assignLayerWindows (const std::array<bool, layerSlotCount>& layerDiffers) noexcept;

    // The crossfade weight 0..1 of a differing layer at the position: each
    // crosses over inside its own window, so layers that change source or
    // engine take turns instead of switching all at once. 0 for other layers.
    float layerWeight (int layer, float position) const noexcept;

    // The point list that a block key names, or null for an unknown key.
    static CurvePoints* curveForBlock (RenderSettings& settings, int kind, int layer, int index) noexcept;
    static const CurvePoints* curveForBlock (const RenderSettings& settings, int kind, int layer, int index) noexcept;

    const RenderSettings& fromSettings() const noexcept { return fromSound; }
    const RenderSettings& toSettings() const noexcept { return toSound; }
    const ShepardToneArray& fromToneSlots() const noexcept { return fromTones; }
    const ShepardToneArray& toToneSlots() const noexcept { return toTones; }
    const std::vector<ParameterTrack>& parameterTracks() const noexcept { return parameters; }
    const std::vector<CurveTrack>& curveTracks() const noexcept { return curves; }
    const std::array<int, layerSlotCount>& layerWindowOrder() const noexcept { return windowOrder; }
    std::uint64_t layerWindowCount() const noexcept { return windowCount; }

private:
    // Throws std::runtime_error with the user's sentence when a curve budget is exceeded.
    PreparedSceneMorph (const RenderSettings& from, const RenderSettings& to, int workspace,
                        const ShepardToneArray* fromToneSlots, const ShepardToneArray* toToneSlots);

    void prepareParameterTracks (int workspace);
    void prepareCurveTracks();

    static CurveTrack prepareCurveBlock (int kind, int layer, int index, const CurvePoints& fromCurve,
                                         const CurvePoints& toCurve);
    static void addStepBreakpoints (std::vector<float>& positions, const CurvePoints& curve);
    static void subdivideCurveSegment (CurveTrack& track, const CurvePoints& fromCurve, const CurvePoints& toCurve,
                                       float start, float end, int depth);
    static void appendCurvePoint (CurveTrack& track, float x, float fromY, float toY);

    RenderSettings fromSound;
    RenderSettings toSound;
    ShepardToneArray fromTones {};
    ShepardToneArray toTones {};
    std::vector<ParameterTrack> parameters;
    std::vector<CurveTrack> curves;
    std::array<int, layerSlotCount> windowOrder { -1, -1, -1, -1, -1, -1, -1, -1 };
    std::uint64_t windowCount = 0;
};
} // namespace zunor
