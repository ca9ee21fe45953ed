/*
 * Reads just enough of a preset file to list it. checkPresetFileHeader compares the first bytes
 * and returns a message, or an empty string when they match. readMetadata builds a reduced value
 * tree with readPresetSummaryTree, which keeps a fixed set of properties, and takes the name,
 * category, tags, length and the pulse and AI flags from it. An entry that already has an error is
 * left alone, and a tree that breaks a structural limit is dropped whole, leaving the entry's
 * fields as they were.
 */
#include "storage/PresetFileMetadata.h"

#include "platform/UnlinkedFileRead.h"
#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "settings/TreeNumbers.h"
#include "storage/LibraryFiles.h"
#include "storage/PresetStreamReading.h"

#include <array>
#include <cstring>

namespace zunor
{
namespace
{
constexpr int deepestSummaryLevel = 16;
constexpr int longestSummaryName = 127;
constexpr juce::int64 mostSummaryProperties = 256;
constexpr juce::int64 mostSummaryChildren = 2048;
// Unlike the limits above, this one does not fail the tree: a larger value is skipped and its
// property stays unset.
constexpr juce::int64 largestSummaryValue = 32768;
// Shared by the whole tree: 16,384 nodes are read, and one more makes the tree invalid.
constexpr int summaryNodeBudget = 16384;
constexpr int longestDisplayName = 100;
constexpr int longestCategory = 64;
constexpr int longestTagsText = 2304;

const char* const linkedFile = "Linked files are not indexed; copy the preset into this folder.";
const char* const emptyFile = "This preset is empty or has not finished saving.";
const char* const oversizedFile = "This preset exceeds the 160 MB limit.";
const char* const unreadableFile = "This preset cannot be read.";
const char* const notAPreset = "This file is not a Zunorium preset.";
const char* const noVedazarScene = "This preset has no Vedazar scene.";

// The array's size is 16, 15 letters and the zero. Comparing the zero as well keeps out a longer
// type name that merely begins this way.
constexpr char presetMagic[] = "ZUNORIUM_PRESET"; // and its zero byte

using namespace std::string_view_literals;

// Whatever the functions below ask of a node must be listed here; a name left out is never stored,
// and its reader silently falls back to the default. The entries have to be literals, since
// summaryPropertyNamed passes on data() as a zero-terminated string.
const std::array<std::string_view, 13> summaryProperties { "captureSeconds"sv, "provenance"sv, "duration"sv, "enabled"sv,
                                                           "mute"sv, "solo"sv, "cloudFormat"sv, "presetName"sv,
                                                           "libraryCategory"sv, "libraryTags"sv, "id"sv, "amount"sv,
                                                           "provenanceJson"sv };

enum Marker : std::uint8_t
{
    intMarker = 1,
    trueMarker = 2,
    falseMarker = 3,
    doubleMarker = 4,
    textMarker = 5,
    int64Marker = 6
};

// The kept name, or null: most names are compared as bytes and never made
// into text.
const char* summaryPropertyNamed (const StreamName& name)
{
    for (const auto kept : summaryProperties)
        if (name.is (kept))
            return kept.data();

    return nullptr;
}

// A kept value from its bytes after the marker. Numbers are little-endian and
// missing bytes read as zero; text must be UTF-8 up to its zero, or the value
// is not kept.
bool decodeSummaryValue (std::uint8_t marker, const char* payload, std::size_t size, juce::var& value)
{
    // Zero-filled so that a short payload has defined upper bytes: an int stored as just 05 01
    // reads as 5 + 256 = 261.
    char number[8] {};
    std::memcpy (number, payload, juce::jmin (size, sizeof (number)));

    switch (marker)
    {
        case intMarker:    value = static_cast<int> (juce::ByteOrder::littleEndianInt (number)); return true;
        case int64Marker:  value = static_cast<juce::int64> (juce::ByteOrder::littleEndianInt64 (number)); return true;
        case trueMarker:   value = true; return true;
        case falseMarker:  value = false; return true;
        case doubleMarker:
        {
            const auto bits = juce::ByteOrder::littleEndianInt64 (number);
            double read;
            std::memcpy (&read, &bits, sizeof (read));
            value = read;
            return true;
        }
        case textMarker:
        {
            const auto* end = static_cast<const char*> (std::memchr (payload, 0, size));
            // Bytes behind the first zero are ignored; without a zero the whole payload is the
            // text.
            const auto length = end != nullptr ? static_cast<std::size_t> (end - payload) : size;
            juce::String text;

            if (! textOfUtf8Bytes (payload, length, text))
                return false;

            value = text;
            return true;
        }
        default: return false;
    }
}

// The value of a summary property, its byte count `size` already read: the
// marker, then the payload. Kinds other than numbers, flags and text are left.
void keepSummaryValue (juce::InputStream& stream, juce::int64 size, const juce::Identifier& name, juce::ValueTree& node)
{
    if (size < 1)
        return;

    const auto marker = static_cast<std::uint8_t> (stream.readByte());

    if (marker < intMarker || marker > int64Marker)
        return;

    // Relies on the caller having capped size, both for this allocation and for the cast to int. A
    // flag has size 1 and no payload, yet the block still asks for one byte.
    juce::HeapBlock<char> payload (static_cast<size_t> (size));
    const auto wanted = static_cast<int> (size - 1);
    const auto got = stream.read (payload.get(), wanted);

    juce::var value;

    // A short read or an undecodable value leaves the property unset and does not fail the tree,
    // as the caller seeks to the next property anyway.
    if (got == wanted && decodeSummaryValue (marker, payload.get(), static_cast<std::size_t> (got), value))
        node.setProperty (name, value, nullptr);
}

// Numbers and flags as the metadata reads them; a text never counts, so no
// text is ever converted to a number.
double numberOf (const juce::var& value, double missing)
{
    return isTreeNumber (value) ? static_cast<double> (value) : missing;
}

bool flagOf (const juce::var& value, bool missing)
{
    return isTreeNumber (value) ? static_cast<bool> (value) : missing;
}

juce::StringArray splitTags (const juce::String& text)
{
    juce::StringArray tags;

    // Without this, an empty text would give one empty tag instead of none.
    if (text.isEmpty())
        return tags;

    for (int start = 0;;)
    {
        const auto lineFeed = text.indexOfChar (start, '\n');

        if (lineFeed < 0)
        {
            // The rest after the last line feed is always added: "a\nb" gives "a" and "b", while
            // "a\nb\n" gives a third, empty tag.
            tags.add (text.substring (start));
            return tags;
        }

        tags.add (text.substring (start, lineFeed));
        start = lineFeed + 1;
    }
}

bool namesGeneratingModel (const juce::String& provenance)
{
    if (provenance.isEmpty() || ! isWellFormedJsonText (provenance))
        return false;

    juce::var parsed;

    if (readJsonText (provenance, parsed).failed())
        return false;

    // Both must be present as text. A missing member is void and so no string, which makes
    // provenance with only a model count as not generated.
    return parsed.getProperty ("model", {}).isString() && parsed.getProperty ("prompt", {}).isString();
}

bool isOn (const juce::ValueTree& node, const char* name, bool missing)
{
    return flagOf (node.getProperty (name), missing);
}

bool hasPositiveAmount (const juce::ValueTree& node)
{
    return numberOf (node.getProperty ("amount"), 0.0) > 0.0;
}

// A pulse is an EFFECT whose id is "pulse" or, in a scene only, a PULSE child. Either needs an
// amount above zero, and a missing amount counts as zero.
bool carriesPulse (const juce::ValueTree& layer, bool isShepard)
{
    for (const auto& child : layer)
    {
        const auto isPulse = (child.hasType ("EFFECT") && child.getProperty ("id").toString() == "pulse")
                             || (isShepard && child.hasType ("PULSE"));

        if (isPulse && hasPositiveAmount (child))
            return true;
    }

    return false;
}
} // namespace

juce::String checkPresetFileHeader (const juce::File& file)
{
    // Has to come first, since getSize follows a link and would measure its target.
    if (file.isSymbolicLink())
        return linkedFile;

    const auto size = file.getSize();

    // getSize also gives 0 for a file that does not exist, so that case gets the same message.
    if (size <= 0)
        return emptyFile;

    if (size > largestPresetFileBytes)
        return oversizedFile;

    const auto descriptor = platform::openUnlinked (file);

    // Asks the opened descriptor and not the path, which may have come to name something else
    // since the tests above.
    if (! descriptor.isOpen() || platform::regularFileSize (descriptor) < 0)
        return unreadableFile;

    char start[sizeof (presetMagic)] {};
    std::size_t total = 0;

    if (! platform::readUpTo (descriptor, start, sizeof (start), total))
        return unreadableFile;

    // A file shorter than the 16 bytes ends here as not a preset, and not as unreadable.
    if (total != sizeof (presetMagic) || std::memcmp (start, presetMagic, sizeof (presetMagic)) != 0)
        return notAPreset;

    return {};
}

// Reads one node in stored order: type name, property count, the properties, child count, then the
// children by recursion. An invalid tree stands for failure and is passed up through every level,
// so the caller gets the whole summary or nothing.
juce::ValueTree readPresetSummaryTree (juce::InputStream& stream, int depth, int& nodeBudget)
{
    if (depth > deepestSummaryLevel || --nodeBudget < 0)
        return {};

    StreamName type;

    if (! readStreamName (stream, longestSummaryName, type))
        return {};

    juce::ValueTree node (type.toString());
    juce::int64 properties = 0;

    if (! readCompressedStreamInt (stream, properties) || properties < 0 || properties > mostSummaryProperties)
        return {};

    for (juce::int64 i = 0; i < properties; ++i)
    {
        StreamName name;
        juce::int64 size = 0;

        if (! readStreamName (stream, longestSummaryName, name) || ! readCompressedStreamInt (stream, size))
            return {};

        const auto valueStart = stream.getPosition();

        if (size < 0 || size > stream.getTotalLength() - valueStart)
            return {};

        if (const auto* kept = summaryPropertyNamed (name); kept != nullptr && size <= largestSummaryValue)
            keepSummaryValue (stream, size, kept, node);

        // Goes by the stored size, so the next name is found whether the value was kept, refused
        // or passed over.
        if (! stream.setPosition (valueStart + size))
            return {};
    }

    juce::int64 children = 0;

    if (! readCompressedStreamInt (stream, children) || children < 0 || children > mostSummaryChildren)
        return {};

    for (juce::int64 i = 0; i < children; ++i)
    {
        auto child = readPresetSummaryTree (stream, depth + 1, nodeBudget);

        if (! child.isValid())
            return {};

        node.appendChild (child, nullptr);
    }

    return node;
}

void PresetLibraryEntry::readMetadata (bool isShepard)
{
    if (error.isNotEmpty())
        return;

    PresetFileStream stream (file);

    if (! stream.openedOk())
        return;

    // A copy, because the reader counts it down through a reference as it goes.
    auto budget = summaryNodeBudget;
    const auto root = readPresetSummaryTree (stream, 0, budget);

    // An invalid tree has no type, so this covers a failed read as well as a foreign root.
    if (! root.hasType ("ZUNORIUM_PRESET"))
        return;

    // Read from the root even for a scene, while the values below come from the working node.
    const auto fromCloud = hasIntegerValueOne (root.getProperty ("cloudFormat", 0));
    const auto working = isShepard ? root.getChildWithName ("SHEPARD_SCENE") : root;

    if (! working.isValid())
    {
        error = noVedazarScene;
        return;
    }

    if (fromCloud)
    {
        // Trimmed before it is cut to 100 characters, so leading blanks do not use up the length.
        // A blank name keeps the one the entry already has.
        const auto ownName = working.getProperty ("presetName").toString().trim().substring (0, longestDisplayName);

        if (ownName.isNotEmpty())
            name = ownName;
    }

    category = working.getProperty ("libraryCategory").toString().substring (0, longestCategory);
    // The text is cut before it is split, so a very long list may end in a shortened tag.
    tags = splitTags (working.getProperty ("libraryTags").toString().substring (0, longestTagsText));

    // A missing or non-numeric length reads as 0.0, which lies outside the range, and seconds
    // keeps its earlier value.
    if (const auto length = numberOf (working.getProperty (isShepard ? "captureSeconds" : "duration"), 0.0);
        isInExactRange (length, 1.0, 120.0))
        seconds = length;

    // Needs a pass of its own: a soloed layer silences those before it as well, so no layer can be
    // judged until all have been seen. A disabled layer's solo does not count.
    bool anySoloed = false;

    for (const auto& layer : working)
        if (layer.hasType ("LAYER") && isOn (layer, "enabled", true) && isOn (layer, "solo", false))
            anySoloed = true;

    for (const auto& child : working)
    {
        if (child.hasType ("LAYER"))
        {
            // With layer A plain and layer B soloed, A is inactive and a pulse on it goes
            // unreported. pulsed and aiSource are only ever set to true here, so a repeated read
            // does not clear them.
            const auto active = isOn (child, "enabled", true) && ! isOn (child, "mute", false)
                                && (! anySoloed || isOn (child, "solo", false));

            if (active && carriesPulse (child, isShepard))
                pulsed = true;
        }
        else if (child.hasType ("SOURCE"))
        {
            // A scene keeps its provenance under another property name than a plain preset does.
            if (namesGeneratingModel (child.getProperty (isShepard ? "provenance" : "provenanceJson").toString()))
                aiSource = true;
        }
    }
}
} // namespace zunor
