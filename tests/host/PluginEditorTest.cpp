/*
 * Follows one editor from opening to closing, using a trace file that the plug-in is told about
 * through an environment variable. The test pumps messages until a "page " line turns up, reads
 * the helper's process id from the "spawned " line, and uses that id to check that the helper runs
 * while the editor is open and is gone afterwards.
 */
#include "HostedBundle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

// The plug-in's editor in a host: its page loads through the helper shipped
// in the bundle, GTK and WebKit stay out of the host process, and closing
// the editor leaves no helper behind.
namespace
{
juce::String traceLine (const juce::File& trace, const juce::String& start)
{
    juce::StringArray lines;
    trace.readLines (lines);

    for (const auto& line : lines)
        if (line.startsWith (start))
            return line;

    return {};
}

bool mapsMention (const juce::StringArray& libraries)
{
    // This lists the files mapped into the host process, so a library pulled in indirectly shows
    // up as well. Names are matched as fragments, whatever version suffix follows.
    const auto maps = juce::File ("/proc/self/maps").loadFileAsString();

    for (const auto& library : libraries)
        if (maps.contains (library))
            return true;

    return false;
}

TEST (PluginEditor, ShowsThePageWithTheBundledHelperAndLeavesNothingBehind)
{
    const auto trace = juce::File::createTempFile ("editor-trace");
    // Set before the instance and its editor exist, so the path is there whenever they look for
    // it.
    setenv ("ZUNORIUM_EDITOR_TRACE", trace.getFullPathName().toRawUTF8(), 1);

    juce::String error;
    auto instance = zunor::test::hostedBundle().createInstance (error);
    ASSERT_NE (instance, nullptr) << error;

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);

    juce::String page;

    // At most 1200 rounds of 50 ms, about 60 s, ending as soon as the line appears.
    for (int i = 0; i < 1200 && page.isEmpty(); ++i)
    {
        zunor::test::pumpMessages (50);
        page = traceLine (trace, "page ");
    }

    unsetenv ("ZUNORIUM_EDITOR_TRACE");
    ASSERT_TRUE (page.isNotEmpty()) << trace.loadFileAsString();
    EXPECT_FALSE (page.contains (juce::CharPointer_UTF8 ("Connecting\xe2\x80\xa6"))) << page;
    EXPECT_TRUE (page.contains ("\"presetName\":\"")) << page;

    const auto spawned = traceLine (trace, "spawned ");
    EXPECT_TRUE (spawned.endsWith ("/Zunorium.vst3/Contents/Resources/editor-webview-helper")) << spawned;
    // From "spawned 4321 /path" this takes 4321. Without such a line it yields 0, which kill would
    // read as the caller's own process group, so the id must be positive before it is used.
    const auto pid = spawned.fromFirstOccurrenceOf ("spawned ", false, false).upToFirstOccurrenceOf (" ", false, false).getIntValue();
    ASSERT_GT (pid, 0);
    EXPECT_EQ (::kill (pid, 0), 0);

    EXPECT_FALSE (mapsMention ({ "libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk" }));

    // The editor refers to its processor, so it has to go first.
    editor.reset();
    instance.reset();
    // Signal 0 only tests for existence and still succeeds on an ended child nobody has waited
    // for; ESRCH therefore shows the helper was reaped too.
    EXPECT_NE (::kill (pid, 0), 0);
    EXPECT_EQ (errno, ESRCH);
    trace.deleteFile();
}
} // namespace
