// editor-webview-helper: shows the editor's page in WebKitGTK inside a GtkPlug
// that the editor embeds with XEmbed. It talks to the editor over the frames
// of platform/EditorWebViewFrames.h on fd 3 (in) and fd 4 (out), moves bytes
// and never parses JSON. It exits when its input ends or on "quit".
//
//     editor-webview-helper           run against the editor on fds 3 and 4
//     editor-webview-helper --probe   start GTK and WebKit, then exit 0

#include "BridgeScript.h"
#include "platform/EditorWebViewFrames.h"

#include <glib-unix.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
using zunor::webview::Frame;
using zunor::webview::FrameDecoder;

constexpr int inputFd = 3;
constexpr int outputFd = 4;
constexpr const char* pageRoot = "juce://juce.backend/";

// State shared by the callbacks, which run on the main loop's thread and so need no lock. Each
// entry of requests and decisions owns one reference, taken when the question goes out and dropped
// when finishRequest or decide gets the answer. An entry that gets no answer stays in its map, and
// WebKit keeps waiting for it.
struct Helper
{
    WebKitWebView* view = nullptr;
    FrameDecoder decoder;
    unsigned long nextId = 0;
    std::map<std::string, WebKitURISchemeRequest*> requests;
    std::map<std::string, WebKitPolicyDecision*> decisions;
};

Helper helper;

// Writes one whole frame before it returns, so frames never mix on the channel. A payload above
// maximumFramePayload is cut to that size. While the editor doesn't read, this blocks the main
// loop's thread and the view's events wait with it.
void send (const char* type, const std::string& arg, const std::string& payload)
{
    const auto frame = zunor::webview::encodeFrame (type, arg, payload.size() > zunor::webview::maximumFramePayload
                                                                   ? payload.substr (0, zunor::webview::maximumFramePayload)
                                                                   : payload);
    std::size_t written = 0;

    // A write may take only part of the frame: if 10 of 50 bytes go out, the next round starts at
    // offset 10 with 40 left.
    while (written < frame.size())
    {
        const auto n = ::write (outputFd, frame.data() + written, frame.size() - written);

        if (n < 0 && errno == EINTR)
            continue;

        // Both channel fds share one file status, so writes are non-blocking
        // too; wait until the editor has read.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd writable { outputFd, POLLOUT, 0 };
            ::poll (&writable, 1, -1);
            continue;
        }

        if (n <= 0)
            std::_Exit (1); // the editor is gone

        written += static_cast<std::size_t> (n);
    }
}

// One counter serves requests and decisions, so no id is in both maps. It is raised before use, so
// ids begin at "1" and "0" stays free for frames that belong to no question.
std::string nextId() { return std::to_string (++helper.nextId); }

bool isOwnPage (const char* uri)
{
    return uri != nullptr && std::strncmp (uri, pageRoot, std::strlen (pageRoot)) == 0;
}

void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const char* uri = webkit_uri_scheme_request_get_uri (request);

    if (! isOwnPage (uri))
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }

    const auto id = nextId();
    // WebKit only lends the request to this callback; the extra reference keeps it alive until the
    // answer comes.
    helper.requests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    send ("request", id, uri);
}

void finishRequest (const Frame& frame, bool found)
{
    const auto it = helper.requests.find (frame.arg);

    // An id that isn't waiting, such as one already answered, is ignored.
    if (it == helper.requests.end())
        return;

    auto* request = it->second;
    helper.requests.erase (it);

    std::string mime = "application/octet-stream";
    std::string body;

    if (found)
    {
        // Only the first newline splits the payload: "text/css\nab\ncd" gives the type text/css
        // and the body "ab\ncd". Without a newline the whole payload is the type and the body is
        // empty.
        const auto newline = frame.payload.find ('\n');
        mime = frame.payload.substr (0, newline);
        body = newline == std::string::npos ? std::string() : frame.payload.substr (newline + 1);
    }

    // g_bytes_new copies the body, so WebKit can still read the stream after this function has
    // returned and the string is gone.
    GBytes* bytes = g_bytes_new (body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes (bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, static_cast<gint64> (body.size()));
    webkit_uri_scheme_response_set_content_type (response, mime.c_str());
    webkit_uri_scheme_response_set_status (response, found ? 200 : 404, found ? "OK" : "Not Found");
    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
    g_bytes_unref (bytes);
    g_object_unref (request);
}

// TRUE tells WebKit that the decision is handled here, even if it is made later: a navigation
// stays on hold until the editor's decision frame reaches decide. New windows are refused without
// asking, and the remaining type gets WebKit's default through FALSE.
gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;

    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    const auto id = nextId();
    helper.decisions[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
    send ("nav", id, uri != nullptr ? uri : "");
    return TRUE;
}

void decide (const Frame& frame)
{
    const auto it = helper.decisions.find (frame.arg);

    if (it == helper.decisions.end())
        return;

    // Only the exact payload "1" lets the navigation go on; any other text, an empty one included,
    // refuses it.
    if (frame.payload == "1")
        webkit_policy_decision_use (it->second);
    else
        webkit_policy_decision_ignore (it->second);

    g_object_unref (it->second);
    helper.decisions.erase (it);
}

void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED)
    {
        const char* uri = webkit_web_view_get_uri (view);
        send ("loaded", "0", uri != nullptr ? uri : "");
    }
}

// FALSE leaves the error page to WebKit, so the editor is told of the failure but doesn't replace
// that page.
gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
{
    send ("loadFailed", "0", std::string (uri != nullptr ? uri : "") + " " + (error != nullptr ? error->message : ""));
    return FALSE;
}

// The bridge posts the text made by JSON.stringify, so a message of another type didn't come from
// emitEvent and is dropped.
void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value (result);
    G_GNUC_END_IGNORE_DEPRECATIONS

    if (! jsc_value_is_string (value))
        return;

    gchar* text = jsc_value_to_string (value);
    send ("event", "0", text);
    g_free (text);
}

// FALSE lets the click travel on to the page; the frame only tells the editor that it happened.
gboolean onButtonPress (GtkWidget*, GdkEventButton*, gpointer)
{
    send ("click", "0", "");
    return FALSE;
}

void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer)
{
    send ("crashed", "0", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crashed");
}

// TRUE counts as handled, so no context menu opens.
gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }
// Without a widget to show it in, WebKit opens no new window.
GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Answers an eval frame with one evalOk or evalError under the id the editor chose. That id comes
// in as data, a copy made by evaluate and freed here.
void onEvaluated (GObject* object, GAsyncResult* result, gpointer data)
{
    std::string id (static_cast<const char*> (data));
    g_free (data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (object), result, &error);

    if (value == nullptr)
    {
        send ("evalError", id, error != nullptr ? error->message : "failed");

        if (error != nullptr)
            g_error_free (error);

        return;
    }

    // As text these would be "undefined" and "null", which the editor couldn't tell from real
    // strings, so they count as errors. Other values go out in their string form, the number 3 as
    // "3".
    if (jsc_value_is_undefined (value) || jsc_value_is_null (value))
        send ("evalError", id, "no value");
    else
    {
        gchar* text = jsc_value_to_string (value);
        send ("evalOk", id, text);
        g_free (text);
    }

    g_object_unref (value);
}

void evaluate (const Frame& frame)
{
    webkit_web_view_evaluate_javascript (helper.view, frame.payload.c_str(), static_cast<gssize> (frame.payload.size()),
                                         nullptr, nullptr, nullptr, onEvaluated, g_strdup (frame.arg.c_str()));
}

// Delivers an event through the bridge's emitByBackend. The leading test makes the script do
// nothing in a document without the bridge, and as there is no callback, the editor hears nothing
// of a failure.
void emit (const Frame& frame)
{
    // The name is a checked frame argument; the JSON goes in as a string the
    // bridge parses, so no text of the payload is ever read as code.
    std::string script = "window.__JUCE__&&window.__JUCE__.backend.emitByBackend(\"";
    script += frame.arg;
    script += "\",";
    script += zunor::webview::quoteJavaScriptString (frame.payload);
    script += ");";
    webkit_web_view_evaluate_javascript (helper.view, script.c_str(), static_cast<gssize> (script.size()),
                                         nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A type not listed here is ignored without an answer. After quit, complete frames already in the
// decoder are still handled before gtk_main returns.
void handle (const Frame& frame)
{
    if (frame.type == "load")
        webkit_web_view_load_uri (helper.view, frame.payload.c_str());
    else if (frame.type == "emit")
        emit (frame);
    else if (frame.type == "eval")
        evaluate (frame);
    else if (frame.type == "resource")
        finishRequest (frame, true);
    else if (frame.type == "noresource")
        finishRequest (frame, false);
    else if (frame.type == "decision")
        decide (frame);
    else if (frame.type == "quit")
        gtk_main_quit();
}

// Reads until the descriptor would block, then handles each complete frame; one that is split over
// two reads waits in the decoder for its rest. The descriptor must be non-blocking, or the last
// read would stop the main loop.
gboolean onInput (gint fd, GIOCondition, gpointer)
{
    char buffer[65536];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;

        if (n <= 0)
        {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }

        helper.decoder.append (buffer, static_cast<std::size_t> (n));
    }

    Frame frame;

    for (;;)
    {
        const auto result = helper.decoder.next (frame);

        if (result == FrameDecoder::Result::needMore)
            break;

        if (result == FrameDecoder::Result::malformed)
        {
            std::fprintf (stderr, "editor-webview-helper: %s\n", helper.decoder.error().c_str());
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }

        handle (frame);
    }

    return G_SOURCE_CONTINUE;
}

// The returned view still has its floating reference, which the plug takes over when main adds the
// view to it.
WebKitWebView* createView()
{
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme (context, "juce", onSchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, "juce");
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, "juce");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allowList[] = { "juce://juce.backend/*", nullptr };
    WebKitUserScript* bridge = webkit_user_script_new (editorBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script (content, bridge);
    webkit_user_script_unref (bridge);
    // Connected before the handler is registered, so no message can arrive unheard. The name has
    // to be the same in the signal, in the registration and in the bridge script.
    g_signal_connect (content, "script-message-received::__juce__", G_CALLBACK (onScriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler (content, "__juce__");

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    webkit_settings_set_enable_webgl (settings, TRUE);
    // The variable only has to exist; even an empty value turns the messages on.
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, std::getenv ("ZUNORIUM_EDITOR_TRACE") != nullptr);

    auto* view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                "user-content-manager", content, "settings", settings, nullptr));
    // The view holds its own references to these three, so the local ones can go.
    g_object_unref (settings);
    g_object_unref (content);
    g_object_unref (context);

    g_signal_connect (view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (view, "load-changed", G_CALLBACK (onLoadChanged), nullptr);
    g_signal_connect (view, "load-failed", G_CALLBACK (onLoadFailed), nullptr);
    g_signal_connect (view, "button-press-event", G_CALLBACK (onButtonPress), nullptr);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);
    g_signal_connect (view, "context-menu", G_CALLBACK (onContextMenu), nullptr);
    g_signal_connect (view, "create", G_CALLBACK (onCreate), nullptr);
    return view;
}
} // namespace

int main (int argc, char** argv)
{
    // With the signal ignored, writing to a closed channel returns an error, which send turns into
    // exit code 1.
    std::signal (SIGPIPE, SIG_IGN);
    // The final 0 keeps a value that the environment already has.
    setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // GtkPlug works only on X11, so GDK is held to that backend; the call has to come before
    // gtk_init_check opens the display.
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (&argc, &argv))
    {
        std::fprintf (stderr, "editor-webview-helper: no X display\n");
        return 3;
    }

    // Comes before the descriptor check, so a probe needs a display but no channel.
    if (argc > 1 && std::strcmp (argv[1], "--probe") == 0)
    {
        g_object_unref (webkit_web_context_new_ephemeral());
        return 0;
    }

    // F_GETFD fails on a descriptor that isn't open, which catches a start without the editor.
    if (fcntl (inputFd, F_GETFD) < 0 || fcntl (outputFd, F_GETFD) < 0)
    {
        std::fprintf (stderr, "editor-webview-helper: needs the editor's channel on fds 3 and 4\n");
        return 2;
    }

    fcntl (inputFd, F_SETFL, fcntl (inputFd, F_GETFL) | O_NONBLOCK);

    helper.view = createView();
    GtkWidget* plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (helper.view));
    gtk_widget_show_all (plug);

    // The editor embeds the window as soon as it hears of it: it must exist
    // on the server by then.
    gdk_display_sync (gdk_display_get_default());
    send ("xid", "0", std::to_string (static_cast<unsigned long> (gtk_plug_get_id (GTK_PLUG (plug)))));

    // Watched only once helper.view is set, as load, emit and eval frames use it. Input that came
    // earlier waits in the channel until gtk_main runs.
    g_unix_fd_add (inputFd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    gtk_main();

    // The editor may already be gone; leave at once without tearing WebKit
    // down, its processes end when this one does.
    std::fflush (stderr);
    std::_Exit (0);
}
