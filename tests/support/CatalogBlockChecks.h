#pragma once

#include "settings/AutomationCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zunor::test
{
// A sound long enough that no layer time is limited by the duration.
inline RenderSettings thirtySecondSound()
{
    RenderSettings sound;
    sound.duration = 30.0;
    return sound;
}

// The block exactly as the catalogue holds it.
inline std::vector<AutomationSpec> buildBlock (void (*append) (std::vector<AutomationSpec>&, const RenderSettings&))
{
    const RenderSettings defaults;
    std::vector<AutomationSpec> records;
    append (records, defaults);
    return records;
}

// Writes each record at the end of its range that differs from its default
// and expects that value back, with every other record of the block in the
// same workspace unchanged: catches records bound to a wrong or shared field.
// (The two workspaces' records of one entry address the same field of their
// own workspace's settings.)
inline void expectRecordsRoundTripAlone (const std::vector<AutomationSpec>& records, const RenderSettings& base)
{
    std::vector<float> before;
    before.reserve (records.size());

    for (const auto& record : records)
        before.push_back (record.getter (base));

    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const auto& record = records[i];
        SCOPED_TRACE (record.id.toStdString());

        const float value = record.range.end != before[i] ? record.range.end : record.range.start;
        auto sound = base;
        record.setter (sound, value);
        EXPECT_NEAR (record.getter (sound), value, 1.0e-5f * std::max (1.0f, std::abs (value)));

        for (std::size_t j = 0; j < records.size(); ++j)
            if (j != i && records[j].workspace == record.workspace && records[j].getter (sound) != before[j])
                ADD_FAILURE() << "writing " << record.id << " changed " << records[j].id;
    }
}
} // namespace zunor::test
