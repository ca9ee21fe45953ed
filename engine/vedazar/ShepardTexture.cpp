#include "engine/vedazar/ShepardTexture.h"

#include "engine/ProcessorFeatures.h"
#include "engine/render/OfflineRender.h"
#include "settings/RenderSettings.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

// The pyramid's decimation runs four outputs at a time in an AVX2 form where
// the processor has it, chosen at run time; it gives the same bits as the
// SSE2 and plain forms.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUNOR_TEXTURE_AVX2 1
#define ZUNOR_TEXTURE_AVX2_KERNEL __attribute__ ((target ("avx2")))
#include <immintrin.h>
#else
#define ZUNOR_TEXTURE_AVX2 0
#endif

namespace zunor
{
namespace
{
    constexpr int minimumSourceSamples = 16;
    constexpr double minimumSourceRate = 8000.0;
    constexpr float silencePeak = 1.0e-9f;
    constexpr int shortestDecimatedLevel = 32;
    constexpr int halfTaps = 16;

    bool isCancelled (const std::atomic<bool>* cancel) noexcept
    {
        return cancel != nullptr && cancel->load (std::memory_order_relaxed);
    }

    void storeProgress (std::atomic<float>* progress, float value) noexcept
    {
        if (progress != nullptr)
            progress->store (value, std::memory_order_relaxed);
    }

    // Windowed-sinc half-band low-pass, normalised to unit gain at DC.
    struct DecimationTaps
    {
        DecimationTaps() noexcept
        {
            double sum = 0.0;

            for (int t = -halfTaps; t <= halfTaps; ++t)
            {
                const auto pt = juce::MathConstants<double>::pi * t;
                const auto sinc = t == 0 ? 0.45 : std::sin (0.45 * pt) / pt;
                const auto window = 0.5 + 0.5 * std::cos (pt / 17.0);
                weights[static_cast<size_t> (t + halfTaps)] = window * sinc;
                sum += window * sinc;
            }

            for (auto& w : weights)
                w /= sum;
        }

        std::array<double, 2 * halfTaps + 1> weights {};
    };

    float peakMagnitude (const juce::AudioBuffer<float>& buffer) noexcept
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

    // Every level carries exactly two channels; a mono buffer is duplicated.
    juce::AudioBuffer<float> asStereo (juce::AudioBuffer<float> buffer)
    {
        const auto channels = buffer.getNumChannels();

        if (channels == 2)
            return buffer;

        juce::AudioBuffer<float> stereo (2, buffer.getNumSamples());
        stereo.clear();

        if (channels > 0)
            for (int ch = 0; ch < 2; ++ch)
                stereo.copyFrom (ch, 0, buffer, std::min (ch, channels - 1), 0, buffer.getNumSamples());

        return stereo;
    }

    const DecimationTaps& decimationTaps()
    {
        static const DecimationTaps taps;
        return taps;
    }

    // One output sample read tap by tap, each index clamped to the level or
    // wrapped around it: the form for outputs whose taps reach past an end.
    float decimatedSampleAtEdge (const float* src, int m, int i, bool circular) noexcept
    {
        const auto& weights = decimationTaps().weights;
        double sum = 0.0;

        for (int t = -halfTaps; t <= halfTaps; ++t)
        {
            auto x = 2 * i + t;
            x = circular ? ((x % m) + m) % m : std::clamp (x, 0, m - 1);
            sum += static_cast<double> (src[x]) * weights[static_cast<size_t> (t + halfTaps)];
        }

        return static_cast<float> (sum);
    }

    // The outputs whose taps all lie inside the level are worked out a stretch
    // at a time from the stretch's input split into even and odd samples (as
    // doubles): tap t of output i is then sample i + t / 2 of one half, so
    // neighbouring outputs read neighbouring values and several outputs go
    // through the taps side by side. Every output still adds its products in
    // tap order from 0, so the sums are exactly the per-tap ones.
    constexpr int decimationStretch = 1024;
    constexpr int halfSpan = decimationStretch + halfTaps + 1;

    struct DecimationHalves
    {
        alignas (32) std::array<double, halfSpan> even;
        alignas (32) std::array<double, halfSpan> odd;
    };

    // Fills the halves for outputs first .. first + count - 1: even[j] is
    // input 2 (first + j) - 16, odd[j] the sample after it, as far as those
    // outputs' taps reach.
    void splitStretch (DecimationHalves& halves, const float* src, int first, int count) noexcept
    {
        const auto* in = src + 2 * first - halfTaps;

        // The last output's taps end on even[count + 15]; odd stops one short.
        for (int j = 0; j + 1 < count + halfTaps; ++j)
        {
            halves.even[static_cast<size_t> (j)] = static_cast<double> (in[2 * j]);
            halves.odd[static_cast<size_t> (j)] = static_cast<double> (in[2 * j + 1]);
        }

        const auto last = count + halfTaps - 1;
        halves.even[static_cast<size_t> (last)] = static_cast<double> (in[2 * last]);
    }

    // Outputs j = 0 .. count - 1 of a split stretch, one at a time.
    void decimateStretchPlain (const DecimationHalves& halves, float* dst, int from, int count) noexcept
    {
        const auto& weights = decimationTaps().weights;

        for (int j = from; j < count; ++j)
        {
            double sum = 0.0;

            for (int t = 0; t <= 2 * halfTaps; ++t)
            {
                const auto& half = (t & 1) == 0 ? halves.even : halves.odd;
                sum += half[static_cast<size_t> (j + t / 2)] * weights[static_cast<size_t> (t)];
            }

            dst[j] = static_cast<float> (sum);
        }
    }

#if defined(__SSE2__)
    // Outputs from `from` on, two side by side in the lanes of one register;
    // returns where they stopped.
    int decimateStretchPairs (const DecimationHalves& halves, float* dst, int from, int count) noexcept
    {
        const auto& weights = decimationTaps().weights;
        int j = from;

        for (; j + 2 <= count; j += 2)
        {
            auto sum = _mm_setzero_pd();

            for (int t = 0; t <= 2 * halfTaps; ++t)
            {
                const auto& half = (t & 1) == 0 ? halves.even : halves.odd;
                const auto values = _mm_loadu_pd (half.data() + j + t / 2);
                sum = _mm_add_pd (sum, _mm_mul_pd (values, _mm_set1_pd (weights[static_cast<size_t> (t)])));
            }

            const auto out = _mm_cvtpd_ps (sum);
            _mm_storel_pi (reinterpret_cast<__m64*> (dst + j), out);
        }

        return j;
    }
#endif

#if ZUNOR_TEXTURE_AVX2
    // Outputs from 0 on, four side by side; separate multiplies and adds, as
    // the pairs make them (no fused multiply-add). Returns where they stopped.
    // Three quads go through the taps side by side, so that their sums,
    // each a chain of additions, overlap.
    ZUNOR_TEXTURE_AVX2_KERNEL int decimateStretchQuads (const DecimationHalves& halves, float* dst, int count) noexcept
    {
        const auto& weights = decimationTaps().weights;
        int j = 0;

        for (; j + 12 <= count; j += 12)
        {
            auto first = _mm256_setzero_pd();
            auto second = _mm256_setzero_pd();
            auto third = _mm256_setzero_pd();

            for (int t = 0; t <= 2 * halfTaps; ++t)
            {
                const auto* half = ((t & 1) == 0 ? halves.even : halves.odd).data() + j + t / 2;
                const auto weight = _mm256_set1_pd (weights[static_cast<size_t> (t)]);
                first = _mm256_add_pd (first, _mm256_mul_pd (_mm256_loadu_pd (half), weight));
                second = _mm256_add_pd (second, _mm256_mul_pd (_mm256_loadu_pd (half + 4), weight));
                third = _mm256_add_pd (third, _mm256_mul_pd (_mm256_loadu_pd (half + 8), weight));
            }

            _mm_storeu_ps (dst + j, _mm256_cvtpd_ps (first));
            _mm_storeu_ps (dst + j + 4, _mm256_cvtpd_ps (second));
            _mm_storeu_ps (dst + j + 8, _mm256_cvtpd_ps (third));
        }

        for (; j + 4 <= count; j += 4)
        {
            auto sum = _mm256_setzero_pd();

            for (int t = 0; t <= 2 * halfTaps; ++t)
            {
                const auto& half = (t & 1) == 0 ? halves.even : halves.odd;
                const auto values = _mm256_loadu_pd (half.data() + j + t / 2);
                sum = _mm256_add_pd (sum, _mm256_mul_pd (values, _mm256_set1_pd (weights[static_cast<size_t> (t)])));
            }

            _mm_storeu_ps (dst + j, _mm256_cvtpd_ps (sum));
        }

        return j;
    }

    bool decimatesInQuads() noexcept
    {
        return processorHasAvx2();
    }
#endif

    void decimateInside (const float* src, float* dst, int first, int end)
    {
        DecimationHalves halves;

        for (int start = first; start < end; start += decimationStretch)
        {
            const auto count = std::min (decimationStretch, end - start);
            splitStretch (halves, src, start, count);
            auto* out = dst + start;
            int done = 0;

#if ZUNOR_TEXTURE_AVX2
            if (decimatesInQuads())
                done = decimateStretchQuads (halves, out, count);
#endif
#if defined(__SSE2__)
            done = decimateStretchPairs (halves, out, done, count);
#endif
            decimateStretchPlain (halves, out, done, count);
        }
    }

    juce::AudioBuffer<float> decimateLevel (const juce::AudioBuffer<float>& in, bool circular)
    {
        const auto m = in.getNumSamples();
        const auto outLength = m / 2;
        juce::AudioBuffer<float> out (2, outLength);

        // Outputs from insideFirst to insideEnd - 1 read taps 2i - 16 .. 2i + 16
        // that all lie inside the level.
        const auto insideFirst = std::min (halfTaps / 2, outLength);
        const auto insideEnd = std::max (insideFirst, std::min (outLength, (m - 1 - halfTaps) / 2 + 1));

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* src = in.getReadPointer (ch);
            auto* dst = out.getWritePointer (ch);

            for (int i = 0; i < insideFirst; ++i)
                dst[i] = decimatedSampleAtEdge (src, m, i, circular);

            decimateInside (src, dst, insideFirst, insideEnd);

            for (int i = insideEnd; i < outLength; ++i)
                dst[i] = decimatedSampleAtEdge (src, m, i, circular);
        }

        return out;
    }

    double channelRms (const float* data, int start, int end) noexcept
    {
        double sum = 0.0;

        for (int i = start; i < end; ++i)
            sum += static_cast<double> (data[i]) * data[i];

        return std::sqrt (sum / (end - start));
    }

    void fillEnergyTable (ShepardTexture& texture)
    {
        const auto& level = texture.levels.front();
        const auto n = static_cast<std::int64_t> (level.getNumSamples());
        const auto cleared = level.hasBeenCleared() || n == 0;
        constexpr auto segments = static_cast<std::int64_t> (textureEnergySegments);

        std::array<double, textureEnergySegments + 1> cumulative {};

        for (std::int64_t k = 0; k < segments; ++k)
        {
            double e = 0.0;

            if (! cleared)
            {
                const auto start = (k * n) / segments;
                const auto end = std::min (n, std::max (start + 1, ((k + 1) * n) / segments));
                e = std::max (channelRms (level.getReadPointer (0), static_cast<int> (start), static_cast<int> (end)),
                              channelRms (level.getReadPointer (1), static_cast<int> (start), static_cast<int> (end)));
            }

            cumulative[static_cast<size_t> (k + 1)] = cumulative[static_cast<size_t> (k)] + 1.0e-5 + e;
        }

        const auto total = cumulative.back();

        for (size_t k = 0; k < cumulative.size(); ++k)
            texture.energyTable[k] = static_cast<float> (cumulative[k] / total);

        texture.energyTable.back() = 1.0f;

        // Tiny steps next to 1 can round to the same float; keep the table
        // strictly increasing by stepping such entries down one ulp each.
        for (size_t k = cumulative.size() - 1; k-- > 1;)
            texture.energyTable[k] = std::min (texture.energyTable[k], std::nextafter (texture.energyTable[k + 1], 0.0f));
    }

    RenderSettings spectralRenderSettings (double sampleRate)
    {
        const CurvePoints flat { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };

        RenderSettings settings;
        settings.sampleRate = sampleRate;
        settings.duration = 8.0;
        settings.liveSourceVersion = 0;
        settings.pitch = 0.0f;
        settings.master = 0.0f;
        settings.curve = flat;

        for (auto& layer : settings.layers)
            layer.enabled = false;

        auto& layer = settings.layers.front();
        layer.enabled = true;
        layer.engine = 0;
        layer.gain = 0.0f;
        layer.spaceLinked = false;
        layer.space.amount = 0.0f;
        layer.widthLinked = false;
        layer.width.amount = 1.0f;
        layer.brightnessLinked = false;
        layer.brightness = 1.0f;
        layer.motionLinked = false;
        layer.motion = 0.0f;
        layer.brightnessCurve.linked = false;
        layer.brightnessCurve.curve = flat;
        return settings;
    }

    // The source rendered through a plain Spectral layer, as a second pyramid.
    // Empty when the render is cancelled or refused.
    std::vector<juce::AudioBuffer<float>> buildSpectralPyramid (const SourceAudio& source,
                                                                const std::atomic<bool>* cancel,
                                                                std::atomic<float>* progress)
    {
        auto result = renderSingleSource (&source, spectralRenderSettings (source.sampleRate), cancel,
                                          [progress] (float p) { storeProgress (progress, 0.15f + 0.7f * p); });

        if (result.cancelled || result.message.isNotEmpty())
            return {};

        return buildTexturePyramid (cancel, false, std::move (result.mix));
    }
} // namespace

std::vector<juce::AudioBuffer<float>> buildTexturePyramid (const std::atomic<bool>* cancel,
                                                           bool circular,
                                                           juce::AudioBuffer<float> buffer)
{
    auto level0 = asStereo (std::move (buffer));
    const auto peak = peakMagnitude (level0);

    if (peak > silencePeak)
        level0.applyGain (1.0f / peak);

    std::vector<juce::AudioBuffer<float>> levels;
    levels.reserve (textureMaxLevels);
    levels.push_back (std::move (level0));

    while (levels.back().getNumSamples() > shortestDecimatedLevel && static_cast<int> (levels.size()) < textureMaxLevels)
    {
        if (isCancelled (cancel))
            return {};

        levels.push_back (decimateLevel (levels.back(), circular));
    }

    return levels;
}

namespace
{
    // Long and fast enough for a texture, with a channel to read.
    bool hasTextureShape (const SourceAudio& source) noexcept
    {
        return source.buffer.getNumChannels() >= 1 && source.buffer.getNumSamples() >= minimumSourceSamples
            && source.sampleRate >= minimumSourceRate;
    }
} // namespace

bool canPrepareShepardTexture (const SourceAudio& source) noexcept
{
    if (! hasTextureShape (source) || source.buffer.hasBeenCleared())
        return false;

    const auto channels = source.buffer.getNumChannels();
    const auto length = source.buffer.getNumSamples();

    // The texture reads the first two channels, a mono source twice.
    for (int ch = 0; ch < std::min (channels, 2); ++ch)
    {
        const auto* data = source.buffer.getReadPointer (ch);

        for (int i = 0; i < length; ++i)
            if (std::isfinite (data[i]) && std::abs (data[i]) >= silencePeak)
                return true;
    }

    return false;
}

std::shared_ptr<const ShepardTexture> prepareShepardTexture (const SourceAudio& source,
                                                             const std::atomic<bool>* cancel,
                                                             std::atomic<float>* progress,
                                                             bool withSpectral,
                                                             bool ignoresLayerTrim,
                                                             bool circular,
                                                             std::shared_ptr<const SustainedTextureInputs> sustainedFrom)
{
    if (! hasTextureShape (source))
        return {};

    const auto channels = source.buffer.getNumChannels();
    const auto length = source.buffer.getNumSamples();
    auto texture = std::make_shared<ShepardTexture>();
    texture->id = static_cast<std::uint64_t> (nextSourceId());
    texture->sampleRate = source.sampleRate;
    texture->ignoresLayerTrim = ignoresLayerTrim;
    texture->circular = circular;
    texture->sustainedFrom = std::move (sustainedFrom);

    juce::AudioBuffer<float> copy (2, length);

    if (source.buffer.hasBeenCleared())
    {
        copy.clear();
    }
    else
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* src = source.buffer.getReadPointer (std::min (ch, channels - 1));
            auto* dst = copy.getWritePointer (ch);

            // A non-finite sample would spread through the filters and every grain.
            for (int i = 0; i < length; ++i)
                dst[i] = std::isfinite (src[i]) ? src[i] : 0.0f;
        }
    }

    if (peakMagnitude (copy) < silencePeak)
        return {};

    texture->levels = buildTexturePyramid (cancel, circular, std::move (copy));

    if (texture->levels.empty())
        return {};

    fillEnergyTable (*texture);

    if (withSpectral)
    {
        if (circular)
            texture->spectralLevels = texture->levels;
        else
            texture->spectralLevels = buildSpectralPyramid (source, cancel, progress);

        if (texture->spectralLevels.empty())
            return {};
    }

    storeProgress (progress, 1.0f);
    return texture;
}

TextureLevelView viewTextureLevel (const ShepardTexture& texture,
                                   TexturePyramid pyramid,
                                   int level,
                                   double regionStart,
                                   double regionEnd) noexcept
{
    TextureLevelView view;
    const auto& levels = pyramid == TexturePyramid::spectral ? texture.spectralLevels : texture.levels;

    if (level < 0 || level >= static_cast<int> (levels.size()))
        return view;

    const auto& buffer = levels[static_cast<size_t> (level)];
    const auto length = buffer.getNumSamples();

    if (length < 4 || buffer.getNumChannels() < 2)
        return view;

    view.channels = { buffer.getReadPointer (0), buffer.getReadPointer (1) };
    view.length = length;
    view.circular = texture.circular;
    view.size = static_cast<double> (length);
    view.lastIndex = view.size - 1.0;

    const auto lastIndex = view.lastIndex;
    const auto b = lastIndex * (std::isfinite (regionStart) ? regionStart : 0.0);
    auto d = lastIndex * (std::isfinite (regionEnd) ? regionEnd : 1.0) - b;
    d = std::max (d, 2.0);
    // 2^-level built directly: the same exact scaling as ldexp, without the library call.
    const auto levelScale = level <= 1000 ? std::bit_cast<double> (static_cast<std::uint64_t> (1023 - level) << 52)
                                          : std::ldexp (1.0, -level);
    const auto f = std::min (0.005 * texture.sampleRate * levelScale, 0.1 * d);

    view.regionBase = b;
    view.regionLength = d;
    view.seamLength = f;
    view.seamStart = d - f;
    // Far enough below d that c / d cannot round up to 1 (NaN gives 0: no shortcut).
    view.inLoopLimit = std::isfinite (d) ? 0.999 * d : 0.0;
    view.seamFrom = f > 0.0 ? view.seamStart : std::numeric_limits<double>::infinity();
    view.lastPairIndex = view.size - 2.0;
    return view;
}

float readTextureLevel (const ShepardTexture& texture,
                        TexturePyramid pyramid,
                        int level,
                        int channel,
                        double position,
                        double regionStart,
                        double regionEnd) noexcept
{
    const auto view = viewTextureLevel (texture, pyramid, level, regionStart, regionEnd);

    if (view.length == 0)
        return 0.0f;

    return sampleTextureChannel (view.channels[static_cast<size_t> (std::clamp (channel, 0, 1))],
                                 locateTextureRead (view, position));
}

#if defined(__SSE2__)
__m128 readSlowFrameLanes (const TextureLevelView& view, const std::array<double, 2>& position, int ahead,
                           __m128 frames, int slow) noexcept
{
    alignas (16) TextureFramePair lanes;
    _mm_store_ps (lanes.data(), frames);

    for (size_t g = 0; g < 2; ++g)
        if ((slow >> g) & 1)
            std::tie (lanes[2 * g], lanes[2 * g + 1]) = readTextureFrame (view, position[g], ahead);

    return _mm_load_ps (lanes.data());
}
#endif

double drawTexturePosition (const ShepardTexture* texture, double u, double regionStart, double regionEnd) noexcept
{
    if (texture == nullptr)
        return 0.5;

    const auto& table = texture->energyTable;
    const auto target = static_cast<float> (u);
    const auto found = std::lower_bound (table.begin(), table.end(), target);
    const auto index = static_cast<double> (std::distance (table.begin(), found));
    const auto q = std::clamp (index / textureEnergySegments, 0.0, 1.0);
    return regionStart + (regionEnd - regionStart) * q;
}
} // namespace zunor
