#include "engine/output/SharedSpaceProcessor.h"

#include "engine/layer/StampedDelayLine.h"
#include "engine/output/StageMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

namespace zunor
{
namespace
{
    constexpr std::size_t tankLineCount = 8;
    constexpr std::size_t busCount = 3;
    constexpr std::size_t returnChannelCount = 2 * busCount;
    constexpr double twoPi = 2.0 * std::numbers::pi;

    constexpr std::array<double, tankLineCount> tankLineSeconds { 0.0297, 0.0371, 0.0411, 0.0437,
                                                                  0.0479, 0.0533, 0.0617, 0.0713 };
    constexpr double roomScaleFactor = 0.48;
    constexpr double hallScaleFactor = 1.35;

    constexpr double tankLineLengthSeconds = 0.25;
    constexpr double tankPredelayLengthSeconds = 0.251;
    constexpr double tankDiffusionLengthSeconds = 0.01;
    constexpr double echoLineLengthSeconds = 12.02;
    constexpr double echoDiffusionLengthSeconds = 0.012;

    constexpr double minimumEchoSeconds = 0.001;
    constexpr double maximumEchoSeconds = 12.01;
    constexpr float minimumTempoBpm = 20.0f;
    constexpr float echoDiffusionGain = 0.57f;
    constexpr float activityThreshold = 1.0e-6f;
    constexpr float peakDecay = 0.9999f;
    constexpr double smoothingSeconds = 0.02;
    constexpr std::uint64_t coefficientInterval = 32;
    constexpr double maximumTailSeconds = 32.0;
    // The longest piece a run is worked in; the engine's runs are no longer.
    constexpr std::size_t runPieceFrames = 64;

    // One signal through a piece of a run, left and right.
    using PieceSignal = std::array<std::array<float, runPieceFrames>, 2>;

    std::size_t lineSlots (double seconds, double sampleRate) noexcept
    {
        return std::max<std::size_t> (4, static_cast<std::size_t> (seconds * sampleRate) + 4);
    }

    float glide (float value, float target, float pole) noexcept
    {
        return (value - target) * pole + target;
    }

    // Keeps decaying feedback from turning denormal once the input stops.
    float flushed (float x) noexcept
    {
        return std::abs (x) < static_cast<float> (stage::flushThreshold) ? 0.0f : x;
    }

    // line.read (delay) for a delay that mostly holds still.
    float readSteady (SteadyDelayRead& read, const StampedDelayLine& line, double delay) noexcept
    {
        return line.length() < 4 ? 0.0f : read.read (line, line.clampDelay (delay));
    }

    // line.processAllpass (x, delay, gain) with the read kept as above.
    float allpassSteady (SteadyDelayRead& read, StampedDelayLine& line, float x, double delay, float gain) noexcept
    {
        const auto v = readSteady (read, line, delay) - gain * x;
        line.write (x + gain * v);
        return v;
    }

    float finiteOr (float x, float fallback) noexcept
    {
        return std::isfinite (x) ? x : fallback;
    }

    // Written so that a NaN tempo falls back to the floor as well.
    float flooredTempo (float tempoBpm) noexcept
    {
        return tempoBpm > minimumTempoBpm ? tempoBpm : minimumTempoBpm;
    }

    double echoPeriodSeconds (const SharedEchoSettings& echo, float tempoBpm) noexcept
    {
        if (echo.sync)
            return static_cast<double> (echo.beats) * 60.0 / static_cast<double> (flooredTempo (tempoBpm));

        return static_cast<double> (echo.time) * 0.001;
    }

    struct ReverbTank
    {
        std::array<StampedDelayLine, tankLineCount> lines;
        std::array<StampedDelayLine, 2> predelayLines;
        std::array<StampedDelayLine, 2> diffusionLines;
        std::array<SteadyDelayRead, tankLineCount> lineReads;
        std::array<SteadyDelayRead, 2> predelayReads;
        std::array<SteadyDelayRead, 2> diffusionReads;
        std::array<float, tankLineCount> dampingStates {};
        std::array<double, tankLineCount> delays {};
        std::array<double, tankLineCount> clampedDelays {}; // as the lines' reads clamp them
        std::array<float, tankLineCount> feedback {};
        std::array<float, 2> lowPass {};
        std::array<float, 2> highPass {};
        std::array<float, 2> previousLowPass {};
        float lowPassCoefficient = 0.5f;
        float highPassCoefficient = 0.98f;
        double sampleRate = stage::defaultSampleRate;
        float dampingCoefficient = 0.4f;
        float diffusionGain = 0.6f;

        // The settings the coefficients above were last made from.
        bool coefficientsValid = false;
        std::array<float, 5> coefficientInputs {};

        void prepare (double rate)
        {
            sampleRate = rate;
            coefficientsValid = false;

            for (auto& line : lines)
                line.prepare (lineSlots (tankLineLengthSeconds, rate));

            for (auto& line : predelayLines)
                line.prepare (lineSlots (tankPredelayLengthSeconds, rate));

            for (auto& line : diffusionLines)
                line.prepare (lineSlots (tankDiffusionLengthSeconds, rate));
        }

        // Lines and filter memories together, so a cleared tank is as silent
        // as a new one.
        void clear() noexcept
        {
            for (auto& line : lines)
                line.clear();

            for (auto& line : predelayLines)
                line.clear();

            for (auto& line : diffusionLines)
                line.clear();

            dampingStates = {};
            lowPass = {};
            highPass = {};
            previousLowPass = {};
        }
    };

    struct EchoUnit
    {
        std::array<StampedDelayLine, 2> lines;
        std::array<StampedDelayLine, 2> diffusionLines;
        std::array<SteadyDelayRead, 2> lineReads;
        std::array<SteadyDelayRead, 2> diffusionReads;
        std::array<float, 2> lowPass {};
        std::array<float, 2> highPass {};
        std::array<float, 2> previousLowPass {};
        float toneCoefficient = 0.5f;
        float lowCutCoefficient = 0.98f;
        double sampleRate = stage::defaultSampleRate;

        // The settings the coefficients above were last made from.
        bool coefficientsValid = false;
        std::array<float, 2> coefficientInputs {};

        void prepare (double rate)
        {
            sampleRate = rate;
            coefficientsValid = false;

            for (auto& line : lines)
                line.prepare (lineSlots (echoLineLengthSeconds, rate));

            for (auto& line : diffusionLines)
                line.prepare (lineSlots (echoDiffusionLengthSeconds, rate));
        }

        void clear() noexcept
        {
            for (auto& line : lines)
                line.clear();

            for (auto& line : diffusionLines)
                line.clear();

            lowPass = {};
            highPass = {};
            previousLowPass = {};
        }
    };

    // One of the 24 sends (layer x bus), with the state of its two sides.
    struct SendState
    {
        float level = 0.0f;
        std::array<float, 2> lastDb {};
        std::array<float, 2> gain {};
        std::array<float, 2> smoothedGain {};
    };

    // Where a layer stands in its own span (or cycle), 0..1.
    float sendPosition (const LayerSettings& layer, std::size_t index, double time, bool cyclic, double duration,
                        const float* cyclePositions) noexcept
    {
        const auto start = static_cast<double> (layer.startSeconds);

        if (cyclic)
        {
            if (cyclePositions != nullptr && layer.linkedCycles.modulationLinked)
                return cyclePositions[index];

            return static_cast<float> (std::fmod (std::max (time - start, 0.0) / std::max (duration, 0.02), 1.0));
        }

        const auto layerEnd = static_cast<double> (layer.endSeconds);
        const auto end = layerEnd > 0.0 && layerEnd <= duration ? layerEnd : duration;
        const auto length = std::max (end - start, 0.02);
        return static_cast<float> (std::clamp ((time - start) / length, 0.0, 1.0));
    }
} // namespace

struct SharedSpaceProcessor::Implementation
{
    ReverbTank room;
    ReverbTank hall;
    EchoUnit echo;

    SharedSpaceSettings smoothed;
    std::array<float, returnChannelCount> lastOutput {};
    std::array<float, returnChannelCount> previousOutput {};
    std::array<float, returnChannelCount> peaks {};
    std::array<std::array<SendState, busCount>, layerSlotCount> sends {};
    std::array<float, busCount> returnGains {};
    std::array<float, busCount> returnTargets {};
    std::array<float, busCount> returnTargetDb {}; // what returnTargets came from; -inf for a return switched off
    bool returnTargetsValid = false;
    float enableMix = 0.0f;
    float pole = 0.999f;
    double sampleRate = stage::defaultSampleRate;
    std::uint64_t counter = 0;
    std::uint32_t soloMask = 0;
    std::int32_t countdown = 0;
    std::int32_t crossfadeLength = 960;
    bool firstFrame = true;
    bool wasActive = false;
    std::array<bool, busCount> woken {};

    void prepare (double rate)
    {
        sampleRate = stage::clampSampleRate (rate);
        pole = static_cast<float> (std::exp (-1.0 / (smoothingSeconds * sampleRate)));
        crossfadeLength = static_cast<std::int32_t> (smoothingSeconds * sampleRate);
        room.prepare (sampleRate);
        hall.prepare (sampleRate);
        echo.prepare (sampleRate);
        reset();
    }

    void reset() noexcept
    {
        clearLines();
        lastOutput = {};
        previousOutput = {};
        peaks = {};
        sends = {};
        returnGains = {};
        returnTargets = {};
        returnTargetsValid = false;
        enableMix = 0.0f;
        counter = 0;
        soloMask = 0;
        countdown = 0;
        firstFrame = true;
        wasActive = false;
    }

    void clearLines() noexcept
    {
        room.clear();
        hall.clear();
        echo.clear();
        woken = {};
    }

    // Flags and return levels follow at once; every other value glides.
    void followSettings (const RenderSettings& settings, bool first) noexcept
    {
        smoothed.enabled = settings.sharedSpaceEnabled;

        if (first)
        {
            smoothed.room = settings.room;
            smoothed.hall = settings.hall;
            smoothed.echo = settings.echo;
            return;
        }

        glideReverb (smoothed.room, settings.room);
        glideReverb (smoothed.hall, settings.hall);

        glideEcho (smoothed.echo, settings.echo);
    }

    void glideEcho (SharedEchoSettings& e, const SharedEchoSettings& target) const noexcept
    {
        for (const auto& row : sharedEchoFieldTable)
            e.*row.field = glide (e.*row.field, target.*row.field, pole);

        e.enabled = target.enabled;
        e.sync = target.sync;
        e.pingPong = target.pingPong;
        e.returnDb = target.returnDb;
    }

    static bool sameBits (float a, float b) noexcept
    {
        return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
    }

    // True when followSettings would leave every smoothed value exactly as it
    // is: each glide has come to rest (a glide can rest a bit away from its
    // target, e.g. at +0 for a target of -0, so the test is the glide itself).
    bool settingsAtRest (const RenderSettings& settings) const noexcept
    {
        if (smoothed.enabled != settings.sharedSpaceEnabled)
            return false;

        const auto reverbAtRest = [this] (const SharedReverbSettings& value, const SharedReverbSettings& target)
        {
            auto next = value;
            glideReverb (next, target);

            for (const auto& row : sharedReverbFieldTable)
                if (! sameBits (next.*row.field, value.*row.field))
                    return false;

            return next.enabled == value.enabled;
        };

        auto echoNext = smoothed.echo;
        glideEcho (echoNext, settings.echo);

        for (const auto& row : sharedEchoFieldTable)
            if (! sameBits (echoNext.*row.field, smoothed.echo.*row.field))
                return false;

        return echoNext.enabled == smoothed.echo.enabled && echoNext.sync == smoothed.echo.sync
               && echoNext.pingPong == smoothed.echo.pingPong && reverbAtRest (smoothed.room, settings.room)
               && reverbAtRest (smoothed.hall, settings.hall);
    }

    static std::array<float, 5> tankInputs (const SharedReverbSettings& reverb) noexcept
    {
        return { reverb.size, reverb.decay, reverb.lowcut, reverb.damping, reverb.diffusion };
    }

    // True when updateCoefficients would change nothing.
    bool coefficientsCurrent() const noexcept
    {
        if (! room.coefficientsValid || ! sameInputs (tankInputs (smoothed.room), room.coefficientInputs)
            || ! hall.coefficientsValid || ! sameInputs (tankInputs (smoothed.hall), hall.coefficientInputs)
            || ! echo.coefficientsValid
            || ! sameInputs (std::array<float, 2> { smoothed.echo.tone, smoothed.echo.lowcut }, echo.coefficientInputs)
            || ! returnTargetsValid)
            return false;

        const std::array<bool, busCount> enabled { smoothed.room.enabled, smoothed.hall.enabled, smoothed.echo.enabled };
        const std::array<float, busCount> returnDb { smoothed.room.returnDb, smoothed.hall.returnDb, smoothed.echo.returnDb };

        for (std::size_t r = 0; r < busCount; ++r)
            if (! sameBits (enabled[r] ? returnDb[r] : -std::numeric_limits<float>::infinity(), returnTargetDb[r]))
                return false;

        return true;
    }

    static std::uint32_t soloMaskOf (const RenderSettings& settings) noexcept
    {
        std::uint32_t mask = 0;

        for (std::size_t i = 0; i < layerSlotCount; ++i)
            if (settings.layers[i].enabled && settings.layers[i].solo)
                mask |= 1u << i;

        return mask;
    }

    void glideReverb (SharedReverbSettings& value, const SharedReverbSettings& target) const noexcept
    {
        for (const auto& row : sharedReverbFieldTable)
            value.*row.field = glide (value.*row.field, target.*row.field, pole);

        value.enabled = target.enabled;
        value.returnDb = target.returnDb;
    }

    // True when the values match bit for bit; a NaN therefore matches itself,
    // which is right here: the same input gives the same coefficients.
    template <std::size_t N>
    static bool sameInputs (const std::array<float, N>& a, const std::array<float, N>& b) noexcept
    {
        for (std::size_t k = 0; k < N; ++k)
            if (std::bit_cast<std::uint32_t> (a[k]) != std::bit_cast<std::uint32_t> (b[k]))
                return false;

        return true;
    }

    // The glides settle on their targets exactly, so once settings rest the
    // powers and exponentials behind the coefficients need not run again.
    void updateTank (ReverbTank& tank, const SharedReverbSettings& reverb, double factor) const noexcept
    {
        const auto inputs = tankInputs (reverb);

        if (tank.coefficientsValid && sameInputs (inputs, tank.coefficientInputs))
            return;

        tank.coefficientsValid = true;
        tank.coefficientInputs = inputs;

        const auto rate = tank.sampleRate;
        const auto scale = (static_cast<double> (reverb.size) * 1.45 + 0.55) * factor;
        const auto decay = static_cast<double> (reverb.decay);

        for (std::size_t k = 0; k < tankLineCount; ++k)
        {
            const auto seconds = scale * tankLineSeconds[k];
            tank.delays[k] = seconds * rate;
            tank.clampedDelays[k] = tank.lines[k].clampDelay (tank.delays[k]);
            tank.feedback[k] = static_cast<float> (std::pow (0.001, seconds / decay));
        }

        tank.lowPassCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * std::min (0.4 * rate, 18000.0) / rate));
        tank.highPassCoefficient = static_cast<float> (std::exp (-twoPi * static_cast<double> (reverb.lowcut) / rate));
        tank.dampingCoefficient = reverb.damping * 0.8f + 0.15f;
        tank.diffusionGain = reverb.diffusion;
    }

    static void processTank (ReverbTank& tank, const SharedReverbSettings& reverb, std::array<float, 2> input,
                             float* output) noexcept
    {
        const auto rate = tank.sampleRate;
        const auto predelaySamples = static_cast<double> (reverb.predelay) * rate * 0.001 + 1.0;
        const std::array<double, 2> diffusionDelays { 0.0047 * rate, 0.0071 * rate };
        std::array<float, 2> diffused {};

        for (std::size_t c = 0; c < 2; ++c)
        {
            tank.lowPass[c] = flushed (tank.lowPass[c] + (input[c] - tank.lowPass[c]) * tank.lowPassCoefficient);
            tank.highPass[c] = flushed ((tank.lowPass[c] + tank.highPass[c] - tank.previousLowPass[c]) * tank.highPassCoefficient);
            tank.previousLowPass[c] = tank.lowPass[c];

            const auto predelayed = readSteady (tank.predelayReads[c], tank.predelayLines[c], predelaySamples);
            tank.predelayLines[c].write (tank.highPass[c]);
            diffused[c] = allpassSteady (tank.diffusionReads[c], tank.diffusionLines[c], predelayed, diffusionDelays[c],
                                         tank.diffusionGain);
        }

        // The lines are sized together in prepare; unprepared ones read silence.
        std::array<float, tankLineCount> reads {};

        if (tank.lines[0].length() >= 4)
            readSteadyLines<tankLineCount> (tank.lineReads.data(), tank.lines.data(), 1, tank.clampedDelays.data(), reads.data());

        std::array<float, tankLineCount> feeds;
        mixLines<1> (tank, reverb, reads.data(), diffused[0], diffused[1], feeds.data(), output[0], output[1]);
        writeLines<tankLineCount> (tank.lines.data(), feeds.data());
    }

    // The tank's eight damped lines for one frame, from their reads
    // (reads[k * stride]) and the diffused inputs: the feeds for their
    // writes (feeds[k * stride]) and the frame's two outputs.
    template <std::size_t stride>
    static void mixLines (ReverbTank& tank, const SharedReverbSettings& reverb, const float* reads, float diffusedLeft,
                          float diffusedRight, float* feeds, float& left, float& right) noexcept
    {
        std::array<float, tankLineCount> s {};
        float sum = 0.0f;
        const auto follow = 1.0f - tank.dampingCoefficient;

        for (std::size_t k = 0; k < tankLineCount; ++k)
        {
            const auto read = reads[k * stride];
            auto& state = tank.dampingStates[k];
            state = flushed (state + (read - state) * follow);
            s[k] = state;
            sum += state;
        }

        const auto mean = sum * 0.25f;
        const auto evenInput = (diffusedLeft + diffusedRight) * 0.25f;
        const auto oddInput = (diffusedLeft - diffusedRight) * 0.25f;

        for (std::size_t k = 0; k < tankLineCount; ++k)
            feeds[k * stride] = (s[k] - mean) * tank.feedback[k] + ((k & 1) == 0 ? evenInput : oddInput);

        const auto wetLeft = (s[0] - s[2] + s[4] - s[6]) * 0.5f;
        const auto wetRight = (s[1] - s[3] + s[5] - s[7]) * 0.5f;
        const auto mid = (wetLeft + wetRight) * 0.5f;
        const auto side = (wetLeft - wetRight) * 0.5f * reverb.width;
        left = mid + side;
        right = mid - side;
    }

    static void processEcho (EchoUnit& unit, const SharedEchoSettings& settings, std::array<float, 2> input,
                             double time, float tempoBpm, float* output) noexcept
    {
        const auto rate = unit.sampleRate;
        const auto period = echoPeriodSeconds (settings, tempoBpm);
        const auto depthSeconds = static_cast<double> (settings.modDepth) * 0.001;
        std::array<float, 2> taps {};
        std::array<float, 2> filtered {};

        for (std::size_t c = 0; c < 2; ++c)
        {
            auto delay = period;

            if (depthSeconds != 0.0)
                delay += std::sin (static_cast<double> (c) * 1.3 + static_cast<double> (settings.modRate) * twoPi * time) * depthSeconds;

            delay = std::clamp (delay, minimumEchoSeconds, maximumEchoSeconds);
            taps[c] = depthSeconds != 0.0 ? unit.lines[c].read (delay * rate) : readSteady (unit.lineReads[c], unit.lines[c], delay * rate);

            unit.lowPass[c] = flushed (unit.lowPass[c] + (taps[c] - unit.lowPass[c]) * unit.toneCoefficient);
            unit.highPass[c] = flushed ((unit.lowPass[c] + unit.highPass[c] - unit.previousLowPass[c]) * unit.lowCutCoefficient);
            unit.previousLowPass[c] = unit.lowPass[c];
            filtered[c] = unit.highPass[c];
        }

        const std::array<float, 2> feeds {
            (settings.pingPong ? filtered[1] : filtered[0]) * settings.feedback + input[0],
            (settings.pingPong ? filtered[0] : filtered[1]) * settings.feedback + input[1],
        };
        const std::array<double, 2> diffusionDelays { 0.0061 * rate, 0.0097 * rate };

        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto v = allpassSteady (unit.diffusionReads[c], unit.diffusionLines[c], feeds[c], diffusionDelays[c],
                                          echoDiffusionGain);
            unit.lines[c].write ((v - feeds[c]) * settings.diffusion + feeds[c]);
        }

        // The first repeat leaves unfiltered; only the feedback path is coloured.
        const auto mid = (taps[0] + taps[1]) * 0.5f;
        const auto side = (taps[0] - taps[1]) * 0.5f * settings.width;
        output[0] = mid + side;
        output[1] = mid - side;
    }

    void process (SharedReturns& result, SharedSpaceInputs layers, const RenderSettings& settings, double time,
                  bool cyclic, double duration, float tempoBpm, const float* cyclePositions) noexcept
    {
        const auto spaceOn = settings.sharedSpaceEnabled;
        const auto enableTarget = spaceOn ? 1.0f : 0.0f;
        enableMix = firstFrame ? enableTarget : glide (enableMix, enableTarget, pole);

        if (! spaceOn && enableMix < activityThreshold)
        {
            if (wasActive)
            {
                clearLines();
                peaks = {};
                countdown = 0;
                lastOutput = {};
                previousOutput = {};

                for (auto& layerSends : sends)
                    for (auto& send : layerSends)
                        send.level = 0.0f;
            }

            firstFrame = true;
            wasActive = false;
            result = {};
            return;
        }

        wasActive = true;
        const auto first = firstFrame;
        followSettings (settings, first);

        if (duration <= 0.0)
            duration = settings.duration;

        if (tempoBpm <= 0.0f)
            tempoBpm = settings.renderTempoBpm;

        const auto mask = soloMaskOf (settings);

        if (mask != soloMask)
        {
            previousOutput = lastOutput;
            countdown = crossfadeLength;
            clearLines();
            soloMask = mask;
        }

        std::array<std::array<float, 2>, busCount> busInputs {};

        for (std::size_t i = 0; i < layerSlotCount; ++i)
            accumulateSends (busInputs, i, layers[i], settings, time, cyclic, duration, cyclePositions, first);

        if (first || counter % coefficientInterval == 0)
            updateCoefficients();

        firstFrame = false;

        const std::array<bool, busCount> returnOn { smoothed.room.enabled, smoothed.hall.enabled, smoothed.echo.enabled };
        std::array<float, returnChannelCount> raw {};

        for (std::size_t r = 0; r < busCount; ++r)
        {
            if (returnOn[r] && (busInputs[r][0] != 0.0f || busInputs[r][1] != 0.0f))
                woken[r] = true;

            // A return switched off keeps ringing out from silence.
            if (! returnOn[r])
                busInputs[r] = {};
        }

        if (woken[0])
            processTank (room, smoothed.room, busInputs[0], raw.data());

        if (woken[1])
            processTank (hall, smoothed.hall, busInputs[1], raw.data() + 2);

        if (woken[2])
            processEcho (echo, smoothed.echo, busInputs[2], time, tempoBpm, raw.data() + 4);

        std::array<float, returnChannelCount> out {};
        const auto fade = countdown > 0 ? static_cast<float> (countdown) / static_cast<float> (crossfadeLength) : 0.0f;

        for (std::size_t r = 0; r < busCount; ++r)
        {
            returnGains[r] = first ? returnTargets[r] : glide (returnGains[r], returnTargets[r], pole);

            for (std::size_t c = 0; c < 2; ++c)
            {
                const auto slot = 2 * r + c;
                out[slot] = finishReturn (r, slot, raw[slot], fade);
            }
        }

        if (countdown > 0)
            --countdown;

        lastOutput = out;
        ++counter;
        result = { out[0], out[1], out[2], out[3], out[4], out[5] };
    }

    // One return sample on its way out: its gain and the on/off mix, the
    // crossfade from the last output while one runs, the guard and the meter.
    float finishReturn (std::size_t r, std::size_t slot, float raw, float fade) noexcept
    {
        auto value = returnGains[r] * enableMix * raw;

        if (countdown > 0)
            value = fade * previousOutput[slot] + (1.0f - fade) * value;

        value = stage::finiteOrZero (value);
        peaks[slot] = std::max (peakDecay * peaks[slot], std::abs (value));
        return value;
    }

    void processRun (SharedReturns* output, const StageFrame* frames, std::size_t frameCount, const RenderSettings& settings,
                     const double* times, bool cyclic, double duration, float tempoBpm,
                     const std::array<float, layerSlotCount>* cyclePositions) noexcept
    {
        static_assert (layerSlotCount == stageLayerSlotCount, "a stage frame carries every layer");

        std::size_t k = 0;

        while (k < frameCount)
        {
            // Once the space runs with its settings at rest, nothing that
            // process() decides per frame changes within the run, and the
            // rest of it goes in pieces. Until then, frame by frame.
            if (settings.sharedSpaceEnabled && ! firstFrame && soloMaskOf (settings) == soloMask
                && settingsAtRest (settings) && coefficientsCurrent())
            {
                const auto count = std::min (frameCount - k, runPieceFrames);
                processPiece (output + k, frames + k, count, settings, times + k, cyclic, duration, tempoBpm,
                              cyclePositions != nullptr ? cyclePositions + k : nullptr);
                k += count;
                continue;
            }

            process (output[k], SharedSpaceInputs { frames[k].pairs.data(), layerSlotCount }, settings, times[k], cyclic,
                     duration, tempoBpm, cyclePositions != nullptr ? cyclePositions[k].data() : nullptr);
            ++k;
        }
    }

    // process() for `count` (at most runPieceFrames) frames of a space that is
    // on, past its first frame, with its solo mask, smoothed settings and
    // coefficients all at rest: the sends frame by frame, then each return
    // through the whole piece, then the returns' gains and meters.
    void processPiece (SharedReturns* output, const StageFrame* frames, std::size_t count, const RenderSettings& settings,
                       const double* times, bool cyclic, double duration, float tempoBpm,
                       const std::array<float, layerSlotCount>* cyclePositions) noexcept
    {
        if (duration <= 0.0)
            duration = settings.duration;

        if (tempoBpm <= 0.0f)
            tempoBpm = settings.renderTempoBpm;

        wasActive = true;
        const std::array<bool, busCount> returnOn { smoothed.room.enabled, smoothed.hall.enabled, smoothed.echo.enabled };
        std::array<PieceSignal, busCount> busInputs;
        // The first frame of the piece each return runs from; count while it sleeps.
        std::array<std::size_t, busCount> wakeFrame {};

        for (std::size_t r = 0; r < busCount; ++r)
            wakeFrame[r] = woken[r] ? 0 : count;

        accumulatePieceSends (busInputs, frames, count, settings, times, cyclic, duration, cyclePositions);

        for (std::size_t r = 0; r < busCount; ++r)
        {
            if (returnOn[r] && ! woken[r])
            {
                for (std::size_t n = 0; n < count; ++n)
                {
                    if (busInputs[r][0][n] != 0.0f || busInputs[r][1][n] != 0.0f)
                    {
                        woken[r] = true;
                        wakeFrame[r] = n;
                        break;
                    }
                }
            }

            // A return switched off keeps ringing out from silence.
            if (! returnOn[r])
                for (auto& channel : busInputs[r])
                    std::fill (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (count), 0.0f);
        }

        std::array<PieceSignal, busCount> raw;

        for (std::size_t r = 0; r < busCount; ++r)
            for (auto& channel : raw[r])
                std::fill (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (wakeFrame[r]), 0.0f);

        if (wakeFrame[0] < count)
            processTankPiece (room, smoothed.room, busInputs[0], wakeFrame[0], count, raw[0]);

        if (wakeFrame[1] < count)
            processTankPiece (hall, smoothed.hall, busInputs[1], wakeFrame[1], count, raw[1]);

        if (wakeFrame[2] < count)
            processEchoPiece (echo, smoothed.echo, busInputs[2], times, tempoBpm, wakeFrame[2], count, raw[2]);

        for (std::size_t n = 0; n < count; ++n)
        {
            enableMix = glide (enableMix, 1.0f, pole);
            std::array<float, returnChannelCount> out {};
            const auto fade = countdown > 0 ? static_cast<float> (countdown) / static_cast<float> (crossfadeLength) : 0.0f;

            for (std::size_t r = 0; r < busCount; ++r)
            {
                returnGains[r] = glide (returnGains[r], returnTargets[r], pole);

                for (std::size_t c = 0; c < 2; ++c)
                {
                    const auto slot = 2 * r + c;
                    out[slot] = finishReturn (r, slot, raw[r][c][n], fade);
                }
            }

            if (countdown > 0)
                --countdown;

            lastOutput = out;
            ++counter;
            output[n] = { out[0], out[1], out[2], out[3], out[4], out[5] };
        }
    }

    // accumulateSends for each frame of a piece, a layer at a time: every
    // bus input still adds up the layers in order, and what only changes
    // with the settings (whether a layer sends, the sends' decibel gains) is
    // looked at once. A curve is evaluated again only where its position moved.
    void accumulatePieceSends (std::array<PieceSignal, busCount>& busInputs, const StageFrame* frames, std::size_t count,
                               const RenderSettings& settings, const double* times, bool cyclic, double duration,
                               const std::array<float, layerSlotCount>* cyclePositions) noexcept
    {
        for (auto& bus : busInputs)
            for (auto& channel : bus)
                std::fill (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (count), 0.0f);

        for (std::size_t i = 0; i < layerSlotCount; ++i)
        {
            const auto& layer = settings.layers[i];
            const auto sending = settings.sharedSpaceEnabled && layer.enabled && ! layer.mute
                                 && (soloMask == 0 || (soloMask & (1u << i)) != 0);
            // A non-finite layer sample would stay in the feedback lines for good.
            PieceSignal input;

            for (std::size_t n = 0; n < count; ++n)
                for (std::size_t c = 0; c < 2; ++c)
                    input[c][n] = finiteOr (frames[n].pairs[i][c], 0.0f);

            std::array<bool, busCount> moving {};
            bool anyMoving = false;
            bool anyLinked = false;

            for (std::size_t b = 0; b < busCount; ++b)
            {
                const auto& send = layer.spatialSends[b];
                moving[b] = sending && send.amount != 0.0f && send.modulation != 0.0f;
                anyMoving = anyMoving || moving[b];
                anyLinked = anyLinked || (moving[b] && send.linked);
            }

            std::array<float, runPieceFrames> positions;
            std::array<float, runPieceFrames> linkedValues;

            if (anyMoving)
                for (std::size_t n = 0; n < count; ++n)
                    positions[n] = sendPosition (layer, i, times[n], cyclic, duration,
                                                 cyclePositions != nullptr ? cyclePositions[n].data() : nullptr);

            if (anyLinked)
                curveThroughPiece (layer.curveLinked ? settings.curve : layer.curve, positions.data(), count,
                                   linkedValues.data());

            std::array<std::array<float, runPieceFrames>, busCount> targets;
            auto& layerSends = sends[i];

            for (std::size_t b = 0; b < busCount; ++b)
            {
                const auto& send = layer.spatialSends[b];
                auto& state = layerSends[b];

                if (moving[b])
                {
                    std::array<float, runPieceFrames> own;
                    const auto* curveValues = linkedValues.data();

                    if (! send.linked)
                    {
                        curveThroughPiece (send.curve, positions.data(), count, own.data());
                        curveValues = own.data();
                    }

                    for (std::size_t n = 0; n < count; ++n)
                        targets[b][n] = send.amount * (curveValues[n] * send.modulation + 1.0f - send.modulation);
                }
                else
                {
                    const auto target = sending && send.amount != 0.0f ? send.amount * (0.0f * send.modulation + 1.0f - send.modulation)
                                                                      : 0.0f;
                    std::fill (targets[b].begin(), targets[b].begin() + static_cast<std::ptrdiff_t> (count), target);
                }

                const std::array<float, 2> decibels { send.leftDb, send.rightDb };

                for (std::size_t c = 0; c < 2; ++c)
                {
                    if (decibels[c] != state.lastDb[c])
                    {
                        state.lastDb[c] = decibels[c];
                        state.gain[c] = stage::decibelsToGain (decibels[c]);
                    }
                }
            }

            // The three sends' glides side by side, so that their recursions overlap.
            std::array<float, busCount> level;
            std::array<std::array<float, 2>, busCount> smoothedGain;
            std::array<std::array<float, 2>, busCount> gain;

            for (std::size_t b = 0; b < busCount; ++b)
            {
                level[b] = layerSends[b].level;
                smoothedGain[b] = layerSends[b].smoothedGain;
                gain[b] = layerSends[b].gain;
            }

            for (std::size_t n = 0; n < count; ++n)
            {
                for (std::size_t b = 0; b < busCount; ++b)
                {
                    level[b] = glide (level[b], targets[b][n], pole);

                    for (std::size_t c = 0; c < 2; ++c)
                    {
                        smoothedGain[b][c] = glide (smoothedGain[b][c], gain[b][c], pole);
                        busInputs[b][c][n] += input[c][n] * level[b] * smoothedGain[b][c];
                    }
                }
            }

            for (std::size_t b = 0; b < busCount; ++b)
            {
                layerSends[b].level = level[b];
                layerSends[b].smoothedGain = smoothedGain[b];
            }
        }
    }

    // values[n] = evaluateCurve (points, positions[n]), evaluated once for a
    // run of equal positions (a layer before its start or past its end).
    static void curveThroughPiece (const CurvePoints& points, const float* positions, std::size_t count,
                                   float* values) noexcept
    {
        for (std::size_t n = 0; n < count; ++n)
            values[n] = n > 0 && std::bit_cast<std::uint32_t> (positions[n]) == std::bit_cast<std::uint32_t> (positions[n - 1])
                            ? values[n - 1]
                            : evaluateCurve (points, positions[n]);
    }

    // values[n] = the steady read of `line` at `delay` after n writes, for
    // frames begin .. end, all taken before any of their writes when the
    // delay is longer than the piece. False, reading nothing, otherwise.
    static bool readPiece (SteadyDelayRead& read, const StampedDelayLine& line, double delay, std::size_t begin,
                           std::size_t end, float* values) noexcept
    {
        return line.length() >= 4 && readClampedPiece (read, line, line.clampDelay (delay), end - begin, values + begin);
    }

    // The same for a delay clampDelay gave, on a line of four samples or
    // more, into values[0 .. count). Where the piece crosses the end of one of
    // the steady read's runs, each read is taken ahead one by one: the same
    // values, and the steady read simply starts its next run when next asked.
    static bool readClampedPiece (SteadyDelayRead& read, const StampedDelayLine& line, double clampedDelay,
                                  std::size_t count, float* values) noexcept
    {
        if (read.readBlock (line, clampedDelay, count, values))
            return true;

        if (! (clampedDelay > static_cast<double> (count)) || count >= line.length()
            || (! line.filled && line.position + count > line.length()))
            return false;

        for (std::size_t n = 0; n < count; ++n)
            values[n] = line.readClampedAhead (n, clampedDelay);

        return true;
    }

    // processTank for frames begin .. end of a piece, its settings and
    // coefficients unchanged throughout.
    static void processTankPiece (ReverbTank& tank, const SharedReverbSettings& reverb, const PieceSignal& input,
                                  std::size_t begin, std::size_t end, PieceSignal& output) noexcept
    {
        const auto rate = tank.sampleRate;
        const auto predelaySamples = static_cast<double> (reverb.predelay) * rate * 0.001 + 1.0;
        const std::array<double, 2> diffusionDelays { 0.0047 * rate, 0.0071 * rate };
        const auto count = end - begin;
        PieceSignal diffused;

        // The input filters, pre-delay and diffusion feed the lines and take
        // nothing back from them, so each channel runs through the piece alone.
        for (std::size_t c = 0; c < 2; ++c)
        {
            std::array<float, runPieceFrames> filtered;
            auto lowPass = tank.lowPass[c];
            auto highPass = tank.highPass[c];
            auto previousLowPass = tank.previousLowPass[c];

            for (auto n = begin; n < end; ++n)
            {
                lowPass = flushed (lowPass + (input[c][n] - lowPass) * tank.lowPassCoefficient);
                highPass = flushed ((lowPass + highPass - previousLowPass) * tank.highPassCoefficient);
                previousLowPass = lowPass;
                filtered[n] = highPass;
            }

            tank.lowPass[c] = lowPass;
            tank.highPass[c] = highPass;
            tank.previousLowPass[c] = previousLowPass;

            auto& predelayLine = tank.predelayLines[c];
            std::array<float, runPieceFrames> predelayed;

            if (readPiece (tank.predelayReads[c], predelayLine, predelaySamples, begin, end, predelayed.data()))
            {
                predelayLine.writeBlock (filtered.data() + begin, count);
            }
            else
            {
                for (auto n = begin; n < end; ++n)
                {
                    predelayed[n] = readSteady (tank.predelayReads[c], predelayLine, predelaySamples);
                    predelayLine.write (filtered[n]);
                }
            }

            auto& diffusionLine = tank.diffusionLines[c];
            const auto gain = tank.diffusionGain;
            std::array<float, runPieceFrames> reads;

            if (readPiece (tank.diffusionReads[c], diffusionLine, diffusionDelays[c], begin, end, reads.data()))
            {
                std::array<float, runPieceFrames> writes;

                for (auto n = begin; n < end; ++n)
                {
                    const auto x = predelayed[n];
                    const auto v = reads[n] - gain * x;
                    writes[n] = x + gain * v;
                    diffused[c][n] = v;
                }

                diffusionLine.writeBlock (writes.data() + begin, count);
            }
            else
            {
                for (auto n = begin; n < end; ++n)
                    diffused[c][n] = allpassSteady (tank.diffusionReads[c], diffusionLine, predelayed[n], diffusionDelays[c], gain);
            }
        }

        // Every line is longer than a piece at the engine's rates, so all its
        // reads come from before the piece's writes; where one is not, the
        // lines go frame by frame.
        // Line k's signal through the piece at k * runPieceFrames.
        std::array<float, tankLineCount * runPieceFrames> reads;
        auto whole = tank.lines[0].length() >= 4;

        for (std::size_t k = 0; k < tankLineCount && whole; ++k)
            whole = readClampedPiece (tank.lineReads[k], tank.lines[k], tank.clampedDelays[k], count,
                                      reads.data() + k * runPieceFrames + begin);

        if (whole)
        {
            std::array<float, tankLineCount * runPieceFrames> feeds;

            for (auto n = begin; n < end; ++n)
                mixLines<runPieceFrames> (tank, reverb, reads.data() + n, diffused[0][n], diffused[1][n], feeds.data() + n,
                                          output[0][n], output[1][n]);

            for (std::size_t k = 0; k < tankLineCount; ++k)
                tank.lines[k].writeBlock (feeds.data() + k * runPieceFrames + begin, count);

            return;
        }

        for (auto n = begin; n < end; ++n)
        {
            std::array<float, tankLineCount> frameReads {};

            if (tank.lines[0].length() >= 4)
                readSteadyLines<tankLineCount> (tank.lineReads.data(), tank.lines.data(), 1, tank.clampedDelays.data(),
                                                frameReads.data());

            std::array<float, tankLineCount> frameFeeds;
            mixLines<1> (tank, reverb, frameReads.data(), diffused[0][n], diffused[1][n], frameFeeds.data(), output[0][n],
                         output[1][n]);
            writeLines<tankLineCount> (tank.lines.data(), frameFeeds.data());
        }
    }

    // processEcho for frames begin .. end of a piece, its settings and
    // coefficients unchanged throughout.
    static void processEchoPiece (EchoUnit& unit, const SharedEchoSettings& settings, const PieceSignal& input,
                                  const double* times, float tempoBpm, std::size_t begin, std::size_t end,
                                  PieceSignal& output) noexcept
    {
        const auto rate = unit.sampleRate;
        const auto period = echoPeriodSeconds (settings, tempoBpm);
        const auto depthSeconds = static_cast<double> (settings.modDepth) * 0.001;
        const auto count = end - begin;
        PieceSignal taps;
        auto ahead = unit.lines[0].length() >= 4;

        // The repeats' reads for the whole piece, when each comes from before the piece.
        for (std::size_t c = 0; c < 2 && ahead; ++c)
        {
            auto& line = unit.lines[c];

            if (depthSeconds == 0.0)
            {
                const auto delay = std::clamp (period, minimumEchoSeconds, maximumEchoSeconds);
                ahead = readPiece (unit.lineReads[c], line, delay * rate, begin, end, taps[c].data());
                continue;
            }

            // A moving delay: readClampedAhead gives each frame's read while
            // every delay is longer than the piece and the line neither wraps
            // to fill itself nor is shorter than the piece.
            std::array<double, runPieceFrames> delays;
            ahead = count < line.length() && (line.filled || line.position + count <= line.length());

            for (auto n = begin; n < end && ahead; ++n)
            {
                auto delay = period;
                delay += std::sin (static_cast<double> (c) * 1.3 + static_cast<double> (settings.modRate) * twoPi * times[n])
                         * depthSeconds;
                delay = std::clamp (delay, minimumEchoSeconds, maximumEchoSeconds);
                delays[n] = line.clampDelay (delay * rate);
                ahead = delays[n] > static_cast<double> (count);
            }

            for (auto n = begin; n < end && ahead; ++n)
                taps[c][n] = line.readClampedAhead (n - begin, delays[n]);
        }

        if (! ahead)
        {
            for (auto n = begin; n < end; ++n)
            {
                std::array<float, 2> frameOutput;
                processEcho (unit, settings, { input[0][n], input[1][n] }, times[n], tempoBpm, frameOutput.data());
                output[0][n] = frameOutput[0];
                output[1][n] = frameOutput[1];
            }

            return;
        }

        PieceSignal filtered;

        for (std::size_t c = 0; c < 2; ++c)
        {
            auto lowPass = unit.lowPass[c];
            auto highPass = unit.highPass[c];
            auto previousLowPass = unit.previousLowPass[c];

            for (auto n = begin; n < end; ++n)
            {
                lowPass = flushed (lowPass + (taps[c][n] - lowPass) * unit.toneCoefficient);
                highPass = flushed ((lowPass + highPass - previousLowPass) * unit.lowCutCoefficient);
                previousLowPass = lowPass;
                filtered[c][n] = highPass;
            }

            unit.lowPass[c] = lowPass;
            unit.highPass[c] = highPass;
            unit.previousLowPass[c] = previousLowPass;
        }

        const std::array<double, 2> diffusionDelays { 0.0061 * rate, 0.0097 * rate };

        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto& fed = settings.pingPong ? filtered[1 - c] : filtered[c];
            std::array<float, runPieceFrames> feeds;
            std::array<float, runPieceFrames> writes;

            for (auto n = begin; n < end; ++n)
                feeds[n] = fed[n] * settings.feedback + input[c][n];

            auto& diffusionLine = unit.diffusionLines[c];
            std::array<float, runPieceFrames> reads;

            if (readPiece (unit.diffusionReads[c], diffusionLine, diffusionDelays[c], begin, end, reads.data()))
            {
                std::array<float, runPieceFrames> diffusionWrites;

                for (auto n = begin; n < end; ++n)
                {
                    const auto v = reads[n] - echoDiffusionGain * feeds[n];
                    diffusionWrites[n] = feeds[n] + echoDiffusionGain * v;
                    writes[n] = (v - feeds[n]) * settings.diffusion + feeds[n];
                }

                diffusionLine.writeBlock (diffusionWrites.data() + begin, count);
            }
            else
            {
                for (auto n = begin; n < end; ++n)
                {
                    const auto v = allpassSteady (unit.diffusionReads[c], diffusionLine, feeds[n], diffusionDelays[c],
                                                  echoDiffusionGain);
                    writes[n] = (v - feeds[n]) * settings.diffusion + feeds[n];
                }
            }

            unit.lines[c].writeBlock (writes.data() + begin, count);
        }

        // The first repeat leaves unfiltered; only the feedback path is coloured.
        for (auto n = begin; n < end; ++n)
        {
            const auto mid = (taps[0][n] + taps[1][n]) * 0.5f;
            const auto side = (taps[0][n] - taps[1][n]) * 0.5f * settings.width;
            output[0][n] = mid + side;
            output[1][n] = mid - side;
        }
    }

    void accumulateSends (std::array<std::array<float, 2>, busCount>& busInputs, std::size_t index,
                          const std::array<float, 2>& signal, const RenderSettings& settings, double time,
                          bool cyclic, double duration, const float* cyclePositions, bool first) noexcept
    {
        const auto& layer = settings.layers[index];
        const auto sending = settings.sharedSpaceEnabled && layer.enabled && ! layer.mute
                             && (soloMask == 0 || (soloMask & (1u << index)) != 0);
        // A non-finite layer sample would stay in the feedback lines for good.
        const std::array<float, 2> input { finiteOr (signal[0], 0.0f), finiteOr (signal[1], 0.0f) };

        // Curves are evaluated only for sends that move with them.
        float position = 0.0f;
        bool positionReady = false;
        float linkedCurveValue = 0.0f;
        bool linkedCurveReady = false;

        for (std::size_t b = 0; b < busCount; ++b)
        {
            const auto& send = layer.spatialSends[b];
            auto& state = sends[index][b];
            float target = 0.0f;

            if (sending && send.amount != 0.0f)
            {
                float curveValue = 0.0f;

                if (send.modulation != 0.0f)
                {
                    if (! positionReady)
                    {
                        position = sendPosition (layer, index, time, cyclic, duration, cyclePositions);
                        positionReady = true;
                    }

                    if (! send.linked)
                    {
                        curveValue = evaluateCurve (send.curve, position);
                    }
                    else
                    {
                        if (! linkedCurveReady)
                        {
                            linkedCurveValue = evaluateCurve (layer.curveLinked ? settings.curve : layer.curve, position);
                            linkedCurveReady = true;
                        }

                        curveValue = linkedCurveValue;
                    }
                }

                target = send.amount * (curveValue * send.modulation + 1.0f - send.modulation);
            }

            state.level = first ? target : glide (state.level, target, pole);

            const std::array<float, 2> decibels { send.leftDb, send.rightDb };

            for (std::size_t c = 0; c < 2; ++c)
            {
                if (first || decibels[c] != state.lastDb[c])
                {
                    state.lastDb[c] = decibels[c];
                    state.gain[c] = stage::decibelsToGain (decibels[c]);
                }

                state.smoothedGain[c] = first ? state.gain[c] : glide (state.smoothedGain[c], state.gain[c], pole);
                busInputs[b][c] += input[c] * state.level * state.smoothedGain[c];
            }
        }
    }

    void updateCoefficients() noexcept
    {
        updateTank (room, smoothed.room, roomScaleFactor);
        updateTank (hall, smoothed.hall, hallScaleFactor);

        const std::array<float, 2> echoInputs { smoothed.echo.tone, smoothed.echo.lowcut };

        if (! echo.coefficientsValid || ! sameInputs (echoInputs, echo.coefficientInputs))
        {
            echo.coefficientsValid = true;
            echo.coefficientInputs = echoInputs;

            const auto rate = echo.sampleRate;
            echo.toneCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * std::min (0.4 * rate, static_cast<double> (smoothed.echo.tone)) / rate));
            echo.lowCutCoefficient = static_cast<float> (std::exp (-twoPi * static_cast<double> (smoothed.echo.lowcut) / rate));
        }

        const std::array<bool, busCount> enabled { smoothed.room.enabled, smoothed.hall.enabled, smoothed.echo.enabled };
        const std::array<float, busCount> returnDb { smoothed.room.returnDb, smoothed.hall.returnDb, smoothed.echo.returnDb };

        for (std::size_t r = 0; r < busCount; ++r)
        {
            const auto db = enabled[r] ? returnDb[r] : -std::numeric_limits<float>::infinity();

            if (! returnTargetsValid || std::bit_cast<std::uint32_t> (db) != std::bit_cast<std::uint32_t> (returnTargetDb[r]))
                returnTargets[r] = enabled[r] ? stage::decibelsToGain (db) : 0.0f;

            returnTargetDb[r] = db;
        }

        returnTargetsValid = true;
    }
};

SharedSpaceProcessor::~SharedSpaceProcessor()
{
    destroy (*this);
}

SharedSpaceProcessor::SharedSpaceProcessor (SharedSpaceProcessor&& other) noexcept
    : implementation (std::exchange (other.implementation, nullptr))
{
}

SharedSpaceProcessor& SharedSpaceProcessor::operator= (SharedSpaceProcessor&& other) noexcept
{
    if (this != &other)
    {
        destroy (*this);
        implementation = std::exchange (other.implementation, nullptr);
    }

    return *this;
}

SharedSpaceProcessor SharedSpaceProcessor::create()
{
    return SharedSpaceProcessor (new Implementation());
}

void SharedSpaceProcessor::destroy (SharedSpaceProcessor& handle) noexcept
{
    delete std::exchange (handle.implementation, nullptr);
}

void SharedSpaceProcessor::prepare (double sampleRate)
{
    if (implementation != nullptr)
        implementation->prepare (sampleRate);
}

void SharedSpaceProcessor::reset() noexcept
{
    if (implementation != nullptr)
        implementation->reset();
}

void SharedSpaceProcessor::process (SharedReturns& output, SharedSpaceInputs layers, const RenderSettings& settings,
                                    double timeSeconds, bool cyclic, double durationSeconds, float tempoBpm,
                                    const float* cyclePositions) noexcept
{
    if (implementation == nullptr)
    {
        output = {};
        return;
    }

    implementation->process (output, layers, settings, timeSeconds, cyclic, durationSeconds, tempoBpm, cyclePositions);
}

void SharedSpaceProcessor::processRun (SharedReturns* output, const StageFrame* frames, std::size_t frameCount,
                                       const RenderSettings& settings, const double* timesSeconds, bool cyclic,
                                       double durationSeconds, float tempoBpm,
                                       const std::array<float, layerSlotCount>* cyclePositions) noexcept
{
    if (implementation == nullptr)
    {
        std::fill (output, output + frameCount, SharedReturns {});
        return;
    }

    implementation->processRun (output, frames, frameCount, settings, timesSeconds, cyclic, durationSeconds, tempoBpm,
                                cyclePositions);
}

SharedReturns SharedSpaceProcessor::meterReading() const noexcept
{
    if (implementation == nullptr)
        return {};

    const auto& p = implementation->peaks;
    return { p[0], p[1], p[2], p[3], p[4], p[5] };
}

double sharedSpaceTailSeconds (const RenderSettings& settings) noexcept
{
    if (! settings.sharedSpaceEnabled)
        return 0.0;

    std::array<bool, busCount> used {};

    for (const auto& layer : settings.layers)
        if (layer.enabled)
            for (std::size_t b = 0; b < busCount; ++b)
                if (layer.spatialSends[b].amount > 1.0e-5f)
                    used[b] = true;

    double tail = 0.0;

    const auto reverbTail = [] (const SharedReverbSettings& reverb)
    {
        return std::max (0.0, static_cast<double> (reverb.decay) * 1.2 + static_cast<double> (reverb.predelay) * 0.001);
    };

    if (used[0] && settings.room.enabled)
        tail = std::max (tail, reverbTail (settings.room));

    if (used[1] && settings.hall.enabled)
        tail = std::max (tail, reverbTail (settings.hall));

    if (used[2] && settings.echo.enabled)
    {
        const auto period = echoPeriodSeconds (settings.echo, settings.renderTempoBpm);
        const auto feedback = static_cast<double> (settings.echo.feedback);
        const auto repeats = feedback <= 0.0001 ? 1.0 : std::ceil (std::log (0.001) / std::log (feedback)) + 1.0;
        tail = std::max (tail, repeats * period + 0.05);
    }

    // Also catches a tail that is not a number.
    return tail < maximumTailSeconds ? tail : maximumTailSeconds;
}
} // namespace zunor
