// The announcement of the file server to Core.
#include "diskserver/service/pfsinfo.h"

#include "diskserver/service/dirhandlers.h"
#include "platform/kernel/kernel.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"

namespace {

// All three are sent, even when the first succeeds.
constexpr int kAnnouncements = 3;

}  // namespace

int32_t PFSInfo(const TvNetAddr* target) {
    S411Msg request;
    request.code = kS411PfsInfo;
    if (target == nullptr) {
        if (FindSvcEndPoint(kSharedDirPortType, &request.dest.addr) != 0) return -1;
    } else {
        // Works on a copy, so setting the port leaves the caller's address unchanged.
        CpyTvNetAddrs(&request.dest.addr, target);
        if (GetTvSharedPort(&request.dest.addr) != 0) return -1;
    }
    RealmId realm;
    CoreGetSysLocalRealmID(&realm);
    request.dest.realm = realm.number;

    uint8_t data[kPfsInfoBytes] = {};
    // The start time takes bytes 0 to 3, and address i begins at 4 + i * kTvNetAddrBytes.
    RecStore32(data, 0, DirSvc().startTime());
    const TvNetAddr* addrs = DirSvc().serverAddrs();
    for (size_t i = 0; i < kServerAddrCount; ++i)
        RecPutAddr(data, 4 + i * kTvNetAddrBytes, addrs[i]);
    request.data = data;
    request.dataSize = sizeof data;
    request.items = PfsInfoItems;
    return S411RpcSendRequest(&request, nullptr, 0);
}

// A failed announcement is reported and the next is still tried. The call then blocks, with no
// time limit, until the low byte of CoreIsServerLess is 0.
void AnnounceFileServer(uint32_t gapMs, uint32_t pollMs) {
    for (int i = 0; i < kAnnouncements; ++i) {
        const int32_t rc = PFSInfo(nullptr);
        if (rc != 0)
            NineOneOneFunc(1, "Failed to Broadcast PFSInfo", rc, "initserv", __LINE__, __DATE__);
        Dawdle(gapMs);
    }
    while ((CoreIsServerLess() & 0xFF) != 0)
        Dawdle(pollMs);
}
