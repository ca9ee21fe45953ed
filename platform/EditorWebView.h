#pragma once

#include "platform/EditorWebViewProcess.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct WebResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

// The editor's embedded browser on Linux: the page runs in our own helper
// program (WebKitGTK in a GtkPlug) and is shown here through XEmbed, so no
// GTK or WebKit code is ever loaded into the host. Shaped like the framework's
// later browser component: a resource provider behind one root address,
// named page events in, events and script evaluation out.
//
// Everything public is for the message thread.
class EditorWebView : public juce::Component
{
public:
    struct Options
    {
        // path: "/" or "/name?query", as the page asked for it.
        std::function<std::optional<WebResource> (const juce::String& path)> resourceProvider;
        std::vector<std::pair<juce::Identifier, std::function<void (const juce::var&)>>> eventListeners;

        // The helper program; empty means defaultHelperFile().
        juce::File helper;

        // A socket already connected to something that speaks the helper's
        // side of the channel; used instead of starting the helper.
        int connectedChannel = -1;
    };

    static juce::String getResourceProviderRoot(); // "juce://juce.backend/"

    // The helper shipped with the running module: in the bundle's Resources
    // folder next to the module's own folder, else beside the module.
    static juce::File defaultHelperFile();

    // Whether these options can show a page at all (the helper exists).
    static bool isAvailable (const Options& options, juce::String* whyNot);

    explicit EditorWebView (Options options);
    ~EditorWebView() override;

    void goToURL (const juce::String& url);

    // Nothing reaches a browser that is not on screen. A replaceable event
    // takes the place of its unsent predecessor.
    void emitEventIfBrowserIsVisible (const juce::Identifier& name, const juce::var& payload, bool replaceable = false);

    // The completion gets the script's value as text, or nothing when it
    // threw, gave no value, or the helper ended first.
    void evaluateJavascript (const juce::String& script, std::function<void (std::optional<juce::String>)> completion);

    // Asked for every navigation of the page; false refuses it.
    virtual bool pageAboutToLoad (const juce::String& url);
    virtual void pageFinishedLoading (const juce::String& url);

    // A click inside the page: the page's own window gets it, not ours.
    std::function<void()> onUserClick;

    // The helper ended (it exited, was killed or broke the channel). The
    // argument says whether it ever showed its window.
    std::function<void (bool hadWindow, const juce::String& reason)> onHelperEnded;

    bool hasHelperEnded() const noexcept { return ended; }
    EditorWebViewProcess* getProcess() const noexcept { return process.get(); }

    // With ZUNORIUM_EDITOR_TRACE naming a file, one line per event of the
    // channel and whatever the editor adds; nothing otherwise.
    void trace (const juce::String& line);
    bool isTracing() const noexcept { return traceFile != nullptr; }

    void resized() override;

private:
    void handleFrame (zunor::webview::Frame& frame);
    void handleEnd (const juce::String& reason);
    void send (const char* type, const juce::String& arg, std::string payload, bool replaceable = false);

    Options options;
    std::unique_ptr<EditorWebViewProcess> process;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    std::map<int, std::function<void (std::optional<juce::String>)>> pendingEvaluations;
    int nextEvaluation = 0;
    juce::String currentUrl;
    bool ended = false;

    std::unique_ptr<juce::FileOutputStream> traceFile;
    std::mutex traceLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorWebView)
};
