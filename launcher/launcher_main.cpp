// zorlo: the launcher of the Zorlo Solo Edition (see launcher/launcher.h).
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "platform/host/desktop.h"
#include "platform/host/environ.h"
#include "platform/host/hostproc.h"
#include "platform/kernel/exitcode.h"
#include "platform/kernel/kernel.h"

namespace {

// The path the launcher was started from (not its link's target): a name
// without '/' was found on PATH.
std::string StartedFrom(const char* argv0) {
    std::string path = argv0 != nullptr ? argv0 : "";
    if (path.find('/') == std::string::npos) {
        const std::string found = HostSearchPath(HostGetEnv("PATH").value_or(""), path);
        if (!found.empty()) path = found;
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
    ExitChannelAdopt();  // before any thread starts
    KernelIgnoreBrokenPipes();
    HostDesktopStart();  // the icon, its menu and boxes on the desktop, when there is one
    const std::vector<std::string> args(argv + 1, argv + argc);
    LauncherExit(LauncherMain(StartedFrom(argv[0]), args));
}
