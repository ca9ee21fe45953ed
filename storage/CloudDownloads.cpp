/*
 * Brings a shared preset into the local library and, when asked, opens it in the running
 * processor. The cached file is parsed, hydrated, labelled with the metadata's name, tags and
 * terms, and serialised again, so the local file differs from the cached one and has a digest of
 * its own. That digest goes into a record under "downloads", by which a later download recognises
 * the file. A new file reaches the library after a separate processor has opened a copy of it; the
 * running sound is touched last.
 */
#include "storage/CloudClient.h"

#include "processor/ZunorAudioProcessor.h"
#include "standalone/ValueTreeStreamCheck.h"
#include "storage/CloudFiles.h"
#include "processor/takes/TakeBuilderDelivery.h"
#include "storage/PresetLibrary.h"

#include <juce_cryptography/juce_cryptography.h>

#include <stdexcept>

// Downloads: a preset's files fetched into the cache against the service's
// checksum, and "cloud.download" / "cloud.load", which hydrate a preset,
// prove it opens in a processor of its own and keep it in the local library.
namespace zunor::cloud
{
namespace
{
// 3 MiB, and 10 MiB below: the most request accepts for each kind. Both lie under the 14 MiB
// readCloudFile allows, so neither can outgrow the cache's reader.
constexpr std::size_t previewLimit = 3145728;
constexpr std::size_t presetLimit = 10485760;
// 160 MiB, the same bound as fileMatchesSha256 has: a larger local file could not be recognised by
// a later download.
constexpr std::size_t hydratedLimit = 167772160;
constexpr int nameLimit = 80;

juce::String sha256Hex (const juce::MemoryBlock& bytes)
{
    return juce::SHA256 (bytes).toHexString();
}

const char* const libraryUnavailable = "The preset library is unavailable. Reconnect its drive or choose a local folder.";

[[noreturn]] void fail (const juce::String& sentence)
{
    throw std::runtime_error (sentence.toStdString());
}

// Digests are compared as exact text and JUCE writes them in lower case, so an upper-case checksum
// is refused here instead of failing later as a mismatch.
bool isLowerHexDigest (const juce::String& text)
{
    return text.length() == 64 && text.containsOnly ("0123456789abcdef");
}

// The bytes as a tree when they pass the bounded stream check to their
// last byte; an invalid tree otherwise.
juce::ValueTree checkedTree (const juce::MemoryBlock& bytes)
{
    ValueTreeStreamCheck check;
    check.data = static_cast<const std::uint8_t*> (bytes.getData());
    check.size = bytes.getSize();

    // readFromData ignores bytes after the root node, so the position must equal the size: a root
    // ending at byte 90 of 100 is refused.
    if (bytes.isEmpty() || ! check.checkNode (0) || check.position != check.size)
        return {};

    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

// Serves both the validator and the running processor, so the trial opening takes the same route
// as the real one.
juce::Result openIn (ZunorAudioProcessor& processor, const juce::File& file, bool isShepard)
{
    return isShepard ? processor.openShepardPresetFile (file) : processor.openPresetFile (file, false, 0);
}

void writeDownloadRecord (const juce::File& record, const juce::String& fileName, const juce::String& hash,
                          const juce::String& id)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("fileName", fileName);
    object->setProperty ("localSha256", hash);
    object->setProperty ("id", id);
    const auto text = juce::JSON::toString (juce::var (object), false);
    writeCloudFile (record, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), true);
}
} // namespace

juce::File Client::fetchMedia (const juce::String& id, bool isPreview, juce::var& metadata) const
{
    // Asked for on every call, so a cached file saves the transfer but still needs the service. A
    // preset changed under the same id shows a new checksum and is fetched again.
    metadata = requestJson ("GET", "/v1/presets/" + id, juce::var());
    const auto expected = metadata[isPreview ? "previewSha256" : "presetSha256"].toString();

    if (! isLowerHexDigest (expected))
        fail ("Cloud file checksum is missing");

    const auto cached = folder.getChildFile ("cache").getChildFile (id + (isPreview ? ".wav" : ".cloudpreset"));

    if (cached.exists() && sha256Hex (readCloudFile (cached)) == expected)
        return cached;

    const auto bytes = request ("GET", "/v1/presets/" + id + (isPreview ? "/preview" : "/preset"), juce::var(),
                                isPreview ? previewLimit : presetLimit);

    // Compared before the write, so a damaged transfer leaves the previous cache file in place.
    if (sha256Hex (bytes) != expected)
        fail ("Cloud download failed its checksum check");

    writeCloudFile (cached, bytes, true);
    return cached;
}

juce::var Client::download (const juce::var& payload, bool load, const juce::File& zunorLibrary,
                            const juce::File& shepardLibrary, const std::atomic<bool>& cancel) const
{
    const auto id = checkedPresetId (payload["id"]);
    // Taken before the network work, so that a change of the sound at any later point shows in the
    // comparison before loading.
    const auto revision = processor.getStateRevision();

    juce::var metadata;
    const auto cached = fetchMedia (id, false, metadata);

    if (cancel.load())
        fail ("Cloud action cancelled; current sound kept");

    auto tree = checkedTree (readCloudFile (cached));
    tree.setProperty ("cloudTermsVersion", metadata["termsVersion"], nullptr);
    tree.setProperty ("cloudUsageTerms", metadata["usageTerms"], nullptr);

    // Bytes that checkedTree refused arrive as an invalid tree, which has no type and fails here.
    if (const auto hydrated = hydrate (tree); hydrated.failed())
        fail (hydrated.getErrorMessage());

    const auto isShepard = metadata["kind"].toString() == "shepard";

    // The kind selects both the library and the opening method, so metadata saying "zunor" over a
    // "shepard" tree ends the download.
    if (isShepard != (tree["workspace"].toString() == "shepard"))
        fail ("Cloud preset type does not match its metadata");

    const auto name = sanitisePresetName (metadata["name"].toString()).substring (0, nameLimit);
    // A ValueTree is a handle to shared data: what is set on scope below is also in the tree that
    // gets written.
    auto scope = isShepard ? tree.getChildWithName ("SHEPARD_SCENE") : tree;
    juce::StringArray tags;

    if (auto* list = metadata["tags"].getArray())
        for (const auto& tag : *list)
            tags.add (tag.toString());

    scope.setProperty ("presetName", name, nullptr);
    scope.setProperty ("libraryCategory", "Cloud", nullptr);
    scope.setProperty ("libraryTags", tags.joinIntoString ("\n"), nullptr);

    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto bytes = out.getMemoryBlock();

    const auto library = isShepard ? shepardLibrary : zunorLibrary;

    if (library == juce::File() || ! library.isDirectory() || ! library.hasReadAccess())
        fail (libraryUnavailable);

    // "Glass" with an id starting 1a2b3c4d becomes "Cloud - Glass - 1a2b3c4d.zunor". The id's part
    // keeps presets of the same name apart.
    const auto local = library.getChildFile ("Cloud - " + name + " - " + id.substring (0, 8) + ".zunor");

    if (bytes.getSize() > hydratedLimit)
        fail ("The hydrated preset is too large for the local library");

    auto hash = sha256Hex (bytes);
    const auto recordFile = folder.getChildFile ("downloads").getChildFile (id + ".json");

    if (local.exists())
    {
        const auto record = readSmallJsonFile (recordFile);
        // A match with the record proves the file unaltered since it was saved, even if new tags
        // or terms at the service now give different bytes.
        const auto recorded = record["id"].toString() == id && record["fileName"].toString() == local.getFileName()
                           && fileMatchesSha256 (local, record["localSha256"].toString());

        // A file kept from an earlier download stays as it is.
        if (! recorded && ! fileMatchesSha256 (local, hash))
            fail ("A different local file uses this Cloud name. Rename it before downloading");

        // The record must carry the digest of the file that is kept, which may not be that of the
        // bytes just built.
        hash = sha256OfFile (local);
    }
    else
    {
        const auto validation = folder.getChildFile ("cache").getChildFile (id + "-validate.zunor");
        // Set up before the write, so the copy is deleted whichever of the steps below throws.
        const juce::ScopeGuard removeValidation { [&] { validation.deleteFile(); } };
        writeCloudFile (validation, bytes, true);

        {
            // A processor of its own proves the preset opens without touching
            // the running sound; it lives and dies on this thread.
            ZunorAudioProcessor validator (ZunorAudioProcessor::WithoutUpdateService {});

            if (const auto opened = openIn (validator, validation, isShepard); opened.failed())
                fail (opened.getErrorMessage());
        }

        // The last point at which a cancel has an effect; from here the file is saved and, if
        // asked for, loaded.
        if (cancel.load())
            fail ("Download cancelled; current sound kept");

        // Without createFolder: a library whose drive has gone since the check above gives an
        // error, not a new folder.
        writeCloudFile (local, bytes, false);
    }

    // Written after the file, so it does not describe a save that failed.
    writeDownloadRecord (recordFile, local.getFileName(), hash, id);

    if (load)
    {
        // With revision 41 at the start and 42 now, loading would discard the user's edit. The
        // saved file stays, and the next attempt finds it through its record.
        if (processor.getStateRevision() != revision)
            fail ("Your sound changed while downloading. The file is saved locally; click Load again when ready");

        if (const auto opened = openIn (processor, local, isShepard); opened.failed())
            fail (opened.getErrorMessage());
    }

    auto* result = new juce::DynamicObject();
    result->setProperty ("downloaded", true);
    result->setProperty ("id", id);
    result->setProperty ("loaded", load);
    result->setProperty ("name", name);
    result->setProperty ("workspace", isShepard ? 1 : 0);
    return juce::var (result);
}
} // namespace zunor::cloud
