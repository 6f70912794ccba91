// The stand-in asset manager's answers: list and find jobs from the file,
// changes with no items, "answer" lines, a bad file, the SA-tool replies,
// and the request lines.
#include "tools/amstub/amstubreplies.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"
#include "platform/net/am/amlist.h"
#include "platform/net/am/amrecords.h"
#include "platform/net/am/amsa.h"

namespace {

class AmStubTest : public ::testing::Test {
  protected:
    AmStubTest() : realm_("ZORLO_REALM_DIR", dir_.path()) {}
    void WriteFile(const std::string& text) const {
        // The stream is a temporary, so it is flushed and closed when this statement ends and a
        // read right after it sees the whole text. Opening truncates, so a second call replaces
        // the file.
        std::ofstream(dir_.path() + "/asset-manager.cfg", std::ios::binary) << text;
    }
    // A request of one item that `fill` sets, or of none.
    template <typename Rec>
    static AmArray* Request(int32_t type, int32_t job, const Rec* rec,
                            void (*encode)(const Rec&, uint8_t*)) {
        // The records go through a list because AmListToAmArray sets the item type and job that
        // the reply code reads. The array outlives the list, which is destroyed before returning.
        AmList* list = nullptr;
        AmListCreate(type, &list);
        // With a null record encode is never called, so it may be null too.
        if (rec != nullptr) {
            AmListItem* item = nullptr;
            AmListItemCreate(list, &item);
            encode(*rec, AmListItemDataPtrGet(item));
            AmListItemAdd(list, item);
        }
        AmArray* a = nullptr;
        AmListToAmArray(list, job, &a);
        AmListDestroy(list);
        return a;
    }
    static AmArray* Empty(int32_t type, int32_t job) {
        // AmConfigRec only gives the template a type, since nullptr cannot deduce one; the item
        // type comes from the type argument.
        return Request<AmConfigRec>(type, job, nullptr, nullptr);
    }
    // The reply's code and items, the request freed.
    static AmStubReply Answer(AmArray* request) {
        AmStubReply r = AmStubListReply(AmStandInRead(), request);
        // Both checks read the request, so they must come before it is freed. They hold for every
        // reply, error codes included: type and job are echoed.
        EXPECT_EQ(AmArrayItemTypeGet(r.array), AmArrayItemTypeGet(request));
        EXPECT_EQ(AmArrayJobGet(r.array), AmArrayJobGet(request));
        AmArrayFree(request);
        return r;
    }
    // Declared before realm_ because members are built in this order and realm_ takes its value
    // from dir_.path().
    TestTempDir dir_;
    ScopedEnv realm_;
};

// Number bases differ by field: asset ids are hexadecimal, so id=100 is 0x100 in a record, while
// service and parms ids are decimal, so parms id=256 is that same 0x100 and service id=30 is plain
// 30.
constexpr char kFile[] =
    "node 0.0.0.0 id=5 name=here second=other\n"
    "node 10.0.0.9 id=6 name=there\n"
    "service node=5 id=30 type=D009 name=Svc asset=100 memory=12\n"
    "service node=5 id=31 type=D009 name=Tool asset=101\n"
    "vendor id=1 name=\"Vendor one\" min=1 max=10\n"
    "vendor id=2 name=Two\n"
    "asset id=100 vendor=1 name=Service type=1 code=15\n"
    "asset id=101 vendor=1 name=Tool type=2 code=16\n"
    "asset id=102 vendor=2 name=Other\n"
    "exe asset=100 name=svc template=/opt/svc\n"
    "dll asset=100 name=lib.so template=/opt/lib.so\n"
    "parms node=0 id=256 \"default\"\n"
    "parms node=5 id=30 \"item\"\n"
    "cnst asset=100 constituent=101 count=2\n"
    "user id=4 name=ann comment=first\n"
    "user id=7 name=bob\n"
    "answer 20 2 2037\n";

TEST_F(AmStubTest, ListAndFindJobsGetTheirItemsAndChangesNone) {
    WriteFile(kFile);
    struct Case {
        const char* what;
        AmArray* request;
        uint32_t items;
        int32_t firstId;  // word 0 of the first item
    };
    AmNodeRec here;
    StrToTvNetAddr("10.0.0.9", &here.address);
    AmAssetRec ofVendor;
    ofVendor.vendorId = 1;
    AmFileRec ofAsset;
    ofAsset.assetId = 0x100;
    AmParmRec defaults;
    defaults.id = 0x100;
    AmParmRec itemParms;
    itemParms.assigneeId = 5;
    itemParms.id = 30;
    AmCnstRec cnst;
    cnst.assetId = 0x100;
    AmDetailRec assignee;
    assignee.assigneeId = 5;
    AmDetailRec code;
    // The file gives code 16 to asset 101, and service 31 is the item with that asset, so a find
    // by code must go through the asset line to reach 31.
    code.assetCode = 16;
    AmUserRec bob;
    bob.name = u"bob";
    const AmVendorRec newVendor{0, u"New", 1, 2, 0};
    // Each request is allocated here and freed by Answer in the loop, so a case can be run only
    // once. Jobs 10 and 11 split node 5's two items by their asset's type: 30 uses asset 100 with
    // type=1, 31 uses asset 101 with type=2.
    const Case cases[] = {
        {"node list", Empty(kAmTypeNode, 3), 2, 5},
        {"node find", Request(kAmTypeNode, 8, &here, AmNodeRecEncode), 1, 6},
        {"vendor list", Empty(kAmTypeVendor, 3), 2, 1},
        {"asset list by vendor", Request(kAmTypeAsset, 3, &ofVendor, AmAssetRecEncode), 2, 0x100},
        {"exe_list", Request(kAmTypeExeList, 3, &ofAsset, AmFileRecEncode), 1, 0x100},
        {"dll_list", Request(kAmTypeDllList, 3, &ofAsset, AmFileRecEncode), 1, 0x100},
        {"d_ascii_parm", Request(kAmTypeDAsciiParm, 3, &defaults, AmParmRecEncode), 1, 0x100},
        {"ascii_parm", Request(kAmTypeAsciiParm, 3, &itemParms, AmParmRecEncode), 1, 30},
        {"cnst_asset", Request(kAmTypeCnstAsset, 3, &cnst, AmCnstRecEncode), 1, 0x100},
        {"details list", Request(kAmTypeDetails, 3, &assignee, AmDetailRecEncode), 2, 30},
        {"details svcs", Request(kAmTypeDetails, 10, &assignee, AmDetailRecEncode), 1, 30},
        {"details tools", Request(kAmTypeDetails, 11, &assignee, AmDetailRecEncode), 1, 31},
        {"details find by code", Request(kAmTypeDetails, 8, &code, AmDetailRecEncode), 1, 31},
        {"user list", Empty(kAmTypeUser, 3), 2, 4},
        {"user find", Request(kAmTypeUser, 8, &bob, AmUserRecEncode), 1, 7},
        {"config list", Empty(kAmTypeConfig, 3), 1, 0},
        {"vendor add: a change", Request(kAmTypeVendor, 2, &newVendor, AmVendorRecEncode), 0, 0},
        {"node update: a change", Request(kAmTypeNode, 6, &here, AmNodeRecEncode), 0, 0},
        {"quit", Empty(kAmTypeQuit, 1), 0, 0},
    };
    for (const Case& c : cases) {
        const AmStubReply r = Answer(c.request);
        EXPECT_EQ(r.code, 0) << c.what;
        // Fatal on a mismatch, because the checks below read item 0.
        ASSERT_EQ(AmArrayItemCountGet(r.array), c.items) << c.what;
        if (c.items > 0) {
            EXPECT_EQ(AmArrayItemSizeGet(r.array), AmListRecordSize(AmArrayItemTypeGet(r.array)));
            // Joins the two low bytes of the first word, low byte first: 0x100 is stored as 00 01
            // and gives 0 + (1 << 8) = 256. Expected ids must therefore fit in 16 bits.
            EXPECT_EQ(static_cast<int32_t>(AmArrayItemPtrGet(r.array, 0)[0] |
                                           AmArrayItemPtrGet(r.array, 0)[1] << 8),
                      c.firstId)
                << c.what;
        }
        AmArrayFree(r.array);
    }
    // A node's record as the console reads it.
    const AmStubReply nodes = Answer(Empty(kAmTypeNode, 3));
    const AmNodeRec first = AmNodeRecDecode(AmArrayItemPtrGet(nodes.array, 0));
    EXPECT_EQ(TvNetAddrHost(first.address), 0u);
    EXPECT_EQ(first.secondName, u"other");
    AmArrayFree(nodes.array);
}

TEST_F(AmStubTest, AnswerLinesAndABadFileGiveTheirCodes) {
    WriteFile(kFile);
    AmUserRec ann;
    ann.name = u"ann";
    // Adding a user would get code 0 like any other change; the line "answer 20 2 2037" matches
    // this type and job and sets the code instead.
    AmStubReply r = Answer(Request(kAmTypeUser, 2, &ann, AmUserRecEncode));
    EXPECT_EQ(r.code, 2037);
    EXPECT_EQ(AmArrayItemCountGet(r.array), 0u);
    AmArrayFree(r.array);

    // The mapping function can be null because a vendor list needs no path mapped.
    AmStubSaReply sa = AmStubSaAnswer(AmStandInRead(), kAmSaVendorList, nullptr, 0, nullptr);
    EXPECT_EQ(sa.type, kAmSaVendorReply);

    // The bad line comes last, after two good vendors, to show that the lines before it are not
    // served either.
    WriteFile(std::string(kFile) + "vendor name=missing-id\n");
    r = Answer(Empty(kAmTypeVendor, 3));
    EXPECT_EQ(r.code, kAmNotReachable);
    AmArrayFree(r.array);
    sa = AmStubSaAnswer(AmStandInRead(), kAmSaVendorList, nullptr, 0, nullptr);
    EXPECT_EQ(sa.type, kAmSaErrorReply);
}

int32_t MapToSeven(const std::string& path) {
    // Only the exact path from the uprevlog line maps; any other gives a negative result.
    return path == "System|File Drawers|uprev.log" ? 7 : -102;
}

TEST_F(AmStubTest, SaToolRepliesAndTheRequestLines) {
    // SA-tool requests have no job of their own, so their answer lines use job 0.
    WriteFile(std::string(kFile) + "uprevlog \"System|File Drawers|uprev.log\"\nanswer 74 0 2003\n");
    const AmStandIn file = AmStandInRead();
    AmStubSaReply r = AmStubSaAnswer(file, kAmSaVendorList, nullptr, 0, MapToSeven);
    ASSERT_EQ(r.type, kAmSaVendorReply);
    uint8_t header[kAmSaHeaderBytes];
    ASSERT_EQ(KDATParseStream(r.data.data(), static_cast<uint32_t>(r.data.size()),
                              ReturnamKdatAmSrHeader(), header, sizeof header, nullptr),
              kKdatOk);
    // The word at offset 4 counts the vendors, two in kFile.
    EXPECT_EQ(AmSaGetWord(header, 4), 2u);

    r = AmStubSaAnswer(file, kAmSaAssetList, nullptr, 0, MapToSeven);
    EXPECT_EQ(r.type, kAmSaUprevReply);
    EXPECT_TRUE(r.data.empty());
    // Without the answer line this would get the same reply type as the asset list above.
    r = AmStubSaAnswer(file, kAmSaUprev, nullptr, 0, MapToSeven);
    EXPECT_EQ(r.type, kAmSaErrorReply);  // the answer line
    r = AmStubSaAnswer(file, kAmSaUprevLog, nullptr, 0, MapToSeven);
    EXPECT_EQ(r.type, kAmSaUprevLogReply);
    r = AmStubSaAnswer(file, 40, nullptr, 0, MapToSeven);
    EXPECT_EQ(r.type, kAmSaErrorReply);

    // The quote and the newline in the name must come out escaped, or the request would not stay
    // one readable line; the flags print in hexadecimal.
    AmVendorRec v{3, u"Na\"me\n", 1, 2, 0x80000000};
    AmArray* request = Request(kAmTypeVendor, 6, &v, AmVendorRecEncode);
    EXPECT_EQ(AmStubDescribeList(request),
              "type=4 job=6 [id=3 name=\"Na\\\"me\\x0a\" min=1 max=2 flags=80000000]");
    AmArrayFree(request);
    uint8_t query[4];
    AmSaPutWord(query, 0, 9);
    std::vector<uint8_t> stream(256);
    uint32_t length = 0;
    // The request is encoded as a real stream, and length receives the bytes used, so the decoder
    // gets that and not the buffer's 256.
    ASSERT_EQ(KDATConstructStream(stream.data(), 256, ReturnamKdatAmSqAsset(), query, &length),
              kKdatOk);
    EXPECT_EQ(AmStubDescribeSa(kAmSaAssetList, stream.data(), length), "type=26 job=0 vendor=9");
    EXPECT_EQ(AmStubDescribeSa(kAmSaVendorList, nullptr, 0), "type=22 job=0");
}

}  // namespace
