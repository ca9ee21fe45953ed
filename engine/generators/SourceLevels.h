#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

// The octave pyramid of a layer's material and its band-limited readers.
namespace zunor
{
// Two equally long channels of plain stereo material.
using MaterialChannels = std::array<std::vector<float>, 2>;

using StereoSample = std::pair<float, float>;

// The polyphase windowed-sinc coefficients of the level reader: 65 cutoff
// variants (0.9 down to 0.45 of Nyquist), 257 fractional phases, 64 taps.
// Each row lies beside its step to the next phase's row (their float
// difference; zeros after the last phase), so a read between two phases
// takes one multiply and one add per tap from one block of memory.
// Built once per process on first use and then only read, from any thread.
class SincTable
{
public:
    static constexpr int variants = 65;
    static constexpr int phases = 257;
    static constexpr int taps = 64;
    // Floats from one row to the next phase's, and to the next variant's.
    static constexpr std::size_t rowStride = 2 * taps;
    static constexpr std::size_t variantStride = phases * rowStride;

    static const SincTable& get();

    SincTable (const SincTable&) = delete;
    SincTable& operator= (const SincTable&) = delete;

    const float* row (int variant, int phase) const noexcept
    {
        return coefficients + static_cast<std::size_t> (variant) * variantStride
             + static_cast<std::size_t> (phase) * rowStride;
    }

    const float* step (int variant, int phase) const noexcept { return row (variant, phase) + taps; }

private:
    SincTable();

    std::vector<float> storage;
    // The first cache line boundary in storage: every row starts on one, so
    // no vector read of a row straddles two lines.
    float* coefficients = nullptr;
};

// 64-tap read of one level, mirrored at both ends; the ratio picks the cutoff.
StereoSample readLevelSinc (const MaterialChannels& level, double position, double ratio, const SincTable& table) noexcept;

// Linear read that runs back and forth over x ("ping-pong"), for any position.
float readMirrored (const std::vector<float>& x, double position) noexcept;

// An octave pyramid of band-limited copies: level 0 is the material, each
// further level half as long (rounded up).
struct SourceLevels
{
    std::vector<MaterialChannels> levels;

    bool empty() const noexcept { return levels.empty(); }

    // Position in samples of level 0; ratio is the playback speed. Reads the
    // octave that keeps the speed at or below 1, blending into the next one
    // just before the speed doubles. Silence for a bad position or ratio.
    StereoSample read (double position, double ratio) const noexcept;

    // read() for each of count positions and ratios, as the same calls give.
    void readRun (const double* positions, const double* ratios, std::size_t count, float* left, float* right) const noexcept;
};

// Fine pyramids run down to one sample (16 levels at most), coarse ones stop
// at 32 samples (10 levels at most). On cancel the levels finished so far.
SourceLevels buildSourceLevels (const MaterialChannels& material, const std::atomic<bool>* cancel, bool fine);
} // namespace zunor
