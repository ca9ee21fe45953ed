#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/ShepardVoiceShared.h"
#include "engine/vedazar/VoiceKernels.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The voice's frames: one sample's glides, places, gains and sources, and a
// run of them (the additive frames a run puts off are summed in
// ShepardVoiceDeferred.cpp, a settled run's pitches worked out ahead in
// ShepardVoicePitches.cpp, its plainest frames played in
// ShepardVoiceSettled.cpp).
namespace zunor
{
namespace
{
    using voice::circleOctaves;
    using voice::ComponentDoubles;
    using voice::fraction;
    using voice::roundUpToFour;
    using voice::wrapCircle;
    using voice::wrapPhase;
    using voiceTone::finiteOr;
    using voiceTone::firstToneFloat;
    using voiceTone::harmonicAmplitudes;
    using voiceTone::keptStep;
    using voiceTone::toneFloats;

    using voiceFrame::silentEnvelope;
    using voiceFrame::voiceGain;
    constexpr float largestPhase = 0.99999994f;
    constexpr double standingStill = 1.0e-12;

    void glideToneFloats (ShepardSettings& tone, const ShepardSettings& target, float c) noexcept
    {
        std::array<float, toneFloats.size()> now;
        std::array<float, toneFloats.size()> goal;
        std::memcpy (now.data(), reinterpret_cast<const char*> (&tone) + firstToneFloat, sizeof (now));
        std::memcpy (goal.data(), reinterpret_cast<const char*> (&target) + firstToneFloat, sizeof (goal));

        for (size_t i = 0; i < now.size(); ++i)
            now[i] += (goal[i] - now[i]) * c;

        std::memcpy (reinterpret_cast<char*> (&tone) + firstToneFloat, now.data(), sizeof (now));
    }
} // namespace

// One frame of a run. Past the run's first frame only hand-made textures
// need their level views checked again: the others' views were made for
// this run's texture and region.
std::pair<float, float> ShepardVoice::renderFrame (const RunSetup& shared,
                                                         float cyclePosition,
                                                         float pitchGoal,
                                                         double forcedAt,
                                                         bool withinRun,
                                                         bool withViews,
                                                         std::array<float, 2>* out,
                                                         const PitchesAhead* ahead,
                                                         std::size_t aheadAt) noexcept
{
    const auto fs = sampleRate;
    const auto c = smoothingCoefficient;
    auto& tone = toneSmoothed;
    const auto* texture = shared.texture;
    const auto spectral = shared.spectral;
    const auto wide = shared.wide;
    const auto targetTimbre = shared.targetTimbre;

    // A glide that changed nothing would change nothing again, so a settled
    // tone skips them until its target moves.
    if (! toneSettled)
    {
        const auto toneBefore = tone;
        const auto amplitudeBefore = harmonicAmplitude;
        const auto weightBefore = harmonicWeight;

        glideToneFloats (tone, toneTarget, c);

        if (targetTimbre < 6)
        {
            const auto amplitudeTarget = harmonicAmplitudes (targetTimbre, tone.harmonics);

            for (size_t i = 0; i < amplitudeTarget.size(); ++i)
            {
                harmonicAmplitude[i] += (amplitudeTarget[i] - harmonicAmplitude[i]) * c;
                harmonicWeight[i] += (harmonicWeightTarget[i] - harmonicWeight[i]) * c;
            }
        }

        const auto same = [] (const auto& a, const auto& b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };
        toneSettled = std::memcmp (reinterpret_cast<const char*> (&tone) + firstToneFloat,
                                   reinterpret_cast<const char*> (&toneBefore) + firstToneFloat,
                                   toneFloats.size() * sizeof (float)) == 0
                      && same (harmonicAmplitude, amplitudeBefore) && same (harmonicWeight, weightBefore);
    }

    if (tone.centre != centreCache)
    {
        centreCache = tone.centre;
        centreOctave = std::log2 (static_cast<double> (tone.centre) * 0.5);
    }

    const auto halfWidth = static_cast<double> (tone.range) * 0.5;

    const auto noTexture = texture == nullptr;
    const auto partialTimbre = targetTimbre >= 6;
    const auto additive = noTexture && ! partialTimbre;

    // The sounding harmonics every additive component of this sample shares
    // follow the glides alone, so they are known before anything else of
    // the frame.
    if (additive)
    {
        const auto useTimbreZero = targetTimbre == 0 && tone.timbre == 0;

        if (! (toneSettled && keptHarmonicsValid && keptTimbreZero == useTimbreZero))
        {
            // The frames put off so far sum with the harmonics they were made with.
            if (deferred.frames > 0)
                finishDeferredFrames (wide, false);

            const auto timbreZero = harmonicAmplitudes (0, tone.harmonics);
            auto& set = keptHarmonics;
            set.count = 0;

            for (std::size_t i = 0; i < set.number.size(); ++i)
            {
                const auto a = useTimbreZero ? timbreZero[i] : harmonicAmplitude[i];

                if (std::abs (a) <= 1.0e-5f)
                    continue;

                set.number[set.count] = static_cast<double> (i + 1);
                set.amplitude[set.count] = a;
                set.weight[set.count] = harmonicWeight[i];
                ++set.count;
            }

            // Made from values that will not move until the tone does.
            keptHarmonicsValid = toneSettled;
            keptTimbreZero = useTimbreZero;
        }
    }

    // Harmonics that hold for the rest of the run put off the frame's sums,
    // to be worked out with those of the frames after it; the frame's gains
    // and sounding components then go straight to where they are kept.
    const auto putOff = additive && ! shared.tableHarmonics && out != nullptr && keptHarmonicsValid;
    const auto slot = deferred.frames;

    // The layer curves at this frame's cycle position, and the pitch's glide.
    float jitter = 0.55f;

    if (ahead != nullptr)
    {
        jitter = ahead->jitter[aheadAt];
        pitchSmoothed = ahead->pitch[aheadAt];
    }
    else
    {
        float layerPitch = 0.0f;

        if (shared.pitchCurve != nullptr)
        {
            const auto v = pitchCurveCursor.evaluate (*shared.pitchCurve, cyclePosition);
            layerPitch = finiteOr (shared.pitchBase + v * shared.rise, 0.0f);
        }

        if (shared.densityCurve != nullptr)
        {
            const auto d = densityCurveCursor.evaluate (*shared.densityCurve, cyclePosition);
            jitter = finiteOr ((0.85f * d + 0.15f) * shared.density, 0.55f);
        }

        pitchSmoothed += (layerPitch + pitchGoal - pitchSmoothed) * c;

        if (! std::isfinite (pitchSmoothed))
            pitchSmoothed = 0.0f;
    }

    const auto grainStep = shared.grainStep;
    const auto mix = shared.mix;
    const auto regionStart = shared.regionStart;
    const auto regionEnd = shared.regionEnd;

    // Without a texture the views stay as the run's set-up left them.
    if (withinRun && shared.viewsEachFrame && texture != nullptr)
        resetLevelViews (shared);

    const auto previousPosition = position;
    const auto forced = forcedAt >= 0.0 && std::isfinite (forcedAt);

    if (forced)
        position = wrapCircle (forcedAt);

    // All components share the fractional octave, so one exp2 serves them all.
    const auto positionFraction = ahead != nullptr ? ahead->fraction[aheadAt] : fraction (position);

    liveCentre = tone.centre;
    liveRange = tone.range;
    livePitch = pitchSmoothed;
    liveHasTexture = texture != nullptr;
    livePhase = std::min (static_cast<float> (positionFraction), largestPhase);

    if (! forced)
    {
        liveDirection = tone.direction;
        liveSecondsPerOctave = tone.speed;
    }
    else
    {
        // IEEE remainder: a wrap from 15.9 to 0.1 is a rise of 0.2, not a fall of 15.8.
        const auto rate = hasPreviousPosition ? std::remainder (position - previousPosition, circleOctaves) * fs : 0.0;
        liveDirection = rate > standingStill ? 1.0f : (rate < -standingStill ? -1.0f : 0.0f);
        liveSecondsPerOctave = std::abs (rate) <= standingStill ? 0.0f : static_cast<float> (1.0 / std::abs (rate));
    }

    const auto hadPreviousPosition = hasPreviousPosition;
    hasPreviousPosition = true;

    const auto reverse = shared.reverse;
    const auto baseFrequency = ahead != nullptr ? ahead->baseFrequency[aheadAt]
                                                : 2.0 * std::exp2 (static_cast<double> (pitchSmoothed) / 12.0 + positionFraction);

    // Each component's frequency is the base times a power of two, so its
    // phase step is the base step scaled the same way, exactly.
    const auto baseStep = ahead != nullptr ? ahead->baseStep[aheadAt] : baseFrequency / fs;

    // The window, pan and twinkle of every component are worked out in passes
    // over all components at once, with no calls in between, before the
    // sources of the sounding ones.
    constexpr auto count = static_cast<std::size_t> (shepardComponentCount);
    ComponentDoubles circlePosition; // each component's place on the circle
    ComponentDoubles offset;         // from the window centre, in octaves
    ComponentDoubles ratio;          // the offset over the window's half width
    const auto onCircle = position >= 0.0 && position < circleOctaves;

    const auto insideMask = voiceFrame::placeComponents (circlePosition, offset, ratio, position, centreOctave, halfWidth,
                                                          onCircle, wide);

    // The components inside the window, in rising order, and the four sine
    // phases of each, in four runs of `inside` values: the window (a raised
    // cosine over log frequency; halving o first or the ratio after is the
    // same exact scaling), the motion pan, the place pan and the twinkle.
    // Only the per-sample gains read them as a list.
    const auto insideBits = halfWidth <= 0.0 ? 0u : insideMask;
    const auto perSampleGains = shared.perSampleGains;
    std::array<int, count> insideComponent;
    std::size_t runs = 0;

    if (perSampleGains)
        for (auto mask = insideBits; mask != 0; mask &= mask - 1)
            insideComponent[runs++] = std::countr_zero (mask);

    // Pan gains, windows and twinkles of the components inside the window,
    // by component.
    std::array<float, count> leftHere;
    std::array<float, count> rightHere;
    std::array<float, count> windowHere;
    std::array<float, count> twinkleHere;
    auto& leftOf = putOff ? deferred.left[slot] : leftHere;
    auto& rightOf = putOff ? deferred.right[slot] : rightHere;
    auto& windowOf = putOff ? deferred.window[slot] : windowHere;
    auto& twinkleOf = putOff ? deferred.twinkle[slot] : twinkleHere;
    const auto partialPlaces = partialTimbre && noTexture;

    auto rampedLoudness = 0.0f;

    if (! perSampleGains)
    {
        const GainPlace now { position, motionPhase, centreOctave, halfWidth, tone.spread, tone.motion, partialPlaces };
        const auto travelPerSample = forced ? (hadPreviousPosition ? std::remainder (position - previousPosition, circleOctaves) : 0.0)
                                            : keptStep (travelStep, tone.direction, tone.speed, [&] {
                                                  return tone.direction / (tone.speed * fs);
                                              });
        // The ramped pan gains carry the twinkle already.
        rampGains (windowOf, leftOf, rightOf, rampedLoudness, insideBits, circlePosition, ratio, now, travelPerSample, forced,
                   wide);
    }
    else
    {
        // By their place among those inside the window, then by component.
        std::array<float, count> leftGain;
        std::array<float, count> rightGain;
        std::array<float, count> insideEnvelope;
        std::array<float, count> twinkle;
        std::array<double, 4 * count> sinePhase;
        std::array<float, 4 * count> sine;

        // The pan pass reads up to three values past the runs.
        std::fill (sine.begin() + static_cast<std::ptrdiff_t> (4 * runs),
                   sine.begin() + static_cast<std::ptrdiff_t> (std::min (4 * runs + 4, sine.size())), 0.0f);
        const auto placeScale = partialPlaces ? 0.35 : 0.19;
        const auto& placeOf = partialPlaces ? offset : circlePosition;

        for (std::size_t n = 0; n < runs; ++n)
        {
            const auto k = static_cast<size_t> (insideComponent[n]);
            const auto x = circlePosition[k];
            sinePhase[n] = 0.5 * ratio[k] + 0.25;
            sinePhase[runs + n] = 0.11 * x + motionPhase;
            sinePhase[2 * runs + n] = placeScale * placeOf[k];
            sinePhase[3 * runs + n] = 0.27 * x + motionPhase;
        }

        // Four runs make whole groups of four.
        voice::tableSines (sine.data(), sinePhase.data(), 4 * runs, sineTable, wide);

        const auto* windowSine = sine.data();
        const auto* motionSine = windowSine + runs;
        const auto* placeSine = motionSine + runs;
        const auto* twinkleSine = placeSine + runs;

        // Pan gains, windows and twinkles of the components inside the window,
        // four at a time.
        const auto spread = tone.spread;
        const auto motion = tone.motion;
        const auto twinkleDepth = 0.12f * motion;

    #if defined(__SSE2__)
        {
            const auto lowest = _mm_set1_ps (-1.0f);
            const auto one = _mm_set1_ps (1.0f);
            const auto half = _mm_set1_ps (0.5f);
            const auto motionOf = _mm_set1_ps (motion);
            const auto spreadOf = _mm_set1_ps (spread);
            const auto depth = _mm_set1_ps (twinkleDepth);

            // A last group short of four reads on into the next run (or the zeros
            // after the last); what it makes there is never used.
            for (std::size_t n = 0; n < runs; n += 4)
            {
                const auto moving = _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (motionSine + n), motionOf), _mm_set1_ps (0.25f));
                const auto placed = _mm_mul_ps (_mm_loadu_ps (placeSine + n), _mm_set1_ps (0.75f));
                const auto unclamped = _mm_mul_ps (_mm_add_ps (moving, placed), spreadOf);

                // max (lowest, x) then min (one, x) keep a NaN, as std::clamp does.
                const auto pan = _mm_min_ps (one, _mm_max_ps (lowest, unclamped));
                _mm_storeu_ps (leftGain.data() + n, _mm_sqrt_ps (_mm_sub_ps (one, pan)));
                _mm_storeu_ps (rightGain.data() + n, _mm_sqrt_ps (_mm_add_ps (one, pan)));
                const auto window = _mm_add_ps (half, _mm_mul_ps (half, _mm_loadu_ps (windowSine + n)));
                _mm_storeu_ps (insideEnvelope.data() + n, window);
                _mm_storeu_ps (twinkle.data() + n, _mm_add_ps (one, _mm_mul_ps (depth, _mm_loadu_ps (twinkleSine + n))));
            }
        }
    #else
        for (std::size_t n = 0; n < runs; ++n)
        {
            const auto pan = std::clamp ((motionSine[n] * motion * 0.25f + placeSine[n] * 0.75f) * spread, -1.0f, 1.0f);
            leftGain[n] = std::sqrt (1.0f - pan);
            rightGain[n] = std::sqrt (1.0f + pan);
            insideEnvelope[n] = 0.5f + 0.5f * windowSine[n];
            twinkle[n] = 1.0f + twinkleDepth * twinkleSine[n];
        }
    #endif

        for (std::size_t n = 0; n < runs; ++n)
        {
            const auto k = static_cast<size_t> (insideComponent[n]);
            leftOf[k] = leftGain[n];
            rightOf[k] = rightGain[n];
            windowOf[k] = insideEnvelope[n];
            twinkleOf[k] = twinkle[n];
        }
    }

    // Untextured components all move on; their frequencies and phase steps
    // come from one pass over the components. The additive sources read the
    // phases from before the step.
    ComponentDoubles frequency;
    ComponentDoubles phaseBefore;

    if (noTexture)
    {
        voiceFrame::advanceComponents (frequency, componentPhase, additive ? phaseBefore.data() : nullptr, circlePosition,
                                       positionFraction, baseFrequency, baseStep, onCircle, wide);
    }
    else
    {
        frequency.fill (0.0);
    }

    // Components inside the window that are too faint, and all outside it,
    // produce exact zeros whatever their pan. The gain depends only on the
    // energy of the windows, so it is known before any source is rendered.
    std::array<int, count> soundingComponent;
    int soundingCount = 0;
    std::uint32_t soundingMask = 0;

    // The ramps leave every component's window set, so one comparison of
    // them all finds those above the floor (a NaN is not).
#if defined(__SSE2__)
    if (! perSampleGains)
    {
        soundingMask = voiceFrame::aboveSilence (windowOf) & insideBits;

        for (auto mask = soundingMask; mask != 0; mask &= mask - 1)
            soundingComponent[static_cast<size_t> (soundingCount++)] = std::countr_zero (mask);
    }
    else
#endif
    {
        for (auto mask = insideBits; mask != 0; mask &= mask - 1)
        {
            const auto k = std::countr_zero (mask);

            if (windowOf[static_cast<size_t> (k)] > silentEnvelope)
            {
                soundingComponent[static_cast<size_t> (soundingCount++)] = k;
                soundingMask |= 1u << k;
            }
        }
    }

    // Only the gains worked out every sample read the energy.
    double energy = 0.0;

    if (perSampleGains)
    {
        for (std::size_t n = 0; n < runs; ++n)
        {
            const auto env = windowOf[static_cast<size_t> (insideComponent[n])];

            // Faint textured components count for nothing: they do not play.
            if (noTexture || env > silentEnvelope)
                energy += static_cast<double> (env) * env;
        }
    }

    fade = std::clamp (fade + (releasing ? fadeOutStep : fadeInStep), 0.0f, 1.0f);

    // Loudness stays even however many components the window holds. Along
    // the control-rate ramps the scale ramps with the windows (the faint
    // textured components' share of it, below 1e-12, is left in).
    const auto gain = perSampleGains ? fade * voiceGain / static_cast<float> (std::sqrt (std::max (energy, 1.0)))
                                     : fade * voiceGain * rampedLoudness;

    // Only the views of a run's last frame are read.
    if (withViews)
    {
        std::array<float, count> envelope {};

        for (auto mask = insideBits; mask != 0; mask &= mask - 1)
        {
            const auto k = static_cast<size_t> (std::countr_zero (mask));
            envelope[k] = windowOf[k];
        }

        voice::writeViews (components, offset, frequency, envelope);
    }

    // The sources of the sounding components, in their order; the additive
    // ones are the same on both sides and keep the left alone.
    std::array<float, count> sourceLeft;
    std::array<float, count> sourceRight;
    const auto* rightSource = additive ? sourceLeft.data() : sourceRight.data();

    if (additive)
    {
        auto& active = keptHarmonics;

        // Harmonics fade out over the band from 0.40 to 0.46 of the rate.
        const auto limitTop = 0.46 * fs;
        const auto limitSpan = 0.06 * fs;

        if (putOff)
        {
            deferFrame (soundingMask, phaseBefore, frequency, perSampleGains, gain, *out);
        }
        else if (! shared.tableHarmonics)
        {
            // The sounding components side by side, padded to whole groups
            // with copies of the last.
            ComponentDoubles soundingPhase;
            ComponentDoubles soundingFrequency;
            const auto lanes = voice::harmonicSumLanes;
            const auto padded = (static_cast<size_t> (soundingCount) + lanes - 1) / lanes * lanes;
            static_assert (count % voice::harmonicSumLanes == 0);

            for (int s = 0; s < soundingCount; ++s)
            {
                const auto k = static_cast<size_t> (soundingComponent[static_cast<size_t> (s)]);
                soundingPhase[static_cast<size_t> (s)] = phaseBefore[k];
                soundingFrequency[static_cast<size_t> (s)] = frequency[k];
            }

            for (auto s = static_cast<size_t> (soundingCount); s < padded; ++s)
            {
                soundingPhase[s] = soundingPhase[s - 1];
                soundingFrequency[s] = soundingFrequency[s - 1];
            }

            voice::harmonicSums (sourceLeft.data(), soundingPhase.data(), soundingFrequency.data(), padded, active, limitTop,
                                 limitSpan, wide);
        }
        else
        {
            // Zeros past the last: the batches of four read them and leave them out.
            for (auto m = active.count; m < roundUpToFour (static_cast<int> (active.count)); ++m)
            {
                active.number[m] = 0.0;
                active.amplitude[m] = active.weight[m] = 0.0f;
            }

            const auto& activeHarmonic = active.number;
            const auto& activeAmplitude = active.amplitude;
            const auto& activeWeight = active.weight;
            const auto activeCount = active.count;

            // The harmonic sines of all sounding components in one batch, each
            // component's run padded to whole groups of four.
            const auto stride = roundUpToFour (static_cast<int> (activeCount));
            std::array<double, count * shepardHarmonicCount> harmonicPhase;
            std::array<float, count * shepardHarmonicCount> harmonicSine;

            for (int s = 0; s < soundingCount; ++s)
            {
                const auto phase = phaseBefore[static_cast<size_t> (soundingComponent[static_cast<size_t> (s)])];
                auto* run = harmonicPhase.data() + static_cast<std::size_t> (s) * stride;

                for (std::size_t m = 0; m < stride; ++m)
                    run[m] = activeHarmonic[m] * phase;
            }

            voice::tableSines (harmonicSine.data(), harmonicPhase.data(), static_cast<std::size_t> (soundingCount) * stride,
                           sineTable, wide);

            for (int s = 0; s < soundingCount; ++s)
            {
                const auto f = frequency[static_cast<size_t> (soundingComponent[static_cast<size_t> (s)])];
                const auto* run = harmonicSine.data() + static_cast<std::size_t> (s) * stride;

                // Each harmonic's sine x amplitude x weight x band limit. The
                // harmonics rise, so those wholly below the band (limit 1, which
                // multiplies exactly) come first; only the rest take the limit.
                alignas (16) std::array<float, shepardHarmonicCount> term;

                for (std::size_t m = 0; m < stride; m += 4)
                {
    #if defined(__SSE2__)
                    const auto amplitude = _mm_mul_ps (_mm_loadu_ps (run + m), _mm_loadu_ps (activeAmplitude.data() + m));
                    _mm_store_ps (term.data() + m, _mm_mul_ps (amplitude, _mm_loadu_ps (activeWeight.data() + m)));
    #else
                    for (std::size_t j = m; j < m + 4; ++j)
                        term[j] = run[j] * activeAmplitude[j] * activeWeight[j];
    #endif
                }

                for (auto m = activeCount; m-- > 0;)
                {
                    // The clamp of the division, without dividing where the result is plainly 0 or 1.
                    const auto top = limitTop - activeHarmonic[m] * f;

                    if (top >= limitSpan)
                        break;

                    const auto limit = top <= 0.0 ? 0.0 : std::clamp (top / limitSpan, 0.0, 1.0);
                    term[m] *= static_cast<float> (limit);
                }

                float sL = 0.0f;

                for (std::size_t m = 0; m < activeCount; ++m)
                    sL += term[m];

                sourceLeft[static_cast<size_t> (s)] = sL;
            }
        }
    }
    else if (noTexture)
    {
        for (int s = 0; s < soundingCount; ++s)
        {
            const auto k = soundingComponent[static_cast<size_t> (s)];
            const auto [sL, sR] = renderPartialSample (partialBank[static_cast<size_t> (k)], k, targetTimbre,
                                                       frequency[static_cast<size_t> (k)], fs, tone.harmonics,
                                                       tone.harmonicTilt, tone.oddEven, tone.motion, sineTable,
                                                       partialTables);
            sourceLeft[static_cast<size_t> (s)] = sL;
            sourceRight[static_cast<size_t> (s)] = sR;
        }
    }
    else
    {
        for (auto silent = ~soundingMask & ((1u << shepardComponentCount) - 1u); silent != 0; silent &= silent - 1)
            grainActive[static_cast<size_t> (std::countr_zero (silent))] = false;

        for (int s = 0; s < soundingCount; ++s)
        {
            const auto ki = static_cast<size_t> (soundingComponent[static_cast<size_t> (s)]);

            // A textured component has no frequency: its phase stands (as wrapPhase leaves it).
            componentPhase[ki] = wrapPhase (componentPhase[ki] + 0.0);
        }

        renderGrains (soundingComponent, soundingCount, offset, *texture, spectral, reverse, grainStep, jitter, mix,
                      regionStart, regionEnd, wide, sourceLeft, sourceRight);
    }

    // Each sounding output is pan x source x window x twinkle (the ramped
    // pan gains carry theirs); the views carry it times the gain, the output
    // the sum of them times the gain. One by one, as the sources were
    // stored. The sums stay in locals: the stores to the views could
    // otherwise be the output's.
    auto sumLeft = 0.0f;
    auto sumRight = 0.0f;

    const auto place = [&] (auto twinkled, auto viewed) noexcept
    {
        for (int s = 0; s < soundingCount; ++s)
        {
            const auto n = static_cast<size_t> (s);
            const auto k = static_cast<size_t> (soundingComponent[n]);
            auto placedLeft = leftOf[k] * sourceLeft[n] * windowOf[k];
            auto placedRight = rightOf[k] * rightSource[n] * windowOf[k];

            if constexpr (decltype (twinkled)::value)
            {
                placedLeft *= twinkleOf[k];
                placedRight *= twinkleOf[k];
            }

            if constexpr (decltype (viewed)::value)
            {
                auto& view = components[k];
                view.left = placedLeft * gain;
                view.right = placedRight * gain;
            }

            sumLeft += placedLeft;
            sumRight += placedRight;
        }
    };

    if (putOff)
        ;
    else if (perSampleGains)
        withViews ? place (std::true_type {}, std::true_type {}) : place (std::true_type {}, std::false_type {});
    else
        withViews ? place (std::false_type {}, std::true_type {}) : place (std::false_type {}, std::false_type {});

    const std::pair<float, float> output { sumLeft * gain, sumRight * gain };

    if (out != nullptr && ! putOff)
        *out = { output.first, output.second };

    if (additive && targetTimbre != 0)
        tone.timbre = targetTimbre;

    if (! forced)
        position = wrapCircle (position + keptStep (travelStep, tone.direction, tone.speed, [&] {
                                   return tone.direction / (tone.speed * fs);
                               }));

    motionPhase = wrapPhase (motionPhase + keptStep (motionStep, tone.motionPeriod, 0.0f, [&] {
                                 return 1.0 / (tone.motionPeriod * fs);
                             }));
    timeSeconds += inverseRate;

    return output;
}

std::pair<float, float>& ShepardVoice::renderSample (std::pair<float, float>& output,
                                                     const ShepardTexture* texture,
                                                     const LayerSettings* layer,
                                                     const RenderSettings* sound,
                                                     float cyclePosition,
                                                     bool spectral) noexcept
{
    const auto run = setUpRun (texture, layer, sound, spectral);
    const auto [left, right] = renderFrame (run, cyclePosition, pitchTarget, forcedPosition, false, true, nullptr);
    output = { left, right };
    return output;
}

void ShepardVoice::renderRun (std::array<float, 2>* outputs,
                              int frames,
                              const ShepardTexture* texture,
                              const LayerSettings* layer,
                              const RenderSettings* sound,
                              const float* cyclePositions,
                              const float* pitchTargets,
                              const double* forcedPositions,
                              bool spectral) noexcept
{
    if (frames <= 0)
        return;

    const auto run = setUpRun (texture, layer, sound, spectral);
    const auto count = static_cast<std::size_t> (frames);
    PitchesAhead ahead;

    for (std::size_t k = 0; k < count;)
    {
        // A gliding tone moves what the pitches follow from frame to frame;
        // once it has settled they are worked out a stretch at a time.
        const auto stretch = toneSettled ? std::min (count - k, pitchesAheadLimit) : std::size_t { 0 };

        if (stretch > 0)
            workOutPitches (run, cyclePositions + k, pitchTargets + k, forcedPositions + k, stretch, ahead);

        const auto first = k;
        const auto end = k + std::max (stretch, std::size_t { 1 });

        while (k < end)
        {
            // The plainest settled frames take the short way while they can.
            if (stretch > 0 && k + 1 < count && settledFramesFit (run))
            {
                k += renderSettledFrames (run, forcedPositions + k, outputs + k, std::min (end, count - 1) - k, ahead,
                                          k - first);

                if (k == end)
                    break;
            }

            renderFrame (run, cyclePositions[k], pitchTargets[k], forcedPositions[k], k > 0, k + 1 == count, outputs + k,
                         stretch > 0 ? &ahead : nullptr, k - first);

            // The views stand as the run's last frame leaves them.
            if (deferred.frames == deferredFrameLimit)
                finishDeferredFrames (run.wide, k + 1 == count);

            ++k;
        }
    }

    if (deferred.frames > 0)
        finishDeferredFrames (run.wide, deferred.output[deferred.frames - 1] == outputs + (count - 1));

    pitchTarget = pitchTargets[count - 1];
    forcedPosition = forcedPositions[count - 1];
}
} // namespace zunor
