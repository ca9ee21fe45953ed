#pragma once

#include <cstdint>

// The palettes that designed sources are made from: their names and the
// random seed both generators derive from a palette and a sound's seed.
namespace zunor
{
enum class DesignedPalette : int
{
    alloy,
    breath,
    circuit,
    glass,
    ember,
    undertow,
    helix,
    reactor,
    choir,
    bowed,
    fracture,
    prism
};

inline constexpr int designedPaletteCount = 12;

// Only the first palettes exist in the original noise-and-oscillator generator.
inline constexpr int originalDesignedPaletteCount = 6;

struct DesignedPaletteNames
{
    const char* name;         // "Alloy"
    const char* originalName; // the noise-and-oscillator source's name; empty past the original palettes
    const char* description;  // what the additive generator adds after the name
};

// The palette index is clamped to the table.
const DesignedPaletteNames& designedPaletteNames (int palette) noexcept;

// ((palette + 1) x 2654435769) XOR seed in 32-bit arithmetic; xorshift stays
// at 0 for ever, so a zero result takes the generator's own replacement.
// The palette must already lie within the table.
std::uint32_t designedSourceRandomState (int palette, std::uint32_t seed, std::uint32_t whenZero) noexcept;
} // namespace zunor
