#pragma once

#include "storage/UpdateFeed.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace zunor::platform
{
class HttpsStream;
}

namespace zunor::updates
{
// The process-wide update service: one background thread shared by every
// processor of the process. It checks the signed feed once a day (when
// automatic checks are on) or when asked, remembers what it verified in a
// small settings file shared by every process, and downloads and verifies
// an installer on request. It never runs the installer.
//
// Callers on the message thread only set flags, change the status under its
// lock and wake the thread; the thread does all network and file work.
class UpdateService : public juce::Thread
{
public:
    struct Status
    {
        bool automatic = true;
        bool checking = false;
        bool available = false;
        bool checked = false;
        bool downloading = false;
        bool downloadReady = false;
        double downloadProgress = 0.0;
        juce::String installedVersion;
        juce::String message { "Updates have not been checked yet." };
        juce::String version, notes, url, sha256, filename, requirements;
        juce::int64 publishedAt = 0;
        juce::int64 checkedAt = 0;

        // What the editor and the workflow commands show; the release's
        // address, digest and publication time stay inside.
        juce::var toVar() const;
    };

    using FetchFunction = std::function<Response (const juce::String& url)>;
    using ClockFunction = std::function<juce::int64()>; // seconds since 1970
    using DownloadFunction = std::function<juce::Result (const juce::String& url, const juce::File& target)>;

    // An empty settings file means "Updates/settings.json" under the
    // application-data root; empty functions mean the system clock and the
    // built-in HTTPS fetch and download. Does not start the thread.
    explicit UpdateService (Configuration configuration = defaultConfiguration(),
                            juce::File settingsFile = {},
                            FetchFunction fetch = {},
                            ClockFunction clock = {},
                            DownloadFunction download = {});
    ~UpdateService() override;

    // Tests only, before the thread starts: the built-in fetch and download
    // trust this authority (a PEM file) instead of the system's.
    void useTestAuthority (const juce::File& authority) { testAuthority = authority; }

    // Starts the thread on the first call; later calls do nothing. A start
    // that fails leaves the service unstarted, so the next call tries again.
    void ensureStarted();

    void checkNow();
    void setAutomatic (bool automatic);

    // Refused while no newer verified release is known or a download runs.
    juce::Result startDownload();

    // Ends a running download; a read blocked on the network returns at once.
    void cancelDownload();

    Status getStatus() const;

    // The downloaded installer while it is still exactly what the feed
    // named (hashed on the caller's thread), else the empty file.
    juce::File verifiedInstaller() const;

    // The release's address while a newer release is known and the address
    // is a safe HTTPS one, else empty.
    juce::String availableDownloadUrl() const;

    // The feed's answer: the fetch function's, or the built-in HTTPS fetch's.
    Response fetchManifest();

    // Runs on the service's thread when a download was asked for.
    void downloadInstaller();

    juce::File getSettingsFile() const { return settingsFile; }
    juce::File getInstallerFolder() const { return settingsFile.getParentDirectory().getChildFile ("Installers"); }

private:
    void run() override;

    juce::int64 now() const;
    void loadSettings (bool preferencePending);
    bool saveSettings (bool preferencePending);
    void checkFeed (const Status& before, juce::int64 checkTime);
    juce::Result transferInstaller (const juce::String& url, const juce::File& target);
    std::shared_ptr<platform::HttpsStream> openStream (const juce::String& url, int timeoutMs,
                                                      const juce::StringArray& headers);
    void forgetStream (const std::shared_ptr<platform::HttpsStream>& stream);

    const Configuration configuration;
    const juce::File settingsFile;
    const FetchFunction fetch;
    const ClockFunction clock;
    const DownloadFunction download;
    juce::File testAuthority;

    mutable std::mutex statusLock;
    Status status;
    juce::String verifiedEnvelope;

    std::mutex streamLock;
    std::shared_ptr<platform::HttpsStream> activeStream;

    std::atomic<bool> started { false };
    std::atomic<bool> checkRequested { false };
    std::atomic<bool> preferenceChanged { false };
    std::atomic<bool> automaticPreference { true };
    std::atomic<bool> downloadRequested { false };
    std::atomic<bool> cancelRequested { false };

    JUCE_DECLARE_NON_COPYABLE (UpdateService)
};

// The live service of this process, or a new one when none is alive. Every
// holder shares it; it ends when the last holder lets go.
std::shared_ptr<UpdateService> sharedUpdateService();
} // namespace zunor::updates
