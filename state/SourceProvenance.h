#pragma once

#include <juce_core/juce_core.h>

namespace zunor
{
// The JSON value of a provenance text, or a void value when the text fails
// the structural pre-check or the strict reader. Never recurses, so any
// outside text is safe to give it.
juce::var parseProvenance (const juce::String& text);

// The name and provenance an audio file imported as a source is stored with.
// The name is the file's name unless the cleaned provenance carries a usable
// "name". A non-empty provenance gains "import_file_name" and
// "import_file_path" where it lacks them. An empty provenance stays empty.
// `name` and `provenance` change only on success.
juce::Result describeImportedFile (const juce::File& file,
                                   const juce::String& provenanceText,
                                   juce::String& name,
                                   juce::String& provenance);
} // namespace zunor
