/*
 * Walks the system's interface list and copies the name, address and mask of its IPv4 entries into
 * the caller's vector.
 */
#include "platform/host/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>

namespace {

std::string Dotted(const sockaddr* a) {
    char text[INET_ADDRSTRLEN] = "";
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return text;
}

}  // namespace

int32_t HostListIPv4Interfaces(std::vector<HostIPv4Interface>* out) {
    if (out == nullptr) return EINVAL;
    // Emptied first, so a failed call leaves no old entries.
    out->clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return errno;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before the
        // family.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        HostIPv4Interface entry;
        entry.name = i->ifa_name != nullptr ? i->ifa_name : "";
        entry.address = Dotted(i->ifa_addr);
        entry.mask = i->ifa_netmask != nullptr ? Dotted(i->ifa_netmask) : "0.0.0.0";
        out->push_back(entry);
    }
    // The entries hold their own strings, so the list can go.
    freeifaddrs(list);
    return 0;
}
