#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace zunor::platform
{
// The folder, inside the folder a caller hands to NamedLock::acquire, that
// holds one lock file per lock name. Created with mode 0700 when missing.
inline constexpr const char* lockFolderName = "Locks";

// The name of the lock that guards `guarded`: the prefix, then the framework's
// 64-bit hash of the full path as unsigned lower-case hexadecimal without
// leading zeros.
juce::String lockNameFor (const juce::String& prefix, const juce::File& guarded);

// A named lock held by one owner among all threads of this process and all
// processes of this user that pass the same folder. Processes meet through a
// lock file in the folder's "Locks" subfolder, locked per open file, so two
// owners in one process exclude each other as two processes do and the lock
// disappears with a process that dies holding it. Destroying the object
// releases the lock; the lock file stays. Any thread.
class NamedLock
{
public:
    // Waits up to `timeoutMs` (0 or less: one attempt, no waiting) for the
    // lock `name` in `folder` (the application-data root), creating the folder
    // and its lock folder when missing. Answers null and a sentence in
    // `errorOut` when the lock stays held elsewhere until the time runs out,
    // when the name cannot name a file, or when the lock folder or file is a
    // symbolic link, not the user's own, or cannot be made, opened or locked.
    static std::unique_ptr<NamedLock> acquire (const juce::File& folder,
                                               const juce::String& name,
                                               int timeoutMs,
                                               juce::String& errorOut);

    ~NamedLock();

    NamedLock (const NamedLock&) = delete;
    NamedLock& operator= (const NamedLock&) = delete;

private:
    NamedLock (juce::String key, int fileDescriptor);

    juce::String key;
    int fileDescriptor;
};
} // namespace zunor::platform
