/*
 * Checks that a window close request still arrives when it already sits in Xlib's queue and the
 * socket has nothing left to read. Each case opens a real window on a virtual display, brings
 * about that state on purpose, then runs the message loop until the request is counted. The pump
 * is owned once by the test and once by the plug-in's editor.
 */
#include "platform/QueuedWindowEventPump.h"

#include "processor/ZunorAudioProcessor.h"
#include "support/DisplayTestMain.h"
#include "support/FrameworkXConnection.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace
{
struct ClosableWindow : juce::Component
{
    ClosableWindow()
    {
        setSize (240, 160);
        addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    }

    void userTriedToCloseWindow() override { ++closeRequests; }

    int closeRequests = 0;
};

void runMessageLoopFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace

// A close that Xlib read while the framework waited for a reply leaves the
// connection with nothing unread, so nothing wakes the framework's loop; the
// pump, held by the test itself or by the plug-in's editor, must hand it on.
TEST (QueuedWindowEventPump, HandsOnACloseThatXlibAlreadyRead)
{
    struct Case
    {
        const char* owner;
        bool inEditor;
    };

    for (const auto& c : { Case { "a pump of its own", false }, Case { "the plug-in's editor", true } })
    {
        SCOPED_TRACE (c.owner);

        // Destruction runs in reverse order: the window goes first, then the editor it shows but
        // does not own, and the processor last, after its editor.
        std::unique_ptr<ZunorAudioProcessor> processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::optional<zunor::platform::QueuedWindowEventPump> pump;
        ClosableWindow window;

        if (c.inEditor)
        {
            processor = std::make_unique<ZunorAudioProcessor>();
            editor.reset (processor->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            window.addAndMakeVisible (*editor);
        }
        else
        {
            pump.emplace();
        }

        window.setVisible (true);
        // Lets the events of opening the window settle, so that a close counted later can only
        // come from the request below.
        runMessageLoopFor (300);
        ASSERT_EQ (window.closeRequests, 0);

        zunor::test::virtualDisplay().requestClose (reinterpret_cast<unsigned long> (window.getWindowHandle()));
        zunor::test::frameworkX::roundTrip();
        // These two checks prove the state under test. With bytes still unread, the loop could
        // wake by itself and the test would pass without the pump.
        ASSERT_GT (zunor::test::frameworkX::queuedEvents(), 0);
        ASSERT_FALSE (zunor::test::frameworkX::hasUnreadBytes());

        // Waits at most 250 turns of 20 ms, about five seconds, and stops as soon as the close
        // arrives.
        for (int i = 0; i < 250 && window.closeRequests == 0; ++i)
            runMessageLoopFor (20);

        EXPECT_EQ (window.closeRequests, 1);
        EXPECT_EQ (zunor::test::frameworkX::queuedEvents(), 0);
    }
}
