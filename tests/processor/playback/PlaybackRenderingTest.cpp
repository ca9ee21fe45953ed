/*
 * Compares the samples that come out of the processor with values worked out by hand, read from
 * the render itself, or produced by the offline renderer and the pitch reader. A test publishes
 * settings and a render, starts playback, and lets a BlockRunner call the processor block by block
 * while it collects the output. Positions in the collected output count from the last
 * clearHistory(), so tests clear it just before the moment they measure. Fades left by an earlier
 * stop must have run out by then, or they mix into the result.
 */
#include "processor/playback/PlaybackTestAccess.h"

#include "engine/render/OfflineRender.h"
#include "processor/playback/PitchTimeReader.h"
#include "support/SameBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

using namespace playbacktest;
using Access = PlaybackTestAccess;

namespace
{
class PlaybackRenderingTest : public PlaybackFixture
{
protected:
    // Keeps a reference in the fixture, so a test can go on comparing against the render or swap
    // it out without ending its life.
    Render publish (Render render)
    {
        Access::publishRender (processor, render);
        keep.push_back (render);
        return render;
    }

    void play (float from = 0.0f)
    {
        processor.playFrom (from);
    }

    // Runs 512 frames a block unless told otherwise, so 8 blocks make 4096 frames.
    BlockRunner run { processor };
};

// Counts sign changes between neighbours within [from, to). Zero counts as positive, so -1, 0, 1
// is one crossing and not two. A sine gives two per period.
int zeroCrossings (const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    int crossings = 0;

    for (auto i = from + 1; i < to; ++i)
        if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f))
            ++crossings;

    return crossings;
}
} // namespace

TEST_F (PlaybackRenderingTest, BufferedRenderAtTheDeviceRatePlaysItsSamplesBitForBit)
{
    // The fixed seed makes a failure repeatable. The noise stays within 0.9, under the 0.98
    // ceiling, so no gain reduction disturbs the exact comparison.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.9f, 0.9f);
    std::vector<float> values (2 * 4096);

    for (auto& value : values)
        value = noise (random);

    // The values are interleaved: frame i has its left sample at 2 * i and its right one at 2 * i
    // + 1.
    const auto render = publish (makeBufferedRender (4096, [&] (int i, int channel) { return values[static_cast<std::size_t> (2 * i + channel)]; }));
    play();
    run.blocks (8);

    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_EQ (run.left[static_cast<std::size_t> (i)], render->mix.getSample (0, i)) << i;
        ASSERT_EQ (run.right[static_cast<std::size_t> (i)], render->mix.getSample (1, i)) << i;
    }

    // The 8 blocks took exactly the 4096 frames, so the end is noticed in this extra one.
    run.block();
    EXPECT_FALSE (Access::isPlaying (processor)) << "it ends at its last sample";
}

TEST_F (PlaybackRenderingTest, StopFadesLinearlyFromTheLastOutputOverThreeMilliseconds)
{
    // With a constant render, any change in the output is the fade itself.
    publish (makeConstantRender (48000, 0.5f));
    play();
    run.blocks (2);
    run.clearHistory();

    processor.stopPreview();
    run.block();

    const auto length = Access::declickLength (processor);
    // 3 ms at 48000 Hz is 144 frames.
    ASSERT_EQ (length, 144);

    for (int j = 0; j < 512; ++j)
    {
        // At j = 0 the output is still the full 0.5, at j = 72 it is 0.25, and from j = 144 on it
        // is zero.
        const auto expected = j < length ? 0.5f * static_cast<float> (length - j) / static_cast<float> (length) : 0.0f;
        ASSERT_NEAR (run.left[static_cast<std::size_t> (j)], expected, 1.0e-6f) << j;
    }
}

TEST_F (PlaybackRenderingTest, StartingMidSoundFadesInAndStartingAtZeroDoesNot)
{
    publish (makeConstantRender (48000, 0.5f));

    play (0.0f);
    run.block();
    EXPECT_EQ (run.left[0], 0.5f) << "the start needs no fade";

    // Two blocks are more than the 144 frames of the stop's fade, so only the fade of the next
    // start is left to measure.
    processor.stopPreview();
    run.blocks (2);
    run.clearHistory();

    play (0.5f);
    run.block();
    const auto length = Access::declickLength (processor);

    for (int j = 0; j < 2 * length; ++j)
    {
        // The mirror image of the stop: 0 at j = 0, 0.25 at j = 72, and the full 0.5 from j = 144.
        const auto expected = j < length ? 0.5f * (1.0f - static_cast<float> (length - j) / static_cast<float> (length)) : 0.5f;
        ASSERT_NEAR (run.left[static_cast<std::size_t> (j)], expected, 1.0e-6f) << j;
    }
}

TEST_F (PlaybackRenderingTest, ReplacedRenderCrossfadesLinearlyOverFiveMilliseconds)
{
    publish (makeConstantRender (48000, 0.5f));
    play();
    run.blocks (2);
    run.clearHistory();

    const auto replacement = publish (makeConstantRender (48000, -0.25f));
    // Raised after the render is published, so the next block already finds the replacement when
    // it acts on the flag.
    Access::raiseSoundInstalled (processor);
    run.block();

    EXPECT_EQ (Access::playing (processor), replacement.get());
    const auto length = Access::crossfadeLength (processor);
    // 5 ms at 48000 Hz is 240 frames.
    ASSERT_EQ (length, 240);

    for (int j = 0; j < 512; ++j)
    {
        // The share belongs to the old render. Halfway, at j = 120, it is 0.5 and the output is
        // 0.5 * 0.5 - 0.5 * 0.25 = 0.125.
        const auto share = j < length ? static_cast<float> (length - j) / static_cast<float> (length) : 0.0f;
        ASSERT_NEAR (run.left[static_cast<std::size_t> (j)], share * 0.5f + (1.0f - share) * -0.25f, 1.0e-6f) << j;
    }

    EXPECT_EQ (Access::fading (processor), nullptr) << "the old render is let go after the crossfade";
}

TEST_F (PlaybackRenderingTest, PeakAboveTheCeilingIsCutAtOnceAndRecoversOverSixtyMilliseconds)
{
    // A single frame above the ceiling in a flat signal, so the gain can be read off each later
    // frame.
    publish (makeBufferedRender (48000, [] (int i, int) { return i == 100 ? 1.2f : 0.5f; }));
    play();
    // 60 blocks give 30720 frames, enough for the last frame checked, 101 + 28800 = 28901.
    run.blocks (60);

    EXPECT_FLOAT_EQ (run.left[100], 0.98f);
    // Divides by the flat level, so it holds for any frame but the peak at 100.
    const auto gain = [&] (std::size_t i) { return run.left[i] / 0.5f; };
    // The peak needs a gain of 0.98 / 1.2, about 0.817, which makes the dip about 0.183.
    const auto dip = 1.0f - 0.98f / 1.2f;

    EXPECT_LT (gain (101), 1.0f);
    EXPECT_GT (gain (102), gain (101)) << "rises back at once";

    // A one-pole release of 60 ms: about 1/e of the dip is left after 60 ms.
    EXPECT_NEAR ((1.0f - gain (101 + 2880)) / dip, std::exp (-1.0f), 0.01f);
    // 28800 frames are 600 ms, ten time constants. What is left of the dip is about 0.183 * e^-10,
    // or 0.000008, well inside the tolerance.
    EXPECT_NEAR (gain (101 + 28800), 1.0f, 1.0e-4f);
}

TEST_F (PlaybackRenderingTest, HardCutoffEndsDeadWhileOtherwiseTheEndIsDeclicked)
{
    // Both endings run on the same processor, so the settings are published and the history
    // cleared anew for each.
    for (const auto hardCutoff : { true, false })
    {
        zunor::RenderSettings settings;
        settings.hardCutoff = hardCutoff;
        Access::publishSettings (processor, settings);
        // 1000 frames end 488 frames into the second block, so the ending is handled inside a
        // block and not at its edge.
        publish (makeConstantRender (1000, 0.5f));
        run.clearHistory();
        play();
        run.blocks (3);

        EXPECT_EQ (run.left[999], 0.5f);

        if (hardCutoff)
            EXPECT_EQ (run.left[1000], 0.0f);
        else
            EXPECT_NEAR (run.left[1000], 0.5f, 0.01f) << "declicked from the last value";

        // After the declick length, at frame 1144, both endings must have reached zero.
        EXPECT_EQ (run.left[1000 + static_cast<std::size_t> (Access::declickLength (processor))], 0.0f);
    }
}

TEST_F (PlaybackRenderingTest, OutputNeverLeavesUnitRange)
{
    // Reaches up to three times full scale, so the output only stays in range if the processor
    // limits it.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> loud (-3.0f, 3.0f);
    publish (makeBufferedRender (48000, [&] (int, int) { return loud (random); }));

    play();
    run.blocks (10);
    // The restart, the swap to another loud render and the stop each add a fade, and the range
    // must hold where limited and fading signals meet as well.
    play (0.5f);
    run.blocks (3);
    publish (makeConstantRender (48000, -2.0f));
    Access::raiseSoundInstalled (processor);
    run.blocks (3);
    processor.stopPreview();
    run.blocks (2);

    const auto [low, high] = std::minmax_element (run.left.begin(), run.left.end());
    EXPECT_GE (*low, -1.0f);
    EXPECT_LE (*high, 1.0f);
    // Guards against passing on silence, which would satisfy both limits above.
    EXPECT_GT (*high, 0.9f) << "the test played loud material";
}

TEST_F (PlaybackRenderingTest, TransposedBufferedPlaybackRaisesThePitch)
{
    // Note 72 is an octave above the untransposed 60, so 440 Hz should come out as 880 Hz.
    publish (makeSineRender (48000, 440.0));

    run.block ({ { 0, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 127) } });
    run.blocks (40);

    // Past the readers' first frames, the sine runs an octave up.
    const auto crossings = zeroCrossings (run.left, 4096, 4096 + 9600);
    // 9600 frames are 0.2 s, in which 880 Hz crosses zero 352 times. Untransposed playback would
    // give 176, far outside the tolerance of 8.
    EXPECT_NEAR (crossings, 2 * 880 * 9600 / 48000, 8);
}

// Buffered playback reads a piece of frames at a time; what it plays must be,
// bit for bit, what the reader gives one frame at a time at the same indices,
// and the render's own samples at pitch.
TEST_F (PlaybackRenderingTest, BufferedPlaybackPlaysWhatTheReaderGivesFrameByFrame)
{
    struct Case
    {
        const char* what;
        int note;
        int blockSize;
        int renderFrames = 24000;
        int bendAt = -1; // the frame where the wheel goes full up
    };

    // The first bend falls on frame 2761, 201 frames into the block that starts at 2560; the
    // second on frame 209, 17 frames into the block that starts at 192. Both force a change of
    // ratio between block edges.
    const Case cases[] { { "an octave up", 72, 512 },
                         { "an octave down in odd blocks", 48, 37 },
                         { "a fifth up", 67, 64 },
                         { "at pitch", 60, 100 },
                         { "the bend moves mid-block", 72, 512, 24000, 5 * 512 + 201 },
                         { "the bend moves at pitch", 60, 64, 24000, 3 * 64 + 17 },
                         { "the take ends mid-block", 72, 512, 9000 } };

    // The wheel events in the two bend cases act through these settings, which stay in force for
    // all cases.
    zunor::RenderSettings bending;
    bending.performance.bendOn = true;
    bending.performance.bendRange = 2.0f;
    Access::publishSettings (processor, bending);

    for (const auto& c : cases)
    {
        // The channels carry different frequencies, so swapped or doubled channels show up.
        const auto render = publish (makeBufferedRender (c.renderFrames, [] (int i, int channel)
        {
            const auto hz = channel == 0 ? 440.0 : 550.0;
            return 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * i / 48000.0));
        }));

        // A new runner for each case starts with an empty history, so position i in its output is
        // frame i of the take.
        BlockRunner blocks { processor, c.blockSize };
        // Three blocks beyond the take, so the run passes its end whatever the block size.
        const auto total = c.renderFrames + 3 * c.blockSize;
        std::vector<float> ratios;

        blocks.block ({ { 0, juce::MidiMessage::noteOn (1, c.note, (juce::uint8) 127) } });
        // Read back from the chain rather than computed here, so the reference below uses the very
        // same float. The first entry is the ratio of the note; a bend adds a second one.
        ratios.push_back (Access::chainPitchRatio (processor));

        while (static_cast<int> (blocks.left.size()) < total)
        {
            const auto start = static_cast<int> (blocks.left.size());

            // Cases without a bend hold -1, which no block start can match.
            if (c.bendAt >= start && c.bendAt < start + c.blockSize)
            {
                blocks.block ({ { c.bendAt - start, juce::MidiMessage::pitchWheel (1, 16383) } });
                ratios.push_back (Access::chainPitchRatio (processor));
            }
            else
            {
                blocks.block();
            }
        }

        const auto source = zunor::PitchTimeReader::Source::of (render->mix, 48000.0, nullptr);
        // One reader serves the whole take and is asked for the frames in rising order, as
        // playback would.
        zunor::PitchTimeReader reader;
        // The total exceeds the take by three blocks, so this comes to the length of the take and
        // each of its frames is compared.
        const auto frames = std::min (c.renderFrames, total);

        for (int i = 0; i < frames; ++i)
        {
            // The ratio switches exactly at the bend's frame, so playback that applied the wheel
            // at a block edge would differ from here on.
            const auto ratio = c.bendAt >= 0 && i >= c.bendAt ? ratios.back() : ratios.front();
            // At a ratio of exactly 1 the reference is the stored sample itself, without the
            // reader.
            const auto frame = ratio == 1.0f ? std::array<float, 2> { render->mix.getSample (0, i), render->mix.getSample (1, i) }
                                             : reader.read (i, ratio, 1.0, 48000.0, source);
            ASSERT_EQ (blocks.left[static_cast<std::size_t> (i)], frame[0]) << c.what << ", frame " << i;
            ASSERT_EQ (blocks.right[static_cast<std::size_t> (i)], frame[1]) << c.what << ", frame " << i;
        }

        EXPECT_EQ (Access::isPlaying (processor), c.renderFrames > total) << c.what;
        // Past the stop's declick before the next case.
        blocks.block ({ { 0, juce::MidiMessage::noteOff (1, c.note) }, { 1, juce::MidiMessage::pitchWheel (1, 8192) } });
        // For blocks of 512 this is 9 blocks or 4608 frames, for blocks of 37 it is 129 blocks or
        // 4773 frames, both far beyond the 144 of the declick. The wheel was centred again above,
        // so no bend carries over.
        blocks.blocks (4800 / c.blockSize);
    }
}

TEST_F (PlaybackRenderingTest, PreviewsPlayUntransposedAndEndTheZunor)
{
    publish (makeConstantRender (48000, 0.5f));
    const auto preview = makeSineRender (24000, 1000.0);
    // Starts the sound an octave up, so a preview that took over the note's pitch would fail the
    // sample comparison below.
    run.block ({ { 0, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 127) } });

    // Only a raw pointer is handed over; the local preview keeps the audio alive until the test
    // ends.
    Access::publishPreview (processor, preview.get());
    run.clearHistory();
    run.blocks (4);

    EXPECT_TRUE (Access::isPreview (processor));
    EXPECT_EQ (Access::currentInUse (processor), preview.get());
    // The held note is dropped without a note-off having been sent.
    EXPECT_EQ (Access::noteState (processor), 0);

    // The preview fades in from the declick of the zunor, then plays its own samples.
    for (int i = 400; i < 2048; ++i)
        ASSERT_EQ (run.left[static_cast<std::size_t> (i)], preview->mix.getSample (0, i)) << i;

    processor.stopPreview();
    run.blocks (2);
    EXPECT_FALSE (Access::isPlaying (processor));
}

TEST_F (PlaybackRenderingTest, LiveVedazarSoundsUntilStoppedTwice)
{
    processor.startShepardPlayback();
    run.blocks (40);
    EXPECT_TRUE (processor.isShepardPlaying());

    const auto peak = *std::max_element (run.left.begin(), run.left.end());
    EXPECT_GT (peak, 0.001f) << "the default scene is audible";

    processor.stopShepardPlayback();
    run.block();
    EXPECT_TRUE (Access::isShepardTailing (processor)) << "a first stop lets the tail ring";

    processor.stopShepardPlayback();
    run.blocks (2);
    EXPECT_FALSE (processor.isShepardPlaying()) << "a second stop cuts";
    EXPECT_EQ (run.left.back(), 0.0f);
}

// The live engine renders ahead of the frames that take its output, as far
// as a host's block allows: whatever the blocks, the same samples come out,
// while it plays and through the tail that a stop lets ring.
TEST (PlaybackLiveVedazar, PlaysTheSameSamplesWhateverTheHostsBlocks)
{
    // This test does not use the fixture, so it brings up JUCE itself. Declared first, it outlives
    // the processors made below.
    const juce::ScopedJuceInitialiser_GUI juce;
    // Whole blocks of every size below: each stop falls on the same frame.
    constexpr int playedFrames = 25600;
    // 25600 is 400 blocks of 64, 256 of 100, 160 of 160, 50 of 512 and 16 of 1600. A size that
    // does not divide it would stop later and could not match the reference.
    constexpr int tailFrames = 25600;

    struct Played
    {
        std::vector<float> left, right;
    };

    // Builds a fresh processor for each size, so no engine state carries over from one run to the
    // next.
    const auto play = [] (int blockSize)
    {
        ZunorAudioProcessor processor;
        Access::haltWorker (processor);
        processor.prepareToPlay (48000.0, blockSize);
        BlockRunner run { processor, blockSize };
        processor.startShepardPlayback();

        while (static_cast<int> (run.left.size()) < playedFrames)
            run.block();

        processor.stopShepardPlayback();

        while (static_cast<int> (run.left.size()) < playedFrames + tailFrames)
            run.block();

        // A second stop cuts whatever still rings.
        processor.stopShepardPlayback();
        run.blocks (2);
        EXPECT_FALSE (processor.isShepardPlaying());
        // The two blocks after the cut add a number of frames that depends on the block size, 128
        // for blocks of 64 and 3200 for 1600, so they are trimmed before comparing.
        run.left.resize (playedFrames + tailFrames);
        run.right.resize (playedFrames + tailFrames);
        return Played { run.left, run.right };
    };

    const auto reference = play (64);
    // Two silent runs would be equal too, so the reference has to be audible.
    EXPECT_GT (*std::max_element (reference.left.begin(), reference.left.end()), 0.001f);

    for (const int blockSize : { 100, 160, 512, 1600 })
    {
        SCOPED_TRACE (blockSize);
        const auto played = play (blockSize);
        EXPECT_TRUE (zunor::test::sameBits (played.left, reference.left));
        EXPECT_TRUE (zunor::test::sameBits (played.right, reference.right));
    }
}

TEST_F (PlaybackRenderingTest, LiveRenderPlaysWhatTheOfflineRenderMade)
{
    const auto source = makeSource();
    zunor::LayerSourcePointers sources {};
    // The layers share one source through raw pointers, so the local source must stay alive as
    // long as they are used.
    sources.fill (source.get());

    auto plain = liveSettings (3, 1.0);
    auto finished = plain;
    finished.sharedSpaceEnabled = true;
    finished.stereo.enabled = true;
    finished.finish.enabled = true;

    for (auto& layer : finished.layers)
        layer.spatialSends[1].amount = 0.4f;

    for (const auto& [what, settings] : { std::pair { "layers only", plain }, { "space and both finishers", finished } })
    {
        auto rendered = std::make_shared<zunor::RenderResult> (zunor::render (sources, settings, nullptr, {}, nullptr));
        ASSERT_TRUE (rendered->succeeded()) << rendered->message;
        ASSERT_NE (rendered->preparedLayers, nullptr);

        // Publishes the settings stored in the render rather than the ones passed in, so the live
        // stages work from what the offline render recorded.
        Access::publishSettings (processor, rendered->settings);
        publish (rendered);
        run.clearHistory();
        play();

        const auto frames = rendered->mix.getNumSamples();
        ASSERT_GT (frames, 48000);
        // The division rounds down, so one extra block covers the remainder and another lets the
        // processor notice the end. With 50000 frames that is 97 + 2 blocks, or 50688 frames.
        run.blocks (frames / 512 + 2);

        auto largest = 0.0f;

        for (int i = 0; i < frames; ++i)
        {
            // Compared for equality, without a tolerance: live playback has to repeat the offline
            // arithmetic exactly.
            ASSERT_EQ (run.left[static_cast<std::size_t> (i)], rendered->mix.getSample (0, i)) << what << " " << i;
            ASSERT_EQ (run.right[static_cast<std::size_t> (i)], rendered->mix.getSample (1, i)) << what << " " << i;
            largest = std::max (largest, std::abs (run.left[static_cast<std::size_t> (i)]));
        }

        EXPECT_GT (largest, 0.01f) << what << ": the sound is not silence";
        EXPECT_FALSE (Access::isPlaying (processor)) << what;
    }
}

TEST_F (PlaybackRenderingTest, ComparisonTakePlaysItsStoredAudioWhileTheLiveStagesRun)
{
    const auto source = makeSource();
    zunor::LayerSourcePointers sources {};
    sources.fill (source.get());
    auto rendered = std::make_shared<zunor::RenderResult> (zunor::render (sources, liveSettings (2, 1.0), nullptr, {}, nullptr));
    ASSERT_TRUE (rendered->succeeded()) << rendered->message;

    // The current settings sound different; the take still plays as captured.
    auto edited = rendered->settings;
    edited.master = -20.0f;
    Access::publishSettings (processor, edited);
    publish (rendered);
    // Selects the comparison slot before playback starts. Output equal to the stored mix, in spite
    // of the lower master, shows that the take's own audio is heard.
    Access::setComparisonSlot (processor, 0);
    play();
    run.blocks (20);

    for (int i = 0; i < 20 * 512; ++i)
        ASSERT_EQ (run.left[static_cast<std::size_t> (i)], rendered->mix.getSample (0, i)) << i;
}

TEST_F (PlaybackRenderingTest, LevelMatchPlaysComparisonTakesAtTheirMatchingGain)
{
    const auto take = publish (makeConstantRender (48000, 0.8f));
    // Stores the take with a matching gain of 0.5, which has to stay without effect until level
    // match is switched on.
    Access::setComparisonTake (processor, 0, take.get(), 0.5f);

    play();
    run.block();
    EXPECT_EQ (run.left[10], 0.8f) << "level match is off";

    processor.setComparisonLevelMatch (true);
    processor.stopPreview();
    // One block of 512 frames outlasts the 144 of the declick, so the cleared history starts from
    // silence.
    run.block();
    run.clearHistory();
    play();
    run.block();
    // 0.8 * 0.5 = 0.4, and a gain of 0.5 is 20 * log10(0.5), about -6.02 dB.
    EXPECT_FLOAT_EQ (run.left[10], 0.4f);
    EXPECT_NEAR (processor.getPlaybackSnapshot().gainDb, -6.02f, 0.01f);
}

TEST_F (PlaybackRenderingTest, MetersAndScopesFollowWhatPlays)
{
    const auto source = makeSource();
    // Enables two layers, so layer 0 must show a level below while layer 5 has to stay at the
    // floor of -100 dB.
    auto settings = liveSettings (2, 2.0);
    Access::publishSettings (processor, settings);
    publish (makeLiveRender (*source, settings));
    play();
    run.blocks (40);

    EXPECT_GT (processor.getOutputPeakDb(), -60.0f);
    const auto zunorMeters = processor.getMeterReadings (0);
    EXPECT_GT (zunorMeters.layers[0][1], -100.0f) << "an enabled layer shows its level";
    EXPECT_EQ (zunorMeters.layers[5][1], -100.0f) << "a disabled one shows silence";
    EXPECT_EQ (zunorMeters.master[1], processor.getOutputPeakDb()) << "without finishing the master shows the output";
    // Identical channels would read 1, so this shows that left and right differ.
    EXPECT_LT (zunorMeters.correlation[0], 1.0f);

    processor.startShepardPlayback();
    run.blocks (40);
    const auto live = processor.copyLiveScope();
    const auto loudest = *std::max_element (live.right.begin(), live.right.end());
    EXPECT_GT (loudest, 0.0f);
    EXPECT_GT (live.meterA[0], 0.0f) << "the default scene's first layer sounds";

    const auto state = processor.readLiveLayerState (0);
    EXPECT_GT (state.summary[0], 0.0f) << "its centre";
    // Index 7 is a layer that does not sound and 8 lies past the last one; both must give zeros
    // rather than stale or foreign values.
    EXPECT_EQ (processor.readLiveLayerState (7).summary[0], 0.0f) << "a silent layer reads zeros";
    EXPECT_EQ (processor.readLiveLayerState (8).summary[0], 0.0f) << "no such layer";
}
