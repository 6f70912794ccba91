// The asset-manager stand-in: its answers without a file, from a file, while
// busy and for a bad file, and the items of its arrays.
#include "platform/net/am/amclient.h"
#include "platform/net/am/amstandin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/kernel/test_env.h"
#include "platform/kernel/test_files.h"
#include "platform/net/s411/s411.h"
#include "strings/mstr.h"

namespace {

// Points ZORLO_REALM_DIR at a folder of the fixture's own, so a test's answers come from what its
// WriteFile calls put there and from no real realm.
class AssetManagerStandIn : public ::testing::Test {
  protected:
    AssetManagerStandIn() : realm_("ZORLO_REALM_DIR", dir_.path()) {}
    // Opening the stream truncates, so each call replaces the whole contents. The stream is a
    // temporary: it is flushed and closed at the end of the statement, before the next
    // asset-manager call reads the file.
    void WriteFile(const std::string& text) const {
        std::ofstream(dir_.path() + "/asset-manager.cfg", std::ios::binary) << text;
    }
    // Must stay declared before realm_: members are initialised in declaration order and realm_
    // takes its value from dir_.path(). Destruction runs in reverse, so realm_ goes while the
    // folder's object still exists.
    TestTempDir dir_;
    ScopedEnv realm_;
};

TEST_F(AssetManagerStandIn, WithoutTheFileThereIsNoAssetManager) {
    const TvNetAddr addr = TvNetAddrFromIPv4(0x7F000001, 0);
    AmNodeInfo node;
    EXPECT_EQ(S411GetAmNodeInfo(&addr, u"*PRIMARY FS*", &node), kAmNoAssetManager);
    AmArray* a = nullptr;
    AmArray* b = nullptr;
    EXPECT_EQ(AmSvcAssetDetailsByNodeIdGet(7, 0, &a), kAmNothingConfigured);
    EXPECT_EQ(AmFilePathsGet(0x100, &a, &b), kAmNothingConfigured);
    EXPECT_EQ(AmSvcParmsGet(7, 1, &a, &b), kAmNothingConfigured);
    // A failed call hands over no array, so nothing has to be freed here.
    EXPECT_EQ(a, nullptr);
}

TEST_F(AssetManagerStandIn, AnswersFromTheFile) {
    // Service 22 on node 8 and the second exe line are there to be told apart from what is asked
    // for. Types are given both with and without "0x"; asset=100 has no prefix and still means
    // 0x100, while memory=12 is decimal.
    WriteFile("# the realm's asset manager\n"
              "node 127.0.0.1 id=7 name=\"node \\\"one\\\"\"\n"
              "node 127.0.0.2 id=8 flags=0\n"
              "service node=7 id=20 type=D009 name=\"Svc A\" asset=100 flags=C0000000 memory=12\n"
              "service node=7 id=21 type=0xD00A name=B asset=101 reserved=3\n"
              "service node=8 id=22 type=D00C name=C\n"
              "exe asset=100 name=svcstub template=/opt/svcstub flags=60000000\n"
              "exe asset=100 name=other template=other\n"
              "dll asset=100 name=lib.so template=<dll>\n"
              "parms node=7 id=20 \"one\" \"two words\"\n"
              "mlparms node=7 id=20 \"Zo\xC3\xAB\"\n");
    // The port is 4711 although the node line names none: the record is found by the host alone.
    const TvNetAddr addr = TvNetAddrFromIPv4(0x7F000001, 4711);
    AmNodeInfo node;
    ASSERT_EQ(S411GetAmNodeInfo(&addr, u"*PRIMARY FS*", &node), kAmOk);
    EXPECT_EQ(node.hostId, 7u);
    EXPECT_EQ(MStrToUtf8(node.hostName), "node \"one\"");
    // The line of node 7 has no flags key, so this is the default; node 8 shows that an explicit 0
    // is accepted.
    EXPECT_EQ(node.flags, kAmNodeFlagConfigured);
    const TvNetAddr other = TvNetAddrFromIPv4(0x7F000003, 0);
    EXPECT_EQ(S411GetAmNodeInfo(&other, u"*PRIMARY FS*", &node), kAmNothingConfigured);

    AmArray* details = nullptr;
    ASSERT_EQ(AmSvcAssetDetailsByNodeIdGet(7, 0, &details), kAmOk);
    // Three service lines are in the file, but the one with id=22 belongs to node 8.
    ASSERT_EQ(AmArrayItemCountGet(details), 2u);
    const AmSvcDetail a = AmDecodeSvcDetail(AmArrayItemPtrGet(details, 0));
    EXPECT_EQ(a.svcId, 20u);
    EXPECT_EQ(a.assetId, 0x100u);
    EXPECT_EQ(a.type, 0xD009u);
    EXPECT_EQ(a.flags, 0xC0000000u);
    EXPECT_EQ(MStrToUtf8(a.name), "Svc A");
    EXPECT_EQ(a.memory, 12u);
    const AmSvcDetail b = AmDecodeSvcDetail(AmArrayItemPtrGet(details, 1));
    // Service 21 gives no flags and gets the default, 80000000, where service 20 had C0000000,
    // that is configured and auto-start.
    EXPECT_EQ(b.flags, kAmSvcConfigured);
    EXPECT_EQ(b.reserved, 3u);
    // Two items have the indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(AmArrayItemPtrGet(details, 2), nullptr);
    AmArrayFree(details);
    EXPECT_EQ(AmSvcAssetDetailsByNodeIdGet(9, 0, &details), kAmNothingConfigured);

    AmArray* exes = nullptr;
    AmArray* dlls = nullptr;
    ASSERT_EQ(AmFilePathsGet(0x100, &exes, &dlls), kAmOk);
    ASSERT_EQ(AmArrayItemCountGet(exes), 2u);
    ASSERT_EQ(AmArrayItemCountGet(dlls), 1u);
    // Items keep the order of the file's lines. That matters for executables, as the first is the
    // one that runs: svcstub, not other.
    const AssetFileRecord exe = AmDecodeFile(AmArrayItemPtrGet(exes, 0));
    EXPECT_EQ(MStrToUtf8(exe.name), "svcstub");
    EXPECT_STREQ(exe.destTemplate, "/opt/svcstub");
    EXPECT_EQ(exe.flags, 0x60000000u);
    EXPECT_EQ(AmDecodeFile(AmArrayItemPtrGet(dlls, 0)).flags, kAssetFileAnyNode);
    AmArrayFree(exes);
    AmArrayFree(dlls);
    // Service 21 names asset 101, but no exe line does; a service line alone does not give an
    // asset files.
    EXPECT_EQ(AmFilePathsGet(0x101, &exes, &dlls), kAmNothingConfigured);  // no executable

    AmArray* parms = nullptr;
    AmArray* ml = nullptr;
    ASSERT_EQ(AmSvcParmsGet(7, 20, &parms, &ml), kAmOk);
    ASSERT_EQ(AmArrayItemCountGet(parms), 1u);
    const uint8_t* item = AmArrayItemPtrGet(parms, 0);
    EXPECT_STREQ(AmParmItemText(item, 0), "one");
    EXPECT_STREQ(AmParmItemText(item, 1), "two words");
    // The line gives two of the four strings; the rest read as empty text, not as null.
    EXPECT_STREQ(AmParmItemText(item, 3), "");
    ASSERT_EQ(AmArrayItemCountGet(ml), 1u);
    char16_t text[kAmMlParmTextUnits];
    AmMlParmItemText(AmArrayItemPtrGet(ml, 0), 0, text);
    // The two UTF-8 bytes C3 AB have become the single 16-bit unit 00EB, so the text is three
    // units long.
    EXPECT_EQ(std::u16string(text), u"Zo\u00EB");
    AmArrayFree(parms);
    AmArrayFree(ml);
    // Unlike a node without services or an asset without executables, a service without parameters
    // is a success. The arrays exist with no items and still have to be freed.
    ASSERT_EQ(AmSvcParmsGet(7, 21, &parms, &ml), kAmOk);  // none: empty arrays
    EXPECT_EQ(AmArrayItemCountGet(parms), 0u);
    EXPECT_EQ(AmArrayItemCountGet(ml), 0u);
    AmArrayFree(parms);
    AmArrayFree(ml);
}

// "busy 2": the next two configuration calls answer 1010, then the file's
// answers; the node record is not held off.
TEST_F(AssetManagerStandIn, BusyHoldsOffTheNextCalls) {
    WriteFile("node 127.0.0.1 id=7\nservice node=7 id=20 type=D009 name=A\nbusy 2\n");
    AmArray* a = nullptr;
    AmArray* b = nullptr;
    const TvNetAddr addr = TvNetAddrFromIPv4(0x7F000001, 0);
    AmNodeInfo node;
    // Asked first to show that it uses up none of the two busy answers: if it counted, the
    // parameter call below would be the third and would no longer be busy.
    EXPECT_EQ(S411GetAmNodeInfo(&addr, nullptr, &node), kAmOk);
    EXPECT_EQ(AmSvcAssetDetailsByNodeIdGet(7, 0, &a), kAmBusy);
    // A different call from the one before, yet it takes the second busy answer: the count is
    // shared between the calls, not kept for each.
    EXPECT_EQ(AmSvcParmsGet(7, 20, &a, &b), kAmBusy);
    EXPECT_EQ(AmSvcAssetDetailsByNodeIdGet(7, 0, &a), kAmOk);
    AmArrayFree(a);
}

// Any bad line makes the whole file unusable: nothing of it is half read.
TEST_F(AssetManagerStandIn, BadLineMakesTheAssetManagerUnreachable) {
    const char* bad[] = {
        "service node=7 id=20 type=D009\n",                 // no name
        "service node=7 id=20 type=D009 name=A colour=3\n",  // unknown key
        "service node=7 id=x type=D009 name=A\n",            // bad number
        "node 127.0.0.300 id=7\n",                           // bad address
        "parms node=7 id=20 \"a\" \"b\" \"c\" \"d\" \"e\"\n",  // five strings
        "exe asset=100 name=\"unclosed template=x\n",
        "frobnicate\n",
        "vendor name=V\n",                                  // the console's kinds too
        "answer 20 8\n",
        "uprevlog\n",
    };
    for (const char* line : bad) {
        // Two good lines stand before the bad one, and service 21 is asked for below. If the lines
        // before the error were kept, the details call would answer kAmOk.
        WriteFile(std::string("node 127.0.0.1 id=7\nservice node=7 id=21 type=D009 name=A\n") +
                  line);
        AmArray* a = nullptr;
        AmArray* b = nullptr;
        EXPECT_EQ(AmSvcAssetDetailsByNodeIdGet(7, 0, &a), kAmNotReachable) << line;
        EXPECT_EQ(AmFilePathsGet(0x100, &a, &b), kAmNotReachable) << line;
        EXPECT_EQ(AmSvcParmsGet(7, 21, &a, &b), kAmNotReachable) << line;
    }
    // One character over the limit of 63: the field has 64 units and the last is needed for the
    // terminating zero.
    const std::string tooLong(64, 'n');
    WriteFile("service node=7 id=20 type=D009 name=" + tooLong + "\n");
    AmArray* a = nullptr;
    EXPECT_EQ(AmSvcAssetDetailsByNodeIdGet(7, 0, &a), kAmNotReachable);
    const TvNetAddr addr = TvNetAddrFromIPv4(0x7F000001, 0);
    AmNodeInfo node;
    // Asked once, outside the loop: with a bad file this call answers only after its 1000 ms,
    // which would add ten seconds over the ten lines above.
    EXPECT_EQ(S411GetAmNodeInfo(&addr, nullptr, &node), kS411NoAnswer);
}

// The console's kinds are read by the same parser; Core's calls pass them by.
TEST_F(AssetManagerStandIn, TheConsolesKindsAreReadAndCoresCallsIgnoreThem) {
    WriteFile("node 0.0.0.0 id=1 name=here second=\"other name\"\n"
              "service node=1 id=20 type=D009 name=A asset=100\n"
              "config start=86400 next=5 flags=80000000\n"
              "vendor id=3 name=\"Vendor three\" min=10 max=20\n"
              "asset id=100 vendor=3 name=Tool type=2 code=15 memory=64\n"
              "user id=4 name=ann comment=\"the first\"\n"
              "cnst asset=100 constituent=101 count=2\n"
              "uprevlog \"System|File Drawers|uprev.log\"\n"
              "answer 20 8 2036\n"
              "answer 26 0 -102\n");
    // Reads the parsed records directly, since Core's calls give no access to the console's kinds.
    const AmStandIn c = AmStandInRead();
    // These two must hold before the records are looked at, and each size is asserted before its
    // element is indexed, so a parse failure ends the test instead of reading past a vector.
    ASSERT_TRUE(c.present);
    ASSERT_FALSE(c.bad);
    ASSERT_EQ(c.nodes.size(), 1u);
    EXPECT_EQ(c.nodes[0].host, 0u);
    EXPECT_EQ(c.nodes[0].secondName, u"other name");
    EXPECT_EQ(c.config.startTime, 86400u);
    EXPECT_EQ(c.config.flags, 0x80000000u);
    ASSERT_EQ(c.vendors.size(), 1u);
    EXPECT_EQ(c.vendors[0].name, u"Vendor three");
    EXPECT_EQ(c.vendors[0].maxCode, 20);
    ASSERT_EQ(c.assets.size(), 1u);
    // The asset id is hexadecimal, so 100 is 0x100, whereas the vendor's max=20 above is decimal
    // 20.
    EXPECT_EQ(c.assets[0].id, 0x100);
    EXPECT_EQ(c.assets[0].type, 2);
    ASSERT_EQ(c.users.size(), 1u);
    EXPECT_EQ(c.users[0].flags, 0x80000000u);
    ASSERT_EQ(c.constituents.size(), 1u);
    EXPECT_EQ(c.constituents[0].constituentId, 0x101);
    EXPECT_EQ(c.uprevLog, "System|File Drawers|uprev.log");
    ASSERT_EQ(c.answers.size(), 2u);
    // Answers keep the order of their lines, and the code keeps its sign.
    EXPECT_EQ(c.answers[1].code, -102);

    // The same file, console lines included, still serves Core: the one service of node 1 is
    // found.
    AmArray* details = nullptr;
    ASSERT_EQ(AmSvcAssetDetailsByNodeIdGet(1, 0, &details), kAmOk);
    EXPECT_EQ(AmArrayItemCountGet(details), 1u);
    AmArrayFree(details);
}

}  // namespace
