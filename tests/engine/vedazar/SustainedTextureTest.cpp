/*
 * Checks that prepareSustainedTexture gives the same bits as running prepareSustainSource and
 * prepareShepardTexture by hand, and that isSustainedTextureOf accepts the result only for
 * matching source content and layer settings. The source is a seeded chord, so a test can build
 * equal or different content at will. The record also depends on the source object it was made
 * from, so the tests hold that object in a shared pointer and then copy, overwrite or release it.
 */
#include "engine/vedazar/SustainedTexture.h"

#include "engine/generators/SustainSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;

    // A second of a slowly beating two-tone chord with some noise, loud
    // enough for both sustain methods.
    std::shared_ptr<SourceAudio> chord (std::uint32_t seed = 7419u)
    {
        auto source = std::make_shared<SourceAudio>();
        source->sampleRate = rate;
        source->sourceName = "Chord";
        source->buffer.setSize (2, 48000);
        // One noise sequence runs through both channels, so the second does not repeat the first.
        auto state = seed;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < source->buffer.getNumSamples(); ++i)
            {
                state = state * 1664525u + 1013904223u;
                const auto noise = static_cast<float> (state >> 8) / 16777216.0f - 0.5f;
                const auto t = static_cast<double> (i) / rate;
                // The channel number shifts the 220 Hz tone by one radian on the second channel,
                // while the 331 Hz tone is in phase on both. The sum stays within 0.3 + 0.2 +
                // 0.025 = 0.525.
                const auto tone = 0.3 * std::sin (2.0 * 3.141592653589793 * 220.0 * t + c)
                                + 0.2 * std::sin (2.0 * 3.141592653589793 * 331.0 * t);
                source->buffer.setSample (c, i, static_cast<float> (tone) + 0.05f * noise);
            }

        return source;
    }

    // The trims, levelling and loop length differ from the values the cases further down put in
    // their place, so each of those cases is a real change.
    LayerSettings sustainedLayer (int method)
    {
        LayerSettings layer;
        layer.trimStart = 0.1f;
        layer.trimEnd = 0.85f;
        layer.sustainEnabled = true;
        layer.sustainLevelling = 0.5f;
        layer.sustainLoopMs = 60.0f;
        layer.sustainMethod = method;
        return layer;
    }

    // Compares bits, not values: 0.0f and -0.0f count as different, and NaNs with the same bits as
    // equal.
    bool sameBuffer (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        const auto bytes = static_cast<std::size_t> (a.getNumSamples()) * sizeof (float);

        // memcmp needs valid pointers even for zero bytes, so buffers without samples skip it and
        // count as equal.
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (bytes != 0 && std::memcmp (a.getReadPointer (c), b.getReadPointer (c), bytes) != 0)
                return false;

        return true;
    }

    // The depths are compared first, which keeps the index within both vectors. Two empty pyramids
    // are equal.
    bool sameLevels (const std::vector<juce::AudioBuffer<float>>& a, const std::vector<juce::AudioBuffer<float>>& b)
    {
        if (a.size() != b.size())
            return false;

        for (std::size_t i = 0; i < a.size(); ++i)
            if (! sameBuffer (a[i], b[i]))
                return false;

        return true;
    }

    // Everything a voice reads of a texture, bit for bit.
    bool sameTexture (const ShepardTexture& a, const ShepardTexture& b)
    {
        // Leaves out the id and the record of the inputs, so a texture built by hand in two steps
        // can equal one from prepareSustainedTexture.
        return sameLevels (a.levels, b.levels) && sameLevels (a.spectralLevels, b.spectralLevels)
            && std::memcmp (a.energyTable.data(), b.energyTable.data(), sizeof (a.energyTable)) == 0
            && a.sampleRate == b.sampleRate && a.ignoresLayerTrim == b.ignoresLayerTrim && a.circular == b.circular;
    }
} // namespace

// The texture is exactly the two steps it stands for, and records their inputs.
TEST (SustainedTexture, IsTheTextureOfTheSustainedMaterialAndRecordsWhatItWasMadeFrom)
{
    for (const auto method : { 0, 1 })
    {
        SCOPED_TRACE (method);
        const auto source = chord();
        const auto layer = sustainedLayer (method);
        const auto made = prepareSustainedTexture (source, layer, nullptr, {});
        ASSERT_NE (made.material, nullptr);
        ASSERT_NE (made.texture, nullptr);

        const auto material = prepareSustainSource (*source, layer, nullptr, {});
        ASSERT_NE (material, nullptr);
        EXPECT_TRUE (sameBuffer (made.material->buffer, material->buffer));

        const auto texture = prepareShepardTexture (*material, nullptr, nullptr, true, true, method == 1);
        ASSERT_NE (texture, nullptr);
        EXPECT_TRUE (sameTexture (*made.texture, *texture));
        // The trim has already gone into the material. A texture that followed the layer's trim as
        // well would have it applied twice.
        EXPECT_TRUE (made.texture->ignoresLayerTrim);
        EXPECT_EQ (made.texture->circular, method == 1);

        EXPECT_TRUE (isSustainedTextureOf (*made.texture, *source, layer));
        EXPECT_FALSE (isSustainedTextureOf (*texture, *source, layer)); // no record
    }
}

// A null material points to the first step, and the texture is then null too. A null source gives
// the same empty material instead of a crash.
TEST (SustainedTexture, FailuresSayWhichStepFailed)
{
    auto silent = std::make_shared<SourceAudio>();
    silent->buffer.setSize (2, 48000);
    // setSize alone leaves the new samples undefined, so the silence has to be written.
    silent->buffer.clear();

    const auto layer = sustainedLayer (0);
    const auto fromSilence = prepareSustainedTexture (silent, layer, nullptr, {});
    EXPECT_EQ (fromSilence.material, nullptr);
    EXPECT_EQ (fromSilence.texture, nullptr);
    EXPECT_EQ (prepareSustainedTexture (nullptr, layer, nullptr, {}).material, nullptr);

    // Set before the call, so the loud chord, which otherwise gives a texture, must give none.
    const std::atomic<bool> cancelled { true };
    EXPECT_EQ (prepareSustainedTexture (chord(), layer, &cancelled, {}).texture, nullptr);
}

// Each input the material reads, changed alone, makes the record stop
// matching; and a texture made from the changed inputs is the one preparing
// gives for them.
TEST (SustainedTexture, MatchesOnlyTheSameSourceContentAndEverySettingItReads)
{
    struct Case
    {
        const char* name;
        std::function<void (LayerSettings&)> change;
    };

    // Each entry changes one field. The method entry flips 0 to 1 and 1 to 0, so it is a change in
    // both passes of the loop below.
    const Case cases[] {
        { "trim start", [] (LayerSettings& l) { l.trimStart = 0.2f; } },
        { "trim end", [] (LayerSettings& l) { l.trimEnd = 0.8f; } },
        { "reverse", [] (LayerSettings& l) { l.reverse = true; } },
        { "levelling", [] (LayerSettings& l) { l.sustainLevelling = 0.75f; } },
        { "loop length", [] (LayerSettings& l) { l.sustainLoopMs = 90.0f; } },
        { "method", [] (LayerSettings& l) { l.sustainMethod = 1 - l.sustainMethod; } },
        { "sustain off", [] (LayerSettings& l) { l.sustainEnabled = false; } },
        { "a signed zero start", [] (LayerSettings& l) { l.trimStart = -0.0f; } },
        { "a method outside 0..1", [] (LayerSettings& l) { l.sustainMethod = 2; } },
    };

    for (const auto method : { 0, 1 })
    {
        const auto source = chord();
        auto base = sustainedLayer (method);

        if (method == 1)
            base.trimStart = 0.0f; // so that the signed zero is a change of bits alone

        const auto made = prepareSustainedTexture (source, base, nullptr, {});
        ASSERT_NE (made.texture, nullptr);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + ", method " + juce::String (method));
            // A new copy for each case, so that changes do not add up and a mismatch belongs to
            // this one field.
            auto changed = base;
            c.change (changed);
            // In the signed zero case with method 1, 0.0f == -0.0f holds, so this passes only if
            // the record compares the bits of the trim.
            EXPECT_FALSE (isSustainedTextureOf (*made.texture, *source, changed));

            // With sustain off only the mismatch is of interest; the steps below compare sustained
            // material.
            if (! changed.sustainEnabled)
                continue;

            const auto again = prepareSustainedTexture (source, changed, nullptr, {});
            ASSERT_NE (again.texture, nullptr);
            EXPECT_TRUE (isSustainedTextureOf (*again.texture, *source, changed));

            const auto material = prepareSustainSource (*source, changed, nullptr, {});
            ASSERT_NE (material, nullptr);
            // Only method 1 is circular. Method 2 therefore has to give a texture that is not,
            // while its record still tells 2 from 0.
            const auto fresh = prepareShepardTexture (*material, nullptr, nullptr, true, true, changed.sustainMethod == 1);
            ASSERT_NE (fresh, nullptr);
            EXPECT_TRUE (sameTexture (*again.texture, *fresh));
        }

        // Settings the material does not read leave the match alone.
        auto unread = base;
        unread.gain = -6.0f;
        unread.pan = 0.25f;
        EXPECT_TRUE (isSustainedTextureOf (*made.texture, *source, unread));
    }
}

TEST (SustainedTexture, TheSourceMatchesByContentWhileTheRecordedOneIsUnchanged)
{
    const auto layer = sustainedLayer (0);
    auto source = chord();
    const auto made = prepareSustainedTexture (source, layer, nullptr, {});
    ASSERT_NE (made.texture, nullptr);

    // A copy reads the same; it has an id of its own.
    const SourceAudio copy (*source);
    // The ids differ and the match below still holds, so it cannot rest on the id.
    EXPECT_NE (copy.id, source->id);
    EXPECT_TRUE (isSustainedTextureOf (*made.texture, copy, layer));

    auto otherSample = copy;
    // One sample of the second channel, off by a thousandth, is enough: the match covers the
    // samples of both channels.
    otherSample.buffer.setSample (1, 1000, otherSample.buffer.getSample (1, 1000) + 1.0e-3f);
    EXPECT_FALSE (isSustainedTextureOf (*made.texture, otherSample, layer));

    auto renamed = copy;
    // The name counts as content, although the samples are the same.
    renamed.sourceName = "Other";
    EXPECT_FALSE (isSustainedTextureOf (*made.texture, renamed, layer));

    auto otherRate = copy;
    otherRate.sampleRate = 44100.0;
    EXPECT_FALSE (isSustainedTextureOf (*made.texture, otherRate, layer));

    EXPECT_FALSE (isSustainedTextureOf (*made.texture, *chord (99u), layer));

    // The recorded source given new content no longer vouches for the
    // texture, even for content equal to what it was made from.
    *source = *chord (99u);
    // The assignment above wrote into the very object the record refers to. The copy still holds
    // the first chord and matched before, so only the change to the recorded source can make this
    // false.
    EXPECT_FALSE (isSustainedTextureOf (*made.texture, copy, layer));
    EXPECT_FALSE (isSustainedTextureOf (*made.texture, *source, layer));

    // Nor does a source no one holds any more.
    auto held = chord();
    const auto kept = prepareSustainedTexture (held, layer, nullptr, {});
    ASSERT_NE (kept.texture, nullptr);
    // Copied while the source is still held, to have equal content left once it is gone.
    const SourceAudio same (*held);
    // Releases the test's only pointer. The failed match shows that the texture and material, both
    // still held in kept, do not keep the source alive.
    held.reset();
    EXPECT_FALSE (isSustainedTextureOf (*kept.texture, same, layer));
}
} // namespace zunor
