/*
 * Runs one download from start to finish on the service's thread and later hands the installer
 * out. downloadInstaller works from a copy of the status, passes one result through its steps so
 * that a step runs only while the result is good, and reports the end under statusLock.
 * transferInstaller moves the bytes in chunks and registers its stream so that another thread can
 * cancel it. verifiedInstaller hashes the file again instead of relying on the ready flag.
 */
#include "storage/UpdateService.h"

#include "platform/HttpsStream.h"
#include "platform/UnlinkedFileRead.h"
#include "processor/takes/TakeBuilderDelivery.h"

#include <optional>

// The installer download of the update service: fetched into a temporary
// file beside its target, checked against the digest the signed feed named,
// and only then moved into place. Nothing here ever runs it.
namespace zunor::updates
{
namespace
{
constexpr juce::int64 downloadLimit = 536870912; // 512 MiB
constexpr int downloadTimeoutMs = 10000;
constexpr double transferTimeLimitMs = 600000.0;
constexpr int readSize = 65536;
constexpr std::size_t fileBufferSize = 32768;

const juce::String cancelledMessage ("Update download cancelled. Your installed version is unchanged.");
const juce::String linkedTargetMessage ("The update destination is a linked file. Choose a clean update folder.");
const juce::String integrityMessage ("The installer failed its integrity check. It was not made available to install.");
const juce::String notSavedMessage ("The verified installer could not be saved.");
const juce::String offlineMessage ("The installer could not be downloaded. Try again when you are online.");
const juce::String tooLargeMessage ("The installer is unavailable or exceeds the download limit.");
const juce::String interruptedMessage ("The download could not be completed. Check your connection and free disk space.");
const juce::String incompleteMessage ("The installer download is incomplete. Please try again.");
// Not a link, a folder, a pipe or a device: hashing may read it to its end.
bool isRegularUnlinkedFile (const juce::File& file)
{
    const auto descriptor = platform::openUnlinked (file);
    return descriptor.isOpen() && platform::regularFileSize (descriptor) >= 0;
}

const juce::String verifiedMessage ("Download verified. Show the installer, close Zunorium and your DAW, then run it.");
} // namespace

juce::File UpdateService::verifiedInstaller() const
{
    const auto copy = getStatus();

    if (! copy.downloadReady || copy.filename.isEmpty())
        return {};

    const auto installer = getInstallerFolder().getChildFile (copy.filename);
    // The regular-file test must come first, since hashing a pipe could block without end. The
    // digest is computed on each call because the file may have changed on disk since the
    // download.
    return isRegularUnlinkedFile (installer) && sha256OfFile (installer) == copy.sha256 ? installer : juce::File();
}

juce::String UpdateService::availableDownloadUrl() const
{
    const auto copy = getStatus();
    return copy.available && isSafeHttpsUrl (copy.url) ? copy.url : juce::String();
}

void UpdateService::downloadInstaller()
{
    const auto release = getStatus();
    const auto folder = getInstallerFolder();
    auto result = folder.createDirectory();
    const auto target = folder.getChildFile (release.filename);

    if (result.wasOk() && target.isSymbolicLink())
        result = juce::Result::fail (linkedTargetMessage);

    // Deletes the staged file on every path that does not move it into place.
    std::optional<juce::TemporaryFile> staging;

    if (result.wasOk())
    {
        staging.emplace (target);
        result = download ? download (release.url, staging->getFile()) : transferInstaller (release.url, staging->getFile());
    }

    // Tested after the transfer so that a cancel replaces the error an interrupted transfer
    // returned, and also keeps a finished file from being moved into place.
    if (threadShouldExit() || cancelRequested.load())
        result = juce::Result::fail (cancelledMessage);

    // transferInstaller has closed its output by now, so the digest covers the file as written,
    // before it gets its final name.
    if (result.wasOk() && sha256OfFile (staging->getFile()) != release.sha256)
        result = juce::Result::fail (integrityMessage);

    if (result.wasOk() && ! staging->overwriteTargetFileWithTemporary())
        result = juce::Result::fail (notSavedMessage);

    // Removes a leftover staged file before the status says the download is over.
    staging.reset();

    const std::lock_guard lock (statusLock);
    status.downloading = false;
    // Ready only if the status still names the digest that was checked.
    status.downloadReady = result.wasOk() && status.sha256 == release.sha256;
    status.downloadProgress = result.wasOk() ? 1.0 : 0.0;
    status.message = result.wasOk() ? verifiedMessage : result.getErrorMessage();
}

juce::Result UpdateService::transferInstaller (const juce::String& url, const juce::File& target)
{
    const auto stream = openStream (url, downloadTimeoutMs,
                                    { "Accept: application/octet-stream", "User-Agent: Zunorium-Updater/1.0" });
    const juce::ScopeGuard unregister { [&] { forgetStream (stream); } };

    // The destructor sets the exit flag before it looks for an active stream, so either it finds
    // the stream registered above or this test sees the flag.
    if (threadShouldExit() || ! stream->connect() || stream->getStatusCode() != 200)
        return juce::Result::fail (offlineMessage);

    const auto announced = stream->getContentLength();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::FileOutputStream out (target, fileBufferSize);

    // Refused before a byte is read. An announced length of zero or less counts as unknown, and
    // the running total alone then enforces the limit.
    if (out.failedToOpen() || announced > downloadLimit)
        return juce::Result::fail (tooLargeMessage);

    auto result = juce::Result::ok();
    juce::int64 total = 0;
    juce::HeapBlock<char> chunk (readSize);

    if (! stream->isExhausted())
    {
        while (! threadShouldExit() && ! cancelRequested.load())
        {
            const auto n = stream->read (chunk.get(), readSize);

            if (n < 1)
                break;

            total += n;

            // The total already includes this chunk, so bytes past the limit are not written. The
            // time limit covers the whole transfer but is tested only when a read returns.
            if (total > downloadLimit || juce::Time::getMillisecondCounterHiRes() - start > transferTimeLimitMs
                || ! out.write (chunk.get(), static_cast<std::size_t> (n)))
            {
                result = juce::Result::fail (interruptedMessage);
                break;
            }

            {
                const std::lock_guard lock (statusLock);
                // 65,536 bytes of an announced 131,072 give 0.5; without an announced length the
                // progress stays at 0.
                status.downloadProgress = announced > 0 ? juce::jlimit (0.0, 1.0, static_cast<double> (total) / static_cast<double> (announced))
                                                        : 0.0;
            }

            if (stream->isExhausted())
                break;
        }
    }

    // Writes out the buffered rest, so that a full disk shows in the status tested next.
    out.flush();

    if (out.getStatus().failed())
        result = out.getStatus();

    // A short body outranks whatever else went wrong on the way.
    if (total == 0 || (announced > 0 && announced != total))
        result = juce::Result::fail (incompleteMessage);

    return result;
}
} // namespace zunor::updates
