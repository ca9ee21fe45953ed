/*
 * Writes each input to disk as a preset, opens it with a processor that lives on between inputs,
 * and checks what follows. The serialised state and the scene are taken before the open, because a
 * refusal is judged against them. An accepted input is saved under a second name and opened once
 * more. The scene an input leaves behind is the one the next input starts from.
 */
#include "processor/ZunorAudioProcessor.h"
#include "support/FuzzTarget.h"

#include <memory>

// Any bytes as a Vedazar preset file, opened by one processor. A refused
// file leaves the processor's state exactly as it was and is refused with a
// sentence; an opened one is a scene that saves, and what it saves opens again.
namespace zunor::fuzz
{
namespace
{
struct Opener
{
    // Declared first, so JUCE is up before the processor is built and is shut down after it is
    // destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile folder;
    ZunorAudioProcessor processor;

    Opener()
    {
        // TemporaryFile only picks a free path; the directory has to exist before files can be
        // written under it.
        folder.getFile().createDirectory();
    }

    juce::File file (const juce::String& name) const { return folder.getFile().getChildFile (name); }
};

Opener& opener()
{
    return keptAcrossInputs<Opener>();
}

juce::MemoryBlock stateBytes()
{
    juce::MemoryOutputStream out;
    opener().processor.copyStateTree().writeToStream (out);
    return out.getMemoryBlock();
}

void open (const std::uint8_t* data, std::size_t size)
{
    auto& processor = opener().processor;
    const auto file = opener().file ("Input.zunor");
    file.deleteFile();
    // JUCE deletes the target instead of writing an empty file when given zero bytes, so an empty
    // input is opened as a missing file.
    ZUNOR_FUZZ_EXPECT (file.replaceWithData (data, size) || size == 0);

    const auto before = stateBytes();
    const auto scene = processor.getShepardScene();
    const auto result = processor.openShepardPresetFile (file);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (result.getErrorMessage().endsWithChar ('.'));
        ZUNOR_FUZZ_EXPECT (stateBytes() == before);
        // This compares pointers: a refusal may not even swap in an equal copy of the scene.
        ZUNOR_FUZZ_EXPECT (processor.getShepardScene() == scene);
        return;
    }

    const auto saved = opener().file ("Saved.zunor");
    ZUNOR_FUZZ_EXPECT (processor.saveShepardPresetFile (saved, {}).wasOk());
    ZUNOR_FUZZ_EXPECT (processor.openShepardPresetFile (saved).wasOk());
}

Input fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return bytesOf (block);
}
} // namespace

std::vector<Input> seedInputs()
{
    // Two seeds, one saved without metadata and one with a category and tags, so that mutation
    // starts from both forms of a valid file.
    auto& processor = opener().processor;
    const auto plain = opener().file ("Plain.zunor");
    ZUNOR_FUZZ_EXPECT (processor.saveShepardPresetFile (plain, {}).wasOk());

    juce::DynamicObject::Ptr metadata = new juce::DynamicObject();
    metadata->setProperty ("category", "Risers");
    metadata->setProperty ("tags", "bright, long");
    const auto tagged = opener().file ("Tagged.zunor");
    ZUNOR_FUZZ_EXPECT (processor.saveShepardPresetFile (tagged, juce::var (metadata.get())).wasOk());

    return { fileBytes (plain), fileBytes (tagged) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    zunor::fuzz::open (data, size);
    return 0;
}
