#pragma once

#include "settings/JsonReader.h"
#include "workflow/WorkflowTestFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// What the export, curve, scene and Take Builder command tests share: JSON
// payloads, running a job to its published answer, and reading written WAV
// files back with the framework's reader and with sox.
namespace zunor::workflowtest
{
inline juce::var parsedPayload (const juce::String& json)
{
    juce::var payload;
    EXPECT_TRUE (readJsonText (json, payload).wasOk()) << json;
    return payload;
}

// The payload with "path" set to `file`.
inline juce::var withPath (juce::var payload, const juce::File& file)
{
    payload.getDynamicObject()->setProperty ("path", file.getFullPathName());
    return payload;
}

// Until the running job is published; its answer, or the answer given at once.
inline juce::var publishedAnswer (Impl& impl, const juce::var& answer)
{
    if (! isPendingResult (answer))
        return answer;

    EXPECT_TRUE (waitForWorker (impl));
    impl.poll();
    EXPECT_FALSE (impl.isActive());
    return impl.lastResult;
}

inline juce::var cancelCommand()
{
    return object ({ { "command", "task.cancel" } });
}

// The zunor sound as `duration` seconds, rendered and current.
inline bool renderZunorSound (ZunorAudioProcessor& processor, double duration)
{
    auto settings = processor.getRenderSettings();
    settings.duration = duration;
    processor.setRenderSettings (settings);
    processor.requestRender (false);

    return waitUntil ([&processor]
    {
        const auto status = processor.getRenderStatus();
        return ! static_cast<bool> (status["rendering"]) && processor.getLatestRender() != nullptr
            && status["rendered_generation"].toString() == status["requested_generation"].toString();
    });
}

struct WavReadBack
{
    double rate = 0.0;
    unsigned int bits = 0;
    juce::int64 frames = 0;
    bool floating = false;
    juce::StringPairArray metadata;
};

inline WavReadBack readWavBack (const juce::File& file)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    WavReadBack read;

    if (reader != nullptr)
    {
        read.rate = reader->sampleRate;
        read.bits = reader->bitsPerSample;
        read.frames = reader->lengthInSamples;
        read.floating = reader->usesFloatingPointData;
        read.metadata = reader->metadataValues;
    }

    return read;
}

// "sox --i" with one option, its standard output trimmed.
inline juce::String soxInfo (const juce::File& file, const char* option)
{
    juce::ChildProcess process;

    if (! process.start (juce::StringArray { "sox", "--i", option, file.getFullPathName() },
                         juce::ChildProcess::wantStdOut))
        return "(sox not started)";

    return process.readAllProcessOutput().trim();
}
} // namespace zunor::workflowtest
