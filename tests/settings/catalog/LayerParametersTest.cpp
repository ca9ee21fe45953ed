/*
 * Checks the per-layer records of the automation catalog: their order, defaults, table entries,
 * and how written floats turn into layer fields. The order test builds the first layer block on
 * its own, while the others look records up by id through spec and run them on local settings
 * objects. Tone records are the exception, having no getter or setter, so their values go through
 * readAutomationValue and writeAutomationValue. Ids count layers from 1 and the arrays from 0, so
 * z2 is layers[1].
 */
#include "settings/AutomationCatalog.h"
#include "settings/catalog/CatalogBlocks.h"

#include "CatalogTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using namespace zunor;
using test::spec;

// Takes a zero-based workspace and layer: (0, 1, "gain") gives z2.gain. An empty key gives the
// bare prefix "z2.", which the order test relies on for startsWith and for its trace text.
juce::String layerId (int workspace, int layer, const char* key)
{
    return juce::String (workspace == 0 ? "z" : "s") + juce::String (layer + 1) + "." + key;
}

std::vector<AutomationSpec> firstLayerPass()
{
    std::vector<AutomationSpec> records;
    appendFirstLayerPass (records, RenderSettings {});
    return records;
}

// Pins positions as well as names, so inserting, removing or moving a key in the block fails here
// even when each record is still correct in itself.
TEST (LayerParameters, EveryLayerHasItsKeysInOrder)
{
    const auto records = firstLayerPass();
    // Eight layers of 95 records plus eight of 85 make 1440. This has to be an ASSERT, because the
    // loops below index up to that count and would run past the end of a shorter list.
    ASSERT_EQ (records.size(), 1440u);

    std::size_t at = 0;

    for (int w = 0; w < 2; ++w)
    {
        const std::size_t perLayer = w == 0 ? 95 : 85;

        for (int layer = 0; layer < layerSlotCount; ++layer)
        {
            SCOPED_TRACE (layerId (w, layer, "").toStdString());
            // Strips the layer prefix at the first dot, so z1.synth.frequency becomes
            // synth.frequency and keeps its inner dot. It captures at by reference and so reads
            // relative to the current layer.
            const auto key = [&] (std::size_t i) {
                return records[at + i].id.fromFirstOccurrenceOf (".", false, false);
            };

            for (std::size_t i = 0; i < perLayer; ++i)
            {
                EXPECT_EQ (records[at + i].workspace, w);
                EXPECT_EQ (records[at + i].layer, layer);
                EXPECT_TRUE (records[at + i].id.startsWith (layerId (w, layer, "")));
            }

            EXPECT_EQ (key (0), "gain");
            EXPECT_EQ (key (9), "octave");
            EXPECT_EQ (key (24), "size");
            EXPECT_EQ (key (42), "pulseShape");
            EXPECT_EQ (key (43), "ember.amount");
            EXPECT_EQ (key (63), "space.amount");
            EXPECT_EQ (key (74), "pulse.right");

            // The first 75 keys (0 to 74) are laid out alike in both workspaces. After them come
            // 20 more for workspace 0 and 10 tone keys for workspace 1, which is where 95 and 85
            // come from.
            if (w == 0)
            {
                EXPECT_EQ (key (75), "subFrequency");
                EXPECT_EQ (key (77), "synth.frequency");
                EXPECT_EQ (key (94), "synth.motionBuild");
            }
            else
            {
                EXPECT_EQ (key (75), "tone.speed");
                EXPECT_EQ (key (82), "tone.motionPeriod");
                EXPECT_EQ (key (83), "tone.harmonicTilt");
                EXPECT_EQ (key (84), "tone.oddEven");
            }

            at += perLayer;
        }
    }
}

TEST (LayerParameters, DefaultsFollowTheDefaultLayersInBothWorkspaces)
{
    struct Row
    {
        const char* key;
        std::array<float, 8> byLayer;
    };

    // The fourth layer differs from its neighbours: its rise, space and width links are off and
    // the linked values are 0. Layers 4 to 8 start disabled.
    const Row rows[] = {
        { "gain", { -3, -8, -15, -12, -12, -12, -12, -12 } },
        { "enabled", { 1, 1, 1, 0, 0, 0, 0, 0 } },
        { "riseLink", { 1, 1, 1, 0, 1, 1, 1, 1 } },
        { "spaceLink", { 1, 1, 1, 0, 1, 1, 1, 1 } },
        { "widthLink", { 1, 1, 1, 0, 1, 1, 1, 1 } },
        { "rise", { 12, 12, 12, 0, 12, 12, 12, 12 } },
        { "space.amount", { 0.25f, 0.25f, 0.25f, 0, 0.25f, 0.25f, 0.25f, 0.25f } },
        { "width.amount", { 0.65f, 0.65f, 0.65f, 0, 0.65f, 0.65f, 0.65f, 0.65f } },
        { "grain", { 90, 90, 90, 90, 90, 90, 90, 90 } },
        { "diffusion", { 0.57f, 0.57f, 0.57f, 0.57f, 0.57f, 0.57f, 0.57f, 0.57f } },
    };

    for (int w = 0; w < 2; ++w)
        for (const auto& row : rows)
            for (int layer = 0; layer < layerSlotCount; ++layer)
                EXPECT_FLOAT_EQ (spec (layerId (w, layer, row.key)).defaultValue, row.byLayer[(size_t) layer])
                    << layerId (w, layer, row.key);

    EXPECT_FLOAT_EQ (spec ("z8.synth.cutoff").defaultValue, 14000.0f);
    EXPECT_FLOAT_EQ (spec ("z2.subFrequency").defaultValue, 45.0f);
    EXPECT_FLOAT_EQ (spec ("s2.tone.centre").defaultValue, 440.0f);
    EXPECT_FLOAT_EQ (spec ("s2.tone.direction").defaultValue, 1.0f);
    EXPECT_FLOAT_EQ (spec ("s2.tone.motionPeriod").defaultValue, 16.0f);
}

// The expected numbers are compared exactly, not within a tolerance, so a range limit that came
// out of rounding arithmetic would fail.
TEST (LayerParameters, RecordsCarryTheirTableEntries)
{
    struct Described
    {
        const char* id;
        const char* name;
        const char* unit;
        float min;
        float max;
        float interval;
        bool percent;
        const char* link;
    };

    // Several keys appear for both workspaces because their limits differ, such as octave with 3
    // against 4 and grain with 10 to 300 against 8 to 400. Percent records hold fractions, so a
    // size of 4 stands for 400 %. A link carries the prefix of its own layer. The interval of 2 on
    // tone.direction leaves just -1 and 1.
    const Described rows[] = {
        { "z1.gain", "Level", " dB", -60, 24, 0.1f, false, "" },
        { "z2.octave", "Octave", " oct", -3, 3, 1, false, "" },
        { "s2.octave", "Octave", " oct", -4, 4, 1, false, "" },
        { "z3.rise", "Pitch rise", " st", -36, 36, 0.1f, false, "z3.riseLink" },
        { "s3.rise", "Pitch rise", " st", -48, 48, 0.1f, false, "s3.riseLink" },
        { "z1.grain", "Grain size", " ms", 10, 300, 1, false, "z1.grainLink" },
        { "s1.grain", "Grain size", " ms", 8, 400, 1, false, "s1.grainLink" },
        { "s6.texture", "Atmosphere", "%", 0, 1, 0.001f, true, "s6.textureLink" },
        { "z1.size", "Reverb size", "%", 0.25f, 4, 0.01f, true, "" },
        { "z1.pulseStartBeats", "Pulse start beats", " beats", 0.0625f, 16, 0.000001f, false, "" },
        { "z1.pulsePhase", "Pulse stereo phase", " cycles", 0, 0.5f, 0.001f, false, "" },
        { "z5.space.amount", "SPACE amount", "%", 0, 1, 0.001f, true, "z5.spaceLink" },
        { "s4.width.amount", "WIDTH amount", "%", 0, 1, 0.001f, true, "s4.widthLink" },
        { "z1.ember.amount", "EMBER amount", "%", 0, 1, 0.001f, true, "" },
        { "z2.delay.curve", "DELAY follow curve", "%", 0, 1, 0.001f, true, "" },
        { "s7.pulse.left", "PULSE left", " dB", -60, 6, 0.1f, false, "" },
        { "z1.subFrequency", "Sub frequency", " Hz", 20, 120, 0.1f, false, "" },
        { "z8.synth.cutoff", "Synth FILTER CEILING", " Hz", 80, 20000, 1, false, "" },
        { "z2.synth.pwm", "Synth PULSE MOTION", "%", 0, 0.4f, 0.001f, true, "" },
        { "s1.tone.speed", "speed", "", 0.5f, 60, 0.001f, false, "" },
        { "s1.tone.direction", "direction", "", -1, 1, 2, false, "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const auto& record = spec (row.id);
        EXPECT_EQ (record.name, row.name);
        EXPECT_EQ (record.unit, row.unit);
        EXPECT_EQ (record.range.start, row.min);
        EXPECT_EQ (record.range.end, row.max);
        EXPECT_EQ (record.range.interval, row.interval);
        EXPECT_EQ (record.percent, row.percent);
        EXPECT_EQ (record.link, row.link);
        EXPECT_EQ (record.versionHint, 1);
    }

    EXPECT_EQ (spec ("s3.gain").group, "Vedazar / Layer 3");
    EXPECT_EQ (spec ("z8.pan").group, "Zunor / Layer 8");
}

// Covers this block's conversions, which differ from the 0.5 threshold of the section switches.
// Here 0.3, -0.3 and NaN all switch on, since none of them compares equal to zero.
TEST (LayerParameters, IntegersTruncateAndBoolsSwitchOnAnyNonZero)
{
    struct Case
    {
        const char* id;
        float written;
        float stored;
    };

    const Case cases[] = {
        { "z2.octave", -3.7f, -3 }, { "z2.octave", 2.7f, 2 }, { "z2.octave", -0.9f, 0 },
        { "s2.octave", -4.0f, -4 }, { "z1.pulseShape", 1.9f, 1 }, { "z1.mute", 0.3f, 1 },
        { "z1.mute", -0.3f, 1 }, { "z1.mute", NAN, 1 }, { "z1.mute", 0.0f, 0 }, { "s3.dry", 0.0f, 0 },
        { "s3.riseLink", 0.2f, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto& record = spec (c.id);
        RenderSettings sound;
        // The three switches start at the opposite of the expected value, so a setter that does
        // nothing cannot pass. For the number rows these presets have no bearing.
        sound.layers[(size_t) record.layer].mute = ! (c.stored != 0);
        sound.layers[(size_t) record.layer].reverbDry = ! (c.stored != 0);
        sound.layers[(size_t) record.layer].pitchRiseLinked = ! (c.stored != 0);

        record.setter (sound, c.written);
        EXPECT_EQ (record.getter (sound), c.stored);
    }

    RenderSettings sound;
    // Reads the field directly as well, because a getter and setter that shared a wrong layer
    // index would still agree with each other.
    spec ("z2.octave").setter (sound, -3.7f);
    EXPECT_EQ (sound.layers[1].octave, -3);
}

TEST (LayerParameters, KeysWriteTheirOwnFieldOfTheirOwnLayer)
{
    RenderSettings sound;

    // The key and the field have different names here: size drives reverbScale, and reverbSize has
    // to keep its 0.65.
    spec ("z1.size").setter (sound, 2.0f);
    EXPECT_EQ (sound.layers[0].reverbScale, 2.0f);
    EXPECT_EQ (sound.layers[0].reverbSize, 0.65f);

    spec ("z2.tune").setter (sound, 5.0f);
    spec ("z2.rise").setter (sound, -7.0f);
    EXPECT_EQ (sound.layers[1].pitch, 5.0f);
    EXPECT_EQ (sound.layers[1].pitchRise, -7.0f);

    spec ("z3.pulseEvolve").setter (sound, 1.0f);
    EXPECT_TRUE (sound.layers[2].pulseAccelerate);

    // The curve key writes modulation inside the delay record and must leave the amount beside it
    // at 0.
    spec ("z4.delay.curve").setter (sound, 0.5f);
    EXPECT_EQ (sound.layers[3].delay.modulation, 0.5f);
    EXPECT_EQ (sound.layers[3].delay.amount, 0.0f);

    spec ("z8.synth.cutoff").setter (sound, 900.0f);
    EXPECT_EQ (sound.layers[7].synth.cutoff, 900.0f);
    EXPECT_EQ (sound.layers[6].synth.cutoff, 14000.0f);

    // The same kind of setter accepts a ShepardScene. The write stays in that object, so layer 5
    // of the other sound still has its 0.25.
    ShepardScene scene;
    spec ("s5.space.amount").setter (scene, 0.9f);
    EXPECT_EQ (scene.layers[4].space.amount, 0.9f);
    EXPECT_EQ (sound.layers[4].space.amount, 0.25f);
}

TEST (LayerParameters, ToneKeysAddressTheToneSlotsOnly)
{
    // Field numbers are not consecutive: after motionPeriod at 7 they jump to 14 and 15. They must
    // match what the tone records carry in toneField.
    const std::pair<const char*, int> fields[] = {
        { "speed", 0 }, { "direction", 1 }, { "centre", 2 }, { "range", 3 }, { "harmonics", 4 },
        { "spread", 5 }, { "motion", 6 }, { "motionPeriod", 7 }, { "harmonicTilt", 14 }, { "oddEven", 15 },
    };

    for (int layer = 0; layer < layerSlotCount; ++layer)
    {
        for (const auto& [name, field] : fields)
        {
            const auto& record = spec (layerId (1, layer, ("tone." + std::string (name)).c_str()));
            EXPECT_EQ (record.toneField, field);
            EXPECT_EQ (record.name, name);
            EXPECT_FALSE (record.getter);
            EXPECT_FALSE (record.setter);
            EXPECT_TRUE (record.unit.isEmpty());
        }
    }

    // With no getter on the record, the value is found through its layer and toneField: s1 and
    // field 2 lead to tones[0].centre.
    ShepardScene scene;
    scene.tones[0].centre = 660.0f;
    EXPECT_EQ (readAutomationValue (spec ("s1.tone.centre"), scene), 660.0f);

    writeAutomationValue (spec ("s8.tone.oddEven"), scene, -0.5f);
    EXPECT_EQ (scene.tones[7].oddEven, -0.5f);
    // The neighbouring level keeps its -9, so the write reached a single tone field.
    EXPECT_EQ (scene.tones[7].level, -9.0f);
}
} // namespace
