/*
 * Checks how a rendered passage is cut into a seamless loop, and how passages and takes are
 * rendered from a scene in the first place. The loop tests build a synthetic passage of known
 * sines, let renderAlignedPassageStem rewrite a copy in place, and compare that copy with the
 * untouched original through expectSeamlessLoop. The render tests run short scenes and check
 * accepted ranges, frame counts, warm-up, tail, progress and cancellation. The last test joins
 * both halves: it renders a scene and loops the result. The report's gain links the two sides of a
 * comparison, since looped stems are the original samples times that gain.
 */
#include "engine/vedazar/ShepardPassage.h"

#include "engine/output/EffectTail.h"
#include "settings/MacroRoutes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <malloc.h>

namespace
{
using zunor::PassageLoopReport;
using zunor::RenderResult;

// Some render tests declare a local rate of 8000.0 that hides this one, so the frame counts in
// them follow the lower rate.
constexpr double rate = 48000.0;

double nan() { return std::numeric_limits<double>::quiet_NaN(); }
constexpr int head = 960;
constexpr int loop = 5030;
constexpr int transition = 1000;
// Comes to 7032 frames. The loop needs head, loop, transition and 2 more frames, 6992 in total,
// which leaves 40 spare. The refusal case with loop + 41 relies on that: it asks for 7033, one
// frame too many.
constexpr int passageFrames = head + loop + transition + 2 + 40;

// Two layers and one return of slowly drifting tones, the mix their sum.
RenderResult makePassage (float amplitude, bool withReturns)
{
    // Stems that fill does not touch keep zero samples, and expectSeamlessLoop expects them to be
    // still empty after looping.
    RenderResult passage;
    passage.sampleRate = rate;
    passage.mix.setSize (2, passageFrames);
    // fill adds each tone onto the mix, and setSize alone does not promise zeroed samples, so the
    // mix has to be sized and cleared before the first fill.
    passage.mix.clear();

    const auto fill = [&] (juce::AudioBuffer<float>& buffer, double period, double level)
    {
        buffer.setSize (2, passageFrames);

        // Adding ch shifts the second channel by one radian, so a result that mixed up the
        // channels would not match.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < passageFrames; ++i)
                buffer.setSample (ch, i, static_cast<float> (level * std::sin (juce::MathConstants<double>::twoPi * i / period + ch)));

        for (int ch = 0; ch < 2; ++ch)
            passage.mix.addFrom (ch, 0, buffer, ch, 0, passageFrames);
    };

    // The periods 1000, 250 and 500 all divide 1000, so the whole passage repeats every 1000
    // frames. The alignment expected in the first loop test follows from this.
    fill (passage.layers[0], 1000.0, 0.5 * amplitude);
    fill (passage.layers[3], 250.0, 0.25 * amplitude);

    if (withReturns)
        fill (passage.returns[1], 500.0, 0.125 * amplitude);

    return passage;
}

// Lists layers first and then returns, so one index names the same stem in two results. The
// pointers refer into the passage passed in, which has to outlive the list.
std::vector<const juce::AudioBuffer<float>*> stemsOf (const RenderResult& passage)
{
    std::vector<const juce::AudioBuffer<float>*> stems;

    for (const auto& layer : passage.layers)
        stems.push_back (&layer);

    for (const auto& ret : passage.returns)
        stems.push_back (&ret);

    return stems;
}

// Compares a loop with the passage it was cut from. A failing ASSERT in here leaves this helper
// but not the calling test, which then carries on with its own checks.
void expectSeamlessLoop (const RenderResult& original, const RenderResult& looped, const PassageLoopReport& report)
{
    ASSERT_EQ (looped.mix.getNumSamples(), loop);
    EXPECT_LE (looped.visualMixPeak, 0.93f);
    EXPECT_DOUBLE_EQ (looped.lengthSeconds, loop / rate);
    EXPECT_EQ (looped.tailSeconds, 0.0);

    const auto before = stemsOf (original);
    const auto after = stemsOf (looped);
    const auto gain = static_cast<double> (report.gain);

    for (size_t s = 0; s < after.size(); ++s)
    {
        if (before[s]->getNumSamples() == 0)
        {
            EXPECT_EQ (after[s]->getNumSamples(), 0);
            continue;
        }

        // Looped frame 0 is matched with original frame 960 + 5030 = 5990, the one that would have
        // followed the loop's last frame, 5989. Playing from the end back to the start therefore
        // runs on as the passage did.
        ASSERT_EQ (after[s]->getNumSamples(), loop);

        // Frame 0 continues the passage after the loop's last frame.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (after[s]->getSample (ch, 0), gain * before[s]->getSample (ch, head + loop), 1.0e-6);

        // Past the transition the loop is the passage itself.
        EXPECT_NEAR (after[s]->getSample (0, loop - 1), gain * before[s]->getSample (0, head + loop - 1), 1.0e-6);
    }

    float peak = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < loop; ++i)
        {
            // Summing in double keeps the reference free of float rounding, so the 1.0e-6
            // tolerance is left for the mix itself.
            double sum = 0.0;

            for (const auto* stem : after)
                if (stem->getNumSamples() > 0)
                    sum += stem->getSample (ch, i);

            ASSERT_NEAR (looped.mix.getSample (ch, i), sum, 1.0e-6) << "frame " << i;
            peak = std::max (peak, std::abs (looped.mix.getSample (ch, i)));
        }
    }

    EXPECT_LE (peak, 0.93f);
    // The reported peak has to be that of the finished loop, after gain and crossfade, and not
    // that of the longer source passage.
    EXPECT_FLOAT_EQ (peak, looped.visualMixPeak);
}

TEST (ShepardPassageLoopTest, MakesEveryStemSeamlessAndRebuildsTheMix)
{
    const auto original = makePassage (1.0f, true);
    // The call shortens and rewrites the passage it is given, so the original is kept apart for
    // the comparison.
    auto looped = original;
    PassageLoopReport report;

    ASSERT_TRUE (zunor::renderAlignedPassageStem (looped, loop, transition, head, report, nullptr).wasOk());

    // 5,030 frames is 30 frames past whole periods of every tone.
    EXPECT_NEAR (report.alignmentMs, 1000.0 * 30 / rate, 1.0e-9);
    // A shift of 30 frames turns 5030 into 5000, which is 5, 20 and 10 whole periods of the three
    // tones. The two stretches being joined are then the same waveform, hence a correlation of 1
    // and an alignment of 0.625 ms.
    EXPECT_NEAR (report.correlation, 1.0, 1.0e-6);
    EXPECT_DOUBLE_EQ (report.loopSeconds, loop / rate);
    EXPECT_DOUBLE_EQ (report.transitionMs, 1000.0 * transition / rate);
    EXPECT_EQ (report.gain, 1.0f); // peak 0.875
    // Neighbouring frames of the mix differ by at most about 0.003 + 0.006 + 0.002 = 0.011, so a
    // seam that just continues the tones stays well below this bound.
    EXPECT_LT (report.seamJump, 0.05f);
    EXPECT_EQ (report.continuityError, 0.0f);

    expectSeamlessLoop (original, looped, report);

    // Without a gain change the mix is the stems' sum, bit for bit.
    for (int i = 0; i < loop; ++i)
        EXPECT_EQ (looped.mix.getSample (1, i),
                   looped.layers[0].getSample (1, i) + looped.layers[3].getSample (1, i) + looped.returns[1].getSample (1, i));

    // Layer 0 reaches its amplitude of 0.5 on a whole frame, a quarter period in. The empty stems
    // report a peak of zero.
    EXPECT_FLOAT_EQ (looped.layerPeaks[0], 0.5f);
    EXPECT_EQ (looped.layerPeaks[1], 0.0f);
    EXPECT_EQ (looped.returnPeaks[0], 0.0f);
}

TEST (ShepardPassageLoopTest, LoudPassagesAreScaledToThePeakLimit)
{
    const auto original = makePassage (3.0f, false);
    auto looped = original;
    // Starts from a gain other than 1 so that the later check can tell multiplying the existing
    // output gain from overwriting it.
    looped.outputGain = 0.5f;
    PassageLoopReport report;

    ASSERT_TRUE (zunor::renderAlignedPassageStem (looped, loop, transition, head, report, nullptr).wasOk());

    // The tones are now 1.5 and 0.75 high. Near frame 312 of each 1000 the first is at about 1.39
    // while the second is at its crest, so the mix passes 2 and the gain has to fall below 0.465.
    EXPECT_LT (report.gain, 0.93f / 2.0f);
    EXPECT_NEAR (looped.visualMixPeak, 0.93f, 1.0e-6f);
    EXPECT_FLOAT_EQ (looped.outputGain, 0.5f * report.gain);
    EXPECT_NEAR (looped.peakDb, 20.0f * std::log10 (0.93f), 1.0e-4f);
    expectSeamlessLoop (original, looped, report);
}

TEST (ShepardPassageLoopTest, RefusesIncompleteRequests)
{
    const auto valid = makePassage (1.0f, false);
    std::atomic<bool> cancelled { true };

    // A case is the valid passage with one change, the frame counts to ask for, and the message
    // expected. An empty message would mean the request was accepted.
    struct Case
    {
        const char* name;
        std::function<void (RenderResult&)> change;
        int loopFrames, transitionFrames, headFrames;
        const std::atomic<bool>* cancel;
        const char* message;
    };

    const char* incomplete = "The passage transition or source window is incomplete.";
    const auto none = [] (RenderResult&) {};

    // The messages also fix the order of the checks. The quarter case stretches the mix to 12000
    // frames so that 2 + 7999 + 2000 + 2 fits, and only the transition is wrong: 2000 exceeds 7999
    // / 4. Its stems are still 7032 frames long, yet the window message is expected, so the window
    // is judged before the stems. In the nonfinite case the infinity sits in one stem while the
    // mix passed in stays finite.
    const std::vector<Case> cases {
        { "cancelled", none, loop, transition, head, &cancelled, "Passage preparation cancelled." },
        { "message", [] (RenderResult& p) { p.message = "No."; }, loop, transition, head, nullptr, "Prepare an uninterrupted passage first." },
        { "cancelled render", [] (RenderResult& p) { p.cancelled = true; }, loop, transition, head, nullptr, "Prepare an uninterrupted passage first." },
        { "transition over a quarter", [] (RenderResult& p) { p.mix.setSize (2, 12000, true); }, 7999, 2000, 2, nullptr, incomplete },
        { "short loop", none, 3, 4, head, nullptr, incomplete },
        { "short transition", none, loop, 3, head, nullptr, incomplete },
        { "short head", none, loop, transition, 1, nullptr, incomplete },
        { "past the end", none, loop + 41, transition, head, nullptr, incomplete },
        { "bad rate", [] (RenderResult& p) { p.sampleRate = std::numeric_limits<double>::quiet_NaN(); }, loop, transition, head, nullptr, incomplete },
        { "mono mix", [] (RenderResult& p) { p.mix.setSize (1, passageFrames, true); }, loop, transition, head, nullptr, incomplete },
        { "short stem", [] (RenderResult& p) { p.layers[3].setSize (2, loop, true); }, loop, transition, head, nullptr, "An aligned passage stem is incomplete." },
        { "mono stem", [] (RenderResult& p) { p.layers[0].setSize (1, passageFrames, true); }, loop, transition, head, nullptr, "An aligned passage stem is incomplete." },
        { "nonfinite", [] (RenderResult& p) { p.layers[3].setSample (0, head + loop / 2, std::numeric_limits<float>::infinity()); }, loop, transition, head, nullptr, "The passage contains nonfinite audio." },
    };

    for (const auto& c : cases)
    {
        // A fresh copy for each case keeps one case's change from leaking into the next.
        auto passage = valid;
        c.change (passage);
        PassageLoopReport report;
        const auto result = zunor::renderAlignedPassageStem (passage, c.loopFrames, c.transitionFrames, c.headFrames, report, c.cancel);
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.name;
    }
}

TEST (ShepardPassageLoopTest, VeryShortLoopsStayInsideThePassage)
{
    // A 6 ms lag would reach past a 16-frame loop's window; the search stays within it.
    RenderResult passage;
    passage.sampleRate = rate;
    // Head, loop, transition and the 2 extra frames with nothing to spare, so a search that went
    // beyond its window would leave the buffer.
    const int frames = 2000 + 16 + 4 + 2;
    passage.layers[0].setSize (2, frames);

    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            passage.layers[0].setSample (ch, i, 0.1f * static_cast<float> (std::sin (i * 0.05)));

    passage.mix = passage.layers[0];
    PassageLoopReport report;

    ASSERT_TRUE (zunor::renderAlignedPassageStem (passage, 16, 4, 2000, report, nullptr).wasOk());
    EXPECT_EQ (passage.mix.getNumSamples(), 16);
    // 16 frames are a third of a millisecond, far less than the 288 frames that 6 ms would be.
    EXPECT_LE (std::abs (report.alignmentMs), 1000.0 * 16 / rate + 1.0e-9);
}

//==============================================================================
zunor::ShepardScene toneScene (bool sharedSpace = false)
{
    // Switches on layers 0 and 2 and leaves layer 1 alone, which the tail test expects to stay
    // silent. Shared space decides whether the returns carry samples.
    zunor::ShepardScene scene;
    scene.layers[0].enabled = true;
    scene.layers[2].enabled = true;
    scene.tones[2].timbre = 1;
    scene.tones[2].centre = 220.0f;
    scene.sharedSpaceEnabled = sharedSpace;
    return scene;
}

// Comparing bytes is stricter than comparing floats, as 0.0 and -0.0 count as different. Both
// buffers need two channels and count frames from their start.
bool sameFrames (const juce::AudioBuffer<float>& a, int aStart, const juce::AudioBuffer<float>& b, int bStart, int count)
{
    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp (a.getReadPointer (ch, aStart), b.getReadPointer (ch, bStart), sizeof (float) * static_cast<size_t> (count)) != 0)
            return false;

    return true;
}

size_t heapInUse()
{
    // Large blocks are mapped separately by glibc and are not part of uordblks, so hblkhd is added
    // to see the audio buffers as well.
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST (ShepardPassageTest, RefusesLengthsAndRatesOutsideTheirRanges)
{
    const zunor::ShepardScene scene;
    const char* lengthSentence = "Choose a capture length from 1 to 30 seconds.";

    struct Case
    {
        double seconds, rate, warmup;
        bool accepted;
    };

    // The warm-up argument changes the length limit: 31 s is refused with -1 but accepted with 0,
    // where the limit is 33 s. NaN compares false with everything, so the range checks have to be
    // written in a way that rejects it.
    for (const auto& c : { Case { 31.0, 8000.0, -1.0, false },
                           Case { 31.0, 8000.0, 0.0, true },
                           Case { 33.0, 8000.0, 0.0, true },
                           Case { 33.01, 8000.0, 0.0, false },
                           Case { 0.99, 8000.0, -1.0, false },
                           Case { nan (), 8000.0, 0.0, false },
                           Case { 2.0, 7999.0, -1.0, false },
                           Case { 2.0, 192001.0, 0.0, false },
                           Case { 2.0, nan (), -1.0, false } })
    {
        const auto result = zunor::renderShepardPassage (scene, c.seconds, c.rate, nullptr, nullptr, c.warmup, {});

        if (c.accepted)
        {
            EXPECT_TRUE (result.succeeded()) << c.seconds;
            EXPECT_EQ (result.mix.getNumSamples(), static_cast<int> (std::lrint (c.seconds * c.rate)));
        }
        else
        {
            EXPECT_EQ (result.message, lengthSentence) << c.seconds << " " << c.rate;
            EXPECT_EQ (result.mix.getNumSamples(), 0);
        }
    }
}

TEST (ShepardPassageTest, WarmupMustLieBetweenZeroAndSixtySeconds)
{
    const zunor::ShepardScene scene;

    for (auto warmup : { 61.0, 60.001, -0.5, nan (), std::numeric_limits<double>::infinity() })
    {
        const auto result = zunor::renderShepardPassageWithWarmup (scene, 2.0, 8000.0, warmup, nullptr, nullptr, {});
        EXPECT_EQ (result.message, "Choose a passage warmup from 0 to 60 seconds.") << warmup;
        EXPECT_EQ (result.mix.getNumSamples(), 0);
    }

    // Infinite warm-ups reach the passage renderer too.
    EXPECT_EQ (zunor::renderShepardPassage (scene, 2.0, 8000.0, nullptr, nullptr, std::numeric_limits<double>::infinity(), {}).message,
               "Choose a passage warmup from 0 to 60 seconds.");
}

TEST (ShepardPassageTest, TakeWithTailHasItsTailFramesAndEndsSilent)
{
    auto scene = toneScene (true);
    const auto rate = 8000.0;
    const auto result = zunor::renderShepardPassageAutoWarmup (scene, 1.0, rate, nullptr, nullptr);
    ASSERT_TRUE (result.succeeded());

    // Rebuilds the settings the renderer is expected to work from, by sanitising the scene and
    // then applying the routes, because the tail length depends on the outcome of both.
    auto effective = static_cast<zunor::RenderSettings> (zunor::sanitiseShepardScene (scene));
    zunor::applyPerformanceRoutes (effective);
    // The effect tail gets 18 ms on top and is never shorter than 40 ms. At 8000 Hz that minimum
    // would be 320 frames; the check for more than 0.5 s below shows that this scene's tail comes
    // from its effects and not from the minimum.
    const auto tail = std::max (zunor::effectTailSeconds (effective) + 0.018, 0.04);
    const auto frames = 8000 + static_cast<int> (std::ceil (rate * tail));

    EXPECT_GT (tail, 0.5);
    EXPECT_DOUBLE_EQ (result.tailSeconds, tail);
    EXPECT_DOUBLE_EQ (result.lengthSeconds, 1.0);
    EXPECT_EQ (result.sampleRate, rate);
    ASSERT_EQ (result.mix.getNumSamples(), frames);

    EXPECT_GT (result.mix.getRMSLevel (0, 0, 8000), 1.0e-3f);
    EXPECT_GT (result.layers[0].getRMSLevel (0, 0, 8000), 1.0e-4f);
    EXPECT_GT (result.layers[2].getRMSLevel (1, 0, 8000), 1.0e-4f);
    EXPECT_EQ (result.layers[1].getMagnitude (0, frames), 0.0f);

    for (const auto* buffer : stemsOf (result))
    {
        ASSERT_EQ (buffer->getNumSamples(), frames);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (buffer->getSample (ch, frames - 1), 0.0f);
    }

    EXPECT_EQ (result.mix.getSample (0, frames - 1), 0.0f);
    EXPECT_EQ (result.mix.getSample (1, frames - 1), 0.0f);
    EXPECT_GT (result.peakDb, -40.0f);
    EXPECT_LE (result.peakDb, 0.0f);
    EXPECT_LT (result.rmsDb, result.peakDb);
    EXPECT_EQ (result.settings.layers[2].enabled, true);
}

TEST (ShepardPassageTest, PassageIsUninterruptedAndItsWarmupIsDropped)
{
    const auto scene = toneScene();
    const auto rate = 8000.0;

    // The direct render covers 1.5 s from the start. The other drops 0.5 s and keeps 1 s, so its
    // frame 0 should be direct frame 4000 and both end at frame 11999.
    const auto direct = zunor::renderShepardPassageWithWarmup (scene, 1.5, rate, 0.0, nullptr, nullptr, {});
    const auto warmed = zunor::renderShepardPassageWithWarmup (scene, 1.0, rate, 0.5, nullptr, nullptr, {});
    ASSERT_TRUE (direct.succeeded());
    ASSERT_TRUE (warmed.succeeded());

    EXPECT_EQ (direct.tailSeconds, 0.0);
    ASSERT_EQ (direct.mix.getNumSamples(), 12000);
    ASSERT_EQ (warmed.mix.getNumSamples(), 8000);
    EXPECT_NE (direct.mix.getSample (0, 11999), 0.0f); // no ending

    // Without shared space the returns stay empty.
    for (const auto& ret : warmed.returns)
        EXPECT_EQ (ret.getNumSamples(), 0);

    // The warmed passage is the direct one from its 0.5 s mark, bit for bit.
    EXPECT_TRUE (sameFrames (warmed.mix, 0, direct.mix, 4000, 8000));

    for (size_t l = 0; l < warmed.layers.size(); ++l)
        EXPECT_TRUE (sameFrames (warmed.layers[l], 0, direct.layers[l], 4000, 8000)) << l;
}

TEST (ShepardPassageTest, ProgressRisesToOne)
{
    const auto scene = toneScene();
    // Starting at -1 makes sure that the final 1 was written by the render.
    std::atomic<float> progress { -1.0f };
    std::vector<float> reported;

    const auto result = zunor::renderShepardPassageWithWarmup (scene, 1.0, 8000.0, 0.5, nullptr, &progress,
                                                               [&] (float p) { reported.push_back (p); });
    ASSERT_TRUE (result.succeeded());
    EXPECT_EQ (progress.load(), 1.0f);
    ASSERT_GE (reported.size(), 10u);
    EXPECT_TRUE (std::is_sorted (reported.begin(), reported.end()));
    EXPECT_EQ (reported.back(), 1.0f);
    EXPECT_GE (reported.front(), 0.0f);
}

TEST (ShepardPassageTest, CancelledPassageIsMarkedAndFreesWhatItAllocated)
{
    const auto scene = toneScene (true);
    std::atomic<bool> cancel { true };

    // Cancelling leaves the message empty, which is how a caller tells it from a refused request.
    const auto early = zunor::renderShepardPassage (scene, 2.0, 8000.0, &cancel, nullptr, 0.0, {});
    EXPECT_TRUE (early.cancelled);
    EXPECT_TRUE (early.message.isEmpty());

    const auto cancelPartWay = [&] (double warmup)
    {
        // The previous run left the flag set, so it is cleared before the next one starts.
        cancel = false;
        int calls = 0;
        const auto result = zunor::renderShepardPassage (scene, 2.0, 8000.0, &cancel, nullptr, warmup,
                                                         [&] (float) { if (++calls == 3) cancel = true; });
        // The third progress call sets the flag. A count that stays at 3 shows that no further
        // progress was reported afterwards.
        EXPECT_TRUE (result.cancelled);
        EXPECT_EQ (calls, 3);
    };

    cancelPartWay (0.0); // first run builds the one-time tables
    const auto before = heapInUse();

    for (int i = 0; i < 4; ++i)
    {
        cancelPartWay (0.0);
        cancelPartWay (1.0); // inside the warm-up
        cancelPartWay (-1.0);
    }

    // The difference is taken in signed numbers because the heap may have shrunk, which would wrap
    // in size_t. One leaked stereo buffer of 2 s at 8000 Hz is 128000 bytes, already more than the
    // 65536 allowed.
    EXPECT_LT (static_cast<long long> (heapInUse()) - static_cast<long long> (before), 64 * 1024);
}

TEST (ShepardPassageTest, RenderedPassageBecomesASeamlessLoop)
{
    const auto scene = toneScene (true);
    const auto loopFrames = 48000, transitionFrames = 4800;
    const auto headFrames = static_cast<int> (std::ceil (0.02 * rate));
    // 960 + 48000 + 4800 + 2 = 53762 frames, exactly what the loop needs. The length is passed as
    // total / rate seconds and has to round back to this count.
    const auto total = headFrames + loopFrames + transitionFrames + 2;

    auto passage = zunor::renderShepardPassageWithWarmup (scene, total / rate, rate, 0.25, nullptr, nullptr, {});
    ASSERT_TRUE (passage.succeeded());
    ASSERT_EQ (passage.mix.getNumSamples(), total);
    ASSERT_EQ (passage.returns[0].getNumSamples(), total);
    const auto original = passage;

    PassageLoopReport report;
    ASSERT_TRUE (zunor::renderAlignedPassageStem (passage, loopFrames, transitionFrames, headFrames, report, nullptr).wasOk());

    EXPECT_GE (report.correlation, -1.0);
    EXPECT_LE (report.correlation, 1.0);
    EXPECT_LE (std::abs (report.alignmentMs), 6.0);

    const auto before = stemsOf (original);
    const auto after = stemsOf (passage);
    float peak = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (size_t s = 0; s < after.size(); ++s)
        {
            // With shared space on the returns are rendered too, so there are no empty stems to
            // skip here, unlike in expectSeamlessLoop.
            ASSERT_EQ (after[s]->getNumSamples(), loopFrames) << s;
            EXPECT_NEAR (after[s]->getSample (ch, 0), report.gain * before[s]->getSample (ch, headFrames + loopFrames), 1.0e-6);
        }

        for (int i = 0; i < loopFrames; ++i)
        {
            double sum = 0.0;

            for (const auto* stem : after)
                sum += stem->getSample (ch, i);

            ASSERT_NEAR (passage.mix.getSample (ch, i), sum, 1.0e-6) << i;
            peak = std::max (peak, std::abs (passage.mix.getSample (ch, i)));
        }
    }

    EXPECT_LE (peak, 0.93f);
    // A silent passage would satisfy all the comparisons above, so the loop has to be audible as
    // well.
    EXPECT_GT (peak, 0.001f);
    EXPECT_EQ (passage.lengthSeconds, loopFrames / rate);
}
} // namespace
