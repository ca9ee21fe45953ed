/*
 * Renders the same performance twice, once with per-sample gains and once with control-rate gains,
 * and compares the two recordings value by value. playVoice drives a single ShepardVoice through a
 * row of voiceCases, and playEngine drives a whole ShepardEngine through busyScene. Both hold a
 * PerSampleGains guard while they render, because the choice of gains is a switch set by a free
 * function and not a property of the voice. noiseTexture supplies sampled material from a fixed
 * seed, so both renders read the same data. A separate test swaps state between two voices and
 * expects exact equality.
 */
#include "engine/vedazar/ShepardEngine.h"
#include "engine/vedazar/ShepardTexture.h"
#include "engine/vedazar/ShepardVoice.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The voice works out its components' windows, pan gains and twinkles at a
// control rate and ramps between; the per-sample form it played before stays
// selectable as the reference. Over every source and the moments that move
// the gains fastest (glides, jumps of a driven travel, a window wider than
// the circle, windows whose energy crosses 1, a timbre change, the tail,
// pitch moves), at both rates, the two
// stay within 1e-5 of full scale of each other, and every component sounds
// on exactly the same samples in both (the stateful sources follow that).
namespace zunor
{
namespace
{
    // An absolute limit, not scaled by the signal: against a full scale of 1 it is -100 dB.
    constexpr double tolerance = 1.0e-5;

    // Puts the control-rate gains back however a test ends.
    struct PerSampleGains
    {
        explicit PerSampleGains (bool wanted) { selectPerSampleGains (wanted); }
        // Selects control-rate gains outright instead of the choice in force before, so guards
        // must not be nested: the inner one's end would also end the outer one's choice.
        ~PerSampleGains() { selectPerSampleGains (false); }
        // A copy would switch the gains back at its own end while the first guard was still in
        // scope.
        PerSampleGains (const PerSampleGains&) = delete;
        PerSampleGains& operator= (const PerSampleGains&) = delete;
    };

    // Returns null when the texture can't be prepared, so callers check the pointer before they
    // play it.
    std::shared_ptr<const ShepardTexture> noiseTexture()
    {
        SourceAudio source;
        source.buffer.setSize (2, 24000);
        std::uint32_t x = 77u;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < source.buffer.getNumSamples(); ++i)
            {
                // The generator relies on unsigned arithmetic wrapping at 2^32. Dropping the low 8
                // bits leaves a 24-bit integer, which a float holds exactly; scaling and shifting
                // bring it to [-0.5, 0.5), so x >> 8 = 0x800000 gives 0. x runs on from one
                // channel to the next, so the two channels carry different noise.
                x = x * 1664525u + 1013904223u;
                source.buffer.setSample (c, i, static_cast<float> (x >> 8) * 0x1.0p-24f - 0.5f);
            }

        auto texture = prepareShepardTexture (source, nullptr, nullptr, false, false, false);

        if (texture == nullptr)
            return nullptr;

        // Stands in for the rendered spectral pyramid: the levels inverted.
        auto copy = std::make_shared<ShepardTexture> (*texture);
        // The prepared texture is const, so the spectral set is filled in on a copy; it takes its
        // number of levels and their sizes from the ordinary ones.
        copy->spectralLevels = copy->levels;

        for (auto& level : copy->spectralLevels)
            level.applyGain (-1.0f);

        return copy;
    }

    // tone passes no texture to the voice. granular and spectral pass the same texture and differ
    // in the last argument of renderSample.
    enum class Source
    {
        tone,
        granular,
        spectral
    };

    enum class Event
    {
        none,
        glide,       // centre, range, spread and motion move at a third of the render
        timbre,      // the timbre switches at a third
        tail,        // the release starts at a half
        pitch,       // the pitch target jumps by a fifth, then down an octave
        drivenTravel // the travel is driven, with a jump at a half
    };

    // Rows of voiceCases fill this by position, so the order of the members matters; a row that
    // stops after the event takes the defaults of the last three.
    struct VoiceCase
    {
        const char* name;
        double rate;
        int timbre;
        Source source;
        Event event;
        // Seconds per octave, so smaller is faster: 0.5 travels sixteen times as fast as the
        // default.
        float speed = 8.0f;
        // Full width of the window in octaves, half of it on either side of the centre.
        float range = 7.0f;
        float motion = 0.25f;
    };

    const VoiceCase voiceCases[] = {
        { "pure", 48000.0, 0, Source::tone, Event::none },
        { "saw, fast", 48000.0, 1, Source::tone, Event::none, 0.5f, 9.0f, 1.0f },
        { "triangle", 48000.0, 2, Source::tone, Event::glide },
        { "pulse", 96000.0, 3, Source::tone, Event::pitch },
        { "choir", 48000.0, 4, Source::tone, Event::timbre },
        { "metallic", 96000.0, 5, Source::tone, Event::tail, 2.0f, 12.0f, 0.8f },
        { "air", 48000.0, 6, Source::tone, Event::glide },
        { "formants", 96000.0, 7, Source::tone, Event::drivenTravel },
        { "bells", 48000.0, 8, Source::tone, Event::none, 1.0f, 16.0f, 0.6f },
        { "strings", 48000.0, 9, Source::tone, Event::timbre },
        { "strings, driven", 48000.0, 9, Source::tone, Event::drivenTravel },
        { "granular", 48000.0, 0, Source::granular, Event::glide },
        { "granular, driven", 96000.0, 0, Source::granular, Event::drivenTravel },
        { "spectral", 48000.0, 0, Source::spectral, Event::pitch, 1.5f, 10.0f, 0.7f },
        { "spectral, wide", 96000.0, 0, Source::spectral, Event::tail, 4.0f, 16.0f },
        // Windows whose energy swings across 1, where the loudness scale stops rising.
        { "pure, narrow", 48000.0, 0, Source::tone, Event::none, 0.5f, 2.4f },
        { "bells, narrow", 96000.0, 8, Source::tone, Event::glide, 0.5f, 2.4f },
    };

    struct VoicePlayed
    {
        std::vector<float> output;
        std::vector<std::uint16_t> sounding; // a bit per component, per sample
    };

    // Plays 0.6 s of one case and records the output and the sounding components. Everything
    // except perSample is the same for both calls of a case, so a difference between two
    // recordings comes from the gains.
    VoicePlayed playVoice (const VoiceCase& c, const ShepardTexture* texture, bool perSample)
    {
        // Declared first so the choice holds from prepare and reset through the last sample.
        const PerSampleGains gains (perSample);
        ShepardSettings tone;
        tone.timbre = c.timbre;
        tone.centre = 520.0f;
        tone.speed = c.speed;
        tone.range = c.range;
        tone.motion = c.motion;
        tone.motionPeriod = 2.0f;
        tone.harmonics = 0.7f;
        tone.harmonicTilt = -1.5f;

        RenderSettings sound;
        // A copy, so enabling it and giving it the tone leaves the layer inside sound as it was;
        // the voice gets both pointers.
        auto layer = sound.layers.front();
        layer.enabled = true;
        applyToneLayer (layer, tone);

        auto voice = std::make_unique<ShepardVoice>();
        voice->prepare (c.rate);
        // The seed and starting pitch are fixed, since a voice with another seed would play a
        // different signal and the two renders could not be compared.
        voice->reset (tone, 4242u, 0.0f);

        // 28800 samples at 48 kHz: events at a third fall on sample 9600 and those at a half on
        // 14400. At 96 kHz the counts double and the times stay the same.
        const auto total = static_cast<int> (0.6 * c.rate);
        VoicePlayed played;
        played.output.reserve (2 * static_cast<std::size_t> (total));
        played.sounding.reserve (static_cast<std::size_t> (total));
        const auto* source = c.source == Source::tone ? nullptr : texture;

        for (int i = 0; i < total; ++i)
        {
            if (i == total / 3 && c.event == Event::glide)
            {
                // Starts from the playing tone, so speed, timbre and the other settings not named
                // here stay put while these four glide.
                auto moved = tone;
                moved.centre = 1900.0f;
                moved.range = 4.5f;
                moved.spread = 0.2f;
                moved.motion = 0.9f;
                voice->setTone (moved);
            }

            if (i == total / 3 && c.event == Event::timbre)
            {
                auto changed = tone;
                // The strings case goes to timbre 7 and the other timbre case to 1, so neither
                // switches to the timbre it already plays.
                changed.timbre = c.timbre == 9 ? 7 : 1;
                voice->setTone (changed);
            }

            if (i == total / 2 && c.event == Event::tail)
                voice->beginTail();

            if (c.event == Event::pitch)
                voice->pitchTarget = i < total / 4 ? 0.0f : (i < total / 2 ? 7.0f : -5.0f);

            if (c.event == Event::drivenTravel)
            {
                // An octave every 1.3 s, then a jump of a third of the circle.
                const auto seconds = i / c.rate;
                // The travel starts at 15.5 and has reached about 15.73 at 0.3 s. The added 5.3
                // makes that 21.03, which fmod brings back to 5.03, so the jump also crosses the
                // end of the circle.
                voice->forcedPosition = std::fmod (seconds / 1.3 + (i >= total / 2 ? 5.3 : 0.0) + 15.5, 16.0);
            }

            // Position in the scene cycle, from 0 up to just under 1 over the render.
            const auto cycle = static_cast<float> (static_cast<double> (i) / total);
            std::pair<float, float> out;
            voice->renderSample (out, source, &layer, &sound, cycle, c.source == Source::spectral);
            played.output.push_back (out.first);
            played.output.push_back (out.second);

            // Bit k is set while component k is above the silence threshold: components 3 and 4
            // alone give 24. The sixteen components fill the 16 bits exactly, so one more would
            // need a wider type.
            std::uint16_t bits = 0;

            for (std::size_t k = 0; k < voice->components.size(); ++k)
                if (voice->components[k].envelope > 1.0e-6f)
                    bits = static_cast<std::uint16_t> (bits | (1u << k));

            played.sounding.push_back (bits);
        }

        return played;
    }
} // namespace

TEST (ShepardVoiceGains, ControlRateGainsStayWithinTheToleranceOfThePerSampleOnes)
{
    const auto texture = noiseTexture();
    ASSERT_NE (texture, nullptr);
    auto worst = 0.0;

    for (const auto& c : voiceCases)
    {
        SCOPED_TRACE (testing::Message() << c.name << " at " << c.rate << " Hz");
        const auto reference = playVoice (c, texture.get(), true);
        const auto ramped = playVoice (c, texture.get(), false);
        ASSERT_EQ (ramped.output.size(), reference.output.size());

        auto largest = 0.0;
        auto peak = 0.0;
        auto differing = false;

        for (std::size_t i = 0; i < reference.output.size(); ++i)
        {
            // One side is widened to double first, so the subtraction doesn't round to float.
            const auto difference = std::abs (static_cast<double> (ramped.output[i]) - reference.output[i]);
            // NaN in either fails.
            ASSERT_TRUE (difference <= tolerance) << "value " << i << ": " << ramped.output[i] << " against "
                                                  << reference.output[i];
            largest = std::max (largest, difference);
            peak = std::max (peak, std::abs (static_cast<double> (reference.output[i])));
            // Two identical recordings would pass the tolerance trivially, as would two silent
            // ones; this flag and the peak rule both out.
            differing = differing || ramped.output[i] != reference.output[i];
        }

        EXPECT_GT (peak, 0.01) << "the case plays nothing";
        EXPECT_TRUE (differing) << "the control-rate gains did not play";

        // The output check above can't see a component that starts a sample early at a tiny gain,
        // so the masks must match exactly.
        for (std::size_t i = 0; i < reference.sounding.size(); ++i)
            ASSERT_EQ (ramped.sounding[i], reference.sounding[i]) << "sample " << i;

        RecordProperty (std::string ("largestDifference ") + c.name, testing::PrintToString (largest));
        worst = std::max (worst, largest);
    }

    RecordProperty ("largestDifference", testing::PrintToString (worst));
}

TEST (ShepardVoiceGains, SwappedVoicesCarryTheirRamps)
{
    // b takes over what a played, ramps and all, sample for sample.
    ShepardSettings tone;
    tone.timbre = 3;
    tone.speed = 1.0f;
    auto reference = std::make_unique<ShepardVoice>();
    auto a = std::make_unique<ShepardVoice>();
    auto b = std::make_unique<ShepardVoice>();

    for (auto* voice : { reference.get(), a.get(), b.get() })
        voice->prepare (48000.0);

    reference->reset (tone, 5u, 0.0f);
    a->reset (tone, 5u, 0.0f);
    // b gets another tone and seed, so anything the swap left behind in b would show up as a
    // mismatch.
    b->reset (ShepardSettings {}, 6u, 0.0f);

    std::pair<float, float> out, expected;

    for (int i = 0; i < 1003; ++i)
    {
        reference->renderSample (expected, nullptr, nullptr, nullptr, 0.0f, false);
        a->renderSample (out, nullptr, nullptr, nullptr, 0.0f, false);
        b->renderSample (out, nullptr, nullptr, nullptr, 0.0f, false);
    }

    // From here b continues a's performance, and reference, which was never swapped, shows what a
    // would have played.
    a->swapState (*b);

    for (int i = 0; i < 2000; ++i)
    {
        reference->renderSample (expected, nullptr, nullptr, nullptr, 0.0f, false);
        b->renderSample (out, nullptr, nullptr, nullptr, 0.0f, false);
        ASSERT_EQ (out, expected) << i;
    }
}

namespace
{
    using EnginePointer = std::unique_ptr<ShepardEngine, decltype (&ShepardEngine::deleter)>;

    // Eight layers of every voice path, some travelling with the scene cycle.
    ShepardScene busyScene (const std::shared_ptr<const ShepardTexture>& texture)
    {
        ShepardScene scene;
        // Indexed by layer slot, so it needs at least layerSlotCount entries.
        constexpr std::int32_t timbres[] = { 0, 1, 3, 5, 7, 9, 2, 4 };

        for (std::size_t i = 0; i < layerSlotCount; ++i)
        {
            auto& tone = scene.tones[i];
            tone.timbre = timbres[i];
            tone.centre = 190.0f * static_cast<float> (i + 1);
            tone.range = 8.0f;
            tone.harmonics = 0.7f;
            tone.motion = 0.5f;
            tone.direction = i % 2 == 0 ? 1.0f : -1.0f;

            auto& layer = scene.layers[i];
            layer.enabled = true;
            applyToneLayer (layer, tone);
            // Slots 0, 3 and 6 follow the scene cycle; the others travel at their own speed.
            layer.linkedCycles.travelLinked = i % 3 == 0;
        }

        // The last two slots play the texture, one by each textured path; the rest keep the
        // scene's default mode.
        scene.modes[6] = ShepardSourceMode::Granular;
        scene.modes[7] = ShepardSourceMode::Spectral;
        scene.textures[6] = texture;
        scene.textures[7] = texture;
        return scene;
    }

    // Renders 0.4 s in blocks of 256 and adds the heap traffic of processBlock to allocations,
    // which the caller sets to zero and can share between runs.
    std::vector<float> playEngine (double rate, const ShepardScene& scene, const ShepardToneArray& editedTones,
                                   bool perSample, std::size_t& allocations)
    {
        const PerSampleGains gains (perSample);
        EnginePointer engine (new ShepardEngine(), &ShepardEngine::deleter);
        engine->prepare (rate);
        engine->reset (scene);

        constexpr int block = 256;
        const auto total = static_cast<int> (0.4 * rate);
        std::vector<float> left (block), right (block);
        std::vector<float> played;

        for (int done = 0; done < total; done += block)
        {
            // Both changes take effect at a block start: at 48 kHz the edit begins at sample 6400,
            // exactly block 25, and the pitch move, due at 9600, at the next start, 9728.
            const auto edited = done >= total / 3;
            const auto pitch = done >= total / 2 ? 5.0f : 0.0f;
            test::AllocationCounter counter;
            engine->processBlock (left.data(), right.data(), block, scene, pitch, edited ? &scene : nullptr,
                                  edited ? &editedTones : nullptr);
            // Read before played grows, because the inserts below may allocate and are not part of
            // the engine's work.
            allocations += counter.allocations() + counter.frees();
            // Each block is stored as 256 left values followed by 256 right ones, not interleaved;
            // a failing index has to be read that way.
            played.insert (played.end(), left.begin(), left.end());
            played.insert (played.end(), right.begin(), right.end());
        }

        return played;
    }
} // namespace

TEST (ShepardVoiceGains, TheEngineStaysWithinTheToleranceAtBothRates)
{
    const auto texture = noiseTexture();
    ASSERT_NE (texture, nullptr);
    const auto scene = busyScene (texture);

    // Partway: one tone glides, one changes timbre, one narrows its window.
    auto editedTones = scene.tones;
    // Slot 1 glides from 380 Hz, slot 2 leaves timbre 3, and slot 5 shrinks from 8 octaves.
    editedTones[1].centre = 700.0f;
    editedTones[2].timbre = 4;
    editedTones[5].range = 3.0f;

    for (const auto rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        std::size_t allocations = 0;
        const auto reference = playEngine (rate, scene, editedTones, true, allocations);
        const auto ramped = playEngine (rate, scene, editedTones, false, allocations);
        EXPECT_EQ (allocations, 0u);
        ASSERT_EQ (ramped.size(), reference.size());

        auto largest = 0.0;
        auto peak = 0.0;

        for (std::size_t i = 0; i < reference.size(); ++i)
        {
            const auto difference = std::abs (static_cast<double> (ramped[i]) - reference[i]);
            // The limit for one voice is applied unchanged to the mix of all layers, so their
            // errors may not add up past it.
            ASSERT_TRUE (difference <= tolerance) << "value " << i << ": " << ramped[i] << " against " << reference[i];
            largest = std::max (largest, difference);
            peak = std::max (peak, std::abs (static_cast<double> (reference[i])));
        }

        EXPECT_GT (peak, 0.01);
        RecordProperty ("largestDifference" + std::to_string (static_cast<int> (rate)), testing::PrintToString (largest));
    }
}
} // namespace zunor
