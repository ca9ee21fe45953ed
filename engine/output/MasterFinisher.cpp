/*
 * Filters the stereo slots of a frame, blends them with their unfiltered input and scales them all
 * by one common gain from a compressor and a peak limiter; the mix is the sum of the scaled slots.
 * process() takes one frame and follows changing settings, while processRun() lets stretches with
 * steady settings go through in pieces. Both routes share frameGain() and followOutput(), whose
 * detector, gain and meter state carries over from frame to frame, so frames must come in order.
 * prepare() has to run first, because it sets the rate and the coefficients the rest reads.
 * finishRender() sends a whole render through a finisher of its own.
 */
#include "engine/output/MasterFinisher.h"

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

constexpr double smoothingSeconds = 0.015;
constexpr double detectorSeconds = 0.010;
constexpr double peakDecaySeconds = 0.25;
constexpr double limiterRecoverySeconds = 0.08;
constexpr std::uint32_t coefficientInterval = 32;
constexpr std::uint32_t compressorInterval = 16;
constexpr int cancelPollInterval = 1024;

// Compares only the rows of finishFieldTable, exactly. The enabled switch is left to differs(),
// because it fades through enableMix and not as a field.
bool sameFields (const MasterSettings& a, const MasterSettings& b) noexcept
{
    for (const auto& row : finishFieldTable)
        if (! (a.*row.member == b.*row.member))
            return false;

    return true;
}

// NaN never equals anything, so a NaN field always counts as a change.
bool differs (const MasterSettings& a, const MasterSettings& b) noexcept
{
    return a.enabled != b.enabled || ! sameFields (a, b);
}

// A null flag means that nobody can cancel. Relaxed order is enough because only the flag's own
// value is used.
bool isSet (const std::atomic<bool>* flag) noexcept
{
    return flag != nullptr && flag->load (std::memory_order_relaxed);
}

// Gives the gain the compressor should settle at for this level; frameGain() glides towards it.
// With a level of -10 dB, a threshold of -16 and a ratio of 4, the level is 6 dB over, the
// reduction is 0.75 * 6 = 4.5 dB and the gain is about 0.6.
float compressorTargetFor (float meanSquare, float threshold, float ratio) noexcept
{
    const auto root = std::sqrt (std::max (static_cast<double> (meanSquare), 0.0));
    // Silence would send the logarithm to minus infinity, so a root of zero reads as -100 dB.
    const auto level = root > 0.0 ? std::max (-100.0, 20.0 * std::log10 (root)) : -100.0;
    auto over = level - static_cast<double> (threshold);

    // 6 dB soft knee centred on the threshold.
    if (over <= -3.0)
        over = 0.0;
    else if (over < 3.0)
        over = (over + 3.0) * (over + 3.0) / 12.0;

    const auto reductionDb = -(1.0 - 1.0 / static_cast<double> (ratio)) * over;
    return static_cast<float> (stage::decibelsToGain (reductionDb));
}
} // namespace

// The time constants all depend on the sample rate, so a new rate needs a new prepare(). It ends
// in a reset to default settings, which is why a caller with other settings calls reset()
// afterwards.
void MasterFinisher::prepare (double newSampleRate) noexcept
{
    sampleRate = stage::clampSampleRate (newSampleRate);
    smoothingCoefficient = stage::onePoleCoefficient (smoothingSeconds, sampleRate);
    detectorCoefficient = stage::onePoleCoefficient (detectorSeconds, sampleRate);
    // The meter's fall per frame: after 0.25 s, or 12000 frames at 48 kHz, a peak is down to 1/e
    // of its height.
    peakDecay = static_cast<float> (std::exp (-1.0 / (peakDecaySeconds * sampleRate)));
    limiterRecoveryStep = 1.0 / (limiterRecoverySeconds * sampleRate);
    reset (MasterSettings {});
}

// Jumps straight to the given settings, with no glide, and clears the filters, gains and meters.
void MasterFinisher::reset (const MasterSettings& settings) noexcept
{
    filterState = {};
    sampleCounter = 0;
    settled = true;
    // Makes updateFilters() rebuild the sections even if the settings equal the applied ones,
    // since the sample rate may be a new one.
    filtersDirty = true;

    targetSettings = sanitiseFinishSettings (settings);
    currentSettings = targetSettings;
    // This is the sanitised copy. If sanitising altered a value, the next frame sees the raw
    // settings as a change and goes through the glide once more.
    receivedSettings = targetSettings;

    enableMix = targetSettings.enabled ? 1.0f : 0.0f;
    meanSquare = 0.0f;
    compressorGain = 1.0f;
    compressorTarget = 1.0f;
    limiterGain = 1.0f;
    currentReduction = 1.0f;
    deepestReduction = 1.0f;
    inputPeak = 0.0f;
    outputPeak = 0.0f;
    inputPeakMax = 0.0f;
    outputPeakMax = 0.0f;

    updateFilters();
}

// Runs at the start of each frame in process(), before the filters and the gain read what it
// moves.
void MasterFinisher::followSettings (const MasterSettings& settings) noexcept
{
    if (differs (settings, receivedSettings))
    {
        // Kept just as it was handed in, so later frames compare raw with raw. Keeping the
        // sanitised copy would make an out-of-range value look like a change on each frame.
        receivedSettings = settings;
        targetSettings = sanitiseFinishSettings (settings);
        settled = false;
    }

    enableMix = stage::glideTowards (enableMix, targetSettings.enabled ? 1.0f : 0.0f, smoothingCoefficient, 1.0e-6f);

    if (! settled)
    {
        // Assumed true until a field is found short of its target. The test is exact, so the glide
        // only counts as finished once each value has landed on its target.
        settled = true;

        for (const auto& row : finishFieldTable)
        {
            auto& value = currentSettings.*row.member;
            const auto target = targetSettings.*row.member;
            value = stage::glideTowards (value, target, smoothingCoefficient, 1.0e-5f);

            if (value != target)
                settled = false;
        }
    }

    // Rebuilding filters costs trigonometry and exponentials, so gliding values reach them only
    // every 32 frames. A glide that ends at count 40 is applied at count 64. The counter moves on
    // in frameGain(), so it still holds this frame's number here.
    if (sampleCounter % coefficientInterval == 0 && ! (settled && sameFields (currentSettings, appliedSettings)))
        updateFilters();
}

void MasterFinisher::updateFilters() noexcept
{
    const auto& s = currentSettings;

    // Only these four settings shape the sections. A change of threshold or attack alone leaves
    // them as they are and refreshes just the values further down.
    if (filtersDirty || s.lowcut != appliedSettings.lowcut || s.body != appliedSettings.body
        || s.presence != appliedSettings.presence || s.air != appliedSettings.air)
    {
        const auto q = stage::butterworthQ;

        // Below 0.01 the low cut is off altogether; from there up to 1 the cutoff is held at 1.
        sections[cleanupSection] = s.lowcut < 0.01f
                                       ? stage::passThroughSection()
                                       : stage::highPassSection (sampleRate, std::max (static_cast<double> (s.lowcut), 1.0), q);
        sections[bodySection] = stage::lowShelfSection (sampleRate, 120.0, q, stage::decibelsToGain (static_cast<double> (s.body)));
        // The limit of 0.4 times the sample rate keeps the frequency below half the rate, where a
        // digital filter can still place it. For the air shelf, a rate of 16000 would give 6400
        // instead of 8000.
        sections[presenceSection] = stage::peakSection (sampleRate, std::min (0.4 * sampleRate, 2400.0), 0.65,
                                                        stage::decibelsToGain (static_cast<double> (s.presence)));
        sections[airSection] = stage::highShelfSection (sampleRate, std::min (0.4 * sampleRate, 8000.0), q,
                                                        stage::decibelsToGain (static_cast<double> (s.air)));
    }

    // Attack and release are in milliseconds, and sampleRate * 0.001 is the number of frames in
    // one. An attack of 10 ms at 48 kHz spans 480 frames, so each frame closes about 0.2 percent
    // of the gap.
    attackCoefficient = 1.0 - std::exp (-1.0 / (static_cast<double> (s.attack) * sampleRate * 0.001));
    releaseCoefficient = 1.0 - std::exp (-1.0 / (static_cast<double> (s.release) * sampleRate * 0.001));
    makeupGain = stage::decibelsToGain (s.makeup);
    ceilingGain = stage::decibelsToGain (s.ceiling);

    // Copied only after the comparison above has used the old values. isSteady() and
    // followSettings() rely on this copy to tell whether the coefficients have caught up.
    appliedSettings = currentSettings;
    filtersDirty = false;
}

// Order matters here: settings first, then the filters, then the gain, which needs the sums and
// the peak of the blended slots, and last the output meters.
void MasterFinisher::process (float* output, StageFrame& frame, const MasterSettings& settings) noexcept
{
    followSettings (settings);

    const auto wet = static_cast<double> (enableMix);
    float dry[2] = { 0.0f, 0.0f };
    float sum[2] = { 0.0f, 0.0f };
    float slotPeak = 0.0f;

    // All 22 signals go through each section together; every lane still sees
    // the four sections in order.
    Lanes inputs;

    for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
    {
        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            // The filters and the detector feed back on themselves, so a single NaN or infinity
            // let in here could stay in their state for good.
            const auto x = stage::finiteOrZero (frame.pairs[slot][channel]);
            dry[channel] += x;
            // Left and right of a slot sit side by side: slot 3 fills lanes 6 and 7.
            inputs[2 * slot + channel] = static_cast<double> (x);
        }
    }

    auto filtered = inputs;

    for (std::size_t s = 0; s < sectionCount; ++s)
        stage::processSectionLanes (sections[s], filterState[s], filtered);

    for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
    {
        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            const auto lane = 2 * slot + channel;
            const auto x = inputs[lane];
            // With wet at 0 this gives back the input, at 1 the filtered signal. The filters run
            // even while the stage is off, so their state is up to date when it fades in.
            const auto finished = static_cast<float> ((filtered[lane] - x) * wet + x);
            frame.pairs[slot][channel] = finished;
            sum[channel] += finished;
            slotPeak = std::max (slotPeak, std::abs (finished));
        }
    }

    const auto gain = frameGain (dry, sum, slotPeak);

    output[0] = 0.0f;
    output[1] = 0.0f;

    // The mix is added up again from the scaled slots instead of scaling sum, so it matches the
    // stored slots down to the rounding.
    for (auto& pair : frame.pairs)
    {
        pair[0] *= gain;
        pair[1] *= gain;
        output[0] += pair[0];
        output[1] += pair[1];
    }

    followOutput (output);
}

// Input meters, detector, compressor and ceiling of one frame whose slots have
// been filtered; returns the common gain for its slots.
[[gnu::always_inline]] inline float MasterFinisher::frameGain (const float* dry, const float* sum, float slotPeak) noexcept
{
    const auto inputLevel = std::max (std::abs (dry[0]), std::abs (dry[1]));
    // The meter jumps up at once and falls slowly. The maximum beside it holds the highest level
    // since the last reset().
    inputPeak = std::max (peakDecay * inputPeak, inputLevel);
    inputPeakMax = std::max (inputPeakMax, inputLevel);

    // The mean power of the two channels, taken after the filters, so the compressor hears the
    // equalised sound.
    const auto power = (sum[0] * sum[0] + sum[1] * sum[1]) * 0.5f;
    meanSquare = static_cast<float> (meanSquare + (power - meanSquare) * detectorCoefficient);

    // The square root, logarithm and power are worked out only every 16 frames. The gain below
    // still moves on each frame, which smooths the steps between targets.
    if (sampleCounter % compressorInterval == 0)
        compressorTarget = compressorTargetFor (meanSquare, currentSettings.threshold, currentSettings.ratio);

    // A gain above its target has to come down, which is the attack; otherwise it is rising back,
    // which is the release.
    const auto compressorStep = compressorGain > compressorTarget ? attackCoefficient : releaseCoefficient;
    compressorGain = static_cast<float> (compressorGain + (compressorTarget - compressorGain) * compressorStep);

    // A disabled stage keeps unity make-up and compression but a 0 dBFS ceiling.
    const auto makeup = (makeupGain - 1.0f) * enableMix + 1.0f;
    const auto ceiling = (ceilingGain - 1.0f) * enableMix + 1.0f;
    // The mix setting blends compressed with uncompressed sound: a compressor gain of 0.5 at mix
    // 0.5 gives 0.75 when the stage is fully on.
    const auto compression = enableMix * currentSettings.mix * (compressorGain - 1.0f) + 1.0f;

    // The loudest slot counts too: slots that cancel in the sum still clip
    // on their own once the stems are played back.
    const auto peak = std::max ({ std::abs (sum[0]), std::abs (sum[1]), slotPeak });
    const auto predicted = peak * compression * makeup;
    // The gain that would put this peak right on the ceiling. A peak of 1.5 with compression 0.8
    // and make-up 1.25 predicts 1.5, so a ceiling of 0.9 asks for a gain of 0.6.
    const auto limiterTarget = predicted <= ceiling ? 1.0f : ceiling / std::max (predicted, 1.0e-12f);

    // The gain drops at once but recovers by a small share per frame, 1/3840 at 48 kHz. Either way
    // it ends no higher than the target, so this same frame already stays under the ceiling,
    // rounding aside, without any look-ahead.
    if (limiterGain <= limiterTarget)
        limiterGain = static_cast<float> (limiterGain + (limiterTarget - limiterGain) * limiterRecoveryStep);
    else
        limiterGain = limiterTarget;

    // Make-up is left out, so the reduction meter shows only what the compressor and the limiter
    // take away.
    currentReduction = limiterGain * compression;
    deepestReduction = std::min (deepestReduction, currentReduction);
    // Moved on once per frame, on both routes, so the 16- and 32-frame intervals keep their pace
    // when processing switches between them.
    ++sampleCounter;
    return makeup * compression * limiterGain;
}

// Reads the output after the common gain, so it has to come after frameGain() and the final sums.
[[gnu::always_inline]] inline void MasterFinisher::followOutput (const float* output) noexcept
{
    const auto outputLevel = std::max (std::abs (output[0]), std::abs (output[1]));
    outputPeak = std::max (peakDecay * outputPeak, outputLevel);
    outputPeakMax = std::max (outputPeakMax, outputLevel);
}

// Nothing glides and no coefficient update is due: every frame of a run would
// leave the settings, the crossfade and the filters' coefficients as they are.
bool MasterFinisher::isSteady (const MasterSettings& settings) const noexcept
{
    // settled alone is not enough: a finished glide may still be waiting for its coefficient
    // update, which the last comparison finds out. Until then the frames go through process().
    return settled && ! differs (settings, receivedSettings) && enableMix == (targetSettings.enabled ? 1.0f : 0.0f)
           && sameFields (currentSettings, appliedSettings);
}

// Gives stage::processInPieces the steadiness test and two routes, one for a steady piece and one
// for a single frame. mix is interleaved stereo, so it advances by two floats for each frame.
void MasterFinisher::processRun (float* mix, StageFrame* frames, std::size_t frameCount, const MasterSettings& settings) noexcept
{
    stage::processInPieces (
        frameCount,
        [&] { return isSteady (settings); },
        [&] (std::size_t first, std::size_t count) { processSteadyPiece (mix + 2 * first, frames + first, count); },
        [&] (std::size_t frame) { process (mix + 2 * frame, frames[frame], settings); });
}

// Both forms fill local arrays of stage::runPieceFrames entries, so frameCount must not be larger.
// Settings are not looked at again here; isSteady() must have held.
void MasterFinisher::processSteadyPiece (float* mix, StageFrame* frames, std::size_t frameCount) noexcept
{
#if ZUNOR_FINISHER_WIDE
    if (finisherRunsWide)
    {
        steadyPieceWide (mix, frames, frameCount);
        return;
    }
#endif

    steadyPiece (mix, frames, frameCount);
}

#if ZUNOR_FINISHER_WIDE
namespace
{
    using stage::FrameLanes;
    using stage::finiteOrZeroLanes;
    using stage::loadFrame;
    using stage::slotSum;
    using stage::storeFrame;

    // Four lanes of the dry/filtered crossfade, back to single precision.
    ZUNOR_FINISHER_AVX2 inline __m128 crossfade (const double* dry, const double* filtered, __m256d wet) noexcept
    {
        const auto in = _mm256_loadu_pd (dry);
        // The blend stays in double and is rounded to float once, at the end, just like the cast
        // in steadyPiece().
        return _mm256_cvtpd_ps (_mm256_add_pd (_mm256_mul_pd (_mm256_sub_pd (_mm256_loadu_pd (filtered), in), wet), in));
    }
} // namespace

// steadyPiece() with eight lanes to a vector: the same operations on every
// sample and the sums in the same order, so the same bits.
ZUNOR_FINISHER_AVX2 void MasterFinisher::steadyPieceWide (float* mix, StageFrame* frames, std::size_t frameCount) noexcept
{
    const auto wet = _mm256_set1_pd (static_cast<double> (enableMix));
    // Clears the sign bit, which gives the absolute value without a branch.
    const auto magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));

    stage::LaneRun<laneCount> inputs;
    stage::LaneRun<laneCount> filtered;
    stage::LaneRun<laneCount> scratch;
    std::array<std::array<float, 2>, stage::runPieceFrames> dry;

    static_assert (sizeof (StageFrame) == laneCount * sizeof (float) && laneCount == 22, "a frame's 22 samples lie side by side");

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        auto x = loadFrame (frames[k].pairs.data()->data());
        x = { finiteOrZeroLanes (x.low), finiteOrZeroLanes (x.middle), finiteOrZeroLanes (x.high) };

        auto* lanes = inputs[k].data();
        _mm256_storeu_pd (lanes, _mm256_cvtps_pd (_mm256_castps256_ps128 (x.low)));
        _mm256_storeu_pd (lanes + 4, _mm256_cvtps_pd (_mm256_extractf128_ps (x.low, 1)));
        _mm256_storeu_pd (lanes + 8, _mm256_cvtps_pd (_mm256_castps256_ps128 (x.middle)));
        _mm256_storeu_pd (lanes + 12, _mm256_cvtps_pd (_mm256_extractf128_ps (x.middle, 1)));
        _mm256_storeu_pd (lanes + 16, _mm256_cvtps_pd (_mm256_castps256_ps128 (x.high)));
        // Only lanes 20 and 21 are left, so this store is two doubles wide. A four-wide one would
        // write past the frame's 22 lanes.
        _mm_storeu_pd (lanes + 20, _mm_cvtps_pd (_mm256_extractf128_ps (x.high, 1)));

        _mm_storel_pi (reinterpret_cast<__m64*> (dry[k].data()), slotSum (x));
    }

    // The piece can pass through the filters before any gain is known, because the gain does not
    // feed back into them. inputs must stay as it is for the crossfade, and filterState carries
    // over to the next piece.
    stage::processSectionChainRun (sections.data(), filterState.data(), sectionCount, inputs, filtered, scratch, frameCount);

    std::array<std::array<float, 2>, stage::runPieceFrames> output;

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        const auto* x = inputs[k].data();
        const auto* y = filtered[k].data();

        const auto inTop = _mm_loadu_pd (x + 20);
        // The conversion sets the two upper floats to zero, so the unused lanes 22 and 23 cannot
        // raise the peak below.
        const auto top = _mm_cvtpd_ps (_mm_add_pd (_mm_mul_pd (_mm_sub_pd (_mm_loadu_pd (y + 20), inTop), _mm256_castpd256_pd128 (wet)), inTop));
        FrameLanes finished { _mm256_set_m128 (crossfade (x + 4, y + 4, wet), crossfade (x, y, wet)),
                              _mm256_set_m128 (crossfade (x + 12, y + 12, wet), crossfade (x + 8, y + 8, wet)),
                              _mm256_set_m128 (top, crossfade (x + 16, y + 16, wet)) };

        const auto peaks = _mm256_max_ps (_mm256_max_ps (_mm256_and_ps (finished.low, magnitude), _mm256_and_ps (finished.middle, magnitude)),
                                          _mm256_and_ps (finished.high, magnitude));
        // Folds eight candidates to four, then two, then one. The order does not matter for a
        // maximum, unlike for the sums.
        auto peak = _mm_max_ps (_mm256_castps256_ps128 (peaks), _mm256_extractf128_ps (peaks, 1));
        peak = _mm_max_ps (peak, _mm_movehl_ps (peak, peak));
        peak = _mm_max_ss (peak, _mm_shuffle_ps (peak, peak, 1));

        std::array<float, 2> sum;
        _mm_storel_pi (reinterpret_cast<__m64*> (sum.data()), slotSum (finished));
        // The gain stays a frame-by-frame step, since the compressor and limiter start from what
        // the frame before left behind.
        const auto gain = _mm256_set1_ps (frameGain (dry[k].data(), sum.data(), _mm_cvtss_f32 (peak)));

        finished = { _mm256_mul_ps (finished.low, gain), _mm256_mul_ps (finished.middle, gain), _mm256_mul_ps (finished.high, gain) };
        storeFrame (frames[k].pairs.data()->data(), finished);

        _mm_storel_pi (reinterpret_cast<__m64*> (output[k].data()), slotSum (finished));
        followOutput (output[k].data());
    }

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        mix[2 * k] = output[k][0];
        mix[2 * k + 1] = output[k][1];
    }
}
#else
// Keeps the member defined in builds without the vector form, where processSteadyPiece() goes
// straight to steadyPiece().
void MasterFinisher::steadyPieceWide (float* mix, StageFrame* frames, std::size_t frameCount) noexcept
{
    steadyPiece (mix, frames, frameCount);
}
#endif

// Does the work of process() without followSettings(), which would change nothing in a steady
// piece. steadyPieceWide() has to give the same bits, so a change to the arithmetic or the order
// of the sums here must be made there too.
[[gnu::always_inline]] inline void MasterFinisher::steadyPiece (float* mix, StageFrame* frames, std::size_t frameCount) noexcept
{
    const auto wet = static_cast<double> (enableMix);

    // The inputs go through the sections into `filtered` and stay for the
    // crossfade below.
    stage::LaneRun<laneCount> inputs;
    stage::LaneRun<laneCount> filtered;
    stage::LaneRun<laneCount> scratch;
    std::array<std::array<float, 2>, stage::runPieceFrames> dry;

    // A frame's slots lie side by side, lane 2 * slot + channel at index lane.
    static_assert (sizeof (StageFrame) == laneCount * sizeof (float), "a frame's pairs hold nothing between them");

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        std::array<float, laneCount> x;
        std::memcpy (x.data(), frames[k].pairs.data(), sizeof (StageFrame));

        for (std::size_t lane = 0; lane < laneCount; ++lane)
        {
            x[lane] = stage::finiteOrZero (x[lane]);
            inputs[k][lane] = static_cast<double> (x[lane]);
        }

        auto left = 0.0f;
        auto right = 0.0f;

        // Float addition depends on its order, so the slots are added one after another from 0, as
        // process() does.
        for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
        {
            left += x[2 * slot];
            right += x[2 * slot + 1];
        }

        dry[k] = { left, right };
    }

    static_assert (cleanupSection == 0 && airSection + 1 == sectionCount, "the sections stand in their order");
    stage::processSectionChainRun (sections.data(), filterState.data(), sectionCount, inputs, filtered, scratch, frameCount);

    // Each frame adds its slots up in slot order; the local sums keep the
    // frames' stores from waiting on one another.
    std::array<std::array<float, 2>, stage::runPieceFrames> output;

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        std::array<float, laneCount> finished;

        for (std::size_t lane = 0; lane < laneCount; ++lane)
        {
            const auto x = inputs[k][lane];
            // wet was read once before the loop, which holds because enableMix does not move in a
            // steady piece.
            finished[lane] = static_cast<float> ((filtered[k][lane] - x) * wet + x);
        }

        auto left = 0.0f;
        auto right = 0.0f;
        auto slotPeak = 0.0f;

        for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
        {
            left += finished[2 * slot];
            right += finished[2 * slot + 1];
        }

        for (std::size_t lane = 0; lane < laneCount; ++lane)
            slotPeak = std::max (slotPeak, std::abs (finished[lane]));

        const std::array<float, 2> sum { left, right };
        // Called once per frame and in order, after this frame's sums and peak are complete.
        const auto gain = frameGain (dry[k].data(), sum.data(), slotPeak);

        for (auto& sample : finished)
            sample *= gain;

        std::memcpy (frames[k].pairs.data(), finished.data(), sizeof (StageFrame));

        // The sums start again because the slots have been scaled since. Adding up the stored
        // values makes the mix agree with them exactly.
        left = 0.0f;
        right = 0.0f;

        for (std::size_t slot = 0; slot < stageSlotCount; ++slot)
        {
            left += finished[2 * slot];
            right += finished[2 * slot + 1];
        }

        output[k] = { left, right };
        followOutput (output[k].data());
    }

    for (std::size_t k = 0; k < frameCount; ++k)
    {
        mix[2 * k] = output[k][0];
        mix[2 * k + 1] = output[k][1];
    }
}

// Reduction is shown as a positive number of decibels: a gain of 0.5 reads as about 6. The lower
// bound of 0 keeps a gain of 1 or more from showing as negative reduction.
FinisherMeters MasterFinisher::meterReading() const noexcept
{
    return { stage::gainToDecibels (inputPeak),
             stage::gainToDecibels (outputPeak),
             std::max (0.0f, -stage::gainToDecibels (currentReduction)) };
}

// The same three readings, but from the extremes since the last reset() and not from the current
// state.
FinisherMeters MasterFinisher::peakSummary() const noexcept
{
    return { stage::gainToDecibels (inputPeakMax),
             stage::gainToDecibels (outputPeakMax),
             std::max (0.0f, -stage::gainToDecibels (deepestReduction)) };
}

// Works in place on the mix and the stems. The mix's own samples are not read: its length and
// channels set the frame, and its content is replaced by the sum of the finished stems. A disabled
// stage or an empty mix returns with the result untouched.
void MasterFinisher::finishRender (RenderResult& result,
                                   const MasterSettings& settings,
                                   const std::atomic<bool>* cancelFlag) noexcept
{
    const auto numSamples = result.mix.getNumSamples();

    if (! settings.enabled || numSamples < 1)
        return;

    MasterFinisher finisher;
    finisher.prepare (result.sampleRate);
    // prepare() has just set the defaults, so this puts the real settings in place before the
    // first frame. Without it the render would begin with a glide.
    finisher.reset (settings);

    // Checked before any write pointer is taken, so a pass cancelled at once
    // leaves even the buffers' clear flags alone.
    if (isSet (cancelFlag))
    {
        result.cancelled = true;
        return;
    }

    std::array<float*, 2> mix {};

    // A mono mix leaves the second pointer null, and then only the left output is written.
    for (int channel = 0; channel < std::min (2, result.mix.getNumChannels()); ++channel)
        mix[static_cast<std::size_t> (channel)] = result.mix.getWritePointer (channel);

    // Only stems of the mix's length belong to it; a stem needs both channels
    // to be read as a pair.
    std::array<std::array<float*, 2>, stageLayerSlotCount> layers {};

    for (std::size_t l = 0; l < stageLayerSlotCount; ++l)
    {
        auto& buffer = result.layers[l];

        if (buffer.getNumSamples() == numSamples && buffer.getNumChannels() >= 2)
            layers[l] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    }

    // The frames go through the finisher a piece at a time; a piece never
    // crosses a cancel check.
    static_assert (cancelPollInterval % stage::runPieceFrames == 0, "checks fall on the first frame of a piece");
    std::array<StageFrame, stage::runPieceFrames> frames;
    std::array<float, 2 * stage::runPieceFrames> output;

    for (int first = 0; first < numSamples; first += static_cast<int> (stage::runPieceFrames))
    {
        // The start was checked above, so this looks again every 1024 frames. A cancel here leaves
        // the earlier frames finished, the later ones as they were, and the meters and peaks below
        // unset.
        if (first > 0 && first % cancelPollInterval == 0 && isSet (cancelFlag))
        {
            result.cancelled = true;
            return;
        }

        const auto count = static_cast<std::size_t> (std::min (numSamples - first, static_cast<int> (stage::runPieceFrames)));
        const auto start = static_cast<std::size_t> (first);

        for (std::size_t k = 0; k < count; ++k)
        {
            auto& frame = frames[k];
            // Clears what the last piece left behind, so slots without a matching stem go in as
            // silence.
            frame = {};

            for (std::size_t l = 0; l < stageLayerSlotCount; ++l)
                if (layers[l][0] != nullptr)
                    frame.pairs[l] = { layers[l][0][start + k], layers[l][1][start + k] };
        }

        finisher.processRun (output.data(), frames.data(), count, settings);

        // Ends every buffer on true silence, whatever the tail still holds.
        if (first + static_cast<int> (count) == numSamples)
        {
            output[2 * (count - 1)] = 0.0f;
            output[2 * (count - 1) + 1] = 0.0f;
            frames[count - 1] = {};
        }

        for (std::size_t channel = 0; channel < 2; ++channel)
            if (mix[channel] != nullptr)
                for (std::size_t k = 0; k < count; ++k)
                    mix[channel][start + k] = output[2 * k + channel];

        for (std::size_t l = 0; l < stageLayerSlotCount; ++l)
        {
            if (layers[l][0] == nullptr)
                continue;

            for (std::size_t k = 0; k < count; ++k)
            {
                layers[l][0][start + k] = frames[k].pairs[l][0];
                layers[l][1][start + k] = frames[k].pairs[l][1];
            }
        }
    }

    // The meters cover the whole pass, because this finisher was reset just before it. The peaks
    // below are measured on the written buffers, and a stem that was left out keeps the layer peak
    // it had.
    result.masterMeters = finisher.peakSummary();
    result.visualMixPeak = result.mix.getMagnitude (0, numSamples);

    for (std::size_t l = 0; l < stageLayerSlotCount; ++l)
        if (layers[l][0] != nullptr)
            result.layerPeaks[l] = result.layers[l].getMagnitude (0, numSamples);
}
} // namespace zunor
