// The node's address settings, read once.
#include "platform/net/addr/netsettings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/net/addr/netaddr.h"

namespace {

constexpr uint32_t kDefaultHost = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kDefaultMask = 0xFFFFFF00;  // 255.255.255.0

struct Settings {
    int32_t hostStatus = 0;
    uint32_t host = kDefaultHost;
    int32_t maskStatus = 0;
    uint32_t mask = kDefaultMask;
    std::vector<uint32_t> realmHosts;
};

// Guards loaded and settings. The public functions that use them take it; Load and Current must
// not, since std::mutex is not recursive.
std::mutex settingsLock;
bool loaded = false;
Settings settings;

// An empty variable counts as unset, so callers test only for null.
const char* Setting(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

// An IPv4 setting without port: 0 with *host (the fallback when unset), -1
// when it is no such text.
int32_t HostSetting(const char* name, uint32_t fallback, uint32_t* host) {
    const char* text = Setting(name);
    *host = fallback;
    // A text that fails to parse leaves the fallback in *host, so -1 comes together with the
    // default.
    return text == nullptr ? 0 : NetHostFromText(text, host);
}

std::vector<uint32_t> HostList(const char* text) {
    std::vector<uint32_t> hosts;
    if (text == nullptr) return hosts;
    const std::string all(text);
    size_t pos = 0;
    while (pos < all.size()) {
        const size_t end = all.find_first_of(", ;\t", pos);
        const std::string item = all.substr(pos, end == std::string::npos ? end : end - pos);
        uint32_t h = 0;
        if (!item.empty() && NetHostFromText(item.c_str(), &h) == 0 &&
            std::find(hosts.begin(), hosts.end(), h) == hosts.end())
            hosts.push_back(h);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return hosts;
}

// Reads the environment (settingsLock held).
void Load() {
    // Filled aside and then moved in whole, so an exception while the list is built leaves the
    // previous settings in place.
    Settings s;
    s.hostStatus = HostSetting("ZORLO_HOST_ADDR", kDefaultHost, &s.host);
    s.maskStatus = HostSetting("ZORLO_NET_MASK", kDefaultMask, &s.mask);
    s.realmHosts = HostList(Setting("ZORLO_REALM_HOSTS"));
    settings = std::move(s);
    loaded = true;
}

// The reference is good only while settingsLock is held, which is why the getters copy values out
// before they return.
const Settings& Current() {
    if (!loaded) Load();
    return settings;
}

}  // namespace

int32_t NetSettingHost(uint32_t* host) {
    std::lock_guard<std::mutex> hold(settingsLock);
    const Settings& s = Current();
    *host = s.host;
    return s.hostStatus;
}

int32_t NetSettingMask(uint32_t* mask) {
    std::lock_guard<std::mutex> hold(settingsLock);
    const Settings& s = Current();
    *mask = s.mask;
    return s.maskStatus;
}

std::vector<uint32_t> NetSettingRealmHosts() {
    std::lock_guard<std::mutex> hold(settingsLock);
    return Current().realmHosts;
}

int32_t NetHostFromText(const char* text, uint32_t* host) {
    TvNetAddr a;
    // StrToTvNetAddr would accept a port, so a colon is turned away first. The text must not be
    // null, as strchr reads it.
    if (std::strchr(text, ':') != nullptr || StrToTvNetAddr(text, &a) != 0) return -1;
    *host = TvNetAddrHost(a);
    return 0;
}

void NetSettingsReload() {
    std::lock_guard<std::mutex> hold(settingsLock);
    Load();
}
