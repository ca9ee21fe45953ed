/*
 * Measures storage work on files the benchmarks make themselves, inside scratch folders that are
 * deleted when each function returns. The two copy benchmarks share one file set and stop the
 * clock while they delete a copy, so their rates can be compared directly. The cache benchmarks
 * first point the application paths into a scratch folder and only then create the storage
 * manager, so the cache they write lies there too. Rates are worked out from sizes known after the
 * setup, not counted while the loop runs.
 */
#include "engine/RenderResult.h"
#include "storage/ApplicationFolders.h"
#include "storage/StorageInventory.h"
#include "storage/StorageManager.h"
#include "storage/VerifiedCopy.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// Managed storage on the machine's own disk: a verified copy of 2 GB (copied,
// then source and copy hashed) beside a plain copy of the same files, the walk
// of a folder of 20,000 files, and a processed preview of a 120 s render with
// stems written and read. "MB/s" counts the bytes moved; "peakRssGrowthMB" is
// how far the process's resident high-water mark rose during the run, which
// stays near zero while gigabytes pass through one 64 KiB buffer.
namespace
{
using Clock = std::chrono::steady_clock;
constexpr juce::int64 megabyte = 1048576;

// Removed with everything in it when the benchmark ends.
struct ScratchFolder
{
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    // The random part of the name keeps two scratch folders apart, so one cannot delete the
    // other's files.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("zunor-storage-bench-" + juce::Uuid().toString());
};

// The resident high-water mark of this process, in MiB.
double peakResidentMegabytes()
{
    std::ifstream status ("/proc/self/status");

    // Linux gives this line in kB after a six-character label, so a value of 204800 comes back as
    // 200.0.
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::atof (line.c_str() + 6) / 1024.0;

    // Without that line both readings are 0, and the growth is reported as 0 as well.
    return 0.0;
}

// Eight files of 256 MiB with bytes that change along the file.
zunor::Inventory writeTwoGigabytes (const juce::File& folder)
{
    std::vector<char> block (static_cast<std::size_t> (megabyte));

    for (int file = 0; file < 8; ++file)
    {
        // The stream closes at the end of each pass, so all eight files are complete before the
        // inventory below takes their sizes.
        juce::FileOutputStream out (folder.getChildFile ("part-" + juce::String (file) + ".vqcontent"));

        for (int piece = 0; piece < 256; ++piece)
        {
            // Piece and file number shift the pattern: byte 10 of piece 3 in file 2 is (310 + 23)
            // & 0xff = 77. As 7 is odd, the 256 pieces of one file all differ.
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char> ((i * 31 + static_cast<std::size_t> (piece * 7 + file)) & 0xff);

            out.write (block.data(), block.size());
        }
    }

    zunor::Inventory inventory;
    zunor::collectInventory (folder, inventory, nullptr, true, zunor::StorageManager::optionalContent);
    return inventory;
}

void BM_CopyVerifiedTwoGigabytes (benchmark::State& state)
{
    const ScratchFolder scratch;
    const auto source = scratch.folder.getChildFile ("source");
    source.createDirectory();
    const auto inventory = writeTwoGigabytes (source);
    // Read after the files are written, so the memory that took is already in the mark. The mark
    // never falls, so the difference shows only what copying adds beyond the highest point reached
    // before.
    const auto before = peakResidentMegabytes();
    int run = 0;

    for (auto _ : state)
    {
        // A new name for each iteration, so a copy never meets files of the one before.
        const auto destination = scratch.folder.getChildFile ("copy-" + juce::String (run++));
        destination.createDirectory();

        if (const auto copied = zunor::copyVerified (inventory, destination, nullptr, {}); copied.failed())
            state.SkipWithError (copied.getErrorMessage().toRawUTF8());

        // Deleting 2 GiB is not part of the copy, so the clock stops for it. Doing it in every
        // iteration also keeps the disk use to the source and one copy.
        state.PauseTiming();
        destination.deleteRecursively();
        state.ResumeTiming();
    }

    state.SetBytesProcessed (state.iterations() * inventory.totalBytes);
    // Each byte is counted once, 2048 MiB an iteration; hashing source and copy adds time but no
    // bytes. Two iterations in 4 s report 1024.
    state.counters["MB/s"] = benchmark::Counter (static_cast<double> (inventory.totalBytes) / megabyte,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peakRssGrowthMB"] = peakResidentMegabytes() - before;
}

// The same files through the framework's plain file copy, nothing checked.
void BM_PlainCopyTwoGigabytes (benchmark::State& state)
{
    const ScratchFolder scratch;
    const auto source = scratch.folder.getChildFile ("source");
    source.createDirectory();
    const auto inventory = writeTwoGigabytes (source);
    int run = 0;

    for (auto _ : state)
    {
        const auto destination = scratch.folder.getChildFile ("copy-" + juce::String (run++));
        destination.createDirectory();

        // The source files lie directly in their folder, so the relative paths need no subfolders
        // in the destination.
        for (const auto& entry : inventory.entries)
            entry.file.copyFileTo (destination.getChildFile (entry.relativePath));

        state.PauseTiming();
        destination.deleteRecursively();
        state.ResumeTiming();
    }

    state.SetBytesProcessed (state.iterations() * inventory.totalBytes);
    state.counters["MB/s"] = benchmark::Counter (static_cast<double> (inventory.totalBytes) / megabyte,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CollectInventoryOfTwentyThousandFiles (benchmark::State& state)
{
    const ScratchFolder scratch;

    // Forty folders of 500 empty files: number 1234 becomes f2/1234.vqtx. Creating a file also
    // creates its parent folder.
    for (int i = 0; i < 20000; ++i)
        scratch.folder.getChildFile ("f" + juce::String (i / 500)).getChildFile (juce::String (i) + ".vqtx").create();

    for (auto _ : state)
    {
        zunor::Inventory inventory;
        const auto walked = zunor::collectInventory (scratch.folder, inventory, nullptr, true, zunor::StorageManager::optionalContent);

        // The rate below assumes exactly 20000 files, so a walk with any other count must not
        // report one.
        if (walked.failed() || inventory.entries.size() != 20000)
            state.SkipWithError ("The walk did not find the 20,000 files.");

        benchmark::DoNotOptimize (inventory.totalBytes);
    }

    state.counters["files/s"] = benchmark::Counter (20000.0, benchmark::Counter::kIsIterationInvariantRate);
}

// 120 s at 48 kHz: the mix and four layer stems, 230 MB of file (all eight
// stems would pass the 256 MiB limit).
zunor::RenderResult twoMinuteRender()
{
    zunor::RenderResult render;
    render.sampleRate = 48000.0;
    render.lengthSeconds = 120.0;
    juce::Random random (7);

    for (auto* buffer : { &render.mix, &render.layers[0], &render.layers[1], &render.layers[2], &render.layers[3] })
    {
        // 120 s times 48000 frames; five stereo buffers at 4 bytes a sample come to 230.4 million
        // bytes.
        buffer->setSize (2, 5760000);

        for (int channel = 0; channel < 2; ++channel)
            for (int n = 0; n < buffer->getNumSamples(); ++n)
                buffer->setSample (channel, n, random.nextFloat() - 0.5f);
    }

    return render;
}

// A cache folder under a private application-data root, switched on.
struct CacheFolder
{
    CacheFolder()
    {
        data.createDirectory();
        resources.createDirectory();
        // The overrides must be in place before the manager exists, or it could look up the real
        // application folders. What they replace is kept for the destructor.
        previous = zunor::setPathOverrides (data, resources);
        manager.emplace (juce::File {});
        ready = manager->setCacheEnabled (true);
    }

    // The paths go back first; then the members are destroyed in reverse order, the manager before
    // the scratch folder that holds its files.
    ~CacheFolder() { zunor::restorePathOverrides (previous); }

    // Must stay the first member: the two paths below are derived from it, and it has to outlive
    // the manager.
    ScratchFolder scratch;
    juce::File data = scratch.folder.getChildFile ("data");
    juce::File resources = scratch.folder.getChildFile ("resources");
    zunor::PathOverrides previous;
    // Optional so that it can be created in the constructor's body, after the overrides; a plain
    // member would be built before them.
    std::optional<zunor::StorageManager> manager;
    // The constructor keeps a failure here, so a benchmark has to check it before it uses the
    // cache.
    juce::Result ready = juce::Result::ok();

    // The name has to match the key "bench" that the benchmarks write under, since the file size
    // and the read go through this path.
    juce::File file() const { return manager->root (zunor::StorageManager::renderCache).root.getChildFile ("bench.vqcache"); }
};

void BM_RenderCacheWriteOfTwoMinutes (benchmark::State& state)
{
    CacheFolder cache;

    if (cache.ready.failed())
    {
        state.SkipWithError (cache.ready.getErrorMessage().toRawUTF8());
        return;
    }

    const auto render = twoMinuteRender();

    for (auto _ : state)
        if (const auto written = cache.manager->writeRenderCache ("bench", render, nullptr, {}); written.failed())
            state.SkipWithError (written.getErrorMessage().toRawUTF8());

    state.counters["MB/s"] = benchmark::Counter (static_cast<double> (cache.file().getSize()) / megabyte,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RenderCacheReadOfTwoMinutes (benchmark::State& state)
{
    CacheFolder cache;
    const auto file = cache.file();

    if (cache.ready.failed())
    {
        state.SkipWithError (cache.ready.getErrorMessage().toRawUTF8());
        return;
    }

    // Written once before the loop, so only reading is timed; without the file there is nothing to
    // measure.
    if (const auto written = cache.manager->writeRenderCache ("bench", twoMinuteRender(), nullptr, {}); written.failed())
    {
        state.SkipWithError (written.getErrorMessage().toRawUTF8());
        return;
    }

    for (auto _ : state)
    {
        // A new result for each iteration, so the time includes setting up its buffers and letting
        // them go.
        zunor::RenderResult read;

        if (const auto result = cache.manager->readRenderCache (file, read, nullptr, {}); result.failed())
            state.SkipWithError (result.getErrorMessage().toRawUTF8());

        benchmark::DoNotOptimize (read.visualMixPeak);
    }

    state.counters["MB/s"] = benchmark::Counter (static_cast<double> (file.getSize()) / megabyte,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

// The iteration counts are fixed because each pass moves so much data. Wall time is used because
// waiting for the disk takes no CPU time, and the rates would otherwise leave it out.
BENCHMARK (BM_CopyVerifiedTwoGigabytes)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_PlainCopyTwoGigabytes)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (BM_CollectInventoryOfTwentyThousandFiles)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_RenderCacheWriteOfTwoMinutes)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (BM_RenderCacheReadOfTwoMinutes)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
