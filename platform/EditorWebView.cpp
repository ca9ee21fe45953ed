/*
 * Shows a web page that runs in a helper process and carries its traffic as typed frames over a
 * socket. Outgoing calls all pass through send(), while incoming frames arrive on the reader
 * thread, hop to the message thread by callAsync and are dispatched by type in handleFrame().
 * Requests, navigations and evaluations are paired with their replies by the frame's argument.
 * Once ended is set, by a failed start or by handleEnd(), nothing more is sent and new evaluations
 * complete at once with no value.
 */
#include "platform/EditorWebView.h"

#include "platform/X11ErrorGuard.h"
#include "settings/JsonReader.h"
#include "settings/JsonWriter.h"

#include <sys/wait.h>

namespace
{
const juce::String pageOrigin = "juce://juce.backend";

std::string toStdString (const juce::String& text) { return text.toStdString(); }

// The byte count is passed along, so the text needs no terminating zero.
juce::String fromUtf8 (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}
} // namespace

juce::String EditorWebView::getResourceProviderRoot() { return pageOrigin + "/"; }

juce::File EditorWebView::defaultHelperFile()
{
    // For a module at Contents/arch/plugin.so this looks for
    // Contents/Resources/editor-webview-helper first, then for
    // Contents/arch/editor-webview-helper.
    const auto module = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto inResources = module.getParentDirectory().getSiblingFile ("Resources").getChildFile ("editor-webview-helper");

    if (inResources.existsAsFile())
        return inResources;

    // Returned without a check that it exists; isAvailable() and spawn() make that check.
    return module.getSiblingFile ("editor-webview-helper");
}

// Picks the helper by the same rule as the constructor, so both judge the same file. whyNot may be
// null and is written only when the answer is false.
bool EditorWebView::isAvailable (const Options& options, juce::String* whyNot)
{
    if (options.connectedChannel >= 0)
        return true;

    const auto helper = options.helper == juce::File() ? defaultHelperFile() : options.helper;

    if (helper.existsAsFile())
        return true;

    if (whyNot != nullptr)
        *whyNot = "No editor helper at " + helper.getFullPathName();

    return false;
}

EditorWebView::EditorWebView (Options optionsToUse)
    : options (std::move (optionsToUse))
{
    setOpaque (true);

    // The trace file is opened before the process is created, because the reader thread may call
    // trace() as soon as it starts. A file that cannot be opened leaves tracing off.
    if (const auto traceName = juce::SystemStats::getEnvironmentVariable ("ZUNORIUM_EDITOR_TRACE", {}); traceName.isNotEmpty())
    {
        traceFile = std::make_unique<juce::FileOutputStream> (juce::File (traceName));

        if (traceFile->failedToOpen())
            traceFile.reset();
    }

    // The reader thread only ever posts; the component may be gone by the
    // time a post runs, which the safe pointer tells.
    EditorWebViewProcess::Callbacks callbacks;
    const juce::Component::SafePointer<EditorWebView> self (this);

    callbacks.frame = [this, self] (zunor::webview::Frame&& frame)
    {
        // Traced here on the reader thread, through the plain this pointer, so the log shows
        // arrival order. That is why the destructor must join the reader while the members still
        // exist.
        trace ("in " + juce::String (frame.type) + " " + juce::String (frame.arg) + " " + juce::String (frame.payload.size()));
        juce::MessageManager::callAsync ([self, frame = std::move (frame)]() mutable
        {
            if (auto* view = self.getComponent())
                view->handleFrame (frame);
        });
    };

    callbacks.closed = [self] (const juce::String& reason)
    {
        juce::MessageManager::callAsync ([self, reason]
        {
            if (auto* view = self.getComponent())
                view->handleEnd (reason);
        });
    };

    // An adopted channel takes precedence over options.helper, and no process is started.
    if (options.connectedChannel >= 0)
    {
        process = EditorWebViewProcess::adopt (options.connectedChannel, std::move (callbacks));
        return;
    }

    juce::String error;
    const auto helper = options.helper == juce::File() ? defaultHelperFile() : options.helper;
    process = EditorWebViewProcess::spawn (helper, {}, std::move (callbacks), error);

    if (process != nullptr)
        trace ("spawned " + juce::String (process->processId()) + " " + helper.getFullPathName());

    if (process == nullptr)
    {
        trace ("spawn failed " + error);
        ended = true;
        // Posted rather than called, since the owner can set onHelperEnded only after this
        // constructor returns.
        juce::MessageManager::callAsync ([self, error]
        {
            if (auto* view = self.getComponent(); view != nullptr && view->onHelperEnded)
                view->onHelperEnded (false, error);
        });
    }
}

EditorWebView::~EditorWebView()
{
    // The window goes before its owner process does, unless the helper
    // already died and took it along.
    runIgnoringX11Errors ([this] { embedded.reset(); });

    // Joins the reader and writer threads, after which no callback can touch this object. The
    // process is null when the start failed.
    if (process != nullptr)
        process->shutdown();

    for (auto& [id, completion] : std::exchange (pendingEvaluations, {}))
        if (completion)
            completion (std::nullopt);
}

// Called from both the message thread and the reader thread, so the lock keeps lines whole. Each
// line is flushed, so the log is complete up to the last event even if the program dies.
void EditorWebView::trace (const juce::String& line)
{
    if (traceFile == nullptr)
        return;

    const std::lock_guard lock (traceLock);
    traceFile->writeText (line + "\n", false, false, nullptr);
    traceFile->flush();
}

// A frame whose argument or size encodeFrame() refuses is not queued, and the caller is not told.
void EditorWebView::send (const char* type, const juce::String& arg, std::string payload, bool replaceable)
{
    if (process == nullptr || ended)
        return;

    trace ("out " + juce::String (type) + " " + arg + " " + juce::String (payload.size()));
    process->send ({ type, toStdString (arg), std::move (payload) }, replaceable);
}

void EditorWebView::goToURL (const juce::String& url)
{
    // Kept even when nothing can be sent, and used again to reload after a "crashed" frame.
    currentUrl = url;
    send ("load", "0", toStdString (url));
}

void EditorWebView::emitEventIfBrowserIsVisible (const juce::Identifier& name, const juce::var& payload, bool replaceable)
{
    if (! isShowing())
        return;

    // The event's name travels as the frame's argument, so it must fit isValidFrameArg(): 1 to 64
    // letters, digits, dots, underscores or hyphens.
    send ("emit", name.toString(), toStdString (zunor::writeJsonLine (payload)), replaceable);
}

void EditorWebView::evaluateJavascript (const juce::String& script, std::function<void (std::optional<juce::String>)> completion)
{
    if (process == nullptr || ended)
    {
        if (completion)
            completion (std::nullopt);

        return;
    }

    // The first id is 1, so 0, which getIntValue() gives for text without a number, never matches
    // a waiting evaluation. The completion is stored before the script is sent.
    const auto id = ++nextEvaluation;
    pendingEvaluations[id] = std::move (completion);
    send ("eval", juce::String (id), toStdString (script));
}

bool EditorWebView::pageAboutToLoad (const juce::String&) { return true; }
void EditorWebView::pageFinishedLoading (const juce::String&) {}

void EditorWebView::handleFrame (zunor::webview::Frame& frame)
{
    const auto& type = frame.type;

    if (type == "request")
    {
        const auto uri = fromUtf8 (frame.payload);
        std::optional<WebResource> resource;

        if (uri.startsWith (pageOrigin + "/") && options.resourceProvider)
            resource = options.resourceProvider (uri.substring (pageOrigin.length()));

        // A request is answered even when there is no resource, under the argument it came with.
        if (! resource.has_value())
        {
            send ("noresource", frame.arg, {});
            return;
        }

        // The MIME type comes first, closed by a newline, then the raw data. For "text/html" and
        // 500 bytes of data the payload is 9 + 1 + 500 = 510 bytes.
        std::string payload = toStdString (resource->mimeType);
        payload.push_back ('\n');
        payload.append (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
        send ("resource", frame.arg, std::move (payload));
    }
    else if (type == "nav")
    {
        // The verdict comes from the virtual pageAboutToLoad(), whose base form allows everything,
        // and goes back as "1" or "0" under the same argument.
        const auto allowed = pageAboutToLoad (fromUtf8 (frame.payload));
        trace ("navigation " + juce::String (allowed ? "allowed " : "refused ") + fromUtf8 (frame.payload));
        send ("decision", frame.arg, allowed ? "1" : "0");
    }
    else if (type == "event")
    {
        juce::var message;

        // Text that is not JSON, or whose top level is not an object, is dropped.
        if (zunor::readJsonText (fromUtf8 (frame.payload), message).failed() || message.getDynamicObject() == nullptr)
            return;

        const auto eventId = message.getProperty ("eventId", {}).toString();

        // Every listener registered under the name runs, in list order. A message without a
        // "payload" property hands them a void var.
        for (auto& [name, listener] : options.eventListeners)
            if (name.toString() == eventId && listener)
                listener (message.getProperty ("payload", {}));
    }
    else if (type == "loaded")
    {
        pageFinishedLoading (fromUtf8 (frame.payload));
    }
    else if (type == "evalOk" || type == "evalError")
    {
        const auto it = pendingEvaluations.find (juce::String (frame.arg).getIntValue());

        // An unknown id, or a second reply to the same one, is ignored.
        if (it == pendingEvaluations.end())
            return;

        // Taken out of the map before it is called, so the completion may itself start another
        // evaluation.
        auto completion = std::move (it->second);
        pendingEvaluations.erase (it);

        if (completion)
            completion (type == "evalOk" ? std::optional<juce::String> (fromUtf8 (frame.payload)) : std::nullopt);
    }
    else if (type == "click")
    {
        if (onUserClick)
            onUserClick();
    }
    else if (type == "xid")
    {
        const auto xid = static_cast<unsigned long> (std::stoull (frame.payload.empty() ? "0" : frame.payload));

        // The first non-zero window id is embedded; later ones are ignored while that window
        // exists. The component is told not to follow the foreign window's size, so resized()
        // gives it its bounds.
        if (embedded == nullptr && xid != 0)
        {
            embedded = std::make_unique<juce::XEmbedComponent> (xid, true, false);
            addAndMakeVisible (*embedded);
            resized();
        }
    }
    else if (type == "crashed")
    {
        // The page's renderer died; the helper lives on and loads it anew.
        if (currentUrl.isNotEmpty())
            goToURL (currentUrl);
    }
}

void EditorWebView::handleEnd (const juce::String& reason)
{
    // Keeps onHelperEnded from being called a second time.
    if (ended)
        return;

    // Set before any callback runs, so a completion that starts a new evaluation gets its empty
    // answer at once instead of joining a map nobody will serve.
    ended = true;
    auto why = reason;

    if (process != nullptr)
    {
        // Give an exiting helper a moment to be reaped, so its status can be told.
        for (int i = 0; i < 50 && ! process->reapIfExited().has_value() && process->processId() > 0; ++i)
            juce::Thread::sleep (2);

        if (const auto status = process->reapIfExited())
        {
            if (WIFEXITED (*status))
                why << " Exit status " << WEXITSTATUS (*status) << ".";
            else if (WIFSIGNALED (*status))
                why << " Ended by signal " << WTERMSIG (*status) << ".";
        }
    }

    trace ("ended " + why);

    // The map is emptied first and the completions run from the moved copy, so they cannot disturb
    // the iteration.
    for (auto& [id, completion] : std::exchange (pendingEvaluations, {}))
        if (completion)
            completion (std::nullopt);

    // Read before the reset below, which would make it false in every case.
    const bool hadWindow = embedded != nullptr;
    runIgnoringX11Errors ([this] { embedded.reset(); });

    if (onHelperEnded)
        onHelperEnded (hadWindow, why);
}

void EditorWebView::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}
