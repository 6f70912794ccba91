// A plain UDP end point on loopback for the baselines of the benchmarks.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>

#include "platform/net/transport/xti.h"

// Opens a connectionless end point bound to a port of the host's choosing;
// its address goes to `bound` when given. A receive waits at most
// `receiveWaitMs` (then fails), so that a plain receive costs one system call
// and a lost datagram ends the wait.
inline int OpenUdp(TvNetAddr* bound, int receiveWaitMs = 2000) {
    const int fd = t_open(TvXTIGetCnlsTransportName(), O_RDWR, nullptr);
    TBind ret;
    t_bind(fd, nullptr, &ret);
    if (bound != nullptr) *bound = ret.addr;
    timeval wait{receiveWaitMs / 1000, (receiveWaitMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}
