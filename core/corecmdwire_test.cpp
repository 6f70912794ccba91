// The records of Core's commands through their streams: every record comes
// back as it was built, arrays carry only their counted rows (the statistics
// rows by their row table's length), and the argument streams that Core must
// refuse are refused with the code its error reply carries.
#include "core/corecmdwire.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Encodes the record into an image of N bytes, builds a stream from the first dataBytes of it, and
// decodes what the parse puts into a second, zeroed image, so no value can be left over from the
// first. N has to be the full image size, as the codecs take spans of fixed extent; dataBytes is
// smaller for an array record that is not full. A failed EXPECT does not stop the decode.
template <size_t N, typename R, typename Enc, typename Dec>
R RoundTrip(const KdatItem* table, const R& record, uint32_t dataBytes, Enc encode, Dec decode,
            size_t* streamBytes = nullptr) {
    std::array<uint8_t, N> image{};
    encode(record, image);
    std::vector<uint8_t> stream;
    EXPECT_EQ(CoreCmdBuild(table, image.data(), dataBytes, &stream), kKdatOk);
    if (streamBytes != nullptr) *streamBytes = stream.size();
    std::array<uint8_t, N> back{};
    EXPECT_EQ(
        CoreCmdParse(stream.data(), static_cast<uint32_t>(stream.size()), table, back.data(), N),
        kKdatOk);
    return decode(back);
}

// The copy writes no terminator: a name under 64 units ends properly only because the record
// starts zeroed, and the tests that read a name back as a string rely on that.
CoreSvcIdRecord Svc(int32_t id, const std::u16string& name) {
    CoreSvcIdRecord s;
    s.id = id;
    name.copy(s.name, kCoreCmdNameUnits);
    return s;
}

TEST(CoreCmdWire, TimeOfSecondsAsTheStatusCarriesIt) {
    // 711955127 s is 8240 days of 86400 s (711936000 s) and 19127 s, which makes 1912700
    // hundredths.
    const CoreTimeRecord ref = CoreSecsToTime(711955127);
    EXPECT_EQ(ref.days, 8240);
    EXPECT_EQ(ref.hundredths, 1912700);
    EXPECT_EQ(ref.flags, 0x2u);
    CoreStatusRecord s;
    s.version = 0x435;
    s.reference = ref;
    // 20000 whole days and 3661 s, so 366100 hundredths.
    s.now = CoreSecsToTime(86400 * 20000 + 3661);
    s.start = CoreSecsToTime(0);
    const CoreStatusRecord back = RoundTrip<kCoreStatusBytes>(
        CoreStatusItems(), s, kCoreStatusBytes, EncodeCoreStatus, DecodeCoreStatus);
    EXPECT_EQ(back.version, 0x435);
    EXPECT_EQ(back.reference.days, 8240);
    EXPECT_EQ(back.reference.hundredths, 1912700);
    EXPECT_EQ(back.now.days, 20000);
    EXPECT_EQ(back.now.hundredths, 366100);
    EXPECT_EQ(back.now.flags, 0u) << "the flags do not travel";
}

TEST(CoreCmdWire, ArraysCarryTheirCountedRowsOnly) {
    CoreStatsRecord stats;
    stats.count = 3;
    for (int i = 0; i < 3; ++i) {
        stats.rows[i].svc = Svc(10 + i, u"Svc " + std::u16string(1, char16_t(u'A' + i)));
        stats.rows[i].starts = 5 + i;
        stats.rows[i].abnormalEnds = i;
    }
    size_t three = 0, forty = 0;
    // Three rows need 2 + 3 x 140 = 422 of the image's 5602 bytes.
    const CoreStatsRecord back = RoundTrip<kCoreStatsBytes>(
        CoreStatsItems(), stats, CoreListDataBytes(3, kCoreStatsRowBytes), EncodeCoreStats,
        DecodeCoreStats, &three);
    ASSERT_EQ(back.count, 3);
    EXPECT_EQ(back.rows[2].svc.id, 12);
    EXPECT_EQ(std::u16string(back.rows[2].svc.name), u"Svc C");
    EXPECT_EQ(back.rows[2].starts, 7) << "rows 140 bytes apart though the row says 4";
    EXPECT_EQ(back.rows[2].abnormalEnds, 2);

    // Rows 3 to 39 were not filled and go out as zeros; only the stream's length is compared here.
    stats.count = 40;
    RoundTrip<kCoreStatsBytes>(CoreStatsItems(), stats, CoreListDataBytes(40, kCoreStatsRowBytes),
                               EncodeCoreStats, DecodeCoreStats, &forty);
    // The 37 further rows add 5180 image bytes; asking for more than half of that, 2590, leaves
    // the exact coded size open.
    EXPECT_GT(forty, three + 37 * kCoreStatsRowBytes / 2) << "the stream grows with the rows";

    CoreDetailsRecord details;
    details.count = 1;
    details.rows[0] = {Svc(7, u"Primary File Svc"), 4242, 0xD005, 2, 1};
    const CoreDetailsRecord d = RoundTrip<kCoreDetailsBytes>(
        CoreDetailsItems(), details, CoreListDataBytes(1, kCoreDetailsRowBytes), EncodeCoreDetails,
        DecodeCoreDetails);
    ASSERT_EQ(d.count, 1);
    EXPECT_EQ(d.rows[0].pid, 4242);
    EXPECT_EQ(d.rows[0].type, 0xD005);
    EXPECT_EQ(d.rows[0].state, 2);
    EXPECT_EQ(d.rows[0].autoStart, 1);
}

TEST(CoreCmdWire, HostRealmAndRealmDisplayKeepTheirAddresses) {
    CoreRealmDisplayRecord r;
    r.realm.realm.addr = TvNetAddrFromIPv4(0x7F000001, 29410);
    r.realm.realm.number = 7;
    std::u16string(u"Solo").copy(r.realm.name, kCoreCmdNameUnits);
    r.realm.version = 3;
    // The ports run from 29406 to 29410, so root[4] has to come back with 29410.
    for (size_t i = 0; i < kCoreRootAddrs; ++i)
        r.root[i] = TvNetAddrFromIPv4(0x7F000001, static_cast<uint16_t>(29406 + i));
    r.dirSvc = TvNetAddrFromIPv4(0x7F000002, 29401);
    r.am = TvNetAddrFromIPv4(0x7F000003, 29401);
    const CoreRealmDisplayRecord back =
        RoundTrip<kCoreRealmDisplayBytes>(CoreRealmDisplayItems(), r, kCoreRealmDisplayBytes,
                                          EncodeCoreRealmDisplay, DecodeCoreRealmDisplay);
    // Nonzero stands for equal addresses here, unlike memcmp.
    EXPECT_NE(CmpTvNetAddrs(&back.realm.realm.addr, &r.realm.realm.addr), 0);
    EXPECT_EQ(back.realm.realm.number, 7);
    EXPECT_EQ(std::u16string(back.realm.name), u"Solo");
    EXPECT_EQ(back.realm.version, 3);
    EXPECT_EQ(TvNetAddrPort(back.root[4]), 29410);
    EXPECT_EQ(TvNetAddrHost(back.dirSvc), 0x7F000002u);
    EXPECT_EQ(TvNetAddrHost(back.am), 0x7F000003u);

    CoreHostRecord h;
    h.hostId = 0x1234;
    h.addr = TvNetAddrFromIPv4(0x7F000002, 0);
    h.machineType = 5;
    const CoreHostRecord hb = RoundTrip<kCoreHostBytes>(CoreHostItems(), h, kCoreHostBytes,
                                                        EncodeCoreHost, DecodeCoreHost);
    EXPECT_EQ(hb.hostId, 0x1234);
    EXPECT_EQ(TvNetAddrHost(hb.addr), 0x7F000002u);
    EXPECT_EQ(hb.machineType, 5u);
}

// The cases parse with the same 40-row table into the same out, which they can share because
// CoreCmdParse zeroes it first.
TEST(CoreCmdWire, ArgumentStreamsCoreRefuses) {
    // Without a schema.
    std::array<uint8_t, kCoreSvcListBytes> image{};
    CoreSvcListRecord list;
    list.count = 1;
    list.rows[0] = Svc(3, u"x");
    EncodeCoreSvcList(list, image);
    // Sized for 40 rows with a schema, so one row without a schema fits; the parse gets the length
    // KDATConstructDone reports, not the buffer's size.
    std::vector<uint8_t> bare(CoreCmdStreamBytes(CoreSvcListItems(), kCoreSvcListBytes));
    KdatBuilder b;
    uint32_t length = 0;
    // CoreCmdBuild has no parameter for options, so the construct steps are called directly to
    // leave the schema out.
    ASSERT_EQ(KDATConstruct(&b, bare.data(), static_cast<uint32_t>(bare.size()), CoreSvcListItems(),
                            kKdatNoSchema),
              kKdatOk);
    ASSERT_EQ(KDATConstructData(&b, image.data(), CoreListDataBytes(1, kCoreSvcIdBytes)), kKdatOk);
    ASSERT_EQ(KDATConstructDone(&b, &length), kKdatOk);
    std::array<uint8_t, kCoreSvcListBytes> out{};
    EXPECT_EQ(CoreCmdParse(bare.data(), length, CoreSvcListItems(), out.data(), kCoreSvcListBytes),
              kCoreCmdNoSchema);

    // 41 ids, built with a table of room for 41.
    KdatItem wide[2];
    // Both items of the table are copied and only the row limit is raised, so the builder accepts
    // what the receiver's table must refuse.
    wide[0] = CoreSvcListItems()[0];
    wide[1] = CoreSvcListItems()[1];
    wide[1].count = 41;
    // This is 2 + 41 x 132 = 5414 bytes. The count's low byte comes first on a little-endian host;
    // the rows can stay zero.
    std::vector<uint8_t> big(2 + 41 * kCoreSvcIdBytes, 0);
    big[0] = 41;
    std::vector<uint8_t> stream;
    ASSERT_EQ(CoreCmdBuild(wide, big.data(), static_cast<uint32_t>(big.size()), &stream), kKdatOk);
    EXPECT_EQ(CoreCmdParse(stream.data(), static_cast<uint32_t>(stream.size()), CoreSvcListItems(),
                           out.data(), kCoreSvcListBytes),
              kKdatOverCount);

    // A damaged stream.
    ASSERT_EQ(CoreCmdBuild(CoreSvcListItems(), image.data(), CoreListDataBytes(1, kCoreSvcIdBytes),
                           &stream),
              kKdatOk);
    // Flips four bits near the end of a valid stream. Any negative code passes, as the test does
    // not fix which one the parse gives.
    stream[stream.size() - 3] ^= 0x55;
    EXPECT_LT(CoreCmdParse(stream.data(), static_cast<uint32_t>(stream.size()), CoreSvcListItems(),
                           out.data(), kCoreSvcListBytes),
              0);
}

}  // namespace
