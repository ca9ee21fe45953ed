// Stands in for editor-webview-helper in the process tests: it speaks the
// helper's side of the channel on fds 3 and 4 without any display. At start
// it reports its argv ("argv", NUL-separated) and its open fds ("fds"), then
// follows ZUNORIUM_STAND_IN_MODE:
//   (unset)      exits on "quit" or at the end of its input
//   exit127      exits 127 at once, as a helper whose libraries are missing
//   exit         exits 0 right after its report
//   keep-on-quit ignores "quit", exits at the end of its input
//   stubborn     ignores "quit" and the end of its input: only a kill ends it
//   no-eval      like the default, but exits without answering an "eval"

#include "platform/EditorWebViewFrames.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace
{
void send (const std::string& type, const std::string& payload)
{
    const auto frame = zunor::webview::encodeFrame (type, "0", payload);
    std::size_t written = 0;

    while (written < frame.size())
    {
        const auto n = ::write (4, frame.data() + written, frame.size() - written);

        if (n <= 0)
            std::_Exit (1);

        written += static_cast<std::size_t> (n);
    }
}

std::string openFds()
{
    std::string list;

    if (DIR* folder = ::opendir ("/proc/self/fd"))
    {
        const int own = ::dirfd (folder);

        while (const auto* entry = ::readdir (folder))
        {
            if (entry->d_name[0] == '.' || std::atoi (entry->d_name) == own)
                continue;

            list += (list.empty() ? "" : " ") + std::string (entry->d_name);
        }

        ::closedir (folder);
    }

    return list;
}
} // namespace

int main (int argc, char** argv)
{
    const char* modeText = std::getenv ("ZUNORIUM_STAND_IN_MODE");
    const std::string mode = modeText != nullptr ? modeText : "";

    if (mode == "exit127")
        return 127;

    std::signal (SIGPIPE, SIG_IGN);

    std::string arguments;

    for (int i = 0; i < argc; ++i)
        arguments += std::string (argv[i]) + '\0';

    send ("argv", arguments);
    send ("fds", openFds());

    if (mode == "exit")
        return 0;

    const bool ignoreQuit = mode == "keep-on-quit" || mode == "stubborn";
    zunor::webview::FrameDecoder decoder;
    char buffer[4096];

    for (;;)
    {
        const auto n = ::read (3, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            if (mode != "stubborn")
                return 0;

            for (;;)
                ::pause();
        }

        decoder.append (buffer, static_cast<std::size_t> (n));
        zunor::webview::Frame frame;

        while (decoder.next (frame) == zunor::webview::FrameDecoder::Result::frame)
        {
            if (frame.type == "quit" && ! ignoreQuit)
                return 0;

            if (frame.type == "eval" && mode == "no-eval")
                return 0;
        }
    }
}
