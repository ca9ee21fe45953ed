#include "engine/vedazar/ShepardPassage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <malloc.h>

namespace
{
using zunor::PassageLoopReport;
using zunor::RenderResult;

constexpr double rate = 48000.0;
constexpr int head = 960;
constexpr int loop = 5030;
constexpr int transition = 1000;
constexpr int passageFrames = head + loop + transition + 2 + 40;

// Two layers and one return of slowly drifting tones, the mix their sum.
RenderResult makePassage (float amplitude, bool withReturns)
{
    RenderResult passage;
    passage.sampleRate = rate;
    passage.mix.setSize (2, passageFrames);
    passage.mix.clear();

    const auto fill = [&] (juce::AudioBuffer<float>& buffer, double period, double level)
    {
        buffer.setSize (2, passageFrames);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < passageFrames; ++i)
                buffer.setSample (ch, i, static_cast<float> (level * std::sin (juce::MathConstants<double>::twoPi * i / period + ch)));

        for (int ch = 0; ch < 2; ++ch)
            passage.mix.addFrom (ch, 0, buffer, ch, 0, passageFrames);
    };

    fill (passage.layers[0], 1000.0, 0.5 * amplitude);
    fill (passage.layers[3], 250.0, 0.25 * amplitude);

    if (withReturns)
        fill (passage.returns[1], 500.0, 0.125 * amplitude);

    return passage;
}

std::vector<const juce::AudioBuffer<float>*> stemsOf (const RenderResult& passage)
{
    std::vector<const juce::AudioBuffer<float>*> stems;

    for (const auto& layer : passage.layers)
        stems.push_back (&layer);

    for (const auto& ret : passage.returns)
        stems.push_back (&ret);

    return stems;
}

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
            double sum = 0.0;

            for (const auto* stem : after)
                if (stem->getNumSamples() > 0)
                    sum += stem->getSample (ch, i);

            ASSERT_NEAR (looped.mix.getSample (ch, i), sum, 1.0e-6) << "frame " << i;
            peak = std::max (peak, std::abs (looped.mix.getSample (ch, i)));
        }
    }

    EXPECT_LE (peak, 0.93f);
    EXPECT_FLOAT_EQ (peak, looped.visualMixPeak);
}

TEST (ShepardPassageLoopTest, MakesEveryStemSeamlessAndRebuildsTheMix)
{
    const auto original = makePassage (1.0f, true);
    auto looped = original;
    PassageLoopReport report;

    ASSERT_TRUE (zunor::renderAlignedPassageStem (looped, loop, transition, head, report, nullptr).wasOk());

    // 5,030 frames is 30 frames past whole periods of every tone.
    EXPECT_NEAR (report.alignmentMs, 1000.0 * 30 / rate, 1.0e-9);
    EXPECT_NEAR (report.correlation, 1.0, 1.0e-6);
    EXPECT_DOUBLE_EQ (report.loopSeconds, loop / rate);
    EXPECT_DOUBLE_EQ (report.transitionMs, 1000.0 * transition / rate);
    EXPECT_EQ (report.gain, 1.0f); // peak 0.875
    EXPECT_LT (report.seamJump, 0.05f);
    EXPECT_EQ (report.continuityError, 0.0f);

    expectSeamlessLoop (original, looped, report);

    // Without a gain change the mix is the stems' sum, bit for bit.
    for (int i = 0; i < loop; ++i)
        EXPECT_EQ (looped.mix.getSample (1, i),
                   looped.layers[0].getSample (1, i) + looped.layers[3].getSample (1, i) + looped.returns[1].getSample (1, i));

    EXPECT_FLOAT_EQ (looped.layerPeaks[0], 0.5f);
    EXPECT_EQ (looped.layerPeaks[1], 0.0f);
    EXPECT_EQ (looped.returnPeaks[0], 0.0f);
}

TEST (ShepardPassageLoopTest, LoudPassagesAreScaledToThePeakLimit)
{
    const auto original = makePassage (3.0f, false);
    auto looped = original;
    looped.outputGain = 0.5f;
    PassageLoopReport report;

    ASSERT_TRUE (zunor::renderAlignedPassageStem (looped, loop, transition, head, report, nullptr).wasOk());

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
    const int frames = 2000 + 16 + 4 + 2;
    passage.layers[0].setSize (2, frames);

    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            passage.layers[0].setSample (ch, i, 0.1f * static_cast<float> (std::sin (i * 0.05)));

    passage.mix = passage.layers[0];
    PassageLoopReport report;

    ASSERT_TRUE (zunor::renderAlignedPassageStem (passage, 16, 4, 2000, report, nullptr).wasOk());
    EXPECT_EQ (passage.mix.getNumSamples(), 16);
    EXPECT_LE (std::abs (report.alignmentMs), 1000.0 * 16 / rate + 1.0e-9);
}
} // namespace
