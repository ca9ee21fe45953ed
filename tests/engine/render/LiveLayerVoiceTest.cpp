/*
 * Plays LiveLayerVoice through short synthetic sounds and compares its frames with values worked
 * out by hand, or with a second voice given the same seed. Source materials are built once per
 * suite and shared read-only, while the voices hold the state that moves from frame to frame. A
 * voice is prepared, then reset with a layer and a seed, and only then rendered, by single frames
 * or by runs. The later tests call the material reader directly on small hand-made levels, without
 * a voice. Where grain pairs are built in, the last test holds the paired read to the single one
 * bit for bit.
 */
#include "engine/render/LiveLayerVoice.h"

#include "engine/ProcessorFeatures.h"
#include "engine/render/LiveMaterialReads.h"

#include "LiveRenderTestSupport.h"
#include "engine/render/LiveSourceMaterial.h"
#include "engine/vedazar/ShepardTexture.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <vector>

#if ZUNOR_GRAIN_PAIRS
namespace
{
// Both halves of one pair read, stored.
ZUNOR_GRAINS_AVX void readPair (const zunor::liveReads::ChosenTaps& taps, double first, double second, bool circular, float* out)
{
    // The store takes any alignment but writes eight floats, so out needs room for all of them.
    // The read at first lands in lanes 0 and 1, the read at second in lanes 4 and 5.
    _mm256_storeu_ps (out, zunor::liveReads::readChosenPair (taps, first, second, circular));
}
} // namespace
#endif

namespace
{
using zunor::LiveLayerVoice;
using Pair = std::array<float, 2>;

constexpr double fs = 48000.0;
// Engine numbers as the layer settings hold them; materialFor also picks the material by them.
constexpr int spectral = 0;
constexpr int granular = 1;
constexpr int air = 2;
constexpr int sub = 3;
constexpr int sampler = 4;
constexpr int synth = 5;

// Renders one frame per call, each at its own time, always for layer 0. The voice keeps its state
// between calls, so a later call carries on where the last one stopped if firstSample does too:
// 300 frames from 0, then 600 from 300, play as 900 in one go.
std::vector<Pair> play (LiveLayerVoice& voice, const zunor::LiveSourceMaterial* material,
                        const zunor::RenderSettings& settings, int count, int firstSample = 0)
{
    std::vector<Pair> out (static_cast<std::size_t> (count));

    for (int i = 0; i < count; ++i)
        voice.renderBlock (out[static_cast<std::size_t> (i)], material, settings, 0,
                           static_cast<double> (firstSample + i) / fs, 0.0f);

    return out;
}

// Counts sign changes on the left channel only. Zero counts as positive, so -0.1, 0, 0.1 is one
// crossing rather than two, and fewer than two frames give 0.
int zeroCrossings (const std::vector<Pair>& frames)
{
    int count = 0;

    for (std::size_t i = 1; i < frames.size(); ++i)
        if ((frames[i - 1][0] < 0.0f) != (frames[i][0] < 0.0f))
            ++count;

    return count;
}

// Compares exactly, with no tolerance: the faintest residue fails, while negative zero still
// passes as silence. An empty list is silent as well.
bool allSilent (const std::vector<Pair>& frames)
{
    for (const auto& f : frames)
        if (f[0] != 0.0f || f[1] != 0.0f)
            return false;

    return true;
}

// Holds the materials that are costly to build as statics for the whole suite, and a voice that is
// new for each test, so no playing state leaks from one test into the next.
struct LiveLayerVoiceTest : ::testing::Test
{
    // A fixture derived from this one is a suite of its own to the test framework, so SamplerStart
    // runs this again and gets fresh materials.
    static void SetUpTestSuite()
    {
        auto layer = zunor::test::singleLayerSound (granular).layers[0];
        // A square wave sits at +-0.5 almost everywhere, so any grain sounds
        // wherever it starts.
        const auto tone = zunor::test::makeLiveSource (48000, [] (int i) { return (i / 240) % 2 == 0 ? 0.5f : -0.5f; });
        plainMaterial = zunor::prepareLiveSourceMaterial (*tone, layer, nullptr);

        // The same layer is prepared again under the spectral engine, which is what fills the
        // spectral levels. The silent source below is prepared with this engine too.
        layer.engine = spectral;
        spectralMaterial = zunor::prepareLiveSourceMaterial (*tone, layer, nullptr);

        const auto silence = zunor::test::makeLiveSource (4800, [] (int) { return 0.0f; });
        silentMaterial = zunor::prepareLiveSourceMaterial (*silence, layer, nullptr);
    }

    // Drops the shared materials when the suite ends rather than leaving them to the destruction
    // of statics at exit.
    static void TearDownTestSuite()
    {
        plainMaterial.reset();
        spectralMaterial.reset();
        silentMaterial.reset();
    }

    // The spectral engine needs a texture with spectral levels; every other engine is handed the
    // plain material.
    static const zunor::LiveSourceMaterial* materialFor (int engine)
    {
        return engine == spectral ? spectralMaterial.get() : plainMaterial.get();
    }

    // prepare comes first because it sets the sample rate the voice runs at; reset then starts the
    // layer from the seed. Calling this again with the same seed must give the same frames, which
    // the first-grain test checks.
    void start (const zunor::RenderSettings& settings, std::uint32_t seed = 7419u)
    {
        voice.prepare (fs);
        voice.reset (settings.layers[0], seed);
    }

    static inline std::shared_ptr<const zunor::LiveSourceMaterial> plainMaterial;
    static inline std::shared_ptr<const zunor::LiveSourceMaterial> spectralMaterial;
    static inline std::shared_ptr<const zunor::LiveSourceMaterial> silentMaterial;

    LiveLayerVoice voice;
};

// Guards the tests that follow: with a null material, a silence check could pass for the wrong
// reason. The silent source still yields a material, only one with no texture, so it is a
// different case from passing nullptr.
TEST_F (LiveLayerVoiceTest, MaterialsForTheTestsArePrepared)
{
    ASSERT_NE (plainMaterial, nullptr);
    ASSERT_NE (plainMaterial->texture, nullptr);
    ASSERT_NE (spectralMaterial, nullptr);
    ASSERT_FALSE (spectralMaterial->texture->spectralLevels.empty());
    ASSERT_NE (silentMaterial, nullptr);
    EXPECT_EQ (silentMaterial->texture, nullptr);
}

// Two voices start alike, and one is also asked for frames outside the span between its head and
// its tail. If such a frame advanced a phase, a grain or the random state, the tails would differ.
TEST_F (LiveLayerVoiceTest, OutsideTheLayerSpanIsExactSilenceAndMovesNothing)
{
    for (const auto engine : { spectral, granular, air, sub, sampler, synth })
    {
        SCOPED_TRACE (engine);
        auto settings = zunor::test::singleLayerSound (engine, 1.0);
        settings.layers[0].startSeconds = 0.25f;
        // Times given to the voice count from the layer's start, so a 1 s sound with a layer
        // starting at 0.25 s leaves 0.75 s to play. The end is exclusive: time 0.75 itself must
        // already be silent.
        const auto span = 0.75;
        const auto* material = materialFor (engine);

        LiveLayerVoice interrupted;
        interrupted.prepare (fs);
        interrupted.reset (settings.layers[0], 99u);
        LiveLayerVoice reference;
        reference.prepare (fs);
        reference.reset (settings.layers[0], 99u);

        const auto head = play (interrupted, material, settings, 300);
        EXPECT_EQ (head, play (reference, material, settings, 300));

        for (const auto time : { -1.0 / fs, -0.2, span, span + 1.0, std::numeric_limits<double>::quiet_NaN() })
        {
            // Filled with ones, so a voice that returned without writing the frame would be
            // caught.
            Pair out { 1.0f, 1.0f };
            interrupted.renderBlock (out, material, settings, 0, time, 0.0f);
            EXPECT_EQ (out, (Pair { 0.0f, 0.0f }));
        }

        const auto tail = play (interrupted, material, settings, 600, 300);
        EXPECT_EQ (tail, play (reference, material, settings, 600, 300));
        // Two silent tails would also be equal; this makes sure that the comparison was of sound.
        EXPECT_FALSE (allSilent (tail));
    }
}

// Sub is not in the list because it plays without material, as its frequency test does by passing
// nullptr.
TEST_F (LiveLayerVoiceTest, EnginesThatReadMaterialAreSilentWithoutIt)
{
    for (const auto engine : { spectral, granular, air, sampler })
    {
        SCOPED_TRACE (engine);
        const auto settings = zunor::test::singleLayerSound (engine, 1.0);
        start (settings);
        EXPECT_TRUE (allSilent (play (voice, nullptr, settings, 2000)));

        // A silent source has no texture and no level.
        start (settings);
        EXPECT_TRUE (allSilent (play (voice, silentMaterial.get(), settings, 2000)));
    }
}

TEST_F (LiveLayerVoiceTest, FirstGrainStartsHalfwayThroughItsWindow)
{
    for (const auto engine : { spectral, granular })
    {
        SCOPED_TRACE (engine);
        const auto settings = zunor::test::singleLayerSound (engine, 1.0);

        for (const auto seed : { 7419u, 2654435769u, 40503u })
        {
            start (settings, seed);
            const auto first = play (voice, materialFor (engine), settings, 1);

            // A grain starting at age 0 would have a window of exactly 0.
            EXPECT_GT (std::abs (first[0][0]) + std::abs (first[0][1]), 0.05f) << seed;

            // The second start must undo all that the first frame changed, so that the same seed
            // gives exactly the same frame.
            start (settings, seed);
            EXPECT_EQ (first, play (voice, materialFor (engine), settings, 1));
        }
    }
}

// Uses the sampler on a ramp to turn a sample value back into the position it was read at. The
// ramp is prepared per test because its trim belongs to the layer.
struct SamplerStart : LiveLayerVoiceTest
{
    static constexpr int length = 48000;

    // A rising ramp, so the value read tells the position it was read at.
    static std::shared_ptr<const zunor::LiveSourceMaterial> rampMaterial (const zunor::LayerSettings& layer)
    {
        const auto ramp = zunor::test::makeLiveSource (length, [] (int i) { return static_cast<float> (i) / (length - 1); });
        return zunor::prepareLiveSourceMaterial (*ramp, layer, nullptr);
    }

    static zunor::RenderSettings rampSound (float motion)
    {
        auto settings = zunor::test::singleLayerSound (sampler, 1.0);
        settings.layers[0].motionLinked = false;
        settings.layers[0].motion = motion;
        return settings;
    }
};

// The ramp runs from 0 to 1 and has its mean of 0.5 removed, so its first sample reads -0.5. It
// climbs by 1/47999 a frame, so the tolerance allows less than half a frame of offset, whatever
// the seed.
TEST_F (SamplerStart, FullTrimWithoutMotionStartsAtTheBeginning)
{
    const auto settings = rampSound (0.0f);
    const auto material = rampMaterial (settings.layers[0]);
    ASSERT_NE (material, nullptr);

    for (const auto seed : { 1u, 7419u, 123456u })
    {
        start (settings, seed);
        const auto first = play (voice, material.get(), settings, 1);
        EXPECT_NEAR (first[0][0], -0.5f, 1.0e-5f);
    }
}

TEST_F (SamplerStart, MotionStartsAnywhereInTheFirstThirtyPercentOfTheLoop)
{
    const auto settings = rampSound (1.0f);
    const auto material = rampMaterial (settings.layers[0]);
    ASSERT_NE (material, nullptr);
    // The loop ends 0.035 s before the source does: 48000 - 1680 = 46320 frames. Starts may then
    // reach 0.3 * 46320 = 13896.
    const auto loopEnd = length - 0.035 * fs;
    double furthest = 0.0;

    for (std::uint32_t k = 1; k <= 24; ++k)
    {
        // Small seeds draw small first values from xorshift; spread them out.
        start (settings, k * 0x9E3779B9u);
        const auto first = play (voice, material.get(), settings, 1);
        // Undoes the ramp: a value of -0.4 is 0.1 of the way up, about frame 4800. The bounds
        // below give one frame of slack for rounding.
        const auto position = (static_cast<double> (first[0][0]) + 0.5) * (length - 1);
        EXPECT_GE (position, -1.0);
        EXPECT_LE (position, 0.3 * loopEnd + 1.0);
        furthest = std::max (furthest, position);
    }

    // Without this, a voice that ignored motion and always started at 0 would pass. One of the 24
    // seeds has to get past half of the allowed range.
    EXPECT_GT (furthest, 0.15 * loopEnd);
}

// Motion is at its full value, yet a trimmed start must keep the voice from drawing a random
// position. The tolerance is under five frames of the ramp, far less than such a draw would
// usually move it.
TEST_F (SamplerStart, TrimmedSourceStartsAtItsRegionStartWhateverTheMotion)
{
    auto settings = rampSound (1.0f);
    settings.layers[0].trimStart = 0.5f;
    const auto material = rampMaterial (settings.layers[0]);
    ASSERT_NE (material, nullptr);

    start (settings, 31u);
    const auto first = play (voice, material.get(), settings, 1);
    // The region 0.5..1 has its mean (0.75) removed.
    EXPECT_NEAR (first[0][0], -0.25f, 1.0e-4f);
}

// Ten milliseconds are 480 frames, so the 960 frames played after the change cover the whole fade
// and as much again.
TEST_F (LiveLayerVoiceTest, AirTypeChangeCrossfadesOverTenMilliseconds)
{
    auto settings = zunor::test::singleLayerSound (air, 1.0);
    settings.layers[0].airType = 1;
    start (settings);
    const auto before = play (voice, plainMaterial.get(), settings, 2000);

    settings.layers[0].airType = 3;
    const auto after = play (voice, plainMaterial.get(), settings, 960, 2000);

    // The first sample of the new type is still the last of the old one, and
    // the fade moves off it gradually.
    EXPECT_EQ (after[0], before.back());

    // Over the first tenth of the fade the output may move away from the held sample by at most
    // 0.25 * i / 48, which is 0.125 at frame 24. A hard switch of type would jump past this at
    // once.
    for (std::size_t i = 1; i < 48; ++i)
        EXPECT_LT (std::abs (after[i][0] - before.back()[0]), 0.25f * static_cast<float> (i) / 48.0f + 1.0e-6f);

    EXPECT_FALSE (allSilent (after));
}

TEST_F (LiveLayerVoiceTest, SubPlaysItsFrequencyTimesThePitchRatio)
{
    struct Case
    {
        float frequency;
        int octave;
        // Two crossings per cycle over one second: 100 Hz gives 200, an octave up doubles that to
        // 400, and 60 Hz an octave down is 30 Hz and gives 60.
        int crossings;
    };

    for (const auto& c : { Case { 100.0f, 0, 200 }, Case { 100.0f, 1, 400 }, Case { 60.0f, -1, 60 } })
    {
        auto settings = zunor::test::singleLayerSound (sub, 1.0);
        settings.layers[0].subFrequency = c.frequency;
        // With no harmonics the wave should cross zero just twice per cycle, which the count
        // relies on.
        settings.layers[0].subHarmonics = 0.0f;
        settings.layers[0].octave = c.octave;
        start (settings);
        const auto frames = play (voice, nullptr, settings, 48000 - 1);

        EXPECT_NEAR (zeroCrossings (frames), c.crossings, 2) << c.frequency << " Hz, octave " << c.octave;
        // The sub is the same in both channels.
        EXPECT_EQ (frames[100][0], frames[100][1]);
    }
}

TEST_F (LiveLayerVoiceTest, RenderingAndResetAllocateNothingAndStayFinite)
{
    for (const auto engine : { spectral, granular, air, sub, sampler, synth })
    {
        SCOPED_TRACE (engine);
        auto settings = zunor::test::singleLayerSound (engine, 1.0);
        settings.modulation.enabled = true;
        settings.modulation.routes[0].enabled = true;
        settings.modulation.routes[0].depth = 0.5f;
        settings.layers[0].airType = 4;
        const auto* material = materialFor (engine);
        // Called before counting starts: only reset and rendering are held to no allocation.
        voice.prepare (fs);

        // The buffer is made outside the counted scope, so its own allocation does not show up.
        std::vector<Pair> out (9600);
        std::size_t allocations = 0;
        {
            zunor::test::AllocationCounter counter;
            voice.reset (settings.layers[0], 5u);

            for (std::size_t i = 0; i < out.size(); ++i)
            {
                // Settings change under the voice as they do live.
                if (i == 4800)
                    settings.layers[0].airType = 2;

                voice.renderBlock (out[i], material, settings, 0, static_cast<double> (i) / fs, 0.0f);
            }

            // Read while the counter is alive and checked after it has gone, so nothing the
            // assertions allocate is counted.
            allocations = counter.allocations();
        }

        EXPECT_EQ (allocations, 0u);
        float peak = 0.0f;

        for (const auto& f : out)
        {
            ASSERT_TRUE (std::isfinite (f[0]) && std::isfinite (f[1]));
            peak = std::max ({ peak, std::abs (f[0]), std::abs (f[1]) });
        }

        // The lower bound shows that the engine really sounded, the upper one that modulation and
        // the change of type did not make it run away.
        EXPECT_GT (peak, 1.0e-3f);
        EXPECT_LT (peak, 4.0f);
    }
}

// A run must give bit for bit what single frames give, whatever engine, with
// the pitch moving or still, the synth section gliding or at rest, frames
// outside the layer's span inside a run and runs of any length.
TEST_F (LiveLayerVoiceTest, RunsPlayExactlyWhatSingleFramesPlay)
{
    struct Case
    {
        const char* name;
        float pitchRise;
        bool modulation;
        bool synthGlides;
    };

    const Case cases[] = {
        { "still pitch", 0.0f, false, false },
        { "rising pitch", 12.0f, false, false },
        { "modulated", 0.0f, true, false },
        { "section gliding", 5.0f, false, true },
    };
    // Frames from before the layer's start to past its end, in runs of these lengths in turn.
    constexpr int firstFrame = -300;
    // Frames -300 to 8699. The 0.15 s sound ends at frame 7200, so the last 1500 lie past its end.
    constexpr int frameCount = 9000;
    // One round of these lengths is 1783 frames. Index 300, where the time reaches 0, falls in the
    // first run of 1024 (38 to 1061), and index 7500, the end of the sound, in the fifth one (7170
    // to 8193), so both edges of the span are crossed inside a run.
    const int runLengths[] = { 1, 37, 1024, 5, 16, 700 };

    for (const auto& c : cases)
    {
        for (const auto engine : { spectral, granular, air, sub, sampler, synth })
        {
            SCOPED_TRACE (testing::Message() << c.name << ", engine " << engine);
            auto settings = zunor::test::singleLayerSound (engine, 0.15);
            auto& layer = settings.layers[0];
            layer.pitchRise = c.pitchRise;
            settings.modulation.enabled = c.modulation;
            settings.modulation.routes[0].enabled = c.modulation;
            settings.modulation.routes[0].depth = 0.5f;
            const auto* material = materialFor (engine);
            // A copy, so that only the section the voices are reset with differs; settings keep
            // the one they glide to. Both voices must start from the same copy.
            auto playing = layer;

            // The voice starts from another section, so the synth glides towards this one.
            if (c.synthGlides)
                playing.synth.cutoff = 0.5f * layer.synth.cutoff;

            LiveLayerVoice single;
            single.prepare (fs);
            single.reset (playing, 11u);
            voice.prepare (fs);
            voice.reset (playing, 11u);

            std::vector<double> times (frameCount);

            for (int i = 0; i < frameCount; ++i)
                times[static_cast<std::size_t> (i)] = static_cast<double> (firstFrame + i) / fs;

            // Interleaved left and right. The fill of -1 makes any frame that a run leaves
            // unwritten differ from the silence expected there.
            std::vector<float> run (2 * frameCount, -1.0f);
            std::size_t allocations = 0;
            {
                zunor::test::AllocationCounter counter;

                for (int done = 0, r = 0; done < frameCount; ++r)
                {
                    // The last run is cut to what is left, so it never writes past the end of the
                    // buffer.
                    const auto length = std::min (runLengths[r % std::size (runLengths)], frameCount - done);
                    voice.renderRun (run.data() + 2 * done, static_cast<std::size_t> (length), material, settings, 0,
                                     times.data() + done, 0.0f);
                    done += length;
                }

                allocations = counter.allocations();
            }

            EXPECT_EQ (allocations, 0u);
            int sounding = 0;

            for (int i = 0; i < frameCount; ++i)
            {
                Pair expected;
                single.renderBlock (expected, material, settings, 0, times[static_cast<std::size_t> (i)], 0.0f);
                const Pair got { run[static_cast<std::size_t> (2 * i)], run[static_cast<std::size_t> (2 * i + 1)] };
                // Compares both channels as one 64-bit pattern, which also tells 0 from -0,
                // something a float comparison would let through.
                ASSERT_EQ (std::bit_cast<std::uint64_t> (got), std::bit_cast<std::uint64_t> (expected)) << "frame " << i;
                sounding += expected[0] != 0.0f ? 1 : 0;
            }

            // Over half of all frames must sound on the left, so that equal silence cannot pass
            // for a match.
            EXPECT_GT (sounding, frameCount / 2);
        }
    }
}

// Level 0 holds its own index as value, level 1 a constant 100, so a read
// tells which position and level it came from.
struct ReadMaterial : ::testing::Test
{
    static constexpr int n = 16;

    // Level 1 has half the frames of level 0, as each further level of a material covers the same
    // sound with fewer samples.
    ReadMaterial()
    {
        levels.emplace_back (2, n);
        levels.emplace_back (2, n / 2);

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < n; ++i)
                levels[0].setSample (c, i, static_cast<float> (i));

            for (int i = 0; i < n / 2; ++i)
                levels[1].setSample (c, i, 100.0f);
        }
    }

    std::vector<juce::AudioBuffer<float>> levels;
};

TEST_F (ReadMaterial, ReadsWrapsAndPicksLevels)
{
    struct Case
    {
        const char* name;
        double position;
        double increment;
        bool circular;
        float expected;
    };

    // Mirrored reads repeat every 2 * (n - 1) = 30 frames, so position 17 reads 30 - 17 = 13. The
    // level follows the base-2 logarithm of the increment: 2 reads level 1, and the square root of
    // 2 lies halfway, giving 0.5 * 6 + 0.5 * 100 = 53.
    const Case cases[] = {
        { "inside level 0", 3.25, 1.0, false, 3.25f },
        { "slower than the source stays on level 0", 5.0, 0.25, false, 5.0f },
        { "past the end runs back", n - 1 + 2.0, 1.0, false, n - 3.0f },
        { "before the start runs forwards", -1.0, 1.0, false, 1.0f },
        { "a whole back-and-forth period returns", 2.0 * (n - 1) + 4.0, 1.0, false, 4.0f },
        { "circular wraps to the start", n + 2.0, 1.0, true, 2.0f },
        { "circular negative wraps from the end", -3.0, 1.0, true, n - 3.0f },
        { "twice the speed reads level 1", 6.0, 2.0, false, 100.0f },
        { "beyond the last level reads it", 6.0, 64.0, false, 100.0f },
        { "between levels crossfades", 6.0, std::sqrt (2.0), false, 53.0f },
        { "no increment reads level 0", 7.0, 0.0, false, 7.0f },
        { "a position that is not finite reads 0", std::numeric_limits<double>::infinity(), 1.0, false, 0.0f },
    };

    for (const auto& c : cases)
    {
        const auto value = LiveLayerVoice::readMaterial (levels, c.position, c.increment, c.circular);
        EXPECT_NEAR (value[0], c.expected, 1.0e-4f) << c.name;
        EXPECT_EQ (value[0], value[1]) << c.name;
    }
}

TEST_F (ReadMaterial, CircularReadsInterpolateAcrossTheSeam)
{
    // Between the last sample (15) and the first (0) the cubic sees 14, 15, 0, 1.
    const auto value = LiveLayerVoice::readMaterial (levels, n - 0.5, 1.0, true)[0];
    // With these four samples the cubic gives 15 + 0.25 * (-14 - 16) = 7.5.
    const float s0 = 14.0f, s1 = 15.0f, s2 = 0.0f, s3 = 1.0f, t = 0.5f;
    const auto expected = s1 + 0.5f * t * (s2 - s0 + t * (2 * s0 - 5 * s1 + 4 * s2 - s3 + t * (3 * (s1 - s2) + s3 - s0)));
    EXPECT_NEAR (value, expected, 1.0e-4f);
}

// Every position of a level, near its ends and well inside, reads the cubic
// through its four neighbours (clamped at the ends, or wrapped when
// circular), each channel from its own samples.
TEST (ReadMaterialChannels, EveryPositionReadsTheCubicOfItsOwnChannel)
{
    constexpr int n = 40;
    std::vector<juce::AudioBuffer<float>> levels;
    levels.emplace_back (2, n);

    for (int i = 0; i < n; ++i)
    {
        // Each channel gets a different wave, so swapped channels would show, and a slope, so that
        // a read one period off does not find the same value.
        levels[0].setSample (0, i, std::sin (0.7f * static_cast<float> (i)) + 0.01f * static_cast<float> (i));
        levels[0].setSample (1, i, std::cos (1.3f * static_cast<float> (i)) - 0.02f * static_cast<float> (i));
    }

    for (const auto circular : { false, true })
    {
        // Gives the index a tap should use: with n = 40, index -1 is 39 when circular and 0 when
        // clamped.
        const auto neighbour = [circular] (int j) { return circular ? (j + n) % n : std::clamp (j, 0, n - 1); };

        // Without wrapping the last start is n - 2, since a fraction past the last sample would
        // turn back. When circular, n - 1 is included and reads across the seam.
        for (int k = 0; k < (circular ? n : n - 1); ++k)
        {
            for (const auto fraction : { 0.0, 0.125, 0.5, 0.999 })
            {
                const auto position = static_cast<double> (k) + fraction;
                const auto value = LiveLayerVoice::readMaterial (levels, position, 1.0, circular);

                for (int c = 0; c < 2; ++c)
                {
                    const auto* data = levels[0].getReadPointer (c);
                    const auto s0 = data[neighbour (k - 1)];
                    const auto s1 = data[neighbour (k)];
                    const auto s2 = data[neighbour (k + 1)];
                    const auto s3 = data[neighbour (k + 2)];
                    const auto t = static_cast<float> (fraction);
                    // Checked for exact equality, so the order of the float operations matters
                    // here: a form that is equal on paper may round differently and fail.
                    const auto expected
                        = s1 + 0.5f * t * (s2 - s0 + t * (2.0f * s0 - 5.0f * s1 + 4.0f * s2 - s3 + t * (3.0f * (s1 - s2) + s3 - s0)));
                    EXPECT_EQ (value[static_cast<std::size_t> (c)], expected)
                        << (circular ? "circular" : "mirrored") << " position " << position << " channel " << c;
                }
            }
        }
    }
}

TEST_F (ReadMaterial, MissingOrTinyLevelsReadZero)
{
    EXPECT_EQ (LiveLayerVoice::readMaterial ({}, 1.0, 1.0, false), (Pair { 0.0f, 0.0f }));

    // A single sample is too short a level to read. It holds 1, so the zeros must come from the
    // reader turning it down and not from the data.
    std::vector<juce::AudioBuffer<float>> tiny;
    tiny.emplace_back (2, 1);
    tiny[0].setSample (0, 0, 1.0f);
    tiny[0].setSample (1, 0, 1.0f);
    EXPECT_EQ (LiveLayerVoice::readMaterial (tiny, 0.0, 1.0, true), (Pair { 0.0f, 0.0f }));
}
} // namespace

#if ZUNOR_GRAIN_PAIRS
TEST (ReadMaterialPairs, EachHalfOfAPairReadIsItsOwnReadBitForBit)
{
    // Grains read two at a time where the processor allows: every pair of
    // positions (inside the levels, by either end, beyond them, not finite)
    // at every kind of level choice must give each grain's own read.
    if (! zunor::processorHasAvx())
        GTEST_SKIP() << "no eight-lane registers";

    using namespace zunor::liveReads;
    std::vector<juce::AudioBuffer<float>> levels;

    // Each level is half the one before, rounded up, so the last index of level 0 is 300.
    for (const auto n : { 301, 151, 76, 38 })
    {
        levels.emplace_back (2, n);

        for (int i = 0; i < n; ++i)
        {
            levels.back().setSample (0, i, std::sin (0.37f * static_cast<float> (i)) + 0.003f * static_cast<float> (i));
            levels.back().setSample (1, i, std::cos (0.91f * static_cast<float> (i)) - 0.002f * static_cast<float> (i));
        }
    }

    const auto inf = std::numeric_limits<double>::infinity();
    std::vector<double> positions { 0.0, 0.5, 1.0, 2.25, 3.9, 150.5, 297.3, 298.0, 299.99, 300.0, 301.5, 640.2, -0.5, -7.25,
                                    std::numeric_limits<double>::quiet_NaN(), inf, -inf };

    // Adds 24 positions at widening steps, from 0 to about 317, so the last ones pass the end of
    // level 0 and the fractions vary.
    for (int k = 0; k < 24; ++k)
        positions.push_back (12.345 * k + 0.0625 * k * k);

    int checked = 0;

    // Octaves on a level, between two (a blend), at the top and below the bottom.
    for (const auto octave : { 0.0, 0.4, 1.0, 1.73, 2.5, 3.0, 5.0, -1.0 })
    {
        // The levels are chosen once per octave and serve both reads of a pair; only the positions
        // differ between the two halves.
        const auto taps = chosenTaps (levels, chooseLevelsAt (levels, octave));

        for (const auto circular : { false, true })
            for (const auto first : positions)
                for (const auto second : positions)
                {
                    alignas (32) float pair[8];
                    readPair (taps, first, second, circular, pair);
                    const auto a = readChosenTaps (taps, first, circular);
                    const auto b = readChosenTaps (taps, second, circular);
                    // Compared as bits, so that a difference in the sign of zero would also show.
                    // Lanes 2, 3, 6 and 7 carry no result that is checked.
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (pair[0]), std::bit_cast<std::uint32_t> (a[0])) << octave << " " << first;
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (pair[1]), std::bit_cast<std::uint32_t> (a[1])) << octave << " " << first;
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (pair[4]), std::bit_cast<std::uint32_t> (b[0])) << octave << " " << second;
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (pair[5]), std::bit_cast<std::uint32_t> (b[1])) << octave << " " << second;
                    // Counts the pairs whose first read is finite and not zero on the left. There
                    // are 41 * 41 pairs for each octave and wrapping mode, so 1000 is a low bar
                    // that mere silence still could not reach.
                    checked += std::isfinite (a[0]) && a[0] != 0.0f ? 1 : 0;
                }
    }

    // The reads were of samples, not only of silence.
    EXPECT_GT (checked, 1000);
}
#endif
