// Damaged streams into verify and into a restore to a new place: crafted
// damages and seeded mutations and truncations of a good stream. Each gives
// a status without a crash, and afterwards the volume's counts and the free
// buffers are where they were (a restore that succeeds is removed first).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "diskserver/service/backup.h"
#include "diskserver/service/restore.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xfertestkit.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/dirdelete.h"
#include "platform/kernel/byteorder.h"

namespace {

constexpr uint32_t kSeed = 20240611;
constexpr int kMutations = 1500;
constexpr int kTruncations = 500;
constexpr size_t kRecordSpan = 4 + kXferRecordBytes;  // a host-file record with its length

class DamageTest : public TransferTest {
  protected:
    uint32_t PodBlocks() const override { return 32768; }
    void SetUp() override {
        TransferTest::SetUp();
        const FileId src = PutDir(root, "S");
        PutFile(src, "a", std::vector<uint8_t>(1500, 'a'));
        ASSERT_EQ(WriteBytes(Lookup(src, "a"), 1, 0, {0, 1, 5, 4, 'o', 'p', 0, 2}), 8);
        const FileId d = PutDir(src, "D");
        PutFile(d, "b", {});
        PutFile(d, "c", std::vector<uint8_t>(2100, 'c'));
        PutFile(src, "e", {'e'});
        HostStream s;
        ASSERT_EQ(s.Backup(kBackupItem, src), 0);
        good_ = s.Bytes();
        target_ = PutDir(root, "T");
        // The target's first block of entries, which stays once it is made.
        ASSERT_EQ(DirDelete(PutFile(target_, "x", {}), kSuperUser, 0), 0);
        usage_ = UsageOf(Vol());
        free_ = CacheGetCounts().free;
    }

    // Runs the stream into verify and into mode 4; checks that each gives
    // a status and leaves the volume and the cache as they were.
    void Run(const std::vector<uint8_t>& bytes, const std::string& what) {
        stream_.SetBytes(bytes);
        stream_.Restore(kRestoreVerify, root);
        Check(what + " (verify)");
        const int32_t copy = stream_.Restore(kRestoreNew, target_);
        // Whatever was made goes again: the restored item and any entry the
        // stream put at the top beside it.
        for (const Listed& l : List(target_))
            EXPECT_EQ(DirDelete(l.fid, kSuperUser, 0), 0) << what;
        EXPECT_NE(copy, 0) << what;
        Check(what + " (new place)");
    }

    void Check(const std::string& what) {
        ASSERT_EQ(UsageOf(Vol()), usage_) << what;
        ASSERT_EQ(CacheGetCounts().free, free_) << what;
    }

    std::vector<uint8_t> good_;
    FileId target_ = 0;
    Usage usage_;
    int32_t free_ = 0;
    HostStream stream_;
};

// The offset in a host-file stream of byte `off` of record `n`.
size_t At(size_t n, size_t off) {
    return n * kRecordSpan + 4 + off;
}

TEST_F(DamageTest, CraftedDamagesGiveAStatus) {
    ASSERT_GE(good_.size(), 8 * kRecordSpan);
    using Damage = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        Damage damage;
    };
    const Case cases[] = {
        {"good", [](std::vector<uint8_t>&) {}},
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
        {"length word only", [](std::vector<uint8_t>& b) { b.resize(3); }},
        {"inside the first header", [](std::vector<uint8_t>& b) { b.resize(600); }},
        {"no end record", [](std::vector<uint8_t>& b) { b.resize(b.size() - 2 * kRecordSpan); }},
        {"length word 0", [](std::vector<uint8_t>& b) { PutLe32(b.data(), kRecordSpan, 0); }},
        {"length word 2048", [](std::vector<uint8_t>& b) { PutLe32(b.data(), kRecordSpan, 2048); }},
        {"length word max",
         [](std::vector<uint8_t>& b) { PutLe32(b.data(), 2 * kRecordSpan, 0xFFFFFFFF); }},
        {"data size max", [](std::vector<uint8_t>& b) { PutLe32(b.data(), At(1, 66), 0xFFFFFFFF); }},
        {"options size max",
         [](std::vector<uint8_t>& b) { PutLe32(b.data(), At(0, 824), 0xFFFFFFFF); }},
        {"kind 7", [](std::vector<uint8_t>& b) { PutLe16(b.data(), At(0, 78), 7); }},
        {"entry 0", [](std::vector<uint8_t>& b) { PutLe32(b.data(), At(0, 70), 0); }},
        {"entry number skips", [](std::vector<uint8_t>& b) { PutLe32(b.data(), At(1, 70), 3); }},
        {"parent max", [](std::vector<uint8_t>& b) { PutLe32(b.data(), At(1, 74), 0xFFFFFFFF); }},
        {"second top item", [](std::vector<uint8_t>& b) { PutLe32(b.data(), At(4, 74), 0); }},
        {"signature word", [](std::vector<uint8_t>& b) { b[At(0, 20)] ^= 1; }},
        {"version 0x30", [](std::vector<uint8_t>& b) { PutLe32(b.data(), At(0, 10), 0x30); }},
        {"old format 9", [](std::vector<uint8_t>& b) { PutLe32(b.data(), At(0, 10), 0); }},
        {"format 16 header", [](std::vector<uint8_t>& b) { PutLe32(b.data(), At(0, 10), 0x10); }},
        {"unterminated name",
         [](std::vector<uint8_t>& b) { std::memset(b.data() + At(0, 662), 0x41, 162); }},
        {"name with '|'",
         [](std::vector<uint8_t>& b) {
             PutLe16(b.data(), At(0, 662), u'|');
             PutLe16(b.data(), At(0, 664), u'.');
         }},
        {"protection bits", [](std::vector<uint8_t>& b) { PutLe16(b.data(), At(0, 112), 0xFFFF); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good_;
        c.damage(bytes);
        Run(bytes, c.what);
    }
}

TEST_F(DamageTest, SeededMutationsAndTruncationsGiveAStatus) {
    std::mt19937 rng(kSeed);
    const uint32_t words[] = {0, 1, 2, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1024, 1025};
    for (int i = 0; i < kMutations; ++i) {
        std::vector<uint8_t> bytes = good_;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % (bytes.size() - 4);
            if (rng() % 2 == 0) {
                bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            } else {
                PutLe32(bytes.data(), at, words[rng() % std::size(words)]);
            }
        }
        Run(bytes, "mutation " + std::to_string(i));
        if (HasFatalFailure()) return;
    }
    for (int i = 0; i < kTruncations; ++i) {
        std::vector<uint8_t> bytes = good_;
        bytes.resize(rng() % bytes.size());
        Run(bytes, "truncation " + std::to_string(i));
        if (HasFatalFailure()) return;
    }
}

}  // namespace
