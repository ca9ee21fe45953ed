/*
 * Builds the stages one render plays through, brings them to a common starting state for a sample
 * rate, and judges from their mix and meter values whether one is still sounding.
 */
#include "processor/playback/PlaybackChain.h"

namespace zunor
{
namespace
{
// As a linear gain this is 20 × log10(0.000001) = −120 dB.
constexpr float ringingLevel = 1.0e-6f;
} // namespace

PlaybackChain::PlaybackChain()
    : space (SharedSpaceProcessor::create())
{
    // prepare() dereferences each handle unchecked, so all must be filled here.
    for (auto& layer : layers)
        layer = LayerProcessor::create();
}

void PlaybackChain::prepare (double sampleRate)
{
    for (auto& layer : layers)
    {
        layer->prepare (sampleRate);
        layer->reset();
    }

    space.prepare (sampleRate);
    master.prepare (sampleRate);
    stereo.prepare (sampleRate);

    for (auto& voice : voices)
        voice.prepare (sampleRate);

    voiceBank.prepare (sampleRate);

    // Forces a fresh start, so no reader continues a stream begun at the previous rate.
    for (auto& reader : readers)
        reader.unprime();

    levelTrim = 1.0f;
    useRenderedBuffer = false;
    pitchRatio = 1.0f;
}

bool PlaybackChain::stereoRings() const noexcept
{
    return stereo.getEnableMix() > ringingLevel || stereo.getMonoMix() > ringingLevel;
}

bool PlaybackChain::masterRings() const noexcept
{
    return master.getEnableMix() > ringingLevel;
}

bool PlaybackChain::spaceRings() const noexcept
{
    const auto peaks = space.meterReading();

    // One return above the level is enough: a long echo keeps the space running after room and
    // hall have died away.
    for (const auto level : { peaks.roomLeft, peaks.roomRight, peaks.hallLeft, peaks.hallRight, peaks.echoLeft, peaks.echoRight })
        if (level > ringingLevel)
            return true;

    return false;
}
} // namespace zunor
