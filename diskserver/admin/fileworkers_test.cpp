// The file-command workers and the file information displays on the console
// volumes. Nothing here asks the operator, so the consoles need no agent:
// what a console prints is read from its output buffer.
#include "diskserver/admin/fileworkers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consolefixture.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/admin/fileinfo.h"
#include "diskserver/admin/fixcommand.h"
#include "diskserver/admin/slotreport.h"
#include "diskserver/admin/slotrequest.h"
#include "diskserver/service/newesttran.h"
#include "diskserver/service/reqstubs.h"
#include "diskserver/store/dirstatus.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsoptions.h"
#include "diskserver/store/iconinfo.h"
#include "diskserver/store/pathmap.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/storestatus.h"
#include "platform/kernel/hosttime.h"
#include "platform/vove/wire/fsrecords.h"

namespace {

// Operator-level console number `index`. SetUp restarts the output of consoles 0 and 1 only, so a
// test that uses another index must begin its output itself before it compares anything.
FsConsoleContext* Op(int index) {
    return ConsoleByLevel(kConsoleLevelOperator, index);
}

// What the console printed since the last call, and a fresh buffer.
std::string Printed(FsConsoleContext* console) {
    // The copy must come before ConsoleBeginOutput starts the buffer over. Its length is taken
    // from writePos, so zero bytes in the output are kept and no terminator is needed.
    std::string text(console->session.buffer, console->session.writePos);
    ConsoleBeginOutput(&console->session);
    return text;
}

// Each test starts with the container |System|Work and in it the file "plan", whose data fork
// holds 1500 patterned bytes. That size does not divide evenly into 1024-byte pieces, which the
// reading test depends on.
class FileWorkersTest : public ConsoleVolumesTest {
  protected:
    void SetUp() override {
        ConsoleVolumesTest::SetUp();
        for (int i : {0, 1})
            ConsoleBeginOutput(&Op(i)->session);
        fileServiceOpen.store(1);
        work = MakeFile(root, "Work", kFdKindContainer);
        plan = MakeFile(work, "plan");
        // A fatal failure here keeps the test body from running, so no test works on a plan
        // without its data.
        ASSERT_GT(WriteBytes(plan, kForkData, 0, Pattern(1500, 7)), 0);
    }
    // Both strings are copied into the request, so a temporary such as Hex(plan).c_str() need only
    // last for the call. An empty name leaves the path alone to say which file is meant. Answers
    // are printed on operator console 0.
    FileCommandRequest Request(const char* path, const char* name = "") {
        FileCommandRequest r;
        std::strcpy(r.path, path);
        std::strcpy(r.name, name);
        r.console = Op(0);
        return r;
    }
    FileId work = 0, plan = 0;
};

// The steps build on each other and cannot be reordered: plan becomes plan2, is copied to
// |Other|copied and to |System|plan2, and the second copy is then moved into Work before Work is
// deleted as a whole.
TEST_F(FileWorkersTest, DeleteRenameCopyAndMoveByPath) {
    // The two forms of a request name the same file.
    FileCommandRequest r = Request("|System|Work", "plan");
    std::strcpy(r.newName, "plan2");
    ASSERT_EQ(RenameByPath(&r), 0);
    // The new path leads to the old id, so a rename changes the entry and does not make a new
    // file.
    EXPECT_EQ(ConsolePathToId("|System|Work|plan2"), int32_t(plan));

    FileCommandRequest byId = Request(Hex(plan).c_str());
    byId.argumentKind = kRequestFileIdText;
    std::strcpy(byId.destinationPath, "|Other");
    std::strcpy(byId.newName, "copied");
    ASSERT_EQ(CopyByPath(&byId), 0);
    const int32_t copy = ConsolePathToId("|Other|copied");
    ASSERT_GT(copy, 0);
    // The request came from an operator console, yet the new file belongs to the superuser id.
    EXPECT_EQ(StatusOf(FileId(copy)).owner, kSuperUserId);
    EXPECT_EQ(ReadBytes(FileId(copy), kForkData, 0, 1500), Pattern(1500, 7));
    EXPECT_EQ(ConsolePathToId("|System|Work|plan2"), int32_t(plan)) << "the source stays";

    // A new name equal to the request's name: the copy keeps the source's.
    FileCommandRequest same = Request("|System|Work", "plan2");
    std::strcpy(same.destinationPath, "|System");
    std::strcpy(same.newName, "plan2");
    ASSERT_EQ(CopyByPath(&same), 0);
    EXPECT_GT(ConsolePathToId("|System|plan2"), 0);

    FileCommandRequest move = Request("|System|plan2");
    std::strcpy(move.destinationPath, "|System|Work");
    ASSERT_EQ(MoveByPath(&move), 0);
    EXPECT_EQ(ConsolePathToId("|System|plan2"), kFsNotFound);
    // Work already had a plan2 when another was moved in. A count of 2 shows that the move neither
    // replaces the entry of the same name nor refuses the duplicate.
    EXPECT_EQ(List(work).size(), 2u);

    // A destination that is a file, or missing; a source that is missing.
    FileCommandRequest bad = Request("|System|Work", "plan2");
    std::strcpy(bad.destinationPath, "|Other|copied");
    EXPECT_EQ(MoveByPath(&bad), kFsNotContainer);
    std::strcpy(bad.destinationPath, "|Nowhere");
    EXPECT_EQ(CopyByPath(&bad), kFsNotFound);
    FileCommandRequest missing = Request("|System|Nowhere", "x");
    EXPECT_EQ(DeleteByPath(&missing), kFsNotFound);

    // A container goes with its subtree.
    FileCommandRequest tree = Request("|System|Work");
    ASSERT_EQ(DeleteByPath(&tree), 0);
    EXPECT_EQ(ConsolePathToId("|System|Work"), kFsNotFound);
    // With Work gone no path leads to plan any more, so the status is asked for by id: this tells
    // a file really deleted from one that merely lost its parent. The temporary vector lives until
    // the whole statement ends, long enough for the call to fill it.
    EXPECT_EQ(DirGetFileStatus(plan, std::vector<uint8_t>(kFileStatusBytes).data()), kFsNotFound);

    // A disk that is offline is refused before anything is touched.
    podTable[1].volume.diskState.store(kDiskOffline);
    FileCommandRequest offline = Request("|Other", "copied");
    EXPECT_EQ(DeleteByPath(&offline), kFsVolumeOffline);
    podTable[1].volume.diskState.store(kDiskOnline);
    // The lookup waits until the disk is online again. Getting the same id as before shows that
    // the refused delete left the file in place.
    EXPECT_EQ(ConsolePathToId("|Other|copied"), copy);
}

TEST_F(FileWorkersTest, MappingAsTheSuperuser) {
    // A folder that nobody but its owner may read is no obstacle.
    AccessBlock closed;
    const FileId locked = MakeFile(work, "locked", kFdKindContainer, 500, &closed);
    const FileId inside = MakeFile(locked, "inside");
    // The ordinary mapping goes first as a control: its refusal proves that the folder is closed
    // to others, without which the superuser's success on the same path would prove nothing.
    EXPECT_EQ(DirMapName(root, u"Work|locked|inside", kLocalUser), kFsNoAccess);
    EXPECT_EQ(MapAsSuperuser(root, u"Work|locked|inside"), int32_t(inside));
    // Only the access check is lifted; a name that does not exist is still reported as not found.
    EXPECT_EQ(MapAsSuperuser(root, u"Work|nosuch"), kFsNotFound);
}

TEST_F(FileWorkersTest, CreateMakesTheMissingFoldersOnTheWay) {
    FileCommandRequest r = Request("|System|Work|New|Plan");
    ASSERT_EQ(CreateByPath(&r), 0);
    const int32_t made = ConsolePathToId("|System|Work|New");
    ASSERT_GT(made, 0);
    EXPECT_TRUE(ConsoleIsContainer(FileId(made)));
    const int32_t file = ConsolePathToId("|System|Work|New|Plan");
    ASSERT_GT(file, 0);
    EXPECT_FALSE(ConsoleIsContainer(FileId(file)));
    // Two objects were made, New and Plan, and the request reports the id of the last one, not
    // that of the folder made on the way.
    EXPECT_EQ(r.createdId, FileId(file));
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "Created intermediate directory |System|Work|New (%08x).\r\n"
                  "Created file |System|Work|New|Plan (File ID= %08x).\r\n",
                  made, file);
    // The match is exact, so it also requires that System and Work, which existed already, are not
    // announced.
    EXPECT_EQ(Printed(Op(0)), expected);

    // A container by the two-part form, in a container named by its id.
    FileCommandRequest twoPart = Request((Hex(work) + "|Box").c_str(), "Box");
    // This replaces the path given above. In this form the path holds just the container's id in
    // hex, and the entry to be made is named by `name`.
    std::strcpy(twoPart.path, Hex(work).c_str());
    twoPart.argumentKind = kRequestFileIdText;
    twoPart.createFlags = kCreateContainer;
    ASSERT_EQ(CreateByPath(&twoPart), 0);
    EXPECT_EQ(ConsolePathToId("|System|Work|Box"), int32_t(twoPart.createdId));
    EXPECT_TRUE(ConsoleIsContainer(twoPart.createdId));
    // Unlike the path form above, a successful create in this form prints nothing.
    EXPECT_EQ(Printed(Op(0)), "");

    struct Refusal {
        const char* path;
        int32_t kind;
        int32_t result;
        std::string printed;
    };
    const Refusal refusals[] = {
        {"|Newdisk|x", kRequestPathText, kCreateInRoot,
         "Failed to create intermediate directory |Newdisk.\r\n"
         "A file or directory cannot be created in the root container.\r\n"},
        {"|x", kRequestPathText, kCreateInRoot,
         "Failed to create file |x.\r\n"
         "A file or directory cannot be created in the root container.\r\n"},
        {"|System|Work|plan|x", kRequestPathText, kFsNotContainer,
         "Failed to create file |System|Work|plan|x.\r\n"},
        {"0x7fff", kRequestFileIdText, kFsStaleFileId, "Directory 0x7fff does not exist.\r\n"},
    };
    for (const Refusal& c : refusals) {
        // Every row carries the name "y", but the expected text of the path rows ends in "x": with
        // kRequestPathText the path alone names the entry.
        FileCommandRequest bad = Request(c.path, "y");
        bad.argumentKind = c.kind;
        const int32_t rc = CreateByPath(&bad);
        // The id form is held only to a negative result; the exact code in the row is compared for
        // the path rows.
        if (c.kind == kRequestFileIdText) {
            EXPECT_LT(rc, 0) << c.path;
        } else {
            EXPECT_EQ(rc, c.result) << c.path;
        }
        EXPECT_EQ(Printed(Op(0)), c.printed) << c.path;
    }
    // The ban on creating in the root holds in CreateEntry too, not just for requests that arrive
    // through CreateByPath.
    EXPECT_EQ(CreateEntry(ConsoleRootId(), 0, "x", &twoPart.createdId), kCreateInRoot);
}

TEST_F(FileWorkersTest, ReadingPiecesOfAFile) {
    const std::vector<uint8_t> data = Pattern(1500, 7);
    std::vector<uint8_t> area(kFileChunkBytes);
    // The second argument is a byte offset, not a piece number. Of 1500 bytes, offset 0 gives a
    // full 1024, offset 1024 gives the remaining 1500 - 1024 = 476, and offset 2048, past the end,
    // gives 0 and not an error.
    EXPECT_EQ(ReadFileChunk(plan, 0, area.data()), 1024);
    EXPECT_EQ(area, std::vector<uint8_t>(data.begin(), data.begin() + 1024));
    EXPECT_EQ(ReadFileChunk(plan, 1024, area.data()), 476);
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 476),
              std::vector<uint8_t>(data.begin() + 1024, data.end()));
    EXPECT_EQ(ReadFileChunk(plan, 2048, area.data()), 0);
    EXPECT_EQ(ReadFileChunk(plan | 0x00FF0000u, 0, area.data()), -1) << "no such volume";
    // The in-process stubs act as user 42: a file of another user that
    // nobody else may read opens without the read right.
    AccessBlock closed;
    const FileId privateFile = MakeFile(root, "private", 0, 500, &closed);
    EXPECT_EQ(ReadFileChunk(privateFile, 0, area.data()), -2);
    // Damaging plan comes last because the reads above need it whole. The failure has its own
    // number, -3, apart from -1 for a missing volume and -2 for a missing read right.
    BreakFile(plan);
    EXPECT_EQ(ReadFileChunk(plan, 0, area.data()), -3);
}

TEST_F(FileWorkersTest, HexDumpRowsAndTheirTextColumn) {
    std::vector<uint8_t> data(20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>('A' + i);
    data[1] = 0x1B;  // ESC would act on the operator's terminal
    data[2] = 0x9B;  // so would a C1 control
    data[3] = 0x00;
    data[4] = 0xFF;
    data[5] = 0x7F;
    data[6] = 0xE9;  // a Latin-1 letter is shown as it is
    ASSERT_EQ(HexDump(data.data(), data.size(), 0, Op(0)), 0);
    // Twenty bytes make a full row of 16 and a row of 4. Each byte takes three characters, so the
    // 12 missing ones are padded with 12 * 3 = 36 spaces to keep the text column aligned. The
    // escape \xE9 ends where it should because the H after it is no hex digit.
    const std::string expected =
        "000000   41 1B 9B 00 FF 7F E9 48 49 4A 4B 4C 4D 4E 4F 50    *A.....\xE9HIJKLMNOP*\r\n"
        "000010   51 52 53 54 " +
        std::string(36, ' ') + "   *QRST*\r\n";
    EXPECT_EQ(Printed(Op(0)), expected);
    // The third argument sets where the offset column starts counting. Only that column is
    // compared here: six hex digits and three spaces, nine characters.
    ASSERT_EQ(HexDump(data.data(), 16, 0x40, Op(0)), 0);
    EXPECT_EQ(Printed(Op(0)).substr(0, 9), "000040   ");
}

TEST_F(FileWorkersTest, FileStatusLines) {
    // ShowFileStatus prints what lies in the console's work area, so the test can fill the area by
    // hand and needs no file with these values.
    FileWorkArea& area = ConsoleFileWork(Op(0));
    area.status = FileStatus{};
    area.status.flags = 0x8001;
    area.status.instance = 3;
    area.status.container = 0x04010000;
    area.status.iconType = 12;  // "mail2"
    area.status.size = 1500;
    // The owner is printed in hex, 3853 as f0d, while the size stays decimal.
    area.status.owner = 3853;
    // 0x46 is 0x02, shown as PublicRW, plus 0x44, which has no name and is printed as the TRASH
    // remainder.
    area.status.protection = 0x46;
    area.status.rwKeys[0] = 0x11;
    area.status.roKeys[1] = 0x22;
    ASSERT_EQ(ShowFileStatus(Op(0)), 0);
    // The date lines end in \n\r while the other lines end in \r\n, and the exact comparison
    // depends on that order. The dates were zeroed with the rest of the status, so each shows time
    // 0.
    const std::string epoch = TvCTimeText(0) + "\n\r";
    EXPECT_EQ(Printed(Op(0)),
              "FileStatus values:\r\n"
              "flags=00008001  instance=     3  container=04010000 iconType=    12 (mail2)\r\n"
              "Date created=         " + epoch +
              "Last modified=        " + epoch +
              "Last read=            " + epoch +
              "Object last modified= " + epoch +
              "File size=       1500     Owner Id=      f0d (Superuser)\r\n"
              "Protection(=46)= + PublicRW + <TRASH=44>\r\n"
              "Read/Write Keys:  [0]-->00000011 [1]-->00000000\r\n"
              "Read Only  Keys:  [0]-->00000000 [1]-->00000022\r\n");

    struct Case {
        uint16_t protection;
        uint32_t owner;
        int16_t iconType;
        std::string protectionLine, ownerTail, iconName;
    };
    // The rows cover the edges: all four named protection bits, none, and only an unnamed one
    // (0x100); an owner without a name, 500, shown as plain 1f4; an icon type with the top bit
    // set, negative as int16_t (-32731), that still finds a name; and 999, which has none.
    const Case cases[] = {
        {0x33, 9, 13, "Protection(=33)= + PublicRO + PublicRW + InheritsRO + InheritsRW",
         "(Operator)", "(applications)"},
        {0x00, 42, static_cast<int16_t>(0x8000 | 37), "Protection(=00)=", "(System)",
         "(envelope)"},
        {0x100, 500, 999, "Protection(=100)= + <TRASH=100>", "1f4", "(undefined)"},
    };
    for (const Case& c : cases) {
        area.status.protection = c.protection;
        area.status.owner = c.owner;
        area.status.iconType = c.iconType;
        ASSERT_EQ(ShowFileStatus(Op(0)), 0);
        const std::string out = Printed(Op(0));
        // The line end is part of the text searched for, so nothing may follow the expected tail,
        // such as a further protection name.
        EXPECT_NE(out.find(c.protectionLine + "\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find(c.ownerTail + "\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find(c.iconName + "\r\n"), std::string::npos) << out;
    }
}

TEST_F(FileWorkersTest, IconInfoAndOptionsOfAFile) {
    IconInfo icon;
    icon.row = -2;
    icon.column = 5;
    icon.flags = 0x41;
    icon.type = 37;
    icon.windowX = 10;
    icon.windowY = 20;
    icon.windowWidth = 300;
    icon.windowHeight = 200;
    icon.color = 4;
    icon.bits = 0xBEEF;
    // Icon information belongs to the file's entry in its container, hence the two ids here.
    // LoadIconInfo gets only the file's id and has to find the container itself, which is why an
    // unknown id fails below with kInfoNoContainer.
    ASSERT_EQ(DirSetIconInfo(work, plan, icon), 0);
    ASSERT_EQ(LoadIconInfo(plan, true, Op(0)), 0);
    EXPECT_EQ(Printed(Op(0)),
              "IconType values:\r\n"
              "On desktop grid: row=     -2 column=      5\r\n"
              "Icon info flags= 00000041\r\n"
              "Open window position: X=         10 Y=          20\r\n"
              "                      Width=    300 Height=    200\r\n"
              "Icon Type=   37   Color=    4   Icon-specific bits= 0000beef\r\n");
    EXPECT_EQ(LoadIconInfo(0x7fff, true, Op(0)), kInfoNoContainer);
    EXPECT_EQ(LoadIconInfo(top, true, Op(0)), kInfoNotRead) << "a top container has no entry";
    EXPECT_EQ(LoadFileStatus(0x7fff, true, Op(0)), kInfoNotRead);

    // The options are read whole (the dump of 64 rows does not fit the output
    // buffer of a console without an agent, so it is not printed here); what
    // is written back is the first half of what this console read.
    std::vector<uint8_t> options(700, 0x5A);
    ASSERT_EQ(WriteBytes(plan, kForkOptions, 0, options), 700);
    Op(0)->session.agent.outputSuppressed = 1;
    ASSERT_EQ(ShowOptions(plan, Op(0)), 0);
    ConsoleBeginOutput(&Op(0)->session);
    // The fork has 700 bytes, and resize fills the rest with zeros, so the comparison also
    // requires the area to be zero beyond what was read.
    options.resize(kOptionsAreaBytes);
    const uint8_t* area = ConsoleFileWork(Op(0)).options;
    EXPECT_EQ(std::vector<uint8_t>(area, area + kOptionsAreaBytes), options);
    ASSERT_EQ(SetTrashOptions(work, true, Op(0)), 0);
    EXPECT_EQ(Printed(Op(0)), "Setting TRASH options!\r\n");
    // Asking for 1024 bytes and expecting 512 checks the length of the write as well as its
    // content. The first 512 lie within the 700 bytes read, so no zeros appear.
    EXPECT_EQ(ReadBytes(work, kForkOptions, 0, 1024), std::vector<uint8_t>(512, 0x5A));
}

TEST_F(FileWorkersTest, EachConsoleKeepsWhatItLoaded) {
    // Both consoles load before either one shows, so a work area shared between them would print
    // the container's status twice.
    ASSERT_EQ(LoadFileStatus(plan, false, Op(0)), 0);
    ASSERT_EQ(LoadFileStatus(work, false, Op(1)), 0);
    ASSERT_EQ(ShowFileStatus(Op(0)), 0);
    ASSERT_EQ(ShowFileStatus(Op(1)), 0);
    EXPECT_NE(Printed(Op(0)).find("File size=       1500"), std::string::npos);
    EXPECT_NE(Printed(Op(1)).find("flags=00008001"), std::string::npos) << "the container's own";

    // One console's options reach the file; another's are still zeros.
    std::vector<uint8_t> options(1024, 0x33);
    ASSERT_EQ(WriteBytes(plan, kForkOptions, 0, options), 1024);
    Op(0)->session.agent.outputSuppressed = 1;
    ASSERT_EQ(ShowOptions(plan, Op(0)), 0);
    ConsoleBeginOutput(&Op(0)->session);
    // Console 1 has already used its area for a status above; clearing it gives the known zeros
    // that the next write must bring to the file.
    ConsoleFileWork(Op(1)) = FileWorkArea{};
    ASSERT_EQ(SetTrashOptions(work, true, Op(1)), 0);
    EXPECT_EQ(ReadBytes(work, kForkOptions, 0, 1024), std::vector<uint8_t>(512, 0));
    // Console 0 writes after console 1 did, and its 0x33 bytes must have survived the other
    // console's command.
    ASSERT_EQ(SetTrashOptions(work, true, Op(0)), 0);
    EXPECT_EQ(ReadBytes(work, kForkOptions, 0, 1024), std::vector<uint8_t>(512, 0x33));
}

TEST_F(FileWorkersTest, RemountingASlot) {
    // A stateBefore of 0 leaves the slot's disk state as it is, and a stateAfter of 0 skips the
    // state checks, for slots that are refused before any mount.
    struct Case {
        const char* slot;
        int32_t stateBefore;
        int32_t result;
        int32_t detail;
        int32_t stateAfter;
    };
    // Slot B1 is index 4. It must not be empty, or the look-up would end the request before
    // FixRemount compares the index with kLocalSlots.
    podTable[4].kind.store(kSlotDisk);  // a disk of the first slave server
    const Case cases[] = {
        {"A1", kDiskOnline, kConsoleDone, 0, kDiskOnline},
        {"A2", kDiskOffline, kConsoleDone, 0, kDiskOffline},
        {"A3", 0, kConsoleSlotEmpty, 0, 0},
        {"B1", 0, kConsoleStreamerNotPrimary, 0, 0},
    };
    for (const Case& c : cases) {
        SlotRequest slot;
        ASSERT_EQ(ConsoleParseSlotName(slot, c.slot, Op(0)), 0) << c.slot;
        // Four slots to a letter: A2 gives 0 * 4 + 2 - 1 = 1, and B1 gives 1 * 4 + 1 - 1 = 4.
        const int index = (slot.letter - 'A') * 4 + slot.digit - 1;
        if (c.stateBefore != 0) podTable[index].volume.diskState.store(c.stateBefore);
        FixRemount(&slot);
        EXPECT_EQ(slot.result, c.result) << c.slot;
        EXPECT_EQ(slot.detail, c.detail) << c.slot;
        if (c.stateAfter == 0) continue;
        EXPECT_EQ(podTable[index].volume.diskState.load(), c.stateAfter) << c.slot;
        // FixRemount puts the former state back in two places, the volume's diskState and the
        // entry's status record, and the two must agree.
        EXPECT_EQ(podTable[index].status.code, c.stateAfter) << c.slot;
    }
    podTable[4].kind.store(kSlotEmpty);
    EXPECT_EQ(ConsolePathToId("|System|Work|plan"), int32_t(plan)) << "served again";

    // A mount that fails leaves the state it gave.
    SlotRequest other;
    ASSERT_EQ(ConsoleParseSlotName(other, "A2", Op(0)), 0);
    // One flipped bit makes the mount fail. The result is still kConsoleDone, because the slot was
    // found and the mount was tried; the failure itself is in detail. FixRemount restores the
    // earlier state only after a mount that returned 0, so the damaged state stays.
    Other().header.checksum ^= 1;
    FixRemount(&other);
    EXPECT_EQ(other.result, kConsoleDone);
    EXPECT_EQ(other.detail, kStorePodOpenFailed);
    EXPECT_EQ(Other().diskState.load(), kDiskFsDamaged);
    // Flipping the same bit again restores the checksum.
    Other().header.checksum ^= 1;
}

TEST_F(FileWorkersTest, TheRepairCommandIsTheSuperusersOnly) {
    for (int32_t level : {kConsoleLevelLogin, kConsoleLevelOperator, kConsoleLevelSystem}) {
        Op(0)->level = level;
        // The return value is 1 for a finished dialogue as well, so the refusal shows in the
        // printed text. The level is checked before ServiceClosed is constructed, and the exact
        // match requires that no suspension notice or menu follows.
        EXPECT_EQ(FixCommand(Op(0)), 1);
        EXPECT_EQ(Printed(Op(0)), "The command is not available at this console level.\r\n");
        EXPECT_EQ(fileServiceOpen.load(), 1);
    }
}

}  // namespace
