#include "platform/net/addr/s411realm.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/kernel/runtimedir.h"
#include "platform/net/addr/netaddr.h"
#include "platform/net/addr/netsettings.h"

namespace {

constexpr int32_t kDefaultTimeoutMs = 1000;
constexpr int32_t kMinTimeoutMs = 10;
constexpr int32_t kMaxTimeoutMs = 60000;

const char* Setting(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

}  // namespace

std::vector<uint32_t> S411RealmHosts() {
    std::vector<uint32_t> hosts = NetSettingRealmHosts();
    if (hosts.empty()) {
        uint32_t self = 0;
        if (NetSettingHost(&self) == 0) hosts.push_back(self);
    }
    return hosts;
}

std::string S411RealmDir() {
    std::string dir =
        Setting("ZORLO_REALM_DIR") != nullptr ? Setting("ZORLO_REALM_DIR") : RuntimeDir();
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

int S411EnsureRealmDir() {
    if (Setting("ZORLO_REALM_DIR") == nullptr) return EnsureRuntimeDir();
    const std::string dir = S411RealmDir();
    if (mkdir(dir.c_str(), 0700) == 0) return 0;
    if (errno != EEXIST) return -errno;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return -errno;
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

int32_t S411TimeoutMs() {
    const char* text = Setting("ZORLO_S411_TIMEOUT_MS");
    if (text == nullptr) return kDefaultTimeoutMs;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') return kDefaultTimeoutMs;
    return static_cast<int32_t>(std::clamp<long>(v, kMinTimeoutMs, kMaxTimeoutMs));
}
