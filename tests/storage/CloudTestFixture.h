/*
 * Gives each cloud test a complete private setting and sends its commands to the client, keeping
 * every answer and error text for a search at the end. SetUp redirects output, builds the scratch
 * folders, starts the server, writes an account with a random token, then creates processor and
 * client. Tests go through run when they expect an answer and failure when they expect a refusal;
 * both rest on attempt. TearDown destroys client and processor before it searches, so what they
 * print or write while closing is searched too.
 */
#pragma once

#include "processor/ZunorAudioProcessor.h"
#include "storage/ApplicationFolders.h"
#include "storage/CloudClient.h"
#include "support/LoopbackServer.h"
#include "support/ScratchProfile.h"
#include "support/TestTimeScale.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <variant>

// A cloud client against the loopback server, with a scratch HOME and
// application-data root, two preset libraries and a bearer token made for
// the test. Whatever the test does, the token must never appear in a file
// under the scratch folder, in the program's output, in a result or in an
// error text: TearDown looks for it in all of them.
namespace zunor::test
{
class CloudTest : public testing::Test
{
protected:
    // Capture starts first so that output from the whole setup is searched. The account needs the
    // server's address, and the client needs the processor, which fixes the order of the rest. An
    // assertion that fails here skips the test body, but TearDown still runs and restores the
    // output.
    void SetUp() override
    {
        startCapture();

        profile.emplace ("zunor-cloud-");
        scratch = profile->root;
        ASSERT_TRUE (zunorLibrary().createDirectory().wasOk());
        ASSERT_TRUE (shepardLibrary().createDirectory().wasOk());

        server = LoopbackServer::start();
        ASSERT_NE (server, nullptr) << "The loopback server did not start.";

        auto& random = juce::Random::getSystemRandom();
        const juce::String alphabet ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-");

        // Draws 40 characters from an alphabet of 64; nextInt returns 0 to 63, so the index stays
        // inside it.
        for (int i = 0; i < 40; ++i)
            token << alphabet[random.nextInt (alphabet.length())];

        writeAccount (server->httpsBase());

        processor = std::make_unique<ZunorAudioProcessor>();
        client = std::make_unique<cloud::Client> (*processor, juce::File(), false);
        client->useTestAuthority (server->trusted());
    }

    // The client goes before the processor it was built on. Output is restored before it is
    // printed again, and the scratch folder outlives the search of its files.
    void TearDown() override
    {
        client.reset();
        processor.reset();

        const auto output = stopCapture();
        std::fwrite (output.toRawUTF8(), 1, output.getNumBytesAsUTF8(), stdout);
        EXPECT_FALSE (output.contains (token)) << "The token was printed.";

        for (const auto& text : seenTexts)
            EXPECT_FALSE (text.contains (token)) << "The token was in an answer or a sentence.";

        for (const auto& entry : juce::RangedDirectoryIterator (scratch, true, "*", juce::File::findFiles))
        {
            // The account file is where the token belongs, so it is the one exception.
            if (entry.getFile() == accountFile())
                continue;

            juce::MemoryBlock bytes;
            entry.getFile().loadFileAsData (bytes);
            // The size is passed along so that binary files are searched beyond their first zero
            // byte.
            const std::string content (static_cast<const char*> (bytes.getData()), bytes.getSize());
            EXPECT_EQ (content.find (token.toStdString()), std::string::npos) << "The token was written to " << entry.getFile().getFullPathName();
        }

        server.reset();
        profile.reset();
    }

    juce::File cloudFolder() const { return scratch.getChildFile ("data").getChildFile ("Cloud"); }
    juce::File accountFile() const { return cloudFolder().getChildFile ("account.json"); }
    juce::File textureFolder() const { return scratch.getChildFile ("resources").getChildFile ("DesignedTextures"); }
    juce::File zunorLibrary() const { return scratch.getChildFile ("libraries").getChildFile ("Zunor"); }
    juce::File shepardLibrary() const { return scratch.getChildFile ("libraries").getChildFile ("Vedazar"); }

    // account.json with the test's token (or another) and an endpoint.
    void writeAccount (const juce::String& endpoint, std::optional<juce::String> otherToken = std::nullopt,
                       bool useAccount = false) const
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("token", otherToken.value_or (token));
        object->setProperty ("endpoint", endpoint);

        if (useAccount)
            object->setProperty ("useAccount", true);

        ASSERT_TRUE (cloudFolder().createDirectory().wasOk());
        ASSERT_TRUE (accountFile().replaceWithText (juce::JSON::toString (juce::var (object), true)));
    }

    // Builds a command payload. The returned var holds a reference to the new object and so keeps
    // it alive.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties) const
    {
        auto* o = new juce::DynamicObject();

        for (const auto& [key, value] : properties)
            o->setProperty (key, value);

        return juce::var (o);
    }

    // One command through the client; the answer, or the sentence it threw.
    std::variant<juce::var, juce::String> attempt (const juce::String& command, const juce::var& payload = {},
                                                   int workspace = 0, cloud::Client* through = nullptr)
    {
        try
        {
            auto answer = (through != nullptr ? *through : *client)
                              .handle (command, payload.isVoid() ? object ({}) : payload, workspace, zunorLibrary(),
                                       shepardLibrary(), cancel, progress);
            seenTexts.add (juce::JSON::toString (answer, true));
            return answer;
        }
        catch (const std::runtime_error& error)
        {
            seenTexts.add (error.what());
            return juce::String (error.what());
        }
    }

    // For commands that should succeed. A refusal is recorded as a test failure but does not stop
    // the test, and the caller gets a void value, so check it before using an object inside.
    juce::var run (const juce::String& command, const juce::var& payload = {}, int workspace = 0)
    {
        auto outcome = attempt (command, payload, workspace);

        if (auto* sentence = std::get_if<juce::String> (&outcome))
        {
            ADD_FAILURE() << command << " failed: " << *sentence;
            return {};
        }

        return std::get<juce::var> (outcome);
    }

    // For commands that should be refused. An unexpected success yields "(succeeded)", which then
    // shows up in the caller's failed comparison.
    juce::String failure (const juce::String& command, const juce::var& payload = {}, int workspace = 0,
                          cloud::Client* through = nullptr)
    {
        auto outcome = attempt (command, payload, workspace, through);
        auto* sentence = std::get_if<juce::String> (&outcome);
        return sentence != nullptr ? *sentence : juce::String ("(succeeded)");
    }

    // Waits until the processor's newest render request is rendered.
    void waitForRender() const
    {
        // Up to 6000 waits of 5 ms, about 30 seconds at a time scale of 1.
        for (int i = 0; i < 6000 * testTimeScale(); ++i)
        {
            const auto status = processor->getRenderStatus();

            // Both conditions are needed: a request that has not started yet shows as not
            // rendering, but its generation is still ahead of the rendered one.
            if (! static_cast<bool> (status["rendering"]) && status["requested_generation"] == status["rendered_generation"])
                return;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        ADD_FAILURE() << "The render did not finish.";
    }

    // Declared first and therefore destroyed last, after the members that use JUCE.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    std::optional<ScratchProfile> profile;
    juce::File scratch;
    std::unique_ptr<LoopbackServer> server;
    juce::String token;
    std::unique_ptr<ZunorAudioProcessor> processor;
    std::unique_ptr<cloud::Client> client;
    // Passed to handle in each attempt. They are atomic because a test may set or read them while
    // a command runs on another thread.
    std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f };
    // Appended without a lock, so two attempts must not run at the same time.
    juce::StringArray seenTexts;

private:
    // The program's output goes to a file while the test runs, so that it
    // can be searched; it is shown again afterwards.
    void startCapture()
    {
        std::fflush (stdout);
        std::fflush (stderr);
        captureFile = juce::File::createTempFile ("zunor-cloud-output");
        savedOut = dup (STDOUT_FILENO);
        savedErr = dup (STDERR_FILENO);
        std::FILE* f = std::fopen (captureFile.getFullPathName().toRawUTF8(), "w");
        dup2 (fileno (f), STDOUT_FILENO);
        dup2 (fileno (f), STDERR_FILENO);
        std::fclose (f);
    }

    // Flushes while output still goes to the file, since text left in the buffers would otherwise
    // reach the real output and miss the search. The file is deleted once read, so this works once
    // for each startCapture.
    juce::String stopCapture()
    {
        std::fflush (stdout);
        std::fflush (stderr);
        dup2 (savedOut, STDOUT_FILENO);
        dup2 (savedErr, STDERR_FILENO);
        close (savedOut);
        close (savedErr);
        const auto text = captureFile.loadFileAsString();
        captureFile.deleteFile();
        return text;
    }

    juce::File captureFile;
    int savedOut = -1, savedErr = -1;
};
} // namespace zunor::test
