#include "state/ShepardSceneTreeCodec.h"
#include "support/FuzzSeedSources.h"
#include "support/FuzzTarget.h"

// Any bytes that pass the stream check, read as a project tree whose Vedazar
// scene (or older tone lab) the scene reader takes into a fresh scene. A
// refused tree gets a sentence; an accepted scene, written into a project
// again, reads back to a scene that writes the same tree.
namespace zunor::fuzz
{
namespace
{
juce::ValueTree projectOf (const juce::ValueTree& sceneTree, const juce::ValueTree& original)
{
    juce::ValueTree project ("ZUNORIUM_PRESET");
    project.setProperty ("schema", original.getProperty ("schema", 31), nullptr);
    project.setProperty ("duration", original.getProperty ("duration", 8.0), nullptr);
    project.appendChild (sceneTree, nullptr);
    return project;
}

juce::ValueTree throughStream (const juce::ValueTree& tree)
{
    const auto bytes = bytesOf (tree);
    return readCheckedTree (bytes.data(), bytes.size());
}
} // namespace

std::vector<Input> seedInputs()
{
    const auto recording = importedSourceSlot ("Cello bow", 960);
    auto audio = std::make_shared<SourceAudio> (*recording.audio);

    ShepardScene scene;

    for (const auto slot : { 0, 1 })
    {
        scene.sources[(size_t) slot] = audio;
        scene.sourceMedia[(size_t) slot] = recording.fileBytes;
        scene.factories[(size_t) slot] = importedAudioPalette;
        scene.layers[(size_t) slot].enabled = true;
    }

    scene.modes[0] = ShepardSourceMode::Granular;
    scene.modes[1] = ShepardSourceMode::Spectral;

    // A designed palette in a slot is generated again on every read, which
    // takes seconds under the sanitizers; the fuzzer still reaches it.
    scene.tones[3].timbre = 7;
    scene.layers[3].enabled = true;
    scene.libraryCategory = "Drones";
    scene.libraryTags = "dark\nslow";

    juce::ValueTree lab ("SHEPARD_LAB");
    lab.setProperty ("speed", 12.0, nullptr);
    lab.setProperty ("centre", 220.0, nullptr);
    juce::ValueTree older ("ZUNORIUM_PRESET");
    older.setProperty ("schema", 20, nullptr);
    older.appendChild (lab, nullptr);

    return { bytesOf (projectOf (writeShepardSceneTree (scene), {})), bytesOf (projectOf (writeShepardSceneTree (ShepardScene()), {})),
             bytesOf (older) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor;
    using namespace zunor::fuzz;

    const auto tree = readCheckedTree (data, size);
    ShepardScene scene;
    const auto result = readShepardSceneTree (tree, scene);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (result.getErrorMessage().endsWithChar ('.'));
        return 0;
    }

    // A scene read from the older tone lab keeps its linked lanes empty, which
    // the scene's own reader fills; from then on the scene reads back as written.
    auto written = writeShepardSceneTree (scene);

    for (int round = tree.getChildWithName ("SHEPARD_SCENE").isValid() ? 1 : 0; round < 2; ++round)
    {
        ShepardScene again;
        ZUNOR_FUZZ_EXPECT (readShepardSceneTree (throughStream (projectOf (written, tree)), again).wasOk());
        const auto rewritten = writeShepardSceneTree (again);
        ZUNOR_FUZZ_EXPECT (round == 0 || bytesOf (rewritten) == bytesOf (written));
        written = rewritten;
    }

    return 0;
}
