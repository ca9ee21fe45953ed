#include "engine/vedazar/ShepardEngine.h"

#include "engine/vedazar/ShepardTexture.h"
#include "support/AllocationCounter.h"
#include "support/LockCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The live engine's output kept through its speed work: eight layers of
// every voice path (timbres 0-5, the partial-bank timbres, Granular and
// Spectral) played block by block at both rates and three block sizes, with
// a tone and settings edit and a note change partway. With the additive
// harmonics read from the sine table (the reference form) they give the
// digests the engine gave before (FNV-1a over the bits of every output
// sample and stage frame); as the engine plays them, by phasor powers, every
// output sample and stage frame stays within 1e-5 of that reference, far
// below anything audible (-100 dB).
namespace zunor
{
namespace
{
    using EnginePointer = std::unique_ptr<ShepardEngine, decltype (&ShepardEngine::deleter)>;

    std::shared_ptr<const ShepardTexture> sweptTexture()
    {
        SourceAudio source;
        source.buffer.setSize (2, 24000);
        std::uint32_t x = 91u;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < source.buffer.getNumSamples(); ++i)
            {
                x = x * 1664525u + 1013904223u;
                source.buffer.setSample (c, i, static_cast<float> (x >> 8) * 0x1.0p-24f - 0.5f);
            }

        auto texture = prepareShepardTexture (source, nullptr, nullptr, false, false, false);

        // Stands in for the rendered spectral pyramid.
        auto copy = std::make_shared<ShepardTexture> (*texture);
        copy->spectralLevels = copy->levels;
        return copy;
    }

    ShepardScene everyPathScene()
    {
        ShepardScene scene;
        constexpr std::int32_t timbres[] = { 0, 1, 3, 5, 7, 9, 2, 4 };

        for (std::size_t i = 0; i < layerSlotCount; ++i)
        {
            auto& tone = scene.tones[i];
            tone.timbre = timbres[i];
            tone.centre = 180.0f * static_cast<float> (i + 1);
            tone.range = 8.0f;
            tone.harmonics = 0.7f;
            tone.harmonicTilt = i % 2 == 0 ? 0.0f : -2.0f;
            tone.oddEven = i % 3 == 0 ? 0.3f : 0.0f;
            tone.pulse = 0.3f;
            tone.ember = 0.4f;
            tone.space = 0.5f;
            tone.direction = i % 2 == 0 ? 1.0f : -1.0f;

            auto& layer = scene.layers[i];
            layer.enabled = true;
            applyToneLayer (layer, tone);
            layer.spatialSends[0].amount = 0.3f;
            layer.spatialSends[1].amount = 0.2f;
            layer.linkedCycles.modulationLinked = i % 2 == 0;
            layer.linkedCycles.travelLinked = i % 3 == 0;
        }

        const auto texture = sweptTexture();
        scene.modes[6] = ShepardSourceMode::Granular;
        scene.modes[7] = ShepardSourceMode::Spectral;
        scene.textures[6] = texture;
        scene.textures[7] = texture;
        scene.sharedSpaceEnabled = true;
        scene.finish.enabled = true;
        scene.stereo.enabled = true;
        scene.modulation.enabled = true;
        scene.modulation.routes[0] = { true, 0xff, -1, 2, 0, 0.1f, true };
        return scene;
    }

    struct Digest
    {
        std::uint64_t value = 0xcbf29ce484222325ull;

        void add (float x) noexcept
        {
            auto bits = std::bit_cast<std::uint32_t> (x);

            for (int b = 0; b < 4; ++b, bits >>= 8)
                value = (value ^ (bits & 0xffu)) * 0x100000001b3ull;
        }
    };

    struct Case
    {
        double rate;
        int block;
        std::uint64_t digest;
    };

    constexpr Case cases[] = {
        { 48000.0, 64, 0x167f03222e869c45ull },  { 48000.0, 512, 0x1d0b232166c0baf8ull },
        { 48000.0, 333, 0x5210195b4273efd8ull }, { 96000.0, 64, 0x0dd618eb269abed8ull },
        { 96000.0, 512, 0x22846f67e7bf7702ull }, { 96000.0, 333, 0x002963eb7499e96full },
    };

    // What one case plays: every output sample and stage frame in order.
    struct Played
    {
        std::vector<float> values;
        std::size_t allocationsAndFrees = 0;
        std::size_t locks = 0;
    };

    Played play (const Case& c, const ShepardScene& scene, const RenderSettings& editedSettings,
                 const ShepardToneArray& editedTones)
    {
        EnginePointer engine (new ShepardEngine(), &ShepardEngine::deleter);
        engine->prepare (c.rate);
        engine->reset (scene);

        const auto total = static_cast<int> (0.3 * c.rate);
        const auto editAt = static_cast<int> (0.12 * c.rate);
        const auto noteAt = static_cast<int> (0.2 * c.rate);
        std::vector<float> left (static_cast<std::size_t> (c.block)), right (static_cast<std::size_t> (c.block));
        std::vector<StageFrame> stages (static_cast<std::size_t> (c.block));
        Played played;
        bool edited = false;

        for (int done = 0; done < total;)
        {
            // Edits land between blocks, as the processor hands them over.
            if (! edited && done >= editAt)
            {
                engine->updateSettings (scene, editedSettings, editedTones, 0.0f);
                edited = true;
            }

            const auto n = std::min (c.block, total - done);
            const auto pitch = done >= noteAt ? 7.0f : 0.0f;
            const auto* settings = edited ? &editedSettings : nullptr;
            const auto* tones = edited ? &editedTones : nullptr;

            test::AllocationCounter counter;
            test::LockCounter lockCounter;
            engine->processBlock (left.data(), right.data(), n, scene, pitch, settings, tones, nullptr, stages.data());
            played.allocationsAndFrees += counter.allocations() + counter.frees();
            played.locks += lockCounter.locks();

            for (std::size_t k = 0; k < static_cast<std::size_t> (n); ++k)
            {
                played.values.push_back (left[k]);
                played.values.push_back (right[k]);

                for (const auto& pair : stages[k].pairs)
                {
                    played.values.push_back (pair[0]);
                    played.values.push_back (pair[1]);
                }
            }

            done += n;
        }

        return played;
    }

    // Puts the phasor harmonics back however a test ends.
    struct TableHarmonics
    {
        TableHarmonics() { selectTableHarmonics (true); }
        ~TableHarmonics() { selectTableHarmonics (false); }
        TableHarmonics (const TableHarmonics&) = delete;
        TableHarmonics& operator= (const TableHarmonics&) = delete;
    };

    // The per-sample window and pan gains the digests were taken with, put
    // back to the control-rate ramps however a test ends (those are bounded
    // against these in the voice's own tests).
    struct PerSampleGains
    {
        PerSampleGains() { selectPerSampleGains (true); }
        ~PerSampleGains() { selectPerSampleGains (false); }
        PerSampleGains (const PerSampleGains&) = delete;
        PerSampleGains& operator= (const PerSampleGains&) = delete;
    };
} // namespace


TEST (ShepardEngineFigures, BlocksPlayAsBeforeAtBothRatesAndEveryBlockSize)
{
    const PerSampleGains perSampleGains;
    const auto scene = everyPathScene();

    // The edit: a tone glides, another changes timbre family (a restart), and
    // a layer's pulse and gain move.
    auto editedTones = scene.tones;
    editedTones[1].centre = 300.0f;
    editedTones[2].harmonics = 0.2f;
    editedTones[4].timbre = 8;
    RenderSettings editedSettings = scene;
    editedSettings.layers[3].gain -= 6.0f;
    editedSettings.layers[5].pulseStartHz *= 2.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.block << " frames");
        Played reference;

        {
            const TableHarmonics tableHarmonics;
            reference = play (c, scene, editedSettings, editedTones);
        }

        Digest digest;

        for (const auto x : reference.values)
            digest.add (x);

        EXPECT_EQ (digest.value, c.digest) << std::hex << "0x" << digest.value;

        const auto played = play (c, scene, editedSettings, editedTones);
        EXPECT_EQ (played.allocationsAndFrees, 0u);
        EXPECT_EQ (played.locks, 0u);
        ASSERT_EQ (played.values.size(), reference.values.size());

        auto largest = 0.0;
        auto differing = false;

        for (std::size_t i = 0; i < played.values.size(); ++i)
        {
            const auto difference = std::abs (static_cast<double> (played.values[i]) - reference.values[i]);
            // NaN in either fails.
            ASSERT_TRUE (difference <= 1.0e-5) << "value " << i << ": " << played.values[i] << " against "
                                               << reference.values[i];
            largest = std::max (largest, difference);
            differing = differing || played.values[i] != reference.values[i];
        }

        EXPECT_TRUE (differing) << "the phasor harmonics did not play";
        RecordProperty ("largestDifference" + std::to_string (static_cast<int> (c.rate)) + "x" + std::to_string (c.block),
                        testing::PrintToString (largest));
    }
}
} // namespace zunor
