#include "platform/host/library.h"

#include <dlfcn.h>

bool HostLoadLibrary(const char* path, HostLibrary* lib, std::string* error) {
    if (path == nullptr || lib == nullptr) return false;
    lib->native = dlopen(path, RTLD_NOW | RTLD_LOCAL);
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
