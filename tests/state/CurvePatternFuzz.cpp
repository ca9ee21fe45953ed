/*
 * The input bytes become one string for checkPattern, which hands the parser a list already
 * holding two known points and then follows one of two paths. On a refusal it checks the message
 * and that list, and stops. On success the points pass through the rule check, the writer and a
 * second parse. seedInputs supplies valid JSON, so that mutation starts from texts that get past
 * the syntax.
 */
#include "state/CurvePattern.h"
#include "state/CurvePatternBuiltIns.h"
#include "support/FuzzTarget.h"

#include <cmath>

// Any bytes as a curve pattern text. A refusal carries one of the reader's
// sentences and leaves the caller's points; an accepted pattern obeys every
// point rule and, written again, reads back bit for bit.
namespace zunor::fuzz
{
namespace
{
// Its first point has a shape and a tension other than zero, so a parser that clears or half fills
// the list before refusing is noticed.
const CurvePoints kept { { 0.0f, 0.5f, 1, 0.25f }, { 1.0f, 0.5f, 0, 0.0f } };

// Compares floats exactly, so a NaN on either side counts as a difference.
bool samePoints (const CurvePoints& a, const CurvePoints& b) noexcept
{
    if (a.size() != b.size())
        return false;

    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].shape != b[i].shape || a[i].tension != b[i].tension)
            return false;

    return true;
}

bool isReaderSentence (const juce::String& message)
{
    // The literal is split after \x93 because a hex escape takes in all the hex digits that follow
    // and would swallow the 1 of "1,024".
    static const juce::StringArray sentences {
        "Curve pattern exceeds 256 KB.",
        "This is not a supported Zunor curve pattern.",
        juce::String (juce::CharPointer_UTF8 ("A curve pattern needs 2\xe2\x80\x93"
                                              "1,024 points.")),
        "Curve pattern point is incomplete.",
        "Curve pattern has unsafe or unordered points.",
        "Curve patterns must start at zero and end at one.",
    };

    return sentences.contains (message);
}

bool obeysThePointRules (const CurvePoints& points) noexcept
{
    // The size comes first: front() and back() are undefined on an empty list.
    if (points.size() < 2 || points.size() > 1024 || points.front().x != 0.0f || points.back().x != 1.0f)
        return false;

    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const auto& p = points[i];

        // The ranges are written as a negated "inside" test because comparisons with NaN are
        // false: a NaN then counts as outside.
        if (! (p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f && p.tension >= -1.0f && p.tension <= 1.0f)
            || p.shape < 0 || p.shape > 3 || (i > 0 && ! (p.x > points[i - 1].x)))
            return false;
    }

    return true;
}

void checkPattern (const juce::String& text)
{
    auto points = kept;
    const auto result = parseCurvePattern (text, points);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (isReaderSentence (result.getErrorMessage()));
        ZUNOR_FUZZ_EXPECT (samePoints (points, kept));
        return;
    }

    ZUNOR_FUZZ_EXPECT (text.getNumBytesAsUTF8() <= static_cast<std::size_t> (largestCurvePatternBytes));
    ZUNOR_FUZZ_EXPECT (obeysThePointRules (points));

    // The writer's text must fit the reader's limit too, or an accepted pattern could be written
    // and then refused.
    const auto written = writeCurvePatternJson (points);
    ZUNOR_FUZZ_EXPECT (written.getNumBytesAsUTF8() <= static_cast<std::size_t> (largestCurvePatternBytes));

    CurvePoints again;
    ZUNOR_FUZZ_EXPECT (parseCurvePattern (written, again).wasOk());
    ZUNOR_FUZZ_EXPECT (samePoints (again, points));
}
} // namespace

std::vector<Input> seedInputs()
{
    std::vector<Input> seeds;

    for (int index = 0; index < 6; ++index)
        seeds.push_back (bytesOf (writeCurvePatternJson (builtInCurvePattern (index))));

    // Unlike the writer's output, this seed has whole numbers, an exponent, a decimal shape, y
    // before x, missing keys and an unknown key holding an array.
    seeds.push_back (bytesOf (juce::String ("{\"kind\": \"zunor-curve\", \"version\": 1, \"points\": "
                                            "[{\"x\": 0, \"y\": 1e-7, \"shape\": 3.0}, {\"x\": 0.5, \"y\": 0.25, "
                                            "\"tension\": -1}, {\"y\": 1, \"x\": 1, \"note\": [null]}]}")));
    return seeds;
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The data has no terminating zero, so the length is passed along.
    zunor::fuzz::checkPattern (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (size)));
    return 0;
}
