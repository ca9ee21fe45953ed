/*
 * Runs feed checks, settings and downloads on one background thread. Calls from other threads
 * change the visible status, raise an atomic flag and wake the thread; run picks the flags up in
 * the order settings, download, check. Releases from the feed and from the settings file go
 * through the same verification and the same test against an older release before adoptRelease
 * takes them. statusLock guards the status and streamLock the one cancellable stream; neither is
 * held across a network transfer.
 */
#include "storage/UpdateService.h"

#include "platform/HttpsStream.h"
#include "platform/NamedLock.h"
#include "storage/ApplicationFolders.h"
#include "storage/UpdateSettingsFile.h"

#include <algorithm>
#include <optional>

namespace zunor::updates
{
namespace
{
// The longest the last holder waits for the thread to leave its loop.
constexpr int threadStopTimeoutMs = 12000;
constexpr int passIntervalMs = 60000;
// Compared with ">", so a check falls due after 86,400 seconds, one full day.
constexpr juce::int64 checkIntervalSeconds = 86399;
constexpr juce::int64 clockSlackSeconds = 300;

constexpr int settingsLockTimeoutMs = 1000;
constexpr const char* settingsLockPrefix = "ZunorUpdateSettings-";

constexpr int manifestTimeoutMs = 7000;
constexpr std::size_t manifestBodyLimit = 131072; // one byte more is refused

const juce::String checkingMessage (juce::CharPointer_UTF8 ("Checking for updates\xe2\x80\xa6"));
const juce::String offlineMessage ("Could not check for updates. Try again when you are online.");
const juce::String olderFeedMessage ("An older update feed was received. Previous verified release information was kept.");
const juce::String preferenceNotSaved ("The update preference could not be saved. Check folder permissions and try again.");

juce::File defaultSettingsFile()
{
    return applicationDataFolder().getChildFile ("Updates").getChildFile ("settings.json");
}

// Call with statusLock held when status is the shared one. It overwrites sha256, so the old digest
// must be compared or copied beforehand.
void adoptRelease (UpdateService::Status& status, const Release& release, const juce::String& installedVersion)
{
    status.version = release.version;
    status.notes = release.notes;
    status.url = release.url;
    status.sha256 = release.sha256;
    status.filename = release.filename;
    status.requirements = release.requirements;
    status.publishedAt = release.publishedAt;
    status.available = compareVersions (release.version, installedVersion) > 0;
    status.checked = true;
}

// Either sign is enough: with 1.4.0 of time 2000 known, 1.3.9 of time 3000 is older, and so is
// 1.5.0 of time 1000. The same release again is not older, and before a first verified release
// nothing is.
bool isOlderThanKnown (const Release& release, const UpdateService::Status& known)
{
    return known.checked && (release.publishedAt < known.publishedAt || compareVersions (release.version, known.version) < 0);
}
} // namespace

// Leaves out url, sha256 and publishedAt.
juce::var UpdateService::Status::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("automatic", automatic);
    object->setProperty ("checking", checking);
    object->setProperty ("available", available);
    object->setProperty ("checked", checked);
    object->setProperty ("installedVersion", installedVersion);
    object->setProperty ("message", message);
    object->setProperty ("checkedAt", checkedAt);
    object->setProperty ("downloading", downloading);
    object->setProperty ("downloadReady", downloadReady);
    object->setProperty ("downloadProgress", downloadProgress);
    object->setProperty ("version", version);
    object->setProperty ("notes", notes);
    object->setProperty ("filename", filename);
    object->setProperty ("requirements", requirements);
    return juce::var (object);
}

// Does not start the thread; ensureStarted does. An empty file selects the default path, and an
// empty function the built-in fetch, clock or transfer.
UpdateService::UpdateService (Configuration configurationToUse, juce::File settings, FetchFunction fetchFunction,
                              ClockFunction clockFunction, DownloadFunction downloadFunction)
    : juce::Thread ("Zunor update check"),
      configuration (std::move (configurationToUse)),
      settingsFile (settings == juce::File() ? defaultSettingsFile() : settings),
      fetch (std::move (fetchFunction)),
      clock (std::move (clockFunction)),
      download (std::move (downloadFunction))
{
    status.installedVersion = configuration.installedVersion;
}

UpdateService::~UpdateService()
{
    // The flag comes first so that the loop ends once notify has broken its wait. The stream is
    // then cancelled so that a transfer in progress need not run its course before stopThread
    // gives up waiting.
    signalThreadShouldExit();
    notify();

    std::shared_ptr<platform::HttpsStream> stream;

    {
        const std::lock_guard lock (streamLock);
        stream = activeStream;
    }

    if (stream != nullptr)
        stream->cancel();

    stopThread (threadStopTimeoutMs);
}

void UpdateService::ensureStarted()
{
    auto expected = false;

    // One caller wins the exchange and starts the thread. A failed start clears the flag, so a
    // later call can try again.
    if (! started.compare_exchange_strong (expected, true))
        return;

    if (! startThread (juce::Thread::Priority::low))
        started = false;
}

void UpdateService::checkNow()
{
    {
        // Set here rather than left to the thread, so a caller that reads the status at once
        // already sees the check.
        const std::lock_guard lock (statusLock);
        status.checking = true;
        status.message = checkingMessage;
    }

    checkRequested = true;
    ensureStarted();
    notify();
}

void UpdateService::setAutomatic (bool automatic)
{
    // The value goes before the flag: once the thread sees preferenceChanged, it must read the new
    // value.
    automaticPreference = automatic;
    preferenceChanged = true;

    {
        const std::lock_guard lock (statusLock);
        status.automatic = automatic;
    }

    ensureStarted();
    notify();
}

juce::Result UpdateService::startDownload()
{
    {
        const std::lock_guard lock (statusLock);

        if (! status.available)
            return juce::Result::fail ("Check for an available update first.");

        if (status.downloading)
            return juce::Result::fail ("An installer is already downloading.");

        // Test and set share one lock, so two calls at once cannot both start a download.
        status.downloading = true;
        status.downloadReady = false;
        status.downloadProgress = 0.0;
        status.message = juce::String (juce::CharPointer_UTF8 ("Downloading update\xe2\x80\xa6"));
    }

    // Cleared before the request is raised, or a cancel left from an earlier download would end
    // this one.
    cancelRequested = false;
    downloadRequested = true;
    ensureStarted();
    notify();
    return juce::Result::ok();
}

void UpdateService::cancelDownload()
{
    cancelRequested = true;

    std::shared_ptr<platform::HttpsStream> stream;

    {
        const std::lock_guard lock (streamLock);
        stream = activeStream;
    }

    // The active stream may belong to a feed check, which goes on when no download is under way.
    if (stream != nullptr && getStatus().downloading)
        stream->cancel();
}

UpdateService::Status UpdateService::getStatus() const
{
    const std::lock_guard lock (statusLock);
    return status;
}

juce::int64 UpdateService::now() const
{
    return clock ? clock() : juce::Time::currentTimeMillis() / 1000;
}

void UpdateService::run()
{
    loadSettings (false);
    // A failed check does not move status.checkedAt. Without this local time an automatic check
    // would be repeated after every 60-second wait while offline.
    juce::int64 lastAttempt = 0;

    while (! threadShouldExit())
    {
        // Another process may have written the file since the last pass.
        loadSettings (false);

        // The exchange clears the flag, so saveSettings gets true to keep its own loadSettings
        // from putting the stored preference back over the new one.
        if (preferenceChanged.exchange (false) && ! saveSettings (true))
        {
            const std::lock_guard lock (statusLock);
            status.message = preferenceNotSaved;
        }

        if (downloadRequested.exchange (false))
            downloadInstaller();

        if (threadShouldExit())
            break;

        const auto before = getStatus();
        const auto checkTime = now();
        const auto requested = checkRequested.exchange (false);
        // With checkedAt 1000 and a failed attempt at 90000, the next automatic check is due from
        // 176400.
        const auto due = requested
                      || (before.automatic && checkTime - std::max (before.checkedAt, lastAttempt) > checkIntervalSeconds);

        if (due)
        {
            checkFeed (before, checkTime);
            lastAttempt = checkTime;
        }

        wait (passIntervalMs);
    }
}

void UpdateService::loadSettings (bool preferencePending)
{
    const auto stored = readUpdateSettings (settingsFile);

    if (! stored.has_value())
        return;

    {
        const std::lock_guard lock (statusLock);

        // A choice not yet saved wins over the stored one.
        if (! preferencePending && ! preferenceChanged.load())
        {
            status.automatic = stored->automatic;
            automaticPreference = status.automatic;
        }
    }

    const auto loadTime = now();
    Release release;

    // The stored envelope is verified like one from the feed. The stored preference has been
    // handled by now and stays even if this fails.
    if (verifyEnvelope (stored->envelope, configuration, loadTime, release).failed())
        return;

    const std::lock_guard lock (statusLock);

    if (isOlderThanKnown (release, status))
        return;

    const auto wasChecked = status.checked;
    const auto previousDigest = status.sha256;
    verifiedEnvelope = stored->envelope;
    adoptRelease (status, release, configuration.installedVersion);

    // A check time more than 300 seconds ahead is ignored, since it would hold off automatic
    // checks.
    if (stored->checkedAt >= 0 && stored->checkedAt <= loadTime + clockSlackSeconds)
        status.checkedAt = std::max (status.checkedAt, stored->checkedAt);

    if (release.sha256 != previousDigest)
        status.downloadReady = false;

    // Only the first release loaded sets a message; otherwise each pass would replace the outcome
    // of a check or download.
    if (! wasChecked && ! status.checking && ! status.downloading)
        status.message = status.available ? "An update is available." : "Last checked version matches this installation.";
}

bool UpdateService::saveSettings (bool preferencePending)
{
    const auto folder = settingsFile.getParentDirectory();

    if (settingsFile.isSymbolicLink() || folder.createDirectory().failed())
        return false;

    juce::String lockError;
    // Held until the function returns, so reading, merging and replacing the file form one step
    // for processes that take the same lock.
    const auto lock = platform::NamedLock::acquire (folder, platform::lockNameFor (settingsLockPrefix, settingsFile),
                                                    settingsLockTimeoutMs, lockError);

    if (lock == nullptr)
        return false;

    // Whatever another process saved meanwhile is merged first.
    loadSettings (preferencePending);

    StoredSettings toStore;

    {
        const std::lock_guard statusHold (statusLock);

        if (preferencePending)
            status.automatic = automaticPreference.load();

        toStore = { status.automatic, status.checkedAt, verifiedEnvelope };
    }

    const auto line = updateSettingsLine (toStore);

    juce::TemporaryFile staging (settingsFile, juce::TemporaryFile::useHiddenFile);
    // Written to a staging file and then swapped in, so a failed write leaves the old settings in
    // place.
    return staging.getFile().replaceWithText (line, false, false, "\n") && staging.overwriteTargetFileWithTemporary();
}

void UpdateService::checkFeed (const Status& before, juce::int64 checkTime)
{
    {
        const std::lock_guard lock (statusLock);
        status.checking = true;
        status.message = checkingMessage;
    }

    const auto response = fetchManifest();
    Release release;
    // Any status but 200 counts as offline, including the 0 of an empty Response.
    auto result = response.statusCode == 200 ? verifyEnvelope (response.body, configuration, checkTime, release)
                                             : juce::Result::fail (offlineMessage);

    if (result.wasOk() && isOlderThanKnown (release, before))
        result = juce::Result::fail (olderFeedMessage);

    {
        const std::lock_guard lock (statusLock);
        status.checking = false;

        if (result.failed())
        {
            status.message = result.getErrorMessage();
            return;
        }

        if (release.sha256 != status.sha256)
            status.downloadReady = false;

        adoptRelease (status, release, configuration.installedVersion);
        status.checkedAt = checkTime;
        // Kept word for word, since loadSettings must be able to verify the signature again after
        // a restart.
        verifiedEnvelope = response.body;
        status.message = status.available ? "Zunorium " + release.version + " is available."
                                          : juce::String ("You have the latest available version.");
    }

    // Outside the block above, because saveSettings locks statusLock too.
    saveSettings (false);
}

std::shared_ptr<platform::HttpsStream> UpdateService::openStream (const juce::String& url, int timeoutMs,
                                                                 const juce::StringArray& headers)
{
    platform::HttpsRequest request;
    request.url = url;
    request.timeoutMs = timeoutMs;
    request.headers = headers;
    request.testAuthority = testAuthority;

    auto stream = std::make_shared<platform::HttpsStream> (std::move (request));

    const std::lock_guard lock (streamLock);
    // Registered before any connection is made, so the destructor and cancelDownload can reach it
    // from the start.
    activeStream = stream;
    return stream;
}

void UpdateService::forgetStream (const std::shared_ptr<platform::HttpsStream>& stream)
{
    const std::lock_guard lock (streamLock);

    if (activeStream == stream)
        activeStream.reset();
}

Response UpdateService::fetchManifest()
{
    if (fetch)
        return fetch (configuration.manifestUrl);

    // An empty address ends here with status 0, which checkFeed reports as offline.
    if (! isSafeHttpsUrl (configuration.manifestUrl))
        return {};

    const auto stream = openStream (configuration.manifestUrl, manifestTimeoutMs, { "Accept: application/json" });
    const juce::ScopeGuard unregister { [&] { forgetStream (stream); } };

    // The destructor may have cancelled before the stream was registered.
    if (threadShouldExit() || ! stream->connect())
        return { stream->getStatusCode(), {} };

    juce::MemoryBlock body;

    if (! platform::readBodyUpTo (*stream, manifestBodyLimit, body) || body.getSize() > manifestBodyLimit)
        return {};

    // The length is passed because the body has no closing zero.
    return { stream->getStatusCode(), juce::String::fromUTF8 (static_cast<const char*> (body.getData()),
                                                             static_cast<int> (body.getSize())) };
}

std::shared_ptr<UpdateService> sharedUpdateService()
{
    static std::mutex lock;
    // A weak reference, so the service ends with its last holder and the next call makes a new
    // one; the mutex keeps two callers from each making one.
    static std::weak_ptr<UpdateService> cache;

    const std::scoped_lock sl (lock);

    if (auto live = cache.lock())
        return live;

    auto service = std::make_shared<UpdateService>();
    cache = service;
    return service;
}
} // namespace zunor::updates
