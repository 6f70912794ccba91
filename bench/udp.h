// A plain UDP end point on loopback for the baselines of the benchmarks.
#pragma once

#include <fcntl.h>

#include "platform/net/transport/xti.h"

// Opens a connectionless end point bound to a port of the host's choosing;
// its address goes to `bound` when given.
inline int OpenUdp(TvNetAddr* bound) {
    const int fd = t_open(TvXTIGetCnlsTransportName(), O_RDWR, nullptr);
    TBind ret;
    t_bind(fd, nullptr, &ret);
    if (bound != nullptr) *bound = ret.addr;
    return fd;
}
