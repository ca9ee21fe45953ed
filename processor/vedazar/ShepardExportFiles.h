#pragma once

#include "processor/vedazar/ShepardExportScene.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

// What the files of a Vedazar export hold besides audio, and what they are
// called. Export indexes: -1 the mix, 0..7 a layer, 8..10 the shared returns.
namespace zunor
{
inline constexpr int shepardMixIndex = -1;
inline constexpr int shepardFirstReturnIndex = 8;
inline constexpr int shepardLastReturnIndex = 10;

// Whether a snapshot is a finished render in a supported WAV format; the
// refusal is a sentence to show as it stands.
juce::Result checkShepardExportSnapshot (const ShepardExportScene& snapshot);

// Where a layer's audio comes from: its source's name ("Prepared source"
// without one), or "Internal " and the tone's palette for a Tone slot.
juce::String shepardLayerDescription (const ShepardScene& scene, int layer);

// The return's name ("Close room", "Large hall", "Echo"); empty for any
// other index.
juce::String shepardReturnName (int index);

// The "ICMT" text of one exported file: the scene, the part, every layer
// sounding in it and, for a finished passage, its loop.
juce::String shepardExportComment (const ShepardExportScene& snapshot, int index);

struct ShepardStemFile
{
    int index = shepardMixIndex;
    juce::String name;
};

// The files of a stem folder in writing order: "Mix.wav" when asked for,
// "03-Rain.wav" for each enabled layer, and with the shared space on
// "FX-Close-room.wav" and the other returns.
std::vector<ShepardStemFile> shepardStemFiles (const ShepardScene& scene, bool includeMix);

// The processor's writeShepardExportWav, asking `cancelled` before each step
// that may stop it. Any thread, no lock.
juce::Result writeShepardWavWith (const juce::File& file, const ShepardExportScene& snapshot, int index,
                                  const std::function<bool()>& cancelled);

// A stem folder assembled by `writeOne`, which writes export index `index`
// into `file`.
using ShepardStemWriter = std::function<juce::Result (const juce::File& file, int index)>;
juce::Result writeShepardStemsWith (const juce::File& folder, const ShepardExportScene& snapshot, bool includeMix,
                                    const std::atomic<bool>* cancel, std::atomic<float>* progress,
                                    const ShepardStemWriter& writeOne);
} // namespace zunor
