#include "platform/EditorWebViewFrames.h"

#include "support/FuzzTarget.h"

#include <string>

// Any bytes, as what the browser helper sends. The decoder must cut them into
// frames whose header fields the codec would write itself, within the cap,
// and re-encoding those frames must give the consumed bytes back exactly.
// Fed in two pieces split at the first byte, so split reads are covered too.
namespace zunor::fuzz
{
std::vector<Input> seedInputs()
{
    using zunor::webview::encodeFrame;
    const auto stream = encodeFrame ("xid", "0", "8388609") + encodeFrame ("event", "0", R"({"eventId":"zunorCommand","payload":{}})")
                      + encodeFrame ("request", "12", "juce://juce.backend/styles.css?v=13") + encodeFrame ("click", "0", "");
    return { bytesOf (juce::String (stream)), bytesOf (juce::String ("emit x 5\nab")), bytesOf (juce::String ("emit x 01\n")) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor::webview;

    const std::string bytes (reinterpret_cast<const char*> (data), size);
    const auto split = size == 0 ? 0 : static_cast<std::size_t> (data[0]) % (size + 1);

    FrameDecoder decoder;
    decoder.append (bytes.data(), split);
    std::string consumed;
    Frame frame;

    const auto drain = [&]
    {
        FrameDecoder::Result result;

        while ((result = decoder.next (frame)) == FrameDecoder::Result::frame)
        {
            ZUNOR_FUZZ_EXPECT (isValidFrameType (frame.type));
            ZUNOR_FUZZ_EXPECT (isValidFrameArg (frame.arg));
            ZUNOR_FUZZ_EXPECT (frame.payload.size() <= maximumFramePayload);
            const auto again = encodeFrame (frame.type, frame.arg, frame.payload);
            ZUNOR_FUZZ_EXPECT (! again.empty());
            consumed += again;
        }

        return result;
    };

    if (drain() != FrameDecoder::Result::malformed)
    {
        decoder.append (bytes.data() + split, size - split);
        drain();
    }

    ZUNOR_FUZZ_EXPECT (bytes.compare (0, consumed.size(), consumed) == 0);

    // Any text makes a literal that starts and ends with a quote and holds no
    // raw line break.
    const auto literal = quoteJavaScriptString (bytes);
    ZUNOR_FUZZ_EXPECT (literal.size() >= 2 && literal.front() == '"' && literal.back() == '"');
    ZUNOR_FUZZ_EXPECT (literal.find ('\n') == std::string::npos && literal.find ('<') == std::string::npos);
    return 0;
}
