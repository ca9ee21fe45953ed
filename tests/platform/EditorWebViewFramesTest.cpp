/*
 * Checks that frames written by encodeFrame come back unchanged from FrameDecoder however the
 * stream is cut, and that bad headers and over-long payloads are refused. A frame is a header line
 * of type, argument and decimal payload length, then that many raw bytes. The encoder reports a
 * refusal as an empty string; the decoder reports malformed and stays in that state. The last test
 * covers quoteJavaScriptString, which turns text into a script literal.
 */
#include "platform/EditorWebViewFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zunor::webview
{
namespace
{
// Drains the decoder after each append, since one piece can complete several frames or none. The
// final next() answer is left in last, so needMore there means nothing was refused. piece must be
// above zero, or the loop would not advance.
std::vector<Frame> decodeInPieces (const std::string& bytes, std::size_t piece, FrameDecoder::Result& last)
{
    FrameDecoder decoder;
    std::vector<Frame> frames;
    last = FrameDecoder::Result::needMore;

    for (std::size_t at = 0; at < bytes.size(); at += piece)
    {
        // The last piece may be short: 10 bytes in pieces of 7 go in as 7 and then 3.
        decoder.append (bytes.data() + at, std::min (piece, bytes.size() - at));
        Frame frame;

        while ((last = decoder.next (frame)) == FrameDecoder::Result::frame)
            frames.push_back (frame);

        if (last == FrameDecoder::Result::malformed)
            break;
    }

    return frames;
}

TEST (EditorWebViewFrames, FramesSurviveEveryWayOfSplittingTheStream)
{
    // The explicit length, 5 + 9 bytes, keeps the zero byte and what follows it. The second part
    // looks like a header but must stay payload. The literal is split so that \xff does not take
    // the e as another hex digit.
    const std::string binary ("a\0b\n\xff" "emit x 3\n", 14);
    const std::string stream = encodeFrame ("emit", "zunorState", R"({"a":"\n"})")
                             + encodeFrame ("quit", "0", "")
                             + encodeFrame ("resource", "17", binary)
                             + encodeFrame ("evalOk", "3", std::string (70000, 'x'));

    // Pieces of 1 cut inside every header, while the whole stream at once makes a single append
    // yield four frames.
    for (const std::size_t piece : { std::size_t { 1 }, std::size_t { 2 }, std::size_t { 7 }, std::size_t { 4096 }, stream.size() })
    {
        FrameDecoder::Result last {};
        const auto frames = decodeInPieces (stream, piece, last);
        ASSERT_EQ (frames.size(), 4u) << "pieces of " << piece;
        EXPECT_EQ (last, FrameDecoder::Result::needMore);
        EXPECT_EQ (frames[0].type, "emit");
        EXPECT_EQ (frames[0].arg, "zunorState");
        EXPECT_EQ (frames[0].payload, R"({"a":"\n"})");
        EXPECT_EQ (frames[1].type, "quit");
        EXPECT_TRUE (frames[1].payload.empty());
        EXPECT_EQ (frames[2].payload, binary);
        EXPECT_EQ (frames[3].payload.size(), 70000u);
    }
}

TEST (EditorWebViewFrames, TheLengthCapHoldsExactly)
{
    EXPECT_FALSE (encodeFrame ("emit", "x", std::string (maximumFramePayload, 'j')).empty());
    EXPECT_TRUE (encodeFrame ("emit", "x", std::string (maximumFramePayload + 1, 'j')).empty());

    FrameDecoder decoder;
    // Only the header is fed in, so the length must be judged before any payload arrives.
    const std::string atCap = "emit x " + std::to_string (maximumFramePayload) + "\n";
    decoder.append (atCap.data(), atCap.size());
    Frame frame;
    EXPECT_EQ (decoder.next (frame), FrameDecoder::Result::needMore); // waits for its bytes

    FrameDecoder over;
    const std::string pastCap = "emit x " + std::to_string (maximumFramePayload + 1) + "\n";
    over.append (pastCap.data(), pastCap.size());
    EXPECT_EQ (over.next (frame), FrameDecoder::Result::malformed);
}

TEST (EditorWebViewFrames, BadHeadersPoisonTheStream)
{
    const char* const headers[] = {
        "emit x\n",               // two fields
        "emit x 1 2\n",           // four fields
        "emit  x 1\n",            // empty argument
        "emit x 01\n",            // leading zero
        "emit x -1\n",            // sign
        "emit x 1e3\n",           // not decimal
        "emit x \n",              // no length
        "em1t x 1\n",             // digit in the type
        "emit a/b 1\n",           // slash in the argument
        "emit x 123456789\n",     // nine digits
        "emit x 1\r\n",           // carriage return
    };

    for (const auto* header : headers)
    {
        FrameDecoder decoder;
        // The trailing bytes would fill a one-byte payload, so a header let through by mistake
        // gives a frame here.
        const std::string bytes = std::string (header) + "xxxxxxxxxxxx";
        decoder.append (bytes.data(), bytes.size());
        Frame frame;
        EXPECT_EQ (decoder.next (frame), FrameDecoder::Result::malformed) << header;
        EXPECT_FALSE (decoder.error().empty());

        // Once poisoned, even a good frame is refused.
        const auto good = encodeFrame ("quit", "0", "");
        decoder.append (good.data(), good.size());
        EXPECT_EQ (decoder.next (frame), FrameDecoder::Result::malformed);
    }

    FrameDecoder endless;
    // With no newline the header never ends, so its size alone has to stop the wait.
    const std::string noNewline (maximumFrameHeader + 1, 'a');
    endless.append (noNewline.data(), noNewline.size());
    Frame frame;
    EXPECT_EQ (endless.next (frame), FrameDecoder::Result::malformed);

    EXPECT_TRUE (encodeFrame ("", "0", "").empty());
    EXPECT_TRUE (encodeFrame ("emit", "a b", "").empty());
    EXPECT_TRUE (encodeFrame ("emit", "", "").empty());
}

TEST (EditorWebViewFrames, JavaScriptStringsCarryAnyTextAsData)
{
    // U+2028 (e2 80 a8) is escaped but its neighbour e2 80 a7 is not, and angle brackets are
    // escaped so that no script tag can form.
    const struct
    {
        std::string text;
        std::string literal;
    } cases[] = {
        { "", R"("")" },
        { R"(say "hi")", R"("say \"hi\"")" },
        { R"(C:\path)", R"("C:\\path")" },
        { "line\nnext\r", R"("line\nnext\r")" },
        { "\x01\x1f\x7f", R"("\u0001\u001f\u007f")" },
        { "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", R"("a\u2028b\u2029c")" },
        { "</script><b>", R"("\u003c/script\u003e\u003cb\u003e")" },
        { "Zunor \xe2\x80\x93 \xc3\xa9", "\"Zunor \xe2\x80\x93 \xc3\xa9\"" }, // other UTF-8 stays as it is
        { "\xe2\x80\xa7", "\"\xe2\x80\xa7\"" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (quoteJavaScriptString (c.text), c.literal) << c.text;
}
} // namespace
} // namespace zunor::webview
