#pragma once

#include "engine/SourceAudio.h"
#include "records/ProcessorRecords.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

namespace zunor
{
// Reads all of a reader's audio into `source` after checking the limits a
// user source must meet: 8 to 192 kHz, mono or stereo, 16 frames to 30
// seconds, every sample finite and at least one above 1e-8 in magnitude.
// Only `sampleRate` and `buffer` are set, and only on success.
juce::Result decodeSourceAudio (juce::AudioFormatReader& reader, SourceAudio& source);

// Decodes the audio file a user named, as above. Anything but a regular file
// (a pipe, device, socket or folder) is refused at once as undecodable; a
// file no format whose extension it carries can read is refused with
// `unsupported`.
juce::Result decodeSourceAudioFile (const juce::File& file, juce::AudioFormatManager& formats,
                                    const juce::String& unsupported, SourceAudio& source);

// The bytes stored with an imported source so that a saved sound never needs
// the original file: a 32-bit float WAV of all frames, without metadata.
// `wav` is emptied first and holds the file only on success.
juce::Result encodeSourceWav (const SourceAudio& source, juce::MemoryBlock& wav);

// Turns an ordinary audio file into an imported source slot: decoded,
// named, its provenance cleaned and stamped, and its audio embedded. Designed
// texture files are not audio files and are the caller's to load. `slot` is
// filled only on success.
juce::Result importSourceAudioFile (const juce::File& file,
                                    juce::AudioFormatManager& formats,
                                    const juce::String& provenanceText,
                                    SourceSlot& slot);
} // namespace zunor
