/*
 * Builds the installation's folder paths from the environment or, failing that, from the running
 * program's location. The fixed sub-folders go through Below, which asks GetTvPath for the root
 * each time, so an unknown root gives "" rather than a path starting at "/". The two LMM folders
 * can be set by variables of their own.
 */
#include "platform/kernel/paths.h"

#include <unistd.h>

#include <cstdlib>

namespace {

void TrimSlashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
}

// The folder above the running program's own folder.
std::string FromProgram() {
    char buf[4096];
    // readlink adds no NUL, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string path(buf, static_cast<size_t>(n));
    // Cuts the program's name, then its folder: "/opt/build/bin/core" becomes "/opt/build/bin",
    // then "/opt/build". At the top the "/" is kept.
    for (int level = 0; level < 2; ++level) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return "";
        path.resize(slash == 0 ? 1 : slash);
    }
    return path;
}

// A setting's value with its trailing '/' cut, "" when unset or empty.
std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    std::string path = value != nullptr ? value : "";
    TrimSlashes(path);
    return path;
}

std::string Below(const char* sub) {
    const std::string dir = GetTvPath();
    if (dir.empty()) return "";
    // A root of "/" is dropped before joining, giving "/bin" and not "//bin".
    return (dir == "/" ? "" : dir) + "/" + sub;
}

}  // namespace

std::string GetTvPath() {
    std::string dir;
    if (const char* own = std::getenv("ZORLO_DIR"); own != nullptr && own[0] != '\0') {
        dir = own;
    } else {
        dir = FromProgram();
    }
    TrimSlashes(dir);
    return dir;
}

std::string GetEXEPath() {
    return Below("bin");
}

std::string GetDLLPath() {
    return Below("lib");
}

std::string GetUpdatePath() {
    return Below("UPDATE");
}

std::string Get911Path() {
    return Below("911");
}

std::string GetSYSPath() {
    return Below("SYS");
}

std::string GetLOGSPath() {
    return Below("LOGS");
}

std::string GetHELPPath() {
    return Below("HELP");
}

std::string GetDBPath() {
    return Below("DB");
}

std::string GetLMMPath() {
    const std::string cache = Setting("ZORLO_LMM_CACHE_DIR");
    return cache.empty() ? Below("LMM") : cache;
}

std::string GetLMMPrivateDir() {
    return Setting("ZORLO_PRIVATE_OVERLAY_DIR");
}
