/*
 * Checks how a prepared plan for morphing between two sounds turns a position into a finished
 * sound. The tests build a pair of scenes, either equal apart from a few edits or different
 * throughout one workspace, pass them to PreparedSceneMorph::create and call apply on a target of
 * their own. At the ends the target must match one scene bit for bit; in between it is compared
 * with values worked out by hand. Other tests read the plan's parameter tracks, curve tracks and
 * layer windows. The last one counts allocations, frees and locks during apply, for which the
 * target's curves must be reserved first.
 */
#include "processor/scenes/PreparedSceneMorph.h"
#include "records/RenderSettingsDigest.h"
#include "settings/SettingsTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zunor
{
namespace
{
using Plan = std::shared_ptr<PreparedSceneMorph>;

// Throws when the id is unknown, so a misspelt id fails the test by name instead of dereferencing
// null. The reference is to the catalogue's own entry, which lets a test match a track to it by
// address.
const AutomationSpec& entryOf (const char* id)
{
    const auto* spec = findAutomationSpec (id);

    if (spec == nullptr)
        throw std::logic_error (std::string ("no catalogue entry ") + id);

    return *spec;
}

// Matches the text anywhere in the id, so a prefix makes no difference. The plan has to leave
// these parameters out, because they belong to the target.
bool isMorphControl (const AutomationSpec& entry)
{
    return entry.id.contains ("sceneMorph.");
}

// Every point list of a sound: the two master lists, then each layer's.
// Pointers to const for a const sound.
template <typename Settings>
auto pointListsOf (Settings& settings)
{
    // The order matters: two sounds are filled and compared with one shared index, so a list must
    // sit at the same place for both. The pointers are valid only while the sound lives.
    std::vector<decltype (&settings.curve)> lists { &settings.curve, &settings.volume.points };

    for (auto& layer : settings.layers)
        for (auto* list : test::layerPointListsOf (layer))
            lists.push_back (list);

    return lists;
}

// A curve of a few shaped segments that differs with `variant`.
CurvePoints shapedCurve (int variant, bool withHolds)
{
    CurvePoints points;
    // Gives 4 to 8 points, and two successive variants never have the same count: variant 4 has 8
    // points and variant 5 has 4. Such a pair can't be blended point by point as it stands.
    const int count = 4 + variant % 5;

    for (int i = 0; i < count; ++i)
    {
        const auto x = static_cast<float> (i) / static_cast<float> (count - 1);
        const auto y = 0.5f + 0.45f * std::sin (static_cast<float> (variant) * 0.7f + static_cast<float> (i) * 1.3f);
        // The shape cycles through 0 to 3, or 0 to 2 without holds; shape 3 keeps its value until
        // the next point. Variant 1 with holds gives the shapes 1, 2, 3, 0 and 1.
        const auto shape = static_cast<std::int32_t> ((variant + i) % (withHolds ? 4 : 3));
        points.push_back ({ x, y, shape, shape == 2 ? 0.6f - 0.1f * static_cast<float> (i) : 0.0f });
    }

    return points;
}

// One morph input: two sounds plus their tone slots, which lie outside RenderSettings and have to
// be passed beside it. The braces value-initialise the tones, so an edit that skips them leaves
// both sides equal.
struct Scenes
{
    RenderSettings from;
    RenderSettings to;
    ShepardToneArray fromTones {};
    ShepardToneArray toTones {};
};

// Two sounds in which every parameter of the workspace, every curve, the
// engines, the variation seeds and the tone waveforms differ.
Scenes differingScenes (int workspace)
{
    Scenes scenes;

    for (const auto& entry : automationCatalog())
    {
        if (entry.workspace != workspace || isMorphControl (entry))
            continue;

        // The same two fractions of the range suit any parameter, whatever its unit or scale,
        // because the entry's own range converts them.
        writeAutomationValue (entry, scenes.from, entry.range.convertFrom0to1 (0.25f), &scenes.fromTones);
        writeAutomationValue (entry, scenes.to, entry.range.convertFrom0to1 (0.75f), &scenes.toTones);
    }

    int variant = 0;
    const auto fromLists = pointListsOf (scenes.from);
    const auto toLists = pointListsOf (scenes.to);

    for (std::size_t i = 0; i < fromLists.size(); ++i, variant += 2)
    {
        *fromLists[i] = shapedCurve (variant, true);
        *toLists[i] = shapedCurve (variant + 1, true);
    }

    for (std::size_t layer = 0; layer < scenes.from.layers.size(); ++layer)
    {
        // Set after the catalogue loop, so these values win over anything the loop wrote to the
        // same fields. The seeds also change from layer to layer, 11 and 12 against 901 and 902,
        // so swapped layers show up.
        scenes.from.layers[layer].engine = 1;
        scenes.to.layers[layer].engine = 5;
        scenes.from.layers[layer].variationSeed = 11u + static_cast<std::uint32_t> (layer);
        scenes.to.layers[layer].variationSeed = 901u + static_cast<std::uint32_t> (layer);
        scenes.fromTones[layer].timbre = 2;
        scenes.toTones[layer].timbre = 7;
    }

    return scenes;
}

// A refused plan comes back as null with a message in outcome. Throwing that message fails the
// test with the reason, where a null plan would crash at the first apply. Tests that expect a
// refusal call create themselves.
Plan makePlan (const Scenes& scenes, int workspace)
{
    auto outcome = juce::Result::ok();
    auto plan = PreparedSceneMorph::create (scenes.from, scenes.to, workspace, &scenes.fromTones, &scenes.toTones,
                                            outcome);

    if (plan == nullptr)
        throw std::runtime_error (outcome.getErrorMessage().toStdString());

    return plan;
}

// Two default sounds that differ only where `edit` changes the to sound.
template <typename Edit>
Plan planWith (int workspace, Edit&& edit)
{
    // The scenes are gone when this returns, while the tests apply the plan afterwards, so the
    // plan must not depend on them staying alive.
    Scenes scenes;
    edit (scenes);
    return makePlan (scenes, workspace);
}

SceneMorphSettings distinctControls()
{
    return { true, 2, 3, 0.42f, 300.0f };
}

bool samePoint (const CurvePoint& a, const CurvePoint& b)
{
    // Comparing bits is stricter than ==: 0.0 and -0.0 count as different, while a NaN equals
    // another with the same bits.
    return std::bit_cast<std::uint32_t> (a.x) == std::bit_cast<std::uint32_t> (b.x)
           && std::bit_cast<std::uint32_t> (a.y) == std::bit_cast<std::uint32_t> (b.y) && a.shape == b.shape
           && std::bit_cast<std::uint32_t> (a.tension) == std::bit_cast<std::uint32_t> (b.tension);
}

::testing::AssertionResult samePoints (const CurvePoints& a, const CurvePoints& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();

    for (std::size_t i = 0; i < a.size(); ++i)
        if (! samePoint (a[i], b[i]))
            return ::testing::AssertionFailure() << "point " << i << " differs";

    return ::testing::AssertionSuccess();
}

bool sameTone (const ShepardSettings& a, const ShepardSettings& b)
{
    if (a.timbre != b.timbre)
        return false;

    for (int field = 0; field < toneFieldCount; ++field)
        if (std::bit_cast<std::uint32_t> (toneFieldValue (a, field)) != std::bit_cast<std::uint32_t> (toneFieldValue (b, field)))
            return false;

    return true;
}

// The target holds exactly `expected` (digest, every catalogue value bit for
// bit, every point list) except for its own morph controls.
::testing::AssertionResult sameSoundKeepingControls (const RenderSettings& target, const RenderSettings& expected,
                                                     const SceneMorphSettings& controls)
{
    // The expected sound is copied and given the target's controls, because the catalogue loop
    // below reads the morph controls along with the other entries.
    auto reference = expected;
    reference.sceneMorph = controls;

    if (computeRenderSettingsDigest (target) != computeRenderSettingsDigest (reference))
        return ::testing::AssertionFailure() << "digests differ";

    // There is no workspace filter, so a plan that strays into the other workspace is caught as
    // well. The tone slots are not passed here; callers have to compare them separately.
    for (const auto& entry : automationCatalog())
    {
        const auto a = readAutomationValue (entry, target);
        const auto b = readAutomationValue (entry, reference);

        if (std::bit_cast<std::uint32_t> (a) != std::bit_cast<std::uint32_t> (b))
            return ::testing::AssertionFailure() << entry.id << ": " << a << " and " << b;
    }

    const auto targetLists = pointListsOf (target);
    const auto expectedLists = pointListsOf (reference);

    for (std::size_t i = 0; i < targetLists.size(); ++i)
        if (auto same = samePoints (*targetLists[i], *expectedLists[i]); ! same)
            return same << " in point list " << i;

    return ::testing::AssertionSuccess();
}

float circularGap (float a, float b)
{
    // fmod drops whole turns, and the smaller of d and 1 - d is the short way round. For 0.95 and
    // 0.05 the plain difference is 0.9, but the gap is 0.1.
    const auto d = std::fmod (std::abs (a - b), 1.0f);
    return std::min (d, 1.0f - d);
}
} // namespace

TEST (PreparedSceneMorphTest, EndsAndUnusablePositionsGiveExactlyOneSceneWithTheTargetsOwnControls)
{
    struct Case
    {
        float position;
        bool toEnd;
    };

    // Positions outside 0 to 1 act like the nearer end, infinities included. NaN has no nearer end
    // and must give the from scene rather than spread through the blended values.
    const Case cases[] { { -1.0f, false }, { 0.0f, false }, { 1.0f, true }, { 2.0f, true },
                         { std::numeric_limits<float>::quiet_NaN(), false },
                         { std::numeric_limits<float>::infinity(), true },
                         { -std::numeric_limits<float>::infinity(), false } };

    for (const auto workspace : { zunorWorkspace, vedazarWorkspace })
    {
        const auto scenes = differingScenes (workspace);
        const auto plan = makePlan (scenes, workspace);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "workspace " << workspace << ", position " << c.position);
            RenderSettings target;
            target.sceneMorph = distinctControls();
            ShepardToneArray tones {};

            plan->apply (target, &tones, c.position);

            // The comparison is by bits, so the result has to be the scene itself; a blend that is
            // off by one rounding step would fail.
            EXPECT_TRUE (sameSoundKeepingControls (target, c.toEnd ? scenes.to : scenes.from, distinctControls()));

            const auto& expectedTones = c.toEnd ? scenes.toTones : scenes.fromTones;

            for (std::size_t slot = 0; slot < tones.size(); ++slot)
                EXPECT_TRUE (sameTone (tones[slot], expectedTones[slot])) << "tone slot " << slot;
        }
    }
}

TEST (PreparedSceneMorphTest, DiscreteAndUntrackedValuesSwitchAtTheMidpoint)
{
    // 99991 fits a float exactly, but 4000000001 lies beyond the signed 32-bit range and would
    // become 4000000000 on a detour through float. The variation seed therefore has to travel as
    // an unsigned integer.
    const auto plan = planWith (zunorWorkspace, [] (Scenes& s) {
        writeAutomationValue (entryOf ("matrix.lfo1.wave"), s.from, 0.0f);
        writeAutomationValue (entryOf ("matrix.lfo1.wave"), s.to, 3.0f);
        writeAutomationValue (entryOf ("z2.grainLink"), s.from, 1.0f);
        writeAutomationValue (entryOf ("z2.grainLink"), s.to, 0.0f);
        writeAutomationValue (entryOf ("matrix.seed"), s.from, 11.0f);
        writeAutomationValue (entryOf ("matrix.seed"), s.to, 99991.0f);
        s.from.layers[3].engine = 1;
        s.to.layers[3].engine = 5;
        s.from.layers[3].variationSeed = 12u;
        s.to.layers[3].variationSeed = 4000000001u;
    });

    struct Case
    {
        float position;
        float wave;
        float grainLinked;
        float seed;
        std::int32_t engine;
        std::uint32_t variationSeed;
    };

    // The midpoint belongs to the upper half: 0.4999 still gives the from value and 0.5 already
    // gives the to value.
    const Case cases[] { { 0.1f, 0.0f, 1.0f, 11.0f, 1, 12u },
                         { 0.4999f, 0.0f, 1.0f, 11.0f, 1, 12u },
                         { 0.5f, 3.0f, 0.0f, 99991.0f, 5, 4000000001u },
                         { 0.9f, 3.0f, 0.0f, 99991.0f, 5, 4000000001u } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "position " << c.position);
        RenderSettings target;
        plan->apply (target, nullptr, c.position);

        EXPECT_EQ (readAutomationValue (entryOf ("matrix.lfo1.wave"), target), c.wave);
        EXPECT_EQ (readAutomationValue (entryOf ("z2.grainLink"), target), c.grainLinked);
        EXPECT_EQ (readAutomationValue (entryOf ("matrix.seed"), target), c.seed);
        EXPECT_EQ (target.layers[3].engine, c.engine);
        EXPECT_EQ (target.layers[3].variationSeed, c.variationSeed);
    }

    const auto vedazar = planWith (vedazarWorkspace, [] (Scenes& s) {
        s.fromTones[0].timbre = 2;
        s.toTones[0].timbre = 7;
    });

    for (const auto& [position, timbre] : { std::pair { 0.4999f, 2 }, std::pair { 0.5f, 7 } })
    {
        RenderSettings target;
        ShepardToneArray tones {};
        vedazar->apply (target, &tones, position);
        EXPECT_EQ (tones[0].timbre, timbre) << "at " << position;
    }
}

TEST (PreparedSceneMorphTest, ContinuousValuesBlendByTheirKind)
{
    struct Case
    {
        const char* what;
        int workspace;
        const char* id;
        float from;
        float to;
        float position;
        float expected;
        bool circular;
    };

    // A geometric blend is from * (to / from) ^ position: 100 to 400 gives 100 * 4 ^ 0.5 = 200
    // halfway. An end at 0 has no ratio, so that blend is linear, 400 * 0.25 = 100. A phase takes
    // the short way: 0.9 to 0.1 is +0.2, so a quarter gives 0.95, half wraps to 0 and three
    // quarters gives 0.05. The phaser rate must stay linear although its id contains the letters
    // of phase.
    const Case cases[] {
        { "frequency, geometric", zunorWorkspace, "z1.synth.frequency", 100.0f, 400.0f, 0.5f, 200.0f, false },
        { "frequency, geometric at a quarter", zunorWorkspace, "z1.synth.frequency", 100.0f, 400.0f, 0.25f,
          141.421356f, false },
        { "frequency with a zero end, linear", zunorWorkspace, "z1.synth.frequency", 0.0f, 400.0f, 0.25f, 100.0f, false },
        { "tempo, geometric", zunorWorkspace, "tempo", 60.0f, 240.0f, 0.5f, 120.0f, false },
        { "level, linear", zunorWorkspace, "z1.gain", -6.0f, -18.0f, 0.25f, -9.0f, false },
        { "phase, the short way past 0", zunorWorkspace, "matrix.lfo1.phase", 0.9f, 0.1f, 0.5f, 0.0f, true },
        { "phase before the wrap", zunorWorkspace, "matrix.lfo1.phase", 0.9f, 0.1f, 0.25f, 0.95f, true },
        { "phase after the wrap", zunorWorkspace, "matrix.lfo1.phase", 0.9f, 0.1f, 0.75f, 0.05f, true },
        { "phaser rate is no phase", zunorWorkspace, "z1.phaserRate", 0.9f, 0.1f, 0.5f, 0.5f, false },
        { "tone centre, geometric, in the tone slots", vedazarWorkspace, "s4.tone.centre", 110.0f, 440.0f, 0.5f,
          220.0f, false },
        { "tone harmonics, linear, in the tone slots", vedazarWorkspace, "s4.tone.harmonics", 0.2f, 0.6f, 0.75f,
          0.5f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto& entry = entryOf (c.id);
        const auto plan = planWith (c.workspace, [&] (Scenes& s) {
            writeAutomationValue (entry, s.from, c.from, &s.fromTones);
            writeAutomationValue (entry, s.to, c.to, &s.toTones);
        });

        RenderSettings target;
        ShepardToneArray tones {};
        plan->apply (target, &tones, c.position);
        const auto value = readAutomationValue (entry, target, &tones);

        if (c.circular)
        {
            // A wrapped phase lies in [0, 1), so 1.0 itself is refused. Near the wrap a good
            // result may come out as 0.999999 instead of 0, which is why the distance is measured
            // round the circle.
            EXPECT_GE (value, 0.0f);
            EXPECT_LT (value, 1.0f);
            EXPECT_LT (circularGap (value, c.expected), 1.0e-5f) << value;
        }
        else
        {
            EXPECT_NEAR (value, c.expected, std::abs (c.expected) * 1.0e-5f + 1.0e-6f);
        }
    }
}

TEST (PreparedSceneMorphTest, ParameterTracksCoverTheWorkspaceWithoutTheMorphControlsAndClassifyById)
{
    for (const auto workspace : { zunorWorkspace, vedazarWorkspace })
    {
        // The two sounds are equal, yet a track is expected for each parameter, so the plan may
        // not drop values that do not change.
        const auto plan = planWith (workspace, [] (Scenes&) {});
        std::size_t expected = 0;

        for (const auto& entry : automationCatalog())
            expected += entry.workspace == workspace && ! isMorphControl (entry) ? 1u : 0u;

        EXPECT_EQ (plan->parameterTracks().size(), expected);

        for (const auto& track : plan->parameterTracks())
        {
            EXPECT_EQ (track.entry.workspace, workspace);
            EXPECT_FALSE (isMorphControl (track.entry)) << track.entry.id;
        }
    }

    struct Case
    {
        const char* id;
        bool discrete;
        bool logarithmic;
        bool phase;
    };

    // At most one flag is set per row, and a row with none is a plain linear value. Some ids look
    // alike but differ in kind, such as z1.phaser.amount and matrix.lfo1.phase.
    const Case cases[] {
        { "z1.enabled", true, false, false },          { "z1.octave", true, false, false },
        { "matrix.lfo1.wave", true, false, false },    { "matrix.stepCount", true, false, false },
        { "matrix.seed", true, false, false },         { "performance.snapshot", true, false, false },
        { "layer1.step1.mode", true, false, false },   { "matrix.route1.source", true, false, false },
        { "matrix.route1.depth", false, false, false }, { "z1.phaser.amount", false, false, false },
        { "matrix.lfo1.phase", false, false, true },   { "z1.synth.frequency", false, true, false },
        { "matrix.lfo1.hz", false, true, false },      { "z1.delayTimeMs", false, true, false },
        { "tempo", false, true, false },               { "z1.gain", false, false, false },
        { "s1.cycle.modulationLinked", true, false, false }, { "s1.cycle.modulationPhase", false, false, true },
        { "s1.tone.speed", false, true, false },       { "s1.tone.motionPeriod", false, true, false },
    };

    const auto zunor = planWith (zunorWorkspace, [] (Scenes&) {});
    const auto vedazar = planWith (vedazarWorkspace, [] (Scenes&) {});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto& entry = entryOf (c.id);
        const auto& tracks = (entry.workspace == vedazarWorkspace ? vedazar : zunor)->parameterTracks();
        // Matched by address, which works because the track refers to the catalogue entry itself
        // and holds no copy.
        const auto found = std::find_if (tracks.begin(), tracks.end(),
                                         [&] (const auto& track) { return &track.entry == &entry; });
        ASSERT_NE (found, tracks.end());
        EXPECT_EQ (found->discrete, c.discrete);
        EXPECT_EQ (found->logarithmic, c.logarithmic);
        EXPECT_EQ (found->phase, c.phase);
    }
}

TEST (PreparedSceneMorphTest, LayerOctaveAndSemitonesGlideAsOnePitch)
{
    struct Case
    {
        int fromOctave;
        float fromPitch;
        int toOctave;
        float toPitch;
        float position;
        int octave;
        float pitch;
    };

    // Both fields form one pitch, 12 * octave + semitones. 0/11 to 1/1 runs from 11 to 13, so
    // halfway is 12, written as 1/0; blending the fields apart would give 1/6, which is 18. 2/-3
    // to -1/4 runs from 21 to -8 and meets at 6.5. In the last two rows the octave stops at -4 and
    // 4 and the semitones take the rest: -72 is -4 octaves and -24 semitones.
    const Case cases[] {
        { 0, 11.0f, 1, 1.0f, 0.5f, 1, 0.0f },   { 0, 11.0f, 1, 1.0f, 0.25f, 0, 11.5f },
        { 0, 11.0f, 1, 1.0f, 0.75f, 1, 0.5f },  { 2, -3.0f, -1, 4.0f, 0.5f, 0, 6.5f },
        { -4, -24.0f, -4, -24.0f, 0.5f, -4, -24.0f }, { 4, 24.0f, 4, 24.0f, 0.3f, 4, 24.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fromOctave << "/" << c.fromPitch << " to " << c.toOctave << "/"
                                         << c.toPitch << " at " << c.position);
        const auto plan = planWith (zunorWorkspace, [&] (Scenes& s) {
            s.from.layers[2].octave = c.fromOctave;
            s.from.layers[2].pitch = c.fromPitch;
            s.to.layers[2].octave = c.toOctave;
            s.to.layers[2].pitch = c.toPitch;
        });

        RenderSettings target;
        plan->apply (target, nullptr, c.position);
        EXPECT_EQ (target.layers[2].octave, c.octave);
        EXPECT_NEAR (target.layers[2].pitch, c.pitch, 1.0e-5f);
    }
}

TEST (PreparedSceneMorphTest, CurveBlocksNameEveryPointListOnceInPlanOrder)
{
    const auto plan = planWith (zunorWorkspace, [] (Scenes&) {});
    const auto& tracks = plan->curveTracks();
    ASSERT_EQ (tracks.size(), PreparedSceneMorph::curveBlockCount);

    RenderSettings sound;
    const auto allLists = pointListsOf (sound);
    const std::set<const CurvePoints*> every (allLists.begin(), allLists.end());
    std::set<const CurvePoints*> named;

    for (const auto& track : tracks)
    {
        const auto* list = PreparedSceneMorph::curveForBlock (std::as_const (sound), track.kind, track.layer, track.index);
        ASSERT_NE (list, nullptr) << track.kind << "/" << track.layer << "/" << track.index;
        // insert reports false in second for an address already seen, so two blocks that name the
        // same list fail here. The set comparison below then catches a list that no block names.
        EXPECT_TRUE (named.insert (list).second) << track.kind << "/" << track.layer << "/" << track.index;
    }

    EXPECT_EQ (named, every);
    EXPECT_EQ (tracks[0].kind, 0);
    EXPECT_EQ (tracks[1].kind, 1);
    EXPECT_EQ (tracks[2].kind, 2);
    EXPECT_EQ (tracks[2].layer, 0);
    EXPECT_EQ (tracks[tracks.size() - 1].kind, 10);
    EXPECT_EQ (tracks[tracks.size() - 1].layer, 7);
    EXPECT_EQ (tracks[tracks.size() - 1].index, 2);
    // Requests out of range give null: index 8 of kind 9, kind 12, and layer 8, one past the last.
    EXPECT_EQ (PreparedSceneMorph::curveForBlock (sound, 9, 0, 8), nullptr);
    EXPECT_EQ (PreparedSceneMorph::curveForBlock (sound, 12, 0, -1), nullptr);
    EXPECT_EQ (PreparedSceneMorph::curveForBlock (sound, 2, 8, -1), nullptr);
}

TEST (PreparedSceneMorphTest, IdenticalCurvesAreReproducedExactlyAtEveryPosition)
{
    // Uses the shapes 0 to 3 and two tensions, so a resampled curve would not give this list back.
    // Equal curves have to come through as they are.
    const CurvePoints shared { { 0.0f, 0.1f, 1, 0.0f }, { 0.3f, 0.9f, 2, -0.7f }, { 0.55f, 0.2f, 3, 0.0f },
                               { 0.8f, 0.6f, 2, 0.35f }, { 1.0f, 0.4f, 0, 0.0f } };
    const auto plan = planWith (zunorWorkspace, [&] (Scenes& s) {
        s.from.curve = shared;
        s.to.curve = shared;
        s.from.master = -12.0f;
        s.to.layers[5].gainCurve.curve = shared;
        s.from.layers[5].gainCurve.curve = shared;
    });

    for (const auto position : { 0.1f, 0.4999f, 0.5f, 0.77f })
    {
        SCOPED_TRACE (position);
        RenderSettings target;
        plan->apply (target, nullptr, position);
        EXPECT_TRUE (samePoints (target.curve, shared));
        EXPECT_TRUE (samePoints (target.layers[5].gainCurve.curve, shared));
    }
}

TEST (PreparedSceneMorphTest, MorphedCurvesFollowTheBlendOfBothCurves)
{
    // The curves share no inner position and mix smooth, tensioned and straight segments, so
    // pairing their points by index would give a wrong blend.
    const CurvePoints from { { 0.0f, 0.0f, 1, 0.0f }, { 0.2f, 1.0f, 2, 0.9f }, { 0.45f, 0.1f, 1, 0.0f },
                             { 0.7f, 0.8f, 2, -0.9f }, { 1.0f, 0.3f, 0, 0.0f } };
    const CurvePoints to { { 0.0f, 1.0f, 2, -0.5f }, { 0.33f, 0.2f, 1, 0.0f }, { 0.61f, 0.95f, 0, 0.0f },
                           { 1.0f, 0.0f, 0, 0.0f } };
    const auto plan = planWith (zunorWorkspace, [&] (Scenes& s) {
        s.from.layers[6].ember.curve = from;
        s.to.layers[6].ember.curve = to;
        s.to.volume.points = to;
    });

    for (const auto position : { 0.15f, 0.5f, 0.85f })
    {
        SCOPED_TRACE (position);
        RenderSettings target;
        plan->apply (target, nullptr, position);
        const auto& morphed = target.layers[6].ember.curve;
        EXPECT_LE (morphed.size(), PreparedSceneMorph::curvePointBudget);

        // The samples lie far closer together than the points given, so an error inside a segment
        // shows as well as one at a point. ASSERT stops at the first miss instead of reporting up
        // to 2001.
        for (int i = 0; i <= 2000; ++i)
        {
            const auto x = static_cast<float> (i) / 2000.0f;
            const auto expected = evaluateCurve (from, x) + (evaluateCurve (to, x) - evaluateCurve (from, x)) * position;
            ASSERT_NEAR (evaluateCurve (morphed, x), expected, 0.0005f) << "at x " << x;
        }

        const VolumeEnvelope defaultEnvelope;

        for (const auto x : { 0.0f, 0.2f, 0.33f, 0.5f, 0.61f, 0.9f })
        {
            const auto expected = evaluateCurve (defaultEnvelope.points, x)
                                  + (evaluateCurve (to, x) - evaluateCurve (defaultEnvelope.points, x)) * position;
            EXPECT_NEAR (evaluateCurve (target.volume.points, x), expected, 0.0005f) << "envelope at x " << x;
        }
    }
}

TEST (PreparedSceneMorphTest, AStepKeepsAPointJustBeforeItsJumpInBothLists)
{
    const CurvePoints step { { 0.0f, 0.2f, 3, 0.0f }, { 0.5f, 0.8f, 0, 0.0f }, { 1.0f, 0.8f, 0, 0.0f } };
    const auto plan = planWith (zunorWorkspace, [&] (Scenes& s) {
        s.from.curve = step;
        s.to.curve = { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    });

    const auto& track = plan->curveTracks().front();
    ASSERT_EQ (track.kind, 0);
    ASSERT_EQ (track.fromPoints.size(), track.toPoints.size());

    // The extra point sits 0.000021 before the jump. The lookup below compares floats with ==, so
    // this has to be the very value the plan computes.
    const auto beforeJump = 0.5f - 0.000021f;
    const auto at = [&] (float x) {
        for (std::size_t i = 0; i < track.fromPoints.size(); ++i)
            if (track.fromPoints[i].x == x && track.toPoints[i].x == x)
                return static_cast<int> (i);

        return -1;
    };

    const auto before = at (beforeJump);
    const auto jump = at (0.5f);
    ASSERT_GE (before, 0);
    // As neighbours, the two points confine the jump to 0.000021 of x. Without the earlier one,
    // straight segments would climb from the previous point and turn the hold into a slope.
    ASSERT_EQ (jump, before + 1);
    EXPECT_FLOAT_EQ (track.fromPoints[(std::size_t) before].y, 0.2f);
    EXPECT_FLOAT_EQ (track.fromPoints[(std::size_t) jump].y, 0.8f);
    EXPECT_NEAR (track.toPoints[(std::size_t) before].y, beforeJump, 1.0e-6f);

    RenderSettings target;
    plan->apply (target, nullptr, 0.5f);
    // Just before the jump the blend is (0.2 + 0.49) / 2 = 0.345, and on it (0.8 + 0.5) / 2 =
    // 0.65.
    EXPECT_NEAR (evaluateCurve (target.curve, 0.49f), (0.2f + 0.49f) * 0.5f, 1.0e-5f);
    EXPECT_NEAR (evaluateCurve (target.curve, 0.5f), (0.8f + 0.5f) * 0.5f, 1.0e-5f);
}

TEST (PreparedSceneMorphTest, CurvesBeyondThePointBudgetLeaveNoPlan)
{
    // Evenly spaced points on a line: `count` positions and nothing to subdivide.
    const auto line = [] (int count) {
        CurvePoints points;

        for (int i = 0; i < count; ++i)
        {
            const auto x = static_cast<float> (i) / static_cast<float> (count - 1);
            points.push_back ({ x, x, 0, 0.0f });
        }

        return points;
    };

    // Few positions, but every segment is a full smooth swing.
    CurvePoints zigzag;

    // The 600 points fit the budget, but they leave only 424 for 599 curved segments; a single
    // extra point per segment would already make 1199.
    for (int i = 0; i < 600; ++i)
        zigzag.push_back ({ static_cast<float> (i) / 599.0f, static_cast<float> (i % 2), 1, 0.0f });

    const CurvePoints twoPoints { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };

    struct Case
    {
        const char* what;
        CurvePoints from;
        CurvePoints to;
        const char* message; // empty: the plan is built
    };

    // twoPoints has only the positions 0 and 1, which the line has too, so the line's own count
    // decides and 1024 is the last that fits. The identical pair shows that the limit holds even
    // for curves that need no resampling.
    const Case cases[] {
        { "1,024 distinct positions", line (1024), twoPoints, "" },
        { "1,025 distinct positions", line (1025), twoPoints, "The two scenes exceed the 1024-point morph curve budget." },
        { "1,025 identical positions", line (1025), line (1025), "The two scenes exceed the 1024-point morph curve budget." },
        { "too curved to resample", zigzag, twoPoints, "The curved scenes exceed the 1024-point morph budget." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Scenes scenes;
        scenes.from.layers[7].pulse.curve = c.from;
        scenes.to.layers[7].pulse.curve = c.to;

        // Starts as a failure, so the successful case proves that create sets it to ok.
        auto outcome = juce::Result::fail ("not set");
        // Called directly, since makePlan would turn the refusal into an exception. The tone
        // pointers may be null for this workspace.
        const auto plan = PreparedSceneMorph::create (scenes.from, scenes.to, zunorWorkspace, nullptr, nullptr, outcome);

        if (std::string (c.message).empty())
        {
            ASSERT_NE (plan, nullptr) << outcome.getErrorMessage();
            EXPECT_TRUE (outcome.wasOk());
        }
        else
        {
            EXPECT_EQ (plan, nullptr);
            EXPECT_EQ (outcome.getErrorMessage(), juce::String (c.message));
        }
    }
}

TEST (PreparedSceneMorphTest, DifferingLayersCrossOverInTurnInsideTheirWindows)
{
    auto plan = planWith (zunorWorkspace, [] (Scenes&) {});
    EXPECT_EQ (plan->layerWindowCount(), 0u);
    EXPECT_EQ (plan->layerWeight (0, 0.5f), 0.0f);

    // Three layers differ, so the way from 0 to 1 is cut into three windows of a third each, for
    // layers 1, 4 and 6 in turn. Layers that do not differ get -1 in the order.
    const std::array<bool, layerSlotCount> differs { false, true, false, false, true, false, true, false };
    EXPECT_EQ (plan->assignLayerWindows (differs), 3u);
    EXPECT_EQ (plan->layerWindowOrder(), (std::array<int, layerSlotCount> { -1, 0, -1, -1, 1, -1, 2, -1 }));

    struct Case
    {
        int layer;
        float position;
        float weight;
    };

    // A layer fades only between the 10% and 90% marks of its window. Layer 1 has 0 to 1/3, so it
    // starts at 1/30, is half over at 1/6 and done at 9/30. Layers 0 and 7 do not differ and stay
    // at 0, and so do the indices -1 and 8, which lie outside the slots.
    const Case cases[] {
        { 1, 0.0f, 0.0f },       { 1, 1.0f / 30.0f, 0.0f }, { 1, 1.0f / 6.0f, 0.5f },  { 1, 9.0f / 30.0f, 1.0f },
        { 1, 1.0f, 1.0f },       { 4, 0.5f, 0.5f },         { 4, 0.3f, 0.0f },         { 4, 0.7f, 1.0f },
        { 6, 5.0f / 6.0f, 0.5f }, { 6, 0.6f, 0.0f },        { 0, 0.5f, 0.0f },         { 7, 1.0f, 0.0f },
        { -1, 0.5f, 0.0f },      { 8, 0.5f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (plan->layerWeight (c.layer, c.position), c.weight, 1.0e-5f)
            << "layer " << c.layer << " at " << c.position;

    // A quarter into its window the weight follows the smoothstep, not a ramp.
    EXPECT_NEAR (plan->layerWeight (1, 1.0f / 6.0f - 0.4f / 6.0f), 0.15625f, 1.0e-5f);

    plan->assignLayerWindows ({});
    EXPECT_EQ (plan->layerWindowCount(), 0u);
    EXPECT_EQ (plan->layerWeight (1, 1.0f), 0.0f);
}

TEST (PreparedSceneMorphTest, ApplyIntoAReservedTargetNeitherAllocatesNorFreesNorLocks)
{
    const float positions[] { -1.0f, 0.0f, 0.25f, 0.4999f, 0.5f, 0.75f, 1.0f, 2.0f,
                              std::numeric_limits<float>::quiet_NaN() };

    for (const auto workspace : { zunorWorkspace, vedazarWorkspace })
    {
        const auto plan = makePlan (differingScenes (workspace), workspace);

        RenderSettings byPlan;
        byPlan.sceneMorph = distinctControls();
        plan->reserveTarget (byPlan);
        EXPECT_EQ (byPlan.sceneMorph.position, distinctControls().position);
        EXPECT_TRUE (byPlan.sceneMorph.enabled);

        RenderSettings byCapacity;
        reserveCurveCapacity (byCapacity);

        for (auto* target : { &byPlan, &byCapacity })
        {
            ShepardToneArray tones {};

            for (const auto position : positions)
            {
                SCOPED_TRACE (testing::Message() << "workspace " << workspace << ", position " << position
                                                 << (target == &byPlan ? ", reserved by the plan" : ", reserved in full"));
                std::size_t allocations = 0;
                std::size_t frees = 0;
                std::size_t locks = 0;

                {
                    // The counts are copied out while the counters live, and the expectations stay
                    // outside the block, because GoogleTest's own messages may allocate or lock
                    // and would be counted too.
                    test::LockCounter lockCounter;
                    test::AllocationCounter allocationCounter;
                    plan->apply (*target, &tones, position);
                    allocations = allocationCounter.allocations();
                    frees = allocationCounter.frees();
                    locks = lockCounter.locks();
                }

                EXPECT_EQ (allocations, 0u);
                EXPECT_EQ (frees, 0u);
                EXPECT_EQ (locks, 0u);
            }
        }

        EXPECT_EQ (byPlan.sceneMorph.slewMs, distinctControls().slewMs);
    }
}
} // namespace zunor
