/*
 * Checks how a request path from the page becomes a file out of a zip archive, and which addresses
 * the browser may open. The first two tests pack small archives in memory, so the naming rules and
 * the size limit do not depend on the real site. The third compares the built-in archive with the
 * staged directory in both directions, by content and by list of names. The last needs no archive
 * and tests the navigation rule on plain strings.
 */
#include "portal/PortalSiteResources.h"
#include "portal/ZunorPortalEditor.h"

#include <gtest/gtest.h>

namespace zunor
{
namespace
{
juce::MemoryBlock archiveOf (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries)
{
    juce::ZipFile::Builder builder;

    // The builder takes ownership of each stream and reads it when the archive is written. The
    // streams keep their own copy of the bytes, so they do not depend on the entries passed in.
    for (const auto& [name, bytes] : entries)
        builder.addEntry (new juce::MemoryInputStream (bytes, true), 9, name, juce::Time());

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// The terminating zero is left out, so a served body has exactly the length of the text.
juce::MemoryBlock textBlock (const char* text) { return { text, std::strlen (text) }; }

TEST (PortalSiteResources, RequestPathsNameEntriesByTheEditorsRules)
{
    const auto archive = archiveOf ({ { "index.html", textBlock ("<!doctype html>") },
                                      { "a.css", textBlock ("body{}") },
                                      { "assets/mark.PNG", textBlock ("png") },
                                      { "data.json", textBlock ("{}") },
                                      { "README", textBlock ("text") } });

    // Leading slashes are dropped and the query is cut at the first question mark, so
    // "//a.css?v=3" names a.css. A bare "/" stands for index.html, but "/?v=1" does not, since its
    // name is empty only after the cut. Entry names match by case while the extension does not:
    // mark.PNG is still image/png.
    const struct
    {
        const char* path;
        const char* mime; // nullptr: nothing served
        const char* body;
    } cases[] = {
        { "/", "text/html", "<!doctype html>" },
        { "//a.css?v=3", "text/css", "body{}" },
        { "/a.css?v=3?again", "text/css", "body{}" },
        { "/assets/mark.PNG", "image/png", "png" },
        { "/data.json", "application/json", "{}" },
        { "/README", "application/octet-stream", "text" },
        { "/Index.html", nullptr, nullptr },         // names match case-sensitively
        { "/../index.html", nullptr, nullptr },
        { "/a..css", nullptr, nullptr },
        { "/assets\\mark.PNG", nullptr, nullptr },
        { "/c:index.html", nullptr, nullptr },
        { "/missing.js", nullptr, nullptr },
        { "/?v=1", nullptr, nullptr },               // an empty name is no entry
    };

    for (const auto& c : cases)
    {
        const auto resource = servePortalResource (archive.getData(), archive.getSize(), c.path);

        if (c.mime == nullptr)
        {
            EXPECT_FALSE (resource.has_value()) << c.path;
            continue;
        }

        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (resource->mimeType, c.mime) << c.path;
        // The data is raw bytes without a terminating zero, so the string is built from pointer
        // and size.
        EXPECT_EQ (std::string (reinterpret_cast<const char*> (resource->data.data()), resource->data.size()), c.body) << c.path;
    }

    // A name without a dot has no extension, so plain "js" gets the fallback type just as the
    // unlisted woff2 does.
    const struct
    {
        const char* name;
        const char* mime;
    } types[] = { { "a.HTML", "text/html" }, { "m.js", "text/javascript" }, { "i.svg", "image/svg+xml" },
                  { "f.ttf", "font/ttf" }, { "x.woff2", "application/octet-stream" }, { "js", "application/octet-stream" } };

    for (const auto& t : types)
        EXPECT_EQ (portalMimeType (t.name), t.mime) << t.name;
}

TEST (PortalSiteResources, EntriesUpToEightMebibytesAreServed)
{
    // The limit counts unpacked bytes and includes the limit itself. Both blocks are all zeros and
    // shrink to a small fraction in the archive, so a check of the packed size would let the
    // larger one through.
    juce::MemoryBlock atLimit (static_cast<size_t> (maximumPortalResourceBytes), true);
    juce::MemoryBlock overLimit (static_cast<size_t> (maximumPortalResourceBytes) + 1, true);
    const auto archive = archiveOf ({ { "at.bin", atLimit }, { "over.bin", overLimit } });

    const auto served = servePortalResource (archive.getData(), archive.getSize(), "/at.bin");
    ASSERT_TRUE (served.has_value());
    EXPECT_EQ (served->data.size(), static_cast<size_t> (maximumPortalResourceBytes));
    EXPECT_FALSE (servePortalResource (archive.getData(), archive.getSize(), "/over.bin").has_value());
}

TEST (PortalSiteResources, TheBuiltArchiveHoldsExactlyTheStagedSite)
{
    const juce::File staged (ZUNORIUM_PORTAL_SITE_DIR);
    ASSERT_TRUE (staged.isDirectory());
    const auto archive = portalSiteArchive();
    // The stream reads the archive's memory without copying it, and the zip reads through the
    // stream, so the archive must outlive both.
    juce::MemoryInputStream stream (archive, false);
    juce::ZipFile zip (stream);

    juce::StringArray inArchive;

    // Folder entries end in a slash and are skipped, because the directory walk below yields files
    // only.
    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (! zip.getEntry (i)->filename.endsWithChar ('/'))
            inArchive.add (zip.getEntry (i)->filename);

    juce::StringArray onDisk;

    for (const auto& entry : juce::RangedDirectoryIterator (staged, true, "*", juce::File::findFiles))
    {
        const auto name = entry.getFile().getRelativePathFrom (staged);
        onDisk.add (name);

        juce::MemoryBlock expected;
        entry.getFile().loadFileAsData (expected);
        // Going through the server rather than the zip means that a staged file also fails here if
        // its name or size breaks the serving rules.
        const auto served = servePortalResource (archive.getData(), archive.getSize(), "/" + name);
        ASSERT_TRUE (served.has_value()) << name;
        EXPECT_TRUE (served->data.size() == expected.getSize()
                     && std::memcmp (served->data.data(), expected.getData(), expected.getSize()) == 0) << name;
    }

    // Zip order and directory order need not agree, so both lists are sorted before they are
    // compared. The comparison catches files left in the archive that are no longer staged.
    inArchive.sort (false);
    onDisk.sort (false);
    EXPECT_EQ (inArchive, onDisk);
    // Two empty lists would be equal, so one known page must be present.
    EXPECT_TRUE (onDisk.contains ("index.html"));
}

TEST (PortalSiteResources, TheBrowserShowsOnlyTheEditorsOwnPages)
{
    // "about:blank" must match exactly, while the page's own address is a prefix that includes its
    // final slash. Without that slash "juce.backend.evil" would pass too.
    const struct
    {
        const char* url;
        bool allowed;
    } cases[] = {
        { "about:blank", true },
        { "juce://juce.backend/", true },
        { "juce://juce.backend/x", true },
        { "juce://juce.backend.evil/", false },
        { "juce://juce.backend", false },
        { "about:blank#x", false },
        { "https://example.invalid/", false },
        { "JUCE://juce.backend/", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ZunorPortalEditor::isAllowedNavigation (c.url), c.allowed) << c.url;
}
} // namespace
} // namespace zunor
