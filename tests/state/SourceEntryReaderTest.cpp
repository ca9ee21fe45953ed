/*
 * Builds source entries as value trees, reads them with readSourceEntry and compares the resulting
 * slot with what the entry describes. Imported audio and designed textures must come back from
 * their stored bytes, while designed palettes must equal a fresh run of generateDesignedSource or
 * be taken from a held source. Refused entries must give an exact sentence and leave a previously
 * filled slot untouched. The helpers supply complete entries, which the tests then alter or strip
 * one property at a time.
 */
#include "state/SourceEntryReader.h"

#include "engine/generators/DesignedSources.h"
#include "settings/SettingsTestSupport.h"
#include "state/SourceImport.h"
#include "state/TestAudioFiles.h"
#include "storage/TextureContainer.h"
#include "storage/TexturePayload.h"

#include <gtest/gtest.h>

#include <functional>

namespace zunor
{
namespace
{
// Uses EXPECT_TRUE because the fatal ASSERT macros can only be used in functions that return void.
// After a failed encode the test is marked as failed but goes on with whatever the block holds.
juce::MemoryBlock embeddedWav (const juce::AudioBuffer<float>& audio, double rate = 44100.0)
{
    SourceAudio source;
    source.buffer = audio;
    source.sampleRate = rate;
    juce::MemoryBlock wav;
    EXPECT_TRUE (encodeSourceWav (source, wav).wasOk());
    return wav;
}

// A complete entry that reads without error, so a refusal case can be blamed on the edit made to
// it. The spaces inside the provenance text matter: they show whether the reader passes the text
// on or writes it anew.
juce::ValueTree importedEntry (const juce::MemoryBlock& wav)
{
    juce::ValueTree entry ("SOURCE");
    entry.setProperty ("id", 0, nullptr);
    entry.setProperty ("factory", importedAudioPalette, nullptr);
    entry.setProperty ("sourceRevision", 1, nullptr);
    entry.setProperty ("sourceSeed", static_cast<juce::int64> (7419), nullptr);
    entry.setProperty ("sourceName", "Field recording", nullptr);
    entry.setProperty ("provenanceJson", "{ \"name\" : \"Field recording\" }", nullptr);
    entry.setProperty ("sourceAudio", wav, nullptr);
    return entry;
}

// Carries no sourceAudio, because palette, seed and revision are enough to generate the sound
// again.
juce::ValueTree designedEntry (int palette)
{
    juce::ValueTree entry ("SOURCE");
    entry.setProperty ("factory", palette, nullptr);
    entry.setProperty ("sourceRevision", 2, nullptr);
    entry.setProperty ("sourceSeed", static_cast<juce::int64> (1234), nullptr);
    return entry;
}

// Compares samples exactly, without a tolerance, so it only suits audio that went through lossless
// storage or a repeatable generator. The sizes are asserted first to keep the loop inside both
// buffers. A failed ASSERT leaves this helper, not the test that called it.
void expectSameAudio (const juce::AudioBuffer<float>& read, const juce::AudioBuffer<float>& expected)
{
    ASSERT_EQ (read.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (read.getNumSamples(), expected.getNumSamples());

    for (int channel = 0; channel < read.getNumChannels(); ++channel)
        for (int i = 0; i < read.getNumSamples(); ++i)
            ASSERT_EQ (read.getSample (channel, i), expected.getSample (channel, i)) << channel << ", " << i;
}

// A slot that a refused entry must leave exactly as it is.
SourceSlot previousSlot()
{
    // Seed 99 and generation 3 differ from the 7419 and 1 of importedEntry, so a partly written
    // slot is noticed. fileBytes stays null for the same reason.
    SourceSlot slot;
    slot.audio = makeSharedSourceAudio (SourceAudio {});
    slot.palette = 1;
    slot.seed = 99u;
    slot.generation = 3;
    return slot;
}
} // namespace

TEST (SourceEntryReader, ImportedSourceReadsBackFromItsEmbeddedWav)
{
    const auto audio = testaudio::tone (2, 2000);
    const auto wav = embeddedWav (audio);
    SourceSlot slot;
    ASSERT_TRUE (readSourceEntry ({}, test::throughBinary (importedEntry (wav)), slot).wasOk());

    EXPECT_EQ (slot.palette, importedAudioPalette);
    EXPECT_EQ (slot.seed, 7419u);
    EXPECT_EQ (slot.generation, 1);
    ASSERT_NE (slot.fileBytes, nullptr);
    EXPECT_EQ (*slot.fileBytes, wav);
    ASSERT_NE (slot.audio, nullptr);
    EXPECT_EQ (slot.audio->sampleRate, 44100.0);
    EXPECT_EQ (slot.audio->sourceName, "Field recording");
    // The spaces around the colon and inside the braces are gone: the provenance is parsed and
    // written out again, not copied as text.
    EXPECT_EQ (slot.audio->provenanceJson, "{\"name\": \"Field recording\"}");
    expectSameAudio (slot.audio->buffer, audio);
}

TEST (SourceEntryReader, ImportedSourceNameDefaultsAndIsCut)
{
    auto entry = importedEntry (embeddedWav (testaudio::tone (1, 100)));
    entry.removeProperty ("sourceName", nullptr);
    // Missing provenance is accepted and leaves an empty string, whereas text that is not a JSON
    // object is refused.
    entry.removeProperty ("provenanceJson", nullptr);

    SourceSlot slot;
    ASSERT_TRUE (readSourceEntry ({}, entry, slot).wasOk());
    EXPECT_EQ (slot.audio->sourceName, "Imported source");
    EXPECT_TRUE (slot.audio->provenanceJson.isEmpty());

    // 300 repeats make 600 characters and the 256 expected below make 512, which is where the name
    // is cut. The slot already filled above is read into again, so a successful read must replace
    // the earlier name.
    entry.setProperty ("sourceName", juce::String::repeatedString ("ab", 300), nullptr);
    ASSERT_TRUE (readSourceEntry ({}, entry, slot).wasOk());
    EXPECT_EQ (slot.audio->sourceName, juce::String::repeatedString ("ab", 256));
}

TEST (SourceEntryReader, DesignedPaletteIsGeneratedAgain)
{
    SourceSlot slot;
    ASSERT_TRUE (readSourceEntry ({}, test::throughBinary (designedEntry (3)), slot).wasOk());
    EXPECT_EQ (slot.palette, 3);
    EXPECT_EQ (slot.seed, 1234u);
    EXPECT_EQ (slot.generation, 2);
    EXPECT_EQ (slot.fileBytes, nullptr);
    ASSERT_NE (slot.audio, nullptr);
    // The generator has to be deterministic for this to hold: the same palette, rate, seed and
    // revision must give identical samples. The reader generates at 48000 Hz.
    expectSameAudio (slot.audio->buffer, generateDesignedSource (3, 48000.0, 1234u, 2).buffer);
}

// A restore offers the sources the instance holds: one of the same palette,
// seed and generation is taken as it is; any other is generated again.
TEST (SourceEntryReader, DesignedPaletteIsTakenFromAHeldSourceOfTheSameDescription)
{
    // Holds exactly the audio that a new generation would give. Samples therefore cannot tell
    // whether the source was taken or generated, and the test has to compare pointers.
    SourceSlot own;
    own.audio = makeSharedSourceAudio (generateDesignedSource (3, 48000.0, 1234u, 2));
    own.palette = 3;
    own.seed = 1234u;
    own.generation = 2;

    struct Case
    {
        const char* name;
        std::function<void (SourceSlot&)> change;
        bool taken;
    };

    // Palette, seed and generation must all agree. A held slot with bytes of its own is passed
    // over even when all three do.
    const Case cases[] {
        { "same description", [] (SourceSlot&) {}, true },
        { "another palette", [] (SourceSlot& s) { s.palette = 4; }, false },
        { "another seed", [] (SourceSlot& s) { s.seed = 1235u; }, false },
        { "another generation", [] (SourceSlot& s) { s.generation = 3; }, false },
        { "stored with bytes of its own", [] (SourceSlot& s) { s.fileBytes = std::make_shared<const juce::MemoryBlock> (4); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HeldSources held;
        // The copy shares its audio pointer with own, and the change below touches only the copy.
        // If the held source is taken, slot.audio is thus the same object as own.audio.
        held.zunorSlots.push_back (own);
        c.change (held.zunorSlots.back());

        SourceSlot slot;
        ASSERT_TRUE (readSourceEntry ({}, test::throughBinary (designedEntry (3)), slot, &held).wasOk());
        EXPECT_EQ (slot.audio == own.audio, c.taken);
        EXPECT_EQ (slot.palette, 3);
        EXPECT_EQ (slot.seed, 1234u);
        EXPECT_EQ (slot.generation, 2);
        EXPECT_EQ (slot.fileBytes, nullptr);
        ASSERT_NE (slot.audio, nullptr);
        expectSameAudio (slot.audio->buffer, own.audio->buffer);
    }
}

TEST (SourceEntryReader, DesignedTextureOpensFromItsStoredBytes)
{
    const auto audio = testaudio::tone (2, 4800);
    juce::MemoryBlock sealed;
    // The id is sealed into the container, so the entry must name the same one in protectedAssetId
    // for the texture to open.
    ASSERT_TRUE (sealTextureContainer (encodeTexturePayload (audio), "glass-shimmer", sealed).wasOk());

    juce::ValueTree entry ("SOURCE");
    entry.setProperty ("factory", designedTexturePalette, nullptr);
    entry.setProperty ("sourceAudio", sealed, nullptr);
    entry.setProperty ("protectedAssetId", "glass-shimmer", nullptr);
    entry.setProperty ("sourceName", "Glass shimmer", nullptr);

    SourceSlot slot;
    ASSERT_TRUE (readSourceEntry ({}, test::throughBinary (entry), slot).wasOk());
    ASSERT_NE (slot.audio, nullptr);
    EXPECT_EQ (slot.palette, designedTexturePalette);
    EXPECT_EQ (slot.audio->protectedAssetId, "glass-shimmer");
    EXPECT_EQ (slot.audio->buffer.getNumSamples(), 4800);
    ASSERT_NE (slot.fileBytes, nullptr);
    // The slot keeps the sealed container as stored, not the decoded payload.
    EXPECT_EQ (*slot.fileBytes, sealed);

    // Sealed for another id: the texture's own integrity sentence.
    entry.setProperty ("protectedAssetId", "breath-veil", nullptr);
    // A new slot, so that the null check below proves the refused texture left no audio behind.
    SourceSlot other;
    EXPECT_EQ (readSourceEntry ({}, test::throughBinary (entry), other).getErrorMessage(),
               "Texture integrity check failed. Previous sound kept.");
    EXPECT_EQ (other.audio, nullptr);
}

TEST (SourceEntryReader, AbsentKeysTakeTheirDefaultsAndTheSoundsSeed)
{
    // The entry has no properties, and its type is not SOURCE, yet it reads as palette 0, revision
    // 1. Only the seed comes from the settings, which is why it is given a recognisable value
    // here.
    RenderSettings settings;
    settings.seed = 4242u;
    SourceSlot slot;
    ASSERT_TRUE (readSourceEntry (settings, juce::ValueTree ("ZUNORIUM_PRESET"), slot).wasOk());
    EXPECT_EQ (slot.palette, 0);
    EXPECT_EQ (slot.generation, 1);
    EXPECT_EQ (slot.seed, 4242u);
    ASSERT_NE (slot.audio, nullptr);
    expectSameAudio (slot.audio->buffer, generateDesignedSource (0, 48000.0, 4242u, 1).buffer);
}

TEST (SourceEntryReader, SeedIsTheUnsignedValueStoredZeroExtended)
{
    auto entry = designedEntry (5);
    // 0xfffffffe is 4294967294, beyond a signed 32-bit integer. Stored as a 64-bit value it stays
    // positive; going through int first would store -2 instead.
    entry.setProperty ("sourceSeed", static_cast<juce::int64> (0xfffffffeu), nullptr);
    SourceSlot slot;
    ASSERT_TRUE (readSourceEntry ({}, test::throughBinary (entry), slot).wasOk());
    EXPECT_EQ (slot.seed, 0xfffffffeu);
}

TEST (SourceEntryReader, RefusesWithItsSentenceAndKeepsTheSlot)
{
    using Edit = std::function<void (juce::ValueTree&)>;
    // The returned edit runs later, so it captures the value by copy. The key is captured as a
    // bare pointer and must outlive the edit, as a string literal does.
    const auto set = [] (const char* key, juce::var value) {
        return Edit ([key, value] (juce::ValueTree& entry) { entry.setProperty (key, value, nullptr); });
    };
    const auto remove = [] (const char* key) {
        return Edit ([key] (juce::ValueTree& entry) { entry.removeProperty (key, nullptr); });
    };

    // The explicit length of 16 takes the RIFF and WAVE tags with four bytes after each, without
    // the terminating zero. There is no format or data chunk to decode.
    juce::MemoryBlock damaged ("RIFF0000WAVEjunk", 16);
    juce::MemoryBlock truncatedWav = embeddedWav (testaudio::tone (1, 100));
    // 30 bytes is less than the 44 that even the smallest PCM WAV header takes, so the file ends
    // before any sample.
    truncatedWav.setSize (30);

    struct Case
    {
        const char* name;
        Edit edit;
        const char* message;
    };

    // Each edit is applied to a fresh imported entry. Fractions are refused, not rounded: 1.5 does
    // not become palette 1. 15 frames is one below the minimum of 16 and gets the same sentence as
    // a source that is too long.
    const Case cases[] {
        { "no sourceAudio", remove ("sourceAudio"), "An imported source is missing from this preset." },
        { "empty sourceAudio", set ("sourceAudio", juce::MemoryBlock()), "An imported source is missing from this preset." },
        { "sourceAudio as text", set ("sourceAudio", "RIFF"), "An imported source is missing from this preset." },
        { "not a WAV", set ("sourceAudio", damaged), "An embedded source is damaged." },
        { "cut-off WAV", set ("sourceAudio", truncatedWav), "An embedded source is damaged." },
        { "silent WAV", set ("sourceAudio", embeddedWav (testaudio::filled (1, 100, 0.0f))), "The source contains only silence." },
        { "15 frames", set ("sourceAudio", embeddedWav (testaudio::tone (1, 15))),
          "Choose a source of up to 30 seconds. Trim longer recordings before importing." },
        { "provenance not an object", set ("provenanceJson", "[1, 2]"), "Source provenance must be a valid JSON object." },
        { "palette 12", set ("factory", 12), "The preset refers to an unknown source." },
        { "palette -3", set ("factory", -3), "The preset refers to an unknown source." },
        { "palette 1.5", set ("factory", 1.5), "The preset refers to an unknown source." },
        { "revision 4 before an unknown palette", [] (juce::ValueTree& e) {
              // Two faults at once fix the order of the checks: the revision is judged before the
              // palette, so its sentence is the one returned.
              e.setProperty ("sourceRevision", 4, nullptr);
              e.setProperty ("factory", 12, nullptr);
          },
          "Unknown source revision." },
        { "revision 0", set ("sourceRevision", 0), "Unknown source revision." },
        { "revision 2.5", set ("sourceRevision", 2.5), "Unknown source revision." },
        { "texture without bytes", [] (juce::ValueTree& e) {
              // The same missing property gives another sentence than for an imported source, so
              // the palette has to be set as well.
              e.setProperty ("factory", designedTexturePalette, nullptr);
              e.removeProperty ("sourceAudio", nullptr);
          },
          "A protected texture is missing." },
        { "texture bytes that are no texture", set ("factory", designedTexturePalette), "Invalid protected texture." },
    };

    const auto wav = embeddedWav (testaudio::tone (2, 500));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto entry = importedEntry (wav);
        c.edit (entry);

        const auto previous = previousSlot();
        auto slot = previous;
        const auto result = readSourceEntry ({}, test::throughBinary (entry), slot);
        // A successful result has an empty message, so this comparison also fails when an entry is
        // wrongly accepted.
        EXPECT_EQ (result.getErrorMessage(), c.message);
        // Compares the pointer, so replacing the audio with an equal but new object would count as
        // a change too.
        EXPECT_EQ (slot.audio, previous.audio);
        EXPECT_EQ (slot.fileBytes, nullptr);
        EXPECT_EQ (slot.palette, previous.palette);
        EXPECT_EQ (slot.seed, previous.seed);
        EXPECT_EQ (slot.generation, previous.generation);
    }
}
} // namespace zunor
