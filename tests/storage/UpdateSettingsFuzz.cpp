#include "storage/UpdateSettingsFile.h"

#include "settings/JsonText.h"
#include "storage/UpdateFeed.h"
#include "support/FeedSigner.h"
#include "support/FuzzTarget.h"

// Any bytes as the update settings file. What the loader takes from them
// comes back unchanged from the line the service would write, and its
// envelope goes through verification without harm.
namespace zunor::fuzz
{
std::vector<Input> seedInputs()
{
    const test::FeedSigner signer (7);
    updates::StoredSettings stored { false, 1800000000, signer.envelope (test::FeedRelease()) };
    return { bytesOf (updates::updateSettingsLine (stored)), bytesOf (juce::String ("{\"automatic\":\"yes\",\"checkedAt\":1.5}")),
             bytesOf (juce::String ("[]")) };
}
} // namespace zunor::fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace zunor;

    juce::String text;

    if (size > 0 && ! textOfUtf8Bytes (reinterpret_cast<const char*> (data), size, text))
        return 0;

    const auto stored = updates::parseUpdateSettings (text);

    if (! stored.has_value())
        return 0;

    const auto again = updates::parseUpdateSettings (updates::updateSettingsLine (*stored));
    ZUNOR_FUZZ_EXPECT (again.has_value());
    ZUNOR_FUZZ_EXPECT (again->automatic == stored->automatic);
    ZUNOR_FUZZ_EXPECT (again->checkedAt == stored->checkedAt);
    ZUNOR_FUZZ_EXPECT (again->envelope == stored->envelope);

    static const test::FeedSigner signer (7);
    updates::Release release;
    updates::verifyEnvelope (stored->envelope, signer.configuration(), 1800000000, release);
    return 0;
}
