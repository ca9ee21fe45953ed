/*
 * Remembers the digests of encoded blocks in one process-wide table, so a repeated request costs a
 * lookup instead of a hash. Lookup and storing lock the table separately with the hashing between
 * them, so two threads may both hash a new block and store the same value.
 */
#include "records/MediaDigests.h"

#include <juce_cryptography/juce_cryptography.h>

#include <mutex>
#include <unordered_map>

namespace zunor
{
namespace
{
struct KeptDigest
{
    // Weak, so that the table never keeps a block's bytes alive.
    std::weak_ptr<const juce::MemoryBlock> file;
    juce::String digest;
};

// Keyed by address; an entry whose file is gone is stale, since another file
// may since have been made at the same address.
struct DigestTable
{
    std::mutex mutex;
    std::unordered_map<const juce::MemoryBlock*, KeptDigest> entries;
    std::size_t pruneAt = 64;

    bool find (const juce::MemoryBlock* file, juce::String& digest)
    {
        const std::lock_guard lock (mutex);
        const auto found = entries.find (file);

        if (found == entries.end() || found->second.file.expired())
            return false;

        digest = found->second.digest;
        return true;
    }

    void keep (const std::shared_ptr<const juce::MemoryBlock>& file, const juce::String& digest)
    {
        const std::lock_guard lock (mutex);
        // Replaces an existing entry, since a stale one may still occupy a reused address.
        entries.insert_or_assign (file.get(), KeptDigest { file, digest });

        if (entries.size() < pruneAt)
            return;

        std::erase_if (entries, [] (const auto& entry) { return entry.second.file.expired(); });
        // The threshold follows the survivors, which keeps sweeps rare: 100 live entries put the
        // next one at 200, while 10 leave it at 64.
        pruneAt = std::max<std::size_t> (64, entries.size() * 2);
    }
};

DigestTable& digestTable()
{
    static DigestTable table;
    return table;
}
} // namespace

juce::String mediaDigest (const std::shared_ptr<const juce::MemoryBlock>& file)
{
    if (file == nullptr)
        return {};

    auto& table = digestTable();
    juce::String digest;

    if (table.find (file.get(), digest))
        return digest;

    digest = juce::SHA256 (file->getData(), file->getSize()).toHexString();
    table.keep (file, digest);
    return digest;
}

void keepMediaDigest (const std::shared_ptr<const juce::MemoryBlock>& file, const juce::String& digest)
{
    if (file != nullptr)
        digestTable().keep (file, digest);
}
} // namespace zunor
