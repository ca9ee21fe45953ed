/*
 * Turns a layer's curves into one value per sample. prepareLayer first settles the layer's main
 * table, shared or its own, and then prepareLayerLanes ties each lane to that table or to the
 * lane's own points; valueAt reads the result during rendering. The table has to come first,
 * because linked lanes keep a pointer to it and unlinked lanes take their sample count from it.
 */
#include "engine/generators/CurveLanes.h"

#include <algorithm>

namespace zunor
{
namespace
{
// Position 0..1 of sample l in a run of n samples.
float curvePosition (std::size_t l, std::size_t n) noexcept
{
    // With n = 0 the unsigned n - 1 would wrap, and with n = 1 the division would be 0 / 0.
    if (n < 2)
        return 0.0f;

    return static_cast<float> (static_cast<double> (std::min (l, n - 1)) / static_cast<double> (n - 1));
}

const CurveLane& curveLaneOf (const LayerSettings& layer, std::size_t lane) noexcept
{
    switch (lane)
    {
        case gainLane:       return layer.gainCurve;
        case pitchLane:      return layer.pitchCurve;
        case brightnessLane: return layer.brightnessCurve;
        case densityLane:    return layer.densityCurve;
        default:             return layer.pulseRateCurve;
    }
}

const EffectSettings& effectOf (const LayerSettings& layer, std::size_t lane) noexcept
{
    switch (lane)
    {
        case emberLane:  return layer.ember;
        case driveLane:  return layer.drive;
        case chorusLane: return layer.chorus;
        case phaserLane: return layer.phaser;
        case delayLane:  return layer.delay;
        case spaceLane:  return layer.space;
        case widthLane:  return layer.width;
        default:         return layer.pulse;
    }
}
} // namespace

float LaneReader::valueAt (std::size_t sampleIndex) noexcept
{
    // An empty table has no last value, and its size() - 1 would wrap, so it reads as 0.
    if (table != nullptr)
        return table->empty() ? 0.0f : (*table)[std::min (sampleIndex, table->size() - 1)];

    const auto x = curvePosition (sampleIndex, count);

    if (points.empty())
        return evaluateCurve (points, x);

    if (x <= points.front().x)
        return points.front().y;

    // Past both end checks x lies strictly between the first and last points, so the search below
    // finds a point on either side and points[cursor + 1] exists.
    if (x >= points.back().x)
        return points.back().y;

    const auto inSegment = cursor + 1 < points.size() && x >= points[cursor].x && x < points[cursor + 1].x;

    if (! inSegment)
    {
        // Finds the first point beyond x; the one before it starts the segment. With points at 0,
        // 0.5 and 1, x = 0.6 finds index 2 and the cursor becomes 1.
        const auto next = std::upper_bound (points.begin(), points.end(), x,
                                            [] (float value, const CurvePoint& p) { return value < p.x; });
        cursor = static_cast<std::size_t> (next - points.begin()) - 1;
    }

    const auto& a = points[cursor];
    const auto& b = points[cursor + 1];
    // The floor on the width keeps the division finite when two points almost share an x.
    return evaluateCurveSegment (a, b, (x - a.x) / std::max (b.x - a.x, 1.0e-6f));
}

CurveTable renderCurveTable (const CurvePoints& points, std::size_t n)
{
    CurveTable values (n);

    for (std::size_t l = 0; l < n; ++l)
        values[l] = evaluateCurve (points, curvePosition (l, n));

    return values;
}

void prepareLayerLanes (LayerLanes& lanes, const LayerSettings& layer, const CurveTable& mainTable)
{
    for (std::size_t lane = 0; lane < curveLaneCount; ++lane)
    {
        // Relies on the index order: every lane from emberLane up is an effect, and each lookup's
        // default case serves its last lane.
        const auto fromEffect = lane >= emberLane;
        const auto linked = fromEffect ? effectOf (layer, lane).linked : curveLaneOf (layer, lane).linked;
        auto& reader = lanes[lane];

        reader.count = mainTable.size();
        reader.cursor = 0;

        if (linked)
        {
            reader.table = &mainTable;
            reader.points.clear();
        }
        else
        {
            reader.table = nullptr;
            reader.points = sanitiseCurve (fromEffect ? effectOf (layer, lane).curve : curveLaneOf (layer, lane).curve);
        }
    }
}

void RenderCurves::prepareLayer (RenderSettings& workingSettings, int layerIndex, std::size_t layerLength,
                                 std::size_t finiteSamples)
{
    const auto i = static_cast<std::size_t> (layerIndex);
    auto& layer = workingSettings.layers[i];

    // Positions are relative to the table's length, so a linked layer of another length needs its
    // own rendering of the master curve.
    if (layer.curveLinked && layerLength == finiteSamples)
    {
        if (! masterTableMade)
        {
            masterTable = renderCurveTable (workingSettings.curve, finiteSamples);
            masterTableMade = true;
        }

        mainTables[i] = &masterTable;
    }
    else
    {
        layer.curve = sanitiseCurve (layer.curve);
        ownTables[i] = renderCurveTable (layer.curveLinked ? workingSettings.curve : layer.curve, layerLength);
        mainTables[i] = &ownTables[i];
    }

    prepareLayerLanes (lanes[i], layer, *mainTables[i]);
}
} // namespace zunor
