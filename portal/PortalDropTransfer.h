#pragma once

#include "processor/ZunorAudioProcessor.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>

// An audio file dropped on the editor, waiting for its import: the file
// itself, or a staged copy of what the page sent. Dropping the last holder of
// a staged copy removes its folder, on whatever thread that happens.
struct PortalDroppedAudio
{
    PortalDroppedAudio() = default;
    ~PortalDroppedAudio();

    PortalDroppedAudio (const PortalDroppedAudio&) = delete;
    PortalDroppedAudio& operator= (const PortalDroppedAudio&) = delete;

    juce::File file;
    juce::File stagingFolder; // empty when the file is not a staged copy
    juce::String name;        // as the user dropped it, shown and recorded
    int workspace = 0;        // 0 zunor, 1 Vedazar
    std::shared_ptr<const ZunorAudioProcessor::PortalImportRequest> request;
};

namespace zunor
{
// The private folder drops are staged in, below `base` (empty: the user's
// runtime folder when there is one, else the temporary folder), made for this
// user alone. Nothing when it cannot be made, or when what stands there is a
// link or belongs to someone else.
std::optional<juce::File> privateDropFolder (const juce::File& base = {});
} // namespace zunor

// The page's side of a drop, which cannot name a file: the bytes arrive in
// Base64 chunks through "drop.begin", "drop.chunk", "drop.finish" and
// "drop.cancel", into a staged copy. One transfer at a time. Message thread.
class PortalDropTransfer final
{
public:
    static constexpr int chunkBytes = 262144;

    // `stagingBase` is where the private drop folder goes; empty: the default.
    explicit PortalDropTransfer (ZunorAudioProcessor& processor, juce::File stagingBase = {});
    ~PortalDropTransfer();

    PortalDropTransfer (const PortalDropTransfer&) = delete;
    PortalDropTransfer& operator= (const PortalDropTransfer&) = delete;

    // {command, id, ok[, message][, data]} for one "drop." payload.
    juce::var command (const juce::var& payload);

    // Ends a transfer in progress; a completed record stays.
    void reset();

    // Left by a successful "drop.finish" until the editor takes it.
    std::shared_ptr<PortalDroppedAudio> completed;

private:
    juce::String begin (const juce::var& payload, juce::var& data);
    juce::String chunk (const juce::var& payload);
    juce::String finish();

    ZunorAudioProcessor& processor;
    juce::File base;
    std::shared_ptr<PortalDroppedAudio> pending;
    std::unique_ptr<juce::FileOutputStream> stream;
    juce::String token;
    std::int64_t expectedBytes = 0, receivedBytes = 0;
};
