/*
 * Checks how ShepardMediaTally adds up the memory and preset size of sources, scenes and scene
 * tables. The helpers build real buffers of known size, the tests pass them to a fresh tally,
 * sometimes twice, and compare the totals with sums worked out by hand. Two totals run side by
 * side: nativeBytes grows by each distinct object, portableBytes by each distinct file content.
 * Sharing one pointer and making equal copies are therefore different cases, and the fixtures mix
 * both on purpose. The last tests hold the budget limits to the byte, also when the same files are
 * measured repeatedly.
 */
#include "records/ShepardMediaTally.h"

#include "engine/PreparedLayers.h"
#include "engine/vedazar/ShepardTexture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
using zunor::ShepardMediaTally;

// Only the size matters to the tally, so the samples are left unfilled. A buffer counts as
// channels × frames × 4 bytes, e.g. 2 × 100 × 4 = 800.
std::shared_ptr<const zunor::SourceAudio> audioOfFrames (int channels, int frames)
{
    auto audio = std::make_shared<zunor::SourceAudio>();
    audio->buffer.setSize (channels, frames);
    return audio;
}

// Each call returns a new object. Two calls with the same size and fill give equal contents at
// different addresses, which is what separates the two totals.
std::shared_ptr<const juce::MemoryBlock> fileOf (std::size_t bytes, char fill)
{
    auto block = std::make_shared<juce::MemoryBlock> (bytes);
    std::memset (block->getData(), fill, bytes);
    return block;
}

// Two stereo levels, the second half as long as the first, plus one spectral level. For 1000 and
// 300 frames that is 2000 + 1000 + 600 = 3600 samples, or 14400 bytes.
std::shared_ptr<const zunor::ShepardTexture> textureOfFrames (int levelFrames, int spectralFrames)
{
    auto texture = std::make_shared<zunor::ShepardTexture>();
    texture->levels.emplace_back (2, levelFrames);
    texture->levels.emplace_back (2, levelFrames / 2);
    texture->spectralLevels.emplace_back (2, spectralFrames);
    return texture;
}

std::shared_ptr<const zunor::SceneAnchor> anchorOf (zunor::SceneAnchor anchor)
{
    return std::make_shared<const zunor::SceneAnchor> (std::move (anchor));
}
} // namespace

TEST (ShepardMediaTallyTest, CountsEachObjectOnceAndEachFileContentOncePortably)
{
    const auto audio = audioOfFrames (2, 100);
    const auto file = fileOf (64, 'a');
    const auto sameContent = fileOf (64, 'a');
    const auto otherContent = fileOf (32, 'b');

    zunor::SourceSlot main { audio, file };
    zunor::LayerSourceSlots layers;
    // Shares the audio object with the main slot but brings its own copy of the file, so it adds
    // 64 native bytes and no portable ones.
    layers[2] = zunor::SourceSlot { audio, sameContent };
    // A slot without audio still counts its file.
    layers[5] = zunor::SourceSlot { nullptr, otherContent };

    ShepardMediaTally tally;
    tally.addZunorSources (main, layers);
    // The main slot was already counted through addZunorSources, so this second call must leave
    // both totals as they were.
    tally.addSourceSlot (main);

    // 800 for the shared audio and 160 for the three file objects make 960.
    EXPECT_EQ (tally.nativeBytes, 2u * 100u * 4u + 64u + 64u + 32u) << "both copies of the file are in memory";
    EXPECT_EQ (tally.portableBytes, 64u + 32u) << "a preset embeds equal files once";
    EXPECT_EQ (tally.contents.size(), 2u);
}

TEST (ShepardMediaTallyTest, CountsAVedazarSceneThroughItsToneSlots)
{
    const auto texture = textureOfFrames (1000, 300);
    zunor::ShepardScene scene;
    scene.sources[0] = std::make_shared<zunor::SourceAudio>();
    scene.sources[0]->buffer.setSize (1, 500);
    scene.textures[0] = texture;
    // The same texture object in a second slot must not be counted again.
    scene.textures[4] = texture;
    scene.sourceMedia[7] = fileOf (10, 'c');

    ShepardMediaTally tally;
    tally.addShepardScene (scene);
    tally.addShepardScene (scene);

    // 2000 for the mono source, 14400 for the texture and 10 for the file make 16410. Only the
    // file reaches the portable total.
    EXPECT_EQ (tally.nativeBytes, 500u * 4u + (2u * 1000u + 2u * 500u + 2u * 300u) * 4u + 10u);
    EXPECT_EQ (tally.portableBytes, 10u);
}

TEST (ShepardMediaTallyTest, CountsEveryStoredSceneOnceWithItsRenderAndPreparedMaterial)
{
    auto render = std::make_shared<zunor::RenderResult>();
    render->mix.setSize (2, 100);
    render->layers[3].setSize (2, 50);
    render->returns[1].setSize (2, 25);

    auto prepared = std::make_shared<zunor::PreparedLayers>();
    prepared->layerAudio[0].setSize (2, 40);
    auto material = std::make_shared<zunor::LiveSourceMaterial>();
    material->texture = textureOfFrames (20, 0);
    // Both prepared slots hold one material, so its texture of 40 + 20 samples counts once, as 240
    // bytes.
    prepared->materials[0] = material;
    prepared->materials[1] = material;
    render->preparedLayers = prepared;

    zunor::SceneAnchor zunorScene;
    zunorScene.recipe.mainSource.audio = audioOfFrames (2, 10);
    zunorScene.recipe.layerSources[1] = zunor::SourceSlot { audioOfFrames (1, 8), nullptr };
    zunorScene.preparedRender = render;
    const auto stored = anchorOf (std::move (zunorScene));

    zunor::SceneAnchor shepardScene;
    shepardScene.isShepard = true;
    // These 8000 bytes are missing from the expected sum: with isShepard set, the tally takes the
    // sources from shepardScene and not from the recipe.
    shepardScene.recipe.mainSource.audio = audioOfFrames (2, 1000); // not the Vedazar scene's
    shepardScene.shepardScene.sourceMedia[0] = fileOf (16, 'd');
    const auto vedazar = anchorOf (std::move (shepardScene));

    zunor::SceneTable table {};
    table[0][0] = stored;
    // One stored anchor in two cells, and later the whole table twice: the render, its prepared
    // layers and the sources must still count once.
    table[0][2] = stored;
    table[1][3] = vedazar;

    ShepardMediaTally tally;
    tally.addSceneTable (table);
    tally.addSceneTable (table);

    const auto renderBytes = (2u * 100u + 2u * 50u + 2u * 25u) * 4u;
    const auto preparedBytes = 2u * 40u * 4u + (2u * 20u + 2u * 10u) * 4u;
    const auto sourceBytes = (2u * 10u + 8u) * 4u;
    // 1400 + 560 + 112 + 16 = 2088 bytes.
    EXPECT_EQ (tally.nativeBytes, renderBytes + preparedBytes + sourceBytes + 16u);
    EXPECT_EQ (tally.portableBytes, 16u);
}

TEST (ShepardMediaTallyTest, BothBudgetsAreInclusive)
{
    struct Case
    {
        std::uint64_t portable;
        std::uint64_t native;
        bool within;
    };

    // Each limit is tried at its exact value and one byte above it. In the failing cases the other
    // total is zero, so only one budget can cause the refusal.
    for (const auto c : { Case { 156237824, 536870912, true }, Case { 156237825, 0, false },
                          Case { 0, 536870913, false }, Case { 0, 0, true } })
    {
        ShepardMediaTally tally;
        tally.portableBytes = c.portable;
        tally.nativeBytes = c.native;
        EXPECT_EQ (tally.withinBudgets(), c.within) << c.portable << " portable, " << c.native << " native";
    }
}

// A full workspace measured again and again, as each commit does: equal
// contents in distinct file objects still count once, the limit still holds
// to the byte, and a file made where a freed one lay is judged by its own
// bytes, not by the digest kept for the one before.
TEST (ShepardMediaTallyTest, KeptDigestsRefuseAtTheSameByteCounts)
{
    // The large and the small file together reach the portable limit exactly. The equal copy of
    // the small one adds native bytes only, and oneMore then goes over by a single byte.
    const auto large = fileOf (static_cast<std::size_t> (zunor::shepardPortableMediaLimit - 64), 'x');
    const auto small = fileOf (64, 'a');
    const auto sameAsSmall = fileOf (64, 'a');
    const auto oneMore = fileOf (1, 'b');

    // Every call starts a new scene and a new tally but reuses the same file objects, so later
    // passes meet files that were measured before.
    const auto measure = [&] (bool withOneMore)
    {
        zunor::ShepardScene scene;
        scene.sourceMedia[0] = large;
        scene.sourceMedia[1] = small;
        scene.sourceMedia[2] = sameAsSmall;

        if (withOneMore)
            scene.sourceMedia[3] = oneMore;

        ShepardMediaTally tally;
        tally.addShepardScene (scene);
        return tally;
    };

    for (int pass = 0; pass < 3; ++pass)
    {
        const auto atLimit = measure (false);
        EXPECT_EQ (atLimit.portableBytes, zunor::shepardPortableMediaLimit) << "pass " << pass;
        EXPECT_TRUE (atLimit.withinBudgets()) << "pass " << pass;

        const auto over = measure (true);
        EXPECT_EQ (over.portableBytes, zunor::shepardPortableMediaLimit + 1) << "pass " << pass;
        EXPECT_FALSE (over.withinBudgets()) << "pass " << pass;
    }

    const auto kept = fileOf (4096, 'k');

    for (int round = 0; round < 32; ++round)
    {
        {
            // Same size and content as kept. It is released at the end of this block, before the
            // next file is allocated, so the allocator may hand out the same address again.
            const auto freed = fileOf (4096, 'k');
            ShepardMediaTally tally;
            tally.addSourceSlot (zunor::SourceSlot { nullptr, freed });
        }

        // The fill runs through 'A' to 'Z' and never equals 'k', so this file always differs from
        // kept. A digest left over from the freed file would make the two look equal and give 4096
        // instead of 8192.
        const auto other = fileOf (4096, static_cast<char> ('A' + round % 26));
        ShepardMediaTally tally;
        tally.addSourceSlot (zunor::SourceSlot { nullptr, kept });
        tally.addSourceSlot (zunor::SourceSlot { nullptr, other });
        ASSERT_EQ (tally.portableBytes, 2u * 4096u) << "round " << round;
    }
}
