#pragma once

#include <juce_core/juce_core.h>

// The sealed form of a designed texture file: "VQATEX01", a 24-byte random
// nonce, then the payload enciphered and authenticated with
// XChaCha20-Poly1305 under a key derived from the asset id, with the asset id
// as additional data. Opening succeeds only for an undamaged container read
// under the id it was sealed for.
namespace zunor
{
// Seals a payload for an asset id. Fails only when the cryptographic library
// cannot start.
juce::Result sealTextureContainer (const juce::MemoryBlock& payload, const juce::String& assetId, juce::MemoryBlock& container);

// Opens a container sealed for assetId and, only on success, replaces payload.
// Fails with "Unsupported protected texture." for a foreign magic or a library
// that cannot start, and with "Texture integrity check failed. Previous sound
// kept." for any other damage or the wrong id.
juce::Result openTextureContainer (const juce::MemoryBlock& container, const juce::String& assetId, juce::MemoryBlock& payload);
} // namespace zunor
