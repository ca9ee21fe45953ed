/*
 * Checks zunor::parseFactoryRecipe by feeding it small JSON documents and comparing either the
 * parsed values or the sentence of the failure. recipeDocument() builds a valid document in
 * memory, and small Change functions then spoil or extend it in place. failureOf() ties this
 * together: it builds a fresh document, applies one Change, parses, and turns the outcome into a
 * string, so acceptance and refusal can sit in the same table. The changes work because juce::var
 * holds objects and arrays by reference count, so an edit through a const var reaches the document
 * itself. The expected sentences also pin down the order in which the parser makes its checks.
 */
#include "storage/FactoryRecipe.h"

#include "settings/JsonReader.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Stands for a parse that threw nothing. It must differ from the sentences of InvalidRecipe, or a
// refusal could pass for success.
const juce::String accepted = "accepted";
const juce::String allSlots = "Factory recipes must describe all eight layer slots and sources.";
const juce::String mismatch = "The factory recipe does not match its catalog entry.";

juce::String outOfRange (const juce::String& key) { return "Factory value " + key + " is outside its supported range."; }

// A JSON mistake in a test is reported with its text but does not stop the test. The caller then
// gets whatever value holds, so look at this failure first when several appear together.
juce::var parse (const juce::String& text)
{
    juce::var value;
    EXPECT_TRUE (zunor::readJsonText (text, value).wasOk()) << text;
    return value;
}

// Builds a complete layer in which the effects have amount 0 and the lanes are linked with empty
// curves. An empty curve is allowed only while linked, so a test that unlinks a lane must also
// give it points.
juce::var layer (bool enabled, const char* engine)
{
    const juce::String effect (R"({"amount": 0, "modulation": 0, "leftDb": 0, "rightDb": 0, "modulationCurve": {"linked": true, "curve": []}})");
    const juce::String lane (R"({"linked": true, "curve": []})");
    auto value = parse (juce::String (R"({
        "gainDb": -6, "pan": 0, "muted": false, "solo": false, "curveLinked": true, "curve": [],
        "variationLocked": false, "variationSeed": 1, "pitchSemitones": 0, "octave": 0,
        "pitchRiseLinked": true, "pitchRiseSemitones": 12, "leftDb": 0, "rightDb": 0,)")
        + "\"ember\": " + effect + ", \"drive\": " + effect + ", \"chorus\": " + effect + ", \"phaser\": " + effect
        + ", \"delay\": " + effect + ", \"space\": " + effect + ", \"width\": " + effect + ", "
        + R"("spaceLinked": true, "widthLinked": true, "subFrequency": 45, "subHarmonics": 0.15,
        "trimStart": 0, "trimEnd": 1, "reverse": false, "grainSizeLinked": true, "grainSizeMs": 90,
        "densityLinked": true, "density": 0.5, "textureLinked": true, "texture": 0.5,
        "brightnessLinked": true, "brightness": 0.5, "motionLinked": true, "motion": 0.5,)"
        + "\"gainCurve\": " + lane + ", \"pitchCurve\": " + lane + ", \"brightnessCurve\": " + lane + ", \"densityCurve\": " + lane + "}");
    // The two varying members are set after parsing, which keeps them out of the string pieces
    // above. The object is shared by reference count, so the returned var carries them.
    value.getDynamicObject()->setProperty ("enabled", enabled);
    value.getDynamicObject()->setProperty ("engine", engine);
    return value;
}

// Its seed has to equal the seed in the settings, 321 here. A test that changes one without the
// other gets the sentence about a seed that cannot be reproduced.
const char* const generated = R"({"type": "factory", "kind": "Helix", "seed": 321, "sampleRate": 48000, "provenance": "Helix family"})";

// Layer 0 a Granular layer on a generated source, layer 1 a Synth, the rest
// disabled: the smallest recipe that sounds.
juce::var recipeDocument()
{
    auto document = parse (R"({"schema": "zunor.factory-recipe.v1", "id": "lift-off", "name": "Lift Off",
        "category": "Risers", "description": "A test rise.",
        "settings": {"sampleRate": 48000, "durationSeconds": 6.5, "pitchRiseSemitones": 24, "grainSizeMs": 120,
                     "density": 0.1, "texture": 0.2, "brightness": 0.3, "motion": 0.4, "space": 0.5, "width": 0.6,
                     "masterDb": -3, "seed": 321, "curve": [{"x": 0, "y": 0}, {"x": 1, "y": 1}]}})");

    // Layers and sources are parallel lists: index i of one belongs to index i of the other. The
    // void var at index 1 says that the Synth has no source.
    juce::Array<juce::var> layers { layer (true, "Granular"), layer (true, "Synth") };
    juce::Array<juce::var> sources { parse (generated), juce::var() };

    // Both lists grow in step, from two entries to eight, so the loop needs to test only one of
    // them.
    while (layers.size() < 8)
    {
        // The engine name must be a known one even though the layer is disabled. The last test
        // puts "Bass" on disabled slot 2 and is refused for it.
        layers.add (layer (false, "Spectral"));
        sources.add (juce::var());
    }

    // The var made here holds its own copy of the array, so the lists must be full before they are
    // attached. Later additions to the local arrays would not reach the document.
    document["settings"].getDynamicObject()->setProperty ("layers", layers);
    document.getDynamicObject()->setProperty ("sources", sources);
    return document;
}

// The catalog side of the comparison. The id and name must equal those in recipeDocument()
// exactly, including case, or parsing ends with the mismatch sentence.
zunor::FactoryRecipeEntry entry()
{
    return { "lift-off", "Lift Off", "Risers", "A test rise." };
}

// The reference points at an object owned by the document, so it is valid only while the document
// keeps that object. It also requires settings to be present, since the pointer is dereferenced
// unchecked.
juce::DynamicObject& settingsOf (const juce::var& document) { return *document["settings"].getDynamicObject(); }
juce::DynamicObject& layerOf (const juce::var& document, int i) { return *document["settings"]["layers"][i].getDynamicObject(); }

using Change = std::function<void (const juce::var&)>;

// The lambda copies the pointer, not the characters, so key must outlive the Change. String
// literals do.
Change top (const char* key, juce::var value)
{
    return [=] (const juce::var& d) { d.getDynamicObject()->setProperty (key, value); };
}

Change setting (const char* key, juce::var value)
{
    return [=] (const juce::var& d) { settingsOf (d).setProperty (key, value); };
}

Change inLayer (int i, const char* key, juce::var value)
{
    return [=] (const juce::var& d) { layerOf (d, i).setProperty (key, value); };
}

// Array::set replaces the element when the index exists, so with i from 0 to 7 the list keeps its
// eight entries and the slot count check is not disturbed.
Change source (int i, juce::var value)
{
    return [=] (const juce::var& d) { d["sources"].getArray()->set (i, value); };
}

// Applies first and then second, so when both write the same key the second wins. Neither may be
// empty, because calling an empty std::function throws.
Change both (Change first, Change second)
{
    return [=] (const juce::var& d) { first (d); second (d); };
}

// The room text is spliced in as raw JSON, which lets a case pass a value of the wrong type, such
// as true, as well as an object. Hall and echo are complete, so a refusal comes from the room.
juce::var spatialWithRoom (const juce::String& room)
{
    return parse (R"({"enabled": true, "room": )" + room
                  + R"(, "hall": {"enabled": false}, "echo": {"enabled": true, "sync": false, "pingPong": true}})");
}

// Returns the sentence of the refusal, or accepted. Only InvalidRecipe is caught; another
// exception type leaves the function and fails the calling test instead of being mistaken for a
// refusal.
juce::String failureOf (const Change& change)
{
    // A new document for each call keeps the cases independent, since a Change edits shared
    // objects in place and would otherwise leak into the next case.
    const auto document = recipeDocument();

    // An empty Change means the document is parsed as built. The test is needed because calling an
    // empty std::function throws std::bad_function_call.
    if (change)
        change (document);

    try
    {
        zunor::parseFactoryRecipe (document, entry(), juce::File::getSpecialLocation (juce::File::tempDirectory));
        return accepted;
    }
    catch (const zunor::InvalidRecipe& invalid)
    {
        return invalid.sentence();
    }
}
} // namespace

// Slot values of -1 and an empty File mean that the slot has no source. Code that indexes a
// palette by slotPalette must check for -1 first.
TEST (FactoryRecipe, ADefaultRecipeHasNoSourcesAndTheFirstGeneration)
{
    const zunor::FactoryRecipe recipe;

    for (int i = 0; i < zunor::layerSlotCount; ++i)
    {
        EXPECT_EQ (recipe.slotPalette[static_cast<size_t> (i)], -1);
        EXPECT_EQ (recipe.slotFile[static_cast<size_t> (i)], juce::File());
        EXPECT_TRUE (recipe.slotProvenance[static_cast<size_t> (i)].isEmpty());
    }

    EXPECT_FALSE (recipe.tempoGiven);
    EXPECT_EQ (recipe.sourceRevision, 1);
}

// Adds the optional sections to the valid document and reads everything back. Keys left out of a
// section must fall back to the values of a default RenderSettings rather than to zero, hence the
// comparisons with defaults.
TEST (FactoryRecipe, ParsesTheMasterValuesSectionsLayersAndSlots)
{
    const auto document = recipeDocument();
    auto& settings = settingsOf (document);
    settings.setProperty ("tempoBpm", 140.5);
    settings.setProperty ("finish", parse (R"({"enabled": true, "ratio": 2.5, "ceiling": -3})"));
    settings.setProperty ("spatial", spatialWithRoom (R"({"enabled": false, "decay": 0.21, "return": -20})"));
    settings.setProperty ("stereo", parse (R"({"enabled": true, "centerBass": true, "mono": false, "centerHz": 150})"));
    // 4294967295 is the largest unsigned 32-bit value. It goes in as int64 because a signed 32-bit
    // int cannot hold it, and must come back as 4294967295u without clamping or a sign change.
    settings.setProperty ("seed", static_cast<juce::int64> (4294967295LL));
    // The generated source must follow the new seed, otherwise the parse is refused before any
    // value can be compared.
    document["sources"][0].getDynamicObject()->setProperty ("seed", static_cast<juce::int64> (4294967295LL));
    // 3 is accepted here while the table below refuses 4, so the two together fix the upper end of
    // the range.
    document.getDynamicObject()->setProperty ("sourceRevision", 3);
    settings.setProperty ("unknownKey", "ignored");

    const auto recipe = zunor::parseFactoryRecipe (document, entry(), {});
    const auto& s = recipe.settings;
    const zunor::RenderSettings defaults;

    EXPECT_EQ (s.liveSourceVersion, 1);
    EXPECT_EQ (s.duration, 6.5);
    EXPECT_EQ (s.pitch, 24.0f);
    EXPECT_EQ (s.grain, 120.0f);
    EXPECT_EQ (s.density, 0.1f);
    EXPECT_EQ (s.width, 0.6f);
    EXPECT_EQ (s.master, -3.0f);
    EXPECT_EQ (s.seed, 4294967295u);
    EXPECT_EQ (s.curve.size(), 2u);
    EXPECT_TRUE (recipe.tempoGiven);
    EXPECT_EQ (s.renderTempoBpm, 140.5f);
    EXPECT_EQ (recipe.sourceRevision, 3);
    EXPECT_TRUE (s.finish.enabled);
    EXPECT_EQ (s.finish.ratio, 2.5f);
    EXPECT_EQ (s.finish.attack, defaults.finish.attack);
    EXPECT_TRUE (s.sharedSpaceEnabled);
    // The room is switched off, yet its decay and return are still read, as the next two checks
    // show. Disabling a section does not discard its values.
    EXPECT_FALSE (s.room.enabled);
    EXPECT_EQ (s.room.decay, 0.21f);
    EXPECT_EQ (s.room.returnDb, -20.0f);
    EXPECT_EQ (s.room.size, defaults.room.size);
    EXPECT_EQ (s.hall.decay, defaults.hall.decay);
    EXPECT_FALSE (s.echo.sync);
    EXPECT_TRUE (s.stereo.centerBass);
    EXPECT_EQ (s.stereo.centerHz, 150.0f);
    // Engine names become numbers: "Granular" is 1 and "Synth" is 5. Likewise the kind "Helix"
    // becomes palette 6 further down, while slots without a source stay at -1.
    EXPECT_EQ (s.layers[0].engine, 1);
    EXPECT_EQ (s.layers[1].engine, 5);
    EXPECT_FALSE (s.layers[2].enabled);
    EXPECT_EQ (recipe.slotPalette[0], 6);
    EXPECT_EQ (recipe.slotPalette[1], -1);
    EXPECT_EQ (recipe.slotPalette[7], -1);
}

// The plain document has no tempo, spatial, stereo, finish, modulation or performance. Their
// absence must be accepted and leave defaults, and tempoGiven tells a missing tempo apart from one
// that happens to equal the default.
TEST (FactoryRecipe, WithoutOptionalSectionsTheSettingsKeepTheirDefaults)
{
    const auto recipe = zunor::parseFactoryRecipe (recipeDocument(), entry(), {});
    const zunor::RenderSettings defaults;

    EXPECT_FALSE (recipe.tempoGiven);
    EXPECT_EQ (recipe.settings.renderTempoBpm, defaults.renderTempoBpm);
    EXPECT_EQ (recipe.settings.sharedSpaceEnabled, defaults.sharedSpaceEnabled);
    EXPECT_EQ (recipe.settings.finish.enabled, defaults.finish.enabled);
    EXPECT_EQ (recipe.settings.modulation.enabled, defaults.modulation.enabled);
    EXPECT_EQ (recipe.settings.performance.enabled, defaults.performance.enabled);
    EXPECT_EQ (recipe.sourceRevision, 1);
}

TEST (FactoryRecipe, TheFirstProblemEndsTheParseWithItsSentence)
{
    // Switching the layers off is not enough: slot 0 would still carry its generated source and
    // fail first with the sentence about disabled layers. Clearing that source lets the parse
    // reach the check for at least one enabled layer.
    const auto allDisabled = [] (const juce::var& d)
    {
        for (int i = 0; i < 8; ++i)
            layerOf (d, i).setProperty ("enabled", false);

        d["sources"].getArray()->set (0, juce::var());
    };
    // A function that returns a Change: the outer call picks the key and the inner one removes it
    // from the settings when failureOf() runs it.
    const auto withoutKey = [] (const char* key) { return [=] (const juce::var& d) { settingsOf (d).removeProperty (key); }; };

    // The text in what is printed when the comparison fails and is the only way to tell which row
    // broke, so keep it distinct.
    struct Case { const char* what; Change change; juce::String expected; };
    // Several rows sit close to a limit. A room decay of 0.2 is refused and 0.21 accepted, so the
    // lower bound itself is excluded. Points 0.000005 apart are in order yet count as the same
    // point. The long description also differs from the catalog entry, but the length sentence
    // wins, so length is checked before the match. For modulation and performance, a number in
    // place of an object is reported as a missing first key, not as a wrong type. Synth accepts a
    // null source when enabled, whereas Air does not.
    const Case cases[] {
        { "the recipe as built", {}, accepted },
        { "another schema", top ("schema", "zunor.factory-recipe.v2"), "Unsupported factory recipe version." },
        { "a name differing in case", top ("name", "Lift off"), mismatch },
        { "another id", top ("id", "lift-up"), mismatch },
        { "a description of 1025 characters", top ("description", juce::String::repeatedString ("d", 1025)), "Factory text description is empty or too long." },
        { "no settings", [] (const juce::var& d) { d.getDynamicObject()->removeProperty ("settings"); }, "The factory recipe is missing settings." },
        { "source revision 4", top ("sourceRevision", 4), outOfRange ("sourceRevision") },
        { "44.1 kHz", setting ("sampleRate", 44100), outOfRange ("sampleRate") },
        { "half a second", setting ("durationSeconds", 0.5), outOfRange ("durationSeconds") },
        { "a master level of 1 dB", setting ("masterDb", 1), outOfRange ("masterDb") },
        { "a tempo of 301", setting ("tempoBpm", 301), outOfRange ("tempoBpm") },
        { "no seed", withoutKey ("seed"), "The factory recipe is missing seed." },
        { "no width", withoutKey ("width"), "The factory recipe is missing width." },
        { "a master curve of one point", setting ("curve", parse (R"([{"x": 0, "y": 0}])")), "A factory curve must contain 2 to 1,024 points, or be empty while linked." },
        { "an empty master curve", setting ("curve", juce::Array<juce::var>()), "A factory curve must contain 2 to 1,024 points, or be empty while linked." },
        { "curve points 0.000005 apart", setting ("curve", parse (R"([{"x": 0, "y": 0}, {"x": 0.000005, "y": 0}, {"x": 1, "y": 1}])")),
          "Factory curve points must be ordered and distinct." },
        { "a curve ending at 0.99", setting ("curve", parse (R"([{"x": 0, "y": 0}, {"x": 0.99, "y": 1}])")), "Factory curves must start at zero and end at one." },
        { "a room decay of 0.2", setting ("spatial", spatialWithRoom (R"({"enabled": true, "decay": 0.2})")), outOfRange ("decay") },
        { "a room decay of 0.21", setting ("spatial", spatialWithRoom (R"({"enabled": true, "decay": 0.21})")), accepted },
        { "a room that is no object", setting ("spatial", spatialWithRoom ("true")), "Invalid factory shared reverb." },
        { "a room without enabled", setting ("spatial", spatialWithRoom ("{}")), "The factory recipe is missing enabled." },
        { "spatial not an object", setting ("spatial", 1), "Invalid factory shared space." },
        { "no echo", setting ("spatial", parse (R"({"enabled": true, "room": {"enabled": true}, "hall": {"enabled": true}})")),
          "The factory recipe is missing echo." },
        { "echo not an object", setting ("spatial", parse (R"({"enabled": true, "room": {"enabled": true}, "hall": {"enabled": true}, "echo": []})")),
          "Invalid factory shared echo." },
        { "stereo not an object", setting ("stereo", "wide"), "Invalid factory stereo finishing." },
        { "stereo side gain of 7", setting ("stereo", parse (R"({"enabled": true, "centerBass": false, "mono": false, "sideGain": 7})")), outOfRange ("sideGain") },
        { "finish not an object", setting ("finish", 0), "Invalid master finishing settings" },
        { "a finish ceiling of -0.4", setting ("finish", parse (R"({"enabled": true, "ceiling": -0.4})")), outOfRange ("ceiling") },
        { "a modulation that is no object", setting ("modulation", 2), "The factory recipe is missing enabled." },
        { "a performance that is no object", setting ("performance", 2), "The factory recipe is missing version." },
        { "seven layers", [] (const juce::var& d) { d["settings"]["layers"].getArray()->removeLast(); }, allSlots },
        { "nine sources", [] (const juce::var& d) { d["sources"].getArray()->add (juce::var()); }, allSlots },
        { "no sources", [] (const juce::var& d) { d.getDynamicObject()->removeProperty ("sources"); }, "The factory recipe is missing sources." },
        { "an engine named synth", inLayer (1, "engine", "synth"), "The factory recipe contains an unknown sound engine." },
        { "a generated source with another seed", setting ("seed", 322), "This factory source uses a seed the current recipe importer cannot reproduce." },
        { "a generated source with an audio member",
          source (0, parse (R"({"type": "factory", "kind": "Helix", "seed": 321, "sampleRate": 48000, "provenance": "p", "audio": {}})")),
          "Factory recipes cannot reference external audio." },
        { "a generated source on a disabled layer", source (3, parse (generated)), "Disabled and oscillator factory layers must not carry sample sources." },
        { "an enabled Air layer without a source", both (inLayer (2, "enabled", true), inLayer (2, "engine", "Air")), "An enabled factory layer has no source." },
        { "a null source on an enabled Synth", both (inLayer (6, "enabled", true), inLayer (6, "engine", "Synth")), accepted },
        { "eight disabled layers", allDisabled, "A factory recipe must enable at least one layer." },
    };

    // EXPECT rather than ASSERT lets the remaining rows run after a failure, so one run shows
    // every row that changed.
    for (const auto& c : cases)
        EXPECT_EQ (failureOf (c.change), c.expected) << c.what;
}

// Each document here carries two faults, and the sentence returned shows which was met first. The
// order is layer 0, source 0, layer 1, source 1 and so on, not all layers followed by all sources.
TEST (FactoryRecipe, ALayerIsJudgedBeforeTheSourceOfItsSlot)
{
    // Slot 2's layer fails before its own bad source or slot 3 are looked at.
    const auto change = both (inLayer (2, "engine", "Bass"), source (2, parse (R"({"type": "stream"})")));
    EXPECT_EQ (failureOf (change), "The factory recipe contains an unknown sound engine.");

    // Slot 0's source fails before slot 1's bad layer is read.
    EXPECT_EQ (failureOf (both (source (0, parse (R"({"type": "stream"})")), inLayer (1, "engine", "Bass"))), "Unknown factory source type.");
}
