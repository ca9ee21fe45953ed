/*
 * Turns the input into text, runs it through updates::verifyEnvelope with a fixed time and key,
 * and checks both outcomes. The seeds are signed by the same signer, so mutation starts from
 * envelopes whose signature already matches.
 */
#include "storage/UpdateFeed.h"

#include "settings/JsonText.h"
#include "support/FeedSigner.h"
#include "support/FuzzTarget.h"

// Any bytes as a feed envelope, checked against a fixed signer's key. The
// check never fails without one of its sentences, and a release it lets
// through keeps every rule of the feed.
namespace zunor::fuzz
{
namespace
{
const test::FeedSigner& signer()
{
    // One signer for the whole process: seeds and check must share its key.
    static const test::FeedSigner fixed (7);
    return fixed;
}
} // namespace

std::vector<Input> seedInputs()
{
    test::FeedRelease release;
    test::FeedRelease windows;
    windows.platform = "windows";
    windows.filename = "Zunorium.exe";

    // The last seed is a bare payload without an envelope.
    return { bytesOf (signer().envelope (release)), bytesOf (signer().envelope (windows)),
             bytesOf (test::payloadFor (release)) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor;

    juce::String text;

    // Empty input skips the decoder and is checked as empty text; bytes it refuses end the run.
    if (size > 0 && ! textOfUtf8Bytes (reinterpret_cast<const char*> (data), size, text))
        return 0;

    static const juce::StringArray sentences {
        "Update information is invalid.", "Update publisher could not be verified.", "Update signature is invalid.",
        "Update signature could not be verified.", "Update information is malformed.",
        "No compatible Zunorium update information was found.", "The update publication date is invalid.",
        "The update download information is invalid.", "The update installer does not match this platform."
    };

    // Stays unfilled on failure, which the version check below relies on.
    updates::Release release;
    // A fixed time keeps every input's result repeatable.
    const auto result = updates::verifyEnvelope (text, fuzz::signer().configuration(), 1800000000, release);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (sentences.contains (result.getErrorMessage()));
        ZUNOR_FUZZ_EXPECT (release.version.isEmpty());
        return 0;
    }

    ZUNOR_FUZZ_EXPECT (updates::isValidVersion (release.version));
    ZUNOR_FUZZ_EXPECT (updates::isSafeHttpsUrl (release.url));
    ZUNOR_FUZZ_EXPECT (release.sha256.length() == 64 && release.sha256.containsOnly ("0123456789abcdef"));
    ZUNOR_FUZZ_EXPECT (release.filename.endsWith (".tar.gz") && release.filename.length() <= 200);
    ZUNOR_FUZZ_EXPECT (! release.filename.containsAnyOf ("/\\:\r\n\t"));
    // The bound is the fixed time plus 300 seconds: 1800000000 + 300.
    ZUNOR_FUZZ_EXPECT (release.publishedAt > 0 && release.publishedAt <= 1800000300);
    return 0;
}
