/*
 * Feeds arbitrary bytes to the render cache reader and checks what it promises on refusal and on
 * success. One cache folder and manager are set up on first use and serve the whole process. Each
 * input overwrites the same file there and goes through check, first raw and then with its last 64
 * bytes replaced by a matching digest. The seeds come from the real writer, so mutation starts
 * from files that are accepted.
 */
#include "storage/StorageManager.h"

#include "StorageTestHome.h"
#include "engine/RenderResult.h"
#include "support/FuzzTarget.h"

#include <cmath>
#include <juce_cryptography/juce_cryptography.h>

// Any bytes as a processed preview cache file in the configured cache
// folder, read as they are and read again sealed with their own digest, so
// that the fuzzer gets past the integrity check. A refusal leaves the
// caller's render; an accepted file gives a stereo mix and stems that are
// empty or stereo of its length, every sample finite.
namespace zunor::fuzz
{
namespace
{
struct CacheFolder
{
    CacheFolder()
    {
        if (manager.setCacheEnabled (true).failed())
            std::abort();
    }

    // The manager finds its folders under this home when constructed, so the home has to come
    // first.
    storagetest::TemporaryHome home;
    StorageManager manager { {} };
};

CacheFolder& cacheFolder()
{
    static CacheFolder instance;
    return instance;
}

juce::File fileIn (CacheFolder& folder)
{
    return folder.manager.root (StorageManager::renderCache).root.getChildFile ("fuzz.vqcache");
}

bool isAlignedOrEmpty (const juce::AudioBuffer<float>& buffer, int frames)
{
    // A buffer without channels must also report no samples; a length left over from something
    // else is a failure.
    if (buffer.getNumChannels() == 0)
        return buffer.getNumSamples() == 0;

    if (buffer.getNumChannels() != 2 || buffer.getNumSamples() != frames)
        return false;

    for (int channel = 0; channel < 2; ++channel)
        for (int n = 0; n < frames; ++n)
            if (! std::isfinite (buffer.getSample (channel, n)))
                return false;

    return true;
}

void check (CacheFolder& folder, const juce::File& file)
{
    RenderResult render;
    // Marks the caller's render: the text must survive a refusal and be gone after success, since
    // an accepted read replaces the whole result.
    render.message = "kept";
    const auto result = folder.manager.readRenderCache (file, render, nullptr, {});

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (result.getErrorMessage().endsWithChar ('.'));
        ZUNOR_FUZZ_EXPECT (render.message == "kept" && render.mix.getNumSamples() == 0);
        return;
    }

    ZUNOR_FUZZ_EXPECT (render.message.isEmpty());
    const auto frames = render.mix.getNumSamples();
    ZUNOR_FUZZ_EXPECT (render.mix.getNumChannels() == 2 && frames >= 1);
    ZUNOR_FUZZ_EXPECT (isAlignedOrEmpty (render.mix, frames));

    for (const auto& layer : render.layers)
        ZUNOR_FUZZ_EXPECT (isAlignedOrEmpty (layer, frames));

    for (const auto& r : render.returns)
        ZUNOR_FUZZ_EXPECT (isAlignedOrEmpty (r, frames));

    // The same bounds the writer enforces, so a sealed file cannot bring in values that could not
    // have been written.
    ZUNOR_FUZZ_EXPECT (render.sampleRate >= 8000.0 && render.sampleRate <= 192000.0);
    ZUNOR_FUZZ_EXPECT (render.lengthSeconds > 0.0 && render.lengthSeconds <= 120.0);
    ZUNOR_FUZZ_EXPECT (render.tailSeconds >= 0.0 && render.tailSeconds <= 120.0 && std::isfinite (render.outputGain));
}

// The length is worked out from the default sample rate, so the two agree. Samples stay small and
// finite: with 9 frames the last pair is 0.08 and -0.16.
RenderResult smallRender (int frames, bool stems)
{
    RenderResult render;
    render.lengthSeconds = static_cast<double> (frames) / render.sampleRate;
    render.tailSeconds = 0.5;
    render.mix.setSize (2, frames);

    for (int n = 0; n < frames; ++n)
    {
        render.mix.setSample (0, n, 0.01f * static_cast<float> (n));
        render.mix.setSample (1, n, -0.02f * static_cast<float> (n));
    }

    if (stems)
        render.layers[2] = render.mix;

    return render;
}
} // namespace

std::vector<Input> seedInputs()
{
    auto& folder = cacheFolder();
    std::vector<Input> seeds;

    // Both rounds write the same file, so its bytes are collected before the next write. The sizes
    // are 208 + 32 = 240 bytes for the mix alone and 208 + 2 * 72 = 352 with a stem.
    for (const auto& [frames, stems] : { std::pair { 4, false }, std::pair { 9, true } })
    {
        if (folder.manager.writeRenderCache ("seed", smallRender (frames, stems), nullptr, {}).failed())
            std::abort();

        juce::MemoryBlock bytes;
        folder.manager.root (StorageManager::renderCache).root.getChildFile ("seed.vqcache").loadFileAsData (bytes);
        seeds.push_back (bytesOf (bytes));
    }

    return seeds;
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor::fuzz;
    auto& folder = cacheFolder();
    const auto file = fileIn (folder);

    // Kept well below the format's limit, so that each input stays quick.
    if (size > 1048576)
        return 0;

    // Replacing a file with no data deletes it, so an empty input makes check read a path with no
    // file, which has to be refused.
    ZUNOR_FUZZ_EXPECT (file.replaceWithData (data, size) || size == 0);

    check (folder, file);

    // At least one byte must remain to be hashed in front of the digest. An input of 100 bytes has
    // its first 36 hashed and its last 64 overwritten.
    if (size > 64)
    {
        // Works on a copy, because the fuzzer's input must not be modified.
        juce::MemoryBlock sealed (data, size);
        const auto digest = juce::SHA256 (sealed.getData(), size - 64).toHexString();
        std::memcpy (static_cast<char*> (sealed.getData()) + size - 64, digest.toRawUTF8(), 64);

        ZUNOR_FUZZ_EXPECT (file.replaceWithData (sealed.getData(), sealed.getSize()));
        check (folder, file);
    }

    return 0;
}
