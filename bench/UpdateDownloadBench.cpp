#include "storage/UpdateService.h"

#include "support/FeedSigner.h"
#include "support/LoopbackServer.h"

#include <benchmark/benchmark.h>

#include <sodium.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// The largest installer the update service takes (512 MiB), downloaded from
// the loopback HTTPS server and verified, then checked again the way
// "updates.reveal" does it. The download reports its rate and how far the
// resident memory rose above where it started (it should stay flat: the
// body goes to the file in pieces).
namespace
{
using namespace std::chrono_literals;

constexpr juce::int64 installerBytes = 536870912;

// Resident memory of this process in bytes, from the kernel.
double residentBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) * 1024.0;

    return 0.0;
}

// The digest of what the server's generator sends: its 1 MiB pattern over and over.
juce::String generatedDigest()
{
    std::vector<unsigned char> pattern (1 << 20);

    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<unsigned char> (i & 0xff);

    crypto_hash_sha256_state state;
    crypto_hash_sha256_init (&state);

    for (juce::int64 done = 0; done < installerBytes; done += (juce::int64) pattern.size())
        crypto_hash_sha256_update (&state, pattern.data(), pattern.size());

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final (&state, digest);
    return juce::String::toHexString (digest, sizeof (digest), 0);
}

struct DownloadSetup
{
    std::unique_ptr<zunor::test::LoopbackServer> server;
    zunor::test::FeedSigner signer;
    std::unique_ptr<zunor::updates::UpdateService> service;
    juce::File settings;

    bool start()
    {
        server = zunor::test::LoopbackServer::start();

        if (server == nullptr)
            return false;

        zunor::test::FeedRelease release;
        release.url = server->httpsBase() + "/mode/generate/" + juce::String (installerBytes);
        release.sha256 = generatedDigest();
        release.publishedAt = juce::Time::currentTimeMillis() / 1000 - 60;

        if (! server->filesFolder().getChildFile ("stable.json").replaceWithText (signer.envelope (release)))
            return false;

        settings = server->folder().getChildFile ("Updates").getChildFile ("settings.json");
        service = std::make_unique<zunor::updates::UpdateService> (signer.configuration (server->httpsBase() + "/files/stable.json"),
                                                                    settings);
        service->useTestAuthority (server->trusted());
        service->checkNow();

        for (int i = 0; i < 2000 && service->getStatus().checking; ++i)
            std::this_thread::sleep_for (5ms);

        return service->getStatus().available;
    }
};

DownloadSetup& setup()
{
    static DownloadSetup shared;
    return shared;
}

void BM_InstallerDownload512MiB (benchmark::State& state)
{
    auto& s = setup();

    if (s.service == nullptr && ! s.start())
    {
        state.SkipWithError ("The loopback server or the feed check failed.");
        return;
    }

    double risen = 0.0;

    for (auto _ : state)
    {
        const auto before = residentBytes();

        if (s.service->startDownload().failed())
        {
            state.SkipWithError ("The download did not start.");
            return;
        }

        while (s.service->getStatus().downloading)
        {
            risen = std::max (risen, residentBytes() - before);
            std::this_thread::sleep_for (2ms);
        }

        if (! s.service->getStatus().downloadReady)
        {
            state.SkipWithError (s.service->getStatus().message.toRawUTF8());
            return;
        }
    }

    state.SetBytesProcessed (state.iterations() * installerBytes);
    state.counters["rss_rise_MiB"] = risen / (1024.0 * 1024.0);
}

void BM_VerifiedInstaller512MiB (benchmark::State& state)
{
    auto& s = setup();

    if (s.service == nullptr || ! s.service->getStatus().downloadReady)
    {
        state.SkipWithError ("Run after the download benchmark.");
        return;
    }

    for (auto _ : state)
        if (s.service->verifiedInstaller() == juce::File())
            state.SkipWithError ("The installer did not verify.");

    state.SetBytesProcessed (state.iterations() * installerBytes);

    // The 512 MiB file and the server go with the last benchmark here.
    s.service.reset();
    s.server.reset();
}
} // namespace

BENCHMARK (BM_InstallerDownload512MiB)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_VerifiedInstaller512MiB)->Iterations (2)->Unit (benchmark::kMillisecond)->UseRealTime();
