// Test support of the administration code: slave servers played by test
// sockets that answer SA requests (or do not), a capture of the console
// output and notices, and a streamer driver that records what it is given.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/admin/adminconsole.h"
#include "diskserver/store/streamer.h"
#include "platform/net/addr/netaddr.h"
#include "strings/mstr.h"

namespace admintest {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kHost1 = (127u << 24) | 1;
inline constexpr uint32_t kHost2 = (127u << 24) | 2;
inline constexpr uint32_t kHost3 = (127u << 24) | 3;

// The 16-byte SA header: type 4 (04 00), two zero bytes, then sequence,
// function or status and slot big-endian.
Bytes SaHeader(uint32_t sequence, int32_t functionOrStatus, uint32_t slot);
uint32_t SequenceOf(const Bytes& datagram);

// A UDP socket on `host` that plays a slave server's SA port: each datagram
// it receives is kept, and `answer` (when set) gives the datagrams to send
// back to its sender, given the request and how many came before it.
class SlaveSocket {
  public:
    using Answer = std::function<std::vector<Bytes>(const Bytes& request, size_t before)>;
    explicit SlaveSocket(uint32_t host);
    ~SlaveSocket();
    SlaveSocket(const SlaveSocket&) = delete;
    SlaveSocket& operator=(const SlaveSocket&) = delete;

    const TvNetAddr& addr() const { return addr_; }
    void SetAnswer(Answer answer);
    // Answers every request with its own sequence and `status`.
    void AnswerWith(int32_t status);
    std::vector<Bytes> Received();
    // Sends bytes to `to`.
    void SendTo(const TvNetAddr& to, const Bytes& bytes);

  private:
    void Run();

    int fd_ = -1;
    TvNetAddr addr_;
    std::mutex lock_;
    Answer answer_;
    std::vector<Bytes> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Registers slave server `name` as the directory would (S411_AUXINFO), with
// `sa` as its SA console address and its other addresses on the same host.
void RegisterSlave(const char16_t* name, const TvNetAddr& sa);

// True once slave record `record` has an SA address (its server
// registered); read under the server table's lock.
bool SaAddressKnown(int32_t record);

// This server's SA port (port type 7).
TvNetAddr MasterSaPort();

// Installs capturing console calls for its lifetime: every print and every
// broadcast is kept.
class ConsoleCapture {
  public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string Printed();                  // all printed text, in order
    std::vector<std::string> Broadcasts();  // each broadcast text
    void Clear();
    // Waits (at most `ms`) until a broadcast holds `text`.
    bool WaitForBroadcast(const std::string& text, int ms);

  private:
    static int32_t Print(FsConsoleContext* console, const char* text);
    static int32_t Broadcast(FsConsoleContext* console, const char* text);
    AdminConsoleOps ops_;
};

// A streamer driver that records its calls ("open 1", "rewind",
// "header", "close", ...) with the header bytes it is given; `failHeader`
// makes the header write fail with that status; `onRewind` and
// `onGetStatus` run inside those calls. Installed for its lifetime.
class RecordingStreamer {
  public:
    RecordingStreamer();
    ~RecordingStreamer();
    RecordingStreamer(const RecordingStreamer&) = delete;
    RecordingStreamer& operator=(const RecordingStreamer&) = delete;

    std::vector<std::string> Calls();
    Bytes header;
    int32_t failHeader = 0;
    int32_t state = 0;  // what getStatus gives
    std::function<void()> onRewind;
    std::function<void()> onGetStatus;

    void Record(const std::string& call);

  private:
    std::mutex lock_;
    std::vector<std::string> calls_;
};

// Polls `done` every 10 ms for at most `ms`: its last answer.
bool WaitUntil(const std::function<bool()>& done, int ms);

}  // namespace admintest
