/*
 * Follows a preset through the cloud and back: the current sound is published to a loopback
 * server, then listed, previewed, downloaded and loaded, or the server is made to offer altered
 * files. A download passes through a cache folder and ends as a library file plus a record of its
 * name and hash. The tests look at these places separately, because a refused download may still
 * leave its bytes in the cache. A load has a further condition: the sound must not change while it
 * runs.
 */
#include "storage/CloudTestFixture.h"

#include "storage/CloudFiles.h"
#include "storage/PresetLibrary.h"

namespace zunor::test
{
namespace
{
// The binary form that ValueTree::readFromData reads back, so a tree changed by a test is still
// well formed.
juce::MemoryBlock treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

juce::String base64Of (const juce::MemoryBlock& bytes)
{
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// Matching the end of the path keeps two kinds of request apart: a path ending in the id asks for
// metadata, and one that continues with /preview is not counted with it.
int requestsTo (const LoopbackServer& server, const juce::String& suffix)
{
    int n = 0;

    for (const auto& r : server.requests())
        n += r.path.endsWith (suffix) ? 1 : 0;

    return n;
}

class CloudDownloadsTest : public CloudTest
{
protected:
    // A shared preset made by this processor: prepared and published.
    juce::String publishCurrentSound (const juce::String& name)
    {
        // The render has to finish before the draft is prepared. Publishing then refers to that
        // draft by its id.
        waitForRender();
        const auto draftId = run ("cloud.prepare")["draft"]["id"].toString();
        return run ("cloud.publish", object ({ { "draftId", draftId }, { "rightsConfirmed", true }, { "name", name },
                                               { "tags", juce::Array<juce::var> { "dark", "rise" } } }))["item"]["id"]
            .toString();
    }

    // The snapshot the last publication uploaded.
    juce::MemoryBlock lastPublishedSnapshot() const
    {
        juce::MemoryBlock bytes;

        for (const auto& r : server->requests())
        {
            if (r.method == "POST" && r.path == "/v1/presets")
            {
                // Starts at the beginning of the block instead of appending, so a later
                // publication replaces an earlier one. The block gets its final size when the
                // stream goes out of scope. Without any publication the result stays empty, which
                // the caller has to check.
                juce::MemoryOutputStream out (bytes, false);
                juce::Base64::convertFromBase64 (out, juce::JSON::parse (r.body.toString())["preset"].toString());
            }
        }

        return bytes;
    }
};

TEST_F (CloudDownloadsTest, APublishedSoundComesBackThroughTheLibrary)
{
    const auto id = publishCurrentSound ("Night / Rise");
    ASSERT_TRUE (cloud::isCloudId (id));

    const auto listed = run ("cloud.list");
    ASSERT_EQ (listed["catalog"]["items"].size(), 1);
    EXPECT_EQ (listed["catalog"]["items"][0]["id"].toString(), id);
    EXPECT_FALSE (static_cast<bool> (listed["catalog"]["items"][0]["savedLocally"]));

    // A second preview asks only for the metadata and plays the cache.
    EXPECT_EQ (run ("cloud.preview", object ({ { "id", id } }))["playingId"].toString(), id);
    EXPECT_EQ (run ("cloud.preview", object ({ { "id", id } }))["playingId"].toString(), id);
    EXPECT_EQ (requestsTo (*server, "/preview"), 1);
    EXPECT_EQ (requestsTo (*server, "/v1/presets/" + id), 2);

    const auto downloaded = run ("cloud.download", object ({ { "id", id } }));
    // The published name contains a slash and becomes part of a file name, so the expected name
    // goes through the same cleaning step.
    const auto name = sanitisePresetName ("Night / Rise");
    EXPECT_TRUE (static_cast<bool> (downloaded["downloaded"]));
    EXPECT_FALSE (static_cast<bool> (downloaded["loaded"]));
    EXPECT_EQ (downloaded["name"].toString(), name);
    EXPECT_EQ (static_cast<int> (downloaded["workspace"]), 0);

    // The first eight characters of the id are part of the name, which keeps presets with equal
    // titles but different ids apart.
    const auto local = zunorLibrary().getChildFile ("Cloud - " + name + " - " + id.substring (0, 8) + ".zunor");
    ASSERT_TRUE (local.existsAsFile());
    const auto record = juce::JSON::parse (cloudFolder().getChildFile ("downloads").getChildFile (id + ".json"));
    EXPECT_EQ (record["fileName"].toString(), local.getFileName());
    // The recorded hash is that of the library file as it lies on disk. A later edit is recognised
    // by comparing the two.
    EXPECT_EQ (record["localSha256"].toString(), sha256Hex ([&] { juce::MemoryBlock b; local.loadFileAsData (b); return b; }()));
    EXPECT_EQ (record["id"].toString(), id);

    juce::MemoryBlock saved;
    ASSERT_TRUE (local.loadFileAsData (saved));
    const auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    EXPECT_EQ (tree["presetName"].toString(), name);
    EXPECT_EQ (tree["libraryCategory"].toString(), "Cloud");
    // Tags are stored as one string, separated by line breaks.
    EXPECT_EQ (tree["libraryTags"].toString(), "dark\nrise");
    EXPECT_TRUE (static_cast<bool> (run ("cloud.list")["catalog"]["items"][0]["savedLocally"]));

    // Again: the same file and record, and no processor is made to check it
    // (its validation copy could not even be written now).
    ASSERT_TRUE (cloudFolder().getChildFile ("cache").getChildFile (id + "-validate.zunor").createDirectory().wasOk());
    const auto again = run ("cloud.download", object ({ { "id", id } }));
    EXPECT_EQ (again["name"].toString(), name);
    juce::MemoryBlock savedAgain;
    ASSERT_TRUE (local.loadFileAsData (savedAgain));
    EXPECT_EQ (savedAgain, saved);

    // The directory that blocks the validation copy is still there, so this load has to manage
    // without one as well.
    const auto loaded = run ("cloud.load", object ({ { "id", id } }));
    EXPECT_TRUE (static_cast<bool> (loaded["loaded"]));
    EXPECT_EQ (processor->getPresetInfo().name, name);

    // Edited by the user: a different file now holds the name.
    ASSERT_TRUE (local.appendText ("edit"));
    // The hash no longer matches the record, so the download is refused and the user's edit is not
    // overwritten.
    EXPECT_EQ (failure ("cloud.download", object ({ { "id", id } })),
               "A different local file uses this Cloud name. Rename it before downloading");
}

TEST_F (CloudDownloadsTest, AnEditDuringALoadKeepsTheSoundAndTheSavedFile)
{
    const auto id = publishCurrentSound ("Edited while loading");
    const auto before = processor->getPresetInfo().name;

    std::optional<juce::String> outcome;
    // The load runs on a second thread so that this one can edit the sound halfway through. The
    // outcome is read only after join, so the two threads never touch it at once.
    std::thread job ([&] { outcome = failure ("cloud.load", object ({ { "id", id } })); });

    // Once the preset is being checked in a processor of its own, the user edits.
    const auto validation = cloudFolder().getChildFile ("cache").getChildFile (id + "-validate.zunor");

    // Polls for at least four seconds (20,000 times 200 microseconds). Should the file never
    // appear, the loop still ends, and the check of the outcome shows what happened.
    for (int i = 0; i < 20000 && ! validation.existsAsFile(); ++i)
        std::this_thread::sleep_for (std::chrono::microseconds (200));

    auto scene = processor->snapshotShepardScene();
    // This renames the scene and leaves getPresetInfo().name as it was. That name can therefore
    // show below whether the downloaded preset replaced the sound.
    scene.presetName = "Edited";
    processor->commitShepardScene (scene);
    job.join();

    EXPECT_EQ (outcome.value_or (""), "Your sound changed while downloading. The file is saved locally; click Load again when ready");
    EXPECT_EQ (processor->getPresetInfo().name, before);
    // Only the load is refused. The download is complete and recorded, and the validation copy is
    // removed on this path too.
    EXPECT_TRUE (cloudFolder().getChildFile ("downloads").getChildFile (id + ".json").existsAsFile());
    EXPECT_FALSE (validation.exists());

    // Asked again, it loads.
    EXPECT_TRUE (static_cast<bool> (run ("cloud.load", object ({ { "id", id } }))["loaded"]));
}

TEST_F (CloudDownloadsTest, ServedFilesAreCheckedBeforeAnythingIsKept)
{
    const auto id = publishCurrentSound ("Checked");
    const auto snapshot = lastPublishedSnapshot();
    // An empty snapshot would make the altered files below meaningless, so the test stops here.
    ASSERT_GT (snapshot.getSize(), 0u);

    const auto cachedPreset = [&] (const juce::String& presetId)
    {
        return cloudFolder().getChildFile ("cache").getChildFile (presetId + ".cloudpreset");
    };

    auto tree = juce::ValueTree::readFromData (snapshot.getData(), snapshot.getSize());

    const auto treeWith = [&] (const std::function<void (juce::ValueTree&)>& change)
    {
        // A ValueTree is a handle to shared data. Without createCopy a change made for one case
        // would carry over into the next.
        auto copy = tree.createCopy();
        change (copy);
        return treeBytes (copy);
    };

    struct Case
    {
        const char* what;
        juce::var fields;
        const char* failure;
        bool cached;
    };

    const auto wrongBytes = treeWith ([] (auto& t) { t.setProperty ("presetName", "tampered", nullptr); });
    // The first two rows fail at the checksum, so nothing is cached. In the other three the bytes
    // match their checksum and are cached, and the refusal comes later, from the content: a kind
    // that disagrees, a schema of 34, or bytes that are no tree.
    const Case cases[] {
        { "served bytes differ", object ({ { "kind", "zunor" }, { "preset", base64Of (snapshot) }, { "servePreset", base64Of (wrongBytes) } }),
          "Cloud download failed its checksum check", false },
        { "checksum in upper case", object ({ { "kind", "zunor" }, { "preset", base64Of (snapshot) },
                                              { "presetSha256", sha256Hex (snapshot).toUpperCase() } }),
          "Cloud file checksum is missing", false },
        { "kind says Vedazar", object ({ { "kind", "shepard" }, { "preset", base64Of (snapshot) } }),
          "Cloud preset type does not match its metadata", true },
        { "schema 34", object ({ { "kind", "zunor" }, { "preset", base64Of (treeWith ([] (auto& t) { t.setProperty ("schema", 34, nullptr); })) } }),
          "This Cloud preset needs a newer compatible Zunorium", true },
        { "not a tree", object ({ { "kind", "zunor" }, { "preset", base64Of (juce::MemoryBlock ("ZUNORIUM", 8)) } }),
          "This Cloud preset needs a newer compatible Zunorium", true },
    };

    for (const auto& c : cases)
    {
        // Each case gets a preset of its own, so its cache file and record cannot be left over
        // from another case.
        const auto other = server->addCloudPreset (c.fields);
        EXPECT_EQ (failure ("cloud.download", object ({ { "id", other } })), c.failure) << c.what;
        EXPECT_EQ (cachedPreset (other).existsAsFile(), c.cached) << c.what;
        EXPECT_FALSE (cloudFolder().getChildFile ("downloads").getChildFile (other + ".json").exists()) << c.what;
    }

    // A cached file that no longer matches is fetched again; an empty one is refused.
    ASSERT_TRUE (static_cast<bool> (run ("cloud.download", object ({ { "id", id } }))["downloaded"]));
    ASSERT_TRUE (cachedPreset (id).replaceWithText ("stale"));
    ASSERT_TRUE (static_cast<bool> (run ("cloud.download", object ({ { "id", id } }))["downloaded"]));
    // The cache keeps the bytes as published, so after the second fetch its hash equals that of
    // the snapshot.
    EXPECT_EQ (sha256Hex ([&] { juce::MemoryBlock b; cachedPreset (id).loadFileAsData (b); return b; }()), sha256Hex (snapshot));
    ASSERT_TRUE (cachedPreset (id).replaceWithText (""));
    // The record and library file of the earlier download still exist at this point, and the empty
    // cache file is enough to make the command fail.
    EXPECT_EQ (failure ("cloud.download", object ({ { "id", id } })), "Cloud file is unavailable or too large");

    EXPECT_EQ (failure ("cloud.download", object ({ { "id", "not an id" } })), "Invalid Cloud preset ID");
}
} // namespace
} // namespace zunor::test
