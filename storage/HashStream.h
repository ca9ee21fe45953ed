#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

// SHA-256 of managed files and presets, read through a stream that can be
// cancelled and tells how far it has come. Any thread; nothing is locked.
namespace zunor
{
// How much is read from a file at a time, for hashing and for copying.
inline constexpr int hashReadBytes = 65536;

// Receives the number of bytes read so far.
using ByteProgress = std::function<void (juce::int64)>;

// Reads an opened file through a 64 KiB buffer while it is hashed. Once the
// cancel flag (may be null) is raised every read returns 0, so a digest of a
// large file stops at once. Progress is told at most about once per 64 KiB,
// and always at the end.
class HashStream final : public juce::InputStream
{
public:
    HashStream (std::unique_ptr<juce::InputStream> opened, const std::atomic<bool>* cancel, ByteProgress progress);
    ~HashStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destination, int wanted) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

private:
    juce::BufferedInputStream source;
    const std::atomic<bool>* cancel;
    ByteProgress progress;
    juce::int64 lastReported = 0;
};

// A digest and how many bytes went into it.
struct StreamDigest
{
    juce::String hex; // 64 lower-case hexadecimal digits
    juce::int64 bytesRead = 0;
};

// The SHA-256 of the next `length` bytes of `stream`, or of fewer when the
// stream ends (or is cancelled) first: compare bytesRead with `length`.
StreamDigest sha256OfStream (juce::InputStream& stream, juce::int64 length);

// The SHA-256 of the first `length` bytes of `file` in `hex`. Fails with the
// storage cancellation result when cancelled, and when the file holds fewer
// bytes than `length`; a file that grew meanwhile still passes.
juce::Result hashFilePrefix (const juce::File& file,
                             juce::int64 length,
                             juce::String& hex,
                             const std::atomic<bool>* cancel,
                             ByteProgress progress);
} // namespace zunor
