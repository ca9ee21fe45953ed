#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstddef>

class ZunorAudioProcessor;

// The client of the cloud preset service: browsing the catalogue, hearing,
// saving and loading shared presets, sharing the current sound, the artist
// profile, reports and withdrawals. Each "cloud." command of the editor runs
// as the workflow's one background job, which calls handle on its thread;
// the client is used by one thread at a time and keeps no state between
// commands besides its fields.
//
// Every failure throws std::runtime_error whose text is the sentence to
// show. The bearer token is only ever put in the Authorization header: it
// is never written to a file, a log or an answer.
namespace zunor::cloud
{
class Client
{
public:
    // An empty folder means the default Cloud folder. Nothing is created or
    // read here. The loopback flag admits a service on http://127.0.0.1: and
    // is for tests only.
    Client (ZunorAudioProcessor& processor, juce::File folder, bool allowLoopback);

    // Tests only: requests trust this authority (a PEM file) instead of the
    // system's.
    void useTestAuthority (const juce::File& authority) { testAuthority = authority; }

    // Runs one command (workspace 0 zunor, 1 Vedazar) and answers a new
    // object whose first key "action" is the command's name.
    juce::var handle (const juce::String& command, const juce::var& payload, int workspace,
                      const juce::File& zunorLibrary, const juce::File& shepardLibrary,
                      const std::atomic<bool>& cancel, std::atomic<float>& progress);

    // One exchange with the service: the body (void for none) as one line of
    // JSON, at most `limit` bytes of answer.
    juce::MemoryBlock request (const juce::String& method, const juce::String& path, const juce::var& body,
                               std::size_t limit) const;

    // request with the 1 MiB limit, answering a JSON object.
    juce::var requestJson (const juce::String& method, const juce::String& path, const juce::var& body) const;

    // The cache file of a preset (or its preview) matching the metadata's
    // checksum, fetched only when the cached one does not match; fills the
    // metadata.
    juce::File fetchMedia (const juce::String& id, bool isPreview, juce::var& metadata) const;

    // Checks a downloaded preset tree against the limits of a portable
    // preset and puts the installed factory textures it refers to in place.
    // After a failure the tree may be partly changed and must be dropped.
    static juce::Result hydrate (juce::ValueTree& tree);

    juce::File getFolder() const { return folder; }

private:
    juce::var profile (const juce::String& command, const juce::var& payload) const;
    juce::var list (const juce::var& payload, const juce::File& zunorLibrary, const juce::File& shepardLibrary) const;
    juce::var report (const juce::var& payload) const;
    juce::var remove (const juce::var& payload) const;
    juce::var preview (const juce::var& payload, const std::atomic<bool>& cancel) const;
    juce::var prepare (int workspace, const std::atomic<bool>& cancel, std::atomic<float>& progress) const;
    juce::var previewDraft (const juce::var& payload) const;
    juce::var publish (const juce::var& payload, const std::atomic<bool>& cancel) const;
    juce::var download (const juce::var& payload, bool load, const juce::File& zunorLibrary,
                        const juce::File& shepardLibrary, const std::atomic<bool>& cancel) const;

    // The draft record of a draft folder, when its "id" is the draft's own.
    juce::var readDraft (const juce::String& draftId) const;

    ZunorAudioProcessor& processor;
    juce::File folder;
    bool allowLoopback = false;
    juce::File testAuthority;
};

// The shared part of a snapshot (the root, or a Vedazar root's scene) made
// fit for sharing: identity cleared, provenance dropped, unused sources
// emptied, user recordings renamed and factory textures referred to by id.
void prepareShareScope (juce::ValueTree& scope, bool isShepard, int& sharedSampleCount, int& protectedReferenceCount);

// What the structure check of a downloaded tree has counted so far.
struct SharedTreeCheck
{
    bool isShepard = false;
    juce::ValueTree scope;
    int nodes = 0;
    int sources = 0;
    juce::int64 mediaBytes = 0;
};

// The structure check of a downloaded tree, node by node from the root at
// depth 0; the first failure ends it.
juce::Result validateSharedTree (const juce::ValueTree& node, int depth, SharedTreeCheck& check);
} // namespace zunor::cloud
