#include "platform/net/addr/s411realm.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/kernel/runtimedir.h"
#include "platform/net/addr/netaddr.h"
#include "platform/net/addr/netsettings.h"

namespace {

// The wait for one try when the setting is unset: a bound that a real
// network meets when a realm host lies elsewhere, and a tenth of it when
// every host is on this machine, where a round trip takes well under a
// millisecond and what is left is the answering program's own time on a busy
// machine. The tries of one request (three) share their replies, so a late
// answer to the first still counts during the last.
constexpr int32_t kNetworkTimeoutMs = 1000;
constexpr int32_t kLocalTimeoutMs = 100;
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

bool S411RealmIsLocal() {
    uint32_t self = 0;
    const bool known = NetSettingHost(&self) == 0;
    const std::vector<uint32_t> hosts = S411RealmHosts();
    return !hosts.empty() && std::all_of(hosts.begin(), hosts.end(), [&](uint32_t host) {
               return (host >> 24) == 127 || (known && host == self);
           });
}

int32_t S411TimeoutMs() {
    const int32_t fallback = S411RealmIsLocal() ? kLocalTimeoutMs : kNetworkTimeoutMs;
    const char* text = Setting("ZORLO_S411_TIMEOUT_MS");
    if (text == nullptr) return fallback;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') return fallback;
    return static_cast<int32_t>(std::clamp<long>(v, kMinTimeoutMs, kMaxTimeoutMs));
}
