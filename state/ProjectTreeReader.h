#pragma once

#include "records/ProcessorRecords.h"
#include "state/HeldSources.h"

#include <juce_data_structures/juce_data_structures.h>

namespace zunor
{
// Decides whether a tree's MIDI_MAP could be applied; the processor answers
// through its automation bridge, which knows the parameters a map may name.
class MidiMapCheck
{
public:
    virtual ~MidiMapCheck() = default;

    // Any thread; an invalid tree is no map and passes. Nothing is applied.
    virtual bool isValidMidiMap (const juce::ValueTree& map) const = 0;
};

// Reads a "ZUNORIUM_PRESET" project tree of schema 1 to 33 into a recipe and
// an export format. Each key is read only from the schema that introduced it;
// out-of-range numbers are limited or repaired, while a tree that breaks the
// format's rules is refused with a sentence saying what is wrong. `maps`
// checks the tree's MIDI_MAP and is left as it is. Both destinations change only on success, all at once: the recipe's
// sources, settings (sanitised), timing, source budget flag and preset texts,
// and the export format. Designed sources that `held` has are taken from it.
juce::Result readProjectTree (const MidiMapCheck& maps,
                              const juce::ValueTree& tree,
                              Recipe& recipe,
                              ExportFormat& exportFormat,
                              const HeldSources* held = nullptr);
} // namespace zunor
