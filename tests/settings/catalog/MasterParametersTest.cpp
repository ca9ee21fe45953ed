/*
 * Checks the master, finishing, scene morph and duration records, which belong to a whole
 * workspace and not to a layer. Records are fetched by id with spec, and their setters and getters
 * run on local settings objects. The z side uses bare ids and the other workspace the prefix "s.".
 * Most care goes to the duration, which two records share, so the order in which they are written
 * matters.
 */
#include "settings/AutomationCatalog.h"

#include "CatalogTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace zunor;
using test::spec;

// One expected record. The fields follow the column order of the table in the test below.
struct Described
{
    const char* id;
    const char* name;
    const char* group;
    const char* unit;
    float min;
    float max;
    float interval;
    float defaultValue;
    int versionHint;
};

TEST (MasterParameters, RecordsCarryTheirTableEntries)
{
    // The same key may have other limits in the other workspace: master runs from -24 to 0 dB in
    // one and from -60 to 12 dB in the other. The version hint goes with the family, for example 3
    // for finishing, 11 for scene morph and 13 for the two later master records.
    const Described rows[] = {
        { "duration", "Duration", "Zunor / Master", " s", 1.0f, 30.0f, 0.001f, 8.0f, 1 },
        { "density", "Grain density", "Zunor / Master", "%", 0.0f, 1.0f, 0.001f, 0.55f, 1 },
        { "master", "Master level", "Zunor / Master", " dB", -24.0f, 0.0f, 0.1f, -1.0f, 1 },
        { "tempo", "Manual tempo", "Zunor / Master", " BPM", 20.0f, 300.0f, 0.1f, 120.0f, 1 },
        { "s.master", "Master level", "Vedazar / Master", " dB", -60.0f, 12.0f, 0.1f, -1.0f, 1 },
        { "s.cycle", "Curve cycle", "Vedazar / Master", " s", 1.0f, 30.0f, 0.01f, 8.0f, 1 },
        { "s.texture", "Atmosphere", "Vedazar / Master", "%", 0.0f, 1.0f, 0.001f, 0.6f, 1 },
        // Vedazar defaults come from the default sound, not the default scene (pitch 0).
        { "s.pitch", "Pitch rise", "Vedazar / Master", " st", 0.0f, 36.0f, 0.1f, 12.0f, 1 },
        { "finish.on", "Finishing enabled", "Zunor / Finishing", "", 0.0f, 1.0f, 1.0f, 0.0f, 3 },
        { "finish.lowcut", "Finishing / LOW CUT", "Zunor / Finishing", " Hz", 0.0f, 240.0f, 1.0f, 25.0f, 3 },
        { "s.finish.ratio", "Finishing / RATIO", "Vedazar / Finishing", ":1", 1.0f, 4.0f, 0.01f, 1.6f, 3 },
        { "s.finish.mix", "Finishing / COMP MIX", "Vedazar / Finishing", "%", 0.0f, 1.0f, 0.001f, 0.35f, 3 },
        { "finish.ceiling", "Finishing / PEAK CEILING", "Zunor / Finishing", " dB", -12.0f, -0.5f, 0.1f, -1.0f, 3 },
        { "sceneMorph.to", "Scene morph / To scene", "Zunor / Scenes", "", 0.0f, 3.0f, 1.0f, 1.0f, 11 },
        { "s.sceneMorph.slew", "Scene morph / Transition time", "Vedazar / Scenes", "", 20.0f, 1000.0f, 1.0f, 80.0f, 11 },
        { "durationExtra", "Duration extension", "Zunor / Master", " s", 0.0f, 90.0f, 0.001f, 0.0f, 13 },
        { "hardCutoff", "Hard cutoff at climax", "Zunor / Master", "", 0.0f, 1.0f, 1.0f, 0.0f, 13 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const auto& record = spec (row.id);
        EXPECT_EQ (record.name, row.name);
        EXPECT_EQ (record.group, row.group);
        EXPECT_EQ (record.unit, row.unit);
        EXPECT_EQ (record.range.start, row.min);
        EXPECT_EQ (record.range.end, row.max);
        EXPECT_EQ (record.range.interval, row.interval);
        EXPECT_FLOAT_EQ (record.defaultValue, row.defaultValue);
        EXPECT_EQ (record.versionHint, row.versionHint);
        // The value -1 marks a record that has no layer and no tone field, so code must check for
        // it before using either as an index.
        EXPECT_EQ (record.layer, -1);
        EXPECT_EQ (record.toneField, -1);
        EXPECT_TRUE (record.link.isEmpty());
    }
}

// The two records divide one field at 30 s. The extension reads what lies above 30 and writes on
// top of the smaller of the current duration and 30.
TEST (MasterParameters, DurationSplitsAtThirtySeconds)
{
    const auto& duration = spec ("duration");
    const auto& extra = spec ("durationExtra");
    RenderSettings sound;

    // Outside its range "duration" still reads the whole value, unclamped.
    sound.duration = 45.0;
    EXPECT_EQ (duration.getter (sound), 45.0f);
    EXPECT_EQ (extra.getter (sound), 15.0f);

    // Clearing the extension cuts 45 down to the base of 30.
    extra.setter (sound, 0.0f);
    EXPECT_EQ (sound.duration, 30.0);

    // Below 30 the extension reads 0, yet a write still adds to the duration as it is: 12 plus 20
    // gives 32.
    sound.duration = 12.0;
    EXPECT_EQ (extra.getter (sound), 0.0f);
    extra.setter (sound, 20.0f);
    EXPECT_EQ (sound.duration, 32.0);

    // A host writing "duration" 30 and then the extension gets the sum;
    // "duration" alone discards the extension.
    duration.setter (sound, 30.0f);
    extra.setter (sound, 15.5f);
    EXPECT_EQ (sound.duration, 45.5);
    duration.setter (sound, 10.0f);
    EXPECT_EQ (sound.duration, 10.0);
    EXPECT_EQ (extra.getter (sound), 0.0f);
}

// The field is a double while the record works in float. At 8 the neighbouring floats lie about a
// millionth apart, so the tiny excess vanishes on reading.
TEST (MasterParameters, DurationIsNarrowedOnReadAndWidenedOnWrite)
{
    RenderSettings sound;
    sound.duration = 8.000000000001;
    EXPECT_EQ (spec ("duration").getter (sound), 8.0f);

    // The stored double is the widened 0.1f, which is not equal to the double 0.1. The value is
    // also below the range minimum of 1 and is still stored unclamped.
    spec ("duration").setter (sound, 0.1f);
    EXPECT_EQ (sound.duration, static_cast<double> (0.1f));
}

TEST (MasterParameters, BoolThresholdsDifferBetweenMasterAndSections)
{
    struct Case
    {
        const char* id;
        float written;
        bool stored;
    };

    // At 0.4 the two kinds part: hardCutoff switches on for anything not equal to zero, NaN
    // included, while the section switches need at least 0.5 and take NaN as off.
    const Case cases[] = {
        { "hardCutoff", 0.4f, true }, { "hardCutoff", -0.1f, true }, { "hardCutoff", NAN, true },
        { "hardCutoff", 0.0f, false }, { "finish.on", 0.4f, false }, { "finish.on", 0.5f, true },
        { "finish.on", NAN, false }, { "s.finish.on", 1.0f, true }, { "sceneMorph.on", 0.3f, false },
        { "s.sceneMorph.on", 0.7f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        RenderSettings sound;
        // All three fields start at the opposite of the expected result, so whichever one the id
        // addresses has to be changed by the setter.
        sound.hardCutoff = ! c.stored;
        sound.finish.enabled = ! c.stored;
        sound.sceneMorph.enabled = ! c.stored;

        const auto& record = spec (c.id);
        record.setter (sound, c.written);
        EXPECT_EQ (record.getter (sound), c.stored ? 1.0f : 0.0f);
    }
}

TEST (MasterParameters, SceneIndicesTruncateTowardZero)
{
    RenderSettings sound;
    // A fraction is dropped and not rounded, so 2.99 selects scene 2 and -0.9 ends at 0.
    spec ("sceneMorph.from").setter (sound, 2.99f);
    EXPECT_EQ (sound.sceneMorph.from, 2);

    spec ("s.sceneMorph.to").setter (sound, -0.9f);
    EXPECT_EQ (sound.sceneMorph.to, 0);
}

TEST (MasterParameters, EachWorkspaceWritesItsOwnSettings)
{
    RenderSettings sound;
    ShepardScene scene;

    // The key s.cycle lands in the duration field of the scene, the counterpart of duration in the
    // sound. Distinct values show that neither write reaches the other object.
    spec ("duration").setter (sound, 20.0f);
    spec ("s.cycle").setter (scene, 4.0f);
    EXPECT_EQ (sound.duration, 20.0);
    EXPECT_EQ (scene.duration, 4.0);

    spec ("finish.air").setter (sound, 3.0f);
    spec ("s.finish.air").setter (scene, -2.0f);
    EXPECT_EQ (sound.finish.air, 3.0f);
    EXPECT_EQ (scene.finish.air, -2.0f);
}
} // namespace
