#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

// The framework lives for the whole run and is shut down before the
// program's statics, so benchmarks that make processors never outlive it.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
