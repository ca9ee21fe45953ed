#include "engine/render/PreparedLayerRender.h"

#include "engine/LayerUtilities.h"
#include "engine/layer/LayerChain.h"
#include "engine/layer/LayerProcessor.h"
#include "engine/output/MasterFinisher.h"
#include "engine/output/SharedSpaceProcessor.h"
#include "engine/output/StageFrame.h"
#include "engine/output/StereoFinisher.h"
#include "engine/render/LiveLayerVoice.h"
#include "engine/render/PlaybackLayers.h"
#include "engine/render/RenderRequest.h"
#include "settings/MacroRoutes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace zunor
{
namespace
{
constexpr int checkInterval = 1024;
constexpr float protectionCeiling = 0.93f;
constexpr std::size_t returnCount = 3;

void report (const std::function<void (float)>& progress, float value)
{
    if (progress)
        progress (value);
}

float toDecibels (double value) noexcept
{
    return value > 0.0 ? std::max (static_cast<float> (20.0 * std::log10 (value)), -100.0f) : -100.0f;
}

// Write pointers of a two-channel buffer, taken once for the sample loop.
using ChannelPointers = std::array<float*, 2>;

ChannelPointers writePointers (juce::AudioBuffer<float>& buffer) noexcept
{
    return { buffer.getWritePointer (0), buffer.getWritePointer (1) };
}

void writePair (const ChannelPointers& channels, int index, const std::array<float, 2>& pair) noexcept
{
    channels[0][index] = pair[0];
    channels[1][index] = pair[1];
}

// The frames from `first` on of the buffers the render writes, for a render
// cancelled before it reached them.
void silenceFrom (RenderResult& result, int first, int total, const std::array<bool, preparedLayerCount>& enabled,
                  bool returns) noexcept
{
    const auto count = total - first;
    result.mix.clear (first, count);

    for (std::size_t k = 0; k < preparedLayerCount; ++k)
        if (enabled[k])
            result.layers[k].clear (first, count);

    if (returns)
        for (auto& ret : result.returns)
            ret.clear (first, count);
}

constexpr int blockFrames = 64;
static_assert (checkInterval % blockFrames == 0, "checks fall on the first frame of a block");

// One block of frames: their times, every layer's voice output through the
// check interval and chain output through the block (left/right pairs), the
// layers as the shared space hears them, its returns, the stage frames of the
// finishers, the mix they write and the gain of each frame's stems.
struct PlayerBlock
{
    std::array<double, blockFrames> times;
    std::array<std::array<float, 2 * checkInterval>, preparedLayerCount> voiced;
    std::array<std::array<float, 2 * blockFrames>, preparedLayerCount> processed;
    std::array<StageFrame, blockFrames> heard;
    std::array<SharedReturns, blockFrames> returns;
    std::array<StageFrame, blockFrames> stages;
    std::array<float, 2 * blockFrames> mix;
    std::array<float, blockFrames> stemGains;
};

// What the voices of one render own; all of it is freed on every way out.
struct LayerPlayers
{
    std::array<LiveLayerVoice, preparedLayerCount> voices;
    std::array<LayerProcessor::Handle, preparedLayerCount> processors;
    std::unique_ptr<PlayerBlock> block = std::make_unique<PlayerBlock>();
};
} // namespace

void renderWithPreparedLayers (RenderResult& result,
                               const LayerSourcePointers& sources,
                               const RenderSettings& settings,
                               const std::atomic<bool>* cancel,
                               const std::function<void (float)>& progress,
                               std::shared_ptr<const PreparedLayers> prepared)
{
    const auto started = std::chrono::steady_clock::now();
    preparePlaybackLayers (result, sources, settings, cancel, progress, std::move (prepared));

    if (result.cancelled || result.message.isNotEmpty())
        return;

    auto working = result.settings;
    applyPerformanceRoutes (working);

    const auto rate = result.sampleRate;
    const auto tailSamples = static_cast<std::int64_t> (std::ceil (rate * result.tailSeconds));
    const auto total = static_cast<int> (tailSamples + static_cast<std::int64_t> (std::nearbyint (rate * working.duration)));
    const auto& materials = result.preparedLayers->materials;

    // The mix, the stems of layers that play and the returns get every frame
    // written below (a cancelled render silences what it did not reach), so
    // their memory is not zeroed first. Stems of layers that are off stay
    // silent and never take up memory.
    sizeForWriting (result.mix, total);

    for (std::size_t k = 0; k < preparedLayerCount; ++k)
    {
        if (working.layers[k].enabled)
            sizeForWriting (result.layers[k], total);
        else
            sizeAsSilence (result.layers[k], total);
    }

    SharedSpaceProcessor space;

    if (working.sharedSpaceEnabled)
    {
        space = SharedSpaceProcessor::create();
        space.prepare (rate);

        for (auto& ret : result.returns)
            sizeForWriting (ret, total);
    }

    auto players = std::make_unique<LayerPlayers>();
    std::array<bool, preparedLayerCount> enabled {};
    std::array<ChannelPointers, preparedLayerCount> layerOut {};
    std::array<ChannelPointers, returnCount> returnOut {};

    for (std::size_t k = 0; k < preparedLayerCount; ++k)
    {
        enabled[k] = working.layers[k].enabled;

        if (! enabled[k])
            continue;

        players->voices[k].prepare (rate);
        players->voices[k].reset (working.layers[k], layerSeed (working, static_cast<int> (k)));
        players->processors[k] = LayerProcessor::create();
        players->processors[k]->prepare (rate);
        layerOut[k] = writePointers (result.layers[k]);
    }

    if (! space.isEmpty())
        for (std::size_t r = 0; r < returnCount; ++r)
            returnOut[r] = writePointers (result.returns[r]);

    StereoFinisher stereo;
    stereo.prepare (rate);
    stereo.reset (working.stereo);
    MasterFinisher master;
    master.prepare (rate);
    master.reset (working.finish);

    // The settings stay fixed through a render and both finishers take them
    // at reset, so their enable and mono mixes are already at their targets.
    const auto stereoRuns = working.stereo.enabled || working.stereo.mono;
    const auto masterRuns = working.finish.enabled;
    const auto outputGain = result.outputGain;
    const auto fadeSamples = std::max ((result.tailSeconds > 0.0 ? 0.003 : 0.001) * rate, 1.0);
    const auto recoverySamples = static_cast<float> (0.06 * rate);
    const auto mixOut = writePointers (result.mix);
    float protection = 1.0f;
    float mixPeak = 0.0f;
    double sumOfSquares = 0.0;

    // A block of frames goes through one stage at a time: the chains layer by
    // layer over the whole block (their voices played ahead), then the shared
    // space, the stereo and the master finisher over the whole block, the end
    // fade and output protection frame by frame, and last the stems. Each
    // stage owns its state and reads only what the stages before it wrote, so
    // the order of work changes no sample.
    auto& block = *players->block;

    for (int first = 0; first < total; first += blockFrames)
    {
        if (first % checkInterval == 0)
        {
            if (cancel != nullptr && cancel->load())
            {
                result.cancelled = true;
                silenceFrom (result, first, total, enabled, ! space.isEmpty());
                return;
            }

            report (progress, 0.25f + 0.75f * static_cast<float> (first) / static_cast<float> (total));
        }

        // The voices depend on nothing downstream, so each plays a whole check
        // interval at once: the grains' reads then find their material in the
        // cache, which the chains would have pushed out between blocks.
        if (first % checkInterval == 0)
        {
            const auto voicedFrames = std::min (checkInterval, total - first);

            for (std::size_t k = 0; k < preparedLayerCount; ++k)
            {
                if (! enabled[k])
                    continue;

                const auto start = static_cast<double> (working.layers[k].startSeconds);

                for (int piece = 0; piece < voicedFrames; piece += blockFrames)
                {
                    const auto pieceFrames = std::min (blockFrames, voicedFrames - piece);
                    std::array<double, blockFrames> voiceTimes;

                    for (int j = 0; j < pieceFrames; ++j)
                        voiceTimes[static_cast<std::size_t> (j)] = static_cast<double> (first + piece + j) / rate - start;

                    players->voices[k].renderRun (block.voiced[k].data() + 2 * piece, static_cast<std::size_t> (pieceFrames),
                                                  materials[k].get(), working, k, voiceTimes.data(), 0.0f);
                }
            }
        }

        const auto frames = std::min (blockFrames, total - first);
        const auto voicedOffset = static_cast<std::size_t> (2 * (first % checkInterval));

        for (int j = 0; j < frames; ++j)
            block.times[static_cast<std::size_t> (j)] = static_cast<double> (first + j) / rate;

        for (std::size_t k = 0; k < preparedLayerCount; ++k)
        {
            if (! enabled[k])
                continue;

            processLayerRun (players->processors[k].get(), block.processed[k].data(), block.voiced[k].data() + voicedOffset,
                             frames, working, k, block.times.data(), false, true, false, LayerTimingOverride {}, 0.0f,
                             nullptr);
        }

        // The block's stage frames: each layer as the shared space hears it,
        // and scaled by the output gain as the finishers take it. Every slot
        // is written, silent ones with zeros: clearing whole frames first
        // would cost more than the frames themselves.
        for (int j = 0; j < frames; ++j)
        {
            const auto ju = static_cast<std::size_t> (j);
            auto& heard = block.heard[ju];
            auto& stage = block.stages[ju];

            for (std::size_t k = 0; k < preparedLayerCount; ++k)
            {
                const std::array<float, 2> pair { enabled[k] ? block.processed[k][2 * ju] : 0.0f,
                                                  enabled[k] ? block.processed[k][2 * ju + 1] : 0.0f };
                heard.pairs[k] = pair;
                stage.pairs[k] = enabled[k] ? std::array<float, 2> { pair[0] * outputGain, pair[1] * outputGain }
                                            : std::array<float, 2> {};
            }

            for (auto slot = stageRoomSlot; slot < stageSlotCount; ++slot)
            {
                heard.pairs[slot] = {};
                stage.pairs[slot] = {};
            }
        }

        if (! space.isEmpty())
        {
            space.processRun (block.returns.data(), block.heard.data(), static_cast<std::size_t> (frames), working,
                              block.times.data(), false, 0.0, 0.0f, nullptr);

            for (int j = 0; j < frames; ++j)
            {
                const auto& returns = block.returns[static_cast<std::size_t> (j)];
                const std::array<std::array<float, 2>, returnCount> scaled { {
                    { returns.roomLeft * outputGain, returns.roomRight * outputGain },
                    { returns.hallLeft * outputGain, returns.hallRight * outputGain },
                    { returns.echoLeft * outputGain, returns.echoRight * outputGain },
                } };

                for (std::size_t r = 0; r < returnCount; ++r)
                    block.stages[static_cast<std::size_t> (j)].pairs[stageRoomSlot + r] = scaled[r];
            }
        }

        // The finishers take the whole block and write its mix.
        if (stereoRuns)
            stereo.processRun (block.mix.data(), block.stages.data(), static_cast<std::size_t> (frames), working.stereo);

        if (masterRuns)
            master.processRun (block.mix.data(), block.stages.data(), static_cast<std::size_t> (frames), working.finish);

        // The mix frame by frame (the protection follows it), then each stem
        // and return buffer once through the block with its frames' gains.
        auto& stemGains = block.stemGains;

        for (int j = 0; j < frames; ++j)
        {
            const auto i = first + j;
            const auto ju = static_cast<std::size_t> (j);
            const auto& frame = block.stages[ju];
            std::array<float, 2> sum {};

            if (stereoRuns || masterRuns)
            {
                sum = { block.mix[2 * ju], block.mix[2 * ju + 1] };
            }
            else
            {
                for (std::size_t k = 0; k < preparedLayerCount; ++k)
                {
                    if (enabled[k])
                    {
                        sum[0] += frame.pairs[k][0];
                        sum[1] += frame.pairs[k][1];
                    }
                }

                if (! space.isEmpty())
                {
                    for (std::size_t r = 0; r < returnCount; ++r)
                    {
                        sum[0] += frame.pairs[stageRoomSlot + r][0];
                        sum[1] += frame.pairs[stageRoomSlot + r][1];
                    }
                }
            }

            // Up to the end fade the quotient is 1 or more, clamped to 1.
            const auto framesLeft = static_cast<double> (total - 1 - i);
            const auto fade = framesLeft >= fadeSamples ? 1.0f
                                                        : static_cast<float> (std::clamp (framesLeft / fadeSamples, 0.0, 1.0));
            sum[0] *= fade;
            sum[1] *= fade;

            // Output protection: down to the ceiling at once, back up over 60 ms.
            const auto peak = std::max (std::abs (sum[0]), std::abs (sum[1]));
            const auto target = peak <= protectionCeiling ? 1.0f : protectionCeiling / peak;

            // Back at its target, the protection would only add +0.
            if (target < protection)
                protection = target;
            else if (target != protection)
                protection += (target - protection) / recoverySamples;

            const auto last = i == total - 1;
            const std::array<float, 2> out { last ? 0.0f : protection * sum[0], last ? 0.0f : protection * sum[1] };
            writePair (mixOut, i, out);
            stemGains[ju] = last ? 0.0f : protection * fade;

            mixPeak = std::max ({ mixPeak, std::abs (out[0]), std::abs (out[1]) });
            sumOfSquares += static_cast<double> (out[0]) * out[0] + static_cast<double> (out[1]) * out[1];
        }

        const auto writeSlot = [&] (const ChannelPointers& channels, std::size_t slot)
        {
            int j = 0;

#if defined(__SSE2__)
            // Four frames at a time: their pairs gathered into a left and a
            // right register, each sample still times its own frame's gain.
            for (; j + 4 <= frames; j += 4)
            {
                const auto* four = block.stages.data() + j;
                const auto pairs = [&] (std::size_t a)
                {
                    const auto low = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (four[a].pairs[slot].data())));
                    return _mm_loadh_pi (low, reinterpret_cast<const __m64*> (four[a + 1].pairs[slot].data()));
                };
                const auto early = pairs (0);
                const auto late = pairs (2);
                const auto gains = _mm_loadu_ps (stemGains.data() + j);
                _mm_storeu_ps (channels[0] + first + j, _mm_mul_ps (_mm_shuffle_ps (early, late, _MM_SHUFFLE (2, 0, 2, 0)), gains));
                _mm_storeu_ps (channels[1] + first + j, _mm_mul_ps (_mm_shuffle_ps (early, late, _MM_SHUFFLE (3, 1, 3, 1)), gains));
            }
#endif

            for (; j < frames; ++j)
            {
                const auto ju = static_cast<std::size_t> (j);
                const auto& pair = block.stages[ju].pairs[slot];
                channels[0][first + j] = pair[0] * stemGains[ju];
                channels[1][first + j] = pair[1] * stemGains[ju];
            }
        };

        for (std::size_t k = 0; k < preparedLayerCount; ++k)
            if (enabled[k])
                writeSlot (layerOut[k], k);

        if (! space.isEmpty())
            for (std::size_t r = 0; r < returnCount; ++r)
                writeSlot (returnOut[r], stageRoomSlot + r);
    }

    result.masterMeters = master.peakSummary();
    result.peakDb = toDecibels (mixPeak);
    result.rmsDb = total > 0 ? toDecibels (std::sqrt (sumOfSquares / (2.0 * total))) : -100.0f;
    result.visualMixPeak = mixPeak;

    for (std::size_t k = 0; k < preparedLayerCount; ++k)
        result.layerPeaks[k] = result.layers[k].getMagnitude (0, total);

    result.renderMilliseconds = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
    report (progress, 1.0f);
}
} // namespace zunor
