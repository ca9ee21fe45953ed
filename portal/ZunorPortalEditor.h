#pragma once

#include "platform/EditorWebView.h"
#include "platform/QueuedWindowEventPump.h"
#include "portal/PortalDropTransfer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

class ZunorAudioProcessor;
class ZunorPortalSession;

// The editor of both deliverables: the web page in our own browser helper,
// its "zunorCommand" events handed to the processor's portal session (window
// size and audio drops handled here), and the answers, the state document
// and the telemetry sent back. Message thread only; it holds no sound data.
class ZunorPortalEditor final : public juce::AudioProcessorEditor,
                                public juce::FileDragAndDropTarget,
                                private juce::Timer
{
public:
    // Where the browser comes from: the helper shipped with the module unless
    // a helper file or an already connected channel is named.
    struct BrowserLaunch
    {
        juce::File helper;
        int connectedChannel = -1;
    };

    class Browser final : public EditorWebView
    {
    public:
        using EditorWebView::EditorWebView;

        std::function<void()> pageFinished;

        bool pageAboutToLoad (const juce::String& url) override;
        void pageFinishedLoading (const juce::String& url) override;
    };

    // The pages the browser may show: the editor's own and a blank one.
    static bool isAllowedNavigation (const juce::String& url);

    static const juce::String missingHelperText;
    static const juce::String missingWebKitText;

    explicit ZunorPortalEditor (ZunorAudioProcessor& processor);
    ZunorPortalEditor (ZunorAudioProcessor& processor, BrowserLaunch launch);
    ~ZunorPortalEditor() override;

    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void applyDefaultSize();
    std::optional<WebResource> serveResource (const juce::String& path);
    void handleCommand (const juce::var& payload);
    void publishState (bool forced);

    // What tests and the trace look at.
    Browser* getBrowser() const noexcept { return browser.get(); }
    const juce::Label& getErrorLabel() const noexcept { return errorLabel; }
    bool isTicking() const noexcept { return isTimerRunning(); }
    bool isPageLoaded() const noexcept { return pageLoaded; }
    juce::Point<int> getDefaultSize() const noexcept { return { defaultWidth, defaultHeight }; }

private:
    void timerCallback() override;
    void importFromDropTarget (std::optional<juce::String> target, const juce::File& file);
    void showFailure (const juce::String& text);
    void pageHasFinished();
    void sendResult (const juce::var& answer);
    std::optional<juce::Rectangle<int>> containingUserArea (bool primaryAsFallback) const;

    ZunorAudioProcessor& zunorProcessor;
    ZunorPortalSession* session;
    PortalDropTransfer dropTransfer; // the page's drops, bytes in chunks

    // Keeps the window events Xlib holds back flowing while the editor shows.
    zunor::platform::QueuedWindowEventPump windowEvents;
    std::unique_ptr<Browser> browser;
    juce::Label errorLabel;
    bool pageLoaded = false;
    bool forceNextState = true;
    bool defaultSizePending = true;
    int defaultWidth = 1200;
    int defaultHeight = 980;
    int tickCount = 0;
    juce::String lastStateText;
    bool tracedFirstState = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ZunorPortalEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZunorPortalEditor)
};
