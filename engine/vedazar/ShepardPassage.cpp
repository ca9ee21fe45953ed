/*
 * Renders a Shepard scene offline into a mix plus stems, and turns a rendered passage into a
 * seamless loop. The renderer has two modes, chosen by the sign of the warm-up: zero or more gives
 * an uninterrupted passage without a tail, negative gives a take with an effect tail that ends in
 * silence. Looping takes a finished passage, finds one lag on its mix, applies the same crossfade
 * to the stems and the mix, then rebuilds the mix from the stems. The looping step rewrites the
 * passage in place, so it runs once on each render.
 */
#include "engine/vedazar/ShepardPassage.h"

#include "engine/CancelFlag.h"
#include "engine/output/EffectTail.h"
#include "engine/vedazar/ShepardEngine.h"
#include "settings/MacroRoutes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zunor
{
namespace
{
constexpr int progressInterval = 1024;
constexpr int alignmentTaps = 192;
constexpr float loopPeakLimit = 0.93f;

constexpr const char* lengthRefusal = "Choose a capture length from 1 to 30 seconds.";
constexpr const char* warmupRefusal = "Choose a passage warmup from 0 to 60 seconds.";
constexpr const char* loopCancelled = "Passage preparation cancelled.";
constexpr const char* notAPassage = "Prepare an uninterrupted passage first.";
constexpr const char* windowIncomplete = "The passage transition or source window is incomplete.";
constexpr const char* stemIncomplete = "An aligned passage stem is incomplete.";
constexpr const char* nonfiniteAudio = "The passage contains nonfinite audio.";

bool isSampleRate (double rate) noexcept { return std::isfinite (rate) && rate >= 8000.0 && rate <= 192000.0; }

// Converts a linear level to decibels with a floor of -100, so 0.5 gives about -6.02. Zero and NaN
// both fail the comparison and return the floor instead of reaching the logarithm.
float levelDb (double level) noexcept
{
    return level > 0.0 ? static_cast<float> (std::max (20.0 * std::log10 (level), -100.0)) : -100.0f;
}

float peakOf (const juce::AudioBuffer<float>& buffer) noexcept
{
    float peak = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (data[i]));
    }

    return peak;
}

void scaleBuffer (juce::AudioBuffer<float>& buffer, double gain) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            data[i] = static_cast<float> (static_cast<double> (data[i]) * gain);
    }
}

// Rises from 0 at h = 0 through 0.5 at h = 0.5 to 1 at h = 1, with zero slope and curvature at
// both ends. It does not clamp, so callers must pass h within 0 to 1.
double smootherstep (double h) noexcept { return h * h * h * (h * (6.0 * h - 15.0) + 10.0); }

// Where the loop's start is fetched from, and how strongly the two ends agree.
struct LoopSeam
{
    int loopFrames;
    // At most a quarter of loopFrames, so the plain copy still fills most of the loop.
    int transitionFrames;
    // Passage frames skipped before the loop body; at least 2, which leaves room to look backwards
    // for alignment.
    int headFrames;
    // Bounds the size of lag in both directions and sets how much of the head has to be copied.
    int maximumLag;
    // In frames; a positive lag reads the head later than its nominal place, a negative one
    // earlier.
    int lag;
    double correlation;
};

// Replaces the buffer by its seamless loop of N frames: frame i is the
// passage frame H + i, except over the transition, where the continuation
// after the loop end (N + H + i) crossfades into the lag-aligned head.
void makeSeamless (juce::AudioBuffer<float>& buffer, const LoopSeam& seam, juce::AudioBuffer<float>& head) noexcept
{
    // With n = 48000, x = 4800 and h0 = 2400, frame 0 becomes passage frame 50400, which directly
    // follows frame 50399 held by the last loop frame. That is what hides the seam. From frame
    // 4800 on, the loop is a plain copy starting at passage frame 7200.
    const auto n = seam.loopFrames;
    const auto x = seam.transitionFrames;
    const auto h0 = seam.headFrames;
    const auto copyLength = x + seam.maximumLag + h0 + 2;
    // A negative correlation counts as none, which keeps the crossfade divisor from falling below
    // about 0.707.
    const auto z = std::clamp (seam.correlation, 0.0, 1.0);

    for (int ch = 0; ch < 2; ++ch)
        head.copyFrom (ch, 0, buffer, ch, 0, copyLength);

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        const auto* copy = head.getReadPointer (ch);

        // Every read lies ahead of the frame being written, so this runs in place.
        for (int i = 0; i < n; ++i)
        {
            if (i >= x)
            {
                data[i] = data[h0 + i];
                continue;
            }

            const auto h = static_cast<double> (i) / static_cast<double> (x);
            const auto u = smootherstep (h);
            // The lag holds through the first half of the transition and glides to zero over the
            // second, so the read position meets the plain copy at i = x without a jump. With x =
            // 4800, h0 = 2400 and lag 96, frame 2400 reads position 4896 and frame 3600, halfway
            // through the glide, reads 6048.
            const auto g = std::clamp (2.0 * (h - 0.5), 0.0, 1.0);
            const auto t = (1.0 - smootherstep (g)) * seam.lag + i + h0;
            const auto index = std::clamp (static_cast<int> (std::floor (t)), 0, copyLength - 2);
            const auto fraction = t - index;
            // The gliding lag gives fractional positions, so neighbouring frames are interpolated
            // linearly.
            const auto s = static_cast<double> (copy[index]) + (static_cast<double> (copy[index + 1]) - copy[index]) * fraction;
            const auto e = static_cast<double> (data[n + h0 + i]);
            // Keeps the level steady for the measured likeness of the two ends. At u = 0.5, z = 1
            // gives a divisor of 1, a plain linear crossfade; z = 0 gives about 0.707, so each
            // side enters at about 0.707 and unrelated signals keep their power.
            const auto norm = std::sqrt ((1.0 - u) * (1.0 - u) + u * u + 2.0 * z * u * (1.0 - u));
            data[i] = static_cast<float> ((u * s + (1.0 - u) * e) / norm);
        }
    }

    // Shrinks to the loop length, keeping the samples and the existing allocation.
    buffer.setSize (2, n, true, false, true);
}

// Compares the head, shifted by lag, with the continuation after the loop end, as a normalised
// correlation over both channels. The taps spread over the middle half of the transition, from x /
// 4 to just under 3x / 4, where both sides are clearly audible. The floor under the root makes
// silence score 0 instead of dividing by zero.
double alignmentCorrelation (const juce::AudioBuffer<float>& mix, int n, int x, int h, int lag) noexcept
{
    double ab = 0.0, aa = 0.0, bb = 0.0;

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* data = mix.getReadPointer (ch);

        for (int m = 0; m < alignmentTaps; ++m)
        {
            const auto offset = x / 4 + (m * x) / 384;
            const auto a = static_cast<double> (data[h + lag + offset]);
            const auto b = static_cast<double> (data[h + n + offset]);
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
    }

    return ab / std::sqrt (std::max (aa * bb, 1.0e-30));
}

void reportProgress (std::atomic<float>* progress, const std::function<void (float)>& onProgress, float value)
{
    if (progress != nullptr)
        progress->store (value);

    if (onProgress)
        onProgress (value);
}

using EnginePointer = std::unique_ptr<ShepardEngine, decltype (&ShepardEngine::deleter)>;

// Write positions of every buffer the passage fills, one pair per stage slot.
struct PassageWriters
{
    std::array<std::array<float*, 2>, stageSlotCount> slots {};
    std::array<float*, 2> mix {};

    // Takes raw pointers, so the buffers must already have their final size and must not be
    // resized while this is in use. Without returns their slots stay null, and write skips them.
    PassageWriters (RenderResult& result, bool withReturns)
    {
        for (size_t ch = 0; ch < 2; ++ch)
        {
            mix[ch] = result.mix.getWritePointer (static_cast<int> (ch));

            for (size_t l = 0; l < result.layers.size(); ++l)
                slots[l][ch] = result.layers[l].getWritePointer (static_cast<int> (ch));

            if (withReturns)
                for (size_t r = 0; r < result.returns.size(); ++r)
                    slots[stageRoomSlot + r][ch] = result.returns[r].getWritePointer (static_cast<int> (ch));
        }
    }

    void write (int frame, const std::pair<float, float>& output, const StageFrame& stage) noexcept
    {
        mix[0][frame] = output.first;
        mix[1][frame] = output.second;

        for (size_t slot = 0; slot < stageSlotCount; ++slot)
            if (slots[slot][0] != nullptr)
                for (size_t ch = 0; ch < 2; ++ch)
                    slots[slot][ch][frame] = stage.pairs[slot][ch];
    }
};
} // namespace

RenderResult renderShepardPassage (const ShepardScene& scene,
                                   double seconds,
                                   double sampleRate,
                                   const std::atomic<bool>* cancel,
                                   std::atomic<float>* progress,
                                   double warmupSeconds,
                                   const std::function<void (float)>& onProgress)
{
    RenderResult result;
    // NaN compares false here and so selects the take mode, while infinity selects the passage
    // mode and is refused below.
    const auto passageMode = warmupSeconds >= 0.0;
    // The three extra seconds leave room for the head and transition that a 30 second loop needs
    // around it.
    const auto longest = passageMode ? 33.0 : 30.0;

    if (! std::isfinite (seconds) || seconds < 1.0 || seconds > longest || ! isSampleRate (sampleRate))
    {
        result.message = lengthRefusal;
        return result;
    }

    // An endless warm-up has no frame count.
    if (passageMode && ! std::isfinite (warmupSeconds))
    {
        result.message = warmupRefusal;
        return result;
    }

    const auto warmupFrames = passageMode ? static_cast<std::int64_t> (std::llrint (sampleRate * warmupSeconds)) : std::int64_t { 0 };

    const auto sanitised = sanitiseShepardScene (scene);
    // The routes change only this copy. The engine receives both versions, while the tail length,
    // the choice of returns and the reported settings follow the routed one.
    RenderSettings effective = sanitised;
    applyPerformanceRoutes (effective);

    EnginePointer engine (new ShepardEngine(), &ShepardEngine::deleter);
    engine->prepare (sampleRate);
    engine->reset (sanitised, &effective, nullptr, 0.0f);

    // A scene with no effect tail still gets 0.04 seconds, which is 1920 frames at 48 kHz.
    const auto tail = passageMode ? 0.0 : std::max (effectTailSeconds (effective) + 0.018, 0.04);
    result.sampleRate = sampleRate;
    result.lengthSeconds = seconds;
    result.tailSeconds = tail;

    const auto keptFrames = static_cast<int> (std::llrint (sampleRate * seconds));
    const auto frames = keptFrames + static_cast<int> (std::ceil (sampleRate * tail));
    const auto withReturns = effective.sharedSpaceEnabled;

    result.mix.setSize (2, frames);
    result.mix.clear();

    for (auto& layer : result.layers)
    {
        layer.setSize (2, frames);
        layer.clear();
    }

    if (withReturns)
    {
        for (auto& ret : result.returns)
        {
            ret.setSize (2, frames);
            ret.clear();
        }
    }

    result.settings = effective;

    PassageWriters writers (result, withReturns);
    const StageFrame silence {};
    const auto totalSteps = static_cast<double> (warmupFrames + frames);
    std::vector<float> left (ShepardEngine::blockFrames), right (ShepardEngine::blockFrames);
    std::vector<StageFrame> stages (ShepardEngine::blockFrames);
    double peak = 0.0, sumOfSquares = 0.0;

    // Negative frames are the warm-up and frame 0 is the first one kept.
    for (auto i = -warmupFrames; i < frames;)
    {
        // Runs never step over a multiple of the interval, so each one is met exactly, on the
        // negative side too. A warm-up of 1500 frames starts at -1500 and gets its first check at
        // -1024.
        if (i % progressInterval == 0)
        {
            if (zunor::isFlagSet (cancel))
            {
                result.cancelled = true;
                return result;
            }

            reportProgress (progress, onProgress, static_cast<float> (static_cast<double> (i + warmupFrames) / totalSteps));
        }

        // Relies on the run limit below, which makes a block end exactly at keptFrames; otherwise
        // this equality could be missed and the tail would never begin.
        if (! passageMode && i == keptFrames)
            engine->beginTail (sanitised, &effective);

        // A run ends at the next progress check, the end of the warm-up, the
        // start of the tail or the end of the take.
        auto next = (i / progressInterval + (i < 0 && i % progressInterval != 0 ? 0 : 1)) * progressInterval;
        // The division above truncates toward zero, hence the separate case for negative frames:
        // -1500 leads to -1024, -1024 to 0, and 1500 to 2048. The block limit matches the size of
        // the scratch vectors.
        next = std::min ({ next, static_cast<std::int64_t> (frames), i + ShepardEngine::blockFrames });

        if (i < 0)
            next = std::min<std::int64_t> (next, 0);

        if (! passageMode && i < keptFrames)
            next = std::min<std::int64_t> (next, keptFrames);

        const auto count = static_cast<int> (next - i);
        engine->processBlock (left.data(), right.data(), count, sanitised, 0.0f, &effective, nullptr, nullptr, stages.data());

        for (int k = 0; k < count; ++k)
        {
            // Warm-up frames advance the engine but are neither stored nor counted in the levels.
            if (i + k < 0)
                continue;

            const auto frame = static_cast<int> (i + k);
            std::pair<float, float> output { left[static_cast<size_t> (k)], right[static_cast<size_t> (k)] };

            // A take ends in true silence whatever the tail left.
            if (! passageMode && frame == frames - 1)
            {
                output = { 0.0f, 0.0f };
                writers.write (frame, output, silence);
            }
            else
            {
                writers.write (frame, output, stages[static_cast<size_t> (k)]);
            }

            peak = std::max ({ peak, static_cast<double> (std::abs (output.first)), static_cast<double> (std::abs (output.second)) });
            sumOfSquares += static_cast<double> (output.first) * output.first + static_cast<double> (output.second) * output.second;
        }

        i = next;
    }

    result.masterMeters = engine->getMasterFinisher().peakSummary();
    result.peakDb = levelDb (peak);
    // Averages over both channels and all kept frames, including the tail of a take.
    result.rmsDb = levelDb (std::sqrt (sumOfSquares / (2.0 * frames)));

    reportProgress (progress, onProgress, 1.0f);
    return result;
}

// Checks the warm-up before passing it on, because a negative or NaN value would silently switch
// the renderer to the take mode.
RenderResult renderShepardPassageWithWarmup (const ShepardScene& scene,
                                             double seconds,
                                             double sampleRate,
                                             double warmupSeconds,
                                             const std::atomic<bool>* cancel,
                                             std::atomic<float>* progress,
                                             const std::function<void (float)>& onProgress)
{
    if (! std::isfinite (warmupSeconds) || warmupSeconds < 0.0 || warmupSeconds > 60.0)
    {
        RenderResult refused;
        refused.message = warmupRefusal;
        return refused;
    }

    return renderShepardPassage (scene, seconds, sampleRate, cancel, progress, warmupSeconds, onProgress);
}

RenderResult renderShepardPassageAutoWarmup (const ShepardScene& scene,
                                             double seconds,
                                             double sampleRate,
                                             const std::atomic<bool>* cancel,
                                             std::atomic<float>* progress)
{
    // The negative warm-up selects the take mode: rendering starts at frame 0 and the effect tail
    // is added.
    return renderShepardPassage (scene, seconds, sampleRate, cancel, progress, -1.0, {});
}

// Works in place. A failure after looping has begun can leave some buffers looped and others not,
// so the caller must then discard the passage.
juce::Result renderAlignedPassageStem (RenderResult& passage,
                                       int loopFrames,
                                       int transitionFrames,
                                       int headFrames,
                                       PassageLoopReport& report,
                                       const std::atomic<bool>* cancel)
{
    if (zunor::isFlagSet (cancel))
        return juce::Result::fail (loopCancelled);

    if (passage.message.isNotEmpty() || passage.cancelled)
        return juce::Result::fail (notAPassage);

    const auto n = loopFrames;
    const auto x = transitionFrames;
    const auto h = headFrames;
    const auto rate = passage.sampleRate;

    // Compared in 64 bits so that huge frame counts cannot overflow.
    const auto needed = static_cast<std::int64_t> (x) + n + h + 2;

    if (! isSampleRate (rate) || n < 4 || x < 4 || x > n / 4 || h < 2 || passage.mix.getNumChannels() != 2
        || passage.mix.getNumSamples() < needed)
        return juce::Result::fail (windowIncomplete);

    // Also kept within the loop: a lag longer than a very short loop would
    // read the comparison window and the head copy past the passage's end.
    const auto maximumLag = std::min ({ static_cast<int> (0.006 * rate), h - 2, n });
    auto bestLag = -maximumLag;
    auto bestCorrelation = alignmentCorrelation (passage.mix, n, x, h, bestLag);

    // Only a strictly better score replaces the best, so ties keep the earliest lag; a silent
    // passage ends at -maximumLag.
    for (int k = -maximumLag + 1; k <= maximumLag; ++k)
    {
        const auto c = alignmentCorrelation (passage.mix, n, x, h, k);

        if (c > bestCorrelation)
        {
            bestCorrelation = c;
            bestLag = k;
        }
    }

    report.loopSeconds = n / rate;
    report.transitionMs = 1000.0 * x / rate;
    report.alignmentMs = 1000.0 * bestLag / rate;
    report.correlation = bestCorrelation;

    // Saved before looping overwrites the mix, to compare the finished first frame with what
    // originally followed the loop end.
    const std::array<float, 2> continuation { passage.mix.getSample (0, h + n), passage.mix.getSample (1, h + n) };

    const LoopSeam seam { n, x, h, maximumLag, bestLag, bestCorrelation };
    juce::AudioBuffer<float> head (2, x + maximumLag + h + 2);

    std::vector<juce::AudioBuffer<float>*> buffers;
    buffers.reserve (passage.layers.size() + passage.returns.size() + 1);

    for (auto& layer : passage.layers)
        buffers.push_back (&layer);

    for (auto& ret : passage.returns)
        buffers.push_back (&ret);

    // The mix must stay last, because the rebuild below sums every buffer but the last one.
    buffers.push_back (&passage.mix);

    for (auto* buffer : buffers)
    {
        if (zunor::isFlagSet (cancel))
            return juce::Result::fail (loopCancelled);

        // Returns are left empty when the shared space was off during the render.
        if (buffer->getNumSamples() == 0)
            continue;

        if (buffer->getNumChannels() != 2 || buffer->getNumSamples() < needed)
            return juce::Result::fail (stemIncomplete);

        makeSeamless (*buffer, seam, head);
    }

    // The mix is rebuilt from the looped stems so that they add up to it again.
    double peak = 0.0, sumOfSquares = 0.0;

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* mix = passage.mix.getWritePointer (ch);

        std::vector<const float*> parts;
        parts.reserve (buffers.size());

        for (size_t b = 0; b + 1 < buffers.size(); ++b)
            if (buffers[b]->getNumSamples() > 0)
                parts.push_back (buffers[b]->getReadPointer (ch));

        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;

            for (const auto* part : parts)
                sum += part[i];

            // A NaN or infinity in a single stem makes the sum nonfinite, so one test covers them
            // all.
            if (! std::isfinite (sum))
                return juce::Result::fail (nonfiniteAudio);

            mix[i] = sum;
            peak = std::max (peak, static_cast<double> (std::abs (sum)));
            sumOfSquares += static_cast<double> (sum) * sum;
        }
    }

    // In double precision, so that the scaled peak cannot round above the limit.
    const auto gain = peak > loopPeakLimit ? static_cast<double> (loopPeakLimit) / peak : 1.0;
    report.gain = static_cast<float> (gain);

    if (gain != 1.0)
        for (auto* buffer : buffers)
            scaleBuffer (*buffer, gain);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto first = passage.mix.getSample (ch, 0);
        // Both maxima start from the value already in the report, so a reused report keeps an
        // older, larger figure.
        report.seamJump = std::max (report.seamJump, std::abs (first - passage.mix.getSample (ch, n - 1)));
        report.continuityError = std::max (report.continuityError,
                                           static_cast<float> (std::abs (first - gain * continuation[static_cast<size_t> (ch)])));
    }

    passage.lengthSeconds = n / rate;
    passage.tailSeconds = 0.0;
    passage.outputGain *= static_cast<float> (gain);
    passage.visualMixPeak = static_cast<float> (gain * peak);
    passage.peakDb = levelDb (gain * peak);
    passage.rmsDb = levelDb (gain * std::sqrt (sumOfSquares / (2.0 * n)));

    for (size_t i = 0; i < passage.layers.size(); ++i)
        passage.layerPeaks[i] = peakOf (passage.layers[i]);

    for (size_t i = 0; i < passage.returns.size(); ++i)
        passage.returnPeaks[i] = peakOf (passage.returns[i]);

    if (zunor::isFlagSet (cancel))
        return juce::Result::fail (loopCancelled);

    return juce::Result::ok();
}
} // namespace zunor
