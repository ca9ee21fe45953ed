#pragma once

#include "engine/SourceAudio.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// The built-in granular textures: the index of the installed
// "DesignedTextures" folder and the sealed ".vqtx" asset files it names.
namespace zunor
{
// One index entry; file is the index folder's child id + ".vqtx", which need
// not exist.
struct DesignedTexture
{
    juce::String id;
    juce::String name;
    juce::File file;
};

// 1 to 80 characters, each of a-z, 0-9 or "-".
bool isDesignedTextureId (const juce::String& id);

// The entries of the index in index order. Never fails: a missing, oversized
// or damaged index, or one bad entry, lists nothing.
std::vector<DesignedTexture> listDesignedTextures();

// Loads an asset file, whose name without extension is its asset id. An empty
// display name takes the index's name for that id. On success fills source and
// hands over the file's bytes for embedding; on failure changes neither.
juce::Result loadProtectedTexture (const juce::File& file,
                                   const juce::String& displayName,
                                   SourceAudio& source,
                                   std::shared_ptr<const juce::MemoryBlock>& fileBytes);

// The same for bytes already read from that file (and checked there), which
// are not read again; on success fileBytes is `bytes` itself. Without bytes
// the file is read, as above.
juce::Result loadProtectedTexture (const juce::File& file,
                                   std::shared_ptr<const juce::MemoryBlock> bytes,
                                   const juce::String& displayName,
                                   SourceAudio& source,
                                   std::shared_ptr<const juce::MemoryBlock>& fileBytes);

// Opens stored asset bytes sealed for assetId into source, which changes only
// on success.
juce::Result readProtectedTexture (const juce::MemoryBlock& bytes,
                                   const juce::String& assetId,
                                   const juce::String& displayName,
                                   SourceAudio& source);
} // namespace zunor
