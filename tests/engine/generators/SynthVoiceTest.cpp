/*
 * Checks the synth voice from its parts up to whole renders: the decimator, the wavetables and
 * oscillators, the live VoiceGenerator, and the offline renderSynthLayer. The two render paths get
 * the same settings, lanes and seed through renderOffline and renderLive, which both return a
 * StereoRun, so their samples can be compared directly. A generator here is prepared with a rate,
 * usually reset with a seed, then stepped sample by sample. Exact equality is asked for where two
 * routes must do the same arithmetic, tolerances where the method differs. Generators and buffers
 * are local to a test; the wavetables are shared by the whole process.
 */
#include "engine/generators/SynthVoice.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct StereoRun
{
    std::vector<float> left;
    std::vector<float> right;
};

// One voice without detune or noise and with blend 0, so only oscillator A is heard and its level
// and frequency can be worked out by hand. Fields not set here keep their defaults.
zunor::SynthSettings quietSine()
{
    zunor::SynthSettings synth;
    synth.waveA = 0;
    synth.waveB = 0;
    synth.voices = 1;
    synth.blend = 0.0f;
    synth.detune = 0.0f;
    synth.noise = 0.0f;
    return synth;
}

StereoRun renderOffline (const zunor::SynthSettings& synth, const std::vector<float>& pitchLane,
                         const std::vector<float>& curveLane, float offset, float rise, double rate, std::uint32_t seed)
{
    // The pitch lane's length sets the number of output samples. JUCE does not zero a new buffer,
    // so without the clear a render that returns early would hand back undefined samples instead
    // of silence.
    juce::AudioBuffer<float> buffer (2, static_cast<int> (pitchLane.size()));
    buffer.clear();
    // The null cancel flag and the empty progress callback must both be accepted; the render then
    // runs to its end.
    zunor::renderSynthLayer (buffer, synth, pitchLane, curveLane, offset, rise, rate, seed, nullptr, {});
    StereoRun run;
    run.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    run.right.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + buffer.getNumSamples());
    return run;
}

// The live generator fed as the offline render reads its lanes: the
// decimator's centre lies 15 output samples behind the newest step, so the
// offline render looks 15 samples ahead; lanes held for the first 16 samples
// make the two exactly comparable.
StereoRun renderLive (const zunor::SynthSettings& synth, const std::vector<float>& pitchLane,
                      const std::vector<float>& curveLane, float offset, float rise, double rate, std::uint32_t seed)
{
    zunor::VoiceGenerator generator;
    generator.prepare (rate);
    generator.reset (seed);
    StereoRun run;
    const auto frames = pitchLane.size();

    for (std::size_t s = 0; s < frames; ++s)
    {
        // With 6000 frames, sample 0 reads lane entry 15 and sample 5984 reads entry 5999; from
        // there on the last entry is repeated. With empty lanes the loop body never runs, so
        // frames - 1 is not evaluated on zero.
        const auto index = std::min (s + 15, frames - 1);
        std::pair<float, float> out;
        generator.renderSample (out, synth, offset + rise * pitchLane[index], curveLane[index]);
        run.left.push_back (out.first);
        run.right.push_back (out.second);
    }

    return run;
}

// Builds a lane that suits renderLive: entries 0 to 15 are held, and entry 16 is still equal to
// held because the ramp starts at zero there. The ramp stops just short of end: with 6000 frames
// the last entry has gone 5983/5984 of the way. With 16 frames or fewer the whole lane is held and
// nothing is divided by zero.
std::vector<float> heldThenRamp (std::size_t frames, float held, float end)
{
    std::vector<float> lane (frames, held);

    for (std::size_t i = 16; i < frames; ++i)
        lane[i] = held + (end - held) * static_cast<float> (i - 16) / static_cast<float> (frames - 16);

    return lane;
}

// Sums in double so that long runs of floats do not lose small squares. An empty run gives 0,
// because the divisor is at least 1.
double rms (const std::vector<float>& x)
{
    double sum = 0.0;

    for (auto v : x)
        sum += static_cast<double> (v) * v;

    return std::sqrt (sum / static_cast<double> (std::max<std::size_t> (x.size(), 1)));
}

double peak (const std::vector<float>& x)
{
    double m = 0.0;

    for (auto v : x)
        m = std::max (m, std::abs (static_cast<double> (v)));

    return m;
}
} // namespace

TEST (SynthDecimator, PassesBelowAndStopsAboveTheOutputBand)
{
    const auto taps = zunor::makeDecimatorTaps();

    // Frequencies as fractions of the doubled rate: 0.1 is 0.2 of the output
    // rate, 0.3 and above would fold back into the output band.
    const auto response = [&] (double f)
    {
        std::complex<double> sum;

        for (std::size_t n = 0; n < taps.size(); ++n)
            sum += taps[n] * std::polar (1.0, -2.0 * pi * f * static_cast<double> (n));

        return std::abs (sum);
    };

    // For a 48 kHz output the doubled rate is 96 kHz: 0.1 is 9.6 kHz and must pass unchanged,
    // 0.225 is 21.6 kHz where the gain is about one half, and 0.3 is 28.8 kHz, which would fold to
    // 19.2 kHz and must be at least 60 dB down.
    EXPECT_NEAR (response (0.0), 1.0, 1.0e-12);
    EXPECT_NEAR (response (0.1), 1.0, 1.0e-3);
    EXPECT_NEAR (response (0.225), 0.5, 0.05);

    for (auto f : { 0.3, 0.35, 0.4, 0.5 })
        EXPECT_LT (response (f), 1.0e-3) << f;
}

// Every form sums the newest 63 steps, newest first, against the taps; the
// history wraps every 63 steps, so the run crosses it many times.
TEST (SynthDecimator, EveryFormSumsTheNewestStepsAgainstTheTaps)
{
    const auto taps = zunor::makeDecimatorTaps();
    zunor::SynthDecimator decimator;
    decimator.clear();
    std::vector<std::pair<float, float>> pushed;
    std::uint32_t state = 99u;
    // A small repeatable noise source. The unsigned state wraps modulo 2^32 by definition, and the
    // top 24 bits divided by 2^24 fit a float exactly, giving values from -0.5 up to but not
    // including 0.5.
    const auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (state >> 8) / 16777216.0f - 0.5f;
    };

    for (int i = 0; i < 400; ++i)
    {
        // The right channel takes a 1.0 on every 17th step, so the channels differ and a swap
        // would show. C++ leaves the order of the two next() calls open, which does not matter
        // here because the reference sum reads the stored values.
        pushed.emplace_back (next(), i % 17 == 0 ? 1.0f : next());
        decimator.push (pushed.back().first, pushed.back().second);

        const auto narrow = decimator.output (zunor::VoiceBankForm::narrow);

        // The forms are compared bit for bit, so a wider form has to add its products in an order
        // that rounds exactly as the narrow one does.
        for (const auto form : { zunor::VoiceBankForm::wide, zunor::VoiceBankForm::widest })
            EXPECT_EQ (narrow, decimator.output (form)) << i << ", form " << static_cast<int> (form);

        // The reference is a plain sum in double with the newest step on tap 0. During the first
        // steps it stops at n = i, so at i = 5 only six taps take part; this also requires clear()
        // to have left the rest of the history at zero.
        double left = 0.0, right = 0.0;

        for (std::size_t n = 0; n < taps.size() && n <= static_cast<std::size_t> (i); ++n)
        {
            left += taps[n] * pushed[static_cast<std::size_t> (i) - n].first;
            right += taps[n] * pushed[static_cast<std::size_t> (i) - n].second;
        }

        EXPECT_NEAR (narrow.first, left, 1.0e-6) << i;
        EXPECT_NEAR (narrow.second, right, 1.0e-6) << i;
    }

    // The history is full of nonzero steps by now, so an exact zero shows that clear() wipes all
    // that the sum reads.
    decimator.clear();
    EXPECT_EQ (decimator.output (zunor::fastestVoiceBankForm()), (std::pair<float, float> { 0.0f, 0.0f }));
}

TEST (SynthWavetables, LevelsAreNormalisedAndBandLimited)
{
    const auto& tables = zunor::SynthWavetables::get();
    constexpr int n = zunor::SynthWavetables::cycleLength;

    for (int wave = 4; wave <= 6; ++wave)
    {
        for (int variant = 0; variant < 2; ++variant)
        {
            for (int level = 0; level < zunor::SynthWavetables::levelCount; ++level)
            {
                const auto* t = tables.table (wave, variant, level);
                // A table holds one entry past the cycle that repeats the first, so a read between
                // entry n - 1 and entry n needs no wrapping.
                EXPECT_EQ (t[n], t[0]);

                // The full level carries the whole normalised energy: RMS 0.55.
                if (level == 0)
                {
                    double sum = 0.0;

                    for (int i = 0; i < n; ++i)
                        sum += static_cast<double> (t[i]) * t[i];

                    EXPECT_NEAR (std::sqrt (sum / n), 0.55, 1.0e-4) << wave << " " << variant;
                }

                // Nothing at the first harmonic the level leaves out.
                const auto excluded = (64 >> level) + 1;
                // One bin of a Fourier transform, taken at harmonic 65 for level 0, 33 for level
                // 1, 17 for level 2 and so on, as the number of harmonics halves with the level.
                std::complex<double> bin;

                for (int i = 0; i < n; ++i)
                    bin += static_cast<double> (t[i]) * std::polar (1.0, -2.0 * pi * excluded * i / n);

                // Scaling the bin by 2 / n turns it into the amplitude of that harmonic, so the
                // bound does not depend on the cycle length.
                EXPECT_LT (std::abs (bin) * 2.0 / n, 1.0e-5) << wave << " " << variant << " " << level;
            }
        }
    }
}

TEST (SynthWavetables, BuiltOnceWhenFirstUsedFromManyThreads)
{
    // Both vectors get their full size before a thread starts. Each thread writes only its own
    // slot, so no lock is needed.
    std::vector<const zunor::SynthWavetables*> seen (6, nullptr);
    std::vector<const zunor::TriangleWavetable*> seenTriangles (6, nullptr);
    std::vector<std::thread> threads;

    // The index is captured by value because the loop goes on changing i while the threads run;
    // the vectors are captured by reference and outlive the threads.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&, i] {
            seen[i] = &zunor::SynthWavetables::get();
            seenTriangles[i] = &zunor::TriangleWavetable::get();
        });

    // Joining makes the threads' writes visible to the comparisons below. It is also required by
    // std::thread, whose destructor ends the program if the thread is still joinable.
    for (auto& t : threads)
        t.join();

    for (std::size_t i = 1; i < seen.size(); ++i)
    {
        EXPECT_EQ (seen[i], seen[0]);
        EXPECT_EQ (seenTriangles[i], seenTriangles[0]);
    }
}

TEST (SynthOscillator, TableTriangleMatchesTheAdditiveOne)
{
    // Increments low enough that the table's richest level and the additive
    // sum hold the same harmonics.
    for (auto increment : { 0.001, 0.01 })
    {
        // The phases run over one cycle from 0 to 0.995 in steps of 0.005, so the corners of the
        // triangle are covered as well as its slopes.
        for (int i = 0; i < 200; ++i)
        {
            const auto phase = i / 200.0;
            const auto additive = zunor::oscillatorSample (1, phase, increment, 0.5, 0.0, zunor::TriangleForm::additive);
            const auto table = zunor::oscillatorSample (1, phase, increment, 0.5, 0.0, zunor::TriangleForm::table);
            EXPECT_NEAR (table, additive, 1.0e-4) << increment << " " << phase;
        }
    }
}

TEST (SynthOscillator, WavesOutsideTheListAndNonFinitePhasesAreSafe)
{
    // The waves are numbered 0 to 6. One just past either end gives exactly zero rather than
    // reading some other wave's data.
    EXPECT_EQ (zunor::oscillatorSample (7, 0.3, 0.01, 0.5, 0.0), 0.0);
    EXPECT_EQ (zunor::oscillatorSample (-1, 0.3, 0.01, 0.5, 0.0), 0.0);

    for (int wave = 0; wave <= 6; ++wave)
    {
        // Converting a NaN to an integer index is undefined in C++, so a bad phase or increment
        // has to be caught before any table lookup. The phase and the increment are tried
        // separately for every wave.
        const auto nan = std::numeric_limits<double>::quiet_NaN();
        EXPECT_TRUE (std::isfinite (zunor::oscillatorSample (wave, nan, 0.01, 0.5, 0.5, zunor::TriangleForm::table))) << wave;
        EXPECT_TRUE (std::isfinite (zunor::oscillatorSample (wave, 0.25, nan, 0.5, 0.5, zunor::TriangleForm::table))) << wave;
    }
}

namespace
{
// One row of settings for the comparison tests. The rows are filled by position, so the order of
// the fields must stay in step with the tables below.
struct AgreementCase
{
    const char* name;
    int waveA;
    int waveB;
    int voices;
    float drift;
    float vibrato;
    float pwm;
    float fm;
    float morph;
    float motionBuild;
};

// Starts from default settings and sets only what the row names; noise and frequency are left for
// the calling test to choose.
zunor::SynthSettings settingsOf (const AgreementCase& c)
{
    auto synth = zunor::SynthSettings {};
    synth.waveA = c.waveA;
    synth.waveB = c.waveB;
    synth.voices = c.voices;
    synth.drift = c.drift;
    synth.vibrato = c.vibrato;
    synth.pwm = c.pwm;
    synth.fm = c.fm;
    synth.morph = c.morph;
    synth.motionBuild = c.motionBuild;
    return synth;
}
} // namespace

TEST (SynthRender, OfflineAndLiveAgreeSampleForSample)
{
    // No row uses wave 1: the triangle is allowed a small difference between the two paths and has
    // a test of its own, while these rows must match exactly.
    const AgreementCase cases[] = {
        { "saw unison", 2, 2, 5, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
        { "pulse with pwm", 3, 0, 4, 6.0f, 0.0f, 0.3f, 0.0f, 0.5f, 1.0f },
        { "bowed and reed", 4, 5, 7, 12.0f, 30.0f, 0.0f, 0.0f, 1.0f, 0.5f },
        { "prism with fm", 6, 2, 3, 0.0f, 10.0f, 0.0f, 0.6f, 0.3f, 0.0f },
        { "single sine", 0, 3, 1, 20.0f, 50.0f, 0.2f, 0.2f, 0.0f, 1.0f },
    };

    constexpr std::size_t frames = 6000;
    const auto pitch = heldThenRamp (frames, 0.2f, 1.0f);
    const auto curve = heldThenRamp (frames, 0.1f, 0.9f);

    for (const auto& c : cases)
    {
        auto synth = settingsOf (c);
        // With noise on, both paths must also draw the same random values in the same order.
        synth.noise = 0.2f;

        // The pitch runs from 7 + 12 * 0.2 = 9.4 semitones up to almost 19, so the increments keep
        // changing through the run.
        const auto offline = renderOffline (synth, pitch, curve, 7.0f, 12.0f, 48000.0, 12345u);
        const auto live = renderLive (synth, pitch, curve, 7.0f, 12.0f, 48000.0, 12345u);

        // Two silent runs would also be equal, so the level is checked before the comparison.
        EXPECT_GT (rms (offline.left), 0.01) << c.name;
        EXPECT_EQ (offline.left, live.left) << c.name;
        EXPECT_EQ (offline.right, live.right) << c.name;
    }
}

// A run of steps must give the bits of the same steps one at a time, for
// runs of any length, across the drift's fresh anchoring every 4096 steps
// and with the outputs asked for after any step.
TEST (VoiceGenerator, RunsOfStepsGiveTheBitsOfSingleSteps)
{
    const AgreementCase cases[] = {
        { "riser pad", 2, 4, 7, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
        { "still saws", 2, 2, 5, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
        { "pulse and fm", 3, 6, 6, 8.0f, 15.0f, 0.25f, 0.5f, 0.7f, 1.0f },
        { "triangles", 1, 0, 3, 2.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f },
    };

    // The lengths add up to 156, so run boundaries shift against the 4096-step period: a run ends
    // exactly at step 4096, while step 8192 falls inside the run that starts at 8185. Both ways of
    // meeting the anchoring are thus covered. A length must not exceed runLength, which sizes the
    // arrays below.
    const int lengths[] = { 1, 32, 7, 31, 2, 32, 32, 19 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto synth = settingsOf (c);
        synth.frequency = 300.0f;

        zunor::VoiceGenerator single, run;

        for (auto* generator : { &single, &run })
        {
            generator->prepare (44100.0);
            generator->reset (21u);
        }

        int stepsDone = 0;
        // Mismatches are counted and checked once per row, so one early difference does not flood
        // the report.
        int mismatches = 0;

        for (std::size_t r = 0; stepsDone < 9000; ++r)
        {
            const auto length = lengths[r % std::size (lengths)];
            std::array<double, zunor::VoiceGenerator::runLength> pitches {};
            std::array<float, zunor::VoiceGenerator::runLength> curves {};
            std::array<std::pair<float, float>, zunor::VoiceGenerator::runLength> outputs {};
            std::uint64_t outputSteps = 0;

            for (int k = 0; k < length; ++k)
            {
                const auto j = stepsDone + k;
                // The pitch swings smoothly over two octaves either way, while the curve climbs
                // and drops back to 0 every 1000 steps, so a run also meets a sudden jump.
                pitches[static_cast<std::size_t> (k)] = 24.0 * std::sin (j * 1.0e-3);
                curves[static_cast<std::size_t> (k)] = static_cast<float> ((j % 1000) / 1000.0);

                // True for every third step, counted over the whole render and not within the run.
                // Both even and odd steps are asked for, and the pattern moves from run to run.
                // The mask has one bit per step, hence the 64-bit one being shifted.
                if ((j * 7) % 3 == 0)
                    outputSteps |= std::uint64_t { 1 } << k;
            }

            run.stepRun (synth, pitches.data(), curves.data(), length, zunor::TriangleForm::additive, outputSteps, outputs.data());

            for (int k = 0; k < length; ++k)
            {
                // The single generator steps on every pass, even where no output is compared, or
                // its state would fall behind the run.
                single.step (synth, pitches[static_cast<std::size_t> (k)], curves[static_cast<std::size_t> (k)],
                             zunor::TriangleForm::additive);

                if (((outputSteps >> k) & 1u) != 0 && outputs[static_cast<std::size_t> (k)] != single.decimatedOutput())
                    ++mismatches;
            }

            stepsDone += length;
        }

        EXPECT_EQ (mismatches, 0);
        // The last step may not have been asked for in the mask, so the final output is compared
        // as well.
        EXPECT_EQ (run.decimatedOutput(), single.decimatedOutput());
    }
}

TEST (SynthRender, TriangleDiffersOnlyByItsTableLiveAndOffline)
{
    auto synth = zunor::SynthSettings {};
    synth.waveA = 1;
    synth.waveB = 1;
    synth.noise = 0.0f;
    constexpr std::size_t frames = 4000;
    const std::vector<float> pitch (frames, 0.0f);
    const std::vector<float> curve (frames, 1.0f);

    const auto offline = renderOffline (synth, pitch, curve, 0.0f, 0.0f, 44100.0, 3u);
    const auto live = renderLive (synth, pitch, curve, 0.0f, 0.0f, 44100.0, 3u);

    double difference = 0.0;

    // The largest difference is taken, not the average, so a single bad sample is enough to fail.
    for (std::size_t i = 0; i < frames; ++i)
        difference = std::max (difference, static_cast<double> (std::abs (offline.left[i] - live.left[i])));

    EXPECT_GT (rms (offline.left), 0.05);
    EXPECT_LT (difference, 1.0e-3);
}

TEST (SynthRender, SameSeedSameSoundOtherSeedOtherPhases)
{
    const zunor::SynthSettings synth;
    const std::vector<float> pitch (3000, 0.5f);
    const std::vector<float> curve (3000, 0.5f);

    const auto a = renderOffline (synth, pitch, curve, 0.0f, 12.0f, 48000.0, 99u);
    const auto b = renderOffline (synth, pitch, curve, 0.0f, 12.0f, 48000.0, 99u);
    const auto other = renderOffline (synth, pitch, curve, 0.0f, 12.0f, 48000.0, 100u);
    // Seed 0 stands for the default seed 7419, so these two renders must be identical.
    const auto zero = renderOffline (synth, pitch, curve, 0.0f, 12.0f, 48000.0, 0u);
    const auto defaultSeed = renderOffline (synth, pitch, curve, 0.0f, 12.0f, 48000.0, 7419u);

    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
    EXPECT_NE (a.left, other.left);
    EXPECT_EQ (zero.left, defaultSeed.left);
}

TEST (SynthRender, OscillatorsAboveTheLimitAreSilent)
{
    constexpr std::size_t frames = 2000;
    const std::vector<float> curve (frames, 1.0f);

    for (auto rate : { 8000.0, 48000.0, 192000.0 })
    {
        for (int wave = 0; wave <= 6; ++wave)
        {
            // Oscillator A above 0.475 of the rate, B hidden by the blend.
            auto synth = quietSine();
            synth.waveA = wave;
            synth.frequency = 2000.0f;
            // Turns a target frequency into semitones above 2000 Hz. At 48 kHz, 0.476 of the rate
            // is 22848 Hz, about 42.2 semitones up and just over the limit of 22800 Hz. The offset
            // is 0 and the rise 1, so the lane holds semitones directly.
            const auto semitonesToLimit = static_cast<float> (12.0 * std::log2 (0.476 * rate / 2000.0));
            const std::vector<float> pitch (frames, semitonesToLimit);

            const auto silentA = renderOffline (synth, pitch, curve, 0.0f, 1.0f, rate, 5u);
            // The peak must be exactly zero: an oscillator above the limit adds nothing at all,
            // not merely little.
            EXPECT_EQ (peak (silentA.left), 0.0) << rate << " wave " << wave;
            EXPECT_EQ (peak (silentA.right), 0.0) << rate << " wave " << wave;

            const auto liveA = renderLive (synth, pitch, curve, 0.0f, 1.0f, rate, 5u);
            EXPECT_EQ (peak (liveA.left), 0.0) << rate << " wave " << wave;

            // Oscillator B two octaves above A, which itself sounds.
            auto blended = synth;
            blended.waveB = wave;
            blended.blend = 1.0f;
            blended.tuneB = 24.0f;
            // Two octaves lower, A runs at 5712 Hz for the 48 kHz case, well inside the band,
            // while tuneB lifts B back to 22848 Hz.
            const std::vector<float> lower (frames, semitonesToLimit - 24.0f);
            const auto silentB = renderOffline (blended, lower, curve, 0.0f, 1.0f, rate, 5u);
            EXPECT_EQ (peak (silentB.left), 0.0) << rate << " wave " << wave;

            // The same settings heard through A alone do sound, so the silence above comes from
            // B's own limit and not from the whole voice being muted.
            auto onlyA = blended;
            onlyA.blend = 0.0f;
            EXPECT_GT (rms (renderOffline (onlyA, lower, curve, 0.0f, 1.0f, rate, 5u).left), 0.01) << rate << " wave " << wave;
        }
    }
}

TEST (SynthRender, SineRunsAtItsPitch)
{
    auto synth = quietSine();
    synth.frequency = 1000.0f;
    constexpr std::size_t frames = 48000;
    const std::vector<float> pitch (frames, 0.0f);
    const std::vector<float> curve (frames, 0.0f);

    // One second of 1000 Hz crosses zero 2000 times, twice per cycle; an offset of 12 semitones
    // doubles that.
    for (auto [offset, expectedCrossings] : { std::pair { 0.0f, 2000 }, std::pair { 12.0f, 4000 } })
    {
        const auto run = renderOffline (synth, pitch, curve, offset, 0.0f, 48000.0, 1u);
        int crossings = 0;

        // The first 1000 samples are skipped, and the count is scaled back to the full length
        // below: about 1958 crossings in 47000 samples stand for 2000. A sample of exactly zero
        // counts as positive, so it cannot be counted twice.
        for (std::size_t i = 1000; i < frames; ++i)
            crossings += (run.left[i - 1] < 0.0f) != (run.left[i] < 0.0f) ? 1 : 0;

        EXPECT_NEAR (crossings * frames / static_cast<double> (frames - 1000), expectedCrossings, 4.0) << offset;
        // One centred voice: 0.3 gain, sine RMS 1/sqrt 2.
        EXPECT_NEAR (rms (run.left), 0.3 / std::sqrt (2.0), 0.01);
    }
}

TEST (SynthRender, SingleVoiceSitsInTheCentre)
{
    auto synth = zunor::SynthSettings {};
    synth.noise = 0.0f;
    synth.voices = 1;
    // Full spread and a wide detune are set on purpose: neither may pull a lone voice off centre.
    // With two voices the same settings must separate the channels.
    synth.spread = 1.0f;
    synth.detune = 50.0f;
    const std::vector<float> pitch (3000, 0.0f);
    const std::vector<float> curve (3000, 0.0f);

    const auto single = renderOffline (synth, pitch, curve, 0.0f, 0.0f, 48000.0, 4u);
    EXPECT_GT (rms (single.left), 0.01);
    EXPECT_EQ (single.left, single.right);

    synth.voices = 2;
    const auto pair = renderOffline (synth, pitch, curve, 0.0f, 0.0f, 48000.0, 4u);
    EXPECT_NE (pair.left, pair.right);
}

TEST (SynthRender, BlendAndMorphDecideWhatIsHeard)
{
    auto synth = zunor::SynthSettings {};
    synth.noise = 0.0f;
    const std::vector<float> pitch (3000, 0.0f);
    const std::vector<float> curveLow (3000, 0.0f);
    const std::vector<float> curveHigh (3000, 1.0f);

    // Blend 0: oscillator B is not heard, whatever its wave.
    synth.blend = 0.0f;
    auto otherB = synth;
    otherB.waveB = 5;
    EXPECT_EQ (renderOffline (synth, pitch, curveHigh, 0.0f, 0.0f, 48000.0, 8u).left,
               renderOffline (otherB, pitch, curveHigh, 0.0f, 0.0f, 48000.0, 8u).left);

    // Morph 0 ignores the curve.
    synth.blend = 0.7f;
    synth.morph = 0.0f;
    EXPECT_EQ (renderOffline (synth, pitch, curveLow, 0.0f, 0.0f, 48000.0, 8u).left,
               renderOffline (synth, pitch, curveHigh, 0.0f, 0.0f, 48000.0, 8u).left);

    // Morph 1 follows it completely: at curve 0 the blend is gone.
    synth.morph = 1.0f;
    auto morphedB = synth;
    morphedB.waveB = 5;
    EXPECT_EQ (renderOffline (synth, pitch, curveLow, 0.0f, 0.0f, 48000.0, 8u).left,
               renderOffline (morphedB, pitch, curveLow, 0.0f, 0.0f, 48000.0, 8u).left);
    // The counterpart with the curve at 1: the two waves must differ here, which proves that the
    // equality above is due to the curve.
    EXPECT_NE (renderOffline (synth, pitch, curveHigh, 0.0f, 0.0f, 48000.0, 8u).left,
               renderOffline (morphedB, pitch, curveHigh, 0.0f, 0.0f, 48000.0, 8u).left);
}

TEST (SynthRender, CancelStopsAtTheNextCheckAndLeavesTheRest)
{
    constexpr int frames = 20000;
    const std::vector<float> pitch (frames, 0.0f);
    const std::vector<float> curve (frames, 0.0f);
    juce::AudioBuffer<float> buffer (2, frames);
    std::atomic<bool> cancel { false };
    int calls = 0;

    // A marker value, so that samples the render never wrote can be told from those it did.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 9.0f, frames);

    // The callback sets the flag during its first call, at step 0; the render notices at its next
    // check, at step 8192, and must stop without reporting again.
    zunor::renderSynthLayer (buffer, zunor::SynthSettings {}, pitch, curve, 0.0f, 0.0f, 48000.0, 1u, &cancel,
                             [&] (float) { ++calls; cancel = true; });

    // Checked every 8192 oversampled steps: steps below 8192 finished output
    // samples 0 to 4080, nothing after.
    EXPECT_EQ (calls, 1);
    // Output sample n needs steps up to 2n + 31. Sample 4080 needs step 8191, the last one done;
    // sample 4081 would need step 8193.
    EXPECT_NE (buffer.getSample (0, 4080), 9.0f);
    EXPECT_NE (buffer.getSample (1, 4080), 9.0f);
    EXPECT_EQ (buffer.getSample (0, 4081), 9.0f);
    EXPECT_EQ (buffer.getSample (1, frames - 1), 9.0f);
}

TEST (SynthRender, ProgressRisesFromZeroToAtMostOne)
{
    constexpr int frames = 30000;
    const std::vector<float> pitch (frames, 0.0f);
    const std::vector<float> curve (frames, 0.0f);
    juce::AudioBuffer<float> buffer (2, frames);
    std::vector<float> reports;

    zunor::renderSynthLayer (buffer, zunor::SynthSettings {}, pitch, curve, 0.0f, 0.0f, 48000.0, 1u, nullptr,
                             [&] (float p) { reports.push_back (p); });

    // The render takes 2 * 30000 + 31 = 60031 steps and reports once per started block of 8192,
    // which makes 8 reports. It is an ASSERT because the lines below index into the vector.
    ASSERT_EQ (reports.size(), static_cast<std::size_t> ((2 * frames + 31 + 8191) / 8192));
    EXPECT_EQ (reports.front(), 0.0f);
    EXPECT_TRUE (std::is_sorted (reports.begin(), reports.end()));
    EXPECT_LE (reports.back(), 1.0f);
    // Progress is the step number over 2 * frames, about 0.1365 here; dividing by the full step
    // count would already miss this tolerance.
    EXPECT_NEAR (reports[1], 8192.0f / (2.0f * frames), 1.0e-6f);
}

TEST (SynthRender, LeavesTheBufferAloneWhenLanesOrChannelsAreMissing)
{
    const std::vector<float> shortLane (99, 0.0f);
    const std::vector<float> lane (100, 0.0f);

    juce::AudioBuffer<float> stereo (2, 100);
    juce::FloatVectorOperations::fill (stereo.getWritePointer (0), 9.0f, 100);
    juce::FloatVectorOperations::fill (stereo.getWritePointer (1), 9.0f, 100);
    // One missing sample in either lane is enough to refuse the whole render, rather than filling
    // only the part that is covered. A mono buffer is refused in the same way.
    zunor::renderSynthLayer (stereo, zunor::SynthSettings {}, shortLane, lane, 0.0f, 0.0f, 48000.0, 1u, nullptr, {});
    zunor::renderSynthLayer (stereo, zunor::SynthSettings {}, lane, shortLane, 0.0f, 0.0f, 48000.0, 1u, nullptr, {});
    EXPECT_EQ (stereo.findMinMax (0, 0, 100), juce::Range<float> (9.0f, 9.0f));
    EXPECT_EQ (stereo.findMinMax (1, 0, 100), juce::Range<float> (9.0f, 9.0f));

    juce::AudioBuffer<float> mono (1, 100);
    juce::FloatVectorOperations::fill (mono.getWritePointer (0), 9.0f, 100);
    zunor::renderSynthLayer (mono, zunor::SynthSettings {}, lane, lane, 0.0f, 0.0f, 48000.0, 1u, nullptr, {});
    EXPECT_EQ (mono.findMinMax (0, 0, 100), juce::Range<float> (9.0f, 9.0f));
}

TEST (SynthRender, SanitisesTheSectionItRenders)
{
    auto wild = zunor::SynthSettings {};
    wild.voices = 40;
    wild.waveA = 11;
    wild.frequency = std::numeric_limits<float>::quiet_NaN();
    // The values that the wild section must be brought to: voices 40 becomes 7, wave 11 becomes 6
    // and a frequency that is not a number becomes 110. An exact match of the two renders shows
    // that the section is corrected before it is used.
    auto clean = wild;
    clean.voices = 7;
    clean.waveA = 6;
    clean.frequency = 110.0f;

    const std::vector<float> lane (2000, 0.3f);
    const auto a = renderOffline (wild, lane, lane, 0.0f, 12.0f, 48000.0, 2u);
    EXPECT_EQ (a.left, renderOffline (clean, lane, lane, 0.0f, 12.0f, 48000.0, 2u).left);
    EXPECT_TRUE (std::all_of (a.left.begin(), a.left.end(), [] (float v) { return std::isfinite (v); }));
}

TEST (VoiceGenerator, RendersWithoutAllocatingAndStaysFinite)
{
    zunor::VoiceGenerator generator;
    generator.prepare (96000.0);
    generator.reset (77u);
    auto synth = zunor::SynthSettings {};
    synth.voices = 7;
    synth.waveA = 4;
    synth.waveB = 1;
    synth.drift = 10.0f;
    synth.pwm = 0.2f;
    synth.fm = 0.4f;
    double sum = 0.0;

    {
        // The counter opens only after prepare and reset, which may allocate; from the first
        // sample on nothing may, so anything built lazily inside renderSample would be caught.
        zunor::test::AllocationCounter counter;
        std::pair<float, float> out;

        for (int i = 0; i < 20000; ++i)
        {
            generator.renderSample (out, synth, static_cast<float> (i % 480) * 0.05f, 0.5f);
            // One NaN or infinity makes the total non-finite for good, so a single check after the
            // loop covers every sample.
            sum += static_cast<double> (out.first) + out.second;
        }

        EXPECT_EQ (counter.allocations(), 0u);
    }

    EXPECT_TRUE (std::isfinite (sum));
}

TEST (VoiceGenerator, RecoversFromANonFinitePitch)
{
    zunor::VoiceGenerator generator;
    generator.prepare (48000.0);
    const zunor::SynthSettings synth;
    std::pair<float, float> out;

    // A NaN that got into a phase would stay there for ever. Nothing is reset afterwards, so the
    // generator must recover by itself once the pitch is valid again.
    for (int i = 0; i < 10; ++i)
        generator.renderSample (out, synth, std::numeric_limits<float>::quiet_NaN(), 0.0f);

    std::vector<float> after;

    for (int i = 0; i < 2000; ++i)
        generator.renderSample (out, synth, 0.0f, 0.0f), after.push_back (out.first);

    // The first 100 samples are left out, which is more than the 63 steps of decimator history, at
    // two steps per sample, need to be flushed.
    EXPECT_TRUE (std::all_of (after.begin() + 100, after.end(), [] (float v) { return std::isfinite (v); }));
    EXPECT_GT (rms (std::vector<float> (after.begin() + 100, after.end())), 0.01);
}

TEST (VoiceGenerator, PrepareClampsTheRateAndResetRestartsTheSound)
{
    zunor::VoiceGenerator generator;
    EXPECT_EQ (generator.getSampleRate(), 48000.0);
    generator.prepare (4000.0);
    EXPECT_EQ (generator.getSampleRate(), 8000.0);
    // A rate that is not a number falls back to the 48000 default, neither to the minimum nor to
    // the 8000 set just before.
    generator.prepare (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (generator.getSampleRate(), 48000.0);

    const zunor::SynthSettings synth;
    std::vector<float> first;
    std::vector<float> second;
    std::pair<float, float> out;
    generator.reset (31u);

    for (int i = 0; i < 500; ++i)
        generator.renderSample (out, synth, 0.0f, 0.0f), first.push_back (out.first);

    // The same seed must bring back the same samples, so reset has to clear whatever the first 500
    // samples left behind.
    generator.reset (31u);

    for (int i = 0; i < 500; ++i)
        generator.renderSample (out, synth, 0.0f, 0.0f), second.push_back (out.first);

    EXPECT_EQ (first, second);
}

// The generator keeps what it works out from the section and the pitch while
// they hold still; a change of any of them must still be heard on the very
// next samples, not once something else moves.
TEST (VoiceGenerator, AChangeOfSectionOrPitchIsHeardAtOnce)
{
    // A row changes either a field of the section or the pitch, hence the two reference
    // parameters. Lambdas without captures convert to the plain function pointer.
    struct Change
    {
        const char* name;
        void (*apply) (zunor::SynthSettings&, float&);
    };

    const Change changes[] = {
        { "tune of B", [] (zunor::SynthSettings& s, float&) { s.tuneB = 7.0f; } },
        { "spread", [] (zunor::SynthSettings& s, float&) { s.spread = 0.2f; } },
        { "detune", [] (zunor::SynthSettings& s, float&) { s.detune = 30.0f; } },
        { "voices", [] (zunor::SynthSettings& s, float&) { s.voices = 3; } },
        { "frequency", [] (zunor::SynthSettings& s, float&) { s.frequency = 220.0f; } },
        { "pitch", [] (zunor::SynthSettings&, float& pitch) { pitch += 0.5f; } },
    };

    auto before = zunor::SynthSettings {};
    before.noise = 0.0f;
    before.waveB = 4;
    constexpr int switchAt = 300;

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        zunor::VoiceGenerator steady, changed;

        for (auto* generator : { &steady, &changed })
        {
            generator->prepare (48000.0);
            generator->reset (5u);
        }

        auto after = before;
        float pitch = 3.0f;
        change.apply (after, pitch);
        int firstDifference = -1;

        // Before switchAt both generators get the same input, so a difference there would be an
        // error in itself. The loop ends at the first difference; if none appears, the index stays
        // -1 and fails the first check below.
        for (int i = 0; i < switchAt + 20 && firstDifference < 0; ++i)
        {
            std::pair<float, float> a, b;
            steady.renderSample (a, before, 3.0f, 0.5f);
            changed.renderSample (b, i < switchAt ? before : after, i < switchAt ? 3.0f : pitch, 0.5f);

            if (a != b)
                firstDifference = i;
        }

        // A changed increment shows once the phases have stepped with it.
        EXPECT_GE (firstDifference, switchAt);
        EXPECT_LT (firstDifference, switchAt + 8);
    }
}
