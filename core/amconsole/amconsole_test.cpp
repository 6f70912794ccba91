// The asset-manager console's parts: command words, the text routines, the
// pager, the requests of the input handlers, the displays of hand-made
// replies, the SA-tool reply parse, and the file-service steps against an
// in-memory file service with faults.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/amconsole/amconsole.h"
#include "core/amconsole/amdisplay.h"
#include "core/amconsole/aminput.h"
#include "core/amconsole/amio.h"
#include "core/amconsole/amreplies.h"
#include "core/amconsole/amrequests.h"
#include "core/amconsole/amsatool.h"
#include "core/amconsole/amtext.h"
#include "core/amconsole/amvdtool.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/test_process.h"
#include "platform/net/am/amlist.h"
#include "platform/net/am/amrecords.h"
#include "platform/net/am/amsa.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/vovelocal.h"
#include "strings/mstr.h"

namespace {

// ---------------------------------------------------------------------------
// A scripted terminal.

struct Script {
    // Answers for prompts, taken from the front. An empty queue is the end of the input, so a test
    // that queues too few lines sees the end-of-input path instead of blocking.
    std::deque<std::string> lines;
    // Pager keys, kept apart from the lines because the pager reads them through readKey. Line
    // input does not use them up.
    std::deque<int32_t> keys;
    // False stands for a pipe. Set to true, it makes the pager pause and has typed-ahead input
    // discarded before a prompt.
    bool interactive = false;
    std::string out;
    int discards = 0;
};
// The members of AmConsoleIo are plain function pointers, so the lambdas below cannot capture a
// fixture. They reach the current test's script through this pointer, which must be set before the
// console does any input or output.
Script* gScript = nullptr;

// Captureless lambdas convert to the function pointers of the table. The table has static
// lifetime, which satisfies the rule that it must outlive its use by the console.
const AmConsoleIo kScripted = {
    [](std::string* line) {
        if (gScript->lines.empty()) return false;
        *line = gScript->lines.front();
        gScript->lines.pop_front();
        return true;
    },
    [] {
        // Running out of keys reports the end of the key input, so a pager that pauses more often
        // than the test expects gets an answer instead of waiting.
        if (gScript->keys.empty()) return kZoKeyEnd;
        const int32_t k = gScript->keys.front();
        gScript->keys.pop_front();
        return k;
    },
    [] { return gScript->interactive; },
    [] { ++gScript->discards; },
    [](const char* text, size_t n) { gScript->out.append(text, n); },
};

// Runs each test against a fresh console state and its own script. The script is a member of the
// fixture, so gScript may be used only between SetUp and TearDown.
class AmConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gScript = &script;
        AmConsoleSetIo(&kScripted);
        AmConsoleReset();
    }
    void TearDown() override {
        // The terminal table goes back in before gScript is cleared. In the other order, the
        // scripted functions would for a moment be installed over a null script.
        AmConsoleSetIo(nullptr);
        gScript = nullptr;
    }
    // Appends to the queue and does not clear it, so answers that one handler leaves unread go to
    // the next one. The exe and dll list test depends on this.
    void Input(std::initializer_list<const char*> lines) {
        for (const char* l : lines)
            script.lines.push_back(l);
    }
    // The search resumes one character after each hit, so overlapping occurrences count too: "aa"
    // is found twice in "aaa".
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    Script script;
};

// An array of `type` and `job` of the records `encode` writes.
template <typename Rec>
AmArray* ArrayOf(int32_t type, int32_t job, const std::vector<Rec>& recs,
                 void (*encode)(const Rec&, uint8_t*)) {
    // The records go through a list because the list hands out items of its type for encode to
    // fill. Rec and encode must therefore fit `type` whenever recs is not empty; with no records
    // encode does not run and any pairing works. The caller frees the returned array with
    // AmArrayFree, while the list is destroyed here.
    AmList* list = nullptr;
    AmListCreate(type, &list);
    for (const Rec& r : recs) {
        AmListItem* item = nullptr;
        AmListItemCreate(list, &item);
        encode(r, AmListItemDataPtrGet(item));
        AmListItemAdd(list, item);
    }
    AmArray* a = nullptr;
    AmListToAmArray(list, job, &a);
    AmListDestroy(list);
    return a;
}

// ---------------------------------------------------------------------------
// Words and commands.

TEST_F(AmConsoleTest, CommandWordsByPrefixInTableOrder) {
    // One typed line with the expected return code, the type and job numbers it resolves to, and
    // the exact text printed. The numbers are compared only when rc is 0. A missing second word
    // gives job 1, as "con" shows, and a rejected line names just the first word that matched
    // nothing.
    struct Case {
        const char* line;
        int32_t rc, type, job;
        const char* printed;
    };
    const Case cases[] = {
        {"as li", 0, 5, 3, ""},
        {"AS LI", 0, 5, 3, ""},
        {"con", 0, 3, 1, ""},
        {"configure list", 0, 3, 3, ""},
        {"quit", 0, 1, 1, ""},
        {"c", 0, 3, 1, ""},  // config comes before cnst_asset
        {"cn up", 0, 10, 6, ""},
        {"? ", 0, 2, 1, ""},
        {"x y", kAmUnrecognized, 0, 0, "Unrecognized expression: x\n"},
        {"node frobnicate", kAmUnrecognized, 0, 0, "Unrecognized expression: frobnicate\n"},
        {"details s", 0, 13, 5, ""},  // save before status, svcs and sort
    };
    for (const Case& c : cases) {
        script.out.clear();
        std::string first, second;
        AmLineWords(c.line, &first, &second);
        int32_t type = 0, job = 0;
        EXPECT_EQ(AmInputRqst(first, second, &type, &job), c.rc) << c.line;
        if (c.rc == 0) {
            EXPECT_EQ(type, c.type) << c.line;
            EXPECT_EQ(job, c.job) << c.line;
        }
        EXPECT_EQ(script.out, c.printed) << c.line;
    }
    // Words are cut to 127 characters.
    std::string first, second;
    // The rest of an overlong word is skipped, not taken as the next word: 300 letters give a
    // first word of 127, and the second word is still "list".
    AmLineWords(std::string(300, 'v') + " list", &first, &second);
    EXPECT_EQ(first.size(), 127u);
    EXPECT_EQ(second, "list");
}

// Three lines lead to one accepted command. The blank line adds only a line end and the rejected
// one its message, and each is followed by a new prompt inside the same AmInputCmd call. The
// caller sees just the vendor list command, type 4 and job 3.
TEST_F(AmConsoleTest, BlankAndRejectedLinesPromptAgainAndTheEndEndsTheInput) {
    Input({"   ", "x y", "vendor li"});
    int32_t type = 0, job = 0;
    ASSERT_EQ(AmInputCmd(&type, &job), 0);
    EXPECT_EQ(type, 4);
    EXPECT_EQ(job, 3);
    EXPECT_EQ(script.out,
              "(? - Help) > \n(? - Help) > Unrecognized expression: x\n(? - Help) > ");
    // The queue is empty now, so readLine returns false. That must come back as its own code and
    // not as another blank line, which would prompt without end.
    EXPECT_EQ(AmInputCmd(&type, &job), kAmInputEnded);
    EXPECT_TRUE(AmConsole().inputEnded);
    // A yes/no question at the end of the input is answered no.
    EXPECT_FALSE(AmAskYesNo("Go"));
}

TEST_F(AmConsoleTest, YesNoAsksUntilYOrN) {
    // The empty answer and "maybe" are both refused, and only the "(y/n)?" part is repeated, not
    // the question. Three answers therefore give three "(y/n)?" marks, and "Yes" counts by its
    // first letter in either case.
    Input({"", "maybe", "Yes"});
    EXPECT_TRUE(AmAskYesNo("Go on"));
    EXPECT_EQ(script.out, "Go on (y/n)?  (y/n)?  (y/n)? ");
}

TEST_F(AmConsoleTest, TextRoutines) {
    // Flags are written from the highest bit down, '+' for a set bit and '-' for a clear one.
    // 0x80000001 has its first and last bits set; 0xA0000000 starts with binary 1010 and so with
    // "+-+".
    EXPECT_EQ(AmFlagsToText(0x80000001), "+------------------------------+");
    EXPECT_EQ(AmFlagsToText(0xA0000000).substr(0, 3), "+-+");
    EXPECT_EQ(AmWordName(kAmErrorTexts, 2036), std::string("User not found."));
    // A number that is not in the table gives question marks, while job 1 below is in the table
    // with an empty word. Callers can tell the two apart.
    EXPECT_EQ(AmWordName(kAmErrorTexts, 4242), std::string("??????"));
    EXPECT_EQ(AmWordName(kAmJobWords, 1), std::string(""));
    // The width is both a minimum and a maximum: longer text is cut to it and shorter text is
    // filled with blanks on the right.
    EXPECT_EQ(AmTextPad("GGTMV Flags", 10), "GGTMV Flag");
    EXPECT_EQ(AmTextPad("ab", 5), "ab   ");
    EXPECT_EQ(AmTextPad("Zo\xC3\xAB is", 4), "Zo\xC3\xAB ");  // characters, not bytes
    // The arguments are a start counted from 0 and a length: 3 characters from position 2 of
    // "abcdef" are "cde".
    EXPECT_EQ(AmTextPart("abcdef", 2, 3), "cde");
    EXPECT_TRUE(AmTextIsBlank(" \t "));
    EXPECT_FALSE(AmTextIsBlank(" a"));
    // A column is limited to 127 characters even when a greater width is asked for.
    AmPrintColumn(std::string(200, 'w'), 200);
    EXPECT_EQ(script.out.size(), 127u);

    TestTempDir dir;
    const std::string path = dir.path() + "/cfg";
    std::FILE* w = std::fopen(path.c_str(), "wb");
    // Written in binary mode so that the "\r\n" reaches the reader unchanged. The comment, the
    // empty line and the line that starts with a blank are passed over, so the first call returns
    // the fourth line without its "\r\n".
    std::fputs("# comment\n\n keyword\nfirst = 1\r\nsecond\n", w);
    std::fclose(w);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string line;
    EXPECT_EQ(AmNextConfigLine(f, &line), 0);
    EXPECT_EQ(line, "first = 1");
    EXPECT_EQ(AmNextConfigLine(f, &line), 0);
    EXPECT_EQ(line, "second");
    EXPECT_EQ(AmNextConfigLine(f, &line), kAmEndOfFile);
    std::fclose(f);
}

TEST_F(AmConsoleTest, PagerPausesEveryTwentyLinesOnlyOnATerminal) {
    // Stops at the first nonzero return, as a listing has to: AmPrint reports through it that the
    // user ended the output at a pause.
    auto lines = [](int n) {
        int32_t rc = 0;
        for (int i = 0; i < n && rc == 0; ++i)
            rc = AmPrint("line %d\n", i);
        return rc;
    };
    // A pipe is never paged.
    EXPECT_EQ(lines(45), 0);
    EXPECT_EQ(Count(script.out, "-- More --"), 0u);

    // 27 lines: a pause after 20; Enter lets one more through; Space the rest.
    script.interactive = true;
    script.out.clear();
    script.keys = {'x', kZoKeySequence, '\r', ' '};
    EXPECT_EQ(lines(27), 0);
    EXPECT_EQ(Count(script.out, "-- More --(Enter,Space,Esc)\n"), 2u);
    EXPECT_NE(script.out.find("line 19\n-- More --(Enter,Space,Esc)\nline 20\n-- More --"),
              std::string::npos);
    EXPECT_TRUE(script.keys.empty());

    // Esc ends the listing; the next prompt starts a new page.
    AmConsole().pagerLines = 0;
    script.out.clear();
    script.keys = {0x1B};
    EXPECT_EQ(lines(30), kAmListStopped);
    EXPECT_EQ(Count(script.out, "line "), 20u);
    std::string answer;
    script.lines = {"x"};
    AmPrompt("> ", &answer);
    EXPECT_EQ(AmConsole().pagerLines, 0);
    EXPECT_EQ(script.discards, 1);  // typed-ahead input goes before a prompt
}

// ---------------------------------------------------------------------------
// Requests.

TEST_F(AmConsoleTest, VendorAddAsksTheCodeRangeAgainWhileTheMaximumIsBelow) {
    // 10 as the minimum with 5 as the maximum is refused, and both numbers are asked again while
    // the name is kept. The second pair, 3 and 7, is accepted, so the minimum is prompted for
    // twice and the complaint appears once.
    Input({"Vendor", "10", "5", "3", "7"});
    AmArray* request = nullptr;
    int32_t job = 0;
    ASSERT_EQ(AmVendorInput(kAmJobAdd, &request, &job), 0);
    EXPECT_EQ(job, kAmJobAdd);
    ASSERT_EQ(AmArrayItemCountGet(request), 1u);
    // The request is decoded from its item bytes, so the check covers the encoding as well as the
    // answers.
    const AmVendorRec v = AmVendorRecDecode(AmArrayItemPtrGet(request, 0));
    EXPECT_EQ(v.name, u"Vendor");
    EXPECT_EQ(v.minCode, 3);
    EXPECT_EQ(v.maxCode, 7);
    EXPECT_EQ(Count(script.out, "Minimal asset code: "), 2u);
    EXPECT_EQ(Count(script.out,
                    "Maximal icon type number should exceed minimal icon type number.\n"),
              1u);
    AmArrayFree(request);
}

TEST_F(AmConsoleTest, AssetFieldsAskTheCodeOnlyForATypeOtherThanUndefined) {
    // The id is kept as text, right-aligned in 8 characters, in the same form in which the node
    // scan stores it. Leading blanks must not disturb its conversion to a number.
    AmConsole().currentIdText = "       9";
    // "u" selects type 0, for which no code is asked, so "64" goes to the memory prompt. If the
    // code were asked, it would swallow that answer.
    Input({"Name", "u", "64"});
    AmArray* request = nullptr;
    int32_t job = 0;
    ASSERT_EQ(AmAssetInput(kAmJobAdd, &request, &job), 0);
    AmAssetRec a = AmAssetRecDecode(AmArrayItemPtrGet(request, 0));
    // For an add, the current id is the vendor the asset belongs to. For the update further down,
    // the same text becomes the id of the asset itself.
    EXPECT_EQ(a.vendorId, 9);  // the id field from currentIdText
    EXPECT_EQ(a.type, 0);
    EXPECT_EQ(a.memory, 64);
    EXPECT_EQ(a.flags, 0x98000000u);
    EXPECT_EQ(script.out.find("Asset code: "), std::string::npos);
    AmArrayFree(request);

    script.out.clear();
    // "xyz" matches no type and is reported, after which only the type is asked again. "ses" gives
    // type 3, which does need a code, so 500 is the code and 0 the memory.
    Input({"Name", "xyz", "ses", "500", "0"});
    ASSERT_EQ(AmAssetInput(kAmJobUpdate, &request, &job), 0);
    a = AmAssetRecDecode(AmArrayItemPtrGet(request, 0));
    EXPECT_EQ(a.id, 9);
    EXPECT_EQ(a.type, 3);
    EXPECT_EQ(a.code, 500);
    EXPECT_NE(script.out.find("Unrecognized expression: xyz\n"), std::string::npos);
    AmArrayFree(request);
}

TEST_F(AmConsoleTest, ExeListUpdateSendsItsItemAndDllListUpdateNothing) {
    AmConsole().currentIdText = "       3";
    // Two answers for each of the two handlers below: the exe list update reads the first pair and
    // the dll list update the second.
    Input({"src", "dst", "src2", "dst2"});
    AmArray* request = nullptr;
    int32_t job = 0;
    ASSERT_EQ(AmExeListInput(kAmJobUpdate, &request, &job), 0);
    EXPECT_EQ(job, kAmJobUpdate);
    ASSERT_EQ(AmArrayItemCountGet(request), 1u);
    const AmFileRec f = AmFileRecDecode(AmArrayItemPtrGet(request, 0));
    EXPECT_EQ(f.assetId, 3);
    EXPECT_EQ(f.source, u"src");
    EXPECT_EQ(f.destination, "dst");
    // The flags do not come from the answers. 0xE3C00000 has bits 31, 30, 29, 25, 24, 23 and 22
    // set.
    EXPECT_EQ(f.flags, 0xE3C00000u);
    AmArrayFree(request);

    // The return code is 0 although there is nothing to send. Job 0 is what tells the caller so,
    // and a caller must look at it before using the request. The handler also sets the pointer to
    // null, which matters here because it still held the array freed above.
    ASSERT_EQ(AmDllListInput(kAmJobUpdate, &request, &job), 0);
    EXPECT_EQ(job, 0);
    EXPECT_EQ(request, nullptr);
    EXPECT_TRUE(script.lines.empty());  // its fields were still asked

    script.out.clear();
    // A job that the data type does not offer is reported with its word and number, and it also
    // returns 0 with job 0.
    ASSERT_EQ(AmDllListInput(kAmJobSave, &request, &job), 0);
    EXPECT_EQ(job, 0);
    EXPECT_EQ(script.out, "Function save(5) is not defined. Type ? for Help.\n");
}

TEST_F(AmConsoleTest, StandardRequestsAndHelp) {
    AmArray* request = nullptr;
    int32_t job = 0;
    // Quit is sent as a request with a type and no items. Help, by contrast, is answered locally
    // and leaves job 0.
    ASSERT_EQ(AmQuitInput(kAmJobEmpty, &request, &job), 0);
    EXPECT_EQ(job, kAmJobEmpty);
    EXPECT_EQ(AmArrayItemTypeGet(request), kAmTypeQuit);
    EXPECT_EQ(AmArrayItemCountGet(request), 0u);
    AmArrayFree(request);

    ASSERT_EQ(AmHelpInput(kAmJobEmpty, &request, &job), 0);
    EXPECT_EQ(job, 0);
    // rfind with position 0 can match only at the start of the text, so this checks how the help
    // begins without fixing the rest of the table.
    EXPECT_EQ(script.out.rfind(std::string("Data type           Job(s)              \n") +
                                   "quit                [] [save] \n?                   [] \n",
                               0),
              0u);
    EXPECT_NE(script.out.find("node                [add] [list] [delete] [update] [find] \n"),
              std::string::npos);
    // A type without jobs still has its row, with nothing after the padded name.
    EXPECT_NE(script.out.find("dflt_yank           \n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Replies and displays.

TEST_F(AmConsoleTest, DisplaysOfHandMadeReplies) {
    // An empty list is a valid reply: it shows the title and the column header with no rows and no
    // error.
    AmArray* none = ArrayOf<AmVendorRec>(kAmTypeVendor, kAmJobList, {}, AmVendorRecEncode);
    ASSERT_EQ(AmRplyDispatch(0, kAmJobList, none), 0);
    EXPECT_EQ(script.out,
              "VENDORS registered with the Asset Manager:\n"
              "Vendor ID Vendor name         Min icon  Max icon  GGTMV Flag\n");
    AmArrayFree(none);

    script.out.clear();
    // The first vendor tests the limits of the columns: its 25-character name is cut to the 20 of
    // its column, and the negative number must keep its sign. Flags 0xA8000000 start with binary
    // 10101 and show as "+-+-+", since this display has five flag places.
    AmArray* vendors = ArrayOf<AmVendorRec>(
        kAmTypeVendor, kAmJobList,
        {{7, u"A vendor with a long name", -5, 100, 0xA8000000}, {8, u"Short", 1, 2, 0}},
        AmVendorRecEncode);
    AmRplyDispatch(0, kAmJobList, vendors);
    EXPECT_NE(script.out.find("       7  A vendor with a long    -5       100    +-+-+     \n"),
              std::string::npos)
        << script.out;
    EXPECT_NE(script.out.find("       8  Short                    1         2    -----     \n"),
              std::string::npos)
        << script.out;
    AmArrayFree(vendors);

    script.out.clear();
    AmArray* users = ArrayOf<AmUserRec>(kAmTypeUser, kAmJobFind, {{4, u"ann", u"first", 0x80000000}},
                                        AmUserRecEncode);
    AmRplyDispatch(0, kAmJobFind, users);
    EXPECT_EQ(script.out,
              "User Id   User name           User description    A Flags   \n"
              "       4  ann                 first               +         \n");
    // An error's code outside the table, and a job with no reply handling.
    script.out.clear();
    // A nonzero code prints the error row instead of the items. In the next call the job passed in
    // decides, not the one the array was built with: the array says find, but the output says
    // sort. Dispatch leaves the array to its caller, which is why it can be used twice.
    AmRplyDispatch(4242, kAmJobFind, users);
    AmRplyDispatch(0, kAmJobSort, users);
    EXPECT_EQ(script.out,
              "Command: user find. ERROR(=4242): ??????\n"
              "Command: user sort -> REPLY WAS NOT EXPECTED...\n");
    AmArrayFree(users);

    script.out.clear();
    // One item whose asset id is 0 is treated like an empty list and gives the error line. The
    // same reply with asset 256 prints the id once above the file table.
    AmArray* files = ArrayOf<AmFileRec>(kAmTypeExeList, kAmJobList, {{0, u"a", "b", 0}},
                                        AmFileRecEncode);
    AmRplyDispatch(0, kAmJobList, files);
    EXPECT_EQ(script.out, "Error: The asset has no files assigned.\n");
    AmArrayFree(files);
    script.out.clear();
    files = ArrayOf<AmFileRec>(kAmTypeExeList, kAmJobList, {{256, u"svc", "/opt/svc", 0x20000000}},
                               AmFileRecEncode);
    AmRplyDispatch(0, kAmJobList, files);
    EXPECT_EQ(script.out.substr(0, 14), "Asset ID: 256\n");
    EXPECT_NE(script.out.find("Destination file path             RRA48XONXT\n"), std::string::npos);
    AmArrayFree(files);

    script.out.clear();
    // Each text takes a line of its own padded to 79 characters: "one" gets 76 blanks and "four"
    // 75. The empty third text still produces a line, so the position of a parameter can be read
    // from its line.
    AmArray* parms = ArrayOf<AmParmRec>(kAmTypeAsciiParm, kAmJobList,
                                        {{1, 2, {"one", "two", "", "four"}}}, AmParmRecEncode);
    AmRplyDispatch(0, kAmJobList, parms);
    EXPECT_EQ(script.out, "Asset ASCII parameters:\none" + std::string(76, ' ') + "\ntwo" +
                              std::string(76, ' ') + "\n" + std::string(79, ' ') + "\nfour" +
                              std::string(75, ' ') + "\n");
    AmArrayFree(parms);

    // A reply of a data type outside 1 to 20 is refused, and so is one whose
    // items are shorter than the type's records.
    AmArray* bad = ArrayOf<AmConfigRec>(42, kAmJobList, {}, AmConfigRecEncode);
    EXPECT_EQ(AmRplyDispatch(0, kAmJobList, bad), kAmInvalidDataType);
    AmArrayFree(bad);
    // An image with a header and exactly 8 bytes of data. Bytes 0 and 4 hold the type and job,
    // byte 12 the item size and byte 16 the item count. The header agrees with the data, so
    // decoding succeeds, and only AmRplyDispatch can notice that 8 bytes are too few for a vendor
    // record.
    std::vector<uint8_t> image(kAmImageHeaderBytes + 8, 0);
    image[0] = kAmTypeVendor;
    image[4] = kAmJobList;
    image[12] = 8;  // 8-byte items
    image[16] = 1;
    int32_t code = 0;
    ASSERT_EQ(AmArrayImageDecode(image.data(), image.size(), &bad, &code), kAmOk);
    script.out.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(AmRplyDispatch(0, kAmJobList, bad), kAmInvalidDataType);
    testing::internal::GetCapturedStderr();
    // The check has to come before the title is printed, otherwise a refused reply would leave
    // half a display behind.
    EXPECT_EQ(script.out, "");
    AmArrayFree(bad);
}

TEST_F(AmConsoleTest, EveryDisplayOfAnEmptyReplyIsItsTitleAndHeader) {
    struct Case {
        int32_t type;
        int32_t job;
        const char* shown;
    };
    // The last two rows expect no output: a node list is scanned for the console's state and not
    // displayed, and a successful add has nothing to show.
    const Case cases[] = {
        {kAmTypeConfig, kAmJobList,
         "The Asset Manager CONFIGURATION:\nStart dateStart timeNext item Flags     \n"},
        {kAmTypeVendor, kAmJobList,
         "VENDORS registered with the Asset Manager:\n"
         "Vendor ID Vendor name         Min icon  Max icon  GGTMV Flag\n"},
        {kAmTypeAsset, kAmJobList,
         "ASSETS registered with the Asset Manager:\n"
         "Asset ID  Asset name          Type      Code      Memory    AUQSP Flag\n"},
        {kAmTypeExeList, kAmJobList, "Error: The asset has no files assigned.\n"},
        {kAmTypeDAsciiParm, kAmJobList, "Asset ASCII parameters:\n"},
        {kAmTypeMlParm, kAmJobList, "Asset UNICODE parameters:\n"},
        {kAmTypeCnstAsset, kAmJobList, "Asset Id  Qty       \n"},
        {kAmTypeUser, kAmJobList,
         "User Id   User name           User description    A Flags   \n"},
        {kAmTypeDetails, kAmJobTools,
         "Item Id   Asset Id  Name                Memory    AARS Flags\n"},
        {kAmTypeNode, kAmJobList, ""},
        {kAmTypeVendor, kAmJobAdd, ""},
    };
    for (const Case& c : cases) {
        script.out.clear();
        // AmConfigRec stands in for the record of every type here. That works only because the
        // list of records is empty, so nothing is encoded in the wrong layout.
        AmArray* empty = ArrayOf<AmConfigRec>(c.type, c.job, {}, AmConfigRecEncode);
        EXPECT_EQ(AmRplyDispatch(0, c.job, empty), 0) << c.type;
        EXPECT_EQ(script.out, c.shown) << c.type;
        AmArrayFree(empty);
    }
}

TEST_F(AmConsoleTest, NodeScanKeepsTheLastNodeWithoutAnAddress) {
    std::vector<AmNodeRec> nodes(3);
    nodes[0].id = 11;
    nodes[1].id = 12;
    nodes[2].id = 13;
    StrToTvNetAddr("0.0.0.0", &nodes[0].address);
    StrToTvNetAddr("10.1.1.1", &nodes[1].address);
    StrToTvNetAddr("0.0.0.0", &nodes[2].address);
    nodes[2].secondName = u"second";
    nodes[2].flags = 0x80000000;
    AmArray* reply = ArrayOf<AmNodeRec>(kAmTypeNode, kAmJobList, nodes, AmNodeRecEncode);
    ASSERT_EQ(AmRplyDispatch(0, kAmJobList, reply), 0);
    EXPECT_EQ(script.out, "");
    // The id is stored right-aligned in 8 characters, ready for the id field of the next request.
    EXPECT_EQ(AmConsole().currentIdText, "      13");
    EXPECT_EQ(AmConsole().nodeSecondName, "second");
    EXPECT_EQ(AmConsole().nodeFlagsText.substr(0, 2), "+-");
    AmArrayFree(reply);
}

// ---------------------------------------------------------------------------
// SA-tool replies.

TEST_F(AmConsoleTest, SaReplyCountBeyondItsStreamIsAParseFailureBeforeAnyBlock) {
    std::vector<uint8_t> data;
    // Two items of 132 bytes, each starting with its id word. The rest stays zero, so the names
    // print as blanks.
    uint8_t items[2 * 132] = {};
    AmSaPutWord(items, 0, 11);
    AmSaPutWord(items, 132, 12);
    ASSERT_EQ(AmSaReplyBuild(kAmSaVendorReply, items, 2, &data), kKdatOk);
    AmArray* reply = nullptr;
    ASSERT_EQ(AmSaCnKdatToData(kAmSaVendorReply, data.data(), static_cast<uint32_t>(data.size()),
                               &reply),
              0);
    ASSERT_EQ(AmArrayItemCountGet(reply), 2u);
    AmSaReply(kAmSaVendorReply, reply);
    EXPECT_EQ(script.out,
              "VENDORS registered with the Asset Manager:\nVendor ID Vendor name         \n"
              "      11                      \n      12                      \n");
    AmArrayFree(reply);

    // The header claims 0x7FFFFFFF items: no block of that size is asked for.
    uint8_t header[kAmSaHeaderBytes];
    // The first header word is the size of an item and the second the number of items. Together
    // they claim 0x7FFFFFFF times 132, about 283 billion bytes.
    AmSaPutWord(header, 0, 132);
    AmSaPutWord(header, 4, 0x7FFFFFFF);
    std::vector<uint8_t> forged(256);
    uint32_t length = 0;
    ASSERT_EQ(KDATConstructStream(forged.data(), 256, ReturnamKdatAmSrHeader(), header, &length),
              kKdatOk);
    // The buffer was only room to build in. It is cut to the bytes actually produced, because the
    // item stream must follow directly after the header stream.
    forged.resize(length);
    const size_t first = forged.size();
    // Adds the item stream of the valid reply, taken from the same offset because both header
    // streams have the same layout. The result is a reply with a readable header and data for two
    // items only.
    forged.insert(forged.end(), data.begin() + static_cast<long>(first), data.end());
    testing::internal::CaptureStderr();
    EXPECT_LT(AmSaCnKdatToData(kAmSaVendorReply, forged.data(),
                               static_cast<uint32_t>(forged.size()), &reply),
              0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The message must come from the second parse, the one for the items. The missing allocation
    // message below shows that the count was refused before memory was requested for it.
    EXPECT_NE(err.find("AmSaCnKdatToData: KDATParseStream(2) failed rc= "), std::string::npos)
        << err;
    EXPECT_EQ(err.find("AmMemoryBlockAllocate"), std::string::npos) << err;
    // On failure the output pointer is set to null. It still held the array freed above, so
    // leaving it alone would hand the caller a dead pointer.
    EXPECT_EQ(reply, nullptr);

    // The error reply's row, and a reply type without rows.
    const uint8_t code[4] = {0xF4, 0x07, 0, 0};  // 2036
    ASSERT_EQ(AmSaReplyBuild(kAmSaErrorReply, code, 1, &data), kKdatOk);
    ASSERT_EQ(AmSaCnKdatToData(kAmSaErrorReply, data.data(), static_cast<uint32_t>(data.size()),
                               &reply),
              0);
    script.out.clear();
    AmSaReply(kAmSaErrorReply, reply);
    // Replies without rows are passed as null. Type 75 prints just its completion line, and 30 is
    // reported as unsupported.
    AmSaReply(kAmSaUprevReply, nullptr);
    AmSaReply(30, nullptr);
    EXPECT_EQ(script.out,
              "ERROR: 2036: User not found.\nData type: 75 -> DONE.\n"
              "The SATOOL data type 30 is not supported.\n");
    AmArrayFree(reply);
}

// ---------------------------------------------------------------------------
// The file service: an in-memory one in this process, with faults.

constexpr FileId kRoot = 0x10000;
// A file or a folder; the two are not told apart. The tree exists only through the container ids,
// so a folder's contents are found by searching gFiles.
struct MemFile {
    FileId container = 0;
    std::u16string name;
    std::vector<uint8_t> data;
};
// The root id is not a key here, it only occurs as a container. These globals outlive a single
// test, so AmFileServiceTest::SetUp clears them.
std::map<FileId, MemFile> gFiles;
FileId gNext = kRoot + 1;
std::map<std::u16string, int32_t> gFailDelete;  // name -> status
// Faults for mapping, keyed by one path component and not by the whole path.
std::map<std::u16string, int32_t> gFailMap;
int32_t gFailWrite = 0;

// Returns 0 when there is no such file, which cannot be mistaken for an id because ids start at
// kRoot + 1. If a name occurs twice in a folder, the lower id is found.
FileId Child(FileId container, const std::u16string& name) {
    for (const auto& [id, f] : gFiles) {
        if (f.container == container && f.name == name) return id;
    }
    return 0;
}
int32_t MemMap(const UserAccess& user, FileId start, const MChar* path) {
    EXPECT_EQ(user.userId, 3853u);
    // Walks the path one component at a time, with '|' between them: from the root, "System|File
    // Drawers|Assets" takes three turns. A planned fault is looked up before the file is, so it
    // takes effect whether or not the file exists. Without a further '|', the id reached is the
    // result.
    std::u16string rest = path;
    FileId at = start;
    for (;;) {
        const size_t bar = rest.find(u'|');
        const std::u16string name = rest.substr(0, bar);
        if (auto fault = gFailMap.find(name); fault != gFailMap.end()) return fault->second;
        at = Child(at, name);
        if (at == 0) return -102;
        if (bar == std::u16string::npos) return static_cast<int32_t>(at);
        rest = rest.substr(bar + 1);
    }
}
int32_t MemCreate(const UserAccess&, FileId container, const MChar* name, const IconInfo&, uint16_t,
                  uint32_t) {
    // Adds the file without looking for one of the same name, so a wrong order of steps in the
    // console shows up as a duplicate that Named counts.
    gFiles[gNext] = MemFile{container, name, {}};
    return static_cast<int32_t>(gNext++);
}
int32_t MemRemove(const UserAccess&, FileId file) {
    if (!gFiles.count(file)) return -102;
    // The fault is matched by the exact name and leaves the file in place, as a refused delete
    // would.
    if (auto fault = gFailDelete.find(gFiles[file].name); fault != gFailDelete.end())
        return fault->second;
    gFiles.erase(file);
    return 0;
}
int32_t MemRename(const UserAccess&, FileId file, const MChar* name) {
    gFiles[file].name = name;
    return static_cast<int32_t>(file);  // as the file service answers a rename
}
// The file id itself serves as the handle. This is why reading and writing can look it up in
// gFiles directly and closing has nothing to release.
int32_t MemOpen(const UserAccess&, FileId file, uint32_t* access, uint32_t* size) {
    if (!gFiles.count(file)) return -102;
    *access = 3;
    *size = static_cast<uint32_t>(gFiles[file].data.size());
    return static_cast<int32_t>(file);
}
int32_t MemClose(int32_t) {
    return 0;
}
int32_t MemRead(int32_t handle, uint32_t offset, void* buffer, uint32_t length) {
    const std::vector<uint8_t>& d = gFiles[static_cast<FileId>(handle)].data;
    // A read near the end is short, and one at or past the end gives 0 bytes. For a file of 44
    // bytes, 100 bytes asked at offset 40 return 4.
    const uint32_t n = offset >= d.size() ? 0 : std::min<uint32_t>(length, d.size() - offset);
    std::memcpy(buffer, d.data() + offset, n);
    return static_cast<int32_t>(n);
}
int32_t MemWrite(int32_t handle, uint32_t offset, const void* data, uint32_t length) {
    // The fault comes before a byte is stored, so a failed write leaves the file as it was
    // created.
    if (gFailWrite != 0) return gFailWrite;
    std::vector<uint8_t>& d = gFiles[static_cast<FileId>(handle)].data;
    // The file grows only when the write reaches past its end; a gap before the offset would be
    // filled with zeros.
    if (d.size() < offset + length) d.resize(offset + length);
    std::memcpy(d.data() + offset, data, length);
    return static_cast<int32_t>(length);
}
// Knows disk 1 only and answers with kRoot as its root and two end points of this process. Another
// number gives -105.
int32_t OwnDisk(bool, const MChar*, int32_t number, TvNetAddr addresses[2]) {
    if (number != 1) return -105;
    GetMySvcEndPoint(8, &addresses[0]);
    GetMySvcEndPoint(9, &addresses[1]);
    return static_cast<int32_t>(kRoot);
}

// Adds the in-memory file service and a system area to the scripted console. The system area is
// created first, then the root id, the file operations and the disk lookup are set, and finally
// the folders down to Assets are made.
class AmFileServiceTest : public AmConsoleTest {
  protected:
    void SetUp() override {
        AmConsoleTest::SetUp();
        ASSERT_EQ(CoreCreateShm(nullptr), kCoreOk);
        CoreSetSysRootFileId(kRoot);
        // Static because VdSetLocalOps is given its address, and the table has to remain valid
        // until TearDown sets null.
        static const VdLocalOps ops{.mapName = MemMap,
                                    .create = MemCreate,
                                    .remove = MemRemove,
                                    .rename = MemRename,
                                    .open = MemOpen,
                                    .close = MemClose,
                                    .read = MemRead,
                                    .write = MemWrite};
        VdSetLocalOps(&ops);
        SetPodFindDisk(OwnDisk);
        gFiles.clear();
        gFailDelete.clear();
        gFailMap.clear();
        gFailWrite = 0;
        gNext = kRoot + 1;
        const FileId system = Make(kRoot, u"System");
        assets = Make(Make(system, u"File Drawers"), u"Assets");
    }
    void TearDown() override {
        // The hooks are removed before the system area is detached, so later tests in this process
        // do not run into this fixture's functions.
        SetPodFindDisk(nullptr);
        VdSetLocalOps(nullptr);
        CoreGlobalDataDetach();
        AmConsoleTest::TearDown();
    }
    // Puts a file straight into the map with its contents, bypassing the file operations and their
    // faults. It does not check for an existing name.
    static FileId Make(FileId container, const std::u16string& name,
                       const std::vector<uint8_t>& data = {}) {
        gFiles[gNext] = MemFile{container, name, data};
        return gNext++;
    }
    // Counts instead of just looking, so that an old and a new database left side by side show up
    // as 2.
    size_t Named(const std::u16string& name) const {
        size_t n = 0;
        for (const auto& [id, f] : gFiles)
            n += f.container == assets && f.name == name ? 1 : 0;
        return n;
    }
    // Runs a file-service command of `type` with `answers`.
    void Run(int32_t type, std::initializer_list<const char*> answers) {
        Input(answers);
        AmVdStep(type);
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so the runtime
    // folder exists for as long as the system area is in use.
    TempRuntimeDir runtime;
    FileId assets = 0;
};

TEST_F(AmFileServiceTest, DynamicDatabasesGoAndEveryFailureReachesTheErrorRow) {
    // Only two of the databases exist. AM_NODE is missing, so its mapping gives -102: that is
    // logged, but it does not count as a failure, and the command still ends with its completion
    // line.
    Make(assets, u"AM_USER");
    Make(assets, u"AM_CONFIG");
    Run(92, {"n"});
    EXPECT_EQ(Named(u"AM_USER"), 1u);  // answered no: nothing deleted
    EXPECT_NE(script.out.find("WARNING:"), std::string::npos);

    script.out.clear();
    testing::internal::CaptureStderr();
    Run(92, {"y"});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Named(u"AM_USER") + Named(u"AM_CONFIG"), 0u);
    EXPECT_NE(log.find("VdMUMapName(AM_NODE) failed, rc=-102.\n"), std::string::npos) << log;
    EXPECT_NE(script.out.find("Data type: 93 -> DONE.\n"), std::string::npos) << script.out;

    // A delete that fails with a code that does not stop, and a mapping
    // that fails otherwise than with -102: both are failures, the first is
    // shown, and the databases after them are still tried.
    struct Case {
        const char* what;
        std::map<std::u16string, int32_t> failDelete, failMap;
        const char* row;
        size_t left;
    };
    // `left` counts how many of the three databases remain. With -109 only AM_USER stays, since
    // the others are still deleted, which gives 1. With -103 the command stops at AM_USER before
    // the other two are reached, which gives 3.
    const Case cases[] = {
        {"delete -109", {{u"AM_USER", -109}}, {}, "ERROR: -109 with \"AM_USER\": ??????\n", 1},
        {"map -109", {}, {{u"AM_USER", -109}}, "ERROR: -109 with \"AM_USER\": ??????\n", 1},
        {"delete -103 stops", {{u"AM_USER", -103}}, {},
         "ERROR: -103 with \"AM_USER\": You do not have access.\n", 3},
    };
    for (const Case& c : cases) {
        // Puts back whatever the previous case deleted. The test for 0 matters because AM_USER
        // survives the cases with a fault, and a second copy would spoil the counts.
        for (const char16_t* db : {u"AM_USER", u"AM_NODE", u"AM_CONFIG"}) {
            if (Named(db) == 0) Make(assets, db);
        }
        gFailDelete = c.failDelete;
        gFailMap = c.failMap;
        script.out.clear();
        testing::internal::CaptureStderr();
        Run(92, {"y"});
        testing::internal::GetCapturedStderr();
        EXPECT_NE(script.out.find(c.row), std::string::npos) << c.what << "\n" << script.out;
        EXPECT_EQ(Named(u"AM_USER") + Named(u"AM_NODE") + Named(u"AM_CONFIG"), c.left) << c.what;
    }
}

TEST_F(AmFileServiceTest, DefaultDatabaseIsWrittenWholeBeforeTheOldOneGoes) {
    TestTempDir source;
    const std::vector<uint8_t> bytes(3072, 0x5A);
    // The unnamed stream is destroyed at the end of the statement, so the file is written out and
    // closed before the command reads it.
    std::ofstream(source.path() + "/user.dft", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Three bytes that differ from the new contents in size and value, so a partial overwrite
    // could not go unnoticed.
    const FileId old = Make(assets, u"AM_USER_DFLT", {1, 2, 3});

    // A write that fails leaves the old database as it was.
    gFailWrite = -108;
    testing::internal::CaptureStderr();
    Run(94, {source.path().c_str(), "y"});
    testing::internal::GetCapturedStderr();
    EXPECT_NE(script.out.find("ERROR: -108 with \"" + source.path() + "\": ??????\n"),
              std::string::npos)
        << script.out;
    ASSERT_EQ(Named(u"AM_USER_DFLT"), 1u);
    // Looked up by the old id, not by name: this proves that the original file is still there and
    // not a copy put in its place.
    EXPECT_EQ(gFiles[old].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Named(u"AM_USER_DFLT.new"), 0u);

    // A delete of the old one that fails stops, and the new file goes.
    gFailWrite = 0;
    // The fault matches the exact name only, so the ".new" file can still be deleted while the old
    // database cannot.
    gFailDelete = {{u"AM_USER_DFLT", -109}};
    script.out.clear();
    testing::internal::CaptureStderr();
    Run(94, {source.path().c_str(), "y"});
    testing::internal::GetCapturedStderr();
    EXPECT_NE(script.out.find("ERROR: -109 with \"AM_USER_DFLT\""), std::string::npos) << script.out;
    EXPECT_EQ(Named(u"AM_USER_DFLT"), 1u);
    EXPECT_EQ(Named(u"AM_USER_DFLT.new"), 0u);

    gFailDelete.clear();
    script.out.clear();
    Run(94, {source.path().c_str(), "y"});
    EXPECT_NE(script.out.find("Data type: 95 -> DONE.\n"), std::string::npos) << script.out;
    ASSERT_EQ(Named(u"AM_USER_DFLT"), 1u);
    // Looked up by name because the database is now the renamed ".new" file, which has an id of
    // its own; `old` no longer exists.
    EXPECT_EQ(gFiles[Child(assets, u"AM_USER_DFLT")].data, bytes);

    // A folder without the file.
    script.out.clear();
    testing::internal::CaptureStderr();
    // The temporary string lives until the end of this statement, and Input copies the text into
    // the script, so the pointer stays valid as long as it is needed.
    Run(94, {(source.path() + "/none").c_str(), "y"});
    testing::internal::GetCapturedStderr();
    EXPECT_NE(script.out.find("ERROR: -102 with \"" + source.path() +
                              "/none\": File or directory not found.\n"),
              std::string::npos)
        << script.out;
}

TEST_F(AmFileServiceTest, UprevLogIsPrintedLineByLineWithItsLastLineWhole) {
    // The last line has no line end. The display must still print it in full and add the missing
    // newline, which is why the expected output is the text plus one "\n".
    const std::string text = "first line\nsecond line\nno newline at the end";
    const FileId log = Make(assets, u"uprev", std::vector<uint8_t>(text.begin(), text.end()));
    // The item consists of a single word, the file id of the log; the display opens and reads the
    // file itself.
    uint8_t item[4];
    AmSaPutWord(item, 0, log);
    AmSrUprevLogDisplay(item);
    EXPECT_EQ(script.out, text + "\n");
}

}  // namespace
