/*
 * Carries out Cloud commands by turning them into service requests and local steps, and gives the
 * outcome back as a var. `handle` picks the handler by command name and puts the handler's keys
 * behind that name. The handlers below read the payload, go through requestJson or fetchMedia, and
 * report failures as exceptions, not in the answer. The client's folder holds the download records
 * with which `list` marks catalog items already kept in a library.
 */
#include "storage/CloudClient.h"

#include "processor/ZunorAudioProcessor.h"
#include "storage/CloudFiles.h"

#include <stdexcept>

namespace zunor::cloud
{
namespace
{
const char* const invalidResponse = "Cloud returned an invalid response";
const char* const cancelledAction = "Cloud action cancelled; current sound kept";

// The query as a URL parameter: letters, digits and "_-.~()" stay, every
// other byte of its UTF-8 form becomes "%" and two upper-case digits.
juce::String encodeQuery (const juce::String& text)
{
    juce::String encoded;
    const auto* bytes = text.toRawUTF8();

    // Works byte by byte: a space becomes `%20`, `é` becomes `%C3%A9`, and `&` becomes `%26`, so
    // typed text cannot start a new parameter.
    for (std::size_t i = 0; bytes[i] != 0; ++i)
    {
        const auto c = static_cast<unsigned char> (bytes[i]);

        // The 0x80 test keeps bytes of multi-byte characters out, even where the character test
        // would take one for a letter.
        if (juce::CharacterFunctions::isLetterOrDigit (static_cast<char> (c)) && c < 0x80)
            encoded << static_cast<char> (c);
        else if (juce::String ("_-.~()").containsChar (static_cast<juce::juce_wchar> (c)))
            encoded << static_cast<char> (c);
        else
            encoded << "%" << juce::String::toHexString (static_cast<int> (c)).paddedLeft ('0', 2).toUpperCase();
    }

    return encoded;
}
} // namespace

Client::Client (ZunorAudioProcessor& processorToUse, juce::File cloudFolder, bool loopback)
    : processor (processorToUse),
      folder (cloudFolder == juce::File() ? defaultCloudFolder() : cloudFolder),
      allowLoopback (loopback)
{
}

// Only `prepare` is given `progress`, and `cancel` reaches only prepare, publish, preview and
// download. Loading is the download path with a flag set. An unknown command throws.
juce::var Client::handle (const juce::String& command, const juce::var& payload, int workspace,
                          const juce::File& zunorLibrary, const juce::File& shepardLibrary,
                          const std::atomic<bool>& cancel, std::atomic<float>& progress)
{
    progress = 0.02f;
    juce::var answer;

    if (command == "cloud.status" || command == "cloud.profile")
        answer = profile (command, payload);
    else if (command == "cloud.list")
        answer = list (payload, zunorLibrary, shepardLibrary);
    else if (command == "cloud.prepare")
        answer = prepare (workspace, cancel, progress);
    else if (command == "cloud.previewDraft")
        answer = previewDraft (payload);
    else if (command == "cloud.publish")
        answer = publish (payload, cancel);
    else if (command == "cloud.report")
        answer = report (payload);
    else if (command == "cloud.remove")
        answer = remove (payload);
    else if (command == "cloud.preview")
        answer = preview (payload, cancel);
    else if (command == "cloud.download" || command == "cloud.load")
        answer = download (payload, command == "cloud.load", zunorLibrary, shepardLibrary, cancel);
    else
        throw std::runtime_error ("Unknown Cloud operation");

    // "action" first, then the command's own keys in their order.
    auto* result = new juce::DynamicObject();
    result->setProperty ("action", command);

    // A handler's answer that is no object adds nothing, leaving `action` alone in the result.
    if (auto* keys = answer.getDynamicObject())
        for (const auto& property : keys->getProperties())
            result->setProperty (property.name, property.value);

    return juce::var (result);
}

// cloud.status sends GET with a void body, cloud.profile sends PATCH with the two checked fields;
// both return the answer under the same key.
juce::var Client::profile (const juce::String& command, const juce::var& payload) const
{
    juce::var body;

    if (command == "cloud.profile")
    {
        const auto& artistName = payload["artistName"];
        const auto& showArtist = payload["showArtist"];

        // A key missing from the payload reads as void and fails here, while an empty name is
        // still a string and passes.
        if (! artistName.isString() || ! showArtist.isBool())
            throw std::runtime_error ("Enter an artist name and attribution preference");

        auto* object = new juce::DynamicObject();
        object->setProperty ("artistName", artistName);
        object->setProperty ("showArtist", showArtist);
        body = juce::var (object);
    }

    auto* result = new juce::DynamicObject();
    result->setProperty ("profile", requestJson (command == "cloud.profile" ? "PATCH" : "GET", "/v1/profile", body));
    return juce::var (result);
}

juce::var Client::list (const juce::var& payload, const juce::File& zunorLibrary, const juce::File& shepardLibrary) const
{
    // Cut before encoding, so the limit counts characters and never splits a percent escape.
    const auto query = payload["query"].toString().substring (0, 100);
    const auto kind = payload["kind"].toString();
    // Clamped, not refused: -5 becomes 0 and 20000 becomes 10000; a missing offset is 0.
    const auto offset = juce::jlimit<juce::int64> (0, 10000, static_cast<juce::int64> (payload["offset"]));
    const auto mine = static_cast<bool> (payload["mine"]);
    // Anything but the two named kinds becomes `all`, so the parameter is one of three fixed words
    // and needs no encoding.
    const auto kindParameter = kind == "zunor" || kind == "shepard" ? kind : juce::String ("all");

    auto catalog = requestJson ("GET", "/v1/presets?q=" + encodeQuery (query) + "&kind=" + kindParameter
                                           + "&mine=" + (mine ? "1" : "0") + "&offset=" + juce::String (offset),
                                juce::var());

    // The array belongs to `catalog`, so marking its items in place changes the object returned
    // below. Without an `items` array the catalog passes through as it came.
    if (auto* items = catalog["items"].getArray())
    {
        for (auto& item : *items)
        {
            const auto id = checkedPresetId (item["id"]);
            const auto record = readSmallJsonFile (folder.getChildFile ("downloads").getChildFile (id + ".json"));
            const auto fileName = record["fileName"].toString();
            const auto library = item["kind"].toString() == "shepard" ? shepardLibrary : zunorLibrary;

            // The order matters: an empty name would point at the library folder itself, so names
            // are tested before a file is touched. The hash comes last, as the costly step, and
            // compares with the recorded content, so an edited copy no longer counts as saved.
            const auto saved = library != juce::File() && fileName.isNotEmpty()
                            && juce::File::createLegalFileName (fileName) == fileName
                            && ! fileName.containsAnyOf ("/\\")
                            && fileMatchesSha256 (library.getChildFile (fileName), record["localSha256"].toString());

            if (auto* object = item.getDynamicObject())
                object->setProperty ("savedLocally", saved);
        }
    }

    auto* result = new juce::DynamicObject();
    result->setProperty ("catalog", catalog);
    return juce::var (result);
}

juce::var Client::report (const juce::var& payload) const
{
    const auto id = checkedPresetId (payload["id"]);
    auto* body = new juce::DynamicObject();
    body->setProperty ("reason", payload["reason"]);
    // Only `reported` is taken over from the service; the id returned is the checked one from the
    // payload.
    const auto answer = requestJson ("POST", "/v1/presets/" + id + "/report", juce::var (body));

    auto* result = new juce::DynamicObject();
    result->setProperty ("reported", answer["reported"]);
    result->setProperty ("id", id);
    return juce::var (result);
}

juce::var Client::remove (const juce::var& payload) const
{
    const auto id = checkedPresetId (payload["id"]);
    const auto answer = requestJson ("DELETE", "/v1/presets/" + id, juce::var());

    auto* result = new juce::DynamicObject();
    result->setProperty ("removed", answer["removed"]);
    result->setProperty ("id", id);
    return juce::var (result);
}

juce::var Client::preview (const juce::var& payload, const std::atomic<bool>& cancel) const
{
    const auto id = checkedPresetId (payload["id"]);
    juce::var metadata;
    const auto file = fetchMedia (id, true, metadata);

    // fetchMedia is not given the flag, so a cancel during the transfer takes effect here, before
    // playback starts.
    if (cancel.load())
        throw std::runtime_error (cancelledAction);

    if (const auto played = processor.previewAudioFile (file); played.failed())
        throw std::runtime_error (played.getErrorMessage().toStdString());

    auto* result = new juce::DynamicObject();
    result->setProperty ("playingId", id);
    return juce::var (result);
}

juce::var Client::requestJson (const juce::String& method, const juce::String& path, const juce::var& body) const
{
    const auto answer = parseJsonBytes (request (method, path, body, 1048576));

    // A top-level array or plain value is refused as well, so callers can look up keys by name in
    // what they get.
    if (answer.getDynamicObject() == nullptr)
        throw std::runtime_error (invalidResponse);

    return answer;
}
} // namespace zunor::cloud
