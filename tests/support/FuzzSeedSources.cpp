/*
 * Builds filled source slots from plain arguments, without reading a file: one holds a computed
 * tone together with its encoded WAV bytes, the other holds generated audio together with the
 * palette, seed and generation it came from.
 */
#include "support/FuzzSeedSources.h"

#include "engine/generators/DesignedSources.h"
#include "state/SourceImport.h"

#include <cmath>

namespace zunor::fuzz
{
SourceSlot importedSourceSlot (const juce::String& name, int frames)
{
    SourceAudio source;
    source.buffer.setSize (2, frames);

    // The second channel's phase advances twice as fast (0.1 against 0.05 radians a frame), so the
    // two channels differ.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            source.buffer.setSample (channel, i, 0.5f * std::sin (0.05f * static_cast<float> ((channel + 1) * i)));

    source.sampleRate = 48000.0;
    juce::MemoryBlock wav;
    // Must come before the std::move of `source` below, which gives its buffer away.
    encodeSourceWav (source, wav);

    source.sourceName = name;
    source.provenanceJson = "{\"type\":\"user-imported-audio\",\"name\":\"" + name + "\"}";

    SourceSlot slot;
    slot.audio = makeSharedSourceAudio (std::move (source));
    slot.fileBytes = std::make_shared<const juce::MemoryBlock> (std::move (wav));
    slot.palette = importedAudioPalette;
    return slot;
}

SourceSlot designedSourceSlot (int palette, std::uint32_t seed, int generation)
{
    SourceSlot slot;
    slot.audio = makeSharedSourceAudio (generateDesignedSource (palette, 48000.0, seed, generation));
    slot.palette = palette;
    slot.seed = seed;
    slot.generation = generation;
    return slot;
}
} // namespace zunor::fuzz
