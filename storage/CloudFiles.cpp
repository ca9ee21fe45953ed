/*
 * Gives the cloud client its bounded file access. Both readers go through readBounded and differ
 * in how they fail: readCloudFile throws, while readSmallJsonFile answers void, which callers can
 * index like an empty object. Writes go to a staging file first, so a reader finds either the old
 * content or the new.
 */
#include "storage/CloudFiles.h"

#include "platform/UnlinkedFileRead.h"
#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "processor/takes/TakeBuilderDelivery.h"
#include "storage/ApplicationFolders.h"

#include <optional>
#include <stdexcept>

namespace zunor::cloud
{
namespace
{
constexpr juce::int64 cloudFileLimit = 14680064;    // 14 MiB
constexpr juce::int64 digestFileLimit = 167772160;  // 160 MiB
constexpr juce::int64 smallJsonLimit = 8191;

// The bytes of a regular unlinked file of 1 to `limit` bytes, or nothing.
std::optional<juce::MemoryBlock> readBounded (const juce::File& file, juce::int64 limit)
{
    const auto descriptor = platform::openUnlinked (file);
    // The size comes from the open descriptor, not the path, so it belongs to the file read below
    // even if the path is replaced meanwhile.
    const auto size = descriptor.isOpen() ? platform::regularFileSize (descriptor) : -1;

    if (size < 1 || size > limit)
        return std::nullopt;

    // One byte more than the size shows a file that grew meanwhile.
    juce::MemoryBlock bytes (static_cast<std::size_t> (size) + 1);
    std::size_t total = 0;

    // At the limit the spare byte decides: a file of 14,680,064 bytes that has grown yields
    // 14,680,065 and is refused.
    if (! platform::readUpTo (descriptor, bytes.getData(), bytes.getSize(), total) || total < 1
        || total > static_cast<std::size_t> (limit))
        return std::nullopt;

    bytes.setSize (total);
    return bytes;
}
} // namespace

juce::File defaultCloudFolder()
{
    return applicationDataFolder().getChildFile ("Cloud");
}

bool isCloudId (const juce::String& text)
{
    // Ids become file names, folder names and parts of request paths, so it matters that no slash
    // or dot passes. The places of the dashes are not checked.
    return text.length() == 36 && text.containsOnly ("0123456789abcdef-");
}

juce::String checkedPresetId (const juce::var& value)
{
    // A number or object becomes empty text and fails the length test instead of being converted.
    const auto text = value.isString() ? value.toString() : juce::String();

    if (! isCloudId (text))
        throw std::runtime_error ("Invalid Cloud preset ID");

    return text;
}

juce::MemoryBlock readCloudFile (const juce::File& file)
{
    auto bytes = readBounded (file, cloudFileLimit);

    if (! bytes.has_value())
        throw std::runtime_error ("Cloud file is unavailable or too large");

    return std::move (*bytes);
}

void writeCloudFile (const juce::File& file, const juce::MemoryBlock& bytes, bool createFolder)
{
    const auto folder = file.getParentDirectory();

    if (createFolder)
    {
        if (! folder.isDirectory() && folder.createDirectory().failed())
            throw std::runtime_error ("Cloud cache is not writable");
    }
    else if (! folder.isDirectory())
    {
        throw std::runtime_error ("The preset library is unavailable. Reconnect its drive or choose a local folder.");
    }

    // Its destructor removes the staging file when a throw leaves this function.
    juce::TemporaryFile staging (file, juce::TemporaryFile::useHiddenFile);

    if (! staging.getFile().replaceWithData (bytes.getData(), bytes.getSize()) || ! staging.overwriteTargetFileWithTemporary())
        throw std::runtime_error ("Could not save the Cloud file");
}

bool fileMatchesSha256 (const juce::File& file, const juce::String& hex)
{
    // An absent digest is empty text and answers false here, so a missing download record counts
    // as no match.
    if (hex.length() != 64 || ! file.existsAsFile())
        return false;

    const auto size = file.getSize();
    // The size is tested first, so an oversized file is not hashed.
    return size >= 1 && size <= digestFileLimit && sha256OfFile (file) == hex;
}

juce::var readSmallJsonFile (const juce::File& file)
{
    const auto bytes = readBounded (file, smallJsonLimit);
    return bytes.has_value() ? parseJsonBytes (*bytes) : juce::var();
}

juce::var parseJsonBytes (const juce::MemoryBlock& bytes)
{
    juce::String text;
    juce::var value;

    if (! textOfUtf8Bytes (static_cast<const char*> (bytes.getData()), bytes.getSize(), text)
        || readJsonText (text, value).failed())
        return {};

    return value;
}
} // namespace zunor::cloud
