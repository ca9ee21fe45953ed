/*
 * Runs the browser helper on a fixture site inside a desktop window and follows one page from load
 * to shutdown. The page's requests are answered by fixtureResource, and its messages come back
 * through the zunorCommand listener into commands, the first being a report of what the page was
 * able to do. The steps share one view and build on each other: report, echo, refused navigation,
 * throwing script, then closing. Waiting is done with pumpUntil, each wait with its own limit.
 */
#include "platform/EditorWebView.h"

#include "support/DisplayTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>

// The real browser helper showing a fixture site under the editor page's
// content security policy, embedded in a window of ours.
namespace
{
using zunor::test::pumpUntil;

// Records what the view asks and reports, and admits only addresses under the resource provider's
// root.
class FixtureView final : public EditorWebView
{
public:
    using EditorWebView::EditorWebView;

    bool pageAboutToLoad (const juce::String& url) override
    {
        // Noted before the decision, so that refused addresses can be waited for too.
        navigations.add (url);
        return url.startsWith (getResourceProviderRoot());
    }

    void pageFinishedLoading (const juce::String& url) override { loaded.add (url); }

    juce::StringArray navigations, loaded;
};

// Maps a request path to a fixture file: "/" gives index.html and "/styles.css?v=13" gives
// styles.css. The font comes from a path of its own. A missing file, or a name containing "..",
// gives no resource.
std::optional<WebResource> fixtureResource (const juce::String& path, juce::StringArray& requests)
{
    // Logged with its query, which the test later compares as well.
    requests.add (path);
    const juce::File site (ZUNORIUM_FIXTURE_SITE);
    auto name = path == "/" ? juce::String ("index.html") : path.substring (1).upToFirstOccurrenceOf ("?", false, false);
    const auto file = name == "fixture.ttf" ? juce::File (ZUNORIUM_FIXTURE_FONT) : site.getChildFile (name);

    if (name.contains ("..") || ! file.existsAsFile())
        return std::nullopt;

    static const std::map<juce::String, juce::String> types { { "html", "text/html" }, { "css", "text/css" },
                                                              { "js", "text/javascript" }, { "svg", "image/svg+xml" },
                                                              { "ttf", "font/ttf" } };
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    WebResource resource;
    // at() throws for an extension that is not in the table, so a new kind of fixture file needs
    // an entry there.
    resource.mimeType = types.at (file.getFileExtension().substring (1));
    resource.data.resize (bytes.getSize());
    std::memcpy (resource.data.data(), bytes.getData(), bytes.getSize());
    return resource;
}

TEST (EditorWebViewHelper, ShowsThePageUnderItsPolicyAndCarriesEventsBothWays)
{
    // Declared first so that it is destroyed last, after the window and the view.
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray requests;
    std::vector<juce::var> commands;

    EditorWebView::Options options;
    options.helper = juce::File (ZUNORIUM_EDITOR_WEBVIEW_HELPER);
    // requests and commands are captured by reference, so they are declared ahead of the view that
    // calls back into them.
    options.resourceProvider = [&requests] (const juce::String& path) { return fixtureResource (path, requests); };
    options.eventListeners.emplace_back ("zunorCommand", [&commands] (const juce::var& payload) { commands.push_back (payload); });

    juce::Component window;
    window.setSize (640, 480);
    // Gives the component a native window for the page to be embedded in.
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);

    // Held by pointer so that the view can be closed at the end while its window still stands.
    auto owned = std::make_unique<FixtureView> (options);
    auto& view = *owned;
    window.addAndMakeVisible (view);
    view.setBounds (window.getLocalBounds());
    bool ended = false;
    view.onHelperEnded = [&ended] (bool, const juce::String&) { ended = true; };
    view.goToURL (EditorWebView::getResourceProviderRoot());

    const auto reportArrived = [&commands] { return ! commands.empty(); };
    ASSERT_TRUE (pumpUntil (reportArrived, 30000)) << "no report from the page";
    // Copied, as later commands may make the vector move its elements.
    const auto report = commands.front();
    EXPECT_EQ (report["command"].toString(), "fixture.report");
    EXPECT_TRUE (static_cast<bool> (report["bridge"]));
    EXPECT_EQ (report["origin"].toString(), "juce://juce.backend");

    // What the policy lets through ...
    EXPECT_TRUE (static_cast<bool> (report["css"]));
    EXPECT_TRUE (static_cast<bool> (report["svg"]));
    EXPECT_TRUE (static_cast<bool> (report["font"]));
    EXPECT_TRUE (static_cast<bool> (report["module"]));
    // ... and what it stops.
    EXPECT_FALSE (static_cast<bool> (report["inlineScript"]));
    EXPECT_FALSE (static_cast<bool> (report["eval"]));
    EXPECT_FALSE (static_cast<bool> (report["fetch"]));
    EXPECT_FALSE (static_cast<bool> (report["windowOpen"]));
    // The sound field draws with WebGL: under software GL it needs a context.
    EXPECT_TRUE (static_cast<bool> (report["webgl"]));
    // The characters a script literal or a script tag would trip over must come back from the page
    // unchanged.
    EXPECT_EQ (report["text"].toString(), juce::CharPointer_UTF8 ("quote \" backslash \\ separator \xe2\x80\xa8 </script> \xc3\xa9"));

    EXPECT_TRUE (requests.contains ("/styles.css?v=13"));
    EXPECT_TRUE (requests.contains ("/fixture.ttf"));
    EXPECT_TRUE (requests.contains ("/module.js"));
    EXPECT_TRUE (pumpUntil ([&view] { return ! view.loaded.isEmpty(); }, 10000));

    // A picture of the embedded page, kept with the build: the green square
    // is the WebGL canvas, drawn under software GL.
    zunor::test::pumpFor (500);
    const auto screenshot = juce::File (ZUNORIUM_SCREENSHOT_FOLDER).getChildFile ("fixture-site.png");
    screenshot.getParentDirectory().createDirectory();
    juce::ChildProcess capture;
    // Takes the whole root window with ImageMagick's import, so that tool has to be installed for
    // the test to pass.
    EXPECT_TRUE (capture.start (juce::StringArray { "import", "-window", "root", screenshot.getFullPathName() }));
    capture.waitForProcessToFinish (20000);
    EXPECT_TRUE (screenshot.existsAsFile());

    // Native to page: the payload arrives as data, whatever it holds.
    auto echo = juce::var (new juce::DynamicObject());
    // Pasted into a script unquoted, this text would end the string and run a call of its own.
    echo.getDynamicObject()->setProperty ("text", juce::String (juce::CharPointer_UTF8 ("\");alert(1);(\" \xe2\x80\xa8 </script>")));
    view.emitEventIfBrowserIsVisible ("fixtureEcho", echo);
    // The report was the first command, so the echo is the second.
    ASSERT_TRUE (pumpUntil ([&commands] { return commands.size() >= 2; }, 10000));
    EXPECT_EQ (commands[1]["payload"]["text"].toString(), echo["text"].toString());

    // A foreign navigation is asked about, refused, and the page stays.
    std::optional<juce::String> result;
    bool answered = false;
    // The value of the script is its last expression, 'sent'. It answers the evaluation only; the
    // navigation is waited for separately.
    view.evaluateJavascript ("location.href = 'https://example.invalid/'; 'sent'", [&] (std::optional<juce::String> r) { result = r; answered = true; });
    ASSERT_TRUE (pumpUntil ([&answered] { return answered; }, 10000));
    EXPECT_EQ (result.value_or (juce::String()), "sent");
    ASSERT_TRUE (pumpUntil ([&view] { return view.navigations.contains ("https://example.invalid/"); }, 10000));

    // Must be cleared before each evaluation, or the wait would end at once with the previous
    // answer.
    answered = false;
    view.evaluateJavascript ("location.href", [&] (std::optional<juce::String> r) { result = r; answered = true; });
    ASSERT_TRUE (pumpUntil ([&answered] { return answered; }, 10000));
    EXPECT_EQ (result.value_or (juce::String()), "juce://juce.backend/");

    // A script that throws gives no value.
    answered = false;
    view.evaluateJavascript ("throw new Error('boom')", [&] (std::optional<juce::String> r) { result = r; answered = true; });
    ASSERT_TRUE (pumpUntil ([&answered] { return answered; }, 10000));
    // result held the page's address until now, so an empty one shows that the callback overwrote
    // it.
    EXPECT_FALSE (result.has_value());
    EXPECT_FALSE (ended);

    EXPECT_TRUE (view.navigations.contains ("https://example.invalid/")) << view.navigations.joinIntoString (" ");

    // Closing ends the helper and reaps it.
    const auto pid = view.getProcess()->processId();
    owned.reset();
    // Signal 0 only asks whether the process exists. An exited child that nobody has waited for
    // still does, so a failure here means it was reaped as well.
    EXPECT_NE (::kill (pid, 0), 0);
}
} // namespace
