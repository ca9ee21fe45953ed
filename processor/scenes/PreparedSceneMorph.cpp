/*
 * Prepares the morph between two sounds once, so that playing a position afterwards comes down to
 * copying and mixing. Construction reads both ends of each automation parameter and turns each
 * pair of curves into two point lists with the same x positions, which apply mixes point by point.
 * Construction can throw, and create turns that into a failed result. A target goes through
 * reserveTarget before apply, so that its curve lists already have room. Apart from this,
 * layerWeight lets the differing layers change one after another, in the windows laid out by
 * assignLayerWindows.
 */
#include "processor/scenes/PreparedSceneMorph.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <stdexcept>

namespace zunor
{
namespace
{
// Smaller than stepLead, so the point set just before a jump is not merged with the jump itself.
constexpr float mergeDistance = 0.00001f;
constexpr float stepLead = 0.000021f;      // just under the narrowest interval, so a jump stays one interval wide
// Splitting stops at this width whatever the curve does there, which is how a jump ends as one
// steep line.
constexpr float narrowestInterval = 0.000022f;
constexpr float curveTolerance = 0.0002f;
constexpr int maximumSplitDepth = 16;
constexpr std::int32_t holdShape = 3;
constexpr int lowestOctave = -4;
constexpr int highestOctave = 4;

constexpr const char* positionBudgetMessage = "The two scenes exceed the 1024-point morph curve budget.";
constexpr const char* pointBudgetMessage = "The curved scenes exceed the 1024-point morph budget.";
constexpr const char* splitBudgetMessage = "A scene curve cannot fit the prepared morph budget.";

// The curve blocks of a layer that have no index, in plan order.
constexpr std::array<int, 8> unindexedLayerKinds { 2, 3, 4, 5, 6, 7, 8, 11 };
constexpr int effectKind = 9;
constexpr int sendKind = 10;

// The place in this array is the index a curve track stores, so the order decides which effect a
// track writes to.
constexpr std::array<EffectSettings LayerSettings::*, 8> effectBlocks {
    &LayerSettings::ember, &LayerSettings::drive, &LayerSettings::chorus, &LayerSettings::phaser,
    &LayerSettings::delay, &LayerSettings::space, &LayerSettings::width, &LayerSettings::pulse
};

// Send block indices count hall, room, echo; the layer stores room, hall, echo.
constexpr std::array<std::size_t, 3> sendBlocks { 1, 0, 2 };

float mix (float from, float to, float x) noexcept
{
    return from + (to - from) * x;
}

// Applying copies whole settings over the target; its own morph controls
// must survive that, however the pass ends.
class KeptMorphControls
{
public:
    explicit KeptMorphControls (RenderSettings& settingsToKeep) noexcept
        : settings (settingsToKeep), controls (settingsToKeep.sceneMorph)
    {
    }

    // Runs on the early return at the ends and on an exception too.
    ~KeptMorphControls() { settings.sceneMorph = controls; }

    KeptMorphControls (const KeptMorphControls&) = delete;
    KeptMorphControls& operator= (const KeptMorphControls&) = delete;

private:
    RenderSettings& settings;
    SceneMorphSettings controls;
};

// One body serves const and non-const settings, the pointer taking its constness from the
// argument. An unknown kind, or a layer or index out of range, gives nullptr.
template <typename Settings>
auto curveOf (Settings& settings, int kind, int layer, int index) noexcept -> decltype (&settings.curve)
{
    if (kind == 0)
        return &settings.curve;

    if (kind == 1)
        return &settings.volume.points;

    // Checked only now because kinds 0 and 1 belong to the whole sound and come with layer -1.
    if (layer < 0 || layer >= layerSlotCount)
        return nullptr;

    auto& l = settings.layers[static_cast<std::size_t> (layer)];

    switch (kind)
    {
        case 2:  return &l.curve;
        case 3:  return &l.volume.points;
        case 4:  return &l.gainCurve.curve;
        case 5:  return &l.pitchCurve.curve;
        case 6:  return &l.brightnessCurve.curve;
        case 7:  return &l.densityCurve.curve;
        case 8:  return &l.pulseRateCurve.curve;
        case 11: return &l.resonance.curve;
        case effectKind:
            if (index < 0 || index >= static_cast<int> (effectBlocks.size()))
                return nullptr;
            return &(l.*(effectBlocks[static_cast<std::size_t> (index)])).curve;
        case sendKind:
            if (index < 0 || index >= static_cast<int> (sendBlocks.size()))
                return nullptr;
            return &l.spatialSends[sendBlocks[static_cast<std::size_t> (index)]].curve;
        default: return nullptr;
    }
}

bool containsAny (const juce::String& text, std::initializer_list<const char*> words)
{
    return std::any_of (words.begin(), words.end(), [&] (const char* word) { return text.contains (word); });
}

bool endsWithAny (const juce::String& text, std::initializer_list<const char*> words)
{
    return std::any_of (words.begin(), words.end(), [&] (const char* word) { return text.endsWith (word); });
}

bool isDiscrete (const AutomationSpec& entry, const juce::String& id)
{
    const auto& range = entry.range;

    // A range of one whole step is a switch, with no value between its ends.
    if (range.interval == 1.0f && range.end - range.start <= 1.0f)
        return true;

    // The words are lower case and match anywhere in the id, so the caller passes the id in lower
    // case. Of the route settings, only those ending in depth, low or high can glide.
    return containsAny (id, { "linked", "wave", "voices", "style", "mode", "shape", "patterncount" })
           || id.endsWith ("octave") || containsAny (id, { "stepcount", "snapshot", "membership" })
           || id.endsWith (".seed")
           || (id.contains (".route") && ! endsWithAny (id, { "depth", "low", "high" }));
}

bool isLogarithmic (const juce::String& id, float from, float to)
{
    // Both ends must be above 0, as the blend takes their logarithms.
    return from > 0.0f && to > 0.0f
           && (containsAny (id, { "frequency", "hz", "grain", "decay", "delaytime" })
               || endsWithAny (id, { "tone.speed", "tone.centre", "tone.motionperiod", "tempo" }));
}

float blendedValue (const PreparedSceneMorph::ParameterTrack& track, float x) noexcept
{
    // The order matters when a track carries several marks: discrete wins over logarithmic, and
    // that over phase.
    if (track.discrete)
        return x < 0.5f ? track.from : track.to;

    // Equal steps of x give equal ratios: from 100 to 400 the middle is 200, not 250.
    if (track.logarithmic)
        return std::exp (mix (std::log (track.from), std::log (track.to), x));

    if (track.phase)
    {
        // The shorter way round the unit circle, kept within 0..1.
        const auto distance = track.to - track.from;
        // From 0.9 to 0.1 the distance is -0.8, which becomes 0.2 by going up through 1; halfway
        // the value reaches 1.0 and wraps to 0.
        const auto v = track.from + (distance - std::floor (distance + 0.5f)) * x;
        return v - std::floor (v);
    }

    return mix (track.from, track.to, x);
}

// Sorts the positions and drops each one that lies too close to the one kept before it.
void mergePositions (std::vector<float>& positions)
{
    std::sort (positions.begin(), positions.end());
    std::size_t kept = 0;

    // Measured from the last position kept, not the last one seen, so a chain of close points does
    // not vanish whole: of 0, 0.000006 and 0.000012 the first and third stay.
    for (std::size_t i = 0; i < positions.size(); ++i)
        if (kept == 0 || positions[i] - positions[kept - 1] >= mergeDistance)
            positions[kept++] = positions[i];

    positions.resize (kept);
}

bool samePoints (const CurvePoints& a, const CurvePoints& b) noexcept
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const CurvePoint& p, const CurvePoint& q) {
        return p.x == q.x && p.y == q.y && p.shape == q.shape && p.tension == q.tension;
    });
}

// A layer's octave and semitones glide as one pitch.
void glideLayerPitch (LayerSettings& target, const LayerSettings& from, const LayerSettings& to, float x) noexcept
{
    // Octave 0 with pitch 10 and octave 1 with pitch 2 are 10 and 14 semitones, so halfway the
    // total is 12: octave 1, pitch 0.
    const auto total = mix (static_cast<float> (from.octave) * 12.0f + from.pitch,
                            static_cast<float> (to.octave) * 12.0f + to.pitch, x);
    const auto octaves = std::floor (total / 12.0f);
    // Written so that a pitch that is not a number lands on an octave, not on undefined behaviour.
    const int octave = octaves >= static_cast<float> (highestOctave) ? highestOctave
                       : octaves > static_cast<float> (lowestOctave) ? static_cast<int> (octaves)
                                                                     : lowestOctave;
    target.octave = octave;
    // The pitch takes what the octave leaves, so their sum is still the total. A total of -5 gives
    // octave -1 and pitch 7; a total of 63 is held at octave 4 and gives pitch 15.
    target.pitch = total - 12.0f * static_cast<float> (octave);
}
} // namespace

std::shared_ptr<PreparedSceneMorph> PreparedSceneMorph::create (const RenderSettings& from, const RenderSettings& to,
                                                               int workspace, const ShepardToneArray* fromToneSlots,
                                                               const ShepardToneArray* toToneSlots,
                                                               juce::Result& outcome)
{
    try
    {
        std::shared_ptr<PreparedSceneMorph> plan (new PreparedSceneMorph (from, to, workspace, fromToneSlots, toToneSlots));
        outcome = juce::Result::ok();
        return plan;
    }
    catch (const std::exception& failure)
    {
        // Callers get the text of whatever stopped the construction, a budget message or a failed
        // allocation, along with a null plan.
        outcome = juce::Result::fail (failure.what());
        return {};
    }
}

PreparedSceneMorph::PreparedSceneMorph (const RenderSettings& from, const RenderSettings& to, int workspace,
                                        const ShepardToneArray* fromToneSlots, const ShepardToneArray* toToneSlots)
    : fromSound (from), toSound (to)
{
    if (fromToneSlots != nullptr)
        fromTones = *fromToneSlots;
    else
        resetToneLayers (fromTones);

    if (toToneSlots != nullptr)
        toTones = *toToneSlots;
    else
        resetToneLayers (toTones);

    // The tones must be filled by now, as the parameter tracks read their end values from them.
    prepareParameterTracks (workspace);
    prepareCurveTracks();
}

void PreparedSceneMorph::prepareParameterTracks (int workspace)
{
    const auto& catalog = automationCatalog();
    parameters.reserve (catalog.size());

    for (const auto& entry : catalog)
    {
        // The morph's own controls are not morphed; apply puts the target's back in any case.
        if (entry.workspace != workspace || entry.id.contains ("sceneMorph."))
            continue;

        const auto from = readAutomationValue (entry, fromSound, &fromTones);
        const auto to = readAutomationValue (entry, toSound, &toTones);
        const auto id = entry.id.toLowerCase();

        // "phaser" contains "phase", so ids naming it are kept out of the wrapping blend.
        parameters.push_back ({ entry, from, to, isLogarithmic (id, from, to), isDiscrete (entry, id),
                                id.contains ("phase") && ! id.contains ("phaser") });
    }

    parameters.shrink_to_fit();
}

void PreparedSceneMorph::prepareCurveTracks()
{
    curves.reserve (curveBlockCount);

    const auto add = [this] (int kind, int layer, int index) {
        // Both pointers are used unchecked, so `add` may be given only blocks that curveOf knows,
        // as the loops below do.
        curves.push_back (prepareCurveBlock (kind, layer, index, *curveForBlock (fromSound, kind, layer, index),
                                             *curveForBlock (toSound, kind, layer, index)));
    };

    add (0, -1, -1);
    add (1, -1, -1);

    // Each layer gives 19 tracks: 8 without an index, 8 effects and 3 sends.
    for (int layer = 0; layer < layerSlotCount; ++layer)
    {
        for (const auto kind : unindexedLayerKinds)
            add (kind, layer, -1);

        for (int index = 0; index < static_cast<int> (effectBlocks.size()); ++index)
            add (effectKind, layer, index);

        for (int index = 0; index < static_cast<int> (sendBlocks.size()); ++index)
            add (sendKind, layer, index);
    }
}

PreparedSceneMorph::CurveTrack PreparedSceneMorph::prepareCurveBlock (int kind, int layer, int index,
                                                                      const CurvePoints& fromCurve,
                                                                      const CurvePoints& toCurve)
{
    // Both ends of the 0..1 range are put in even when neither curve has a point there.
    std::vector<float> positions;
    positions.reserve (fromCurve.size() + toCurve.size() + 2);
    positions.push_back (0.0f);
    positions.push_back (1.0f);

    for (const auto* curve : { &fromCurve, &toCurve })
        for (const auto& point : *curve)
            positions.push_back (point.x);

    mergePositions (positions);

    // Tested before the equal curves are kept and before any splitting, so it holds for both ways
    // out.
    if (positions.size() > curvePointBudget)
        throw std::runtime_error (positionBudgetMessage);

    CurveTrack track { kind, layer, index, {}, {} };

    // Equal curves keep their own shapes and tensions instead of being split into straight pieces;
    // mixing two equal points gives the point back.
    if (samePoints (fromCurve, toCurve))
    {
        // Kept as they are, so the track never holds more than apply's targets have room for.
        if (fromCurve.size() > curvePointBudget)
            throw std::runtime_error (pointBudgetMessage);

        track.fromPoints = fromCurve;
        track.toPoints = toCurve;
        return track;
    }

    // Jumps of either curve go into the shared positions, because both lists must have a point at
    // the same x.
    addStepBreakpoints (positions, fromCurve);
    addStepBreakpoints (positions, toCurve);
    mergePositions (positions);

    track.fromPoints.reserve (positions.size());
    track.toPoints.reserve (positions.size());

    const auto first = positions.front();
    // Each later segment appends only its right end, so the very first point has to be put in
    // here.
    appendCurvePoint (track, first, evaluateCurve (fromCurve, first), evaluateCurve (toCurve, first));

    for (std::size_t i = 1; i < positions.size(); ++i)
        subdivideCurveSegment (track, fromCurve, toCurve, positions[i - 1], positions[i], 0);

    track.fromPoints.shrink_to_fit();
    track.toPoints.shrink_to_fit();
    return track;
}

void PreparedSceneMorph::addStepBreakpoints (std::vector<float>& positions, const CurvePoints& curve)
{
    for (std::size_t i = 0; i + 1 < curve.size(); ++i)
    {
        const auto& start = curve[i];
        const auto& end = curve[i + 1];

        // A held value that the next point repeats makes no jump.
        if (start.shape != holdShape || start.y == end.y)
            continue;

        // A value held from 0.2 until a point at 0.5 gets a position at 0.499979: flat up to
        // there, with the whole jump in the last 0.000021. A jump close to 0 has its position held
        // at 0.
        const auto beforeJump = end.x - stepLead;
        positions.push_back (beforeJump > 0.0f ? beforeJump : 0.0f);
    }
}

void PreparedSceneMorph::subdivideCurveSegment (CurveTrack& track, const CurvePoints& fromCurve,
                                                const CurvePoints& toCurve, float start, float end, int depth)
{
    const auto fromStart = evaluateCurve (fromCurve, start);
    const auto fromEnd = evaluateCurve (fromCurve, end);
    const auto toStart = evaluateCurve (toCurve, start);
    const auto toEnd = evaluateCurve (toCurve, end);
    const auto width = end - start;

    // A narrow piece is taken as straight without a look at its inside; across a jump the test
    // below could otherwise fail at every depth.
    auto straight = width <= narrowestInterval;

    if (! straight)
    {
        auto deviation = 0.0f;

        // Three inner points are compared with the straight line between the ends. The larger
        // error of the two curves counts, so a bend in one splits both.
        for (const auto share : { 0.25f, 0.5f, 0.75f })
        {
            const auto x = start + width * share;
            deviation = std::max (deviation, std::abs (evaluateCurve (fromCurve, x) - mix (fromStart, fromEnd, share)));
            deviation = std::max (deviation, std::abs (evaluateCurve (toCurve, x) - mix (toStart, toEnd, share)));
        }

        straight = deviation <= curveTolerance;
    }

    if (straight)
    {
        appendCurvePoint (track, end, fromEnd, toEnd);
        return;
    }

    // A segment from 0 to 1 is about 0.000015 wide after 16 halvings and so already accepted by
    // its width; only one that starts wider than about 1.44 can come this far.
    if (depth >= maximumSplitDepth)
        throw std::runtime_error (splitBudgetMessage);

    const auto middle = start + width * 0.5f;
    // The left half goes first, so that points are appended with rising x.
    subdivideCurveSegment (track, fromCurve, toCurve, start, middle, depth + 1);
    subdivideCurveSegment (track, fromCurve, toCurve, middle, end, depth + 1);
}

void PreparedSceneMorph::appendCurvePoint (CurveTrack& track, float x, float fromY, float toY)
{
    // Checking one list is enough, as both grow together. The test comes before the append, so
    // neither list passes the budget.
    if (track.fromPoints.size() >= curvePointBudget)
        throw std::runtime_error (pointBudgetMessage);

    // Shape 0 without tension, as the piece leading to this point was found straight enough.
    track.fromPoints.push_back ({ x, fromY, 0, 0.0f });
    track.toPoints.push_back ({ x, toY, 0, 0.0f });
}

void PreparedSceneMorph::apply (RenderSettings& target, ShepardToneArray* targetToneSlots, float position) const
{
    const KeptMorphControls kept { target };

    // A position that is not a number plays the from end rather than writing NaN into every value.
    const auto x = std::isnan (position) ? 0.0f : std::clamp (position, 0.0f, 1.0f);
    const bool toSide = x >= 0.5f;

    // Everything no track touches (switches, sources, texts) changes at the midpoint.
    target = toSide ? toSound : fromSound;

    if (targetToneSlots != nullptr)
        *targetToneSlots = toSide ? toTones : fromTones;

    // At the ends the copy above is already the exact sound, with its curves in their own points
    // and no rounding from a blend.
    if (x <= 0.0f || x >= 1.0f)
        return;

    // These write over the copy made above, so they must follow it.
    for (const auto& track : parameters)
        writeAutomationValue (track.entry, target, blendedValue (track, x), targetToneSlots);

    for (const auto& track : curves)
    {
        auto& points = *curveForBlock (target, track.kind, track.layer, track.index);
        const auto count = track.fromPoints.size();
        // The count may differ from that of the curve just copied; after reserveTarget there is
        // room for it.
        points.resize (count);

        for (std::size_t i = 0; i < count; ++i)
        {
            const auto& a = track.fromPoints[i];
            const auto& b = track.toPoints[i];
            // x and shape come from one side because both lists agree on them.
            points[i] = { a.x, mix (a.y, b.y, x), a.shape, mix (a.tension, b.tension, x) };
        }
    }

    // Must follow the parameter tracks: a track whose id ends in octave jumps at the midpoint, and
    // this replaces it and the pitch with the joint glide.
    for (std::size_t layer = 0; layer < target.layers.size(); ++layer)
        glideLayerPitch (target.layers[layer], fromSound.layers[layer], toSound.layers[layer], x);
}

void PreparedSceneMorph::reserveTarget (RenderSettings& target) const
{
    const KeptMorphControls kept { target };

    // Taking on both sounds in turn lets the lists grow for either one. The target is left holding
    // the to sound, with its own morph controls.
    target = fromSound;
    target = toSound;

    // The split curves can have more points than either sound's own, so they need their room as
    // well.
    for (const auto& track : curves)
        curveForBlock (target, track.kind, track.layer, track.index)->reserve (track.fromPoints.size());
}

std::uint64_t PreparedSceneMorph::assignLayerWindows (const std::array<bool, layerSlotCount>& layerDiffers) noexcept
{
    windowCount = 0;

    // Windows follow layer order: if layers 0, 2 and 5 differ they get 0, 1 and 2, the others get
    // -1, and 3 is returned.
    for (std::size_t layer = 0; layer < windowOrder.size(); ++layer)
        windowOrder[layer] = layerDiffers[layer] ? static_cast<int> (windowCount++) : -1;

    return windowCount;
}

float PreparedSceneMorph::layerWeight (int layer, float position) const noexcept
{
    // With no windows there is nothing to weigh, and the divisions by n below would be by 0.
    if (layer < 0 || layer >= layerSlotCount || windowCount == 0)
        return 0.0f;

    const auto order = windowOrder[static_cast<std::size_t> (layer)];

    // A layer that is the same in both sounds stays at weight 0 all the way.
    if (order < 0)
        return 0.0f;

    // Agrees with apply, which plays the from end for such a position.
    const auto x = std::isnan (position) ? 0.0f : std::clamp (position, 0.0f, 1.0f);
    const auto n = static_cast<float> (windowCount);
    // Each window takes the middle 0.8 of its nth of the way. With 3 windows, the second has its
    // centre at 0.5 and runs from about 0.367 to 0.633; the first ends at 0.3, so no two layers
    // are between their ends at once.
    const auto centre = (static_cast<float> (order) + 0.5f) / n;
    const auto u = std::clamp ((x - centre + 0.4f / n) / (0.8f / n), 0.0f, 1.0f);
    // Eases in and out with no slope at either end: u of 0.25 gives about 0.156, 0.5 gives 0.5.
    return u * u * (3.0f - 2.0f * u);
}

CurvePoints* PreparedSceneMorph::curveForBlock (RenderSettings& settings, int kind, int layer, int index) noexcept
{
    return curveOf (settings, kind, layer, index);
}

const CurvePoints* PreparedSceneMorph::curveForBlock (const RenderSettings& settings, int kind, int layer,
                                                      int index) noexcept
{
    return curveOf (settings, kind, layer, index);
}
} // namespace zunor
