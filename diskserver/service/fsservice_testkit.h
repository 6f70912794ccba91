// Test kit of the file-service tests: a runtime folder of their own, a
// loopback client on the file-service port, request builders and a stand-in
// for the FileService processes that answers from "fileServiceMbox".
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/service/dispatcher.h"
#include "diskserver/service/svcport.h"
#include "diskserver/service/writeorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/addr/netsettings.h"
#include "platform/net/transport/xti.h"
#include "platform/vove/wire/fswire.h"

namespace fstest {

// A temporary folder for the runtime objects (911 reports) of one program.
inline std::filesystem::path MakeRuntimeDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fssvc-XXXXXX").string();
    char* dir = mkdtemp(tmpl.data());
    setenv("ZORLO_RUNTIME_DIR", dir, 1);
    setenv("ZORLO_HOST_ADDR", "127.0.0.1", 1);
    NetSettingsReload();
    return dir;
}

inline void SetPortBase(uint16_t base) {
    setenv("ZORLO_PORT_BASE", std::to_string(base).c_str(), 1);
}

// A UDP client bound to an ephemeral loopback port, talking to this
// program's file-service port or to the one given. Its receive buffer is as
// large as the client library's, so that a long reply is not cut short
// while the test looks elsewhere.
class Client {
  public:
    Client() : Client(nullptr) {}
    explicit Client(const TvNetAddr* server) {
        fd_ = t_open(TvXTIGetCnlsTransportName(), O_RDWR | O_NONBLOCK, nullptr);
        t_bind(fd_, nullptr, nullptr);
        TvXTIServiceBuffer(fd_);
        if (server != nullptr)
            server_ = *server;
        else
            FsGetMySvcAddr(kPortFileService, &server_);
    }
    ~Client() { t_close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Send(const std::vector<uint8_t>& d) const {
        FsSndUData(fd_, &server_, d.data(), static_cast<uint32_t>(d.size()));
    }
    // The next datagram whose transaction id is `id` (any when id < 0),
    // skipping others; none after `ms`.
    std::optional<std::vector<uint8_t>> Recv(int ms, int id = -1) const {
        for (int waited = 0; waited <= ms;) {
            std::vector<uint8_t> buf(2048);
            TUnitData ud;
            TvNetAddrPrepare(&ud.addr);
            ud.udata = {static_cast<uint32_t>(buf.size()), 0, buf.data()};
            int flags = 0;
            if (t_rcvudata(fd_, &ud, &flags) == 0) {
                buf.resize(ud.udata.len);
                if (id < 0 || (buf.size() >= 10 && ((buf[8] << 8) | buf[9]) == id)) return buf;
                continue;
            }
            Dawdle(5);
            waited += 5;
        }
        return std::nullopt;
    }
    // Throws away whatever has arrived.
    void Drain() const {
        while (Recv(0)) {
        }
    }

  private:
    int fd_ = -1;
    TvNetAddr server_;
};

inline std::vector<uint8_t> Encode(const FsMessage& m) {
    std::vector<uint8_t> d(kFsMaxDatagramBytes);
    const int32_t n = FsEncodeDatagram(m, d.data(), d.size());
    d.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return d;
}

inline FsMessage Request(int8_t type, uint16_t id, uint32_t fileId = 0x00010005,
                         uint16_t stream = 7) {
    FsMessage m;
    m.hdr.flags = kL2LastPacket;
    m.hdr.transactionType = type;
    m.hdr.sequenceNumber = 1;
    m.hdr.transactionId = id;
    m.hdr.streamNumber = stream;
    m.hdr.status = static_cast<int32_t>(fileId);
    return m;
}

// Packet `seq` of a write whose packets carry 1024 bytes each.
inline std::vector<uint8_t> WritePacket(uint16_t id, uint16_t seq, bool last,
                                        const std::vector<uint8_t>& data) {
    FsMessage m = Request(VD_WRITE_REQUEST, id);
    m.hdr.sequenceNumber = seq;
    m.hdr.flags = last ? kL2LastPacket : 0;
    m.count = static_cast<uint32_t>(data.size());
    m.offset = (seq - 1u) * 1024u;
    m.data = data.data();
    return Encode(m);
}

inline LevelTwoHeader ReplyHeader(const std::vector<uint8_t>& d) {
    return LevelTwoHeaderDecode(d.data() + kFsPacketHeaderBytes);
}

// The FileService processes' stand-in: takes every transaction from the
// mailbox and hands it to `handler` (default: a status-only reply of
// `status`); after a write, the writes queued behind it for its file
// (writeorder.h), as the FileService processes do.
class Consumer {
  public:
    using Handler = std::function<void(TranObj*)>;
    explicit Consumer(Handler handler = nullptr) : handler_(std::move(handler)) {
        box_ = LocateMbox(kFileServiceMboxName);
        thread_ = std::thread([this] { Run(); });
    }
    ~Consumer() {
        stop_ = true;
        thread_.join();
    }
    int Taken() const { return taken_.load(); }
    std::atomic<int32_t> status{0};

    static void Answer(TranObj* tran, int32_t status) {
        FsBuffer* pkt = tran->firstBuffer;
        VdSetStatusReply(pkt, status);
        VdServerReply(pkt, tran, nullptr);
    }

  private:
    void Run() {
        while (!stop_) {
            void* msg = nullptr;
            if (GetMsgTimer(box_, 20, &msg) != 0) continue;
            for (auto* tran = static_cast<TranObj*>(msg); tran != nullptr;) {
                const bool write = tran->transactionType == VD_WRITE_REQUEST;
                const FileId file = tran->firstArg;
                ++taken_;
                if (handler_)
                    handler_(tran);
                else
                    Answer(tran, status.load());
                tran = write ? VdWriteOrderNext(file) : nullptr;
            }
        }
    }
    Handler handler_;
    MboxId box_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> taken_{0};
    std::thread thread_;
};

}  // namespace fstest
