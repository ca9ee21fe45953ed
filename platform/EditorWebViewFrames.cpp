/*
 * Checks, builds and takes apart the frames of the editor's channel, and turns text into
 * JavaScript literals. Encoder and decoder share the same type and argument checks, so what
 * encodeFrame() produces is accepted by FrameDecoder. The decoder keeps unread bytes in one buffer
 * with a read position; a caller appends what it has read, then calls next() until it stops
 * returning a frame. A failure is permanent for that decoder.
 */
#include "platform/EditorWebViewFrames.h"

#include <cstdio>

namespace zunor::webview
{
namespace
{
bool isLetter (char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

// LEN without leading zeros and within the cap; false for anything else.
bool parseLength (std::string_view text, std::size_t& out) noexcept
{
    // "0" passes, while "", "007" and anything over eight characters fail. The cap itself,
    // 16777216, has eight digits.
    if (text.empty() || text.size() > 8 || (text.size() > 1 && text.front() == '0'))
        return false;

    std::size_t value = 0;

    for (const auto c : text)
    {
        if (! isDigit (c))
            return false;

        // For "512" the value goes 5, 51, 512. Eight digits reach at most 99999999, so this cannot
        // overflow before the cap is checked.
        value = value * 10 + static_cast<std::size_t> (c - '0');
    }

    if (value > maximumFramePayload)
        return false;

    out = value;
    return true;
}
} // namespace

bool isValidFrameType (std::string_view type) noexcept
{
    if (type.empty() || type.size() > 16)
        return false;

    for (const auto c : type)
        if (! isLetter (c))
            return false;

    return true;
}

bool isValidFrameArg (std::string_view arg) noexcept
{
    if (arg.empty() || arg.size() > 64)
        return false;

    for (const auto c : arg)
        if (! (isLetter (c) || isDigit (c) || c == '.' || c == '_' || c == '-'))
            return false;

    return true;
}

std::string encodeFrame (std::string_view type, std::string_view arg, std::string_view payload)
{
    // The empty result cannot be mistaken for a frame, as the shortest one, such as "a b 0" with
    // its newline, has six bytes.
    if (! isValidFrameType (type) || ! isValidFrameArg (arg) || payload.size() > maximumFramePayload)
        return {};

    std::string frame;
    // The 16 covers two spaces, the newline and up to eight digits, 11 bytes in all, so the
    // appends below need no further allocation.
    frame.reserve (type.size() + arg.size() + payload.size() + 16);
    frame.append (type);
    frame.push_back (' ');
    frame.append (arg);
    frame.push_back (' ');
    frame.append (std::to_string (payload.size()));
    frame.push_back ('\n');
    frame.append (payload);
    return frame;
}

void FrameDecoder::append (const char* data, std::size_t size)
{
    if (malformed || size == 0)
        return;

    // Consumed bytes are dropped before the buffer grows again.
    if (readPosition > 0 && readPosition >= buffer.size() / 2)
    {
        // Waiting until half the buffer is consumed limits the copying: of 100 bytes, 50 consumed
        // means moving 50, while after only 10 the buffer is left as it is.
        buffer.erase (0, readPosition);
        readPosition = 0;
    }

    buffer.append (data, size);
}

// Drops all buffered bytes; from here on append() does nothing and next() keeps returning
// malformed.
FrameDecoder::Result FrameDecoder::fail (std::string reason)
{
    malformed = true;
    failure = std::move (reason);
    buffer.clear();
    readPosition = 0;
    return Result::malformed;
}

// Writes to out only when it returns frame. On needMore the read position stays put, so the same
// header is parsed again once more bytes are there.
FrameDecoder::Result FrameDecoder::next (Frame& out)
{
    if (malformed)
        return Result::malformed;

    const std::string_view pending (buffer.data() + readPosition, buffer.size() - readPosition);
    const auto newline = pending.find ('\n');

    // The longest valid header is 16 + 1 + 64 + 1 + 8 = 90 bytes, so more than 100 without a
    // newline can never become one. This also bounds what is buffered while waiting for a header.
    if (newline == std::string_view::npos)
        return pending.size() > maximumFrameHeader ? fail ("frame header too long") : Result::needMore;

    if (newline > maximumFrameHeader)
        return fail ("frame header too long");

    const auto header = pending.substr (0, newline);
    const auto firstSpace = header.find (' ');
    const auto secondSpace = firstSpace == std::string_view::npos ? std::string_view::npos : header.find (' ', firstSpace + 1);

    if (secondSpace == std::string_view::npos)
        return fail ("frame header needs three fields");

    const auto type = header.substr (0, firstSpace);
    const auto arg = header.substr (firstSpace + 1, secondSpace - firstSpace - 1);
    // A third space would land in this field and be refused as a non-digit.
    const auto lengthText = header.substr (secondSpace + 1);
    std::size_t length = 0;

    if (! isValidFrameType (type) || ! isValidFrameArg (arg))
        return fail ("frame header has a bad type or argument");

    if (! parseLength (lengthText, length))
        return fail ("frame header has a bad length");

    // For "eval 7 12" the newline is at 9; with 15 bytes pending, 15 - 9 - 1 = 5 is less than 12,
    // so the payload is incomplete. With 22 or more the frame is cut and the position moves on by
    // 9 + 1 + 12 = 22.
    if (pending.size() - newline - 1 < length)
        return Result::needMore;

    out.type.assign (type);
    out.arg.assign (arg);
    out.payload.assign (pending.substr (newline + 1, length));
    readPosition += newline + 1 + length;
    return Result::frame;
}

std::string quoteJavaScriptString (std::string_view utf8)
{
    std::string quoted;
    quoted.reserve (utf8.size() + utf8.size() / 8 + 2);
    quoted.push_back ('"');

    const auto unicodeEscape = [&quoted] (unsigned int code)
    {
        // The codes passed in reach 0x2029 at most, so the text is six characters and a
        // terminator.
        char text[8];
        std::snprintf (text, sizeof (text), "\\u%04x", code);
        quoted.append (text);
    };

    for (std::size_t i = 0; i < utf8.size(); ++i)
    {
        // Unsigned, because a signed char would make UTF-8 bytes from 0x80 up negative and have
        // them escaped as control characters.
        const auto c = static_cast<unsigned char> (utf8[i]);

        if (c == '"' || c == '\\')
        {
            quoted.push_back ('\\');
            quoted.push_back (static_cast<char> (c));
        }
        else if (c == '\n')
            quoted.append ("\\n");
        else if (c == '\r')
            quoted.append ("\\r");
        else if (c < 0x20 || c == 0x7f || c == '<' || c == '>')
            unicodeEscape (c);
        else if (c == 0xe2 && i + 2 < utf8.size()
                 && static_cast<unsigned char> (utf8[i + 1]) == 0x80
                 && (static_cast<unsigned char> (utf8[i + 2]) == 0xa8 || static_cast<unsigned char> (utf8[i + 2]) == 0xa9))
        {
            // Line and paragraph separators end a string literal in older engines.
            unicodeEscape (static_cast<unsigned char> (utf8[i + 2]) == 0xa8 ? 0x2028u : 0x2029u);
            // U+2028 and U+2029 are three bytes, e2 80 a8 and e2 80 a9. Two are skipped here and
            // the loop's own step takes the third.
            i += 2;
        }
        else
            quoted.push_back (static_cast<char> (c));
    }

    quoted.push_back ('"');
    return quoted;
}
} // namespace zunor::webview
