// The 911 report record and NineOneOneFunc's report file.
#include "platform/kernel/report911.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/test_process.h"

namespace {

// Points ZORLO_DIR at a fresh installation folder for the life of the record.
class TempInstallDir {
  public:
    // The X's of the pattern are replaced in place by mkdtemp, hence a writable array instead of a
    // literal. The variable has to be set before a report is filed or a child is started, because
    // a child takes its environment at the start.
    TempInstallDir() {
        char pattern[] = "/tmp/zorlo-install-XXXXXX";
        path_ = mkdtemp(pattern);
        setenv("ZORLO_DIR", path_.c_str(), 1);
    }
    // The variable is unset, not put back to an earlier value, so two of these records must not be
    // nested. The error code keeps a failed removal from throwing out of the destructor.
    ~TempInstallDir() {
        unsetenv("ZORLO_DIR");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // Reads the whole report file at the time of the call. A missing file gives an empty vector,
    // which the size assertions of the tests then catch.
    std::vector<uint8_t> ReportFile() const {
        std::ifstream in(Get911Path() + "/911.rpt", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string path_;
};

// Compares the encoded bytes with literals before decoding them again: a round trip alone would
// still pass if the encoder and the decoder shared the same wrong offset.
TEST(Report911, LeadingFieldsSitAtTheirOffsetsBigEndian) {
    Report911 r;
    r.time = 0x01020304;
    r.nodeAddress = "10.1.2.3";
    r.transportType = kTransportXns;
    r.severity = 3;
    r.status = -1101;
    r.line = 412;
    r.module = "diskio";
    r.buildDate = "Mar  4 2024";
    r.text = "pod header checksum";
    uint8_t rec[kReport911Bytes];
    Report911Encode(r, rec);
    // The record size 2048 is 0x00000800, thus the bytes 0, 0, 8, 0. The address takes bytes 8 to
    // 15, and the final 0 checks that byte 16, the first unused one, is cleared.
    const uint8_t head[] = {1, 2, 3, 4, 0, 0, 8, 0, '1', '0', '.', '1', '.', '2', '.', '3', 0};
    EXPECT_EQ(std::memcmp(rec, head, sizeof head), 0);
    EXPECT_EQ(rec[37], 0);
    EXPECT_EQ(rec[38], 6);
    const uint8_t version[] = {0x00, 0x01, 0x00, 0x02};
    EXPECT_EQ(std::memcmp(rec + 39, version, 4), 0);
    // A negative status travels as two's complement: -1101 is stored as 0xFFFFFBB3 and must come
    // back with its sign.
    EXPECT_EQ(static_cast<int32_t>(GetBe32(rec, 47)), -1101);
    EXPECT_STREQ(reinterpret_cast<const char*>(rec + kR911ModuleAt), "diskio");
    EXPECT_TRUE(Report911VersionOk(rec, sizeof rec));

    Report911 back;
    ASSERT_EQ(Report911Decode(rec, sizeof rec, &back), 0);
    EXPECT_EQ(back.time, r.time);
    EXPECT_EQ(back.recordSize, kReport911Bytes);
    EXPECT_EQ(back.nodeAddress, r.nodeAddress);
    EXPECT_EQ(back.transportType, r.transportType);
    EXPECT_EQ(back.severity, r.severity);
    EXPECT_EQ(back.status, r.status);
    EXPECT_EQ(back.line, r.line);
    EXPECT_EQ(back.module, r.module);
    EXPECT_EQ(back.buildDate, r.buildDate);
    EXPECT_EQ(back.text, r.text);
}

// The address may fill its field without a NUL, while module and text give up their last byte for
// one: 40 characters become 29, 100 become 31 and 5000 become 1928.
TEST(Report911, LongTextsAreCutToTheirFields) {
    Report911 r;
    r.nodeAddress = std::string(40, 'a');
    r.module = std::string(100, 'm');
    r.text = std::string(5000, 't');
    uint8_t rec[kReport911Bytes];
    Report911Encode(r, rec);
    Report911 back;
    ASSERT_EQ(Report911Decode(rec, sizeof rec, &back), 0);
    EXPECT_EQ(back.nodeAddress, std::string(kR911AddressBytes, 'a'));  // fills its 29 bytes
    // Transport type 2 has a zero high byte at offset 37, so an address running one byte over
    // would show here as 'a'.
    EXPECT_EQ(rec[kR911TransportAt], 0);                               // and stops there
    EXPECT_EQ(back.module, std::string(kR911ModuleBytes - 1, 'm'));
    EXPECT_EQ(back.text, std::string(kR911TextBytes - 1, 't'));
}

TEST(Report911, DecodeRefusesForeignAndShortRecords) {
    Report911 r;
    r.text = "short";
    uint8_t rec[kReport911Bytes];
    Report911Encode(r, rec);
    Report911 back;
    // The version occupies bytes 39 to 42, so 43 bytes are the least that can be decoded; 42 lack
    // its last byte.
    EXPECT_EQ(Report911Decode(rec, 42, &back), -1);  // ends inside the version
    EXPECT_EQ(Report911Decode(nullptr, 0, &back), -1);
    // A report that ends early (as a forwarded one may) keeps what it has.
    ASSERT_EQ(Report911Decode(rec, kR911TextAt + 3, &back), 0);
    // The 122 bytes passed end three characters into the text, with no NUL in reach, so the
    // decoder must stop at the given length.
    EXPECT_EQ(back.text, "sho");
    // Only the version changes; the rest of the record stays valid, so the refusal can have no
    // other cause.
    PutBe32(rec, kR911VersionAt, 0x00010000);
    EXPECT_EQ(Report911Decode(rec, sizeof rec, &back), -1);
    EXPECT_FALSE(Report911VersionOk(rec, sizeof rec));
}

// Files two reports from one process and checks that the second lands behind the first, at byte
// 2048, instead of replacing it.
TEST(NineOneOne, AppendsOneRecordPerReport) {
    TempInstallDir dir;
    NineOneOneFunc(2, "buffer cache exhausted", -1000, "bufcache", 88, "Jan  2 2024");
    std::vector<uint8_t> file = dir.ReportFile();
    ASSERT_EQ(file.size(), kReport911Bytes);
    Report911 r;
    ASSERT_EQ(Report911Decode(file.data(), file.size(), &r), 0);
    EXPECT_EQ(r.severity, 2);
    EXPECT_EQ(r.status, -1000);
    EXPECT_EQ(r.module, "bufcache");
    EXPECT_EQ(r.line, 88);
    EXPECT_EQ(r.buildDate, "Jan  2 2024");
    EXPECT_EQ(r.text, "buffer cache exhausted");
    EXPECT_EQ(r.transportType, kTransportTcpIp);
    // The caller passes no time, so a nonzero value shows that NineOneOneFunc stamped the record
    // itself.
    EXPECT_NE(r.time, 0u);

    // The address belongs to the whole process and is not put back, so later reports of this
    // process carry it too.
    Report911SetNodeAddress("127.0.0.2", kTransportTcpIp);
    NineOneOneFunc(1, nullptr, 0, nullptr, 0, nullptr);  // null texts are stored empty
    file = dir.ReportFile();
    ASSERT_EQ(file.size(), 2 * kReport911Bytes);
    ASSERT_EQ(Report911Decode(file.data() + kReport911Bytes, kReport911Bytes, &r), 0);
    EXPECT_EQ(r.nodeAddress, "127.0.0.2");
    EXPECT_EQ(r.text, "");
}

// Four threads and two child processes append to one file at the same time. Each record must stay
// whole and start at a multiple of 2048; the order of the records is left open.
TEST(NineOneOne, ReportsOfManyProcessesAndProgramsDoNotInterleave) {
    TempInstallDir dir;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    constexpr int kPerChild = 25;
    const std::string child = std::string(ZORLO_TEST_BIN_DIR) + "/kernel_test_child";
    // The children start before the threads so that their reports can overlap, and after the
    // folder record so that they inherit its ZORLO_DIR.
    TestChild a({child, "report911", std::to_string(kPerChild)});
    TestChild b({child, "report911", std::to_string(kPerChild)});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number goes in as the status and also picks the letter of the text, so a
        // record can be checked by itself: status 2 must come with 1500 times 'c'.
        threads.emplace_back([t] {
            const std::string text(1500, static_cast<char>('a' + t));
            for (int i = 0; i < kPerThread; ++i)
                NineOneOneFunc(1, text.c_str(), t, "threadmod", i, "Jan  1 2024");
        });
    }
    for (std::thread& t : threads)
        t.join();
    // The file may be read only after both children have ended. Wait gives the raw wait status,
    // where 0 means a normal exit with code 0.
    ASSERT_EQ(a.Wait(), 0);
    ASSERT_EQ(b.Wait(), 0);
    const std::vector<uint8_t> file = dir.ReportFile();
    // 4 * 25 reports of the threads and 2 * 25 of the children make 150 records, or 307200 bytes.
    ASSERT_EQ(file.size(), (kThreads * kPerThread + 2 * kPerChild) * kReport911Bytes);
    int fromChildren = 0;
    for (size_t at = 0; at < file.size(); at += kReport911Bytes) {
        Report911 r;
        ASSERT_EQ(Report911Decode(file.data() + at, kReport911Bytes, &r), 0) << at;
        if (r.module == "childmod") {
            ++fromChildren;
            EXPECT_EQ(r.text, "child report");
        } else {
            ASSERT_EQ(r.module, "threadmod");
            EXPECT_EQ(r.text, std::string(1500, static_cast<char>('a' + r.status)));
        }
    }
    EXPECT_EQ(fromChildren, 2 * kPerChild);
}

// A plain file takes the name of the report folder, so the report file cannot be opened below it.
// The report must then appear on standard error with its text.
TEST(NineOneOne, AReportThatCannotBeStoredGoesToStandardError) {
    TempInstallDir dir;
    std::ofstream(dir.path() + "/911") << "a file where the folder should be";
    testing::internal::CaptureStderr();
    NineOneOneFunc(3, "disk gone", -1101, "diskio", 7, "Jan  1 2024");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("911 report not stored"), std::string::npos) << err;
    EXPECT_NE(err.find("disk gone"), std::string::npos) << err;
}

}  // namespace
