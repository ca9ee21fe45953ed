/*
 * Works out the name and provenance text stored with an imported file. The text is cleaned,
 * parsed, stamped with the file's name and path, written back and cleaned again. Both results stay
 * in locals until the last step that can fail.
 */
#include "state/SourceProvenance.h"

#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "settings/JsonWriter.h"
#include "settings/SettingsSanitiser.h"

namespace zunor
{
namespace
{
constexpr int maximumNameLength = 128;

// A display name must fit on one line of the source list.
juce::String cleanedName (const juce::String& text)
{
    // Line breaks and tabs become spaces first, so trimming removes them at the ends: "Kick"
    // followed by a newline becomes "Kick". Trimming before the cut keeps leading blanks from
    // using up the 128 characters.
    return text.replaceCharacters ("\r\n\t", "   ").trim().substring (0, maximumNameLength);
}
} // namespace

juce::var parseProvenance (const juce::String& text)
{
    if (! isWellFormedJsonText (text))
        return {};

    juce::var parsed;

    if (readJsonText (text, parsed).failed())
        return {};

    return parsed;
}

juce::Result describeImportedFile (const juce::File& file,
                                   const juce::String& provenanceText,
                                   juce::String& name,
                                   juce::String& provenance)
{
    auto importName = file.getFileName();
    juce::String cleaned;

    if (auto result = parseSourceProvenance (provenanceText, cleaned); result.failed())
        return result;

    if (cleaned.isNotEmpty())
    {
        auto parsed = parseProvenance (cleaned);

        // A "name" that is not text, or is blank once cleaned, leaves the file's name in place.
        if (const auto given = parsed.getProperty ("name", {}); given.isString())
            if (const auto usable = cleanedName (given.toString()); usable.isNotEmpty())
                importName = usable;

        // Null when the value is not a JSON object, in which case nothing is stamped.
        if (auto* object = parsed.getDynamicObject())
        {
            // An entry already present is kept, so provenance carried over from an earlier import
            // still names the first file.
            if (! object->hasProperty ("import_file_name"))
                object->setProperty ("import_file_name", file.getFileName());

            if (! object->hasProperty ("import_file_path"))
                object->setProperty ("import_file_path", file.getFullPathName());
        }

        // Re-cleaning holds the stamped text to the same size limit.
        if (auto result = parseSourceProvenance (writeJsonLine (parsed), cleaned); result.failed())
            return result;
    }

    name = std::move (importName);
    provenance = std::move (cleaned);
    return juce::Result::ok();
}
} // namespace zunor
