// The FS console's slot, disk and status commands on a node of real
// processes (System in slot A1, Work in A2) and on a slave server (a real
// vdslave on 127.0.0.2), typed in caclient fs sessions at level 4.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fsconsolework.h"

namespace {

using FsConsoleSlots = FsConsoleWork;

// DISKINFO's and the reporter's large numbers: digits with commas.
std::string Commas(uint64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

TEST_F(FsConsoleSlots, OnlineOfflineStopAndTheMountedWarning) {
    FsRun r = Su({"ONLINE Z9"});
    EXPECT_EQ(r.out, kRange);
    r = Su({"OFFLINE A1"});
    EXPECT_TRUE(
        Reported(r.out, "A1", "must first place disks other than the \"System\" disk offline.\r\n"))
        << r.out;
    EXPECT_EQ(Su({"PODSCHECK"}).out, "WARNING: Disk pods have not been shutdown.\r\n");
    EXPECT_EQ(Su({"STOPSERVER C"}).out, "Server C is not operational.\r\n");
    EXPECT_EQ(Su({"STOPSERVER Z"}).out, "Server name should be in the range from A to H.\r\n");
    EXPECT_EQ(Su({"STOPSERVER"}).out, "");

    // ALL: the System disk goes offline last; empty and blank slots are not
    // reported.
    r = Su({"OFFLINE ALL"});
    EXPECT_EQ(Count(r.out, ": done.\r\n"), 2u) << r.out;
    EXPECT_FALSE(Has(r.out, "drive empty.") || Has(r.out, "drive blank.")) << r.out;
    ASSERT_NE(ReportAt(r.out, "A2", "done."), std::string::npos) << r.out;
    EXPECT_LT(ReportAt(r.out, "A2", "done."), ReportAt(r.out, "A1", "done.")) << r.out;
    EXPECT_TRUE(Reported(Su({"OFFLINE A1"}).out, "A1", "already offline.\r\n"));
    // Every name is reported, a bad one gets the range message.
    r = Su({"OFFLINE A2 Q7 A3"});
    EXPECT_TRUE(Reported(r.out, "A2", "already offline.\r\n")) << r.out;
    EXPECT_TRUE(Has(r.out, kRange)) << r.out;
    EXPECT_TRUE(Reported(r.out, "A3", "drive blank.\r\n")) << r.out;

    // ALL among other parameters: they are not looked at.
    r = Su({"ONLINE Q7 ALL X"});
    EXPECT_FALSE(Has(r.out, kRange)) << r.out;
    EXPECT_EQ(Count(r.out, ": done.\r\n"), 2u) << r.out;
    EXPECT_FALSE(Has(r.out, "drive empty.") || Has(r.out, "drive blank.")) << r.out;
    ASSERT_NE(ReportAt(r.out, "A1", "done."), std::string::npos) << r.out;
    EXPECT_LT(ReportAt(r.out, "A1", "done."), ReportAt(r.out, "A2", "done.")) << r.out;
    EXPECT_TRUE(Exists("Work"));
}

TEST_F(FsConsoleSlots, EraseDiskInformationRenameHeadersAndBlocks) {
    // Without switches: the three unchanged lines; "n" changes nothing.
    FsRun r = Su({"ERASE A2", "n"});
    EXPECT_EQ(r.out,
              "ERASING drive A2.\r\n"
              "Drive number: unchanged or set to default if new drive.\r\n"
              "Drive name: unchanged or set to default if new drive.\r\n"
              "File descriptors share: unchanged or set to default if new drive.\r\n"
              "Are you sure?\r\n (Y/N)? ");
    r = Su({"DISKINFO A2"});
    EXPECT_EQ(r.out.rfind("Disk A2 Information:\r\nVolume name:   Work\r\nVolume number:    2\r\n"
                          "Maximum usable blocks: ",
                          0),
              0u)
        << r.out;
    // The bytes of the usable blocks, with commas.
    const std::string usable = r.out.substr(r.out.find("blocks: ") + 8);
    const uint64_t blocks = std::stoull(usable);
    EXPECT_EQ(
        usable.rfind(std::to_string(blocks) + " (" + Commas(blocks * 1024) + " bytes)\r\n", 0), 0u)
        << r.out;
    EXPECT_TRUE(Has(r.out, "Percent free:          ")) << r.out;
    EXPECT_TRUE(Has(r.out, "Recommended disk space for file descriptors:        ")) << r.out;
    EXPECT_EQ(Count(r.out, "\r\n"), 10u) << r.out;
    EXPECT_TRUE(Reported(Su({"ERASE A2 /#:5", "y"}).out, "A2", "disk drive is not offline."));

    // Offline, then erased with a number, a name and a share; the erase goes
    // on after the report, and its notices reach the session: the last one
    // names the new volume.
    EXPECT_TRUE(Reported(Su({"OFFLINE A2"}).out, "A2", "done.\r\n"));
    auto session = SuSession();
    session->Line("ERASE A2 /#:5 /n:Work2 /s:20");
    session->Line("y");
    ASSERT_TRUE(session->WaitEvent("end")) << session->Err();
    ASSERT_TRUE(
        WaitUntil([&] { return Has(session->Out(), "Slot A2: Label as \"Work2\", #5."); }, 60000))
        << session->Out();
    const std::string out = session->Out();
    EXPECT_TRUE(Has(out,
                    "ERASING drive A2.\r\nDrive number: 5.\r\nDrive name: Work2.\r\n"
                    "File descriptors share: 20% of total allocated space.\r\nAre you sure?"))
        << out;
    EXPECT_TRUE(Has(out, "Disk space to be allocated to file descriptors:   20%\r\n")) << out;
    EXPECT_TRUE(Reported(out, "A2", "remote operation is in progress.\r\n")) << out;
    EXPECT_EQ(session->Finish(), 0);
    r = Su({"DISKINFO A2"});
    EXPECT_TRUE(Has(r.out, "Volume name:   Work2\r\nVolume number:    5\r\n")) << r.out;
    // Numbers too large for 32 bits: a volume number out of range, a share
    // cut to the largest.
    r = Su({"ERASE A2 /#:99999999999", "y"});
    EXPECT_TRUE(Reported(r.out, "A2", "volume number should be in the range between 1 and 31.\r\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "Drive number: 2147483647.\r\n")) << r.out;

    // The System disk keeps its name.
    EXPECT_EQ(Count(Su({"OFFLINE ALL"}).out, "done."), 1u);  // A2 is offline already
    r = Su({"VOLNAME A1 X", "VOLNAME A1", "VOLNAME Q1 X"});
    EXPECT_EQ(r.out.substr(r.out.find(": ") + 2),
              "the \"System\" disk module may not be renamed.\r\n"
              "New volume name is not specified.\r\n" +
                  std::string(kRange))
        << r.out;
    EXPECT_TRUE(Reported(Su({"VOLNAME A2 Work"}).out, "A2", "done.\r\n"));
    EXPECT_EQ(Count(Su({"ONLINE ALL"}).out, "done."), 2u);

    // Volume headers: each slot named, a bad name between them.
    r = Su({"VOLHEADER A1 Q1 A2"});
    EXPECT_TRUE(Has(r.out,
                    "A1: volume header information:\r\nVolume #:           1    Volume "
                    "name: \"System\"\r\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, kRange)) << r.out;
    EXPECT_TRUE(Has(r.out,
                    "A2: volume header information:\r\nVolume #:           5    Volume "
                    "name: \"Work\"\r\n"))
        << r.out;

    // Blocks: block 3 of the System volume holds the security record and is
    // never shown.
    r = Su({"DUMPBLOCKS A1 2", "y", "y", "n"});
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 68u) << r.out;
    EXPECT_EQ(lines[0], "A1: data block # 2.\r");
    EXPECT_EQ(lines[65], "Do you wish to read next block?\r");
    EXPECT_EQ(lines[66].substr(lines[66].find("A1:")), "A1: data block # 3.\r");
    EXPECT_EQ(lines[67], "Block 3 holds the security record and is not shown.\r");
    EXPECT_EQ(lines[68], "Do you wish to read next block?\r");
    EXPECT_EQ(lines[69].substr(lines[69].find("A1:")), "A1: data block # 4.\r");
    EXPECT_EQ(lines[134], "Do you wish to read next block?\r");
    EXPECT_EQ(lines.size(), 136u) << r.out;  // the last: the question's prompt
    // Work's block 3 is an ordinary block: its heading, 64 lines, the question.
    r = Su({"DUMPBLOCKS A2 3", "n"});
    EXPECT_EQ(r.out.rfind("A2: data block # 3.\r\n", 0), 0u) << r.out;
    EXPECT_EQ(Count(r.out, "\r\n"), 66u) << r.out;
    for (const char* bad : {"-1", "x", "99999999999"})
        EXPECT_EQ(Su({std::string("DUMPBLOCKS A1 ") + bad}).out, "Invalid block number.\r\n")
            << bad;
    r = Su({"DUMPBLOCKS A1 4000000000"});
    EXPECT_EQ(r.out, "Invalid block number.\r\n");
    r = Su({"DUMPBLOCKS A1 2000000000"});
    EXPECT_TRUE(Reported(r.out, "A1", "failed to obtain a buffer. Error code: -106.")) << r.out;
}

TEST_F(FsConsoleSlots, StatusScreensStateAddressesAndStatistics) {
    FsRun r = Su({"STATUS"});
    EXPECT_TRUE(
        Has(r.out, "FS      VOL 1              VOL 2              VOL 3              VOL 4"))
        << r.out;
    EXPECT_TRUE(
        Has(r.out, "\r\nA: ONL System         ONL Work           Blank              Blank "))
        << r.out;
    EXPECT_FALSE(Has(r.out, "\r\nB: ")) << r.out;
    r = Su({"STATUS A c I"});
    EXPECT_TRUE(Has(r.out, "\r\nA: ONL System")) << r.out;
    EXPECT_TRUE(Has(r.out, "Server C is not operational.\r\nUnknown server I.\r\n")) << r.out;

    r = Su({"SLOTS"});
    EXPECT_TRUE(Has(r.out, "Slot A1:  Disk module \"System, #1\" is online\r\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Slot A2:  Disk module \"Work, #2\" is online\r\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Slot A3:  blank\r\n")) << r.out;
    EXPECT_EQ(Count(r.out, "Slot "), 4u) << r.out;
    EXPECT_EQ(Su({"SLOTS C"}).out, "Server C is not operational.\r\n");

    r = Su({"SYSSTATE", "OFFLINE A2", "SYSSTATE A2", "SYSSTATE a2", "ONLINE A2", "SYSSTATE A7"});
    std::vector<std::string> states;
    for (const std::string& e : r.events)
        if (e.rfind("state ", 0) == 0) states.push_back(e);
    EXPECT_EQ(states, (std::vector<std::string>{"state 0", "state 3", "state 3", "state 1"}))
        << r.err;

    r = Su({"PORTS"});
    EXPECT_EQ(r.out.rfind("The port addresses of A are:\n     S411 comm address - ", 0), 0u)
        << r.out;
    EXPECT_TRUE(Has(r.out, "     VDP address - ")) << r.out;
    r = Su({"STATS"});
    EXPECT_EQ(r.out.rfind("Disk Server version ", 0), 0u) << r.out;
    EXPECT_TRUE(Has(r.out, "FileService processes= ")) << r.out;
}

// A slave server beside the node: its slots through the same commands, the
// operations carried out by its SA requests.
TEST_F(FsConsoleSlots, ASlaveServersSlotsThroughItsRequests) {
    const std::string dir = node.Folder() + "/slave";
    std::filesystem::create_directories(dir + "/rt");
    NodeProcess slave({BinPath("vdslave"), "--data", dir + "/data", "--name", "S1", "--master",
                       "127.0.0.1", "--disk", "Data:7", "--interval", "1000"},
                      dir + "/slave.log",
                      {"ZORLO_RUNTIME_DIR=" + dir + "/rt", "ZORLO_DIR=" + dir + "/rt",
                       "ZORLO_HOST_ADDR=127.0.0.2"});
    FsRun r;
    ASSERT_TRUE(WaitUntil(
        [&] {
            r = Su({"SLOTS B"});
            return Has(r.out, "Slot B1:  Disk module \"Data, #7\" is online");
        },
        60000))
        << r.out << slave.Output();
    EXPECT_TRUE(Reported(Su({"DUMPBLOCKS B1"}).out, "B1", "slot must be on local file server."));
    r = Su({"STATUS"});
    EXPECT_TRUE(Has(r.out, "\r\nB: ONL Data ")) << r.out;

    r = Su({"OFFLINE B1"});
    EXPECT_TRUE(Reported(r.out, "B1", "done.\r\n")) << r.out;
    EXPECT_TRUE(slave.WaitFor("vdslave: SA request", 10000)) << slave.Output();
    r = Su({"ONLINE B1"});
    EXPECT_TRUE(Reported(r.out, "B1", "done.\r\n")) << r.out;
    ASSERT_TRUE(WaitUntil([&] { return Has(Su({"SLOTS B"}).out, "is online"); }, 30000));

    EXPECT_TRUE(Reported(Su({"OFFLINE B1"}).out, "B1", "done.\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return Has(Su({"SLOTS B"}).out, "is offline"); }, 30000));
    auto session = SuSession();
    session->Line("ERASE B1 /#:9 /n:Fresh");
    session->Line("y");
    ASSERT_TRUE(session->WaitEvent("end")) << session->Err();
    EXPECT_TRUE(Reported(session->Out(), "B1", "remote operation is in progress.\r\n"))
        << session->Out();
    ASSERT_TRUE(
        WaitUntil([&] { return Has(session->Out(), "Slot B1: Label as \"Fresh\", #9."); }, 60000))
        << session->Out();
    EXPECT_EQ(session->Finish(), 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            r = Su({"SLOTS B"});
            return Has(r.out, "Slot B1:  Disk module \"Fresh, #9\" is offline");
        },
        30000))
        << r.out;
    r = Su({"VOLNAME B1 Named"});
    EXPECT_TRUE(Reported(r.out, "B1", "done.\r\n")) << r.out;
    ASSERT_TRUE(WaitUntil([&] { return Has(Su({"SLOTS B"}).out, "\"Named, #9\""); }, 30000));

    r = Su({"PORTS"});
    EXPECT_TRUE(Has(r.out, "The port addresses of B are:\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "127.0.0.2")) << r.out;
    EXPECT_EQ(Su({"STATS"}).out.rfind("Disk Server version ", 0), 0u);

    // Every module of every server: the others first, this server last.
    r = Su({"STOPSERVER ALL"});
    ASSERT_NE(ReportAt(r.out, "B1", "done."), std::string::npos) << r.out;
    ASSERT_NE(ReportAt(r.out, "A1", "done."), std::string::npos) << r.out;
    EXPECT_LT(ReportAt(r.out, "B1", "done."), ReportAt(r.out, "A1", "done.")) << r.out;
    EXPECT_LT(ReportAt(r.out, "A1", "done."), ReportAt(r.out, "A2", "done.")) << r.out;
    EXPECT_FALSE(Has(r.out, "drive empty.") || Has(r.out, "drive blank.")) << r.out;
    slave.Signal(SIGTERM);
}

}  // namespace
