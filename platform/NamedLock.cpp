#include "platform/NamedLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace zunor::platform
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto retryInterval = std::chrono::milliseconds (10);

// The owners in this process, by lock file. The file lock already keeps two
// owners in one process apart on local file systems, but file systems that
// emulate it per process (network mounts) would let them both in.
class Registry
{
public:
    bool enter (const juce::String& key, Clock::time_point deadline)
    {
        std::unique_lock lock (mutex);

        if (! released.wait_until (lock, deadline, [&] { return held.count (key) == 0; }))
            return false;

        held.insert (key);
        return true;
    }

    void exit (const juce::String& key)
    {
        {
            const std::lock_guard lock (mutex);
            held.erase (key);
        }

        released.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    std::set<juce::String> held;
};

// Never destroyed: it is made at the first lock, after statics whose
// destructors may still end a thread that releases one (a service's thread
// joined by its owner at exit), so it must outlive them all.
Registry& registry()
{
    static auto& instance = *new Registry();
    return instance;
}

class ScopedDescriptor
{
public:
    explicit ScopedDescriptor (int descriptorToOwn) noexcept : descriptor (descriptorToOwn) {}
    ~ScopedDescriptor()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    ScopedDescriptor (const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator= (const ScopedDescriptor&) = delete;

    int get() const noexcept { return descriptor; }
    int release() noexcept { return std::exchange (descriptor, -1); }

private:
    int descriptor;
};

juce::String describeError (int error)
{
    return juce::String (std::strerror (error)).toLowerCase().trimCharactersAtEnd (".") + ".";
}

bool canNameAFile (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/')
           && name.getNumBytesAsUTF8() <= NAME_MAX;
}

juce::String busySentence (const juce::String& name)
{
    return "The lock " + name.quoted() + " is held elsewhere.";
}

// Whether what `descriptor` opened is the user's own and of the wanted kind;
// otherwise the sentence that refuses it.
bool isOwnedByUser (int descriptor, mode_t kind, const juce::String& what, juce::String& errorOut)
{
    struct stat info {};

    if (::fstat (descriptor, &info) != 0)
    {
        errorOut = what + " could not be examined: " + describeError (errno);
        return false;
    }

    if ((info.st_mode & S_IFMT) != kind)
    {
        errorOut = what + (kind == S_IFDIR ? " is not a folder." : " is not a regular file.");
        return false;
    }

    if (info.st_uid != ::geteuid())
    {
        errorOut = what + " belongs to another user, so it is not used.";
        return false;
    }

    return true;
}

// The user's own lock folder inside `folder`, opened without following a link,
// so the lock file below is looked up in the folder that was checked.
int openLockFolder (const juce::File& folder, juce::String& errorOut)
{
    if (! folder.isDirectory())
    {
        if (const auto created = folder.createDirectory(); created.failed())
        {
            errorOut = "The folder " + folder.getFullPathName().quoted()
                       + " for the lock files could not be created: " + created.getErrorMessage();
            return -1;
        }
    }

    const ScopedDescriptor root (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (root.get() < 0)
    {
        errorOut = "The folder " + folder.getFullPathName().quoted()
                   + " for the lock files could not be opened: " + describeError (errno);
        return -1;
    }

    const auto what = "The lock folder " + folder.getChildFile (lockFolderName).getFullPathName().quoted();

    if (::mkdirat (root.get(), lockFolderName, S_IRWXU) != 0 && errno != EEXIST)
    {
        errorOut = what + " could not be created: " + describeError (errno);
        return -1;
    }

    ScopedDescriptor locks (::openat (root.get(), lockFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

    if (locks.get() < 0)
    {
        const auto error = errno;
        struct stat info {};

        if (error == ELOOP || (::fstatat (root.get(), lockFolderName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK (info.st_mode)))
            errorOut = what + " is a symbolic link, so it is not used.";
        else if (error == ENOTDIR)
            errorOut = what + " is not a folder.";
        else
            errorOut = what + " could not be opened: " + describeError (error);

        return -1;
    }

    if (! isOwnedByUser (locks.get(), S_IFDIR, what, errorOut))
        return -1;

    return locks.release();
}

int openLockFile (const juce::File& folder, const juce::String& name, juce::String& errorOut)
{
    const ScopedDescriptor locks (openLockFolder (folder, errorOut));

    if (locks.get() < 0)
        return -1;

    const auto what = "The lock file "
                      + folder.getChildFile (lockFolderName).getChildFile (name).getFullPathName().quoted();

    // Non-blocking, so that a pipe put in the file's place cannot stall the open.
    ScopedDescriptor file (::openat (locks.get(),
                                     name.toRawUTF8(),
                                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                                     S_IRUSR | S_IWUSR));

    if (file.get() < 0)
    {
        const auto error = errno;
        errorOut = what + (error == ELOOP ? " is a symbolic link, so it is not used."
                                          : " could not be opened: " + describeError (error));
        return -1;
    }

    if (! isOwnedByUser (file.get(), S_IFREG, what, errorOut))
        return -1;

    return file.release();
}

enum class Attempt
{
    locked,
    busy,
    failed
};

// A lock of the whole file that belongs to the open file, not the process:
// another open of the same file in this process conflicts with it.
Attempt tryLockWholeFile (int descriptor, int& errorOut)
{
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;

    for (;;)
    {
        if (::fcntl (descriptor, F_OFD_SETLK, &region) == 0)
            return Attempt::locked;

        if (errno == EINTR)
            continue;

        if (errno == EAGAIN || errno == EACCES)
            return Attempt::busy;

        errorOut = errno;
        return Attempt::failed;
    }
}

void unlockWholeFile (int descriptor)
{
    struct flock region {};
    region.l_type = F_UNLCK;
    region.l_whence = SEEK_SET;
    ::fcntl (descriptor, F_OFD_SETLK, &region);
}

// Retries every 10 ms until the deadline; a fault other than a busy lock ends
// the wait at once.
bool lockBefore (int descriptor, const juce::String& name, Clock::time_point deadline, juce::String& errorOut)
{
    for (;;)
    {
        auto error = 0;
        const auto attempt = tryLockWholeFile (descriptor, error);

        if (attempt == Attempt::locked)
            return true;

        if (attempt == Attempt::failed)
        {
            errorOut = "The lock " + name.quoted() + " could not be taken: " + describeError (error);
            return false;
        }

        const auto now = Clock::now();

        if (now >= deadline)
        {
            errorOut = busySentence (name);
            return false;
        }

        std::this_thread::sleep_for (std::min<Clock::duration> (retryInterval, deadline - now));
    }
}
} // namespace

juce::String lockNameFor (const juce::String& prefix, const juce::File& guarded)
{
    return prefix + juce::String::toHexString (static_cast<juce::uint64> (guarded.getFullPathName().hashCode64()));
}

std::unique_ptr<NamedLock> NamedLock::acquire (const juce::File& folder,
                                               const juce::String& name,
                                               int timeoutMs,
                                               juce::String& errorOut)
{
    errorOut.clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));

    if (folder == juce::File())
    {
        errorOut = "No folder was given for the lock " + name.quoted() + ".";
        return {};
    }

    if (! canNameAFile (name))
    {
        errorOut = "The lock name " + name.quoted() + " cannot name a lock file.";
        return {};
    }

    const auto key = folder.getChildFile (lockFolderName).getChildFile (name).getFullPathName();

    if (! registry().enter (key, deadline))
    {
        errorOut = busySentence (name);
        return {};
    }

    ScopedDescriptor file (openLockFile (folder, name, errorOut));

    if (file.get() >= 0 && lockBefore (file.get(), name, deadline, errorOut))
        return std::unique_ptr<NamedLock> (new NamedLock (key, file.release()));

    registry().exit (key);
    return {};
}

NamedLock::NamedLock (juce::String keyToUse, int descriptor) : key (std::move (keyToUse)), fileDescriptor (descriptor) {}

NamedLock::~NamedLock()
{
    // Explicitly, since a copy of the descriptor inherited by a forked child
    // would otherwise keep the lock alive after the close.
    unlockWholeFile (fileDescriptor);
    ::close (fileDescriptor);
    registry().exit (key);
}
} // namespace zunor::platform
