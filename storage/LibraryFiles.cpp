/*
 * Reads and writes the small JSON files of a preset library and checks the names and keys stored
 * in them. Reading goes from bytes to text to a nesting check to parsing, and hands over a value
 * only after its schema is accepted. Writing goes through replaceFileWithData, which fills a
 * temporary file and then moves it over the target. The remaining functions are stateless checks
 * and conversions between JSON values and plain types.
 */
#include "storage/LibraryFiles.h"

#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "settings/JsonWriter.h"
#include "storage/ApplicationFolders.h"
#include "storage/FactoryRecipeFiles.h"

#include <unistd.h>

namespace zunor
{
namespace
{
constexpr int longestFactoryId = 80;
constexpr int longestPresetFileName = 180;
constexpr int longestLibraryName = 64;
constexpr int lockWaitMs = 1000;

const char* const missingOrOversized = "Library metadata is missing, oversized, or is not a regular file.";
const char* const nestedTooDeeply = "Library metadata is nested too deeply.";
const char* const damaged = "Library metadata is damaged or uses an unsupported version.";
const char* const linkedTarget = "The library metadata must be a regular file.";
const char* const factoryIdCharacters = "abcdefghijklmnopqrstuvwxyz0123456789-";

} // namespace

bool replaceFileWithData (const juce::File& file, const void* data, std::size_t size)
{
    // Removed by its destructor on every path that does not move it.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        // The inner block closes the stream before the temporary file is moved over the target.
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (data, size))
            return false;

        // Output is buffered, so a write error such as a full disk may show only after the flush.
        // Without the status test a cut-off file could replace the good one.
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

bool replaceFileWithText (const juce::File& file, const juce::String& text)
{
    return replaceFileWithData (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// The error text from acquire is dropped, so null does not tell a lock held elsewhere from one
// that could not be taken.
std::unique_ptr<platform::NamedLock> lockLibraryFolder (const char* prefix, const juce::File& folder)
{
    juce::String error;
    return platform::NamedLock::acquire (applicationDataFolder(), platform::lockNameFor (prefix, folder), lockWaitMs, error);
}

juce::Result readLibraryFile (const juce::File& file, juce::var& value)
{
    juce::MemoryBlock bytes;

    if (readUnlinkedFile (file, 1, largestLibraryFileBytes, bytes) != FactoryFileRead::ok)
        return juce::Result::fail (missingOrOversized);

    juce::String text;

    // Bytes that are no text cannot be JSON of any version.
    if (! textOfUtf8Bytes (static_cast<const char*> (bytes.getData()), bytes.getSize(), text))
        return juce::Result::fail (damaged);

    // Nesting is checked before parsing, so a document that is too deep never reaches readJsonText
    // and gets its own message.
    if (text.isNotEmpty() && ! isWellFormedJsonText (text))
        return juce::Result::fail (nestedTooDeeply);

    juce::var document;

    // Parsing goes into a local variable, which keeps the caller's value as it was on failure. A
    // missing "schema" yields a void value, which is not 1 and is refused.
    if (readJsonText (text, document).failed() || ! document.isObject()
        || ! hasIntegerValueOne (document.getProperty ("schema", {})))
        return juce::Result::fail (damaged);

    value = document;
    return juce::Result::ok();
}

juce::Result writeLibraryFile (const juce::File& file, const juce::var& value)
{
    if (file.isSymbolicLink())
        return juce::Result::fail (linkedTarget);

    const auto text = writeJsonLine (value);

    // A file past the read limit would be refused by every later read, which
    // would lose what it holds; the previous file stays instead. Names outside
    // ASCII grow sixfold as JSON escapes.
    if (static_cast<juce::int64> (text.getNumBytesAsUTF8()) > largestLibraryFileBytes || ! replaceFileWithText (file, text))
        return juce::Result::fail ("Could not save library metadata in " + file.getParentDirectory().getFullPathName());

    return juce::Result::ok();
}

bool hasIntegerValueOne (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto number = static_cast<double> (value);
        // 1.0 and 1.9 pass, 0.99 and 2.0 do not. NaN fails both comparisons.
        return number >= 1.0 && number < 2.0;
    }

    return (value.isInt() || value.isInt64()) && static_cast<juce::int64> (value) == 1;
}

// The length is counted in characters, not in UTF-8 bytes. The bare name ".zunor" is refused for
// its leading dot.
bool isValidPresetFileName (const juce::String& name)
{
    return name.length() <= longestPresetFileName && ! name.startsWithChar ('.') && name.endsWithIgnoreCase (".zunor")
           && ! name.containsAnyOf ("/\\");
}

bool isValidPresetKey (const juce::String& key)
{
    if (key.startsWith ("factory:"))
    {
        // 8 is the length of "factory:", as 5 below is that of "user:". Prefixes are
        // case-sensitive, so "User:a.zunor" is no key.
        const auto id = key.substring (8);
        return id.isNotEmpty() && id.length() <= longestFactoryId && id.containsOnly (factoryIdCharacters);
    }

    return key.startsWith ("user:") && isValidPresetFileName (key.substring (5));
}

bool hasNoControlCharacters (const juce::String& name)
{
    for (const auto character : name)
        if (character < 32 || character == 127)
            return false;

    return true;
}

// Checks a name as it stands and does not repair it: " Bass " is refused here, while
// trimmedLibraryName turns it into "Bass" and accepts it.
bool isValidLibraryName (const juce::String& name)
{
    return name.isNotEmpty() && name.length() <= longestLibraryName && name == name.trim() && hasNoControlCharacters (name);
}

// The output is overwritten even when the result is false, so use it only after true. Trimming
// comes first, so outer spaces do not count towards the 64 characters.
bool trimmedLibraryName (const juce::String& given, juce::String& name)
{
    name = given.trim();
    return name.isNotEmpty() && name.length() <= longestLibraryName && hasNoControlCharacters (name);
}

// Any other value under the member, such as text or an array, is replaced by the new object and
// lost. The record owns the returned object, so the reference must not be used once the member is
// replaced or the record is gone.
juce::DynamicObject& objectMember (juce::DynamicObject& record, const char* member)
{
    if (record.getProperty (member).getDynamicObject() == nullptr)
        record.setProperty (member, juce::var (new juce::DynamicObject()));

    return *record.getProperty (member).getDynamicObject();
}

juce::StringArray stringArrayFromVar (const juce::var& value)
{
    juce::StringArray names;

    // getArray gives null for anything but an array, which leaves the list empty. Elements that
    // are not text are converted, so the number 5 becomes "5".
    if (const auto* elements = value.getArray())
        for (const auto& element : *elements)
            names.add (element.toString());

    return names;
}

juce::var varFromStringArray (const juce::StringArray& names)
{
    juce::Array<juce::var> elements;

    for (const auto& name : names)
        elements.add (name);

    return elements;
}

bool isReadableFolder (const juce::File& folder)
{
    // Listing a directory needs read permission and reaching the files in it needs execute
    // permission, so both are asked for.
    return folder != juce::File() && folder.isDirectory()
           && ::access (folder.getFullPathName().toRawUTF8(), R_OK | X_OK) == 0;
}
} // namespace zunor
