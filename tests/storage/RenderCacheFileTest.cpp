/*
 * Checks that processed renders survive a trip through cache files, and that bad names, renders,
 * files and cancels are refused without losing earlier data. A synthetic render goes through the
 * fixture's write and read wrappers to one StorageManager, and the outcome is judged by samples,
 * file size or exact error sentence. A file holds a 48-byte header, an 8-byte record for each of
 * twelve buffers, their float samples, and a SHA-256 digest of all that as 64 hex characters.
 * Sizes and patch offsets below rest on that layout and must change with it. Both wrappers share
 * one cancel flag, which stays raised until a test lowers it.
 */
#include "storage/StorageManager.h"

#include "StorageTestHome.h"
#include "engine/RenderResult.h"

#include <gtest/gtest.h>

#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace
{
using namespace zunor::storagetest;
using zunor::RenderResult;
using zunor::StorageManager;

// Writing and reading must both report a cancel with this same sentence.
const juce::String cancelled = "Storage operation cancelled; original data and configured location retained.";
const juce::String unbounded = "Only successful bounded processed renders can be cached.";

// The two channels get different frequencies, 0.002 and 0.003 radians per frame, so swapped
// channels would not compare equal. Frame 0 is zero in both, which makes a one-frame buffer
// silent.
void fill (juce::AudioBuffer<float>& buffer, int frames, float scale)
{
    buffer.setSize (2, frames);

    for (int channel = 0; channel < 2; ++channel)
        for (int n = 0; n < frames; ++n)
            buffer.setSample (channel, n, scale * std::sin (0.001f * static_cast<float> (n * (channel + 2))));
}

// A render with distinct audio in the mix, stems 1 and 8 and the last return.
RenderResult renderOf (int frames, bool stems = true)
{
    RenderResult render;
    render.sampleRate = 44100.0;
    render.lengthSeconds = static_cast<double> (frames) / 44100.0;
    render.tailSeconds = 2.5;
    render.outputGain = 0.75f;
    // Above 2,147,483,647, so a seed that passed through a signed 32-bit field would not come back
    // the same.
    render.settings.seed = 4000000000u;
    fill (render.mix, frames, 0.9f);

    if (stems)
    {
        // The scales differ from each other and from the mix, so a buffer restored into the wrong
        // slot is noticed. The other five stems and two returns keep no channels and no samples.
        fill (render.layers[0], frames, 0.5f);
        fill (render.layers[7], frames, -0.25f);
        fill (render.returns[2], frames, 0.125f);
    }

    return render;
}

// Compares bits, not values: 0.0 and -0.0 differ, and equal NaN patterns match. The dimensions are
// checked first, which keeps memcmp inside both buffers. Two empty buffers count as the same.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * static_cast<std::size_t> (a.getNumSamples())) != 0)
            return false;

    return true;
}

class RenderCacheFileTest : public ::testing::Test
{
protected:
    // Writes are refused while the cache is disabled, so it is switched on before each test.
    void SetUp() override { ASSERT_TRUE (manager.setCacheEnabled (true).wasOk()); }

    // Expects the name as it is stored, already trimmed, since nothing is trimmed here.
    juce::File cacheFile (const juce::String& name) const
    {
        return manager.root (StorageManager::renderCache).root.getChildFile (name + ".vqcache");
    }

    juce::Result write (const juce::String& name, const RenderResult& render, std::function<void (float)> progress = {})
    {
        return manager.writeRenderCache (name, render, &cancel, std::move (progress));
    }

    juce::Result read (const juce::File& file, RenderResult& render, std::function<void (float)> progress = {})
    {
        return manager.readRenderCache (file, render, &cancel, std::move (progress));
    }

    // Changes bytes of a written file and seals it again with a fresh digest.
    static void patch (const juce::File& file, juce::int64 offset, const void* bytes, std::size_t count)
    {
        // The patched range has to end before the last 64 bytes, or the new digest would overwrite
        // it. With a valid digest in place, a read gets past the integrity check and must refuse
        // the file for the patched field itself.
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data));
        std::memcpy (static_cast<char*> (data.getData()) + offset, bytes, count);
        const auto hashed = data.getSize() - 64;
        const auto digest = juce::SHA256 (data.getData(), hashed).toHexString();
        std::memcpy (static_cast<char*> (data.getData()) + hashed, digest.toRawUTF8(), 64);
        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    }

    // Declared before the manager, so it is constructed first and destroyed last. The manager is
    // given no path, yet its default folders lie under this home, which therefore has to exist by
    // then.
    TemporaryHome home;
    StorageManager manager { {} };
    std::atomic<bool> cancel { false };
};

TEST_F (RenderCacheFileTest, ARoundTripIsExactInEveryBufferAndTheHeader)
{
    const auto written = renderOf (10000);
    std::vector<float> told;
    // The spaces around the name are trimmed, as the path checked below shows. Progress must never
    // fall and must end at exactly 1.
    ASSERT_TRUE (write ("  Zunor-preview_1  ", written, [&] (float v) { told.push_back (v); }).wasOk());
    EXPECT_EQ (told.back(), 1.0f);
    EXPECT_TRUE (std::is_sorted (told.begin(), told.end()));

    const auto file = cacheFile ("Zunor-preview_1");
    ASSERT_TRUE (file.existsAsFile());
    // Twelve records (one mix, eight stems, three returns) take 12 * 8 = 96 bytes. Only four
    // buffers hold audio, each 2 channels of 10,000 four-byte floats, so the file is 320,000 + 208
    // = 320,208 bytes.
    EXPECT_EQ (file.getSize(), 48 + 96 + 4 * 4 * 2 * 10000 + 64);

    RenderResult read;
    ASSERT_TRUE (this->read (file, read).wasOk());
    EXPECT_TRUE (sameAudio (read.mix, written.mix));

    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_TRUE (sameAudio (read.layers[i], written.layers[i])) << i;

    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE (sameAudio (read.returns[i], written.returns[i])) << i;

    EXPECT_EQ (read.sampleRate, 44100.0);
    EXPECT_EQ (read.lengthSeconds, written.lengthSeconds);
    EXPECT_EQ (read.tailSeconds, 2.5);
    EXPECT_EQ (read.outputGain, 0.75f);
    EXPECT_EQ (read.settings.seed, 4000000000u);
    // Only the seed was set in the written settings. The rate and duration are expected to agree
    // with the render's own sampleRate and lengthSeconds.
    EXPECT_EQ (read.settings.sampleRate, 44100.0);
    EXPECT_EQ (read.settings.duration, written.lengthSeconds);
    // Nothing set the peaks on the written render. After a read they must equal the magnitudes of
    // the restored audio, and an empty stem has a peak of 0.
    EXPECT_EQ (read.visualMixPeak, written.mix.getMagnitude (0, 10000));
    EXPECT_EQ (read.layerPeaks[7], written.layers[7].getMagnitude (0, 10000));
    EXPECT_EQ (read.layerPeaks[3], 0.0f);
    EXPECT_EQ (read.returnPeaks[2], written.returns[2].getMagnitude (0, 10000));

    // Empty stems are records of 0 and 0.
    ASSERT_TRUE (write ("mix-only", renderOf (777, false)).wasOk());
    EXPECT_EQ (cacheFile ("mix-only").getSize(), 48 + 96 + 8 * 777 + 64);
}

TEST_F (RenderCacheFileTest, NamesRendersAndExistingFilesThatAreRefused)
{
    const auto render = renderOf (100);

    for (const auto& name : { juce::String ("a.b"), juce::String ("a b"), juce::String(), juce::String ("   "),
                              juce::String::repeatedString ("n", 81), juce::String ("../up") })
        EXPECT_EQ (write (name, render).getErrorMessage(), "Use a cache name containing only letters, digits, dash or underscore.") << name;

    // 80 characters is the longest name accepted; the list above holds one of 81.
    EXPECT_TRUE (write (juce::String::repeatedString ("n", 80), render).wasOk());

    struct Case
    {
        const char* what;
        std::function<void (RenderResult&)> spoil;
        juce::String sentence;
    };

    // Each entry breaks one thing in a valid 100-frame render, so its sentence can be traced to
    // that one check. The resized buffers are cleared because setSize may leave arbitrary values,
    // and only their dimensions should be wrong. The first entry sets the render's own cancelled
    // flag, not the fixture's.
    const std::vector<Case> cases {
        { "cancelled", [] (RenderResult& r) { r.cancelled = true; }, unbounded },
        { "failed", [] (RenderResult& r) { r.message = "Render failed."; }, unbounded },
        { "rate too low", [] (RenderResult& r) { r.sampleRate = 7999.0; }, unbounded },
        { "no length", [] (RenderResult& r) { r.lengthSeconds = 0.0; }, unbounded },
        { "too long", [] (RenderResult& r) { r.lengthSeconds = 120.5; }, unbounded },
        { "negative tail", [] (RenderResult& r) { r.tailSeconds = -1.0; }, unbounded },
        { "gain not finite", [] (RenderResult& r) { r.outputGain = std::numeric_limits<float>::infinity(); }, unbounded },
        { "mono mix", [] (RenderResult& r) { r.mix.setSize (1, 100); }, "Processed render dimensions are invalid." },
        { "stem of another length", [] (RenderResult& r) { r.layers[3].setSize (2, 99); r.layers[3].clear(); }, "Processed stems must be empty or aligned stereo buffers." },
        { "mono return", [] (RenderResult& r) { r.returns[0].setSize (1, 100); r.returns[0].clear(); }, "Processed stems must be empty or aligned stereo buffers." },
        { "a NaN in a stem", [] (RenderResult& r) { r.layers[7].setSample (1, 50, std::nanf ("")); }, "Processed audio contains a non-finite sample; previous cache retained." },
    };

    for (const auto& c : cases)
    {
        auto spoilt = render;
        c.spoil (spoilt);
        EXPECT_EQ (write ("spoilt", spoilt).getErrorMessage(), c.sentence) << c.what;
        // A refused write must not leave even an empty file under the name.
        EXPECT_FALSE (cacheFile ("spoilt").exists()) << c.what;
    }

    // Another file of the name is left alone; an earlier cache file is replaced.
    ASSERT_TRUE (cacheFile ("taken").replaceWithText ("not a cache file"));
    ASSERT_TRUE (cacheFile ("folder").createDirectory().wasOk());

    for (const auto* name : { "taken", "folder" })
        EXPECT_EQ (write (name, render).getErrorMessage(), "Existing non-cache data will not be overwritten.") << name;

    EXPECT_EQ (cacheFile ("taken").loadFileAsString(), "not a cache file");

    ASSERT_TRUE (write ("again", renderOf (100)).wasOk());
    ASSERT_TRUE (write ("again", renderOf (200)).wasOk());
    RenderResult read;
    ASSERT_TRUE (this->read (cacheFile ("again"), read).wasOk());
    EXPECT_EQ (read.mix.getNumSamples(), 200);
    // Neither the first write nor the replacement may leave a temporary file behind.
    EXPECT_EQ (manager.root (StorageManager::renderCache).root.findChildFiles (juce::File::findFiles, false, "*temp*").size(), 0);

    {
        // The render needs 208 + 4 * 2 * 4 * 100 = 3,408 bytes, but only 100 are free above
        // 67,108,864. The braces destroy this object before the calls that follow.
        const FreeSpaceOf full (67108864 + 100);
        EXPECT_EQ (write ("full", render).getErrorMessage(), "Not enough free space for this operation and the requested safety reserve.");
    }

    ASSERT_TRUE (manager.setCacheEnabled (false).wasOk());
    EXPECT_EQ (write ("off", render).getErrorMessage(),
               "Processed preview cache is disabled; the successful in-memory render remains available.");
}

TEST_F (RenderCacheFileTest, TheSizeLimitIsInclusive)
{
    // 48 + 96 + 64 bytes around a 192 kHz stereo mix of 33,554,406 frames is
    // exactly 256 MiB.
    auto render = renderOf (1, false);
    render.sampleRate = 192000.0;
    // At 192 kHz the mix below runs for about 175 seconds, yet the write succeeds: the frame count
    // is not held to lengthSeconds, which is itself limited to 120.
    render.lengthSeconds = 120.0;
    render.mix.setSize (2, 33554406);
    render.mix.clear();

    ASSERT_TRUE (write ("largest", render).wasOk());
    EXPECT_EQ (cacheFile ("largest").getSize(), 268435456);

    // One more stereo frame adds 8 bytes, taking the file to 268,435,464 and over the limit.
    render.mix.setSize (2, 33554407);
    EXPECT_EQ (write ("largest", render).getErrorMessage(),
               "Processed preview exceeds the 256 MB per-file cache limit; in-memory render retained.");
}

TEST_F (RenderCacheFileTest, DamagedFilesAreRefusedAndTheCallersRenderIsKept)
{
    ASSERT_TRUE (write ("good", renderOf (3000)).wasOk());
    const auto good = cacheFile ("good");
    // Taken once and reused to find the digest. This holds because the loop rewrites the file from
    // the same 3000-frame render, giving 208 + 96,000 = 96,208 bytes each time.
    const auto size = good.getSize();

    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> spoil;
        juce::String sentence;
    };

    // Changes a single bit and leaves the digest as it was, so the integrity check has to catch
    // it.
    const auto flip = [] (juce::int64 offset) {
        return [offset] (const juce::File& file) {
            juce::MemoryBlock data;
            file.loadFileAsData (data);
            static_cast<char*> (data.getData())[offset] ^= 0x01;
            file.replaceWithData (data.getData(), data.getSize());
        };
    };

    const auto integrity = "Processed cache integrity check failed; current sound retained.";
    // The number of bytes patched follows from the argument's type, so callers pass exactly
    // std::int32_t or float to match the four-byte fields.
    const auto sealed = [this] (juce::int64 offset, auto value) {
        return [this, offset, value] (const juce::File& file) { patch (file, offset, &value, sizeof (value)); };
    };

    // Offsets count from the start of the file: 8 is the version, 36 the gain, 44 the buffer
    // count, which must be 12, and 48 the mix's channel count. Offset 456 falls on a whole float
    // within the mix. The upper-case digest still spells the right hash, but its form is refused
    // with a sentence of its own.
    const std::vector<Case> cases {
        { "a flipped header byte", flip (20), integrity },
        { "a flipped sample byte", flip (5000), integrity },
        { "an upper-case digest", [size] (const juce::File& file) {
              juce::MemoryBlock data;
              file.loadFileAsData (data);
              auto* digest = static_cast<char*> (data.getData()) + size - 64;
              for (int i = 0; i < 64; ++i)
                  digest[i] = static_cast<char> (juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (digest[i])));
              file.replaceWithData (data.getData(), data.getSize());
          }, "Processed cache checksum is invalid." },
        { "version 2", sealed (8, std::int32_t { 2 }), "Unsupported processed preview cache format." },
        { "eleven buffers", sealed (44, std::int32_t { 11 }), "Processed cache metadata is invalid; current sound retained." },
        { "a NaN gain", sealed (36, std::numeric_limits<float>::quiet_NaN()), "Processed cache metadata is invalid; current sound retained." },
        { "a mono mix", sealed (48, std::int32_t { 1 }), "Processed cache audio dimensions are invalid; current sound retained." },
        { "an infinite sample", sealed (48 + 8 + 400, std::numeric_limits<float>::infinity()), "Processed cache audio is non-finite; current sound retained." },
    };

    for (const auto& c : cases)
    {
        // Restores a valid file before the next damage. It also shows that a damaged cache file
        // can still be replaced, unlike the plain text in "taken".
        ASSERT_TRUE (write ("good", renderOf (3000)).wasOk());
        c.spoil (good);

        // Five frames cannot be mistaken for the 3000 in the file, so a refused read that touched
        // the caller's render would show.
        RenderResult kept = renderOf (5, false);
        EXPECT_EQ (read (good, kept).getErrorMessage(), c.sentence) << c.what;
        EXPECT_EQ (kept.mix.getNumSamples(), 5) << c.what;
    }

    // The same file read from another folder is refused; copied into the cache it reads.
    ASSERT_TRUE (write ("good", renderOf (3000)).wasOk());
    const auto elsewhere = home.scratch.getChildFile ("good.vqcache");
    ASSERT_TRUE (good.copyFileTo (elsewhere));
    RenderResult read;
    EXPECT_EQ (this->read (elsewhere, read).getErrorMessage(), "Choose a valid processed preview cache in the configured folder.");
    // The new name does not matter to the reader; being in the configured folder does.
    const auto copied = cacheFile ("copied");
    ASSERT_TRUE (elsewhere.copyFileTo (copied));
    EXPECT_TRUE (this->read (copied, read).wasOk());
    EXPECT_EQ (read.mix.getNumSamples(), 3000);
}

TEST_F (RenderCacheFileTest, ACancelKeepsThePreviousFileAndTheCallersRender)
{
    // The replacement below has 200,000 frames, so the final comparison tells which of the two
    // files survived.
    const auto first = renderOf (300000);
    ASSERT_TRUE (write ("kept", first).wasOk());
    const auto file = cacheFile ("kept");

    // Raises the flag from inside the progress callback, once early and once late, since a cancel
    // near the end must also keep the old file.
    for (const auto when : { 0.3f, 0.85f })
    {
        cancel = false;
        EXPECT_EQ (write ("kept", renderOf (200000), [&] (float v) { if (v > when) cancel = true; }).getErrorMessage(), cancelled) << when;
    }

    cancel = false;
    RenderResult read = renderOf (5, false);

    for (const auto when : { 0.1f, 0.5f })
    {
        cancel = false;
        EXPECT_EQ (this->read (file, read, [&] (float v) { if (v > when) cancel = true; }).getErrorMessage(), cancelled) << when;
        // Samples are not handed over piecemeal: a read stopped halfway leaves the caller's five
        // frames in place.
        EXPECT_EQ (read.mix.getNumSamples(), 5);
    }

    cancel = false;
    ASSERT_TRUE (this->read (file, read).wasOk());
    EXPECT_TRUE (sameAudio (read.mix, first.mix));
    // One file besides kept.vqcache is expected. A temporary left by a cancelled write would raise
    // the count.
    EXPECT_EQ (manager.root (StorageManager::renderCache).root.findChildFiles (juce::File::findFiles, false, "*").size(), 2);
}
} // namespace
