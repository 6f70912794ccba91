// A small file server for the client library's tests: a UDP socket on
// loopback that answers the file-service protocol from an in-memory tree, and
// can lose, duplicate and reorder its replies on request.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/addr/netaddr.h"
#include "platform/vove/wire/fswire.h"

class FakeFileServer {
  public:
    FakeFileServer();
    ~FakeFileServer();

    TvNetAddr Address() const { return address_; }
    static constexpr FileId kRoot = 0x10000;  // volume 1, descriptor 0

    // Faults, set by the test before a call.
    std::atomic<int> dropReplies{0};        // drop the next n reply datagrams
    std::atomic<int> dropReadSeq{0};        // drop read packet n once
    std::atomic<bool> duplicate{false};     // send every reply twice
    std::atomic<bool> reverseReads{false};  // send read packets last first
    std::atomic<bool> strayFirst{false};    // send a reply of another transaction first
    // Hold each complete write transaction until the next one comes and run
    // the later one first (as two FileService processes may); a write still
    // held after 50 ms without traffic runs then.
    std::atomic<bool> swapWrites{false};
    // Answer a read (-109) or write (-108) transaction that covers this
    // offset with a failure.
    std::atomic<uint32_t> failReadAt{UINT32_MAX};
    std::atomic<uint32_t> failWriteAt{UINT32_MAX};

    // Observations.
    std::atomic<int> retriesSeen{0};  // first packets with the retry bit
    std::atomic<int> createsRun{0};   // creates that made an entry
    std::atomic<int> writesRun{0};    // write transactions applied
    std::vector<uint8_t> DataOf(FileId file);
    std::vector<std::vector<uint8_t>> ReportsReceived();
    // The client ports that sent read or write requests since the last call.
    size_t DataSendersSeen();

  private:
    struct Node {
        std::u16string name;
        FileId container = 0;
        uint16_t kind = 0;
        std::vector<uint8_t> data;
        std::vector<uint8_t> options;
        IconInfo icon;
    };
    // A multi-packet request being collected.
    struct Pending {
        uint16_t nextSeq = 2;
        std::vector<FsMessage> packets;
        std::vector<std::vector<uint8_t>> data;
    };

    void Run();
    void Handle(const uint8_t* dgram, size_t bytes, const sockaddr_in& from);
    void Send(const uint8_t* dgram, size_t bytes, const sockaddr_in& to);
    void Reply(const FsMessage& m, const sockaddr_in& to);
    void ReplyStatus(const LevelTwoHeader& req, int32_t status, const sockaddr_in& to);
    void StreamRead(const FsMessage& req, const std::vector<uint8_t>& src, const sockaddr_in& to);
    int32_t Complete(const FsMessage& first, Pending& p);
    int32_t MapName(FileId start, const MChar* path);
    Node* Find(FileId f);
    std::vector<uint8_t> ContainerData(FileId c);

    int fd_ = -1;
    TvNetAddr address_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::map<FileId, Node> nodes_;
    uint32_t nextIndex_ = 1;
    std::map<std::string, Pending> pending_;  // by client, stream and id
    std::map<std::string, int32_t> kept_;     // answered creates and deletes
    // A complete write held by swapWrites: its packets, header and sender.
    struct HeldWrite {
        Pending p;
        LevelTwoHeader h;
        sockaddr_in from{};
    };
    std::vector<HeldWrite> held_;
    std::set<uint16_t> dataSenders_;
    std::vector<std::vector<uint8_t>> reports_;
};
