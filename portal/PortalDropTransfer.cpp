/*
 * Receives a dropped audio file as a run of Base64 chunks and writes it to disk for import.
 * command() routes each payload: begin() checks name and size, obtains the import request, opens a
 * file in a new folder and hands out a token; chunk() appends at the exact next offset; finish()
 * closes the file and moves the record from `pending` to `completed`. `pending`, `stream` and
 * `token` are set together and cleared together. A failure in chunk() or finish() ends the
 * transfer, and the page has to begin again.
 */
#include "portal/PortalDropTransfer.h"

#include <sodium.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr std::int64_t smallestDrop = 16;
constexpr std::int64_t largestDrop = 134217728; // 128 MiB
constexpr int longestName = 255;
// 262,144 / 3 rounds up to 87,382 groups of 4 characters. Without padding, that length carries
// 262,146 bytes, so chunk() has to check the decoded size as well.
constexpr int longestChunkText = 349528; // 262,144 bytes in Base64
constexpr int streamBufferBytes = 32768;

constexpr const char* busyText = "Another audio drop is transferring. Wait for it to finish.";
constexpr const char* nameText = "Drop one WAV, AIFF or FLAC file.";
constexpr const char* sizeText = "Choose an audio file under 128 MB and up to 30 seconds.";
constexpr const char* folderText = "The temporary audio-drop folder is unavailable.";
constexpr const char* stageText = "Could not stage the dropped audio.";
constexpr const char* expiredText = "This audio-drop transfer has expired.";
constexpr const char* outOfOrderText = "Audio transfer was incomplete or out of order. The current sound is unchanged.";
constexpr const char* writeText = "Could not write the dropped audio. The current sound is unchanged.";
constexpr const char* incompleteText = "The audio transfer was incomplete. The current sound is unchanged.";
constexpr const char* flushText = "Could not finish writing the dropped audio.";
constexpr const char* unknownText = "Unknown audio-drop operation.";

// A var would convert text or a boolean to a number, so the type is tested first: a size sent as
// "4096" is refused.
bool isNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// A fresh random version-4 UUID as 32 lower-case hexadecimal digits.
juce::String randomHexUuid()
{
    // The static runs sodium_init() once, before the first random bytes are drawn. It returns 1
    // when the library is already initialised, so that counts as success too.
    static const bool ready = sodium_init() >= 0;
    jassert (ready);
    juce::ignoreUnused (ready);

    std::array<unsigned char, 16> bytes {};
    randombytes_buf (bytes.data(), bytes.size());
    // Sets the version and variant bits: 0xa7 in byte 6 becomes 0x47, and 0xff in byte 8 becomes
    // 0xbf.
    bytes[6] = static_cast<unsigned char> ((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char> ((bytes[8] & 0x3f) | 0x80);

    std::array<char, 33> hex {};
    sodium_bin2hex (hex.data(), hex.size(), bytes.data(), bytes.size());
    return juce::String (hex.data());
}

// A folder of this user's alone: made 0700, never a link, never another's.
bool isPrivateFolder (const juce::File& folder)
{
    // The result of mkdir() is ignored because the folder may remain from an earlier drop; lstat()
    // decides what stands there. It reports a link as a link, where stat() would follow it.
    const auto path = folder.getFullPathName();
    ::mkdir (path.toRawUTF8(), 0700);

    struct stat info {};

    if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return false;

    // Mode 0755 has bits 055 set for group and others, so the folder is narrowed to 0700, or
    // refused if that fails.
    return (info.st_mode & 0077) == 0 || ::chmod (path.toRawUTF8(), 0700) == 0;
}

juce::String lowerExtension (const juce::String& name)
{
    // The dot is kept: "Kick.WAV" gives ".wav".
    const auto dot = name.lastIndexOfChar ('.');
    return dot < 0 ? juce::String() : name.substring (dot).toLowerCase();
}

bool isAudioName (const juce::var& value)
{
    if (! value.isString())
        return false;

    const auto name = value.toString();

    if (name.isEmpty() || name.length() > longestName || name.containsChar ('/') || name.containsChar ('\\'))
        return false;

    const auto extension = lowerExtension (name);
    return extension == ".wav" || extension == ".aif" || extension == ".aiff" || extension == ".flac";
}

std::optional<std::int64_t> dropSize (const juce::var& value)
{
    if (! isNumber (value))
        return std::nullopt;

    const auto size = static_cast<double> (value);

    // Tested before the cast, since converting a NaN or an out-of-range double to an integer is
    // undefined. Both limits are accepted: 134217728 passes, 134217729 and 20.5 do not.
    if (! std::isfinite (size) || size != std::floor (size) || size < static_cast<double> (smallestDrop)
        || size > static_cast<double> (largestDrop))
        return std::nullopt;

    return static_cast<std::int64_t> (size);
}

// Standard Base64 with whole, properly padded groups; anything else is refused.
std::optional<std::vector<unsigned char>> decodeChunk (const juce::var& value)
{
    if (! value.isString())
        return std::nullopt;

    const auto text = value.toString();

    if (text.length() > longestChunkText)
        return std::nullopt;

    const auto* utf8 = text.toRawUTF8();
    const auto length = std::strlen (utf8);

    // Room for one byte too many, so that an oversized chunk is measured, not cut.
    std::vector<unsigned char> bytes (PortalDropTransfer::chunkBytes + 3);
    std::size_t decoded = 0;
    const char* end = nullptr;

    // Given an `end` pointer, libsodium reports success even when it stops at a foreign character,
    // so `end` must be compared with the end of the text.
    if (sodium_base642bin (bytes.data(), bytes.size(), utf8, length, nullptr, &decoded, &end,
                           sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != utf8 + length)
        return std::nullopt;

    bytes.resize (decoded);
    return bytes;
}

// Both fields are echoed before anything is checked, so a refusal can be matched to its request
// too.
juce::var answerFor (const juce::var& payload)
{
    auto* answer = new juce::DynamicObject();
    answer->setProperty ("command", payload["command"]);
    answer->setProperty ("id", payload["id"]);
    return juce::var (answer);
}
} // namespace

//==============================================================================
PortalDroppedAudio::~PortalDroppedAudio()
{
    if (stagingFolder != juce::File())
        stagingFolder.deleteRecursively (false);
}

std::optional<juce::File> zunor::privateDropFolder (const juce::File& base)
{
    auto parent = base;

    if (parent == juce::File())
    {
        // An unset or relative path falls back to the temporary folder. Only the last folder is
        // created below, so the parent must already exist.
        const auto* runtime = std::getenv ("XDG_RUNTIME_DIR");
        parent = runtime != nullptr && juce::File::isAbsolutePath (runtime)
                     ? juce::File (runtime)
                     : juce::File::getSpecialLocation (juce::File::tempDirectory);
    }

    const auto folder = parent.getChildFile ("Zunorium Drops");

    if (! isPrivateFolder (folder))
        return std::nullopt;

    return folder;
}

//==============================================================================
PortalDropTransfer::PortalDropTransfer (ZunorAudioProcessor& processorToUse, juce::File stagingBase)
    : processor (processorToUse), base (std::move (stagingBase))
{
}

PortalDropTransfer::~PortalDropTransfer()
{
    reset();
}

void PortalDropTransfer::reset()
{
    // The stream closes first, since releasing `pending` may delete the folder that holds its
    // file.
    stream.reset();
    pending.reset();
    token.clear();
    expectedBytes = 0;
    receivedBytes = 0;
}

juce::var PortalDropTransfer::command (const juce::var& payload)
{
    auto answer = answerFor (payload);
    auto* object = answer.getDynamicObject();
    const auto name = payload["command"].toString();
    juce::String failure;
    juce::var data;

    // A begin has no token yet, so it is tested first. After a finish, a cancel or a failed chunk
    // the token is empty, and a late command gets expiredText, even one with an unknown name.
    if (name == "drop.begin")
        failure = begin (payload, data);
    else if (pending == nullptr || token.isEmpty() || payload["token"].toString() != token)
        failure = expiredText;
    else if (name == "drop.chunk")
        failure = chunk (payload);
    else if (name == "drop.finish")
        failure = finish();
    else if (name == "drop.cancel")
        reset();
    else
        failure = unknownText;

    object->setProperty ("ok", failure.isEmpty());

    if (failure.isNotEmpty())
        object->setProperty ("message", failure);
    else if (! data.isVoid())
        object->setProperty ("data", data);

    return answer;
}

juce::String PortalDropTransfer::begin (const juce::var& payload, juce::var& data)
{
    // `completed` is not tested: a new transfer may begin while a finished one waits, and its
    // finish then replaces that record.
    if (pending != nullptr)
        return busyText;

    if (! isAudioName (payload["name"]))
        return nameText;

    const auto size = dropSize (payload["size"]);

    if (! size.has_value())
        return sizeText;

    juce::String refusal;
    auto request = processor.createPortalImportRequest (static_cast<int> (payload["workspace"]),
                                                        static_cast<int> (payload["layer"]),
                                                        static_cast<bool> (payload["createLayer"]), refusal);

    if (request == nullptr)
        return refusal;

    auto record = std::make_shared<PortalDroppedAudio>();
    // Read before the move below empties `request`.
    record->workspace = request->workspace;
    record->name = payload["name"].toString();
    record->request = std::move (request);

    const auto root = zunor::privateDropFolder (base);

    if (! root.has_value())
        return folderText;

    const auto folder = root->getChildFile (randomHexUuid());

    // Unlike in isPrivateFolder(), an existing folder is a failure here.
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0)
        return folderText;

    // Set only once the folder exists. From here an early return destroys `record` and the folder
    // with it, after `output`, declared later, has closed the file.
    record->stagingFolder = folder;
    record->file = folder.getChildFile ("source" + lowerExtension (record->name));

    auto output = std::make_unique<juce::FileOutputStream> (record->file, streamBufferBytes);

    if (! output->openedOk() || output->getStatus().failed())
        return stageText;

    // The members change only after each step above has succeeded, so a refused begin leaves no
    // half-open transfer.
    pending = std::move (record);
    stream = std::move (output);
    token = randomHexUuid();
    expectedBytes = *size;
    receivedBytes = 0;

    auto* made = new juce::DynamicObject();
    made->setProperty ("token", token);
    made->setProperty ("chunkBytes", chunkBytes);
    data = juce::var (made);
    return {};
}

juce::String PortalDropTransfer::chunk (const juce::var& payload)
{
    const auto& offset = payload["offset"];
    // Compared as doubles, so 0.5 is not cut to 0 and accepted. A drop of 300000 bytes can arrive
    // as 262144 at offset 0 and 37856 at offset 262144.
    const auto inOrder = isNumber (offset) && static_cast<double> (offset) == static_cast<double> (receivedBytes);
    const auto bytes = inOrder ? decodeChunk (payload["bytes"]) : std::nullopt;

    if (! bytes.has_value() || bytes->empty() || bytes->size() > static_cast<std::size_t> (chunkBytes)
        || receivedBytes + static_cast<std::int64_t> (bytes->size()) > expectedBytes)
    {
        reset();
        return outOfOrderText;
    }

    if (! stream->write (bytes->data(), bytes->size()) || stream->getStatus().failed())
    {
        reset();
        return writeText;
    }

    receivedBytes += static_cast<std::int64_t> (bytes->size());
    return {};
}

juce::String PortalDropTransfer::finish()
{
    if (receivedBytes != expectedBytes)
    {
        reset();
        return incompleteText;
    }

    // Bytes may still wait in the stream's buffer, and a full disk shows only when they are
    // written, so the status is read after the flush.
    stream->flush();

    if (stream->getStatus().failed())
    {
        reset();
        return flushText;
    }

    // Closed before the record is published, so whoever takes `completed` finds the file fully
    // written.
    stream.reset();
    completed = std::exchange (pending, nullptr);
    token.clear();
    expectedBytes = 0;
    receivedBytes = 0;
    return {};
}
