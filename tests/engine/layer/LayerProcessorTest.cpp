/*
 * Checks what a layer processor holds after creation, after prepare and after reset, then tries a
 * decibel cache and a fixed delay tap on their own. Each processor test makes its own object with
 * create, and those that need sized lines or coefficients call prepare with a sample rate first.
 * Members are read and written directly, so the tests depend on field names and exact arithmetic
 * as well as on results. Several walk the delay lines through one shared helper.
 */
#include "engine/layer/LayerProcessor.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace
{
// Gives pointers into the processor, not copies, so a later prepare is seen through them and they
// must not outlive it. The order is the same on each call, so two results can be compared by
// index.
std::vector<zunor::StampedDelayLine*> allLines (zunor::LayerProcessor& p)
{
    std::vector<zunor::StampedDelayLine*> lines;

    for (auto* group : { &p.emberAllpasses, &p.chorusLines, &p.echoLines, &p.reverb.predelayLines })
        for (auto& line : *group)
            lines.push_back (&line);

    for (auto& line : p.reverb.diffuserLines)
        lines.push_back (&line);

    for (auto& line : p.reverb.networkLines)
        lines.push_back (&line);

    return lines;
}
} // namespace

TEST (LayerProcessor, ConstructionDefaults)
{
    auto processor = zunor::LayerProcessor::create();
    ASSERT_NE (processor, nullptr);
    EXPECT_EQ (processor->fs, 48000.0);
    EXPECT_FLOAT_EQ (processor->meterDecay, 0.9999f);
    EXPECT_TRUE (processor->firstSample);
    EXPECT_EQ (processor->oversampler, nullptr);
    EXPECT_EQ (processor->motion.lastBlock, -1);

    for (auto* line : allLines (*processor))
    {
        EXPECT_EQ (line->length(), 0u);
        EXPECT_EQ (line->generation, 1u);
        EXPECT_EQ (line->position, 0u);
    }
}

TEST (LayerProcessor, EveryLineReadsSilenceAfterResetAtAnyRate)
{
    for (const auto rate : { 8000.0, 11025.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto processor = zunor::LayerProcessor::create();
        processor->prepare (rate);
        auto lines = allLines (*processor);
        EXPECT_EQ (lines.size(), 24u);

        // One write per sample of length fills the line with ones, so a read that still reaches
        // old memory after the reset gives 1 instead of 0.
        for (auto* line : lines)
            for (std::size_t i = 0; i < line->length(); ++i)
                line->write (1.0f);

        {
            zunor::test::AllocationCounter counter;
            processor->reset();
            EXPECT_EQ (counter.allocations(), 0u);
        }

        for (auto* line : lines)
        {
            // The ones are still stored, so the silence checked below has to come from the line's
            // own record of what was written since the reset.
            EXPECT_EQ (line->samples[line->length() / 2], 1.0f) << "reset must not clear memory";

            // The last delay lies far beyond the line and must read as silence too.
            for (const auto delay : { 1.0, 2.5, 0.5 * static_cast<double> (line->length()), 1.0e9 })
                EXPECT_EQ (line->read (delay), 0.0f) << rate << " Hz, delay " << delay;
        }
    }
}

TEST (LayerProcessor, LinesAtEightKilohertz)
{
    auto processor = zunor::LayerProcessor::create();
    processor->prepare (8000.0);

    EXPECT_EQ (processor->emberAllpasses[0].length(), 108u);
    EXPECT_EQ (processor->chorusLines[1].length(), 324u);
    // Echo lengths follow floor(1.82 * rate) + 4, as the tests below spell out: 1.82 * 8000 =
    // 14560, plus 4 gives 14564.
    EXPECT_EQ (processor->echoLines[0].length(), 14564u);

    for (auto* line : allLines (*processor))
        EXPECT_GE (line->length(), 4u);
}

TEST (LayerProcessor, PrepareAgainResizesAndReplacesTheOversampler)
{
    auto processor = zunor::LayerProcessor::create();
    processor->prepare (44100.0);
    const auto* firstOversampler = processor->oversampler.get();
    // Called on the spot, so the lengths are copied before the second prepare changes the same
    // lines in place.
    const auto lengthsAt44 = [&]
    {
        std::vector<std::size_t> lengths;

        for (auto* line : allLines (*processor))
            lengths.push_back (line->length());

        return lengths;
    }();

    processor->prepare (96000.0);
    ASSERT_NE (processor->oversampler, nullptr);
    EXPECT_NE (processor->oversampler.get(), firstOversampler);
    EXPECT_EQ (processor->fs, 96000.0);
    EXPECT_EQ (processor->echoLines[1].length(), static_cast<std::size_t> (std::floor (1.82 * 96000.0)) + 4);

    const auto lines = allLines (*processor);

    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_GT (lines[i]->length(), lengthsAt44[i]) << i;

    EXPECT_EQ (processor->distortionBuffer.getNumChannels(), 2);
    EXPECT_EQ (processor->distortionBuffer.getNumSamples(), 1);
}

TEST (LayerProcessor, PrepareCoefficients)
{
    auto processor = zunor::LayerProcessor::create();
    processor->prepare (48000.0);

    // A feedback factor exp(-1 / n) with n in samples: 12000 samples are 250 ms at 48 kHz, and the
    // 240 and 96 used below are 5 ms and 2 ms.
    EXPECT_FLOAT_EQ (processor->meterDecay, static_cast<float> (std::exp (-1.0 / 12000.0)));
    EXPECT_FLOAT_EQ (processor->smootherFactor, static_cast<float> (std::exp (-1.0 / 240.0)));
    EXPECT_FLOAT_EQ (processor->emberLowCoefficient, static_cast<float> (1.0 - std::exp (-1130.9734 / 48000.0)));
    // Here 753.98224 is 2 * pi * 120, and the divisor is four times the prepared rate, so the
    // coefficient is worked out for four steps per sample.
    EXPECT_FLOAT_EQ (processor->distortionLowPassCoefficient, static_cast<float> (1.0 - std::exp (-753.98224 / 192000.0)));
    EXPECT_FLOAT_EQ (processor->envelopeAttack, static_cast<float> (std::exp (-1.0 / 96.0)));
}

TEST (LayerProcessor, ResetClearsTheRunningState)
{
    auto processor = zunor::LayerProcessor::create();
    processor->prepare (48000.0);
    // Each field gets a value that differs from the one expected after the reset, otherwise a
    // reset that skipped it would go unnoticed.
    processor->sampleCounter = 99;
    processor->firstSample = false;
    processor->inputPeak = 0.5f;
    processor->distortionActive = true;
    processor->resonatorActive = true;
    processor->chorusRateMoved = true;
    processor->pulsePhase.cycles = 4.0;
    processor->svfS1[1] = 0.3f;
    processor->lanes[zunor::laneLevel] = 0.7f;
    processor->decibelCaches[zunor::cacheLevel].valid = true;
    processor->motion.lastBlock = 12;

    processor->reset();

    EXPECT_EQ (processor->sampleCounter, 0u);
    EXPECT_TRUE (processor->firstSample);
    EXPECT_EQ (processor->inputPeak, 0.0f);
    EXPECT_FALSE (processor->distortionActive);
    EXPECT_FALSE (processor->resonatorActive);
    EXPECT_FALSE (processor->chorusRateMoved);
    EXPECT_EQ (processor->pulsePhase.cycles, 0.0);
    EXPECT_EQ (processor->svfS1[1], 0.0f);
    EXPECT_EQ (processor->lanes[zunor::laneLevel], 0.0f);
    EXPECT_FALSE (processor->decibelCaches[zunor::cacheLevel].valid);
    EXPECT_EQ (processor->motion.lastBlock, -1);
}

TEST (LayerProcessor, PrepareReportsAllocationFailureAsException)
{
    // Created before the failures are switched on, so that only prepare can meet them.
    auto processor = zunor::LayerProcessor::create();
    zunor::test::AllocationCounter counter;
    counter.failAllocations (true);
    EXPECT_THROW (processor->prepare (48000.0), std::bad_alloc);
}

TEST (LayerProcessor, RateThatIsNotAPositiveNumberFallsBackTo48k)
{
    // NaN fails every ordered comparison, so a plain test for rate <= 0 would let it through;
    // infinity is positive and needs a check for finiteness as well.
    for (const auto rate : { std::nan (""), 0.0, -44100.0, HUGE_VAL })
    {
        auto processor = zunor::LayerProcessor::create();
        processor->prepare (rate);
        EXPECT_EQ (processor->fs, 48000.0) << rate;
        EXPECT_EQ (processor->echoLines[0].length(), static_cast<std::size_t> (std::floor (1.82 * 48000.0)) + 4);
    }

    // Rates above the usual range are kept as they are.
    auto processor = zunor::LayerProcessor::create();
    processor->prepare (384000.0);
    EXPECT_EQ (processor->fs, 384000.0);
}

TEST (LayerProcessor, DecibelCacheFollowsEveryChange)
{
    // Each value converts as 10^(dB/20) does, whatever came before it: a
    // repeat, a change, a signed zero, NaN or a reset in between.
    zunor::DecibelCache cache;
    EXPECT_FALSE (cache.valid);

    const auto check = [&cache] (float dB)
    {
        // Compared exactly, so the cache has to match this float expression: 6 dB gives 10^0.3,
        // about 1.995, and -6 dB about 0.501.
        const auto expected = std::pow (10.0f, dB / 20.0f);
        const auto gain = cache.gainFor (dB);

        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (gain)) << dB;
        else
            EXPECT_EQ (gain, expected) << dB;

        EXPECT_TRUE (cache.valid);
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // The order matters: repeats may be answered from the cache, 0.0f and -0.0f compare equal but
    // differ in bits, and minus infinity gives a gain of 0.
    for (const auto dB : { 0.0f, 0.0f, -0.0f, 6.0f, 6.0f, -6.0f, nan, nan, 3.0f, -std::numeric_limits<float>::infinity(), 12.0f, 0.0f })
        check (dB);

    // A NaN with the bits the empty cache holds still converts to NaN.
    float marker;
    const auto bits = zunor::DecibelCache::noValueBits;
    std::memcpy (&marker, &bits, sizeof (marker));
    check (marker);
    check (-1.0f);

    // Emptying the cache between two equal values shows that the second one is converted anew.
    cache = {};
    EXPECT_FALSE (cache.valid);
    check (-1.0f);
}

// A kept tap must read what the line's own interpolated read gives, at every
// write position: before the line fills, across the wrap and after it.
TEST (LayerProcessor, FixedDelayTapReadsWhatTheLineReads)
{
    // Both fields count samples: 58.48 below is 350.88 * 8000 / 48000, the first allpass at 8 kHz,
    // and 108 its length at that rate.
    struct Case
    {
        std::size_t length;
        double delay;
    };

    const Case cases[] {
        { 354, 350.88 },   // the ember's first allpass at 48 kHz
        { 628, 536.16 },   // its second
        { 1252, 1072.32 }, // the second at 96 kHz
        { 108, 58.48 },
        { 64, 1.0 },       // the shortest delay
        { 64, 62.0 },      // the longest
        { 64, 17.0 },      // a whole number of samples
        { 4, 1.5 },
        { 997, 0.1 + 400.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "length " << c.length << ", delay " << c.delay);
        zunor::StampedDelayLine line;
        line.prepare (c.length);
        const auto delay = line.clampDelay (c.delay);
        const auto tap = zunor::FixedDelayTap::forDelay (line.length(), delay);

        if (! tap.fixed)
            continue;

        // With a distance from 1 to length - 1, the index below never lands on the slot about to
        // be written.
        ASSERT_GE (tap.distance, 1u);
        ASSERT_LT (tap.distance, line.length());

        for (std::size_t n = 0; n < 3 * c.length + 5; ++n)
        {
            const auto size = line.length();
            // Adding the size first keeps the unsigned subtraction from wrapping below zero:
            // length 64, position 5 and distance 10 give i = 59 and j = 60.
            const auto i = (line.position + size - tap.distance) % size;
            const auto j = (i + 1) % size;
            // Until the line has filled, slots at or past the write position count as silence, so
            // 59 and 60 in that example both read as 0.
            const auto a = (line.filled || i < line.position) ? line.samples[i] : 0.0f;
            const auto b = (line.filled || j < line.position) ? line.samples[j] : 0.0f;
            const auto expected = line.readClamped (delay);
            const auto read = tap.earlierWeight * a + tap.laterWeight * b;
            ASSERT_EQ (std::memcmp (&read, &expected, sizeof (read)), 0) << "at sample " << n;
            // Written after the read, so a distance of 1 means the sample from the step before.
            // The values repeat only every 251 steps, which shows up a read from a neighbouring
            // slot.
            line.write (static_cast<float> (n % 251) * 0.37f - 40.0f);
        }
    }

    // Lines too short for the interpolated read never get a kept tap.
    EXPECT_FALSE (zunor::FixedDelayTap::forDelay (3, 1.0).fixed);
}
