#pragma once

#include "engine/output/SharedSpaceTail.h"
#include "engine/output/StageFrame.h"
#include "settings/RenderSettings.h"

#include <array>
#include <cstddef>
#include <span>

namespace zunor
{
// The three shared returns of one frame, or their decaying peaks.
struct SharedReturns
{
    float roomLeft = 0.0f;
    float roomRight = 0.0f;
    float hallLeft = 0.0f;
    float hallRight = 0.0f;
    float echoLeft = 0.0f;
    float echoRight = 0.0f;
};

// The eight layer signals of one instant, left/right per layer.
using SharedSpaceInputs = std::span<const std::array<float, 2>, layerSlotCount>;

// The common room, hall and tempo-synchronised echo that every layer feeds
// through its own three sends, so layers can share one space instead of each
// carrying a reverb. Works frame by frame, or through a run of frames with
// each return taken a piece of the run at a time once its settings rest;
// silent returns cost nothing until a layer first sends to them, and a
// disabled space costs nothing once it has faded out.
//
// A handle owning its implementation. create() and prepare() allocate; reset(),
// process(), processRun() and meterReading() never allocate or lock and may
// run on the audio thread. An empty handle (default-constructed or destroyed) outputs
// silence and ignores every call.
class SharedSpaceProcessor
{
public:
    struct Implementation;

    SharedSpaceProcessor() noexcept = default;
    ~SharedSpaceProcessor();

    SharedSpaceProcessor (SharedSpaceProcessor&& other) noexcept;
    SharedSpaceProcessor& operator= (SharedSpaceProcessor&& other) noexcept;
    SharedSpaceProcessor (const SharedSpaceProcessor&) = delete;
    SharedSpaceProcessor& operator= (const SharedSpaceProcessor&) = delete;

    // A processor at the section defaults and 48 kHz; its lines are unsized
    // (silent) until prepare. Throws std::bad_alloc when out of memory.
    static SharedSpaceProcessor create();

    // Frees the implementation and leaves the handle empty.
    static void destroy (SharedSpaceProcessor& handle) noexcept;

    bool isEmpty() const noexcept { return implementation == nullptr; }

    // Clamps the rate to 8-192 kHz, sizes every line and clears all state.
    // Throws std::bad_alloc when out of memory.
    void prepare (double sampleRate);

    // Silences every line, filter, meter and gain; the next frame takes all
    // settings at once.
    void reset() noexcept;

    // One frame. A duration <= 0 means the sound's `duration`, a tempo <= 0
    // its `renderTempoBpm`. `cyclePositions` (eight values, may be null)
    // places layers whose modulation cycle is linked in cyclic playback.
    void process (SharedReturns& output,
                  SharedSpaceInputs layers,
                  const RenderSettings& settings,
                  double timeSeconds,
                  bool cyclic,
                  double durationSeconds,
                  float tempoBpm,
                  const float* cyclePositions) noexcept;

    // `frameCount` frames with the same settings, exactly as process() once
    // per frame: frame k reads the eight layer pairs of frames[k] (the
    // returns' slots are ignored), runs at timesSeconds[k] with
    // cyclePositions[k] (the array may be null) and writes output[k].
    void processRun (SharedReturns* output,
                     const StageFrame* frames,
                     std::size_t frameCount,
                     const RenderSettings& settings,
                     const double* timesSeconds,
                     bool cyclic,
                     double durationSeconds,
                     float tempoBpm,
                     const std::array<float, layerSlotCount>* cyclePositions) noexcept;

    // The decaying peaks of the six return channels (linear).
    SharedReturns meterReading() const noexcept;

private:
    explicit SharedSpaceProcessor (Implementation* owned) noexcept : implementation (owned) {}

    Implementation* implementation = nullptr;
};
} // namespace zunor
