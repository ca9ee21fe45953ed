#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstddef>
#include <vector>

// Reads of a live layer's octave pyramids: one cubic read of a level, the
// levels a playback increment takes, and the reads of many grains at once
// over levels looked up once.
namespace zunor::liveReads
{
// The levels of a pyramid that reads at one playback increment take: the
// lower one, the share of the next one, and each one's scale from level-0
// positions (an exact power of two, so scaling is ldexp's result).
struct LevelChoice
{
    std::size_t lower = 0;
    float fraction = 0.0f;
    bool blend = false;
    double lowerScale = 1.0;
    double upperScale = 0.5;
};

// One sample pair of a level at a position in that level's own samples:
// wrapped around a circular level, run back and forth otherwise.
std::array<float, 2> readLevel (const juce::AudioBuffer<float>& level, double x, bool circular) noexcept;

// 2^-k for a level index k (0 to 1022), exactly ldexp (1.0, -k), from its bits.
inline double powerOfHalf (int k) noexcept
{
    return std::bit_cast<double> (static_cast<std::uint64_t> (1023 - k) << 52);
}

// The levels for an increment whose log2 is `octave`.
inline LevelChoice chooseLevelsAt (const std::vector<juce::AudioBuffer<float>>& levels, double octave) noexcept
{
    LevelChoice choice;

    if (levels.empty())
        return choice;

    const auto top = static_cast<double> (levels.size() - 1);
    auto level = octave;

    // log2 of a non-positive increment is -inf or NaN: both read level 0.
    if (! (level >= 0.0))
        level = 0.0;
    else if (level > top)
        level = top;

    const auto lower = static_cast<int> (level);
    choice.lower = static_cast<std::size_t> (lower);
    choice.fraction = static_cast<float> (level - lower);
    choice.blend = choice.fraction > 0.0f && lower + 1 < static_cast<int> (levels.size());
    choice.lowerScale = powerOfHalf (lower);
    choice.upperScale = powerOfHalf (lower + 1);
    return choice;
}

LevelChoice chooseLevels (const std::vector<juce::AudioBuffer<float>>& levels, double increment) noexcept;

// The read at a level-0 position with the levels already chosen for its
// increment (crossfaded with the next level).
std::array<float, 2> readChosen (const std::vector<juce::AudioBuffer<float>>& levels, const LevelChoice& choice,
                                 double position, bool circular) noexcept;

// Samples in the first level; 0 for no levels.
int levelLength (const std::vector<juce::AudioBuffer<float>>& levels) noexcept;

#if defined(__SSE2__)
// One level set up for the reads of every grain of a sample: its channel
// pointers and where its interior (the fast form of readLevel) ends.
struct LevelTaps
{
    const juce::AudioBuffer<float>* buffer = nullptr;
    const float* data[2] = { nullptr, nullptr };
    int length = 0;
    double interiorEnd = 0.0; // x below this (and at least 1) is interior
};

// readChosen over levels looked up once: both levels of a blend, when both
// reads fall in their interiors, in the four lanes of one register with each
// lane's operations in readLevel's order; any other read through readLevel.
struct ChosenTaps
{
    LevelChoice choice;
    LevelTaps lower;
    LevelTaps upper;
    bool valid = false;
};

ChosenTaps chosenTaps (const std::vector<juce::AudioBuffer<float>>& levels, const LevelChoice& choice) noexcept;

// taps = chosenTaps (levels, choice), where taps were made from the same
// levels: the levels' pointers are looked up again only when the choice
// moves to other levels.
void followChoice (ChosenTaps& taps, const std::vector<juce::AudioBuffer<float>>& levels,
                   const LevelChoice& choice) noexcept;

// readChosen through taps: the same pair, bit for bit.
std::array<float, 2> readChosenTaps (const ChosenTaps& taps, double position, bool circular) noexcept;
#endif
} // namespace zunor::liveReads
