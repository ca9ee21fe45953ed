/*
 * Renders the audible output of a span in short pieces, then applies gains, crossfade, declick and
 * output protection frame by frame. A take without prepared layers is read from its mix; one with
 * prepared layers runs through its layer chains, space, stereo and master stages; with no take
 * playing, the Shepard engine supplies the frames. Two playback chains serve the current take and
 * the one fading out, so neither disturbs the other's state. A piece is computed ahead from a copy
 * of the play position, and the real position moves only as frames are written, so both must
 * advance by the same step.
 */
#include "processor/playback/AudioThread.h"

#include "engine/layer/LayerChain.h"
#include "engine/LayerUtilities.h"
#include "engine/output/EffectTail.h"
#include "processor/playback/PlaybackRamps.h"
#include "processor/playback/PlaybackStages.h"
#include "processor/render/PreviewRenders.h"
#include "processor/scenes/SceneMorphStages.h"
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

// Separates prepared layers played by live voices (material version 1) from those read out of
// stored layer audio. A render without prepared layers counts as buffered.
bool isLiveKind (const zunor::RenderResult& render) noexcept
{
    return render.preparedLayers != nullptr && render.preparedLayers->materialVersion == 1;
}

// The transposition of a chain's pitch ratio; a ratio that is not a positive
// number plays untransposed.
float semitonesOf (float ratio) noexcept
{
    // A ratio of 2 gives 12 and 0.5 gives -12. Not-a-number fails the first comparison and so
    // gives 0 as well.
    return ratio > 0.0f && std::isfinite (ratio) ? 12.0f * std::log2 (ratio) : 0.0f;
}
// A render played from its mix, a piece's frames at once: positions advance as
// the frame loop advances its own, and the take that ends in the piece (the
// current one) is read only up to its end, so the transposing reader stands
// where the frame loop leaves it. `loops` is a preview that plays round.
struct MixPieceReading
{
    zunor::PlaybackChain& chain;
    const zunor::PlaybackResamplerTable& resampler;
    double deviceRate;
    bool inPreview;
    bool loops;
    // Set only for the looping render that is current, so that the resampler may read across the
    // loop point. A preview fading out is read without it.
    bool wrap;
};

// Whether every frame was read where the last left off, with no end or wrap.
bool readMixPiece (const MixPieceReading& reading, zunor::LayerPiece& piece, const zunor::RenderResult& render,
                   double position, bool isCurrent, int frames) noexcept
{
    auto through = true;
    const auto ratio = reading.chain.pitchRatio;
    const auto samples = render.mix.getNumSamples();
    const auto end = static_cast<double> (samples);
    const auto step = render.sampleRate / reading.deviceRate;
    std::array<double, zunor::LayerPiece::pieceFrames> positions;
    auto x = position;
    auto count = 0;

    for (; count < frames; ++count)
    {
        if (isCurrent && x >= end)
        {
            // A wrap also counts as a break, so the piece goes to the frame loop, which wraps the
            // real play position.
            through = false;

            if (! reading.loops || samples < 1)
                break;

            // The fraction survives the wrap: 48000.5 in a mix of 48000 samples becomes 0.5. An
            // empty mix has left the loop above, as the remainder by 0 would not be a number.
            x = std::fmod (x, end);
        }

        positions[static_cast<std::size_t> (count)] = x;
        x += step;
    }

    // Previews always play untransposed.
    if ((ratio != 1.0f || std::isnan (ratio)) && ! reading.inPreview)
    {
        std::array<std::int64_t, zunor::LayerPiece::pieceFrames> indices;

        // The transposing reader counts in device frames: position 44100 of a 44.1 kHz mix is
        // index 48000 on a 48 kHz device.
        for (std::size_t f = 0; f < static_cast<std::size_t> (count); ++f)
            indices[f] = std::llround (positions[f] * reading.deviceRate / render.sampleRate);

        const auto source = zunor::PitchTimeReader::Source::of (render.mix, render.sampleRate, reading.resampler.phaseTaps (0).data());
        reading.chain.readers[0].readRun (indices.data(), count, ratio, 1.0, reading.deviceRate, source, piece.mix.data());
        return through;
    }

    reading.resampler.readRun (render.mix, positions.data(), count, render.sampleRate, reading.wrap, piece.mix.data());
    return through;
}
} // namespace

//==============================================================================
void ZunorAudioProcessor::AudioThread::renderPlaybackSpan (juce::AudioBuffer<float>& out, int from, int to) noexcept
{
    // With no take, no declick ramp and no Shepard sound the buffer is left exactly as it came.
    if (player.playRender == nullptr && player.declickRemaining <= 0 && player.shepardPlaying.load() == 0)
        return;

    const auto rate = player.deviceRate;
    // The largest gain step per frame, 1/240 at 48 kHz, so a change from 0 to 1 is spread over 5
    // ms.
    const auto slew = static_cast<float> (1.0 / std::max (rate * slewSeconds, 1.0));
    const auto limiterRelease = static_cast<float> (rate * limiterReleaseSeconds);
    const auto declickSpan = static_cast<float> (player.declickLength);
    const auto channelCount = out.getNumChannels();
    auto* const* channels = out.getArrayOfWritePointers();
    auto& currentPiece = player.stages->currentPiece;
    auto& fadingPiece = player.stages->fadingPiece;

    // Only the audio thread writes the flag: a frame that leaves it as it is
    // need not publish it again.
    const auto markTail = [this] (bool inTail)
    {
        const auto value = static_cast<std::uint8_t> (inTail ? 1 : 0);

        if (player.inTail.load (std::memory_order_relaxed) != value)
            player.inTail.store (value);
    };

    // Output protection: down to the ceiling at once, back up over 60 ms;
    // then the declick and offset ramps, and the frame goes out.
    const auto protectAndWrite = [&] (const float* frame, float ceiling, float endFade, int i)
    {
        // Both channels share one gain taken from the louder, which keeps the stereo image in
        // place. A live peak of 1.24 against the ceiling of 0.93 gives a target of 0.75.
        const auto peak = std::max (std::abs (frame[0]), std::abs (frame[1]));
        const auto target = peak > ceiling ? ceiling / peak : 1.0f;

        // Settled, the gain would gain exactly nothing: the division is skipped.
        if (player.limiterGain > target)
            player.limiterGain = target;
        else if (player.limiterGain != target)
            player.limiterGain += (target - player.limiterGain) / limiterRelease;

        // The offset is the gap between the reference and the first new frame, taken after the
        // limiter so that it matches what is written. With a reference of 0.5 and a new frame of
        // 0.2 it is 0.3: the first frame comes out at 0.5, and the gap then shrinks to nothing.
        if (player.offsetCaptureRequested)
        {
            for (int c = 0; c < 2; ++c)
                player.offset[static_cast<std::size_t> (c)] = player.offsetReference[static_cast<std::size_t> (c)] - player.limiterGain * frame[c];

            player.offsetRemaining = player.declickLength;
            player.offsetCaptureRequested = false;
        }

        // The shares start at 1 and fall in a straight line: 144 of 144 frames left adds the whole
        // reference, 72 adds half. The counters are lowered by the frame loop after the frame is
        // written, not here.
        const auto declickShare = player.declickRemaining > 0 ? static_cast<float> (player.declickRemaining) / declickSpan : 0.0f;
        const auto offsetShare = player.offsetRemaining > 0 ? static_cast<float> (player.offsetRemaining) / declickSpan : 0.0f;

        for (int c = 0; c < channelCount; ++c)
        {
            // Outputs beyond the second repeat the right channel, and a mono output carries the
            // left one.
            const auto source = static_cast<std::size_t> (std::min (c, 1));
            auto y = frame[source] * player.limiterGain;

            if (player.declickRemaining > 0)
                y += declickShare * player.declickReference[source];

            if (player.offsetRemaining > 0)
                y += offsetShare * player.offset[source];

            // The end fade comes after the ramps, so they reach zero with the sound, and the clamp
            // bounds what leaves whatever the ramps added.
            y = std::clamp (y * endFade, -1.0f, 1.0f);

            // Keeps the frame as it was heard, with gains, ramps and clamp included.
            if (c < 2)
                player.lastOutput[source] = y;

            player.blockPeak = std::max (player.blockPeak, std::abs (y));
            channels[c][i] = y;
        }
    };

    const auto mixReading = [this] (const zunor::RenderResult& render, int chainIndex)
    {
        const auto inPreview = handOff.previewMode.load() != 0;
        const auto loops = inPreview && zunor::previewLoops (render);
        return MixPieceReading { player.stages->chains[static_cast<std::size_t> (chainIndex)], player.stages->resampler,
                                 player.deviceRate, inPreview, loops, loops && &render == player.playRender };
    };

    // The render fading out plays its own sound, routed once for the span.
    auto& fadingSettings = player.workingSettings[4];

    if (player.fadingRender != nullptr)
    {
        // The routes are applied to a working copy, because the render's own settings must stay as
        // they were rendered.
        fadingSettings = player.fadingRender->settings;
        zunor::applyPerformanceRoutes (fadingSettings);
    }

    // The live Vedazar's frames rendered ahead, and those the pieces took.
    auto shepardRendered = 0;
    auto shepardTaken = 0;

    for (int pieceStart = from; pieceStart < to; pieceStart += LayerPiece::pieceFrames)
    {
        // The last piece of a span may be shorter than the others.
        const auto frames = std::min (to - pieceStart, LayerPiece::pieceFrames);

        auto mixThrough = false;

        if (player.playRender != nullptr && player.playRender->preparedLayers != nullptr)
            renderLayerPiece (currentPiece, *player.playRender, player.playPosition, player.currentChain,
                              settingsOfCurrentRender(), player.releasing, frames);
        else if (player.playRender != nullptr)
            mixThrough = readMixPiece (mixReading (*player.playRender, player.currentChain), currentPiece, *player.playRender,
                                       player.playPosition, true, frames);

        if (player.fadingRender != nullptr && player.crossfadeRemaining > 0)
        {
            // Frames beyond the end of the crossfade would never be heard, since the fading take
            // is dropped once the counter runs out.
            const auto fadingFrames = std::min (frames, player.crossfadeRemaining);

            if (player.fadingRender->preparedLayers != nullptr)
                renderLayerPiece (fadingPiece, *player.fadingRender, player.fadingPosition, 1 - player.currentChain, fadingSettings,
                                  false, fadingFrames);
            else
                readMixPiece (mixReading (*player.fadingRender, 1 - player.currentChain), fadingPiece, *player.fadingRender,
                              player.fadingPosition, false, fadingFrames);
        }

        const auto shepardPiece = player.playRender == nullptr && player.shepardPlaying.load() != 0 && player.blockScene != nullptr;

        // The engine may have rendered several pieces at once. If it made 64 frames for pieces of
        // 16, the next three pieces only take from that run, and the engine is called again when
        // all 64 are used up.
        if (shepardPiece && shepardTaken == shepardRendered)
        {
            shepardRendered = shepardFramesAhead (frames, to - pieceStart);
            shepardTaken = 0;
            renderShepardPiece (shepardRendered);
        }

        // What each frame approaches and where it is cut, for the renders
        // playing: worked out again only when one of them ends in the piece.
        float currentTarget = 1.0f;
        float previousTarget = 1.0f;
        float ceiling = bufferedCeiling;
        const zunor::RenderResult* targetsOf[2] { nullptr, nullptr };
        const zunor::RenderResult* ceilingOf = nullptr;

        // A buffered take playing on through the piece with nothing fading in
        // or out and no ramp running: each frame is the mix under the gain it
        // approaches and the output protection, the frame loop's work less its
        // questions.
        const auto plainTake = mixThrough && player.fadingRender == nullptr && player.fadeInRemaining <= 0
                            && player.declickRemaining <= 0 && player.offsetRemaining <= 0 && ! player.offsetCaptureRequested;

        if (plainTake)
        {
            currentTarget = matchingGainFor (player.playRender);
            // Nothing is fading out, yet this gain keeps moving to its resting target as it would
            // in the frame loop, so the state is the same whichever path a piece takes.
            previousTarget = matchingGainFor (nullptr);
            const auto step = player.playRender->sampleRate / rate;
            markTail (player.releasing);

            for (int f = 0; f < frames; ++f)
            {
                player.currentGain = zunor::approach (player.currentGain, currentTarget, slew);
                player.previousGain = zunor::approach (player.previousGain, previousTarget, slew);
                const auto gain = player.currentGain * player.velocityGain;
                const auto index = static_cast<std::size_t> (2 * f);
                const float frame[2] { currentPiece.mix[index] * gain, currentPiece.mix[index + 1] * gain };
                // No end fade and the buffered ceiling: a take reaches this path only when it is
                // read from its mix and does not end within the piece.
                protectAndWrite (frame, bufferedCeiling, 1.0f, pieceStart + f);
                player.playPosition += step;
            }
        }

        // Every other piece goes frame by frame, asking each frame what plays.
        const auto askedFrames = plainTake ? 0 : frames;

        for (int f = 0; f < askedFrames; ++f)
        {
            const auto i = pieceStart + f;

            if (f == 0 || targetsOf[0] != player.playRender || targetsOf[1] != player.fadingRender)
            {
                targetsOf[0] = player.playRender;
                targetsOf[1] = player.fadingRender;
                const auto liveOfCurrentSound = player.playRender != nullptr && player.playRender->preparedLayers != nullptr
                                             && authoring.selectedComparisonSlot.load() < 0;
                // A live take of the current sound needs no matching gain here, as its level is
                // already adjusted by the trim in finishLayerPiece.
                currentTarget = liveOfCurrentSound ? 1.0f : matchingGainFor (player.playRender);
                previousTarget = matchingGainFor (player.fadingRender);
            }

            player.currentGain = zunor::approach (player.currentGain, currentTarget, slew);
            player.previousGain = zunor::approach (player.previousGain, previousTarget, slew);

            if (player.playRender != nullptr)
            {
                const auto& settings = settingsOfCurrentRender();

                // The end is tested before the frame is made, so the frame on which a take ends
                // already comes from the loop's start or from whatever remains without it.
                if (player.playPosition >= playbackEndPosition (*player.playRender, settings, player.releasing))
                {
                    const auto samples = player.playRender->mix.getNumSamples();

                    if (handOff.previewMode.load() != 0 && zunor::previewLoops (*player.playRender) && samples >= 1)
                    {
                        // The remainder keeps the fraction of a sample by which the position
                        // overshot, so the loop stays in time.
                        player.playPosition = std::fmod (player.playPosition, static_cast<double> (samples));
                    }
                    else
                    {
                        // Worked out before clearPlayback, while the settings of the ending take
                        // are still at hand. Previews ignore the hard cutoff and end with a
                        // declick.
                        const auto hardCut = settings.hardCutoff && handOff.previewMode.load() == 0;

                        if (! hardCut)
                            beginDeclick();

                        clearPlayback();

                        if (hardCut)
                        {
                            // A hard cut must leave no ramp behind, so both the declick and the
                            // output it could start from are wiped.
                            player.declickRemaining = 0;
                            player.declickReference = {};
                            player.lastOutput = {};
                        }
                    }
                }
            }

            float frame[2] = { 0.0f, 0.0f };
            auto endFade = 1.0f;

            // Asked again, because the end test above may just have cleared the take.
            if (player.playRender != nullptr)
            {
                const auto& settings = settingsOfCurrentRender();
                const auto& chain = player.stages->chains[static_cast<std::size_t> (player.currentChain)];
                renderTakeFrame (frame, *player.playRender, player.playPosition, player.currentChain, player.releasing,
                                 currentPiece, f);

                if (player.playRender->preparedLayers != nullptr)
                {
                    const auto renderRate = player.playRender->sampleRate;
                    // Compared by address: only the block's own settings go with the live tail
                    // length and duration override, while other settings use the values stored in
                    // the render.
                    const auto isBlock = &settings == player.blockSettings;
                    const auto tail = isBlock ? player.blockEffectTail : player.playRender->tailSeconds;

                    if (! chain.useRenderedBuffer)
                    {
                        const auto end = playbackEndPosition (*player.playRender, settings, player.releasing);
                        // A sound with a tail fades over 3 ms; one that is cut hard or has no tail
                        // gets 1 ms.
                        const auto fadeSeconds = ! settings.hardCutoff && tail > 0.0 ? tailFadeSeconds : cutFadeSeconds;
                        // One frame's step is taken off so that the last frame before the end
                        // reaches exactly 0. With both rates at 48 kHz and a 3 ms fade, 73 samples
                        // before the end gives (73 - 1) / 144 = 0.5, and 1 sample before it gives
                        // 0.
                        endFade = static_cast<float> (std::clamp ((end - player.playPosition - renderRate / rate)
                                                                      / std::max (fadeSeconds * renderRate, 1.0),
                                                                  0.0, 1.0));
                    }

                    const auto body = isBlock && player.durationOverride > 0.0 ? player.durationOverride
                                                                               : settings.duration;
                    // The tail begins at the release or where the body ends: a body of 2 s at 48
                    // kHz ends at position 96000.
                    markTail (player.releasing || player.playPosition >= body * renderRate);
                }
                else
                {
                    markTail (player.releasing);
                }

                const auto gain = player.currentGain * player.velocityGain;
                frame[0] *= gain;
                frame[1] *= gain;
            }
            else if (player.shepardPlaying.load() != 0 && player.blockScene != nullptr)
            {
                // The index counts from the start of the run rendered ahead, not from the start of
                // this piece.
                takeShepardFrame (frame, shepardTaken + f, slew);
            }

            if (player.fadeInRemaining > 0)
            {
                // Rises as the counter falls: 144 of 144 frames left is silent, and 72 is half
                // level.
                const auto fadeIn = 1.0f - static_cast<float> (player.fadeInRemaining) / declickSpan;
                frame[0] *= fadeIn;
                frame[1] *= fadeIn;
            }

            if (player.fadingRender != nullptr && player.crossfadeRemaining > 0)
            {
                float previous[2];
                renderTakeFrame (previous, *player.fadingRender, player.fadingPosition, 1 - player.currentChain, false,
                                 fadingPiece, f);
                // A linear crossfade whose shares add up to 1. With 180 of 240 frames left the old
                // take has 0.75 and the new one 0.25. The new frame already carries its gain and
                // velocity, so only the old one is scaled here.
                const auto share = static_cast<float> (player.crossfadeRemaining)
                                   / static_cast<float> (player.crossfadeLength);
                const auto previousShare = player.velocityGain * player.previousGain * share;

                for (int c = 0; c < 2; ++c)
                    frame[c] = previousShare * previous[c] + (1.0f - share) * frame[c];
            }

            if (f == 0 || ceilingOf != player.playRender)
            {
                ceilingOf = player.playRender;
                // The ceiling goes with the current take alone, even while another is fading out
                // beneath it.
                ceiling = ceilingOf != nullptr && isLiveKind (*ceilingOf) ? liveCeiling : bufferedCeiling;
            }

            protectAndWrite (frame, ceiling, endFade, i);

            // Ramp counters fall only after the frame is written, so the first frame of a ramp
            // gets its full share.
            if (player.declickRemaining > 0)
                --player.declickRemaining;

            if (player.fadeInRemaining > 0)
                --player.fadeInRemaining;

            if (player.offsetRemaining > 0)
                --player.offsetRemaining;

            // Positions are in samples of the render: a 44.1 kHz take on a 48 kHz device moves by
            // 0.91875 per frame.
            if (player.playRender != nullptr)
                player.playPosition += player.playRender->sampleRate / rate;

            if (player.fadingRender != nullptr)
            {
                player.fadingPosition += player.fadingRender->sampleRate / rate;

                // The old take goes after its last crossfaded frame, which frees its chain for the
                // next change.
                if (--player.crossfadeRemaining < 1)
                    dropPreviousRender();
            }
        }

        if (shepardPiece)
            shepardTaken += frames;

        // Checked between pieces, so frames already rendered in this piece are heard before the
        // flags go down.
        if (player.shepardPlaying.load() != 0 && player.shepardEngine.isFinished())
        {
            player.shepardPlaying.store (0);
            player.shepardTailing.store (0);
        }
    }

    if (player.playRender != nullptr)
    {
        const auto& settings = settingsOfCurrentRender();
        const auto renderRate = player.playRender->sampleRate;
        // During a release the progress stands still at the point where the release began,
        // although the play position keeps moving.
        const auto position = player.releasing ? player.releaseStartSeconds * renderRate : player.playPosition;
        const auto seconds = &settings == player.blockSettings && player.durationOverride > 0.0
                                 ? player.durationOverride
                                 : settings.duration;
        // Prepared layers are measured against their set duration, a mix against its sample count.
        // Position 24000 of 96000 gives 0.25, and the floor of 1 keeps an empty mix from dividing
        // by zero.
        const auto length = player.playRender->preparedLayers != nullptr
                                ? seconds * renderRate
                                : static_cast<double> (player.playRender->mix.getNumSamples());
        handOff.playbackProgress.store (static_cast<float> (std::clamp (position / std::max (length, 1.0), 0.0, 1.0)));
    }
}

// Fills the Shepard piece with as many engine runs as needed. A run ends early when a one-shot
// sound comes near its end, or when the morph step shortens it.
void ZunorAudioProcessor::AudioThread::renderShepardPiece (int frames) noexcept
{
    auto& piece = player.stages->shepardPiece;
    const auto& routed = player.workingSettings[3];

    for (int done = 0; done < frames;)
    {
        auto run = frames - done;

        // A one-shot sound begins its tail at its exact frame: runs stop short of it.
        if (routed.performance.mode == oneShotMode && player.noteState == 1 && player.shepardTailing.load() == 0)
        {
            const auto elapsed = player.shepardEngine.getTimeSeconds();

            if (elapsed >= player.shepardOneShotSeconds)
            {
                // The loop goes round again without having rendered anything, so it depends on
                // stopPlayback changing the note state or the tail flag.
                stopPlayback (false);
                continue;
            }

            // Stopping one frame short avoids overshooting through rounding, and single frames
            // cover the rest. With 100.4 frames left the run is 99; two runs of one frame follow,
            // and the tail then begins.
            const auto framesLeft = std::floor ((player.shepardOneShotSeconds - elapsed) * player.deviceRate);
            run = static_cast<int> (std::clamp (framesLeft - 1.0, 1.0, static_cast<double> (run)));
        }

        // Under a scene morph the from scene plays, crossfading into the to scene.
        const auto* morph = stepShepardMorph (run);
        const auto& scene = morph != nullptr ? morphState.blockMorphPair[1]->fromScene->shepardScene
                                             : *player.blockScene;

        // A finished engine writes silence.
        player.shepardEngine.processBlock (piece[0].data() + done, piece[1].data() + done, run, scene,
                                           player.shepardTranspose, &routed, &player.blockTones, morph);
        done += run;
    }
}

int ZunorAudioProcessor::AudioThread::shepardFramesAhead (int pieceFrames, int spanFrames) const noexcept
{
    // A one-shot sound's tail, a release that may end the sound and a scene
    // morph all act between the pieces: then one piece at a time.
    const auto oneShotDue = player.workingSettings[3].performance.mode == oneShotMode && player.noteState == 1
                         && player.shepardTailing.load() == 0;

    if (oneShotDue || player.shepardEngine.isTailActive() || morphState.blockMorphPair[1] != nullptr)
        return pieceFrames;

    // The result must be a whole number of pieces, or the rest of the span, because
    // renderPlaybackSpan asks for a new run only when the frames taken equal those rendered.
    // Rendering ahead during a tail would also lose frames once the finished engine clears the
    // playing flag.
    return std::max (pieceFrames, std::min (spanFrames, zunor::ShepardEngine::blockFrames));
}

void ZunorAudioProcessor::AudioThread::takeShepardFrame (float* out, int frame, float slewStep) noexcept
{
    const auto& piece = player.stages->shepardPiece;

    // Matching is for listening: offline renders keep the design's own level.
    const auto matchTarget = processor.isNonRealtime() || ! vedazarState.shepardLoudnessMatch.load (std::memory_order_relaxed)
                                 ? 1.0f
                                 : vedazarState.shepardMatchGain.load (std::memory_order_relaxed);
    // The gain glides, so switching the loudness match on or off does not make the level jump.
    player.shepardOutputGain = zunor::approach (player.shepardOutputGain, matchTarget, slewStep);
    const auto gain = player.shepardOutputGain * player.shepardLevel;
    out[0] = piece[0][static_cast<std::size_t> (frame)] * gain;
    out[1] = piece[1][static_cast<std::size_t> (frame)] * gain;
    // The scope gets the frame before fade-in, limiter and declick are applied.
    player.stages->liveScope.write (out[0], out[1]);
}

//==============================================================================
void ZunorAudioProcessor::AudioThread::renderTakeFrame (float* out, const zunor::RenderResult& render, double position, int chainIndex,
                                                        bool isReleasing, const LayerPiece& piece, int frame) noexcept
{
    auto& chain = player.stages->chains[static_cast<std::size_t> (chainIndex)];

    out[0] = piece.mix[static_cast<std::size_t> (2 * frame)];
    out[1] = piece.mix[static_cast<std::size_t> (2 * frame + 1)];

    if (render.preparedLayers == nullptr)
        return;

    // A comparison take sounds exactly as captured while the live stages keep warm.
    if (chain.useRenderedBuffer && ! isReleasing && chain.pitchRatio == 1.0f)
    {
        // The stored mix holds neither a release nor a transposition, so either of these falls
        // back to the piece from the live stages.
        out[0] = readRenderSample (render, position, 0);
        out[1] = readRenderSample (render, position, 1);
    }
}

// Runs each layer's source through its layer chain, then leaves the sum and the shared stages to
// finishLayerPiece. A source comes from one of three places: the scene morph, a live voice or
// stored layer audio.
void ZunorAudioProcessor::AudioThread::renderLayerPiece (LayerPiece& piece, const zunor::RenderResult& render, double position,
                                                         int chainIndex, const zunor::RenderSettings& settings, bool isReleasing,
                                                         int frames) noexcept
{
    auto& chain = player.stages->chains[static_cast<std::size_t> (chainIndex)];
    const auto& prepared = *render.preparedLayers;
    const auto liveKind = prepared.materialVersion == 1;
    const auto isBlock = &settings == player.blockSettings;
    const auto layerTiming = isBlock ? zunor::LayerTimingOverride { player.durationOverride,
                                                                    static_cast<float> (player.usedHostTempo) }
                                     : zunor::LayerTimingOverride {};
    const auto renderRate = render.sampleRate;
    const auto step = renderRate / player.deviceRate;
    const auto ratio = chain.pitchRatio;
    const auto semitones = semitonesOf (ratio);
    const auto* table = player.stages->resampler.phaseTaps (0).data();
    const auto count = static_cast<std::size_t> (frames);

    // Positions advance exactly as the frame loop advances its own.
    std::array<double, LayerPiece::pieceFrames> positions;
    auto x = position;

    for (std::size_t f = 0; f < count; ++f)
    {
        positions[f] = x;
        piece.times[f] = x / renderRate;
        x += step;
    }

    // The order of the conditions matters: the morph sources are rendered only if the first three
    // hold. The call covers the layers together, so it is made once, before the loop.
    const auto morphing = liveKind && isBlock && handOff.previewMode.load() == 0
                       && renderMorphedSources (chainIndex, settings, piece.times.data(), isReleasing, semitones, frames);

    for (std::size_t k = 0; k < zunor::preparedLayerCount; ++k)
    {
        const auto& layer = settings.layers[k];

        if (! layer.enabled)
        {
            // The zeros are needed, because the shared space reads each layer's slot whether or
            // not the layer is enabled.
            for (std::size_t f = 0; f < count; ++f)
                piece.layers[f][k] = {};

            continue;
        }

        const auto start = static_cast<double> (layer.startSeconds);
        auto* source = piece.source.data();

        if (morphing)
        {
            source = morphState.morphStages->sources[k].data();
        }
        else if (liveKind)
        {
            zunor::playLiveLayer (source, chain.voices[k], prepared.materials[k].get(), settings, k, piece.times.data(), count,
                                  semitones, isReleasing, morphState.morphStages->voiceForm);
        }
        else
        {
            const auto& audio = prepared.layerAudio[k];
            const auto layerFrames = audio.getNumSamples();
            // The start is rounded to a whole sample, so with equal rates and a whole play
            // position an untransposed layer is read on whole samples too.
            const auto offsetSamples = std::nearbyint (start * renderRate);
            auto stretch = 1.0;

            // Stored audio is fitted to a new duration by reading it faster or slower. A layer of
            // 96000 samples at 48 kHz that starts at 0 and must last 4 s gets 96000 / 192000 =
            // 0.5, half speed. Differences of up to one sample are ignored, and the 0.02 s floor
            // keeps the divisor positive when the layer starts after the new end.
            if (isBlock && player.durationOverride > 0.0
                && std::abs (player.durationOverride - render.lengthSeconds) > 1.0 / renderRate)
                stretch = static_cast<double> (layerFrames)
                          / (std::max (player.durationOverride - start, 0.02) * renderRate);

            // Without transposition or stretch the plain resampler is enough, and the chain's
            // pitch reader is not touched.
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
                    // Outside the layer's audio the reader is not called and the frame stays
                    // silent. The stretch counts in the test: at 0.5 the audio lasts for twice as
                    // many positions.
                    raw = chain.readers[k].read (std::llround (local * player.deviceRate / renderRate), ratio, stretch,
                                                 player.deviceRate, layerSource);
                }

                source[2 * f] = raw[0];
                source[2 * f + 1] = raw[1];
            }
        }

        zunor::processLayerRun (chain.layers[k].get(), piece.processed.data(), source, frames, settings, k,
                                piece.times.data(), isReleasing, true, false, layerTiming, semitones, nullptr);

        for (std::size_t f = 0; f < count; ++f)
            piece.layers[f][k] = { piece.processed[2 * f], piece.processed[2 * f + 1] };
    }

    finishLayerPiece (piece, render, chainIndex, settings, frames);
}

// What follows the layer chains, as the frame-by-frame forms would do it: a
// stage that is switched on runs over the whole piece, one that is switched
// off runs frame by frame only while it still rings.
void ZunorAudioProcessor::AudioThread::finishLayerPiece (LayerPiece& piece, const zunor::RenderResult& render, int chainIndex,
                                                         const zunor::RenderSettings& settings, int frames) noexcept
{
    auto& chain = player.stages->chains[static_cast<std::size_t> (chainIndex)];
    const auto count = static_cast<std::size_t> (frames);
    const auto isBlock = &settings == player.blockSettings;
    const auto duration = isBlock ? player.durationOverride : 0.0;
    const auto tempo = isBlock ? static_cast<float> (player.usedHostTempo) : 0.0f;

    if (settings.sharedSpaceEnabled)
    {
        // The stage pairs serve here as the input of the space; the trim loop below clears and
        // refills them for the stages that follow.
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
            // Asked for each frame, since the ringing may stop inside the piece. Where it is false
            // the returns keep old values, so later code must check returnsRan before reading
            // them.
            piece.returnsRan[f] = chain.spaceRings();

            if (piece.returnsRan[f])
                chain.space.process (piece.returns[f], piece.layers[f], settings, piece.times[f], false, duration, tempo, nullptr);
        }
    }

    const auto trimTarget = levelTrimTarget (render, settings);
    const auto trimStep = static_cast<float> (1.0 / (player.deviceRate * slewSeconds));

    for (std::size_t f = 0; f < count; ++f)
    {
        // The trim glides once per frame and applies equally to layers and returns, so the balance
        // between dry and wet sound holds while it moves.
        chain.levelTrim = zunor::approach (chain.levelTrim, trimTarget, trimStep);
        const auto trim = chain.levelTrim;
        auto& stage = piece.stages[f];
        // Cleared first, so a layer that is off and returns that did not run count as silence in
        // the later stages.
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

            // Room, hall and echo fill three slots in a row from stageRoomSlot on, so the order of
            // this array must match the slot order.
            for (std::size_t r = 0; r < scaled.size(); ++r)
            {
                stage.pairs[zunor::stageRoomSlot + r] = scaled[r];
                sum[0] += scaled[r][0];
                sum[1] += scaled[r][1];
            }
        }

        piece.mix[2 * f] = sum[0];
        piece.mix[2 * f + 1] = sum[1];
    }

    // Stereo works on the mix in place and comes before the master, which takes its result. Mono
    // alone is enough to run it, even when the stereo stage is switched off.
    if (settings.stereo.enabled || settings.stereo.mono)
        chain.stereo.processRun (piece.mix.data(), piece.stages.data(), count, settings.stereo);
    else
        for (std::size_t f = 0; f < count; ++f)
            if (chain.stereoRings())
                chain.stereo.process (piece.mix.data() + 2 * f, piece.stages[f], settings.stereo);

    if (settings.finish.enabled)
        chain.master.processRun (piece.mix.data(), piece.stages.data(), count, settings.finish);
    else
        for (std::size_t f = 0; f < count; ++f)
            if (chain.masterRings())
                chain.master.process (piece.mix.data() + 2 * f, piece.stages[f], settings.finish);
}

float ZunorAudioProcessor::AudioThread::readRenderSample (const zunor::RenderResult& render, double position, int channel) const noexcept
{
    // Reads across the loop point only for the preview now playing; the same render read as the
    // fading one, or outside a preview, ends at its last sample.
    const auto wrap = &render == player.playRender && handOff.previewMode.load() != 0 && zunor::previewLoops (render);
    return player.stages->resampler.read (render.mix, channel, position, render.sampleRate, wrap);
}

float ZunorAudioProcessor::AudioThread::readSourceSample (const juce::AudioBuffer<float>& source, double position, int channel,
                                                          double sourceRate) const noexcept
{
    // Layer audio plays once, so its end is never joined to its start, not even in a looping
    // preview.
    return player.stages->resampler.read (source, channel, position, sourceRate, false);
}
