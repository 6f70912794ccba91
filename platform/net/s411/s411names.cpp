// The name registry of the directory stand-in: one file a name in the realm's
// registry folder, written atomically (a temporary file renamed over it).
//
// Name file (little-endian):
//   0  u32 magic kNameMagic
//   4  u16 version 1
//   6  u16 name length n in 16-bit units (1 .. kS411MaxNameUnits)
//   8  u32 kind
//   12 30-byte TvNetAddr (stored form)
//   42 n 16-bit units of the name as registered
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/runtimedir.h"
#include "platform/net/addr/s411realm.h"
#include "platform/net/s411/s411.h"
#include "platform/net/transport/endpoint.h"

namespace {

constexpr uint32_t kNameMagic = 0x4D414E5A;  // "ZNAM"
constexpr uint16_t kNameVersion = 1;
constexpr size_t kNameHeaderBytes = 42;
constexpr size_t kMaxLeafBytes = 200;

struct NameRecord {
    std::u16string name;
    uint32_t kind = 0;
    TvNetAddr addr;
};

// The name's length in units: 1..kS411MaxNameUnits, or 0 when empty or too long.
size_t NameUnits(const char16_t* name) {
    size_t n = 0;
    while (n <= kS411MaxNameUnits && name[n] != 0)
        ++n;
    return n <= kS411MaxNameUnits ? n : 0;
}

// The file of a name: ASCII letters folded to lower case, every unit outside
// [a-z0-9._-] written as ~XXXX; the runtime folder's escaping and hashing of
// long names make it a safe file name.
std::string NamePath(const std::u16string& name) {
    std::string key;
    for (char16_t c : name) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' ||
            c == u'-') {
            key += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "~%04X", static_cast<unsigned>(c));
            key += hex;
        }
    }
    const std::string base = RuntimeDir();
    const std::string object =
        RuntimeObjectPath("s411", key.c_str(), base.size() + 1 + kMaxLeafBytes);
    return S411RealmDir() + object.substr(base.size());
}

std::vector<uint8_t> EncodeName(const NameRecord& r) {
    std::vector<uint8_t> bytes(kNameHeaderBytes + 2 * r.name.size());
    uint8_t* p = bytes.data();
    PutLe32(p, 0, kNameMagic);
    PutLe16(p, 4, kNameVersion);
    PutLe16(p, 6, static_cast<uint16_t>(r.name.size()));
    PutLe32(p, 8, r.kind);
    EncodeTvNetAddr(r.addr, std::span<uint8_t, kTvNetAddrBytes>(p + 12, kTvNetAddrBytes));
    PutLeChars(p, kNameHeaderBytes, r.name.data(), r.name.size());
    return bytes;
}

bool DecodeName(const std::vector<uint8_t>& bytes, NameRecord* r) {
    if (bytes.size() < kNameHeaderBytes) return false;
    const uint8_t* p = bytes.data();
    const size_t n = GetLe16(p, 6);
    if (GetLe32(p, 0) != kNameMagic || GetLe16(p, 4) != kNameVersion || n == 0 ||
        n > kS411MaxNameUnits || bytes.size() != kNameHeaderBytes + 2 * n) {
        return false;
    }
    r->kind = GetLe32(p, 8);
    r->addr = DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes>(p + 12, kTvNetAddrBytes));
    r->name.resize(n);
    GetLeChars(p, kNameHeaderBytes, r->name.data(), n);
    return true;
}

class File {
  public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded.
    bool Close() {
        const int rc = close(fd_);
        fd_ = -1;
        return rc == 0;
    }

  private:
    int fd_;
};

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int32_t StoreName(const NameRecord& r) {
    if (S411EnsureRealmDir() != 0) return kS411NameStoreFailed;
    static std::atomic<uint32_t> counter{0};
    const std::string path = NamePath(r.name);
    const std::string temp =
        path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
    {
        File f(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (f.get() < 0) return kS411NameStoreFailed;
        if (!WriteAll(f.get(), EncodeName(r)) || fsync(f.get()) != 0 || !f.Close()) {
            unlink(temp.c_str());
            return kS411NameStoreFailed;
        }
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return kS411NameStoreFailed;
    }
    return kS411Ok;
}

bool LoadName(const std::u16string& name, NameRecord* r) {
    File f(open(NamePath(name).c_str(), O_RDONLY | O_CLOEXEC));
    if (f.get() < 0) return false;
    std::vector<uint8_t> bytes(kNameHeaderBytes + 2 * kS411MaxNameUnits + 1);
    size_t got = 0;
    for (;;) {
        const ssize_t n = read(f.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
        if (got == bytes.size()) return false;  // longer than any name file
    }
    bytes.resize(got);
    return DecodeName(bytes, r);
}

// The names this program registered; a handle is an index + 1.
std::mutex& OwnLock() {
    static std::mutex m;
    return m;
}
std::vector<NameRecord>& OwnNames() {
    static std::vector<NameRecord> names;
    return names;
}

// Removes the file of `own` unless another registration took the name over.
void DropName(const NameRecord& own) {
    NameRecord now;
    if (LoadName(own.name, &now) && CmpTvNetAddrs(&now.addr, &own.addr) != 0) {
        unlink(NamePath(own.name).c_str());
    }
}

}  // namespace

int32_t DirApiInit() {
    return S411EnsureRealmDir() == 0 ? kS411Ok : kS411NameStoreFailed;
}
int32_t DirApiCoreInit(int32_t) {
    return DirApiInit();
}

int32_t S411RegisterService(uint32_t* handle, const char16_t* name, uint32_t, const TvNetAddr* addr,
                            uint32_t kind, uint32_t, uint32_t) {
    if (name == nullptr || addr == nullptr || addr->family != kTvAfInet) return kS411BadArg;
    const size_t units = NameUnits(name);
    if (units == 0) return kS411BadArg;
    NameRecord r;
    r.name.assign(name, units);
    r.kind = kind;
    CpyTvNetAddrs(&r.addr, addr);
    if (const int32_t rc = StoreName(r); rc != kS411Ok) return rc;
    std::lock_guard<std::mutex> lock(OwnLock());
    OwnNames().push_back(r);
    if (handle != nullptr) *handle = static_cast<uint32_t>(OwnNames().size());
    return kS411Ok;
}

int32_t S411DeregisterService(uint32_t handle) {
    std::lock_guard<std::mutex> lock(OwnLock());
    std::vector<NameRecord>& own = OwnNames();
    if (handle == 0 || handle > own.size() || own[handle - 1].name.empty()) {
        return kS411NameNotFound;
    }
    DropName(own[handle - 1]);
    own[handle - 1].name.clear();  // the handle stays used; the slot is spent
    return kS411Ok;
}

int32_t S411ResetRegistration() {
    std::lock_guard<std::mutex> lock(OwnLock());
    for (NameRecord& r : OwnNames()) {
        if (!r.name.empty()) DropName(r);
        r.name.clear();
    }
    return kS411Ok;
}

int32_t FindS411ServiceName(const char16_t* name, TvNetAddr* addr, uint32_t* kind) {
    if (name == nullptr || addr == nullptr) return kS411BadArg;
    const size_t units = NameUnits(name);
    if (units == 0) return kS411BadArg;
    NameRecord r;
    if (!LoadName(std::u16string(name, units), &r)) return kS411NameNotFound;
    CpyTvNetAddrs(addr, &r.addr);
    if (kind != nullptr) *kind = r.kind;
    return kS411Ok;
}

int32_t S411FindVD(TvNetAddr* out) {
    if (out == nullptr) return kS411BadArg;
    if (FindS411ServiceName(kS411DirectoryName, out, nullptr) == kS411Ok) return kS411Ok;
    return FindSvcEndPoint(kSharedDirPortType, out) == 0 ? kS411Ok : kS411BadSetting;
}
