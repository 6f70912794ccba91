#include "platform/host/library.h"

#include <dlfcn.h>

#include <fstream>
#include <iterator>

bool HostLoadLibrary(const char* path, HostLibrary* lib, std::string* error) {
    if (path == nullptr || lib == nullptr) return false;
    // RTLD_NODELETE: a library's code and data stay mapped after it is
    // freed, since a library that carries its own copy of this platform may
    // leave records and threads behind (a terminal reader, a window's
    // listeners) that would otherwise run into unmapped memory.
    lib->native = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (lib->native == nullptr && error != nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "cannot be loaded";
    }
    return lib->native != nullptr;
}

void* HostGetProcAddress(const HostLibrary& lib, const char* name) {
    if (lib.native == nullptr || name == nullptr) return nullptr;
    return dlsym(lib.native, name);
}

void HostFreeLibrary(HostLibrary* lib) {
    if (lib == nullptr || lib->native == nullptr) return;
    dlclose(lib->native);
    lib->native = nullptr;
}

std::string HostModulePath(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

std::string HostCommandLine() {
    if (void* symbol = dlsym(RTLD_DEFAULT, kHostCommandLineSymbol)) {
        const char* line = reinterpret_cast<HostCommandLineProc>(symbol)();
        return line != nullptr ? line : "";
    }
    // The program's own arguments: NUL-separated, the first its name.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t first = all.find('\0');
    if (first == std::string::npos) return "";
    std::string line = all.substr(first + 1);
    if (!line.empty() && line.back() == '\0') line.pop_back();
    for (char& c : line) {
        if (c == '\0') c = ' ';
    }
    return line;
}
