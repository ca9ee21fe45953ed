/*
 * Matches preset and storage command names one after another, refuses a bad payload at once with a
 * fixed text, and hands the remaining work to start as a lambda. Order matters: storage.report and
 * storage.cacheEnabled need no kind, so they are tested before the branch that takes every other
 * storage name and demands one. judgePresets and moveStorage are the bodies of two of these jobs.
 * Job lambdas hold their inputs by value, because the references passed in may be gone when they
 * run, while cancelFlag and progress are reached through this.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "state/ProjectTreeKeys.h"
#include "storage/FactoryRecipePack.h"
#include "storage/LibraryOrganisation.h"
#include "storage/PresetCompatibility.h"
#include "storage/PresetLibrary.h"
#include "storage/StorageManager.h"
#include "workflow/WorkflowResult.h"

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

// The library-organisation and managed-storage commands: their payload
// checks, answered at once, and the workers each starts as the job.
namespace
{
constexpr const char* tagPayloadText = "Choose preset keys, tags and a boolean membership value";
constexpr const char* assignPayloadText = "Choose preset keys and a boolean collection membership";
constexpr const char* userKeysText = "Choose actual user preset keys";
constexpr const char* indexedOnlyText = "Compatibility and exact file duplicates operate on indexed user presets";
constexpr const char* cacheValueText = "Cache opt-in requires a boolean value";
constexpr const char* kindText = "Choose optionalContent or renderCache";
constexpr const char* requiredBytesText = "Required storage bytes must be a non-negative integer";
constexpr const char* browserPathText = "Choose a native storage folder; browser paths are not accepted";
constexpr const char* unknownStorageText = "Unknown native storage operation";
constexpr const char* notProductionText = "Native production workflow is not implemented";
constexpr const char* collectionOperationText = "Use create, rename, remove or assign collection operation";
constexpr const char* presetUnavailableText = "That user preset is unavailable";
constexpr const char* selectionUnavailableText =
    "One selected user preset is unavailable; no duplicate scan was claimed";

constexpr int mostPresetKeys = 1200;
constexpr int mostTags = 64;
// Limits only a list that was sent. A duplicate scan without keys covers every library entry,
// however many there are.
constexpr int mostScannedKeys = 1000;
// Up to this value a double holds every whole number exactly, so a byte count read as a double
// converts to int64 without loss.
constexpr double largestExactDouble = 9007199254740991.0; // 2^53 - 1

// 1 to `most` non-empty texts, in order, each once (case-sensitive).
std::optional<juce::StringArray> readKeyList (const juce::var& value, int most)
{
    const auto* list = value.getArray();

    // The limit counts entries before repeats are dropped: with a limit of 64, a list of 65 equal
    // tags is refused although it would shrink to one. An empty list is refused too, so a caller
    // that gives "no keys" a meaning must test for an absent value first.
    if (list == nullptr || list->isEmpty() || list->size() > most)
        return std::nullopt;

    juce::StringArray keys;

    for (const auto& entry : *list)
    {
        // One bad entry rejects the whole list, so a command never runs on part of what was
        // selected.
        if (! entry.isString() || entry.toString().isEmpty())
            return std::nullopt;

        keys.addIfNotAlreadyThere (entry.toString());
    }

    return keys;
}

// "user:" and a bare file name.
bool isIndexedUserKey (const juce::String& key)
{
    // Five is the length of "user:". A shorter key gives an empty name here, and the prefix test
    // below still decides. "user:Pad.x" passes; "user:", "user:a/b" and "user:.." do not, so a key
    // cannot name anything in another folder.
    const auto name = key.substring (5);
    return key.startsWith ("user:") && name.isNotEmpty() && ! name.containsAnyOf ("/\\") && name != "." && name != "..";
}

// Matches the exact text only; an absent value or any other spelling gives no kind, which the
// caller turns into an error.
std::optional<zunor::StorageManager::Kind> readKind (const juce::var& value)
{
    if (value == juce::var ("optionalContent"))
        return zunor::StorageManager::optionalContent;

    if (value == juce::var ("renderCache"))
        return zunor::StorageManager::renderCache;

    return std::nullopt;
}
} // namespace

using Impl = ZunorPortalWorkflowCommands::Impl;

juce::var Impl::production (const juce::var& payload, const juce::String& command, int workspace)
{
    // Reads the organisation after the operation has run, so the answer carries the resulting
    // state, and carries it for a failed operation as well. Jobs copy this lambda, which is why it
    // holds command and workspace by value.
    const auto withOrganisation = [this, workspace, command] (const juce::Result& result)
    {
        return zunor::workflowResult (command, result, organisation (workspace).toVar());
    };

    if (command == "preset.organisation")
        return start (command, [this, workspace, withOrganisation]
        {
            return withOrganisation (organisation (workspace).reload());
        }, 0, true);

    if (command == "preset.tag")
    {
        const auto keys = readKeyList (payload["keys"], mostPresetKeys);
        const auto tags = readKeyList (payload["tags"], mostTags);
        // An absent member is void rather than boolean, so it is refused below instead of being
        // taken as a removal.
        const auto& member = payload["member"];

        if (! keys.has_value() || ! tags.has_value() || ! member.isBool())
            return zunor::workflowError (command, tagPayloadText);

        return start (command, [this, workspace, withOrganisation, keys = *keys, tags = *tags, add = static_cast<bool> (member)]
        {
            return withOrganisation (organisation (workspace).bulkTag (keys, tags, add));
        }, 0, false);
    }

    if (command == "preset.collection")
    {
        const auto operation = payload["operation"].toString();

        if (operation == "assign")
        {
            const auto keys = readKeyList (payload["keys"], mostPresetKeys);
            const auto& member = payload["member"];

            if (! keys.has_value() || ! member.isBool())
                return zunor::workflowError (command, assignPayloadText);

            return start (command, [this, workspace, withOrganisation, keys = *keys, name = payload["name"].toString(),
                                    add = static_cast<bool> (member)]
            {
                return withOrganisation (organisation (workspace).bulkCollection (keys, name, add));
            }, 0, false);
        }

        // The payload is cloned because a var shares its object with the copies made of it; a
        // change by the caller after this call would otherwise reach the waiting job. The
        // operation name is not checked here: an unknown one still starts a job.
        return start (command, [this, workspace, withOrganisation, operation, request = payload.clone()]
        {
            auto& organised = organisation (workspace);
            const auto name = request["name"].toString();
            // Starts as the failure for an unknown operation, and stays so unless one of the three
            // names below replaces it.
            auto result = juce::Result::fail (collectionOperationText);

            if (operation == "create")
                result = organised.createCollection (name);
            else if (operation == "rename")
                result = organised.renameCollection (name, request["newName"].toString());
            else if (operation == "remove")
                result = organised.removeCollection (name);

            return withOrganisation (result);
        }, 0, false);
    }

    // Both commands end in judgePresets with a key list. Compatibility puts in its single key,
    // where a missing one becomes empty text and fails the key check below. Duplicates without
    // keys leaves the list empty, which judgePresets reads as the whole library.
    if (command == "preset.compatibility" || command == "preset.duplicates")
    {
        juce::StringArray keys;

        if (command == "preset.compatibility")
        {
            keys.add (payload["key"].toString());
        }
        else if (! payload["keys"].isVoid())
        {
            const auto given = readKeyList (payload["keys"], mostScannedKeys);

            if (! given.has_value())
                return zunor::workflowError (command, userKeysText);

            keys = *given;
        }

        for (const auto& key : keys)
            if (! isIndexedUserKey (key))
                return zunor::workflowError (command, indexedOnlyText);

        return start (command, [this, workspace, command, keys] { return judgePresets (workspace, command, keys); },
                      0, true);
    }

    if (command == "storage.report")
        return start (command, [this, command]
        {
            // The report is sent back whatever the result says, so a failed or cancelled run still
            // answers with the data gathered in it.
            zunor::StorageManager::Report report;
            const auto result = storageManager().report (report, &cancelFlag, [this] (float p) { progress.store (p); });
            return zunor::workflowResult (command, result, report.toVar());
        }, 0, true);

    if (command == "storage.cacheEnabled")
    {
        const auto& value = payload["value"];

        if (! value.isBool())
            return zunor::workflowError (command, cacheValueText);

        return start (command, [this, command, enabled = static_cast<bool> (value)]
        {
            auto& manager = storageManager();
            const auto result = manager.setCacheEnabled (enabled);
            auto data = zunor::makeJsonObject();
            // Asks the manager again instead of echoing the request, so the answer shows the
            // setting in force even when the change failed.
            data.getDynamicObject()->setProperty ("cacheEnabled", manager.isCacheEnabled());
            return zunor::workflowResult (command, result, data);
        }, 0, false);
    }

    // Takes every storage name not handled above. The kind is checked first, so an unknown storage
    // command without a valid kind is answered with the kind error, not the unknown operation one.
    if (command.startsWith ("storage."))
    {
        const auto kind = readKind (payload["kind"]);

        if (! kind.has_value())
            return zunor::workflowError (command, kindText);

        if (command == "storage.preflight")
        {
            // The number is required, so the 0.0 fallback is never used. Zero is accepted; 1.5
            // passes the range check but fails the floor comparison.
            const auto bytes = zunor::readPayloadNumber (payload, "requiredBytes", 0.0, largestExactDouble, 0.0, true);

            if (! bytes.has_value() || *bytes != std::floor (*bytes))
                return zunor::workflowError (command, requiredBytesText);

            return start (command, [this, command, kind = *kind, required = static_cast<juce::int64> (*bytes)]
            {
                return zunor::workflowResult (command,
                                              storageManager().preflight (kind, required, zunor::storageSafetyReserve));
            }, 0, true);
        }

        if (command == "storage.initialise")
            return start (command, [this, command, kind = *kind]
            {
                return zunor::workflowResult (command, storageManager().initialise (kind, &cancelFlag, [this] (float p)
                {
                    progress.store (p);
                }));
            }, 0, true);

        if (command == "storage.relocate" || command == "storage.recover")
        {
            // One callable serves both ways of getting a folder: called directly with id 0 for a
            // path in the payload, or given to choose, which supplies folder and id. The kind
            // travels as an int because moveStorage takes an index and casts it back.
            const auto relocation = [this, command, kind = *kind] (const juce::File& folder, juce::int64 id)
            {
                return start (command, [this, command, kind, folder] { return moveStorage (command, static_cast<int> (kind), folder); },
                              id, command == "storage.relocate");
            };

            // The payload must be an object by now, since a kind was read out of it, so the
            // pointer is not null. The test is for presence: even a null path counts as one and
            // does not open the chooser.
            if (payload.getDynamicObject()->hasProperty ("path"))
            {
                if (! options.allowPayloadPaths)
                    return zunor::workflowError (command, browserPathText);

                return relocation (juce::File (payload["path"].toString()), 0);
            }

            return choose (command,
                           command == "storage.relocate" ? "Choose a parent folder on the desired drive"
                                                         : "Reconnect existing Zunorium managed folder",
                           {}, false, true, relocation);
        }

        return zunor::workflowError (command, unknownStorageText);
    }

    if (command == "takeBuilder.build")
        return takeBuilderCommand (payload, workspace);

    return zunor::workflowError (command, notProductionText);
}

// Runs as the job for compatibility and duplicates. The library is refreshed first, so keys are
// matched against the presets present now; if that fails, nothing is judged.
juce::var Impl::judgePresets (int workspace, const juce::String& command, const juce::StringArray& keys)
{
    auto& library = presetLibrary (workspace);

    if (const auto refreshed = library.refresh(); refreshed.failed())
        return zunor::workflowResult (command, refreshed);

    std::vector<juce::File> files;

    // Files follow the order of the library's entries, not that of the keys. An empty key list
    // selects them all.
    for (const auto& entry : library.getEntries())
        if (keys.isEmpty() || keys.contains (zunor::userPresetKey (entry.file)))
            files.push_back (entry.file);

    if (command == "preset.compatibility")
    {
        // Exactly one match is needed, which also guarantees that front below has an element.
        if (files.size() != 1)
            return zunor::workflowError (command, presetUnavailableText);

        const auto verdict = zunor::checkPresetCompatibility (files.front(), workspace, zunor::projecttree::longSoundSchema);
        return zunor::workflowResult (command, juce::Result::ok(), verdict.toVar());
    }

    // The keys were made unique when read, so fewer files than keys means a selected preset is
    // gone: three keys and two files fail here instead of giving a report that looks complete.
    if (! keys.isEmpty() && static_cast<int> (files.size()) < keys.size())
        return zunor::workflowError (command, selectionUnavailableText);

    zunor::LibraryOrganisation::DuplicateReport report;
    const auto result = organisation (workspace).findDuplicates (files, report, &cancelFlag, [this] (float p)
    {
        progress.store (p);
    });

    return zunor::workflowResult (command, result, report.toVar());
}

// Runs as the job for relocate and recover. Only relocation gets the cancel flag and progress;
// adopt takes just the kind and the folder.
juce::var Impl::moveStorage (const juce::String& command, int kindIndex, const juce::File& folder)
{
    const auto kind = static_cast<zunor::StorageManager::Kind> (kindIndex);
    auto& manager = storageManager();
    const auto reportProgress = [this] (float p) { progress.store (p); };
    const auto result = command == "storage.relocate" ? manager.relocate (kind, folder, &cancelFlag, reportProgress)
                                                      : manager.adopt (kind, folder);

    zunor::StorageManager::Report report;
    // Made after a failed move too, so the answer describes the storage as it now stands; its own
    // result is dropped and the move's is the one returned. It gets no cancel flag, so a cancel
    // meant for the move does not reach it. Both arms name std::function because a lambda and an
    // empty function need a common type.
    manager.report (report, nullptr, command == "storage.relocate" ? std::function<void (float)> (reportProgress)
                                                                   : std::function<void (float)>());

    // The factory packs are read again from wherever the content lives now.
    if (result.wasOk() && kind == zunor::StorageManager::optionalContent)
        for (auto& pack : recipePacks)
            pack.reset();

    return zunor::workflowResult (command, result, report.toVar());
}
