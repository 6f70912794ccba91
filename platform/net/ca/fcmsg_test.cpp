/*
 * Checks the command record and the codecs of the console messages without a session or a
 * connection. Records are built, turned into KDAT streams and read back, and each codec is also
 * held against item tables and images written out here with plain numbers. That second path
 * matters: a round trip alone would still pass if both directions shared the same wrong offset.
 * The last tests feed unfinished texts, foreign tables and damaged streams, and expect a status
 * with no record or a record whose text ends inside its field.
 */
#include "platform/net/ca/fcmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/kdat/kdat_bytes.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"

namespace {

// Walks with First and Next until null and copies each text, so the result does not point into
// `cmd`.
std::vector<std::string> Parms(const CMCmd& cmd) {
    std::vector<std::string> out;
    CMCursor c;
    for (const char* p = CMCmdFirstParmGet(&cmd, &c); p != nullptr; p = CMCmdNextParmGet(&c))
        out.emplace_back(CMParmValueGet(p));
    return out;
}
std::vector<std::string> Switches(const CMCmd& cmd) {
    std::vector<std::string> out;
    CMCursor c;
    for (const char* p = CMCmdFirstSwitchGet(&cmd, &c); p != nullptr; p = CMCmdNextSwitchGet(&c))
        out.emplace_back(CMParmValueGet(p));
    return out;
}

// A record of `code` through its stream and back.
template <typename T>
T RoundTrip(int32_t code, const T& record) {
    // EXPECT is used because ASSERT can't return from a function that gives a value. After a
    // failure the caller gets a default record and its own comparisons fail too.
    std::vector<uint8_t> stream;
    EXPECT_EQ(FcDataItemToKdat(code, &record, &stream), 0) << code;
    void* item = nullptr;
    EXPECT_EQ(FcKdatToDataItem(code, stream.data(), uint32_t(stream.size()), &item), 0) << code;
    T back{};
    // A byte copy is enough because the records hold plain data; the original can then be freed
    // before the return.
    if (item != nullptr) std::memcpy(&back, item, sizeof back);
    TvFree(item);
    return back;
}

TEST(CMCmdRecord, ParametersAndSwitchesComeBackInOrder) {
    struct Case {
        size_t parms, switches;
    };
    // No texts at all, one of each, and many. With none, the text area is all zero and the codec
    // still has to send one byte.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{40, 40}}) {
        std::vector<std::string> parms, switches;
        // Parameter i gets i extra letters, so the lengths differ and a walk that misses one
        // offset gives wrong texts from there on.
        for (size_t i = 0; i < c.parms; ++i)
            parms.push_back("p" + std::to_string(i) + std::string(i, 'x'));
        for (size_t i = 0; i < c.switches; ++i)
            switches.push_back("s:" + std::to_string(i));
        CMCmd cmd;
        ASSERT_TRUE(CMCmdBuild(20, parms, switches, &cmd));
        const CMCmd back = RoundTrip(kConsoleCommand, cmd);
        // Compares the whole record, including the zero tail that never travels.
        EXPECT_EQ(std::memcmp(back.bytes, cmd.bytes, kCMCmdBytes), 0);
        EXPECT_EQ(CMCmdId(back), 20);
        // The offset is a plain 4 and not the constant, so a changed constant is noticed.
        EXPECT_EQ(GetLe32(back.bytes, 4), 20u) << "the id is the second word";
        EXPECT_EQ(Parms(back), parms);
        EXPECT_EQ(Switches(back), switches);
    }
    // An empty parameter is a parameter.
    CMCmd cmd;
    // The text area is all zero here, as in a record without parameters; only the count of 1 makes
    // the difference.
    ASSERT_TRUE(CMCmdBuild(27, {""}, {}, &cmd));
    EXPECT_EQ(Parms(cmd), std::vector<std::string>{""});
}

TEST(CMCmdRecord, OnlyWholeTextsAreGiven) {
    // Texts that fill the record to its end: the first is whole, the second
    // has no NUL before the end.
    CMCmd cmd;
    // The record is filled by hand because CMCmdBuild can't make one with an unfinished text.
    PutLe16(cmd.bytes, kCMCmdParmCountOffset, 3);
    PutLe16(cmd.bytes, kCMCmdSwitchCountOffset, 2);
    std::memset(cmd.bytes + kCMCmdTextOffset, 'a', kCMCmdTextBytes);
    // The first text is five letters with its NUL at offset 17. The second starts at 18 and runs
    // to the end of the record, so the walk stops after one of the three promised texts.
    cmd.bytes[kCMCmdTextOffset + 5] = 0;
    EXPECT_EQ(Parms(cmd), std::vector<std::string>{"aaaaa"});
    EXPECT_TRUE(Switches(cmd).empty()) << "the parameters before the switches are not whole";

    // A count above what the record holds gives what is there.
    CMCmd many;
    ASSERT_TRUE(CMCmdBuild(1, {"one"}, {}, &many));
    PutLe16(many.bytes, kCMCmdParmCountOffset, 65535);
    const std::vector<std::string> got = Parms(many);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "one");
    // "one" and its NUL take 4 of the 8,476 bytes. Each of the 8,472 zero bytes left is an empty
    // text, which makes 8,473, and the end of the record stops the walk long before 65,535.
    EXPECT_EQ(got.size(), 1 + (kCMCmdTextBytes - 4)) << "the zero bytes after it are empty texts";

    // The builder refuses what does not fit.
    EXPECT_FALSE(CMCmdBuild(1, {std::string(kCMCmdTextBytes, 'z')}, {}, &cmd));
    // The exact limit: 8,475 letters and the NUL fill the 8,476 bytes. The line above has one
    // letter more and is refused.
    EXPECT_TRUE(CMCmdBuild(1, {std::string(kCMCmdTextBytes - 1, 'z')}, {}, &cmd));
    // The length 3 is given because a string made from the literal alone would end at its inner
    // NUL and hold just "a".
    EXPECT_FALSE(CMCmdBuild(1, {std::string("a\0b", 3)}, {}, &cmd));
}

// --- the documented images, by hand

constexpr uint16_t Id(int32_t code, uint16_t n) {
    // Works out the id again instead of sharing the codec's helper: 1010 with n 2 gives 0x0A02.
    return uint16_t(((code - 1000) << 8) | n);
}
constexpr KdatItem R(uint16_t id, uint16_t type, uint32_t size, uint32_t count, uint32_t off,
                     uint16_t flags = 0, uint32_t lengthOffset = 0) {
    return KdatItem{id, type, size, count, off, lengthOffset, flags, nullptr};
}

// These tables repeat the codec's layouts with plain numbers. A changed offset, type or size in
// the codec then shows up as a failed parse or a different image; a wanted change must be made in
// both places.
const KdatItem kLogin[] = {R(Id(1009, 1), kKdatU32, 4, 0, 0), R(Id(1009, 2), kKdatU8, 1, 0, 4),
                           R(Id(1009, 3), kKdatBytes, 1, 36, 8),
                           R(Id(1009, 4), kKdatU8, 1, 0, 44, kKdatFlagLast)};
const KdatItem kReply[] = {R(Id(1010, 1), kKdatI32, 4, 0, 0), R(Id(1010, 2), kKdatI32, 4, 0, 4),
                           R(Id(1010, 3), kKdatBytes, 1, 257, 8, kKdatFlagLast)};
const KdatItem kChange[] = {R(Id(1013, 1), kKdatU32, 4, 0, 0), R(Id(1013, 2), kKdatBytes, 1, 36, 4),
                            R(Id(1013, 3), kKdatBytes, 1, 36, 40, kKdatFlagLast)};
const KdatItem kInput[] = {R(Id(1005, 1), kKdatU32, 4, 0, 0),
                           R(Id(1005, 2), kKdatBytes, 1, 256, 4, kKdatFlagLast)};
const KdatItem kStatus[] = {R(Id(1014, 1), kKdatI32, 4, 0, 0, kKdatFlagLast)};
const KdatItem kText[] = {R(Id(1004, 1), kKdatU32, 4, 0, 0),
                          R(Id(1004, 2), kKdatBytes, 1, 1024, 4, kKdatFlagCounted | kKdatFlagLast)};
const KdatItem kBroadcast[] = {
    R(Id(1012, 1), kKdatU32, 4, 0, 0),
    R(Id(1012, 2), kKdatBytes, 1, 1024, 4, kKdatFlagCounted | kKdatFlagLast)};
const KdatItem kState[] = {R(Id(1018, 1), kKdatI32, 4, 0, 0),
                           R(Id(1018, 2), kKdatU8, 1, 0, 4),
                           R(Id(1018, 3), kKdatI32, 4, 0, 8),
                           R(Id(1018, 4), kKdatI32, 4, 0, 12),
                           R(Id(1018, 5), kKdatI32, 4, 0, 16),
                           R(Id(1018, 6), kKdatI32, 4, 0, 20),
                           R(Id(1018, 7), kKdatU32Array, 4, 3, 24),
                           R(Id(1018, 8), kKdatI32, 4, 0, 36),
                           R(Id(1018, 9), kKdatBytes, 1, 32, 40, kKdatFlagLast)};
// Row 5 may hold up to 8,476 bytes from offset 12 and reads its byte count at 8,488, right behind
// them.
const KdatItem kCommand[] = {R(Id(1001, 1), kKdatU32, 4, 0, 0), R(Id(1001, 2), kKdatI32, 4, 0, 4),
                             R(Id(1001, 3), kKdatU16, 2, 0, 8), R(Id(1001, 4), kKdatU16, 2, 0, 10),
                             R(Id(1001, 5), kKdatLenBytes, 1, 8476, 12, kKdatFlagLast, 8488)};

// Builds an expected image field by field; each setter returns the image so that calls can be
// chained. Offsets are not checked, so they must lie inside the size given.
struct Image {
    std::vector<uint8_t> bytes;
    explicit Image(size_t n) : bytes(n, 0) {}
    Image& U32(size_t at, uint32_t v) {
        kdat::StoreHost(bytes.data() + at, 4, v);
        return *this;
    }
    Image& U16(size_t at, uint16_t v) {
        kdat::StoreHost(bytes.data() + at, 2, v);
        return *this;
    }
    Image& U8(size_t at, uint8_t v) {
        bytes[at] = v;
        return *this;
    }
    Image& Text(size_t at, const std::string& t) {
        // No NUL is added: the zero fill ends a shorter text, and a text as long as its field
        // stays unfinished, which the bad-stream test needs.
        std::memcpy(bytes.data() + at, t.data(), t.size());
        return *this;
    }
};

std::vector<uint8_t> StreamOf(const KdatItem* table, const Image& image) {
    // More than twice the largest image, 8,492 bytes, which leaves room for what the stream adds
    // around the data.
    std::vector<uint8_t> out(20000);
    uint32_t length = 0;
    EXPECT_EQ(
        KDATConstructStream(out.data(), uint32_t(out.size()), table, image.bytes.data(), &length),
        0);
    out.resize(length);
    return out;
}

// The image a record's stream carries, parsed with the documented table.
std::vector<uint8_t> ImageOf(int32_t code, const void* record, const KdatItem* table,
                             size_t bytes) {
    std::vector<uint8_t> stream;
    EXPECT_EQ(FcDataItemToKdat(code, record, &stream), 0) << code;
    std::vector<uint8_t> image(bytes, 0);
    // The result must be exactly 0, so a stream that lacks some items of the table fails here too.
    EXPECT_EQ(KDATParseStream(stream.data(), uint32_t(stream.size()), table, image.data(),
                              uint32_t(bytes), nullptr),
              0)
        << code;
    return image;
}

template <typename T>
T Decoded(int32_t code, const std::vector<uint8_t>& stream, int32_t* rc) {
    // The status goes to the caller unchecked. On failure the returned record is a default one, so
    // a test that expects other values still fails.
    void* item = nullptr;
    *rc = FcKdatToDataItem(code, stream.data(), uint32_t(stream.size()), &item);
    T out{};
    if (item != nullptr) std::memcpy(&out, item, sizeof out);
    TvFree(item);
    return out;
}

// Every record type is tested in both directions on its own: encoding must give the image built by
// hand, and decoding must accept a stream made from that image.
TEST(ConsoleRecords, EachCodeSpeaksItsDocumentedImage) {
    int32_t rc = 0;
    // 1009
    LoginRequest login;
    login.level = 4;
    login.takeOver = 1;
    std::strcpy(login.password, "AbCdEfGhIjKlMnOpQrStUvWxYz");
    login.noPasswordCheck = 1;
    Image li(48);
    li.U32(0, 4).U8(4, 1).Text(8, login.password).U8(44, 1);
    EXPECT_EQ(ImageOf(1009, &login, kLogin, 48), li.bytes);
    const LoginRequest l2 = Decoded<LoginRequest>(1009, StreamOf(kLogin, li), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(l2.level, 4u);
    EXPECT_EQ(l2.takeOver, 1);
    EXPECT_STREQ(l2.password, login.password);
    EXPECT_EQ(l2.noPasswordCheck, 1);

    // 1010
    LoginReply reply;
    reply.index = 7;
    reply.status = -4;
    std::strcpy(reply.prompt, "$u$g");
    Image ri(268);
    // The status is written as its unsigned pattern, 0xFFFFFFFC, and must come back as -4.
    ri.U32(0, 7).U32(4, uint32_t(-4)).Text(8, "$u$g");
    EXPECT_EQ(ImageOf(1010, &reply, kReply, 268), ri.bytes);
    EXPECT_EQ(Decoded<LoginReply>(1010, StreamOf(kReply, ri), &rc).status, -4);

    // 1013
    PasswordChangeRequest change;
    change.level = 2;
    std::strcpy(change.oldPassword, "old");
    std::strcpy(change.newPassword, "new");
    Image ci(76);
    ci.U32(0, 2).Text(4, "old").Text(40, "new");
    EXPECT_EQ(ImageOf(1013, &change, kChange, 76), ci.bytes);
    EXPECT_STREQ(Decoded<PasswordChangeRequest>(1013, StreamOf(kChange, ci), &rc).newPassword,
                 "new");

    // 1005
    InputRequest input;
    input.mode = 1;
    std::strcpy(input.prompt, " (Y/N)? ");
    Image ii(260);
    ii.U32(0, 1).Text(4, " (Y/N)? ");
    EXPECT_EQ(ImageOf(1005, &input, kInput, 260), ii.bytes);
    EXPECT_STREQ(Decoded<InputRequest>(1005, StreamOf(kInput, ii), &rc).prompt, " (Y/N)? ");

    // 1014
    FcStatus status{-3};
    Image si(4);
    si.U32(0, uint32_t(-3));
    EXPECT_EQ(ImageOf(1014, &status, kStatus, 4), si.bytes);
    EXPECT_EQ(Decoded<FcStatus>(1014, StreamOf(kStatus, si), &rc).status, -3);

    // 1004 and 1012: the byte count holds the text and its NUL.
    for (const auto& [code, table] : {std::pair{1004, kText}, std::pair{1012, kBroadcast}}) {
        FcText text;
        std::strcpy(text.text, "|System");
        Image ti(1028);
        // Seven letters and the NUL make the count 8. Both codes share the image, but each stream
        // is built and parsed with its own table.
        ti.U32(0, 8).Text(4, "|System");
        EXPECT_EQ(ImageOf(code, &text, table, 1028), ti.bytes) << code;
        EXPECT_STREQ(Decoded<FcText>(code, StreamOf(table, ti), &rc).text, "|System");
        EXPECT_EQ(rc, 0);
    }

    // 1018
    SystemStateAnswer state;
    state.state = 3;
    state.letter = 'A';
    state.result = -7;
    state.digit = 1;
    state.moduleKind = 3;
    state.statusCode = 8;
    state.statusArgs[0] = 1;
    state.statusArgs[1] = 2;
    state.statusArgs[2] = 3;
    state.volumeNumber = 1;
    std::strcpy(state.volumeName, "System");
    Image ai(72);
    // Results and arguments lie on 4-byte steps; the letter at 4 takes one byte, and the bytes 5
    // to 7 stay zero.
    ai.U32(0, 3).U8(4, 'A').U32(8, uint32_t(-7)).U32(12, 1).U32(16, 3).U32(20, 8);
    ai.U32(24, 1).U32(28, 2).U32(32, 3).U32(36, 1).Text(40, "System");
    EXPECT_EQ(ImageOf(1018, &state, kState, 72), ai.bytes);
    const SystemStateAnswer a2 = Decoded<SystemStateAnswer>(1018, StreamOf(kState, ai), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(a2.statusArgs[2], 3);
    EXPECT_STREQ(a2.volumeName, "System");

    // 1001: only the used text bytes travel.
    CMCmd cmd;
    ASSERT_TRUE(CMCmdBuild(4, {"..|Tools"}, {"s"}, &cmd));
    Image mi(8492);
    // "..\|Tools" takes 8 letters and a NUL from 12 to 20, so the switch starts at 21. 9 + 2 bytes
    // give the count 11 at 8,488.
    mi.U32(4, 4).U16(8, 1).U16(10, 1).Text(12, "..|Tools").Text(21, "s").U32(8488, 11);
    EXPECT_EQ(ImageOf(1001, &cmd, kCommand, 8492), mi.bytes);
    const CMCmd c2 = Decoded<CMCmd>(1001, StreamOf(kCommand, mi), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::memcmp(c2.bytes, cmd.bytes, kCMCmdBytes), 0);
}

TEST(ConsoleRecords, BadStreamsGiveAStatusAndNoRecord) {
    // Texts that do not end in their fields.
    Image li(48);
    // The 36 letters fill the field from 8 to 43. Byte 44 is zero but belongs to the next field,
    // so a search that ran on would wrongly find an end.
    li.U32(0, 2).Text(8, std::string(36, 'p'));
    Image ci(76);
    // The old form is empty and therefore valid, so the failure comes only after the first text
    // has been copied into the record.
    ci.U32(0, 2).Text(40, std::string(36, 'n'));
    Image ti(1028);
    ti.U32(0, 3).Text(4, "abc");  // three bytes, none a NUL
    Image ai(72);
    // This field ends at 72, together with the image, so nothing behind it could end the text.
    ai.Text(40, std::string(32, 'v'));
    struct Case {
        int32_t code;
        std::vector<uint8_t> stream;
    };
    const Case cases[] = {
        {1009, StreamOf(kLogin, li)},
        {1013, StreamOf(kChange, ci)},
        {1004, StreamOf(kText, ti)},
        {1018, StreamOf(kState, ai)},
        // A stream of another code's table.
        {1013, StreamOf(kLogin, Image(48))},
        {1001, StreamOf(kStatus, Image(4))},
        // No stream at all, and a code without a record.
        {1009, std::vector<uint8_t>(48, 0)},
        {1006, StreamOf(kStatus, Image(4))},
    };
    for (const Case& c : cases) {
        // Starts from a pointer that is not null, so the test below proves that the call itself
        // cleared it. The pointer is never followed.
        void* item = reinterpret_cast<void*>(1);
        const int32_t rc =
            FcKdatToDataItem(c.code, c.stream.data(), uint32_t(c.stream.size()), &item);
        EXPECT_LT(rc, 0) << c.code;
        EXPECT_EQ(item, nullptr) << c.code;
    }
    // A record without the NUL of a text is not sent.
    LoginRequest bad;
    // The next member, noPasswordCheck, is 0 and lies directly behind the field, so only a search
    // held to 36 bytes refuses this record.
    std::memset(bad.password, 'x', sizeof bad.password);
    std::vector<uint8_t> stream;
    EXPECT_EQ(FcDataItemToKdat(1009, &bad, &stream), kCaFailed);
}

TEST(ConsoleRecords, CutAndMutatedStreamsNeverGiveARecordOutsideItsBounds) {
    LoginRequest login;
    login.level = 3;
    std::strcpy(login.password, "form");
    std::vector<uint8_t> good;
    ASSERT_EQ(FcDataItemToKdat(1009, &login, &good), 0);
    // The fixed seed gives the same streams on every run, so a failing round can be repeated.
    std::mt19937 random(39);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> s = good;
        // Even rounds keep between none and all but one of the bytes; odd rounds keep the full
        // length.
        if (i % 2 == 0) s.resize(random() % s.size());
        // Up to three bytes are then overwritten. The test for an empty stream comes before the
        // index is drawn, which would otherwise divide by zero.
        for (int k = 0, n = int(random() % 4); k < n && !s.empty(); ++k)
            s[random() % s.size()] = uint8_t(random());
        void* item = nullptr;
        const int32_t rc = FcKdatToDataItem(1009, s.data(), uint32_t(s.size()), &item);
        // Success is allowed, since an odd round may change nothing. What must hold is that an
        // accepted password ends inside its field and a refused stream gives no record.
        if (rc == 0) {
            const auto* r = static_cast<const LoginRequest*>(item);
            EXPECT_NE(std::memchr(r->password, 0, sizeof r->password), nullptr);
        } else {
            EXPECT_EQ(item, nullptr);
        }
        TvFree(item);
    }
}

}  // namespace
