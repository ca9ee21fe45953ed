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

        auto& e = smoothed.echo;
        const auto& target = settings.echo;

        for (const auto& row : sharedEchoFieldTable)
            e.*row.field = glide (e.*row.field, target.*row.field, pole);

        e.enabled = target.enabled;
        e.sync = target.sync;
        e.pingPong = target.pingPong;
        e.returnDb = target.returnDb;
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
        const std::array<float, 5> inputs { reverb.size, reverb.decay, reverb.lowcut, reverb.damping, reverb.diffusion };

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

        std::array<float, tankLineCount> s {};
        float sum = 0.0f;
        const auto follow = 1.0f - tank.dampingCoefficient;

        // The lines are sized together in prepare; unprepared ones read silence.
        std::array<float, tankLineCount> reads {};

        if (tank.lines[0].length() >= 4)
            readSteadyLines<tankLineCount> (tank.lineReads.data(), tank.lines.data(), 1, tank.clampedDelays.data(), reads.data());

        for (std::size_t k = 0; k < tankLineCount; ++k)
        {
            const auto read = reads[k];
            auto& state = tank.dampingStates[k];
            state = flushed (state + (read - state) * follow);
            s[k] = state;
            sum += state;
        }

        const auto mean = sum * 0.25f;
        const auto evenInput = (diffused[0] + diffused[1]) * 0.25f;
        const auto oddInput = (diffused[0] - diffused[1]) * 0.25f;

        std::array<float, tankLineCount> feeds;

        for (std::size_t k = 0; k < tankLineCount; ++k)
            feeds[k] = (s[k] - mean) * tank.feedback[k] + ((k & 1) == 0 ? evenInput : oddInput);

        writeLines<tankLineCount> (tank.lines.data(), feeds.data());

        const auto wetLeft = (s[0] - s[2] + s[4] - s[6]) * 0.5f;
        const auto wetRight = (s[1] - s[3] + s[5] - s[7]) * 0.5f;
        const auto mid = (wetLeft + wetRight) * 0.5f;
        const auto side = (wetLeft - wetRight) * 0.5f * reverb.width;
        output[0] = mid + side;
        output[1] = mid - side;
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

        std::uint32_t mask = 0;

        for (std::size_t i = 0; i < layerSlotCount; ++i)
            if (settings.layers[i].enabled && settings.layers[i].solo)
                mask |= 1u << i;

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
                auto value = returnGains[r] * enableMix * raw[slot];

                if (countdown > 0)
                    value = fade * previousOutput[slot] + (1.0f - fade) * value;

                value = stage::finiteOrZero (value);
                out[slot] = value;
                peaks[slot] = std::max (peakDecay * peaks[slot], std::abs (value));
            }
        }

        if (countdown > 0)
            --countdown;

        lastOutput = out;
        ++counter;
        result = { out[0], out[1], out[2], out[3], out[4], out[5] };
    }

    void processRun (SharedReturns* output, const StageFrame* frames, std::size_t frameCount, const RenderSettings& settings,
                     const double* times, bool cyclic, double duration, float tempoBpm,
                     const std::array<float, layerSlotCount>* cyclePositions) noexcept
    {
        static_assert (layerSlotCount == stageLayerSlotCount, "a stage frame carries every layer");

        for (std::size_t k = 0; k < frameCount; ++k)
            process (output[k], SharedSpaceInputs { frames[k].pairs.data(), layerSlotCount }, settings, times[k], cyclic,
                     duration, tempoBpm, cyclePositions != nullptr ? cyclePositions[k].data() : nullptr);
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
