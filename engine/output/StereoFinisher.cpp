/*
 * Splits each of a frame's eleven stereo slots into mid and side, filters the two separately,
 * crossfades them with the unfiltered signal, writes the slots back and adds them up into the mix.
 * Single frames go through process(), which first moves the settings one glide step; processRun()
 * hands stretches in which nothing moves to a piecewise form with the same arithmetic. Both paths
 * share the filter states, the coefficients and the frame counter, so they can follow one another
 * in mid-signal. prepare() sets the sample rate that reset() and the filters rely on, so it comes
 * first.
 */
#include "engine/output/StereoFinisher.h"

#include "engine/output/SectionRun.h"
#include "engine/output/StageFrameLanes.h"

#include "engine/ProcessorFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define ZUNOR_FINISHER_WIDE 1
 #define ZUNOR_FINISHER_AVX2 __attribute__ ((target ("avx2")))
 #include <immintrin.h>
#else
 #define ZUNOR_FINISHER_WIDE 0
#endif

namespace zunor
{
namespace
{
#if ZUNOR_FINISHER_WIDE
// The wide form uses no fused multiply-adds, so both forms give the same bits.
const bool finisherRunsWide = processorHasAvx2();
#endif

// Time constant of the glides: a value covers about 63 % of its way in 20 ms.
constexpr double smoothingSeconds = 0.02;
// Frames between coefficient updates while a value glides, which spares designing five sections on
// every frame. At 48 kHz, 32 frames are 0.67 ms.
constexpr std::uint32_t coefficientInterval = 32;
constexpr float snapDistance = 1.0e-6f;

// The values that glide. Both the change test and the glide walk this list, so a float setting
// left out of it would neither be noticed nor followed.
constexpr std::array<float StereoSettings::*, 6> stereoFloats {
    &StereoSettings::centerHz, &StereoSettings::midBody, &StereoSettings::midAir,
    &StereoSettings::sideBody, &StereoSettings::sideAir, &StereoSettings::sideGain
};

bool sameFloats (const StereoSettings& a, const StereoSettings& b) noexcept
{
    for (auto member : stereoFloats)
        if (! (a.*member == b.*member))
            return false;

    return true;
}

bool sameFlags (const StereoSettings& a, const StereoSettings& b) noexcept
{
    return a.enabled == b.enabled && a.centerBass == b.centerBass && a.mono == b.mono;
}

// NaN never equals anything, so a NaN value always counts as a change.
bool differs (const StereoSettings& a, const StereoSettings& b) noexcept
{
    return ! (sameFlags (a, b) && sameFloats (a, b));
}
} // namespace

void StereoFinisher::prepare (double newSampleRate) noexcept
{
    sampleRate = stage::clampSampleRate (newSampleRate);
    coefficient = stage::onePoleCoefficient (smoothingSeconds, sampleRate);
    filterState = {};

    // The crossfades below start at 0 whatever the default settings say, so an enabled or mono
    // setting fades in from here, while reset() takes it at once.
    currentSettings = sanitiseStereoSettings (StereoSettings {});
    targetSettings = currentSettings;
    receivedSettings = currentSettings;

    enableMix = 0.0f;
    monoMix = 0.0f;
    counter = 0;
    settled = true;
    // Comes last, as it designs from the sample rate and the current settings set above.
    updateFilters();
}

// Jumps to the given settings without a glide and clears the filter memory. The sample rate and
// glide coefficient stay as prepare() left them.
void StereoFinisher::reset (const StereoSettings& settings) noexcept
{
    filterState = {};

    currentSettings = sanitiseStereoSettings (settings);
    targetSettings = currentSettings;
    // Holds the sanitised values, while followSettings() compares raw ones. If sanitising changed
    // something, the next frame sees a difference, arrives at the same target and settles again at
    // once.
    receivedSettings = currentSettings;

    enableMix = currentSettings.enabled ? 1.0f : 0.0f;
    monoMix = currentSettings.mono ? 1.0f : 0.0f;
    counter = 0;
    settled = true;
    updateFilters();
}

void StereoFinisher::updateFilters() noexcept
{
    const auto& s = currentSettings;
    const auto q = stage::butterworthQ;
    // Keeps the air shelves below half the sample rate: at 8 kHz they sit at 3200 Hz, and from 15
    // kHz upwards at 6000 Hz.
    const auto airHz = std::min (0.4 * sampleRate, 6000.0);
    const auto gainOf = [] (float dB) { return stage::decibelsToGain (static_cast<double> (dB)); };

    sections[midBodySection] = stage::lowShelfSection (sampleRate, 150.0, q, gainOf (s.midBody));
    sections[midAirSection] = stage::highShelfSection (sampleRate, airHz, q, gainOf (s.midAir));
    sections[sideBodySection] = stage::lowShelfSection (sampleRate, 250.0, q, gainOf (s.sideBody));
    sections[sideAirSection] = stage::highShelfSection (sampleRate, airHz, q, gainOf (s.sideAir));
    // The section stays in the chain when off, so the side chain is three sections long either
    // way. With b0 = 1 and the rest 0, what the high-pass left in its state runs out within two
    // samples.
    sections[centreBassSection] = s.centerBass ? stage::highPassSection (sampleRate, static_cast<double> (s.centerHz), q)
                                               : stage::passThroughSection();
    sideGainFactor = stage::decibelsToGain (s.sideGain);

    // Records what the coefficients were built from; followSettings() and isSteady() compare
    // against it to tell whether an update is still owed.
    appliedSettings = currentSettings;
}

void StereoFinisher::followSettings (const StereoSettings& settings) noexcept
{
    // Raw settings are compared with raw ones. Compared with the sanitised target, a value that
    // sanitising alters would look like a new change on every frame.
    if (differs (settings, receivedSettings))
    {
        receivedSettings = settings;
        targetSettings = sanitiseStereoSettings (settings);
        settled = false;
    }

    // The two crossfades step on every frame, outside the settled flag; once at its target, a
    // value is handed back unchanged.
    enableMix = stage::glideTowards (enableMix, targetSettings.enabled ? 1.0f : 0.0f, coefficient, snapDistance);
    monoMix = stage::glideTowards (monoMix, targetSettings.mono ? 1.0f : 0.0f, coefficient, snapDistance);

    if (! settled)
    {
        // Switches at once and reaches the filters at the next coefficient update. The enabled and
        // mono flags are not copied, because they act through enableMix and monoMix; in
        // currentSettings they keep their earlier values, which match appliedSettings.
        currentSettings.centerBass = targetSettings.centerBass;
        // Assumed until a value below is found still on its way. The test is for exact equality,
        // which works because glideTowards() lands on the target itself.
        settled = true;

        for (auto member : stereoFloats)
        {
            auto& value = currentSettings.*member;
            const auto target = targetSettings.*member;
            value = stage::glideTowards (value, target, coefficient, snapDistance);

            if (value != target)
                settled = false;
        }
    }

    // Updates fall on multiples of 32 frames: a change that arrives at counter 33 glides from
    // there but first reaches the coefficients at 64. After the last value has landed, one more
    // update is due, and then the applied settings match and the filters rest. The counter may
    // wrap, since 32 divides its range evenly.
    if (counter % coefficientInterval == 0
        && ! (settled && sameFlags (currentSettings, appliedSettings) && sameFloats (currentSettings, appliedSettings)))
        updateFilters();
}

void StereoFinisher::process (float* output, StageFrame& frame, const StereoSettings& settings) noexcept
{
    followSettings (settings);

    // Read after followSettings(), so this frame already uses the stepped values.
    const auto wet = static_cast<double> (enableMix);
    const auto sideScale = static_cast<double> (sideGainFactor);
    const auto keepSide = 1.0 - static_cast<double> (monoMix);

    // Zeroed because there are more lanes than slots, and the padding must carry silence through
    // the filters.
    Lanes mids {};
    Lanes sides {};

    for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
    {
        const auto& pair = frame.pairs[slot];

        // Read like the master finisher does, so one bad slot cannot turn its
        // partner channel or the sum into NaN.
        const auto left = static_cast<double> (stage::finiteOrZero (pair[0]));
        const auto right = static_cast<double> (stage::finiteOrZero (pair[1]));
        // With left 0.8 and right 0.2 the mid is 0.5 and the side 0.3; their sum and difference
        // give the pair back.
        mids[slot] = (left + right) * 0.5;
        sides[slot] = (left - right) * 0.5;
    }

    // The unfiltered copies stay for the crossfade. The filters run even when the finisher is
    // faded out, so their states follow the signal and enabling it does not start them cold.
    auto shapedMids = mids;
    auto shapedSides = sides;
    stage::processSectionLanes (sections[midBodySection], filterState[midBodySection], shapedMids);
    stage::processSectionLanes (sections[midAirSection], filterState[midAirSection], shapedMids);
    stage::processSectionLanes (sections[sideBodySection], filterState[sideBodySection], shapedSides);
    stage::processSectionLanes (sections[sideAirSection], filterState[sideAirSection], shapedSides);
    // Takes the low end out of the sides alone, which leaves the bass in the centre.
    stage::processSectionLanes (sections[centreBassSection], filterState[centreBassSection], shapedSides);

    output[0] = 0.0f;
    output[1] = 0.0f;

    for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
    {
        auto& pair = frame.pairs[slot];
        const auto mid = mids[slot];
        const auto side = sides[slot];
        const auto m = (shapedMids[slot] - mid) * wet + mid;
        // The mono factor is applied after the crossfade, so mono works with the finisher disabled
        // too. At full mono the side is 0 and both channels equal the mid.
        const auto s = ((shapedSides[slot] * sideScale - side) * wet + side) * keepSide;

        pair[0] = static_cast<float> (m + s);
        pair[1] = static_cast<float> (m - s);
        // Adds the values already rounded to float, in slot order, so the mix is the sum of the
        // slots as written back. The piecewise forms must keep this order to give the same bits.
        output[0] += pair[0];
        output[1] += pair[1];
    }

    ++counter;
}

// Nothing glides and no coefficient update is due: every frame of a run would
// leave the settings, crossfades and coefficients exactly as they are.
bool StereoFinisher::isSteady (const StereoSettings& settings) const noexcept
{
    // A pending coefficient update also counts as movement, so the frames up to the next multiple
    // of 32 still go through process(). A NaN in the settings keeps this false for as long as it
    // is there.
    return settled && ! differs (settings, receivedSettings)
           && enableMix == (targetSettings.enabled ? 1.0f : 0.0f) && monoMix == (targetSettings.mono ? 1.0f : 0.0f)
           && sameFlags (currentSettings, appliedSettings) && sameFloats (currentSettings, appliedSettings);
}

void StereoFinisher::processRun (float* mix, StageFrame* frames, std::size_t frameCount, const StereoSettings& settings) noexcept
{
    // The mix is interleaved, two floats to a frame, hence the doubled offsets. Frames outside a
    // steady piece take the single-frame path, which moves the glides on.
    stage::processInPieces (
        frameCount,
        [&] { return isSteady (settings); },
        [&] (std::size_t first, std::size_t count) { processSteadyPiece (mix + 2 * first, frames + first, count); },
        [&] (std::size_t frame) { process (mix + 2 * frame, frames[frame], settings); });
}

void StereoFinisher::processSteadyPiece (float* mix, StageFrame* frames, std::size_t frameCount) noexcept
{
#if ZUNOR_FINISHER_WIDE
    // Asked at run time, because the wide form is compiled for AVX2 whatever the rest of the build
    // targets, and its instructions would fault on a processor without it.
    if (finisherRunsWide)
    {
        steadyPieceWide (mix, frames, frameCount);
        return;
    }
#endif

    steadyPiece (mix, frames, frameCount);
}

#if ZUNOR_FINISHER_WIDE
// steadyPiece() with four slots to a vector: the same operations on every
// sample in the same order, so the same bits.
ZUNOR_FINISHER_AVX2 void StereoFinisher::steadyPieceWide (float* mix, StageFrame* frames, std::size_t frameCount) noexcept
{
    const auto wet = _mm256_set1_pd (static_cast<double> (enableMix));
    const auto sideScale = _mm256_set1_pd (static_cast<double> (sideGainFactor));
    const auto keepSide = _mm256_set1_pd (1.0 - static_cast<double> (monoMix));
    const auto half = _mm256_set1_pd (0.5);

    stage::LaneRun<laneCount> mids;
    stage::LaneRun<laneCount> sides;
    stage::LaneRun<laneCount> shapedMids;
    stage::LaneRun<laneCount> shapedSides;
    stage::LaneRun<laneCount> scratch;

    static_assert (sizeof (StageFrame) == 2 * stageSlotCount * sizeof (float), "a frame's pairs hold nothing between them");
    static_assert (laneCount % 4 == 0, "the lanes fill whole vectors");

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        // Four pairs to a register; the padding pair is +0.
        const auto lanes = stage::loadFrame (frames[k].pairs.data()->data());
        const __m256 quads[] { lanes.low, lanes.middle, lanes.high };

        for (std::size_t slot = 0; slot < laneCount; slot += 4)
        {
            // Non-finite samples read as +0.
            const auto pairs = stage::finiteOrZeroLanes (quads[slot / 4]);
            // Pairs L0 R0 L1 R1 go to the first register and L2 R2 L3 R3 to the second, widened to
            // double.
            const auto first = _mm256_cvtps_pd (_mm256_castps256_ps128 (pairs));
            const auto second = _mm256_cvtps_pd (_mm256_extractf128_ps (pairs, 1));
            // Unpacking works within 128-bit halves and yields L0 L2 L1 L3; 0xd8 swaps the middle
            // two to give L0 L1 L2 L3. The right channel goes the same way.
            const auto left = _mm256_permute4x64_pd (_mm256_unpacklo_pd (first, second), 0xd8);
            const auto right = _mm256_permute4x64_pd (_mm256_unpackhi_pd (first, second), 0xd8);
            _mm256_storeu_pd (mids[k].data() + slot, _mm256_mul_pd (_mm256_add_pd (left, right), half));
            _mm256_storeu_pd (sides[k].data() + slot, _mm256_mul_pd (_mm256_sub_pd (left, right), half));
        }
    }

    // Two sections from the mid body onwards, then three from the side body, in the order
    // process() applies them. The states advance here, so each chain must run exactly once a
    // piece.
    stage::processSectionChainRun (sections.data() + midBodySection, filterState.data() + midBodySection, 2, mids,
                                   shapedMids, scratch, frameCount);
    stage::processSectionChainRun (sections.data() + sideBodySection, filterState.data() + sideBodySection, 3, sides,
                                   shapedSides, scratch, frameCount);

    // One entry for each frame, so a piece must not be longer than runPieceFrames.
    std::array<std::array<float, 2>, stage::runPieceFrames> output;

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        __m256 quads[3];

        for (std::size_t slot = 0; slot < laneCount; slot += 4)
        {
            const auto mid = _mm256_loadu_pd (mids[k].data() + slot);
            const auto side = _mm256_loadu_pd (sides[k].data() + slot);
            // The multiply and the add stay separate and in the order of steadyPiece(); fusing or
            // regrouping them would round differently.
            const auto m = _mm256_add_pd (_mm256_mul_pd (_mm256_sub_pd (_mm256_loadu_pd (shapedMids[k].data() + slot), mid), wet), mid);
            const auto shapedSide = _mm256_mul_pd (_mm256_loadu_pd (shapedSides[k].data() + slot), sideScale);
            const auto s = _mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (_mm256_sub_pd (shapedSide, side), wet), side), keepSide);
            const auto left = _mm256_cvtpd_ps (_mm256_add_pd (m, s));
            const auto right = _mm256_cvtpd_ps (_mm256_sub_pd (m, s));
            // Interleaves back to pairs: the low half takes L0 R0 L1 R1, the high half L2 R2 L3
            // R3.
            quads[slot / 4] = _mm256_set_m128 (_mm_unpackhi_ps (left, right), _mm_unpacklo_ps (left, right));
        }

        // The padding pair stays behind.
        const stage::FrameLanes lanes { quads[0], quads[1], quads[2] };
        stage::storeFrame (frames[k].pairs.data()->data(), lanes);
        // Stores the two low floats of the sum, left and right.
        _mm_storel_pi (reinterpret_cast<__m64*> (output[k].data()), stage::slotSum (lanes));
    }

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        mix[2 * k] = output[k][0];
        mix[2 * k + 1] = output[k][1];
    }

    // Advances as if each frame had gone through process(), which keeps the update grid in place:
    // a piece of 50 frames from counter 10 ends at 60, and a later change reaches the filters at
    // 64.
    counter += static_cast<std::uint32_t> (frameCount);
}
#else
void StereoFinisher::steadyPieceWide (float* mix, StageFrame* frames, std::size_t frameCount) noexcept
{
    steadyPiece (mix, frames, frameCount);
}
#endif

// The arithmetic of process() with whole pieces taken through each stage in turn. The crossfades
// and side gain are read once, so this holds only while isSteady() does.
[[gnu::always_inline]] inline void StereoFinisher::steadyPiece (float* mix, StageFrame* frames, std::size_t frameCount) noexcept
{
    const auto wet = static_cast<double> (enableMix);
    const auto sideScale = static_cast<double> (sideGainFactor);
    const auto keepSide = 1.0 - static_cast<double> (monoMix);

    // The mids and sides go through their sections into the shaped runs and
    // stay for the crossfade below.
    stage::LaneRun<laneCount> mids;
    stage::LaneRun<laneCount> sides;
    stage::LaneRun<laneCount> shapedMids;
    stage::LaneRun<laneCount> shapedSides;
    stage::LaneRun<laneCount> scratch;

    // A frame's slots lie side by side as left/right pairs.
    static_assert (sizeof (StageFrame) == 2 * stageSlotCount * sizeof (float), "a frame's pairs hold nothing between them");

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        std::array<float, 2 * stageSlotCount> samples;
        std::memcpy (samples.data(), frames[k].pairs.data(), sizeof (StageFrame));

        for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
        {
            // Read like the master finisher does, so one bad slot cannot turn
            // its partner channel or the sum into NaN.
            const auto left = static_cast<double> (stage::finiteOrZero (samples[2 * slot]));
            const auto right = static_cast<double> (stage::finiteOrZero (samples[2 * slot + 1]));
            mids[k][slot] = (left + right) * 0.5;
            sides[k][slot] = (left - right) * 0.5;
        }

        // The loop above fills the slots alone; the padding lane is set here so that the filters
        // and their states get silence from it.
        mids[k][stageSlotCount] = 0.0;
        sides[k][stageSlotCount] = 0.0;
    }

    static_assert (midAirSection == midBodySection + 1 && sideAirSection == sideBodySection + 1
                       && centreBassSection == sideAirSection + 1,
                   "each chain's sections stand side by side in their order");
    // The chain is passed as a pointer to its first section and a count, so the order of the
    // section constants decides which filters and states are used.
    stage::processSectionChainRun (sections.data() + midBodySection, filterState.data() + midBodySection, 2, mids,
                                   shapedMids, scratch, frameCount);
    stage::processSectionChainRun (sections.data() + sideBodySection, filterState.data() + sideBodySection, 3, sides,
                                   shapedSides, scratch, frameCount);

    // Each frame adds its slots up in slot order; the local sums keep the
    // frames' stores from waiting on one another.
    std::array<std::array<float, 2>, stage::runPieceFrames> output;

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        std::array<float, 2 * stageSlotCount> samples;

        for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
        {
            const auto mid = mids[k][slot];
            const auto side = sides[k][slot];
            const auto m = (shapedMids[k][slot] - mid) * wet + mid;
            const auto s = ((shapedSides[k][slot] * sideScale - side) * wet + side) * keepSide;
            samples[2 * slot] = static_cast<float> (m + s);
            samples[2 * slot + 1] = static_cast<float> (m - s);
        }

        std::memcpy (frames[k].pairs.data(), samples.data(), sizeof (StageFrame));
        auto left = 0.0f;
        auto right = 0.0f;

        for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
        {
            left += samples[2 * slot];
            right += samples[2 * slot + 1];
        }

        output[k] = { left, right };
    }

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        mix[2 * k] = output[k][0];
        mix[2 * k + 1] = output[k][1];
    }

    counter += static_cast<std::uint32_t> (frameCount);
}

// Derives the readings from summed energies alone. For equal channels with energies and cross
// product 1, correlation is 1, the side energy 0 and side to mid -120 dB. With cross product 0,
// mid and side are both 0.5, so side to mid is 0 dB and mid to average about -3 dB.
StereoMeterReading StereoFinisher::meterReading (const CorrelationAccumulator& accumulator) noexcept
{
    const auto left = accumulator.leftEnergy;
    const auto right = accumulator.rightEnergy;
    const auto cross = accumulator.crossProduct;
    const auto average = (left + right) * 0.5;

    // Written as a negation so that a NaN average also ends here, along with near silence that
    // would make the ratios meaningless.
    if (! (average >= 1.0e-12))
        return {};

    // The floor avoids dividing by zero when one channel is silent, and the clamp takes off what
    // rounding adds beyond 1.
    const auto correlation = std::clamp (cross / std::sqrt (std::max (left * right, 1.0e-30)), -1.0, 1.0);
    // The energy of (left + right) / 2, expanded into the three sums; the side has the cross term
    // subtracted. Rounding can bring a cancelled sum slightly below 0, which the logarithms could
    // not take.
    const auto midEnergy = std::max ((left + right + 2.0 * cross) * 0.25, 0.0);
    const auto sideEnergy = std::max ((left + right - 2.0 * cross) * 0.25, 0.0);

    StereoMeterReading reading;
    reading.correlation = static_cast<float> (correlation);
    reading.sideToMidDb = static_cast<float> (10.0 * std::log10 (std::max (sideEnergy, 1.0e-12) / std::max (midEnergy, 1.0e-12)));
    reading.midToAverageDb = static_cast<float> (10.0 * std::log10 (std::max (midEnergy, 1.0e-12) / average));
    reading.valid = true;
    return reading;
}
} // namespace zunor
