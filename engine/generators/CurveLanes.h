#pragma once

#include "settings/Curves.h"
#include "settings/LayerSettings.h"
#include "settings/RenderSettings.h"

#include <array>
#include <cstddef>
#include <vector>

namespace zunor
{
// One curve value per sample of a layer.
using CurveTable = std::vector<float>;

inline constexpr std::size_t curveLaneCount = 13;

// The lanes of a layer, in index order: its five curve lanes, then the
// movement curves of its eight effects.
enum CurveLaneIndex : std::size_t
{
    gainLane = 0,
    pitchLane = 1,
    brightnessLane = 2,
    densityLane = 3,
    pulseRateLane = 4,
    emberLane = 5,
    driveLane = 6,
    chorusLane = 7,
    phaserLane = 8,
    delayLane = 9,
    spaceLane = 10,
    widthLane = 11,
    pulseLane = 12
};

// Reads one lane, either from the layer's main table (linked) or from its own
// points. Reading forwards costs a segment evaluation; the bisection runs only
// when the position leaves the segment found last.
struct LaneReader
{
    // Set when the lane is linked; must outlive the reader.
    const CurveTable* table = nullptr;
    // The lane's sanitised points when not linked.
    CurvePoints points;
    // Samples of the layer (the main table's length).
    std::size_t count = 0;
    // Segment found last.
    std::size_t cursor = 0;

    // Any index is safe: indices past the end read the last value.
    float valueAt (std::size_t sampleIndex) noexcept;
};

using LayerLanes = std::array<LaneReader, curveLaneCount>;

// value l = evaluateCurve (points, l / (n - 1)); n = 1 evaluates at 0.
CurveTable renderCurveTable (const CurvePoints& points, std::size_t n);

// Points the lanes of a layer at its main table (linked lanes) or at their
// own sanitised points.
void prepareLayerLanes (LayerLanes& lanes, const LayerSettings& layer, const CurveTable& mainTable);

// The curve tables and lanes of one render. Lanes point into the tables, so
// the object stays where it was made.
struct RenderCurves
{
    RenderCurves() = default;
    RenderCurves (const RenderCurves&) = delete;
    RenderCurves& operator= (const RenderCurves&) = delete;

    // The master curve at the render's finite length, shared by every linked
    // layer of full length; made on first use.
    CurveTable masterTable;
    bool masterTableMade = false;
    // Tables of layers that do not share the master table.
    std::array<CurveTable, layerSlotCount> ownTables;
    // Each layer's main table (masterTable or its own); null until prepared.
    std::array<const CurveTable*, layerSlotCount> mainTables {};
    std::array<LayerLanes, layerSlotCount> lanes;

    // Builds layer i's main table and its 13 lanes. A layer with its own
    // table has its `curve` in the working settings replaced by the
    // sanitised copy. The master `curve` must already be sanitised.
    void prepareLayer (RenderSettings& workingSettings, int layerIndex, std::size_t layerLength,
                       std::size_t finiteSamples);

    const CurveTable& mainTable (int layerIndex) const noexcept { return *mainTables[static_cast<std::size_t> (layerIndex)]; }
    LayerLanes& lanesOf (int layerIndex) noexcept { return lanes[static_cast<std::size_t> (layerIndex)]; }
};
} // namespace zunor
