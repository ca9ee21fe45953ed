/*
 * Exercises the shared room, hall and echo returns through their handle: echo timing, send levels,
 * muting, fades, clearing, reset, tail length and allocation. Many tests step a small runner that
 * holds a processor, settings, layer samples and a frame clock, and compare it with a second
 * runner given the same input. Later ones set the run form beside the per-frame form and ask for
 * equal bits. Noise sources hand out their samples in sequence, so two processors hear the same
 * only if they share the drawn samples or have equally seeded sources of their own.
 */
#include "engine/output/SharedSpaceProcessor.h"

#include "engine/output/StageTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;

    // Fixes the channel order the tests index by: 0 and 1 are the room, 2 and 3 the hall, 4 and 5
    // the echo, left before right. The send buses go in the same order: 0 for the room, 1 for the
    // hall, 2 for the echo.
    std::array<float, 6> valuesOf (const SharedReturns& r)
    {
        return { r.roomLeft, r.roomRight, r.hallLeft, r.hallRight, r.echoLeft, r.echoRight };
    }

    // A prepared processor driven frame by frame, with its own clock.
    struct SpaceRunner
    {
        SharedSpaceProcessor processor = SharedSpaceProcessor::create();
        RenderSettings settings;
        std::array<std::array<float, 2>, layerSlotCount> layers {};
        std::uint64_t frame = 0;
        double sampleRate = rate;
        // At 0 the echo takes its tempo from settings.renderTempoBpm instead.
        float tempo = 0.0f;

        explicit SpaceRunner (double preparedRate = rate)
        {
            processor.prepare (preparedRate);
            // The clock has to run at the rate the processor really works at. A prepared rate of
            // 1.0e6 becomes 192000, so frame 48000 lies at 0.25 s.
            sampleRate = std::clamp (preparedRate, 8000.0, 192000.0);
            settings.sharedSpaceEnabled = true;
        }

        // Renders one frame from the present layers and settings and then moves the clock on, so
        // the first call is at time 0. The layer samples stay in place, and a caller that wants
        // silence after an impulse has to clear them.
        std::array<float, 6> step()
        {
            SharedReturns out;
            processor.process (out, layers, settings, static_cast<double> (frame) / sampleRate, false, 0.0, tempo, nullptr);
            ++frame;
            return valuesOf (out);
        }

        void send (std::size_t layer, std::size_t bus, float amount)
        {
            settings.layers[layer].spatialSends[bus].amount = amount;
        }
    };

    // Only the echo, as a plain delay: unmodulated, undiffused, no crossing.
    void useBareEcho (RenderSettings& settings)
    {
        settings.room.enabled = false;
        settings.hall.enabled = false;
        settings.echo.sync = true;
        settings.echo.pingPong = false;
        settings.echo.modDepth = 0.0f;
        settings.echo.diffusion = 0.0f;
        settings.echo.width = 1.0f;
        settings.echo.returnDb = 0.0f;
        // The echo's tone and lowcut stay at their defaults, so the repeats after the first are
        // filtered as well as halved.
        settings.echo.feedback = 0.5f;
    }

    // Layer 0 feeds all three returns with noise for half a second.
    void feedAllReturns (SpaceRunner& runner, test::StageNoise& noise, int frames)
    {
        for (std::size_t bus = 0; bus < 3; ++bus)
            runner.send (0, bus, 0.8f);

        for (int i = 0; i < frames; ++i)
        {
            runner.layers[0] = { noise.next (0.5f), noise.next (0.5f) };
            runner.step();
        }
    }
} // namespace

// Sends one impulse into the left channel and expects it back exactly one period later. The period
// is 60 / tempo * beats seconds times the rate: for 90 BPM and one beat at 48 kHz, 60 / 90 * 48000
// = 32000 frames.
TEST (SharedSpaceProcessor, SyncedEchoRepeatsAtTheBeatFractionWithTheTempoFloor)
{
    struct Case
    {
        double preparedRate;
        float tempo;
        float renderTempo;
        float beats;
        std::uint64_t periodFrames;
    };

    // The tempo handed to process() wins over the render tempo unless it is 0. The second case
    // shows it: the period follows the 10 BPM, raised to 20, and not the 120 in the settings.
    const Case cases[] {
        { 48000.0, 120.0f, 120.0f, 0.5f, 12000 },  // 0.25 s
        { 48000.0, 10.0f, 120.0f, 0.25f, 36000 },  // floored to 20 BPM: 0.75 s
        { 48000.0, 0.0f, 90.0f, 1.0f, 32000 },     // the sound's tempo
        { 1.0e6, 120.0f, 120.0f, 0.5f, 48000 },    // rate clamped to 192 kHz
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.periodFrames);
        SpaceRunner runner (c.preparedRate);
        useBareEcho (runner.settings);
        runner.settings.echo.beats = c.beats;
        runner.settings.renderTempoBpm = c.renderTempo;
        runner.tempo = c.tempo;
        runner.send (0, 2, 1.0f);

        std::vector<std::array<float, 6>> out;
        runner.layers[0] = { 1.0f, 0.0f };
        out.push_back (runner.step());
        runner.layers[0] = {};

        // Goes up to and including frame 2p, where the second repeat begins, hence the <=.
        while (out.size() <= 2 * c.periodFrames)
            out.push_back (runner.step());

        const auto p = c.periodFrames;

        for (std::uint64_t i = 0; i < p; ++i)
            ASSERT_EQ (out[i][4], 0.0f) << i;

        // The first repeat is the impulse itself, unfiltered.
        EXPECT_FLOAT_EQ (out[p][4], 1.0f);
        // Without ping-pong and crossing, an impulse on the left leaves the right at exact zero.
        EXPECT_EQ (out[p][5], 0.0f);

        for (std::uint64_t i = p + 1; i < 2 * p; ++i)
            ASSERT_EQ (out[i][4], 0.0f) << i;

        // The second repeat has gone round the feedback once. At a feedback of 0.5 with filters in
        // the loop, its first sample must lie above 0 but below 0.5.
        EXPECT_GT (out[2 * p][4], 0.0f);
        EXPECT_LT (out[2 * p][4], 0.5f);

        // Rooms that were never sent to stay exact silence.
        for (const auto& frame : out)
            ASSERT_TRUE (frame[0] == 0.0f && frame[1] == 0.0f && frame[2] == 0.0f && frame[3] == 0.0f);
    }
}

// The default echo is half a beat at 120 BPM, 0.25 s or 12000 frames. The first repeat still comes
// out on the left where it went in; the trip through the feedback is what moves it across, so the
// second one at frame 24000 has to be on the right alone.
TEST (SharedSpaceProcessor, PingPongCrossesTheFeedbackBetweenChannels)
{
    SpaceRunner runner;
    useBareEcho (runner.settings);
    runner.settings.echo.pingPong = true;
    runner.send (0, 2, 1.0f);

    std::vector<std::array<float, 6>> out;
    runner.layers[0] = { 1.0f, 0.0f };
    out.push_back (runner.step());
    runner.layers[0] = {};

    while (out.size() <= 24000)
        out.push_back (runner.step());

    EXPECT_FLOAT_EQ (out[12000][4], 1.0f);
    EXPECT_EQ (out[24000][4], 0.0f);
    EXPECT_GT (out[24000][5], 0.0f);
}

TEST (SharedSpaceProcessor, SendFollowsItsCurveOnlyAsFarAsItsModulation)
{
    SpaceRunner runner;
    useBareEcho (runner.settings);
    runner.settings.echo.feedback = 0.0f;
    runner.settings.echo.beats = 0.03125f; // 15.625 ms at 120 BPM: the echo shows the send level of 750 frames ago
    runner.settings.duration = 1.0;
    auto& send = runner.settings.layers[0].spatialSends[2];
    send.amount = 0.6f;
    // Unlinked, the send follows its own curve, here a straight ramp from 0 to 1 over the duration
    // of 1 s. The modulation says how far it does so: 0 holds the level at 0.6, 1 gives 0.6 times
    // the ramp.
    send.linked = false;
    send.curve = { { 0.0f, 0.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    runner.layers[0] = { 1.0f, 1.0f };

    send.modulation = 0.0f;

    for (int i = 0; i < 24000; ++i)
    {
        const auto out = runner.step();

        // Exact from the first sample that leaves the delay, so the send has to start at its level
        // rather than glide up from zero.
        if (i >= 750)
            ASSERT_EQ (out[4], 0.6f) << i;
    }

    // A second runner, so that clock, delay line and glide all start again together with the ramp.
    // `send` still refers to the first runner's settings, which is why the modulation is set by
    // its full path here.
    SpaceRunner follow;
    follow.settings = runner.settings;
    follow.settings.layers[0].spatialSends[2].modulation = 1.0f;
    follow.layers = runner.layers;

    for (int i = 0; i < 48000; ++i)
    {
        const auto out = follow.step();

        // The level trails the ramp by the delay plus the 20 ms glide.
        if (i >= 4800)
        {
            // A one-pole glide trails a ramp by its time constant, 0.02 * 48000 = 960 frames, once
            // its start has died away. At i = 24000 this gives 0.6 * 22290 / 48000, about 0.2786.
            // At i = 4800 the glide has run for 4050 frames, some 4.2 time constants, and the
            // remaining error of about 0.0002 is inside the tolerance.
            const auto expected = 0.6f * static_cast<float> (i - 750 - 960) / 48000.0f;
            ASSERT_NEAR (out[4], expected, 0.001f) << i;
        }
    }
}

TEST (SharedSpaceProcessor, MutedDisabledAndUnsoloedLayersSendNothing)
{
    enum Kind { muted, disabled, otherSoloed, spaceOff };

    for (const auto kind : { muted, disabled, otherSoloed, spaceOff })
    {
        SCOPED_TRACE (static_cast<int> (kind));
        SpaceRunner runner;
        test::StageNoise noise;

        for (std::size_t bus = 0; bus < 3; ++bus)
            runner.send (0, bus, 1.0f);

        // Each pass turns one of the four switches and leaves the others so that layer 0 would be
        // heard. The number in the trace tells which one failed.
        runner.settings.layers[0].mute = kind == muted;
        runner.settings.layers[0].enabled = kind != disabled;
        // Solo on layer 1 is enough to shut out layer 0, even though layer 1 has no sends and no
        // sound of its own.
        runner.settings.layers[1].solo = kind == otherSoloed;
        runner.settings.sharedSpaceEnabled = kind != spaceOff;

        for (int i = 0; i < 4800; ++i)
        {
            runner.layers[0] = { noise.next (1.0f), noise.next (1.0f) };

            for (const auto v : runner.step())
                ASSERT_EQ (v, 0.0f);
        }

        const auto meters = valuesOf (runner.processor.meterReading());
        EXPECT_TRUE (std::all_of (meters.begin(), meters.end(), [] (float m) { return m == 0.0f; }));
    }
}

TEST (SharedSpaceProcessor, TurningTheSpaceOffGlidesToSilenceThenClearsEverything)
{
    // Two sources with the same default seed give both runners the same half second. A single
    // source would hand the second runner later samples of the sequence.
    test::StageNoise noiseA, noiseB;
    SpaceRunner off, reference;
    feedAllReturns (off, noiseA, 24000);
    feedAllReturns (reference, noiseB, 24000);

    // Both stop sending the same way; only `off` also fades its returns.
    off.settings.sharedSpaceEnabled = false;

    for (std::size_t bus = 0; bus < 3; ++bus)
        reference.send (0, bus, 0.0f);

    // The fade is a one-pole glide of 20 ms, so each frame keeps exp (-1 / 960), about 0.99896, of
    // the gain. The first faded frame is already one step down, hence the power k + 1 below.
    const auto pole = std::exp (-1.0 / (0.02 * rate));

    for (int k = 0; k < 4800; ++k)
    {
        const float input[2] { noiseA.next (0.5f), noiseA.next (0.5f) };
        off.layers[0] = { input[0], input[1] };
        reference.layers[0] = off.layers[0];
        const auto a = off.step();
        const auto b = reference.step();
        const auto mix = std::pow (pole, k + 1);

        // The tolerance grows with the signal and has a small fixed part, so that samples close to
        // zero do not fail on rounding.
        for (std::size_t s = 0; s < 6; ++s)
            ASSERT_NEAR (a[s], b[s] * mix, 1.0e-4 * std::abs (b[s]) + 1.0e-7) << k << " " << s;

        if (k == 959) // 20 ms after the switch: one time constant
            for (std::size_t s = 0; s < 6; ++s)
                EXPECT_NEAR (a[s], b[s] * 0.3679, 0.001 * std::abs (b[s]) + 1.0e-7);
    }

    // Once faded out, the processor gives exact zeros whatever the layers play.
    for (int k = 0; k < 14400 + 4800; ++k)
    {
        off.layers[0] = { noiseA.next (0.5f), noiseA.next (0.5f) };
        const auto a = off.step();

        // Up to here the fade is left to run out unchecked. Together with the 4800 frames above
        // that makes 19200, or 20 time constants, where exp (-20) is still about 2e-9. Decay alone
        // would therefore leave tiny values; exact zeros need the processor to stop and clear.
        if (k >= 14400)
            for (const auto v : a)
                ASSERT_EQ (v, 0.0f) << k;
    }

    const auto meters = valuesOf (off.processor.meterReading());
    EXPECT_TRUE (std::all_of (meters.begin(), meters.end(), [] (float m) { return m == 0.0f; }));

    // Switched back on, nothing of the old tails is left: it plays exactly like
    // a new processor.
    off.settings.sharedSpaceEnabled = true;

    for (std::size_t bus = 0; bus < 3; ++bus)
        off.send (0, bus, 0.8f);

    SpaceRunner fresh;
    fresh.settings = off.settings;
    // The time goes into process(), so both clocks must agree; otherwise whatever follows time,
    // such as curves, could differ between the two.
    fresh.frame = off.frame;
    test::StageNoise noiseC (99u);

    for (int k = 0; k < 24000; ++k)
    {
        // 10 ms of noise and then silence, so that most of the half second compares the tails the
        // two processors build up.
        off.layers[0] = k < 480 ? std::array<float, 2> { noiseC.next (0.5f), noiseC.next (0.5f) } : std::array<float, 2> {};
        fresh.layers[0] = off.layers[0];
        ASSERT_EQ (off.step(), fresh.step()) << k;
    }
}

TEST (SharedSpaceProcessor, SoloChangeClearsTheReturnsAndCrossfadesFromTheLastOutput)
{
    test::StageNoise noise;
    SpaceRunner changed;
    feedAllReturns (changed, noise, 24000);

    // The output of the frame before the change, held through the crossfade.
    changed.layers[0] = { noise.next (0.5f), noise.next (0.5f) };
    const auto held = changed.step();

    // A new processor with the solo in force from its first frame also starts
    // with a crossfade, from silence: the difference is the held output alone.
    changed.settings.layers[0].solo = true;
    SpaceRunner fresh;
    fresh.settings = changed.settings;
    fresh.frame = changed.frame;

    for (int k = 0; k < 2400; ++k)
    {
        changed.layers[0] = { noise.next (0.5f), noise.next (0.5f) };
        fresh.layers[0] = changed.layers[0];
        const auto a = changed.step();
        const auto b = fresh.step();
        // The crossfade is linear over 20 ms: t is 1 at k = 0, 0.5 at k = 480 and 0 from k = 960
        // on. With n as the restarted return, `changed` gives t * held + (1 - t) * n and `fresh`
        // gives (1 - t) * n, which leaves t * held. In the 1440 frames after the fade the two must
        // agree within the tolerance, which they could not with old tails still ringing.
        const auto t = std::max (0.0f, static_cast<float> (960 - k) / 960.0f);

        for (std::size_t s = 0; s < 6; ++s)
        {
            if (k == 0)
                ASSERT_EQ (a[s], held[s]);

            ASSERT_NEAR (a[s] - b[s], t * held[s], 1.0e-6f) << k << " " << s;
        }
    }
}

TEST (SharedSpaceProcessor, DisabledReturnRingsOutWhileItsGainGlidesAway)
{
    test::StageNoise noise;
    SpaceRunner runner;
    feedAllReturns (runner, noise, 24000);
    // The layer goes on playing noise with its sends up, so nothing outside the processor brings
    // the hall's level down.
    runner.settings.hall.enabled = false;

    float early = 0.0f;
    float late = 0.0f;

    for (int k = 0; k < 9600; ++k)
    {
        runner.layers[0] = { noise.next (0.5f), noise.next (0.5f) };
        const auto out = runner.step();
        const auto level = std::max (std::abs (out[2]), std::abs (out[3]));

        // Compares the peak of the first 10 ms with that of the last 20 ms. With a time constant
        // of 960 frames the gain has gone through 9 of them by frame 8640 and is at about 1.2e-4,
        // well under the limit of 1.0e-3.
        if (k < 480)
            early = std::max (early, level);
        else if (k >= 8640)
            late = std::max (late, level);
    }

    // Makes sure the hall was sounding at all before its fall is measured.
    EXPECT_GT (early, 0.01f);
    EXPECT_LT (late, early * 1.0e-3f);
}

TEST (SharedSpaceProcessor, EmptyHandleIsSilentAndDestroyIsRepeatable)
{
    // A default-constructed handle holds no processor until create() gives it one, and prepare,
    // reset and process have to accept it as it is.
    SharedSpaceProcessor empty;
    EXPECT_TRUE (empty.isEmpty());
    empty.prepare (rate);
    empty.reset();

    RenderSettings settings;
    settings.sharedSpaceEnabled = true;
    std::array<std::array<float, 2>, layerSlotCount> layers {};
    layers.fill ({ 1.0f, 1.0f });
    // Starts at 1 in every channel, so the zeros afterwards show that process() wrote them and did
    // not just return.
    SharedReturns out { 1, 1, 1, 1, 1, 1 };
    empty.process (out, layers, settings, 0.0, false, 0.0, 0.0f, nullptr);
    EXPECT_EQ (valuesOf (out), (std::array<float, 6> {}));

    auto handle = SharedSpaceProcessor::create();
    EXPECT_FALSE (handle.isEmpty());
    SharedSpaceProcessor::destroy (handle);
    EXPECT_TRUE (handle.isEmpty());
    // The first call left the handle empty, so this one has nothing to release and must simply
    // pass.
    SharedSpaceProcessor::destroy (handle);
}

TEST (SharedSpaceProcessor, FramesResetAndMetersNeverAllocate)
{
    SpaceRunner runner;
    test::StageNoise noise;

    for (std::size_t layer = 0; layer < layerSlotCount; ++layer)
        for (std::size_t bus = 0; bus < 3; ++bus)
        {
            runner.settings.layers[layer].enabled = true;
            runner.send (layer, bus, 0.5f);
            runner.settings.layers[layer].spatialSends[bus].modulation = 0.5f;
        }

    runner.settings.layers[2].spatialSends[0].linked = false;
    runner.settings.layers[2].spatialSends[0].curve = { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 0.0f, 1, 0.0f } };

    // Counting starts here because creating, preparing and filling the settings above may
    // allocate; from now on nothing may.
    test::AllocationCounter counter;
    counter.failAllocations (true);

    for (int k = 0; k < 48000; ++k)
    {
        // The second of sound crosses a solo change at 0.2 s, the space going off at 0.4 s and on
        // at 0.8 s, and a reset soon after. The 19200 frames of being off are 20 time constants of
        // the fade, long enough for the clearing at its end to fall inside the counted part as
        // well.
        if (k == 9600)
            runner.settings.layers[3].solo = true;
        if (k == 19200)
            runner.settings.sharedSpaceEnabled = false;
        if (k == 38400)
            runner.settings.sharedSpaceEnabled = true;
        if (k == 40000)
            runner.processor.reset();

        // Walks from -6 to 0 dB and starts over: k = 6 gives 0, k = 7 gives -6. This send's gain
        // therefore has a new target in every frame.
        runner.settings.layers[1].spatialSends[1].leftDb = static_cast<float> (k % 7) - 6.0f;

        for (auto& layer : runner.layers)
            layer = { noise.next (0.3f), noise.next (0.3f) };

        runner.step();
        (void) runner.processor.meterReading();
    }

    // Checked once after the loop, since a failing assertion inside it would allocate for its own
    // message.
    EXPECT_EQ (counter.allocations(), 0u);
}

// After reset or prepare a processor that has already run must sound exactly
// like a new one, whatever settings and rate it ran with before: nothing made
// from the old settings or the old rate may carry over.
TEST (SharedSpaceProcessor, ResetOrPreparedProcessorMatchesANewOne)
{
    struct Case
    {
        const char* name;
        double secondRate; // 0: reset instead of prepare
        bool newSettings;
    };

    constexpr Case cases[] = {
        { "reset, new settings", 0.0, true },
        { "prepared at 96 kHz, same settings", 96000.0, false },
        { "prepared at 44.1 kHz, new settings", 44100.0, true },
    };

    // Alters gains, filters or sizes in all three returns, so that a gain or coefficient kept from
    // the warm-up shows in the comparison.
    const auto changed = [] (RenderSettings& settings)
    {
        settings.room.size = 0.9f;
        settings.room.decay = 2.5f;
        settings.room.diffusion = 0.3f;
        settings.room.returnDb = -2.0f;
        settings.hall.lowcut = 400.0f;
        settings.hall.damping = 0.1f;
        settings.hall.returnDb = -20.0f;
        settings.echo.tone = 1500.0f;
        settings.echo.lowcut = 300.0f;
        settings.echo.returnDb = -3.0f;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SpaceRunner used;
        test::StageNoise warmUp (99u);
        // Uses another seed than the comparison below, so that leftover warm-up sound cannot
        // coincide with the new input.
        feedAllReturns (used, warmUp, 4800);

        // The new settings go in before the reset or prepare with no frame rendered between, so
        // the processor has met nothing but the old ones. Gliding from the old values to the new
        // would give it away against a new processor, which starts at the new ones.
        if (c.newSettings)
            changed (used.settings);

        const auto secondRate = c.secondRate > 0.0 ? c.secondRate : rate;

        if (c.secondRate > 0.0)
            used.processor.prepare (c.secondRate);
        else
            used.processor.reset();

        used.sampleRate = secondRate;
        // Resetting the processor does not touch the runner's clock, so it is set back by hand to
        // agree with `fresh`, which begins at frame 0.
        used.frame = 0;

        SpaceRunner fresh (secondRate);
        fresh.settings = used.settings;

        test::StageNoise noise;
        auto identical = true;

        // Ends after the first frame that differs, which limits the report to that frame's six
        // channels at most.
        for (int i = 0; i < 9600 && identical; ++i)
        {
            const std::array<float, 2> input { noise.next (0.5f), noise.next (0.5f) };
            used.layers[0] = input;
            fresh.layers[0] = input;
            const auto a = used.step();
            const auto b = fresh.step();

            for (std::size_t k = 0; k < a.size(); ++k)
                if (a[k] != b[k])
                {
                    ADD_FAILURE() << "frame " << i << " return channel " << k << ": " << a[k] << " vs " << b[k];
                    identical = false;
                }
        }
    }
}

TEST (SharedSpaceTail, FollowsTheUsedReturnsAndStopsAt32Seconds)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. Each edits
        // default settings made anew for its case.
        void (*edit) (RenderSettings&);
        double expected;
    };

    // With several returns in use the longest tail is expected, not the sum: room at 0.844 s and
    // hall at 4.826 s give 4.826. The echo counts whole periods plus 0.05 s. Half a beat is 0.25 s
    // at 120 BPM and 1.5 s at the floor of 20 BPM; without feedback one period remains, 0.3 s in
    // all. In the capped case 4 beats at 20 BPM last 12 s, so three periods would already pass 32
    // s.
    const Case cases[] {
        { "space off", [] (RenderSettings& s) { s.sharedSpaceEnabled = false; s.layers[0].spatialSends[1].amount = 1.0f; }, 0.0 },
        { "no sends", [] (RenderSettings&) {}, 0.0 },
        { "send below threshold", [] (RenderSettings& s) { s.layers[0].spatialSends[1].amount = 1.0e-5f; }, 0.0 },
        { "disabled layer", [] (RenderSettings& s) { s.layers[5].spatialSends[1].amount = 1.0f; }, 0.0 }, // layers 4-8 start disabled
        { "room", [] (RenderSettings& s) { s.layers[2].spatialSends[0].amount = 0.5f; }, 0.7 * 1.2 + 0.004 },
        { "room off", [] (RenderSettings& s) { s.room.enabled = false; s.layers[2].spatialSends[0].amount = 0.5f; }, 0.0 },
        { "hall wins", [] (RenderSettings& s) { s.layers[0].spatialSends[0].amount = 1.0f; s.layers[1].spatialSends[1].amount = 1.0f; }, 4.0 * 1.2 + 0.026 },
        { "echo", [] (RenderSettings& s) { s.layers[0].spatialSends[2].amount = 1.0f; }, 8 * 0.25 + 0.05 },
        { "echo tempo floor", [] (RenderSettings& s) { s.renderTempoBpm = 10.0f; s.layers[0].spatialSends[2].amount = 1.0f; }, 8 * 1.5 + 0.05 },
        { "echo free time", [] (RenderSettings& s) { s.echo.sync = false; s.echo.time = 400.0f; s.layers[0].spatialSends[2].amount = 1.0f; }, 8 * 0.4 + 0.05 },
        { "echo without feedback", [] (RenderSettings& s) { s.echo.feedback = 0.0f; s.layers[0].spatialSends[2].amount = 1.0f; }, 0.25 + 0.05 },
        { "capped", [] (RenderSettings& s) {
              s.echo.beats = 4.0f;
              s.echo.feedback = 0.92f;
              s.renderTempoBpm = 20.0f;
              s.layers[0].spatialSends[2].amount = 1.0f;
          }, 32.0 },
    };

    for (const auto& c : cases)
    {
        RenderSettings settings;
        settings.sharedSpaceEnabled = true;
        c.edit (settings);
        EXPECT_NEAR (sharedSpaceTailSeconds (settings), c.expected, 1.0e-5) << c.name;
    }
}
} // namespace zunor

namespace zunor
{
namespace
{
    // Every layer sends to every return, the sends follow curves, the echo is
    // modulated: as much per-frame movement as the space has.
    RenderSettings movingSpace()
    {
        RenderSettings settings;
        settings.sharedSpaceEnabled = true;
        settings.echo.modDepth = 2.0f;
        settings.echo.pingPong = true;

        for (std::size_t i = 0; i < layerSlotCount; ++i)
        {
            auto& layer = settings.layers[i];
            layer.enabled = true;
            layer.linkedCycles.modulationLinked = i % 2 == 0;

            for (auto& send : layer.spatialSends)
            {
                // The layers differ by index, so that taking one for its neighbour changes the
                // result. Amounts go 0.2, 0.3, 0.4 and start again, odd layers are 3 dB down on
                // the left, and layers 1 and 5 leave their level unmodulated.
                send.amount = 0.2f + 0.1f * static_cast<float> (i % 3);
                send.modulation = i % 4 == 1 ? 0.0f : 0.6f;
                send.leftDb = -3.0f * static_cast<float> (i % 2);
            }
        }

        settings.layers[3].spatialSends[1].linked = false;
        settings.layers[3].spatialSends[1].curve = { { 0.0f, 1.0f, 0, 0.0f }, { 0.5f, 0.2f, 1, 0.0f }, { 1.0f, 0.8f, 0, 0.0f } };
        return settings;
    }

    // One call's worth of frames under one set of settings, so settings change between runs and
    // not inside them. `hostile` asks for input with non-finite samples.
    struct SpaceRun
    {
        RenderSettings settings;
        std::size_t frames = 1;
        bool hostile = false;
    };

    std::vector<float> meterValues (const SharedSpaceProcessor& processor)
    {
        const auto values = valuesOf (processor.meterReading());
        return { values.begin(), values.end() };
    }
} // namespace

// Runs must be exactly frame-by-frame processing, whatever switches, glides or
// crossfades when a run starts or inside it, and must leave the same state.
TEST (SharedSpaceProcessor, RunFormMatchesFrameByFrameProcessing)
{
    const auto moving = movingSpace();
    auto off = moving;
    off.sharedSpaceEnabled = false;
    auto soloed = moving;
    soloed.layers[2].solo = true;
    auto retuned = moving;
    retuned.echo.time = 90.0f;
    // With sync off the time in milliseconds counts, 90 ms, in place of the fraction of a beat.
    retuned.echo.sync = false;
    retuned.room.size = 0.9f;
    retuned.hall.enabled = false;
    retuned.layers[5].spatialSends[0].rightDb = -12.0f;
    retuned.layers[6].mute = true;

    // A steady echo reads at one delay; a very short one, a tank shrunk at a
    // low rate and no pre-delay put delays below the length of a run.
    // Repeats every 1/16 beat, so the echo sounds within the runs below.
    auto quick = moving;
    // At the default 120 BPM this is 31.25 ms: 1500 frames at 48 kHz, 250 at 8 kHz and 6000 at 192
    // kHz.
    quick.echo.beats = 0.0625f;
    auto steady = quick;
    steady.echo.modDepth = 0.0f;
    steady.echo.pingPong = false;
    steady.echo.diffusion = 0.6f;
    auto shortDelays = quick;
    shortDelays.echo.sync = false;
    // 1 ms is 48 frames at 48 kHz and 8 at 8 kHz. In a run of 64 the echo must then read samples
    // that were written earlier in the same run.
    shortDelays.echo.time = 1.0f;
    shortDelays.echo.modDepth = 0.5f;
    shortDelays.room.size = 0.0f;
    shortDelays.room.predelay = 0.0f;
    shortDelays.hall.predelay = 0.0f;
    auto shortSteady = shortDelays;
    shortSteady.echo.modDepth = 0.0f;
    // Sends that switch off, to one return only, and a return switched off while it rings.
    auto fewSends = steady;

    // Comparing addresses picks out layer 4, which keeps 0.7 on the hall bus, while all other
    // sends go to 0.
    for (auto& layer : fewSends.layers)
        for (std::size_t b = 0; b < 3; ++b)
            layer.spatialSends[b].amount = b == 1 && &layer == &fewSends.layers[4] ? 0.7f : 0.0f;

    auto hallOff = fewSends;
    hallOff.hall.enabled = false;
    auto noSends = steady;

    for (auto& layer : noSends.layers)
        for (auto& send : layer.spatialSends)
            send.amount = 0.0f;

    // Send changes that leave the returns' own settings alone, and layers
    // whose spans end early, so their curves rest at the end points.
    auto spans = steady;
    // At 48 kHz layer 2 spans frames 480 to 1440 and layer 3 ends at 960. These points lie inside
    // the second run of the case that uses them, which covers frames 64 to 2063.
    spans.layers[2].startSeconds = 0.01f;
    spans.layers[2].endSeconds = 0.03f;
    spans.layers[3].endSeconds = 0.02f;
    auto tweaked = spans;
    tweaked.layers[5].spatialSends[0].rightDb = -12.0f;
    tweaked.layers[0].spatialSends[2].leftDb = 4.0f;
    tweaked.layers[6].mute = true;
    tweaked.layers[1].spatialSends[2].modulation = 0.0f;
    tweaked.layers[3].spatialSends[1].linked = true;
    tweaked.layers[4].curveLinked = false;
    tweaked.layers[4].curve = { { 0.0f, 0.3f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };

    struct Case
    {
        const char* name;
        bool cyclic;
        // Whether the calls are given a position per layer; if not, they get nullptr.
        bool positions;
        std::vector<SpaceRun> runs;
        double sampleRate = rate;
        std::size_t silentFrames = 0; // every layer silent before this frame
    };

    // Lengths lie on both sides of 64 and on it. The solo changes come 64 frames and then one
    // frame apart, so a new crossfade begins while the last one, 960 frames long, still runs. In
    // the waking case sound starts at frame 100, which is frame 36 of the second run. At 192 kHz
    // the runs add up to 8001 frames, enough to get past the echo's 6000.
    const Case cases[] = {
        { "first frames, runs of 1, odd lengths, 64 and longer", false, false,
          { { moving, 1 }, { moving, 7 }, { moving, 64 }, { moving, 65 }, { moving, 1000 } } },
        { "space switched off and on, fading inside runs", true, true,
          { { moving, 300 }, { off, 37 }, { moving, 64 }, { off, 3000 }, { off, 10 }, { moving, 129 } } },
        { "solo changes crossfade from the last output", true, false,
          { { moving, 200 }, { soloed, 64 }, { moving, 1 }, { soloed, 1500 } } },
        { "settings gliding across runs", true, true, { { moving, 100 }, { retuned, 64 }, { moving, 333 }, { retuned, 64 } } },
        { "non-finite layer samples", false, true, { { moving, 100, true }, { moving, 64, true }, { retuned, 77, true } } },
        { "steady echo, runs of 63, 64 and longer", false, false,
          { { steady, 63 }, { steady, 64 }, { steady, 63 }, { steady, 4000 }, { steady, 1 }, { steady, 129 } } },
        { "delays shorter than a run", true, false,
          { { shortDelays, 64 }, { shortDelays, 700 }, { shortSteady, 64 }, { shortSteady, 900 }, { quick, 3000 } } },
        { "tank lines shorter than a run at a low rate", false, true,
          { { shortDelays, 64 }, { shortSteady, 2000 }, { steady, 63 }, { steady, 1500 } }, 8000.0 },
        { "the longest lines at a high rate", false, false, { { quick, 1 }, { quick, 5000 }, { steady, 3000 } }, 192000.0 },
        { "returns waking inside a run", true, true, { { quick, 64 }, { quick, 64 }, { quick, 3000 } }, rate, 100 },
        { "sends switching off, to one return, and a return ringing out", false, false,
          { { steady, 500 }, { noSends, 64 }, { fewSends, 63 }, { fewSends, 1000 }, { hallOff, 64 }, { hallOff, 2000 },
            { steady, 64 }, { noSends, 3000 } } },
        { "send gains, mutes and curves changing between runs", false, false,
          { { spans, 64 }, { spans, 2000 }, { tweaked, 1 }, { tweaked, 63 }, { tweaked, 1000 }, { spans, 64 }, { spans, 500 } } },
        { "echo switching between steady and modulated", true, false,
          { { steady, 300 }, { quick, 64 }, { steady, 64 }, { quick, 3000 }, { steady, 3000 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Two processors prepared alike, one fed by whole runs and the other by single frames.
        // They share no state, so the input is drawn once and handed to both.
        auto byRun = SharedSpaceProcessor::create();
        auto byFrame = SharedSpaceProcessor::create();
        byRun.prepare (c.sampleRate);
        byFrame.prepare (c.sampleRate);

        test::StageNoise noise;
        // Counts on across all runs of a case, so the times continue without a jump from one run
        // to the next.
        std::size_t index = 0;
        std::vector<float> runOut;
        std::vector<float> frameOut;

        for (std::size_t r = 0; r < c.runs.size(); ++r)
        {
            const auto& run = c.runs[r];
            std::vector<StageFrame> frames;
            std::vector<double> times;
            std::vector<std::array<float, layerSlotCount>> positions;

            for (std::size_t k = 0; k < run.frames; ++k, ++index)
            {
                frames.push_back (test::runInputFrame (noise, 0.5f, run.hostile, index));

                // The noise is drawn even for silent frames and then dropped, so a silent start
                // does not shift the samples that follow.
                if (index < c.silentFrames)
                    frames.back() = StageFrame {};

                times.push_back (static_cast<double> (index) / c.sampleRate);
                auto& p = positions.emplace_back();

                for (auto& v : p)
                    v = noise.next (0.5f) + 0.5f;
            }

            const auto* runPositions = c.positions ? positions.data() : nullptr;
            std::vector<SharedReturns> returns (run.frames);
            // The run form gets all frames and their times at once, and its result k has to equal
            // what the per-frame form gives for times[k].
            byRun.processRun (returns.data(), frames.data(), frames.size(), run.settings, times.data(), c.cyclic, 3.0, 0.0f,
                              runPositions);

            for (std::size_t k = 0; k < run.frames; ++k)
            {
                SharedReturns out;
                byFrame.process (out, SharedSpaceInputs { frames[k].pairs.data(), layerSlotCount }, run.settings, times[k],
                                 c.cyclic, 3.0, 0.0f, c.positions ? positions[k].data() : nullptr);
                const auto a = valuesOf (returns[k]);
                const auto b = valuesOf (out);
                runOut.insert (runOut.end(), a.begin(), a.end());
                frameOut.insert (frameOut.end(), b.begin(), b.end());
            }

            // A fatal check after each run, so the report names the first run that goes wrong
            // instead of the failures that follow from it.
            ASSERT_TRUE (test::sameBits (runOut, frameOut)) << "run " << r;
            ASSERT_TRUE (test::sameBits (meterValues (byRun), meterValues (byFrame))) << "meters after run " << r;
        }

        // Whatever the runs left in the lines and glides shows up from here on.
        runOut.clear();
        frameOut.clear();

        // Both processors now go frame by frame with the last run's settings and no positions, so
        // a difference must come from the state the runs left. At 48 kHz 4000 frames are more than
        // two periods of the 1500-frame echo, enough to bring out what its line still holds.
        for (std::size_t k = 0; k < 4000; ++k, ++index)
        {
            const auto frame = test::runInputFrame (noise, 0.5f, false, index);
            const auto t = static_cast<double> (index) / c.sampleRate;
            SharedReturns a;
            SharedReturns b;
            byRun.process (a, SharedSpaceInputs { frame.pairs.data(), layerSlotCount }, c.runs.back().settings, t, c.cyclic, 3.0, 0.0f, nullptr);
            byFrame.process (b, SharedSpaceInputs { frame.pairs.data(), layerSlotCount }, c.runs.back().settings, t, c.cyclic, 3.0, 0.0f, nullptr);
            const auto va = valuesOf (a);
            const auto vb = valuesOf (b);
            runOut.insert (runOut.end(), va.begin(), va.end());
            frameOut.insert (frameOut.end(), vb.begin(), vb.end());
        }

        EXPECT_TRUE (test::sameBits (runOut, frameOut)) << "continuing frame by frame";
    }
}

TEST (SharedSpaceProcessor, RunFormOfAnEmptyHandleIsSilentAndRunsNeverAllocate)
{
    std::vector<StageFrame> frames (64);
    std::vector<double> times (64, 0.0);
    // Filled with ones, so that zeros afterwards show the empty handle wrote all 64 results.
    std::vector<SharedReturns> returns (64, SharedReturns { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f });
    const auto settings = movingSpace();

    SharedSpaceProcessor empty;
    empty.processRun (returns.data(), frames.data(), frames.size(), settings, times.data(), false, 0.0, 0.0f, nullptr);

    for (const auto& r : returns)
        EXPECT_EQ (valuesOf (r), (std::array<float, 6> {}));

    auto processor = SharedSpaceProcessor::create();
    processor.prepare (rate);
    test::StageNoise noise;

    // Starts after create() and prepare(), which may allocate; the runs below may not.
    test::AllocationCounter counter;

    for (int i = 0; i < 30; ++i)
    {
        for (auto& frame : frames)
            frame = noise.frame (0.5f);

        // The lengths go 1, 24, 47, 6 and so on. As 23 and 64 share no factor, all 30 differ, and
        // the modulo keeps them between 1 and the 64 entries the buffers hold.
        processor.processRun (returns.data(), frames.data(), static_cast<std::size_t> (1 + (i * 23) % 64), settings,
                              times.data(), true, 2.0, 0.0f, nullptr);
    }

    EXPECT_EQ (counter.allocations(), 0u);
}
} // namespace zunor
