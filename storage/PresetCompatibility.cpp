/*
 * Judges a preset by walking the nodes of its stored value tree and seeking past the values it has
 * no use for. checkPresetCompatibility turns down bad arguments and unsuitable files first, then
 * starts scanNode at depth 0, which fills in the schema, workspace and scene flag that decide the
 * verdict. Whatever fails on the way returns a verdict that is not loadable. The scan refers to
 * the stream without owning it and does not reset its counters, so the stream must outlive it and
 * each scan serves one walk.
 */
#include "storage/PresetCompatibility.h"

#include "settings/JsonText.h"
#include "storage/PresetFileMetadata.h"
#include "storage/PresetStreamReading.h"

#include <limits>

namespace zunor
{
namespace
{
// Bounds the recursion of scanNode: depth 32 is still read, depth 33 fails the scan.
constexpr int deepestLevel = 32;
constexpr juce::int64 mostNodes = 262144;
constexpr juce::int64 mostProperties = 256;
// Counts the marker and the closing zero too, so the text itself can have up to 126 bytes.
constexpr juce::int64 longestWorkspaceValue = 128;

// The byte that JUCE writes ahead of a stored var to tell its type. Only the types that the two
// root properties may have are listed.
enum Marker : std::uint8_t
{
    intMarker = 1,
    textMarker = 5,
    int64Marker = 6
};

juce::var makeObject()
{
    return juce::var (new juce::DynamicObject());
}
} // namespace

juce::var PresetCompatibility::toVar() const
{
    auto object = makeObject();
    auto* members = object.getDynamicObject();
    members->setProperty ("status", status);
    members->setProperty ("message", message);
    members->setProperty ("schema", schema);
    members->setProperty ("loadable", loadable);
    members->setProperty ("fullValidationRequired", fullValidationRequired);
    return object;
}

bool PresetHeaderScan::readCompressedInt (juce::int64& value)
{
    return readCompressedStreamInt (stream, value);
}

bool PresetHeaderScan::readName (juce::String& name)
{
    return readStreamName (stream, longestStreamName, name);
}

bool PresetHeaderScan::readRootSchema (juce::int64 size)
{
    // The size includes the marker: 1 + 4 bytes for an int, 1 + 8 for an int64. The marker read
    // next must agree with it.
    if (size != 5 && size != 9)
        return false;

    const auto marker = static_cast<std::uint8_t> (stream.readByte());
    juce::int64 number = 0;

    if (marker == intMarker && size == 5)
    {
        char bytes[4];

        if (stream.read (bytes, 4) != 4)
            return false;

        // The cast restores the sign, so four bytes of 0xFF read as -1 and fail the range test
        // below.
        number = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes));
    }
    else if (marker == int64Marker && size == 9)
    {
        char bytes[8];

        if (stream.read (bytes, 8) != 8)
            return false;

        number = static_cast<juce::int64> (juce::ByteOrder::littleEndianInt64 (bytes));
    }
    else
    {
        return false;
    }

    // Must come before the cast to int, which would cut a large int64 down to some other number.
    if (number < 1 || number > std::numeric_limits<int>::max())
        return false;

    schema = static_cast<int> (number);
    return true;
}

bool PresetHeaderScan::readRootWorkspace (juce::int64 size)
{
    if (size < 2 || size > longestWorkspaceValue || static_cast<std::uint8_t> (stream.readByte()) != textMarker)
        return false;

    char bytes[longestWorkspaceValue] {};
    // What is left after the marker. "shepard" is stored with size 9: the marker, 7 letters and a
    // zero, so count is 8, bytes[7] must be 0 and 7 bytes become the text.
    const auto count = static_cast<int> (size - 1);

    if (stream.read (bytes, count) != count || bytes[count - 1] != 0)
        return false;

    // Bytes that are no text cannot name a workspace; they are kept as none.
    workspace = {};
    textOfUtf8Bytes (bytes, static_cast<std::size_t> (count - 1), workspace);
    return true;
}

bool PresetHeaderScan::scanNode (int depth)
{
    // The node count runs over the whole walk, not per level, so wide and deep trees share one
    // budget.
    if (depth > deepestLevel || ++nodeCount > mostNodes)
        return false;

    juce::String type;

    if (! readName (type))
        return false;

    if (depth == 0 && type != "ZUNORIUM_PRESET")
        return false;

    // Only a direct child of the root counts as the scene; one nested deeper is walked but not
    // noted.
    if (depth == 1 && type == "SHEPARD_SCENE")
        sawShepardScene = true;

    juce::int64 properties = 0;

    if (! readCompressedInt (properties) || properties < 0 || properties > mostProperties)
        return false;

    for (juce::int64 i = 0; i < properties; ++i)
    {
        juce::String name;
        juce::int64 size = 0;

        if (! readName (name) || ! readCompressedInt (size))
            return false;

        const auto valueStart = stream.getPosition();

        // Compared with the bytes left instead of adding size to the position, as a huge size
        // could overflow the sum.
        if (size < 0 || size > totalLength - valueStart)
            return false;

        if (depth == 0 && name == "schema" && ! readRootSchema (size))
            return false;

        if (depth == 0 && name == "workspace" && ! readRootWorkspace (size))
            return false;

        // Seeks from the start of the value, so the next property is found whether the value was
        // read in part, in full or not at all.
        if (! stream.setPosition (valueStart + size))
            return false;
    }

    juce::int64 children = 0;

    // Tested against what remains of the node budget, so an absurd count fails at once and not
    // after a long loop.
    if (! readCompressedInt (children) || children < 0 || children > mostNodes - nodeCount)
        return false;

    for (juce::int64 i = 0; i < children; ++i)
        if (! scanNode (depth + 1))
            return false;

    return true;
}

PresetCompatibility checkPresetCompatibility (const juce::File& file, int workspace, int supportedSchema)
{
    // Starts as "invalid" and not loadable; the plain returns below rely on that, and only the
    // last branch sets loadable.
    PresetCompatibility verdict;

    if (workspace < -1 || workspace > 1 || supportedSchema <= 0)
    {
        verdict.message = "Invalid compatibility target.";
        return verdict;
    }

    if (! file.existsAsFile())
    {
        verdict.status = "missing";
        verdict.message = "Preset unavailable. Reconnect its drive.";
        return verdict;
    }

    const auto size = file.getSize();

    if (file.isSymbolicLink() || ! file.getFileName().endsWithIgnoreCase (".zunor") || size <= 0
        || size > largestPresetFileBytes)
        return verdict;

    PresetFileStream stream (file);

    if (! stream.openedOk())
    {
        verdict.message = "Preset could not be read.";
        return verdict;
    }

    PresetHeaderScan scan (stream, stream.getTotalLength());

    // The tree must end exactly at the end of the file, so bytes after it make the preset invalid.
    // A schema still at 0 means that the root had none.
    if (! scan.scanNode (0) || stream.getPosition() != scan.totalLength || scan.schema <= 0)
        return verdict;

    verdict.schema = scan.schema;

    // Schema comes before workspace, so a preset that is both too new and meant for the other
    // workspace is reported as newer. With workspace -1 both workspace tests are passed over:
    // schema 3 against a supported 4 then ends as "older" and loadable.
    if (scan.schema > supportedSchema)
    {
        verdict.status = "newer";
        verdict.message = "Requires a newer Zunorium version (schema " + juce::String (scan.schema) + ").";
    }
    else if (workspace == 1 && ! scan.sawShepardScene)
    {
        verdict.status = "wrongWorkspace";
        verdict.message = "This preset has no Vedazar scene.";
    }
    else if (workspace == 0 && scan.workspace == "shepard")
    {
        verdict.status = "wrongWorkspace";
        verdict.message = "Open this preset in the Vedazar workspace.";
    }
    else
    {
        verdict.loadable = true;
        verdict.status = scan.schema == supportedSchema ? "current" : "older";
        verdict.message = scan.schema == supportedSchema
                              ? "Current preset schema; native load validates the complete sound."
                              : "Older preset schema; native load upgrades in memory and preserves the original file.";
    }

    return verdict;
}
} // namespace zunor
