#pragma once

#include "processor/takes/ZunorTakeBuilder.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// The files of one take and the text files of a delivery, as the batch
// writes them into its hidden folder.
namespace zunor
{
// After file `written` (from 1) of `count` of a take.
using TakeFileProgress = std::function<void (int written, int count)>;

// Mix, stems and shared returns of the take, as its request asks and its
// rendered settings have them, each aligned with the mix. Appends one
// {"file", "bytes", "sha256"} entry per file written, in writing order.
juce::Result writeTakeAudioFiles (const ZunorTakeBuilder::Snapshot& snapshot, const ZunorTakeBuilder::Request& request,
                                  const ZunorTakeBuilder::Take& take, const juce::File& takeFolder,
                                  const std::atomic<bool>* cancel, const TakeFileProgress& progress,
                                  juce::Array<juce::var>& files);

// "Take Builder / <source> / duration 4.000 s / intensity 0.500 / space
// <name> / variation seed <seed>".
juce::String takeFileComment (const ZunorTakeBuilder::Snapshot& snapshot, const ZunorTakeBuilder::Take& take);

// SHA-256 of the file's content as 64 lowercase hexadecimal digits; empty
// when the file cannot be read to its end.
juce::String sha256OfFile (const juce::File& file);

// The framework's multi-line JSON (15 decimal places at most) as UTF-8
// without byte-order mark and with CR LF line ends; `failure` on any error.
juce::Result writeDeliveryJson (const juce::File& file, const juce::var& document, const juce::String& failure);

// Bytes of every file below `folder`, at any depth.
std::int64_t bytesBelow (const juce::File& folder);
} // namespace zunor
