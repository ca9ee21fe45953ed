/*
 * Checks the export path at three levels: the static writers with takes built by hand, a processor
 * whose requests are answered by the test, and one real render from request to files. Every buffer
 * of a hand-made render has its own content, so a file read back shows which buffer it came from.
 * Refusals are compared by their exact message, and folder listings show that a failure leaves
 * neither a partial file nor an assembly folder. In the processor tests a render has to be
 * requested, taken and published before an export is accepted, and an edit makes that render
 * outdated.
 */
#include "processor/ZunorAudioProcessor.h"

#include "processor/render/RenderThread.h"
#include "state/TestAudioFiles.h"
#include "storage/ApplicationFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <thread>

// Stands in for the render worker, as the takes tests do.
struct ExportTestAccess
{
    using RenderThread = ZunorAudioProcessor::RenderThread;

    // Has to run before a test takes requests itself; a live worker could take the same request
    // first. The lock follows the stop, so a worker that needs the mutex to finish is not blocked
    // here.
    static void haltWorker (ZunorAudioProcessor& p)
    {
        p.stopRenderWorker();
        const std::lock_guard lock (p.stateMutex);
        p.renderWorker.generationInProgress = 0;
    }

    static std::optional<ZunorAudioProcessor::RenderRequest> take (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        // A temporary RenderThread on the processor is enough, since the request comes from the
        // processor's state. The mutex is held for the call, and an empty optional means that
        // nothing was pending.
        return RenderThread { p }.takeRenderRequest();
    }

    static bool publish (ZunorAudioProcessor& p, const ZunorAudioProcessor::RenderRequest& request,
                         std::shared_ptr<const zunor::RenderResult> render)
    {
        const std::lock_guard lock (p.stateMutex);
        // The result tells whether the processor accepted the render as the answer to this
        // request, so a caller must check it before relying on the render.
        return RenderThread { p }.publishRender (request, std::move (render));
    }

    // As before the first render arrived.
    static void forgetRender (ZunorAudioProcessor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        // Render and recipe are dropped together. They form a pair: the recipe says which sound
        // the render belongs to.
        p.renderWorker.currentRender.reset();
        p.renderWorker.currentRecipe.reset();
    }
};

namespace
{
using Access = ExportTestAccess;
using Format = ZunorAudioProcessor::ExportFormat;
using Render = std::shared_ptr<const zunor::RenderResult>;
using zunor::testaudio::TemporaryFolder;

// Targets share one number range: -1 is the mix, 0 to 7 are the layers, and the shared returns
// follow from 8, so target 9 is returns[1]. The tests use -2 and 11 as the first numbers outside
// it.
constexpr int mix = -1;
constexpr int room = 8;
constexpr int hall = 9;

// The messages are repeated here word for word because the tests tell one refusal from another by
// text alone. A change of wording in the processor has to be made here too.
constexpr const char* chooseTarget = "Choose the mix, an enabled layer or a shared return.";
constexpr const char* routingBypassed = "Shared spatial routing is bypassed.";
constexpr const char* chooseNewFolder = "Choose a new folder name so existing exports remain untouched.";
constexpr const char* noAudio = "The selected layer has no rendered audio.";
constexpr const char* prepareFirst = "Prepare a zunor before exporting.";
constexpr const char* waitForRender = "Wait for the current settings to finish preparing before exporting.";

// A different tone in every buffer, so that a file shows which one it holds.
std::shared_ptr<zunor::RenderResult> madeRender (int frames, double rate = 48000.0)
{
    auto render = std::make_shared<zunor::RenderResult>();
    render->sampleRate = rate;
    // Length follows from frames and rate: 96,000 frames at 48 kHz are 2 seconds. The resampling
    // tests derive their expected frame counts from this.
    render->lengthSeconds = frames / rate;
    render->mix = zunor::testaudio::tone (2, frames, 0.5f, rate);

    // Layers hold the constants 0.01, 0.02 and so on, returns -0.1, -0.2 and -0.3. The sign tells
    // a return from a layer and the size tells which one: 0.03 is the layer at index 2.
    for (std::size_t i = 0; i < render->layers.size(); ++i)
        render->layers[i] = zunor::testaudio::filled (2, frames, 0.01f * static_cast<float> (i + 1));

    for (std::size_t i = 0; i < render->returns.size(); ++i)
        render->returns[i] = zunor::testaudio::filled (2, frames, -0.1f * static_cast<float> (i + 1));

    return render;
}

// Only the layers given are enabled, with their engines.
zunor::RenderedTake madeTake (std::initializer_list<std::pair<int, int>> layers, bool routing, int frames = 480)
{
    zunor::RenderedTake take;

    // The default settings enable some layers, so all are switched off before the listed ones are
    // switched on. Without this, unlisted layers would turn up in stems and comments.
    for (auto& layer : take.recipe.settings.layers)
        layer.enabled = false;

    for (const auto& [index, engine] : layers)
    {
        auto& layer = take.recipe.settings.layers[static_cast<std::size_t> (index)];
        layer.enabled = true;
        // The number decides the name seen in files and comments. The expectations below show 0 as
        // Spectral, 1 as Granular, 2 as Air, 3 as Sub, 4 as Sampler and 5 as Synth.
        layer.engine = engine;
    }

    take.recipe.settings.sharedSpaceEnabled = routing;
    take.render = madeRender (frames);
    take.label = "Export";
    return take;
}

std::shared_ptr<const zunor::SourceAudio> namedSource (const juce::String& name)
{
    zunor::SourceAudio source;
    source.buffer = zunor::testaudio::tone (1, 480);
    source.sourceName = name;
    return zunor::makeSharedSourceAudio (std::move (source));
}

// readWav fills this by position, so the order of the fields must stay in step with its
// initialiser list. Several of them are numbers that would convert silently if swapped.
struct ReadBack
{
    double rate = 0.0;
    unsigned int bits = 0;
    unsigned int channels = 0;
    juce::int64 length = 0;
    bool floating = false;
    juce::StringPairArray metadata;
    juce::AudioBuffer<float> audio;
};

std::optional<ReadBack> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The stream passes to the reader. With true, the format also deletes it when the file cannot
    // be read as WAV, so nothing is left to free on the empty return.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));

    if (reader == nullptr)
        return std::nullopt;

    ReadBack back { reader->sampleRate, reader->bitsPerSample, reader->numChannels, reader->lengthInSamples,
                    reader->usesFloatingPointData, reader->metadataValues, {} };
    // The buffer takes the size given in the header before the samples are read, so a test can
    // compare frame by frame against what the file claims.
    back.audio.setSize (static_cast<int> (back.channels), static_cast<int> (back.length));
    reader->read (&back.audio, 0, static_cast<int> (back.length), 0, true, true);
    return back;
}

std::set<juce::String> namesIn (const juce::File& folder)
{
    // A set makes the comparison independent of the order in which the disk lists its entries. The
    // search does not go into subfolders, and a path that is no folder yields an empty set.
    std::set<juce::String> names;

    // Hidden entries included: an assembly folder left behind would be one.
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.insert (child.getFileName());

    return names;
}

// The entries of the file's LIST "INFO" chunk, read from the bytes without
// the framework, as another program would.
std::map<juce::String, juce::String> infoEntries (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();
    // Chunk sizes in a RIFF file are little endian whatever the machine. The callers make sure
    // that four bytes are left at the offset before they use this.
    const auto word = [&] (std::size_t at) { return juce::ByteOrder::littleEndianInt (data + at); };

    std::map<juce::String, juce::String> entries;

    // The first 12 bytes are the RIFF header. Each chunk then has an 8 byte head and a body padded
    // to an even length: a size of 5 advances by 8 + 6 = 14 bytes, as does a size of 6.
    for (std::size_t at = 12; at + 8 <= size; at += 8 + ((word (at + 4) + 1u) & ~1u))
    {
        // The length test stands between the two comparisons, so the list type is read only when
        // its four bytes exist. Skipping a chunk still advances the offset in the loop head.
        if (std::memcmp (data + at, "LIST", 4) != 0 || at + 12 > size || std::memcmp (data + at + 8, "INFO", 4) != 0)
            continue;

        // The chunk size counts from behind the size field and includes the word INFO. Capping the
        // end at the file size keeps a wrong length from leading past the data.
        const auto end = std::min<std::size_t> (size, at + 8 + word (at + 4));

        // Entries begin after LIST, the size and INFO, 12 bytes in, and are padded like chunks.
        // Text may end in a zero byte that its size includes, so strnlen finds the length without
        // running past the entry.
        for (auto entry = at + 12; entry + 8 <= end; entry += 8 + ((word (entry + 4) + 1u) & ~1u))
            entries[juce::String (data + entry, 4)] = juce::String::fromUTF8 (data + entry + 8,
                                                                              static_cast<int> (::strnlen (data + entry + 8, word (entry + 4))));
    }

    return entries;
}

juce::File onPath (const juce::String& program)
{
    // Takes the first match, as a shell would. Empty PATH entries are skipped, and without a match
    // an empty File is returned, which the caller compares against.
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (const auto candidate = juce::File::createFileWithoutCheckingPath (folder).getChildFile (program);
            folder.isNotEmpty() && candidate.existsAsFile())
            return candidate;

    return {};
}

// Standard output only: sox warns on standard error about headers it would
// have written differently.
juce::String runToEnd (const juce::StringArray& command)
{
    juce::ChildProcess process;

    // A failed start returns a text that matches no expected value, so the comparison fails and
    // shows the reason in its message.
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return "(not started)";

    // Waits until the program closes its output. The trim removes the line end, so the result can
    // be compared with a bare number.
    return process.readAllProcessOutput().trim();
}

//==============================================================================
// The writers take a take made by hand; no processor is involved.
class ExportWriterTest : public ::testing::Test
{
protected:
    // Made anew for each test and empty at the start, so listing it shows exactly what that test's
    // export left behind.
    TemporaryFolder folder;
};

TEST_F (ExportWriterTest, RefusalsComeInTheirOrderAndLeaveTheDestinationAlone)
{
    // Several cases have two faults at once, and the message shows which check comes first: target
    // 11 at 22.05 kHz names the target, 22.05 kHz with 16 bits names the rate.
    struct Case
    {
        const char* what;
        int target;
        Format format;
        std::function<void (zunor::RenderedTake&)> change;
        const char* expected;
    };

    const auto keep = [] (zunor::RenderedTake&) {};

    for (const auto& c : { Case { "target 11", 11, {}, keep, chooseTarget },
                           Case { "target -2", -2, {}, keep, chooseTarget },
                           Case { "target before the rate", 11, { 22050.0, 16 }, keep, chooseTarget },
                           Case { "22.05 kHz", mix, { 22050.0, 24 }, keep, "Choose 44.1, 48 or 96 kHz." },
                           Case { "almost 48 kHz", mix, { 48000.5, 24 }, keep, "Choose 44.1, 48 or 96 kHz." },
                           Case { "the rate before the bits", mix, { 22050.0, 16 }, keep, "Choose 44.1, 48 or 96 kHz." },
                           Case { "16 bits", mix, { 48000.0, 16 }, keep, "Choose 24-bit PCM or 32-bit float." },
                           Case { "a disabled layer", 5, {}, keep, "That layer slot is disabled. Choose an enabled layer to export." },
                           Case { "a return with routing off", room, {}, keep, routingBypassed },
                           Case { "an enabled layer with no frames", 2,
                                  {}, [] (zunor::RenderedTake& t) {
                                      // The take refers to its render as const, so the case copies
                                      // it, empties layer 2 in the copy and puts the copy in
                                      // place.
                                      auto render = std::make_shared<zunor::RenderResult> (*t.render);
                                      render->layers[2].setSize (2, 0);
                                      t.render = render;
                                  },
                                  noAudio },
                           Case { "a take without a render", mix, {}, [] (zunor::RenderedTake& t) { t.render.reset(); }, noAudio } })
    {
        // Built anew per case because the change alters it. Layers 0 and 2 are on and routing is
        // off, which makes layer 5 a disabled target and the room a bypassed one.
        auto take = madeTake ({ { 0, 0 }, { 2, 1 } }, false);
        c.change (take);

        const auto destination = folder.file ("older.wav");
        // An existing file with known text shows whether a refusal touched it. A single name in
        // the folder afterwards means that no temporary file stayed either.
        destination.replaceWithText ("older");

        const auto result = ZunorAudioProcessor::writeNativeWav (destination, take, c.target, c.format);

        EXPECT_EQ (result.getErrorMessage(), c.expected) << c.what;
        EXPECT_EQ (destination.loadFileAsString(), "older") << c.what;
        EXPECT_EQ (namesIn (destination.getParentDirectory()).size(), 1u) << c.what;
    }
}

TEST_F (ExportWriterTest, AtTheRenderRateTheRenderedSamplesAreWrittenAsTheyAre)
{
    auto take = madeTake ({ { 0, 0 }, { 3, 4 } }, true);

    for (const auto target : { mix, 3, hall })
    {
        // Target 9 is the hall, so it is compared with returns[1]; 3 is the layer index itself.
        const auto& rendered = target == mix ? take.render->mix : target == 3 ? take.render->layers[3] : take.render->returns[1];

        for (const auto bits : { 32, 24 })
        {
            const auto file = folder.file ("take " + juce::String (target) + " " + juce::String (bits) + ".wav");
            ASSERT_TRUE (ZunorAudioProcessor::writeNativeWav (file, take, target, { 48000.0, bits }).wasOk());

            const auto back = readWav (file);
            ASSERT_TRUE (back.has_value());
            EXPECT_EQ (back->rate, 48000.0);
            EXPECT_EQ (back->bits, static_cast<unsigned int> (bits));
            // The depth alone decides the sample type: 32 bits are written as float, 24 bits as
            // integers.
            EXPECT_EQ (back->floating, bits == 32);
            ASSERT_EQ (back->channels, 2u);
            ASSERT_EQ (back->length, 480);

            // 24-bit rounding aside, nothing was filtered or scaled.
            const auto step = bits == 32 ? 0.0f : 1.0f / 8388608.0f;

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 480; ++i)
                    ASSERT_NEAR (back->audio.getSample (channel, i), rendered.getSample (channel, i), step)
                        << target << ", " << bits << " bits, frame " << i;
        }
    }
}

TEST_F (ExportWriterTest, OtherRatesAreResampledToTheirLength)
{
    struct Case
    {
        double rate;
        juce::int64 frames;
    };

    // 96,000 frames at 48 kHz last 2 seconds, which makes 88,200 frames at 44.1 kHz and 192,000 at
    // 96 kHz. A resampler that lost or added frames at the end would miss these counts.
    const auto take = madeTake ({ { 0, 0 } }, false, 96000);

    for (const auto& c : { Case { 44100.0, 88200 }, Case { 96000.0, 192000 } })
    {
        const auto file = folder.file (juce::String (c.rate) + ".wav");
        ASSERT_TRUE (ZunorAudioProcessor::writeNativeWav (file, take, mix, { c.rate, 24 }).wasOk());

        const auto back = readWav (file);
        ASSERT_TRUE (back.has_value());
        EXPECT_EQ (back->rate, c.rate);
        EXPECT_EQ (back->length, c.frames);
        EXPECT_EQ (back->channels, 2u);
        // The 440 Hz tone keeps its level.
        EXPECT_NEAR (back->audio.getRMSLevel (0, 1000, static_cast<int> (c.frames) - 2000), 0.5f / std::sqrt (2.0f), 0.005f);
    }
}

TEST_F (ExportWriterTest, TheCommentNamesTheLayersThatSoundInTheFile)
{
    // Indices count from 0 and the names in the comment from 1, so index 1 appears as Layer 2. The
    // four enabled layers use four different engines, two of which need no source.
    auto take = madeTake ({ { 1, 3 }, { 2, 4 }, { 4, 0 }, { 6, 5 } }, true);
    auto& layers = take.recipe.settings.layers;

    take.recipe.mainSource.audio = namedSource ("Glass dust");
    // The main source serves each layer without a source of its own, here the Spectral layer at
    // index 4. Its palette is not the imported one, so the comment calls it procedural.
    take.recipe.mainSource.palette = 3;

    zunor::SourceSlot imported;
    imported.audio = namedSource ("Field recording");
    // This palette value is what makes the comment say user-imported. The source name plays no
    // part in that choice.
    imported.palette = zunor::importedAudioPalette;
    take.recipe.layerSources[2] = imported;

    // Only layer 4 feeds the hall; layer 7 is disabled though it sends.
    layers[4].spatialSends[1].amount = 0.4f;
    layers[7].spatialSends[1].amount = 0.9f;
    // Zero and negative amounts count as not sending. Together with the disabled layer 7 they
    // leave one name for the hall, although four layers have the send set.
    layers[1].spatialSends[1].amount = 0.0f;
    layers[6].spatialSends[1].amount = -0.2f;

    struct Case
    {
        int target;
        const char* comment;
    };

    for (const auto& c : { Case { mix, "Layer 2 / Sub: internal oscillator; Layer 3 / Sampler: Field recording "
                                       "(user-imported source); Layer 5 / Spectral: Glass dust (original procedural "
                                       "source); Layer 7 / Synth: internal oscillator" },
                           Case { 2, "Layer 3 / Sampler: Field recording (user-imported source)" },
                           Case { hall, "Layer 5 / Spectral: Glass dust (original procedural source)" },
                           Case { room, "" } })
    {
        const auto file = folder.file ("comment " + juce::String (c.target) + ".wav");
        // The room is written too, although no layer feeds it. Having no names to list gives an
        // empty comment and not a refusal.
        ASSERT_TRUE (ZunorAudioProcessor::writeNativeWav (file, take, c.target, { 48000.0, 24 }).wasOk()) << c.target;

        const auto back = readWav (file);
        ASSERT_TRUE (back.has_value());
        EXPECT_EQ (back->metadata["ISFT"], "Zunorium") << c.target;
        // A key that is missing reads as an empty string, so for the room this holds whether the
        // entry is empty or absent.
        EXPECT_EQ (back->metadata["ICMT"], c.comment) << c.target;
    }
}

TEST_F (ExportWriterTest, SoxReadsWhatTheFileSaysItHolds)
{
    const auto sox = onPath ("sox");

    // An outside program is no condition for the test run, so the test is skipped and not failed
    // where sox is missing.
    if (sox == juce::File())
        GTEST_SKIP() << "sox is not installed";

    // Two seconds of audio, so the sample counts below are 2 * 44,100 = 88,200 and 2 * 96,000 =
    // 192,000 per channel.
    auto take = madeTake ({ { 1, 3 } }, false, 96000);

    for (const auto format : { Format { 44100.0, 24 }, Format { 96000.0, 32 } })
    {
        const auto file = folder.file ("sox " + juce::String (format.sampleRate) + ".wav");
        ASSERT_TRUE (ZunorAudioProcessor::writeNativeWav (file, take, mix, format).wasOk());

        const auto path = file.getFullPathName();
        // Each call asks sox for one header field, so a wrong value fails on its own line and no
        // table has to be parsed.
        const auto info = [&] (const char* option) { return runToEnd ({ sox.getFullPathName(), "--i", option, path }); };

        EXPECT_EQ (info ("-r"), juce::String (static_cast<int> (format.sampleRate)));
        EXPECT_EQ (info ("-b"), juce::String (format.bitsPerSample));
        EXPECT_EQ (info ("-c"), "2");
        EXPECT_EQ (info ("-s"), format.sampleRate == 44100.0 ? "88200" : "192000");
        EXPECT_EQ (info ("-e"), format.bitsPerSample == 32 ? "Floating Point PCM" : "Signed Integer PCM");

        // sox shows no INFO entries of a WAV file, so they are read from the bytes.
        const auto entries = infoEntries (file);
        // Exactly two entries are expected, the software name and the comment. The count is tested
        // before each lookup because at() throws on a missing key and would hide the other
        // results.
        EXPECT_EQ (entries.size(), 2u);
        EXPECT_EQ (entries.count ("ISFT") == 1 ? entries.at ("ISFT") : juce::String(), "Zunorium");
        EXPECT_EQ (entries.count ("ICMT") == 1 ? entries.at ("ICMT") : juce::String(), "Layer 2 / Sub: internal oscillator");
    }
}

TEST_F (ExportWriterTest, AFileIsReplacedOnlyWhenTheNewOneIsComplete)
{
    const auto take = madeTake ({ { 0, 0 } }, false);
    const auto destination = folder.file ("Mix.wav");
    destination.replaceWithText ("older");

    ASSERT_TRUE (ZunorAudioProcessor::writeNativeWav (destination, take, mix, { 48000.0, 24 }).wasOk());
    ASSERT_TRUE (readWav (destination).has_value());
    // Just one name is left, so whatever was written beside the destination on the way is gone
    // after the replacement.
    EXPECT_EQ (namesIn (destination.getParentDirectory()), std::set<juce::String> { "Mix.wav" });

    const auto nowhere = folder.file ("missing").getChildFile ("Mix.wav");
    EXPECT_EQ (ZunorAudioProcessor::writeNativeWav (nowhere, take, mix, { 48000.0, 24 }).getErrorMessage(),
               "This export location is not writable.");
    // The writer refuses a missing parent folder and does not create it, so a mistyped path leaves
    // no new folder on disk.
    EXPECT_FALSE (nowhere.getParentDirectory().exists());

    // A folder in the way is not a file to replace.
    const auto inTheWay = folder.file ("Folder.wav");
    inTheWay.createDirectory();
    // The file inside shows what becomes of the folder: a replacement that deleted the destination
    // first would take it along.
    inTheWay.getChildFile ("kept.txt").replaceWithText ("kept");
    EXPECT_EQ (ZunorAudioProcessor::writeNativeWav (inTheWay, take, mix, { 48000.0, 24 }).getErrorMessage(),
               "The exported WAV could not replace the destination file.");
    EXPECT_EQ (inTheWay.getChildFile ("kept.txt").loadFileAsString(), "kept");
    // An empty name gives the temporary folder itself. Its two entries are the earlier export and
    // the folder in the way, with nothing left from the two failed attempts.
    EXPECT_EQ (namesIn (folder.file ("")), (std::set<juce::String> { "Folder.wav", "Mix.wav" }));
}

TEST_F (ExportWriterTest, AStemFolderHoldsTheMixEveryEnabledLayerAndTheReturns)
{
    const auto take = madeTake ({ { 0, 0 }, { 2, 1 }, { 7, 3 } }, true);
    const auto destination = folder.file ("Stems");

    // The last argument asks for the mix; the returns come along because routing is on in the
    // take.
    const auto result = ZunorAudioProcessor::writeStemFolder (destination, take, { 44100.0, 32 }, true);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    // A layer file is named by its index plus one in two digits and its engine: index 7 with
    // engine 3 becomes 08-Sub. Disabled layers leave gaps in the numbers, so a file keeps its
    // layer's number.
    EXPECT_EQ (namesIn (destination), (std::set<juce::String> { "Mix.wav", "01-Spectral.wav", "03-Granular.wav", "08-Sub.wav",
                                                                "FX-Close-room.wav", "FX-Large-hall.wav", "FX-Echo.wav" }));
    EXPECT_EQ (namesIn (folder.file ("")), std::set<juce::String> { "Stems" });

    // Each file holds its own buffer.
    const auto layer = readWav (destination.getChildFile ("03-Granular.wav"));
    const auto echo = readWav (destination.getChildFile ("FX-Echo.wav"));
    ASSERT_TRUE (layer.has_value() && echo.has_value());
    EXPECT_EQ (layer->rate, 44100.0);
    // The layer at index 2 holds 0.03 and the third return -0.3. At 44.1 kHz the 480 frames become
    // about 441, so frame 200 lies near the middle, where resampling leaves a constant as it is.
    EXPECT_NEAR (layer->audio.getSample (0, 200), 0.03f, 1.0e-4f);
    EXPECT_NEAR (echo->audio.getSample (1, 200), -0.3f, 1.0e-4f);
}

TEST_F (ExportWriterTest, WhatIsAlreadyThereIsNeverWrittenInto)
{
    const auto take = madeTake ({ { 0, 0 } }, false);

    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
    };

    // An empty folder is refused as well, although nothing in it could be overwritten: the rule
    // asks for a new name, not for free space.
    for (const auto& c : { Case { "an empty folder", [] (const juce::File& f) { f.createDirectory(); } },
                           Case { "a folder of earlier exports",
                                  [] (const juce::File& f) { f.getChildFile ("Mix.wav").create(); } },
                           Case { "a file", [] (const juce::File& f) { f.replaceWithText ("older"); } } })
    {
        const auto destination = folder.file ("Existing");
        // The three cases share one path, so what the case before made has to go first.
        destination.deleteRecursively();
        c.make (destination);
        // For the plain file this set is empty before and after. There the listing of the parent
        // folder is the check that no second entry appeared.
        const auto before = namesIn (destination);

        EXPECT_EQ (ZunorAudioProcessor::writeStemFolder (destination, take, {}, true).getErrorMessage(), chooseNewFolder)
            << c.what;
        EXPECT_EQ (namesIn (destination), before) << c.what;
        EXPECT_EQ (namesIn (folder.file ("")), std::set<juce::String> { "Existing" }) << c.what;
    }
}

TEST_F (ExportWriterTest, AFailedStemLeavesNoFolderBehind)
{
    auto take = madeTake ({ { 0, 0 }, { 3, 0 } }, false);
    auto render = std::make_shared<zunor::RenderResult> (*take.render);
    // Layer 3 is enabled but has no frames, while the mix and layer 0 are fine. The refusal
    // therefore concerns one stem among good ones, and none of the good ones may remain.
    render->layers[3].setSize (2, 0);
    take.render = render;

    const auto destination = folder.file ("Stems");

    EXPECT_EQ (ZunorAudioProcessor::writeStemFolder (destination, take, {}, true).getErrorMessage(), noAudio);
    EXPECT_TRUE (namesIn (folder.file ("")).empty());

    // The format is the first file's refusal.
    EXPECT_EQ (ZunorAudioProcessor::writeStemFolder (destination, madeTake ({ { 0, 0 } }, false), { 22050.0, 24 }, false)
                   .getErrorMessage(),
               "Choose 44.1, 48 or 96 kHz.");
    EXPECT_TRUE (namesIn (folder.file ("")).empty());
}

//==============================================================================
// A processor whose worker stands still: the test publishes renders made to
// measure for its requests. Drag exports go to a folder of the test's own.
class ExportTest : public ::testing::Test
{
protected:
    ExportTest()
    {
        // The worker is halted before anything else, so every request of a test waits for the test
        // itself. The former path overrides are kept for the destructor.
        Access::haltWorker (processor);
        saved = zunor::setPathOverrides (data.file (""), resources.file (""));
    }

    // A destructor body runs before the members are destroyed, so the former paths are back before
    // the temporary folders disappear and the next test finds no path into them.
    ~ExportTest() override { zunor::restorePathOverrides (saved); }

    // Plays one full round of the worker: request, take, publish. Null means that no request was
    // there or that the processor refused the render, so callers assert on it before they export.
    Render renderNow (int frames = 480)
    {
        processor.requestRender (false);
        const auto job = Access::take (processor);

        if (! job.has_value())
            return nullptr;

        Render render = madeRender (frames);
        return Access::publish (processor, *job, render) ? render : nullptr;
    }

    // Goes through setRenderSettings like a user's edit, which makes an earlier render outdated. A
    // test has to call renderNow afterwards, or the export is refused.
    void enableOnly (std::initializer_list<std::pair<int, int>> layers, bool routing)
    {
        auto settings = processor.getRenderSettings();

        for (auto& layer : settings.layers)
            layer.enabled = false;

        for (const auto& [index, engine] : layers)
        {
            settings.layers[static_cast<std::size_t> (index)].enabled = true;
            settings.layers[static_cast<std::size_t> (index)].engine = engine;
        }

        settings.sharedSpaceEnabled = routing;
        processor.setRenderSettings (settings);
    }

    // Lies below the overridden data folder, so the drag tests can list it without meeting files
    // from elsewhere.
    juce::File dragFolder() const { return data.file ("Drag Exports"); }

    // Members are destroyed in reverse order: the processor goes first, then the folders, and JUCE
    // is shut down last.
    juce::ScopedJuceInitialiser_GUI juce;
    TemporaryFolder data, resources, folder;
    zunor::PathOverrides saved;
    ZunorAudioProcessor processor;
};

TEST_F (ExportTest, TheFormatIsStoredOnlyAsASupportedPair)
{
    EXPECT_EQ (processor.getExportFormat().sampleRate, 48000.0);
    EXPECT_EQ (processor.getExportFormat().bitsPerSample, 24);

    struct Case
    {
        Format given, stored;
    };

    // Rate and depth fall back separately. NaN with 32 bits becomes 48 kHz with 32 bits, while
    // 44,100.5 with 8 bits loses both values. A rate must match exactly; near ones are not
    // rounded.
    for (const auto& c : { Case { { 44100.0, 32 }, { 44100.0, 32 } },
                           Case { { 96000.0, 24 }, { 96000.0, 24 } },
                           Case { { 22050.0, 16 }, { 48000.0, 24 } },
                           Case { { 44100.5, 8 }, { 48000.0, 24 } },
                           Case { { std::nan (""), 32 }, { 48000.0, 32 } } })
    {
        processor.setExportFormat (c.given);
        EXPECT_EQ (processor.getExportFormat().sampleRate, c.stored.sampleRate) << c.given.sampleRate;
        EXPECT_EQ (processor.getExportFormat().bitsPerSample, c.stored.bitsPerSample) << c.given.bitsPerSample;
    }

    // The format belongs to the export and not to the sound, so storing it adds no undo step.
    EXPECT_FALSE (processor.canUndo());
}

TEST_F (ExportTest, OnlyARenderedUpToDateSoundIsExported)
{
    // Removes the render the processor may already hold, so that the first refusal is about a
    // missing render and not about an outdated one.
    Access::forgetRender (processor);
    zunor::RenderedTake take;
    EXPECT_EQ (processor.prepareExportTake (take).getErrorMessage(), prepareFirst);
    EXPECT_EQ (processor.exportWav (folder.file ("a.wav"), mix).getErrorMessage(), prepareFirst);

    const auto render = renderNow();
    ASSERT_NE (render, nullptr);
    ASSERT_TRUE (processor.prepareExportTake (take).wasOk());
    // The take shares the processor's render and does not copy it. Its recipe matches the current
    // sound, which is what makes the take fit to export.
    EXPECT_EQ (take.render, render);
    EXPECT_EQ (take.label, "Export");
    {
        const std::lock_guard lock (processor.getStateMutex());
        EXPECT_TRUE (zunor::recipesMatch (take.recipe, processor.captureRecipe()));
    }

    // An edit not yet rendered, then its render still pending.
    auto settings = processor.getRenderSettings();
    settings.width = 0.2f;
    processor.setRenderSettings (settings);
    // The old render still exists, but its recipe has the former width. Exporting it would write a
    // sound that the controls no longer show.
    EXPECT_EQ (processor.prepareExportTake (take).getErrorMessage(), waitForRender);

    processor.requestRender (false);
    EXPECT_EQ (processor.exportStems (folder.file ("Stems"), true).getErrorMessage(), waitForRender);
    juce::File dragged;
    EXPECT_EQ (processor.createDragExportFile (dragged, mix).getErrorMessage(), waitForRender);
    // The output argument stays an empty File on refusal, so a caller cannot pass on a path to
    // something that was not written.
    EXPECT_EQ (dragged, juce::File());
    EXPECT_TRUE (namesIn (folder.file ("")).empty());

    const auto job = Access::take (processor);
    ASSERT_TRUE (job.has_value());
    // Publishing the render for the pending request is all that was missing; the same call that
    // was refused before now succeeds.
    ASSERT_TRUE (Access::publish (processor, *job, madeRender (480)));
    EXPECT_TRUE (processor.prepareExportTake (take).wasOk());
}

TEST_F (ExportTest, ExportsUseTheStoredFormatUnlessOneIsGiven)
{
    ASSERT_NE (renderNow (96000), nullptr);
    processor.setExportFormat ({ 44100.0, 32 });

    ASSERT_TRUE (processor.exportWav (folder.file ("stored.wav"), mix).wasOk());
    // The stored format is 44.1 kHz with 32 bits and the given one differs in both values, so the
    // file shows that neither is taken from the stored pair.
    ASSERT_TRUE (processor.exportWavWithFormat (folder.file ("given.wav"), mix, { 96000.0, 24 }).wasOk());

    const auto stored = readWav (folder.file ("stored.wav"));
    const auto given = readWav (folder.file ("given.wav"));
    ASSERT_TRUE (stored.has_value() && given.has_value());
    EXPECT_EQ (stored->rate, 44100.0);
    EXPECT_EQ (stored->length, 88200);
    EXPECT_TRUE (stored->floating);
    EXPECT_EQ (given->rate, 96000.0);
    EXPECT_EQ (given->bits, 24u);

    // The processor's own entry points pass on the writers' refusals with the same words, for a
    // target out of range and for a return while routing is off.
    EXPECT_EQ (processor.exportWav (folder.file ("11.wav"), 11).getErrorMessage(), chooseTarget);
    EXPECT_EQ (processor.exportWav (folder.file ("8.wav"), room).getErrorMessage(), routingBypassed);
}

TEST_F (ExportTest, StemsOfTwoLayersWithoutRoutingOrMixAreTwoFiles)
{
    enableOnly ({ { 0, 2 }, { 3, 3 } }, false);
    ASSERT_NE (renderNow(), nullptr);

    const auto destination = folder.file ("Stems");
    // With false the mix is left out, and with routing off there are no returns, which leaves the
    // two enabled layers.
    ASSERT_TRUE (processor.exportStems (destination, false).wasOk());
    EXPECT_EQ (namesIn (destination), (std::set<juce::String> { "01-Air.wav", "04-Sub.wav" }));

    // Exporting there again would touch the first export.
    EXPECT_EQ (processor.exportStems (destination, true).getErrorMessage(), chooseNewFolder);
    EXPECT_EQ (namesIn (destination), (std::set<juce::String> { "01-Air.wav", "04-Sub.wav" }));
}

TEST_F (ExportTest, ADragExportIsReusedUntilTheRenderTargetOrFormatChanges)
{
    ASSERT_NE (renderNow(), nullptr);

    juce::File first;
    ASSERT_TRUE (processor.createDragExportFile (first, mix).wasOk());
    EXPECT_EQ (first.getParentDirectory(), dragFolder());
    // Each question mark stands for exactly one character, so the name has 32 of them after the
    // dash. The next check narrows them to lower-case hex digits.
    EXPECT_TRUE (first.getFileName().matchesWildcard ("Zunor-" + juce::String::repeatedString ("?", 32) + ".wav", false))
        << first.getFileName();
    EXPECT_TRUE (first.getFileNameWithoutExtension().fromFirstOccurrenceOf ("-", false, false).containsOnly ("0123456789abcdef"));
    ASSERT_TRUE (readWav (first).has_value());

    juce::File again;
    ASSERT_TRUE (processor.createDragExportFile (again, mix).wasOk());
    // Nothing has changed since the first call, so the same path comes back and a repeated drag
    // does not fill the folder.
    EXPECT_EQ (again, first);

    juce::File layer;
    ASSERT_TRUE (processor.createDragExportFile (layer, 0).wasOk());
    EXPECT_NE (layer, first);

    // Render and target stay the same from here to the next export, so the new file can only be
    // due to the format.
    processor.setExportFormat ({ 96000.0, 24 });
    juce::File resampled;
    ASSERT_TRUE (processor.createDragExportFile (resampled, 0).wasOk());
    EXPECT_NE (resampled, layer);
    const auto back = readWav (resampled);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->rate, 96000.0);

    // The settings have not changed, yet the next drag gives a new file. A new render is enough,
    // even when it was made for the same sound.
    ASSERT_NE (renderNow(), nullptr);
    juce::File rerendered;
    ASSERT_TRUE (processor.createDragExportFile (rerendered, 0).wasOk());
    EXPECT_NE (rerendered, resampled);

    // A file removed meanwhile is written anew.
    rerendered.deleteFile();
    juce::File replaced;
    ASSERT_TRUE (processor.createDragExportFile (replaced, 0).wasOk());
    // Everything else is equal to the call before; only the file is gone. The replacement gets a
    // new name and does not bring the deleted path back.
    EXPECT_NE (replaced, rerendered);
    EXPECT_TRUE (replaced.existsAsFile());

    // A host may still hold on to every earlier drop.
    for (const auto& file : { first, layer, resampled, replaced })
        EXPECT_TRUE (file.existsAsFile()) << file.getFileName();
}

TEST_F (ExportTest, AFailedDragExportHandsOutNoFile)
{
    ASSERT_NE (renderNow(), nullptr);

    juce::File dragged;
    EXPECT_EQ (processor.createDragExportFile (dragged, room).getErrorMessage(), routingBypassed);
    EXPECT_EQ (dragged, juce::File());
    // Counts zero for a missing folder as well as for an empty one, so the check does not depend
    // on whether the folder was created before the refusal.
    EXPECT_EQ (dragFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

//==============================================================================
// One real render, to show that its buffers are what the writers expect.
TEST (ExportRenderTest, ARealRenderExportsAsStemsAtItsOwnLength)
{
    // The worker stays active in this test and no helper publishes anything: the render has to
    // come from the processor itself.
    juce::ScopedJuceInitialiser_GUI juce;
    ZunorAudioProcessor processor;

    auto settings = processor.getRenderSettings();
    // One second keeps the render short. Routing is switched on so that the three returns are
    // filled and exported too.
    settings.duration = 1.0;
    settings.sharedSpaceEnabled = true;
    processor.setRenderSettings (settings);
    processor.requestRender (false);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    zunor::RenderedTake take;

    // Polls with the export check itself. It refuses while the render is missing or outdated, so a
    // render of the initial settings that finishes first does not end the loop, and on success the
    // take holds the render to compare with.
    while (processor.prepareExportTake (take).failed())
    {
        // The limit turns a worker that never delivers into a failed test and not an endless one.
        // It is an upper bound and not a waiting time.
        ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "the render did not finish";
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    TemporaryFolder folder;
    const auto destination = folder.file ("Stems");
    const auto result = processor.exportStems (destination, true);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    // The defaults enable the first three layers with Spectral, Granular and Air, which gives the
    // numbers 01 to 03. A change of those defaults has to be repeated here.
    const std::set<juce::String> expected { "Mix.wav", "01-Spectral.wav", "02-Granular.wav", "03-Air.wav",
                                            "FX-Close-room.wav", "FX-Large-hall.wav", "FX-Echo.wav" };
    EXPECT_EQ (namesIn (destination), expected);

    for (const auto& name : expected)
    {
        const auto back = readWav (destination.getChildFile (name));
        ASSERT_TRUE (back.has_value()) << name;
        EXPECT_EQ (back->rate, 48000.0) << name;
        EXPECT_EQ (back->bits, 24u) << name;
        // Channels and length are compared with the render, not with fixed numbers. All files
        // share the mix's length, so the stems line up when they are loaded side by side.
        EXPECT_EQ (back->channels, static_cast<unsigned int> (take.render->mix.getNumChannels())) << name;
        EXPECT_EQ (back->length, take.render->mix.getNumSamples()) << name;
    }

    // Looks at the first 43,200 frames, 0.9 of the one second asked for, and wants some signal
    // there. Right names and lengths alone would also fit a file full of silence.
    EXPECT_GT (readWav (destination.getChildFile ("Mix.wav"))->audio.getMagnitude (0, 0, static_cast<int> (48000 * 0.9)), 0.0f);
}
} // namespace
