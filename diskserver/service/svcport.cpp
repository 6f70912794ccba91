// Service ports: the port table, this server's addresses, end points on the
// port map and the datagram wrappers.
#include "diskserver/service/svcport.h"

#include <mutex>

#include "diskserver/store/cache.h"
#include "platform/kernel/byteorder.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"

// Opens this server's service end points and wraps the datagram calls made on them. FsInitSvcPorts
// must fill the table first, because FsMarkSvcPortUp can mark only a row it finds there.
// FsCreateSvcPort then binds an end point, records its address, marks the row and starts the
// listener. Receives go through FsRcvUData and single sends through FsSndUData, while chains go
// out in batches. The functions here take portLock for the table and myAddrs and do not hold it
// during a transport call.
PortSvcEntry svcPortTable[kSvcPortRows + 1];
TvNetAddr myAddrs[kServerAddrs];

namespace {

// Not recursive: code that holds it must not call FsMarkSvcPortUp or another function here that
// takes it.
std::mutex portLock;

constexpr int kOpenReadWrite = 2;       // O_RDWR of the transport open
constexpr int kListenQueue = 9;         // connection indications the pipe port queues
constexpr uint32_t kOptionBytes = 100;  // the receive's option buffer, discarded
constexpr uint32_t kResourceWaitMs = 1000;
constexpr uint32_t kDropRetryMs = 100;  // after a receive error of a dropping listener

void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, "svcport", line, __DATE__);
}

// The index into myAddrs of a port type, or -1.
int AddrIndex(uint16_t portType) {
    // The address order is not the row order of svcPortTable: type 8 has address index 1 but table
    // row 2, so a row number must not be used as an index into myAddrs.
    switch (portType) {
        case kPortPodStatus:
            return 0;
        case kPortFileService:
            return 1;
        case kPortSaReply:
            return 2;
        case kPortPipe:
            return 3;
        case kPortDirectory:
            return 4;
        default:
            return -1;
    }
}

}  // namespace

void FsInitSvcPorts() {
    std::lock_guard<std::mutex> hold(portLock);
    const uint16_t types[kSvcPortRows] = {kPortPodStatus, kPortSaReply, kPortFileService, kPortPipe,
                                          kPortDirectory};
    for (size_t i = 0; i < kSvcPortRows; ++i)
        svcPortTable[i] = {types[i], static_cast<uint16_t>(types[i] == kPortPipe ? 1 : 0)};
    // The zero row stops the table walks, which end at port type 0.
    svcPortTable[kSvcPortRows] = {0, 0};
}

bool FsGetMySvcAddr(uint16_t portType, TvNetAddr* out) {
    const int i = AddrIndex(portType);
    if (i < 0 || out == nullptr) return false;
    // The copy is made under the lock so that a caller cannot see a record half written by
    // FsCreateSvcPort. True does not mean the port is open: the mark is not looked at.
    std::lock_guard<std::mutex> hold(portLock);
    *out = myAddrs[i];
    return true;
}

int FsCreateSvcPort(uint16_t portType, KProcEntry listener) {
    const int index = AddrIndex(portType);
    if (index < 0) return -1;
    TvNetAddr local;
    TvNetAddrPrepare(&local);
    if (GetMySvcEndPoint(portType, &local) != 0) return -1;

    // Only the pipe port takes connections, so it alone gets a connection transport and a listen
    // queue; the others bind with qlen 0.
    const bool stream = portType == kPortPipe;
    const char* transport = stream ? TvXTIGetConnTransportName() : TvXTIGetCnlsTransportName();
    const int ep = t_open(transport, kOpenReadWrite, nullptr);
    if (ep < 0) return -1;
    TBind req;
    req.addr = local;
    req.qlen = stream ? kListenQueue : 0;
    TBind ret;
    TvNetAddrPrepare(&ret.addr);
    if (t_bind(ep, &req, &ret) < 0) {
        // From here on the end point is open, so a failed bind has to close it or it would leak.
        t_close(ep);
        return -1;
    }
    // Every client of the server sends to this one end point: its receive
    // buffer holds a burst of them, and what the host still drops is traced.
    if (!stream) TvXTIServiceBuffer(ep);
    {
        // The block ends before FsMarkSvcPortUp, which takes the same lock. The address is stored
        // before the mark, so whoever sees the port up also finds its address.
        std::lock_guard<std::mutex> hold(portLock);
        myAddrs[index] = ret.addr;
    }
    FsMarkSvcPortUp(portType);
    // Spawned last, so the listener starts with its address recorded and its port marked. A Spawn
    // result of 0 is the failure case.
    if (listener != nullptr && Spawn(listener, ep, "XTIListener", 32, 0x40000) == 0)
        Report("FsCreateSvcPort: Cannot create listener", 0, __LINE__);
    return ep;
}

void FsMarkSvcPortUp(uint16_t portType) {
    {
        std::lock_guard<std::mutex> hold(portLock);
        for (size_t i = 0; i < kSvcPortRows && svcPortTable[i].portType != 0; ++i) {
            if (svcPortTable[i].portType == portType) {
                svcPortTable[i].up = 1;
                return;
            }
        }
    }
    Report("Invalid Port service type", 0, __LINE__);
}

int32_t FsAllSvcPortsUp() {
    std::lock_guard<std::mutex> hold(portLock);
    for (size_t i = 0; i < kSvcPortRows && svcPortTable[i].portType != 0; ++i)
        if (svcPortTable[i].up == 0) return -1;
    return 0;
}

int32_t FsRcvUData(int endPoint, uint8_t* buf, TvNetAddr* sender, uint32_t* length) {
    uint8_t options[kOptionBytes];
    for (;;) {
        // Built anew on each pass, so a retry starts with full buffer sizes and a prepared
        // address.
        TUnitData ud;
        TvNetAddrPrepare(&ud.addr);
        ud.opt = {kOptionBytes, 0, options};
        ud.udata = {static_cast<uint32_t>(kMaxDatagram), 0, buf};
        int flags = 0;
        const int rc = t_rcvudata(endPoint, &ud, &flags);
        // Saved at once, before the address calls below can disturb it.
        const int err = t_errno;
        // Done before the result is checked, so the sender record is prepared again even when the
        // receive failed.
        TvNetAddrPrepare(sender);
        CpyTvNetAddrs(sender, &ud.addr);
        if (rc == 0) {
            *length = ud.udata.len;
            return 0;
        }
        if (err != TRESOURCE) {
            *length = 0;
            return err;
        }
        Dawdle(kResourceWaitMs);
    }
}

int32_t FsRcvPacket(int endPoint, FsBuffer* pkt, TvNetAddr* sender, uint32_t* length) {
    uint32_t got = 0;
    // A 16-byte datagram gives *length 12. A 2-byte one gives 0 with result 0, so success does not
    // prove that a whole header arrived.
    const int32_t rc = FsRcvUData(endPoint, pkt->packet, sender, &got);
    *length = rc == 0 && got >= kPacketHeaderBytes ? got - kPacketHeaderBytes : 0;
    return rc;
}

int32_t FsSndUData(int endPoint, const TvNetAddr* dest, const uint8_t* data, uint32_t length) {
    TUnitData ud;
    ud.addr = *dest;
    ud.udata = {length, length, const_cast<uint8_t*>(data)};
    return t_sndudata(endPoint, &ud) == 0 ? 0 : -1;
}

int32_t FsSndPacket(int endPoint, const TvNetAddr* dest, uint16_t packetType, FsBuffer* pkt) {
    // The limit is 1076 - 4 = 1072 bytes of data; a longer packet is refused before its header is
    // changed.
    if (pkt->packetLength > kMaxDatagram - kPacketHeaderBytes) return -1;
    PutBe16(pkt->packet, 0, packetType);
    return FsSndUData(endPoint, dest, pkt->packet,
                      pkt->packetLength + static_cast<uint32_t>(kPacketHeaderBytes));
}

int32_t FsSndPacketChain(int endPoint, const TvNetAddr* dest, uint16_t packetType, FsBuffer* first,
                         int32_t count) {
    // taken counts packets consumed from the chain, sent those that went out. With 5 packets, one
    // of them too long, taken reaches 5 and sent at most 4.
    int32_t taken = 0, sent = 0;
    FsBuffer* pkt = first;
    while (taken < count && pkt != nullptr) {
        TUnitData uds[kTvXtiSendBatch];
        int n = 0;
        for (; n < kTvXtiSendBatch && taken < count && pkt != nullptr; pkt = pkt->next, ++taken) {
            // The loop step still moves to the next packet and counts this one as taken, so an
            // oversized packet uses no batch slot and cannot stall the chain.
            if (pkt->packetLength > kMaxDatagram - kPacketHeaderBytes) continue;
            PutBe16(pkt->packet, 0, packetType);
            uds[n].addr = *dest;
            const uint32_t length = pkt->packetLength + static_cast<uint32_t>(kPacketHeaderBytes);
            uds[n].udata = {length, length, pkt->packet};
            ++n;
        }
        // What fails is lost, as a single send's would be; the rest goes on.
        if (n > 0) sent += TvXTISndUDataMany(endPoint, uds, n);
    }
    return sent;
}

int32_t FsSndPacketAndFree(int endPoint, const TvNetAddr* dest, uint16_t packetType,
                           FsBuffer* pkt) {
    // The send result is dropped: the buffer goes back either way, and the caller must not touch
    // pkt afterwards.
    FsSndPacket(endPoint, dest, packetType, pkt);
    PutEmptyFsBuffer(pkt);
    return 0;
}

void FsDropListener(intptr_t endPoint) {
    uint8_t buf[kMaxDatagram];
    for (;;) {
        TvNetAddr sender;
        TvNetAddrPrepare(&sender);
        uint32_t length = 0;
        if (FsRcvUData(static_cast<int>(endPoint), buf, &sender, &length) != 0) {
            // Without this pause an end point that keeps failing would make the loop spin.
            Dawdle(kDropRetryMs);
            continue;
        }
        char from[kTvNetAddrStrBytes];
        zotrace(2, "\nport %d: %u bytes from %s dropped", static_cast<int>(endPoint), length,
                TvNetAddrToStr(&sender, from, sizeof from));
    }
}

void InitServerAddrs(TvNetAddr* addrs) {
    for (size_t i = 0; i < kServerAddrs; ++i)
        TvNetAddrPrepare(&addrs[i]);
}

void CpyServerAddrs(const TvNetAddr* src, TvNetAddr* dst) {
    for (size_t i = 0; i < kServerAddrs; ++i)
        CpyTvNetAddrs(&dst[i], &src[i]);
}

void CpyAuxServerAddrs(const TvNetAddr* src, TvNetAddr* entryAddrs) {
    // The bound i + 1 < 5 stops after index 3, so entryAddrs needs room for only four records.
    for (size_t i = 0; i + 1 < kServerAddrs; ++i)
        CpyTvNetAddrs(&entryAddrs[i], &src[i]);
}
