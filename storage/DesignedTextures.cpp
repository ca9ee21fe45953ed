/*
 * Lists the installed textures from their index and turns a sealed asset file into source audio.
 * Loading runs one way: the file overload checks and reads the file, the bytes overload settles
 * the display name, and readProtectedTexture opens the container, decodes the payload and fills
 * the source. The asset id comes from the file name and is needed to open the container, so a
 * renamed file is opened under another id. Outputs are assigned after the last step that can fail.
 */
#include "storage/DesignedTextures.h"

#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "storage/ApplicationFolders.h"
#include "storage/InstalledContent.h"
#include "storage/TextureContainer.h"
#include "storage/TexturePayload.h"

namespace zunor
{
namespace
{
constexpr juce::int64 maxIndexBytes = 131072;
constexpr int maxIndexAssets = 64;
constexpr int maxNameLength = 128;
constexpr int maxIdLength = 80;
// Both limits are inclusive and are applied twice, to the file's size and again to the bytes in
// readProtectedTexture, so blocks handed in directly meet them too.
constexpr std::size_t minAssetBytes = 64;
constexpr std::size_t maxAssetBytes = 8388608;

juce::File designedTextureFolder()
{
    const auto resources = applicationResourceFolder();

    if (resources == juce::File())
        return {};

    // The position 2 depends on the order of installedContentFolderNames; reordering that array
    // would point this at another folder.
    return resolveInstalledContentFolder (resources.getChildFile (installedContentFolderNames[2]), {});
}

juce::String provenanceFor (const juce::String& assetId)
{
    // The juce::var built around the object below takes a counted reference and frees it, so there
    // is no delete.
    auto* object = new juce::DynamicObject();
    object->setProperty ("type", "designed-granular-texture");
    object->setProperty ("assetId", assetId);
    object->setProperty ("revision", 1);
    return juce::JSON::toString (juce::var (object), true);
}
} // namespace

bool isDesignedTextureId (const juce::String& id)
{
    // Neither a dot nor a slash is allowed, so an id joined with an extension stays a plain file
    // name. "wind-01" passes, "Wind-01" fails on its capital.
    return id.isNotEmpty() && id.length() <= maxIdLength && id.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-");
}

std::vector<DesignedTexture> listDesignedTextures()
{
    const auto folder = designedTextureFolder();

    if (folder == juce::File())
        return {};

    const auto indexFile = folder.getChildFile ("index.json");
    const auto size = indexFile.getSize();

    // A missing file reports size 0, so this covers absent and empty indexes as well as oversized
    // ones.
    if (size <= 0 || size > maxIndexBytes)
        return {};

    const auto text = indexFile.loadFileAsString();
    juce::var index;

    if (! isWellFormedJsonText (text) || readJsonText (text, index).failed())
        return {};

    const auto assets = index.getProperty ("assets", {});

    // Without an "assets" property the var is void and fails isArray, which also guards the
    // getArray dereference below.
    if (! assets.isArray() || assets.size() > maxIndexAssets)
        return {};

    std::vector<DesignedTexture> textures;

    for (const auto& element : *assets.getArray())
    {
        const auto id = element.getProperty ("id", {});
        const auto name = element.getProperty ("name", {});

        // The name may be left out, which gives an empty string, but a number or object in its
        // place rejects the whole index, including entries already collected.
        if (! id.isString() || ! (name.isString() || name.isVoid()) || ! isDesignedTextureId (id.toString()))
            return {};

        textures.push_back ({ id.toString(), name.toString().substring (0, maxNameLength), folder.getChildFile (id.toString() + ".vqtx") });
    }

    return textures;
}

juce::Result loadProtectedTexture (const juce::File& file,
                                   const juce::String& displayName,
                                   SourceAudio& source,
                                   std::shared_ptr<const juce::MemoryBlock>& fileBytes)
{
    const auto size = file.getSize();

    if (file.isSymbolicLink() || size < static_cast<juce::int64> (minAssetBytes) || size > static_cast<juce::int64> (maxAssetBytes))
        return juce::Result::fail ("Protected texture is missing or invalid.");

    auto bytes = std::make_shared<juce::MemoryBlock>();

    if (! file.loadFileAsData (*bytes))
        return juce::Result::fail ("Protected texture could not be read.");

    // The block passed on is never null, so the two overloads cannot keep calling each other.
    return loadProtectedTexture (file, std::move (bytes), displayName, source, fileBytes);
}

juce::Result loadProtectedTexture (const juce::File& file,
                                   std::shared_ptr<const juce::MemoryBlock> bytes,
                                   const juce::String& displayName,
                                   SourceAudio& source,
                                   std::shared_ptr<const juce::MemoryBlock>& fileBytes)
{
    if (bytes == nullptr)
        return loadProtectedTexture (file, displayName, source, fileBytes);

    const auto assetId = file.getFileNameWithoutExtension();
    auto name = displayName;

    if (name.isEmpty())
    {
        // The index is read from disk only when no name was given. The first entry with the id
        // wins; without a match the name stays empty and readProtectedTexture supplies its
        // default.
        for (const auto& texture : listDesignedTextures())
        {
            if (texture.id == assetId)
            {
                name = texture.name;
                break;
            }
        }
    }

    const auto result = readProtectedTexture (*bytes, assetId, name, source);

    // Moving the pointer shares the block without copying it, and happens only once nothing here
    // reads the bytes any more.
    if (result.wasOk())
        fileBytes = std::move (bytes);

    return result;
}

juce::Result readProtectedTexture (const juce::MemoryBlock& bytes,
                                   const juce::String& assetId,
                                   const juce::String& displayName,
                                   SourceAudio& source)
{
    if (bytes.getSize() < minAssetBytes || bytes.getSize() > maxAssetBytes || ! isDesignedTextureId (assetId))
        return juce::Result::fail ("Invalid protected texture.");

    juce::MemoryBlock payload;

    if (const auto opened = openTextureContainer (bytes, assetId, payload); opened.failed())
        return opened;

    juce::AudioBuffer<float> audio;

    if (const auto decoded = decodeTexturePayload (payload.getData(), payload.getSize(), audio); decoded.failed())
        return decoded;

    // A fresh object replaces source as a whole, so no field of an earlier sound survives beside
    // the new audio.
    SourceAudio texture;
    texture.buffer = std::move (audio);
    texture.sampleRate = static_cast<double> (texturePayloadSampleRate);
    texture.sourceName = displayName.isEmpty() ? juce::String ("Designed texture") : displayName.substring (0, maxNameLength);
    texture.provenanceJson = provenanceFor (assetId);
    texture.protectedAssetId = assetId;
    source = std::move (texture);
    return juce::Result::ok();
}
} // namespace zunor
