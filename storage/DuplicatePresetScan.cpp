/*
 * Finds presets with identical bytes by hashing each one and grouping them by digest. A first pass
 * checks the whole selection and adds up its size before any content is read; a second hashes file
 * by file and compares stamps taken before and after; the last step reports the groups with at
 * least two members. One problem ends the scan with no groups, though the counters keep the files
 * finished by then. The cancel flag and the progress callback also go into the hash stream, so
 * they can act within a file.
 */
#include "storage/LibraryOrganisation.h"

#include "engine/CancelFlag.h"
#include "platform/RegularFileStream.h"
#include "storage/FactoryRecipeFiles.h"
#include "storage/HashStream.h"
#include "storage/PresetFileMetadata.h"

#include <map>
#include <set>
#include <string>
#include <sys/stat.h>

// Byte-identical user presets of one library folder, found by their SHA-256.
namespace zunor
{
namespace
{
constexpr std::size_t mostFiles = 1000;

const char* const tooManyFiles = "Duplicate scan exceeds the 1,000-preset limit.";
const char* const notInLibrary = "Duplicate scan requires readable presets directly inside this library.";
const char* const selectedTwice = "A preset was selected more than once.";
const char* const cancelledScan = "Duplicate scan cancelled; no files were changed.";
const char* const becameUnreadable = "A preset became unreadable; duplicate scan stopped without changing files.";
const char* const changedDuringScan = "A preset changed during the scan; retry after saving finishes.";

// Size and modification time to the nanosecond, as the file system keeps
// them: a save that lands within the same millisecond still shows.
struct FileStamp
{
    // Minus one marks a failed stat, as no existing file has a negative size.
    juce::int64 size = -1;
    juce::int64 seconds = 0;
    long nanoseconds = 0;

    bool operator== (const FileStamp&) const = default;
};

FileStamp stampOf (const juce::File& file)
{
    struct stat info {};

    // A file that vanishes during hashing gets the default stamp, which differs from the one taken
    // before and so counts as a change.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    return { static_cast<juce::int64> (info.st_size), static_cast<juce::int64> (info.st_mtim.tv_sec), info.st_mtim.tv_nsec };
}
} // namespace

juce::var LibraryOrganisation::DuplicateReport::toVar() const
{
    juce::Array<juce::var> groupList;

    for (const auto& group : groups)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("digest", group.digest);
        object->setProperty ("bytesPerFile", group.bytesPerFile);

        juce::Array<juce::var> keyList;

        for (const auto& key : group.keys)
            keyList.add (key);

        object->setProperty ("keys", keyList);
        // The var made from the pointer holds a counted reference, so the list keeps the object
        // alive.
        groupList.add (object);
    }

    auto* report = new juce::DynamicObject();
    report->setProperty ("groups", groupList);
    report->setProperty ("checkedFiles", checkedFiles);
    report->setProperty ("checkedBytes", checkedBytes);
    report->setProperty ("cancelled", cancelled);
    report->setProperty ("comparison", "exactBytes");
    report->setProperty ("filesRemoved", 0);
    return report;
}

juce::Result LibraryOrganisation::findDuplicates (const std::vector<juce::File>& files, DuplicateReport& report,
                                                  const std::atomic<bool>* cancel,
                                                  std::function<void (float)> progress) const
{
    // Cleared before the first check, so a failed scan never shows groups from an earlier one.
    report = {};

    if (files.size() > mostFiles)
        return juce::Result::fail (tooManyFiles);

    std::set<juce::String> names;
    juce::int64 total = 0;

    for (const auto& file : files)
    {
        const auto size = file.getSize();

        // An unset library folder refuses every file. Empty files are refused too, so they are
        // never reported as duplicates of each other.
        if (folder == juce::File() || file.getParentDirectory() != folder || ! isValidOrganisationKey (userPresetKey (file))
            || ! isUnlinkedRegularFile (file) || size < 1 || size > largestPresetFileBytes)
            return juce::Result::fail (notInLibrary);

        // Comparing names alone is enough because the check above has placed every file in the
        // same folder.
        if (! names.insert (file.getFileName()).second)
            return juce::Result::fail (selectedTwice);

        total += size;
    }

    // The map sorts by digest, so groups come out in digest order, while the keys within a group
    // follow the order of the selection.
    std::map<std::string, DuplicateReport::Group> byDigest;
    juce::int64 finished = 0;

    for (const auto& file : files)
    {
        if (isFlagSet (cancel))
        {
            report.cancelled = true;
            return juce::Result::fail (cancelledScan);
        }

        // Taken before the file is opened, so that a save at any point from here to the end of
        // hashing shows in the second stamp.
        const auto before = stampOf (file);
        platform::RegularFile regular;

        // Never waits on a pipe swapped into the file's place.
        if (before.size < 0 || platform::openRegularFile (file, regular) != platform::RegularFileOpen::opened)
            return juce::Result::fail (becameUnreadable);

        auto opened = std::make_unique<platform::RegularFileStream> (std::move (regular));

        ByteProgress bytesRead;

        if (progress)
            bytesRead = [&] (juce::int64 read)
            {
                // For files of 300 and 100 bytes, 50 bytes into the second gives (300 + 50) / 400
                // = 0.875. The captured references stay valid because the stream ends with this
                // round of the loop.
                progress (total < 1 ? 1.0f : static_cast<float> (static_cast<double> (finished + read) / static_cast<double> (total)));
            };

        HashStream stream (std::move (opened), cancel, std::move (bytesRead));
        const auto digest = sha256OfStream (stream, before.size);

        // Must come before the size check: a read cut short by cancelling would otherwise be
        // reported as a changed preset.
        if (isFlagSet (cancel))
        {
            report.cancelled = true;
            return juce::Result::fail (cancelledScan);
        }

        // The byte count shows a file that ended early; the stamp shows one rewritten at the same
        // length.
        if (digest.bytesRead != before.size || stampOf (file) != before)
            return juce::Result::fail (changedDuringScan);

        // The first file with a digest creates the group; later ones write the same digest and
        // size again and add their key.
        auto& group = byDigest[digest.hex.toStdString()];
        group.digest = digest.hex;
        group.bytesPerFile = before.size;
        group.keys.add (userPresetKey (file));

        ++report.checkedFiles;
        report.checkedBytes += before.size;
        finished += before.size;
    }

    // Digests found once are dropped. Groups are moved out, which is fine only because the map is
    // not used afterwards.
    for (auto& [hex, group] : byDigest)
        if (group.keys.size() >= 2)
            report.groups.push_back (std::move (group));

    // An empty selection skips both loops and still reports completion here.
    if (progress)
        progress (1.0f);

    return juce::Result::ok();
}
} // namespace zunor
