// The tape drive on a host file: sets written and read back, positions, the
// tape-change routine on a full tape and at a tape's end, no tape, injected
// failures and the watch.
#include "diskserver/store/hosttape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diskserver/store/cache.h"
#include "diskserver/store/podfixture.h"
#include "diskserver/store/streamer.h"

namespace {

// Exercises the host-file tape through the Streamer calls on one local slot, with tape files in a
// temporary directory. The fixture installs the driver and loads tape "one"; the tests then
// compare statuses, the slot's header copy and the frame letters of the files. Tape-change
// routines and the watch are plain function pointers, so they share data with the tests through
// the globals nextTape, changes and watched, which a test sets before it relies on them.
constexpr int32_t kSlot = 1;

class HostTapeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(CacheInit(), 0);
        HostTapeInstall();
        ASSERT_EQ(HostTapeLoad(slot, Tape("one")), 0);
    }
    void TearDown() override {
        // The watch and the routine go first, so that unloading the tape does not call into test
        // code. The empty path then closes the file before the directory object is destroyed.
        HostTapeSetWatch(nullptr);
        slot->tapeChange.store(nullptr);
        HostTapeLoad(slot, "");
        StreamerSetOps(nullptr);
        PodSlotClear(*slot);
        CacheShutdown();
    }

    std::string Tape(const char* name) const { return dir.path() + "/" + name + ".tape"; }

    static TapeVolumeHeader Header(uint16_t sequence, const char16_t* name = u"Set") {
        TapeVolumeHeader h;
        h.formatWord = kTapeFormatWord;
        h.type = kTapeBackup;
        h.time = 1000;
        h.sequence = sequence;
        MStrCpy(h.name, name);
        return h;
    }
    int32_t WriteHeader(const TapeVolumeHeader& h) {
        // The driver takes the encoded bytes and decodes them for the slot's copy, so checks on
        // the copy cover the encoding both ways.
        uint8_t raw[kTapeVolumeHeaderBytes];
        TapeVolumeHeaderEncode(h, raw);
        return StreamerWriteHeader(slot, raw);
    }
    // A record whose bytes are all `n`, or the stream's last buffer.
    int32_t Write(uint8_t n, bool last = false) {
        FsBuffer* b = GetEmptyFsBuffer();
        std::memset(FsBufData(b), n, kBlockBytes);
        // With both flags set the driver writes a mark and ignores the data, so `n` does not
        // matter then.
        if (last) b->flags.fetch_or(kBufDeviceOnly | kBufDirty);
        const int32_t rc = StreamerWrite(slot, b);
        // The driver has copied the data into its frame by now, so the buffer can go back whatever
        // the status.
        PutEmptyFsBuffer(b);
        return rc;
    }
    // The first byte of each record read until a status: the bytes and the
    // status.
    std::vector<int> ReadAll(int32_t* status) {
        std::vector<int> got;
        for (;;) {
            FsBuffer* b = nullptr;
            *status = StreamerRead(slot, &b);
            if (*status != 0 || b == nullptr) return got;
            got.push_back(FsBufData(b)[0]);
            // Each buffer from a successful read belongs to the reader and is returned before the
            // next one is asked for.
            PutEmptyFsBuffer(b);
        }
    }

    TempDir dir;
    PodEntry* slot = &podTable[kSlot];
};

TEST_F(HostTapeTest, SetsAreWrittenPositionedAndReadBack) {
    EXPECT_EQ(slot->kind.load(), kSlotStreamer);
    EXPECT_EQ(slot->tape.type, kTapeBlank) << "a new file is a blank tape";
    ASSERT_EQ(StreamerOpen(slot, 1), 0);
    ASSERT_EQ(StreamerRewind(slot), 0);
    ASSERT_EQ(WriteHeader(Header(1, u"First")), 0);
    EXPECT_EQ(0, MStrCmp(slot->tape.name, u"First")) << "the copy follows a written header";
    for (uint8_t n = 1; n <= 3; ++n)
        ASSERT_EQ(Write(n), 0);
    ASSERT_EQ(Write(0, true), 0);
    // A second set behind the data.
    ASSERT_EQ(StreamerSeekEndOfData(slot), 0);
    ASSERT_EQ(WriteHeader(Header(1, u"Second")), 0);
    ASSERT_EQ(Write(9), 0);
    ASSERT_EQ(Write(0, true), 0);
    ASSERT_EQ(StreamerClose(slot), 0);
    // Frame numbers for the steps below: first set 0 to 4 with its mark at 4, second set 5 to 7
    // with its mark at 7, end of the data at 8.
    EXPECT_EQ(HostTapeFrames(Tape("one")), "HRRRMHRM");

    // A fresh load of the same file, as another drive would see it.
    ASSERT_EQ(HostTapeLoad(slot, Tape("one")), 0);
    EXPECT_EQ(0, MStrCmp(slot->tape.name, u"First"));
    ASSERT_EQ(StreamerPosition(slot, 1, 0), 0);
    int32_t status = 0;
    EXPECT_EQ(ReadAll(&status), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(status, kStEndOfData) << "the set ends at its mark";
    // The reads stopped before the mark at 4. This moves to 5, reads the header there and leaves
    // the tape at 6, at the record 9.
    ASSERT_EQ(StreamerPosition(slot, 2, 0), 0);
    EXPECT_EQ(0, MStrCmp(slot->tape.name, u"Second"));
    EXPECT_EQ(ReadAll(&status), (std::vector<int>{9}));
    // Passes the mark at 7 and stands at 8, so the next position call finds nothing recorded.
    ASSERT_EQ(StreamerSkipFile(slot), 0);
    ASSERT_EQ(StreamerPosition(slot, 0, 0), 0);
    EXPECT_EQ(slot->tape.type, kTapeBlank) << "end of tape";
    ASSERT_EQ(StreamerPosition(slot, 1, 0), 0);
    ASSERT_EQ(StreamerPosition(slot, 2, 0), 0);
    // The first move by 2 went from frame 1 to the second header; this one passes the mark at 7
    // and reaches the end, which is a good status with a blank copy.
    ASSERT_EQ(StreamerPosition(slot, 2, 0), 0);
    EXPECT_EQ(slot->tape.type, kTapeBlank);

    // Writing from the start cuts the tape there; an erase blanks it.
    ASSERT_EQ(StreamerRewind(slot), 0);
    // The rewind alone changes nothing in the file; this write cuts all eight frames and leaves
    // one.
    ASSERT_EQ(WriteHeader(Header(1, u"Third")), 0);
    EXPECT_EQ(HostTapeFrames(Tape("one")), "H");
    ASSERT_EQ(StreamerErase(slot), 0);
    EXPECT_EQ(HostTapeFrames(Tape("one")), "");
    EXPECT_EQ(slot->tape.type, kTapeBlank);
}

// The routine of the tests' tape changes: the next tape into the drive, its
// header with the next sequence number, as the administration layer's
// routines do.
std::string nextTape;
int changes = 0;
int32_t ChangeForWriting(PodEntry* slot) {
    ++changes;
    const uint16_t sequence = static_cast<uint16_t>(slot->tape.sequence + 1);
    // Taken before the load, which overwrites the slot's copy with the new tape's header.
    TapeVolumeHeader h = slot->tape;
    h.sequence = sequence;
    // Calling the driver from here works only because Write lets go of the drive's lock before it
    // runs the routine. The load also clears the record limit.
    if (HostTapeLoad(slot, nextTape) != 0 || StreamerRewind(slot) != 0) return kStNoTape;
    uint8_t raw[kTapeVolumeHeaderBytes];
    TapeVolumeHeaderEncode(h, raw);
    if (int32_t rc = StreamerWriteHeader(slot, raw); rc != 0) return rc;
    return StreamerResumeWrite(slot);
}
int32_t ChangeForReading(PodEntry* slot) {
    ++changes;
    if (HostTapeLoad(slot, nextTape) != 0 || StreamerRewind(slot) != 0) return kStNoTape;
    // Leaves the tape behind its header; otherwise the interrupted read would meet a header frame
    // and give kStHardError.
    return StreamerReadHeader(slot);
}

TEST_F(HostTapeTest, AFullTapeOrATapesEndCallsTheTapeChangeRoutine) {
    ASSERT_EQ(WriteHeader(Header(1)), 0);
    // The header does not count: writes 1 and 2 find 0 and 1 records before them, write 3 finds 2
    // and is refused without touching the file.
    HostTapeSetFullAfter(slot, 2);
    ASSERT_EQ(Write(1), 0);
    ASSERT_EQ(Write(2), 0);
    EXPECT_EQ(Write(3), kStHardError) << "full, and no routine";

    changes = 0;
    nextTape = Tape("two");
    slot->tapeChange.store(ChangeForWriting);
    // One call covers the whole change: the routine loads tape two and writes a header with
    // sequence 2, then the same record 3 is written behind it. Record 4 needs no change, as the
    // new tape has no limit.
    ASSERT_EQ(Write(3), 0);
    ASSERT_EQ(Write(4), 0);
    ASSERT_EQ(Write(0, true), 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(HostTapeFrames(Tape("one")), "HRR");
    EXPECT_EQ(HostTapeFrames(Tape("two")), "HRRM");
    EXPECT_EQ(slot->tape.sequence, 2);

    // Read back: the first tape's records end without a mark.
    slot->tapeChange.store(nullptr);
    ASSERT_EQ(HostTapeLoad(slot, Tape("one")), 0);
    ASSERT_EQ(StreamerPosition(slot, 1, 0), 0);
    int32_t status = 0;
    EXPECT_EQ(ReadAll(&status), (std::vector<int>{1, 2}));
    EXPECT_EQ(status, kStEndOfData) << "no routine";
    ASSERT_EQ(StreamerPosition(slot, 1, 0), 0);
    slot->tapeChange.store(ChangeForReading);
    // Records 1 and 2 come from tape one. Its end has no mark, so the routine loads tape two, and
    // reading goes on with 3 and 4 up to the mark there.
    EXPECT_EQ(ReadAll(&status), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(status, kStEndOfData);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(slot->tape.sequence, 2);
}

std::vector<int32_t> watched;
void Watch(PodEntry* slot) {
    // Keeps only the type, which is enough to tell no header, blank and backup apart.
    watched.push_back(slot->tape.type);
}

TEST_F(HostTapeTest, AnEmptyDriveAnInjectedFailureAndTheWatch) {
    watched.clear();
    // Installed after the fixture's load, which therefore leaves no entry in `watched`.
    HostTapeSetWatch(Watch);
    ASSERT_EQ(HostTapeLoad(slot, ""), 0);
    EXPECT_EQ(slot->tape.type, 0) << "no tape";
    EXPECT_EQ(StreamerOpen(slot, 0), kStNoTape);
    EXPECT_EQ(StreamerRewind(slot), kStNoTape);
    // Refused before the copy is touched, so the watch hears nothing of it.
    EXPECT_EQ(StreamerReadHeader(slot), kStNoTape);
    EXPECT_EQ(StreamerGetStatus(slot), 0) << "a continue still reaches the drive";

    ASSERT_EQ(HostTapeLoad(slot, Tape("one")), 0);
    HostTapeFailNext(slot, kStControllerError);
    EXPECT_EQ(StreamerGetStatus(slot), 0) << "not taken by the status call";
    EXPECT_EQ(StreamerRewind(slot), kStControllerError);
    EXPECT_EQ(StreamerRewind(slot), 0) << "only the next call";
    ASSERT_EQ(WriteHeader(Header(1)), 0);
    ASSERT_EQ(StreamerRewind(slot), 0);
    // Written at frame 0, so it cuts the header away and leaves a record as the first frame.
    ASSERT_EQ(Write(1), 0);
    ASSERT_EQ(StreamerRewind(slot), 0);
    EXPECT_EQ(StreamerReadHeader(slot), kStHardError) << "a record where the header belongs";
    EXPECT_EQ(slot->tape.type, 0);
    // In order: the drive emptied, the blank tape loaded, the header written, the failed header
    // read. Rewinds and record writes do not change the copy.
    EXPECT_EQ(watched, (std::vector<int32_t>{0, kTapeBlank, kTapeBackup, 0}));
}

}  // namespace
