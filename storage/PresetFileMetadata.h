#pragma once

#include <juce_data_structures/juce_data_structures.h>

// What the preset library learns about a preset file without loading it: a
// cheap header check that says why a file cannot be indexed, and a bounded
// read of a dozen small properties for the index. Neither builds the project
// tree nor decodes embedded audio. Any thread; nothing is shared.
namespace zunor
{
// The largest preset file, 160 MiB.
inline constexpr juce::int64 largestPresetFileBytes = 167772160;

// One indexed preset file.
struct PresetLibraryEntry
{
    juce::File file;
    juce::String name;    // display name; the file name without its extension unless the preset names itself
    bool favourite = false;
    juce::String error;   // why the file cannot be used; empty when it can
    double seconds = 0.0; // 0 when unknown
    bool pulsed = false;  // an active layer carries a pulse with a positive amount
    bool aiSource = false; // a source's provenance names a generating model and prompt
    juce::String category; // at most 64 characters
    juce::StringArray tags;

    // Fills the entry from its file (the Vedazar scene's fields for a Vedazar
    // library). Does nothing while the entry carries an error; a file whose
    // summary breaks a limit leaves the file-name defaults.
    void readMetadata (bool isShepard);
};

// Empty when the file may be indexed; otherwise the sentence that says why
// not. Opens the file at most once, after the size test, and reads only the
// root's type name.
juce::String checkPresetFileHeader (const juce::File& file);

// One node of the stream and what it holds, keeping only the summary
// properties (small numbers, flags and texts). Invalid on any broken limit:
// deeper than `depth` 16, more nodes than `nodeBudget` (decremented per node),
// names over 127 characters, over 256 properties or 2,048 children a node.
// Values that are not kept are skipped by seeking, never read.
juce::ValueTree readPresetSummaryTree (juce::InputStream& stream, int depth, int& nodeBudget);
} // namespace zunor
