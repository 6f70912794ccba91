// The SA request's wire form and the bodies, byte for byte, against
// hand-made bytes, in both directions.
#include "diskserver/admin/sawire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diskserver/admin/sabody.h"
#include "platform/kernel/byteorder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes into a buffer with room for a whole request, then cuts it to the returned count, so a
// test that compares sizes also checks that count: 16 bytes without a body, 974 with one.
Bytes Encode(const SARequest& r, bool withBody) {
    Bytes out(kSaRequestBytes);
    out.resize(SARequestEncode(r, withBody, out.data()));
    return out;
}

TEST(SaWire, TheHeaderIsTypeFourLittleEndianThenThreeBigEndianWords) {
    SARequest r;
    r.sequence = 0x01020304;
    r.function = 4;
    r.slot = 2;
    r.body[0] = 0xEE;  // not sent without a body
    const Bytes sent = Encode(r, false);
    EXPECT_EQ(sent, (Bytes{0x04, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x04,
                           0x00, 0x00, 0x00, 0x02}));
    // A negative status travels as its two's complement.
    SARequest reply;
    // In two's complement this is 0xFFFFFA21, read back big-endian from offset 8, where the
    // function of a request stands.
    reply.function = -1503;
    const Bytes back = Encode(reply, false);
    EXPECT_EQ(GetBe32(back.data(), 8), static_cast<uint32_t>(-1503));

    // The same 16 bytes are decoded into a fresh request, so the sequence, function and slot can
    // only have come from the wire.
    SARequest d;
    ASSERT_TRUE(SARequestDecode(sent.data(), sent.size(), &d));
    EXPECT_EQ(d.type, 4);
    EXPECT_EQ(d.sequence, 0x01020304u);
    EXPECT_EQ(d.function, 4);
    EXPECT_EQ(d.slot, 2u);
    EXPECT_EQ(d.body[0], 0);  // no body came: zero
    // One byte short of a header is refused, while the 16 bytes above were enough with no body at
    // all.
    EXPECT_FALSE(SARequestDecode(sent.data(), 15, &d));
}

// Each function's body, as the sender holds it, and the fields that go in
// network order.
struct Conversion {
    int32_t function;
    std::vector<std::pair<size_t, size_t>> swapped;  // (offset, word bytes) of each word
};

// For each row, the encoded body is compared with one built by reversing the listed words by hand,
// then decoded and compared with the original. The first check fixes the wire bytes; the second
// alone would also pass if nothing were ever swapped.
TEST(SaWire, BodiesAreConvertedByFunctionAndBack) {
    // The words at 14 and 16 are the port and the host of the address record; the record's other
    // bytes are expected to stay as they are.
    std::vector<std::pair<size_t, size_t>> transfer = {{14, 2}, {16, 4},  {30, 2}, {32, 2},
                                                       {34, 2}, {550, 4}, {554, 4}};
    // Steps through the 200 path words, the last one at 956.
    for (size_t at = 558; at < 958; at += 2)
        transfer.push_back({at, 2});
    // An empty list means that the body must travel unchanged.
    const Conversion table[] = {
        {1, transfer},
        {7, transfer},
        {3, {{0, 2}, {2, 2}}},
        {15, {{0, 4}, {4, 4}}},
        {6, {}},
        {12, {}},
        {16, {}},
        {17, {}},
        {2, {}},
        {13, {}},
    };
    SARequest r;
    // Neighbouring bytes differ by 7 (1, 8, 15, 22 and so on), so a swap that is missed or made
    // with the wrong word size shows up. For function 15 the first word 01 08 0F 16 must become 16
    // 0F 08 01.
    for (size_t i = 0; i < kSaBodyBytes; ++i)
        r.body[i] = static_cast<uint8_t>(i * 7 + 1);
    for (const Conversion& c : table) {
        r.function = c.function;
        const Bytes sent = Encode(r, true);
        ASSERT_EQ(sent.size(), kSaRequestBytes) << c.function;
        Bytes expect(r.body, r.body + kSaBodyBytes);
        // Reverses plain bytes instead of calling the swap helpers, so that a mistake in those
        // cannot hide in the expectation too.
        for (const auto& [at, bytes] : c.swapped)
            std::reverse(expect.begin() + static_cast<long>(at),
                         expect.begin() + static_cast<long>(at + bytes));
        EXPECT_EQ(Bytes(sent.begin() + 16, sent.end()), expect) << c.function;
        // A new request for each row keeps the bytes of an earlier decode from making this one
        // pass.
        SARequest back;
        ASSERT_TRUE(SARequestDecode(sent.data(), sent.size(), &back));
        EXPECT_EQ(std::memcmp(back.body, r.body, kSaBodyBytes), 0) << c.function;
    }
    // The request itself is never changed by encoding.
    for (size_t i = 0; i < kSaBodyBytes; ++i)
        ASSERT_EQ(r.body[i], static_cast<uint8_t>(i * 7 + 1));
}

// Checks the body's layout before any wire conversion: SAConvertBody is not called here, so the
// numbers are read little-endian where the wire would carry some of them swapped.
TEST(SaBody, TransferBodyAtItsOffsets) {
    SATransferBody b;
    b.pipeAddr = TvNetAddrFromIPv4((127u << 24) | 2, 29409);
    b.diskSlot = 5;
    b.destSlot = 1;
    std::strcpy(b.hostFile, "backup.img");
    b.mode = 2;
    MStrCpy(b.suffix, u" Desktops");
    b.rootFid = 0x04070000;
    b.since = 1234567;
    MStrCpy(b.path, u"Work|Desktops|Ann");
    uint8_t body[kSaBodyBytes];
    // The non-zero fill exposes bytes that the encoder leaves unwritten. The zeros expected at 8
    // and at the last byte, 957, must therefore come from the encoder.
    std::memset(body, 0xAA, sizeof body);
    SATransferBodyEncode(b, body);
    EXPECT_EQ(GetLe32(body, 0), 16u);     // buffer length
    EXPECT_EQ(GetLe32(body, 8), 0u);      // the pointer travels as 0
    EXPECT_EQ(GetLe16(body, 14), 29409);  // port, memory order
    EXPECT_EQ(GetLe32(body, 16), (127u << 24) | 2);
    EXPECT_EQ(GetLe16(body, 30), 5);
    EXPECT_EQ(GetLe16(body, 32), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(body + 34), "backup.img");
    EXPECT_EQ(GetLe16(body, 516), 2);
    EXPECT_EQ(GetLe16(body, 518), u' ');
    EXPECT_EQ(GetLe16(body, 520), u'D');
    EXPECT_EQ(GetLe32(body, 550), 0x04070000u);
    EXPECT_EQ(GetLe32(body, 554), 1234567u);
    EXPECT_EQ(GetLe16(body, 558), u'W');
    EXPECT_EQ(body[957], 0);

    const SATransferBody d = SATransferBodyDecode(body);
    EXPECT_EQ(TvNetAddrPort(d.pipeAddr), 29409);
    EXPECT_EQ(TvNetAddrHost(d.pipeAddr), (127u << 24) | 2);
    EXPECT_EQ(d.diskSlot, 5);
    EXPECT_EQ(d.destSlot, 1);
    EXPECT_STREQ(d.hostFile, "backup.img");
    EXPECT_EQ(d.mode, 2);
    EXPECT_EQ(MStrCmp(d.suffix, u" Desktops"), 0);
    EXPECT_EQ(d.rootFid, 0x04070000u);
    EXPECT_EQ(d.since, 1234567u);
    EXPECT_EQ(MStrCmp(d.path, u"Work|Desktops|Ann"), 0);

    // Texts that fill their fields are still terminated on reading.
    std::memset(body, 'x', sizeof body);
    const SATransferBody full = SATransferBodyDecode(body);
    EXPECT_EQ(std::strlen(full.hostFile), kSaHostFileBytes - 1);
    // The path may use all of its kSaPathUnits units, with the terminator stored after them in
    // memory. The host file and the suffix give up their last unit to it instead.
    EXPECT_EQ(MStrLen(full.path), static_cast<int32_t>(kSaPathUnits));
    EXPECT_EQ(MStrLen(full.suffix), static_cast<int32_t>(kSaSuffixUnits - 1));
}

// One buffer serves all four bodies in turn, so each encoder writes over what the previous step
// left there.
TEST(SaBody, InitialiseRenamePositionAndListingBodies) {
    uint8_t body[kSaBodyBytes];
    SAInitBody init;
    init.volumeNumber = 7;
    init.share = 1200;
    std::strcpy(init.name, "Work");
    SAInitBodyEncode(init, body);
    EXPECT_EQ(GetLe16(body, 0), 7);
    EXPECT_EQ(GetLe16(body, 2), 1200);
    EXPECT_STREQ(reinterpret_cast<char*>(body + 4), "Work");
    // A name without a terminator in the body is read to the body's end.
    std::memset(body + 4, 'n', kSaBodyBytes - 4);
    // The name starts after two u16, which leaves 958 - 4 = 954 characters. The decoded temporary
    // lives until the end of the full expression, so its name may be measured here but not kept.
    EXPECT_EQ(std::strlen(SAInitBodyDecode(body).name), kSaBodyBytes - 4);

    SARenameBody rename;
    MStrCpy(rename.name, u"Fresh");
    SARenameBodyEncode(rename, body);
    EXPECT_EQ(GetLe16(body, 0), u'F');
    // Five units of two bytes put the terminator at offset 10.
    EXPECT_EQ(GetLe16(body, 10), 0);
    EXPECT_EQ(MStrCmp(SARenameBodyDecode(body).name, u"Fresh"), 0);
    // Every unit becomes 0x4141, so the decoder finds no terminator and has to stop at its own
    // limit.
    std::memset(body, 0x41, sizeof body);
    EXPECT_EQ(MStrLen(SARenameBodyDecode(body).name), static_cast<int32_t>(kSaRenameUnits));

    SAPositionBodyEncode(SAPositionBody{1, 0}, body);
    EXPECT_EQ(GetLe32(body, 0), 1u);
    EXPECT_EQ(GetLe32(body, 4), 0u);

    SAListingBody listing;
    listing.kind = 3;
    listing.replyAddr = TvNetAddrFromIPv4((127u << 24) | 1, 29409);
    listing.logFid = 0x04010042;
    // A made-up address that is never followed. It only has to be non-zero, so that the zeros at
    // 38 and 42 prove the pointer was left out.
    listing.context = reinterpret_cast<TokenCtx*>(0x1234);
    std::strcpy(listing.hostFile, "list.bak");
    SAListingBodyEncode(listing, body);
    EXPECT_EQ(GetLe32(body, 0), 3u);
    // The address record starts at 4 here, after the kind, and its port lies 14 bytes into it, as
    // in the transfer body.
    EXPECT_EQ(GetLe16(body, 4 + 14), 29409);
    EXPECT_EQ(GetLe32(body, 34), 0x04010042u);
    EXPECT_EQ(GetLe32(body, 38), 0u);  // the context is not sent
    EXPECT_EQ(GetLe32(body, 42), 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(body + 46), "list.bak");
    const SAListingBody d = SAListingBodyDecode(body);
    EXPECT_EQ(d.kind, 3u);
    EXPECT_EQ(d.logFid, 0x04010042u);
    EXPECT_EQ(d.context, nullptr);
    EXPECT_EQ(TvNetAddrPort(d.replyAddr), 29409);
    EXPECT_STREQ(d.hostFile, "list.bak");
}

}  // namespace
