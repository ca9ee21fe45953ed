/*
 * Checks how a rendered take becomes delivery files: its names, its WAV, mix, stem and return
 * files, its JSON document and its file digests. The naming, WAV, JSON and digest tests call one
 * function each on small hand-made input. The audio file tests build a take with renderedTake,
 * send it through writeFiles and compare the returned list with what is on disk. WAVs are read
 * back from disk with readWav, so format, metadata and samples are judged as a later reader would
 * see them. Tests that touch the disk work in a TemporaryFolder, and refusals are told apart by
 * their message.
 */
#include "processor/takes/TakeBuilderDelivery.h"

#include "settings/JsonReader.h"
#include "state/TestAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using Builder = ZunorTakeBuilder;
using zunor::testaudio::TemporaryFolder;

// These texts are compared word for word with getErrorMessage(), which is how a test knows that
// the intended check refused and not some other one. Rewording a message in the writer means
// changing it here too.
constexpr const char* missingStemText = "A delivery stem is missing or incomplete.";
constexpr const char* notWritableText = "The delivery location is not writable.";
constexpr const char* cancelledText = "Take delivery cancelled.";
constexpr const char* misalignedText = "A stem is not aligned with the native mix.";

struct WavReading
{
    // Stays false when no reader could be made. The other fields then keep their defaults, so
    // tests assert on this before they compare anything else.
    bool opened = false;
    double sampleRate = 0.0;
    unsigned int bits = 0;
    bool floatingPoint = false;
    juce::StringPairArray metadata;
    juce::AudioBuffer<float> audio;
};

WavReading readWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    // The released stream has one owner at each moment: the reader takes it over on success, and
    // the true argument has the format delete it when the data cannot be opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    WavReading reading;

    if (reader == nullptr)
        return reading;

    reading.opened = true;
    reading.sampleRate = reader->sampleRate;
    reading.bits = reader->bitsPerSample;
    reading.floatingPoint = reader->usesFloatingPointData;
    reading.metadata = reader->metadataValues;
    // The buffer takes its shape from the file and not from the expected audio, so a wrong channel
    // or frame count shows up in largestDifference.
    reading.audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&reading.audio, 0, static_cast<int> (reader->lengthInSamples), 0, true, true);
    return reading;
}

// Gives the largest absolute difference between samples at the same channel and frame. Buffers of
// different shape give 1.0e9, far above the tolerances used here, so a truncated file fails
// instead of being compared in part.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return 1.0e9f;

    float largest = 0.0f;

    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return largest;
}

//==============================================================================
TEST (TakeBuilderNamesTest, NamePartsAreFileSafeDashedAndShort)
{
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };

    // Each pair is input and expected part. White space turns into one dash per character, so two
    // spaces give two dashes, while characters such as the colon are dropped: "My Set: A" becomes
    // "My-Set-A". When nothing is left the part is "Take", so a name never has an empty field. The
    // cut falls at 72 characters, and letters outside ASCII are kept.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "Zunor delivery", "Zunor-delivery" },
        { "My Set: A", "My-Set-A" },
        { "Tab\tand  two", "Tab-and--two" },
        { "\"#@,;:<>*^|?\\/", "Take" },
        { "", "Take" },
        { juce::String::repeatedString ("x", 200), juce::String::repeatedString ("x", 72) },
        { utf8 ("R\xc3\xa4um 2"), utf8 ("R\xc3\xa4um-2") },
    };

    for (const auto& [text, part] : cases)
        EXPECT_EQ (Builder::takeNamePart (text), part) << text;
}

TEST (TakeBuilderNamesTest, TakeNamesCarryNumberLengthIntensitySpaceAndSeed)
{
    struct Case
    {
        int number;
        const char* delivery;
        double duration;
        float intensity;
        const char* space;
        std::uint32_t seed;
        const char* expected;
    };

    // The fields are joined by double underscores: number padded to three digits, delivery, length
    // in ms, intensity in percent, space and seed. The last row takes the edges: a three-digit
    // number, 0.05 s as 50ms without padding, full intensity as I100, a space with no usable
    // character as "Take", and the largest 32-bit seed, which would turn negative if it were
    // formatted as a signed int.
    const Case cases[] {
        { 1, "Zunor delivery", 4.0, 0.5f, "Original", 8191u, "001__Zunor-delivery__4000ms__I050__Original__V8191" },
        { 2, "My Set: A", 8.0, 0.2f, "Original", 1u, "002__My-Set-A__8000ms__I020__Original__V1" },
        // 12.5 percent rounds away from zero, 2062.5 ms to the even neighbour.
        { 3, "Set", 2.0625, 0.125f, "Wide", 2u, "003__Set__2062ms__I013__Wide__V2" },
        { 4, "Set", 2.0635, 0.0f, "Wide", 2u, "004__Set__2064ms__I000__Wide__V2" },
        { 256, "Set", 0.05, 1.0f, "???", 4294967295u, "256__Set__50ms__I100__Take__V4294967295" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Builder::takeName (c.number, c.delivery, c.duration, c.intensity, c.space, c.seed), c.expected);
}

//==============================================================================
class TakeBuilderWavTest : public ::testing::Test
{
protected:
    // The rate and the description are fixed here and are what the metadata test expects to read
    // back. The target is whatever the file member holds at the time of the call, so a test can
    // point it elsewhere first.
    juce::Result write (const juce::AudioBuffer<float>& audio, int bits, const std::atomic<bool>* cancel = nullptr)
    {
        return Builder::writeDeliveryWav (file, audio, { 48000.0, bits }, "Take Builder / Rise", cancel);
    }

    // Must be declared before file, whose initialiser calls it; members are initialised in the
    // order of declaration.
    TemporaryFolder folder;
    juce::File file { folder.file ("Take.wav") };
};

TEST_F (TakeBuilderWavTest, RefusesAnythingButCompleteStereo)
{
    const std::pair<const char*, juce::AudioBuffer<float>> cases[] {
        { "mono", zunor::testaudio::tone (1, 100) },
        { "three channels", zunor::testaudio::tone (3, 100) },
        { "no frames", juce::AudioBuffer<float> (2, 0) },
    };

    for (const auto& [what, audio] : cases)
    {
        EXPECT_EQ (write (audio, 24).getErrorMessage(), missingStemText) << what;
        // A refusal has to come before the file is created, otherwise an empty WAV would be left
        // at the target.
        EXPECT_FALSE (file.exists()) << what;
    }
}

TEST_F (TakeBuilderWavTest, WritesPcm24AndFloat32WithTheDeliveryMetadata)
{
    // More than two blocks, the last one short.
    const auto audio = zunor::testaudio::tone (2, 8192 * 2 + 1000, 0.5f);

    // Both passes use the same path, so the 32-bit pass also has to replace the file the 24-bit
    // pass left.
    for (const auto bits : { 24, 32 })
    {
        ASSERT_TRUE (write (audio, bits).wasOk()) << bits;

        const auto reading = readWav (file);
        ASSERT_TRUE (reading.opened) << bits;
        EXPECT_EQ (reading.sampleRate, 48000.0);
        EXPECT_EQ (reading.bits, static_cast<unsigned int> (bits));
        EXPECT_EQ (reading.floatingPoint, bits == 32);
        EXPECT_EQ (reading.metadata[juce::WavAudioFormat::riffInfoSoftware], "Zunorium / Take Builder");
        EXPECT_EQ (reading.metadata[juce::WavAudioFormat::riffInfoComment2], "Take Builder / Rise");
        // Float samples must come back bit for bit. At 24 bits one step is 2^-23, about 1.2e-7, so
        // 1.0e-6 leaves room for a few steps of rounding but not for a shifted or missing block.
        EXPECT_LE (largestDifference (reading.audio, audio), bits == 32 ? 0.0f : 1.0e-6f) << bits;
    }
}

TEST_F (TakeBuilderWavTest, ReplacesWhatTheFileHeldBefore)
{
    // The temporary vector lives until the end of this full expression, so its data stays valid
    // for the whole call.
    file.replaceWithData (std::vector<char> (1 << 20, 'x').data(), 1 << 20);
    const auto audio = zunor::testaudio::tone (2, 500);

    ASSERT_TRUE (write (audio, 32).wasOk());
    // 500 stereo float frames take 500 * 2 * 4 = 4000 bytes plus headers. A writer that wrote over
    // the start of the old file without cutting it would leave it at 1 MiB and fail here.
    EXPECT_LT (file.getSize(), 1 << 20);
    EXPECT_EQ (largestDifference (readWav (file).audio, audio), 0.0f);
}

TEST_F (TakeBuilderWavTest, CancelAndUnwritableLocationsLeaveNoFile)
{
    // The flag is set before the call, so the cancelled path is reached without a second thread or
    // any timing.
    const std::atomic<bool> cancel { true };
    const auto audio = zunor::testaudio::tone (2, 1000);

    EXPECT_EQ (write (audio, 24, &cancel).getErrorMessage(), cancelledText);
    EXPECT_FALSE (file.exists());

    // The parent folder does not exist, and the writer is expected to report that and not to
    // create it.
    file = folder.file ("Missing").getChildFile ("Take.wav");
    EXPECT_EQ (write (audio, 24).getErrorMessage(), notWritableText);
}

//==============================================================================
struct AudioFileCase
{
    Builder::Snapshot snapshot;
    Builder::Request request;
    Builder::Take take;
};

// A rendered take of `frames` frames whose layers 1, 3 and 8 sound, each
// buffer a distinct constant.
AudioFileCase renderedTake (int frames)
{
    AudioFileCase c;
    c.snapshot.name = "Night Rise";
    c.take.name = "001__Set__2000ms__I050__Space__V7";
    c.take.duration = 2.0;
    c.take.intensity = 0.5f;
    c.take.space = { "Space: wide" };
    c.take.seed = 7u;

    auto& result = c.take.result;
    result.mix = zunor::testaudio::filled (2, frames, 0.5f);

    for (std::size_t i = 0; i < result.layers.size(); ++i)
    {
        // Disabled layers get audio as well, so a stem written for one of them would appear as an
        // extra file. The value follows the one-based layer number: index 2 is layer 3 and holds
        // 0.03.
        result.layers[i] = zunor::testaudio::filled (2, frames, 0.01f * static_cast<float> (i + 1));
        result.settings.layers[i].enabled = i == 0 || i == 2 || i == 7;
    }

    // Returns are negative, the first about -0.1 and the second about -0.2, so they cannot be
    // mistaken for a layer or for the mix at 0.5.
    for (std::size_t r = 0; r < result.returns.size(); ++r)
        result.returns[r] = zunor::testaudio::filled (2, frames, -0.1f * static_cast<float> (r + 1));

    return c;
}

struct WrittenFiles
{
    juce::Result result = juce::Result::ok();
    juce::Array<juce::var> files;
    std::vector<std::pair<int, int>> reports;
};

WrittenFiles writeFiles (const AudioFileCase& c, const juce::File& folder)
{
    WrittenFiles written;
    // The null pointer means no cancel flag. Progress calls are collected in order, and the file
    // entries come back through the last argument.
    written.result = zunor::writeTakeAudioFiles (c.snapshot, c.request, c.take, folder, nullptr,
                                                 [&] (int n, int count) { written.reports.emplace_back (n, count); },
                                                 written.files);
    return written;
}

juce::StringArray listedFiles (const juce::Array<juce::var>& files)
{
    juce::StringArray names;

    // Keeps the order of the list, which is part of what the tests check. Separators are
    // normalised so that the expected paths hold on each platform.
    for (const auto& entry : files)
        names.add (entry["file"].toString().replace (juce::File::getSeparatorString(), "/"));

    return names;
}

juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        names.add (entry.getFile().getRelativePathFrom (folder).replace (juce::File::getSeparatorString(), "/"));

    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    names.sort (false);
    return names;
}

TEST (TakeBuilderAudioFilesTest, WritesTheMixAndTheStemsOfEnabledLayersOnlyWithFingerprints)
{
    TemporaryFolder folder;
    const auto c = renderedTake (3000);
    // The request and the shared space setting are left at their defaults, and the expected files
    // below rely on them: mix and stems on, returns off.
    const auto written = writeFiles (c, folder.file ({}));
    ASSERT_TRUE (written.result.wasOk()) << written.result.getErrorMessage();

    EXPECT_EQ (listedFiles (written.files), juce::StringArray ({ "Mix/Mix.wav", "Stems/01-Layer.wav", "Stems/03-Layer.wav",
                                                                 "Stems/08-Layer.wav" }));
    EXPECT_EQ (filesBelow (folder.file ({})), juce::StringArray ({ "Mix/Mix.wav", "Stems/01-Layer.wav",
                                                                   "Stems/03-Layer.wav", "Stems/08-Layer.wav" }));
    EXPECT_FALSE (folder.file ("Returns").exists());

    for (const auto& entry : written.files)
    {
        // The entry's path is relative to the delivery folder, so size and digest are recomputed
        // from the file the entry points to. A SHA-256 digest has 32 bytes, which makes 64 hex
        // digits.
        const auto file = folder.file (entry["file"].toString());
        EXPECT_EQ (static_cast<juce::int64> (entry["bytes"]), file.getSize()) << file.getFileName();
        EXPECT_EQ (entry["sha256"].toString(), juce::SHA256 (file).toHexString()) << file.getFileName();
        EXPECT_EQ (entry["sha256"].toString().length(), 64);
    }

    const auto stem = readWav (folder.file ("Stems/03-Layer.wav"));
    // Reads the last frame of the right channel, so a short file or a missing channel would be
    // noticed. The value 0.03 also proves that the file numbered 03 holds the layer at index 2.
    EXPECT_NEAR (stem.audio.getSample (1, 2999), 0.03f, 1.0e-6f);
    // The description carries the space name as it was given, colon included; file name rules do
    // not apply to it. Duration and intensity have three decimals.
    EXPECT_EQ (stem.metadata[juce::WavAudioFormat::riffInfoComment2],
               "Take Builder / Night Rise / duration 2.000 s / intensity 0.500 / space Space: wide / variation seed 7");

    // The count is one mix plus three enabled stems, known from the first report on, and the
    // number runs from 1 to that count.
    EXPECT_EQ (written.reports, (std::vector<std::pair<int, int>> { { 1, 4 }, { 2, 4 }, { 3, 4 }, { 4, 4 } }));
}

TEST (TakeBuilderAudioFilesTest, SharedReturnsComeWithTheStemsWhenTheSharedSpaceIsOn)
{
    struct Case
    {
        const char* what;
        bool mix;
        bool stems;
        bool sharedSpace;
        juce::StringArray files;
    };

    // Returns need both the stems and the shared space. The second row has the shared space on but
    // no stems, and so expects the mix alone.
    const Case cases[] {
        { "stems without mix", false, true, true,
          { "Stems/01-Layer.wav", "Stems/03-Layer.wav", "Stems/08-Layer.wav", "Returns/01-Close-room.wav",
            "Returns/02-Large-hall.wav", "Returns/03-Echo.wav" } },
        { "the mix alone", true, false, true, { "Mix/Mix.wav" } },
        { "stems with the shared space off", false, true, false,
          { "Stems/01-Layer.wav", "Stems/03-Layer.wav", "Stems/08-Layer.wav" } },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        auto take = renderedTake (100);
        take.request.mix = c.mix;
        take.request.stems = c.stems;
        take.take.result.settings.sharedSpaceEnabled = c.sharedSpace;

        const auto written = writeFiles (take, folder.file ({}));
        ASSERT_TRUE (written.result.wasOk()) << c.what << ": " << written.result.getErrorMessage();
        EXPECT_EQ (listedFiles (written.files), c.files) << c.what;
        // A folder may exist only when something is written into it, so an unrequested group must
        // not leave an empty one.
        EXPECT_EQ (folder.file ("Mix").exists(), c.mix) << c.what;
        EXPECT_EQ (folder.file ("Returns").exists(), c.stems && c.sharedSpace) << c.what;
    }
}

TEST (TakeBuilderAudioFilesTest, RefusesAStemThatIsNotAlignedWithTheMix)
{
    struct Case
    {
        const char* what;
        void (*spoil) (zunor::RenderResult&);
        const char* expected;
    };

    // The spoiled layers are all enabled ones, since others are not written. A cleared stem has no
    // frames and is expected to fail as misaligned, so the alignment check comes before the
    // completeness check of the WAV writer. The mono stem still has 100 frames, passes the
    // alignment check and is refused by that later one.
    const Case cases[] {
        { "a shorter stem", [] (zunor::RenderResult& r) { r.layers[2].setSize (2, 99); }, misalignedText },
        { "a stem left clear", [] (zunor::RenderResult& r) { r.layers[7] = {}; }, misalignedText },
        { "a missing return", [] (zunor::RenderResult& r) { r.returns[1] = {}; }, misalignedText },
        { "a mono stem", [] (zunor::RenderResult& r) { r.layers[0].setSize (1, 100); }, missingStemText },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        auto take = renderedTake (100);
        // Without the shared space the returns are not delivered, and the missing return would go
        // unnoticed.
        take.take.result.settings.sharedSpaceEnabled = true;
        c.spoil (take.take.result);

        EXPECT_EQ (writeFiles (take, folder.file ({})).result.getErrorMessage(), c.expected) << c.what;
    }
}

//==============================================================================
TEST (TakeBuilderJsonFileTest, WritesCrLfUtf8WithoutMarkThatStrictReadersAccept)
{
    TemporaryFolder folder;
    const auto file = folder.file ("take.json");

    auto document = juce::var (new juce::DynamicObject());
    // The control character must be escaped in JSON, while the two-byte letter is there to show
    // that the text is written as UTF-8.
    document.getDynamicObject()->setProperty ("name", juce::String (juce::CharPointer_UTF8 ("Bell \x07 R\xc3\xa4um")));
    document.getDynamicObject()->setProperty ("list", juce::Array<juce::var> { 1, 2.5 });

    ASSERT_TRUE (zunor::writeDeliveryJson (file, document, "Could not write take metadata.").wasOk());

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();

    // 0xEF is the first byte of a UTF-8 byte order mark.
    EXPECT_NE (static_cast<unsigned char> (bytes[0]), 0xEF);
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the CR LF pairs taken out, a line feed that is still there would be one written without
    // its carriage return.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1);

    juce::var read;
    ASSERT_TRUE (zunor::readJsonText (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()),
                                                              static_cast<int> (bytes.getSize())),
                                      read)
                     .wasOk());
    EXPECT_EQ (read["name"].toString(), document["name"].toString());

    // The caller's own text comes back as the error, here because the parent folder does not
    // exist.
    EXPECT_EQ (zunor::writeDeliveryJson (folder.file ("Missing/take.json"), document, "Could not write take metadata.")
                   .getErrorMessage(),
               "Could not write take metadata.");
}

TEST (TakeBuilderFingerprintTest, HashesTheWholeFileOrNothing)
{
    TemporaryFolder folder;
    const auto file = folder.file ("Long.bin");
    // The odd length cannot be a multiple of an even block size, so hashing in such blocks has to
    // deal with a short last one.
    juce::MemoryBlock bytes (200001);

    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = static_cast<char> (i * 7);

    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    EXPECT_EQ (zunor::sha256OfFile (file), juce::SHA256 (bytes).toHexString());

    // Never the digest of nothing for a file that is not there.
    EXPECT_TRUE (zunor::sha256OfFile (folder.file ("Missing.bin")).isEmpty());
    // An empty relative path gives the folder itself, which exists but has no content to hash.
    EXPECT_TRUE (zunor::sha256OfFile (folder.file ({})).isEmpty());
}
} // namespace
