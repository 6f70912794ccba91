// The table of disk servers (`serverTable`): record 0 is this server
// ("Primary File Service"), records 1-7 the slave servers whose pods fill
// slots 4s to 4s + 3 of `podTable`. The directory handlers register slaves
// here (S411_AUXINFO), the pod-status service adds, refreshes and drops them
// as their datagrams come and go, and the disk finder reads the addresses of
// a slave disk's server.
//
// Locking: `serverTableSem` guards every record; it is a leaf lock (nothing
// else is taken while it is held, and it is never held across a network
// call). Readers copy what they need under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/store/podentry.h"
#include "platform/kernel/kernel.h"
#include "platform/net/addr/netaddr.h"
#include "strings/mstr.h"

inline constexpr int32_t kServerRecords = 8;
inline constexpr int32_t kSlaveServers = 7;        // records 1-7
inline constexpr size_t kServerNameUnits = 64;     // at most 64 units and the NUL
inline constexpr int32_t kSlotsPerServer = 4;
inline constexpr uint16_t kServerMarkDirectory = 255;  // known only from the directory
inline constexpr char16_t kPrimaryServerName[] = u"Primary File Service";

struct ServerEntry {
    // The record's number once a slave has reported (or has been dropped);
    // 255 for a server known only from the directory, which the watcher
    // leaves alone.
    uint16_t mark = 0;
    MChar name[kServerNameUnits + 1] = {};  // empty: the record is free
    // The five addresses, in the order of every address block of the system.
    TvNetAddr podAddr;   // pod status (port type 6)
    TvNetAddr fileAddr;  // file service (8)
    TvNetAddr saAddr;    // SA console (7)
    TvNetAddr pipeAddr;  // pipe (9)
    TvNetAddr dirAddr;   // directory (3)
    uint32_t lastHeard = 0;  // system seconds of the last pod-status datagram
    uint32_t misses = 0;     // watcher passes without news
    int32_t change = 0;      // 1 came, -1 dropped, 0 nothing to report
    uint16_t seenKinds[kSlotsPerServer] = {};  // as the SA side last reported them
    uint32_t seenCodes[kSlotsPerServer] = {};
    // The sender of the datagram that added a slave that had given no
    // pod-status address: later datagrams under its name must come from
    // that host.
    TvNetAddr reporter;
    // A pod-status datagram added the slave and no drop has cleared it
    // since (a registration again marks it as known only from the
    // directory, but it stays available).
    bool live = false;
};

extern ServerEntry serverTable[kServerRecords];
extern FastSem serverTableSem;

// True when `server` is a slave record number (1-7).
inline bool ServerIsSlave(int32_t server) {
    return server >= 1 && server <= kSlaveServers;
}

// True when the record's address names a host (registered or recorded).
inline bool ServerAddrKnown(const TvNetAddr& addr) {
    return TvNetAddrHost(addr) != 0;
}

// Clears every record and names record 0 "Primary File Service".
void ServerTableReset();

// Clears one record whole (name, addresses, times, marks).
void ServerEntryClear(ServerEntry& entry);

// Record 0 gets this server's five addresses (pod status, file service, SA,
// pipe, directory, in that order) once its ports are open.
void ServerSetOwnAddresses(const TvNetAddr addrs[5]);

// The file-service and pipe addresses of slave server 1-7 for the disk
// finder: 0, or -105 (volume offline) when the record has no file-service
// address (a slave that reported without registering, or whose record a
// drop cleared) or `server` is no slave record.
int32_t ServerSlaveAddresses(int32_t server, TvNetAddr* file, TvNetAddr* pipe);
