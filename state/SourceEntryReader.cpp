/*
 * Turns a stored source entry into a playable slot. readSourceEntry checks the revision and
 * palette, then takes one of three paths: a protected texture, an embedded WAV, or a designed
 * palette that is borrowed or generated. The two embedded kinds also keep a shared copy of their
 * bytes and have it hashed. The result is built in a local slot and moved to the target at the
 * end, which is why a failure leaves the target alone.
 */
#include "state/SourceEntryReader.h"

#include "engine/generators/DesignedSources.h"
#include "records/MediaDigests.h"
#include "settings/SettingsSanitiser.h"
#include "state/SourceImport.h"
#include "storage/DesignedTextures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace zunor
{
namespace
{
constexpr const char* unknownRevision = "Unknown source revision.";
constexpr const char* textureMissing = "A protected texture is missing.";
constexpr const char* importedMissing = "An imported source is missing from this preset.";
constexpr const char* embeddedDamaged = "An embedded source is damaged.";
constexpr const char* unknownSource = "The preset refers to an unknown source.";

// Inclusive: palette 11 is accepted and 12 is refused.
constexpr int highestDesignedPalette = 11;
constexpr double designedSourceRate = 48000.0;
constexpr int longestSourceName = 512;

// A whole number, read with the framework's conversions; an absent key is
// `fallback`. Fractions, infinities and NaN are no whole number.
bool readWholeNumber (const juce::ValueTree& entry, const juce::Identifier& key, double fallback, double& out)
{
    const auto* value = entry.getPropertyPointer (key);
    out = value != nullptr ? static_cast<double> (*value) : fallback;
    // Infinity equals its own floor, so the finite test is needed as well. 2.5 fails because its
    // floor is 2. The value is left in `out` even when the answer is false.
    return std::isfinite (out) && out == std::floor (out);
}

// Seeds are unsigned 32-bit values stored zero-extended in an int64, so the
// low 32 bits are the seed. A double that no int64 holds keeps the fallback.
std::uint32_t readSeed (const juce::ValueTree& entry, std::uint32_t fallback)
{
    const auto* value = entry.getPropertyPointer ("sourceSeed");

    if (value == nullptr)
        return fallback;

    if (value->isDouble())
    {
        const auto number = static_cast<double> (*value);

        // The limit lies just under 2 to the power 63, about 9.223e18; casting a double beyond the
        // int64 range is undefined behaviour.
        if (! std::isfinite (number) || std::abs (number) >= 9.2e18)
            return fallback;

        // Going through int64 keeps the low 32 bits: -1.0 becomes 4294967295 and 4294967296.0
        // becomes 0.
        return static_cast<std::uint32_t> (static_cast<juce::int64> (number));
    }

    return static_cast<std::uint32_t> (static_cast<juce::int64> (*value));
}

// Null when the key is absent or its value is not binary. The block still belongs to the entry, so
// callers copy what they keep.
const juce::MemoryBlock* sourceAudioBlock (const juce::ValueTree& entry)
{
    const auto* value = entry.getPropertyPointer ("sourceAudio");
    return value != nullptr ? value->getBinaryData() : nullptr;
}

juce::Result readImportedSource (const juce::ValueTree& entry, SourceSlot& slot)
{
    const auto* block = sourceAudioBlock (entry);

    if (block == nullptr || block->isEmpty())
        return juce::Result::fail (importedMissing);

    auto bytes = std::make_shared<const juce::MemoryBlock> (*block);
    mediaDigest (bytes); // hashed here, outside the state lock
    SourceAudio source;

    {
        // The stream reads the block in place (false means no copy), so `bytes` must outlive the
        // reader, which ends with this scope. The true lets the format delete the stream if it
        // cannot open it.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (*bytes, false), true));

        if (reader == nullptr)
            return juce::Result::fail (embeddedDamaged);

        // Embedded audio meets the same limits as a newly chosen file, so a 31 second WAV is
        // refused here too.
        if (auto result = decodeSourceAudio (*reader, source); result.failed())
            return result;
    }

    // The default name stands in for an absent property; a stored empty name stays empty.
    source.sourceName = entry.getProperty ("sourceName", "Imported source").toString().substring (0, longestSourceName);

    if (auto result = parseSourceProvenance (entry.getProperty ("provenanceJson").toString(), source.provenanceJson);
        result.failed())
        return result;

    slot.audio = makeSharedSourceAudio (std::move (source));
    slot.fileBytes = std::move (bytes);
    return juce::Result::ok();
}
} // namespace

juce::Result readSourceEntry (const RenderSettings& settings, const juce::ValueTree& entry, SourceSlot& target,
                              const HeldSources* held)
{
    double palette = 0.0, revision = 1.0;
    // The answer is kept for later so that an entry wrong in both values reports its revision
    // first.
    const bool paletteIsWhole = readWholeNumber (entry, "factory", 0.0, palette);

    // The range is checked on the double, before the casts below, so the int32 conversions cannot
    // overflow.
    if (! readWholeNumber (entry, "sourceRevision", 1.0, revision) || revision < 1.0 || revision > 3.0)
        return juce::Result::fail (unknownRevision);

    if (! paletteIsWhole || palette < designedTexturePalette || palette > highestDesignedPalette)
        return juce::Result::fail (unknownSource);

    SourceSlot slot;
    slot.palette = static_cast<std::int32_t> (palette);
    slot.generation = static_cast<std::int32_t> (revision);
    slot.seed = readSeed (entry, settings.seed);

    if (slot.palette == designedTexturePalette)
    {
        const auto* bytes = sourceAudioBlock (entry);

        if (bytes == nullptr)
            return juce::Result::fail (textureMissing);

        SourceAudio texture;

        // Decoded straight from the entry's block, so a texture that fails costs no shared copy.
        if (auto result = readProtectedTexture (*bytes, entry.getProperty ("protectedAssetId").toString(),
                                                entry.getProperty ("sourceName").toString(), texture);
            result.failed())
            return result;

        slot.audio = makeSharedSourceAudio (std::move (texture));
        slot.fileBytes = std::make_shared<const juce::MemoryBlock> (*bytes);
        mediaDigest (slot.fileBytes); // hashed here, outside the state lock
        target = std::move (slot);
        return juce::Result::ok();
    }

    if (slot.palette == importedAudioPalette)
    {
        if (auto result = readImportedSource (entry, slot); result.failed())
            return result;
    }
    else
    {
        // The lookup takes the same palette, rate, seed and generation as the generator below. A
        // null answer falls through to generating the source.
        if (held != nullptr)
            slot.audio = held->designedSource (slot.palette, designedSourceRate, slot.seed, slot.generation);

        if (slot.audio == nullptr)
            slot.audio = makeSharedSourceAudio (generateDesignedSource (slot.palette, designedSourceRate, slot.seed,
                                                                        slot.generation));
    }

    // A designed palette arrives here with no file bytes set, since its numbers are enough to make
    // it again.
    target = std::move (slot);
    return juce::Result::ok();
}
} // namespace zunor
