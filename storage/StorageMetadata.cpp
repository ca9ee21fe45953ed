/*
 * Turns small JSON files into objects and back for the rest of the storage code. Reading goes from
 * a bounded block of bytes to checked UTF-8 text to a parsed object. Writing fills a temporary
 * file first and swaps it in once the flush has succeeded.
 */
#include "storage/StorageMetadata.h"

#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "settings/JsonWriter.h"
#include "storage/FactoryRecipeFiles.h"

namespace zunor
{
namespace
{
const char* const missingOrOversized = "Storage metadata is missing, oversized or is not a regular file.";
const char* const damaged = "Storage metadata is damaged; choose the location again.";
const char* const notSaved = "Could not save storage preferences; previous location retained.";
} // namespace

juce::Result readJsonFile (const juce::File& file, juce::var& out, juce::int64 byteLimit)
{
    juce::MemoryBlock bytes;

    if (readUnlinkedFile (file, 1, byteLimit, bytes) != FactoryFileRead::ok)
        return juce::Result::fail (missingOrOversized);

    juce::String text;
    juce::var parsed;

    // Each test uses what the one before it produced, so their order is fixed. A well-formed
    // document that is not an object, such as [1], is refused as damaged too.
    if (! textOfUtf8Bytes (static_cast<const char*> (bytes.getData()), bytes.getSize(), text)
        || ! isWellFormedJsonText (text) || readJsonText (text, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return juce::Result::fail (damaged);

    out = std::move (parsed);
    return juce::Result::ok();
}

juce::Result writeJsonFileAtomically (const juce::File& file, const juce::var& value)
{
    if (file.isSymbolicLink())
        return juce::Result::fail ("Storage metadata must be a regular file.");

    if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
        return made;

    const auto text = writeJsonLine (value);
    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        // The inner scope closes this stream before the replacement below; on Windows an open
        // handle can block the rename.
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.writeText (text, false, false, nullptr))
            return juce::Result::fail (notSaved);

        out.flush();

        if (out.getStatus().failed())
            return juce::Result::fail (notSaved);
    }

    return temporary.overwriteTargetFileWithTemporary() ? juce::Result::ok() : juce::Result::fail (notSaved);
}

bool isJsonInteger (const juce::var& value, juce::int64 expected)
{
    // The type test is needed because a var converts when cast: the text "1" or the double 1.5
    // would otherwise equal 1.
    return (value.isInt() || value.isInt64()) && static_cast<juce::int64> (value) == expected;
}
} // namespace zunor
