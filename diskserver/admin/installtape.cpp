/*
 * Carries the System disk's software out to images and back in. Writing starts in MakeInstallTape,
 * which turns the request's flags into a backup mode and tape type, resolves "|System" and sends
 * the stream to a host file or a local streamer. When a tape fills up, the backup calls
 * SAInstallNextTape through the slot's tapeChange pointer; it knows the run only by the slot and
 * two file-wide atomics, which must be set before the backup starts. Installing goes the other
 * way, restoring a host file onto the offline disk. Results travel in the request as a code and a
 * detail.
 */
#include "diskserver/admin/installtape.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diskserver/admin/backuppath.h"
#include "diskserver/admin/console.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/service/backup.h"
#include "diskserver/service/backupfile.h"
#include "diskserver/service/restore.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferfile.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/streamer.h"
#include "platform/kernel/hostfs.h"
#include "platform/net/ca/cmcmd.h"
#include "platform/net/sysarea/sysarea.h"
#include "diskserver/store/volumerecord.h"
#include "platform/vove/wire/fsrecords.h"

namespace {

constexpr MChar kSystemName[] = u"System";
constexpr uint8_t kStreamVersion1 = 1;

// The local slot whose disk is named "System", or -1.
int32_t SystemSlot() {
    // Only this server's own slots are searched, and the lowest one wins should two disks carry
    // the name.
    for (int32_t slot = 0; slot < kLocalSlots; ++slot) {
        const PodEntry& e = podTable[slot];
        if (e.kind.load() == kSlotDisk && PodNameIs(e, kSystemName)) return slot;
    }
    return -1;
}

// Sets success as well as failure: kConsoleDone with detail 0 also goes through here. Being void,
// it lets the void callers write `return Fail(...)` to set the result and leave in one step.
void Fail(SlotRequest& request, int32_t result, int32_t detail) {
    request.result = result;
    request.detail = detail;
}

constexpr char kSystemPath[] = "|System";
constexpr char kContinuePrompt[] = "Please insert next tape and type \"c[ontinue]\":";
// The trace of an image whose backup marks could not be stored.
constexpr char kCommitFailed[] = "\nMakeInstallTape: marks not stored";

// The image being written and whether its tapes are erased: set at the start
// of each writing run, read by its tape changes.
std::atomic<uint16_t> imageType{kTapeInstallation};
std::atomic<bool> imageErases{true};

const char* KindName(uint16_t type) {
    return type == kTapeUpdate ? "Update" : "Installation";
}

// The slot holds its console as an untyped pointer. It is null outside a run, as ImageToStreamer
// sets it after locking the slot and clears it before freeing it.
FsConsoleContext* ConsoleOf(const PodEntry* slot) {
    return static_cast<FsConsoleContext*>(slot->console);
}

// Asks until the answer begins with "c" (either case). False when the
// console cannot be asked (none, or its session is gone): a routine that
// asked for ever would keep the streamer's lock.
bool AskToContinue(PodEntry* slot) {
    FsConsoleContext* console = ConsoleOf(slot);
    while (console != nullptr) {
        CMCmd answer;
        const char* word = nullptr;
        if (ConsoleAskWord(&console->session, kContinuePrompt, &answer, &word) != 0) return false;
        // "c", "C" and "continue" all pass; any other word, or an answer without one, brings the
        // question again.
        if (word != nullptr && std::tolower(static_cast<unsigned char>(word[0])) == 'c')
            return true;
    }
    // Reached only when the slot had no console to begin with, as the loop never changes the
    // pointer.
    return false;
}

// The header of the tape in the drive after a continue: 0 (a blank tape
// reads as one), or the rewind's or read's error.
int32_t ReadNextHeader(PodEntry* slot) {
    // The header lies at the start of the tape, so a failed rewind is returned without trying to
    // read.
    int32_t rc = StreamerRewind(slot);
    if (rc == 0) rc = StreamerReadHeader(slot);
    return rc;
}

// The image to a host file: the stream only, written whole or not at all.
void ImageToFile(TransferRequest& t, FileId system, uint16_t mode, const MChar* paths) {
    SlotRequest& dst = t.destination;
    std::string path;
    if (BackupConsoleHostPath(t.console, dst.name, &path) != 0)
        return Fail(dst, kConsoleFileWriteFailed, -EACCES);
    // With the keep flag, a file that has attributes exists and is refused here, before the
    // partial file is created.
    if ((t.flags & kImageKeep) != 0 && TvGetFileAttributes(path.c_str()) != kTvFileAttrInvalid)
        return Fail(dst, kConsoleFileWriteFailed, -EEXIST);
    // The stream goes to a second name, so an image already at `path` stays whole until the new
    // one is complete.
    const std::string partial = BackupPartialPath(path);
    XferFile* file = nullptr;
    int32_t host = 0;
    if (BackupFileStart(partial, nullptr, &file, &host) != 0)
        return Fail(dst, kConsoleFileWriteFailed, host);
    BackupCommit commit;
    int32_t rc = StBackup(mode, system, paths, kXferHostFile, file, 0, kXferFlagFormat32, &commit);
    rc = BackupFileEnd(file, partial, rc, &host);
    // A positive rc counts files that were missed, and such an image is still put in place. A
    // failed placing becomes a device failure, so the lines below treat the whole run as failed.
    if (rc >= 0 && BackupFilePlace(partial, path) != 0) rc = kXferDeviceFailed;
    // Must come after the placing: the backup marks are settled by the final rc, and files must
    // not count as backed up when their image never reached its name.
    StBackupCommitDone(rc, commit, kCommitFailed);
    if (rc < 0) return Fail(dst, kConsoleFileWriteFailed, rc);
    if (rc > 0) return Fail(dst, kConsoleFilesNotDone, rc);
    Fail(dst, kConsoleDone, 0);
}

// The image to a streamer of this server, behind a header of its kind.
void ImageToStreamer(TransferRequest& t, FileId system, uint16_t mode, const MChar* paths,
                     uint16_t type) {
    SlotRequest& dst = t.destination;
    PodEntry* tape = SlotLookup(dst, kWantStreamer);
    // Nothing is set here, so the request keeps whatever SlotLookup left in it.
    if (tape == nullptr) return;
    if (tape->index >= kLocalSlots) return Fail(dst, kConsoleNoSystemDisk, 0);
    // From here on the slot is locked, so failures are gathered in `result` instead of returning.
    // Every path then reaches the close and unlock at the end.
    if (PodLockSlot(*tape) != 0) return Fail(dst, kConsoleTapeBusy, 0);
    tape->console = t.console;
    int32_t result = kConsoleDone;
    // The steps run as a chain that stops at the first failure, with rc keeping that step's error.
    // With the keep flag the erase is not evaluated at all and the chain goes straight to the
    // rewind.
    int32_t rc = StreamerOpen(tape, 1);
    const bool opened = rc >= 0;
    if (rc < 0) {
        result = kConsoleStreamerOpenFailed;
    } else if (imageErases.load() && (rc = StreamerErase(tape)) < 0) {
        result = kConsoleTapeEraseFailed;
    } else if ((rc = StreamerRewind(tape)) < 0) {
        result = kConsoleRewindFailed;
    }
    if (result == kConsoleDone) {
        {
            std::lock_guard<FastSem> hold(podTableSem);
            // The slot's record of the tape is blank until the new header is written. The
            // semaphore covers just this change and is released before the drive is used again.
            tape->tape.type = kTapeBlank;
        }
        TapeVolumeHeader h;
        h.formatWord = kTapeFormatWord;
        h.type = type;
        CoreGetSysTod(&h.time);
        // The first tape of the set is number 1; SAInstallNextTape counts on from there and keeps
        // the time, type and name set here.
        h.sequence = 1;
        const std::u16string name = MStrFromUtf8(KindName(type));
        MStrCpy(h.name, name.c_str());
        uint8_t raw[kTapeVolumeHeaderBytes];
        TapeVolumeHeaderEncode(h, raw);
        if ((rc = StreamerWriteHeader(tape, raw)) < 0) result = kConsoleHeaderWriteFailed;
    }
    if (result == kConsoleDone) {
        BackupCommit commit;
        // The routine is installed for the length of the backup only, so that later users of this
        // slot do not inherit it.
        tape->tapeChange.store(SAInstallNextTape);
        rc = StBackup(mode, system, paths, kXferStreamer, tape, 0, kXferFlagFormat32, &commit);
        tape->tapeChange.store(nullptr);
        StBackupCommitDone(rc, commit, kCommitFailed);
        if (rc < 0) result = kConsoleTapeWriteFailed;
        if (rc > 0) result = kConsoleFilesLost;
    }
    // A streamer that failed to open is not closed. The console is cleared while the slot is still
    // locked, so the next holder cannot find this run's pointer.
    if (opened) StreamerClose(tape);
    tape->console = nullptr;
    PodFreeSlot(*tape);
    // On failure rc is the error of the step that failed, or the number of files lost; on success
    // the detail is 0 whatever rc holds.
    Fail(dst, result, result == kConsoleDone ? 0 : rc);
}

}  // namespace

int32_t InstallFileHostPath(const char* name, std::string* path, FsConsoleContext* console) {
    const char* configured = std::getenv(kInstallFileSetting);
    // The comparison is exact. Another spelling of the configured path is treated as an ordinary
    // name and has to pass the backup folder's rules.
    if (configured != nullptr && std::strcmp(configured, name) == 0) {
        *path = name;
        return 0;
    }
    return console != nullptr ? BackupConsoleHostPath(console, name, path)
                              : BackupHostPath(name, path);
}

void InstallFromFile(SlotRequest& request, const char* name) {
    const int32_t slot = SystemSlot();
    if (slot < 0) return Fail(request, kConsoleNoSystemDisk, 0);
    request.letter = 'A';
    // Slots count from 0 and their digits from 1, so slot 0 is reported as A1 and slot 3 as A4.
    request.digit = slot + 1;
    PodEntry& disk = podTable[slot];
    // The restore writes into the disk's root container, so the disk must be out of use before the
    // image is even opened.
    if (disk.volume.diskState.load() != kDiskOffline) return Fail(request, kConsoleNotOffline, 0);
    std::string path;
    if (InstallFileHostPath(name, &path, request.console) != 0)
        return Fail(request, kConsoleFileOpenFailed, -EACCES);
    XferFile* file = nullptr;
    int32_t host = 0;
    if (XferFileOpen(path.c_str(), &file, &host) != 0)
        return Fail(request, kConsoleFileOpenFailed, host);
    const int32_t rc = StRestore(kRestoreFull, PodDiskRefOf(disk).root, nullptr, kXferHostFile,
                                 file, kLocalUser.userId, kStreamVersion1);
    // Closed before the result is looked at, so that no outcome leaves the file open.
    XferFileClose(file);
    if (rc < 0) return Fail(request, kConsoleFileReadFailed, rc);
    if (rc > 0) return Fail(request, kConsoleFilesNotDone, rc);
    Fail(request, kConsoleDone, 0);
}

void MakeInstallTape(TransferRequest& t) {
    SlotRequest& dst = t.destination;
    const uint16_t type = (t.flags & kImageUpdate) != 0 ? kTapeUpdate : kTapeInstallation;
    // The tape-change routine receives nothing but the slot, so the type and the erase choice
    // reach it through these two. They must be stored before the backup can fill a tape.
    imageType.store(type);
    imageErases.store((t.flags & kImageKeep) == 0);
    const uint16_t mode = (t.flags & kImageScope) != 0 ? kBackupPaths : kBackupContents;
    const int32_t system = ConsolePathToId(kSystemPath);
    if (system < 0) {
        Fail(dst, kConsoleNoSystemDisk, system);
    } else {
        // `paths` points into this string, which therefore has to live until the image is written.
        const std::u16string scope = MStrFromUtf8(t.scope);
        const MChar* paths = mode == kBackupPaths ? scope.c_str() : nullptr;
        // Any other kind of destination goes the streamer way, where SlotLookup is asked for a
        // streamer.
        if (dst.kind == kSlotKindHostFile) {
            ImageToFile(t, static_cast<FileId>(system), mode, paths);
        } else {
            ImageToStreamer(t, static_cast<FileId>(system), mode, paths, type);
        }
    }
    t.outcome = dst.result == kConsoleDone ? 0 : kReportDestination;
}

int32_t SAInstallNextTape(PodEntry* slot) {
    FsConsoleContext* console = ConsoleOf(slot);
    // The header is copied before the first question, because reading the next tape replaces the
    // one in the slot. The copy is what tells the full tape from a new one.
    const TapeVolumeHeader full = PodTapeHeaderOf(*slot);
    TapeVolumeHeader next = full;
    // The next header differs from the full tape's in its number alone: after tape 1 comes 2, with
    // the same name, time and type.
    ++next.sequence;
    AdminPrintf(console, "Current tape is full with soft error = %d.\r\n",
                static_cast<int32_t>(slot->softErrors.load()));
    for (;;) {
        if (!AskToContinue(slot)) return kXferCanceled;
        // The counts start again for the new tape, so the soft errors reported when it fills up
        // are its own.
        slot->softErrors.store(0);
        slot->otherErrors.store(0);
        int32_t rc = ReadNextHeader(slot);
        if (rc == kStNoTape) {
            AdminPrintf(console, "No cartridge in the tape drive. Command canceled.\r\n");
            return kXferCanceled;
        }
        if (rc == kStControllerError) {
            AdminPrintf(console, "Tape drive error.\r\n");
            return kStControllerError;
        }
        // A hard error is let through, because a header that cannot be read is taken below as a
        // blank tape. Other errors ask for a tape again.
        if (rc < 0 && rc != kStHardError) {
            AdminPrintf(console, "Cannot read tape header. Error code = %d.\r\n", rc);
            continue;
        }
        const TapeVolumeHeader in = PodTapeHeaderOf(*slot);
        const bool blank = rc == kStHardError || in.type == kTapeBlank;
        if (!blank && TapeSameHeader(in, full)) continue;  // the full tape is still in the drive
        // When the run keeps tapes, only a blank one will do; one with a header is refused and the
        // question comes back.
        if (!blank && !imageErases.load()) {
            AdminPrintf(console, "This is not clean tape.\r\n");
            continue;
        }
        uint8_t raw[kTapeVolumeHeaderBytes];
        TapeVolumeHeaderEncode(next, raw);
        // Reading the header moved the tape, so it is rewound again to put the new header at the
        // start.
        rc = StreamerRewind(slot);
        if (rc == 0) rc = StreamerWriteHeader(slot, raw);
        if (rc == 0) {
            AdminPrintf(console, "Writing %s files...\r\n", KindName(imageType.load()));
            return StreamerResumeWrite(slot);
        }
        if (rc == kStControllerError) {
            AdminPrintf(console, "Tape drive error.\r\n");
            return kStControllerError;
        }
        AdminPrintf(console, "Cannot write streamer volume header (%d).\r\n", rc);
    }
}

int32_t SAInstallReadNextTape(PodEntry* slot) {
    FsConsoleContext* console = ConsoleOf(slot);
    // Worked out once, before the loop, from the tape just finished. A wrong tape replaces the
    // slot's header, so deriving the number from the slot on each turn would lose the place in the
    // set.
    TapeVolumeHeader expected = PodTapeHeaderOf(*slot);
    ++expected.sequence;
    for (;;) {
        if (!AskToContinue(slot)) return kXferCanceled;
        const int32_t rc = ReadNextHeader(slot);
        if (rc == kStNoTape) {
            AdminPrintf(console, "Operation canceled.\r\n");
            return kXferCanceled;
        }
        if (rc == kStControllerError) {
            AdminPrintf(console, "Streamer controller error. Operation has aborted.\r\n");
            return kStControllerError;
        }
        // Unlike the writing routine, this one does not accept a hard error as a blank tape, since
        // a blank tape has nothing to read.
        if (rc < 0) {
            AdminPrintf(console, "Cannot read tape header (%d)\r\n", rc);
            continue;
        }
        const TapeVolumeHeader in = PodTapeHeaderOf(*slot);
        if (TapeSameSet(in, expected)) {
            AdminPrintf(console, "Please wait...\r\n");
            return 0;
        }
        AdminPrintf(console, "Wrong tape.  Please insert correct tape.\r\n");
    }
}
