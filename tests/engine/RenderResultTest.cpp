/*
 * Checks how a render result starts out, how it reports failure and what survives a move or a
 * copy. One helper fills a result with values unlike the defaults, and the move and copy tests
 * then read them back from the new object. Ownership of the prepared layers is followed through
 * the use count of a shared integer, which tells a transfer from a shared reference.
 */
#include "engine/RenderResult.h"

#include <gtest/gtest.h>

namespace zunor
{
namespace
{
    // The result only carries the pointer, so any owner stands in for prepared material.
    std::shared_ptr<const PreparedLayers> stubPreparedLayers (const std::shared_ptr<int>& owner)
    {
        // The aliasing constructor shares the owner's count but stores the integer's address under
        // another type. The pointer may be compared, never dereferenced, because no PreparedLayers
        // object lives there.
        return { owner, reinterpret_cast<const PreparedLayers*> (owner.get()) };
    }

    // Scalars, meters and flags get values that differ from those the defaults test expects, so a
    // member skipped by a copy or move shows up as its default. A new member of the result needs a
    // line here and a check in both tests.
    RenderResult makeFilledResult (const std::shared_ptr<int>& owner)
    {
        RenderResult result;
        result.mix.setSize (2, 64);
        // setSize leaves the sample memory undefined, so the buffer is cleared before the single
        // marker sample is written.
        result.mix.clear();
        result.mix.setSample (0, 10, 0.25f);

        for (auto& layer : result.layers)
        {
            layer.setSize (2, 64);
            layer.clear();
        }

        result.returns[2].setSize (2, 32);
        result.returns[2].clear();
        result.sampleRate = 96000.0;
        result.lengthSeconds = 1.5;
        result.visualMixPeak = 0.8f;
        result.layerPeaks[3] = 0.4f;
        result.returnPeaks[1] = 0.2f;
        result.peakDb = -3.0f;
        result.rmsDb = -14.0f;
        result.renderMilliseconds = 12.5;
        result.cancelled = true;
        result.message = "Refused.";
        result.preparedLayers = stubPreparedLayers (owner);
        result.settings.duration = 3.0;
        result.settings.layers[1].curve.resize (5);
        result.outputGain = 0.5f;
        result.tailSeconds = 2.25;
        // The order is input, output, reduction: the move test reads 2.5 back as reductionDb.
        result.masterMeters = { -6.0f, -1.0f, 2.5f };
        result.previewStartFraction = 0.75f;
        result.previewLoops = true;
        return result;
    }
} // namespace

TEST (RenderResultTest, DefaultsMatchAnEmptyResult)
{
    const RenderResult result;
    EXPECT_EQ (result.mix.getNumChannels(), 0);
    EXPECT_EQ (result.layers[7].getNumChannels(), 0);
    EXPECT_EQ (result.returns[0].getNumChannels(), 0);
    EXPECT_EQ (result.sampleRate, 48000.0);
    EXPECT_EQ (result.lengthSeconds, 0.0);
    EXPECT_EQ (result.visualMixPeak, 0.0f);
    for (auto peak : result.layerPeaks)
        EXPECT_EQ (peak, 0.0f);
    for (auto peak : result.returnPeaks)
        EXPECT_EQ (peak, 0.0f);
    // Levels start at -100 dB rather than 0, since 0 dB would read as full scale. The reduction
    // meter starts at 0, meaning no reduction.
    EXPECT_EQ (result.peakDb, -100.0f);
    EXPECT_EQ (result.rmsDb, -100.0f);
    EXPECT_EQ (result.renderMilliseconds, 0.0);
    EXPECT_FALSE (result.cancelled);
    EXPECT_TRUE (result.message.isEmpty());
    EXPECT_EQ (result.preparedLayers, nullptr);
    EXPECT_EQ (result.outputGain, 1.0f);
    EXPECT_EQ (result.tailSeconds, 0.0);
    EXPECT_EQ (result.masterMeters.inputDb, -100.0f);
    EXPECT_EQ (result.masterMeters.outputDb, -100.0f);
    EXPECT_EQ (result.masterMeters.reductionDb, 0.0f);
    EXPECT_EQ (result.previewStartFraction, 0.0f);
    EXPECT_FALSE (result.previewLoops);
    EXPECT_TRUE (result.succeeded());
}

TEST (RenderResultTest, OutcomeIsToldByMessageAndCancelled)
{
    RenderResult result;
    result.cancelled = true;
    EXPECT_FALSE (result.succeeded());
    // Clearing the flag first leaves the message as the sole reason for the second failure, so
    // each condition is proved on its own.
    result.cancelled = false;
    result.message = "Refused.";
    EXPECT_FALSE (result.succeeded());
}

TEST (RenderResultTest, MoveTakesEverythingAndEmptiesPreparedLayers)
{
    const auto owner = std::make_shared<int> (0);
    RenderResult source = makeFilledResult (owner);
    // Two owners exist here: the local pointer and the one inside source. A move must leave the
    // count at 2, where a copy would raise it to 3.
    const auto ownersBefore = owner.use_count();

    const RenderResult moved (std::move (source));

    EXPECT_EQ (source.preparedLayers, nullptr);
    EXPECT_EQ (owner.use_count(), ownersBefore);
    EXPECT_EQ (moved.preparedLayers.get(), reinterpret_cast<const PreparedLayers*> (owner.get()));
    // The moved-from result must still hold its message, unlike its prepared layers, which have to
    // be null.
    EXPECT_EQ (source.message, "Refused.");
    EXPECT_EQ (moved.message, "Refused.");

    EXPECT_EQ (moved.mix.getNumSamples(), 64);
    EXPECT_EQ (moved.mix.getSample (0, 10), 0.25f);
    EXPECT_EQ (moved.layers[5].getNumChannels(), 2);
    EXPECT_EQ (moved.returns[2].getNumSamples(), 32);
    EXPECT_EQ (moved.sampleRate, 96000.0);
    EXPECT_EQ (moved.lengthSeconds, 1.5);
    EXPECT_EQ (moved.visualMixPeak, 0.8f);
    EXPECT_EQ (moved.layerPeaks[3], 0.4f);
    EXPECT_EQ (moved.returnPeaks[1], 0.2f);
    EXPECT_EQ (moved.peakDb, -3.0f);
    EXPECT_EQ (moved.rmsDb, -14.0f);
    EXPECT_EQ (moved.renderMilliseconds, 12.5);
    EXPECT_TRUE (moved.cancelled);
    EXPECT_EQ (moved.settings.duration, 3.0);
    EXPECT_EQ (moved.settings.layers[1].curve.size(), 5u);
    EXPECT_EQ (moved.outputGain, 0.5f);
    EXPECT_EQ (moved.tailSeconds, 2.25);
    EXPECT_EQ (moved.masterMeters.reductionDb, 2.5f);
    EXPECT_EQ (moved.previewStartFraction, 0.75f);
    EXPECT_TRUE (moved.previewLoops);
}

TEST (RenderResultTest, CopySharesPreparedLayersAndKeepsTheSource)
{
    const auto owner = std::make_shared<int> (0);
    const RenderResult source = makeFilledResult (owner);
    const auto ownersBefore = owner.use_count();

    const RenderResult copy (source);

    // The copy adds one owner, taking the count from 2 to 3, and both results point at the same
    // prepared layers.
    EXPECT_EQ (owner.use_count(), ownersBefore + 1);
    EXPECT_EQ (copy.preparedLayers, source.preparedLayers);
    EXPECT_EQ (copy.mix.getSample (0, 10), 0.25f);
    EXPECT_EQ (source.mix.getNumSamples(), 64);
    EXPECT_EQ (copy.settings.layers[1].curve.size(), 5u);
    EXPECT_EQ (copy.message, "Refused.");
    EXPECT_EQ (copy.previewStartFraction, 0.75f);
    EXPECT_TRUE (copy.previewLoops);
}
} // namespace zunor
