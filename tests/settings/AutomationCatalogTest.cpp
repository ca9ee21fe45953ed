/*
 * Checks the automation catalogue, the ordered list of records that ties a host parameter to a
 * field of the sound. The first tests pin the layout: block sizes, id order, lookup and the split
 * between the two workspaces. The next ones sweep all records for rules on ranges, defaults, links
 * and accessors. The rest write values through single records and look at the field itself as well
 * as at the value read back, because conversion and clamping can make these differ. Tone records
 * take a path of their own, through the tone slots of a ShepardScene, while the others carry
 * getter and setter objects.
 */
#include "settings/AutomationCatalog.h"
#include "settings/catalog/CatalogBlocks.h"
#include "settings/catalog/CatalogBuilders.h"
#include "settings/SectionHash.h"

#include "catalog/CatalogTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
using namespace zunor;
using test::asFloat;
using test::exists;
using test::sameCurve;
using test::spec;

//==============================================================================
// First and last id of every block, in build order.
struct BlockEnds
{
    const char* first;
    const char* last;
};

// Row b describes catalogBlocks[b], so both lists must keep the same order. The array takes its
// length from catalogBlocks: too many rows do not compile, but a missing row leaves null pointers
// at the end.
const std::array<BlockEnds, catalogBlocks.size()> blockEnds { {
    { "duration", "tempo" },
    { "s.master", "s.width" },
    { "z1.gain", "s8.tone.oddEven" },
    { "z1.chorusRate", "s8.delayDuck" },
    { "finish.on", "s.finish.ceiling" },
    { "performance.on", "s.performance.mode" },
    { "layer1.endSeconds", "s.layer8.step16.mode" },
    { "matrix.on", "s.matrix.route16.bipolar" },
    { "spatial.on", "s.spatial.echo.return" },
    { "z1.send1.amount", "s8.send3.follow" },
    { "z1.resonator.mode", "s8.resonator.followCurve" },
    { "stereo.on", "s.stereo.sideGain" },
    { "s1.cycle.modulationLinked", "s8.cycle.travelPhase" },
    { "sceneMorph.on", "s.sceneMorph.slew" },
    { "z1.airType", "z8.airType" },
    { "durationExtra", "durationExtra" },
    { "z1.startExtra", "z8.exitFadeExtra" },
    { "hardCutoff", "hardCutoff" },
} };

void expectBlockShape (std::size_t b, const std::vector<AutomationSpec>& records)
{
    const auto& block = catalogBlocks[b];
    SCOPED_TRACE (block.name);

    // Must stop here on a mismatch, since front() and back() need at least one record. The
    // assertion leaves only this helper, and the caller goes on with the next block.
    ASSERT_EQ ((int) records.size(), block.records);
    EXPECT_EQ (records.front().id, blockEnds[b].first);
    EXPECT_EQ (records.back().id, blockEnds[b].last);

    for (const auto& record : records)
        EXPECT_EQ (record.versionHint, block.versionHint) << record.id;
}

TEST (AutomationCatalog, HoldsEveryBlockInBuildOrder)
{
    const auto& catalog = automationCatalog();
    ASSERT_EQ (catalog.size(), (std::size_t) catalogRecordCount);

    int blockTotal = 0;
    for (const auto& block : catalogBlocks)
        blockTotal += block.records;
    EXPECT_EQ (blockTotal, catalogRecordCount);

    std::size_t offset = 0;

    for (std::size_t b = 0; b < catalogBlocks.size(); ++b)
    {
        const auto size = (std::size_t) catalogBlocks[b].records;
        // Each block is a contiguous slice that starts where the previous one ended. The first
        // block has 11 records, so it covers 0 to 10 and the second starts at 11, the place of
        // "s.master".
        expectBlockShape (b, { catalog.begin() + (std::ptrdiff_t) offset,
                               catalog.begin() + (std::ptrdiff_t) (offset + size) });
        offset += size;
    }

    int perWorkspace[2] {};
    // The workspace number is used as the index, so it has to be 0 or 1.
    for (const auto& record : catalog)
        ++perWorkspace[record.workspace];

    // The two counts add up to 3434 records. Adding a record to either workspace changes one of
    // them.
    EXPECT_EQ (perWorkspace[0], 1750);
    EXPECT_EQ (perWorkspace[1], 1684);
}

// The position of a record is its host parameter index, so the id sequence
// is pinned: a change here breaks every saved automation and MIDI mapping.
TEST (AutomationCatalog, IdOrderIsPinned)
{
    SectionHash hash;

    for (const auto& record : automationCatalog())
    {
        hash.addBytes (record.id.toRawUTF8(), record.id.getNumBytesAsUTF8());
        // The id is hashed without its terminator, so this zero byte marks where it ends. Without
        // it, different splits between an id and the data after it could feed the same bytes.
        hash.addByte (0);
        // The version hint is part of the pin too: changing it alone, with all ids in place, also
        // changes the result.
        hash.addInt (record.versionHint);
    }

    EXPECT_EQ (hash.result(), 6238322511172784637ull);
}

TEST (AutomationCatalog, AnchorsSitAtTheirPlaces)
{
    const auto& catalog = automationCatalog();
    // Guards the fixed indices below, the highest of which is 22.
    ASSERT_GT (catalog.size(), 22u);

    // These are the starts of the first three blocks, 11 records apart, and the very last record.
    // They give a readable hint where a record slipped in when the hash above fails.
    EXPECT_EQ (catalog[0].id, "duration");
    EXPECT_EQ (catalog[11].id, "s.master");
    EXPECT_EQ (catalog[22].id, "z1.gain");
    EXPECT_EQ (catalog.back().id, "hardCutoff");
}

TEST (AutomationCatalog, IdsAreUniqueAndFoundByLookup)
{
    const auto& catalog = automationCatalog();
    std::set<juce::String> ids;

    for (std::size_t i = 0; i < catalog.size(); ++i)
    {
        // insert() reports false in second when the id is already in the set, which names the
        // duplicate directly.
        EXPECT_TRUE (ids.insert (catalog[i].id).second) << catalog[i].id;
        // Lookup must return the record's own position, because that position is the parameter
        // index.
        EXPECT_EQ (automationIndexOf (catalog[i].id), (int) i);
    }

    // Misses return -1: a ninth layer, an empty id, and "z1.gai", which shows that a mere prefix
    // of "z1.gain" does not match.
    EXPECT_EQ (automationIndexOf ("z9.gain"), -1);
    EXPECT_EQ (automationIndexOf (""), -1);
    EXPECT_EQ (automationIndexOf ("z1.gai"), -1);
    EXPECT_EQ (findAutomationSpec ("nothing"), nullptr);
}

TEST (AutomationCatalog, RecordsBelongToTheirWorkspaceAndLayer)
{
    for (const auto& record : automationCatalog())
    {
        SCOPED_TRACE (record.id.toStdString());
        const auto w = record.workspace;
        ASSERT_TRUE (w == zunorWorkspace || w == vedazarWorkspace);

        // A leading 's' is not enough, because "spatial.on", "stereo.on" and "sceneMorph.on"
        // belong to the other workspace. Only "s." or 's' followed by a digit marks a Vedazar id.
        const bool vedazarId = record.id.startsWith ("s.")
                               || (record.id.startsWithChar ('s') && juce::CharacterFunctions::isDigit (record.id[1]));
        EXPECT_EQ (vedazarId, w == vedazarWorkspace);
        EXPECT_TRUE (record.group.startsWith (catalog::workspaceName (w) + " / "));

        // A negative layer means that the record belongs to no layer. This includes ids such as
        // "layer1.endSeconds", which name a layer in their text but must not be filed under a
        // layer group.
        if (record.layer >= 0)
        {
            ASSERT_LT (record.layer, layerSlotCount);
            EXPECT_TRUE (record.id.startsWith (catalog::layerIdPrefix (w, record.layer)));
            EXPECT_EQ (record.group, catalog::layerGroup (w, record.layer));
        }
        else
        {
            EXPECT_FALSE (record.group.contains ("/ Layer"));
        }
    }
}

TEST (AutomationCatalog, RangesUnitsAndDefaultsAreConsistent)
{
    // Untouched objects supply the expected defaults. Ordinary records are read from
    // RenderSettings through their getter; tone records have no getter and are read from the
    // scene's tone slots instead.
    const RenderSettings defaults;
    const ShepardScene scene;

    for (const auto& record : automationCatalog())
    {
        SCOPED_TRACE (record.id.toStdString());
        EXPECT_LT (record.range.start, record.range.end);
        EXPECT_GE (record.range.interval, 0.0f);
        // A skew of 1 keeps the mapping between the host's 0 to 1 range and the value linear.
        EXPECT_EQ (record.range.skew, 1.0f);
        EXPECT_FALSE (record.range.symmetricSkew);
        EXPECT_EQ (record.percent, record.unit == "%");
        // With the next check this keeps the default inside the range, both ends included.
        EXPECT_GE (record.defaultValue, record.range.start);
        EXPECT_LE (record.defaultValue, record.range.end);

        // Both workspaces take their defaults from the same default sound.
        if (record.toneField < 0)
            EXPECT_EQ (record.getter (defaults), record.defaultValue);
        else
            EXPECT_EQ (readAutomationValue (record, scene), record.defaultValue);
    }
}

TEST (AutomationCatalog, OnlyToneRecordsLackFunctionObjects)
{
    int toneRecords = 0;

    for (const auto& record : automationCatalog())
    {
        SCOPED_TRACE (record.id.toStdString());
        // The sign of toneField decides which path a record takes. The id, the two function
        // objects and the workspace must all agree with it.
        const bool tone = record.toneField >= 0;
        toneRecords += tone ? 1 : 0;

        EXPECT_EQ (tone, record.id.contains (".tone."));
        EXPECT_EQ (! tone, (bool) record.getter);
        EXPECT_EQ (! tone, (bool) record.setter);

        if (tone)
        {
            EXPECT_LT (record.toneField, toneFieldCount);
            EXPECT_EQ (record.workspace, vedazarWorkspace);
        }
    }

    // Eight layers with 16 tone fields would give 128 places, so 80 records mean that some fields
    // cannot be automated in some layers.
    EXPECT_EQ (toneRecords, 80);
}

TEST (AutomationCatalog, LinksNameASwitchOfTheSameWorkspace)
{
    for (const auto& record : automationCatalog())
    {
        // An empty link means that the record depends on no other one.
        if (record.link.isEmpty())
            continue;

        SCOPED_TRACE (record.id.toStdString());
        const auto* target = findAutomationSpec (record.link);
        // Has to be fatal, as the target is dereferenced right below.
        ASSERT_NE (target, nullptr);
        EXPECT_EQ (target->workspace, record.workspace);
        // A layer record links within its own layer, so "z3" can never hang on a switch of "z4".
        EXPECT_EQ (target->layer, record.layer);
        // The target has no link itself. Links are therefore one step deep and can form neither
        // chains nor loops.
        EXPECT_TRUE (target->link.isEmpty());
    }
}

TEST (AutomationCatalog, IdsExistOnlyInTheirWorkspace)
{
    // Synth ids exist only with the 'z' prefix and tone ids only with 's', so neither may turn up
    // under the other prefix.
    EXPECT_TRUE (exists ("z1.synth.frequency"));
    EXPECT_FALSE (exists ("s1.synth.frequency"));
    EXPECT_TRUE (exists ("z8.synth.cutoff"));
    EXPECT_FALSE (exists ("s8.synth.cutoff"));
    EXPECT_TRUE (exists ("s1.tone.speed"));
    EXPECT_FALSE (exists ("z1.tone.speed"));
    EXPECT_FALSE (exists ("z1.tone.centre"));
    EXPECT_TRUE (exists ("durationExtra"));
    EXPECT_FALSE (exists ("s.durationExtra"));
    EXPECT_FALSE (exists ("s.hardCutoff"));
    // The scene length is called "duration" in one workspace and "s.cycle" in the other; the two
    // crossed forms must not exist.
    EXPECT_FALSE (exists ("s.duration"));
    EXPECT_FALSE (exists ("cycle"));
}

//==============================================================================
TEST (AutomationCatalog, LayerFieldIndexFollowsTheDestinationKinds)
{
    // Each pair is an id and its expected index, from 0 to 17, or -1 when the record is no layer
    // destination. For an effect only the amount counts: "z1.ember.amount" gives 8,
    // "z1.ember.curve" gives -1. "finish.air" has an index although it belongs to no layer.
    const std::pair<const char*, int> cases[] = {
        { "finish.air", 17 }, { "s.finish.air", 17 }, { "finish.body", -1 }, { "duration", -1 },
        { "z3.tune", 1 }, { "s2.space.amount", 13 }, { "z1.size", -1 }, { "z1.gain", 0 },
        { "s8.gain", 0 }, { "z4.brightness", 2 }, { "z4.motion", 3 }, { "s1.grain", 4 }, { "z1.density", 5 },
        { "z1.texture", 6 }, { "s7.pan", 7 }, { "z1.ember.amount", 8 }, { "z1.drive.amount", 9 },
        { "z1.chorus.amount", 10 }, { "z1.phaser.amount", 11 }, { "s3.delay.amount", 12 },
        { "z6.width.amount", 14 }, { "z2.pulse.amount", 15 }, { "z5.decay", 16 }, { "z1.ember.curve", -1 },
        { "z1.grainLink", -1 }, { "z1.synth.cutoff", -1 }, { "z1.left", -1 },
    };

    for (const auto& [id, expected] : cases)
        EXPECT_EQ (layerFieldIndex (spec (id)), expected) << id;

    // Tone records are swept over the whole catalogue rather than sampled, since none of them may
    // get an index.
    for (const auto& record : automationCatalog())
    {
        if (record.toneField >= 0)
        {
            EXPECT_EQ (layerFieldIndex (record), -1) << record.id;
        }
    }

    // Section-form ids of a layer keep layer -1, and only the text after the
    // first dot of a layer id is compared.
    AutomationSpec sectionForm;
    sectionForm.id = "layer1.endSeconds";
    EXPECT_EQ (layerFieldIndex (sectionForm), -1);

    AutomationSpec resonator;
    // After the first dot this reads "resonator.decay", not "decay", so it must not be taken for
    // field 16 as "z5.decay" is.
    resonator.id = "z1.resonator.decay";
    // A valid layer is set so that the -1 comes from the id and not from a missing layer.
    resonator.layer = 0;
    EXPECT_EQ (layerFieldIndex (resonator), -1);
}

//==============================================================================
TEST (AutomationCatalog, ToneRecordsGoThroughTheSceneToneSlots)
{
    const auto& centre = spec ("s3.tone.centre");
    // Field 2 is the centre; the index 2 into scene.tones below comes from the layer in "s3". The
    // two numbers only happen to be equal.
    ASSERT_EQ (centre.toneField, 2);
    EXPECT_FALSE (centre.getter);

    ShepardScene scene;
    scene.tones[2].centre = 880.0f;
    EXPECT_EQ (readAutomationValue (centre, scene), 880.0f);

    ASSERT_TRUE (writeAutomationValue (centre, scene, 220.0f));
    EXPECT_EQ (scene.tones[2].centre, 220.0f);
    // The neighbouring slot keeps its default, so the write went to one layer only.
    EXPECT_EQ (scene.tones[1].centre, 440.0f);

    // No tone slots at hand: the default, and nothing is written or called.
    RenderSettings sound;
    // Plain RenderSettings has no tones, and 440 is the record's own default.
    EXPECT_EQ (readAutomationValue (centre, sound), 440.0f);
    EXPECT_FALSE (writeAutomationValue (centre, sound, 300.0f));

    // A record with neither tone field nor function objects is never called.
    AutomationSpec blank;
    blank.defaultValue = 0.25f;
    EXPECT_EQ (readAutomationValue (blank, sound), 0.25f);
    EXPECT_FALSE (writeAutomationValue (blank, sound, 1.0f));

    AutomationSpec stray = centre;
    // One past the last field. Apart from that the record is a copy of a valid one, so the refusal
    // comes from the upper bound alone.
    stray.toneField = toneFieldCount;
    EXPECT_FALSE (writeAutomationValue (stray, scene, 1.0f));
}

TEST (AutomationCatalog, ToneFieldsCountFromSpeed)
{
    ShepardSettings tone;
    // A marker value: timbre is not among the counted fields and must survive the loop below.
    tone.timbre = 5;

    // Every field gets 100 plus its index, so a value found later tells which index wrote it: 107
    // in motionPeriod means field 7.
    for (int field = 0; field < toneFieldCount; ++field)
        ASSERT_TRUE (setToneFieldValue (tone, field, 100.0f + (float) field));

    EXPECT_EQ (tone.timbre, 5);
    EXPECT_EQ (tone.speed, 100.0f);
    EXPECT_EQ (tone.motionPeriod, 107.0f);
    EXPECT_EQ (tone.level, 113.0f);
    EXPECT_EQ (tone.oddEven, 115.0f);
    EXPECT_EQ (toneFieldValue (tone, 14), 114.0f);
    // Outside 0 to 15 a read gives 0 and a write is refused, without touching the struct.
    EXPECT_EQ (toneFieldValue (tone, -1), 0.0f);
    EXPECT_FALSE (setToneFieldValue (tone, 16, 0.0f));
}

//==============================================================================
// Writes through the catalogue accessor and checks the target field and the
// value read back.
struct Probe
{
    const char* id;
    float written;
    // The value in the field after conversion, which may differ from the one written.
    float stored;
    // Kept apart from the stored value because some records read back something else:
    // "durationExtra" stores 28 and reads 0.
    float read;
    // Reads the field directly, without the record's getter. Otherwise a getter and setter that
    // share the same wrong target would still agree. A plain function pointer is enough, since the
    // lambdas capture nothing.
    float (*field) (const ShepardScene&);
};

// Shared by the two sample tests. A record that refuses the write ends the whole run, as the
// assertion returns from this function.
void runProbes (const std::vector<Probe>& probes)
{
    for (const auto& probe : probes)
    {
        SCOPED_TRACE (probe.id);
        const auto& record = spec (probe.id);
        // A new scene for each probe, so no value carries over and the expected numbers can rely
        // on the defaults.
        ShepardScene scene;

        ASSERT_TRUE (writeAutomationValue (record, scene, probe.written));
        EXPECT_EQ (probe.field (scene), probe.stored);
        EXPECT_EQ (readAutomationValue (record, scene), probe.read);
    }
}

TEST (AutomationCatalog, SampleRecordsOfMasterAndLayerBlocksGetAndSet)
{
    // Whole-number fields drop the fraction towards zero: -3.7 becomes -3 and 2.99 becomes 2.
    // Switches do not share one threshold: "z1.mute" is on at 0.3 and "hardCutoff" at 0.4, but
    // "finish.on" is still off at 0.4. Layer numbers count from one in ids and from zero in the
    // arrays, so "z3" is layers[2].
    runProbes ({
        { "duration", 12.5f, 12.5f, 12.5f, [] (const ShepardScene& s) { return (float) s.duration; } },
        { "tempo", 140.0f, 140.0f, 140.0f, [] (const ShepardScene& s) { return s.renderTempoBpm; } },
        { "s.cycle", 4.0f, 4.0f, 4.0f, [] (const ShepardScene& s) { return (float) s.duration; } },
        { "s.width", 0.3f, 0.3f, 0.3f, [] (const ShepardScene& s) { return s.width; } },
        { "z3.gain", -20.0f, -20.0f, -20.0f, [] (const ShepardScene& s) { return s.layers[2].gain; } },
        { "z2.octave", -3.7f, -3.0f, -3.0f, [] (const ShepardScene& s) { return (float) s.layers[1].octave; } },
        { "s6.pulseShape", 2.4f, 2.0f, 2.0f, [] (const ShepardScene& s) { return (float) s.layers[5].pulseShape; } },
        { "z1.mute", 0.3f, 1.0f, 1.0f, [] (const ShepardScene& s) { return asFloat (s.layers[0].mute); } },
        { "s4.wetWidth", 1.2f, 1.2f, 1.2f, [] (const ShepardScene& s) { return s.layers[3].reverbWidth; } },
        { "z7.width.amount", 0.4f, 0.4f, 0.4f, [] (const ShepardScene& s) { return s.layers[6].width.amount; } },
        { "s2.phaser.right", -6.0f, -6.0f, -6.0f, [] (const ShepardScene& s) { return s.layers[1].phaser.rightDb; } },
        { "z5.synth.vibratoRate", 7.0f, 7.0f, 7.0f, [] (const ShepardScene& s) { return s.layers[4].synth.vibratoRate; } },
        { "z8.subHarmonics", 0.5f, 0.5f, 0.5f, [] (const ShepardScene& s) { return s.layers[7].subHarmonics; } },
        { "s5.tone.harmonicTilt", 3.0f, 3.0f, 3.0f, [] (const ShepardScene& s) { return s.tones[4].harmonicTilt; } },
        { "finish.on", 0.4f, 0.0f, 0.0f, [] (const ShepardScene& s) { return asFloat (s.finish.enabled); } },
        { "s.finish.ceiling", -3.0f, -3.0f, -3.0f, [] (const ShepardScene& s) { return s.finish.ceiling; } },
        { "sceneMorph.from", 2.99f, 2.0f, 2.0f, [] (const ShepardScene& s) { return (float) s.sceneMorph.from; } },
        { "s.sceneMorph.slew", 500.0f, 500.0f, 500.0f, [] (const ShepardScene& s) { return s.sceneMorph.slewMs; } },
        // The scene's cycle is 8 s: 8 + 20 s, nothing above 30 s to read back.
        { "durationExtra", 20.0f, 28.0f, 0.0f, [] (const ShepardScene& s) { return (float) s.duration; } },
        { "hardCutoff", 0.4f, 1.0f, 1.0f, [] (const ShepardScene& s) { return asFloat (s.hardCutoff); } },
    });
}

TEST (AutomationCatalog, SampleRecordsOfSectionBlocksGetAndSet)
{
    // The mask keeps the low eight bits, so 300 becomes 300 - 256 = 44. The air type truncates 5.9
    // to 5, but 6.0 is out of range and falls back to 0 instead of being held at 5. "z1.endExtra"
    // stores 5 and reads back 0, like the duration case in the test above. Steps, macros and sends
    // count from one in ids too: "step4" is steps[3].
    runProbes ({
        { "z1.chorusRate", 1.5f, 1.5f, 1.5f, [] (const ShepardScene& s) { return s.layers[0].chorusRate; } },
        { "s8.delayDuck", 0.5f, 0.5f, 0.5f, [] (const ShepardScene& s) { return s.layers[7].delayDuck; } },
        { "performance.macro3", 0.7f, 0.7f, 0.7f, [] (const ShepardScene& s) { return s.performance.macros[2]; } },
        { "s.performance.group2.mute", 0.4f, 0.0f, 0.0f, [] (const ShepardScene& s) { return asFloat (s.performance.groups[1].mute); } },
        { "performance.wheel", 2.6f, 2.0f, 2.0f, [] (const ShepardScene& s) { return (float) s.performance.wheel; } },
        { "s.layer3.patternSwing", 0.2f, 0.2f, 0.2f, [] (const ShepardScene& s) { return s.layers[2].pulsePattern.swing; } },
        { "layer2.step4.level", 1.25f, 1.25f, 1.25f, [] (const ShepardScene& s) { return s.layers[1].pulsePattern.steps[3].level; } },
        { "layer2.step4.mode", 2.5f, 2.0f, 2.0f, [] (const ShepardScene& s) { return (float) s.layers[1].pulsePattern.steps[3].mode; } },
        { "matrix.route1.mask", 300.0f, 44.0f, 44.0f, [] (const ShepardScene& s) { return (float) s.modulation.routes[0].mask; } },
        { "s.matrix.seed", 12345.0f, 12345.0f, 12345.0f, [] (const ShepardScene& s) { return (float) s.modulation.seed; } },
        { "matrix.lfo2.wave", 2.9f, 2.0f, 2.0f, [] (const ShepardScene& s) { return (float) s.modulation.lfos[1].wave; } },
        { "spatial.hall.return", -3.0f, -3.0f, -3.0f, [] (const ShepardScene& s) { return s.hall.returnDb; } },
        { "s.spatial.echo.pingPong", 0.4f, 0.0f, 0.0f, [] (const ShepardScene& s) { return asFloat (s.echo.pingPong); } },
        { "z1.send2.amount", 0.5f, 0.5f, 0.5f, [] (const ShepardScene& s) { return s.layers[0].spatialSends[1].amount; } },
        { "s3.send3.right", -6.0f, -6.0f, -6.0f, [] (const ShepardScene& s) { return s.layers[2].spatialSends[2].rightDb; } },
        { "z2.resonator.mode", 1.7f, 1.0f, 1.0f, [] (const ShepardScene& s) { return (float) s.layers[1].resonatorMode; } },
        { "s4.resonator.damping", 0.6f, 0.6f, 0.6f, [] (const ShepardScene& s) { return s.layers[3].resonatorDamping; } },
        { "stereo.mono", 0.6f, 1.0f, 1.0f, [] (const ShepardScene& s) { return asFloat (s.stereo.mono); } },
        { "s.stereo.sideGain", -3.0f, -3.0f, -3.0f, [] (const ShepardScene& s) { return s.stereo.sideGain; } },
        { "s1.cycle.travelRatio", 2.345f, 2.345f, 2.345f, [] (const ShepardScene& s) { return s.layers[0].linkedCycles.travelRatio; } },
        { "z3.airType", 5.9f, 5.0f, 5.0f, [] (const ShepardScene& s) { return (float) s.layers[2].airType; } },
        { "z3.airType", 6.0f, 0.0f, 0.0f, [] (const ShepardScene& s) { return (float) s.layers[2].airType; } },
        { "z1.endExtra", 5.0f, 5.0f, 0.0f, [] (const ShepardScene& s) { return s.layers[0].endSeconds; } },
    });
}

TEST (AutomationCatalog, SourceEndWriteIsSanitised)
{
    RenderSettings sound;
    sound.duration = 8.0;
    sound.layers[0].startSeconds = 3.0f;
    const auto& end = spec ("layer1.endSeconds");

    // With a start of 3 s and a duration of 8 s, an end of 2 s is raised to 3.02 s, just after the
    // start, and 12 s is cut to 8 s. Negative values and NaN become 0 and are not raised to the
    // start.
    const std::pair<float, float> cases[] = { { 2.0f, 3.02f }, { 12.0f, 8.0f }, { -1.0f, 0.0f }, { NAN, 0.0f } };

    for (const auto& [written, stored] : cases)
    {
        end.setter (sound, written);
        // Compared with a float tolerance, because 3.02 may come out of an addition and be
        // rounded.
        EXPECT_FLOAT_EQ (sound.layers[0].endSeconds, stored) << written;
    }

    // Writing the end also tidies the exit settings of the same layer: a fade of 200 is cut to 120
    // and the unknown shape 9 goes back to 0.
    sound.layers[0].exitFadeSeconds = 200.0f;
    sound.layers[0].exitShape = 9;
    end.setter (sound, 5.0f);
    EXPECT_EQ (sound.layers[0].exitFadeSeconds, 120.0f);
    EXPECT_EQ (sound.layers[0].exitShape, 0);

    ShepardScene scene;
    // The scene variant has other limits. An end of 12 s stays although the cycle is 8 s long, and
    // both the end and the fade are cut at 30 s.
    const auto& sceneEnd = spec ("s.layer1.endSeconds");
    scene.layers[0].exitFadeSeconds = 200.0f;
    sceneEnd.setter (scene, 12.0f);
    EXPECT_EQ (scene.layers[0].endSeconds, 12.0f);
    EXPECT_EQ (scene.layers[0].exitFadeSeconds, 30.0f);
    sceneEnd.setter (scene, 40.0f);
    EXPECT_EQ (scene.layers[0].endSeconds, 30.0f);

    // The fade's own setter stores 200 as it is, so the cut to 120 above came from writing the
    // end, not from the fade record.
    spec ("layer1.exitFade").setter (sound, 200.0f);
    EXPECT_EQ (sound.layers[0].exitFadeSeconds, 200.0f);
}

TEST (AutomationCatalog, FollowSwitchAdoptsTheCurveTheLayerFollows)
{
    RenderSettings sound;
    // The layer follows the main curve, so the curve the send follows through it is sound.curve.
    sound.layers[0].curveLinked = true;
    const auto& follow = spec ("z1.send2.follow");

    // Switching the link off copies the followed curve into the send, so the sound does not jump
    // at that moment.
    follow.setter (sound, 0.0f);
    EXPECT_FALSE (sound.layers[0].spatialSends[1].linked);
    EXPECT_TRUE (sameCurve (sound.layers[0].spatialSends[1].curve, sound.curve));
    EXPECT_EQ (follow.getter (sound), 0.0f);

    // An own curve stays; switching on copies nothing.
    const CurvePoints own { { 0.0f, 0.5f, 0, 0.0f }, { 1.0f, 0.5f, 0, 0.0f } };
    // Stands in for a curve drawn after unlinking. It differs from sound.curve, so an unwanted
    // copy would show up.
    sound.layers[0].spatialSends[1].curve = own;
    follow.setter (sound, 0.2f);
    EXPECT_TRUE (sameCurve (sound.layers[0].spatialSends[1].curve, own));

    RenderSettings unlinkedLayer;
    // Here the layer has a curve of its own, so the resonator must adopt that one and not the main
    // curve.
    unlinkedLayer.layers[1].curveLinked = false;
    unlinkedLayer.layers[1].curve = own;
    spec ("z2.resonator.followCurve").setter (unlinkedLayer, 0.0f);
    EXPECT_TRUE (sameCurve (unlinkedLayer.layers[1].resonance.curve, own));
}
} // namespace
