/*
 * Writes the current sound to a preset file and tells beforehand what a save would meet.
 * describeSave hands out the current key, a version text and a content hash, and savePreset
 * compares what comes back with the file as it is then, so a preset that changed in between is not
 * overwritten. A save without an overwrite key takes a reserved file instead, which is given up
 * again on cancel or failure. savePresetTo writes straight to a path and uses neither the lock nor
 * the library.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "platform/NamedLock.h"
#include "processor/ZunorAudioProcessor.h"
#include "storage/ApplicationFolders.h"
#include "storage/FactoryRecipePack.h"
#include "storage/HashStream.h"
#include "storage/LibraryFiles.h"
#include "storage/LibraryOrganisation.h"
#include "storage/PresetLibrary.h"
#include "workflow/WorkflowResult.h"

// Saving the current sound into the user's library: what a save would do,
// a new preset under a reserved name, a guarded overwrite of the current
// preset, and a save to a chosen file. Saves into one library folder are
// serialised across processes by a named lock.
namespace
{
constexpr const char* saveLockPrefix = "ZunoriumPresetSave-";
// A save waits up to one second for the other one, then answers with anotherSaveText and leaves
// retrying to the caller.
constexpr int saveLockWaitMs = 1000;

constexpr const char* anotherSaveText = "Another instance is saving here. Try again.";
constexpr const char* onlyCurrentText = "Only the current user preset can be overwritten";
constexpr const char* unavailableText = "The current user preset is unavailable";
constexpr const char* changedText = "This preset changed since Save was opened. Reopen Save before overwriting.";
constexpr const char* identityText =
    "The preset content identity changed; read Save info and its file hash before guarded overwrite.";
constexpr const char* renameText = "Save a new preset to change its name";
constexpr const char* cancelledText = "Save cancelled before writing";
constexpr const char* fileSaveCancelledText = "Preset save cancelled";

// 256 bits at four bits per hex digit make 64 digits.
constexpr int sha256Digits = 64;

void set (juce::var& object, const juce::Identifier& name, const juce::var& value)
{
    object.getDynamicObject()->setProperty (name, value);
}

// Modification time in milliseconds and size: what the editor was shown.
juce::String versionText (const juce::File& file)
{
    // A file of 2048 bytes modified at 5000 ms gives "5000:2048". describeSave and savePreset must
    // both build the text here, as they are compared character by character.
    return juce::String (file.getLastModificationTime().toMilliseconds()) + ":" + juce::String (file.getSize());
}

juce::String sha256Text (const juce::File& file)
{
    juce::String hex;
    // Asks for a prefix as long as the file, which hashes all of it. An unreadable file gives an
    // empty text, and that can never pass as proof because savePreset also demands 64 digits.
    return zunor::hashFilePrefix (file, file.getSize(), hex, nullptr, {}).wasOk() ? hex : juce::String();
}

// The usable entry of the library whose key is `key`.
const zunor::PresetLibraryEntry* usableEntry (const zunor::PresetLibrary& library, const juce::String& key)
{
    // Entries with an error text are skipped, so a preset that could not be read properly is never
    // offered for overwriting.
    for (const auto& entry : library.getEntries())
        if (entry.error.isEmpty() && zunor::userPresetKey (entry.file) == key)
            return &entry;

    return nullptr;
}
} // namespace

using Impl = ZunorPortalWorkflowCommands::Impl;

// Still answers with success when the folder cannot be read. The failure goes into "rootAvailable"
// and "notice", so the save window can open and show it.
juce::var Impl::describeSave (int workspace)
{
    auto& library = presetLibrary (workspace);
    const auto refreshed = library.refresh();

    auto data = zunor::makeJsonObject();
    set (data, "workspace", workspace);
    set (data, "saveInfo", true);
    set (data, "root", library.getFolder().getFullPathName());
    set (data, "rootAvailable", refreshed.wasOk());
    set (data, "notice", refreshed.failed() ? refreshed.getErrorMessage() : juce::String());
    set (data, "zunorRoot", presetLibrary (0).getFolder().getFullPathName());
    set (data, "shepardRoot", presetLibrary (1).getFolder().getFullPathName());

    const auto name = workspace == 1 ? processor.snapshotShepardScene().presetName : processor.getPresetInfo().name;
    const auto currentKey = currentPresetKey (workspace);
    set (data, "name", name);
    set (data, "currentKey", currentKey);

    const auto& pack = recipePack (workspace);
    juce::StringArray categories (library.categories());
    // Added by hand so the default category can be chosen even in an empty library. The loops
    // below add only names not yet present, so the library's own categories stay in front.
    categories.addIfNotAlreadyThere ("User");
    juce::StringArray tags;

    for (const auto& recipe : pack.entries)
        categories.addIfNotAlreadyThere (recipe.category);

    for (const auto& entry : library.getEntries())
        if (entry.category.isNotEmpty())
            categories.addIfNotAlreadyThere (entry.category);

    for (const auto& recipe : pack.entries)
        for (const auto& tag : recipe.tags)
            tags.addIfNotAlreadyThere (tag);

    for (const auto& entry : library.getEntries())
        for (const auto& tag : entry.tags)
            tags.addIfNotAlreadyThere (tag);

    auto& organised = organisation (workspace);

    // A failed reload only leaves these tags out, since they are mere suggestions.
    if (organised.reload().wasOk())
        for (const auto& tag : organised.allTags())
            tags.addIfNotAlreadyThere (tag);

    // The overwrite fields exist only while the current sound belongs to a usable saved file. For
    // a factory sound they are absent, and by this the caller knows that only a new preset can be
    // saved.
    if (const auto* entry = usableEntry (library, currentKey))
    {
        set (data, "overwriteKey", currentKey);
        set (data, "overwriteVersion", versionText (entry->file));
        set (data, "overwriteSha256", sha256Text (entry->file));
        set (data, "category", entry->category.isNotEmpty() ? entry->category : juce::String ("User"));
        set (data, "currentTags", zunor::varFromStringArray (entry->tags));
    }

    set (data, "categories", zunor::varFromStringArray (categories));
    set (data, "tags", zunor::varFromStringArray (tags));
    return zunor::workflowResult ("preset.saveInfo", juce::Result::ok(), data);
}

// The order matters: refresh, lock, checks, reservation, last cancel test, write. The file is
// compared under the lock, so another instance that takes the same lock cannot write between the
// comparison and the save.
juce::var Impl::savePreset (int workspace, const PresetSaveRequest& request)
{
    const auto command = juce::String ("preset.save");
    auto& library = presetLibrary (workspace);

    if (const auto refreshed = library.refresh(); refreshed.failed())
        return zunor::workflowResult (command, refreshed);

    juce::String lockError;
    // The result has to stay in a local until the method returns, so that the lock covers the
    // write and the closing refresh.
    const auto lock = zunor::platform::NamedLock::acquire (zunor::applicationDataFolder(),
                                                           zunor::platform::lockNameFor (saveLockPrefix,
                                                                                         library.getFolder()),
                                                           saveLockWaitMs, lockError);

    if (lock == nullptr)
        return zunor::workflowError (command, anotherSaveText);

    juce::File target;
    // Records whether the target was made by this call. Only then may it be removed, as an
    // overwrite target is the user's existing preset.
    auto reserved = false;

    if (request.overwriteKey.isNotEmpty())
    {
        // Compared with the key at this moment, so loading another sound after opening Save makes
        // the request invalid. The prefix test keeps factory keys out.
        if (currentPresetKey (workspace) != request.overwriteKey || ! request.overwriteKey.startsWith ("user:"))
            return zunor::workflowError (command, onlyCurrentText);

        const auto* entry = usableEntry (library, request.overwriteKey);

        if (entry == nullptr || entry->file.isSymbolicLink())
            return zunor::workflowError (command, unavailableText);

        // An empty version is refused too, so a caller cannot skip the check by leaving the field
        // out.
        if (request.overwriteVersion.isEmpty() || request.overwriteVersion != versionText (entry->file))
            return zunor::workflowError (command, changedText);

        // The editor shows its user the preset it overwrites; an agent proves
        // it read this very content.
        if (request.fromAgent
            && (request.overwriteSha256.length() != sha256Digits || request.overwriteSha256 != sha256Text (entry->file)))
            return zunor::workflowError (command, identityText);

        // Overwriting keeps the file name: "Pad.zunor" accepts only the name "Pad".
        if (request.name != entry->file.getFileNameWithoutExtension())
            return zunor::workflowError (command, renameText);

        target = entry->file;
    }
    else
    {
        if (const auto made = library.reservePresetFile (request.name, target); made.failed())
            return zunor::workflowResult (command, made);

        reserved = true;
    }

    // The processor's save calls do not get the flag, so a later cancel no longer stops the write.
    if (cancelFlag.load())
    {
        if (reserved)
            library.removeEmptyReservation (target);

        return zunor::workflowError (command, cancelledText);
    }

    const auto saved = workspace == 1 ? processor.saveShepardPresetFile (target, request.metadata)
                                      : processor.savePresetFile (target, request.metadata);

    // Without this a failed save would leave its empty placeholder holding the name.
    if (saved.failed() && reserved)
        library.removeEmptyReservation (target);

    // Puts the new file into the index. The result is ignored because the preset is already
    // written, and a refresh problem must not turn that into a failed save.
    if (saved.wasOk())
        library.refresh();

    auto data = zunor::makeJsonObject();
    set (data, "path", target.getFullPathName());
    set (data, "key", zunor::userPresetKey (target));
    // Key and name are read from the target, not from the request, so they describe the file
    // actually used.
    set (data, "name", target.getFileNameWithoutExtension());
    set (data, "saved", saved.wasOk());
    set (data, "workspace", workspace);
    return zunor::workflowResult (command, saved, data);
}

// save has already turned away an existing path. The empty metadata means no category or tags are
// passed on.
juce::var Impl::savePresetTo (int workspace, const juce::File& file)
{
    if (cancelFlag.load())
        return zunor::workflowError ("preset.save", fileSaveCancelledText);

    const auto saved = workspace == 1 ? processor.saveShepardPresetFile (file, {}) : processor.savePresetFile (file, {});

    auto data = zunor::makeJsonObject();
    set (data, "path", file.getFullPathName());
    set (data, "workspace", workspace);
    return zunor::workflowResult ("preset.save", saved, data);
}
