#pragma once

#include "portal/ZunorPortalSession.h"
#include "processor/ZunorAudioProcessor.h"
#include "records/RenderSettingsDigest.h"
#include "settings/JsonReader.h"
#include "support/ScratchProfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zunor::portaltest
{
inline juce::var parsed (const juce::String& json)
{
    juce::var payload;
    EXPECT_TRUE (readJsonText (json, payload).wasOk()) << json;
    return payload;
}

inline bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds (60))
{
    const auto until = std::chrono::steady_clock::now() + limit;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

// Everything a refused command must leave as it was: both sounds, both
// histories and the revision.
struct SoundFingerprint
{
    std::uint64_t zunorDigest = 0, vedazarDigest = 0, revision = 0;
    bool canUndo = false, canRedo = false, canUndoVedazar = false, canRedoVedazar = false;

    static SoundFingerprint of (ZunorAudioProcessor& processor)
    {
        const auto scene = processor.snapshotShepardScene();
        return { computeRenderSettingsDigest (processor.getRenderSettings()), computeRenderSettingsDigest (scene),
                 processor.getStateRevision(), processor.canUndo(), processor.canRedo(),
                 processor.canUndoShepard(), processor.canRedoShepard() };
    }

    bool operator== (const SoundFingerprint&) const = default;
};

// A real processor with its session, its files in a scratch HOME.
class PortalSessionTest : public ::testing::Test
{
protected:
    juce::var send (const juce::String& json) { return session.handleCommand (parsed (json)); }

    static juce::String messageOf (const juce::var& answer) { return answer.getProperty ("message", {}).toString(); }
    static bool okOf (const juce::var& answer) { return static_cast<bool> (answer.getProperty ("ok", false)); }

    // Waits for the render the processor asked for at construction, so that
    // no render publication lands in the middle of a test's steps.
    void waitForFirstRender()
    {
        ASSERT_TRUE (waitUntil ([this] { return processor.getLatestRender() != nullptr && ! processor.isRendering(); }));
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    test::ScratchProfile profile { "PortalSession" };
    ZunorAudioProcessor processor;
    ZunorPortalSession& session { processor.getPortalSession() };
};
} // namespace zunor::portaltest
