/*
 * Works out where a node's shared objects live in the file system and makes the folder that holds
 * them. Programs meet at an object by computing the same path from the same environment, kind and
 * name, so a change to the escaping or the hash separates programs built before and after it.
 * Building a path creates nothing; EnsureRuntimeDir has to succeed before a file can be made
 * there.
 */
#include "platform/kernel/runtimedir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

std::string RuntimeDir() {
    std::string dir;
    if (const char* own = std::getenv("ZORLO_RUNTIME_DIR"); own != nullptr && own[0] != '\0') {
        dir = own;
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] != '\0') {
        dir = std::string(xdg) + "/zorlo";
    } else {
        dir = "/tmp/zorlo-" + std::to_string(static_cast<unsigned>(getuid()));
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

namespace {

// An existing folder counts as success, so programs starting together may race here; its mode is
// left as found.
int MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return 0;
    if (errno != EEXIST) return -errno;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -errno;
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

uint64_t NameHash(const char* name) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const char* p = name; *p != '\0'; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 1099511628211ull;
    }
    return h;
}

bool KeptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

int EnsureRuntimeDir() {
    const std::string dir = RuntimeDir();
    int rc = MakeDir(dir);
    if (rc == -ENOENT) {
        // $XDG_RUNTIME_DIR/zorlo or a test folder whose parent is missing: make the parent once.
        const auto slash = dir.rfind('/');
        // Without a slash, or with only the leading one, there is no parent to make. Only one
        // level is added: a missing grandparent still ends in -ENOENT.
        if (slash == std::string::npos || slash == 0) return rc;
        rc = MakeDir(dir.substr(0, slash));
        if (rc == 0) rc = MakeDir(dir);
    }
    return rc;
}

std::string RuntimeObjectPath(const char* kind, const char* name, size_t maxBytes) {
    std::string path = RuntimeDir() + "/" + kind + ".";
    const size_t prefix = path.size();
    for (const char* p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (KeptAsIs(c)) {
            path += static_cast<char>(c);
        } else {
            // A '%' in the name is escaped too, which keeps the result unambiguous: "a b" gives
            // "a%20b", and a literal "a%20b" gives "a%2520b".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            path += hex;
        }
    }
    // The hash covers the original name, not the escaped one. An escaped name never contains '#',
    // so the two forms cannot collide.
    if (maxBytes != 0 && path.size() > maxBytes) {
        char hashed[24];
        std::snprintf(hashed, sizeof hashed, "#%016llx",
                      static_cast<unsigned long long>(NameHash(name)));
        path.resize(prefix);
        path += hashed;
    }
    return path;
}
