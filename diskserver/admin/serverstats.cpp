// Server statistics.
#include "diskserver/admin/serverstats.h"

#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/fileservice.h"
#include "diskserver/service/tranobj.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/vdstubs.h"
#include "platform/kernel/hosttime.h"
#include "platform/net/sysarea/sysarea.h"

// Collects the server's figures into one ServerStats record and prints such a record as console
// text. GatherServerStats takes the transaction and cache counters in one call each, so the
// figures derived from one of those calls belong together. PrintServerStats works from the record
// alone and sends its lines to the record's console. The gathering step leaves that console
// untouched, so the caller has to set it before printing.
void GatherServerStats(ServerStats& stats) {
    VdGetVersion(stats.version);
    TvNetAddr local;
    TvNetAddrPrepare(&local);
    CoreGetSysLocalAddr(&local);
    TvNetAddrToStr(&local, stats.host, sizeof stats.host);
    stats.upSince = DirSvc().startTime();
    CoreGetSysTod(&stats.now);
    stats.fileServiceProcesses = VdFsGetCounts().started;
    const TranCounts t = TranGetCounts();
    stats.remoteTransactions = static_cast<uint32_t>(t.remote);
    stats.localTransactions = static_cast<uint32_t>(t.local);
    stats.freeListSize = static_cast<uint32_t>(t.freeListSize);
    // The window is the fixed limit of the free list, not a measured count.
    stats.window = kVdServerFreeListSize;
    stats.allocations = static_cast<uint32_t>(t.allocated);
    stats.frees = static_cast<uint32_t>(t.freedToMemory);
    const CacheCounts c = CacheGetCounts();
    stats.buffersTotal = static_cast<uint32_t>(c.total);
    stats.buffersUsed = static_cast<uint32_t>(c.total - c.free);
}

void PrintServerStats(const ServerStats& s) {
    FsConsoleContext* console = s.console;
    const uint32_t* v = s.version;
    // Zero parts at the end are dropped: 2.0.1 prints in full, 2.1.0 prints as 2.1 and 2.0.0 as 2.
    if (v[2] != 0)
        AdminPrintf(console, "Disk Server version %u.%u.%u on host %s\r\n", v[0], v[1], v[2],
                    s.host);
    else if (v[1] != 0)
        AdminPrintf(console, "Disk Server version %u.%u on host %s\r\n", v[0], v[1], s.host);
    else
        AdminPrintf(console, "Disk Server version %u on host %s\r\n", v[0], s.host);
    AdminPrintf(console, "File Server up since: %s\n\r", TvCTimeText(s.upSince).c_str());
    AdminPrintf(console, "Current time:         %s\n\r", TvCTimeText(s.now).c_str());
    // Split below into days and a clock: 93784 seconds print as "1 02:03:04".
    const uint32_t up = s.now - s.upSince;
    AdminPrintf(console, "Uptime:               %u %02u:%02u:%02u\r\n", up / 86400, up / 3600 % 24,
                up / 60 % 60, up % 60);
    AdminPrintf(console, "FileService processes= %d.\r\n", s.fileServiceProcesses);
    AdminPrintf(console, "Disk Service transactions: remote= %u.\r\n", s.remoteTransactions);
    AdminPrintf(console, "                           local = %u.\r\n", s.localTransactions);
    AdminPrintf(console, "TranObj free list: size  = %u\r\n", s.freeListSize);
    AdminPrintf(console, "                   window= %u\r\n", s.window);
    AdminPrintf(console, "                   allocs= %u\r\n", s.allocations);
    AdminPrintf(console, "                   frees = %u\r\n", s.frees);
    // An empty cache (none is) would have no share to show.
    const uint64_t share =
        s.buffersTotal != 0 ? uint64_t{s.buffersUsed} * 1005 / (uint64_t{s.buffersTotal} * 10) : 0;
    // The share is used times 100.5 over total, truncated: 1 of 3 gives 33 and a full cache 100.
    // The product is formed in 64 bits because 32 bits would overflow above some 4.2 million used
    // buffers.
    AdminPrintf(console, "Buffers: %u used of %u total (%u%%)\r\n", s.buffersUsed, s.buffersTotal,
                static_cast<uint32_t>(share));
}
