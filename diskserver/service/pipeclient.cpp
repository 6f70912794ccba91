// Pipe client connections.
#include "diskserver/service/pipeclient.h"

#include <cstring>

#include "diskserver/service/xferstatus.h"
#include "platform/net/transport/spp.h"
#include "platform/net/transport/xti.h"

namespace {

constexpr int kOpenReadWrite = 2;  // O_RDWR of the transport open
constexpr uint16_t kSppPipeSocket = 1064;

}  // namespace

int PipeOpenXtiEndpoint() {
    const int ep = t_open(TvXTIGetConnTransportName(), kOpenReadWrite, nullptr);
    if (ep < 0) return -1;
    if (t_bind(ep, nullptr, nullptr) != 0) {
        t_close(ep);
        return -1;
    }
    return ep;
}

int32_t PipeOpen(const TvNetAddr& peer, PipeRequest& request, XConn** out) {
    *out = nullptr;
    // The caller's record is changed here, whatever class it held: the decoder at the other end
    // refuses a request of a different class.
    request.reqClass = kPipeRequestClass;
    if (request.code == kPipeMail8) {
        // Mail with an 8-bit path travels over SPP, to socket 1064.
        intptr_t connection = 0;
        return SppOpen(peer.addr, kSppPipeSocket, &connection);
    }
    // Encoding comes before the end point is opened, so a request that cannot be encoded (a path
    // too long for its field, say) fails with nothing to release.
    uint8_t wire[kPipeRequestBytes];
    const int32_t bytes = PipeRequestEncode(request, wire, sizeof wire);
    if (bytes < 0) return bytes;
    const int ep = PipeOpenXtiEndpoint();
    if (ep < 0) return kXferDeviceFailed;
    TCall call;
    call.addr = peer;
    call.addr.maxLen = kTvAddrAreaBytes;
    call.addr.family = TvXTIGetProtFamily();
    if (t_connect(ep, &call, nullptr) != 0) {
        t_close(ep);
        return kXferDeviceFailed;
    }
    // From here the record owns the end point. A later failure must go through PipeClose, which
    // closes the end point and frees the record; a bare t_close would leak the record.
    XConn* x = PipeNewXtiConn(ep, peer);
    uint32_t length = static_cast<uint32_t>(bytes);
    uint8_t flag = kPipeStatusMsg;
    int32_t pushed = 0;
    // The flag and length are passed as variables because PipeSnd may write to them; *out stays
    // null until this send has succeeded.
    if (int32_t rc = PipeSnd(x, wire, &length, &flag, &pushed); rc != 0) {
        PipeClose(x);
        return rc;
    }
    *out = x;
    return 0;
}

TvNetAddr PipeRawAddress(const uint8_t raw[kPipeRawAddrBytes]) {
    TvNetAddr a;
    TvNetAddrPrepare(&a);
    a.family = TvXTIGetProtFamily();
    a.len = kTvAddrAreaBytes;
    std::memcpy(a.addr, raw, kPipeRawAddrBytes);
    TvAddrSwap(a.addr);  // network order to the record's own
    return a;
}

int32_t PipeOpenAt(const uint8_t raw[kPipeRawAddrBytes], PipeRequest& request, XConn** out) {
    return PipeOpen(PipeRawAddress(raw), request, out);
}
