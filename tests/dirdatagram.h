// Test support for directory datagrams on a running node: a UDP end point
// of the test, a directory datagram, and a client of Core's forward service
// that gets copies of what reaches the node's shared end point.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>

#include <array>
#include <span>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/procipc.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/s411/s411.h"
#include "platform/net/transport/xti.h"
#include "tests/nodeprocess.h"

inline constexpr uint32_t kLocalHost = 0x7F000001;
inline constexpr uint32_t kClientHost = 0x7F000002;
inline constexpr uint16_t kFindNodes = 5;

// The node's shared directory end point on this host.
inline TvNetAddr SharedDirEndPoint() {
    uint16_t port = 0;
    EXPECT_EQ(TvPortOfType(kSharedDirPortType, &port), 0);
    return TvNetAddrFromIPv4(kLocalHost, port);
}

// A UDP end point of the test on `host`, any port.
struct TestSocket {
    int fd = -1;
    TvNetAddr addr;
    explicit TestSocket(uint32_t host) {
        fd = t_open(TvXTIGetCnlsTransportName(), O_RDWR, nullptr);
        TBind req;
        req.addr = TvNetAddrFromIPv4(host, 0);
        TBind ret;
        if (fd >= 0 && t_bind(fd, &req, &ret) == 0) addr = ret.addr;
    }
    ~TestSocket() {
        if (fd >= 0) t_close(fd);
    }
    bool Send(const TvNetAddr& to, const uint8_t* bytes, size_t length) const {
        TUnitData ud;
        ud.addr = to;
        ud.udata.buf = const_cast<uint8_t*>(bytes);
        ud.udata.len = static_cast<uint32_t>(length);
        return t_sndudata(fd, &ud) == 0;
    }
    // The next datagram within `ms`, or an empty one.
    std::vector<uint8_t> Receive(int32_t ms) const {
        std::vector<uint8_t> buf(kS411MaxForwarded);
        if (TvXTIWaitEvent(fd, ms) <= 0) return {};
        TUnitData ud;
        ud.udata.buf = buf.data();
        ud.udata.maxlen = static_cast<uint32_t>(buf.size());
        if (t_rcvudata(fd, &ud, nullptr) != 0) return {};
        buf.resize(ud.udata.len);
        return buf;
    }
};

inline std::vector<uint8_t> DirDatagram(uint32_t id, uint16_t service,
                                        uint16_t dstRealm = kS411AnyRealm, uint32_t flags = 0) {
    std::vector<uint8_t> d(kS411HeaderBytes + 4, 0x5A);
    S411Header h;
    h.flags = flags;
    h.id = id;
    h.code = service;
    h.srcRealm = 1;
    h.dstRealm = dstRealm;
    S411EncodeHeader(h, d.data());
    return d;
}

// A forward-service message: kind, the client's address (its address area in
// network order), service number.
inline void PutForwardMessage(uint16_t kind, const TvNetAddr& client, uint16_t service) {
    ProcMboxId box = 0;
    ASSERT_TRUE(WaitUntil([&] { return LocateProcMbox(kS411FwdSvcMboxName, &box) == 0; }, 10000));
    std::array<uint8_t, 34> msg{};
    PutLe16(msg.data(), 0, kind);
    EncodeTvNetAddr(client, std::span<uint8_t, kTvNetAddrBytes>(msg.data() + 2, kTvNetAddrBytes));
    TvAddrSwap(msg.data() + 16);
    PutLe16(msg.data(), 32, service);
    ASSERT_EQ(PutProcMsg(box, msg.data(), msg.size(), 0), 0);
    DeleteProcMbox(box);
}

// Sends datagram `id` to the shared end point until the client gets a copy
// of it (at most ten tries): the copy, or empty.
inline std::vector<uint8_t> ForwardedCopy(const TestSocket& sender, const TestSocket& client,
                                          const TvNetAddr& shared, uint32_t id, uint16_t service) {
    const std::vector<uint8_t> d = DirDatagram(id, service);
    for (int tries = 0; tries < 10; ++tries) {
        sender.Send(shared, d.data(), d.size());
        for (std::vector<uint8_t> got = client.Receive(1000); !got.empty();
             got = client.Receive(200)) {
            if (got.size() >= kS411HeaderBytes && GetBe32(got.data(), 4) == id) return got;
        }
    }
    return {};
}
