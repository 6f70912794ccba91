// Loadable libraries (LoadLibrary, GetProcAddress, FreeLibrary): a shared
// object of the host, loaded with all its symbols resolved at once and kept
// to itself. Thread safe.
#pragma once

#include <string>

struct HostLibrary {
    void* native = nullptr;  // null: not loaded
};

// Loads `path`: true, or false with the host's reason in *error (may be null).
bool HostLoadLibrary(const char* path, HostLibrary* lib, std::string* error);
// The address of the exported `name`, null when the library has none.
void* HostGetProcAddress(const HostLibrary& lib, const char* name);
void HostFreeLibrary(HostLibrary* lib);
