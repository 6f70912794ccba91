/*
 * Wraps host file, environment and text calls so that failures come back as Core codes instead of
 * errno values. CoreCheckFile is the gate that CoreCheckCreateDir and CoreDeleteFile pass first,
 * and CoreCopyFile builds on CoreFileCreate and CoreFileWrite. The text helpers lean on each other
 * too: an environment value is cut by CoreFirstWord, and an extension is looked for in the base
 * name alone. No state is kept between calls.
 */
#include "core/coreutil.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/coretrace.h"
#include "platform/host/environ.h"
#include "platform/kernel/hostfs.h"
#include "platform/net/sysarea/corestatus.h"

namespace fs = std::filesystem;

namespace {

// '*' any run of characters, '?' any one character, the rest as it is.
bool WildMatch(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') {
        // The star is tried against each tail of the name, the empty one last, so "a*c" matches
        // "abbc" with the star taking "bb".
        for (const char* n = name;; ++n) {
            if (WildMatch(pattern + 1, n)) return true;
            if (*n == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    if (*pattern != '?' && *pattern != *name) return false;
    return WildMatch(pattern + 1, name + 1);
}

}  // namespace

// The kind is tested before the read-only bit, so a read-only directory asked for as a file
// answers kCoreNotFlatFile, not kCoreReadOnly.
int32_t CoreCheckFile(const char* path, bool wantDirectory) {
    const uint32_t attrs = TvGetFileAttributes(path);
    if (attrs == kTvFileAttrInvalid) return kCoreFileNotFound;
    const bool isDirectory = (attrs & kTvFileAttrDirectory) != 0;
    if (wantDirectory && !isDirectory) return kCoreNotDirectory;
    if (!wantDirectory && isDirectory) return kCoreNotFlatFile;
    if ((attrs & kTvFileAttrReadOnly) != 0) return kCoreReadOnly;
    return kCoreOk;
}

int32_t CoreCheckCreateDir(const char* path) {
    const int32_t rc = CoreCheckFile(path, true);
    // Just a missing path goes on to be created; an existing file or a read-only directory keeps
    // the check's code.
    if (rc != kCoreFileNotFound) return rc;
    return TvCreateDir(path) == 0 ? kCoreOk : kCoreMkdirFailed;
}

int32_t CoreFileCreate(const char* path, std::FILE** file) {
    *file = std::fopen(path, "wb+");
    return *file != nullptr ? kCoreOk : kCoreCreateFailed;
}

size_t CoreFileWrite(const void* data, size_t size, size_t count, std::FILE* file) {
    return std::fwrite(data, size, count, file);
}

int32_t CoreDeleteFile(const char* path) {
    // On POSIX hosts removal needs write access to the directory, not to the file, so without this
    // check a read-only file could be deleted.
    if (const int32_t rc = CoreCheckFile(path, false); rc != kCoreOk) return rc;
    if (std::remove(path) != 0) {
        CoreTrace(1, "\nCoreDeleteFile: remove(%s) failed, rc=%d", path, errno);
        return kCoreDeleteFailed;
    }
    return kCoreOk;
}

int32_t CoreGetEnvironValue(const char* name, char* buffer, size_t size) {
    const std::optional<std::string> value = HostGetEnv(name);
    if (!value) return kCoreEnvUndefined;
    // Clearing comes after the unset test, so an undefined variable leaves the buffer untouched.
    // The zeros also terminate the word copied below.
    if (size > 0) std::memset(buffer, 0, size);
    const std::string word = CoreFirstWord(value->c_str());
    if (word.empty()) return kCoreEnvEmpty;
    // One byte is kept for the terminator: with size 8 a word of 7 characters fits and one of 8
    // does not.
    if (word.size() >= size) return kCoreBadValue;
    std::memcpy(buffer, word.data(), word.size());
    return kCoreOk;
}

bool CoreReadNumber(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    // strtol reports overflow through errno and leaves it alone on success, so an old ERANGE would
    // spoil a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < low || v > high) return false;
    *out = v;
    return true;
}

std::string CoreFirstWord(const char* text) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* end = p;
    while (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    return std::string(p, end);
}

std::string CoreBaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CoreFileExt(const std::string& path) {
    // Searching the base name keeps a dot in a directory out of it: "/a.b/pane" has no extension.
    const std::string base = CoreBaseName(path);
    const size_t dot = base.rfind('.');
    return dot == std::string::npos ? "" : base.substr(dot + 1);
}

bool CoreIsExeFile(const std::string& path) {
    const std::string ext = CoreFileExt(path);
    // Looks for the dot itself because an empty extension does not prove a bare name: "tool." has
    // one too and is no program.
    if (CoreBaseName(path).find('.') == std::string::npos) return true;
    return ext.size() == 3 && std::toupper(static_cast<unsigned char>(ext[0])) == 'E' &&
           std::toupper(static_cast<unsigned char>(ext[1])) == 'X' &&
           std::toupper(static_cast<unsigned char>(ext[2])) == 'E';
}

bool CoreIsAbsPath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

int32_t CoreFindFile(const char* pattern) {
    if (pattern == nullptr || pattern[0] == '\0') return -1;
    const std::string text = pattern;
    const size_t slash = text.rfind('/');
    // The slash stays in the directory part, so "/x*" searches "/" and not an empty path.
    const std::string dir = slash == std::string::npos ? "." : text.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? text : text.substr(slash + 1);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (WildMatch(leaf.c_str(), it->path().filename().c_str())) return 0;
    }
    return -1;
}

int32_t CoreSameFile(const char* a, const char* b) {
    std::error_code ec1, ec2, ec3, ec4;
    const auto sizeA = fs::file_size(a, ec1);
    const auto sizeB = fs::file_size(b, ec2);
    const auto timeA = fs::last_write_time(a, ec3);
    const auto timeB = fs::last_write_time(b, ec4);
    if (ec1 || ec2 || ec3 || ec4) return -1;
    return sizeA == sizeB && timeA == timeB ? 0 : -1;
}

int32_t CoreCopyFile(const char* from, const char* to) {
    std::FILE* in = std::fopen(from, "rb");
    if (in == nullptr) return kCoreReadFailed;
    std::FILE* out = nullptr;
    if (CoreFileCreate(to, &out) != kCoreOk) {
        std::fclose(in);
        return kCoreWriteFailed;
    }
    int32_t rc = kCoreOk;
    char buf[8192];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, in);
        if (n > 0 && CoreFileWrite(buf, 1, n, out) != n) rc = kCoreWriteFailed;
        if (n < sizeof buf) {
            // A short read means the end of the file or an error; ferror tells them apart, and a
            // read error replaces a write error.
            if (std::ferror(in) != 0) rc = kCoreReadFailed;
            break;
        }
        if (rc != kCoreOk) break;
    }
    std::fclose(in);
    // fclose writes out what is still buffered, so a full disk may show up just here.
    if (std::fclose(out) != 0 && rc == kCoreOk) rc = kCoreWriteFailed;
    return rc;
}

void CoreNameOut(MChar* out, size_t units, const char* text) {
    if (out == nullptr || units == 0) return;
    size_t i = 0;
    // Stops one unit early for the terminator: 3 units and "abcd" give "ab". A null text gives an
    // empty name.
    for (; i + 1 < units && text != nullptr && text[i] != '\0'; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
}
