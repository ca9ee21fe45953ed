/*
 * Checks the payload of a variation or Pulse command completely before changing anything, so a
 * refused command leaves the settings as they were. Pulse commands select layers by a bit mask,
 * test them against a copy of the workspace's settings and then pass applyEdit a function that
 * writes to the settings it is given. Variation requests are kept per workspace, so a payload
 * needs to carry only what changes. An Outcome holds a sentence when the command is refused and an
 * empty one when it succeeds.
 */
#include "portal/ZunorPortalPerformanceCommands.h"

#include "portal/PerformanceCommandText.h"
#include "processor/ZunorAudioProcessor.h"
#include "settings/MacroRoutes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

// The variation request and the Pulse pattern, step and region commands.
using namespace zunor::performance;

namespace
{
constexpr const char* variationText = "Choose valid variation amount, aspect flags, layer masks and seed";
constexpr const char* layersText = "Choose explicit native Pulse layers";
constexpr const char* disabledText = "Pulse selection includes a disabled layer";
constexpr const char* stepOutsideText = "The selected step is outside a selected pattern's length";
constexpr const char* regionOrderText = "Pulse regions must be ordered, non-overlapping and within the native timeline";
constexpr const char* regionShortText = "A Pulse region is too short for the native curve resolution";
constexpr const char* pointBudgetText = "Pulse depth curve exceeds the native point budget";

constexpr int largestSeed = 16777215;
constexpr int mostRegions = 128;
constexpr std::size_t mostCurvePoints = 1024;
// Serves both as the route kind and as the bit position in a layer's manual mask.
constexpr int pulseDepthKind = static_cast<int> (zunor::MacroDestination::pulseDepth);
constexpr float enabledDepth = 0.75f;
// Keeps the span above zero, because region times are divided by it.
constexpr double shortestSpanSeconds = 0.02;
constexpr double shortestRegionShare = 0.00005;
// Less than half of shortestRegionShare, so that even the shortest accepted region has room for a
// fade at each end and its points stay in order.
constexpr double shortestFadeShare = 0.000011;
// Subtracting a layer's offset can leave rounding noise, so edges this close count as meeting.
constexpr double touchingSeconds = 0.00000001;

// Bit n stands for layer n: mask 5 visits layers 0 and 2. Bits beyond the last slot are ignored.
// The walk cannot be stopped early, so a callback that has failed must return at once on later
// layers.
void forEachLayer (std::uint32_t mask, const std::function<void (std::size_t)>& change)
{
    for (std::size_t layer = 0; layer < static_cast<std::size_t> (zunor::layerSlotCount); ++layer)
        if ((mask & (1u << layer)) != 0)
            change (layer);
}

// A Pulse switched on takes what the macros give it, and audible depth when
// that is nothing.
void enablePulseDepth (zunor::RenderSettings& settings, std::size_t layer)
{
    auto depth = settings.layers[layer].pulse.amount;
    const auto routed = zunor::applyMacroRoutesToValue (settings.performance, static_cast<unsigned> (layer),
                                                        pulseDepthKind, depth);

    settings.layers[layer].pulse.amount = depth > 0.0f ? depth : enabledDepth;

    if (routed)
        settings.performance.manual[layer] |= 1u << pulseDepthKind;
}

// A region as the payload gives it, in seconds on the whole timeline; SpanRegion is the same after
// clipping to one layer.
struct Region
{
    double start = 0.0, end = 0.0, depth = 1.0;
};

// A kept region on one layer's span, in seconds from the span's start.
struct SpanRegion
{
    double from = 0.0, to = 0.0, depth = 1.0;
};
} // namespace

ZunorPortalPerformanceCommands::Outcome
ZunorPortalPerformanceCommands::variationCommand (const juce::var& payload, const juce::String& name, int workspace)
{
    // Works on a copy of the workspace's last request: its values stand in for absent keys, and an
    // early return leaves the stored request unchanged. `workspace` must be a valid index into
    // `variations`.
    auto request = variations[static_cast<std::size_t> (workspace)];
    const auto amount = zunor::readPayloadNumber (payload, "amount", 0.0, 1.0, request.amount, false);
    const auto seed = zunor::readPayloadInt (payload, "seed", 0, largestSeed, 0, false);
    const auto targets = zunor::readPayloadInt (payload, "targets", 0, 255, request.targets, false);
    const auto protect = zunor::readPayloadInt (payload, "protect", 0, 255, request.protect, false);

    if (! amount.has_value() || ! seed.has_value() || ! targets.has_value() || ! protect.has_value())
        return { variationText, {} };

    for (const auto* key : { "tone", "effects", "movement", "balance" })
        if (! isAbsentOrBool (payload, key))
            return { variationText, {} };

    request.amount = static_cast<float> (*amount);
    request.targets = static_cast<std::uint8_t> (*targets);
    request.protect = static_cast<std::uint8_t> (*protect);

    // The seed's fallback of 0 is only there for the range check; without this test an absent seed
    // would reset the kept one.
    if (hasKey (payload, "seed"))
        request.seed = static_cast<std::uint32_t> (*seed);

    request.tone = optionalBool (payload, "tone").value_or (request.tone);
    request.effects = optionalBool (payload, "effects").value_or (request.effects);
    request.movement = optionalBool (payload, "movement").value_or (request.movement);
    request.balance = optionalBool (payload, "balance").value_or (request.balance);

    // Any other name only stores the request and answers with it.
    if (name == "variation.apply")
    {
        if (const auto result = processor.applyConstrainedVariation (request, workspace == 1); result.failed())
            return { result.getErrorMessage(), {} };
    }

    // Reached only after a successful apply, so a request the processor refused is not remembered.
    variations[static_cast<std::size_t> (workspace)] = request;
    return { {}, variationJson (request) };
}

juce::var ZunorPortalPerformanceCommands::variationJson (const zunor::VariationSettings& request)
{
    auto object = zunor::makeJsonObject();
    auto* out = object.getDynamicObject();
    out->setProperty ("amount", request.amount);
    out->setProperty ("tone", request.tone);
    out->setProperty ("effects", request.effects);
    out->setProperty ("movement", request.movement);
    out->setProperty ("balance", request.balance);
    out->setProperty ("targets", static_cast<int> (request.targets));
    out->setProperty ("protect", static_cast<int> (request.protect));
    // Widened because an unsigned 32-bit value need not fit an int.
    out->setProperty ("seed", static_cast<juce::int64> (request.seed));
    return object;
}

//==============================================================================
ZunorPortalPerformanceCommands::Outcome
ZunorPortalPerformanceCommands::pulseCommand (const juce::var& payload, const juce::String& name, int workspace)
{
    // The mask is required and starts at 1, so at least one layer bit is set.
    const auto mask = zunor::readPayloadInt (payload, "layerMask", 1, 255, 0, true);

    if (! mask.has_value())
        return { layersText, {} };

    const auto layerMask = static_cast<std::uint32_t> (*mask);
    const auto settings = workspaceSettings (workspace);
    auto allEnabled = true;
    // One disabled layer refuses the whole selection instead of being skipped.
    forEachLayer (layerMask, [&] (std::size_t layer) { allEnabled = allEnabled && settings.layers[layer].enabled; });

    if (! allEnabled)
        return { disabledText, {} };

    if (name == "pulse.regions")
        return pulseRegions (payload, workspace, settings, layerMask);

    if (name == "pulse.editStep")
    {
        const auto step = zunor::readPayloadInt (payload, "step", 0, zunor::PulsePattern::maxSteps - 1, 0, true);
        const auto mode = zunor::readPayloadInt (payload, "mode", 0, 2, 0, false);
        const auto ratchets = zunor::readPayloadInt (payload, "ratchets", 1, 8, 1, false);
        const auto level = zunor::readPayloadNumber (payload, "level", 0.0, 1.5, 1.0, false);

        if (! step.has_value() || ! mode.has_value() || ! ratchets.has_value() || ! level.has_value())
            return { sentence ("Choose native Hit/Rest/Tie, accent 0{-}1.5 and 1{-}8 ratchets"), {} };

        auto inside = true;
        // Steps count from zero: with a count of 8, step 7 is accepted and step 8 refused. The
        // shortest pattern among the selected layers decides.
        forEachLayer (layerMask, [&] (std::size_t layer) { inside = inside && *step < settings.layers[layer].pulsePattern.count; });

        if (! inside)
            return { stepOutsideText, {} };

        // The fallbacks above only satisfy the checks. These flags decide what is written, so a
        // payload with just a level leaves mode and ratchets alone.
        const auto hasMode = hasKey (payload, "mode");
        const auto hasRatchets = hasKey (payload, "ratchets");
        const auto hasLevel = hasKey (payload, "level");

        // Captured by value, so the edit holds no reference to this call's locals.
        applyEdit (workspace, "Edit Pulse step", [=] (zunor::RenderSettings& edited)
        {
            forEachLayer (layerMask, [&] (std::size_t layer)
            {
                auto& pattern = edited.layers[layer].pulsePattern;
                auto& target = pattern.steps[static_cast<std::size_t> (*step)];

                if (hasMode)
                    target.mode = *mode;

                if (hasLevel)
                    target.level = static_cast<float> (*level);

                if (hasRatchets)
                    target.ratchets = *ratchets;

                pattern = zunor::sanitisePulsePattern (pattern);
            });
        });

        return {};
    }

    // "pulse.pattern" and "pulse.reset".
    const auto count = zunor::readPayloadInt (payload, "count", 1, zunor::PulsePattern::maxSteps, 8, false);
    // A reset has its count and swing checked as well, although it does not use them.
    const auto swing = zunor::readPayloadNumber (payload, "swing", 0.0, 0.45, 0.0, false);

    if (! count.has_value() || ! swing.has_value() || ! isAbsentOrBool (payload, "enabled"))
        return { sentence ("Choose 1{-}16 steps, swing 0{-}0.45 and boolean pattern enable"), {} };

    const auto reset = name == "pulse.reset";
    const auto hasCount = hasKey (payload, "count");
    const auto hasSwing = hasKey (payload, "swing");
    const auto enabled = optionalBool (payload, "enabled");

    applyEdit (workspace, "Edit Pulse pattern", [=] (zunor::RenderSettings& edited)
    {
        forEachLayer (layerMask, [&] (std::size_t layer)
        {
            auto& pattern = edited.layers[layer].pulsePattern;
            // Taken before the pattern is replaced: a reset restores it, and the depth rule below
            // needs the state before the edit.
            const auto wasEnabled = pattern.enabled;

            if (reset)
            {
                pattern = zunor::PulsePattern {};
                pattern.enabled = wasEnabled;
            }
            else
            {
                if (hasCount)
                    pattern.count = *count;

                if (hasSwing)
                    pattern.swing = static_cast<float> (*swing);

                pattern.enabled = enabled.value_or (pattern.enabled);
            }

            pattern = zunor::sanitisePulsePattern (pattern);

            // Depth is touched only when the payload itself turns a pattern from off to on.
            // Sending true again for a running pattern leaves its depth alone, and a reset never
            // gets here because it keeps the old state.
            if (! wasEnabled && pattern.enabled && enabled.value_or (false))
                enablePulseDepth (edited, layer);
        });
    });

    return {};
}

// Turns regions drawn in timeline seconds into one depth curve per selected layer, with positions
// from 0 to 1 across that layer's span. The same regions can give different curves, since layers
// may start and end at different times.
ZunorPortalPerformanceCommands::Outcome
ZunorPortalPerformanceCommands::pulseRegions (const juce::var& payload, int workspace,
                                              const zunor::RenderSettings& settings, std::uint32_t layerMask)
{
    // Null when the key is absent or not an array. An empty array is accepted and yields just the
    // two end points at depth 0.
    const auto* list = payload["regions"].getArray();
    const auto fadeMs = zunor::readPayloadNumber (payload, "fadeMs", 1.0, 250.0, 20.0, false);

    if (list == nullptr || list->size() > mostRegions || ! fadeMs.has_value() || ! isAbsentOrBool (payload, "enable"))
        return { sentence ("Draw up to 128 ordered Pulse regions with a 1{-}250 ms join"), {} };

    const auto duration = settings.duration;
    std::vector<Region> regions;
    regions.reserve (static_cast<std::size_t> (list->size()));

    for (const auto& entry : *list)
    {
        const auto start = zunor::readPayloadNumber (entry, "startSeconds", 0.0, duration, 0.0, true);
        const auto end = zunor::readPayloadNumber (entry, "endSeconds", 0.0, duration, 0.0, true);
        const auto depth = zunor::readPayloadNumber (entry, "depth", 0.0, 1.0, 1.0, false);

        // A region may start exactly where the last one ended: 0 to 1 s followed by 1 to 2 s
        // passes, while a second start at 0.9 s is refused. Written as a negated comparison, the
        // length test also refuses an empty region.
        if (entry.getDynamicObject() == nullptr || ! start.has_value() || ! end.has_value() || ! depth.has_value()
            || ! (*end > *start) || (! regions.empty() && *start < regions.back().end))
            return { regionOrderText, {} };

        regions.push_back ({ *start, *end, *depth });
    }

    // Every layer's curve is made before any layer changes.
    const auto fadeSeconds = *fadeMs / 1000.0;
    // Indexed by layer. Slots outside the mask stay empty, and the edit below, walking the same
    // mask, does not read them.
    std::array<zunor::CurvePoints, zunor::layerSlotCount> curves;
    juce::String failure;

    forEachLayer (layerMask, [&] (std::size_t layer)
    {
        // The first failure is the one reported; the remaining layers do no work.
        if (failure.isNotEmpty())
            return;

        const auto& source = settings.layers[layer];
        auto offset = 0.0;
        auto span = duration;

        // In workspace 0 the curve covers only the layer's own stretch; otherwise it covers the
        // whole duration. An end of 0, or one past the duration, means the timeline's end: start 2
        // s, end 0 and duration 10 s give offset 2 and span 8.
        if (workspace == 0)
        {
            offset = source.startSeconds;
            const auto end = source.endSeconds > 0.0f && source.endSeconds <= duration ? static_cast<double> (source.endSeconds)
                                                                                       : duration;
            span = std::max (shortestSpanSeconds, end - offset);
        }

        std::vector<SpanRegion> kept;

        for (const auto& region : regions)
        {
            // Clips the region to the layer. With offset 2 and span 8, a region from 1 to 3 s
            // becomes 0 to 1 s, and one from 0 to 1 s collapses to nothing and is skipped below.
            const auto from = std::clamp (region.start - offset, 0.0, span);
            const auto to = std::clamp (region.end - offset, 0.0, span);

            if (! (from < to))
                continue;

            // Measured after clipping, so a longer region of which only a sliver reaches into this
            // layer fails the command too. On an 8 s span the limit is 0.4 ms.
            if ((to - from) / span <= shortestRegionShare)
            {
                failure = regionShortText;
                return;
            }

            kept.push_back ({ from, to, region.depth });
        }

        zunor::CurvePoints points;
        // Four points for each region and one at each end of the span.
        points.reserve (kept.size() * 4 + 2);
        points.push_back ({ 0.0f, 0.0f, 0, 0.0f });

        const auto at = [span] (double seconds) { return static_cast<float> (seconds / span); };

        for (std::size_t j = 0; j < kept.size(); ++j)
        {
            const auto& r = kept[j];
            // At most a quarter of the region goes to each fade, leaving at least half at full
            // depth unless the lower limit applies. A 40 ms region with a 20 ms join gets 10 ms
            // fades and holds its depth from 10 to 30 ms.
            const auto fade = std::max (std::min (fadeSeconds, (r.to - r.from) / 4.0), span * shortestFadeShare);
            const auto touchesPrevious = j > 0 && std::abs (kept[j - 1].to - r.from) <= touchingSeconds;
            const auto touchesNext = j + 1 < kept.size() && std::abs (kept[j + 1].from - r.to) <= touchingSeconds;
            // Touching regions meet halfway instead of dropping to zero between them: depths 1.0
            // and 0.5 join at 0.75. Both regions compute the same value for the shared edge, one
            // as `after` and the other as `before`. An edge with no neighbour fades from or to 0.
            const auto before = touchesPrevious ? (r.depth + kept[j - 1].depth) / 2.0 : 0.0;
            const auto after = touchesNext ? (r.depth + kept[j + 1].depth) / 2.0 : 0.0;

            points.push_back ({ at (r.from), static_cast<float> (before), 0, 0.0f });
            points.push_back ({ at (r.from + fade), static_cast<float> (r.depth), 0, 0.0f });
            points.push_back ({ at (r.to - fade), static_cast<float> (r.depth), 0, 0.0f });
            points.push_back ({ at (r.to), static_cast<float> (after), 0, 0.0f });
        }

        points.push_back ({ 1.0f, 0.0f, 0, 0.0f });
        auto cleaned = zunor::sanitiseCurve (points);

        // The budget applies to the curve as sanitised, which is the one stored.
        if (cleaned.size() > mostCurvePoints)
        {
            failure = pointBudgetText;
            return;
        }

        curves[layer] = std::move (cleaned);
    });

    // Leaves before applyEdit, so a failure on one layer also keeps the others from changing.
    if (failure.isNotEmpty())
        return { failure, {} };

    const auto enable = optionalBool (payload, "enable").value_or (false);

    // The capture copies the finished curves into the edit.
    applyEdit (workspace, "Draw Pulse regions", [=] (zunor::RenderSettings& edited)
    {
        forEachLayer (layerMask, [&] (std::size_t layer)
        {
            auto& pulse = edited.layers[layer].pulse;
            pulse.curve = curves[layer];
            pulse.linked = false;
            pulse.modulation = 1.0f;

            // Unlike the pattern command, this asks for no change from off to on: each request
            // with enable set runs the depth rule, and the pattern's own enabled flag stays as it
            // is.
            if (enable)
                enablePulseDepth (edited, layer);
        });
    });

    return {};
}
