/*
 * Writes arbitrary bytes as the storage locations file and checks the manager built from it. The
 * outcome is all or nothing: a load error with both default roots, or two roots that pass the
 * rules on path, identity and separation. The home lasts for the whole process, but each input
 * gets a new manager, since the file is read during construction. The seeds are well-formed JSON,
 * some with locations that break those rules.
 */
#include "storage/StorageManager.h"

#include "StorageTestHome.h"
#include "settings/JsonWriter.h"
#include "support/FuzzTarget.h"

// Any bytes as the storage locations file. A manager that reads it either
// takes two absolute, separate, allowed roots with valid identities, or keeps
// its defaults and records one of the reader's sentences.
namespace zunor::fuzz
{
namespace
{
struct DataFolder
{
    // The locations file is written directly by the fuzz target, so the data folder is created up
    // front.
    DataFolder() { home.data.createDirectory(); }

    storagetest::TemporaryHome home;
};

const storagetest::TemporaryHome& home()
{
    static const DataFolder instance;
    return instance.home;
}

// The comparison is exact, so a new or reworded refusal in the reader has to be added here, or
// valid refusals will fail the check.
bool isReaderSentence (const juce::String& message)
{
    static const juce::StringArray sentences {
        "Storage metadata is missing, oversized or is not a regular file.",
        "Storage metadata is damaged; choose the location again.",
        "Storage settings are damaged or use an unsupported version.",
        "A saved storage location is damaged. Original folders were not changed.",
        "Content and cache locations must remain separate.",
        "Choose a dedicated, unlinked Zunorium storage folder.",
        "Storage content cannot contain the application settings file.",
        "That folder overlaps protected presets, sessions, exports or installed application resources.",
    };

    return sentences.contains (message);
}

juce::var locations (const juce::String& content, const juce::String& cache, const juce::String& identity, bool enabled)
{
    const auto root = [] (const juce::String& path, const juce::String& id, bool configured) {
        return storagetest::jsonObject ({ { "root", path }, { "identity", id }, { "configured", configured } });
    };

    // The suffix gives the two roots different identities, for example "a" and "a-c". One root is
    // marked configured and the other not, so both states occur in a seed.
    return storagetest::jsonObject ({ { "schema", 1 }, { "cacheEnabled", enabled },
                                      { "roots", juce::Array<juce::var> { root (content, identity, false), root (cache, identity + "-c", true) } } });
}
} // namespace

std::vector<Input> seedInputs()
{
    const auto data = home().data;
    // In order: the default folders, two separate folders elsewhere, a cache nested inside the
    // content folder with an upper-case identity, and a Presets folder paired with a relative
    // path.
    return {
        bytesOf (writeJsonLine (locations (data.getChildFile ("Optional Content").getFullPathName(),
                                           data.getChildFile ("Render Cache").getFullPathName(), "0123456789abcdef0123456789abcdef", false))),
        bytesOf (writeJsonLine (locations ("/mnt/drive/Zunorium Optional Content", "/mnt/drive/Zunorium Render Cache2", "a", true))),
        bytesOf (writeJsonLine (locations ("/mnt/drive/c", "/mnt/drive/c/d", "B", true))),
        bytesOf (writeJsonLine (locations (data.getChildFile ("Presets").getFullPathName(), "relative", "x", false))),
    };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor::fuzz;
    using zunor::StorageManager;
    const auto& folders = home();

    // An empty input leaves no file: the defaults with no error.
    ZUNOR_FUZZ_EXPECT (folders.locationsFile.replaceWithData (data, size) || size == 0);

    const StorageManager manager ({});
    const auto& content = manager.root (StorageManager::optionalContent);
    const auto& cache = manager.root (StorageManager::renderCache);

    if (manager.getLoadError().isNotEmpty())
    {
        ZUNOR_FUZZ_EXPECT (isReaderSentence (manager.getLoadError()));
        // Both roots must fall back even if only one entry was bad; a half-applied file is not
        // allowed.
        ZUNOR_FUZZ_EXPECT (content.root == folders.data.getChildFile ("Optional Content") && ! content.configured);
        ZUNOR_FUZZ_EXPECT (cache.root == folders.data.getChildFile ("Render Cache") && ! cache.configured);
        ZUNOR_FUZZ_EXPECT (! manager.isCacheEnabled());
        // Asking for nothing still fails, with the load error itself, so a damaged file blocks
        // storage work instead of silently using the defaults.
        ZUNOR_FUZZ_EXPECT (manager.preflight (StorageManager::renderCache, 0, 0).getErrorMessage() == manager.getLoadError());
        return 0;
    }

    // An empty input also arrives here, so the default roots must meet the same rules and carry
    // valid identities.
    for (const auto* root : { &content, &cache })
    {
        ZUNOR_FUZZ_EXPECT (root->root.getFullPathName().startsWithChar ('/'));
        ZUNOR_FUZZ_EXPECT (root->identity.isNotEmpty() && root->identity.length() <= 80);
        ZUNOR_FUZZ_EXPECT (root->identity.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-"));
        ZUNOR_FUZZ_EXPECT (manager.checkFolderAllowed (root->root).wasOk());
    }

    // Neither root may contain the other; /mnt/drive/c and /mnt/drive/c/d would overlap.
    ZUNOR_FUZZ_EXPECT (! zunor::pathsOverlap (content.root, cache.root));
    return 0;
}
