// The reading of "cabackup.dat": which lines are replayed, in which order,
// and that every kind of damage costs only its own line.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "conduit/catreplay.h"

namespace {

// One line of the file: the number as text, then the header from its second
// word on, the data and (unless cut) the newline.
std::string Line(const std::string& number, uint32_t type, int32_t reqID, const std::string& data,
                 bool newline = true) {
    CAMsg m;
    CaMakeMsgHeader(&m, reqID, 0, type, 0, 0);
    m.dataSize = m.dataLen = static_cast<uint32_t>(data.size());
    std::array<uint8_t, kCaHeaderBytes> header;
    EncodeCAMsgHeader(m, header);
    std::string line = number;
    line.append(reinterpret_cast<const char*>(header.data()) + 4, kCaHeaderBytes - 4);
    line += data;
    if (newline) line += '\n';
    return line;
}

std::string Valid(int32_t reqID) {
    return Line("1", kCaInit, reqID, "12345678");
}

struct Replayed {
    uint32_t control;
    int32_t reqID;
    std::string data;
};

std::vector<Replayed> Read(const std::string& file, uint32_t* damaged = nullptr) {
    std::istringstream in(file);
    std::vector<Replayed> out;
    const uint32_t d = CaReplayRead(in, [&](const CAMsg& m, uint32_t length) {
        EXPECT_EQ(length, kCaHeaderBytes + m.dataLen);
        out.push_back(
            {m.control, m.reqID, std::string(reinterpret_cast<const char*>(m.data), m.dataLen)});
    });
    if (damaged != nullptr) *damaged = d;
    return out;
}

std::vector<int32_t> ReqIDs(const std::vector<Replayed>& r) {
    std::vector<int32_t> ids;
    for (const Replayed& x : r)
        ids.push_back(x.reqID);
    return ids;
}

TEST(Replay, EveryKindOfDamageCostsOnlyItsOwnLine) {
    std::string header10 = Line("1", kCaInit, 10, std::string(10, '\n'));  // newlines inside
    const std::string longData(kCaMaxData + 1, 'x');
    struct Case {
        const char* what;
        std::string file;
        std::vector<int32_t> replayed;
        uint32_t damaged;
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}, 0},
        {"blanks only", " \n\n", {}, 0},
        {"N = 0 skipped", Line("0", kCaInit, 1, "abcd") + Valid(2) + Valid(3), {2, 3}, 0},
        {"N below 0 skipped", Line("-5", kCaInit, 1, "") + Valid(2), {2}, 0},
        {"words holding 10 and data of newlines", header10 + Valid(2), {10, 2}, 0},
        {"last line without its newline", Valid(1) + Line("1", kCaInit, 2, "ab", false), {1, 2}, 0},
        {"truncated last line", Valid(1) + Valid(2).substr(0, 30), {1}, 1},
        {"truncated data of the last line", Valid(1) + Valid(2).substr(0, 47), {1}, 1},
        {"short line", "1shortline\n" + Valid(2), {2}, 1},
        {"dataLen beyond the line",
         Line("1", kCaInit, 1, "abcdef").replace(33, 4, "\x09\0\0\0", 4) + Valid(2),
         {2},
         1},
        {"dataLen short of the line",
         Line("1", kCaInit, 1, "abcdef").replace(33, 4, "\x03\0\0\0", 4) + Valid(2),
         {2},
         1},
        {"over-long line", Line("1", kCaInit, 1, longData) + Valid(2), {2}, 1},
        {"number beyond 32 bits", Line("4294967296", kCaInit, 1, "") + Valid(2), {2}, 1},
        {"number far beyond 32 bits",
         Line("99999999999999999999999", kCaInit, 1, "") + Valid(2),
         {2},
         1},
        {"no number", Line("x", kCaInit, 1, "") + Valid(2), {2}, 1},
        {"sign without digits", Line("-", kCaInit, 1, "") + Valid(2), {2}, 1},
        {"queued answers of another run",
         Line("3", kCaAccessAnswer, 1, "") + Line("3", kCaReleaseAnswer, 2, "") +
             Line("3", kCaPasswordAnswer, 3, "ab") + Valid(4),
         {4},
         0},
    };
    for (const Case& c : cases) {
        uint32_t damaged = 99;
        EXPECT_EQ(ReqIDs(Read(c.file, &damaged)), c.replayed) << c.what;
        EXPECT_EQ(damaged, c.damaged) << c.what;
    }
}

TEST(Replay, NumberIsTheControlWordAndTheBytesArriveUnchanged) {
    const std::string data("\0\n\r\xff", 4);
    const std::vector<Replayed> r =
        Read(Line("7", kCaInit, 1, data) + Line("4294967295", kCaRegisterService, 2, ""));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].control, 7u);
    EXPECT_EQ(r[0].data, data);
    EXPECT_EQ(r[1].control, 0xFFFFFFFFu);
    EXPECT_EQ(r[1].data, "");
}

}  // namespace
