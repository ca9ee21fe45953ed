/*
 * Checks the rules and texts behind a scene export without writing a file: whether a snapshot may
 * be written, how a layer is described, the comment for a chosen part and the list of stem files.
 * Two builders supply the input: twoLayerScene sets up the layers, and completeSnapshot wraps that
 * scene with a short silent mix. The tests alter a fresh copy and compare exact strings. Parts
 * share one index: -1 is the mix, 0 and up are layers, 8 to 10 are the shared returns.
 */
#include "processor/vedazar/ShepardExportFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using zunor::ShepardExportScene;
using zunor::ShepardScene;
using zunor::ShepardSourceMode;

// Only the name is filled in, which is enough here because descriptions and file names are
// compared as text.
std::shared_ptr<zunor::SourceAudio> namedSource (const juce::String& name)
{
    auto source = std::make_shared<zunor::SourceAudio>();
    source->sourceName = name;
    return source;
}

// Layers 1 and 3 enabled: a Tone of "Hollow pulse" and a recording "Rain";
// only layer 3 sends to the large hall.
ShepardScene twoLayerScene()
{
    ShepardScene scene;

    // Switched off first, so that the two layers enabled below are the only ones, whatever a new
    // scene starts with.
    for (auto& layer : scene.layers)
        layer.enabled = false;

    scene.presetName = "Night Rise";
    scene.layers[0].enabled = true;
    scene.tones[0].timbre = 3;
    scene.layers[2].enabled = true;
    scene.modes[2] = ShepardSourceMode::Granular;
    scene.sources[2] = namedSource ("Rain");
    // Send 1 feeds the return with part index 9 (8 + 1), so the comment for that part lists layer
    // 3 while the one for part 8 lists no layer.
    scene.layers[2].spatialSends[1].amount = 0.4f;
    return scene;
}

// Leaves the format and render rate at their defaults, which must already be acceptable: the first
// case of the check below changes nothing and expects success. Two channels and at least one frame
// are needed too, as a mono or empty mix is refused as incomplete.
ShepardExportScene completeSnapshot (int frames = 16)
{
    ShepardExportScene snapshot;
    snapshot.scene = twoLayerScene();
    snapshot.result.mix.setSize (2, frames);
    snapshot.result.mix.clear();
    return snapshot;
}

TEST (ShepardExportFilesTest, OnlyAFinishedRenderInASupportedFormatMayBeWritten)
{
    constexpr const char* wrongFormat = "Choose 44.1, 48 or 96 kHz and 24-bit PCM or 32-bit float.";
    constexpr const char* incomplete = "Prepare a complete Vedazar render before exporting.";

    struct Case
    {
        const char* what;
        std::function<void (ShepardExportScene&)> spoil;
        const char* message; // null: accepted
    };

    // A cancelled render reports the cancellation even if it carries a message of its own, so the
    // flag outranks the message. The rates 7999 and 192001 Hz lie one hertz outside the accepted
    // range; a rate that is not a number compares false with either limit and has to be caught as
    // well.
    for (const auto& c : {
             Case { "complete at 48 kHz, 24 bits", [] (ShepardExportScene&) {}, nullptr },
             Case { "44.1 kHz, 32 bits", [] (ShepardExportScene& s) { s.format = { 44100.0, 32 }; }, nullptr },
             Case { "96 kHz", [] (ShepardExportScene& s) { s.format = { 96000.0, 24 }; }, nullptr },
             Case { "cancelled", [] (ShepardExportScene& s) { s.result.cancelled = true; }, "Vedazar export was cancelled." },
             Case { "cancelled with a message",
                    [] (ShepardExportScene& s) { s.result.cancelled = true; s.result.message = "Stopped."; },
                    "Vedazar export was cancelled." },
             Case { "refused by the render", [] (ShepardExportScene& s) { s.result.message = "The render failed."; },
                    "The render failed." },
             Case { "22.05 kHz", [] (ShepardExportScene& s) { s.format = { 22050.0, 24 }; }, wrongFormat },
             Case { "16 bits", [] (ShepardExportScene& s) { s.format = { 48000.0, 16 }; }, wrongFormat },
             Case { "no frames", [] (ShepardExportScene& s) { s.result.mix.setSize (2, 0); }, incomplete },
             Case { "mono", [] (ShepardExportScene& s) { s.result.mix.setSize (1, 16); }, incomplete },
             Case { "render rate not a number",
                    [] (ShepardExportScene& s) { s.result.sampleRate = std::numeric_limits<double>::quiet_NaN(); }, incomplete },
             Case { "render rate below 8 kHz", [] (ShepardExportScene& s) { s.result.sampleRate = 7999.0; }, incomplete },
             Case { "render rate above 192 kHz", [] (ShepardExportScene& s) { s.result.sampleRate = 192001.0; }, incomplete },
         })
    {
        // A new snapshot for each case keeps one case's damage out of the next.
        auto snapshot = completeSnapshot();
        c.spoil (snapshot);
        const auto result = zunor::checkShepardExportSnapshot (snapshot);

        if (c.message == nullptr)
            EXPECT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage();
        else
            EXPECT_EQ (result.getErrorMessage(), c.message) << c.what;
    }
}

TEST (ShepardExportFilesTest, ALayerIsDescribedByItsSourceOrItsTone)
{
    struct Case
    {
        const char* what;
        std::function<void (ShepardScene&)> make;
        const char* description;
    };

    // A timbre outside the palette is clamped, not refused: -3 reads as the lowest entry and 40 as
    // the highest. The mode decides between tone and source, so the last case stays a tone
    // although a source is assigned.
    for (const auto& c : {
             Case { "tone", [] (ShepardScene& s) { s.tones[1].timbre = 8; }, "Internal Bells / inharmonic" },
             Case { "tone below the palette", [] (ShepardScene& s) { s.tones[1].timbre = -3; }, "Internal Pure / classic" },
             Case { "tone above the palette", [] (ShepardScene& s) { s.tones[1].timbre = 40; },
                    "Internal Strings / bowed ensemble" },
             Case { "granular recording",
                    [] (ShepardScene& s) { s.modes[1] = ShepardSourceMode::Granular; s.sources[1] = namedSource ("Rain"); },
                    "Rain" },
             Case { "spectral without its source", [] (ShepardScene& s) { s.modes[1] = ShepardSourceMode::Spectral; },
                    "Prepared source" },
             Case { "a tone keeps its tone beside a source",
                    [] (ShepardScene& s) { s.tones[1].timbre = 1; s.sources[1] = namedSource ("Rain"); },
                    "Internal Saw ensemble" },
         })
    {
        // Cases that set no mode rely on the layers of a new scene being tones.
        ShepardScene scene;
        c.make (scene);
        EXPECT_EQ (zunor::shepardLayerDescription (scene, 1), c.description) << c.what;
    }
}

TEST (ShepardExportFilesTest, TheCommentNamesThePartAndEveryLayerSoundingInIt)
{
    const auto snapshot = completeSnapshot();

    // The mix names both enabled layers, a layer part names itself, and a return names just the
    // layers that send to it.
    EXPECT_EQ (zunor::shepardExportComment (snapshot, -1),
               "Vedazar scene: Night Rise; Stereo mix; Layer 1: Internal Hollow pulse; Layer 3: Rain");
    EXPECT_EQ (zunor::shepardExportComment (snapshot, 2), "Vedazar scene: Night Rise; Layer 3; Layer 3: Rain");
    EXPECT_EQ (zunor::shepardExportComment (snapshot, 9), "Vedazar scene: Night Rise; Large hall return; Layer 3: Rain");
    EXPECT_EQ (zunor::shepardExportComment (snapshot, 8), "Vedazar scene: Night Rise; Close room return");
}

TEST (ShepardExportFilesTest, APassageCommentDescribesItsLoop)
{
    auto snapshot = completeSnapshot();
    snapshot.alignmentPresent = true;
    snapshot.alignment.loopSeconds = 8.0;
    // Shown with one decimal, so 250.04 reads 250.0; loop length and alignment keep three
    // decimals, the warm-up two.
    snapshot.alignment.transitionMs = 250.04;
    snapshot.alignment.warmupSeconds = 16.0;
    snapshot.alignment.alignmentMs = -0.125;

    EXPECT_EQ (zunor::shepardExportComment (snapshot, 0),
               "Vedazar scene: Night Rise; Layer 1; Layer 1: Internal Hollow pulse; Circular passage / 8.000 s / "
               "transition 250.0 ms / settled warmup 16.00 s / stereo-linked alignment -0.125 ms / live returns "
               "wrapped into the passage");
}

std::vector<juce::String> namesOf (const std::vector<zunor::ShepardStemFile>& files)
{
    std::vector<juce::String> names;

    for (const auto& file : files)
        names.push_back (file.name);

    return names;
}

TEST (ShepardExportFilesTest, StemFilesFollowTheEnabledLayersAndTheSharedSpace)
{
    auto scene = twoLayerScene();

    // The number in a file name is the layer's index plus one in two digits, so index 2 gives 03.
    // The disabled layer leaves a gap and does not shift the numbers after it.
    EXPECT_EQ (namesOf (zunor::shepardStemFiles (scene, true)),
               (std::vector<juce::String> { "Mix.wav", "01-Internal Hollow pulse.wav", "03-Rain.wav" }));

    scene.sharedSpaceEnabled = true;
    const auto withSpace = zunor::shepardStemFiles (scene, false);

    EXPECT_EQ (namesOf (withSpace), (std::vector<juce::String> { "01-Internal Hollow pulse.wav", "03-Rain.wav",
                                                                  "FX-Close-room.wav", "FX-Large-hall.wav", "FX-Echo.wav" }));

    std::vector<int> indexes;

    for (const auto& file : withSpace)
        indexes.push_back (file.index);

    // The index travels with the name because the writer picks the buffer by it; a mismatch would
    // put the wrong audio under a right name.
    EXPECT_EQ (indexes, (std::vector<int> { 0, 2, 8, 9, 10 }));

    for (auto& layer : scene.layers)
        layer.enabled = false;

    // With mix, layers and returns all left out, the list is empty, which the stem writer reports
    // as an error.
    scene.sharedSpaceEnabled = false;
    EXPECT_TRUE (zunor::shepardStemFiles (scene, false).empty());
}

TEST (ShepardExportFilesTest, StemNamesAreLegalFileNamesOfAtMostEightyCharacters)
{
    auto scene = twoLayerScene();
    // The slash is dropped without a replacement, so the words around it close up.
    scene.sources[2] = namedSource ("Rain/Take 1");
    EXPECT_EQ (zunor::shepardStemFiles (scene, false)[1].name, "03-RainTake 1.wav");

    scene.sources[2] = namedSource (juce::String::repeatedString ("a", 120));
    // The limit of 80 applies to the description alone; prefix and extension come on top, here 3 +
    // 80 + 4 = 87 characters.
    EXPECT_EQ (zunor::shepardStemFiles (scene, false)[1].name, "03-" + juce::String::repeatedString ("a", 80) + ".wav");
}
} // namespace
