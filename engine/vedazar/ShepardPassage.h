#pragma once

#include "engine/RenderResult.h"
#include "settings/ShepardScene.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace zunor
{
// What the seamless-loop step measured, for the caller's export metadata.
struct PassageLoopReport
{
    double loopSeconds = 0.0;
    double transitionMs = 0.0;
    double warmupSeconds = 0.0; // the caller's settled warm-up; not written by the loop step
    double alignmentMs = 0.0;
    double correlation = 0.0;
    float seamJump = 0.0f;
    float continuityError = 0.0f;
    float gain = 1.0f;
};

// Renders a scene offline through a private engine: the mix, the eight layer
// stems and, with the shared space on, its three returns. A negative warm-up
// gives a take of 1..30 s that ends with the scene's release tail (last frame
// silent); otherwise the first `warmupSeconds` are run and dropped and an
// uninterrupted passage of 1..33 s follows. `cancel`, `progress` and
// `onProgress` may be null or empty. Refusals land in `message`; a
// cancelled passage has `cancelled` set and partly written buffers.
RenderResult renderShepardPassage (const ShepardScene& scene,
                                   double seconds,
                                   double sampleRate,
                                   const std::atomic<bool>* cancel,
                                   std::atomic<float>* progress,
                                   double warmupSeconds,
                                   const std::function<void (float)>& onProgress);

// An uninterrupted passage after a warm-up of 0..60 s.
RenderResult renderShepardPassageWithWarmup (const ShepardScene& scene,
                                             double seconds,
                                             double sampleRate,
                                             double warmupSeconds,
                                             const std::atomic<bool>* cancel,
                                             std::atomic<float>* progress,
                                             const std::function<void (float)>& onProgress);

// A take with its release tail, without a progress callback.
RenderResult renderShepardPassageAutoWarmup (const ShepardScene& scene,
                                             double seconds,
                                             double sampleRate,
                                             const std::atomic<bool>* cancel,
                                             std::atomic<float>* progress);

// Turns an uninterrupted passage of at least head + loop + transition + 2
// frames into a seamless loop of `loopFrames`, in place: aligns and crossfades
// the loop's start against its continuation, trims every stem and return,
// rebuilds the mix as their sum and keeps its peak at or below 0.93. On
// failure the buffers may be partly processed and should be discarded.
juce::Result renderAlignedPassageStem (RenderResult& passage,
                                       int loopFrames,
                                       int transitionFrames,
                                       int headFrames,
                                       PassageLoopReport& report,
                                       const std::atomic<bool>* cancel);
} // namespace zunor
