/*
 * Checks ShepardVoice against values worked out by hand: a test prepares a voice, sets its tone,
 * pitch or forcedPosition, steps it a sample at a time and reads the output pair or the voice's
 * live fields. Sixteen components sit an octave apart on a circle of 16 octaves, component k at 2
 * x 2^(k + position) Hz before pitch, and many expected numbers follow from that. A negative
 * forcedPosition lets the position run by itself. setTone glides to a new tone, while reset takes
 * it at once. Further tests cover swapped state, rate changes, allocation and hostile input.
 */
#include "engine/vedazar/ShepardVoice.h"

#include "settings/Curves.h"
#include "support/AllocationCounter.h"
#include "ShepardVoiceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace zunor
{
using namespace voiceTest;

// The position comes to about 0.781, which puts component 7 on 440 Hz, the default centre, so its
// offset is 0 and its window is at its peak of 1.
TEST (ShepardVoice, LoudestComponentSitsAtTheCentre)
{
    auto voice = preparedVoice();
    // Place a component exactly on 440 Hz: 2 x 2^x = 440.
    voice->forcedPosition = std::log2 (220.0) - 7.0;
    step (*voice);

    const auto& components = voice->components;
    const auto loudest = std::max_element (components.begin(), components.end(),
                                           [] (const auto& a, const auto& b) { return a.envelope < b.envelope; });
    EXPECT_NEAR (loudest->frequency, 440.0f, 1.0e-3f);
    EXPECT_NEAR (loudest->octaveOffset, 0.0f, 1.0e-5f);
    EXPECT_NEAR (loudest->envelope, 1.0f, 1.0e-6f);

    int silent = 0;

    for (const auto& c : components)
    {
        // Half of the default 7 octave window. The window is closed at its edge, so silence there
        // is exactly 0 and not merely small.
        if (std::abs (c.octaveOffset) >= 3.5f)
        {
            EXPECT_EQ (c.envelope, 0.0f) << c.octaveOffset;
            EXPECT_EQ (c.left, 0.0f);
            EXPECT_EQ (c.right, 0.0f);
            ++silent;
        }
        else
        {
            EXPECT_GT (c.envelope, 0.0f) << c.octaveOffset;
        }
    }

    // Component k sits k - 7 octaves from the centre, so 0 to 3 and 11 to 15 fall outside: four
    // below and five above.
    EXPECT_EQ (silent, 9);
}

TEST (ShepardVoice, ComponentsSitOneOctaveApartAndFollowThePitch)
{
    auto plain = preparedVoice();
    auto raised = std::make_unique<ShepardVoice>();
    raised->prepare (rate);
    // The last argument is the starting pitch in semitones. Twelve of them double the frequencies
    // on the very first sample, so a reset takes the pitch without a glide.
    raised->reset ({}, 7419u, 12.0f);
    plain->forcedPosition = raised->forcedPosition = 0.3;
    step (*plain);
    step (*raised);

    for (size_t k = 0; k < 16; ++k)
    {
        const auto x = static_cast<double> (k) + 0.3;
        // The tolerance grows with the frequency, since float rounding does too.
        EXPECT_NEAR (plain->components[k].frequency, 2.0 * std::exp2 (x), 1.0e-3 * std::exp2 (x)) << k;
        EXPECT_NEAR (raised->components[k].frequency, 2.0 * plain->components[k].frequency, 2.0e-3 * std::exp2 (x)) << k;
    }
}

TEST (ShepardVoice, NarrowRangeSilencesMore)
{
    ShepardSettings narrow;
    narrow.range = 3.0f;
    auto voice = preparedVoice (narrow);
    voice->forcedPosition = 0.5;
    step (*voice);

    // The window reaches 1.5 octaves either side of 440 Hz. At position 0.5 components 6, 7 and 8
    // sit at about -1.28, -0.28 and 0.72 and sound; component 9, at 1.72, is already out.
    for (const auto& c : voice->components)
        if (std::abs (c.octaveOffset) >= 1.5f)
            EXPECT_EQ (c.left + c.right, 0.0f);
        else
            EXPECT_GT (c.envelope, 0.0f);
}

TEST (ShepardVoice, PositionAdvancesOneOctavePerCycleInEitherDirection)
{
    struct Case
    {
        // Seconds per octave, so speed times the rate is the number of samples in one octave of
        // travel.
        float speed;
        float direction;
        double expected;
    };

    // The falling case starts at 0 and ends an octave lower, which on the circle is 15.
    for (const auto& c : { Case { 0.5f, 1.0f, 1.0 }, Case { 2.0f, 1.0f, 1.0 }, Case { 0.5f, -1.0f, 15.0 } })
    {
        ShepardSettings tone;
        tone.speed = c.speed;
        tone.direction = c.direction;
        auto voice = preparedVoice (tone);
        const auto samples = static_cast<int> (c.speed * rate);

        step (*voice);

        if (c.direction < 0.0f)
            EXPECT_GT (voice->position, 15.99) << "a fall wraps from 0 to just under 16";
        else
            EXPECT_LT (voice->position, 0.01);

        // Counts from 1 because the step that checked the starting direction was the first sample.
        for (int i = 1; i < samples; ++i)
            step (*voice);

        EXPECT_NEAR (voice->position, c.expected, 1.0e-6) << c.speed << " " << c.direction;
        EXPECT_EQ (voice->liveDirection, c.direction);
        EXPECT_EQ (voice->liveSecondsPerOctave, c.speed);
        EXPECT_NEAR (voice->getTimeSeconds(), c.speed, 1.0e-6);
    }

    // The default tone: one octave every 8 seconds, at any rate.
    ShepardVoice voice8k;
    // Prepared without a reset, so it plays the default tone from position 0: 64000 steps of
    // 1/64000 octave.
    voice8k.prepare (8000.0);
    auto* voice = &voice8k;

    for (int i = 0; i < 8 * 8000; ++i)
        step (*voice);

    EXPECT_NEAR (voice->position, 1.0, 1.0e-6);
}

// With a driven position the direction and speed are derived from the move since the last sample,
// taken the shorter way round the circle.
TEST (ShepardVoice, ForcedWrapsReportTheLiveDirection)
{
    auto voice = preparedVoice();

    // There is no earlier forced position to measure a move from, so direction and speed both read
    // 0. The phase is the fraction of the position within its octave.
    voice->forcedPosition = 15.9;
    step (*voice);
    EXPECT_EQ (voice->liveDirection, 0.0f) << "no travel on the first sample";
    EXPECT_EQ (voice->liveSecondsPerOctave, 0.0f);
    EXPECT_NEAR (voice->livePhase, 0.9f, 1.0e-6f);

    voice->forcedPosition = 0.1;
    step (*voice);
    // From 15.9 to 0.1 is 0.2 up across the wrap, not 15.8 down. That is 0.2 octaves in one
    // sample, or 0.2 x rate per second, and its inverse is the seconds per octave.
    EXPECT_EQ (voice->liveDirection, 1.0f);
    EXPECT_NEAR (voice->liveSecondsPerOctave, 1.0 / (0.2 * rate), 1.0e-9);
    EXPECT_NEAR (voice->position, 0.1, 1.0e-12);

    voice->forcedPosition = 15.95;
    step (*voice);
    // From 0.1 to 15.95 the shorter way is 0.15 down.
    EXPECT_EQ (voice->liveDirection, -1.0f);
    EXPECT_NEAR (voice->liveSecondsPerOctave, 1.0 / (0.15 * rate), 1.0e-9);

    // The forced position is unchanged, so nothing moved. The speed reads 0 here as a marker for
    // no travel, not as a real number of seconds per octave.
    step (*voice);
    EXPECT_EQ (voice->liveDirection, 0.0f) << "standing still";
    EXPECT_EQ (voice->liveSecondsPerOctave, 0.0f);

    // Back to free running: the tone's own direction and speed.
    voice->forcedPosition = -1.0;
    step (*voice);
    EXPECT_EQ (voice->liveDirection, 1.0f);
    EXPECT_EQ (voice->liveSecondsPerOctave, 8.0f);
    // Free running carries on from the last forced place, a little above 15.95, instead of
    // returning to where the voice was before it was driven.
    EXPECT_GT (voice->position, 15.95);
}

TEST (ShepardVoice, FadesInAfterResetAndOutAfterTheTail)
{
    auto voice = preparedVoice (toneWith (1));

    // The fade is linear and counts the sample just played: after i samples it stands at i /
    // fadeSamples.
    for (int i = 1; i <= fadeSamples; ++i)
    {
        step (*voice);
        ASSERT_NEAR (voice->getFade(), static_cast<float> (i) / fadeSamples, 1.0e-4f) << i;
    }

    // Two samples past the ramp, so the fade can be compared with 1 exactly.
    peakOver (*voice, 2);
    EXPECT_EQ (voice->getFade(), 1.0f);
    const auto fullPeak = peakOver (*voice, 4800);

    // The first millisecond is far quieter than the settled tone.
    voice->reset (toneWith (1), 7419u, 0.0f);
    EXPECT_LT (peakOver (*voice, 48), 0.1 * fullPeak);
    EXPECT_GT (fullPeak, 0.01);

    peakOver (*voice, 4800);
    voice->beginTail();
    // The second call must do no harm: the release still ends within one fade.
    voice->beginTail();
    EXPECT_TRUE (voice->isReleasing());
    peakOver (*voice, fadeSamples + 2);
    EXPECT_EQ (voice->getFade(), 0.0f);
    // Exactly 0, so a released voice leaves no residue in a mix.
    EXPECT_EQ (peakOver (*voice, 4800), 0.0) << "silent after the release";

    // A reset also clears the release, so the same voice can be played again.
    voice->reset (toneWith (1), 7419u, 0.0f);
    EXPECT_FALSE (voice->isReleasing());
    EXPECT_GT (peakOver (*voice, 4800), 0.01);
}

TEST (ShepardVoice, ToneChangesGlideButTimbreSwitchesAtOnce)
{
    auto voice = preparedVoice();
    step (*voice);
    EXPECT_EQ (voice->liveCentre, 440.0f);

    auto tone = toneWith (3);
    tone.centre = 880.0f;
    voice->setTone (tone);
    // The target holds the new timbre straight away, while liveCentre shows the gliding value.
    EXPECT_EQ (voice->getToneTarget().timbre, 3);

    step (*voice);
    EXPECT_GT (voice->liveCentre, 440.0f);
    // One sample covers less than 20 Hz of the 440 Hz move, so the centre didn't jump.
    EXPECT_LT (voice->liveCentre, 460.0f);

    for (int i = 0; i < static_cast<int> (0.5 * rate); ++i)
        step (*voice);

    EXPECT_NEAR (voice->liveCentre, 880.0f, 0.1f); // a float glide settles within a few ulps

    // Out-of-range slots are clamped on the way in.
    tone.centre = 5000.0f;
    // A direction of 0 would stand still; it is taken as 1, a rise.
    tone.direction = 0.0f;
    tone.timbre = 12;
    voice->setTone (tone);
    EXPECT_EQ (voice->getToneTarget().centre, 1760.0f);
    EXPECT_EQ (voice->getToneTarget().direction, 1.0f);
    EXPECT_EQ (voice->getToneTarget().timbre, 9);

    // A reset takes the tone at once, without glide.
    voice->reset (tone, 7419u, 0.0f);
    step (*voice);
    EXPECT_EQ (voice->liveCentre, 1760.0f);
}

TEST (ShepardVoice, PrepareClampsTheRate)
{
    ShepardVoice voice;
    voice.prepare (1.0e6);
    EXPECT_EQ (voice.getSampleRate(), 192000.0);
    voice.prepare (1000.0);
    EXPECT_EQ (voice.getSampleRate(), 8000.0);
    // NaN compares false with both limits, so a plain clamp would let it through; it gets 48 kHz
    // instead.
    voice.prepare (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (voice.getSampleRate(), 48000.0);
}

TEST (ShepardVoice, SameSeedIsBitIdenticalAndSeedsDiffer)
{
    for (int timbre : { 0, 4, 6, 9 })
    {
        auto a = preparedVoice (toneWith (timbre), 1234u);
        auto b = preparedVoice (toneWith (timbre), 1234u);
        auto c = preparedVoice (toneWith (timbre), 99u);
        bool anyDifferent = false;

        for (int i = 0; i < 2000; ++i)
        {
            const auto oa = step (*a);
            const auto ob = step (*b);
            const auto oc = step (*c);
            // Exact equality: whatever is random in a voice must come from the seed alone.
            // Different seeds need to differ somewhere in the 2000 samples, not on each one.
            ASSERT_EQ (oa, ob) << timbre << " sample " << i;
            anyDifferent = anyDifferent || oa != oc;
        }

        EXPECT_TRUE (anyDifferent) << timbre;
    }
}

TEST (ShepardVoice, SwapStateCarriesThePerformance)
{
    const auto texture = noiseTexture (false);
    ASSERT_NE (texture, nullptr);

    auto reference = preparedVoice (toneWith (2), 55u);
    auto a = preparedVoice (toneWith (2), 55u);
    auto b = preparedVoice (toneWith (7), 66u);

    for (int i = 0; i < 3000; ++i)
    {
        step (*reference, texture.get());
        step (*a, texture.get());
        // b plays another timbre, seed and source, so leftovers of its own state would be heard
        // after the swap.
        step (*b);
    }

    a->swapState (*b);

    // b now plays what a played, sample for sample.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ (step (*b, texture.get()), step (*reference, texture.get())) << i;

    EXPECT_EQ (b->getToneTarget().timbre, 2);
    EXPECT_EQ (a->getToneTarget().timbre, 7);
}

TEST (ShepardVoice, LayerPitchMovesTheComponents)
{
    RenderSettings sound;
    auto layer = sound.layers.front();
    layer.octave = 1;
    layer.pitch = 0.0f;
    layer.pitchRiseLinked = false;
    layer.pitchRise = 0.0f;

    auto voice = preparedVoice();
    voice->forcedPosition = 0.0;

    // Half a second lets the pitch glide settle before it is read.
    for (int i = 0; i < static_cast<int> (0.5 * rate); ++i)
        step (*voice, nullptr, &layer, &sound, 0.5f);

    EXPECT_NEAR (voice->livePitch, 12.0f, 1.0e-3f);
    // At position 0 component 5 is at 2 x 2^5 = 64 Hz, and the layer's octave doubles it to 128.
    EXPECT_NEAR (voice->components[5].frequency, 2.0f * 32.0f * 2.0f, 0.05f);
}

TEST (ShepardVoice, LayerPitchFollowsItsCurveWhereverTheCycleJumps)
{
    RenderSettings sound;
    auto layer = sound.layers.front();
    layer.octave = 0;
    layer.pitch = 0.0f;
    layer.pitchRiseLinked = false;
    // The curve's value is multiplied by this rise: where shaped reaches 1, at 0.3, the pitch
    // stands 12 semitones up, and at 0.6, where it is 0.25, 3 semitones.
    layer.pitchRise = 12.0f;
    layer.pitchCurve.linked = false;
    const CurvePoints shaped { { 0.0f, 0.0f, 0, 0.0f }, { 0.3f, 1.0f, 1, 0.0f }, { 0.6f, 0.25f, 2, 0.5f },
                               { 1.0f, 0.75f, 0, 0.0f } };
    const CurvePoints other { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 0.0f, 0, 0.0f } };

    auto voice = preparedVoice();

    // Each position is held until the pitch glide settles; the jumps go
    // back and forth across segments, and the curve itself is replaced.
    struct Visit
    {
        float cycle;
        bool otherCurve;
    };

    // The first visits go forward over a whole segment, then back one segment at a time. The pair
    // at 0.45, and the last pair at 0.8, keep the cycle and replace the curve, so a voice that
    // remembered a segment or value by cycle position alone would fail there.
    const std::vector<Visit> visits { { 0.1f, false }, { 0.9f, false }, { 0.45f, false }, { 0.05f, false },
                                      { 0.45f, false }, { 0.45f, true },  { 0.8f, true },   { 0.8f, false } };

    for (const auto& visit : visits)
    {
        layer.pitchCurve.curve = visit.otherCurve ? other : shaped;

        for (int i = 0; i < static_cast<int> (0.5 * rate); ++i)
            step (*voice, nullptr, &layer, &sound, visit.cycle);

        EXPECT_NEAR (voice->livePitch, 12.0f * evaluateCurve (layer.pitchCurve.curve, visit.cycle), 1.0e-3f)
            << visit.cycle << " " << visit.otherCurve;
    }
}

TEST (ShepardVoice, TravelTimeAndFadeFollowARateOrToneChange)
{
    // A voice that played at one rate and is prepared again at another
    // travels, ages and fades in at the new one.
    struct Case
    {
        double first;
        double second;
    };

    for (const auto& c : { Case { 48000.0, 96000.0 }, Case { 96000.0, 8000.0 }, Case { 44100.0, 192000.0 } })
    {
        ShepardVoice voice;
        voice.prepare (c.first);

        // Moves the fade, the time and the position well off their starting values, so the checks
        // below hold only if the second prepare starts them afresh.
        for (int i = 0; i < 2000; ++i)
            step (voice);

        voice.prepare (c.second);
        // Half of the 18 ms fade, counted at the new rate: 72 samples at 8 kHz. A fade still
        // counted at the old rate would miss 0.5.
        const auto halfFade = static_cast<int> (0.009 * c.second);

        for (int i = 0; i < halfFade; ++i)
            step (voice);

        EXPECT_NEAR (voice.getFade(), 0.5f, 2.0e-3f) << c.second;
        EXPECT_NEAR (voice.getTimeSeconds(), 0.009, 1.0e-4) << c.second;
        // Default speed, 8 seconds per octave: 9 ms of travel is 0.001125 octaves.
        EXPECT_NEAR (voice.position, 0.009 / 8.0, 1.0e-5) << c.second;
    }

    // Through a change of speed and direction (and the glide to it), each
    // sample's step is the direction over the seconds per octave of the tone
    // that sample played.
    auto voice = preparedVoice();

    for (int i = 0; i < 1000; ++i)
        step (*voice);

    ShepardSettings tone;
    tone.speed = 0.5f;
    tone.direction = -1.0f;
    voice->setTone (tone);

    for (int i = 0; i < static_cast<int> (0.3 * rate); ++i)
    {
        const auto before = voice->position;
        step (*voice);
        // The remainder folds the difference into -8 to 8. The voice turns round soon after its
        // start and falls through 0 to just under 16, where a plain subtraction would give almost
        // +16 for a tiny downward step.
        const auto travelled = std::remainder (voice->position - before, 16.0);
        // Read after the step, because the live values are those that this sample played; they are
        // still gliding, so the values from before would give a slightly different step.
        const auto expected = static_cast<double> (voice->liveDirection)
                              / (static_cast<double> (voice->liveSecondsPerOctave) * rate);
        ASSERT_NEAR (travelled, expected, 1.0e-12) << i;
    }

    EXPECT_NEAR (voice->liveDirection, -1.0f, 1.0e-3f);
    EXPECT_NEAR (voice->liveSecondsPerOctave, 0.5f, 1.0e-3f);
}

// Anything showing the components relies on this: their left and right values must be the parts of
// the real output, with fade and level already in them.
TEST (ShepardVoice, ComponentViewsAddUpToTheOutput)
{
    const auto texture = noiseTexture (true);
    ASSERT_NE (texture, nullptr);

    struct Case
    {
        int timbre;
        bool textured;
        bool spectral;
    };

    // The additive timbres first, then the same texture through the granular and the spectral
    // path.
    for (const auto& c : { Case { 1, false, false }, Case { 0, false, false }, Case { 8, false, false },
                           Case { 9, false, false }, Case { 0, true, false }, Case { 0, true, true } })
    {
        auto voice = preparedVoice (toneWith (c.timbre), 321u);
        const auto* t = c.textured ? texture.get() : nullptr;

        for (int i = 0; i < 3000; ++i)
        {
            std::pair<float, float> out;
            voice->renderSample (out, t, nullptr, nullptr, 0.0f, c.spectral);

            // The views carry the voice gain: they sum to the output.
            double left = 0.0;
            double right = 0.0;

            for (const auto& view : voice->components)
            {
                left += view.left;
                right += view.right;

                // A component below the threshold must contribute exactly nothing, which is
                // stricter than the sum below can tell.
                if (view.envelope <= 1.0e-6f)
                    ASSERT_EQ (view.left + view.right, 0.0f) << c.timbre << " " << i;
            }

            // The relative part allows for sixteen floats being added in another order; the
            // absolute part keeps the limit usable near silence.
            ASSERT_NEAR (left, out.first, 1.0e-6 + 1.0e-5 * std::abs (out.first)) << c.timbre << " " << i;
            ASSERT_NEAR (right, out.second, 1.0e-6 + 1.0e-5 * std::abs (out.second)) << c.timbre << " " << i;
        }
    }
}

TEST (ShepardVoice, AdditiveHarmonicsAboveTheBandAreLeftOut)
{
    // Component 12 sits near 14.4 kHz, 0.3 of the rate: its second harmonic
    // lies above the band where harmonics fade out, so a saw plays there
    // exactly the pure fundamental; component 9, near 1.8 kHz, keeps all of
    // its overtones.
    ShepardSettings saw;
    saw.timbre = 1;
    saw.centre = 1760.0f;
    // The window reaches 4.5 octaves from the centre, so component 12, about 3.03 octaves above
    // 1760 Hz, is well inside it and audible.
    saw.range = 9.0f;
    ShepardSettings pure = saw;
    pure.timbre = 0;
    pure.harmonics = 0.0f;

    auto a = preparedVoice (saw);
    auto b = preparedVoice (pure);
    // Component 12 lands on 2 x 7200 = 14400 Hz, and component 9, three octaves lower, on 1800 Hz.
    // Holding the position keeps both there for the whole run.
    a->forcedPosition = b->forcedPosition = std::log2 (7200.0) - 12.0;
    bool overtonesHeard = false;

    for (int i = 0; i < 2000; ++i)
    {
        step (*a);
        step (*b);
        ASSERT_NEAR (a->components[12].frequency, 14400.0f, 1.0f);
        ASSERT_GT (a->components[12].envelope, 0.1f);
        // Exact equality works because both voices share a seed and a position, so their
        // fundamentals are the same numbers; a trace of an overtone would break it.
        ASSERT_EQ (a->components[12].left, b->components[12].left) << i;
        ASSERT_EQ (a->components[12].right, b->components[12].right) << i;
        overtonesHeard = overtonesHeard || a->components[9].left != b->components[9].left;
    }

    EXPECT_TRUE (overtonesHeard);
}

TEST (ShepardVoice, RenderingAllocatesNothing)
{
    const auto texture = noiseTexture (true);
    ASSERT_NE (texture, nullptr);
    RenderSettings sound;
    auto layer = sound.layers.front();
    layer.reverse = true;
    layer.trimStart = 0.2f;
    layer.trimEnd = 0.7f;

    auto voice = preparedVoice();
    auto other = preparedVoice (toneWith (8));

    // Created after the textures and voices, whose setup may allocate. From here on tone changes,
    // resets, the swap and the tail are counted along with the rendering.
    test::AllocationCounter counter;

    for (int timbre = 0; timbre <= 9; ++timbre)
    {
        voice->setTone (toneWith (timbre));

        for (int i = 0; i < 600; ++i)
        {
            // Going back and forth between no texture and a texture on successive samples makes
            // the voice change its path 1200 times per timbre, and none of those changes may touch
            // the heap.
            step (*voice, nullptr, &layer, &sound, 0.2f);
            step (*voice, texture.get(), &layer, &sound, 0.2f, timbre % 2 == 0);
        }

        voice->reset (toneWith (timbre), static_cast<std::uint32_t> (timbre), 3.0f);
    }

    voice->forcedPosition = 3.5;
    step (*voice);
    voice->swapState (*other);
    voice->beginTail();
    step (*voice, texture.get());

    EXPECT_EQ (counter.allocations(), 0u);
}

// Feeds NaN, infinities and far out-of-range values through the sound, the layer, the tone, the
// pitch and the position, for every timbre. One NaN that got into a stored state would stay there,
// so the voice is stepped on long after the bad value arrived.
TEST (ShepardVoice, OutputStaysFiniteForHostileInput)
{
    const auto texture = noiseTexture (true);
    ASSERT_NE (texture, nullptr);
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    RenderSettings sound;
    sound.pitch = inf;
    sound.grain = nan;
    sound.density = inf;
    auto layer = sound.layers.front();
    layer.pitch = nan;
    layer.trimStart = nan;
    layer.trimEnd = inf;
    layer.grainSizeMs = 1.0e9f;

    ShepardSettings wild;
    wild.speed = nan;
    wild.centre = inf;
    wild.range = -4.0f;
    wild.harmonics = 7.0f;
    wild.harmonicTilt = nan;
    wild.oddEven = 40.0f;
    wild.spread = -inf;
    // A period of 0 would divide by zero if it were used as given.
    wild.motionPeriod = 0.0f;

    for (int timbre = 0; timbre <= 9; ++timbre)
    {
        wild.timbre = timbre;
        auto voice = preparedVoice (wild);
        voice->pitchTarget = 96.0f;

        for (int i = 0; i < 2400; ++i)
        {
            // Samples 0, 700, 1400 and 2100 get an infinite position; the rest run freely, so the
            // position has to recover from it each time.
            voice->forcedPosition = i % 700 == 0 ? std::numeric_limits<double>::infinity() : -1.0;
            // Every third sample has a texture, so the hostile grain and trim settings meet
            // constant changes of source.
            const auto* t = i % 3 == 0 ? texture.get() : nullptr;
            const auto a = step (*voice, t, &layer, &sound, static_cast<float> (i % 11) / 10.0f, true);
            ASSERT_TRUE (std::isfinite (a.first) && std::isfinite (a.second)) << timbre << " " << i;
        }

        // The second round tests reset itself, with a NaN pitch and a seed of 0, followed by an
        // extreme downward pitch without layer or texture.
        voice->reset (wild, 0u, nan);
        voice->pitchTarget = -96.0f;

        for (int i = 0; i < 2400; ++i)
        {
            const auto a = step (*voice);
            ASSERT_TRUE (std::isfinite (a.first) && std::isfinite (a.second)) << timbre << " " << i;
            // Finite isn't enough: a runaway level would still be finite for a while, so the level
            // is bounded too.
            ASSERT_LT (std::abs (a.first), 4.0f);
        }
    }
}
} // namespace zunor
