#include "platform/NoReplaceRename.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#if ! defined(__GLIBC__) || __GLIBC__ < 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ < 28)
 #include <linux/fs.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace zunor::platform
{
namespace
{
int renameNoReplace (const char* from, const char* to) noexcept
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    // Older C libraries have no wrapper; the kernel call is the same.
    return static_cast<int> (::syscall (SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#endif
}
} // namespace

juce::Result renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
    // The kernel refuses this with the same code as a missing flag; tell it apart.
    if (to.isAChildOf (from))
        return juce::Result::fail ("A folder cannot be moved into itself, so nothing was moved.");

    if (renameNoReplace (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0)
        return juce::Result::ok();

    const auto error = errno;

    if (error == EEXIST)
        return juce::Result::fail ("Something named " + to.getFileName().quoted()
                                   + " is already there and was left untouched.");

    // EINVAL: the file system cannot move without replacing; a plain rename
    // could replace what appears meanwhile, so there is none.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP)
        return juce::Result::fail ("This file system cannot move without replacing, so nothing was moved.");

    return juce::Result::fail (juce::String ("The move could not be made: ") + juce::String (std::strerror (error)) + ".");
}
} // namespace zunor::platform
