#pragma once

#include "settings/Curves.h"

#include <juce_data_structures/juce_data_structures.h>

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

// Appends one POINT child per point: "x" and "y", plus "shape" and "tension"
// only when either differs from 0.
void writeCurvePointList (juce::ValueTree& owner, const CurvePoints& points);

// Reads the POINT children of a send or resonator-layer node. Every child must
// be a childless, valid POINT with strictly increasing x; a non-empty list has
// at least two points running from x 0 to x 1. An empty list is allowed only
// when the owner is linked (pass the owner's "linked" flag). `points` is
// replaced only on success.
bool readCurvePointList (const juce::ValueTree& owner, bool linked, CurvePoints& points);
} // namespace zunor
