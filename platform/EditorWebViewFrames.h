#pragma once

// The wire between the editor and its browser helper, shared by both sides
// (the helper is plain C++17 without the framework, so nothing here uses it).
//
// A frame is one ASCII header line "TYPE ARG LEN\n" followed by LEN bytes.
// TYPE is 1 to 16 letters; ARG is 1 to 64 characters of letters, digits and
// "._-"; LEN is a decimal without leading zeros, at most maximumFramePayload.
// The helper never parses JSON: it only moves bytes and names.

#include <cstddef>
#include <string>
#include <string_view>

namespace zunor::webview
{
constexpr std::size_t maximumFramePayload = 16u * 1024u * 1024u;
constexpr std::size_t maximumFrameHeader = 100;

struct Frame
{
    std::string type;
    std::string arg;
    std::string payload;
};

bool isValidFrameType (std::string_view type) noexcept;
bool isValidFrameArg (std::string_view arg) noexcept;

// The bytes of one frame, or an empty string when the type, the argument or
// the payload's size is not allowed.
std::string encodeFrame (std::string_view type, std::string_view arg, std::string_view payload);

// Cuts a byte stream into frames, however the reads split it. A malformed
// header or an oversized length poisons the decoder for good: the stream has
// lost its framing and the channel must be closed.
class FrameDecoder
{
public:
    enum class Result
    {
        frame,
        needMore,
        malformed
    };

    void append (const char* data, std::size_t size);
    Result next (Frame& out);

    bool isMalformed() const noexcept { return malformed; }
    const std::string& error() const noexcept { return failure; }

private:
    Result fail (std::string reason);

    std::string buffer;
    std::size_t readPosition = 0;
    bool malformed = false;
    std::string failure;
};

// A JavaScript string literal (double quotes included) holding the UTF-8
// text: quotes, backslashes, control characters, U+2028, U+2029 and "<" are
// escaped, so the literal is safe inside any script, even one that ends up
// in a <script> element.
std::string quoteJavaScriptString (std::string_view utf8);
} // namespace zunor::webview
