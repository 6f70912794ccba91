/*
 * Wraps the system resolver and gethostname, giving callers host-order numbers or a name with a 0
 * or -1 status; the two functions share no state.
 */
#include "platform/net/addr/namelookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

int32_t TvLookUpHostIPv4(const char* name, std::vector<uint32_t>* hosts) {
    if (name == nullptr || name[0] == '\0' || hosts == nullptr) return -1;
    hosts->clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo may repeat each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* answers = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &answers) != 0) return -1;
    for (const addrinfo* a = answers; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
        sockaddr_in in{};
        std::memcpy(&in, a->ai_addr, sizeof in);
        hosts->push_back(ntohl(in.sin_addr.s_addr));
    }
    freeaddrinfo(answers);
    return hosts->empty() ? -1 : 0;
}

int32_t TvGetHostName(char* out, size_t bytes) {
    if (out == nullptr || bytes == 0) return -1;
    if (gethostname(out, bytes) != 0) {
        out[0] = '\0';
        return -1;
    }
    // POSIX leaves open whether a truncated name is terminated, so the last byte is forced to
    // zero.
    out[bytes - 1] = '\0';
    return out[0] != '\0' ? 0 : -1;
}
