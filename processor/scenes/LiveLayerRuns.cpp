/*
 * Plays the live layer voices in runs of consecutive frames, for a single sound or for a morph
 * between two. In a morph the bank decides frame by frame which voice plays which end, while the
 * frames themselves are gathered and played later. A layer between the ends has two voices, its
 * own writing to the layer's output and the spare writing to the scratch; the two are blended once
 * all runs are played.
 */
#include "processor/scenes/LiveLayerRuns.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
constexpr std::size_t chunkFrames = MorphRunScratch::maxFrames;

// The voice's run of frames in the layer's own time, `count` at most chunkFrames.
void playLayerRun (float* out, LiveLayerVoice& voice, const LiveSourceMaterial* material, const RenderSettings& settings,
                   std::size_t layer, const double* times, std::size_t count, float semitones) noexcept
{
    const auto start = static_cast<double> (settings.layers[layer].startSeconds);
    std::array<double, chunkFrames> local;

    for (std::size_t f = 0; f < count; ++f)
        local[f] = times[f] - start;

    voice.renderRun (out, count, material, settings, layer, local.data(), semitones);
}

// renderSceneLayer over a run of frames.
void playSceneRun (float* out, LiveLayerVoice& voice, const SceneMorphEnds& ends, std::uint8_t side, std::size_t layer,
                   const double* times, std::size_t count, float semitones) noexcept
{
    const auto& settings = *ends.sides[side];

    // A layer switched off at this end is silent, and its voice does not move on.
    if (! settings.layers[layer].enabled)
    {
        std::fill (out, out + 2 * count, 0.0f);
        return;
    }

    const auto* prepared = ends.material[side];
    const auto* material = prepared != nullptr ? prepared->materials[layer].get() : nullptr;
    playLayerRun (out, voice, material, settings, layer, times, count, semitones);
}

// The frames each voice is still to play, gathered into runs: a voice's run
// grows while it plays the next frame of the same layer, end and output, and
// is played when that stops or before the voice restarts. A voice's state
// depends only on its own frames and restarts, so playing them later changes
// no sample.
class PendingRuns
{
public:
    PendingRuns (const SceneMorphEnds& e, const double* t, float s) noexcept : ends (e), times (t), semitones (s) {}

    void add (LiveLayerVoice& voice, int layer, std::uint8_t end, float* out, std::size_t frame) noexcept
    {
        auto& run = runOf (voice);

        // `out` is the start of the whole output, not of the frame, so it stays equal along a run.
        // A run with first 10 and count 3 accepts frame 13; frame 14 would start a new one.
        if (run.count > 0 && run.layer == layer && run.end == end && run.out == out && run.first + run.count == frame)
        {
            ++run.count;
            return;
        }

        play (run);
        run.layer = layer;
        run.end = end;
        run.out = out;
        run.first = frame;
        run.count = 1;
    }

    // Must come before the voice is reset: frames gathered earlier still need the state the voice
    // had then.
    void beforeRestart (LiveLayerVoice& voice) noexcept { play (runOf (voice)); }

    void playAll() noexcept
    {
        for (std::size_t i = 0; i < used; ++i)
            play (runs[i]);
    }

private:
    struct Run
    {
        LiveLayerVoice* voice = nullptr;
        int layer = 0;
        std::uint8_t end = 0;
        float* out = nullptr;
        std::size_t first = 0;
        std::size_t count = 0;
    };

    Run& runOf (LiveLayerVoice& voice) noexcept
    {
        for (std::size_t i = 0; i < used; ++i)
            if (runs[i].voice == &voice)
                return runs[i];

        // An entry is never given back, so the array needs one place for each different voice that
        // is added or restarted.
        auto& run = runs[used++];
        run.voice = &voice;
        return run;
    }

    void play (Run& run) noexcept
    {
        if (run.count == 0)
            return;

        // The output is interleaved stereo, so frame 10 starts at float 20, while its time is
        // entry 10.
        playSceneRun (run.out + 2 * run.first, *run.voice, ends, run.end, static_cast<std::size_t> (run.layer),
                      times + run.first, run.count, semitones);
        // The entry keeps its voice but is empty now, so playing it again does nothing.
        run.count = 0;
    }

    const SceneMorphEnds& ends;
    const double* times;
    float semitones;
    // The bank's nine voices, each in one entry.
    std::array<Run, layerSlotCount + 1> runs {};
    std::size_t used = 0;
};
} // namespace

void playLiveLayer (float* out, LiveLayerVoice& voice, const LiveSourceMaterial* material, const RenderSettings& settings,
                    std::size_t layer, const double* times, std::size_t count, float semitones, bool releasing,
                    LiveVoiceForm form) noexcept
{
    if (releasing)
    {
        std::fill (out, out + 2 * count, 0.0f);
        return;
    }

    // Here each frame is a call of its own: a block of two floats is one stereo frame.
    if (form == LiveVoiceForm::frames)
    {
        const auto start = static_cast<double> (settings.layers[layer].startSeconds);

        for (std::size_t f = 0; f < count; ++f)
        {
            std::array<float, 2> raw {};
            voice.renderBlock (raw, material, settings, layer, times[f] - start, semitones);
            out[2 * f] = raw[0];
            out[2 * f + 1] = raw[1];
        }

        return;
    }

    // Split because playLayerRun's local times hold one chunk: 150 frames are played as 64, 64 and
    // 22.
    for (std::size_t done = 0; done < count; done += chunkFrames)
        playLayerRun (out + 2 * done, voice, material, settings, layer, times + done, std::min (chunkFrames, count - done),
                      semitones);
}

void renderMorphedRun (const std::array<float*, layerSlotCount>& sources, LayerVoiceBank& bank, const SceneMorphEnds& ends,
                       const std::array<bool, layerSlotCount>& enabled, const float* weights, std::size_t weightStride,
                       const double* times, std::size_t count, float semitones, MorphRunScratch& scratch) noexcept
{
    count = std::min (count, MorphRunScratch::maxFrames);
    PendingRuns pending (ends, times, semitones);

    // The bank's choices frame by frame across the layers, as renderMorphedSource makes them.
    for (std::size_t f = 0; f < count; ++f)
    {
        for (std::size_t k = 0; k < layerSlotCount; ++k)
        {
            if (! enabled[k])
                continue;

            const auto layer = static_cast<int> (k);
            const auto weight = weights[f * weightStride + k];
            const auto w = std::isnan (weight) ? 0.0f : weight;
            // The scratch outlives the call, so a mark left by an earlier run has to be cleared.
            scratch.blended[f][k] = false;

            // At an end one voice is enough. A weight of 0, which also stands for a NaN, plays the
            // from end.
            if (w <= 0.0f || w >= 1.0f)
            {
                const std::uint8_t end = w >= 1.0f ? 1 : 0;

                if (bank.spareLayer() == layer)
                {
                    // The spare already sounds the end just reached, so it becomes the layer's own
                    // voice and plays on without a restart. If the layer came back to the end its
                    // own voice plays, the spare is simply let go.
                    if (bank.spareEnd() == end)
                        bank.swapSpareWith (layer);

                    bank.releaseSpare();
                    bank.setLayerEnd (layer, end);
                }
                else if (bank.layerEnd (layer) != end)
                {
                    // The weight went from one end to the other with no blend between, so no
                    // running voice holds the new end and the layer's own must restart.
                    pending.beforeRestart (bank.layerVoice (layer));
                    resetToSide (bank.layerVoice (layer), ends, end, layer);
                    bank.setLayerEnd (layer, end);
                }

                pending.add (bank.layerVoice (layer), layer, end, sources[k], f);
                continue;
            }

            // The spare may still have frames to play for another layer; they are played before it
            // restarts at the end this layer's own voice does not have.
            if (bank.spareLayer() != layer)
            {
                const std::uint8_t opposite = bank.layerEnd (layer) != 0 ? 0 : 1;
                bank.lendSpare (layer, opposite);
                pending.beforeRestart (bank.spareVoice());
                resetToSide (bank.spareVoice(), ends, opposite, layer);
            }

            const auto ownEnd = bank.layerEnd (layer);
            const auto spareEnd = bank.spareEnd();
            pending.add (bank.layerVoice (layer), layer, ownEnd, sources[k], f);
            pending.add (bank.spareVoice(), layer, spareEnd, scratch.spare[k].data(), f);
            // The shares add up to 1: at weight 0.3 with the own voice on the from end, it gets
            // 0.7 and the spare 0.3.
            scratch.ownShare[f][k] = ownEnd != 0 ? w : 1.0f - w;
            scratch.spareShare[f][k] = spareEnd != 0 ? w : 1.0f - w;
            scratch.blended[f][k] = true;
            bank.markSpareUsed();
        }
    }

    // Blending has to wait for this, since a run writes its unblended frames straight into the
    // layer's output.
    pending.playAll();

    for (std::size_t f = 0; f < count; ++f)
    {
        for (std::size_t k = 0; k < layerSlotCount; ++k)
        {
            // The enabled test is needed as well: a disabled layer was passed over above, so its
            // mark may be an old one.
            if (! enabled[k] || ! scratch.blended[f][k])
                continue;

            auto* out = sources[k] + 2 * f;
            const auto* spare = scratch.spare[k].data() + 2 * f;
            const auto ownShare = scratch.ownShare[f][k];
            const auto spareShare = scratch.spareShare[f][k];
            out[0] = out[0] * ownShare + spare[0] * spareShare;
            out[1] = out[1] * ownShare + spare[1] * spareShare;
        }
    }
}
} // namespace zunor
