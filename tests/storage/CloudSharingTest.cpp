/*
 * Follows a sound from the processor to the sharing request: the tree is stripped of private
 * details, frozen with a rendered preview into a draft folder, then played or published from that
 * folder. The first test calls prepareShareScope directly on a hand-built tree; the others send
 * commands through the CloudTest fixture and inspect the files and the logged request. Drafts are
 * found on disk by the id in the answer. The tests also cover an edit made during rendering,
 * missing rights confirmation and cancellation.
 */
#include "storage/CloudTestFixture.h"

#include "state/TestAudioFiles.h"
#include "storage/CloudFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace zunor::test
{
namespace
{
// The defaults double as the answer for a file that cannot be read as WAV: zero rate, zero frames
// and zero peak, which fail the callers' expectations instead of crashing.
struct PreviewFile
{
    double rate = 0;
    int bits = 0;
    int channels = 0;
    juce::int64 frames = 0;
    float peak = 0;
    bool metadata = false;
};

// Reads the whole file to measure its peak. The reader takes ownership of the released stream, and
// the true argument has the stream deleted as well when no reader can be made.
PreviewFile readPreview (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    PreviewFile read;

    if (reader == nullptr)
        return read;

    read.rate = reader->sampleRate;
    read.bits = static_cast<int> (reader->bitsPerSample);
    read.channels = static_cast<int> (reader->numChannels);
    read.frames = reader->lengthInSamples;
    read.metadata = reader->metadataValues.size() > 0;
    juce::AudioBuffer<float> audio (2, static_cast<int> (read.frames));
    reader->read (&audio, 0, (int) read.frames, 0, true, true);
    // The louder of the two channels counts, so a limit on the peak holds for both.
    read.peak = juce::jmax (audio.getMagnitude (0, 0, (int) read.frames), audio.getMagnitude (1, 0, (int) read.frames));
    return read;
}

// Gives every source audio, an asset id and a home path whatever its factory value, so the test
// can tell what prepareShareScope removes from what was never there.
juce::ValueTree sourceNode (int id, int factory, const juce::String& name)
{
    juce::ValueTree source ("SOURCE");
    source.setProperty ("id", id, nullptr);
    source.setProperty ("factory", factory, nullptr);
    source.setProperty ("sourceName", name, nullptr);
    source.setProperty ("sourceAudio", juce::MemoryBlock (16, true), nullptr);
    source.setProperty ("protectedAssetId", "texture-" + juce::String (id), nullptr);
    source.setProperty ("provenanceJson", "{\"import_file_path\":\"/home/ada/" + name + "\"}", nullptr);
    source.setProperty ("sourceProvenance", "imported", nullptr);
    return source;
}

// An empty sourceRef leaves the property out altogether, which is not the same as referring to
// source 0: such a layer falls back to mainSourceRef.
juce::ValueTree layerNode (bool enabled, int engine, std::optional<int> sourceRef)
{
    juce::ValueTree layer ("LAYER");
    layer.setProperty ("enabled", enabled, nullptr);
    layer.setProperty ("engine", engine, nullptr);

    if (sourceRef.has_value())
        layer.setProperty ("sourceRef", *sourceRef, nullptr);

    return layer;
}

// Five layers select among five sources. Layer by layer the references in use come to 0, 3 and 4.
// Sources 0 and 3 have factory -1 and count as shared audio, giving 2; source 4 has factory -2 and
// counts as the one protected reference. Sources 1 and 2 are named just by a layer that needs none
// and by a disabled one.
TEST (CloudShareScope, KeepsOnlyUsedSourcesAndNothingThatPointsHome)
{
    juce::ValueTree scope ("ZUNORIUM_PRESET");
    scope.setProperty ("presetName", "My night", nullptr);
    scope.setProperty ("presetKey", "user:My night.zunor", nullptr);
    scope.setProperty ("libraryTags", "mine", nullptr);
    scope.setProperty ("mainSourceRef", 3, nullptr);
    scope.appendChild (layerNode (true, 0, 0), nullptr);              // Spectral: source 0
    scope.appendChild (layerNode (true, 2, 1), nullptr);              // Air needs none: source 1 unused
    scope.appendChild (layerNode (false, 4, 2), nullptr);             // disabled: source 2 unused
    scope.appendChild (layerNode (true, 4, std::nullopt), nullptr);   // no reference: the main source 3
    scope.appendChild (layerNode (true, 1, 4), nullptr);              // Granular: source 4
    scope.appendChild (sourceNode (0, -1, "first take.wav"), nullptr);
    scope.appendChild (sourceNode (1, -1, "air only.wav"), nullptr);
    scope.appendChild (sourceNode (2, -2, "disabled texture"), nullptr);
    scope.appendChild (sourceNode (3, -1, "main take.wav"), nullptr);
    scope.appendChild (sourceNode (4, -2, "Glass"), nullptr);

    int shared = 0, protectedReferences = 0;
    cloud::prepareShareScope (scope, false, shared, protectedReferences);

    EXPECT_EQ (shared, 2);
    EXPECT_EQ (protectedReferences, 1);
    EXPECT_EQ (scope["presetName"].toString(), "Cloud snapshot");
    EXPECT_EQ (scope["libraryCategory"].toString(), "Cloud");
    // A missing property also reads as an empty string, so this accepts both clearing the key and
    // removing it.
    EXPECT_EQ (scope["presetKey"].toString(), "");
    EXPECT_EQ (scope["libraryTags"].toString(), "");

    // The layers are children 0 to 4, so source n is child 5 + n. This relies on unused sources
    // being blanked in place, not removed, which would shift the later ones.
    const auto source = [&] (int id) { return scope.getChild (5 + id); };
    EXPECT_EQ (source (0)["sourceName"].toString(), "Shared sample 1");
    // The number in the new name counts shared samples and is not the source id: source 3 is the
    // second one shared.
    EXPECT_EQ (source (3)["sourceName"].toString(), "Shared sample 2");
    EXPECT_EQ (source (0)["provenanceJson"].toString(), "{\"type\":\"user-shared-audio\",\"originalProvenanceRetainedLocally\":true}");
    EXPECT_TRUE (source (0).hasProperty ("sourceAudio"));

    for (const int unused : { 1, 2 })
    {
        EXPECT_EQ (source (unused)["sourceName"].toString(), "Unused source");
        EXPECT_EQ (static_cast<int> (source (unused)["factory"]), 0);
        EXPECT_FALSE (source (unused).hasProperty ("sourceAudio"));
        EXPECT_FALSE (source (unused).hasProperty ("protectedAssetId"));
        EXPECT_FALSE (source (unused).hasProperty ("provenanceJson"));
    }

    EXPECT_TRUE (static_cast<bool> (source (4)["cloudProtectedReference"]));
    // A texture travels as its id without its bytes; the receiving side has to look them up when
    // it hydrates the preset.
    EXPECT_FALSE (source (4).hasProperty ("sourceAudio"));
    EXPECT_EQ (source (4)["protectedAssetId"].toString(), "texture-4");

    // No source keeps where it came from on this machine.
    juce::MemoryOutputStream out;
    scope.writeToStream (out);
    EXPECT_FALSE (out.toString().contains ("/home/ada"));
    EXPECT_FALSE (out.toString().contains ("sourceProvenance"));
}

// Adds to the cloud fixture the way from a prepare answer to its folder on disk, and a way to
// change the render length and wait for the result.
class CloudSharingTest : public CloudTest
{
protected:
    // The draft's id is also its folder name. Call this with an answer that holds a draft, since a
    // missing id gives an empty name.
    juce::File draftFolder (const juce::var& answer) const
    {
        return cloudFolder().getChildFile ("drafts").getChildFile (answer["draft"]["id"].toString());
    }

    // The wait comes after the request, so on return the newest requested render, with the new
    // duration, has finished and prepare starts from a settled processor.
    void setDuration (double seconds) const
    {
        auto settings = processor->getRenderSettings();
        settings.duration = seconds;

        processor->setRenderSettings (settings);
        processor->requestRender (false);
        waitForRender();
    }
};

TEST_F (CloudSharingTest, PrepareFreezesTheSoundIntoAPrivateDraft)
{
    // An imported recording whose path must not travel with the share.
    const auto recording = scratch.getChildFile ("home").getChildFile ("Private Takes").getChildFile ("my take.wav");
    ASSERT_TRUE (recording.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (testaudio::writeAudioFile (recording, testaudio::tone (2, 48000, 0.99f), 48000.0, 24));
    ASSERT_TRUE (processor->importMainSource (recording).wasOk());

    // One length on each side of the 12 second preview limit, prepared from the same imported
    // recording.
    for (const auto seconds : { 8.0, 30.0 })
    {
        setDuration (seconds);
        const auto answer = run ("cloud.prepare");
        const auto draft = draftFolder (answer);
        const auto& record = answer["draft"];
        // A failed run returns a void value, whose object pointer is null; the assertion stops the
        // test before the loop below dereferences it.
        ASSERT_NE (record.getDynamicObject(), nullptr) << "no draft for " << seconds << " s";

        juce::StringArray keys;

        for (const auto& p : record.getDynamicObject()->getProperties())
            keys.add (p.name.toString());

        // Properties keep their insertion order, so this pins both the set of fields and their
        // sequence. Adding a field to the draft record means changing this line.
        EXPECT_EQ (keys.joinIntoString (","), "id,kind,sourceCount,protectedReferences,presetBytes,duration,revision,name,previewTruncated");
        EXPECT_TRUE (cloud::isCloudId (record["id"].toString()));
        EXPECT_EQ (record["kind"].toString(), "zunor");
        EXPECT_EQ (record["revision"].toString(), juce::String (processor->getStateRevision()));
        // 8 seconds expects false and 30 seconds expects true.
        EXPECT_EQ (static_cast<bool> (record["previewTruncated"]), seconds > 12.0);
        EXPECT_EQ (static_cast<juce::int64> (record["presetBytes"]), draft.getChildFile ("snapshot.zunor").getSize());

        // The preview is 48 kHz, 16-bit stereo without metadata. At that rate 12 seconds are 12 *
        // 48000 = 576000 frames. The 8 second sound has to give at least 384000 frames but stay
        // below the cut, which leaves room for a tail of less than 4 seconds.
        const auto preview = readPreview (draft.getChildFile ("preview.wav"));
        EXPECT_EQ (preview.rate, 48000.0);
        EXPECT_EQ (preview.bits, 16);
        EXPECT_EQ (preview.channels, 2);
        EXPECT_FALSE (preview.metadata);
        // The full render with its tail, cut to 12 seconds.
        if (seconds > 12.0)
            EXPECT_EQ (preview.frames, 576000);
        else
            EXPECT_TRUE (preview.frames >= static_cast<juce::int64> (seconds * 48000) && preview.frames < 576000) << preview.frames;
        // The extra 0.0001 allows for rounding to 16 bits, where one step is about 0.00003.
        EXPECT_LE (preview.peak, 0.95f + 1.0e-4f);
        EXPECT_GT (preview.peak, 0.0f);
        // The recorded duration is that of the preview file and not the requested render length:
        // the 30 second sound reports 576000 / 48000 = 12.
        EXPECT_DOUBLE_EQ (static_cast<double> (record["duration"]), static_cast<double> (preview.frames) / 48000.0);
        EXPECT_FALSE (draft.getChildFile ("full.wav").exists());

        const auto text = draft.getChildFile ("draft.json").loadFileAsString();
        EXPECT_TRUE (text.contains ("\r\n"));
        // With every CR LF pair taken out no line feed may remain, so the file does not mix line
        // endings.
        EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
        EXPECT_FALSE (text.startsWithChar (0xfeff));
        EXPECT_EQ (juce::JSON::parse (text)["id"], record["id"]);

        // The shared tree holds the recording, renamed, and nothing of its path.
        juce::MemoryBlock snapshot;
        ASSERT_TRUE (draft.getChildFile ("snapshot.zunor").loadFileAsData (snapshot));
        // Built with an explicit size because the serialised tree contains zero bytes; a string
        // made from the pointer alone would end at the first one and the searches would miss the
        // rest.
        const std::string bytes (static_cast<const char*> (snapshot.getData()), snapshot.getSize());
        EXPECT_EQ (bytes.find ("Private Takes"), std::string::npos);
        EXPECT_EQ (bytes.find ("my take"), std::string::npos);
        const auto tree = juce::ValueTree::readFromData (snapshot.getData(), snapshot.getSize());
        EXPECT_EQ (static_cast<int> (tree["cloudFormat"]), 1);
        EXPECT_EQ (tree["presetName"].toString(), "Cloud snapshot");
        EXPECT_EQ (static_cast<int> (record["sourceCount"]), 1);
    }
}

// The first half prepares a scene undisturbed and checks its draft. The second half starts another
// prepare on a thread and commits an edit while it runs, so it needs the first draft still in
// place when it counts folders and snapshots.
TEST_F (CloudSharingTest, AVedazarDraftAndAnEditDuringItsRender)
{
    auto scene = processor->snapshotShepardScene();
    scene.presetName = "Rising hall";
    scene.captureSeconds = 20.0;
    processor->commitShepardScene (scene);

    const auto answer = run ("cloud.prepare", {}, 1);
    const auto& record = answer["draft"];
    EXPECT_EQ (record["kind"].toString(), "shepard");
    EXPECT_EQ (record["name"].toString(), "Rising hall");
    // Stays false although the scene asks for 20 seconds, unlike the 30 second preset in the test
    // above, which is marked as truncated.
    EXPECT_FALSE (static_cast<bool> (record["previewTruncated"]));

    const auto preview = readPreview (draftFolder (answer).getChildFile ("preview.wav"));
    EXPECT_EQ (preview.frames, 576000); // a 20 s scene is rendered for 12 s, with its tail cut
    EXPECT_LE (preview.peak, 0.95f + 1.0e-4f);

    juce::MemoryBlock snapshot;
    ASSERT_TRUE (draftFolder (answer).getChildFile ("snapshot.zunor").loadFileAsData (snapshot));
    const auto tree = juce::ValueTree::readFromData (snapshot.getData(), snapshot.getSize());
    EXPECT_EQ (tree["workspace"].toString(), "shepard");
    ASSERT_EQ (tree.getNumChildren(), 1);
    EXPECT_EQ (tree.getChild (0).getType().toString(), "SHEPARD_SCENE");
    // The scene inside the snapshot gets the neutral name, while the draft record keeps "Rising
    // hall".
    EXPECT_EQ (tree.getChild (0)["presetName"].toString(), "Cloud snapshot");

    // An edit once the render runs: the draft is refused, its snapshot stays.
    std::optional<std::variant<juce::var, juce::String>> outcome;
    // The thread writes outcome through a reference, so it is read only after the join. Nothing
    // between here and the join may leave the test early, as destroying a joinable thread ends the
    // program.
    std::thread job ([&] { outcome = attempt ("cloud.prepare", {}, 1); });

    const auto drafts = cloudFolder().getChildFile ("drafts");
    // The folder count has to reach two because the first draft is still there. Progress alone
    // would not do: the same variable was used by the first prepare and may still hold its last
    // value.
    const auto rendering = [&]
    {
        const auto p = progress.load();
        return drafts.getNumberOfChildFiles (juce::File::findDirectories) == 2 && p != 0.02f && p != 0.15f;
    };

    // Bounded at 20000 sleeps of 200 microseconds, at least 4 seconds in all; after that the edit
    // is made whether or not the render was seen.
    for (int i = 0; i < 20000 && ! rendering(); ++i)
        std::this_thread::sleep_for (std::chrono::microseconds (200));

    scene.presetName = "Edited meanwhile";
    processor->commitShepardScene (scene);
    job.join();

    ASSERT_TRUE (outcome.has_value());
    // Checked first because std::get throws when the variant holds the other type.
    ASSERT_TRUE (std::holds_alternative<juce::String> (*outcome));
    EXPECT_EQ (std::get<juce::String> (*outcome), "The sound changed during preparation. Your local sound is kept; prepare again");

    int snapshots = 0;

    for (const auto& folder : drafts.findChildFiles (juce::File::findDirectories, false))
        snapshots += folder.getChildFile ("snapshot.zunor").existsAsFile() ? 1 : 0;

    // One snapshot belongs to the finished draft and one to the refused one.
    EXPECT_EQ (snapshots, 2);
}

// Moves from refusals to one successful publish on the same draft. The refusals come first so that
// the empty request log proves they were turned down locally, and the single logged request can
// then belong only to the final publish.
TEST_F (CloudSharingTest, DraftsArePlayedAndPublishedOnlyWhenComplete)
{
    waitForRender();
    const auto answer = run ("cloud.prepare");
    const auto draftId = answer["draft"]["id"].toString();

    EXPECT_EQ (run ("cloud.previewDraft", object ({ { "draftId", draftId } }))["playingId"].toString(), draftId);

    // A well-formed id with an existing but empty folder, so the refusal comes from the missing
    // draft files and not from the id.
    const auto missing = juce::Uuid().toDashedString();
    ASSERT_TRUE (cloudFolder().getChildFile ("drafts").getChildFile (missing).createDirectory().wasOk());
    EXPECT_EQ (failure ("cloud.previewDraft", object ({ { "draftId", missing } })), "Prepare a sharing preview first");
    // The confirmation is given as the text "true", not the boolean, and that does not count as
    // consent.
    EXPECT_EQ (failure ("cloud.publish", object ({ { "draftId", draftId }, { "rightsConfirmed", "true" } })),
               "Confirm you may share the preset and any embedded samples");

    // The fixture hands this flag to every command, so it has to be cleared again before the
    // publish that should succeed.
    cancel = true;
    EXPECT_EQ (failure ("cloud.publish", object ({ { "draftId", draftId }, { "rightsConfirmed", true } })),
               "Sharing cancelled before upload");
    cancel = false;
    EXPECT_TRUE (server->requests().empty());

    const auto published = run ("cloud.publish", object ({ { "draftId", draftId }, { "rightsConfirmed", true },
                                                           { "name", "Night" }, { "tags", juce::Array<juce::var> { "dark" } },
                                                           { "termsVersion", 3 } }));
    EXPECT_TRUE (cloud::isCloudId (published["item"]["id"].toString()));

    const auto logged = server->requests();
    // An assertion, since the next line indexes the first entry.
    ASSERT_EQ (logged.size(), 1u);
    const auto body = juce::JSON::parse (logged[0].body.toString());
    juce::StringArray keys;

    for (const auto& p : body.getDynamicObject()->getProperties())
        keys.add (p.name.toString());

    // The payload named no artist fields, yet both appear in the body. Name and tags come from the
    // caller; kind, sourceCount, preset and preview describe the prepared draft.
    EXPECT_EQ (keys.joinIntoString (","), "name,tags,artistName,showArtist,rightsConfirmed,termsVersion,requestId,kind,sourceCount,preset,preview");
    EXPECT_TRUE (body["artistName"].isVoid()); // absent: sent as null
    // The draft's id serves as the request id, which ties the upload to the folder compared below.
    EXPECT_EQ (body["requestId"].toString(), draftId);

    const auto draft = cloudFolder().getChildFile ("drafts").getChildFile (draftId);

    for (const auto& [key, file] : { std::pair { "preset", "snapshot.zunor" }, std::pair { "preview", "preview.wav" } })
    {
        const auto text = body[key].toString();
        juce::MemoryBlock expected, decoded;
        ASSERT_TRUE (draft.getChildFile (file).loadFileAsData (expected));
        juce::MemoryOutputStream out (decoded, false);
        ASSERT_TRUE (juce::Base64::convertFromBase64 (out, text));
        // The stream may have grown the block beyond what was written. Flushing trims it to the
        // real size; without that the comparison could fail on spare bytes at the end.
        out.flush();
        EXPECT_EQ (decoded, expected) << key;
        // Padding fills the last group of four: 16 bytes, for instance, become 24 characters
        // ending in two equals signs.
        EXPECT_EQ (text.length() % 4, 0) << key; // padded
        EXPECT_FALSE (text.containsAnyOf ("-_")) << key; // the standard alphabet
    }
}
} // namespace
} // namespace zunor::test
