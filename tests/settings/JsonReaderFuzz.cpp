#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "settings/JsonWriter.h"
#include "support/FuzzTarget.h"

// Any bytes as JSON text, both as the framework makes a string of raw UTF-8
// and as it reads a text file. A text the reader takes passes the structural
// pre-check, nests no deeper than its limit and, written again, reads back as
// the same value; a refused one leaves the output alone and says why.
namespace zunor::fuzz
{
namespace
{
void checkText (const juce::String& text)
{
    const juce::var untouched ("untouched");
    juce::var value = untouched;
    const auto result = readJsonText (text, value);

    if (result.failed())
    {
        ZUNOR_FUZZ_EXPECT (result.getErrorMessage().endsWithChar ('.'));
        ZUNOR_FUZZ_EXPECT (value.isString() && value.toString() == untouched.toString());
        return;
    }

    ZUNOR_FUZZ_EXPECT (isWellFormedJsonText (text));
    ZUNOR_FUZZ_EXPECT (jsonDepth (value) <= maximumJsonDepth);

    const auto written = writeJsonLine (value);
    juce::var reread;

    if (readJsonText (written, reread).failed())
    {
        ZUNOR_FUZZ_EXPECT (holdsHugeDouble (value));
        return;
    }

    ZUNOR_FUZZ_EXPECT (sameJsonValue (value, reread));
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* made = new juce::DynamicObject();

    for (const auto& [key, value] : properties)
        made->setProperty (key, value);

    return juce::var (made);
}
} // namespace

std::vector<Input> seedInputs()
{
    const juce::var values[] {
        object ({ { "model", "texture-model" }, { "prompt", "a rising \"air\" swell\n\twith \\ and /" }, { "name", juce::String::fromUTF8 ("Ri\xc3\xa9ze \xe2\x86\x91 \xf0\x9f\x8e\xb5") } }),
        object ({ { "import_file_name", "take 1.wav" }, { "import_file_path", "/home/user/Audio/take 1.wav" }, { "seconds", 12.5 } }),
        object ({ { "n", 2147483648LL }, { "small", -7 }, { "big", 9.2233720368547758e18 }, { "tiny", 1.0e-300 }, { "exp", 6.02e23 } }),
        juce::var (juce::Array<juce::var> { 1, true, false, juce::var(), "x", 0.5, juce::var (juce::Array<juce::var> { object ({}) }) }),
        juce::var ("top-level text with a bell \a and a tab \t"),
        juce::var (42),
    };

    std::vector<Input> seeds;

    for (const auto& value : values)
        seeds.push_back (bytesOf (writeJsonLine (value)));

    return seeds;
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const char*> (data);
    zunor::fuzz::checkText (juce::String::fromUTF8 (bytes, static_cast<int> (size)));
    zunor::fuzz::checkText (juce::String::createStringFromData (data, static_cast<int> (size)));
    return 0;
}
