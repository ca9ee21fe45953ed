#pragma once

#include "engine/SourceAudio.h"
#include "engine/vedazar/ShepardTexture.h"
#include "settings/LayerSettings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace zunor
{
// What a texture of sustained material was made from: the plain source, with
// the id it had then, and the layer settings prepareSustainSource reads, as
// the layer held them (unsanitised). Making the texture again from a source of
// the same content with the same values gives the same texture. The source is
// not kept alive by the record: once no one holds it, the record matches
// nothing.
struct SustainedTextureInputs
{
    std::weak_ptr<const SourceAudio> source;
    std::int64_t sourceId = 0;
    float trimStart = 0.0f;
    float trimEnd = 1.0f;
    bool reverse = false;
    SourceSustain sustain;
};

// A layer's sustained material and the texture it plays of it.
struct SustainedTexture
{
    std::shared_ptr<SourceAudio> material; // null when the material failed
    std::shared_ptr<const ShepardTexture> texture; // null when either failed
};

// prepareSustainSource of the source for the layer, then its texture with
// the spectral pyramid, read whole, circular with sustain method 1. The
// texture records what it was made from. Runs on the caller's thread;
// allocates.
SustainedTexture prepareSustainedTexture (const std::shared_ptr<const SourceAudio>& source,
                                          const LayerSettings& layer,
                                          const std::atomic<bool>* cancel,
                                          const std::function<void (float)>& materialProgress);

// Whether prepareSustainedTexture made this texture from a source of this
// content and from exactly these values of the settings it reads, so that
// preparing it again would give the same texture. A texture without a record
// never is.
bool isSustainedTextureOf (const ShepardTexture& texture, const SourceAudio& source,
                           const LayerSettings& layer) noexcept;
} // namespace zunor
