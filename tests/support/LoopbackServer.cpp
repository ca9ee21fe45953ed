/*
 * Runs a Python server script as a child process and gives tests its addresses, its request log
 * and a way to add presets. Starting goes in a fixed order: scratch folder, certificates, child
 * process, then a wait for the file in which the script reports its ports. After that the two
 * sides share the state folder, where the script's log and request bodies are read back on each
 * call. The object owns both the child and the folder, so giving up halfway cleans up as normal
 * destruction does.
 */
#include "support/LoopbackServer.h"

#include "platform/HttpsStream.h"

#include <juce_cryptography/juce_cryptography.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is passed on so that the child gets the same
// environment.
extern char** environ;

namespace zunor::test
{
namespace
{
bool runTool (const juce::StringArray& arguments)
{
    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
        return false;

    // Reading comes before waiting, because a tool that fills the output pipe would block until
    // someone reads it. The 30-second limit therefore starts only once the output has ended.
    const auto output = process.readAllProcessOutput();
    const auto ok = process.waitForProcessToFinish (30000) && process.getExitCode() == 0;

    if (! ok)
        std::fprintf (stderr, "%s failed: %s\n", arguments.joinIntoString (" ").toRawUTF8(), output.toRawUTF8());

    return ok;
}
} // namespace

// Every file name starts with `name`, so several authorities can share one folder.
TestAuthority TestAuthority::make (const juce::File& folder, const juce::String& name)
{
    const juce::String openssl (ZUNORIUM_TEST_OPENSSL);
    folder.createDirectory();
    TestAuthority made;
    made.authority = folder.getChildFile (name + "-authority.pem");
    made.leaf = folder.getChildFile (name + "-leaf.pem");
    made.leafKey = folder.getChildFile (name + "-leaf.key");
    const auto authorityKey = folder.getChildFile (name + "-authority.key");
    const auto request = folder.getChildFile (name + "-leaf.csr");
    const auto extensions = folder.getChildFile (name + "-leaf.ext");
    // The address is given as an IP entry because clients match a numeric host against that kind
    // of alternative name, not against a DNS one.
    extensions.replaceWithText ("subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
                                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");

    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };
    // Each step uses files the one before it wrote: the self-signed authority, then the leaf's key
    // and request, then the leaf signed with the authority's key. The && stops at the first
    // failure. The serial number lies between 1 and 2^30, as nextInt() may return 0 and one is
    // added.
    const auto ok = runTool ({ openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", path (authorityKey), "-out", path (made.authority), "-days", "2",
                               "-subj", "/CN=Zunorium Test Authority " + name,
                               "-addext", "basicConstraints=critical,CA:TRUE",
                               "-addext", "keyUsage=critical,keyCertSign,cRLSign" })
                 && runTool ({ openssl, "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", path (made.leafKey), "-out", path (request), "-subj", "/CN=127.0.0.1" })
                 && runTool ({ openssl, "x509", "-req", "-in", path (request), "-CA", path (made.authority),
                               "-CAkey", path (authorityKey), "-set_serial",
                               juce::String (juce::Random::getSystemRandom().nextInt (1 << 30) + 1),
                               "-days", "2", "-extfile", path (extensions), "-out", path (made.leaf) });

    // Empty paths tell the caller of the failure; start() notices because an empty path doesn't
    // exist as a file.
    if (! ok)
        made = {};

    return made;
}

std::unique_ptr<LoopbackServer> LoopbackServer::start()
{
    // The constructor is private, which rules out std::make_unique. From here on every early
    // return destroys the object, which stops a running child and deletes the folder.
    std::unique_ptr<LoopbackServer> server (new LoopbackServer());
    server->root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("zunor-loopback-" + juce::Uuid().toString());
    server->state = server->root.getChildFile ("state");

    if (! server->state.createDirectory())
        return nullptr;

    server->authorityA = TestAuthority::make (server->root.getChildFile ("certs"), "a");
    server->authorityB = TestAuthority::make (server->root.getChildFile ("certs"), "b");

    if (! server->authorityA.leaf.existsAsFile() || ! server->authorityB.leaf.existsAsFile())
        return nullptr;

    const std::vector<std::string> arguments {
        ZUNORIUM_TEST_PYTHON, ZUNORIUM_TEST_SERVER_SCRIPT,
        "--state", server->state.getFullPathName().toStdString(),
        "--tls", server->authorityA.leaf.getFullPathName().toStdString(), server->authorityA.leafKey.getFullPathName().toStdString(),
        "--tls", server->authorityB.leaf.getFullPathName().toStdString(), server->authorityB.leafKey.getFullPathName().toStdString(),
        "--plain"
    };

    // These pointers refer into the strings of `arguments`, which must stay alive and unchanged
    // until posix_spawn has returned.
    std::vector<char*> argv;

    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));

    argv.push_back (nullptr);

    const auto output = server->root.getChildFile ("server-output.txt").getFullPathName().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The actions run in the child in the order added: standard output must be the file before
    // standard error is made a copy of it, so that both end up there.
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    // The first argument must be a path to the interpreter, since posix_spawn doesn't search PATH.
    // Failure comes back as the return value, not through errno.
    const auto spawned = posix_spawn (&server->pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (spawned != 0)
    {
        // Keeps the destructor from signalling: it acts only on a pid above 0.
        server->pid = -1;
        return nullptr;
    }

    const auto portsFile = server->state.getChildFile ("ports.json");

    // Up to 1500 waits of 10 ms, so about 15 seconds before giving up on the ports file.
    for (int i = 0; i < 1500 && ! portsFile.existsAsFile(); ++i)
    {
        int status = 0;

        // With WNOHANG the call returns the pid only if the child has ended. That also reaps it,
        // after which the system may give the number to another process, so it must be forgotten
        // before the destructor runs.
        if (waitpid (server->pid, &status, WNOHANG) == server->pid)
        {
            server->pid = -1;
            std::fprintf (stderr, "The loopback server ended: %s\n",
                          juce::File (output).loadFileAsString().toRawUTF8());
            return nullptr;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // If the wait ran out, the text is empty and parses to a void value; no ports are found and
    // the check below answers null.
    const auto ports = juce::JSON::parse (portsFile.loadFileAsString());

    if (auto* list = ports["tls"].getArray())
        for (const auto& p : *list)
            server->tlsPorts.push_back (static_cast<int> (p));

    server->plainPort = static_cast<int> (ports["plain"]);

    // Two ports are expected because two --tls pairs were passed, in the order httpsBase() counts
    // them.
    if (server->tlsPorts.size() != 2 || server->plainPort <= 0)
        return nullptr;

    return server;
}

LoopbackServer::~LoopbackServer()
{
    if (pid > 0)
    {
        kill (pid, SIGTERM);
        int status = 0;
        // Waits until the child has really ended, so it can't write into the folder while that is
        // being deleted, and no zombie process is left.
        waitpid (pid, &status, 0);
    }

    root.deleteRecursively();
}

juce::String LoopbackServer::httpsBase (int listener) const
{
    // at() throws for an index without a listener instead of reading past the ports.
    return "https://127.0.0.1:" + juce::String (tlsPorts.at (static_cast<std::size_t> (listener)));
}

juce::String LoopbackServer::plainBase() const
{
    return "http://127.0.0.1:" + juce::String (plainPort);
}

// The log holds one JSON object a line. It is read afresh on each call, so the result is a
// snapshot that later requests don't change.
std::vector<LoggedRequest> LoopbackServer::requests() const
{
    std::vector<LoggedRequest> logged;
    juce::StringArray lines;
    lines.addLines (state.getChildFile ("requests.jsonl").loadFileAsString());

    for (const auto& line : lines)
    {
        if (line.trim().isEmpty())
            continue;

        const auto entry = juce::JSON::parse (line);
        LoggedRequest request;
        request.listener = entry["listener"].toString();
        request.method = entry["method"].toString();
        request.path = entry["path"].toString();
        request.authorizationSha256 = entry["authorization_sha256"].toString();

        if (auto* headers = entry["headers"].getDynamicObject())
            for (const auto& property : headers->getProperties())
                request.headers.set (property.name.toString(), property.value.toString());

        // A body isn't in the log line itself: it lies in a file of its own, named by the entry's
        // "n".
        state.getChildFile ("bodies").getChildFile (entry["n"].toString()).loadFileAsData (request.body);
        logged.push_back (std::move (request));
    }

    return logged;
}

// Goes through the first TLS listener, so the request has to carry that listener's authority.
// Returns the "id" from the answer, or an empty string if connecting or reading fails or the body
// exceeds the limit of 1 MiB (1 << 20 bytes).
juce::String LoopbackServer::addCloudPreset (const juce::var& fields) const
{
    platform::HttpsRequest request;
    request.url = httpsBase() + "/_control/preset";
    request.method = "POST";
    request.hasBody = true;
    const auto text = juce::JSON::toString (fields, true);
    request.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    request.headers.add ("Content-Type: application/json");
    request.testAuthority = trusted();

    platform::HttpsStream stream (request);
    juce::MemoryBlock body;

    if (! stream.connect() || ! platform::readBodyUpTo (stream, 1 << 20, body))
        return {};

    return juce::JSON::parse (body.toString())["id"].toString();
}

juce::String sha256Hex (const juce::MemoryBlock& bytes)
{
    return juce::SHA256 (bytes).toHexString();
}

// The terminating zero isn't hashed, so the result equals that of the other overload for a block
// holding the same UTF-8 bytes.
juce::String sha256Hex (const juce::String& text)
{
    return juce::SHA256 (text.toUTF8()).toHexString();
}
} // namespace zunor::test
