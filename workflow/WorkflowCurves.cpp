/*
 * Answers the three curve commands: the built-in table comes back at once, while load and save
 * settle on a file and queue a job for it. curveCommand checks the request, fills a CurveJob and
 * wraps it in a continuation, which runs either directly on a path from the payload or later on
 * the file the chooser returns. The job owns copies of all it uses, so the queued work reads
 * nothing from the command object.
 */
#include "workflow/WorkflowCommandsImpl.h"

#include "state/CurvePattern.h"
#include "state/CurvePatternBuiltIns.h"
#include "state/CurvePatternFile.h"
#include "workflow/PayloadPath.h"
#include "workflow/WorkflowResult.h"

#include <array>

// "curve.patterns", "curve.load" and "curve.save": the built-in patterns,
// and curve pattern files read or written on the job thread. A loaded
// pattern changes nothing here; the page keeps it as a draft.
namespace
{
using Impl = ZunorPortalWorkflowCommands::Impl;

constexpr const char* reopenText = "Reopen Curve patterns before choosing a file";
constexpr const char* validPatternText = "Choose a valid curve pattern";
constexpr const char* nativeFileText = "Choose a native curve file; browser paths are not accepted";
constexpr const char* existingPatternText = "Choose a new curve filename; existing patterns are preserved";

constexpr const char* patternFiles = "*.zunorcurve";
constexpr int longestRequestToken = 128;

// In the order of the built-in pattern table.
constexpr std::array<const char*, 6> builtInNames { "Linear rise",   "Smooth ascent", "Slow ignition",
                                                   "Late bloom",    "Stepped climb", "Breathing detail" };

// Held by value in the queued lambda, so it stays valid after curveCommand has returned.
struct CurveJob
{
    int workspace = 0;
    juce::String command;
    juce::String token;
    zunor::CurvePoints points; // to save; a load fills its own copy
    juce::File target;

    juce::var run() const
    {
        auto data = zunor::makeJsonObject();
        auto* out = data.getDynamicObject();
        // These are set before the file is touched, so a failed read or write hands back the same
        // workspace, token and path as a good one.
        out->setProperty ("workspace", workspace);
        out->setProperty ("requestToken", token);
        out->setProperty ("path", target.getFullPathName());

        if (command == "curve.save")
        {
            auto saved = zunor::saveNewCurvePatternFile (target, points);

            // Made there since the chooser answered: it stays as it is.
            if (saved.failed() && (target.exists() || target.isSymbolicLink()))
                saved = juce::Result::fail (existingPatternText);

            return zunor::workflowResult (command, saved, data);
        }

        zunor::CurvePoints loaded;
        const auto read = zunor::loadCurvePatternFile (target, loaded);

        // The text is written afresh from the parsed points, not copied from the file; a failed
        // read adds none.
        if (read.wasOk())
            out->setProperty ("text", zunor::writeCurvePatternJson (loaded));

        return zunor::workflowResult (command, read, data);
    }
};
} // namespace

juce::var Impl::curveCommand (const juce::var& payload, const juce::String& command, int workspace)
{
    if (command == "curve.patterns")
    {
        juce::Array<juce::var> patterns;

        // One index picks both the name and the curve: 2 pairs "Slow ignition" with
        // builtInCurvePattern (2). Reordering either table alone would mislabel patterns.
        for (int i = 0; i < static_cast<int> (builtInNames.size()); ++i)
        {
            auto pattern = zunor::makeJsonObject();
            pattern.getDynamicObject()->setProperty ("name", builtInNames[static_cast<std::size_t> (i)]);
            pattern.getDynamicObject()->setProperty ("text", zunor::writeCurvePatternJson (zunor::builtInCurvePattern (i)));
            patterns.add (pattern);
        }

        auto data = zunor::makeJsonObject();
        data.getDynamicObject()->setProperty ("patterns", patterns);
        data.getDynamicObject()->setProperty ("workspace", workspace);
        return zunor::workflowResult (command, juce::Result::ok(), data);
    }

    const auto token = payload["requestToken"].toString();

    // Load and save both need a token, of 1 to 128 characters; the pattern list above has already
    // returned without one.
    if (token.isEmpty() || token.length() > longestRequestToken)
        return zunor::workflowError (command, reopenText);

    CurveJob curveJob;
    curveJob.workspace = workspace;
    curveJob.command = command;
    curveJob.token = token;

    const auto saving = command == "curve.save";

    if (saving)
    {
        // The text is parsed before a file is asked for, so a bad pattern is refused without
        // opening the chooser.
        if (! payload["text"].isString())
            return zunor::workflowError (command, validPatternText);

        if (auto parsed = zunor::parseCurvePattern (payload["text"].toString(), curveJob.points); parsed.failed())
            return zunor::workflowError (command, parsed.getErrorMessage());
    }

    auto continuation = [this, curveJob] (const juce::File& chosen, juce::int64 id)
    {
        auto ready = curveJob;
        // Saving "rise.txt" targets "rise.zunorcurve", so the test below must look at the changed
        // name. A load keeps the chosen name.
        ready.target = ready.command == "curve.save" ? chosen.withFileExtension (".zunorcurve") : chosen;

        // The link test catches a dangling link, for which exists() is false.
        if (ready.command == "curve.save" && (ready.target.exists() || ready.target.isSymbolicLink()))
            return zunor::workflowError (ready.command, existingPatternText);

        return start (ready.command, [ready] { return ready.run(); }, id, false);
    };

    if (zunor::hasPayloadPath (payload))
    {
        if (! options.allowPayloadPaths)
            return zunor::workflowError (command, nativeFileText);

        // No chooser took part, so the continuation gets id 0.
        return continuation (zunor::payloadPath (payload), 0);
    }

    return choose (command, saving ? "Save curve pattern" : "Load curve pattern", patternFiles, saving, false,
                   std::move (continuation));
}
