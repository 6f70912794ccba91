#include "platform/net/transport/endpoint.h"

#include <algorithm>
#include <cstdlib>

#include "platform/net/addr/netsettings.h"
#include "platform/net/addr/s411realm.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

const char* Setting(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

bool HostOf(const TvNetAddr* addr, uint32_t* host) {
    if (addr == nullptr || addr->family != kTvAfInet) return false;
    *host = TvNetAddrHost(*addr);
    return true;
}

// The network part of `host` and of this node under the node's mask.
bool Networks(const TvNetAddr* addr, uint32_t* theirs, uint32_t* mine) {
    uint32_t host = 0, local = 0, mask = 0;
    if (!HostOf(addr, &host) || TvLocalHost(&local) != 0 || TvLocalNetMask(&mask) != 0) {
        return false;
    }
    *theirs = host & mask;
    *mine = local & mask;
    return true;
}

}  // namespace

int32_t TvPortOfType(uint16_t portType, uint16_t* port) {
    if (port == nullptr) return -1;
    uint32_t base = kDefaultPortBase;
    if (const char* text = Setting("ZORLO_PORT_BASE")) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 10);
        if (end == text || *end != '\0' || v > 65535) return -1;
        base = static_cast<uint32_t>(v);
    }
    const uint32_t p = base + portType;
    if (p == 0 || p > 65535) return -1;
    *port = static_cast<uint16_t>(p);
    return 0;
}

int32_t TvLocalHost(uint32_t* host) {
    return host == nullptr ? -1 : NetSettingHost(host);
}

int32_t TvLocalNetMask(uint32_t* mask) {
    return mask == nullptr ? -1 : NetSettingMask(mask);
}

int32_t GetMySvcEndPoint(uint16_t portType, TvNetAddr* out) {
    uint16_t port = 0;
    uint32_t host = 0;
    if (out == nullptr || TvPortOfType(portType, &port) != 0 || TvLocalHost(&host) != 0) {
        return -1;
    }
    *out = TvNetAddrFromIPv4(host, port);
    return 0;
}

int32_t FindSvcEndPoint(uint16_t portType, TvNetAddr* out) {
    // Every service of a node listens on the node's own end point of its type.
    return GetMySvcEndPoint(portType, out);
}

int32_t GetTvSharedPort(TvNetAddr* addr) {
    uint16_t port = 0;
    if (addr == nullptr || addr->family != kTvAfInet) return -1;
    if (TvPortOfType(kSharedDirPortType, &port) != 0) return -1;
    TvNetAddrSetPort(addr, port);
    return 0;
}

int32_t GetTvNetAddrLocal(TvNetAddr* out) {
    uint32_t host = 0;
    if (out == nullptr || TvLocalHost(&host) != 0) return -1;
    *out = TvNetAddrFromIPv4(host, 0);
    return 0;
}

int32_t GetTvNetAddrBCast(TvNetAddr* out) {
    if (out == nullptr) return -1;
    uint32_t bcast = 0;
    if (const char* text = Setting("ZORLO_BROADCAST_ADDR")) {
        if (NetHostFromText(text, &bcast) != 0) return -1;
    } else {
        uint32_t host = 0, mask = 0;
        if (TvLocalHost(&host) != 0 || TvLocalNetMask(&mask) != 0) return -1;
        bcast = host | ~mask;
    }
    *out = TvNetAddrFromIPv4(bcast, 0);
    return 0;
}

int32_t IsLocalAddr(const TvNetAddr* addr) {
    uint32_t host = 0, local = 0;
    return HostOf(addr, &host) && TvLocalHost(&local) == 0 && host == local ? 1 : 0;
}

int32_t IsMyNet(const TvNetAddr* addr) {
    uint32_t theirs = 0, mine = 0;
    return Networks(addr, &theirs, &mine) && theirs == mine ? 1 : 0;
}

int32_t IsMyOrZeroNet(const TvNetAddr* addr) {
    uint32_t theirs = 0, mine = 0;
    return Networks(addr, &theirs, &mine) && (theirs == mine || theirs == 0) ? 1 : 0;
}

int32_t IsLocalRealmNet(const TvNetAddr* addr) {
    RealmId realm;
    uint32_t host = 0, mask = 0;
    if (CoreGetSysLocalRealmID(&realm) == kCoreOk && HostOf(&realm.addr, &host) && host != 0) {
        uint32_t theirs = 0;
        if (!HostOf(addr, &theirs)) return 0;
        mask = GetRealmNetMask();
        if (mask == 0 && TvLocalNetMask(&mask) != 0) return 0;
        return (theirs & mask) == (host & mask) ? 1 : 0;
    }
    return IsMyNet(addr);
}

int32_t IsRealmHost(const TvNetAddr* addr) {
    uint32_t host = 0;
    if (!HostOf(addr, &host)) return 0;
    if (IsLocalAddr(addr) != 0) return 1;
    const std::vector<uint32_t> hosts = S411RealmHosts();
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end() ? 1 : 0;
}
