/*
 * Pins what a default-constructed Request holds and checks that a copy shares nothing with its
 * source. Both tests work on the struct alone: they build no take and write no file. The expected
 * values are literals, so changing a default in the struct means changing the matching line here.
 */
#include "state/ZunorTakeBuilder.h"

#include <gtest/gtest.h>

namespace
{
using Request = ZunorTakeBuilder::Request;

TEST (TakeBuilderRequestTest, DefaultRequestIsOneUnvariedBatchOfThreeLengths)
{
    const Request request;

    EXPECT_EQ (request.folder, juce::File());
    EXPECT_EQ (request.name, "Zunor delivery");
    EXPECT_EQ (request.durations, (std::vector<double> { 4.0, 8.0, 12.0 }));
    EXPECT_EQ (request.intensities, (std::vector<float> { 0.5f }));
    EXPECT_EQ (request.seeds, (std::vector<std::uint32_t> { 8191u }));

    // Stops the test when the list is empty, because front() on an empty vector is undefined.
    ASSERT_EQ (request.spaces.size(), 1u);
    const auto& space = request.spaces.front();
    EXPECT_EQ (space.name, "Original");
    EXPECT_EQ (space.layerScale, 1.0f);
    EXPECT_EQ (space.sendScale, 1.0f);
    EXPECT_EQ (space.sizeScale, 1.0f);
    EXPECT_EQ (space.decayScale, 1.0f);
    EXPECT_EQ (space.reverbStyle, -1);

    const auto& variation = request.variation;
    EXPECT_EQ (variation.amount, 0.0f);
    EXPECT_TRUE (variation.tone);
    EXPECT_TRUE (variation.effects);
    EXPECT_TRUE (variation.movement);
    EXPECT_FALSE (variation.balance);
    EXPECT_EQ (variation.targets, 0xFF);
    EXPECT_EQ (variation.protect, 0x00);
    EXPECT_EQ (variation.seed, 8191u);

    EXPECT_EQ (request.sampleRate, 48000.0);
    EXPECT_EQ (request.bitsPerSample, 24);
    EXPECT_TRUE (request.mix);
    EXPECT_TRUE (request.stems);
    EXPECT_TRUE (request.includeSourceProject);
    EXPECT_TRUE (request.scaleLayerTiming);
}

TEST (TakeBuilderRequestTest, CopyIsIndependentOfItsOriginal)
{
    Request original;
    original.folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Delivery");
    original.name = "Risers";
    original.spaces.push_back ({ "Wide", 1.5f, 2.0f, 1.25f, 0.5f, 3 });

    // The edits reach nested members as well as plain ones. If the two shared a seed buffer,
    // original.seeds[0] would read 16777215 instead of 8191.
    auto copy = original;
    copy.durations.push_back (20.0);
    copy.spaces[0].name = "Dry";
    copy.seeds[0] = 16777215u;
    copy.variation.amount = 0.7f;
    copy.name = "Copy";

    EXPECT_EQ (original.durations, (std::vector<double> { 4.0, 8.0, 12.0 }));
    EXPECT_EQ (original.spaces[0].name, "Original");
    EXPECT_EQ (original.seeds[0], 8191u);
    EXPECT_EQ (original.variation.amount, 0.0f);
    EXPECT_EQ (original.name, "Risers");
    // The folder was left alone after copying, so it still matches. "Wide" sits at index 1 because
    // push_back put it behind the default "Original".
    EXPECT_EQ (copy.folder, original.folder);
    EXPECT_EQ (copy.spaces[1].name, "Wide");
    EXPECT_EQ (copy.spaces[1].reverbStyle, 3);
}
} // namespace
