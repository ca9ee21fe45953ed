#pragma once

#include "engine/output/StageFrame.h"
#include "engine/RenderResult.h"
#include "records/SceneRecords.h"
#include "settings/SceneMorphSettings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace zunor
{
// Renders the morph between a pair's two stored scenes, held at the
// controls' position, as finished audio: the mix, eight layer stems, three
// shared returns, meters and the morphed settings. The Vedazar workspace
// (`shepard` true) plays through a private Vedazar engine; the zunor
// workspace plays each layer from both scenes' prepared material through the
// same layer chain as live playback, so passage and live morph sound alike.
//
// A continuous passage is a Vedazar loop: it starts after `warmupSeconds` of
// engine time and has no tail and no end fade. Refusals come back in the
// result's message; a cancelled passage is marked so and its buffers are
// partial. Uses only its arguments, so passages may render on any number of
// threads at once; never on the audio thread.
RenderResult renderScenePassage (const ScenePair& pair,
                                 bool shepard,
                                 const SceneMorphSettings& controls,
                                 double seconds,
                                 double sampleRate,
                                 const std::atomic<bool>* cancel,
                                 const std::function<void (float)>& progress,
                                 bool continuous,
                                 double warmupSeconds);

// The last step of every passage frame: an output limiter (down to 0.93 at
// once, back up over 60 ms), the end fade, and the frame written into the
// mix, the stems and the returns, with 0 in place of any sample that is not
// a number. The result's buffers must hold two channels of `totalFrames`.
class PassageOutput
{
public:
    // A `fadeSeconds` of 0 means no end fade.
    PassageOutput (RenderResult& result, int totalFrames, double sampleRate, double fadeSeconds) noexcept;

    void write (int frame, const std::array<float, 2>& mix, const StageFrame& taps) noexcept;

    // Peak, RMS and the peaks of every stem and return.
    void finish() noexcept;

private:
    RenderResult& result;
    int total;
    double fadeFrames;
    bool fades;
    float releaseFrames;
    float gain = 1.0f;
    float peak = 0.0f;
    double sumOfSquares = 0.0;
};
} // namespace zunor
