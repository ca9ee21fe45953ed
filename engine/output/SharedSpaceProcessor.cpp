/*
 * Turns the layers' sends into three stereo returns, a room, a hall and an echo, by way of one
 * hidden state object that the public handle owns and forwards to. A frame passes through the
 * on/off mix, the gliding settings, the solo check, the sends, the three units and last the return
 * gains, crossfade and meters. The order matters: the solo mask must be current before the sends
 * read it, and the coefficients before the units run. A run takes the frame path while anything
 * still glides and then switches to pieces, with both paths sharing the same lines, gains,
 * countdown and frame counter.
 */
#include "engine/output/SharedSpaceProcessor.h"

#include "engine/output/SharedEchoUnit.h"
#include "engine/output/SharedReverbTank.h"
#include "engine/output/SharedSpaceSends.h"
#include "engine/output/StageMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace zunor
{
namespace
{
    using space::busCount;
    using space::glide;
    using space::PieceSignal;
    using space::runPieceFrames;

    // Channels are laid out as 2 * return + side: room at 0 and 1, hall at 2 and 3, echo at 4 and
    // 5. The reverb and echo calls, the meters and the result all rely on this order.
    constexpr std::size_t returnChannelCount = 2 * busCount;
    // Below this mix a disabled space counts as faded out. Gliding from 1 with a 20 ms time
    // constant takes about 13.8 constants to get here, roughly 0.28 s.
    constexpr float activityThreshold = 1.0e-6f;
    // Applied once per frame, so the meters fall faster at higher rates; at 48 kHz a peak drops by
    // about 42 dB in a second.
    constexpr float peakDecay = 0.9999f;
    constexpr double smoothingSeconds = 0.02;
    // Frames between coefficient refreshes while settings glide, about 0.67 ms at 48 kHz.
    constexpr std::uint64_t coefficientInterval = 32;

    // Stricter than == for zeros, since +0 and -0 differ, and looser for NaN, since a NaN matches
    // its own bit pattern. A value that is stuck at NaN therefore still counts as unchanged.
    bool sameBits (float a, float b) noexcept
    {
        return std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
    }

    // Bit i stands for layer i, and a soloed layer counts only while it is enabled. Solo on
    // enabled layers 0 and 2 gives binary 101, which is 5; zero means no solo is in force.
    std::uint32_t soloMaskOf (const RenderSettings& settings) noexcept
    {
        std::uint32_t mask = 0;

        for (std::size_t i = 0; i < layerSlotCount; ++i)
            if (settings.layers[i].enabled && settings.layers[i].solo)
                mask |= 1u << i;

        return mask;
    }
} // namespace

// All state of one processor. The members depend on each other: woken is only meaningful together
// with the contents of the lines, and returnTargets together with returnTargetDb and its valid
// flag.
struct SharedSpaceProcessor::Implementation
{
    space::ReverbTank room;
    space::ReverbTank hall;
    space::EchoUnit echo;
    space::SendBank sends;

    // The settings as the units see them, gliding behind the caller's. It has no meaning until a
    // first frame has copied the real settings in.
    SharedSpaceSettings smoothed;
    std::array<float, returnChannelCount> lastOutput {};
    // The output frozen at the moment the solo mask changed, which the crossfade fades away from.
    // lastOutput, by contrast, moves on with each frame.
    std::array<float, returnChannelCount> previousOutput {};
    std::array<float, returnChannelCount> peaks {};
    // Linear gains gliding towards returnTargets frame by frame, so a return level that jumps at a
    // refresh is still heard as a ramp.
    std::array<float, busCount> returnGains {};
    std::array<float, busCount> returnTargets {};
    std::array<float, busCount> returnTargetDb {}; // what returnTargets came from; -inf for a return switched off
    bool returnTargetsValid = false;
    float enableMix = 0.0f;
    float pole = 0.999f;
    double sampleRate = stage::defaultSampleRate;
    // Counts the frames worked while the space is on or fading. Both paths advance it, which keeps
    // the refresh rhythm steady when a run changes between them.
    std::uint64_t counter = 0;
    std::uint32_t soloMask = 0;
    // Frames left of the solo crossfade; zero when none is running.
    std::int32_t countdown = 0;
    std::int32_t crossfadeLength = 960;
    bool firstFrame = true;
    bool wasActive = false;
    // A return stays asleep, costing nothing, until its bus first carries a sample that is not
    // zero. Once awake it runs until the lines are cleared, so tails are not cut off.
    std::array<bool, busCount> woken {};

    void prepare (double rate)
    {
        // Clamped first because the pole, the crossfade length and every line size are derived
        // from it.
        sampleRate = stage::clampSampleRate (rate);
        // One-pole coefficient: after 20 ms a glide has covered about 63 % of its way. At 48 kHz
        // this is exp(-1/960), about 0.99896.
        pole = static_cast<float> (std::exp (-1.0 / (smoothingSeconds * sampleRate)));
        crossfadeLength = static_cast<std::int32_t> (smoothingSeconds * sampleRate);
        room.prepare (sampleRate);
        hall.prepare (sampleRate);
        echo.prepare (sampleRate);
        reset();
    }

    // The smoothed settings are left as they are, since firstFrame makes the next frame overwrite
    // them before they are used. The rate, pole and line sizes also survive.
    void reset() noexcept
    {
        clearLines();
        lastOutput = {};
        previousOutput = {};
        peaks = {};
        sends.reset();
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

    // Clearing and sleeping belong together. A return put to sleep with sound still in its lines
    // would hold that tail and release it at its next waking.
    void clearLines() noexcept
    {
        room.clear();
        hall.clear();
        echo.clear();
        woken = {};
    }

    // Takes the solo mask from the member, so process() must store a new mask before calling this.
    space::SendContext sendContext (bool cyclic, double duration) const noexcept
    {
        return { pole, soloMask, cyclic, duration };
    }

    // Flags and return levels follow at once; every other value glides.
    void followSettings (const RenderSettings& settings, bool first) noexcept
    {
        // The flag may jump because enableMix does the fading in and out.
        smoothed.enabled = settings.sharedSpaceEnabled;

        // With no earlier sound to stay continuous with, gliding from old values would only be
        // heard as a sweep.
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

    // Moves each field in the table one step towards its target. The return level is copied
    // outright because its smoothing happens later, on the linear gain. The method touches only
    // its argument, which lets settingsAtRest try a step on a copy.
    void glideReverb (SharedReverbSettings& value, const SharedReverbSettings& target) const noexcept
    {
        for (const auto& row : sharedReverbFieldTable)
            value.*row.field = glide (value.*row.field, target.*row.field, pole);

        value.enabled = target.enabled;
        value.returnDb = target.returnDb;
    }

    // Works like glideReverb; sync and ping-pong are switches with nothing in between, so they
    // jump.
    void glideEcho (SharedEchoSettings& e, const SharedEchoSettings& target) const noexcept
    {
        for (const auto& row : sharedEchoFieldTable)
            e.*row.field = glide (e.*row.field, target.*row.field, pole);

        e.enabled = target.enabled;
        e.sync = target.sync;
        e.pingPong = target.pingPong;
        e.returnDb = target.returnDb;
    }

    // True when followSettings would leave every smoothed value exactly as it
    // is: each glide has come to rest (a glide can rest a bit away from its
    // target, e.g. at +0 for a target of -0, so the test is the glide itself).
    bool settingsAtRest (const RenderSettings& settings) const noexcept
    {
        if (smoothed.enabled != settings.sharedSpaceEnabled)
            return false;

        // Takes a trial step on a copy and compares bits. In float arithmetic a glide can stall
        // just short of its target, so waiting for equality with the target might never end.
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

    // Minus infinity marks a return that is off, which lets one number per return carry both
    // switch and level. The order room, hall, echo must match the bus order.
    std::array<float, busCount> returnTargetDecibels() const noexcept
    {
        const std::array<bool, busCount> enabled { smoothed.room.enabled, smoothed.hall.enabled, smoothed.echo.enabled };
        const std::array<float, busCount> returnDb { smoothed.room.returnDb, smoothed.hall.returnDb, smoothed.echo.returnDb };
        std::array<float, busCount> decibels {};

        for (std::size_t r = 0; r < busCount; ++r)
            decibels[r] = enabled[r] ? returnDb[r] : -std::numeric_limits<float>::infinity();

        return decibels;
    }

    // True when updateCoefficients would change nothing.
    bool coefficientsCurrent() const noexcept
    {
        // Settings can come to rest between two refreshes, leaving the coefficients up to 31
        // frames behind. Pieces do not refresh them, so a run has to wait until they have caught
        // up.
        if (! room.coefficientsCurrent (smoothed.room) || ! hall.coefficientsCurrent (smoothed.hall)
            || ! echo.coefficientsCurrent (smoothed.echo) || ! returnTargetsValid)
            return false;

        const auto decibels = returnTargetDecibels();

        for (std::size_t r = 0; r < busCount; ++r)
            if (! sameBits (decibels[r], returnTargetDb[r]))
                return false;

        return true;
    }

    void updateCoefficients() noexcept
    {
        room.updateCoefficients (smoothed.room, space::roomScaleFactor);
        hall.updateCoefficients (smoothed.hall, space::hallScaleFactor);
        echo.updateCoefficients (smoothed.echo);

        const auto decibels = returnTargetDecibels();

        // The decibel conversion is repeated only for a return whose value moved or when no valid
        // targets exist. A return that is off gets a target of exactly zero.
        for (std::size_t r = 0; r < busCount; ++r)
        {
            const auto db = decibels[r];
            const auto on = db != -std::numeric_limits<float>::infinity();

            if (! returnTargetsValid || ! sameBits (db, returnTargetDb[r]))
                returnTargets[r] = on ? stage::decibelsToGain (db) : 0.0f;

            returnTargetDb[r] = db;
        }

        returnTargetsValid = true;
    }

    // Waking and silencing of the returns for one frame's bus inputs.
    void wakeReturns (space::BusFrame& buses) noexcept
    {
        // Must run after the sends have filled the buses. Switching a return off empties its input
        // but leaves it awake, so what is already in its lines goes on decaying while its gain
        // glides down.
        const std::array<bool, busCount> returnOn { smoothed.room.enabled, smoothed.hall.enabled, smoothed.echo.enabled };

        for (std::size_t r = 0; r < busCount; ++r)
        {
            if (returnOn[r] && (buses[r][0] != 0.0f || buses[r][1] != 0.0f))
                woken[r] = true;

            // A return switched off keeps ringing out from silence.
            if (! returnOn[r])
                buses[r] = {};
        }
    }

    void process (SharedReturns& result, SharedSpaceInputs layers, const RenderSettings& settings, double time,
                  bool cyclic, double duration, float tempoBpm, const float* cyclePositions) noexcept
    {
        const auto spaceOn = settings.sharedSpaceEnabled;
        const auto enableTarget = spaceOn ? 1.0f : 0.0f;
        // A first frame starts at the full mix at once; the lines are silent then, so there is
        // nothing to click.
        enableMix = firstFrame ? enableTarget : glide (enableMix, enableTarget, pole);

        // While the mix is still above the threshold, a disabled space goes on through the full
        // path below and fades out.
        if (! spaceOn && enableMix < activityThreshold)
        {
            // The clean-up runs once, on the frame where the fade ends; later disabled frames only
            // write silence.
            if (wasActive)
            {
                clearLines();
                peaks = {};
                countdown = 0;
                lastOutput = {};
                previousOutput = {};
                sends.silenceLevels();
            }

            // The next enabled frame will take settings and gains directly instead of gliding from
            // those in force before the pause.
            firstFrame = true;
            wasActive = false;
            result = {};
            return;
        }

        wasActive = true;
        // Kept in a local because the member is cleared before the return gains need to know.
        const auto first = firstFrame;
        followSettings (settings, first);

        if (duration <= 0.0)
            duration = settings.duration;

        if (tempoBpm <= 0.0f)
            tempoBpm = settings.renderTempoBpm;

        const auto mask = soloMaskOf (settings);

        // Tails in the lines mix all layers and cannot be separated, so a solo change empties them
        // and crossfades from the last output to hide the cut. A second change during a fade
        // starts from the partly faded output, so the sound stays continuous.
        if (mask != soloMask)
        {
            previousOutput = lastOutput;
            countdown = crossfadeLength;
            clearLines();
            soloMask = mask;
        }

        space::BusFrame buses {};
        const auto context = sendContext (cyclic, duration);

        for (std::size_t i = 0; i < layerSlotCount; ++i)
            sends.accumulateFrame (buses, i, layers[i], settings, context, time, cyclePositions, first);

        // The counter is not reset when the space fades out, so a first frame may fall between
        // refreshes and has to ask for its own.
        if (first || counter % coefficientInterval == 0)
            updateCoefficients();

        firstFrame = false;
        wakeReturns (buses);

        // Stays zero for sleeping returns, which are skipped below but still pass through gain,
        // crossfade and meter.
        std::array<float, returnChannelCount> raw {};

        if (woken[0])
            room.process (smoothed.room, buses[0], raw.data());

        if (woken[1])
            hall.process (smoothed.hall, buses[1], raw.data() + 2);

        if (woken[2])
            echo.process (smoothed.echo, buses[2], time, tempoBpm, raw.data() + 4);

        std::array<float, returnChannelCount> out {};
        // Weight of the frozen output. With a length of 960, the frame of the change has 960/960 =
        // 1 and repeats the old output, the middle has 0.5 and the last step 1/960.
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

        // Lowered only after all six channels are done, so they share one weight and the same test
        // in finishReturn.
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
        // Gain and mix go on before the crossfade because the frozen output already contains its
        // own; applying them afterwards would count them twice.
        auto value = returnGains[r] * enableMix * raw;

        if (countdown > 0)
            value = fade * previousOutput[slot] + (1.0f - fade) * value;

        // Comes before the meter and lastOutput, so a bad sample cannot linger in the peaks or be
        // frozen into a later crossfade.
        value = stage::finiteOrZero (value);
        // A louder sample takes over at once; otherwise the held peak shrinks by one step, from
        // 1.0 to 0.9999 after a silent frame.
        peaks[slot] = std::max (peakDecay * peaks[slot], std::abs (value));
        return value;
    }

    void processRun (SharedReturns* output, const StageFrame* frames, std::size_t frameCount, const RenderSettings& settings,
                     const double* times, bool cyclic, double duration, float tempoBpm,
                     const std::array<float, layerSlotCount>* cyclePositions) noexcept
    {
        // The frame's pairs are viewed below as a span of layerSlotCount entries, which would
        // reach past the layers if the counts differed.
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
                // A remainder shorter than a piece is taken whole: 150 resting frames go as 64, 64
                // and 22.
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
    // coefficients all at rest: the sends through the piece, then each return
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
        std::array<PieceSignal, busCount> buses;
        // The first frame of the piece each return runs from; count while it sleeps.
        std::array<std::size_t, busCount> wakeFrame {};

        // The value count doubles as "does not run in this piece", which the calls to the units
        // test for.
        for (std::size_t r = 0; r < busCount; ++r)
            wakeFrame[r] = woken[r] ? 0 : count;

        sends.accumulatePiece (buses, frames, count, settings, sendContext (cyclic, duration), times, cyclePositions);

        for (std::size_t r = 0; r < busCount; ++r)
        {
            // Finds the exact waking frame. If the first sound of a piece of 64 is at frame 10,
            // the unit runs from 10 to 63 and frames 0 to 9 stay silent.
            if (returnOn[r] && ! woken[r])
            {
                for (std::size_t n = 0; n < count; ++n)
                {
                    if (buses[r][0][n] != 0.0f || buses[r][1][n] != 0.0f)
                    {
                        woken[r] = true;
                        wakeFrame[r] = n;
                        break;
                    }
                }
            }

            // A return switched off keeps ringing out from silence.
            if (! returnOn[r])
                for (auto& channel : buses[r])
                    std::fill (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (count), 0.0f);
        }

        std::array<PieceSignal, busCount> raw;

        // The arrays start uninitialised. Only the part before the waking frame is zeroed here,
        // the whole piece for a sleeping return; the unit writes the rest.
        for (std::size_t r = 0; r < busCount; ++r)
            for (auto& channel : raw[r])
                std::fill (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (wakeFrame[r]), 0.0f);

        if (wakeFrame[0] < count)
            room.processPiece (smoothed.room, buses[0], wakeFrame[0], count, raw[0]);

        if (wakeFrame[1] < count)
            hall.processPiece (smoothed.hall, buses[1], wakeFrame[1], count, raw[1]);

        if (wakeFrame[2] < count)
            echo.processPiece (smoothed.echo, buses[2], times, tempoBpm, wakeFrame[2], count, raw[2]);

        // Settings at rest do not mean that gains are: the on/off mix, the return gains and a solo
        // crossfade begun earlier may still be moving, so they advance frame by frame. The mix
        // heads for 1 because processRun only comes here with the space enabled.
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
};

SharedSpaceProcessor::~SharedSpaceProcessor()
{
    destroy (*this);
}

// Ownership moves by pointer and the source is left empty, so only one handle ever deletes the
// state.
SharedSpaceProcessor::SharedSpaceProcessor (SharedSpaceProcessor&& other) noexcept
    : implementation (std::exchange (other.implementation, nullptr))
{
}

SharedSpaceProcessor& SharedSpaceProcessor::operator= (SharedSpaceProcessor&& other) noexcept
{
    // Without this test, moving a handle onto itself would delete its own state.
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
    // The handle is emptied as its pointer is taken, so destroying twice, or destroying an empty
    // handle, deletes null and does nothing.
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
        // Every frame of the run is written, so the caller never reads stale output.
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

    // Reading leaves the peaks untouched; they decay only as frames are processed, so they hold
    // still while processing is stopped.
    const auto& p = implementation->peaks;
    return { p[0], p[1], p[2], p[3], p[4], p[5] };
}
} // namespace zunor
