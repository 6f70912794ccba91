#include "diskserver/admin/admintestkit.h"

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/servertable.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/s411/s411.h"
#include "platform/net/transport/xti.h"

namespace admintest {

// Builds a bare 16-byte header: sequence at byte 4, function or status at 8 and slot at 12, all
// big-endian, unlike the little-endian field at byte 0.
Bytes SaHeader(uint32_t sequence, int32_t functionOrStatus, uint32_t slot) {
    Bytes b(16, 0);
    PutLe16(b.data(), 0, 4);
    PutBe32(b.data(), 4, sequence);
    PutBe32(b.data(), 8, static_cast<uint32_t>(functionOrStatus));
    PutBe32(b.data(), 12, slot);
    return b;
}

// The sequence fills bytes 4 to 7, so a datagram under 8 bytes has none and gives 0.
uint32_t SequenceOf(const Bytes& datagram) {
    return datagram.size() >= 8 ? GetBe32(datagram.data(), 4) : 0;
}

SlaveSocket::SlaveSocket(uint32_t host) {
    // Non-blocking, so that Run gets back to its stop test when no datagram arrives.
    fd_ = t_open(TvXTIGetCnlsTransportName(), O_RDWR | O_NONBLOCK, nullptr);
    TBind req;
    // Port 0 lets the system choose a free port; the bound address comes back in ret.
    req.addr = TvNetAddrFromIPv4(host, 0);
    TBind ret;
    t_bind(fd_, &req, &ret);
    addr_ = ret.addr;
    // Started last, because Run uses the descriptor at once.
    thread_ = std::thread([this] { Run(); });
}

SlaveSocket::~SlaveSocket() {
    stop_.store(true);
    // The join must come before the close, or Run could still be using the descriptor.
    thread_.join();
    t_close(fd_);
}

void SlaveSocket::SetAnswer(Answer answer) {
    std::lock_guard<std::mutex> g(lock_);
    answer_ = std::move(answer);
}

void SlaveSocket::AnswerWith(int32_t status) {
    // Echoes the sequence of each request, so the sender can match the reply to it.
    SetAnswer([status](const Bytes& request, size_t) {
        return std::vector<Bytes>{SaHeader(SequenceOf(request), status, 0)};
    });
}

std::vector<Bytes> SlaveSocket::Received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

void SlaveSocket::SendTo(const TvNetAddr& to, const Bytes& bytes) {
    TUnitData ud;
    ud.addr = to;
    ud.udata = {static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()),
                const_cast<uint8_t*>(bytes.data())};
    t_sndudata(fd_, &ud);
}

void SlaveSocket::Run() {
    while (!stop_.load()) {
        uint8_t buf[2048];
        TUnitData in;
        TvNetAddrPrepare(&in.addr);
        in.udata = {sizeof buf, 0, buf};
        if (t_rcvudata(fd_, &in, nullptr) != 0) {
            Dawdle(2);
            continue;
        }
        const Bytes request(buf, buf + in.udata.len);
        std::vector<Bytes> replies;
        {
            std::lock_guard<std::mutex> g(lock_);
            // Counts the earlier requests, so the answer function sees 0 for the first one and can
            // reply differently to a repeat.
            const size_t before = received_.size();
            received_.push_back(request);
            // Runs with the lock held, so an answer function must not call SetAnswer or Received
            // on this socket. With no answer set, the request is recorded and gets no reply.
            if (answer_) replies = answer_(request, before);
        }
        // Sent after the lock is released, so a test can read the record meanwhile.
        for (const Bytes& r : replies)
            SendTo(in.addr, r);
    }
}

// The caller must pass a valid index; the table is read under its own semaphore.
bool SaAddressKnown(int32_t record) {
    std::lock_guard<FastSem> g(serverTableSem);
    return ServerAddrKnown(serverTable[record].saAddr);
}

// Builds the record a slave would send and hands it straight to the AuxInfo handler, with no
// network between. The four addresses lie one after another from byte 128, the given one third;
// the others use the same host with fixed ports.
void RegisterSlave(const char16_t* name, const TvNetAddr& sa) {
    uint8_t rec[kAuxInfoBytes] = {};
    RecPutName(rec, 0, kServerNameUnits, name);
    const uint32_t host = TvNetAddrHost(sa);
    const TvNetAddr addrs[4] = {TvNetAddrFromIPv4(host, 5006), TvNetAddrFromIPv4(host, 5008), sa,
                                TvNetAddrFromIPv4(host, 5009)};
    for (size_t i = 0; i < 4; ++i)
        RecPutAddr(rec, 128 + i * kTvNetAddrBytes, addrs[i]);
    S411Msg request, reply;
    request.data = rec;
    request.dest.addr = sa;
    int32_t status = -1;
    AuxInfo(&request, &reply, &status);
}

TvNetAddr MasterSaPort() {
    TvNetAddr a;
    FsGetMySvcAddr(kPortSaReply, &a);
    return a;
}

// --- console capture

namespace {
// At file level because the installed print and broadcast calls are plain functions that get no
// capture object.
std::mutex captureLock;
std::condition_variable captureChanged;
std::string printed;
std::vector<std::string> broadcasts;
}  // namespace

ConsoleCapture::ConsoleCapture() : ops_{Print, Broadcast} {
    // Clears first, so text from an earlier capture is not taken for this one's.
    Clear();
    AdminSetConsoleOps(&ops_);
}

ConsoleCapture::~ConsoleCapture() {
    AdminSetConsoleOps(nullptr);
}

int32_t ConsoleCapture::Print(FsConsoleContext*, const char* text) {
    std::lock_guard<std::mutex> g(captureLock);
    printed += text;
    return 0;
}

int32_t ConsoleCapture::Broadcast(FsConsoleContext*, const char* text) {
    {
        std::lock_guard<std::mutex> g(captureLock);
        broadcasts.emplace_back(text);
    }
    // Wakes WaitForBroadcast after the lock is released, so the waiter can take it at once.
    captureChanged.notify_all();
    return 0;
}

std::string ConsoleCapture::Printed() {
    std::lock_guard<std::mutex> g(captureLock);
    return printed;
}

std::vector<std::string> ConsoleCapture::Broadcasts() {
    std::lock_guard<std::mutex> g(captureLock);
    return broadcasts;
}

void ConsoleCapture::Clear() {
    std::lock_guard<std::mutex> g(captureLock);
    printed.clear();
    broadcasts.clear();
}

// Looks for the text anywhere within a notice. Notices already captured count too, as the
// condition is tested before the first wait; call Clear first to wait for a new one.
bool ConsoleCapture::WaitForBroadcast(const std::string& text, int ms) {
    std::unique_lock<std::mutex> g(captureLock);
    return captureChanged.wait_for(g, std::chrono::milliseconds(ms), [&] {
        for (const std::string& b : broadcasts)
            if (b.find(text) != std::string::npos) return true;
        return false;
    });
}

// --- recording streamer

namespace {

// The recorder that the functions below report to, since the streamer table holds plain functions
// without an object.
RecordingStreamer* driver = nullptr;

int32_t Open(PodEntry*, int32_t mode) {
    driver->Record("open " + std::to_string(mode));
    return 0;
}
int32_t Close(PodEntry*) {
    driver->Record("close");
    return 0;
}
int32_t Rewind(PodEntry*) {
    driver->Record("rewind");
    if (driver->onRewind) driver->onRewind();
    return 0;
}
int32_t WriteHeader(PodEntry*, const uint8_t* header) {
    driver->Record("header");
    driver->header.assign(header, header + kTapeVolumeHeaderBytes);
    // A test sets failHeader to make the header write fail; the call and the header are recorded
    // either way.
    return driver->failHeader;
}
int32_t GetStatus(PodEntry*) {
    driver->Record("status");
    // Runs before the state is read, so the hook can change what this same call returns.
    if (driver->onGetStatus) driver->onGetStatus();
    return driver->state;
}
int32_t Retension(PodEntry*) {
    driver->Record("retension");
    return 0;
}
int32_t Format(PodEntry*) {
    driver->Record("format");
    return 0;
}
int32_t Position(PodEntry*, uint32_t a, uint32_t b) {
    driver->Record("position " + std::to_string(a) + " " + std::to_string(b));
    return 0;
}

StreamerOps RecordingOps() {
    // Starts from the default table, so calls not replaced below keep their default behaviour.
    StreamerOps ops = StreamerDefaultOps();
    ops.open = Open;
    ops.close = Close;
    ops.rewind = Rewind;
    ops.writeHeader = WriteHeader;
    ops.getStatus = GetStatus;
    ops.retension = Retension;
    ops.format = Format;
    ops.position = Position;
    return ops;
}
const StreamerOps kRecordingOps = RecordingOps();

}  // namespace

RecordingStreamer::RecordingStreamer() {
    // Set before the table is installed, because the functions use this pointer unchecked; the
    // destructor undoes the two in reverse order.
    driver = this;
    StreamerSetOps(&kRecordingOps);
}

RecordingStreamer::~RecordingStreamer() {
    StreamerSetOps(nullptr);
    driver = nullptr;
}

void RecordingStreamer::Record(const std::string& call) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(call);
}

std::vector<std::string> RecordingStreamer::Calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        // Tests once more at the deadline, so a condition that came true during the last sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= end) return done();
        Dawdle(10);
    }
    return true;
}

}  // namespace admintest
