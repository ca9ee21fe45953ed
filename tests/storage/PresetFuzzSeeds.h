#pragma once

#include "processor/ZunorAudioProcessor.h"
#include "support/FuzzTarget.h"

#include <memory>
#include <vector>

// Seeds for the fuzz targets of the preset library's readers: preset files as
// the processor writes them in both workspaces, and the small hand-made trees
// that reach the readers' corners.
namespace zunor::fuzz
{
// A scratch folder that lives as long as the fuzz program, removed at its end.
inline const juce::File& fuzzScratchFolder()
{
    struct Scratch
    {
        Scratch() { folder.createDirectory(); }
        ~Scratch() { folder.deleteRecursively(); }

        const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getChildFile ("zunor-library-fuzz-" + juce::Uuid().toString());
    };

    static const Scratch scratch;
    return scratch.folder;
}

inline Input presetFileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return bytesOf (block);
}

inline std::vector<Input> processorPresetSeeds()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto processor = std::make_unique<ZunorAudioProcessor>();

    auto* metadata = new juce::DynamicObject();
    metadata->setProperty ("category", "Risers");
    metadata->setProperty ("tags", "dark\nslow");
    const juce::var described (metadata);

    const auto zunorFile = fuzzScratchFolder().getChildFile ("Zunor.zunor");
    const auto shepardFile = fuzzScratchFolder().getChildFile ("Shepard.zunor");
    ZUNOR_FUZZ_EXPECT (processor->savePresetFile (zunorFile, described).wasOk());
    ZUNOR_FUZZ_EXPECT (processor->saveShepardPresetFile (shepardFile, described).wasOk());

    return { presetFileBytes (zunorFile), presetFileBytes (shepardFile) };
}

// A root with the summary's fields in small: a cloud name, a soloed and a
// pulsed layer, an AI source and a Vedazar scene with a pulse.
inline Input summaryTreeSeed()
{
    juce::ValueTree root ("ZUNORIUM_PRESET");
    root.setProperty ("schema", 33, nullptr);
    root.setProperty ("workspace", "shepard", nullptr);
    root.setProperty ("cloudFormat", 1, nullptr);
    root.setProperty ("presetName", "Cloud rise", nullptr);
    root.setProperty ("duration", 12.5, nullptr);
    root.setProperty ("libraryTags", "dark\n\nslow", nullptr);

    juce::ValueTree soloed ("LAYER");
    soloed.setProperty ("solo", true, nullptr);
    juce::ValueTree pulsed ("LAYER");
    juce::ValueTree pulse ("EFFECT");
    pulse.setProperty ("id", "pulse", nullptr);
    pulse.setProperty ("amount", 0.4, nullptr);
    pulsed.appendChild (pulse, nullptr);
    pulsed.setProperty ("sourceAudio", juce::var (juce::MemoryBlock (64)), nullptr);

    juce::ValueTree source ("SOURCE");
    source.setProperty ("provenanceJson", R"({"model": "m", "prompt": "p"})", nullptr);

    juce::ValueTree scene ("SHEPARD_SCENE");
    scene.setProperty ("captureSeconds", juce::int64 { 16 }, nullptr);
    juce::ValueTree shepardLayer ("LAYER");
    juce::ValueTree shepardPulse ("PULSE");
    shepardPulse.setProperty ("amount", 0.2, nullptr);
    shepardLayer.appendChild (shepardPulse, nullptr);
    scene.appendChild (shepardLayer, nullptr);

    root.appendChild (soloed, nullptr);
    root.appendChild (pulsed, nullptr);
    root.appendChild (source, nullptr);
    root.appendChild (scene, nullptr);
    return bytesOf (root);
}
// Both kinds together: the seeds of every reader of preset streams.
inline std::vector<Input> presetStreamSeeds()
{
    auto seeds = processorPresetSeeds();
    seeds.push_back (summaryTreeSeed());
    return seeds;
}
} // namespace zunor::fuzz
