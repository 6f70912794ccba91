/*
 * Resets, fills and reads the fixed array of server records, locking serverTableSem in each
 * function except ServerEntryClear, which leaves that to its caller.
 */
#include "diskserver/store/servertable.h"

#include <mutex>

#include "platform/vove/wire/fsstatus.h"

ServerEntry serverTable[kServerRecords];
FastSem serverTableSem;

void ServerEntryClear(ServerEntry& entry) {
    entry = ServerEntry{};
}

void ServerTableReset() {
    std::lock_guard<FastSem> g(serverTableSem);
    for (ServerEntry& e : serverTable)
        ServerEntryClear(e);
    // Has to follow the loop, which empties record 0's name too.
    MStrCpy(serverTable[0].name, kPrimaryServerName);
}

void ServerSetOwnAddresses(const TvNetAddr addrs[5]) {
    std::lock_guard<FastSem> g(serverTableSem);
    ServerEntry& own = serverTable[0];
    CpyTvNetAddrs(&own.podAddr, &addrs[0]);
    CpyTvNetAddrs(&own.fileAddr, &addrs[1]);
    CpyTvNetAddrs(&own.saAddr, &addrs[2]);
    CpyTvNetAddrs(&own.pipeAddr, &addrs[3]);
    CpyTvNetAddrs(&own.dirAddr, &addrs[4]);
}

int32_t ServerSlaveAddresses(int32_t server, TvNetAddr* file, TvNetAddr* pipe) {
    TvNetAddrPrepare(file);
    TvNetAddrPrepare(pipe);
    // Guards the index below: 0 and 8 are refused, while PodFindDisk's slot 9 gives server 9 / 4 =
    // 2.
    if (!ServerIsSlave(server)) return kFsVolumeOffline;
    std::lock_guard<FastSem> g(serverTableSem);
    const ServerEntry& e = serverTable[server];
    // The pipe address is not tested, so 0 can come with one that names no host.
    if (!ServerAddrKnown(e.fileAddr)) return kFsVolumeOffline;
    CpyTvNetAddrs(file, &e.fileAddr);
    CpyTvNetAddrs(pipe, &e.pipeAddr);
    return 0;
}
