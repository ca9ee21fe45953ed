/*
 * Turns the update service's stored settings into a record and back. Reading goes from the
 * unlinked file through a size-limited byte buffer to UTF-8 text and then to the parser, and a
 * failure at any stage gives nothing instead of partial settings. Within a valid object each value
 * is judged alone, so one bad value falls back to its default and the others are kept.
 */
#include "storage/UpdateSettingsFile.h"

#include "platform/UnlinkedFileRead.h"
#include "settings/JsonReader.h"
#include "settings/JsonText.h"
#include "settings/JsonWriter.h"

namespace zunor::updates
{
namespace
{
constexpr juce::int64 settingsFileLimit = 262144;
} // namespace

std::optional<StoredSettings> parseUpdateSettings (const juce::String& text)
{
    juce::var document;

    // An array or a bare number is well-formed JSON too, so the object check is needed before
    // values are looked up by name.
    if (! isWellFormedJsonText (text) || readJsonText (text, document).failed() || document.getDynamicObject() == nullptr)
        return std::nullopt;

    StoredSettings stored;
    const auto& automatic = document["automatic"];
    const auto& checkedAt = document["checkedAt"];
    const auto& envelope = document["envelope"];
    stored.automatic = automatic.isBool() ? static_cast<bool> (automatic) : true;
    // Both integer widths count, as seconds above 2147483647 no longer fit an int; a fraction such
    // as 1.5 or a quoted number gives -1.
    stored.checkedAt = checkedAt.isInt() || checkedAt.isInt64() ? static_cast<juce::int64> (checkedAt) : -1;
    stored.envelope = envelope.isString() ? envelope.toString() : juce::String();
    return stored;
}

std::optional<StoredSettings> readUpdateSettings (const juce::File& file)
{
    const auto descriptor = platform::openUnlinked (file);
    const auto size = descriptor.isOpen() ? platform::regularFileSize (descriptor) : -1;

    // A file that could not be opened arrives here as -1 and leaves by the same exit.
    if (size < 0 || size > settingsFileLimit)
        return std::nullopt;

    // One byte more than the size shows a file that grew meanwhile.
    juce::HeapBlock<char> bytes (static_cast<std::size_t> (size) + 1);
    std::size_t total = 0;
    juce::String text;

    // The second limit check matters for a file of exactly 262144 bytes: if it grew, 262145 bytes
    // are read and refused.
    if (! platform::readUpTo (descriptor, bytes.get(), static_cast<std::size_t> (size) + 1, total)
        || total > static_cast<std::size_t> (settingsFileLimit) || ! textOfUtf8Bytes (bytes.get(), total, text))
        return std::nullopt;

    return parseUpdateSettings (text);
}

juce::String updateSettingsLine (const StoredSettings& settings)
{
    // The juce::var made below takes shared ownership of the object, so it needs no delete.
    auto* object = new juce::DynamicObject();
    object->setProperty ("automatic", settings.automatic);
    object->setProperty ("checkedAt", settings.checkedAt);
    object->setProperty ("envelope", settings.envelope);
    return writeJsonLine (juce::var (object));
}
} // namespace zunor::updates
