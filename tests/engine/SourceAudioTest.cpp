/*
 * Checks the identity and the limits of source audio records. Each new record, copy, move or
 * assignment must draw a fresh id from one process-wide counter, so an id never comes to stand for
 * different content. The tests compare ids relative to each other, because records made earlier in
 * the same process have already advanced the counter. A table of cases then covers which channel
 * counts, lengths and sample rates can be rendered.
 */
#include "engine/SourceAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace zunor
{
namespace
{
    // Returning the record may move it, and a move draws a new id. Callers therefore read the id
    // from the object they receive.
    SourceAudio makeSource (int channels, int samples, double rate)
    {
        SourceAudio source;
        source.buffer.setSize (channels, samples);
        source.buffer.clear();
        source.sampleRate = rate;
        return source;
    }
} // namespace

TEST (SourceAudioTest, DefaultRecordIsEmptyAt48k)
{
    const SourceAudio source;
    EXPECT_GT (source.id, 0);
    EXPECT_EQ (source.buffer.getNumChannels(), 0);
    EXPECT_EQ (source.sampleRate, 48000.0);
    EXPECT_TRUE (source.sourceName.isEmpty());
    EXPECT_TRUE (source.provenanceJson.isEmpty());
    EXPECT_TRUE (source.protectedAssetId.isEmpty());
}

TEST (SourceAudioTest, ConsecutiveRecordsAndCopiesTakeConsecutiveIds)
{
    SourceAudio first;
    first.buffer.setSize (2, 16);
    first.buffer.clear();
    first.buffer.setSample (1, 3, 0.5f);
    first.sampleRate = 44100.0;
    first.sourceName = "Noise";
    first.provenanceJson = "{\"kind\":\"designed\"}";
    first.protectedAssetId = "asset-1";

    const SourceAudio second;
    const SourceAudio copy (first);

    // With first at id n, second gets n + 1 and the copy n + 2. This holds only while nothing else
    // creates a record in between.
    EXPECT_EQ (second.id, first.id + 1);
    EXPECT_EQ (copy.id, second.id + 1);

    EXPECT_EQ (copy.buffer.getNumChannels(), 2);
    EXPECT_EQ (copy.buffer.getNumSamples(), 16);
    EXPECT_EQ (copy.buffer.getSample (1, 3), 0.5f);
    EXPECT_EQ (copy.sampleRate, 44100.0);
    EXPECT_EQ (copy.sourceName, "Noise");
    EXPECT_EQ (copy.provenanceJson, first.provenanceJson);
    EXPECT_EQ (copy.protectedAssetId, "asset-1");
}

TEST (SourceAudioTest, AssignedOrMovedContentNeverKeepsAnOldId)
{
    SourceAudio a = makeSource (1, 8, 48000.0);
    SourceAudio b;
    // The ids are saved as plain numbers because the assignment below replaces b's id and a is
    // later moved from.
    const auto oldIds = std::vector<std::int64_t> { a.id, b.id };

    b = a;
    EXPECT_GT (b.id, oldIds[1]);
    EXPECT_NE (b.id, a.id);
    EXPECT_EQ (b.buffer.getNumSamples(), 8);

    SourceAudio moved (std::move (a));
    EXPECT_NE (moved.id, oldIds[0]);
    EXPECT_EQ (moved.buffer.getNumSamples(), 8);

    const auto beforeMoveAssign = b.id;
    b = std::move (moved);
    EXPECT_GT (b.id, beforeMoveAssign);
    // The moved-from record must not share an id with the record that took its content.
    EXPECT_NE (b.id, moved.id);
}

TEST (SourceAudioTest, IdsAreUniqueAndIncreasingAcrossThreads)
{
    constexpr int numThreads = 8;
    constexpr int perThread = 2000;
    // The outer vector has its final size before any thread starts, so each thread can hold a
    // reference to its own entry and write without a lock.
    std::vector<std::vector<std::int64_t>> ids (numThreads);
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&ids, t]
        {
            auto& mine = ids[(size_t) t];
            mine.reserve (perThread);

            for (int i = 0; i < perThread; ++i)
            {
                const SourceAudio source;
                mine.push_back (source.id);
            }
        });

    for (auto& thread : threads)
        thread.join();

    std::vector<std::int64_t> all;

    for (const auto& mine : ids)
    {
        // is_sorted accepts equal neighbours, so the adjacent_find check is what makes the order
        // strictly increasing.
        EXPECT_TRUE (std::is_sorted (mine.begin(), mine.end()));
        EXPECT_EQ (std::adjacent_find (mine.begin(), mine.end()), mine.end());
        all.insert (all.end(), mine.begin(), mine.end());
    }

    // Sorting brings ids repeated by different threads next to each other. With 8 threads of 2000
    // records, 16000 distinct ids must span exactly 16000 numbers.
    std::sort (all.begin(), all.end());
    EXPECT_EQ (std::adjacent_find (all.begin(), all.end()), all.end());
    EXPECT_EQ (all.size(), (size_t) numThreads * perThread);

    // Every id drawn in the meantime belongs to this test, so the range is dense.
    EXPECT_EQ (all.back() - all.front() + 1, (std::int64_t) all.size());
}

TEST (SourceAudioTest, NextSourceIdSharesTheCounter)
{
    const SourceAudio before;
    const auto id = nextSourceId();
    // A separate counter behind nextSourceId would break this run of n, n + 1, n + 2.
    const SourceAudio after;
    EXPECT_EQ (id, before.id + 1);
    EXPECT_EQ (after.id, id + 1);
}

TEST (SourceAudioTest, RenderableSources)
{
    struct Case
    {
        int channels;
        int samples;
        double rate;
        bool valid;
    };

    // Both rate limits are inclusive: 8000 and 384000 pass, 7999 and 384001 fail. Length is
    // limited in seconds, not samples: 5,760,000 samples at 48 kHz last 120 s and pass, while
    // 968,000 samples at 8 kHz last 121 s and fail. Empty buffers and non-finite rates are
    // refused.
    const Case cases[] = {
        { 1, 48000, 48000.0, true },
        { 1, 48000, 7999.0, false },
        { 2, 48000, 8000.0, true },
        { 2, 48000, 384000.0, true },
        { 2, 48000, 384001.0, false },
        { 1, 48000 * 120, 48000.0, true },
        { 1, 8000 * 121, 8000.0, false },
        { 0, 0, 48000.0, false },
        { 1, 0, 48000.0, false },
        { 1, 100, std::numeric_limits<double>::quiet_NaN(), false },
        { 1, 100, std::numeric_limits<double>::infinity(), false },
    };

    for (const auto& c : cases)
    {
        const auto source = makeSource (c.channels, c.samples, c.rate);
        EXPECT_EQ (isRenderableSource (source), c.valid)
            << c.channels << " channels, " << c.samples << " samples at " << c.rate;
    }
}
} // namespace zunor
