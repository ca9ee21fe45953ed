/*
 * Builds a command object over two preset folders and two small recipe packs on disk, and runs
 * JSON commands through it until their final answer is known. The fixture writes packs and folders
 * first and creates the command object last, so that it starts with them in place. Tests send
 * their commands through run(), which hides whether an answer came at once or from a worker. For
 * tests of contention, a child process holds a named lock, and the two processes signal each other
 * through files in a shared folder.
 */
#pragma once

#include "settings/JsonReader.h"
#include "storage/FactoryPackFixture.h"
#include "storage/PresetLibrary.h"
#include "support/ChildTestProcess.h"
#include "workflow/WorkflowTestFixture.h"

#include "platform/NamedLock.h"

#include <cstdlib>
#include <string>

// A command set over preset libraries and factory packs of the test's own,
// with the helpers the preset, production and service tests share.
namespace zunor::workflowtest
{
// Text that does not parse is recorded as a test failure, but the call still returns and the test
// goes on.
inline juce::var parsed (const juce::String& json)
{
    juce::var payload;
    EXPECT_TRUE (readJsonText (json, payload).wasOk()) << json;
    return payload;
}

// A pack whose recipes carry tags: the ids given, category "Rises" unless
// the second of a pair names another.
inline void writeTaggedPack (const juce::File& folder, std::initializer_list<std::pair<const char*, const char*>> recipes)
{
    folder.createDirectory();
    juce::Array<juce::var> entries;

    // The second of a pair becomes the recipe's only tag, and the category is the same for all: {
    // "alpha-rise", "Bright" } writes alpha-rise.json and an index entry tagged Bright.
    for (const auto& [id, tag] : recipes)
    {
        const auto document = factorypack::recipeDocument (id, juce::String (id).toUpperCase(), {});
        folder.getChildFile (juce::String (id) + ".json").replaceWithText (juce::JSON::toString (document));
        // The name is read back from the document, so that the index and the recipe file agree on
        // it.
        entries.add (factorypack::object ({ { "id", id }, { "name", document["name"] }, { "category", "Rises" },
                                            { "description", "A test rise." }, { "file", juce::String (id) + ".json" },
                                            { "tags", factorypack::array ({ tag }) } }));
    }

    const auto index = factorypack::object ({ { "schema", "zunor.factory-recipe-pack.v1" }, { "count", entries.size() },
                                              { "recipes", entries } });
    folder.getChildFile ("index.json").replaceWithText (juce::JSON::toString (index));
}

// The lock `name` in the application-data root held by this test program
// run again, until the test lets it go.
class LockHolderProcess
{
public:
    // gtest skips tests whose name starts with DISABLED_ unless told to run them, so an ordinary
    // run does not take the lock.
    static constexpr const char* testName = "WorkflowLockHolder.DISABLED_HoldsTheNamedLock";

    // The comma expression in the last argument creates the signal folder before `child` is
    // constructed, so the folder for its log exists by the time it starts.
    LockHolderProcess (const juce::File& root, const juce::String& name, const juce::File& signals)
        : signalFolder (signals),
          child (testName,
                 { { "ZUNOR_WORKFLOW_LOCK_ROOT", root.getFullPathName().toStdString() },
                   { "ZUNOR_WORKFLOW_LOCK_NAME", name.toStdString() },
                   { "ZUNOR_WORKFLOW_LOCK_SIGNALS", signals.getFullPathName().toStdString() } },
                 (signals.createDirectory(), signals.getChildFile ("log.txt")))
    {
    }

    ~LockHolderProcess()
    {
        // This file is the signal to let go, so it has to exist before the child is given its 20
        // seconds to finish.
        signalFolder.getChildFile ("release").create();
        child.finishedCleanly (std::chrono::seconds (20));
    }

    bool waitUntilHeld()
    {
        // A child that exits early ends the wait without the full 30 seconds. The second look at
        // "held" then tells that case from success.
        return test::waitUntil ([this] { return signalFolder.getChildFile ("held").exists() || child.hasExited(); },
                                std::chrono::seconds (30))
               && signalFolder.getChildFile ("held").exists();
    }

    juce::String output() const { return child.output(); }

private:
    juce::File signalFolder;
    test::ChildTestProcess child;
};

class LibraryCommandsTest : public WorkflowTest
{
protected:
    LibraryCommandsTest()
    {
        writeTaggedPack (zunorPack, { { "alpha-rise", "Bright" }, { "beta-rise", "Dark" } });
        writeTaggedPack (shepardPack, { { "gamma-rise", "Endless" } });
        zunorFolder.createDirectory();
        shepardFolder.createDirectory();
        impl = std::make_unique<Impl> (processor, libraryOptions (true));
    }

    Commands::Options libraryOptions (bool allowPaths)
    {
        auto options = chooserOptions();
        options.presetFolders = { zunorFolder, shepardFolder };
        options.recipeFolders = { zunorPack, shepardPack };
        options.allowPayloadPaths = allowPaths;
        return options;
    }

    // The answer, or the published result of the job it started.
    juce::var run (const juce::String& json, Impl* through = nullptr)
    {
        // `through` lets a test drive another command object with the same helper.
        auto& commands = through != nullptr ? *through : *impl;
        const auto answer = commands.dispatch (parsed (json));

        if (! isPendingResult (answer))
            return answer;

        // The result is read only after the worker is done and poll() has run. A wait that fails
        // is recorded but does not stop the call.
        EXPECT_TRUE (waitForWorker (commands)) << json;
        commands.poll();
        return commands.lastResult;
    }

    static juce::String message (const juce::var& answer) { return answer["message"].toString(); }

    // A real preset saved into the Zunor library with a category and tags.
    juce::File savePreset (const juce::String& name, const juce::String& category = {},
                           const juce::String& tags = {})
    {
        const auto file = zunorFolder.getChildFile (name + ".zunor");
        auto metadata = makeJsonObject();
        metadata.getDynamicObject()->setProperty ("category", category);
        metadata.getDynamicObject()->setProperty ("tags", tags);
        EXPECT_TRUE (processor.savePresetFile (file, metadata).wasOk()) << name;
        return file;
    }

    void setCurrentKey (const juce::String& name, const juce::String& key)
    {
        // Name and key change under one lock, so a thread that takes the same mutex sees both or
        // neither.
        const std::lock_guard lock (processor.getStateMutex());
        processor.setPresetInfo (name, key, {}, {});
    }

    // Member initialisers run before the constructor's body, which already writes to these four
    // places.
    juce::File zunorFolder = data.file ("Libraries/Zunor");
    juce::File shepardFolder = data.file ("Libraries/Vedazar");
    juce::File zunorPack = resources.file ("Packs/Zunor");
    juce::File shepardPack = resources.file ("Packs/Vedazar");
};
} // namespace zunor::workflowtest
