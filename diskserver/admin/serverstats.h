// Server statistics: the disk server's version, host, times and the
// counters of its file service and buffer cache, gathered into one record
// and printed on a console. The counters are read without a common lock: a
// snapshot, not necessarily consistent with one another.
#pragma once

#include <cstdint>

#include "diskserver/admin/adminconsole.h"
#include "platform/net/addr/netaddr.h"

struct ServerStats {
    uint32_t version[3] = {0, 0, 0};     // major, minor, release
    char host[kTvNetAddrStrBytes] = {};  // this node's address as text
    uint32_t upSince = 0;
    uint32_t now = 0;
    int32_t fileServiceProcesses = 0;
    uint32_t remoteTransactions = 0;
    uint32_t localTransactions = 0;
    uint32_t freeListSize = 0;
    uint32_t window = 0;  // the limit of the free list
    uint32_t allocations = 0;
    uint32_t frees = 0;
    uint32_t buffersTotal = 0;
    uint32_t buffersUsed = 0;
    FsConsoleContext* console = nullptr;
};

// Fills every field but the console.
void GatherServerStats(ServerStats& stats);
// Prints the statistics on the record's console.
void PrintServerStats(const ServerStats& stats);
