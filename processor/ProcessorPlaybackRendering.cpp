/*
 * Produces the output samples of a block and the meters that describe it. A span is cut into short
 * pieces; for each piece the layers of the current and the fading render, or the Shepard scene,
 * are computed ahead, and a frame loop then applies gain matching, fades, crossfade, limiter and
 * click removal. The two renders use separate chains, currentChain and its opposite, because
 * voices, readers and effects carry state from piece to piece. Play positions count samples of the
 * render, not of the device. Once the block is done, meters and telemetry are published through
 * atomics.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/LayerUtilities.h"
#include "engine/layer/LayerChain.h"
#include "engine/output/EffectTail.h"
#include "processor/PlaybackRamps.h"
#include "processor/PreviewRenders.h"
#include "processor/ProcessorPlaybackStages.h"
#include "processor/SceneMorphStages.h"
#include "settings/MacroRoutes.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float liveCeiling = 0.93f;
constexpr float bufferedCeiling = 0.98f;
constexpr double slewSeconds = 0.005;
constexpr double limiterReleaseSeconds = 0.06;
constexpr double tailFadeSeconds = 0.003;
constexpr double cutFadeSeconds = 0.001;
constexpr int oneShotMode = 1;
constexpr int telemetryRate = 30;

float decibels (float level) noexcept
{
    // Levels of zero or below, and NaN, fail the test and read as the -100 dB floor. A level of
    // 0.5 gives about -6 dB.
    return level > 0.0f ? std::max (20.0f * std::log10 (level), -100.0f) : -100.0f;
}

bool isLiveKind (const zunor::RenderResult& render) noexcept
{
    // Material version 1 means the layers are generated by the chain's voices; with another
    // version they are read from stored layer audio.
    return render.preparedLayers != nullptr && render.preparedLayers->materialVersion == 1;
}

// The transposition of a chain's pitch ratio; a ratio that is not a positive
// number plays untransposed.
float semitonesOf (float ratio) noexcept
{
    // Undoes the exp2 of the MIDI side: a ratio of 2 gives 12 semitones, 0.5 gives -12.
    return ratio > 0.0f && std::isfinite (ratio) ? 12.0f * std::log2 (ratio) : 0.0f;
}
} // namespace

//==============================================================================
void ZunorAudioProcessor::renderPlaybackSpan (juce::AudioBuffer<float>& out, int from, int to) noexcept
{
    // A pending declick keeps the span running with nothing playing, or the fade would break off
    // halfway.
    if (playRender == nullptr && declickRemaining <= 0 && shepardPlaying.load() == 0)
        return;

    const auto rate = deviceRate;
    // Gain step per frame for a 5 ms glide: 1/240 at 48000 Hz. The inner floor keeps the step from
    // exceeding 1.
    const auto slew = static_cast<float> (1.0 / std::max (rate * slewSeconds, 1.0));
    const auto limiterRelease = static_cast<float> (rate * limiterReleaseSeconds);
    const auto declickSpan = static_cast<float> (declickLength);
    const auto channelCount = out.getNumChannels();
    auto* const* channels = out.getArrayOfWritePointers();
    auto& currentPiece = stages->currentPiece;
    auto& fadingPiece = stages->fadingPiece;

    // The render fading out plays its own sound, routed once for the span.
    auto& fadingSettings = audioThreadSettings[4];

    if (fadingRender != nullptr)
    {
        fadingSettings = fadingRender->settings;
        zunor::applyPerformanceRoutes (fadingSettings);
    }

    for (int pieceStart = from; pieceStart < to; pieceStart += LayerPiece::pieceFrames)
    {
        // The last piece may be shorter than the others; the piece buffers are sized for
        // pieceFrames and must not be run past.
        const auto frames = std::min (to - pieceStart, LayerPiece::pieceFrames);

        // Layers are computed from the position the frame loop is about to start at, so entry f of
        // the piece belongs to frame f of that loop.
        if (playRender != nullptr && playRender->preparedLayers != nullptr)
            renderLayerPiece (currentPiece, *playRender, playPosition, currentChain, settingsOfCurrentRender(), releasing, frames);

        // No more frames are computed than the crossfade still needs. The fading render runs on
        // the other chain and is not treated as releasing.
        if (fadingRender != nullptr && fadingRender->preparedLayers != nullptr && crossfadeRemaining > 0)
            renderLayerPiece (fadingPiece, *fadingRender, fadingPosition, 1 - currentChain, fadingSettings, false,
                              std::min (frames, crossfadeRemaining));

        if (playRender == nullptr && shepardPlaying.load() != 0 && blockScene != nullptr)
            renderShepardPiece (frames);

        for (int f = 0; f < frames; ++f)
        {
            const auto i = pieceStart + f;
            const auto liveOfCurrentSound = playRender != nullptr && playRender->preparedLayers != nullptr
                                         && selectedComparisonSlot.load() < 0;
            // Both gains glide on each frame, sounding or not. Live layers of the current sound
            // aim at 1; comparison takes and plain buffers aim at their matching gain.
            currentGain = zunor::approach (currentGain, liveOfCurrentSound ? 1.0f : matchingGainFor (playRender), slew);
            previousGain = zunor::approach (previousGain, matchingGainFor (fadingRender), slew);

            if (playRender != nullptr)
            {
                const auto& settings = settingsOfCurrentRender();

                // Tested per frame, so a sound ends on its exact frame even in the middle of a
                // piece.
                if (playPosition >= playbackEndPosition (*playRender, settings, releasing))
                {
                    const auto samples = playRender->mix.getNumSamples();

                    // A looping preview wraps and keeps its fraction: position 1000.25 in 1000
                    // samples becomes 0.25. The sample count is tested because fmod by zero would
                    // give NaN.
                    if (previewMode.load() != 0 && zunor::previewLoops (*playRender) && samples >= 1)
                    {
                        playPosition = std::fmod (playPosition, static_cast<double> (samples));
                    }
                    else
                    {
                        // Decided before clearPlayback, while the render and its settings are
                        // still current. Without a hard cut, beginDeclick must also come first, so
                        // that the fade starts from the sound being ended.
                        const auto hardCut = settings.hardCutoff && previewMode.load() == 0;

                        if (! hardCut)
                            beginDeclick();

                        clearPlayback();

                        if (hardCut)
                        {
                            // A hard cut has to stop dead, so any click fade still running is
                            // dropped along with its reference.
                            declickRemaining = 0;
                            declickReference = {};
                            lastOutput = {};
                        }
                    }
                }
            }

            float frame[2] = { 0.0f, 0.0f };
            auto endFade = 1.0f;

            // Tested again because the end check above may just have cleared the render; this
            // frame then stays silent or goes to the Shepard scene.
            if (playRender != nullptr)
            {
                const auto& settings = settingsOfCurrentRender();
                const auto& chain = stages->chains[static_cast<std::size_t> (currentChain)];
                renderTakeFrame (frame, *playRender, playPosition, currentChain, releasing, currentPiece, f);

                if (playRender->preparedLayers != nullptr)
                {
                    const auto renderRate = playRender->sampleRate;
                    // Identity, not equality: settings at the block's own address follow the
                    // block's tail and duration override, others the render's own values. Passing
                    // a copy of the block settings would silently lose those overrides.
                    const auto isBlock = &settings == blockSettings;
                    const auto tail = isBlock ? blockEffectTail : playRender->tailSeconds;

                    if (! chain.useRenderedBuffer)
                    {
                        const auto end = playbackEndPosition (*playRender, settings, releasing);
                        const auto fadeSeconds = ! settings.hardCutoff && tail > 0.0 ? tailFadeSeconds : cutFadeSeconds;
                        // Subtracting one output frame makes the fade reach 0 on the last frame
                        // played. With both rates at 48000 and a 3 ms fade of 144 samples, 73
                        // samples before the end gives (73 - 1) / 144 = 0.5, and 1 sample before
                        // gives 0.
                        endFade = static_cast<float> (std::clamp ((end - playPosition - renderRate / rate)
                                                                      / std::max (fadeSeconds * renderRate, 1.0),
                                                                  0.0, 1.0));
                    }

                    // The tail begins once the body length has passed, or at once on release. An
                    // override replaces the body length for the block's own settings.
                    const auto body = isBlock && durationOverride > 0.0 ? durationOverride : settings.duration;
                    inTail.store (releasing || playPosition >= body * renderRate ? 1 : 0);
                }
                else
                {
                    inTail.store (releasing ? 1 : 0);
                }

                const auto gain = currentGain * velocityGain;
                frame[0] *= gain;
                frame[1] *= gain;
            }
            else if (shepardPlaying.load() != 0 && blockScene != nullptr)
            {
                takeShepardFrame (frame, f, slew);
            }

            if (fadeInRemaining > 0)
            {
                // Rises from 0 to 1 as the counter falls: with a span of 144, 144 left gives 0 and
                // 72 left gives 0.5. The counter must not start above declickLength, or the gain
                // would be negative.
                const auto fadeIn = 1.0f - static_cast<float> (fadeInRemaining) / declickSpan;
                frame[0] *= fadeIn;
                frame[1] *= fadeIn;
            }

            if (fadingRender != nullptr && crossfadeRemaining > 0)
            {
                float previous[2];
                renderTakeFrame (previous, *fadingRender, fadingPosition, 1 - currentChain, false, fadingPiece, f);
                // Linear crossfade: with 60 of 240 frames left, the old render has a share of 0.25
                // and the new one 0.75. The fade-in above has already shaped the new sound and
                // does not touch the old one.
                const auto share = static_cast<float> (crossfadeRemaining) / static_cast<float> (crossfadeLength);
                const auto previousShare = velocityGain * previousGain * share;

                for (int c = 0; c < 2; ++c)
                    frame[c] = previousShare * previous[c] + (1.0f - share) * frame[c];
            }

            // Output protection: down to the ceiling at once, back up over 60 ms.
            const auto ceiling = playRender != nullptr && isLiveKind (*playRender) ? liveCeiling : bufferedCeiling;
            // Both channels share one gain, which keeps the stereo balance. A peak of 1.4 under a
            // ceiling of 0.98 gives a target of 0.7.
            const auto peak = std::max (std::abs (frame[0]), std::abs (frame[1]));
            const auto target = peak > ceiling ? ceiling / peak : 1.0f;

            if (limiterGain > target)
                limiterGain = target;
            else
                limiterGain += (target - limiterGain) / limiterRelease;

            if (offsetCaptureRequested)
            {
                // Measures the jump between the reference and the new limited sound, then adds it
                // back with a falling share. With a reference of 0.5 and a new value of 0.2, the
                // offset is 0.3 and the first frame lands on 0.5 again. It has to follow the
                // limiter and precede the shares below.
                for (int c = 0; c < 2; ++c)
                    offset[static_cast<std::size_t> (c)] = offsetReference[static_cast<std::size_t> (c)] - limiterGain * frame[c];

                offsetRemaining = declickLength;
                offsetCaptureRequested = false;
            }

            const auto declickShare = static_cast<float> (declickRemaining) / declickSpan;
            const auto offsetShare = static_cast<float> (offsetRemaining) / declickSpan;

            for (int c = 0; c < channelCount; ++c)
            {
                // Output channels past the second repeat the right signal; a mono output gets the
                // left one.
                const auto source = static_cast<std::size_t> (std::min (c, 1));
                auto y = frame[source] * limiterGain;

                if (declickRemaining > 0)
                    y += declickShare * declickReference[source];

                if (offsetRemaining > 0)
                    y += offsetShare * offset[source];

                // The end fade also covers the declick and offset parts, so they cannot hold the
                // signal up at the end. Clamping comes last and bounds what lastOutput and
                // blockPeak record.
                y = std::clamp (y * endFade, -1.0f, 1.0f);

                if (c < 2)
                    lastOutput[source] = y;

                blockPeak = std::max (blockPeak, std::abs (y));
                channels[c][i] = y;
            }

            // Counters drop once per frame, outside the channel loop; inside it the fades would
            // run faster with more channels.
            if (declickRemaining > 0)
                --declickRemaining;

            if (fadeInRemaining > 0)
                --fadeInRemaining;

            if (offsetRemaining > 0)
                --offsetRemaining;

            if (playRender != nullptr)
                playPosition += playRender->sampleRate / rate;

            if (fadingRender != nullptr)
            {
                fadingPosition += fadingRender->sampleRate / rate;

                // The frame that uses up the last crossfade step also lets go of the old render,
                // so the next frame plays the new one alone.
                if (--crossfadeRemaining < 1)
                    dropPreviousRender();
            }
        }

        if (shepardPlaying.load() != 0 && shepardEngine.isFinished())
        {
            shepardPlaying.store (0);
            shepardTailing.store (0);
        }
    }

    if (playRender != nullptr)
    {
        const auto& settings = settingsOfCurrentRender();
        const auto renderRate = playRender->sampleRate;
        // During a release the progress stays where the release began instead of running on
        // through the tail.
        const auto position = releasing ? releaseStartSeconds * renderRate : playPosition;
        const auto seconds = &settings == blockSettings && durationOverride > 0.0 ? durationOverride : settings.duration;
        // Plain buffers measure progress against their sample count, layered renders against the
        // body duration. The floor of 1 below guards the division for an empty one.
        const auto length = playRender->preparedLayers != nullptr ? seconds * renderRate
                                                                  : static_cast<double> (playRender->mix.getNumSamples());
        playbackProgress.store (static_cast<float> (std::clamp (position / std::max (length, 1.0), 0.0, 1.0)));
    }
}

void ZunorAudioProcessor::renderShepardPiece (int frames) noexcept
{
    auto& piece = stages->shepardPiece;
    const auto& routed = audioThreadSettings[3];

    // Runs vary in length, so done advances at the bottom of the loop and not in its header.
    for (int done = 0; done < frames;)
    {
        auto run = frames - done;

        // A one-shot sound begins its tail at its exact frame: runs stop short of it.
        if (routed.performance.mode == oneShotMode && noteState == 1 && shepardTailing.load() == 0)
        {
            const auto elapsed = shepardEngine.getTimeSeconds();

            if (elapsed >= shepardOneShotSeconds)
            {
                // The retry leaves done unchanged. It depends on stopPlayback altering noteState
                // or shepardTailing; if neither changed, this loop would not end.
                stopPlayback (false);
                continue;
            }

            // Stops one frame short of the end, then steps singly: with 100 frames left the run is
            // at most 99, and the next is 1. The lower bound of 1 keeps the loop moving when less
            // than a frame remains.
            const auto framesLeft = std::floor ((shepardOneShotSeconds - elapsed) * deviceRate);
            run = static_cast<int> (std::clamp (framesLeft - 1.0, 1.0, static_cast<double> (run)));
        }

        // Under a scene morph the from scene plays, crossfading into the to scene.
        const auto* morph = stepShepardMorph (run);
        const auto& scene = morph != nullptr ? blockMorphPair[1]->fromScene->shepardScene : *blockScene;

        // A finished engine writes silence.
        shepardEngine.processBlock (piece[0].data() + done, piece[1].data() + done, run, scene, shepardTranspose,
                                    &routed, &blockTones, morph);
        done += run;
    }
}

void ZunorAudioProcessor::takeShepardFrame (float* out, int frame, float slewStep) noexcept
{
    const auto& piece = stages->shepardPiece;

    // Matching is for listening: offline renders keep the design's own level.
    const auto matchTarget = isNonRealtime() || ! shepardLoudnessMatch.load (std::memory_order_relaxed)
                                 ? 1.0f
                                 : shepardMatchGain.load (std::memory_order_relaxed);
    shepardOutputGain = zunor::approach (shepardOutputGain, matchTarget, slewStep);
    const auto gain = shepardOutputGain * shepardLevel;
    out[0] = piece[0][static_cast<std::size_t> (frame)] * gain;
    out[1] = piece[1][static_cast<std::size_t> (frame)] * gain;
    // The live scope takes the signal before fade-in, limiter and click removal, unlike
    // outputScope, which is fed from the finished block.
    stages->liveScope.write (out[0], out[1]);
}

//==============================================================================
void ZunorAudioProcessor::renderTakeFrame (float* out, const zunor::RenderResult& render, double position, int chainIndex,
                                           bool isReleasing, const LayerPiece& piece, int frame) noexcept
{
    auto& chain = stages->chains[static_cast<std::size_t> (chainIndex)];

    if (render.preparedLayers == nullptr)
    {
        // Without prepared layers there is just the finished mix, so a transposition has to be
        // read out of that buffer.
        const auto ratio = chain.pitchRatio;

        // Previews always play untransposed.
        if ((ratio != 1.0f || std::isnan (ratio)) && previewMode.load() == 0)
        {
            const auto source = zunor::PitchTimeReader::Source::of (render.mix, render.sampleRate,
                                                                    stages->resampler.phaseTaps (0).data());
            // The reader is indexed in device frames, while position counts render samples: 441 at
            // 44100 Hz becomes 480 at 48000 Hz.
            const auto index = std::llround (position * deviceRate / render.sampleRate);
            const auto read = chain.readers[0].read (index, ratio, 1.0, deviceRate, source);
            out[0] = read[0];
            out[1] = read[1];
            return;
        }

        out[0] = readRenderSample (render, position, 0);
        out[1] = readRenderSample (render, position, 1);
        return;
    }

    // The piece's mix is interleaved, so frame f sits at 2f and 2f + 1.
    out[0] = piece.mix[static_cast<std::size_t> (2 * frame)];
    out[1] = piece.mix[static_cast<std::size_t> (2 * frame + 1)];

    // A comparison take sounds exactly as captured while the live stages keep warm.
    if (chain.useRenderedBuffer && ! isReleasing && chain.pitchRatio == 1.0f)
    {
        // Replaces the live result computed for the same frame. On release or under transposition
        // the live result is used, since the captured buffer holds neither.
        out[0] = readRenderSample (render, position, 0);
        out[1] = readRenderSample (render, position, 1);
    }
}

void ZunorAudioProcessor::renderLayerPiece (LayerPiece& piece, const zunor::RenderResult& render, double position,
                                            int chainIndex, const zunor::RenderSettings& settings, bool isReleasing,
                                            int frames) noexcept
{
    auto& chain = stages->chains[static_cast<std::size_t> (chainIndex)];
    const auto& prepared = *render.preparedLayers;
    const auto liveKind = prepared.materialVersion == 1;
    // Told by address, as in the frame loop. Other settings get an empty timing override and so
    // keep their own duration and tempo.
    const auto isBlock = &settings == blockSettings;
    const auto layerTiming = isBlock ? zunor::LayerTimingOverride { durationOverride, static_cast<float> (usedHostTempo) }
                                     : zunor::LayerTimingOverride {};
    const auto renderRate = render.sampleRate;
    const auto step = renderRate / deviceRate;
    const auto ratio = chain.pitchRatio;
    const auto semitones = semitonesOf (ratio);
    const auto* table = stages->resampler.phaseTaps (0).data();
    const auto count = static_cast<std::size_t> (frames);

    // Positions advance exactly as the frame loop advances its own.
    std::array<double, LayerPiece::pieceFrames> positions;
    // Adds step by step instead of multiplying by f, so rounding matches that of playPosition in
    // the frame loop.
    auto x = position;

    for (std::size_t f = 0; f < count; ++f)
    {
        positions[f] = x;
        piece.times[f] = x / renderRate;
        x += step;
    }

    // Last in the chain on purpose: the morph sources are rendered just when the earlier
    // conditions hold. If the call returns false, the layers below make their own sources.
    const auto morphing = liveKind && isBlock && previewMode.load() == 0
                       && renderMorphedSources (chainIndex, settings, piece.times.data(), isReleasing, semitones, frames);

    for (std::size_t k = 0; k < zunor::preparedLayerCount; ++k)
    {
        const auto& layer = settings.layers[k];

        if (! layer.enabled)
        {
            // The piece is reused, so a disabled layer must be zeroed; the shared space reads all
            // layer slots and would otherwise pick up old sound.
            for (std::size_t f = 0; f < count; ++f)
                piece.layers[f][k] = {};

            continue;
        }

        const auto start = static_cast<double> (layer.startSeconds);
        auto* source = piece.source.data();

        if (morphing)
        {
            source = morphStages->sources[k].data();
        }
        else if (liveKind)
        {
            auto& voice = chain.voices[k];
            const auto* material = prepared.materials[k].get();

            for (std::size_t f = 0; f < count; ++f)
            {
                std::array<float, 2> raw {};

                // On release the voices fall silent and raw stays zero, while the layer chain
                // still runs so that its effects can ring out.
                if (! isReleasing)
                    voice.renderBlock (raw, material, settings, k, piece.times[f] - start, semitones);

                source[2 * f] = raw[0];
                source[2 * f + 1] = raw[1];
            }
        }
        else
        {
            const auto& audio = prepared.layerAudio[k];
            const auto layerFrames = audio.getNumSamples();
            // Rounded to a whole sample, so that a layer's start does not add a fractional shift
            // to its reads.
            const auto offsetSamples = std::nearbyint (start * renderRate);
            auto stretch = 1.0;

            if (isBlock && durationOverride > 0.0 && std::abs (durationOverride - render.lengthSeconds) > 1.0 / renderRate)
                stretch = static_cast<double> (layerFrames) / (std::max (durationOverride - start, 0.02) * renderRate);

            // With no transposition and no stretch, the plain resampler is enough and the pitch
            // reader's state is left alone.
            const auto reads = ratio != 1.0f || stretch != 1.0;
            const auto layerSource = zunor::PitchTimeReader::Source::of (audio, renderRate, table);

            for (std::size_t f = 0; f < count; ++f)
            {
                const auto local = positions[f] - offsetSamples;
                std::array<float, 2> raw {};

                if (! reads)
                {
                    raw[0] = readSourceSample (audio, local, 0, renderRate);
                    raw[1] = readSourceSample (audio, local, 1, renderRate);
                }
                else if (local >= 0.0 && stretch * local < static_cast<double> (layerFrames))
                {
                    // Frames before the layer starts or after its stretched end do not get here
                    // and keep the zeros in raw.
                    raw = chain.readers[k].read (std::llround (local * deviceRate / renderRate), ratio, stretch, deviceRate,
                                                 layerSource);
                }

                source[2 * f] = raw[0];
                source[2 * f + 1] = raw[1];
            }
        }

        // Runs even when the source is silent, because the chain's own state must move on with
        // time. The releasing flag is passed along for the same reason.
        zunor::processLayerRun (chain.layers[k].get(), piece.processed.data(), source, frames, settings, k,
                                piece.times.data(), isReleasing, true, false, layerTiming, semitones, nullptr);

        // Regrouped from one layer's run to all layers of one frame, the order the shared stages
        // below need.
        for (std::size_t f = 0; f < count; ++f)
            piece.layers[f][k] = { piece.processed[2 * f], piece.processed[2 * f + 1] };
    }

    finishLayerPiece (piece, render, chainIndex, settings, frames);
}

// What follows the layer chains, as the frame-by-frame forms would do it: a
// stage that is switched on runs over the whole piece, one that is switched
// off runs frame by frame only while it still rings.
void ZunorAudioProcessor::finishLayerPiece (LayerPiece& piece, const zunor::RenderResult& render, int chainIndex,
                                            const zunor::RenderSettings& settings, int frames) noexcept
{
    auto& chain = stages->chains[static_cast<std::size_t> (chainIndex)];
    const auto count = static_cast<std::size_t> (frames);
    const auto isBlock = &settings == blockSettings;
    // Zero stands for no override, so the fading render keeps to its own duration and tempo.
    const auto duration = isBlock ? durationOverride : 0.0;
    const auto tempo = isBlock ? static_cast<float> (usedHostTempo) : 0.0f;

    if (settings.sharedSpaceEnabled)
    {
        // The stage pairs serve for the moment as input for the shared space; the mixing loop
        // below clears them and writes the trimmed values.
        for (std::size_t f = 0; f < count; ++f)
            for (std::size_t k = 0; k < zunor::preparedLayerCount; ++k)
                piece.stages[f].pairs[k] = piece.layers[f][k];

        chain.space.processRun (piece.returns.data(), piece.stages.data(), count, settings, piece.times.data(), false,
                                duration, tempo, nullptr);
        piece.returnsRan.fill (true);
    }
    else
    {
        for (std::size_t f = 0; f < count; ++f)
        {
            // Asked afresh per frame, so processing stops on the frame where the ringing ends. The
            // flag also keeps returns left from an earlier piece out of the mix.
            piece.returnsRan[f] = chain.spaceRings();

            if (piece.returnsRan[f])
                chain.space.process (piece.returns[f], piece.layers[f], settings, piece.times[f], false, duration, tempo, nullptr);
        }
    }

    const auto trimTarget = levelTrimTarget (render, settings);
    const auto trimStep = static_cast<float> (1.0 / (deviceRate * slewSeconds));

    for (std::size_t f = 0; f < count; ++f)
    {
        // The trim glides by a bounded step and comes after the shared space, which therefore
        // hears untrimmed layers. Layers and returns take the same trim, so their balance holds.
        chain.levelTrim = zunor::approach (chain.levelTrim, trimTarget, trimStep);
        const auto trim = chain.levelTrim;
        auto& stage = piece.stages[f];
        // Clears the untrimmed pairs put here for the shared space. Slots of disabled layers and
        // of returns that did not run then stay at zero.
        stage = {};
        float sum[2] = { 0.0f, 0.0f };

        for (std::size_t k = 0; k < zunor::preparedLayerCount; ++k)
        {
            if (! settings.layers[k].enabled)
                continue;

            stage.pairs[k] = { piece.layers[f][k][0] * trim, piece.layers[f][k][1] * trim };
            sum[0] += stage.pairs[k][0];
            sum[1] += stage.pairs[k][1];
        }

        if (piece.returnsRan[f])
        {
            const auto& returns = piece.returns[f];
            const std::array<std::array<float, 2>, 3> scaled { {
                { returns.roomLeft * trim, returns.roomRight * trim },
                { returns.hallLeft * trim, returns.hallRight * trim },
                { returns.echoLeft * trim, returns.echoRight * trim },
            } };

            for (std::size_t r = 0; r < scaled.size(); ++r)
            {
                // Room, hall and echo take three consecutive slots from stageRoomSlot on, so the
                // order of scaled has to match the slot order.
                stage.pairs[zunor::stageRoomSlot + r] = scaled[r];
                sum[0] += scaled[r][0];
                sum[1] += scaled[r][1];
            }
        }

        // At this point the mix equals the sum of the stage pairs. The stereo and master stages
        // receive both.
        piece.mix[2 * f] = sum[0];
        piece.mix[2 * f + 1] = sum[1];
    }

    // Mono alone is enough to run the stereo stage over the whole piece, even when the stage
    // itself is off.
    if (settings.stereo.enabled || settings.stereo.mono)
        chain.stereo.processRun (piece.mix.data(), piece.stages.data(), count, settings.stereo);
    else
        for (std::size_t f = 0; f < count; ++f)
            if (chain.stereoRings())
                chain.stereo.process (piece.mix.data() + 2 * f, piece.stages[f], settings.stereo);

    // The master comes after the stereo stage and works on its result; swapping them would change
    // the sound.
    if (settings.finish.enabled)
        chain.master.processRun (piece.mix.data(), piece.stages.data(), count, settings.finish);
    else
        for (std::size_t f = 0; f < count; ++f)
            if (chain.masterRings())
                chain.master.process (piece.mix.data() + 2 * f, piece.stages[f], settings.finish);
}

float ZunorAudioProcessor::readRenderSample (const zunor::RenderResult& render, double position, int channel) const noexcept
{
    // Wrapping reads join a loop's end to its start. They apply just to the current render in a
    // looping preview, so a fading render is read as a plain buffer.
    const auto wrap = &render == playRender && previewMode.load() != 0 && zunor::previewLoops (render);
    return stages->resampler.read (render.mix, channel, position, render.sampleRate, wrap);
}

float ZunorAudioProcessor::readSourceSample (const juce::AudioBuffer<float>& source, double position, int channel,
                                             double sourceRate) const noexcept
{
    return stages->resampler.read (source, channel, position, sourceRate, false);
}

//==============================================================================
void ZunorAudioProcessor::publishBlockMeters (const juce::AudioBuffer<float>& buffer) noexcept
{
    auto& published = *stages;
    const auto peakDb = decibels (blockPeak);
    outputPeakDb.store (peakDb);

    const auto samples = buffer.getNumSamples();
    const auto channelCount = buffer.getNumChannels();

    if (channelCount > 0 && samples > 0)
    {
        const auto* left = buffer.getReadPointer (0);
        // With a mono buffer both pointers name the same channel, so the meters see two equal
        // sides.
        const auto* right = buffer.getReadPointer (std::min (1, channelCount - 1));

        // Long blocks contribute their last scopeFrameCount samples; shorter ones are written
        // whole.
        for (auto i = std::max (0, samples - static_cast<int> (zunor::scopeFrameCount)); i < samples; ++i)
            published.outputScope.write (left[i], right[i]);

        const auto workspace = triggerMode.load() >= 2 || shepardPlaying.load() != 0 ? 1 : 0;
        // One running integrator per workspace, kept across blocks, so switching workspaces does
        // not mix their readings.
        auto& integrator = published.correlation[static_cast<std::size_t> (workspace)];

        for (int i = 0; i < samples; ++i)
            integrator.add (left[i], right[i]);

        const auto reading = zunor::StereoFinisher::meterReading (integrator);
        auto& correlation = published.meters[static_cast<std::size_t> (workspace)].correlation;
        correlation[0].store (reading.correlation, std::memory_order_relaxed);
        correlation[1].store (reading.sideToMidDb, std::memory_order_relaxed);
        correlation[2].store (reading.midToAverageDb, std::memory_order_relaxed);
        correlation[3].store (reading.valid ? 1.0f : 0.0f, std::memory_order_relaxed);
    }

    const auto storeMaster = [peakDb] (zunor::WorkspaceMeters& meters, bool finishing, const zunor::FinisherMeters& finisher)
    {
        // With the finisher off, the output peak stands for both input and output, with no
        // reduction.
        const zunor::FinisherMeters fallback { peakDb, peakDb, 0.0f };
        const auto& reading = finishing ? finisher : fallback;
        meters.store (meters.master[0], reading.inputDb);
        meters.store (meters.master[1], reading.outputDb);
        meters.store (meters.master[2], reading.reductionDb);
    };

    const auto storeReturns = [] (zunor::WorkspaceMeters& meters, const zunor::SharedReturns& peaks)
    {
        // A return shows its louder side, converted to decibels.
        meters.store (meters.returns[0], decibels (std::max (peaks.roomLeft, peaks.roomRight)));
        meters.store (meters.returns[1], decibels (std::max (peaks.hallLeft, peaks.hallRight)));
        meters.store (meters.returns[2], decibels (std::max (peaks.echoLeft, peaks.echoRight)));
    };

    auto& shepardMeters = published.meters[1];
    auto& zunorMeters = published.meters[0];
    const auto& chain = published.chains[static_cast<std::size_t> (currentChain)];
    const auto inPreview = previewMode.load() != 0;

    if (blockScene != nullptr)
    {
        const auto& routed = audioThreadSettings[3];
        storeMaster (shepardMeters, routed.finish.enabled, shepardEngine.getMasterFinisher().meterReading());
        storeReturns (shepardMeters, shepardEngine.getSharedSpace().meterReading());
    }

    if (blockSettings != nullptr)
    {
        storeMaster (zunorMeters, blockSettings->finish.enabled, chain.master.meterReading());

        // Previews leave the return meters at their last values, whereas the layer meters below
        // drop to the floor.
        if (! inPreview)
            storeReturns (zunorMeters, chain.space.meterReading());
    }

    for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
    {
        const auto index = static_cast<std::size_t> (layer);
        // Disabled or absent layers are still stored, at -100 dB, or their meters would freeze at
        // the last level.
        std::array<float, 2> silent { -100.0f, -100.0f };

        const auto shepardLevels = blockScene != nullptr && audioThreadSettings[3].layers[index].enabled
                                     ? zunor::meterLevelsDb (shepardEngine.getLayerProcessor (layer))
                                     : silent;
        const auto zunorLevels = blockSettings != nullptr && ! inPreview && blockSettings->layers[index].enabled
                                   ? zunor::meterLevelsDb (*chain.layers[index])
                                   : silent;

        for (std::size_t side = 0; side < 2; ++side)
        {
            shepardMeters.store (shepardMeters.layers[index][side], shepardLevels[side]);
            zunorMeters.store (zunorMeters.layers[index][side], zunorLevels[side]);
        }
    }

    displayedGain.store (currentGain);
    publishLiveTelemetry();
}

void ZunorAudioProcessor::publishLiveTelemetry() noexcept
{
    auto& telemetry = stages->telemetry;
    telemetryAccumulator += blockLength;

    // At 48000 Hz the interval is 1600 frames. Blocks of 512 reach 2048 on the fourth call, which
    // publishes and restarts from 0. A sequence of 0 skips the wait.
    if (telemetryAccumulator < static_cast<int> (deviceRate / telemetryRate) && telemetry.sequence.load() != 0)
        return;

    telemetryAccumulator = 0;

    // Odd while writing; readers retry until they see the same even value twice.
    const auto sequence = telemetry.sequence.load (std::memory_order_relaxed);
    telemetry.sequence.store (sequence + 1, std::memory_order_relaxed);
    // Keeps the value stores below from becoming visible ahead of the odd mark, which would let a
    // reader accept half-written data.
    std::atomic_thread_fence (std::memory_order_release);

    const auto relaxed = std::memory_order_relaxed;
    const auto audible = shepardPlaying.load() != 0;
    const auto duration = blockScene != nullptr ? blockScene->duration : 0.0;
    const auto elapsed = shepardEngine.getTimeSeconds();
    // Cycles played so far, of which the fraction is stored: 20 s into an 8 s scene gives 2.5 and
    // so 0.5. A missing scene or zero duration gives 0.
    const auto phase = duration > 0.0 ? elapsed / duration : 0.0;
    telemetry.cyclePhase.store (static_cast<float> (phase - std::floor (phase)), relaxed);
    telemetry.elapsedSeconds.store (elapsed, relaxed);

    const auto& views = shepardEngine.getMorphViews();
    const auto& rendered = shepardEngine.getRenderedLayers();

    for (int layer = 0; layer < zunor::layerSlotCount; ++layer)
    {
        const auto index = static_cast<std::size_t> (layer);
        const auto& voice = shepardEngine.getVoice (layer);
        const auto& view = views[index];
        // A silent layer publishes zeros in all its words, so readers do not see values from an
        // earlier note.
        const auto sounding = audible && rendered[index];
        const auto value = [sounding] (float v) { return sounding ? v : 0.0f; };

        auto& slot = telemetry.slots[index];
        slot[0].store (value (shepardEngine.getLayerPeaks()[index]), relaxed);
        slot[1].store (value (voice.livePhase - std::floor (voice.livePhase)), relaxed);
        slot[2].store (value (shepardEngine.getPulsePhases()[index]), relaxed);
        slot[3].store (value (shepardEngine.getCyclePositions()[index]), relaxed);

        // A single cursor fills the layer's words in fixed order: eight summary values, five per
        // voice component, five per spare component, then nine morph values. Readers find them by
        // position, so a value added or moved here shifts what follows.
        auto* words = telemetry.layers[index].data();
        const float summary[] { voice.liveCentre, voice.liveRange, voice.livePitch, voice.livePhase, voice.liveDirection,
                                voice.liveSecondsPerOctave, voice.liveHasTexture ? 1.0f : 0.0f, voice.getFade() };

        for (const auto v : summary)
            (words++)->store (value (v), relaxed);

        // The cursor is captured by reference, so both calls below continue where the previous
        // values ended.
        const auto storeComponents = [&words, &value, relaxed] (const auto& components)
        {
            for (const auto& component : components)
                for (const auto v : { component.octaveOffset, component.frequency, component.envelope, component.left, component.right })
                    (words++)->store (value (v), relaxed);
        };

        storeComponents (voice.components);
        storeComponents (view.spareComponents);

        const float morph[] { view.centre, view.range, view.pitch, view.morphAmount, view.direction, view.secondsPerOctave,
                              view.phase, view.hasTexture ? 1.0f : 0.0f, view.morphing ? 1.0f : 0.0f };

        for (const auto v : morph)
            (words++)->store (value (v), relaxed);
    }

    // Even again, and stored with release order so that a reader who sees it also sees the values
    // written before. Both marks derive from one load, which requires a single writer at a time.
    telemetry.sequence.store (sequence + 2, std::memory_order_release);
}
