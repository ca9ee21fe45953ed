/*
 * Looks up a palette's names and mixes a palette with a seed into the starting state of the random
 * generator.
 */
#include "engine/generators/DesignedPalettes.h"

#include <algorithm>
#include <array>

namespace zunor
{
namespace
{
    // The palette number is the index, so the rows must keep the order of DesignedPalette. Rows
    // from index 6 on have no originalName because the noise-and-oscillator generator does not
    // make them.
    constexpr std::array<DesignedPaletteNames, designedPaletteCount> paletteTable { {
        { "Alloy", "Alloy / original metallic scrape", "bowed alloy ensemble" },
        { "Breath", "Breath / original air texture", "layered wind and breath" },
        { "Circuit", "Circuit / original FM current", "harmonic current" },
        { "Glass", "Glass / original resonant shards", "struck glass constellation" },
        { "Ember", "Ember / original crackle", "crackle and glowing harmonics" },
        { "Undertow", "Undertow / original low turbulence", "deep tidal motion" },
        { "Helix", "", "detuned analog ensemble" },
        { "Reactor", "", "growling reactor" },
        { "Choir", "", "synthetic vowel choir" },
        { "Bowed", "", "bowed resonant strings" },
        { "Fracture", "", "shattered clockwork" },
        { "Prism", "", "prismatic harmonic cloud" },
    } };
} // namespace

const DesignedPaletteNames& designedPaletteNames (int palette) noexcept
{
    return paletteTable[static_cast<std::size_t> (std::clamp (palette, 0, designedPaletteCount - 1))];
}

std::uint32_t designedSourceRandomState (int palette, std::uint32_t seed, std::uint32_t whenZero) noexcept
{
    // Adding 1 lets palette 0 contribute too: with seed 0 it gives 2654435769. The product wraps
    // as unsigned arithmetic, and the result is zero only when the seed equals it.
    const auto state = (static_cast<std::uint32_t> (palette + 1) * 2654435769u) ^ seed;
    return state == 0u ? whenZero : state;
}
} // namespace zunor
