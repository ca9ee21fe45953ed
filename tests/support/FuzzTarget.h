#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

// What every fuzz target (a tests/.../*Fuzz.cpp file) defines and shares. A
// target is built into a libFuzzer program on request and, always, into a
// replay program that feeds it its seeds and its stored inputs.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace zunor::fuzz
{
using Input = std::vector<std::uint8_t>;

// Defined by each target: the inputs it starts from, made by the project's
// own writers so that the fuzzer begins inside the format.
std::vector<Input> seedInputs();

Input bytesOf (const juce::ValueTree& tree);
Input bytesOf (const juce::String& text);
Input bytesOf (const juce::MemoryBlock& block);

// The framework's reading of outside bytes as every loader of ours does it:
// the bounded stream check first, and an invalid tree unless it passes and
// consumes every byte.
juce::ValueTree readCheckedTree (const std::uint8_t* data, std::size_t size);

// The deepest nesting of arrays and objects in a value (a scalar is 0).
int jsonDepth (const juce::var& value);

// Whether `reread` is what a value becomes after it was written and read
// again: the same kinds, keys, texts and integers, and doubles equal up to the
// writer's sixteen significant digits (an integral double may come back as an
// integer).
bool sameJsonValue (const juce::var& value, const juce::var& reread);

// Whether a value holds a double of at least 1e308 in magnitude, which the
// writer's rounding may carry past the largest double.
bool holdsHugeDouble (const juce::var& value);

// What a target keeps from one input to the next (a processor and what it
// needs), made on first use. The replay releases every kept object, newest
// first, before it returns from main: a processor's worker may still be
// rendering after the last input, and statics of the framework that the worker
// made first (the transform plans' lock) are destroyed at exit before statics
// made earlier, so the worker has to stop while they still live.
void releaseAtReplayEnd (std::function<void()> release);
void releaseKeptObjects();

template <typename Kept>
Kept& keptAcrossInputs()
{
    static Kept* const kept = [] {
        auto* made = new Kept();
        releaseAtReplayEnd ([made] { delete made; });
        return made;
    }();
    return *kept;
}

// A broken promise of the code under test. It aborts, so that libFuzzer
// keeps the input and the replay test fails.
[[noreturn]] void fail (const char* condition, const char* file, int line);

// Takes fixed-size values from the front of an input; once it is used up
// every value reads as zero bytes, so any input decodes.
class ByteReader
{
public:
    ByteReader (const std::uint8_t* bytes, std::size_t count) noexcept : data (bytes), left (count) {}

    bool empty() const noexcept { return left == 0; }

    template <typename Value>
    Value take() noexcept
    {
        unsigned char raw[sizeof (Value)] {};
        const auto n = left < sizeof (Value) ? left : sizeof (Value);
        std::memcpy (raw, data, n);
        data += n;
        left -= n;
        Value value;
        std::memcpy (&value, raw, sizeof (Value));
        return value;
    }

    // A number 0 .. count - 1 (count > 0).
    std::size_t index (std::size_t count) noexcept { return take<std::uint16_t>() % count; }

    // A fraction 0..1, or a raw bit pattern (NaN, infinities, huge values)
    // for one value in eight.
    float value() noexcept
    {
        const auto kind = take<std::uint8_t>();
        const auto bits = take<std::uint32_t>();

        if ((kind & 7) == 0)
        {
            float raw;
            std::memcpy (&raw, &bits, sizeof (raw));
            return raw;
        }

        return static_cast<float> (bits) / 4294967295.0f;
    }

private:
    const std::uint8_t* data;
    std::size_t left;
};

// Writes what a ByteReader takes, to make seeds of the project's own values.
class ByteWriter
{
public:
    template <typename Value>
    ByteWriter& put (Value value)
    {
        const auto* first = reinterpret_cast<const std::uint8_t*> (&value);
        bytes.insert (bytes.end(), first, first + sizeof (Value));
        return *this;
    }

    ByteWriter& index (std::size_t value) { return put (static_cast<std::uint16_t> (value)); }

    // Exactly `v`, as a raw bit pattern.
    ByteWriter& value (float v)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &v, sizeof (bits));
        return put (std::uint8_t { 0 }).put (bits);
    }

    Input bytes;
};
} // namespace zunor::fuzz

#define ZUNOR_FUZZ_EXPECT(condition) ((condition) ? (void) 0 : ::zunor::fuzz::fail (#condition, __FILE__, __LINE__))
