/*
 * Times the answer to a preset listing, once unfiltered and once with a query. Both benchmarks go
 * through one helper, which fetches a shared setting, repeats the call and compares the total
 * found with the number of files written. The setting is built on first use: a scratch folder
 * tree, a processor and a command object pointed at that tree. It lives until the program exits,
 * then takes its folders with it.
 */
#include "processor/ZunorAudioProcessor.h"
#include "storage/ApplicationFolders.h"
#include "workflow/WorkflowCommandsImpl.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

// "preset.list" as its job runs it: refreshing a library of 1,000 user
// presets, reading the factory pack and the organisation, filtering and
// building the answer, with and without a query.
namespace
{
constexpr int presetCount = 1000;
constexpr int recipeCount = 64;

juce::ScopedJuceInitialiser_GUI& juceRuntime()
{
    static juce::ScopedJuceInitialiser_GUI runtime;
    return runtime;
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    // The returned var holds a reference, so the object is freed with the last var that shares it.
    auto* made = new juce::DynamicObject();

    for (const auto& [key, value] : members)
        made->setProperty (key, value);

    return juce::var (made);
}

// A catalogue of the given size; the list reads only the catalogue.
void writePack (const juce::File& folder)
{
    folder.createDirectory();
    juce::Array<juce::var> recipes;

    for (int i = 0; i < recipeCount; ++i)
    {
        const auto id = "rise-" + juce::String (i);
        folder.getChildFile (id + ".json").replaceWithText ("{}");
        recipes.add (object ({ { "id", id }, { "name", "Rise " + juce::String (i) }, { "category", "Rises" },
                               { "description", "A factory rise." }, { "file", id + ".json" },
                               { "tags", juce::Array<juce::var> { "bright", "long" } } }));
    }

    const auto index = object ({ { "schema", "zunor.factory-recipe-pack.v1" }, { "count", recipeCount },
                                 { "recipes", recipes } });
    folder.getChildFile ("index.json").replaceWithText (juce::JSON::toString (index));
}

struct Setting
{
    Setting()
    {
        // This static is finished before the Setting that asks for it, so at exit it is destroyed
        // after it, and the processor never outlives the framework.
        juceRuntime();
        data.createDirectory();
        resources.createDirectory();
        library.createDirectory();
        // The overrides are in place before the processor is made and are undone only after it is
        // gone.
        saved = zunor::setPathOverrides (data, resources);
        writePack (pack);

        processor = std::make_unique<ZunorAudioProcessor>();
        auto settings = processor->getRenderSettings();
        settings.duration = 1.0;
        processor->setRenderSettings (settings);

        auto* metadata = new juce::DynamicObject();
        metadata->setProperty ("category", "Risers");
        metadata->setProperty ("tags", "dark\nslow");
        const auto first = library.getChildFile ("Take 0.zunor");
        processor->savePresetFile (first, juce::var (metadata));

        // Only Take 0 is saved by the processor; copying it makes Take 1 to Take 999 without 999
        // more saves.
        for (int i = 1; i < presetCount; ++i)
            first.copyFileTo (library.getChildFile ("Take " + juce::String (i) + ".zunor"));

        ZunorPortalWorkflowCommands::Options options;
        options.presetFolders = { library, library.getChildFile ("Vedazar") };
        // The pack is given twice, yet its 64 recipes are expected once in the total.
        options.recipeFolders = { pack, pack };
        commands = std::make_unique<ZunorPortalWorkflowCommands::Impl> (*processor, options);
    }

    ~Setting()
    {
        // The commands were built on the processor, so they go first. Both are reset by hand
        // because members would otherwise outlast this body, and so the folders deleted below.
        commands.reset();
        processor.reset();
        zunor::restorePathOverrides (saved);
        root.deleteRecursively();
    }

    // The process id keeps two runs at once apart. The four folders below are derived from root,
    // so it has to stay declared before them.
    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("zunor-list-bench-" + juce::String (::getpid()));
    const juce::File data = root.getChildFile ("data");
    const juce::File resources = root.getChildFile ("resources");
    const juce::File library = root.getChildFile ("Library");
    const juce::File pack = root.getChildFile ("Pack");
    zunor::PathOverrides saved;
    std::unique_ptr<ZunorAudioProcessor> processor;
    std::unique_ptr<ZunorPortalWorkflowCommands::Impl> commands;
};

Setting& setting()
{
    static Setting made;
    return made;
}

void list (benchmark::State& state, const juce::var& payload, int expected)
{
    // Fetched ahead of the loop, so that building the library is not timed.
    auto& commands = *setting().commands;

    for (auto _ : state)
    {
        const auto answer = commands.listPresets (0, payload);

        // A missing key reads as an empty var, so an answer without data fails this check too.
        if (! static_cast<bool> (answer["ok"]) || static_cast<int> (answer["data"]["total"]) != expected)
            state.SkipWithError ("The list did not hold every preset.");
    }
}

void WorkflowPresetListAll (benchmark::State& state)
{
    // 1000 presets and 64 recipes: 1064.
    list (state, object ({}), presetCount + recipeCount);
}

void WorkflowPresetListQuery (benchmark::State& state)
{
    // Matches the user presets' tag, in their text and not their names.
    list (state, object ({ { "query", "SLOW" }, { "limit", 64 } }), presetCount);
}
} // namespace

// Wall-clock time, since CPU time would leave out waits for the disk.
BENCHMARK (WorkflowPresetListAll)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (WorkflowPresetListQuery)->Unit (benchmark::kMillisecond)->UseRealTime();
