/*
 * Plays ShepardVoice and its harmonic kernels along two routes with the same input and checks that
 * the results match. The first test renders a list of cases with the wide passes on, then off. The
 * last drives one voice frame by frame and a twin in runs, comparing state after each run and
 * sound at the end. The middle test measures the sum kernel itself against std::sin. The kernel
 * switches are free functions, not voice settings, so a choice outlives the voice it was made for:
 * cases set them before building their voices, and guard objects put them back when a test ends.
 */
#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/VoiceKernels.h"

#include "support/SameBits.h"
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

// The voice's forms agree: the AVX2 passes with the baseline, runs with
// samples, and the harmonic phasors with the true sines.
namespace zunor
{
using namespace voiceTest;

TEST (ShepardVoice, WidePassesGiveTheBaselineBits)
{
    // The call both selects the wide passes and reports whether they can be had; without them
    // there is no second form to compare.
    if (! selectWideVoicePasses (true))
        GTEST_SKIP() << "no AVX2 here";

    // The last render of each case leaves the baseline selected, and a failed ASSERT returns
    // early, so the defaults come back through a destructor, which runs on either way out.
    struct DefaultForms
    {
        ~DefaultForms()
        {
            selectWideVoicePasses (true);
            selectPerSampleGains (false);
        }
    } restoreForms;

    const auto texture = noiseTexture (true);
    ASSERT_NE (texture, nullptr);
    RenderSettings sound;
    // This is a copy, so the changes below do not reach the layer held in sound; the voice gets
    // both.
    auto layer = sound.layers.front();
    layer.pitchRiseLinked = false;
    layer.pitchRise = 7.0f;

    // Additive, partial and textured voices; a high pitch puts the top
    // harmonics in the band where they fade out and steps whole cycles.
    // Runs hold back their additive frames and finish them in batches.
    struct Case
    {
        int timbre;
        bool textured;
        bool spectral;
        float pitch;
        bool runs = false;
        bool perSampleGains = false;
    };

    const std::vector<Case> cases { { 0, false, false, 0.0f },  { 1, false, false, 0.0f },
                                    { 5, false, false, 70.0f }, { 2, false, false, -30.0f },
                                    { 7, false, false, 0.0f },  { 9, false, false, 40.0f },
                                    { 0, true, false, 0.0f },   { 3, true, true, 12.0f },
                                    { 1, false, false, 0.0f, true }, { 5, false, false, 70.0f, true },
                                    { 2, false, false, -30.0f, true, true } };

    constexpr int frames = 4000;
    constexpr int runLength = 45;

    // Gathers in one vector all that a case produces. Each call builds a new voice from the same
    // tone and the same 77u, so nothing carries over from the render before and a difference can
    // only come from the selected passes.
    const auto render = [&] (const Case& c, bool wide)
    {
        selectWideVoicePasses (wide);
        selectPerSampleGains (c.perSampleGains);
        ShepardSettings tone;
        tone.timbre = c.timbre;
        tone.range = 9.0f;
        tone.motion = 0.8f;
        tone.speed = 0.5f;
        auto voice = preparedVoice (tone, 77u);

        // At 8 kHz the tone settles within the frames played, and the runs
        // then hold their frames back.
        if (c.runs)
        {
            // The new rate comes first and the reset after it, so the voice starts afresh at 8 kHz
            // with the tone it was built with.
            voice->prepare (8000.0);
            voice->reset (tone, 77u, 0.0f);
        }

        voice->pitchTarget = c.pitch;
        std::vector<float> heard;

        // Forced stretches, wraps included, between free-running ones.
        const auto forcedAt = [] (int i) { return (i / 500) % 2 == 1 ? std::fmod (15.5 + 0.003 * i, 16.0) : -1.0; };
        const auto cycleAt = [] (int i) { return static_cast<float> (i % 1000) / 1000.0f; };
        // The component views go into the compared vector too, so a difference in them fails the
        // test even where the sound agrees.
        const auto hearViews = [&]
        {
            for (const auto& view : voice->components)
                heard.insert (heard.end(), { view.octaveOffset, view.frequency, view.envelope, view.left, view.right });
        };

        // The conditions on c.runs let just one of the two loops play: this one renders single
        // frames and reads the views after each.
        for (int i = 0; i < frames && ! c.runs; ++i)
        {
            voice->forcedPosition = forcedAt (i);
            std::pair<float, float> out;
            voice->renderSample (out, c.textured ? texture.get() : nullptr, &layer, &sound, cycleAt (i), c.spectral);
            heard.push_back (out.first);
            heard.push_back (out.second);
            hearViews();
        }

        // Runs have a fixed length that does not divide 4000, so the last one starts at frame 3960
        // and plays on to 4004. Both renders do the same, so their vectors keep equal lengths. The
        // views are read once per run here.
        for (int done = 0; done < frames && c.runs; done += runLength)
        {
            std::array<std::array<float, 2>, runLength> outputs;
            std::array<float, runLength> cycles;
            std::array<float, runLength> pitches;
            std::array<double, runLength> forced;

            for (int k = 0; k < runLength; ++k)
            {
                cycles[static_cast<std::size_t> (k)] = cycleAt (done + k);
                pitches[static_cast<std::size_t> (k)] = c.pitch;
                forced[static_cast<std::size_t> (k)] = forcedAt (done + k);
            }

            voice->renderRun (outputs.data(), runLength, c.textured ? texture.get() : nullptr, &layer, &sound,
                              cycles.data(), pitches.data(), forced.data(), c.spectral);

            for (const auto& out : outputs)
                heard.insert (heard.end(), out.begin(), out.end());

            hearViews();
        }

        return heard;
    };

    for (const auto& c : cases)
    {
        const auto wide = render (c, true);
        const auto baseline = render (c, false);
        // The ASSERT ends the test at the first case that differs; the message then tells which
        // one it was.
        ASSERT_TRUE (test::sameBits (wide, baseline))
            << "timbre " << c.timbre << " textured " << c.textured << (c.runs ? " in runs" : "")
            << (c.perSampleGains ? " with gains per sample" : "");
    }
}


TEST (ShepardVoice, PhasorHarmonicsAreTheTrueSinesAndFadeOutOverTheBand)
{
    // Quarter-turn edges and their neighbours, where the reduction changes
    // quadrant, then spread phases; every harmonic alone.
    std::vector<double> phases { 0.0, 1.0e-12, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 0.9999999999, -0.3, 3.7 };

    // nextafter gives the closest doubles below and above each edge, so both sides of a quadrant
    // change are tried.
    for (const auto edge : { 0.125, 0.25, 0.5, 0.75 })
        phases.insert (phases.end(), { std::nextafter (edge, 0.0), std::nextafter (edge, 1.0) });

    // Twenty phases are in the list by now. The loop adds at least 40 more and then goes on until
    // the count is a whole multiple of harmonicSumLanes.
    for (int i = 0; phases.size() % voice::harmonicSumLanes != 0 || i < 40; ++i)
        phases.push_back (std::fmod (0.7548776662466927 * (i + 1), 1.0));

    // The fading band ends at 0.46 * 48000 = 22080 Hz and is 2880 Hz wide, so it begins at 19200
    // Hz.
    constexpr double rateTop = 0.46 * 48000.0;
    constexpr double rateSpan = 0.06 * 48000.0;
    // At frequency 0 each harmonic lies at 0 Hz, far below the band, so the limit takes nothing
    // off and the sums can be held against plain sines.
    const std::vector<double> silentFrequency (phases.size(), 0.0);
    std::vector<float> sums (phases.size());

    for (int h = 1; h <= shepardHarmonicCount; ++h)
    {
        // A new set each time, with a count of 1, keeps the other harmonics out of the sum;
        // amplitude and weight of 1 leave the sine unscaled.
        voice::HarmonicSet set;
        set.number[0] = h;
        set.amplitude[0] = 1.0f;
        set.weight[0] = 1.0f;
        set.count = 1;
        voice::harmonicSumsBaseline (sums.data(), phases.data(), silentFrequency.data(), phases.size(), set, rateTop,
                                     rateSpan);

        // Phases count whole turns and acos(-1.0) is pi. Harmonic 3 at phase 0.25, for instance,
        // must give sin(1.5 pi) = -1.
        for (std::size_t i = 0; i < phases.size(); ++i)
            ASSERT_NEAR (sums[i], std::sin (2.0 * std::acos (-1.0) * h * phases[i]), 1.0e-6)
                << "harmonic " << h << " phase " << phases[i];
    }

    // Harmonics 1-3 of a component whose third lies in the fading band and
    // one whose second lies past it; phases that are not finite play as 0.
    voice::HarmonicSet set;
    set.count = 3;

    for (std::size_t m = 0; m < set.count; ++m)
    {
        set.number[m] = static_cast<double> (m + 1);
        // Amplitude and weight multiply to 1, so the expected sums below need no factor besides
        // the band limit.
        set.amplitude[m] = 0.5f;
        set.weight[m] = 2.0f;
    }

    std::vector<double> phase (voice::harmonicSumLanes, 0.1);
    std::vector<double> frequency (voice::harmonicSumLanes, 6600.0);
    // The second harmonic falls at 24000 Hz, above the band's end at 22080, and the third higher
    // still. The first, at 12000 Hz, is below the band and sounds in full.
    frequency[1] = 12000.0;
    phase[2] = std::numeric_limits<double>::quiet_NaN();
    phase[3] = std::numeric_limits<double>::infinity();
    // This value is finite, but a double of that size is a whole number, so it has no fraction of
    // a turn and its sines are 0 as well.
    phase[4] = 1.0e300;
    std::vector<float> wide (phase.size());
    voice::harmonicSumsBaseline (sums.data(), phase.data(), frequency.data(), phase.size(), set, rateTop, rateSpan);

    const auto sine = [] (double cycles) { return std::sin (2.0 * std::acos (-1.0) * cycles); };
    // The third harmonic lies at 19800 Hz, so its gain is (22080 - 19800) / 2880, about 0.79. The
    // second, at 13200 Hz, is still at full level.
    const auto thirdLimit = (rateTop - 3.0 * 6600.0) / rateSpan;
    EXPECT_NEAR (sums[0], sine (0.1) + sine (0.2) + thirdLimit * sine (0.3), 3.0e-6);
    EXPECT_NEAR (sums[1], sine (0.1), 1.0e-6);

    for (std::size_t l = 2; l < 5; ++l)
        EXPECT_EQ (sums[l], 0.0f) << "lane " << l;

    // The wide kernel is called by name, so the selection serves here to find out whether it can
    // run; if not, the test ends with the baseline checks.
    if (selectWideVoicePasses (true))
    {
        voice::harmonicSumsWide (wide.data(), phase.data(), frequency.data(), phase.size(), set, rateTop, rateSpan);
        // sums still has the length of the long phase list above, so only its front part, which
        // the last call wrote, is compared.
        EXPECT_TRUE (test::sameBits (std::vector<float> (sums.begin(), sums.begin() + 8), wide));
    }
}

TEST (ShepardVoice, RunsPlayWhatSamplesDo)
{
    // Some cases switch the kernels' forms; the rest of the tests play the defaults.
    struct DefaultForms
    {
        ~DefaultForms()
        {
            selectPerSampleGains (false);
            selectTableHarmonics (false);
        }
    } restoreForms;

    const auto prepared = noiseTexture (true);
    ASSERT_NE (prepared, nullptr);
    // A hand-made texture sets its level views up afresh on every frame.
    auto handMade = std::make_shared<ShepardTexture> (*prepared);
    handMade->id = 0;

    RenderSettings sound;
    auto layer = sound.layers.front();
    layer.pitchRiseLinked = false;
    layer.pitchRise = 5.0f;
    layer.pitchCurve.linked = false;
    // The points differ in value from each other, so the pitch offset keeps moving with the cycle
    // position rather than staying constant across a run.
    layer.pitchCurve.curve = { { 0.0f, 0.0f }, { 0.3f, 1.0f, 1, 0.4f }, { 0.7f, 0.2f }, { 1.0f, 0.6f } };
    layer.densityLinked = false;
    layer.density = 0.7f;
    layer.densityCurve.linked = false;
    layer.densityCurve.curve = { { 0.0f, 1.0f }, { 0.5f, 0.1f }, { 1.0f, 0.8f } };
    layer.octave = 1;
    layer.pitch = -3.5f;
    layer.trimStart = 0.15f;
    layer.trimEnd = 0.8f;

    enum class Source
    {
        plain,
        prepared,
        handMade
    };

    // A tone change at a run's end glides through the runs after it; a
    // small one settles inside one of them.
    enum class Change
    {
        none,
        large,
        small
    };

    // Additive timbres (one high enough for the band limit), partial
    // timbres and textures; forced stretches wrap.
    struct Case
    {
        // Used only in the failure trace.
        const char* name;
        int timbre;
        Source source;
        bool spectral;
        bool forced;
        Change change;
        float pitch;
        bool layered = true; // with layer and sound settings
        bool perSampleGains = false;
        bool tableHarmonics = false;
        float speed = 0.4f; // seconds per octave
        int frames = 4000;
    };

    const std::vector<Case> cases {
        { "timbre 0", 0, Source::plain, false, false, Change::large, 0.0f },
        { "timbre 1", 1, Source::plain, false, false, Change::small, 0.0f },
        { "timbre 3 high", 3, Source::plain, false, true, Change::none, 60.0f },
        { "timbre 5 bare", 5, Source::plain, false, false, Change::large, 0.0f, false },
        { "partial 7", 7, Source::plain, false, true, Change::small, 0.0f },
        { "partial 9", 9, Source::plain, false, false, Change::large, 20.0f },
        { "granular", 0, Source::prepared, false, true, Change::large, 0.0f },
        { "spectral", 2, Source::prepared, true, false, Change::small, 7.0f },
        { "hand-made spectral", 0, Source::handMade, true, true, Change::none, 0.0f },
        { "timbre 2, gains per sample", 2, Source::plain, false, true, Change::small, 0.0f, true, true },
        { "timbre 4, table harmonics", 4, Source::plain, false, false, Change::large, 30.0f, true, false, true },
        { "partial 8, gains per sample", 8, Source::plain, false, false, Change::none, 0.0f, true, true },
        // The pitch glide starts afresh from 0 on every frame.
        { "pitch not finite", 1, Source::plain, false, true, Change::small, std::numeric_limits<float>::infinity() },
        // At the fastest travel components enter and leave the window
        // again and again while the tone holds still.
        { "timbre 1 racing", 1, Source::plain, false, false, Change::none, 0.0f, true, false, false, 0.5f, 24000 },
        { "timbre 0 racing, forced", 0, Source::plain, false, true, Change::small, 0.0f, true, false, false, 0.5f, 24000 },
    };

    constexpr int changeFrame = 1000;

    // Change::none gives the tone that both voices start with. The small change moves nothing but
    // the centre, from 440 to 440.2, while the large one also alters range and harmonics and turns
    // the direction round.
    const auto toneFor = [] (const Case& c, Change change)
    {
        const auto large = change == Change::large;
        ShepardSettings tone;
        tone.timbre = c.timbre;
        tone.range = large ? 6.5f : 9.0f;
        tone.centre = large ? 900.0f : (change == Change::small ? 440.2f : 440.0f);
        tone.harmonics = large ? 0.3f : 0.8f;
        tone.motion = 0.6f;
        tone.speed = c.speed;
        tone.direction = large ? -1.0f : 1.0f;
        return tone;
    };

    // Each frame's cycle position (jumping back once), pitch target and forced position.
    const auto cycleAt = [] (int k) { return static_cast<float> (std::fmod (0.37 + k / 1700.0, 1.0)); };
    // At frame 700 the target jumps by 4 + 1.4 = 5.4 and then climbs 0.002 per frame, so runs must
    // follow targets that change inside them.
    const auto pitchAt = [] (const Case& c, int k) { return k < 700 ? c.pitch : c.pitch + 4.0f + 0.002f * static_cast<float> (k); };
    const auto forcedAt = [] (const Case& c, int k) {
        return c.forced && (k / 400) % 2 == 1 ? std::fmod (15.6 + 0.0025 * k, 16.0) : -1.0;
    };

    // What the engine and the editor read of a voice after a run.
    const auto stateOf = [] (const ShepardVoice& v)
    {
        std::vector<float> state { v.liveCentre, v.liveRange, v.livePitch, v.livePhase, v.liveDirection,
                                   v.liveSecondsPerOctave, v.liveHasTexture ? 1.0f : 0.0f, v.getFade(),
                                   static_cast<float> (v.position), static_cast<float> (v.getTimeSeconds()),
                                   v.pitchTarget, static_cast<float> (v.forcedPosition) };

        for (const auto& view : v.components)
            state.insert (state.end(), { view.octaveOffset, view.frequency, view.envelope, view.left, view.right });

        return state;
    };

    for (const auto& c : cases)
    {
        // Both switches are set for each case, so none inherits a form from the case before, and
        // the two voices play with the same forms.
        selectPerSampleGains (c.perSampleGains);
        selectTableHarmonics (c.tableHarmonics);
        const ShepardTexture* texture = c.source == Source::plain ? nullptr
                                        : c.source == Source::prepared ? prepared.get() : handMade.get();
        // Null pointers stand for a voice played without layer and sound settings.
        const auto* layerOf = c.layered ? &layer : nullptr;
        const auto* soundOf = c.layered ? &sound : nullptr;

        // At 8 kHz the harmonics' glides from a reset settle within the
        // frames played, and the band limit reaches further down.
        for (const double playRate : { rate, 8000.0 })
        {
            // Length 1 sets a run against every single sample, 17 goes one past 16, and 512 spans
            // many frames between two state checks.
            for (const int length : { 1, 3, 16, 17, 64, 512 })
            {
                SCOPED_TRACE (testing::Message() << c.name << ", runs of " << length << " at " << playRate);
                auto bySample = preparedVoice (toneFor (c, Change::none), 31u);
                auto byRun = preparedVoice (toneFor (c, Change::none), 31u);

                // Both voices get the same calls in the same order, so they are equal before the
                // first frame.
                for (auto* v : { bySample.get(), byRun.get() })
                {
                    v->prepare (playRate);
                    v->reset (toneFor (c, Change::none), 31u, 0.0f);
                }

                std::vector<float> sampled, run;
                std::vector<std::array<float, 2>> outputs (static_cast<std::size_t> (length));
                std::vector<float> cycles (outputs.size()), pitches (outputs.size());
                std::vector<double> forced (outputs.size());
                auto changed = false;

                for (int done = 0; done < c.frames; done += length)
                {
                    // The tone can only change between runs, so it takes effect at the first run
                    // that starts at or after frame 1000: frame 1002 for runs of 3, 1024 for runs
                    // of 64. Both voices take it there, and the flag keeps it to one time.
                    if (! changed && done >= changeFrame && c.change != Change::none)
                    {
                        bySample->setTone (toneFor (c, c.change));
                        byRun->setTone (toneFor (c, c.change));
                        changed = true;
                    }

                    // The last run may be shorter: with 4000 frames and runs of 512 it starts at
                    // 3584 and has 416 frames.
                    const auto n = std::min (length, c.frames - done);

                    for (int k = 0; k < n; ++k)
                    {
                        const auto frame = done + k;
                        cycles[static_cast<std::size_t> (k)] = cycleAt (frame);
                        pitches[static_cast<std::size_t> (k)] = pitchAt (c, frame);
                        forced[static_cast<std::size_t> (k)] = forcedAt (c, frame);
                        // The voice played by samples reads target and forced position from its
                        // members, so they are set before each step; the other one gets the same
                        // values as arrays.
                        bySample->pitchTarget = pitchAt (c, frame);
                        bySample->forcedPosition = forcedAt (c, frame);
                        const auto [l, r] = step (*bySample, texture, layerOf, soundOf, cycleAt (frame), c.spectral);
                        sampled.insert (sampled.end(), { l, r });
                    }

                    byRun->renderRun (outputs.data(), n, texture, layerOf, soundOf, cycles.data(), pitches.data(),
                                      forced.data(), c.spectral);

                    // Only the first n outputs belong to this run; after a short one the rest
                    // still hold older frames.
                    for (int k = 0; k < n; ++k)
                        run.insert (run.end(), outputs[static_cast<std::size_t> (k)].begin(),
                                    outputs[static_cast<std::size_t> (k)].end());

                    // Checking after each run stops the test near the frame where the voices part,
                    // before later frames hide the cause.
                    ASSERT_TRUE (test::sameBits (stateOf (*bySample), stateOf (*byRun))) << "after frame " << done + n;
                }

                EXPECT_TRUE (test::sameBits (sampled, run));
            }
        }
    }
}
} // namespace zunor
