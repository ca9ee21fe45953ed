/*
 * Drives the layer and synth commands by handing parsed JSON to the fixture's dispatcher, then
 * reading both the answer and the processor. Workspace 0 is the Zunor side, held in the render
 * settings with labelled undo; workspace 1 is the Vedazar side, held in the Shepard scene with a
 * history of its own. Tests set the enabled layers first, dispatch, then compare. Equal settings
 * digests stand for an unchanged sound after a refusal or an undo. The selection lives in the
 * dispatcher and carries over between commands, so the order of cases within a test matters.
 */
#include "records/RenderSettingsDigest.h"
#include "settings/JsonReader.h"
#include "state/SynthLayerPreset.h"
#include "workflow/WorkflowTestFixture.h"

namespace zunor::workflowtest
{
namespace
{
// Successful answers are compared with this text rather than just the ok flag, so a failed
// assertion prints the refusal that came back instead.
constexpr const char* ok = "Native workflow completed";
// The engine index that layer.add is given for a synth layer, and that both synth commands must
// leave their layer on.
constexpr std::int32_t synthEngine = 5;

// Uses EXPECT because GoogleTest's fatal assertions need a void function; malformed JSON is
// reported with its text and the test goes on with whatever the payload holds.
juce::var parsed (const juce::String& json)
{
    juce::var payload;
    EXPECT_TRUE (readJsonText (json, payload).wasOk()) << json;
    return payload;
}

// Keeps the order of the answer, so comparisons check the order of selection as well as its
// members. An answer without a selection array gives an empty list.
std::vector<int> selectionOf (const juce::var& answer)
{
    std::vector<int> list;

    if (const auto* selection = answer["data"]["selection"].getArray())
        for (const auto& layer : *selection)
            list.push_back (static_cast<int> (layer));

    return list;
}

// Reads the side that the workspace really edits: the scene snapshot for 1, the render settings
// for anything else. Asking for the wrong workspace would compare a sound the command never
// touched.
std::uint64_t digestOf (ZunorAudioProcessor& processor, int workspace)
{
    if (workspace == 1)
        return computeRenderSettingsDigest (processor.snapshotShepardScene());

    return computeRenderSettingsDigest (processor.getRenderSettings());
}

// One step back in the workspace's history.
void undoOnce (ZunorAudioProcessor& processor, int workspace)
{
    // The argument false steps back and true steps forward. Only the Zunor undo has its result
    // checked here; for Vedazar the callers compare digests or layers afterwards.
    if (workspace == 1)
        processor.undoRedoShepardScene (false);
    else
        EXPECT_TRUE (processor.undo().wasOk());
}

using WorkflowLayersTest = WorkflowTest;
} // namespace

TEST_F (WorkflowLayersTest, SelectionExtendsTogglesAndSelectsEveryEnabledLayer)
{
    enableOnly (processor, 0, { 0, 2, 5 });

    const auto all = impl->dispatch (parsed (R"({"command": "layer.selectAll", "workspace": 0})"));
    EXPECT_EQ (selectionOf (all), (std::vector<int> { 0, 2, 5 }));
    // The focus falls on the last layer of the selection, here 5.
    EXPECT_EQ (static_cast<int> (all["data"]["focusedLayer"]), 5);

    struct Case
    {
        const char* payload;
        std::vector<int> selection;
    };

    // Each case starts from the selection the one before it left, so they can't be reordered. With
    // extend, a layer already selected is dropped and a new one is appended: from {2, 5}, the list
    // [2, 0] removes 2 and adds 0, giving {5, 0}. Without extend the list replaces the selection
    // in the order given, so [5, 2] isn't sorted.
    const Case cases[] {
        { R"({"command": "layer.select", "layer": 2})", { 2 } },
        { R"({"command": "layer.select", "layer": 2, "extend": true})", { 2 } }, // the only one stays
        { R"({"command": "layer.select", "layer": 5, "extend": true})", { 2, 5 } },
        { R"({"command": "layer.select", "layers": [2, 0], "extend": true})", { 5, 0 } },
        { R"({"command": "layer.select", "layers": [5, 2], "extend": false})", { 5, 2 } },
    };

    for (const auto& c : cases)
    {
        // These payloads name no workspace; the check of selectedLayers (0) below shows that they
        // act on Zunor.
        const auto answer = impl->dispatch (parsed (c.payload));
        EXPECT_EQ (answer["message"].toString(), ok) << c.payload;
        EXPECT_EQ (selectionOf (answer), c.selection) << c.payload;
    }

    // A disabled or missing layer is refused and the selection stays.
    for (const auto* payload : { R"({"command": "layer.select", "layer": 3})", R"({"command": "layer.select", "layers": [9]})" })
    {
        const auto answer = impl->dispatch (parsed (payload));
        // Layer 3 lies in range but is disabled, and 9 is out of range; both get the same text.
        // The literal is split before the 7 because a hex escape would otherwise take that digit
        // as its own.
        EXPECT_EQ (answer["message"].toString(), juce::String::fromUTF8 ("Select existing native layer indices 0\xe2\x80\x93" "7"));
        EXPECT_FALSE (static_cast<bool> (answer["ok"]));
    }

    EXPECT_EQ (impl->selectedLayers (0), (std::vector<int> { 5, 2 }));

    // The Vedazar selection is a list of its own.
    enableOnly (processor, 1, { 1, 4 });
    EXPECT_EQ (selectionOf (impl->dispatch (parsed (R"({"command": "layer.selectAll", "workspace": 1})"))),
               (std::vector<int> { 1, 4 }));
    EXPECT_EQ (impl->selectedLayers (0), (std::vector<int> { 5, 2 }));
}

// Slot 3 is left disabled but filled with spectral leftovers, so the add has to reset tone, mode
// and factory and not merely switch the slot on. It is also the lowest free slot after 0, 1 and 2,
// hence createdLayer 3.
TEST_F (WorkflowLayersTest, AVedazarLayerIsAddedAsADefaultToneSlotWithANewId)
{
    enableOnly (processor, 1, { 0, 1, 2 });
    auto scene = processor.snapshotShepardScene();
    scene.modes[3] = ShepardSourceMode::Spectral;
    scene.factories[3] = 4;
    scene.tones[3].centre = 880.0f;
    processor.commitShepardScene (scene);
    const auto oldId = processor.snapshotShepardScene().slotIds[3];

    const auto answer = impl->dispatch (parsed (R"({"command": "layer.add", "workspace": 1, "engine": 4})"));
    ASSERT_EQ (answer["message"].toString(), ok);
    EXPECT_EQ (static_cast<int> (answer["data"]["createdLayer"]), 3);
    EXPECT_EQ (selectionOf (answer), std::vector<int> { 3 });

    const auto added = processor.snapshotShepardScene();
    const ShepardScene fresh;
    EXPECT_TRUE (added.layers[3].enabled);
    EXPECT_EQ (added.layers[3].variationSeed, 13338u);
    EXPECT_FLOAT_EQ (added.layers[3].gain, -12.0f);
    // The slot must match the engine of a default scene's first layer; the engine 4 sent with the
    // request isn't what it is held to.
    EXPECT_EQ (added.layers[3].engine, fresh.layers[0].engine);
    EXPECT_FLOAT_EQ (added.tones[3].centre, 440.0f);
    EXPECT_FLOAT_EQ (added.tones[3].speed, 8.0f);
    EXPECT_FLOAT_EQ (added.tones[3].level, -9.0f);
    EXPECT_EQ (added.modes[3], ShepardSourceMode::Tone);
    EXPECT_EQ (added.factories[3], -1);
    EXPECT_EQ (added.sources[3], nullptr);
    // The index is the same as before, so only the id tells the new layer from the earlier content
    // of slot 3.
    EXPECT_NE (added.slotIds[3], oldId);

    // One history step takes it back.
    processor.undoRedoShepardScene (false);
    EXPECT_FALSE (processor.snapshotShepardScene().layers[3].enabled);

    // With every slot in use nothing is added.
    enableOnly (processor, 1, { 0, 1, 2, 3, 4, 5, 6, 7 });
    // Taken after enableOnly, so that the comparison covers the refused add alone.
    const auto before = digestOf (processor, 1);
    EXPECT_EQ (impl->dispatch (parsed (R"({"command": "layer.add", "workspace": 1})"))["message"].toString(),
               "All eight native layers are in use");
    EXPECT_EQ (digestOf (processor, 1), before);
}

// The copy goes to the lowest free slot, even when that lies before its source: with 0 and 2
// enabled, layer 2 is copied into 1. Sound settings, factory index and source seed come along,
// while the slot id must stay unique.
TEST_F (WorkflowLayersTest, DuplicatingCopiesOneLayerAndRefusesAnyOtherSelection)
{
    enableOnly (processor, 1, { 0, 2 });
    auto scene = processor.snapshotShepardScene();
    scene.tones[2].centre = 660.0f;
    scene.factories[2] = 7;
    scene.sourceSeeds[2] = 99u;
    processor.commitShepardScene (scene);

    const auto copied = impl->dispatch (parsed (R"({"command": "layer.duplicate", "workspace": 1, "layer": 2})"));
    ASSERT_EQ (copied["message"].toString(), ok);
    EXPECT_EQ (static_cast<int> (copied["data"]["createdLayer"]), 1);

    const auto after = processor.snapshotShepardScene();
    EXPECT_FLOAT_EQ (after.tones[1].centre, 660.0f);
    EXPECT_EQ (after.factories[1], 7);
    EXPECT_EQ (after.sourceSeeds[1], 99u);
    EXPECT_NE (after.slotIds[1], after.slotIds[2]);

    struct Case
    {
        int workspace;
        const char* keys;
        const char* message;
    };

    // A null message stands for the engine range text, which needs UTF-8 decoding and is built in
    // the loop. Layers 0 and 2 are both enabled by now, so that case fails for naming two; layer 5
    // fails because it is disabled. Engine 6 is one past the last index.
    const Case refusals[] {
        { 1, R"("layers": [0, 2])", "Choose one Vedazar layer to duplicate" },
        { 1, R"("layer": 5)", "Choose one Vedazar layer to duplicate" },
        { 0, R"("layers": [0, 1])", "Choose one Zunor layer to duplicate" },
        { 0, R"("layer": 0, "engine": 6)", nullptr },
    };

    // Both Zunor layers must be enabled, or the pair [0, 1] could be refused for a disabled layer
    // rather than for being two.
    enableOnly (processor, 0, { 0, 1 });

    for (const auto& c : refusals)
    {
        const auto before = digestOf (processor, c.workspace);
        const auto answer = impl->dispatch (parsed ("{\"command\": \"layer.duplicate\", \"workspace\": "
                                                    + juce::String (c.workspace) + ", " + c.keys + "}"));
        const auto expected = c.message != nullptr ? juce::String (c.message)
                                                   : juce::String::fromUTF8 ("Engine must be a native index 0\xe2\x80\x93" "5");
        EXPECT_EQ (answer["message"].toString(), expected) << c.keys;
        EXPECT_EQ (digestOf (processor, c.workspace), before) << c.keys;
    }

    // A Zunor duplicate is the processor's own step.
    const auto zunor = impl->dispatch (parsed (R"({"command": "layer.duplicate", "workspace": 0, "layer": 1})"));
    ASSERT_EQ (zunor["message"].toString(), ok);
    // Slots 0 and 1 are taken, so the copy lands in 2; the refused duplicates before it used up no
    // slot.
    EXPECT_EQ (static_cast<int> (zunor["data"]["createdLayer"]), 2);
    EXPECT_EQ (processor.getUndoLabel(), "Duplicate layer");
}

// Removal is checked on both sides: Vedazar slots return to the source state of a newly added one
// and get a new id, while Zunor layers are disabled under a single undo label.
TEST_F (WorkflowLayersTest, RemovingDisablesTheSelectionAndReleasesVedazarSources)
{
    enableOnly (processor, 1, { 0, 3, 4 });
    auto scene = processor.snapshotShepardScene();
    scene.modes[3] = ShepardSourceMode::Granular;
    scene.factories[3] = 2;
    processor.commitShepardScene (scene);
    const auto oldId = processor.snapshotShepardScene().slotIds[3];

    const auto answer = impl->dispatch (parsed (R"({"command": "layer.remove", "workspace": 1, "layers": [3, 4]})"));
    ASSERT_EQ (answer["message"].toString(), ok);
    // The two removed layers leave the selection, and the one layer still enabled takes their
    // place.
    EXPECT_EQ (selectionOf (answer), std::vector<int> { 0 });

    const auto after = processor.snapshotShepardScene();
    EXPECT_FALSE (after.layers[3].enabled);
    EXPECT_FALSE (after.layers[4].enabled);
    // The same Tone mode and factory -1 that an added slot starts with, so no granular source
    // stays behind in the disabled slot.
    EXPECT_EQ (after.modes[3], ShepardSourceMode::Tone);
    EXPECT_EQ (after.factories[3], -1);
    EXPECT_NE (after.slotIds[3], oldId);

    // Both layers come back with one step.
    processor.undoRedoShepardScene (false);
    EXPECT_TRUE (processor.snapshotShepardScene().layers[3].enabled);
    EXPECT_TRUE (processor.snapshotShepardScene().layers[4].enabled);

    enableOnly (processor, 0, { 0, 1, 2 });
    const auto before = digestOf (processor, 0);
    ASSERT_EQ (impl->dispatch (parsed (R"({"command": "layer.remove", "workspace": 0, "layers": [1, 2]})"))["message"].toString(), ok);
    EXPECT_FALSE (processor.getRenderSettings().layers[1].enabled);
    EXPECT_FALSE (processor.getRenderSettings().layers[2].enabled);
    EXPECT_EQ (processor.getUndoLabel(), "Remove selected Portal layers");
    // One undo has to reach the digest taken before both layers went; a step recorded for each
    // layer would leave one of them disabled.
    undoOnce (processor, 0);
    EXPECT_EQ (digestOf (processor, 0), before);
}

// Each edit applies, is one undo step under its label (Zunor) or one history
// step (Vedazar), and each refusal leaves the sound as it was.
TEST_F (WorkflowLayersTest, SelectedLayerEditsApplyAsOneStepOrChangeNothing)
{
    // The cases alternate between the workspaces, so both need layers 0 and 1 enabled before the
    // loop starts.
    enableOnly (processor, 0, { 0, 1 });
    enableOnly (processor, 1, { 0, 1 });

    auto settings = processor.getRenderSettings();
    // This length bounds the Zunor timing cases below: an end of 50 is cut to 20, and a start of
    // 19.99 is refused as too late. Vedazar isn't held to it, since an end of 28 is accepted
    // there, and its 45 is refused rather than cut.
    settings.duration = 20.0;
    processor.setRenderSettings (settings);

    struct Case
    {
        int workspace;
        const char* payload;
        juce::String message; // empty: applied
        const char* label;    // Zunor only
        // Left empty for refusals, which leave the loop body before it is called; an accepted case
        // must supply one, as calling an empty std::function throws.
        std::function<bool (const RenderSettings&)> applied;
    };

    // Decoded as UTF-8 because the dash is outside ASCII, which a plain conversion to juce::String
    // doesn't support.
    const auto chooseEngine = juce::String::fromUTF8 ("Choose a native engine 0\xe2\x80\x93" "5");

    // Accepted edits stay in force for the cases after them, because the loop redoes each one.
    // Limits are probed from both sides: reverb style 6 passes, while 7 and a left-out value fail.
    // Types aren't converted, so 1 is no boolean and the text "1" is no start time. An end of 0 is
    // accepted with a start of 10, while an end of 5 is refused, so zero isn't judged as a moment
    // before the start.
    const Case cases[] {
        { 0, R"({"command": "layer.lock", "layers": [0, 1], "value": true})", {}, "Lock selected layers",
          [] (const RenderSettings& s) { return s.layers[0].variationLocked && s.layers[1].variationLocked; } },
        { 1, R"({"command": "layer.lock", "layer": 1, "value": true})", {}, nullptr,
          [] (const RenderSettings& s) { return s.layers[1].variationLocked; } },
        { 0, R"({"command": "layer.lock", "layer": 0, "value": 1})", "Lock requires a boolean value", nullptr, {} },
        { 0, R"({"command": "layer.reverbStyle", "layer": 1, "value": 6})", {}, "Selected reverb styles",
          [] (const RenderSettings& s) { return s.layers[1].reverbStyle == 6; } },
        { 1, R"({"command": "layer.reverbStyle", "layer": 0, "value": 2})", {}, nullptr,
          [] (const RenderSettings& s) { return s.layers[0].reverbStyle == 2; } },
        { 0, R"({"command": "layer.reverbStyle", "layer": 1, "value": 7})",
          "Choose Legacy studio, Room, Chamber, Scoring hall, Grand hall, Cathedral or Plate", nullptr, {} },
        { 0, R"({"command": "layer.reverbStyle", "layer": 1})",
          "Choose Legacy studio, Room, Chamber, Scoring hall, Grand hall, Cathedral or Plate", nullptr, {} },
        { 0, R"({"command": "layer.timing", "layer": 0, "start": 2, "end": 50, "exitFade": 1.5, "exitShape": 3})", {},
          "Portal layer timing",
          [] (const RenderSettings& s)
          {
              // The requested end of 50 comes back as 20, the length of the take; the other three
              // values are stored as sent.
              const auto& l = s.layers[0];
              return l.startSeconds == 2.0f && l.endSeconds == 20.0f && l.exitFadeSeconds == 1.5f && l.exitShape == 3;
          } },
        { 0, R"({"command": "layer.timing", "layer": 1, "start": 10, "end": 0})", {}, "Portal layer timing",
          [] (const RenderSettings& s) { return s.layers[1].startSeconds == 10.0f && s.layers[1].endSeconds == 0.0f; } },
        { 1, R"({"command": "layer.timing", "layer": 1, "start": 1, "end": 45})", "Invalid native layer timing", nullptr, {} },
        { 1, R"({"command": "layer.timing", "layer": 1, "start": 1, "end": 28})", {}, nullptr,
          [] (const RenderSettings& s) { return s.layers[1].endSeconds == 28.0f; } },
        { 0, R"({"command": "layer.timing", "layer": 0, "start": 10, "end": 5})", "Layer end must follow its start", nullptr, {} },
        { 0, R"({"command": "layer.timing", "layer": 0, "start": 19.99})", "Layer start must be inside the finite take", nullptr, {} },
        { 0, R"({"command": "layer.timing", "layer": 0, "start": "1"})", "Invalid native layer timing", nullptr, {} },
        { 0, R"({"command": "layer.timing", "layer": 0, "exitShape": 1.5})", "Invalid native layer timing", nullptr, {} },
        { 0, R"({"command": "layer.engine", "layer": 1, "engine": 3})", {}, "Change selected Portal engines",
          [] (const RenderSettings& s) { return s.layers[1].engine == 3; } },
        { 0, R"({"command": "layer.engine", "layer": 1})", chooseEngine, nullptr, {} },
        { 1, R"({"command": "layer.engine", "layer": 1, "engine": 2})",
          "Vedazar source modes are Tone/Granular/Spectral; choose a source/mode rather than a Zunor engine", nullptr, {} },
        { 0, R"({"command": "synth.patch", "layer": 0, "patch": 2})", {}, "Portal synthesizer",
          [] (const RenderSettings& s) { return s.layers[0].engine == synthEngine && s.layers[0].synth.waveA == 0; } },
        { 0, R"({"command": "synth.style", "layer": 1, "voices": 3})", {}, "Portal synthesizer",
          [] (const RenderSettings& s)
          {
              // Builds the expected waves from a freshly reset layer. An earlier case put layer 1
              // on engine 3, so a style command carrying only voices has to switch it to the synth
              // engine and fill in the default oscillators around the 3 voices.
              const auto defaults = [] { LayerSettings l; resetSynthLayerDefaults (l); return l.synth; }();
              return s.layers[1].engine == synthEngine && s.layers[1].synth.voices == 3
                  && s.layers[1].synth.waveA == defaults.waveA && s.layers[1].synth.waveB == defaults.waveB;
          } },
        { 0, R"({"command": "synth.style", "layer": 1, "voices": 8})", "Use native oscillator/style ranges", nullptr, {} },
        { 0, R"({"command": "synth.patch", "layer": 1, "patch": 9})", "Use native oscillator/style ranges", nullptr, {} },
        { 0, R"({"command": "synth.patch", "layer": 4})", "Choose existing Zunor layers", nullptr, {} },
        { 1, R"({"command": "synth.patch", "layer": 0})",
          "Synth patches belong to Zunor; Vedazar uses its native character/source modes", nullptr, {} },
    };

    for (const auto& c : cases)
    {
        const auto before = digestOf (processor, c.workspace);
        auto payload = parsed (c.payload);
        // Added here so that a case's one workspace number decides the dispatch, the digest and
        // the undo together. The payload must be a JSON object, or there is no dynamic object to
        // write to.
        payload.getDynamicObject()->setProperty ("workspace", c.workspace);
        const auto answer = impl->dispatch (payload);
        const auto message = answer["message"].toString();

        if (c.message.isNotEmpty())
        {
            EXPECT_EQ (message, c.message) << c.payload;
            EXPECT_FALSE (static_cast<bool> (answer["ok"])) << c.payload;
            EXPECT_EQ (digestOf (processor, c.workspace), before) << c.payload;
            // A refusal recorded no step, so going on to the undo below would take back the
            // previous accepted case.
            continue;
        }

        // Stops the whole test, because undoing after a failed edit would remove a step that
        // belongs to another case.
        ASSERT_EQ (message, ok) << c.payload;
        // Both workspaces are read in the shape of RenderSettings, which lets one kind of
        // predicate serve Zunor and Vedazar cases.
        EXPECT_TRUE (c.applied (impl->workspaceSettings (c.workspace))) << c.payload;

        if (c.workspace == 0)
            EXPECT_EQ (processor.getUndoLabel(), c.label) << c.payload;

        // Kept for the check after the redo. If the edit had recorded two steps, a single undo
        // would stop halfway and miss the earlier digest.
        const auto after = digestOf (processor, c.workspace);
        undoOnce (processor, c.workspace);
        EXPECT_EQ (digestOf (processor, c.workspace), before) << c.payload;

        // Redo the step so the next case starts from it.
        if (c.workspace == 1)
            processor.undoRedoShepardScene (true);
        else
            EXPECT_TRUE (processor.redo().wasOk());

        EXPECT_EQ (digestOf (processor, c.workspace), after) << c.payload;
    }
}

// Guards against applying a timing layer by layer. The start of 6 fits layer 0 in the 12-second
// take but lies past layer 1's end of 4; had layer 0 been written before layer 1 was checked, the
// digest and its start time would differ.
TEST_F (WorkflowLayersTest, WhenOneSelectedLayerFailsTheTimingOfNoneChanges)
{
    enableOnly (processor, 0, { 0, 1 });
    auto settings = processor.getRenderSettings();
    settings.duration = 12.0;
    settings.layers[1].endSeconds = 4.0f;
    processor.setRenderSettings (settings);
    const auto before = digestOf (processor, 0);

    // Layer 0 could start at 6; layer 1 ends at 4.
    const auto answer = impl->dispatch (parsed (R"({"command": "layer.timing", "layers": [0, 1], "start": 6})"));
    EXPECT_EQ (answer["message"].toString(), "Layer end must follow its start");
    EXPECT_EQ (digestOf (processor, 0), before);
    EXPECT_EQ (processor.getRenderSettings().layers[0].startSeconds, settings.layers[0].startSeconds);
}

// With 0 and 2 enabled the new layer fills the gap at 1 and becomes the whole selection. Unlike
// the Vedazar add, the engine in the request is honoured.
TEST_F (WorkflowLayersTest, AZunorLayerIsAddedByTheProcessorWhoseRefusalIsTheAnswer)
{
    enableOnly (processor, 0, { 0, 2 });

    const auto added = impl->dispatch (parsed (R"({"command": "layer.add", "workspace": 0, "engine": 5})"));
    ASSERT_EQ (added["message"].toString(), ok);
    EXPECT_EQ (static_cast<int> (added["data"]["createdLayer"]), 1);
    EXPECT_EQ (selectionOf (added), std::vector<int> { 1 });
    EXPECT_EQ (processor.getRenderSettings().layers[1].engine, synthEngine);
    EXPECT_EQ (processor.getUndoLabel(), "Add layer");

    enableOnly (processor, 0, { 0, 1, 2, 3, 4, 5, 6, 7 });
    // The wording for a full Zunor workspace differs from the Vedazar one, so the two expectations
    // can't share a text.
    const auto full = impl->dispatch (parsed (R"({"command": "layer.add", "workspace": 0})"));
    EXPECT_FALSE (static_cast<bool> (full["ok"]));
    EXPECT_EQ (full["message"].toString(), "All eight layer slots are in use. Remove a layer before adding another.");
}
} // namespace zunor::workflowtest
