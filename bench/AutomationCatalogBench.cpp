/*
 * Measures the automation catalog four ways: building it, reading every record, writing every
 * record's default, and finding an index from an id. All but the build use the shared catalog,
 * fetched before the timed loop. The read and write passes pick the sound or the scene by each
 * record's workspace.
 */
#include "settings/AutomationCatalog.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace zunor;

void BM_AutomationCatalogBuild (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto catalog = buildAutomationCatalog();
        benchmark::DoNotOptimize (catalog.data());
    }
}
BENCHMARK (BM_AutomationCatalogBuild)->Unit (benchmark::kMillisecond);

// Reads every record once from the settings of its workspace.
void BM_AutomationCatalogGetAll (benchmark::State& state)
{
    const auto& catalog = automationCatalog();
    const RenderSettings sound;
    const ShepardScene scene;

    for (auto _ : state)
    {
        float sum = 0.0f;

        for (const auto& spec : catalog)
            sum += spec.workspace == vedazarWorkspace ? readAutomationValue (spec, scene)
                                                      : readAutomationValue (spec, sound);

        // The sum gives the reads a result that is used, so the compiler cannot drop them.
        benchmark::DoNotOptimize (sum);
    }

    // Counts records, not passes, so the reported rate is records per second.
    state.SetItemsProcessed (state.iterations() * (int64_t) catalog.size());
}
BENCHMARK (BM_AutomationCatalogGetAll)->Unit (benchmark::kMicrosecond);

// Writes every record's default once; the few setters that copy curves or
// re-sanitise patterns are part of the cost.
void BM_AutomationCatalogSetAll (benchmark::State& state)
{
    const auto& catalog = automationCatalog();
    RenderSettings sound;
    ShepardScene scene;

    for (auto _ : state)
    {
        for (const auto& spec : catalog)
        {
            if (spec.workspace == vedazarWorkspace)
                writeAutomationValue (spec, scene, spec.defaultValue);
            else
                writeAutomationValue (spec, sound, spec.defaultValue);
        }

        // Makes the compiler treat the written settings as observed, so the writes are kept.
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * (int64_t) catalog.size());
}
BENCHMARK (BM_AutomationCatalogSetAll)->Unit (benchmark::kMicrosecond);

void BM_AutomationIdLookup (benchmark::State& state)
{
    const auto& catalog = automationCatalog();
    std::size_t next = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (automationIndexOf (catalog[next].id));
        // Because 97 is prime, this stride reaches every record unless the size is a multiple of
        // 97; with 1000 records the index goes 0, 97 and on to 970, then 67.
        next = (next + 97) % catalog.size();
    }
}
BENCHMARK (BM_AutomationIdLookup);
} // namespace
