/*
 * Drives a two-channel resonator with impulses, silence, square waves and non-finite values, and
 * checks its pitch, decay, stability and coefficients. A resonator is prepared with the rate, then
 * fed through process with a settings object and a pitch in semitones; results are judged from the
 * output or from the state the call leaves behind, such as root and modes. After a reset the first
 * sample takes its targets at once, while later changes of the root glide, and many tests depend
 * on that difference. The last tests compare two resonators bit for bit.
 */
#include "engine/layer/LayerResonator.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;

    // Left channel of the response to a unit impulse followed by silence.
    std::vector<float> impulseResponse (LayerResonator& resonator, const LayerSettings& layer,
                                        int samples, float semitones = 0.0f)
    {
        // The resonator is not reset first, so whatever rang before the call is still in the
        // response. Some tests use this only to warm a resonator up.
        std::vector<float> left ((size_t) samples);

        for (int n = 0; n < samples; ++n)
        {
            const float input[2] { n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f };
            float out[2] {};
            resonator.process (out, input, layer, semitones);
            left[(size_t) n] = out[0];
        }

        return left;
    }

    // Zero counts as non-negative, so -1, 0, 1 is one crossing. Both samples of a compared pair
    // lie inside the half-open range.
    int zeroCrossings (const std::vector<float>& x, size_t from, size_t to)
    {
        int count = 0;

        for (auto i = from + 1; i < to; ++i)
            if ((x[i - 1] < 0.0f) != (x[i] < 0.0f))
                ++count;

        return count;
    }

    // The half-open range must not be empty, because its length is the divisor.
    double rms (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;

        for (auto i = from; i < to; ++i)
            sum += (double) x[i] * x[i];

        return std::sqrt (sum / (double) (to - from));
    }

    // Pole radius and frequency of a mode, recovered from its coefficients.
    struct ModeShape
    {
        double frequency;
        double decaySeconds;
    };

    ModeShape modeShape (const LayerResonator::Mode& mode, double sampleRate)
    {
        // Poles at radius q and angle theta give the feedback terms a1 = 2q cos(theta) and a2 = -q
        // * q, hence the minus sign under the root.
        const auto q = std::sqrt (-mode.a2);
        const auto theta = std::acos (mode.a1 / (2.0 * q));
        // The decay time is reached when q^n has fallen to 0.001, which is -60 dB. For 1.2 s at 48
        // kHz n is 57600 and q about 0.99988.
        return { theta * sampleRate / (2.0 * M_PI), std::log (0.001) / (std::log (q) * sampleRate) };
    }

    // A baseline in which the pitch argument has no effect and both channels are tuned alike. The
    // long decay leaves enough level to measure seconds later. Tests overwrite single fields of
    // the returned copy.
    LayerSettings fixedRootLayer (float frequency)
    {
        LayerSettings layer;
        layer.resonatorFollowPitch = false;
        layer.resonatorFrequency = frequency;
        layer.resonatorMode = 0;
        layer.resonatorDecay = 6.0f;
        layer.resonatorDamping = 1.0f; // upper modes die first, leaving the root
        layer.resonatorSpread = 0.0f;
        return layer;
    }
} // namespace

TEST (LayerResonatorTest, RingsAtItsRoot)
{
    for (const auto frequency : { 110.0f, 220.0f, 500.0f })
    {
        LayerResonator resonator;
        resonator.prepare (rate);
        const auto layer = fixedRootLayer (frequency);
        const auto response = impulseResponse (resonator, layer, (int) (3 * rate));

        // One second of late ringing: two crossings per period of the root.
        const auto crossings = zeroCrossings (response, (size_t) (2 * rate), response.size());
        // At 220 Hz the last second holds 440 crossings, and the 2 % tolerance allows 8.8 either
        // way.
        EXPECT_NEAR (crossings, 2.0 * frequency, 0.02 * 2.0 * frequency) << frequency;
    }
}

TEST (LayerResonatorTest, FollowsPitchOnlyWhenTold)
{
    struct Case
    {
        bool follow;
        float semitones;
        double expectedRoot;
    };

    // Twelve semitones double the frequency, 220 * 2^(12 / 12) = 440, and minus twelve halve it.
    // The third case passes the same 12 with following off and has to stay at 220.
    for (const auto& c : { Case { true, 12.0f, 440.0 }, Case { true, -12.0f, 110.0 }, Case { false, 12.0f, 220.0 } })
    {
        LayerResonator resonator;
        resonator.prepare (rate);
        auto layer = fixedRootLayer (220.0f);
        layer.resonatorFollowPitch = c.follow;
        const auto response = impulseResponse (resonator, layer, (int) (3 * rate), c.semitones);

        // The limit can be this tight because the pitch is constant from the first sample on, so
        // the root has nothing to glide to.
        EXPECT_NEAR (resonator.root, c.expectedRoot, 1.0e-9);
        EXPECT_NEAR (zeroCrossings (response, (size_t) (2 * rate), response.size()), 2.0 * c.expectedRoot, 0.02 * 2.0 * c.expectedRoot)
            << c.follow << " " << c.semitones;
    }
}

TEST (LayerResonatorTest, DecaysBySixtyDecibelsOverItsDecay)
{
    for (const auto decay : { 0.5f, 1.5f })
    {
        LayerResonator resonator;
        resonator.prepare (rate);
        auto layer = fixedRootLayer (300.0f);
        layer.resonatorDamping = 0.0f; // every mode keeps the full decay
        layer.resonatorDecay = decay;

        const auto decaySamples = (size_t) (decay * rate);
        // These 20 ms, or 960 samples, hold six whole periods of 300 Hz, so the level hardly
        // depends on where in a period the window begins.
        const auto window = (size_t) (0.02 * rate);
        const auto response = impulseResponse (resonator, layer, (int) (decaySamples + window));

        const auto startLevel = rms (response, 0, window);
        // Centred on the decay time, while the first window is centred 10 ms after the start. The
        // expected drop is therefore slightly under 60 dB, about 58.8 dB for 0.5 s, well within
        // the 3 dB allowed.
        const auto endLevel = rms (response, decaySamples - window / 2, decaySamples + window / 2);
        const auto dropDb = 20.0 * std::log10 (endLevel / startLevel);
        EXPECT_NEAR (dropDb, -60.0, 3.0) << decay;
    }
}

TEST (LayerResonatorTest, DampingShortensHigherModes)
{
    LayerResonator resonator;
    resonator.prepare (rate);
    auto layer = fixedRootLayer (200.0f);
    layer.resonatorDecay = 1.2f;

    const float input[2] {};
    float out[2] {};

    layer.resonatorDamping = 0.0f;
    // One silent sample is enough, because processing it also computes the coefficients.
    resonator.process (out, input, layer, 0.0f);

    for (int i = 0; i < LayerResonator::numModes; ++i)
        EXPECT_NEAR (modeShape (resonator.modes[0][(size_t) i], rate).decaySeconds, 1.2, 1.0e-6) << i;

    // The reset makes the next sample take the new damping at once, with no glide in between.
    resonator.reset();
    layer.resonatorDamping = 1.0f;
    resonator.process (out, input, layer, 0.0f);

    for (int i = 0; i < LayerResonator::numModes; ++i)
    {
        const auto k = (double) (i + 1);
        // The decay falls with the mode number k: the first mode keeps 1.2 s, the third gets 1.2 /
        // 1.24, about 0.968 s.
        EXPECT_NEAR (modeShape (resonator.modes[1][(size_t) i], rate).decaySeconds, 1.2 / (0.12 * (k - 1.0) + 1.0), 1.0e-6) << i;
    }
}

TEST (LayerResonatorTest, RootAndModesAreLimitedByTheRate)
{
    LayerResonator resonator;
    resonator.prepare (8000.0);
    auto layer = fixedRootLayer (2000.0f);
    layer.resonatorFollowPitch = true;

    const float input[2] {};
    float out[2] {};
    resonator.process (out, input, layer, 12.0f); // asks for 4 kHz

    // Half the rate was asked for; the root is held at 2800 Hz, which is 0.35 * 8000.
    EXPECT_DOUBLE_EQ (resonator.root, 2800.0);
    EXPECT_NEAR (modeShape (resonator.modes[0][0], 8000.0).frequency, 2800.0, 1.0e-6);

    // The upper modes have a limit of their own, 0.4 * 8000 = 3200 Hz, so they all end up on one
    // frequency below half the rate.
    for (int i = 1; i < LayerResonator::numModes; ++i)
        EXPECT_NEAR (modeShape (resonator.modes[1][(size_t) i], 8000.0).frequency, 3200.0, 1.0e-6) << i;
}

TEST (LayerResonatorTest, SpreadDetunesTheChannelsApart)
{
    LayerResonator resonator;
    resonator.prepare (rate);
    auto layer = fixedRootLayer (400.0f);
    layer.resonatorSpread = 1.0f;

    const float input[2] {};
    float out[2] {};
    resonator.process (out, input, layer, 0.0f);

    const auto left = modeShape (resonator.modes[0][0], rate).frequency;
    const auto right = modeShape (resonator.modes[1][0], rate).frequency;
    // Full spread puts the right root mode 0.16 semitones above the left, a ratio of 2^(0.16 / 12)
    // or about 1.0093. Near 400 Hz that is some 3.7 Hz.
    EXPECT_NEAR (12.0 * std::log2 (right / left), 0.16, 1.0e-9);
}

TEST (LayerResonatorTest, NonFiniteInputGivesSilenceNotNaN)
{
    LayerResonator resonator;
    resonator.prepare (rate);
    const auto layer = fixedRootLayer (220.0f);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    for (int n = 0; n < 256; ++n)
    {
        const float input[2] { n % 2 == 0 ? nan : inf, -inf };
        // Starts at 1, so a zero afterwards proves that the output was written.
        float out[2] { 1.0f, 1.0f };
        resonator.process (out, input, layer, 0.0f);
        ASSERT_EQ (out[0], 0.0f);
        ASSERT_EQ (out[1], 0.0f);
    }

    // Still rings afterwards.
    const auto response = impulseResponse (resonator, layer, 4800);
    // A NaN left in the feedback would carry into later samples, so ringing here shows that the
    // state stayed finite.
    EXPECT_GT (rms (response, 0, response.size()), 1.0e-5);
}

TEST (LayerResonatorTest, OutputStaysBoundedForHugeInput)
{
    LayerResonator resonator;
    resonator.prepare (rate);
    auto layer = fixedRootLayer (100.0f);
    layer.resonatorDecay = 6.0f;
    layer.resonatorDamping = 0.0f;

    for (int n = 0; n < 48000; ++n)
    {
        // The left sign flips every 240 samples, which makes a 100 Hz square wave at the root
        // itself and keeps pumping the resonance. The right channel gets a constant.
        const float input[2] { (n / 240) % 2 == 0 ? 1.0e30f : -1.0e30f, 1.0e30f };
        float out[2] {};
        resonator.process (out, input, layer, 0.0f);
        ASSERT_TRUE (std::isfinite (out[0]) && std::isfinite (out[1]));
        ASSERT_LE (std::abs (out[0]), 32.0f);
        ASSERT_LE (std::abs (out[1]), 32.0f);
    }
}

TEST (LayerResonatorTest, ResetSilencesAndRestartsFromTargets)
{
    LayerResonator resonator;
    resonator.prepare (rate);
    auto layer = fixedRootLayer (220.0f);
    impulseResponse (resonator, layer, 1000);

    // Changed while the modes still ring at 220 Hz, so leftover ringing or a leftover root would
    // show after the reset.
    layer.resonatorFrequency = 880.0f;
    layer.resonatorDecay = 0.3f;

    {
        test::AllocationCounter counter;
        resonator.reset();

        for (int n = 0; n < 4800; ++n)
        {
            const float input[2] {};
            float out[2] { 1.0f, 1.0f };
            resonator.process (out, input, layer, 0.0f);
            // Exactly zero, not merely small: a reset that left a decaying tail would fail here.
            ASSERT_EQ (out[0], 0.0f);
            ASSERT_EQ (out[1], 0.0f);
        }

        EXPECT_EQ (counter.allocations(), 0u);
    }

    // The first sample after the reset took the targets directly.
    resonator.reset();
    const float input[2] {};
    float out[2] {};
    resonator.process (out, input, layer, 0.0f);
    EXPECT_DOUBLE_EQ (resonator.root, 880.0);
    // Widened to double, 0.3f is not the same number as 0.3, so the literal has to stay a float.
    EXPECT_DOUBLE_EQ (resonator.decay, 0.3f);
}

TEST (LayerResonatorTest, GlidesToNewTargetsWithoutAllocating)
{
    LayerResonator resonator;
    resonator.prepare (rate);
    auto layer = fixedRootLayer (220.0f);
    impulseResponse (resonator, layer, 10);

    layer.resonatorFrequency = 440.0f;
    layer.resonatorMode = 2;
    test::AllocationCounter counter;

    const float input[2] { 0.1f, -0.1f };
    float out[2] {};
    resonator.process (out, input, layer, 0.0f);
    // One step of a 20 ms glide covers 1 - exp(-1 / 960) of the 220 Hz gap, about 0.23 Hz, so the
    // root should be near 220.23. A jump would give 440.
    EXPECT_GT (resonator.root, 220.0);
    EXPECT_LT (resonator.root, 230.0);

    for (int n = 0; n < 4800; ++n) // 100 ms: five time constants of the 20 ms glide
        resonator.process (out, input, layer, 0.0f);

    // After five time constants e^-5 of the gap is left: 220 * 0.0067 is about 1.48 Hz, just
    // inside the tolerance.
    EXPECT_NEAR (resonator.root, 440.0, 1.5);
    EXPECT_EQ (resonator.structure, 2);
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (LayerResonatorTest, FollowedPitchIsReadAgainOnEveryChange)
{
    LayerResonator resonator;
    resonator.prepare (rate);
    // The follow setting is left at its default, and the test relies on that default following the
    // pitch.
    LayerSettings layer;
    layer.resonatorFrequency = 220.0f;
    const float input[2] { 0.1f, -0.1f };
    float out[2] {};

    // A held pitch, a new one, and after a reset the same held pitch as before.
    for (const auto semitones : { 7.0f, 7.0f, -5.0f })
    {
        resonator.reset();
        resonator.process (out, input, layer, 7.0f);
        // The root is 2^(7 / 12) * 220, about 329.63 Hz, with no glide. In the later passes this
        // also shows that a pitch equal to the one before the reset is still applied.
        EXPECT_EQ (resonator.root, std::exp2 (7.0 / 12.0) * 220.0);

        resonator.process (out, input, layer, semitones);
        // What follows is one glide step, written in the order of operations that gives identical
        // bits, as the exact comparison needs. For -5 the target is about 164.81 Hz; for 7 start
        // and target are equal and the root stays put.
        const auto target = std::exp2 (static_cast<double> (semitones) / 12.0) * 220.0;
        const auto start = std::exp2 (7.0 / 12.0) * 220.0;
        EXPECT_EQ (resonator.root, (start - target) * resonator.smoothing + target) << semitones;
    }
}
} // namespace zunor

namespace zunor
{
namespace
{
    bool sameCoefficients (const LayerResonator& a, const LayerResonator& b)
    {
        // Compares bits, so 0.0 and -0.0 differ while identical NaNs match, unlike with ==.
        const auto same = [] (double x, double y) { return std::memcmp (&x, &y, sizeof (x)) == 0; };

        for (size_t i = 0; i < (size_t) LayerResonator::numModes; ++i)
        {
            if (! same (a.weights[i], b.weights[i]))
                return false;

            for (size_t c = 0; c < 2; ++c)
                if (! same (a.modes[c][i].a1, b.modes[c][i].a1) || ! same (a.modes[c][i].a2, b.modes[c][i].a2)
                    || ! same (a.modes[c][i].b0, b.modes[c][i].b0))
                    return false;

            // The coefficients are also held with left and right side by side. Both layouts are
            // compared, since an update could reach one and miss the other.
            const auto pairs = { std::pair { &a.pairedA1[i], &b.pairedA1[i] }, std::pair { &a.pairedA2[i], &b.pairedA2[i] },
                                 std::pair { &a.pairedB0[i], &b.pairedB0[i] } };

            for (const auto& [x, y] : pairs)
                if (! same (x->left, y->left) || ! same (x->right, y->right))
                    return false;
        }

        return true;
    }
} // namespace

// The coefficients are remade only in the parts whose inputs moved; whatever
// moved, they must be those a resonator made afresh from the same values.
TEST (LayerResonatorTest, CoefficientsMatchAFreshResonatorWhateverMoved)
{
    struct Case
    {
        const char* name;
        void (*move) (LayerResonator&);
    };

    const Case cases[] {
        { "nothing", [] (LayerResonator&) {} },
        { "root", [] (LayerResonator& r) { r.root *= 1.0001; } },
        { "decay", [] (LayerResonator& r) { r.decay += 0.3; } },
        { "damping", [] (LayerResonator& r) { r.damping += 0.1; } },
        { "spread", [] (LayerResonator& r) { r.spread += 0.2; } },
        { "structure", [] (LayerResonator& r) { r.structure = 2; } },
        { "decay and root", [] (LayerResonator& r) { r.decay *= 0.5; r.root += 3.0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LayerResonator warmed;
        warmed.prepare (rate);
        LayerSettings layer;
        layer.resonatorMode = 1;
        impulseResponse (warmed, layer, 40, 2.0f);
        // Changes the running value itself instead of the settings, so no glide blurs which inputs
        // moved.
        c.move (warmed);
        warmed.updateCoefficients();

        LayerResonator fresh;
        fresh.prepare (rate);
        // Copied after the move, so both resonators hold the same five inputs to the last bit and
        // only the way there differs.
        fresh.root = warmed.root;
        fresh.decay = warmed.decay;
        fresh.damping = warmed.damping;
        fresh.spread = warmed.spread;
        fresh.structure = warmed.structure;
        fresh.updateCoefficients();

        EXPECT_TRUE (sameCoefficients (warmed, fresh));
    }
}

// Both channels run side by side; one that blows up and restarts from
// silence must leave the other ringing exactly as it would alone.
TEST (LayerResonatorTest, ChannelsRingIndependently)
{
    const auto layer = fixedRootLayer (100.0f);
    LayerResonator driven, alone;
    driven.prepare (rate);
    alone.prepare (rate);

    for (int n = 0; n < 4800; ++n)
    {
        // The left modes thrown far past the guard, as a runaway would.
        if (n == 100)
            for (auto& y : driven.y1)
                y.left = 1.0e6;

        const float input[2] { n < 200 ? 0.5f : 0.0f, n == 0 ? 1.0f : 0.0f };
        // The undisturbed resonator hears the same right channel but a silent left one, so a
        // difference on the right can only come from the left.
        const float quiet[2] { 0.0f, input[1] };
        float a[2] {}, b[2] {};
        driven.process (a, input, layer, 0.0f);
        alone.process (b, quiet, layer, 0.0f);
        ASSERT_EQ (std::memcmp (&a[1], &b[1], sizeof (float)), 0) << n;

        // The restart happens within the same call: the left modes are at exactly zero after this
        // sample, although its left input was 0.5.
        if (n == 100)
            for (const auto& y : driven.y1)
                ASSERT_EQ (y.left, 0.0);
    }
}

// The run form against as many single samples, bit for bit in output and
// state, however the frames are cut into runs: a followed pitch that glides
// and jumps, settings moved between runs, and inputs that are huge or not
// finite, which the guard turns back to silence.
TEST (LayerResonatorTest, RunMatchesSingleSamples)
{
    // A run of 1 is the plain sample case. The others do not divide 6000, so their last runs are
    // cut short, to 17, 48 and 6 frames.
    for (const auto run : { 1, 31, 64, 333 })
    {
        SCOPED_TRACE (run);
        LayerResonator single, runs;
        single.prepare (rate);
        runs.prepare (rate);
        LayerSettings layer;
        layer.resonatorMode = 1;
        layer.resonatorFollowPitch = true;

        constexpr int frames = 6000;
        std::vector<float> inputs (2 * frames), semitones (frames), expected (2 * frames), outs (2 * frames);

        for (int f = 0; f < frames; ++f)
        {
            const auto i = static_cast<std::size_t> (f);
            inputs[2 * i] = 0.6f * static_cast<float> (std::sin (0.05 * f)) * (f % 700 < 40 ? 1.0f : 0.1f);
            inputs[2 * i + 1] = f % 997 == 0 ? 1.0f : 0.0f;
            // Integer division steps the pitch up a semitone every 500 frames, from 0 to 5. At
            // frame 3000 it jumps from 5 to about 0.56 and then moves smoothly.
            semitones[i] = f < 3000 ? static_cast<float> (f / 500) : 4.0f * static_cast<float> (std::sin (0.001 * f));
        }

        // Frames are interleaved, left before right, so this hits the left of frame 1500 and the
        // next line the right of frame 2500.
        inputs[2 * 1500] = std::numeric_limits<float>::quiet_NaN();
        inputs[2 * 2500 + 1] = 1.0e30f;

        for (int first = 0; first < frames; first += run)
        {
            // Settings move between runs, the same for both.
            layer.resonatorDecay = first < 4000 ? 1.2f : 0.4f;
            // Changes only where a run starts, because processRun takes one settings object for
            // all its frames. With runs of 333 the switch comes at frame 5328, the first start
            // from 5000 on.
            layer.resonatorMode = first < 5000 ? 1 : 2;
            const auto n = std::min (run, frames - first);
            const auto i = static_cast<std::size_t> (first);

            for (std::size_t k = i; k < i + static_cast<std::size_t> (n); ++k)
                single.process (expected.data() + 2 * k, inputs.data() + 2 * k, layer, semitones[k]);

            runs.processRun (outs.data() + 2 * i, inputs.data() + 2 * i, semitones.data() + i, n, layer);
        }

        EXPECT_EQ (std::memcmp (outs.data(), expected.data(), outs.size() * sizeof (float)), 0);
        // Equal output is not enough, since a difference in the stored state might be heard only
        // in later samples.
        EXPECT_EQ (std::memcmp (runs.y1.data(), single.y1.data(), sizeof (single.y1)), 0);
        EXPECT_EQ (std::memcmp (runs.y2.data(), single.y2.data(), sizeof (single.y2)), 0);
        EXPECT_EQ (runs.counter, single.counter);
        EXPECT_TRUE (sameCoefficients (runs, single));
    }
}
} // namespace zunor
