// The file service end to end on loopback: the real dispatcher and
// FileService processes on a volprep-made System volume, driven by raw
// datagrams, by the disk-service client library and by vdclient.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diskserver/service/fsserver_testkit.h"
#include "diskserver/service/fsservice_testkit.h"
#include "diskserver/store/fscorefixture.h"
#include "diskserver/store/podfixture.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/test_ports.h"
#include "platform/kernel/test_process.h"
#include "platform/vove/vove.h"
#include "strings/mstr.h"

using namespace fstest;
using fsinteg::TestFileServer;

namespace {

constexpr uint32_t kPodMiB = 512;
constexpr uint32_t kReplyWaitMs = 3000;

TestFileServer* server = nullptr;

class ServerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // A base of the test's own: one picked only because its port was
        // free a moment before can be taken by another program in between.
        server = new TestFileServer(ZORLO_BIN_DIR, TestReservePortBase(), kPodMiB);
        ASSERT_TRUE(server->ok()) << server->error();
        VdSetTimeouts(200, 20000);
    }
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const serverEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// A file named `name` in the work container holding `data`.
FileId PutFile(const std::string& name, const std::vector<uint8_t>& data) {
    const int32_t fid = VdMCreate(server->work(), name.c_str(), nullptr, 0);
    EXPECT_GT(fid, 0) << name;
    if (fid <= 0) return 0;
    const int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
    EXPECT_GT(h, 0);
    if (!data.empty()) {
        EXPECT_EQ(VdWrite(h, data.data(), static_cast<uint32_t>(data.size())),
                  static_cast<int32_t>(data.size()));
    }
    EXPECT_EQ(VdClose(h), 0);
    return static_cast<FileId>(fid);
}

// The whole data fork of `fid` through the client library.
std::vector<uint8_t> GetFile(FileId fid) {
    uint32_t size = 0;
    const int32_t h = VdOpenAndSize(fid, nullptr, &size);
    EXPECT_GT(h, 0);
    if (h <= 0) return {};
    std::vector<uint8_t> data(size);
    const int32_t got = size == 0 ? 0 : VdRead(h, data.data(), size);
    EXPECT_EQ(got, static_cast<int32_t>(size));
    EXPECT_EQ(VdClose(h), 0);
    data.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return data;
}

// The names of the entries of a container, read as its data.
std::vector<std::string> Names(FileId container) {
    std::vector<uint8_t> raw = GetFile(container);
    std::vector<std::string> names;
    for (size_t at = 0; at + kDirEntryWireBytes <= raw.size(); at += kDirEntryWireBytes) {
        const DirEntry e = DirEntryWireDecode(raw.data() + at);
        if (e.fileId == 0) continue;
        std::string n;
        for (const MChar* c = e.name; *c != 0; ++c)
            n.push_back(static_cast<char>(*c));
        names.push_back(n);
    }
    return names;
}

FsMessage ReadRequest(FileId fid, uint16_t id, uint32_t offset, uint32_t count) {
    FsMessage m = Request(VD_READ_REQUEST, id, fid);
    m.offset = offset;
    m.count = count;
    return m;
}

// Packet `seq` of a write to `fid`, 1024 bytes of `fill` a packet.
std::vector<uint8_t> WriteTo(FileId fid, uint16_t id, uint16_t seq, bool last, uint8_t fill) {
    FsMessage m = Request(VD_WRITE_REQUEST, id, fid);
    m.hdr.sequenceNumber = seq;
    m.hdr.flags = last ? kL2LastPacket : 0;
    const std::vector<uint8_t> data(kFsMaxPacketData, fill);
    m.count = kFsMaxPacketData;
    m.offset = (seq - 1u) * kFsMaxPacketData;
    m.data = data.data();
    return Encode(m);
}

FsMessage Decoded(const std::vector<uint8_t>& d) {
    FsMessage m;
    EXPECT_EQ(FsDecodeDatagram(d.data(), d.size(), &m), 0);
    return m;
}

// --- byte-exact replies of the real workers

TEST(FsIntegReply, GetFileStatusCarriesTheWholeStatus) {
    const FileId fid = PutFile("status", Pattern(1500, 1));
    Client c;
    c.Send(Encode(Request(VD_GETFILESTATUS_REQUEST, 0x1000, fid, 0x0102)));
    auto reply = c.Recv(kReplyWaitMs);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), kFsPacketHeaderBytes + 76);
    const FsMessage m = Decoded(*reply);
    EXPECT_EQ(m.hdr.flags, kL2LastPacket);
    EXPECT_EQ(m.hdr.transactionType, VD_GETFILESTATUS_RESPONSE);
    EXPECT_EQ(m.hdr.transactionId, 0x1000);
    EXPECT_EQ(m.hdr.streamNumber, 0x0102);
    EXPECT_EQ(m.hdr.status, 0);
    EXPECT_EQ(m.fileStatus.size, 1500u);
    EXPECT_EQ(m.fileStatus.container, server->work());
}

TEST(FsIntegReply, DerefIsNotServedOnTheNetwork) {
    const FileId fid = PutFile("link", {});
    Client c;
    c.Send(Encode(Request(VD_DEREFFILE_REQUEST, 0x1010, fid, 0x0BCD)));
    auto reply = c.Recv(kReplyWaitMs);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), kFsPacketHeaderBytes + kFsStatusReplyL2Len);
    const LevelTwoHeader h = ReplyHeader(*reply);
    EXPECT_EQ(h.transactionType, VD_DEREFFILE_RESPONSE);
    EXPECT_EQ(h.status, kFsBadArgument);
    EXPECT_EQ(h.streamNumber, 0x0BCD);
    EXPECT_EQ(h.transactionId, 0x1010);
}

// Takes the System volume offline for its lifetime; the other tests need
// it back whatever happens.
class OfflineVolume {
  public:
    OfflineVolume() { EXPECT_EQ(server->SetOnline(false), 0); }
    ~OfflineVolume() { EXPECT_EQ(server->SetOnline(true), 0); }
};

TEST(FsIntegReply, OfflineVolumeAnswers105AndKeepsItsData) {
    const std::vector<uint8_t> data = Pattern(2000, 2);
    const FileId fid = PutFile("offline", data);
    {
        OfflineVolume offline;
        Client c;
        // A request of the switch, a read and a write: each refused whole.
        // One at a time: a client stream's newer transaction would cancel
        // an older one still waiting for a worker.
        const std::vector<uint8_t> requests[] = {
            Encode(Request(VD_GETFILESTATUS_REQUEST, 0x1020, fid)),
            Encode(ReadRequest(fid, 0x1022, 0, 100)),
            WriteTo(fid, 0x1024, 1, true, 0xEE),
        };
        for (const std::vector<uint8_t>& request : requests) {
            const LevelTwoHeader sent = ReplyHeader(request);
            SCOPED_TRACE(static_cast<int>(sent.transactionType));
            c.Send(request);
            auto reply = c.Recv(kReplyWaitMs, sent.transactionId);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->size(), kFsPacketHeaderBytes + kFsStatusReplyL2Len);
            EXPECT_EQ(ReplyHeader(*reply).transactionType, sent.transactionType + 1);
            EXPECT_EQ(ReplyHeader(*reply).status, kFsVolumeOffline);
        }
    }
    EXPECT_EQ(GetFile(fid), data);
}

TEST(FsIntegReply, ReadOf3000BytesStreamsThreePackets) {
    const std::vector<uint8_t> data = Pattern(3000, 3);
    const FileId fid = PutFile("read3000", data);
    Client c;
    c.Send(Encode(ReadRequest(fid, 0x1030, 0, 3000)));
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < 3; ++i) {
        auto reply = c.Recv(kReplyWaitMs, 0x1030);
        ASSERT_TRUE(reply) << "packet " << i;
        packets.push_back(*reply);
    }
    EXPECT_FALSE(c.Recv(200)) << "no fourth packet";
    std::vector<FsMessage> msgs;
    for (const auto& p : packets)
        msgs.push_back(Decoded(p));
    std::sort(msgs.begin(), msgs.end(),
              [](const FsMessage& a, const FsMessage& b) { return a.offset < b.offset; });
    const struct {
        uint8_t flags;
        uint32_t count, offset;
    } want[] = {{0, 1024, 0}, {0, 1024, 1024}, {1, 952, 2048}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(msgs[i].hdr.transactionType, VD_READ_RESPONSE);
        EXPECT_EQ(msgs[i].hdr.flags, want[i].flags);
        EXPECT_EQ(msgs[i].count, want[i].count);
        EXPECT_EQ(msgs[i].offset, want[i].offset);
        ASSERT_NE(msgs[i].data, nullptr);
        EXPECT_TRUE(
            std::equal(msgs[i].data, msgs[i].data + msgs[i].count, data.begin() + want[i].offset));
    }
    EXPECT_EQ(msgs[2].hdr.status, 3000);
}

TEST(FsIntegReply, ReadPastTheEndIsOneEmptyPacket) {
    const FileId fid = PutFile("short", Pattern(100, 4));
    Client c;
    c.Send(Encode(ReadRequest(fid, 0x1040, 4096, 1024)));
    auto reply = c.Recv(kReplyWaitMs);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), kFsPacketHeaderBytes + kFsStatusReplyL2Len);
    const LevelTwoHeader h = ReplyHeader(*reply);
    EXPECT_EQ(h.transactionType, VD_READ_RESPONSE);
    EXPECT_EQ(h.flags, kL2LastPacket);
    EXPECT_EQ(h.status, 0);
    EXPECT_FALSE(c.Recv(200));
}

// A read of many packets leaves in batches (each sent once the read has let
// go of the file): every packet comes, once, with its own bytes, and the last
// carries the total.
TEST(FsIntegReply, ReadOfManyBatchesComesWhole) {
    constexpr uint32_t kBytes = 200 * 1024 + 300;  // three full batches and more
    const std::vector<uint8_t> data = Pattern(kBytes, 6);
    const FileId fid = PutFile("batches", data);
    Client c;
    c.Send(Encode(ReadRequest(fid, 0x1050, 0, kBytes)));
    std::vector<bool> seen(201, false);
    int lastCount = 0;
    for (int i = 0; i < 201; ++i) {
        auto reply = c.Recv(kReplyWaitMs, 0x1050);
        ASSERT_TRUE(reply) << "packet " << i;
        const FsMessage m = Decoded(*reply);
        const uint32_t block = m.offset / 1024;
        ASSERT_LT(block, seen.size());
        EXPECT_FALSE(seen[block]) << "packet of block " << block << " twice";
        seen[block] = true;
        EXPECT_EQ(m.hdr.sequenceNumber, block + 1);
        EXPECT_EQ(m.count, std::min<uint32_t>(1024, kBytes - m.offset));
        ASSERT_NE(m.data, nullptr);
        EXPECT_TRUE(std::equal(m.data, m.data + m.count, data.begin() + m.offset)) << block;
        if (m.hdr.flags == kL2LastPacket) {
            ++lastCount;
            EXPECT_EQ(m.hdr.status, static_cast<int32_t>(kBytes));
        }
    }
    EXPECT_EQ(lastCount, 1);
    EXPECT_FALSE(c.Recv(200)) << "nothing more";
}

// Appends in flight on many client streams at once, sent in file order,
// run in the order they came, whichever FileService process takes them:
// none overtakes another (which the server would refuse as beyond the end).
TEST(FsIntegFiles, AppendsInFlightRunInTheOrderTheyCame) {
    constexpr int kParts = 48;
    const FileId fid = PutFile("appends", {});
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<uint8_t> expected;
    for (int part = 0; part < kParts; ++part) {
        clients.push_back(std::make_unique<Client>());
        const uint16_t id = static_cast<uint16_t>(0x3000 + 2 * part);
        const uint8_t fill = static_cast<uint8_t>(part + 1);
        for (uint16_t seq = 1; seq <= kVdWritePackets; ++seq) {
            FsMessage m = Request(VD_WRITE_REQUEST, id, fid);
            m.hdr.sequenceNumber = seq;
            m.hdr.flags = seq == kVdWritePackets ? kL2LastPacket : 0;
            const std::vector<uint8_t> block(kFsMaxPacketData, fill);
            m.count = kFsMaxPacketData;
            m.offset = (part * kVdWritePackets + seq - 1u) * kFsMaxPacketData;
            m.data = block.data();
            clients.back()->Send(Encode(m));
            expected.insert(expected.end(), block.begin(), block.end());
        }
    }
    for (int part = 0; part < kParts; ++part) {
        auto reply = clients[part]->Recv(kReplyWaitMs, 0x3000 + 2 * part);
        ASSERT_TRUE(reply) << "part " << part;
        EXPECT_EQ(ReplyHeader(*reply).status, static_cast<int32_t>(kVdWriteChunk)) << "part " << part;
    }
    EXPECT_EQ(GetFile(fid), expected);
}

// --- loss and duplication against the real file system

FsMessage CreateRequest(uint16_t id, const char* name) {
    FsMessage m = Request(VD_CREATE_REQUEST, id, server->work());
    m.kind = 0;
    m.user = UserAccess{42, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (size_t i = 0; name[i] != 0; ++i)
        m.name[i] = static_cast<MChar>(name[i]);
    return m;
}

TEST(FsIntegRetry, RetriedCreateGetsTheSameFileAndMakesOneEntry) {
    Client c;
    c.Send(Encode(CreateRequest(0x2000, "once")));
    auto first = c.Recv(kReplyWaitMs);
    ASSERT_TRUE(first);
    const int32_t fid = ReplyHeader(*first).status;
    ASSERT_GT(fid, 0);
    // The client did not hear the reply and sends again with the retry bit.
    c.Send(Encode(CreateRequest(0x2000 | kL2RetryBit, "once")));
    auto again = c.Recv(kReplyWaitMs);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    const std::vector<std::string> names = Names(server->work());
    EXPECT_EQ(std::count(names.begin(), names.end(), "once"), 1);
    EXPECT_EQ(VdMMapName(server->work(), "once"), fid);
}

TEST(FsIntegRetry, WriteMissingAPacketIsNeverAnsweredAndChangesNothing) {
    const std::vector<uint8_t> data = Pattern(3072, 5);
    const FileId fid = PutFile("holed", data);
    Client c;
    c.Send(WriteTo(fid, 0x2010, 1, false, 0xA5));
    c.Send(WriteTo(fid, 0x2010, 3, true, 0xA5));
    EXPECT_FALSE(c.Recv(500));
    EXPECT_EQ(GetFile(fid), data);
}

// --- whole files through the client library and vdclient

std::string ServerArg() {
    return "127.0.0.1:" + std::to_string(TvNetAddrPort(server->address()));
}

std::string Hex(FileId fid) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", static_cast<unsigned>(fid));
    return b;
}

// Runs vdclient against the server with `args`: its exit code, or -1 when
// it did not end within a minute (it is killed then).
int Vdclient(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(ZORLO_BIN_DIR) + "/vdclient", "--server",
                                     ServerArg(), "--root", Hex(server->work())};
    argv.insert(argv.end(), args.begin(), args.end());
    TestChild child(argv);
    const int status = child.Wait(60000);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FsIntegFiles, VdclientPutsAndGets64MiB) {
    TempDir dir;
    const std::string in = dir.path() + "/in";
    const std::string out = dir.path() + "/out";
    const std::vector<uint8_t> data = Pattern(64u << 20, 6);
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()),
                static_cast<std::streamsize>(data.size()));
    }
    ASSERT_EQ(Vdclient({"put", in, "big"}), 0);
    ASSERT_EQ(Vdclient({"get", "big", out}), 0);
    std::vector<uint8_t> back(data.size() + 1);
    {
        std::ifstream f(out, std::ios::binary);
        f.read(reinterpret_cast<char*>(back.data()), static_cast<std::streamsize>(back.size()));
        back.resize(static_cast<size_t>(f.gcount()));
    }
    ASSERT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data) << "the bytes differ";
    // The library sees the same file.
    const int32_t fid = VdMMapName(server->work(), "big");
    ASSERT_GT(fid, 0);
    FileStatus st;
    ASSERT_EQ(VdGetFileStatus(static_cast<FileId>(fid), &st), 0);
    EXPECT_EQ(st.size, data.size());
}

// Writes from offsets inside a block (and across block ends) keep every
// byte: each packet the library sends lies in one block.
TEST(FsIntegFiles, WritesFromInsideABlockKeepEveryByte) {
    const std::vector<uint8_t> data = Pattern(9000, 7);
    const FileId fid = PutFile("unaligned", std::vector<uint8_t>(data.begin(), data.begin() + 1000));
    ASSERT_NE(fid, 0u);
    const int32_t h = VdOpen(fid, nullptr);
    ASSERT_GT(h, 0);
    // 100 bytes across the first block's end, then 7,900 from inside a block
    // over several transactions.
    ASSERT_EQ(VdRWrite(h, 1000, data.data() + 1000, 100), 100);
    ASSERT_EQ(VdRWrite(h, 1100, data.data() + 1100, 7900), 7900);
    EXPECT_EQ(VdClose(h), 0);
    EXPECT_EQ(GetFile(fid), data);
}

TEST(FsIntegFiles, EightClientsAtOnceEachWithItsOwnFiles) {
    constexpr int kClients = 8;
    constexpr int kFilesEach = 3;
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([c, &failures] {
            std::string& failed = failures[c];
            for (int f = 0; f < kFilesEach && failed.empty(); ++f) {
                const std::string name = "client" + std::to_string(c) + "-" + std::to_string(f);
                // Sizes that end inside a packet and inside a transaction.
                const std::vector<uint8_t> data =
                    Pattern(static_cast<size_t>(300000 + 7777 * c + 1001 * f), 100 + c * 10 + f);
                const int32_t fid = VdMCreate(server->work(), name.c_str(), nullptr, 0);
                if (fid <= 0) {
                    failed = name + ": create " + std::to_string(fid);
                    break;
                }
                const int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
                const int32_t w = VdWrite(h, data.data(), static_cast<uint32_t>(data.size()));
                VdClose(h);
                if (w != static_cast<int32_t>(data.size())) {
                    failed = name + ": write " + std::to_string(w);
                    break;
                }
                std::vector<uint8_t> back(data.size());
                const int32_t r = VdOpen(static_cast<FileId>(fid), nullptr);
                const int32_t got = VdRead(r, back.data(), static_cast<uint32_t>(back.size()));
                VdClose(r);
                if (got != w || back != data) failed = name + ": read back " + std::to_string(got);
                if (VdMMapName(server->work(), name.c_str()) != fid) failed = name + ": map";
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    for (int c = 0; c < kClients; ++c)
        EXPECT_EQ(failures[c], "") << "client " << c;
}

}  // namespace
