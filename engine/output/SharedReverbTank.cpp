/*
 * Runs a stereo reverb built on eight delay lines that feed one another. Per channel, the input
 * passes a low-pass and high-pass, the pre-delay and an allpass diffuser, then joins the feedback;
 * each line's read is damped, mixed with the other seven and written back, and the outputs are
 * taken from the damped reads. The lines have to be sized before the coefficients are made,
 * because the delays are clamped against them, and both come before processing. Piece processing
 * gives the input stages and the lines separate passes, going frame by frame where a block read is
 * not possible.
 */
#include "engine/output/SharedReverbTank.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace zunor::space
{
namespace
{
    constexpr double twoPi = 2.0 * std::numbers::pi;

    // No two lengths are equal, which spreads the echoes. At a scale of 2 the longest takes 0.1426
    // s of the 0.25 s its line is sized for.
    constexpr std::array<double, ReverbTank::lineCount> lineSeconds { 0.0297, 0.0371, 0.0411, 0.0437,
                                                                      0.0479, 0.0533, 0.0617, 0.0713 };
    constexpr double lineLengthSeconds = 0.25;
    constexpr double predelayLengthSeconds = 0.251;
    constexpr double diffusionLengthSeconds = 0.01;

    // Predelay and width are left out because the processing methods take them straight from the
    // settings; no stored coefficient depends on them.
    std::array<float, 5> inputsOf (const SharedReverbSettings& reverb) noexcept
    {
        return { reverb.size, reverb.decay, reverb.lowcut, reverb.damping, reverb.diffusion };
    }

    // Bit for bit, so a NaN matches itself: the same input gives the same coefficients.
    bool sameInputs (const std::array<float, 5>& a, const std::array<float, 5>& b) noexcept
    {
        for (std::size_t k = 0; k < a.size(); ++k)
            if (std::bit_cast<std::uint32_t> (a[k]) != std::bit_cast<std::uint32_t> (b[k]))
                return false;

        return true;
    }
} // namespace

void ReverbTank::prepare (double rate)
{
    sampleRate = rate;
    // The delays and filter coefficients are built from the rate and the line lengths, which
    // coefficientsCurrent does not compare, so they must be made again.
    coefficientsValid = false;

    for (auto& line : lines)
        line.prepare (lineSlots (lineLengthSeconds, rate));

    for (auto& line : predelayLines)
        line.prepare (lineSlots (predelayLengthSeconds, rate));

    for (auto& line : diffusionLines)
        line.prepare (lineSlots (diffusionLengthSeconds, rate));
}

void ReverbTank::clear() noexcept
{
    for (auto& line : lines)
        line.clear();

    for (auto& line : predelayLines)
        line.clear();

    for (auto& line : diffusionLines)
        line.clear();

    dampingStates = {};
    input = {};
}

bool ReverbTank::coefficientsCurrent (const SharedReverbSettings& reverb) const noexcept
{
    return coefficientsValid && sameInputs (inputsOf (reverb), coefficientInputs);
}

// The glides settle on their targets exactly, so once settings rest the
// powers and exponentials behind the coefficients need not run again.
void ReverbTank::updateCoefficients (const SharedReverbSettings& reverb, double scaleFactor) noexcept
{
    if (coefficientsCurrent (reverb))
        return;

    coefficientsValid = true;
    coefficientInputs = inputsOf (reverb);

    const auto rate = sampleRate;
    const auto scale = (static_cast<double> (reverb.size) * 1.45 + 0.55) * scaleFactor;
    const auto decay = static_cast<double> (reverb.decay);

    for (std::size_t k = 0; k < lineCount; ++k)
    {
        const auto seconds = scale * lineSeconds[k];
        delays[k] = seconds * rate;
        clampedDelays[k] = lines[k].clampDelay (delays[k]);
        feedback[k] = static_cast<float> (std::pow (0.001, seconds / decay));
    }

    // The cap takes over only below 45 kHz: at 44.1 kHz it lowers the corner from 18000 to 17640
    // Hz.
    lowPassCoefficient = static_cast<float> (1.0 - std::exp (-twoPi * std::min (0.4 * rate, 18000.0) / rate));
    highPassCoefficient = static_cast<float> (std::exp (-twoPi * static_cast<double> (reverb.lowcut) / rate));
    // Damping from 0 to 1 maps to 0.15 to 0.95, so the damping filters still move at full damping,
    // following their input by about 0.05 per sample.
    dampingCoefficient = reverb.damping * 0.8f + 0.15f;
    diffusionGain = reverb.diffusion;
}

void ReverbTank::process (const SharedReverbSettings& reverb, std::array<float, 2> in, float* output) noexcept
{
    const auto rate = sampleRate;
    // The pre-delay is in milliseconds. The extra sample keeps the delay at one or more, because
    // the read below comes before this frame's write: 20 ms at 48 kHz gives 961 samples.
    const auto predelaySamples = static_cast<double> (reverb.predelay) * rate * 0.001 + 1.0;
    const std::array<double, 2> diffusionDelays { 0.0047 * rate, 0.0071 * rate };
    std::array<float, 2> diffused {};

    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto filtered = input[c].process (in[c], lowPassCoefficient, highPassCoefficient);
        const auto predelayed = readSteady (predelayReads[c], predelayLines[c], predelaySamples);
        predelayLines[c].write (filtered);
        diffused[c] = allpassSteady (diffusionReads[c], diffusionLines[c], predelayed, diffusionDelays[c], diffusionGain);
    }

    // The lines are sized together in prepare; unprepared ones read silence.
    std::array<float, lineCount> reads {};

    if (lines[0].length() >= 4)
        readSteadyLines<lineCount> (lineReads.data(), lines.data(), 1, clampedDelays.data(), reads.data());

    std::array<float, lineCount> feeds;
    mixLines<1> (reverb, reads.data(), diffused[0], diffused[1], feeds.data(), output[0], output[1]);
    // All eight lines are read before any is written, so the feeds depend only on earlier frames
    // and the order of the lines does not matter.
    writeLines<lineCount> (lines.data(), feeds.data());
}

// The eight damped lines for one frame, from their reads (reads[k * stride])
// and the diffused inputs: the feeds for their writes (feeds[k * stride]) and
// the frame's two outputs.
template <std::size_t stride>
void ReverbTank::mixLines (const SharedReverbSettings& reverb, const float* reads, float diffusedLeft,
                           float diffusedRight, float* feeds, float& left, float& right) noexcept
{
    std::array<float, lineCount> s {};
    float sum = 0.0f;
    const auto follow = 1.0f - dampingCoefficient;

    for (std::size_t k = 0; k < lineCount; ++k)
    {
        const auto read = reads[k * stride];
        auto& state = dampingStates[k];
        // A one-pole low-pass inside the loop: high frequencies lose extra level on each pass and
        // die sooner than the decay time. The flush lets a fading state end at exactly zero.
        state = flushed (state + (read - state) * follow);
        s[k] = state;
        sum += state;
    }

    // A quarter of the sum is twice the mean of eight values, which makes s[k] - mean a
    // Householder reflection: it keeps the total energy, so the loss comes from feedback and
    // damping. One line at 1 and the rest at 0 become 0.75 and seven times -0.25, whose squares
    // still add up to 1. The factor is tied to lineCount being 8.
    const auto mean = sum * 0.25f;
    const auto evenInput = (diffusedLeft + diffusedRight) * 0.25f;
    const auto oddInput = (diffusedLeft - diffusedRight) * 0.25f;

    // Even lines take the sum of the diffused channels and odd lines their difference, so two
    // equal channels enter only through the even lines and reach the odd ones by the reflection.
    for (std::size_t k = 0; k < lineCount; ++k)
        feeds[k * stride] = (s[k] - mean) * feedback[k] + ((k & 1) == 0 ? evenInput : oddInput);

    // Left comes from the even lines and right from the odd ones. The tap is taken before the new
    // input is added, so input is heard only after passing through a line.
    const auto wetLeft = (s[0] - s[2] + s[4] - s[6]) * 0.5f;
    const auto wetRight = (s[1] - s[3] + s[5] - s[7]) * 0.5f;
    const auto mid = (wetLeft + wetRight) * 0.5f;
    const auto side = (wetLeft - wetRight) * 0.5f * reverb.width;
    left = mid + side;
    right = mid - side;
}

#if defined(__SSE2__)
// mixLines<runPieceFrames> for frames begin .. end, the eight lines' damping
// and feeds four lines to a register: each lane takes mixLines' operations in
// their order, and the sums across lines stay in its order.
void ReverbTank::mixLinesPiece (const SharedReverbSettings& reverb, const float* reads, const PieceSignal& diffused,
                                std::size_t begin, std::size_t end, float* feeds, PieceSignal& output) noexcept
{
    static_assert (lineCount == 8, "two registers of four lines");
    constexpr auto stride = runPieceFrames;
    const auto follow = _mm_set1_ps (1.0f - dampingCoefficient);
    const auto threshold = _mm_set1_ps (static_cast<float> (stage::flushThreshold));
    const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto lowFeedback = _mm_loadu_ps (feedback.data());
    const auto highFeedback = _mm_loadu_ps (feedback.data() + 4);
    // The states stay in registers for the whole piece and are stored back after the loop, so
    // nothing inside it may rely on dampingStates.
    auto low = _mm_loadu_ps (dampingStates.data());
    auto high = _mm_loadu_ps (dampingStates.data() + 4);
    const auto width = reverb.width;

    const auto damp = [&] (__m128 state, __m128 read) noexcept
    {
        const auto moved = _mm_add_ps (state, _mm_mul_ps (_mm_sub_ps (read, state), follow));
        // flushed(): below the threshold in magnitude, +0.
        return _mm_andnot_ps (_mm_cmplt_ps (_mm_and_ps (moved, magnitude), threshold), moved);
    };

    for (auto n = begin; n < end; ++n)
    {
        const auto* r = reads + n;
        // _mm_setr_ps puts its first argument in the lowest lane, so the lane order matches the
        // line order of the feedback registers and the stores.
        low = damp (low, _mm_setr_ps (r[0], r[stride], r[2 * stride], r[3 * stride]));
        high = damp (high, _mm_setr_ps (r[4 * stride], r[5 * stride], r[6 * stride], r[7 * stride]));
        alignas (16) std::array<float, lineCount> s;
        _mm_store_ps (s.data(), low);
        _mm_store_ps (s.data() + 4, high);

        float sum = 0.0f;

        for (std::size_t k = 0; k < lineCount; ++k)
            sum += s[k];

        const auto mean = _mm_set1_ps (sum * 0.25f);
        const auto diffusedLeft = diffused[0][n];
        const auto diffusedRight = diffused[1][n];
        const auto evenInput = (diffusedLeft + diffusedRight) * 0.25f;
        const auto oddInput = (diffusedLeft - diffusedRight) * 0.25f;
        const auto inputs = _mm_setr_ps (evenInput, oddInput, evenInput, oddInput);
        alignas (16) std::array<float, lineCount> fed;
        _mm_store_ps (fed.data(), _mm_add_ps (_mm_mul_ps (_mm_sub_ps (low, mean), lowFeedback), inputs));
        _mm_store_ps (fed.data() + 4, _mm_add_ps (_mm_mul_ps (_mm_sub_ps (high, mean), highFeedback), inputs));

        for (std::size_t k = 0; k < lineCount; ++k)
            feeds[k * stride + n] = fed[k];

        const auto wetLeft = (s[0] - s[2] + s[4] - s[6]) * 0.5f;
        const auto wetRight = (s[1] - s[3] + s[5] - s[7]) * 0.5f;
        const auto mid = (wetLeft + wetRight) * 0.5f;
        const auto side = (wetLeft - wetRight) * 0.5f * width;
        output[0][n] = mid + side;
        output[1][n] = mid - side;
    }

    _mm_storeu_ps (dampingStates.data(), low);
    _mm_storeu_ps (dampingStates.data() + 4, high);
}
#endif

void ReverbTank::processPiece (const SharedReverbSettings& reverb, const PieceSignal& in, std::size_t begin,
                               std::size_t end, PieceSignal& output) noexcept
{
    const auto rate = sampleRate;
    const auto predelaySamples = static_cast<double> (reverb.predelay) * rate * 0.001 + 1.0;
    const std::array<double, 2> diffusionDelays { 0.0047 * rate, 0.0071 * rate };
    const auto count = end - begin;
    PieceSignal diffused;

    // The input filters, pre-delay and diffusion feed the lines and take
    // nothing back from them, so each channel runs through the piece alone;
    // the two channels' filters walk it side by side, their recursions
    // overlapping.
    PieceSignal filteredInput;
    auto left = input[0];
    auto right = input[1];

    for (auto n = begin; n < end; ++n)
    {
        filteredInput[0][n] = left.process (in[0][n], lowPassCoefficient, highPassCoefficient);
        filteredInput[1][n] = right.process (in[1][n], lowPassCoefficient, highPassCoefficient);
    }

    input = { left, right };

    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto& filtered = filteredInput[c];
        auto& predelayLine = predelayLines[c];
        std::array<float, runPieceFrames> predelayed;

        if (readPiece (predelayReads[c], predelayLine, predelaySamples, begin, end, predelayed.data()))
        {
            predelayLine.writeBlock (filtered.data() + begin, count);
        }
        else
        {
            for (auto n = begin; n < end; ++n)
            {
                predelayed[n] = readSteady (predelayReads[c], predelayLine, predelaySamples);
                predelayLine.write (filtered[n]);
            }
        }

        auto& diffusionLine = diffusionLines[c];
        const auto gain = diffusionGain;
        std::array<float, runPieceFrames> reads;

        if (readPiece (diffusionReads[c], diffusionLine, diffusionDelays[c], begin, end, reads.data()))
        {
            std::array<float, runPieceFrames> writes;

            for (auto n = begin; n < end; ++n)
            {
                const auto x = predelayed[n];
                // With a gain of 0.5, an input of 1 on an empty line gives v = -0.5 and stores
                // 0.75, which comes out one diffusion delay later.
                const auto v = reads[n] - gain * x;
                writes[n] = x + gain * v;
                diffused[c][n] = v;
            }

            diffusionLine.writeBlock (writes.data() + begin, count);
        }
        else
        {
            for (auto n = begin; n < end; ++n)
                diffused[c][n] = allpassSteady (diffusionReads[c], diffusionLine, predelayed[n], diffusionDelays[c], gain);
        }
    }

    // Every line is longer than a piece at the engine's rates, so all its
    // reads come from before the piece's writes; where one is not, the lines
    // go frame by frame. Line k's signal through the piece lies at
    // k * runPieceFrames.
    std::array<float, lineCount * runPieceFrames> reads;
    auto whole = lines[0].length() >= 4;

    // Stops at the first line that cannot supply the whole piece. The reads made so far are then
    // dropped, and since no line has been written, the frame loop below can start from begin.
    for (std::size_t k = 0; k < lineCount && whole; ++k)
        whole = readClampedPiece (lineReads[k], lines[k], clampedDelays[k], count, reads.data() + k * runPieceFrames + begin);

    if (whole)
    {
        std::array<float, lineCount * runPieceFrames> feeds;
#if defined(__SSE2__)
        mixLinesPiece (reverb, reads.data(), diffused, begin, end, feeds.data(), output);
#else
        for (auto n = begin; n < end; ++n)
            mixLines<runPieceFrames> (reverb, reads.data() + n, diffused[0][n], diffused[1][n], feeds.data() + n,
                                      output[0][n], output[1][n]);
#endif

        for (std::size_t k = 0; k < lineCount; ++k)
            lines[k].writeBlock (feeds.data() + k * runPieceFrames + begin, count);

        return;
    }

    // The input filters, pre-delay and diffusers have already run for this piece, so this loop
    // repeats only the line part of process(); calling process() itself would advance them twice.
    for (auto n = begin; n < end; ++n)
    {
        std::array<float, lineCount> frameReads {};

        if (lines[0].length() >= 4)
            readSteadyLines<lineCount> (lineReads.data(), lines.data(), 1, clampedDelays.data(), frameReads.data());

        std::array<float, lineCount> frameFeeds;
        mixLines<1> (reverb, frameReads.data(), diffused[0][n], diffused[1][n], frameFeeds.data(), output[0][n],
                     output[1][n]);
        writeLines<lineCount> (lines.data(), frameFeeds.data());
    }
}
} // namespace zunor::space
