/*
 * Turns the macro positions of a sound's performance section into concrete layer and master
 * values. applyPerformanceRoutes writes them into the settings, routes first and group offsets
 * second, while applyMacroRoutesToValue works out the route result for one value and leaves groups
 * out. Both take the macros from effectiveSnapshot(), skip routes that are off and targets marked
 * manual, and let a later route overwrite an earlier one. Group gain is added to the level in
 * place, so a second pass over the same settings adds it again unless a level route resets the
 * base.
 */
#include "settings/MacroRoutes.h"

#include "settings/Clamp.h"

#include <algorithm>

namespace zunor
{
namespace
{
    // Limits for a layer's gain plus its group's gain: 20 dB plus 10 dB stops at 24.
    constexpr float minMixedGainDb = -80.0f;
    constexpr float maxMixedGainDb = 24.0f;

    // Relies on layer kinds being numbered below masterAirShelfKind, so a new layer destination
    // has to go before it.
    bool isLayerKind (int kind) noexcept { return kind >= 0 && kind < masterAirShelfKind; }

    // Each layer has a bit mask indexed by destination kind: kind 3 tests the bit worth 8. The
    // shift needs a kind that is in range, which both callers make sure of first.
    bool isManual (const PerformanceSettings& performance, size_t layer, int kind) noexcept
    {
        return ((performance.manual[layer] >> kind) & 1u) != 0;
    }

    float routeValue (const MacroRoute& route, float macro) noexcept
    {
        // Low may lie above high, which makes the macro work downwards: low 0.8, high 0.2 and a
        // macro at 0.25 give 0.65.
        const auto range = macroDestinationRange (route.destination);
        const auto amount = clampOrFallback (macro, 0.0f, 1.0f, 0.0f);
        const auto v = route.low + (route.high - route.low) * amount;

        return clampOrFallback (v, range.minimum, range.maximum, range.minimum);
    }

    // Writes a route's value into its target; routing a value also unlinks it
    // from the sound-wide value so the layer stops following the master.
    void writeLayerValue (LayerSettings& layer, MacroDestination kind, float v) noexcept
    {
        switch (kind)
        {
            case MacroDestination::layerLevel:  layer.gain = v; break;
            case MacroDestination::pitch:       layer.pitch = v; break;
            case MacroDestination::brightness:  layer.brightness = v; layer.brightnessLinked = false; break;
            case MacroDestination::movement:    layer.motion = v; layer.motionLinked = false; break;
            case MacroDestination::grainSize:   layer.grainSizeMs = v; layer.grainSizeLinked = false; break;
            case MacroDestination::density:     layer.density = v; layer.densityLinked = false; break;
            case MacroDestination::atmosphere:  layer.texture = v; layer.textureLinked = false; break;
            case MacroDestination::pan:         layer.pan = v; break;
            case MacroDestination::ember:       layer.ember.amount = v; break;
            case MacroDestination::distortion:  layer.drive.amount = v; break;
            case MacroDestination::chorus:      layer.chorus.amount = v; break;
            case MacroDestination::phaser:      layer.phaser.amount = v; break;
            case MacroDestination::delay:       layer.delay.amount = v; break;
            case MacroDestination::spaceSend:   layer.space.amount = v; layer.spaceLinked = false; break;
            case MacroDestination::width:       layer.width.amount = v; layer.widthLinked = false; break;
            case MacroDestination::pulseDepth:  layer.pulse.amount = v; break;
            case MacroDestination::reverbDecay: layer.reverbDecay = v; break;
            // Belongs to no layer; applyPerformanceRoutes writes it to settings.finish.air
            // instead.
            case MacroDestination::masterAirShelf: break;
        }
    }
} // namespace

void applyPerformanceRoutes (RenderSettings& settings) noexcept
{
    const auto& performance = settings.performance;

    if (! performance.enabled)
        return;

    // Taken once so that the routes and groups see the same state. Only macros and group values
    // come from it; routes, manual bits and membership are read from the section itself.
    const auto effective = performance.effectiveSnapshot();

    for (size_t m = 0; m < performance.routes.size(); ++m)
    {
        for (const auto& route : performance.routes[m])
        {
            if (! route.on)
                continue;

            const auto v = routeValue (route, effective.macros[m]);

            if (route.destination == masterAirShelfKind)
            {
                // The shelf is shared by the whole sound, so its manual bit is kept in the mask of
                // layer 0.
                if (! isManual (performance, 0, masterAirShelfKind))
                    settings.finish.air = v;

                continue;
            }

            if (! isLayerKind (route.destination))
                continue;

            for (size_t i = 0; i < (size_t) performanceLayerCount; ++i)
                if (routeReachesLayer (performance, route, (int) i) && ! isManual (performance, i, route.destination))
                    writeLayerValue (settings.layers[i], static_cast<MacroDestination> (route.destination), v);
        }
    }

    // Groups offset the levels after the routes, so a level route sets the base.
    for (size_t i = 0; i < (size_t) performanceLayerCount; ++i)
    {
        const auto g = performance.membership[i];

        // An index outside the group range means the layer is in no group, and its level is then
        // not clamped here either.
        if (g < 0 || g >= performanceGroupCount)
            continue;

        const auto& group = effective.groups[(size_t) g];
        auto& layer = settings.layers[i];
        const auto gain = layer.gain + group.gain;

        layer.gain = clampOrFallback (gain, minMixedGainDb, maxMixedGainDb, 0.0f);
        // Combined with or, so a group can mute or solo a layer but cannot undo the layer's own
        // setting.
        layer.mute = layer.mute || group.mute;
        layer.solo = layer.solo || group.solo;
    }
}

bool applyMacroRoutesToValue (const PerformanceSettings& performance, unsigned layer, int kind, float& value) noexcept
{
    // No route may carry a kind outside the table, so none can set it.
    if (! performance.enabled || layer >= (unsigned) performanceLayerCount || kind < 0 || kind >= macroDestinationCount)
        return false;

    // For the master shelf pass layer 0, the mask that applyPerformanceRoutes consults.
    if (isManual (performance, layer, kind))
        return false;

    const auto effective = performance.effectiveSnapshot();
    bool applied = false;

    for (size_t m = 0; m < performance.routes.size(); ++m)
    {
        for (const auto& route : performance.routes[m])
        {
            if (! route.on || route.destination != kind)
                continue;

            if (kind != masterAirShelfKind && ! routeReachesLayer (performance, route, (int) layer))
                continue;

            // Written only on a match, so the caller's value is untouched when the result is
            // false.
            value = routeValue (route, effective.macros[m]);
            applied = true;
        }
    }

    return applied;
}
} // namespace zunor
