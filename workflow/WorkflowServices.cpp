/*
 * Maps the update, cloud and startup commands onto their storage services and packs what those
 * report into one answer. Update commands run within the call and, unless refused, end in a single
 * return that attaches the current status. Cloud and startup commands go through start, so their
 * network and file work is done in a job. The jobs capture what they need by value, apart from
 * this object and the cloud client, which must both outlive them.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "processor/ZunorAudioProcessor.h"
#include "storage/ApplicationFolders.h"
#include "storage/CloudClient.h"
#include "storage/PresetLibrary.h"
#include "storage/UpdateService.h"
#include "workflow/StartupSoundStore.h"
#include "workflow/WorkflowResult.h"

#include <algorithm>
#include <initializer_list>

// The commands that reach past the sound: the cloud preset service and the
// startup sound as the one job, the update service answered at once (also
// while a job runs, since they only post requests to its own thread).
namespace
{
constexpr const char* automaticText = "Choose whether automatic update checks are enabled";
constexpr const char* unverifiedText = "The downloaded installer could not be verified. Download it again.";
constexpr const char* unknownUpdateText = "Unknown update command";

bool isOneOf (const juce::String& command, std::initializer_list<const char*> names)
{
    // command is a juce::String, so == compares the text and not the addresses of the literals. An
    // empty list gives false.
    return std::any_of (names.begin(), names.end(), [&command] (const char* name) { return command == name; });
}

juce::var updatesData (const zunor::updates::UpdateService* service)
{
    auto data = zunor::makeJsonObject();
    // Without a service a default-built status is used, so the answer has an "updates" entry
    // either way.
    const auto status = service != nullptr ? service->getStatus() : zunor::updates::UpdateService::Status {};
    data.getDynamicObject()->setProperty ("updates", status.toVar());
    return data;
}
} // namespace

using Impl = ZunorPortalWorkflowCommands::Impl;

juce::var Impl::updatesCommand (const juce::var& payload, const juce::String& command)
{
    // The process-wide service, the one the processor holds.
    const auto service = zunor::updates::sharedUpdateService();
    // Stays ok unless starting a download or revealing the installer sets a failure. With no
    // service, check, automatic, download and cancel do nothing and answer ok with the default
    // status.
    auto outcome = juce::Result::ok();

    if (command == "updates.check")
    {
        if (service != nullptr)
            service->checkNow();
    }
    else if (command == "updates.automatic")
    {
        const auto& value = payload["value"];

        // This refusal returns at once, so unlike the answers at the end it carries no status.
        if (! value.isBool())
            return zunor::workflowError (command, automaticText);

        if (service != nullptr)
            service->setAutomatic (static_cast<bool> (value));
    }
    else if (command == "updates.download")
    {
        if (service != nullptr)
            outcome = service->startDownload();
    }
    else if (command == "updates.cancel")
    {
        if (service != nullptr)
            service->cancelDownload();
    }
    else if (command == "updates.reveal")
    {
        // The installer is only shown, never run; it is hashed again here so
        // that a file changed since its download is not offered.
        const auto installer = service != nullptr ? service->verifiedInstaller() : juce::File();

        // An empty File stands for a missing service as well as for an installer that did not
        // verify, and both give the same failure. When revealFile is set in the options it is used
        // in place of the system's own file view.
        if (installer == juce::File())
            outcome = juce::Result::fail (unverifiedText);
        else if (options.revealFile)
            options.revealFile (installer);
        else
            installer.revealToUser();
    }
    else if (command != "updates.status")
    {
        return zunor::workflowError (command, unknownUpdateText);
    }

    // The status is read after the command was passed on, so it can already show the effect of the
    // request.
    return zunor::workflowResult (command, outcome, updatesData (service.get()));
}

juce::var Impl::cloudCommand (const juce::var& payload, const juce::String& command, int workspace)
{
    // The client and both preset folders are looked up before the job starts, so the job works
    // with the folders as they were when the command came in.
    auto& client = cloudClient();
    const auto zunorRoot = presetLibrary (0).getFolder();
    const auto shepardRoot = presetLibrary (1).getFolder();
    // These four commands are started as not cancellable; every other cloud command is started as
    // cancellable.
    const auto canCancel = ! isOneOf (command, { "cloud.publish", "cloud.remove", "cloud.profile", "cloud.report" });

    // The client answers failures by throwing their sentence, which the job
    // runner turns into the failed answer of the command.
    return start (command, [this, &client, command, request = payload.clone(), workspace, zunorRoot, shepardRoot]
    {
        // The captured request is a deep clone. A juce::var that holds an object shares it by
        // reference count, so a plain copy would let the job read an object the caller can still
        // change.
        auto data = zunor::makeJsonObject();
        data.getDynamicObject()->setProperty ("cloud", client.handle (command, request, workspace, zunorRoot,
                                                                      shepardRoot, cancelFlag, progress));
        return zunor::workflowResult (command, juce::Result::ok(), data);
    }, 0, canCancel);
}

juce::var Impl::startupCommand (const juce::String& command, int workspace)
{
    // The false at the end of this call starts the job as not cancellable, and the body
    // accordingly never looks at cancelFlag.
    return start (command, [this, command, workspace]
    {
        const auto root = zunor::applicationDataFolder();
        auto result = juce::Result::ok();

        // "startup.status" matches neither branch: it changes nothing, and result stays ok.
        if (command == "startup.reset")
        {
            result = zunor::resetStartupSound (root);
        }
        else if (command == "startup.current")
        {
            // Only the name depends on the workspace; the state that is stored comes from the same
            // call for both.
            const auto name = workspace == 1 ? processor.snapshotShepardScene().presetName
                                             : processor.getPresetInfo().name;
            result = zunor::storeStartupSound (root, processor.saveProjectStateToMemory(), name);
        }

        // Read back after the change, so the answer gives what is stored now and not what was
        // asked for. A failure to read goes into "notice" alone and does not fail the command,
        // whose outcome rests on result.
        const auto preference = zunor::readStartupPreference (root);

        auto startup = zunor::makeJsonObject();
        startup.getDynamicObject()->setProperty ("name", preference.name);
        startup.getDynamicObject()->setProperty ("custom", preference.file.isNotEmpty());
        startup.getDynamicObject()->setProperty ("notice", preference.result.failed()
                                                               ? preference.result.getErrorMessage()
                                                               : juce::String());

        auto data = zunor::makeJsonObject();
        data.getDynamicObject()->setProperty ("startup", startup);

        auto answer = zunor::workflowResult (command, result, data);

        // Added only on success. With a preference named Dawn, "startup.status" gives "Startup
        // sound: Dawn", and a reset or a save gives "Startup sound saved for new instances: Dawn".
        // The parentheses are needed so that the name is joined to whichever text was picked.
        if (result.wasOk())
            answer.getDynamicObject()->setProperty ("message", (command == "startup.status"
                                                                    ? "Startup sound: "
                                                                    : "Startup sound saved for new instances: ")
                                                                   + preference.name);

        return answer;
    }, 0, false);
}
