/*
 * Exercises ShepardEngine from outside, playing small scenes and checking both the sound and the
 * values the engine publishes after a call. Scene builders supply the input, the fixture's run()
 * feeds it to the engine and gathers the frames, and peak and sum helpers boil those down for the
 * checks. Edits mostly go in as separate settings, tones or morph arguments while the scene stays
 * the base, and several tests play a twin engine in step to show what an edit alone changed. The
 * usual order is prepare for a sample rate, reset to a scene, then play.
 */
#include "engine/vedazar/ShepardEngine.h"

#include "engine/output/EffectTail.h"
#include "engine/vedazar/ShepardTexture.h"
#include "support/AllocationCounter.h"
#include "support/SameBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;
    constexpr int declickFrames = 480; // 10 ms
    // The largest sample magnitude the peak guard may let out; tests allow 1e-6 above it for float
    // rounding.
    constexpr float ceiling = 0.94f;

    using EnginePointer = std::unique_ptr<ShepardEngine, decltype (&ShepardEngine::deleter)>;
    using Frame = std::pair<float, float>;

    // The smart pointer carries the class's own deleter, so an engine is released through it
    // however a test ends. The engine comes back prepared at 48 kHz but not yet reset to a scene.
    EnginePointer makeEngine()
    {
        EnginePointer engine (new ShepardEngine(), &ShepardEngine::deleter);
        engine->prepare (rate);
        return engine;
    }

    // Rounds to the nearest frame, so a product that lands just under a whole number does not lose
    // one: 0.1 s gives 4800 frames.
    int frames (double seconds) { return static_cast<int> (std::lround (seconds * rate)); }

    float peakOf (const Frame& f) { return std::max (std::abs (f.first), std::abs (f.second)); }

    // One layer, no layer reverb: nothing rings on after the voice.
    ShepardScene dryScene()
    {
        // Space is set to 0 before applyToneLayer, because that call takes the tone as it stands
        // and shapes the layer's effects from it. A later change to the tone's space or decay
        // needs the call again.
        ShepardScene scene;
        scene.tones[0].space = 0.0f;
        applyToneLayer (scene.layers[0], scene.tones[0]);
        return scene;
    }

    std::shared_ptr<const ShepardTexture> noiseTexture()
    {
        SourceAudio source;
        source.buffer.setSize (2, 24000);
        // The generator must start from a non-zero value: shifts and exclusive-ors of 0 give 0 for
        // ever. A fixed start makes the noise the same on every run.
        std::uint32_t x = 4711u;

        // The generator runs on from the first channel into the second, so the two channels hold
        // different noise.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < source.buffer.getNumSamples(); ++i)
            {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                // The top 24 bits fit a float exactly, and scaling by 2^-24 and shifting gives the
                // range from -0.5 up to but not including 0.5. For x = 0x80000000 the shifted
                // value is 8388608, which scales to 0.5 and ends as 0.
                source.buffer.setSample (c, i, static_cast<float> (x >> 8) * 0x1.0p-24f - 0.5f);
            }

        auto texture = prepareShepardTexture (source, nullptr, nullptr, false, false, false);

        // Stands in for the rendered spectral pyramid.
        auto copy = std::make_shared<ShepardTexture> (*texture);
        copy->spectralLevels = copy->levels;
        return copy;
    }

    // Everything on: eight layers of every timbre and both textured modes,
    // linked cycles, the motion matrix, the shared space and both finishers.
    ShepardScene busyScene()
    {
        ShepardScene scene;
        const auto texture = noiseTexture();

        for (std::size_t i = 0; i < layerSlotCount; ++i)
        {
            // Layer 0 gets timbre 2 and layer 7 gets timbre 9.
            scene.tones[i].timbre = static_cast<std::int32_t> (i + 2);
            scene.tones[i].pulse = 0.3f;
            scene.tones[i].ember = 0.4f;
            auto& layer = scene.layers[i];
            layer.enabled = true;
            // Called before the sends and the delay are set by hand, so those values have the last
            // word whatever the call writes to the layer.
            applyToneLayer (layer, scene.tones[i]);
            layer.spatialSends[0].amount = 0.4f;
            layer.spatialSends[2].amount = 0.3f;
            layer.delay.amount = 0.3f;
            // Even layers link their modulation and layers 0, 3 and 6 link their travel, which
            // leaves 1, 5 and 7 with no linked cycle. The block test counts on exactly those
            // three.
            layer.linkedCycles.modulationLinked = i % 2 == 0;
            layer.linkedCycles.travelLinked = i % 3 == 0;
        }

        scene.modes[6] = ShepardSourceMode::Granular;
        scene.modes[7] = ShepardSourceMode::Spectral;
        // A layer in a textured mode makes no sound without a texture, so both slots need one.
        // They share a single read-only copy.
        scene.textures[6] = texture;
        scene.textures[7] = texture;
        scene.sharedSpaceEnabled = true;
        scene.finish.enabled = true;
        scene.stereo.enabled = true;
        scene.stereo.mono = true;
        scene.modulation.enabled = true;
        scene.modulation.routes[0] = { true, 0xff, -1, 2, 0, 0.2f, true };
        return scene;
    }

    // GoogleTest builds a new fixture object for each test, so a test starts with a fresh engine
    // and an empty output. Loops inside a test share both and must reset the engine and clear the
    // output themselves.
    class ShepardEngineTest : public ::testing::Test
    {
    protected:
        EnginePointer engine = makeEngine();
        // Grows with each run() and so allocates; the allocation test plays through its own loop
        // instead.
        std::vector<Frame> output;

        // Appends `count` frames to `output`; returns the last.
        Frame run (int count, const ShepardScene& scene, const RenderSettings* settings = nullptr,
                   const ShepardToneArray* tones = nullptr, const ShepardMorphContext* morph = nullptr, float pitch = 0.0f)
        {
            // A count of 0 returns this silent frame and leaves the output as it was.
            Frame f { 0.0f, 0.0f };

            for (int i = 0; i < count; ++i)
            {
                // Null settings or tones mean the scene's own are played. What the engine
                // publishes after run() belongs to the last frame processed.
                engine->process (f, scene, pitch, settings, tones, morph);
                output.push_back (f);
            }

            return f;
        }

        // A start at or past the end of the output gives 0, so a check for silence proves
        // something only if frames were played beyond it. A NaN sample does not raise the peak
        // either, since comparisons with it are false; finiteness needs its own check.
        float peakFrom (std::size_t first) const
        {
            float peak = 0.0f;

            for (auto i = first; i < output.size(); ++i)
                peak = std::max (peak, peakOf (output[i]));

            return peak;
        }
    };

    // A morph from one scene's settings and tones to another's, every layer at 0.
    ShepardMorphContext morphContext (const ShepardScene& from, const ShepardScene& to)
    {
        // Holds pointers, not copies: both scenes must outlive the context, and a later change to
        // either is seen by the engine.
        ShepardMorphContext morph;
        morph.toScene = &to;
        morph.fromSettings = &from;
        morph.toSettings = &to;
        morph.fromTones = &from.tones;
        morph.toTones = &to.tones;
        return morph;
    }

    // Adds up the left channel only, to be compared with the left side of a voice output.
    float componentSum (const std::array<ShepardComponentView, shepardComponentCount>& components)
    {
        float sum = 0.0f;

        for (const auto& c : components)
            sum += c.left;

        return sum;
    }
} // namespace

//==============================================================================
TEST_F (ShepardEngineTest, MixGainFollowsEnabledLayersAndMaster)
{
    struct Case
    {
        int enabled;
        float masterDb;
        // The master's 10^(dB / 20) times the layer factor, which is 1 for one layer and 0.5 for
        // four: four layers at -6 dB give 0.5 * 0.501 = 0.251. No enabled layer counts as 1, which
        // avoids a division by zero. Plain conversion of -100 dB would give 1e-5, outside the 1e-6
        // tolerance, so that row demands a true 0.
        float gain;
    };

    for (const auto& c : { Case { 1, 0.0f, 1.0f }, Case { 4, 0.0f, 0.5f }, Case { 0, 0.0f, 1.0f },
                           Case { 4, -6.0f, 0.5f * std::pow (10.0f, -0.3f) }, Case { 1, -100.0f, 0.0f } })
    {
        ShepardScene scene;
        scene.master = c.masterDb;

        // Writes the flag for every layer, off as well as on, because a new scene already has
        // layer 0 enabled.
        for (int i = 0; i < layerSlotCount; ++i)
            scene.layers[static_cast<std::size_t> (i)].enabled = i < c.enabled;

        // A reset puts the mix gain straight at its value with no glide, so it can be read before
        // a frame has played.
        engine->reset (scene);
        EXPECT_NEAR (engine->getMasterGain(), c.gain, 1.0e-6f) << c.enabled << " layers at " << c.masterDb << " dB";
    }

    // The same layer alone, and with three more enabled ones that have not
    // started yet: the second mix is exactly half the first.
    const auto alone = dryScene();
    auto withOthers = alone;

    for (std::size_t i = 1; i < 4; ++i)
    {
        withOthers.layers[i].enabled = true;
        // A start at 100 s lies far beyond the 0.1 s played here, so these layers count towards
        // the mix gain but add no sound.
        withOthers.layers[i].startSeconds = 100.0f;
    }

    auto other = makeEngine();
    engine->reset (alone);
    other->reset (withOthers);
    Frame a, b;
    float loudest = 0.0f;

    for (int i = 0; i < frames (0.1); ++i)
    {
        engine->process (a, alone, 0.0f);
        other->process (b, withOthers, 0.0f);
        ASSERT_NEAR (b.first, 0.5f * a.first, 1.0e-6f);
        ASSERT_NEAR (b.second, 0.5f * a.second, 1.0e-6f);
        ASSERT_NEAR (other->getStageFrame().pairs[0][0], b.first, 1.0e-6f); // the stem carries the mix gain too
        loudest = std::max (loudest, peakOf (a));
    }

    // Silence would satisfy the halving checks too, so the sound must be shown to be there.
    EXPECT_GT (loudest, 0.01f);

    // Master at -100 dB is silence.
    auto muted = alone;
    muted.master = -100.0f;
    // The reset takes the muted master at once. Reached by an edit instead, the gain would glide
    // down and the first frames would be heard.
    engine->reset (muted);
    run (frames (0.05), muted);
    EXPECT_EQ (peakFrom (0), 0.0f);
}

TEST_F (ShepardEngineTest, MixGainGlidesOver20Milliseconds)
{
    const auto scene = dryScene();
    engine->reset (scene);
    run (100, scene);
    ASSERT_FLOAT_EQ (engine->getMasterGain(), 1.0f);

    RenderSettings four = scene;

    // Four enabled layers bring the gain's target from 1 down to 0.5.
    for (std::size_t i = 1; i < 4; ++i)
        four.layers[i].enabled = true;

    run (frames (0.02), scene, &four);
    // After one 20 ms time constant 1/e of the distance is left: 0.5 + 0.5 * 0.368 = 0.684.
    EXPECT_NEAR (engine->getMasterGain(), 1.0f - 0.5f * (1.0f - std::exp (-1.0f)), 0.003f);
    // Another 0.3 s makes 16 time constants in all, leaving about 6e-8 of the distance, far inside
    // the tolerance.
    run (frames (0.3), scene, &four);
    EXPECT_NEAR (engine->getMasterGain(), 0.5f, 1.0e-4f);
}

TEST_F (ShepardEngineTest, MixGainFollowsMasterEditsWhilePlaying)
{
    auto scene = dryScene();
    // The master is set outright so that the glide starts from a known gain of 1.
    scene.master = 0.0f;
    engine->reset (scene);
    run (100, scene);
    ASSERT_FLOAT_EQ (engine->getMasterGain(), 1.0f);

    for (const auto& [db, gain] : { std::pair { -6.0206f, 0.5f }, std::pair { 0.0f, 1.0f }, std::pair { -100.0f, 0.0f } })
    {
        RenderSettings edited = scene;
        edited.master = db;
        // 0.3 s is 15 time constants of the glide, so each value has settled before the next edit
        // starts from it.
        run (frames (0.3), scene, &edited);
        EXPECT_NEAR (engine->getMasterGain(), gain, 1.0e-4f) << db << " dB";
    }
}

// The published pulse phase advances by rate / fs per frame, the rate coming
// from the free rate or from the tempo and beat length, and every edit of
// those, or of the sample rate, takes effect at once.
TEST_F (ShepardEngineTest, PulsePhaseFollowsRateTempoAndSampleRateEdits)
{
    struct Step
    {
        const char* name;
        bool sync;
        // Counts only while sync is off; beats and tempo count only while it is on.
        float hz;
        float beats;
        float tempo;
        // Must stay below 1, since the phase wraps and whole turns cannot be seen. 4800 frames are
        // 0.1 s: 5 Hz gains 0.5, and one beat at 90 bpm is 1.5 Hz and gains 0.15.
        double advance; // phase gained over 4800 frames
    };

    constexpr Step steps[] = {
        { "free 2 Hz", false, 2.0f, 1.0f, 120.0f, 0.2 },
        { "free 5 Hz", false, 5.0f, 1.0f, 120.0f, 0.5 },
        { "free, tempo ignored", false, 5.0f, 1.0f, 60.0f, 0.5 },
        { "one beat at 120 bpm", true, 5.0f, 1.0f, 120.0f, 0.2 },
        { "one beat at 90 bpm", true, 5.0f, 1.0f, 90.0f, 0.15 },
        { "half a beat at 90 bpm", true, 5.0f, 0.5f, 90.0f, 0.3 },
        { "free 2 Hz again", false, 2.0f, 0.5f, 90.0f, 0.2 },
    };

    auto scene = dryScene();
    // Without acceleration the pulse keeps its start rate, so the phase gained is simply rate
    // times time.
    scene.layers[0].pulseAccelerate = false;
    engine->reset (scene);
    run (100, scene);

    // The phase is read before the first edited frame and no settling time is allowed, so an edit
    // that took effect late would show up as a wrong gain.
    const auto advanceOver = [this] (const ShepardScene& s, const RenderSettings& e)
    {
        const auto before = static_cast<double> (engine->getPulsePhases()[0]);
        run (4800, s, &e);
        const auto gained = static_cast<double> (engine->getPulsePhases()[0]) - before;
        // Removes the wrap: a phase going from 0.9 to 0.1 differs by -0.8, and subtracting the
        // floor of -1 gives the true 0.2.
        return gained - std::floor (gained);
    };

    // One settings object is kept through the steps, and each step writes all four fields, so the
    // order of the rows does not matter to the result.
    RenderSettings edited = scene;

    for (const auto& step : steps)
    {
        edited.layers[0].pulseSync = step.sync;
        edited.layers[0].pulseStartHz = step.hz;
        edited.layers[0].pulseStartBeats = step.beats;
        edited.renderTempoBpm = step.tempo;
        EXPECT_NEAR (advanceOver (scene, edited), step.advance, 1.0e-3) << step.name;
    }

    // The same free 2 Hz pulse at twice the rate gains half as much per frame.
    engine->prepare (96000.0);
    // The reset follows the new prepare and starts from the last step's settings, the free 2 Hz.
    // 4800 frames now last 0.05 s, hence 0.1.
    engine->reset (scene, &edited);
    EXPECT_NEAR (advanceOver (scene, edited), 0.1, 1.0e-3) << "at 96 kHz";
}

// Layers at the same cycle position must each get the value of their own
// curve: layer 0 has a curve of its own, layer 1 follows the scene curve.
TEST_F (ShepardEngineTest, MotionReadsEachLayersOwnCurveAtASharedPosition)
{
    struct Case
    {
        float sceneY;
        float ownY;
        std::int32_t source; // 0 scene curve, 1 layer curve
        bool moved0;
        bool moved1;
    };

    // With the layer curve as source, layer 0 reads its own value and layer 1 the scene's, so
    // exactly one of them moves. Swapping the two values between rows catches one layer's value
    // being reused for the other. With the scene curve as source both must agree.
    constexpr Case cases[] = {
        { 0.0f, 1.0f, 1, true, false },
        { 1.0f, 0.0f, 1, false, true },
        { 0.0f, 1.0f, 0, false, false },
        { 1.0f, 0.0f, 0, true, true },
    };

    // A flat curve has the same value everywhere, so the result does not hang on where in the
    // cycle the layers are.
    const auto flat = [] (float y) { return CurvePoints { { 0.0f, y, 0, 0.0f }, { 1.0f, y, 0, 0.0f } }; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "scene " << c.sceneY << ", own " << c.ownY << ", source " << c.source);
        auto scene = dryScene();
        // Copying layer 0 enables layer 1 with the same timing, which puts both at one cycle
        // position.
        scene.layers[1] = scene.layers[0];
        scene.layers[0].curveLinked = false;
        scene.layers[0].curve = flat (c.ownY);
        scene.layers[1].curveLinked = true;
        scene.curve = flat (c.sceneY);
        scene.modulation.enabled = true;
        scene.modulation.routes[0] = { true, 0x03, -1, c.source, 0, 0.5f, false };

        // The rows share one engine, so the reset keeps the pitch target of one row from being
        // seen in the next.
        engine->reset (scene);
        run (frames (0.1), scene);

        // A curve at 0 leaves the pitch target at rest and a curve at 1 moves it; 0.01 separates
        // the two.
        const auto moved = [this] (int layer) { return std::abs (engine->getVoice (layer).pitchTarget) > 0.01f; };
        EXPECT_EQ (moved (0), c.moved0);
        EXPECT_EQ (moved (1), c.moved1);
    }
}

TEST_F (ShepardEngineTest, PeakGuardHoldsTheCeilingAndRecoversWith80MillisecondTimeConstant)
{
    const auto scene = dryScene();
    RenderSettings loud = scene;
    loud.master = 40.0f; // far past full scale
    // Starts with the loud settings already in force, so the ceiling is tested from the first
    // frame and not after a gain glide.
    engine->reset (scene, &loud);
    run (frames (0.2), scene, &loud);

    EXPECT_LE (peakFrom (0), ceiling + 1.0e-6f);
    EXPECT_GT (peakFrom (0), ceiling - 1.0e-3f); // attenuated to the ceiling, not below
    // The gain has to be well below 1, or there would be too little recovery to measure.
    ASSERT_LT (engine->getLimiterGain(), 0.5f);

    // Stop the sound: once the declick is over the input is silent and the
    // gain climbs back towards 1 by 1 - 1/e per 80 ms.
    RenderSettings silent = loud;
    silent.layers[0].enabled = false;
    // The declick still sends the held sound into the guard for 480 frames, so the first reading
    // is taken after it.
    run (declickFrames + 1, scene, &silent);
    const auto before = 1.0f - engine->getLimiterGain();
    run (frames (0.08), scene, &silent);
    const auto after = 1.0f - engine->getLimiterGain();
    // What shrinks is the distance to 1, not the gain itself. A gain of 0.2 is 0.8 away, and 80 ms
    // later it should be 0.8 * 0.368 = 0.294 away, a gain of 0.706.
    EXPECT_NEAR (after / before, std::exp (-1.0f), 0.005f);
    EXPECT_LE (peakFrom (0), ceiling + 1.0e-6f);
}

TEST_F (ShepardEngineTest, FinishersShapeTheMixAndTheStemsStillAddUpToIt)
{
    // Adds up the stems of the last frame. They must give the output after the finishers, so each
    // stem has to carry its share of what those do.
    const auto stageSum = [this]
    {
        Frame sum { 0.0f, 0.0f };

        for (const auto& pair : engine->getStageFrame().pairs)
        {
            sum.first += pair[0];
            sum.second += pair[1];
        }

        return sum;
    };

    const auto scene = dryScene();
    engine->reset (scene);
    auto f = run (frames (0.2), scene);
    EXPECT_NEAR (stageSum().first, f.first, 1.0e-6f);
    const auto stereoDifference = std::abs (f.first - f.second);
    // The two channels must differ to begin with, or the mono fold would have nothing to show.
    ASSERT_GT (stereoDifference, 1.0e-3f);

    // The mono fold of the stereo finisher.
    RenderSettings mono = scene;
    mono.stereo.mono = true;
    f = run (frames (0.2), scene, &mono);
    EXPECT_NEAR (f.first, f.second, 1.0e-5f);
    EXPECT_NEAR (stageSum().first, f.first, 1.0e-5f);

    // Switched off, the finisher keeps running while its fold fades out.
    f = run (1, scene);
    // One frame after the switch the channels are still within 5% of their open difference, so the
    // fold was not dropped at a stroke.
    EXPECT_LT (std::abs (f.first - f.second), 0.05f * stereoDifference);

    // The master finisher's make-up gain lifts the mix.
    RenderSettings finished = scene;
    finished.finish.enabled = true;
    finished.finish.makeup = 6.0f;
    // At mix 0 none of the processed signal is blended in, so the level change comes from the
    // make-up gain alone: 6 dB is 10^0.3, about 2.
    finished.finish.mix = 0.0f;
    auto plain = makeEngine();
    engine->reset (scene, &finished);
    plain->reset (scene);
    // Cleared so that positions in the output count from this reset, in line with the plain
    // engine's loop.
    output.clear();
    run (frames (0.2), scene, &finished);
    Frame p;
    float plainPeak = 0.0f;

    for (int i = 0; i < frames (0.2); ++i)
    {
        plain->process (p, scene, 0.0f);

        // Only frames from 0.1 s on are compared, the same stretch on both sides, so the start of
        // the voice does not enter the ratio.
        if (i >= frames (0.1))
            plainPeak = std::max (plainPeak, peakOf (p));
    }

    EXPECT_NEAR (peakFrom (static_cast<std::size_t> (frames (0.1))) / plainPeak, std::pow (10.0f, 0.3f), 0.05f);
    EXPECT_NEAR (stageSum().first, output.back().first, 1.0e-5f);
}

TEST_F (ShepardEngineTest, ToneEditsGlideWhileStructuralEditsRestartBehindADeclick)
{
    struct Case
    {
        const char* name;
        std::function<void (ShepardSettings&)> edit;
        // Whether the edit first goes through updateSettings or reaches the engine only with the
        // next frame.
        bool throughUpdate;
        bool restarts;
    };

    // The way in matters: timbre 2 to 4 glides when only process sees it but restarts when
    // updateSettings is told. Timbre 2 to 7 restarts either way, and centre and speed never do.
    const Case cases[] = {
        { "centre", [] (ShepardSettings& t) { t.centre = 880.0f; }, false, false },
        { "speed", [] (ShepardSettings& t) { t.speed = 3.0f; }, false, false },
        { "centre by update", [] (ShepardSettings& t) { t.centre = 880.0f; }, true, false },
        { "timbre 2 to 4", [] (ShepardSettings& t) { t.timbre = 4; }, false, false },
        { "timbre 2 to 4 by update", [] (ShepardSettings& t) { t.timbre = 4; }, true, true },
        { "timbre 2 to 7", [] (ShepardSettings& t) { t.timbre = 7; }, false, true },
        { "timbre 2 to 7 by update", [] (ShepardSettings& t) { t.timbre = 7; }, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto scene = dryScene();
        scene.tones[0].timbre = 2;

        // A twin engine plays on without the edit.
        auto twin = makeEngine();
        engine->reset (scene);
        twin->reset (scene);
        output.clear();
        Frame unedited;

        for (int i = 0; i < frames (0.3); ++i)
            twin->process (unedited, scene, 0.0f);

        const auto last = run (frames (0.3), scene);
        // Exact equality before the edit means that any later difference comes from the edit.
        ASSERT_EQ (last, unedited);
        const auto voiceTime = engine->getVoice (0).getTimeSeconds();

        auto tones = scene.tones;
        c.edit (tones[0]);

        // Comes between two frames, and the next frame is then given the same tones.
        if (c.throughUpdate)
            engine->updateSettings (scene, scene, tones, 0.0f);

        const auto next = run (1, scene, nullptr, &tones);
        twin->process (unedited, scene, 0.0f);
        const auto& voice = engine->getVoice (0);

        if (c.restarts)
        {
            // The first frame is the held output; the new voice fades in from silence.
            EXPECT_FLOAT_EQ (next.first, last.first);
            // The declick begins at full weight, so the first frame after a restart repeats the
            // last one and there is no step.
            EXPECT_FLOAT_EQ (next.second, last.second);
            // One frame's worth of time shows that the voice was started anew and did not carry on
            // from 0.3 s.
            EXPECT_DOUBLE_EQ (voice.getTimeSeconds(), 1.0 / rate);
            EXPECT_LT (voice.getFade(), 0.01f);
        }
        else
        {
            // The voice plays on and only starts to glide.
            EXPECT_DOUBLE_EQ (voice.getTimeSeconds(), voiceTime + 1.0 / rate);
            EXPECT_FLOAT_EQ (voice.getFade(), 1.0f);
            // The first frame of a glide may differ from the unedited twin only slightly; a jump
            // to the new tone would exceed this.
            EXPECT_NEAR (next.first, unedited.first, 1.0e-3f);
            EXPECT_NEAR (next.second, unedited.second, 1.0e-3f);
        }

        // The target takes the new timbre at once, whether the voice glides or restarts.
        EXPECT_EQ (voice.getToneTarget().timbre, tones[0].timbre);
    }
}

TEST_F (ShepardEngineTest, CentreGlidesToItsNewValue)
{
    const auto scene = dryScene();
    engine->reset (scene);
    run (100, scene);

    auto tones = scene.tones;
    tones[0].centre = 880.0f;
    run (1, scene, nullptr, &tones);
    // Between the old 440 and 460 after one frame: the centre has begun to move but has not jumped
    // to 880.
    EXPECT_GT (engine->getVoice (0).liveCentre, 440.0f);
    EXPECT_LT (engine->getVoice (0).liveCentre, 460.0f);

    run (frames (0.3), scene, nullptr, &tones);
    EXPECT_NEAR (engine->getVoice (0).liveCentre, 880.0f, 1.0f);
}

TEST_F (ShepardEngineTest, DisablingALayerFadesThroughTheDeclickAndStopsItsEffects)
{
    // The default scene is used here and not the dry one, since a ringing reverb is what would
    // betray a chain that was not reset.
    const ShepardScene scene; // layer 0 with its tone's reverb
    engine->reset (scene);
    const auto last = run (frames (0.3), scene);
    ASSERT_GT (peakOf (last), 0.0f);

    RenderSettings disabled = scene;
    disabled.layers[0].enabled = false;
    const auto first = output.size();
    run (frames (0.1), scene, &disabled);

    // The held output falls linearly to 0 over 10 ms, with no reverb tail
    // after it: the layer chain was reset.
    for (int k = 0; k < declickFrames; ++k)
    {
        // Falls from 480/480 = 1 at the first frame, through 0.5 at k = 240, to 1/480 at the last,
        // and is 0 from then on.
        const auto w = static_cast<float> (declickFrames - k) / static_cast<float> (declickFrames);
        ASSERT_NEAR (output[first + static_cast<std::size_t> (k)].first, w * last.first, 1.0e-7f) << k;
        ASSERT_NEAR (output[first + static_cast<std::size_t> (k)].second, w * last.second, 1.0e-7f) << k;
    }

    // Exactly 0, not merely quiet: neither a voice nor a reverb tail may be left.
    EXPECT_EQ (peakFrom (first + declickFrames), 0.0f);
    EXPECT_EQ (engine->getVoice (0).getTimeSeconds(), 0.0);
    EXPECT_EQ (engine->getVoicesThisFrame(), 0u);

    // Enabled again, it starts from an empty reverb: exactly like a layer
    // that was never enabled before.
    auto twin = makeEngine();
    // The twin has the layer off from the reset on and plays as many frames, so its clock matches
    // while its reverb has never been fed.
    twin->reset (scene, &disabled);
    Frame f;

    for (std::size_t i = 0; i < output.size(); ++i)
        twin->process (f, scene, 0.0f, &disabled);

    // Both engines now get the layer enabled at the same frame. The mix gain is 1 with one layer
    // or none, so it does not move when the layer returns.
    for (int i = 0; i < frames (0.1); ++i)
    {
        const auto a = run (1, scene);
        twin->process (f, scene, 0.0f);
        ASSERT_NEAR (a.first, f.first, 1.0e-7f) << i;
    }

    EXPECT_GT (peakOf (output.back()), 0.0f);
}

TEST_F (ShepardEngineTest, LayerWaitsForItsStartAndItsChainRingsOnAfterItsEnd)
{
    ShepardScene scene; // with the tone's reverb
    scene.layers[0].startSeconds = 0.1f;
    scene.layers[0].endSeconds = 0.3f;
    engine->reset (scene);

    for (int i = 0; i < frames (0.5); ++i)
    {
        // Read before the frame is processed, because it is the time at which that frame plays;
        // afterwards it would belong to the next one.
        const auto t = engine->getTimeSeconds();
        run (1, scene);
        const auto& voiceOut = engine->getVoiceOutputs()[0];
        const auto voicePeak = std::max (std::abs (voiceOut[0]), std::abs (voiceOut[1]));

        // The bound goes through float because the layer stores its start as one, and 0.1f is
        // slightly more than the double 0.1. Comparing against 0.1 could put a frame on the wrong
        // side.
        if (t < static_cast<double> (0.1f))
        {
            ASSERT_EQ (peakOf (output.back()), 0.0f) << t;
        }

        if (t >= static_cast<double> (0.3f))
        {
            // Looks at the voice itself, ahead of the layer chain, since the output still carries
            // the reverb at this point.
            ASSERT_EQ (voicePeak, 0.0f) << t;
            ASSERT_FALSE (engine->getRenderedLayers()[0]);
        }
    }

    // The voice faded in over 18 ms after the start.
    EXPECT_GT (peakFrom (static_cast<std::size_t> (frames (0.12))), 0.0f);
    // 20 frames after the start the 18 ms fade, 864 frames long, has barely begun, so the sound
    // must be quieter than it gets later.
    EXPECT_LT (peakOf (output[static_cast<std::size_t> (frames (0.1)) + 20]), peakFrom (static_cast<std::size_t> (frames (0.15))));

    // After the end the layer reverb is still sounding.
    EXPECT_GT (peakFrom (static_cast<std::size_t> (frames (0.4))), 1.0e-4f);
}

TEST_F (ShepardEngineTest, OutputEndsInSilenceAtTheTailTime)
{
    struct Case
    {
        float space;
        float decay;
        bool rings; // the layer reverb still sounds when the fade begins
    };

    for (const auto& c : { Case { 0.0f, 3.0f, false }, Case { 0.3f, 0.2f, true } })
    {
        auto scene = dryScene();
        scene.tones[0].space = c.space;
        scene.tones[0].decay = c.decay;
        applyToneLayer (scene.layers[0], scene.tones[0]);
        // The effects' own tail plus 18 ms, but at least 40 ms: with no effect tail the sum would
        // be 0.018 and is raised to 0.04.
        const auto tail = std::max (effectTailSeconds (scene) + 0.018, 0.04);
        SCOPED_TRACE (tail);

        engine->reset (scene);
        output.clear();
        run (frames (0.2), scene);
        const auto first = output.size();
        // The release is timed from the clock at this frame, and frame positions below count from
        // the same moment.
        const auto tailStart = engine->getTimeSeconds();
        engine->beginTail (scene);
        EXPECT_TRUE (engine->isTailActive());
        EXPECT_DOUBLE_EQ (engine->getTailSeconds(), tail);

        run (100, scene);
        // Comes 100 frames into the release, so restarting it would push the end out by that much
        // and the silence check below would fail.
        engine->beginTail (scene); // a second release changes nothing
        EXPECT_DOUBLE_EQ (engine->getTailSeconds(), tail);

        // Takes off the 100 frames already played, so the release is followed to 50 ms past its
        // end and there are frames to test for silence.
        run (frames (tail + 0.05) - 100, scene);
        EXPECT_TRUE (engine->isFinished());
        EXPECT_GE (engine->getTimeSeconds() - tailStart, tail);

        // Frame j of the release plays at tailStart + j / rate.
        const auto silentFrom = first + static_cast<std::size_t> (std::ceil (tail * rate)) + 1;
        // The closing fade lasts 8 ms, 384 frames, and ends where the silence starts.
        const auto fadeFrom = silentFrom - static_cast<std::size_t> (frames (0.008));
        // The release must not cut the sound off at once.
        EXPECT_GT (peakOf (output[first + 10]), 0.0f);
        EXPECT_EQ (peakFrom (silentFrom), 0.0f);

        if (c.rings)
        {
            // Against a twin released at the same moment with a longer tail,
            // the output falls by the 8 ms fade alone.
            auto twin = makeEngine();
            auto longer = scene;
            // Only the twin's release gets these settings, to make its tail longer. Its frames are
            // still rendered from the same scene, so the two engines differ by the closing fade
            // alone.
            longer.layers[0].reverbDecay = 12.0f;
            twin->reset (scene);
            Frame f;
            int compared = 0;

            for (std::size_t i = 0; i < silentFrom; ++i)
            {
                // The release goes in just before the frame at which the first engine got its own.
                if (i == first)
                    twin->beginTail (scene, &longer);

                twin->process (f, scene, 0.0f);

                // Quiet samples, such as those near a zero crossing, are left out: dividing by
                // them would magnify rounding errors.
                if (i >= fadeFrom && std::abs (f.first) > 1.0e-4f)
                {
                    const auto elapsed = static_cast<double> (i - first) / rate;
                    // 1 until 8 ms before the end, 0.5 at 4 ms before it and 0 at the end.
                    const auto fade = std::clamp ((tail - elapsed) / 0.008, 0.0, 1.0);
                    ASSERT_NEAR (output[i].first / f.first, fade, 2.0e-3) << i;
                    ++compared;
                }
            }

            // The level test above could skip every frame, so enough comparisons must have taken
            // place.
            EXPECT_GT (compared, 100);

            float beforeFade = 0.0f, endOfFade = 0.0f;

            for (auto i = fadeFrom - 200; i < fadeFrom; ++i)
                beforeFade = std::max (beforeFade, peakOf (output[i]));

            // In the last 20 frames the fade is at most 19/384, about 0.05, which leaves room
            // under the limit of 0.1.
            for (auto i = silentFrom - 20; i < silentFrom; ++i)
                endOfFade = std::max (endOfFade, peakOf (output[i]));

            EXPECT_GT (beforeFade, 0.0f);
            EXPECT_LT (endOfFade, 0.1f * beforeFade);
        }
    }

    // A reset plays again.
    const auto scene = dryScene();
    // The engine has finished its release here, and the reset must clear that state as well.
    engine->reset (scene);
    output.clear();
    run (frames (0.05), scene);
    EXPECT_GT (peakFrom (0), 0.0f);
}

TEST_F (ShepardEngineTest, MorphMixesBothSidesAndHandsTheSpareOver)
{
    auto from = dryScene();
    auto to = dryScene();
    to.tones[0].centre = 880.0f;
    to.tones[0].timbre = 1;
    // The tone was changed after dryScene() had shaped the layer, so the layer is brought in line
    // again.
    applyToneLayer (to.layers[0], to.tones[0]);

    auto morph = morphContext (from, to);

    // At amount 0 the from side plays alone, so the spare voice is not rendered and only one voice
    // is counted.
    engine->reset (from);
    run (frames (0.05), from, nullptr, nullptr, &morph);
    EXPECT_EQ (engine->getVoicesThisFrame(), 1u);
    EXPECT_FALSE (engine->getMorphViews()[0].morphing);

    morph.amounts[0] = 0.5f;
    run (frames (0.05), from, nullptr, nullptr, &morph);
    // These are references, so the checks after later frames read the engine's current state
    // without fetching it again.
    const auto& view = engine->getMorphViews()[0];
    const auto& mainVoice = engine->getVoice (0);
    const auto& spare = engine->getSpareVoice();

    EXPECT_EQ (engine->getVoicesThisFrame(), 2u);
    EXPECT_TRUE (view.morphing);
    EXPECT_FLOAT_EQ (view.morphAmount, 0.5f);
    // Reports the to side's 880 and not a midpoint of 660.
    EXPECT_NEAR (view.centre, 880.0f, 0.5f);
    // The published components are already weighted, by one minus the amount for the main voice
    // and by the amount for the spare; at 0.5 both weights are one half.
    EXPECT_NEAR (componentSum (view.components), 0.5f * componentSum (mainVoice.components), 1.0e-6f);
    EXPECT_NEAR (componentSum (view.spareComponents), 0.5f * componentSum (spare.components), 1.0e-6f);
    EXPECT_NEAR (engine->getVoiceOutputs()[0][0], componentSum (view.components) + componentSum (view.spareComponents), 1.0e-6f);
    // Two silent voices would pass the sums above, so both must be sounding.
    EXPECT_GT (std::abs (componentSum (spare.components)), 0.0f);
    EXPECT_GT (std::abs (componentSum (mainVoice.components)), 0.0f);

    // At 1 the voice takes over the spare's state and carries on from it.
    morph.amounts[0] = 0.9999f;
    // At 0.9999 the output is almost the spare's alone, so the step to 1 should hardly change it.
    run (1, from, nullptr, nullptr, &morph);
    // A copy of the time, taken now because the hand-over changes the spare.
    const auto spareTime = spare.getTimeSeconds();
    const auto before = output.back();
    morph.amounts[0] = 1.0f;
    const auto after = run (1, from, nullptr, nullptr, &morph);

    EXPECT_EQ (engine->getVoicesThisFrame(), 1u);
    EXPECT_FALSE (view.morphing);
    // The main voice carries on one frame after the spare's time, which shows that it took over
    // the state and did not restart.
    EXPECT_DOUBLE_EQ (mainVoice.getTimeSeconds(), spareTime + 1.0 / rate);
    EXPECT_FLOAT_EQ (mainVoice.getToneTarget().centre, 880.0f);
    EXPECT_EQ (mainVoice.getToneTarget().timbre, 1);
    // The spare is left with the from side's tone after the hand-over.
    EXPECT_FLOAT_EQ (spare.getToneTarget().centre, 440.0f);
    EXPECT_LT (std::abs (after.first - before.first), 0.02f);

    // Back at 0 the voice restarts on the from side.
    morph.amounts[0] = 0.0f;
    run (1, from, nullptr, nullptr, &morph);
    EXPECT_FLOAT_EQ (mainVoice.getToneTarget().centre, 440.0f);
    // Only one frame old: going back to 0 restarts the voice and does not return the earlier
    // state.
    EXPECT_DOUBLE_EQ (mainVoice.getTimeSeconds(), 1.0 / rate);
}

TEST_F (ShepardEngineTest, LinkedTravelFollowsTheSceneCycle)
{
    auto scene = dryScene();
    scene.tones[0].direction = -1.0f;
    scene.layers[0].linkedCycles.travelLinked = true;
    scene.duration = 8.0;
    engine->reset (scene);
    run (frames (0.5), scene);

    const auto& voice = engine->getVoice (0);
    EXPECT_EQ (voice.liveDirection, -1.0f);
    // Linked travel covers one octave per scene cycle, so the 8 s duration sets the speed in place
    // of the tone's own.
    EXPECT_NEAR (voice.liveSecondsPerOctave, 8.0f, 0.01f);
    // Half a second of an 8 s octave is 0.0625, and travelling down from 16 gives 15.9375.
    EXPECT_NEAR (voice.position, 16.0 - 0.5 / 8.0, 1.0e-4);
}

TEST_F (ShepardEngineTest, TexturedLayerWithoutTextureIsSilentUntilOneArrives)
{
    auto scene = dryScene();
    scene.modes[0] = ShepardSourceMode::Granular;
    engine->reset (scene);
    run (frames (0.05), scene);
    EXPECT_EQ (peakFrom (0), 0.0f);
    EXPECT_EQ (engine->getVoicesThisFrame(), 0u);
    EXPECT_FALSE (engine->getRenderedLayers()[0]);

    // The texture is put into the scene between frames with no reset; the engine has to notice it
    // from the scene it is given.
    scene.textures[0] = noiseTexture();
    run (frames (0.05), scene);
    EXPECT_EQ (engine->getVoicesThisFrame(), 1u);
    EXPECT_TRUE (engine->getRenderedLayers()[0]);
    EXPECT_GT (peakFrom (static_cast<std::size_t> (frames (0.06))), 0.0f);
}

TEST_F (ShepardEngineTest, RealTimeCallsAllocateNothing)
{
    auto scene = busyScene();
    auto to = scene;
    to.tones[3].centre = 700.0f;
    to.tones[3].timbre = 9;

    auto edited = scene.tones;
    edited[0].centre = 660.0f; // glide
    edited[1].timbre = 8;      // restart

    auto morph = morphContext (scene, to);

    // Counting starts once the scenes, tones and morph are built, since those may allocate. The
    // reset below is still counted.
    test::AllocationCounter counter;
    engine->reset (scene);
    Frame f;
    float peak = 0.0f;

    const auto play = [&] (int count, const ShepardToneArray* tones, const ShepardMorphContext* m)
    {
        for (int i = 0; i < count; ++i)
        {
            engine->process (f, scene, 2.0f, &scene, tones, m);
            peak = std::max (peak, peakOf (f));
            // An assertion in the lambda ends only that call, so the stretches after a failure
            // still run.
            ASSERT_TRUE (std::isfinite (f.first) && std::isfinite (f.second));
        }
    };

    play (frames (0.1), nullptr, nullptr);
    engine->updateSettings (scene, scene, edited, 2.0f);
    play (frames (0.05), &edited, nullptr);
    // Brings in the spare voice for layer 3, and the step to 1 further down makes the main voice
    // take over from it; both must work without memory requests.
    morph.amounts[3] = 0.5f;
    play (frames (0.05), &edited, &morph);
    morph.amounts[3] = 1.0f;
    play (frames (0.02), &edited, &morph);
    engine->beginTail (scene);
    play (frames (0.05), &edited, &morph);

    EXPECT_EQ (counter.allocations(), 0u);
    // An engine that played nothing would not allocate either, so sound is required as well.
    EXPECT_GT (peak, 0.0f);
    EXPECT_LE (peak, ceiling + 1.0e-6f);
    EXPECT_GE (engine->getMaxVoices(), 8u);
}

namespace
{
    // Everything a caller can read after a call, flattened to floats.
    std::vector<float> publishedState (const ShepardEngine& e)
    {
        // Flags become 1 or 0 and times become floats, so that two engines can be compared with a
        // single call. A value added to the engine's published state is compared only once it is
        // added here.
        std::vector<float> state;
        const auto add = [&] (const auto& values) { state.insert (state.end(), values.begin(), values.end()); };

        add (e.getCyclePositions());
        add (e.getLayerPeaks());
        add (e.getPulsePhases());

        for (const auto& pair : e.getStageFrame().pairs)
            add (pair);

        for (const auto& pair : e.getVoiceOutputs())
            add (pair);

        for (std::size_t i = 0; i < layerSlotCount; ++i)
        {
            state.push_back (e.getRenderedLayers()[i] ? 1.0f : 0.0f);
            state.push_back (e.getMorphViews()[i].morphing ? 1.0f : 0.0f);
            state.push_back (static_cast<float> (e.getVoice (static_cast<int> (i)).position));
        }

        state.push_back (static_cast<float> (e.getSpareVoice().getTimeSeconds()));
        state.push_back (static_cast<float> (e.getVoicesThisFrame()));
        state.push_back (static_cast<float> (e.getMaxVoices()));
        state.push_back (static_cast<float> (e.getTimeSeconds()));
        state.push_back (e.getMasterGain());
        state.push_back (e.getLimiterGain());
        state.push_back (e.isFinished() ? 1.0f : 0.0f);
        return state;
    }

    std::vector<float> flattened (const std::vector<StageFrame>& stages)
    {
        // Keeps the order of the frames, and of the stems within a frame, so equal lists mean
        // equal stems at equal times.
        std::vector<float> values;

        for (const auto& stage : stages)
            for (const auto& pair : stage.pairs)
                values.insert (values.end(), pair.begin(), pair.end());

        return values;
    }
} // namespace

TEST_F (ShepardEngineTest, BlocksRenderExactlyWhatFramesDo)
{
    auto scene = busyScene();
    scene.layers[5].startSeconds = 0.03f; // starts inside a block
    // This is frame 5760, 1677 frames into the sixth stretch, which falls inside a block for all
    // the chunk lengths but 1.
    scene.layers[4].endSeconds = 0.12f;
    auto to = scene;
    to.tones[3].centre = 700.0f;
    to.tones[3].timbre = 9;
    auto edited = scene.tones;
    edited[0].centre = 660.0f; // glides
    edited[1].timbre = 8;      // restarts inside process
    auto glided = edited;
    glided[2].centre = 300.0f;

    auto morph = morphContext (scene, to);

    // A performance: what each stretch plays with, and what happens before it.
    struct Stretch
    {
        int frames;
        const ShepardToneArray* tones;
        const ShepardMorphContext* morph;
        float morphAmount;
        bool update; // updateSettings with the stretch's tones first
        bool tail;   // beginTail first
        // Null here means the scene itself, which is what both players pass on.
        const RenderSettings* settings = nullptr;
    };

    // A trim that never equals itself restarts its layer on every frame.
    RenderSettings restless = scene;
    // The last setting seen is never equal to a NaN, so each frame looks like an edit.
    restless.layers[2].trimStart = std::numeric_limits<float>::quiet_NaN();

    // Finishers switched off fade out across runs, then come back.
    RenderSettings unfinished = scene;
    unfinished.finish.enabled = false;
    unfinished.stereo.enabled = false;
    unfinished.stereo.mono = false;

    // With no motion the layers that follow no linked cycle (1, 5 and 7)
    // take their controls a run at a time; one starts and one ends inside
    // the stretch.
    const auto stillFrom = frames (0.05) + 333 + 1000 + 200 + 150 + frames (0.35) + 700;
    // The lengths added up above are those of the seven stretches before the still one, 21583
    // frames. Changing one of them means changing that sum, or the start and end below fall
    // outside the stretch.
    RenderSettings still = scene;
    still.modulation.enabled = false;
    // The layer starts 100 frames into a stretch of 300, and layer 7 ends 50 frames later.
    still.layers[1].startSeconds = static_cast<float> ((stillFrom + 100) / rate);
    still.layers[7].endSeconds = static_cast<float> ((stillFrom + 150) / rate);

    // The order matters: the finishers fade out before they return, the full morph follows a
    // stretch without one, and the release comes late enough to end inside the final two
    // stretches.
    const std::vector<Stretch> performance {
        { frames (0.05), nullptr, nullptr, 0.0f, false, false },   { 333, &edited, nullptr, 0.0f, false, false },
        { 1000, &glided, nullptr, 0.0f, true, false },             { 200, &glided, &morph, 0.5f, false, false },
        { 150, &glided, nullptr, 0.0f, false, false, &restless },
        { frames (0.35), &glided, nullptr, 0.0f, false, false, &unfinished },
        { 700, &glided, nullptr, 0.0f, false, false },
        { 300, &glided, nullptr, 0.0f, false, false, &still },
        { 50, &glided, &morph, 1.0f, false, false },               { frames (0.05), &glided, nullptr, 0.0f, true, false },
        { frames (0.35), &glided, nullptr, 0.0f, false, true },    { 100, &glided, nullptr, 0.0f, false, false },
    };

    // A release short enough to end inside the last stretches.
    RenderSettings shortTail = scene;
    shortTail.sharedSpaceEnabled = false;
    shortTail.modulation.enabled = false;

    for (auto& layer : shortTail.layers)
    {
        layer.spaceLinked = false;
        layer.space.amount = 0.0f;
        layer.delay.amount = 0.0f;
    }

    // The release begins with the second to last stretch, so it must fit into the 16900 frames
    // that are left.
    ASSERT_LT (std::max (effectTailSeconds (shortTail) + 0.018, 0.04) * rate, frames (0.35) + 100.0);

    // Both engines are driven by this one script, so they get the same edits at the same frames.
    // How a stretch is rendered and what is recorded after it are left to the two callbacks.
    const auto perform = [&] (ShepardEngine& e, auto&& play, auto&& afterStretch)
    {
        e.reset (scene);

        for (const auto& s : performance)
        {
            // The context is shared by both performances, so the amount is written before each
            // stretch rather than left from the last.
            morph.amounts[3] = s.morphAmount;

            if (s.update)
                e.updateSettings (scene, scene, s.tones != nullptr ? *s.tones : scene.tones, 2.0f);

            if (s.tail)
                e.beginTail (scene, &shortTail);

            play (s);
            afterStretch();
        }
    };

    auto framed = makeEngine();
    std::vector<float> framedOut;
    std::vector<StageFrame> framedStages;
    std::vector<std::vector<float>> framedStates;

    perform (
        *framed,
        [&] (const Stretch& s)
        {
            Frame f;

            for (int i = 0; i < s.frames; ++i)
            {
                framed->process (f, scene, 2.0f, s.settings != nullptr ? s.settings : &scene, s.tones, s.morph);
                framedOut.insert (framedOut.end(), { f.first, f.second });
                framedStages.push_back (framed->getStageFrame());
            }
        },
        [&] { framedStates.push_back (publishedState (*framed)); });

    // Shows that the performance really covers the end of the release and frames beyond it.
    ASSERT_TRUE (framed->isFinished());

    // 480 is also the length of the sample arrays below, so a longer chunk needs longer arrays.
    for (const int chunk : { 1, 7, 64, 100, 256, 480 })
    {
        SCOPED_TRACE (chunk);
        auto blocked = makeEngine();
        // Full size from the start, because the blocks write their samples and stage frames by
        // position.
        std::vector<float> blockedOut (framedOut.size());
        std::vector<StageFrame> blockedStages (framedStages.size());
        std::vector<std::vector<float>> blockedStates;
        blockedStates.reserve (framedStates.size());
        std::size_t written = 0, stretch = 0, allocations = 0;
        test::AllocationCounter counter;

        perform (
            *blocked,
            [&] (const Stretch& s)
            {
                // Blocks start afresh with each stretch and the last may be short: 333 frames in
                // chunks of 64 make five full blocks and one of 13. Edits therefore fall between
                // blocks.
                for (int done = 0; done < s.frames; done += chunk)
                {
                    const auto n = std::min (chunk, s.frames - done);
                    std::array<float, 480> left, right;
                    // Taken around the call alone, so the memory used for the recorded states is
                    // not counted.
                    const auto before = counter.allocations();
                    blocked->processBlock (left.data(), right.data(), n, scene, 2.0f,
                                           s.settings != nullptr ? s.settings : &scene, s.tones, s.morph,
                                           blockedStages.data() + written);
                    allocations += counter.allocations() - before;

                    for (std::size_t k = 0; k < static_cast<std::size_t> (n); ++k, ++written)
                    {
                        blockedOut[2 * written] = left[k];
                        blockedOut[2 * written + 1] = right[k];
                    }
                }
            },
            [&] { blockedStates.push_back (publishedState (*blocked)); });

        EXPECT_EQ (allocations, 0u);

        // States are compared before the samples, so that a mismatch names the first stretch after
        // which the engines differ.
        for (; stretch < performance.size(); ++stretch)
            ASSERT_TRUE (test::sameBits (framedStates[stretch], blockedStates[stretch])) << "after stretch " << stretch;

        EXPECT_TRUE (test::sameBits (framedOut, blockedOut));
        EXPECT_TRUE (test::sameBits (flattened (framedStages), flattened (blockedStages)));
    }
}

TEST_F (ShepardEngineTest, OutputStaysFiniteWithBrokenSettings)
{
    // Constants whose value is only read may be used in the lambdas below without a capture.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const auto scene = busyScene();

    const std::pair<const char*, std::function<void (RenderSettings&, ShepardToneArray&)>> cases[] = {
        { "master NaN", [] (RenderSettings& s, ShepardToneArray&) { s.master = nan; } },
        { "master inf", [] (RenderSettings& s, ShepardToneArray&) { s.master = inf; } },
        { "cycle 0", [] (RenderSettings& s, ShepardToneArray&) { s.duration = 0.0; } },
        { "cycle NaN", [] (RenderSettings& s, ShepardToneArray&) { s.duration = static_cast<double> (nan); } },
        { "tempo 0", [] (RenderSettings& s, ShepardToneArray&) { s.renderTempoBpm = 0.0f; } },
        { "ratios NaN", [] (RenderSettings& s, ShepardToneArray&) { s.layers[0].linkedCycles.modulationRatio = nan; s.layers[0].linkedCycles.travelPhase = nan; } },
        { "tone NaN", [] (RenderSettings&, ShepardToneArray& t) { t[0].centre = nan; t[1].speed = 0.0f; t[2].direction = nan; } },
        { "huge gain", [] (RenderSettings& s, ShepardToneArray&) { s.layers[0].gain = 200.0f; } },
    };

    for (const auto& [name, breakIt] : cases)
    {
        SCOPED_TRACE (name);
        // Starts from the intact scene in each case, so one broken value does not carry over into
        // the next.
        RenderSettings settings = scene;
        auto tones = scene.tones;
        breakIt (settings, tones);

        engine->reset (scene, &settings, &tones, 0.0f);
        output.clear();
        // The pitch is NaN in all the cases, on top of the value under test.
        run (frames (0.03), scene, &settings, &tones, nullptr, std::numeric_limits<float>::quiet_NaN());

        for (const auto& f : output)
            ASSERT_TRUE (std::isfinite (f.first) && std::isfinite (f.second));

        // Checked after finiteness, because the peak passes over NaN samples.
        EXPECT_LE (peakFrom (0), ceiling + 1.0e-6f);
    }
}

TEST (ShepardEngineLifetime, FailedConstructionReleasesWhatItBuilt)
{
    // Deleting null must do nothing.
    ShepardEngine::deleter (nullptr);

    // Raw memory of the engine's size and alignment. Building in place leaves the constructor's
    // own requests as the ones that can fail, not the one for the engine object.
    struct alignas (ShepardEngine) Storage
    {
        std::byte bytes[sizeof (ShepardEngine)];
    };

    // Obtained before allocations are made to fail.
    auto storage = std::make_unique<Storage>();

    {
        test::AllocationCounter counter;
        counter.failAllocations (true);
        // When a constructor throws, the language destroys the members already built and not the
        // object as a whole, so nothing is left in the storage to destroy.
        EXPECT_THROW (new (storage.get()) ShepardEngine(), std::bad_alloc);
    }

    // Construction works once memory is there again.
    EnginePointer engine (new ShepardEngine(), &ShepardEngine::deleter);
    engine->prepare (rate);
    Frame f;
    // Plays straight after prepare, with no reset in between.
    engine->process (f, ShepardScene(), 0.0f);
    EXPECT_TRUE (std::isfinite (f.first));
}
} // namespace zunor
