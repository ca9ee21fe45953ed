#pragma once

#include "settings/Clamp.h"
#include "settings/Curves.h"
#include "settings/LayerSettings.h"
#include "settings/SectionHash.h"
#include "settings/TreeNumbers.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cstdint>

namespace zunor
{
// One row of a section's field table. Writers, readers, at-default tests and
// hashes walk a table in row order, so the order is part of the format.
template <typename Record>
struct SectionField
{
    const char* key;   // tree property and editor key
    const char* label; // upper-case caption in the native editors
    float Record::*field;
    float min;
    float max;
    float step;
    const char* unit;
    bool percent;
};

// Slack allowed outside the ends of a real range [min, max].
double rangeTolerance (double min, double max) noexcept;

// A real range accepts values within the tolerance outside its ends; a
// whole-number range has no slack and rejects fractions.
bool isInTolerantRange (double value, double min, double max, bool wholeNumber) noexcept;

// True when the property exists, holds an int, int64 or double (a bool only
// when allowBool), is finite and lies inside the tolerant range. The number is
// stored into `value` (when given) only on success.
bool readBoundedNumber (const juce::ValueTree& tree, const juce::Identifier& key,
                        double min, double max, bool wholeNumber, bool allowBool,
                        double* value = nullptr);

// A flag: a whole number 0..1 that may also be stored as a bool. `flag` is
// changed only on success.
bool readSectionFlag (const juce::ValueTree& tree, const juce::Identifier& key, bool& flag);

// A real in the tolerant range without booleans, clamped onto [min, max] and
// stored as a float. `out` is changed only on success.
bool readClampedReal (const juce::ValueTree& tree, const juce::Identifier& key, double min, double max, float& out);

// Finds the parent's child of `type`. False when there are several; otherwise
// true, with `child` the one found, or invalid when there is none.
bool findSoleChild (const juce::ValueTree& parent, const juce::Identifier& type, juce::ValueTree& child);

// Marks bit `index` of `seen`; false when it was marked already, so a section
// refuses a repeated index.
inline bool markIndexSeen (std::uint32_t& seen, int index) noexcept
{
    const auto bit = 1u << static_cast<unsigned> (index);

    if ((seen & bit) != 0)
        return false;

    seen |= bit;
    return true;
}

// Reads every row as a real number without booleans and stores it unclamped
// (callers clamp). Stops at the first failing row; rows read before it stay in
// the record, so callers read into a scratch copy.
template <typename Record, typename Table>
bool readFieldTable (const juce::ValueTree& tree, Record& record, const Table& table)
{
    for (const auto& row : table)
    {
        double value = 0.0;

        if (! readBoundedNumber (tree, juce::Identifier (row.key), row.min, row.max, false, false, &value))
            return false;

        record.*(row.field) = static_cast<float> (value);
    }

    return true;
}

// True when every table float equals its value in `defaults` exactly.
template <typename Record, typename Table>
bool fieldTableAtDefaults (const Record& record, const Table& table, const Record& defaults) noexcept
{
    return std::all_of (table.begin(), table.end(), [&] (const auto& row) { return record.*(row.field) == defaults.*(row.field); });
}

// Non-finite table floats take their value in `fallbacks`; the others are
// clamped to their row's range.
template <typename Record, typename Table>
void clampFieldTable (Record& record, const Table& table, const Record& fallbacks) noexcept
{
    for (const auto& row : table)
        record.*(row.field) = clampOrFallback (record.*(row.field), row.min, row.max, fallbacks.*(row.field));
}

// Appends one POINT child per point: "x" and "y", plus "shape" and "tension"
// only when either differs from 0.
void writeCurvePointList (juce::ValueTree& owner, const CurvePoints& points);

// Reads the POINT children of a send or resonator-layer node. Every child must
// be a childless, valid POINT with strictly increasing x; a non-empty list has
// at least two points running from x 0 to x 1. An empty list is allowed only
// when the owner is linked (pass the owner's "linked" flag). `points` is
// replaced only on success.
bool readCurvePointList (const juce::ValueTree& owner, bool linked, CurvePoints& points);

// A shared-space send or a resonator's movement at the record's defaults: no
// amount, no curve depth, 0 dB both sides, linked and without points.
bool effectAtDefaults (const EffectSettings& effect) noexcept;

// Sets "amount", "depth", "left" and "right" as doubles and "linked" as a
// bool, then appends the curve's POINT children.
void writeEffectProperties (juce::ValueTree& node, const EffectSettings& effect);

// Reads what writeEffectProperties wrote: "amount" and "depth" reals in 0..1,
// "left" and "right" in -80..12 dB (clamped), "linked" a flag, at most 1,024
// children read as its point list. Fields of `effect` may have changed on
// false, so callers read into a scratch record.
bool readEffectProperties (const juce::ValueTree& node, EffectSettings& effect);

// The four values, `linked`, the point count and every point's x, y, shape
// and tension.
void hashEffectSettings (SectionHash& hash, const EffectSettings& effect) noexcept;
} // namespace zunor
