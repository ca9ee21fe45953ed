#pragma once

#include "portal/ZunorPortalPerformanceCommands.h"
#include "processor/ZunorAudioProcessor.h"
#include "records/RenderSettingsDigest.h"
#include "settings/JsonReader.h"
#include "workflow/WorkflowTestFixture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace zunor::performancetest
{
inline constexpr const char* applied = "Native performance command applied";

inline juce::var parsed (const juce::String& json)
{
    juce::var payload;
    EXPECT_TRUE (readJsonText (json, payload).wasOk()) << json;
    return payload;
}

// The sentence with "{-}" as an en dash, "{minus}" as a minus sign and
// "{...}" as an ellipsis, spelt out in bytes here so that a wrong character
// in the code shows.
inline juce::String typeset (const char* text)
{
    std::string bytes (text);

    for (const auto& [mark, utf8] : { std::pair<std::string, std::string> { "{-}", "\xe2\x80\x93" },
                                      { "{minus}", "\xe2\x88\x92" },
                                      { "{...}", "\xe2\x80\xa6" } })
        for (auto at = bytes.find (mark); at != std::string::npos; at = bytes.find (mark))
            bytes.replace (at, mark.size(), utf8);

    return juce::String::fromUTF8 (bytes.c_str());
}

inline std::uint64_t digestOf (ZunorAudioProcessor& processor, int workspace)
{
    if (workspace == 1)
        return computeRenderSettingsDigest (processor.snapshotShepardScene());

    return computeRenderSettingsDigest (processor.getRenderSettings());
}

inline std::uint64_t requestedGeneration (ZunorAudioProcessor& processor)
{
    return static_cast<std::uint64_t> (processor.getRenderStatus()["requested_generation"].toString().getLargeIntValue());
}

// A real processor and the performance commands on it, in application-data
// and resource roots of the test's own.
class PerformanceTest : public ::testing::Test
{
protected:
    juce::var run (const juce::String& json) { return commands.command (parsed (json)); }

    // The command in workspace 0 or 1.
    juce::var run (const juce::String& command, int workspace, const juce::String& keys = {})
    {
        auto text = "{\"command\": \"" + command + "\", \"workspace\": " + juce::String (workspace);

        if (keys.isNotEmpty())
            text << ", " << keys;

        return run (text + "}");
    }

    void enableOnly (int workspace, std::initializer_list<int> layers)
    {
        workflowtest::enableOnly (processor, workspace, layers);
    }

    void undoOnce (int workspace)
    {
        if (workspace == 1)
            processor.undoRedoShepardScene (false);
        else
            EXPECT_TRUE (processor.undo().wasOk());
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    testaudio::TemporaryFolder data, resources;
    workflowtest::ScopedRoots roots { data, resources };
    ZunorAudioProcessor processor;
    ZunorPortalPerformanceCommands commands { processor };
};
} // namespace zunor::performancetest
