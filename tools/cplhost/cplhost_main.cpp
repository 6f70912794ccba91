// cplhost: the stand-in for the control panel. It opens the applet library
// as the control panel does when the user opens an applet by its file:
//
//   cplhost LIBRARY [switches]
//
// loads LIBRARY, sends CPL_INIT (an applet that answers 0 refused: exit 1),
// CPL_GETCOUNT, CPL_INQUIRE for each applet (writing its name and
// description from the library's resources), CPL_DBLCLK for the first,
// CPL_STOP for each and CPL_EXIT, and unloads it. The switches are the
// command line the applet reads (HostCommandLine): cplhost's own name and
// LIBRARY take no part. Exit 0, 1 when the library cannot be used, 2 after
// a usage error; --help (-h) prints the usage.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/cpl.h"
#include "platform/host/library.h"
#include "platform/host/resource.h"

namespace {

std::string gCommandLine;

std::string Resource(const std::string& library, int32_t id) {
    std::string text;
    return HostLoadString(library, id, &text) ? text : "(string " + std::to_string(id) + ")";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const char* ZorloHostCommandLine() {
    return gCommandLine.c_str();
}

constexpr char kUsage[] =
    "usage: cplhost LIBRARY [switches]\n"
    "  opens the applet LIBRARY as the control panel does; the switches (/A admin mode,\n"
    "  /D diagnostic mode) are the command line the applet reads\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string library = argv[1];
    for (int i = 2; i < argc; ++i) {
        if (!gCommandLine.empty()) gCommandLine += ' ';
        gCommandLine += argv[i];
    }
    HostLibrary lib;
    std::string why;
    if (!HostLoadLibrary(library.c_str(), &lib, &why)) {
        std::fprintf(stderr, "cplhost: %s: %s\n", library.c_str(), why.c_str());
        return 1;
    }
    const auto applet = reinterpret_cast<CplAppletProc>(HostGetProcAddress(lib, kCplAppletName));
    if (applet == nullptr) {
        std::fprintf(stderr, "cplhost: %s has no %s\n", library.c_str(), kCplAppletName);
        HostFreeLibrary(&lib);
        return 1;
    }
    if (applet(nullptr, kCplInit, 0, 0) == 0) {
        std::fprintf(stderr, "cplhost: the applet refused to start\n");
        HostFreeLibrary(&lib);
        return 1;
    }
    const int32_t count = applet(nullptr, kCplGetCount, 0, 0);
    std::vector<CplInfo> infos(count > 0 ? static_cast<size_t>(count) : 0, CplInfo{0, 0, 0, 0});
    for (size_t i = 0; i < infos.size(); ++i) {
        applet(nullptr, kCplInquire, static_cast<intptr_t>(i),
               reinterpret_cast<intptr_t>(&infos[i]));
        std::fprintf(stderr, "cplhost: applet %zu: %s - %s\n", i,
                     Resource(library, infos[i].name).c_str(),
                     Resource(library, infos[i].info).c_str());
    }
    if (!infos.empty()) applet(nullptr, kCplDblClk, 0, infos[0].data);
    for (size_t i = 0; i < infos.size(); ++i)
        applet(nullptr, kCplStop, static_cast<intptr_t>(i), infos[i].data);
    applet(nullptr, kCplExit, 0, 0);
    HostFreeLibrary(&lib);
    std::fprintf(stderr, "cplhost: closed\n");
    return 0;
}
