/*
 * Checks saving and loading of curve pattern files on real files, folders, links and a pipe inside
 * temporary folders. A save must leave either the whole new text or the folder as it was, which
 * the tests see by comparing contents and listing names. A load must accept only what it can read
 * in full; when it fails, the points passed in, preset to `untouched`, must come back unchanged.
 */
#include "state/CurvePatternFile.h"

#include "state/CurvePattern.h"
#include "state/CurvePatternBuiltIns.h"
#include "state/CurvePatternTestPoints.h"
#include "state/TestAudioFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zunor
{
namespace
{
using testcurves::samePoints;
using testcurves::untouched;
using testaudio::TemporaryFolder;

// Compared word for word. Failed saves share one text, while loads tell a file that is not read at
// all from one whose content is refused; a wrong number of points has a message of its own.
constexpr const char* notSaved = "Curve pattern could not be saved.";
constexpr const char* unavailable = "Curve pattern is missing, linked or too large.";
constexpr const char* notSupported = "This is not a supported Zunor curve pattern.";

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    // Hidden files too: that is what a temporary file beside the target is.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    // The iterator promises no order. This sort minds upper and lower case, so expected lists have
    // to be written in the same order.
    names.sort (false);
    return names;
}

// For an empty block the file must not exist yet, because create leaves an existing file's content
// alone.
bool writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // The framework deletes a file it is asked to fill with nothing.
    if (bytes.isEmpty())
        return file.create().wasOk();

    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

juce::MemoryBlock textBytes (const juce::String& text)
{
    // The byte count leaves out the terminating zero, so the block holds the text alone.
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// A valid pattern followed by blanks up to `size` bytes.
juce::MemoryBlock paddedPattern (int size)
{
    // A blank is one byte in UTF-8, so the result has exactly `size` bytes as long as `size` is
    // not below the pattern's own length.
    const auto text = writeCurvePatternJson (builtInCurvePattern (2));
    return textBytes (text + juce::String::repeatedString (" ", size - static_cast<int> (text.getNumBytesAsUTF8())));
}

TEST (CurvePatternFile, ASavedPatternIsItsTextAloneAndLoadsBack)
{
    TemporaryFolder folder;
    const auto file = folder.file ("Climb.zunorcurve");
    const auto points = builtInCurvePattern (4);

    ASSERT_TRUE (saveCurvePatternFile (file, points).wasOk());

    // UTF-8 without a byte order mark and without a line end.
    EXPECT_EQ (testaudio::bytesOf (file), textBytes (writeCurvePatternJson (points)));
    EXPECT_EQ (namesIn (file.getParentDirectory()), juce::StringArray ("Climb.zunorcurve"));

    CurvePoints loaded;
    ASSERT_TRUE (loadCurvePatternFile (file, loaded).wasOk());
    EXPECT_TRUE (samePoints (loaded, points));
}

TEST (CurvePatternFile, SavingReplacesAnExistingFileWhole)
{
    TemporaryFolder folder;
    const auto file = folder.file ("Bloom.zunorcurve");
    // 33,000 characters of old text: writing over them without shortening the file would leave a
    // remainder after the new pattern.
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("an older and much longer pattern ", 1000)));

    ASSERT_TRUE (saveCurvePatternFile (file, builtInCurvePattern (3)).wasOk());

    EXPECT_EQ (file.loadFileAsString(), writeCurvePatternJson (builtInCurvePattern (3)));
    EXPECT_EQ (namesIn (file.getParentDirectory()), juce::StringArray ("Bloom.zunorcurve"));
}

TEST (CurvePatternFile, AFailedSaveLeavesTheTargetAsItWasAndNoTemporaryFile)
{
    // Cleaning adds both end points to 1,024 inner ones: a pattern of 1,026
    // points that could never be loaded.
    CurvePoints crowded;

    // x runs from 1/1025 to 1024/1025, strictly between 0 and 1, so neither end point is there and
    // cleaning has to add both.
    for (int i = 1; i <= 1024; ++i)
        crowded.push_back ({ static_cast<float> (i) / 1025.0f, 0.5f, 0, 0.0f });

    struct Case
    {
        const char* what;
        juce::String target;
        CurvePoints points;
    };

    // The folder case matters because JUCE's deleteFile also removes an empty folder: a save that
    // cleared its target that way would destroy it.
    const Case cases[] = {
        { "a missing folder", "Missing/Pattern.zunorcurve", builtInCurvePattern (1) },
        { "an empty folder in its place", "Folder.zunorcurve", builtInCurvePattern (1) },
        { "a pattern too large to load", "Kept.zunorcurve", crowded },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        ASSERT_TRUE (folder.file ("Folder.zunorcurve").createDirectory());
        ASSERT_TRUE (folder.file ("Kept.zunorcurve").replaceWithText ("kept"));

        EXPECT_EQ (saveCurvePatternFile (folder.file (c.target), c.points).getErrorMessage(), notSaved) << c.what;

        EXPECT_TRUE (folder.file ("Folder.zunorcurve").isDirectory()) << c.what;
        EXPECT_EQ (folder.file ("Kept.zunorcurve").loadFileAsString(), "kept") << c.what;
        // The two names put there at the start must be the only ones, so this also shows that the
        // folder "Missing" was not created.
        EXPECT_EQ (namesIn (folder.file ("Kept.zunorcurve").getParentDirectory()),
                   juce::StringArray ("Folder.zunorcurve", "Kept.zunorcurve"))
            << c.what;
    }

    // A default File has no path; it must fail with the same message as the other cases.
    EXPECT_EQ (saveCurvePatternFile (juce::File(), builtInCurvePattern (0)).getErrorMessage(), notSaved);
}

TEST (CurvePatternFile, ANewOnlySaveNeverReplacesWhatIsThere)
{
    TemporaryFolder folder;
    ASSERT_TRUE (folder.file ("Kept.zunorcurve").replaceWithText ("kept"));
    ASSERT_TRUE (folder.file ("Folder.zunorcurve").createDirectory());
    // The link leads to a file that does not exist. A check that follows links, as File::exists
    // does, would find the name free, and writing through the link would create "Gone.zunorcurve",
    // which is ruled out below.
    ASSERT_TRUE (folder.file ("Gone.zunorcurve").createSymbolicLink (folder.file ("Link.zunorcurve"), false));

    for (const auto* name : { "Kept.zunorcurve", "Folder.zunorcurve", "Link.zunorcurve" })
        EXPECT_EQ (saveNewCurvePatternFile (folder.file (name), builtInCurvePattern (1)).getErrorMessage(), notSaved)
            << name;

    EXPECT_EQ (folder.file ("Kept.zunorcurve").loadFileAsString(), "kept");
    EXPECT_TRUE (folder.file ("Folder.zunorcurve").isDirectory());
    EXPECT_FALSE (folder.file ("Gone.zunorcurve").exists());

    ASSERT_TRUE (saveNewCurvePatternFile (folder.file ("New.zunorcurve"), builtInCurvePattern (1)).wasOk());
    CurvePoints loaded;
    ASSERT_TRUE (loadCurvePatternFile (folder.file ("New.zunorcurve"), loaded).wasOk());
    EXPECT_TRUE (samePoints (loaded, builtInCurvePattern (1)));
    EXPECT_EQ (namesIn (folder.file ("")),
               juce::StringArray ("Folder.zunorcurve", "Kept.zunorcurve", "Link.zunorcurve", "New.zunorcurve"));
}

TEST (CurvePatternFile, OnlyARegularFileOfAtMost256KiBIsRead)
{
    TemporaryFolder folder;
    const auto valid = folder.file ("Valid.zunorcurve");
    ASSERT_TRUE (saveCurvePatternFile (valid, builtInCurvePattern (2)).wasOk());

    const auto exactlyLargest = folder.file ("Largest.zunorcurve");
    // The limit is inclusive: this size loads, and one byte more is refused below. Blanks keep the
    // pattern valid, so size alone decides.
    ASSERT_TRUE (writeBytes (exactlyLargest, paddedPattern (largestCurvePatternBytes)));

    CurvePoints loaded;
    ASSERT_TRUE (loadCurvePatternFile (exactlyLargest, loaded).wasOk());
    EXPECT_TRUE (samePoints (loaded, builtInCurvePattern (2)));

    ASSERT_TRUE (writeBytes (folder.file ("OneByteMore.zunorcurve"), paddedPattern (largestCurvePatternBytes + 1)));
    ASSERT_TRUE (writeBytes (folder.file ("300KB.zunorcurve"), paddedPattern (300000)));
    ASSERT_TRUE (folder.file ("Folder.zunorcurve").createDirectory());
    // Its target loads when opened directly, so the refusal comes from the link and not from the
    // content.
    ASSERT_TRUE (valid.createSymbolicLink (folder.file ("Link.zunorcurve"), false));
    // Opening a pipe for reading would wait for a writer that never comes.
    ASSERT_EQ (::mkfifo (folder.file ("Pipe.zunorcurve").getFullPathName().toRawUTF8(), 0600), 0);

    for (const auto* name : { "Missing.zunorcurve", "OneByteMore.zunorcurve", "300KB.zunorcurve", "Folder.zunorcurve",
                              "Link.zunorcurve", "Pipe.zunorcurve" })
    {
        auto points = untouched;
        EXPECT_EQ (loadCurvePatternFile (folder.file (name), points).getErrorMessage(), unavailable) << name;
        EXPECT_TRUE (samePoints (points, untouched)) << name;
    }
}

TEST (CurvePatternFile, TheFileTextGoesThroughTheStrictReader)
{
    const auto valid = textBytes (writeCurvePatternJson (builtInCurvePattern (0)));

    juce::MemoryBlock withMark ("\xef\xbb\xbf", 3);
    withMark.append (valid.getData(), valid.getSize());

    // Only the part before the zero byte is a pattern.
    auto zeroThenJunk = valid;
    // The length is given because the literal begins with a zero byte: that byte, a blank and four
    // letters make 6. A reader that stopped at the zero would accept the file as a valid pattern.
    zeroThenJunk.append ("\0 junk", 6);

    juce::MemoryBlock notUtf8 = valid;
    // The byte 0xff occurs nowhere in valid UTF-8, so this one change spoils the text whichever
    // character stood there.
    notUtf8[20] = static_cast<char> (0xff);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        juce::String message;
    };

    const Case cases[] = {
        { "empty", {}, notSupported },
        { "version 2", textBytes ("{\"kind\": \"zunor-curve\", \"version\": 2, \"points\": []}"), notSupported },
        { "a byte order mark", withMark, notSupported },
        { "a zero byte", zeroThenJunk, notSupported },
        { "invalid UTF-8", notUtf8, notSupported },
        { "one point", textBytes ("{\"kind\": \"zunor-curve\", \"version\": 1, \"points\": [{\"x\": 0, \"y\": 0}]}"),
          testcurves::wrongCountMessage() },
    };

    for (const auto& c : cases)
    {
        // A new folder for each case, so the file does not exist yet, as writeBytes needs for the
        // empty one.
        TemporaryFolder folder;
        const auto file = folder.file ("Pattern.zunorcurve");
        ASSERT_TRUE (writeBytes (file, c.bytes)) << c.what;

        auto points = untouched;
        EXPECT_EQ (loadCurvePatternFile (file, points).getErrorMessage(), c.message) << c.what;
        EXPECT_TRUE (samePoints (points, untouched)) << c.what;
    }
}
} // namespace
} // namespace zunor
