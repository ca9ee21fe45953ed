#include "platform/ProcessTemporaryFiles.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace zunor::platform
{
namespace
{
// The id in a name "<prefix><id>-...", or 0 when the name is not of that form.
pid_t processIdIn (const juce::String& name, const juce::String& prefix)
{
    if (! name.startsWith (prefix))
        return 0;

    const auto rest = name.substring (prefix.length());
    const auto digits = rest.initialSectionContainingOnly ("0123456789");

    if (digits.isEmpty() || digits.length() > 9 || rest[digits.length()] != '-')
        return 0;

    return static_cast<pid_t> (digits.getIntValue());
}

// Only a definite "no such process" counts as gone: a process of another
// user answers "not permitted", and that one is running.
bool hasEnded (pid_t process)
{
    return process > 0 && process != ::getpid() && ::kill (process, 0) != 0 && errno == ESRCH;
}
} // namespace

juce::File processTemporaryChild (const juce::File& folder, const juce::String& prefix, const juce::String& suffix)
{
    const auto process = juce::String (static_cast<int> (::getpid()));

    for (;;)
    {
        const auto unique = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
        const auto child = folder.getChildFile (prefix + process + "-" + unique + suffix);

        if (! child.exists() && ! child.isSymbolicLink())
            return child;
    }
}

void removeAbandonedTemporaries (const juce::File& folder, const juce::String& prefix)
{
    const auto entries = folder.findChildFiles (juce::File::findFilesAndDirectories, false, prefix + "*",
                                                juce::File::FollowSymlinks::no);

    for (const auto& entry : entries)
    {
        if (! hasEnded (processIdIn (entry.getFileName(), prefix)))
            continue;

        // Judged without following a link: a link is never ours to remove,
        // nor is what it points to.
        struct stat info {};

        if (::lstat (entry.getFullPathName().toRawUTF8(), &info) != 0)
            continue;

        if (S_ISDIR (info.st_mode))
            entry.deleteRecursively (false);
        else if (S_ISREG (info.st_mode))
            entry.deleteFile();
    }
}

juce::File startPresetSave (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    removeAbandonedTemporaries (folder, presetSavePrefix);
    return processTemporaryChild (folder, presetSavePrefix, target.getFileExtension());
}
} // namespace zunor::platform
