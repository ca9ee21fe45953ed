#include "state/CurvePatternFile.h"

#include "platform/NoReplaceRename.h"
#include "platform/UnlinkedFileRead.h"
#include "settings/JsonText.h"
#include "state/CurvePattern.h"

#include <functional>
#include <vector>

namespace zunor
{
namespace
{
constexpr const char* notSaved = "Curve pattern could not be saved.";
constexpr const char* missingOrLarge = "Curve pattern is missing, linked or too large.";
constexpr const char* notAPattern = "This is not a supported Zunor curve pattern.";

enum class FileRead
{
    read,
    unavailable,
    notText
};

// The file's bytes as text. A link in the last step, a pipe or anything else
// but a regular file in its place is unavailable.
FileRead readPatternText (const juce::File& file, juce::String& text)
{
    const auto descriptor = platform::openUnlinked (file);
    const auto size = platform::regularFileSize (descriptor);

    if (size < 0 || size > largestCurvePatternBytes)
        return FileRead::unavailable;

    // One byte more than allowed, so that a file that grew after the size
    // check is still caught.
    std::vector<char> bytes (static_cast<std::size_t> (largestCurvePatternBytes) + 1);
    std::size_t total = 0;

    if (! platform::readUpTo (descriptor, bytes.data(), bytes.size(), total))
        return FileRead::unavailable;

    if (total > static_cast<std::size_t> (largestCurvePatternBytes))
        return FileRead::unavailable;

    return textOfUtf8Bytes (bytes.data(), total, text) ? FileRead::read : FileRead::notText;
}

// Writes the points' text to a hidden temporary file beside `file`, which
// `publish` then moves into place.
juce::Result writePatternFile (const juce::File& file, const CurvePoints& points,
                               const std::function<bool (const juce::TemporaryFile&)>& publish)
{
    const auto text = writeCurvePatternJson (points);

    // A pattern that could never be loaded again is not saved: cleaning
    // may add end points to a curve that already holds 1,024.
    CurvePoints reread;

    if (parseCurvePattern (text, reread).failed())
        return juce::Result::fail (notSaved);

    // Moving over a folder would first remove it, when empty.
    if (file == juce::File() || (file.isDirectory() && ! file.isSymbolicLink()))
        return juce::Result::fail (notSaved);

    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.writeText (text, false, false, "\r\n"))
            return juce::Result::fail (notSaved);

        out.flush();

        if (out.getStatus().failed())
            return juce::Result::fail (notSaved);
    }

    if (! publish (temporary))
        return juce::Result::fail (notSaved);

    return juce::Result::ok();
}
} // namespace

juce::Result saveCurvePatternFile (const juce::File& file, const CurvePoints& points)
{
    return writePatternFile (file, points, [] (const juce::TemporaryFile& temporary)
    {
        return temporary.overwriteTargetFileWithTemporary();
    });
}

juce::Result saveNewCurvePatternFile (const juce::File& file, const CurvePoints& points)
{
    return writePatternFile (file, points, [&file] (const juce::TemporaryFile& temporary)
    {
        return platform::renameWithoutReplacing (temporary.getFile(), file).wasOk();
    });
}

juce::Result loadCurvePatternFile (const juce::File& file, CurvePoints& points)
{
    juce::String text;

    switch (readPatternText (file, text))
    {
        case FileRead::read:        return parseCurvePattern (text, points);
        case FileRead::unavailable: return juce::Result::fail (missingOrLarge);
        case FileRead::notText:     return juce::Result::fail (notAPattern);
    }

    return juce::Result::fail (missingOrLarge);
}
} // namespace zunor
