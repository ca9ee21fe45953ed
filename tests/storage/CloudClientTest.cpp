/*
 * Runs cloud commands against a loopback server and checks both ends of the exchange: the result
 * or error sentence the caller gets, and the requests the server logged. Tests rewrite the account
 * file to choose the endpoint and token the next command uses. Input that must be refused locally
 * is proved so by its absence from the server's log. The log keeps the order of the commands, so
 * entries are matched to them by position.
 */
#include "storage/CloudTestFixture.h"

#include "storage/CloudFiles.h"

namespace zunor::test
{
namespace
{
constexpr const char* invalidConfiguration = "Invalid Cloud service configuration";
constexpr const char* unavailable = "Cloud is unavailable. Your local sound is unchanged; try Refresh.";
constexpr const char* badCredentials = "Test Cloud credentials are unavailable";
constexpr const char* noAccount = "No Cloud account is signed in.";

juce::String cloudId (int n)
{
    // cloudId (1) gives a0000001-0000-4000-8000-00000000000f. The leading a keeps the first group
    // at eight digits without padding. The digits are lower case, which matters because the same
    // id in upper case is rejected as invalid.
    return juce::String::toHexString (0xa0000000 + n) + "-0000-4000-8000-00000000000f";
}

TEST_F (CloudTest, RequestsCarryTheTokenOnlyToAValidEndpoint)
{
    // The digits after the last colon. Hand-written URLs below use the live port, so their refusal
    // comes from their form and not from a closed port.
    const auto port = server->httpsBase().fromLastOccurrenceOf (":", false, false);

    struct Case
    {
        juce::String endpoint;
        bool loopbackFlag;
        juce::String failure; // empty: the profile comes back
    };

    // An endpoint must be a bare scheme, host and port: a trailing slash, user name, query or
    // missing host is refused. Plain HTTP passes only with the loopback flag, and even then not
    // under the name localhost. The last two rows are well formed, so they get past the
    // configuration check and fail while connecting, with a different sentence.
    const Case cases[] {
        { server->httpsBase(), false, {} },
        { server->plainBase(), true, {} },
        { server->httpsBase() + "/", false, invalidConfiguration },
        { "https://me@127.0.0.1:" + port, false, invalidConfiguration },
        { server->httpsBase() + "?q", false, invalidConfiguration },
        { "https://:" + port, false, invalidConfiguration },
        { server->plainBase(), false, invalidConfiguration },
        { "http://localhost:" + port, true, invalidConfiguration },
        { "", false, invalidConfiguration },
        // A certificate from an authority the client does not trust.
        { server->httpsBase (1), false, unavailable },
        { "https://127.0.0.1:1", false, unavailable },
    };

    for (const auto& c : cases)
    {
        writeAccount (c.endpoint);
        cloud::Client through (*processor, juce::File(), c.loopbackFlag);
        // Makes the client accept the certificate of the first TLS listener; the listener behind
        // httpsBase (1) stays untrusted.
        through.useTestAuthority (server->trusted());
        const auto outcome = failure ("cloud.status", {}, 0, &through);
        EXPECT_EQ (outcome, c.failure.isEmpty() ? "(succeeded)" : c.failure) << c.endpoint;
    }

    const auto logged = server->requests();
    ASSERT_EQ (logged.size(), 2u); // only the two valid endpoints were reached

    for (const auto& request : logged)
    {
        // The log holds a hash of the authorization header instead of its text, so the expected
        // value is hashed the same way.
        EXPECT_EQ (request.authorizationSha256, sha256Hex ("Bearer " + token));
        EXPECT_EQ (request.headers["content-type"], "application/json");
        EXPECT_EQ (request.path, "/v1/profile");
    }

    EXPECT_EQ (logged[0].listener, "tls0");
    EXPECT_EQ (logged[1].listener, "plain");
}

TEST_F (CloudTest, CredentialsNeedAWellFormedTokenOfTheirOwn)
{
    struct Case
    {
        const char* what;
        // Run just before the command it belongs to, so each case starts from its own account
        // file. An ASSERT inside one of these lambdas leaves only the lambda, and the loop goes
        // on.
        std::function<void()> write;
        const char* failure;
    };

    // A token that is present but malformed gives one message, while an account file that cannot
    // be used gives another. The token ending in a dot has a length between the two refused sizes,
    // which leaves the dot as the reason for its refusal.
    const Case cases[] {
        { "31 characters", [&] { writeAccount (server->httpsBase(), token.substring (0, 31)); }, badCredentials },
        { "129 characters", [&] { writeAccount (server->httpsBase(), juce::String::repeatedString ("a", 129)); }, badCredentials },
        { "a dot", [&] { writeAccount (server->httpsBase(), token.substring (0, 39) + "."); }, badCredentials },
        { "the account asked for", [&] { writeAccount (server->httpsBase(), token, true); }, noAccount },
        { "not JSON", [&] { ASSERT_TRUE (accountFile().replaceWithText ("token=" + token)); }, noAccount },
        { "8,192 bytes", [&] {
              const auto text = "{\"token\": \"" + token + "\", \"endpoint\": \"" + server->httpsBase() + "\"}";
              // Pads the file to exactly 8,192 bytes; the text is ASCII, so characters and bytes
              // agree. Trailing blanks do not change the JSON, so the size alone causes the
              // refusal.
              ASSERT_TRUE (accountFile().replaceWithText (text + juce::String::repeatedString (" ", 8192 - (int) text.length())));
          }, noAccount },
        { "no file", [&] { ASSERT_TRUE (accountFile().deleteFile()); }, noAccount },
    };

    for (const auto& c : cases)
    {
        c.write();
        EXPECT_EQ (failure ("cloud.status"), c.failure) << c.what;
    }

    EXPECT_TRUE (server->requests().empty());
}

TEST_F (CloudTest, AnswersAreBoundedAndErrorAnswersShowTheServicesSentence)
{
    struct Case
    {
        const char* mode;
        const char* failure; // nullptr: passes
    };

    // The mode becomes the path of the endpoint and tells the server how to answer. A body of
    // 1,048,576 bytes passes and one more byte fails. Status 201 also counts as a failure and
    // shows the service's sentence, while 204 and the redirect fall back to the general one.
    const Case cases[] {
        { "/mode/json/1048576", nullptr },
        { "/mode/json/1048577", "Cloud response exceeds the safety limit" },
        { "/mode/status/201/x", "x" },
        { "/mode/status/500/The%20service%20is%20resting", "The service is resting" },
        { "/mode/status/204/-", "Cloud request failed. Try again." },
        { "/mode/redirect/none", "Cloud request failed. Try again." },
        { "/mode/array/1", "Cloud returned an invalid response" },
        { "/mode/text/1", "Cloud returned an invalid response" },
    };

    for (const auto& c : cases)
    {
        writeAccount (server->httpsBase() + c.mode);
        EXPECT_EQ (failure ("cloud.status"), c.failure != nullptr ? c.failure : "(succeeded)") << c.mode;
    }

    // Every request reached the server once; the redirect was not followed.
    EXPECT_EQ (server->requests().size(), std::size (cases));
}

TEST_F (CloudTest, ProfileReportAndRemoveExchangeWithTheService)
{
    // showArtist must be a real boolean: the string "true" is refused, and so is a missing artist
    // name. Neither attempt reaches the server, as the first logged request is the PATCH of the
    // valid call.
    EXPECT_EQ (failure ("cloud.profile", object ({ { "artistName", "Ada" }, { "showArtist", "true" } })),
               "Enter an artist name and attribution preference");
    EXPECT_EQ (failure ("cloud.profile", object ({ { "showArtist", true } })), "Enter an artist name and attribution preference");

    const auto updated = run ("cloud.profile", object ({ { "artistName", "Ada" }, { "showArtist", true } }));
    // The position of the property is checked, not just its presence: "action" comes first in the
    // result.
    EXPECT_EQ (updated.getDynamicObject()->getProperties().getName (0).toString(), "action");
    EXPECT_EQ (updated["action"].toString(), "cloud.profile");
    EXPECT_EQ (updated["profile"]["artistName"].toString(), "Ada");

    const auto status = run ("cloud.status");
    EXPECT_EQ (status["profile"]["artistName"].toString(), "Ada");
    EXPECT_TRUE (static_cast<bool> (status["profile"]["showArtist"]));

    // Puts the preset straight into the server's catalogue, so no sound has to be prepared and
    // published first.
    const auto id = server->addCloudPreset (object ({ { "id", cloudId (1) }, { "kind", "zunor" }, { "name", "One" } }));
    const auto reported = run ("cloud.report", object ({ { "id", id }, { "reason", "spam" } }));
    EXPECT_TRUE (static_cast<bool> (reported["reported"]));
    EXPECT_EQ (reported["id"].toString(), id);

    const auto removed = run ("cloud.remove", object ({ { "id", id } }));
    EXPECT_TRUE (static_cast<bool> (removed["removed"]));
    EXPECT_EQ (failure ("cloud.remove", object ({ { "id", id } })), "Cloud preset not found");
    // An upper-case id is reported as invalid, not as unknown, although its digits are those of
    // the removed preset.
    EXPECT_EQ (failure ("cloud.remove", object ({ { "id", id.toUpperCase() } })), "Invalid Cloud preset ID");
    EXPECT_EQ (failure ("cloud.sync"), "Unknown Cloud operation");

    const auto logged = server->requests();
    ASSERT_GE (logged.size(), 5u);
    EXPECT_EQ (logged[0].method, "PATCH");
    // Compared as text, so the order of the properties and the spacing count too.
    EXPECT_EQ (logged[0].body.toString(), "{\"artistName\": \"Ada\", \"showArtist\": true}");
    EXPECT_EQ (logged[1].method, "GET");
    EXPECT_EQ (logged[1].body.getSize(), 0u);
}

TEST_F (CloudTest, ListEncodesItsParametersAndMarksOnlyUnchangedLocalCopies)
{
    // The eight digits in the name are the first group of cloudId (1).
    const auto saved = zunorLibrary().getChildFile ("Cloud - One - a0000001.zunor");
    ASSERT_TRUE (saved.replaceWithText ("preset bytes"));

    struct Item
    {
        int n;
        const char* kind;
        juce::String fileName;
        bool saved;
    };

    // One file on disk is claimed by three records. Only the first row has both the right library
    // and a bare file name; the third carries a path and the fourth names nothing.
    const Item items[] {
        { 1, "zunor", saved.getFileName(), true },
        { 2, "shepard", saved.getFileName(), false }, // looked for in the other library
        { 3, "zunor", "../Zunor/" + saved.getFileName(), false },
        { 4, "zunor", "", false },
    };

    for (const auto& item : items)
    {
        server->addCloudPreset (object ({ { "id", cloudId (item.n) }, { "kind", item.kind }, { "name", "Item" } }));
        // Every record holds the correct hash, so the differing results come from the kind and the
        // file name alone.
        const auto record = object ({ { "fileName", item.fileName }, { "localSha256", sha256Hex (juce::String ("preset bytes")) },
                                      { "id", cloudId (item.n) } });
        cloud::writeCloudFile (cloudFolder().getChildFile ("downloads").getChildFile (cloudId (item.n) + ".json"),
                               juce::MemoryBlock (juce::JSON::toString (record).toRawUTF8(), juce::JSON::toString (record).getNumBytesAsUTF8()),
                               true);
    }

    // Five characters plus 145 q make 150. The request keeps 95 of the q, so the query is cut to
    // 100 characters before it is percent-encoded; the accented letter counts as one although it
    // takes two bytes.
    const auto query = juce::String::fromUTF8 ("a b/\xc3\xa9") + juce::String::repeatedString ("q", 145);
    const auto listed = run ("cloud.list", object ({ { "query", query },
                                                     { "kind", "Shepard" }, { "offset", 25000 }, { "mine", true } }));

    const auto* array = listed["catalog"]["items"].getArray();
    ASSERT_NE (array, nullptr);
    ASSERT_EQ (array->size(), std::size (items));

    for (size_t i = 0; i < std::size (items); ++i)
        EXPECT_EQ (static_cast<bool> ((*array)[(int) i]["savedLocally"]), items[i].saved) << items[i].n;

    const auto path = server->requests().back().path;
    // The kind "Shepard" with a capital is sent as "all", and the offset 25000 is lowered to
    // 10000. Further down, -5 is raised to 0.
    EXPECT_TRUE (path.startsWith ("/v1/presets?q=a%20b%2F%C3%A9" + juce::String::repeatedString ("q", 95) + "&kind=all&mine=1&offset=10000"))
        << path;

    // Edited after it was downloaded: no longer the saved copy.
    ASSERT_TRUE (saved.appendText ("!"));
    EXPECT_FALSE (static_cast<bool> (run ("cloud.list", object ({ { "offset", -5 } }))["catalog"]["items"][0]["savedLocally"]));
    EXPECT_TRUE (server->requests().back().path.endsWith ("&kind=all&mine=0&offset=0"));

    // One item with an id in upper case spoils the page.
    server->addCloudPreset (object ({ { "id", cloudId (5).toUpperCase() }, { "kind", "zunor" } }));
    EXPECT_EQ (failure ("cloud.list", object ({ { "kind", "zunor" } })), "Invalid Cloud preset ID");
}
} // namespace
} // namespace zunor::test
