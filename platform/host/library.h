// Loadable libraries (LoadLibrary, GetProcAddress, FreeLibrary): a shared
// object of the host, loaded with all its symbols resolved at once and kept
// to itself. Freeing a library makes its exports unreachable through the
// record; its code and data stay mapped for the process's life. Thread safe.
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

// The path of the loaded module (program or library) that holds `address`;
// empty when none does.
std::string HostModulePath(const void* address);

// GetCommandLine as a hosted library sees it: the command line its host
// program hands over, without the program's own name. A host program hands
// it over by exporting the C function named kHostCommandLineSymbol, of the
// type HostCommandLineProc (the program is linked with its symbols
// exported); in another program it is the program's arguments after its
// name, joined by blanks.
using HostCommandLineProc = const char* (*)();
inline constexpr char kHostCommandLineSymbol[] = "ZorloHostCommandLine";
std::string HostCommandLine();
