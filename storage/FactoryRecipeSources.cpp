/*
 * Turns the source entry of one layer slot into a palette number, a file, provenance text and, for
 * a designed texture, its bytes. readFactorySlotSource first decides from the layer whether a
 * source is required or forbidden, then picks one of three readers by the entry's "type". The two
 * file readers restrict the id before building a path from it, read within a size range and
 * compare the SHA-256 with the recipe's. The generated reader opens no file and checks the entry
 * alone. Refusals are thrown as InvalidRecipe.
 */
#include "storage/FactoryRecipeSources.h"

#include "records/MediaDigests.h"
#include "storage/FactoryRecipeFiles.h"
#include "storage/FactoryRecipeJson.h"

#include <juce_cryptography/juce_cryptography.h>

namespace zunor
{
namespace
{
// The position in this list is the palette number: "Alloy" gives 0 and "Prism" gives 11. Moving or
// inserting a name would change the sound family a stored number stands for.
const char* const families[] = { "Alloy", "Breath", "Circuit", "Glass",    "Ember",    "Undertow",
                                 "Helix", "Reactor", "Choir",  "Bowed",    "Fracture", "Prism" };

constexpr juce::int64 textureMinimumBytes = 65;     // more than 64
constexpr juce::int64 textureMaximumBytes = 8388607; // fewer than 8,388,608
constexpr juce::int64 wavMinimumBytes = 45;
constexpr juce::int64 wavMaximumBytes = 16777216;
// The largest 32-bit unsigned value, so a seed within this limit survives the cast in
// readGenerated unchanged.
constexpr std::uint32_t largestSeed = 4294967295u;

// The id becomes part of a file name. With no dot or slash among the permitted characters, "../x"
// is refused and id + ".wav" stays a direct child of its folder.
bool isSafeId (const juce::String& id)
{
    return id.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-");
}

bool isOscillator (const LayerSettings& layer)
{
    return layer.engine == 3 || layer.engine == 5;
}

juce::String sha256Of (const juce::MemoryBlock& bytes)
{
    return juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString();
}

// For a pack at /a/b/c this gives /a/b/DesignedTextures when that is a directory, otherwise
// /a/designed-textures. The second path is returned without a look at the disk, so the caller has
// to check the result.
juce::File textureBank (const juce::File& packRoot)
{
    const auto beside = packRoot.getSiblingFile ("DesignedTextures");

    if (beside.isDirectory())
        return beside;

    return packRoot.getParentDirectory().getParentDirectory().getChildFile ("designed-textures");
}

FactorySlotSource readProtected (const juce::var& source, const juce::File& packRoot)
{
    const auto id = readFactoryText (source, "id", 80);

    if (! isSafeId (id))
        throw InvalidRecipe ("Invalid texture identifier.");

    const auto sha256 = readFactoryText (source, "sha256", 64);
    const auto bank = textureBank (packRoot);

    if (! isUnlinkedDirectory (bank))
        throw InvalidRecipe ("The designed texture bank is missing.");

    const auto file = bank.getChildFile (id + ".vqtx");
    // Shared ownership lets the returned source hold the very block that was hashed instead of a
    // copy.
    auto bytes = std::make_shared<juce::MemoryBlock>();

    if (readUnlinkedFile (file, textureMinimumBytes, textureMaximumBytes, *bytes) != FactoryFileRead::ok)
        throw InvalidRecipe ("A designed texture failed its integrity check.");

    const auto digest = sha256Of (*bytes);

    // The comparison is case-sensitive and the computed digest is in lower case, so a recipe that
    // spells its digest in capitals is refused.
    if (digest != sha256)
        throw InvalidRecipe ("A designed texture failed its integrity check.");

    // The checked bytes are the ones the sound then holds: the file is not
    // read again, and its media digest is this one.
    keepMediaDigest (bytes, digest);

    // Held from the start: reading the name may throw.
    const juce::DynamicObject::Ptr provenance (new juce::DynamicObject());
    provenance->setProperty ("name", readFactoryText (source, "name", 128));
    provenance->setProperty ("assetId", id);
    return { factorySlotProtected, file, juce::JSON::toString (juce::var (provenance.get()), true), std::move (bytes) };
}

// Translates the reader's own exception, so provenance without a usable audio digest gives the
// same message as provenance with a different one.
juce::String readProvenanceSha256 (const juce::var& provenance)
{
    try
    {
        return readFactoryText (requireFactoryProperty (provenance, "audio"), "sha256", 64);
    }
    catch (const InvalidRecipe&)
    {
        throw InvalidRecipe ("Bundled source provenance does not match its audio.");
    }
}

FactorySlotSource readBundled (const juce::var& source, const juce::File& packRoot)
{
    const auto id = readFactoryText (source, "id", 80);

    if (! isSafeId (id))
        throw InvalidRecipe ("Invalid bundled source identifier.");

    const auto sha256 = readFactoryText (source, "sha256", 64);
    const auto folder = packRoot.getChildFile ("sources");

    // Tests the folder itself, apart from the file read below. A folder that does not exist is no
    // link and passes here; the WAV read then refuses it.
    if (folder.isSymbolicLink())
        throw InvalidRecipe ("Bundled sources cannot be linked.");

    const auto wav = folder.getChildFile (id + ".wav");
    juce::MemoryBlock bytes;

    if (readUnlinkedFile (wav, wavMinimumBytes, wavMaximumBytes, bytes) != FactoryFileRead::ok)
        throw InvalidRecipe ("A bundled source is missing, linked or oversized.");

    if (sha256.length() != 64 || sha256Of (bytes) != sha256)
        throw InvalidRecipe ("A bundled source failed its integrity check.");

    auto provenance = readFactoryJsonFile (folder.getChildFile (id + ".json"));

    if (readProvenanceSha256 (provenance) != sha256)
        throw InvalidRecipe ("Bundled source provenance does not match its audio.");

    // The pointer leads into provenance, so both properties appear in the text written below. They
    // are set after the digest comparison and replace any values the JSON file held under these
    // names.
    auto* object = provenance.getDynamicObject();
    object->setProperty ("import_file_name", wav.getFileName());
    object->setProperty ("import_file_path", "Bundled source / " + wav.getFileName());
    // The bytes stay null here, unlike for a designed texture: the WAV was read for its digest,
    // and the block ends with this call.
    return { factorySlotUnsourced, wav, juce::JSON::toString (provenance, true, 15) };
}

FactorySlotSource readGenerated (const juce::var& source, std::uint32_t settingsSeed)
{
    // The lookup is case-sensitive and gives -1 for an unknown name: "Glass" becomes 3, "glass" is
    // refused.
    const auto family = factorySourceFamilies().indexOf (readFactoryText (source, "kind", 32));

    if (family < 0)
        throw InvalidRecipe ("Unknown factory source family.");

    if (static_cast<std::uint32_t> (readFactoryInteger (source, "seed", 0, largestSeed)) != settingsSeed)
        throw InvalidRecipe ("This factory source uses a seed the current recipe importer cannot reproduce.");

    // Both results are dropped, as the calls are made for their checks. Equal limits leave 48000
    // as the one sample rate in range.
    readFactoryNumber (source, "sampleRate", 48000.0, 48000.0, false);
    readFactoryText (source, "provenance", 1024);

    // The result carries neither file nor provenance, so without this test such a reference would
    // be ignored in silence.
    for (const auto* key : { "path", "file", "audio" })
        if (hasFactoryProperty (source, key))
            throw InvalidRecipe ("Factory recipes cannot reference external audio.");

    return { family, {}, {} };
}
} // namespace

juce::StringArray factorySourceFamilies()
{
    return juce::StringArray (families, static_cast<int> (std::size (families)));
}

FactorySlotSource readFactorySlotSource (const juce::var& source,
                                         const LayerSettings& layer,
                                         std::uint32_t settingsSeed,
                                         const juce::File& packRoot)
{
    // An enabled layer with engine 3 or 5 counts like a disabled one: it must come without a
    // source.
    const auto needsSource = layer.enabled && ! isOscillator (layer);

    if (source.isVoid())
    {
        if (needsSource)
            throw InvalidRecipe ("An enabled factory layer has no source.");

        // The default value has palette -1, no file, no provenance and null bytes.
        return {};
    }

    if (! needsSource)
        throw InvalidRecipe ("Disabled and oscillator factory layers must not carry sample sources.");

    const auto type = readFactoryText (source, "type", 32);

    if (type == "protected")
        return readProtected (source, packRoot);

    if (type == "bundled")
        return readBundled (source, packRoot);

    if (type == "factory")
        return readGenerated (source, settingsSeed);

    throw InvalidRecipe ("Unknown factory source type.");
}
} // namespace zunor
