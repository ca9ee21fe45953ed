/*
 * Answers page requests from a ZIP held in memory. servePortalResource has portalEntryName turn
 * the path into an entry name, looks that up, and labels the unpacked bytes through
 * portalMimeType. Each request opens its own stream and ZIP reader, so requests share nothing but
 * the archive's bytes.
 */
#include "portal/PortalSiteResources.h"

// The archive is linked in by PortalSiteArchive.cpp.
extern "C" const unsigned char zunorPortalSiteArchiveBegin[];
extern "C" const unsigned char zunorPortalSiteArchiveEnd[];

namespace zunor
{
juce::MemoryBlock portalSiteArchive()
{
    // The end label stands before the archive's trailing zero byte, so the difference is the exact
    // ZIP size.
    return { zunorPortalSiteArchiveBegin, static_cast<std::size_t> (zunorPortalSiteArchiveEnd - zunorPortalSiteArchiveBegin) };
}

std::optional<juce::String> portalEntryName (const juce::String& path)
{
    juce::String name = "index.html";

    if (path != "/")
    {
        name = path.trimCharactersAtStart ("/");

        if (const auto query = name.indexOfChar ('?'); query >= 0)
            name = name.substring (0, query);
    }

    // Tested after the query is cut, so only the name counts: "/js/app.js?t=1:2" passes as
    // "js/app.js".
    if (name.contains ("..") || name.containsChar ('\\') || name.containsChar (':'))
        return std::nullopt;

    return name;
}

juce::String portalMimeType (const juce::String& entryName)
{
    // The last dot counts and is kept, so "app.min.JS" gives ".js".
    const auto extension = entryName.fromLastOccurrenceOf (".", true, false).toLowerCase();

    if (! entryName.containsChar ('.'))
        return "application/octet-stream";

    if (extension == ".html") return "text/html";
    if (extension == ".js") return "text/javascript";
    if (extension == ".css") return "text/css";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".png") return "image/png";
    if (extension == ".ttf") return "font/ttf";
    if (extension == ".json") return "application/json";
    return "application/octet-stream";
}

std::optional<WebResource> servePortalResource (const void* archive, std::size_t archiveSize, const juce::String& path)
{
    const auto name = portalEntryName (path);

    if (! name.has_value())
        return std::nullopt;

    // The stream reads the caller's bytes in place, so they must stay valid during the call. The
    // ZIP reader refers to the stream, which is therefore declared first and destroyed last.
    juce::MemoryInputStream stream (archive, archiveSize, false);
    juce::ZipFile zip (stream);
    const juce::ZipFile::ZipEntry* entry = nullptr;

    for (int i = 0; i < zip.getNumEntries() && entry == nullptr; ++i)
        if (zip.getEntry (i)->filename == *name)
            entry = zip.getEntry (i);

    // Checked before the buffer is allocated; the limit also keeps the size within the int that
    // read takes.
    if (entry == nullptr || entry->uncompressedSize > maximumPortalResourceBytes)
        return std::nullopt;

    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (*entry));

    if (in == nullptr)
        return std::nullopt;

    WebResource resource;
    resource.data.resize (static_cast<std::size_t> (entry->uncompressedSize));

    // An empty entry is served without reading; a short read gives nothing rather than a partial
    // file.
    if (! resource.data.empty()
        && in->read (resource.data.data(), static_cast<int> (resource.data.size())) != static_cast<int> (resource.data.size()))
        return std::nullopt;

    resource.mimeType = portalMimeType (*name);
    return resource;
}
} // namespace zunor
