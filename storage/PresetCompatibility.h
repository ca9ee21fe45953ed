#pragma once

#include <juce_core/juce_core.h>

// Whether this version can load a preset file, told before it is opened: a
// strict structural scan of the file's value tree that reads only the root's
// schema number and workspace and notes a Vedazar scene, never audio or
// settings. Loading still validates the whole preset. Any thread; the file
// is never changed.
namespace zunor
{
struct PresetCompatibility
{
    // "invalid", "missing", "newer", "wrongWorkspace", "current" or "older".
    juce::String status { "invalid" };
    juce::String message { "Preset header is invalid; original file retained." };
    int schema = 0; // the file's schema once read
    bool loadable = false;
    bool fullValidationRequired = true;

    // {"status", "message", "schema", "loadable", "fullValidationRequired"}.
    juce::var toVar() const;
};

// The scanner's state over one file's stream.
struct PresetHeaderScan
{
    PresetHeaderScan (juce::InputStream& input, juce::int64 length) : stream (input), totalLength (length) {}

    int schema = 0;
    juce::String workspace;
    bool sawShepardScene = false;
    juce::InputStream& stream;
    juce::int64 totalLength;
    juce::int64 nodeCount = 0;

    // One node and everything under it: at most 32 levels below the root,
    // 262,144 nodes, 256 properties a node and names of 511 bytes. Only the
    // root's "schema" and "workspace" are read; every other value is
    // skipped by seeking.
    bool scanNode (int depth);
    bool readName (juce::String& name);
    bool readCompressedInt (juce::int64& value);

private:
    bool readRootSchema (juce::int64 size);
    bool readRootWorkspace (juce::int64 size);
};

// The verdict for opening `file` in `workspace` (-1: any, 0: zunor, 1: Ridezir
// Ade) by a build that knows preset schemas up to `supportedSchema`.
PresetCompatibility checkPresetCompatibility (const juce::File& file, int workspace, int supportedSchema);
} // namespace zunor
