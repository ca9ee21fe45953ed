/*
 * Turns a preset command and its payload into a started job, a file chooser or an immediate error.
 * Rules on shape and length are checked here, before a job starts, while whatever depends on the
 * library's contents is left to the workers. Jobs capture their inputs by value because they may
 * run after the command has returned. Stepping finds a neighbour in the cached key list and then
 * continues as an ordinary load.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "processor/ZunorAudioProcessor.h"
#include "storage/ApplicationFolders.h"
#include "workflow/WorkflowResult.h"

#include <algorithm>

// The preset commands of a workspace: their payload rules, and the job or
// chooser each starts. The workers are in WorkflowPresetBrowsing.cpp and
// WorkflowPresetSave.cpp.
namespace
{
constexpr const char* initBelongsText = "Init VCO patch belongs to the Zunor workspace";
constexpr const char* refreshFirstText = "Refresh the native preset list before stepping";
constexpr const char* nameYourSoundText = "Name your sound in the Save preset window";
constexpr const char* tagCountText = "Use up to 32 tags";
constexpr const char* presetKeyText = "Choose an actual native preset key";
constexpr const char* existingFileText = "Choose a new preset filename; existing files are preserved";

constexpr int longestName = 128;
constexpr int longestLabel = 64;
constexpr int mostTags = 32;

// The three texts carry en dashes, written as UTF-8 bytes.
juce::String nameRangeText() { return juce::CharPointer_UTF8 ("Use a preset name of 1\xe2\x80\x93" "128 characters"); }
// The literal breaks after the dash because digits directly behind a hex escape would be read as
// part of it.
juce::String categoryRangeText() { return juce::CharPointer_UTF8 ("Use a category of 1\xe2\x80\x93" "64 characters"); }
juce::String tagRangeText() { return juce::CharPointer_UTF8 ("Use tags of 1\xe2\x80\x93" "64 characters"); }

bool hasLineOrTab (const juce::String& text)
{
    // Tags are later joined with line feeds, so a line break inside one would turn it into two.
    return text.containsAnyOf ("\r\n\t");
}

// The value as trimmed text of 1 to `longest` characters without CR, LF or TAB.
bool readLabel (const juce::var& value, int longest, juce::String& label)
{
    // Numbers and booleans are refused, not converted to text.
    if (! value.isString())
        return false;

    // The length is measured after trimming, so surrounding spaces do not count. The output is
    // overwritten even when the result is false, so callers must not use it then.
    label = value.toString().trim();
    return label.isNotEmpty() && label.length() <= longest && ! hasLineOrTab (label);
}

bool isPresetKey (const juce::String& key)
{
    // Looks at the prefix alone. Whether the preset exists is found out by the worker.
    return key.startsWith ("factory:") || key.startsWith ("user:");
}
} // namespace

using Impl = ZunorPortalWorkflowCommands::Impl;

juce::var Impl::presetCommand (const juce::var& payload, const juce::String& command, int workspace)
{
    if (command == "preset.init")
    {
        if (workspace == 1)
            return zunor::workflowError (command, initBelongsText);

        return start (command, [this] { return initialisePreset(); }, 0, true);
    }

    if (command == "preset.list")
        return presetList (workspace, payload);

    if (command == "preset.load")
        return presetLoad (workspace, payload["key"].toString());

    if (command == "preset.previous" || command == "preset.next")
    {
        const auto& keys = presetKeys[static_cast<std::size_t> (workspace)];

        // Empty until keys have been cached, and again after a folder change. Leaving here also
        // keeps the remainder below from dividing by zero.
        if (keys.empty())
            return zunor::workflowError (command, refreshFirstText);

        auto current = currentPresetKey (workspace);

        // A current key without a prefix is taken as a recipe id, so "abc" becomes "factory:abc"
        // and can be found among the cached keys.
        if (! isPresetKey (current))
            current = "factory:" + current;

        const auto n = static_cast<int> (keys.size());
        const auto found = std::find (keys.begin(), keys.end(), current);
        const auto next = command == "preset.next";
        // When the current sound is not in the list, the start is chosen so that next lands on the
        // first key (-1 + 1 = 0) and previous on the last (0 - 1 wraps round).
        const auto index = found != keys.end() ? static_cast<int> (found - keys.begin()) : (next ? -1 : 0);
        // Adding n keeps the left side from going negative, since % would keep the sign. With five
        // keys, next from 4 gives 10 % 5 = 0 and previous from 0 gives 4 % 5 = 4.
        const auto neighbour = next ? (index + 1 + n) % n : (index - 1 + n) % n;
        return presetLoad (workspace, keys[static_cast<std::size_t> (neighbour)]);
    }

    if (command == "preset.open")
        return choose (command, "Open Zunorium preset", "*.zunor", false, false,
                       [this, workspace] (const juce::File& chosen, juce::int64 id)
        {
            return start ("preset.open", [this, workspace, chosen] { return openPreset (workspace, chosen); }, id, false);
        });

    if (command == "preset.saveInfo")
        return start (command, [this, workspace] { return describeSave (workspace); }, 0, false);

    if (command == "preset.folder")
    {
        // Shared by the reset, the given path and the chooser, so all three reach the same worker.
        // Only the chooser supplies an id; the others pass 0.
        const auto startFolderJob = [this, workspace] (const juce::File& folder, juce::int64 id)
        {
            return start ("preset.folder", [this, workspace, folder] { return changePresetFolder (workspace, folder); },
                          id, false);
        };

        if (payload["reset"].isBool() && static_cast<bool> (payload["reset"]))
        {
            auto folder = zunor::applicationDataFolder().getChildFile ("Presets");

            // The default folder of workspace 1 lies inside that of workspace 0.
            if (workspace == 1)
                folder = folder.getChildFile ("Vedazar");

            // Created before the job starts, so that the worker is given a folder that exists. An
            // existing one counts as success.
            if (const auto created = folder.createDirectory(); created.failed())
                return zunor::workflowError (command, created.getErrorMessage());

            return startFolderJob (folder, 0);
        }

        // Where payload paths are not allowed, a given path is ignored and the chooser opens
        // instead.
        if (options.allowPayloadPaths && payload["path"].isString())
            return startFolderJob (juce::File (payload["path"].toString()), 0);

        return choose (command, "Choose the user preset folder", {}, false, true, startFolderJob);
    }

    if (command == "preset.save")
    {
        const auto& nameValue = payload["name"];
        const auto trimmed = nameValue.toString().trim();

        // Without a name, only a permitted path leads to a save, and that route passes on no
        // category or tags. A numeric name is not empty as text, so it gets past here and is
        // refused by readLabel.
        if (trimmed.isEmpty())
        {
            if (options.allowPayloadPaths && payload["path"].isString())
                return save (workspace, juce::File (payload["path"].toString()), 0);

            return zunor::workflowError (command, nameYourSoundText);
        }

        PresetSaveRequest request;

        if (! readLabel (nameValue, longestName, request.name))
            return zunor::workflowError (command, nameRangeText());

        auto category = juce::String ("User");

        // A missing category keeps "User", but one that is present and invalid is an error and
        // does not fall back.
        if (! payload["category"].isVoid() && ! readLabel (payload["category"], longestLabel, category))
            return zunor::workflowError (command, categoryRangeText());

        juce::StringArray tags;

        if (const auto& given = payload["tags"]; ! given.isVoid())
        {
            const auto* list = given.getArray();

            // Counts the entries as sent, so 33 equal tags are refused although they would
            // collapse into one.
            if (list == nullptr || list->size() > mostTags)
                return zunor::workflowError (command, tagCountText);

            for (const auto& entry : *list)
            {
                juce::String tag;

                if (! readLabel (entry, longestLabel, tag))
                    return zunor::workflowError (command, tagRangeText());

                // Compared after trimming, so "soft" and " soft " are kept once.
                tags.addIfNotAlreadyThere (tag);
            }
        }

        // Missing fields become empty texts. An empty overwriteKey is what makes savePreset create
        // a new preset.
        request.overwriteKey = payload["overwriteKey"].toString();
        request.overwriteVersion = payload["overwriteVersion"].toString();
        request.overwriteSha256 = payload["overwriteSha256"].toString();
        // Read now, while the request is being handled, so the job keeps the value that belonged
        // to it.
        request.fromAgent = agentFlag;

        auto metadata = zunor::makeJsonObject();
        metadata.getDynamicObject()->setProperty ("category", category);
        metadata.getDynamicObject()->setProperty ("tags", tags.joinIntoString ("\n"));
        request.metadata = metadata;

        return start (command, [this, workspace, request] { return savePreset (workspace, request); }, 0, false);
    }

    if (command == "preset.category")
        return start (command, [this, workspace, request = payload.clone()]
        {
            return changePresetCategory (workspace, request);
        }, 0, false);

    if (command == "preset.favourite")
        return start (command, [this, workspace, request = payload.clone()]
        {
            return changePresetFavourite (workspace, request);
        }, 0, false);

    return zunor::workflowError (command, zunor::workflowNotImplementedText);
}

juce::var Impl::presetList (int workspace, const juce::var& payload)
{
    return start ("preset.list", [this, workspace, request = payload.clone()]
    {
        return listPresets (workspace, request);
    }, 0, true);
}

juce::var Impl::presetLoad (int workspace, const juce::String& key)
{
    // loadPreset relies on this test, as it treats everything without "factory:" as a user key.
    // Stepping comes through here as well.
    if (! isPresetKey (key))
        return zunor::workflowError ("preset.load", presetKeyText);

    return start ("preset.load", [this, workspace, key] { return loadPreset (workspace, key); }, 0, true);
}

juce::var Impl::save (int workspace, const juce::File& target, juce::int64 id)
{
    // The link test catches a link whose target is missing, for which exists() alone is false.
    if (target.exists() || target.isSymbolicLink())
        return zunor::workflowError ("preset.save", existingFileText);

    return start ("preset.save", [this, workspace, target] { return savePresetTo (workspace, target); }, id, false);
}

juce::String Impl::currentPresetKey (int workspace) const
{
    // Asks the processor each time and caches nothing, so stepping, save info and the overwrite
    // check all go by the sound loaded at that moment.
    return workspace == 1 ? processor.snapshotShepardScene().presetKey : processor.getPresetInfo().key;
}
