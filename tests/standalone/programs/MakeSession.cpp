// Writes a session file of about the given size for the standalone tests:
// a project whose layers hold recordings of noise, as a user's sounds with
// long imported sources do.
//
//     zunorium_make_session <session file> <megabytes>
//
// Exits 0 once the file is written and passes the session check, 1 otherwise.

#include "processor/ZunorAudioProcessor.h"
#include "standalone/ValueTreeStreamCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
// The densest recording a layer takes: 30 seconds of 32-bit stereo at 192 kHz.
constexpr double rate = 192000.0;
// Two channels of 4 bytes each.
constexpr int bytesPerFrame = 8;
// A full layer holds 192,000 * 8 * 30 = 46,080,000 bytes, so eight layers stay below 369 million
// bytes however much is asked for.
constexpr int layerSeconds = 30;

// Writes exactly `frames` frames, the same noise for the same seed. The writer is destroyed on
// return, which completes the WAV header before the caller imports the file.
bool writeNoise (const juce::File& file, int frames, int seed)
{
    // A JUCE file stream starts at the end of an existing file, and the same scratch file serves
    // every layer.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, 2, 32, {}, 0));

    if (writer == nullptr)
        return false;

    // A writer that was created deletes the stream itself. When creation fails, the stream still
    // belongs to `out`, which deletes it on the return above.
    out.release();
    juce::Random random (seed);
    juce::AudioBuffer<float> block (2, 4800);

    for (int done = 0; done < frames; done += block.getNumSamples())
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (channel, i, random.nextFloat() * 0.5f - 0.25f);

        // The last block is cut to fit: 10,000 frames go out as 4,800, 4,800 and 400.
        if (! writer->writeFromAudioSampleBuffer (block, 0, std::min (block.getNumSamples(), frames - done)))
            return false;
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <session file> <megabytes>\n", argv[0]);
        return 1;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::File target (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // Text that is no number gives 0, which is raised to 1. The cast comes before the
    // multiplication because 3,000 megabytes would overflow an int.
    auto remaining = static_cast<juce::int64> (std::max (1, std::atoi (argv[2]))) * 1000 * 1000;

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    ZunorAudioProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    const juce::TemporaryFile scratch (".wav");

    for (int layer = 0; remaining > 0 && layer < 8; ++layer)
    {
        // One frame short of 30 seconds at most. For 100 megabytes the layers get 46,079,992,
        // 46,079,992 and 7,840,016 bytes, and `remaining` ends at exactly 0.
        const auto frames = static_cast<int> (std::min<juce::int64> (remaining / bytesPerFrame,
                                                                     static_cast<juce::int64> (layerSeconds * rate) - 1));

        if (! writeNoise (scratch.getFile(), frames, layer + 1))
        {
            std::fprintf (stderr, "could not write the recording\n");
            return 1;
        }

        if (auto imported = processor.importLayerSource (layer, scratch.getFile(), {}, true); imported.failed())
        {
            std::fprintf (stderr, "layer %d: %s\n", layer, imported.getErrorMessage().toRawUTF8());
            return 1;
        }

        remaining -= static_cast<juce::int64> (frames) * bytesPerFrame;
    }

    const auto bytes = processor.saveProjectStateToMemory();

    if (auto checked = zunor::validateSessionSnapshot (bytes); checked.failed())
    {
        std::fprintf (stderr, "%s\n", checked.getErrorMessage().toRawUTF8());
        return 1;
    }

    target.getParentDirectory().createDirectory();

    if (! target.replaceWithData (bytes.getData(), bytes.getSize()))
        return 1;

    std::printf ("%lld\n", static_cast<long long> (bytes.getSize()));
    return 0;
}
