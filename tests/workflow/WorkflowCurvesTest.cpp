/*
 * Drives the curve pattern commands through the workflow's dispatch and compares the answers, the
 * chooser requests and the files on disk. A command is either refused at once or gives a pending
 * result, whose final answer publishedAnswer then fetches. The file comes from a path in the
 * payload when allowPayloadPaths is set; otherwise the test answers the recorded chooser request
 * itself. Expected texts come from the shared pattern writer, so comparisons are made on exact
 * text.
 */
#include "workflow/WorkflowJobTestSupport.h"

#include "state/CurvePattern.h"
#include "state/CurvePatternBuiltIns.h"
#include "state/CurvePatternFile.h"

namespace zunor::workflowtest
{
namespace
{
constexpr const char* reopen = "Reopen Curve patterns before choosing a file";
constexpr const char* validPattern = "Choose a valid curve pattern";
constexpr const char* nativeFile = "Choose a native curve file; browser paths are not accepted";
constexpr const char* existingPattern = "Choose a new curve filename; existing patterns are preserved";
constexpr const char* unavailable = "Curve pattern is missing, linked or too large.";

juce::String patternText (int index)
{
    return writeCurvePatternJson (builtInCurvePattern (index));
}

// Leaves the "text" property out altogether when no text is passed, so that a missing text and a
// text of the wrong type can be tested as separate cases.
juce::var curveCommand (const char* command, const juce::var& token, const juce::var& text = {})
{
    auto payload = object ({ { "command", command }, { "requestToken", token } });

    if (! text.isVoid())
        payload.getDynamicObject()->setProperty ("text", text);

    return payload;
}

class WorkflowCurvesTest : public WorkflowTest
{
protected:
    TemporaryFolder files;
};
} // namespace

TEST_F (WorkflowCurvesTest, TheBuiltInPatternsAreListedInOrder)
{
    const auto answer = impl->dispatch (object ({ { "command", "curve.patterns" }, { "workspace", 1 } }));
    ASSERT_TRUE (static_cast<bool> (answer["ok"]));
    EXPECT_EQ (static_cast<int> (answer["data"]["workspace"]), 1);

    const auto* patterns = answer["data"]["patterns"].getArray();
    ASSERT_NE (patterns, nullptr);
    const juce::StringArray names { "Linear rise",   "Smooth ascent", "Slow ignition",
                                    "Late bloom",    "Stepped climb", "Breathing detail" };
    // The loop below runs to names.size() over both lists, so a different count has to end the
    // test here.
    ASSERT_EQ (patterns->size(), names.size());

    // The position in the answer is also the built-in index: entry 4 must be "Stepped climb" and
    // carry the text of built-in pattern 4.
    for (int i = 0; i < names.size(); ++i)
    {
        EXPECT_EQ ((*patterns)[i]["name"].toString(), names[i]);
        EXPECT_EQ ((*patterns)[i]["text"].toString(), patternText (i)) << names[i];
    }
}

TEST_F (WorkflowCurvesTest, TheTokenIsCheckedBeforeTheTextAndNothingIsWrittenOnARefusal)
{
    impl->options.allowPayloadPaths = true;
    const auto target = files.file ("p.zunorcurve");
    // 128 characters is the longest token accepted: the same token with one more "t" is refused
    // below.
    const auto longest = juce::String::repeatedString ("t", 128);

    struct Case
    {
        juce::var payload;
        juce::String message;
    };

    juce::String parserSentence;
    CurvePoints ignored;
    // The parser is asked for its own sentence, so the last case checks that the command passes it
    // on unchanged. An empty sentence would prove nothing, hence the assertion.
    parserSentence = parseCurvePattern ("{ not a pattern", ignored).getErrorMessage();
    ASSERT_TRUE (parserSentence.isNotEmpty());

    // The first two rows pair a bad token with bad text, so getting the token message shows which
    // check runs first. The last three have a good token and then omit the text, send the number
    // 7, or send text that does not parse.
    const Case cases[] {
        { curveCommand ("curve.save", "", "{ not a pattern"), reopen },
        { curveCommand ("curve.save", longest + "t", "{ not a pattern"), reopen },
        { curveCommand ("curve.load", juce::var()), reopen },
        { curveCommand ("curve.save", longest), validPattern },
        { curveCommand ("curve.save", longest, 7), validPattern },
        { curveCommand ("curve.save", longest, "{ not a pattern"), parserSentence },
    };

    for (const auto& c : cases)
    {
        const auto answer = impl->dispatch (withPath (c.payload, target));
        EXPECT_EQ (answer["message"].toString(), c.message) << juce::JSON::toString (c.payload, true);
        EXPECT_FALSE (isPendingResult (answer));
        EXPECT_TRUE (answer["data"].isVoid());
    }

    EXPECT_FALSE (target.exists());
    // With a path in the payload and a refusal before it matters, no chooser may have been opened
    // either.
    EXPECT_TRUE (choosers.requests.empty());

    // A page path is refused unless the option allows it.
    impl->options.allowPayloadPaths = false;
    // The token "t" is acceptable, so this refusal can only be about the path.
    const auto load = impl->dispatch (withPath (curveCommand ("curve.load", "t"), target));
    EXPECT_EQ (load["message"].toString(), nativeFile);
}

TEST_F (WorkflowCurvesTest, ASaveWritesANewPatternFileAndNeverReplacesOne)
{
    const auto pending = impl->dispatch (curveCommand ("curve.save", "save-1", patternText (4)));
    ASSERT_TRUE (isPendingResult (pending));
    ASSERT_EQ (choosers.requests.size(), 1u);
    EXPECT_EQ (choosers.requests[0].title, "Save curve pattern");
    EXPECT_EQ (choosers.requests[0].patterns, "*.zunorcurve");
    EXPECT_TRUE (choosers.requests[0].saveMode);

    // The chosen extension is replaced, not appended to: "x.txt" is saved as "x.zunorcurve".
    choosers.answerLast (files.file ("x.txt"));
    const auto saved = publishedAnswer (*impl, pending);
    const auto written = files.file ("x.zunorcurve");
    ASSERT_TRUE (static_cast<bool> (saved["ok"])) << saved["message"].toString();
    EXPECT_EQ (saved["command"].toString(), "curve.save");
    EXPECT_EQ (saved["data"]["requestToken"].toString(), "save-1");
    EXPECT_EQ (saved["data"]["path"].toString(), written.getFullPathName());
    EXPECT_FALSE (files.file ("x.txt").exists());

    CurvePoints loaded;
    ASSERT_TRUE (loadCurvePatternFile (written, loaded).wasOk());
    // Writing the loaded points out again must give the text that was sent, so nothing was lost on
    // the way through the file.
    EXPECT_EQ (writeCurvePatternJson (loaded), patternText (4));

    // Onto the existing file: refused before any job, the file as it was.
    const auto before = written.loadFileAsString();
    // Pattern 1 is sent where the file holds pattern 4, so a replacement would change the content.
    // The refusal arrives only after the chooser is answered, which is why it is read from
    // lastResult.
    impl->dispatch (curveCommand ("curve.save", "save-2", patternText (1)));
    choosers.answerLast (files.file ("x.zunorcurve"));
    EXPECT_EQ (impl->lastResult["message"].toString(), existingPattern);
    EXPECT_FALSE (impl->isActive());
    EXPECT_EQ (written.loadFileAsString(), before);
}

TEST_F (WorkflowCurvesTest, ALoadAnswersThePatternTextOrTheReadersMessage)
{
    impl->options.allowPayloadPaths = true;

    const auto good = files.file ("good.zunorcurve");
    ASSERT_TRUE (saveCurvePatternFile (good, builtInCurvePattern (5)).wasOk());
    const auto link = files.file ("link.zunorcurve");
    // The link points to a readable pattern, so a refusal must be due to the link itself.
    ASSERT_TRUE (good.createSymbolicLink (link, false));
    const auto large = files.file ("large.zunorcurve");
    // Only spaces are added to a good pattern, which takes the file over the limit by the length
    // of the pattern text.
    ASSERT_TRUE (large.replaceWithText (patternText (5) + juce::String::repeatedString (" ", largestCurvePatternBytes)));

    const auto loaded = publishedAnswer (*impl, impl->dispatch (withPath (curveCommand ("curve.load", "load-1"), good)));
    ASSERT_TRUE (static_cast<bool> (loaded["ok"])) << loaded["message"].toString();
    EXPECT_EQ (loaded["data"]["text"].toString(), patternText (5));
    EXPECT_EQ (loaded["data"]["requestToken"].toString(), "load-1");

    for (const auto& file : { link, files.file ("missing.zunorcurve"), large })
    {
        const auto answer = publishedAnswer (*impl, impl->dispatch (withPath (curveCommand ("curve.load", "load-2"), file)));
        EXPECT_EQ (answer["message"].toString(), unavailable) << file.getFileName();
        // A failed load still answers with a data object holding the token and path, but without
        // "text".
        EXPECT_FALSE (answer["data"].getDynamicObject()->hasProperty ("text")) << file.getFileName();
        EXPECT_EQ (answer["data"]["requestToken"].toString(), "load-2") << file.getFileName();
        EXPECT_EQ (answer["data"]["path"].toString(), file.getFullPathName()) << file.getFileName();
    }
}
} // namespace zunor::workflowtest
