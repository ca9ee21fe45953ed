#include "settings/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace zunor
{
namespace
{
using Json = nlohmann::json;

constexpr int numberOverflowError = 406;

// Builds the value from the parser's events on an explicit stack of open
// containers, so deep input costs no recursion here either.
class VarBuilder final : public nlohmann::json_sax<Json>
{
public:
    juce::var root;
    juce::String failure;

    bool null() override { return add ({}); }
    bool boolean (bool value) override { return add (value); }

    bool number_integer (number_integer_t value) override
    {
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            return add (static_cast<int> (value));

        return add (static_cast<juce::int64> (value));
    }

    bool number_unsigned (number_unsigned_t value) override
    {
        if (value <= static_cast<number_unsigned_t> (std::numeric_limits<number_integer_t>::max()))
            return number_integer (static_cast<number_integer_t> (value));

        return add (static_cast<double> (value));
    }

    // The parser has already refused a number that overflows a double.
    bool number_float (number_float_t value, const string_t&) override { return add (value); }

    bool string (string_t& value) override
    {
        juce::String text;
        return toJuceString (value, text) && add (text);
    }

    bool binary (binary_t&) override { return refuse ("The JSON text holds binary data."); }

    bool start_object (std::size_t) override { return open (juce::var (new juce::DynamicObject())); }
    bool end_object() override { return close(); }
    bool start_array (std::size_t) override { return open (juce::var (juce::Array<juce::var>())); }
    bool end_array() override { return close(); }

    bool key (string_t& value) override
    {
        if (value.empty())
            return refuse ("The JSON text has an empty object key.");

        juce::String name;

        if (! toJuceString (value, name))
            return false;

        openContainers.back().key = juce::Identifier (name);
        return true;
    }

    bool parse_error (std::size_t position, const std::string&, const nlohmann::detail::exception& error) override
    {
        if (error.id == numberOverflowError)
            return refuse ("The JSON text holds a number too large for a double.");

        return refuse ("The text is not valid JSON near byte " + juce::String (static_cast<juce::int64> (position)) + ".");
    }

private:
    struct Open
    {
        juce::var container;
        juce::Identifier key;
    };

    std::vector<Open> openContainers;

    bool refuse (const juce::String& message)
    {
        if (failure.isEmpty())
            failure = message;

        return false;
    }

    bool toJuceString (const string_t& value, juce::String& text)
    {
        if (value.find ('\0') != string_t::npos)
            return refuse ("The JSON text holds a null character in a string.");

        // The parser has checked the UTF-8 and joined escaped surrogate pairs.
        text = juce::String::fromUTF8 (value.data(), static_cast<int> (value.size()));
        return true;
    }

    bool add (juce::var value)
    {
        if (openContainers.empty())
        {
            root = std::move (value);
            return true;
        }

        auto& parent = openContainers.back();

        if (auto* array = parent.container.getArray())
            array->add (std::move (value));
        else
            parent.container.getDynamicObject()->setProperty (parent.key, std::move (value));

        return true;
    }

    bool open (juce::var container)
    {
        if (static_cast<int> (openContainers.size()) >= maximumJsonDepth)
            return refuse ("The JSON text nests arrays and objects deeper than " + juce::String (maximumJsonDepth) + " levels.");

        openContainers.push_back ({ std::move (container), {} });
        return true;
    }

    bool close()
    {
        auto finished = std::move (openContainers.back().container);
        openContainers.pop_back();
        return add (std::move (finished));
    }
};
} // namespace

juce::Result readJsonText (const juce::String& text, juce::var& out)
{
    if (text.isEmpty())
        return juce::Result::fail ("The JSON text is empty.");

    // The parser would skip a byte order mark silently; the framework's
    // parser refused one, and no writer of ours puts one there.
    if (text[0] == 0xfeff)
        return juce::Result::fail ("The JSON text starts with a byte order mark.");

    // The framework's own byte count stops at a lone continuation byte, which
    // it decodes as U+0000, and would hide whatever follows from the parser.
    // All bytes up to the terminator go to the parser, which refuses bad UTF-8.
    const auto* bytes = text.toRawUTF8();
    const auto length = std::strlen (bytes);
    VarBuilder builder;

    if (! Json::sax_parse (bytes, bytes + length, &builder, nlohmann::json::input_format_t::json, true, false))
        return juce::Result::fail (builder.failure.isNotEmpty() ? builder.failure : juce::String ("The text is not valid JSON."));

    out = std::move (builder.root);
    return juce::Result::ok();
}
} // namespace zunor
