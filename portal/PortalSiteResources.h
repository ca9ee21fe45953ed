#pragma once

#include "platform/EditorWebView.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

// The editor page's files, served from the ZIP of the staged site that is
// built into the program (<build>/portal-site/, made from portal/web/).
namespace zunor
{
// The largest page file served; exactly this size is still served.
constexpr std::int64_t maximumPortalResourceBytes = 8 * 1024 * 1024;

// The built-in archive's bytes.
juce::MemoryBlock portalSiteArchive();

// The archive entry a request path names: "index.html" for "/", else the path
// without its leading slashes and its query. Nothing for a name with "..", a
// backslash or a colon.
std::optional<juce::String> portalEntryName (const juce::String& path);

// The MIME type of an entry, by its extension in lower case.
juce::String portalMimeType (const juce::String& entryName);

// One request against an archive, opened afresh from memory; nothing for an
// unsafe name, a missing entry (names match case-sensitively) or one larger
// than the limit.
std::optional<WebResource> servePortalResource (const void* archive, std::size_t archiveSize, const juce::String& path);
} // namespace zunor
