/*
 * Shows the plug-in's web page in a browser component and carries messages between it and the
 * portal session. Page commands arrive in handleCommand and are answered through sendResult;
 * publishState sends the state after loading, after commands and from the timer, which also sends
 * telemetry. The browser pointer and pageLoaded gate this traffic: after a failure the browser is
 * removed and a text label takes its place. Dropped files reach the session either in pieces
 * through the page's commands or directly as a native file drop.
 */
#include "portal/ZunorPortalEditor.h"

#include "portal/PortalEditorSizes.h"
#include "portal/PortalSiteResources.h"
#include "portal/ZunorPortalSession.h"
#include "processor/ZunorAudioProcessor.h"
#include "settings/JsonReader.h"
#include "settings/JsonWriter.h"
#include "workflow/WorkflowResult.h"

#include <limits>

namespace
{
// A JSON number as a double; anything else is not a number.
double numberOf (const juce::var& value)
{
    // Booleans, strings and absent properties all become NaN, so a missing height can't be
    // mistaken for 0.
    return value.isInt() || value.isInt64() || value.isDouble() ? static_cast<double> (value)
                                                                : std::numeric_limits<double>::quiet_NaN();
}

// What the trace records of the page once its first state is in.
const char* const pageTraceScript =
    "JSON.stringify({presetName: (document.getElementById('presetName') || {}).textContent || null,"
    " webgl: !!document.createElement('canvas').getContext('webgl')})";
} // namespace

const juce::String ZunorPortalEditor::missingHelperText =
    "Zunorium cannot find its editor helper. Reinstall Zunorium, then reopen the editor. Audio and saved sessions remain available.";
const juce::String ZunorPortalEditor::missingWebKitText =
    "Zunorium needs the WebKitGTK runtime (libwebkit2gtk-4.0). Install it, then reopen the editor. Audio and saved sessions remain available.";

bool ZunorPortalEditor::isAllowedNavigation (const juce::String& url)
{
    // The blank page must match exactly, while the resource root matches as a prefix and so covers
    // every page file below it.
    return url == "about:blank" || url.startsWith (EditorWebView::getResourceProviderRoot());
}

bool ZunorPortalEditor::Browser::pageAboutToLoad (const juce::String& url)
{
    return isAllowedNavigation (url);
}

void ZunorPortalEditor::Browser::pageFinishedLoading (const juce::String&)
{
    // May be empty: the destructor clears it before the browser goes.
    if (pageFinished)
        pageFinished();
}

ZunorPortalEditor::ZunorPortalEditor (ZunorAudioProcessor& processorToUse)
    : ZunorPortalEditor (processorToUse, BrowserLaunch {})
{
}

ZunorPortalEditor::ZunorPortalEditor (ZunorAudioProcessor& processorToUse, BrowserLaunch launch)
    : juce::AudioProcessorEditor (processorToUse),
      zunorProcessor (processorToUse),
      session (&processorToUse.getPortalSession()),
      dropTransfer (processorToUse)
{
    errorLabel.setJustificationType (juce::Justification::centred);
    errorLabel.setVisible (false);

    // The page's "export.drag" drags files out of this editor.
    session->getWorkflowCommands().setFileDragHandler ([self = juce::WeakReference<ZunorPortalEditor> (this)] (const juce::StringArray& files)
    {
        // The handler is stored with the session's commands, so it holds the editor weakly and
        // returns false once the editor is gone. The false argument means that the files may be
        // copied but not moved.
        return self != nullptr && juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, self.get());
    });

    setResizable (true, true);
    applyDefaultSize();
    // Listening to child components as well lets a click anywhere in them reach mouseDown, which
    // gives up the pending default size.
    addMouseListener (this, true);

    EditorWebView::Options options;
    options.helper = launch.helper;
    options.connectedChannel = launch.connectedChannel;
    options.resourceProvider = [this] (const juce::String& path) { return serveResource (path); };
    options.eventListeners.emplace_back ("zunorCommand", [this] (const juce::var& payload) { handleCommand (payload); });

    // Returning here leaves browser null and the timer stopped, which is why the other methods
    // test the pointer.
    if (! EditorWebView::isAvailable (options, nullptr))
    {
        showFailure (missingHelperText);
        return;
    }

    browser = std::make_unique<Browser> (std::move (options));
    addAndMakeVisible (*browser, 0);
    resized();

    // The callbacks are set before goToURL, so an early finish or helper exit isn't missed.
    browser->pageFinished = [this] { pageHasFinished(); };
    browser->onUserClick = [this] { defaultSizePending = false; };
    browser->onHelperEnded = [this] (bool, const juce::String& reason)
    {
        // Traced first, because showFailure hides the browser and arranges its removal.
        browser->trace ("helper ended: " + reason);
        showFailure (missingWebKitText);
    };

    browser->goToURL (EditorWebView::getResourceProviderRoot());
    startTimerHz (20);
}

ZunorPortalEditor::~ZunorPortalEditor()
{
    // The timer and the page callback are silenced first, so neither can call into an editor that
    // is being torn down. The browser is destroyed explicitly while the other members still exist,
    // since its callbacks hold a plain pointer to this editor.
    stopTimer();
    removeMouseListener (this);
    pageLoaded = false;

    if (browser != nullptr)
        browser->pageFinished = nullptr;

    session->editorClosed();
    zunorProcessor.stopForEditorClose();
    browser.reset();
}

void ZunorPortalEditor::showFailure (const juce::String& text)
{
    // Works with or without a browser, as it is called both from the constructor and when the
    // helper ends. Clearing pageLoaded stops publishState from sending anything more.
    stopTimer();
    pageLoaded = false;

    if (browser != nullptr)
    {
        // The failure may be reported from inside the browser; let it return first.
        browser->setVisible (false);
        juce::MessageManager::callAsync ([self = juce::WeakReference<ZunorPortalEditor> (this)]
        {
            // The editor may be deleted before this message runs; the weak reference then makes it
            // do nothing.
            if (self != nullptr)
                self->browser.reset();
        });
    }

    errorLabel.setText (text, juce::dontSendNotification);
    addAndMakeVisible (errorLabel);
    resized();
}

void ZunorPortalEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());

    const auto bounds = getLocalBounds();
    // Leaves 80 pixels on each side: a width of 400 gives 240, and one of 100 gives 0 instead of a
    // negative width.
    errorLabel.setBounds (bounds.getX() + 80, bounds.getY() + 80,
                          std::max (0, bounds.getWidth() - 160), std::max (0, bounds.getHeight() - 160));
}

void ZunorPortalEditor::mouseDown (const juce::MouseEvent&)
{
    defaultSizePending = false;
}

// Returns the usable area of the display under the editor. Without such a display, the flag
// decides between the primary display and nothing.
std::optional<juce::Rectangle<int>> ZunorPortalEditor::containingUserArea (bool primaryAsFallback) const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect (getScreenBounds());

    if (display == nullptr && primaryAsFallback)
        display = displays.getPrimaryDisplay();

    if (display == nullptr)
        return std::nullopt;

    return display->userArea;
}

void ZunorPortalEditor::applyDefaultSize()
{
    const auto size = zunor::defaultPortalEditorSize (containingUserArea (true));
    // Remembered for publishState, which tells the page what size a reset would give.
    defaultWidth = size.width;
    defaultHeight = size.height;
    setResizeLimits (size.minimumWidth, size.minimumHeight, zunor::maximumPortalEditorWidth, zunor::maximumPortalEditorHeight);
    setSize (size.width, size.height);
}

std::optional<WebResource> ZunorPortalEditor::serveResource (const juce::String& path)
{
    // The archive is copied once, on the first request, and then serves every editor in the
    // process.
    static const auto archive = zunor::portalSiteArchive();
    return zunor::servePortalResource (archive.getData(), archive.getSize(), path);
}

void ZunorPortalEditor::pageHasFinished()
{
    // The default size is applied again only while it is pending. A click or an earlier load
    // clears the flag, so a later reload leaves the window as the user sized it.
    if (defaultSizePending)
        applyDefaultSize();

    defaultSizePending = false;
    // Must be set before publishState, which sends nothing until the page is loaded.
    pageLoaded = true;
    forceNextState = true;
    publishState (true);
}

void ZunorPortalEditor::sendResult (const juce::var& answer)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible ("zunorCommandResult", answer);
}

void ZunorPortalEditor::handleCommand (const juce::var& payload)
{
    // A payload that isn't an object is dropped without an answer.
    if (browser == nullptr || payload.getDynamicObject() == nullptr)
        return;

    const auto command = payload.getProperty ("command", {}).toString();

    if (command == "editor.reset")
    {
        defaultSizePending = false;
        applyDefaultSize();
        auto answer = zunor::makeJsonObject();
        answer.getDynamicObject()->setProperty ("command", command);
        answer.getDynamicObject()->setProperty ("ok", true);
        answer.getDynamicObject()->setProperty ("message", "Window size reset");
        sendResult (answer);
        publishState (false);
        return;
    }

    if (command == "editor.fit")
    {
        const auto height = numberOf (payload.getProperty ("height", {}));
        const auto viewport = numberOf (payload.getProperty ("viewportHeight", {}));

        // An empty result leaves the window alone, and the width never changes. This command gets
        // no answer in either case.
        if (const auto fitted = zunor::fittedPortalEditorHeight (getHeight(), height, viewport, containingUserArea (false)))
            setSize (getWidth(), *fitted);

        return;
    }

    if (command.startsWith ("drop."))
    {
        juce::var answer;

        if (command == "drop.begin")
        {
            const auto state = session->stateJson (false, -1);

            // A drop is refused at its start while the workflow is busy, before dropTransfer sees
            // the command.
            if (static_cast<bool> (state.getProperty ("workflow", {}).getProperty ("busy", false)))
            {
                answer = zunor::makeJsonObject();
                answer.getDynamicObject()->setProperty ("ok", false);
                answer.getDynamicObject()->setProperty (
                    "message", "An import or delivery is still preparing. Wait or cancel it before dropping audio.");
            }
        }

        // Still void means that the drop wasn't refused above.
        if (answer.isVoid())
            answer = dropTransfer.command (payload);

        // A finished transfer is imported at once; the job holds its copy.
        if (command == "drop.finish" && static_cast<bool> (answer.getProperty ("ok", false)))
            answer = session->importDroppedAudio (std::exchange (dropTransfer.completed, nullptr));

        // Added last, because the import replaces the transfer's answer; the page gets its own id
        // back whichever path produced it.
        if (auto* object = answer.getDynamicObject())
            object->setProperty ("id", payload.getProperty ("id", {}));

        sendResult (answer);

        if (command == "drop.finish")
            publishState (false);

        return;
    }

    const auto answer = session->handleCommand (payload);
    const auto phase = payload.getProperty ("phase", {}).toString();
    const auto ok = static_cast<bool> (answer.getProperty ("ok", false));

    // A successful "change" gets neither an answer nor a state, and a successful "begin" only an
    // answer. Any other phase gets both, and so does every failure. A "refresh" also forces the
    // state out when it is unchanged.
    if (! (phase == "change" && ok))
        sendResult (answer);

    forceNextState = command == "refresh";

    if (command == "refresh" || ! ok || (phase != "change" && phase != "begin"))
        publishState (command == "refresh");
}

void ZunorPortalEditor::publishState (bool forced)
{
    if (pageLoaded && browser != nullptr)
    {
        auto document = session->stateJson (forced, -1);

        if (auto* object = document.getDynamicObject())
        {
            object->setProperty ("nativeFileDrop", true);
            auto size = zunor::makeJsonObject();
            size.getDynamicObject()->setProperty ("canReset", true);
            size.getDynamicObject()->setProperty ("width", defaultWidth);
            size.getDynamicObject()->setProperty ("height", defaultHeight);
            object->setProperty ("editorSize", size);
        }

        // Made after the editor's own properties are added, so a new default size counts as a
        // change too. An unforced call with the same text as last time sends nothing.
        const auto text = zunor::writeJsonLine (document);

        if (forced || text != lastStateText)
        {
            lastStateText = text;
            browser->emitEventIfBrowserIsVisible ("zunorState", document);

            // Runs once per editor, and only when tracing. The answer arrives later, so the
            // browser is held through a pointer that turns null when it is deleted.
            if (! tracedFirstState && browser->isTracing() && browser->isShowing())
            {
                tracedFirstState = true;
                browser->evaluateJavascript (pageTraceScript, [browserToTrace = juce::Component::SafePointer<Browser> (browser.get())] (std::optional<juce::String> result)
                {
                    if (auto* view = browserToTrace.getComponent())
                        view->trace ("page " + result.value_or ("(no answer)"));
                });
            }
        }
    }

    forceNextState = false;
}

void ZunorPortalEditor::timerCallback()
{
    if (! pageLoaded || ! isShowing() || browser == nullptr)
        return;

    ++tickCount;

    // At 20 ticks a second the state is checked four times a second, while telemetry goes out on
    // every tick. During an open gesture this check is held back, but telemetry continues.
    if (tickCount % 5 == 0 && ! session->hasOpenGesture())
        publishState (forceNextState);

    browser->emitEventIfBrowserIsVisible ("zunorTelemetry", session->telemetryJson(), true);
}

bool ZunorPortalEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Accepts exactly one file; the extension is compared without regard to case.
    return files.size() == 1 && juce::File (files[0]).hasFileExtension ("wav;aif;aiff;flac");
}

void ZunorPortalEditor::filesDropped (const juce::StringArray& files, int x, int y)
{
    if (! isInterestedInFileDrag (files) || browser == nullptr)
        return;

    // Asks the page what lies under the drop point. The "?." gives undefined instead of an
    // exception when the page has no NativeDrop.
    const auto script = "JSON.stringify(window.NativeDrop?.nativeTarget(" + juce::String (x) + "," + juce::String (y) + ","
                      + juce::String (getWidth()) + "," + juce::String (getHeight()) + "))";
    const juce::File file (files[0]);

    // The answer comes after this method has returned, so the file is captured by value and the
    // editor weakly.
    browser->evaluateJavascript (script, [self = juce::WeakReference<ZunorPortalEditor> (this), file] (std::optional<juce::String> result)
    {
        if (self != nullptr)
            self->importFromDropTarget (std::move (result), file);
    });
}

void ZunorPortalEditor::importFromDropTarget (std::optional<juce::String> target, const juce::File& file)
{
    juce::var parsed;

    // No answer, unreadable JSON or anything but an object ends the drop without a message.
    if (! target.has_value() || zunor::readJsonText (*target, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return;

    if (static_cast<bool> (parsed.getProperty ("uploading", false)))
        return;

    // The page names the workspace and the layer under the pointer; the file
    // itself is imported, nothing is staged (so nothing is deleted after).
    const auto workspace = static_cast<int> (parsed.getProperty ("workspace", -1));
    const auto layer = static_cast<int> (parsed.getProperty ("layer", -1));
    const auto createLayer = static_cast<bool> (parsed.getProperty ("createLayer", false));
    juce::String refusal;
    // A null request leaves the reason in refusal, which is sent to the page as a failed result.
    auto request = zunorProcessor.createPortalImportRequest (workspace, layer, createLayer, refusal);

    if (request == nullptr)
    {
        auto answer = zunor::makeJsonObject();
        answer.getDynamicObject()->setProperty ("ok", false);
        answer.getDynamicObject()->setProperty ("message", refusal);
        sendResult (answer);
        return;
    }

    auto drop = std::make_shared<PortalDroppedAudio>();
    drop->file = file;
    drop->name = file.getFileName();
    // The workspace is copied before the request is moved on the next line, as the local pointer
    // is null afterwards.
    drop->workspace = request->workspace;
    drop->request = std::move (request);
    sendResult (session->importDroppedAudio (std::move (drop)));
    publishState (false);
}
