/*
 * Calls the export's preparation step directly on a scene and checks two kinds of refusal and one
 * real render. A refusal comes back as a message with an empty mix, while success returns the
 * cleaned scene together with audio at the format's rate.
 */
#include "processor/vedazar/ShepardExportScene.h"

#include "engine/output/EffectTail.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (ShepardExportSceneTest, RefusesFormatsThatAreNotExported)
{
    zunor::ShepardScene scene;
    scene.presetName = "Rise";

    // Rate and depth can each fail alone: 88.2 kHz has a good depth, 48 kHz at 16 bits a good
    // rate. The refused snapshot still carries the requested format and the scene.
    for (const auto& format : { zunor::ExportFormat { 88200.0, 24 }, zunor::ExportFormat { 48000.0, 16 },
                                zunor::ExportFormat { 192000.0, 32 }, zunor::ExportFormat { 44100.0, 8 } })
    {
        const auto prepared = zunor::prepareShepardSceneForExport (scene, 2.0, format, nullptr, nullptr);
        EXPECT_EQ (prepared.result.message, "Choose 44.1, 48 or 96 kHz and 24-bit PCM or 32-bit float.") << format.sampleRate;
        EXPECT_EQ (prepared.result.mix.getNumSamples(), 0);
        EXPECT_EQ (prepared.format.sampleRate, format.sampleRate);
        EXPECT_EQ (prepared.format.bitsPerSample, format.bitsPerSample);
        EXPECT_EQ (prepared.scene.presetName, "Rise");
        EXPECT_FALSE (prepared.alignmentPresent);
    }
}

TEST (ShepardExportSceneTest, NamesTheFirstEnabledLayerThatLacksItsSource)
{
    zunor::ShepardScene scene;

    // Indexes 1 and 3 are layers 2 and 4 in messages; both lack a source, and the lower one is
    // reported.
    for (const auto layer : { 1, 3 })
    {
        scene.layers[static_cast<std::size_t> (layer)].enabled = true;
        scene.modes[static_cast<std::size_t> (layer)] = zunor::ShepardSourceMode::Granular;
    }

    // A layer that is off needs nothing.
    scene.modes[0] = zunor::ShepardSourceMode::Spectral;
    scene.layers[0].enabled = false;

    const auto prepared = zunor::prepareShepardSceneForExport (scene, 2.0, {}, nullptr, nullptr);
    EXPECT_EQ (prepared.result.message, "Vedazar layer 2 source is unavailable. Choose or import its source again.");
    EXPECT_EQ (prepared.result.mix.getNumSamples(), 0);
}

TEST (ShepardExportSceneTest, ATakeIsRenderedAtTheFormatsRateWithItsTail)
{
    zunor::ShepardScene scene;
    scene.master = 40.0f; // out of range: the export renders the cleaned scene
    std::atomic<float> progress { 0.0f };

    const auto prepared = zunor::prepareShepardSceneForExport (scene, 1.0, { 44100.0, 32 }, nullptr, &progress);
    ASSERT_TRUE (prepared.result.succeeded()) << prepared.result.message;
    EXPECT_EQ (prepared.scene.master, zunor::sanitiseShepardScene (scene).master);
    EXPECT_EQ (prepared.result.sampleRate, 44100.0);
    EXPECT_EQ (prepared.result.lengthSeconds, 1.0);
    // More than 44100 frames at 44.1 kHz means that the tail follows the requested second, while
    // lengthSeconds stays at 1.0.
    EXPECT_GT (prepared.result.mix.getNumSamples(), 44100);
    // A buffer of the right length could still be silent.
    EXPECT_GT (prepared.result.mix.getMagnitude (0, prepared.result.mix.getNumSamples()), 0.001f);
    EXPECT_EQ (prepared.format.bitsPerSample, 32);
    EXPECT_EQ (progress.load(), 1.0f);
}
