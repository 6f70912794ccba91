// The backup and restore handlers and the tape changes.
#include "diskserver/admin/backuphandlers.h"

#include <cerrno>
#include <string>

#include "diskserver/admin/backuppath.h"
#include "diskserver/admin/sabody.h"
#include "diskserver/admin/sahandlers.h"
#include "diskserver/service/backup.h"
#include "diskserver/service/backupfile.h"
#include "diskserver/service/pipeclient.h"
#include "diskserver/service/restore.h"
#include "diskserver/service/slaveservers.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/streamer.h"
#include "diskserver/store/vdstubs.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/wire/fsrecords.h"

namespace {

// The trace of a backup whose times and marks could not be stored.
constexpr char kCommitFailed[] = "\nSABackup: backup times not stored (%d)";
// Host files are restored with this version, and so are tapes whose format word is anything but 1.
constexpr uint8_t kStreamVersion1 = 1;
constexpr uint8_t kStreamVersion2 = 2;      // a tape whose format word is 1
constexpr uint16_t kOldTapeFormatWord = 1;  // restored with stream version 2
constexpr uint32_t kOwnerOfRestored = kLocalUser.userId;
constexpr int kHardErrorRetries = 3;  // a tape's hard errors in a row a copy rides out
constexpr uint16_t kRequestToStreamerWord = 3;
constexpr uint16_t kRequestRestoreDeviceType = 2;

// The variable starts at 0, so that is the time given if the clock call stores nothing.
uint32_t Now() {
    uint32_t now = 0;
    CoreGetSysTod(&now);
    return now;
}

// The path the writer walks: a subtree's body path names it from the top
// ("Work|Desktops|Alpha"), the writer walks it from the volume's root.
const MChar* BelowVolume(const SATransferBody& b) {
    // A null path stands for the whole volume. In subtree mode the part up to the first bar is
    // dropped: "Work|Desktops|Alpha" gives "Desktops|Alpha", and a bare "Work" gives an empty
    // path, which is the volume's root.
    if (b.mode != kBackupPaths) return nullptr;
    const MChar* bar = MStrFCh(b.path, u'|');
    return bar != nullptr ? bar + 1 : u"";
}

// The header of a new backup set: format 2, Backup, now, sequence 1, named
// after the volume (mode 1) or the subtree (mode 2).
TapeVolumeHeader NewSetHeader(const PodEntry& disk, const SATransferBody& b) {
    // The sequence starts at 1 here and SABackupNextTape raises it by one for each further tape,
    // which is what lets a restore ask for the tapes in order. The time belongs to the set's
    // identity too, so two backups of one volume can be told apart by it.
    TapeVolumeHeader h;
    h.formatWord = kTapeFormatWord;
    h.type = kTapeBackup;
    h.time = Now();
    h.sequence = 1;
    const PodDiskRef ref = PodDiskRefOf(disk);
    const bool subtree = b.mode == kBackupPaths;
    BackupSetName(subtree ? nullptr : ref.name, subtree ? b.path : nullptr, b.suffix, h.name);
    return h;
}

// The final status of a backup on the slot the operator watches: the
// error, 117 with the soft errors, or 1012 with the count.
int32_t BackupOutcome(PodEntry& slot, int32_t rc, int32_t softErrors) {
    // A count of skipped files takes precedence over the soft errors: rc 5 with 2 soft errors
    // shows 1012 with 5, and the 2 is not reported. The caller for host files passes the returned
    // code on, while the streamer backup uses just the status set here.
    if (rc < 0) {
        SASetStatus(slot, rc);
        return rc;
    }
    if (rc > 0) {
        SASetStatus(slot, kSaNotBackedUp, rc);
        return kSaNotBackedUp;
    }
    SASetStatus(slot, kSlotBackupComplete, softErrors);
    return kSlotBackupComplete;
}

// --- backup to a host file.
int32_t BackupToFile(PodEntry& disk, const SATransferBody& b, const TapeVolumeHeader& header) {
    // The stream goes to the partial name first, and the final name is taken after the end of the
    // stream has been written. Until then an earlier backup under the final name stays as it was.
    std::string path;
    if (BackupHostPath(b.hostFile, &path) != 0) return kSaCouldNotOpen;
    const std::string partial = BackupPartialPath(path);
    XferFile* file = nullptr;
    int32_t host = 0;
    if (BackupFileStart(partial, nullptr, &file, &host) != 0) return kSaCouldNotOpen;
    SASetStatus(disk, kSlotBackingUp, b.diskSlot);
    // The lead carries the set's header and must come before the stream. If it fails, the file is
    // still ended, with a failure result, and the disk's status shows -1 while the function
    // returns 148.
    if (BackupFileWriteLead(file, header) != 0) {
        BackupFileEnd(file, partial, kXferDeviceFailed, &host);
        SASetStatus(disk, kXferDeviceFailed);
        return kSaWriteError;
    }
    BackupCommit commit;
    int32_t rc = StBackup(b.mode, PodDiskRefOf(disk).root, BelowVolume(b), kXferHostFile, file,
                          b.since, kXferFlagFormat32, &commit);
    // Ending the file can itself turn a good result into a failure, so its answer replaces rc and
    // decides whether the file gets its name. A positive count of skipped files still counts as a
    // finished backup.
    rc = BackupFileEnd(file, partial, rc, &host);
    // Written to the end: the file takes its name.
    if (rc >= 0 && BackupFilePlace(partial, path) != 0) rc = kXferDeviceFailed;
    // The commit comes after the rename so that the result it receives already includes a failed
    // rename. Moving it earlier could record backup times for a file that never took its name.
    StBackupCommitDone(rc, commit, kCommitFailed);
    if (rc < 0) {
        SASetStatus(disk, rc);
        return rc == kXferCanceled ? kSaBackupStopped : kSaWriteError;
    }
    return BackupOutcome(disk, rc, 0);
}

// --- backup to a streamer of this server.
int32_t FailStreamer(PodEntry& tape, int32_t rc, bool opened) {
    // `opened` tells whether StreamerOpen succeeded, so that a drive that failed to open is not
    // closed. The slot's lock must be held on entry, because it is released here. The result is 0
    // because the error is reported through the streamer's status.
    if (opened) StreamerClose(&tape);
    PodFreeSlot(tape);
    SASetStatus(tape, rc);
    return 0;
}

int32_t BackupToStreamer(PodEntry& disk, const SATransferBody& b, const TapeVolumeHeader& header,
                         bool append) {
    // The slot number comes from the request body, so it is checked before it indexes the slot
    // table.
    if (b.destSlot >= kLocalSlots) return kStNotStreamer;
    PodEntry& tape = podTable[b.destSlot];
    if (tape.kind.load() != kSlotStreamer) return kStNotStreamer;
    // The lock belongs to another transfer at this point, so this path returns without freeing it.
    if (PodLockSlot(tape) != 0) {
        SASetStatus(tape, kXferSlotInUse);
        return 0;
    }
    int32_t rc = StreamerOpen(&tape, 1);
    if (rc < 0) return FailStreamer(tape, rc, false);
    // An append goes behind the recorded data whatever tape is in the drive, so there is no wait
    // for a blank tape. A new backup starts at the front, and a tape that is not blank has to be
    // erased or changed first.
    if (append) {
        if ((rc = StreamerSeekEndOfData(&tape)) < 0) {
            StreamerRewind(&tape);
            return FailStreamer(tape, rc, true);
        }
    } else {
        if ((rc = StreamerRewind(&tape)) < 0) return FailStreamer(tape, rc, true);
        if (PodTapeHeaderOf(tape).type != kTapeBlank && SAWaitForBlankTape(tape) < 0) {
            // The wait has already put its own code on the streamer, 122 or 135. FailStreamer
            // would overwrite it with the raw error, so the drive is closed and the slot freed by
            // hand.
            StreamerClose(&tape);
            PodFreeSlot(tape);
            return 0;
        }
    }
    SASetStatus(tape, kSlotBackingUp, b.diskSlot);
    // The header goes onto the tape before StBackup sends the stream, since a restore reads it to
    // recognize the set and to pick the stream version.
    uint8_t raw[kTapeVolumeHeaderBytes];
    TapeVolumeHeaderEncode(header, raw);
    if ((rc = StreamerWriteHeader(&tape, raw)) < 0) return FailStreamer(tape, rc, true);
    BackupCommit commit;
    // The tape-change routine is in place just while the stream is written, and is taken out
    // before the drive is closed and the slot freed. Left behind, it could be called for a later
    // transfer that is not a backup.
    tape.tapeChange.store(SABackupNextTape);
    rc = StBackup(b.mode, PodDiskRefOf(disk).root, BelowVolume(b), kXferStreamer, &tape, b.since,
                  kXferFlagFormat32, &commit);
    tape.tapeChange.store(nullptr);
    if (append && rc < 0) StreamerRewind(&tape);
    StreamerClose(&tape);
    PodFreeSlot(tape);
    StBackupCommitDone(rc, commit, kCommitFailed);
    // The soft errors are counted anew after each operator's continue, so after a tape change this
    // number covers the last tape and not the whole set.
    BackupOutcome(tape, rc, static_cast<int32_t>(tape.softErrors.load()));
    return 0;
}

// --- backup to another server's streamer (pipe request 2).
uint16_t PipeDeviceType(const TvNetAddr& peer) {
    return IsMyNet(&peer) != 0 ? kXferPipeLocal : kXferPipeRemote;
}

// The header is taken by value because its time is set again just before it is encoded into the
// request. The pipe request carries it to the other server, so no header is written to a tape from
// here.
int32_t BackupToPeer(const SATransferBody& b, TapeVolumeHeader header, bool append) {
    PipeRequest r;
    r.code = kPipeToStreamer;
    r.deviceType = append ? kXferPipeLocal : PipeDeviceType(b.pipeAddr);
    r.kind = kRequestToStreamerWord;
    r.appendFlag = append ? 1 : 0;
    r.slot = b.destSlot;
    r.statusArg = b.diskSlot;
    header.time = Now();
    TapeVolumeHeaderEncode(header, r.tapeHeader);
    XConn* x = nullptr;
    if (int32_t rc = PipeOpen(b.pipeAddr, r, &x); rc != 0) return rc;
    BackupCommit commit;
    int32_t rc = StBackup(b.mode, b.rootFid, BelowVolume(b), r.deviceType, x, b.since,
                          kXferFlagFormat32, &commit);
    // The writer's result is sent before the stream is ended, so the other side learns how the
    // backup went. The commit waits until PipeEndStream has returned.
    PipeSendEnd(x, rc);
    const int32_t ended = PipeEndStream(x);
    if (ended < 0 && rc == 0) rc = ended;
    StBackupCommitDone(rc, commit, kCommitFailed);
    return rc;
}

int32_t Backup(PodEntry& disk, uint8_t* body, bool append) {
    // The stop flag is tested before the body is decoded or a device touched, so a stopped backup
    // leaves files and tapes alone.
    if (StAbortIsSet()) {
        SASetStatus(disk, kXferCanceled);
        return kXferCanceled;
    }
    const SATransferBody b = SATransferBodyDecode(body);
    const TapeVolumeHeader header = NewSetHeader(disk, b);
    // The destination is chosen in a fixed order: a host file name wins over the pipe address,
    // then a local address means a streamer here, and anything else goes through the pipe. An
    // append skips the host file test, so a file name in its body has no effect.
    if (!append && b.hostFile[0] != '\0') return BackupToFile(disk, b, header);
    if (IsLocalAddr(&b.pipeAddr) != 0) return BackupToStreamer(disk, b, header, append);
    const int32_t rc = BackupToPeer(b, header, append);
    if (rc <= 0) return rc;
    // Just the first argument of the disk's status is replaced, with the count of files not backed
    // up; the rest of the record is written back as read. The code 1012 travels as the return
    // value.
    StatusRecord status = PodStatusOf(disk);
    status.args[0] = rc;
    PodSetStatus(disk, status);
    return kSaNotBackedUp;
}

// --- restore.
int32_t RestoreFromFile(const SATransferBody& b) {
    // The disk comes from the body's destination slot and not from the SA target, so the number is
    // checked before it is used as an index.
    if (b.destSlot >= kLocalSlots) return kSaCouldNotOpen;
    PodEntry& disk = podTable[b.destSlot];
    std::string path;
    XferFile* file = nullptr;
    TapeVolumeHeader header;
    int32_t host = 0;
    if (BackupHostPath(b.hostFile, &path) != 0) return kSaCouldNotOpen;
    const int32_t opened = BackupFileOpen(path, &file, &header, &host);
    // A file that cannot be opened returns 147 and leaves the disk's status alone. Another failure
    // means that the file opened but its content was refused, which gives 149 with -1 in the
    // status.
    if (opened == kBackupFileNoOpen) return kSaCouldNotOpen;
    SASetStatus(disk, kSlotRestoring, b.diskSlot);
    if (opened != 0) {
        SASetStatus(disk, kXferDeviceFailed);
        return kSaReadError;
    }
    const int32_t rc = StRestore(b.mode, PodDiskRefOf(disk).root, b.path, kXferHostFile, file,
                                 kOwnerOfRestored, kStreamVersion1);
    XferFileClose(file);
    if (rc == kXferCanceled) {
        SASetStatus(disk, kSaRestoreStopped);
        return kSaRestoreStopped;
    }
    if (rc < 0) {
        SASetStatus(disk, rc);
        return kSaReadError;
    }
    if (rc == 0) {
        SASetStatus(disk, kSlotRestoreComplete);
        return kSlotRestoreComplete;
    }
    if (b.mode == kRestoreNew) return 0;
    SASetStatus(disk, kSlotNotRestored, rc);
    return kSlotNotRestored;
}

// From the streamer into a disk of this server.
int32_t RestoreHere(PodEntry& tape, const SATransferBody& b) {
    // Restore has already opened the streamer, so the early exits here must close it, as the
    // normal path does.
    if (b.destSlot >= kLocalSlots) {
        StreamerClose(&tape);
        return kFsVolumeOffline;
    }
    PodEntry& disk = podTable[b.destSlot];
    if (PodLockSlot(disk) != 0) {
        SASetStatus(disk, kXferSlotInUse);
        StreamerClose(&tape);
        return 0;
    }
    SASetStatus(tape, kSlotRestoring, b.diskSlot);
    // SARestoreNextTape shows this value again once the right tape is in the drive, so it must be
    // set before the routine is installed.
    tape.runningStatus = kSlotRestoring;
    tape.tapeChange.store(SARestoreNextTape);
    const uint8_t version =
        PodTapeHeaderOf(tape).formatWord == kOldTapeFormatWord ? kStreamVersion2 : kStreamVersion1;
    const int32_t rc = StRestore(b.mode, PodDiskRefOf(disk).root, b.path, kXferStreamer, &tape,
                                 kOwnerOfRestored, version);
    tape.tapeChange.store(nullptr);
    PodFreeSlot(disk);
    StreamerClose(&tape);
    if (rc < 0) {
        SASetStatus(tape, rc);
        return rc;
    }
    if (rc == 0) {
        SASetStatus(tape, kSlotRestoreComplete);
        return kSlotRestoreComplete;
    }
    SASetStatus(tape, kSlotNotRestored, rc);
    return kSlotNotRestored;
}

// Copies the tape's records to the connection up to the set's mark: 0, or
// the failure. Hard errors are ridden out up to three times in a row.
int32_t CopyTape(PodEntry& tape, XConn* x) {
    // The count is of hard errors in a row: three are skipped and the fourth is returned. A good
    // record sets it back to 0, so scattered errors over a long tape do not add up.
    int hardErrors = 0;
    for (;;) {
        FsBuffer* rec = nullptr;
        const int32_t rc = StreamerRead(&tape, &rec);
        if (rc == kStEndOfData) return 0;
        if (rc == kStHardError) {
            if (++hardErrors > kHardErrorRetries) return rc;
            continue;
        }
        if (rc < 0) return rc;
        // A successful read without a buffer would otherwise hand a null record to the send below,
        // so it ends the copy as a missing tape.
        if (rec == nullptr) return kStNoTape;
        hardErrors = 0;
        // Length and flag are set afresh for every record because PipeSnd takes their addresses.
        uint32_t length = kXferRecordBytes;
        uint8_t flag = kPipeData;
        int32_t pushed = 0;
        const int32_t sent = PipeSnd(x, FsBufData(rec), &length, &flag, &pushed);
        // The buffer goes back before the send result is looked at, so a failed send does not leak
        // it.
        PutEmptyFsBuffer(rec);
        // When the other server has pushed a negative status, that status is the real reason and
        // is returned in place of the pipe's general code.
        if (sent != 0) return sent == kPipePeerStatus && pushed < 0 ? pushed : sent;
    }
}

// From the streamer into another server's disk (pipe request 1).
int32_t RestoreToPeer(PodEntry& tape, const SATransferBody& b) {
    PipeRequest r;
    r.code = kPipeRestore;
    r.deviceType = kRequestRestoreDeviceType;
    r.kind = kPipeKindRestore;
    r.mode = b.mode;
    r.reserved = b.diskSlot;
    r.fid = b.rootFid;
    MStrNCpy(r.path, b.path, static_cast<int32_t>(kPipeRestorePathUnits - 1));
    XConn* x = nullptr;
    if (int32_t rc = PipeOpen(b.pipeAddr, r, &x); rc != 0) {
        StreamerClose(&tape);
        return rc;
    }
    SASetStatus(tape, kSlotRestoring, b.diskSlot);
    tape.runningStatus = kSlotRestoring;
    tape.tapeChange.store(SARestoreNextTape);
    const int32_t copied = CopyTape(tape, x);
    tape.tapeChange.store(nullptr);
    StreamerClose(&tape);
    // A failure of the copy is sent to the other server before the stream is ended, so that it
    // does not take a cut-off stream for a complete one. A failure reported at the end of the
    // stream then outranks the copy's own result.
    if (copied < 0) PipeSendStatus(x, copied);
    const int32_t ended = PipeEndStream(x);
    return ended < 0 ? ended : copied;
}

int32_t Restore(PodEntry& slot, uint8_t* body) {
    // A stopped restore returns 151, unlike a stopped backup, which returns the cancel code
    // itself; the slot's status is the cancel code in both cases.
    if (StAbortIsSet()) {
        SASetStatus(slot, kXferCanceled);
        return kSaRestoreStopped;
    }
    const SATransferBody b = SATransferBodyDecode(body);
    if (b.hostFile[0] != '\0') return RestoreFromFile(b);
    if (slot.kind.load() != kSlotStreamer) return kStNotStreamer;
    // From here on the drive is open, and both RestoreHere and RestoreToPeer close it on all their
    // paths. A new exit in either of them has to do the same.
    if (int32_t rc = StreamerOpen(&slot, 0); rc < 0) return rc;
    if (IsLocalAddr(&b.pipeAddr) != 0) return RestoreHere(slot, b);
    return RestoreToPeer(slot, b);
}

// --- the tape waits.

// Sleeps until the operator's continue, then reads the header of the tape
// in the drive: 0 with the slot's copy, or the rewind's or read's error.
int32_t NextContinue(PodEntry& slot) {
    // The callers set the status that explains the wait before they come here, so the operator is
    // told about the current state. The counters are cleared after the wake-up, when the tape may
    // be a different one.
    PodSignalSAMessage();
    TvSleep(slot.continueCell);
    slot.softErrors.store(0);
    slot.otherErrors.store(0);
    int32_t rc = StreamerRewind(&slot);
    if (rc == 0) rc = StreamerReadHeader(&slot);
    return rc;
}

int32_t Cancel(PodEntry& slot) {
    SASetStatus(slot, kSaCanceled);
    return kXferCanceled;
}
int32_t ControllerError(PodEntry& slot) {
    SASetStatus(slot, kSaControllerError);
    return kStControllerError;
}

// The status code that refuses a tape of a kind that is never written
// over, or 0.
int32_t RefusedKind(uint16_t type) {
    switch (type) {
        case kTapeDiagnostics:
            return kSaDiagnosticTape;
        case kTapeInstallation:
            return kSaInstallTape;
        case kTapeUpdate:
            return kSaUpdateTape;
        default:
            return 0;
    }
}

// The waits for a blank tape share their judgement of each tape the
// operator continues with. `fullTape` (a backup's tape change) is the
// set's tape that just filled, which is never erased.
int32_t AwaitBlankTape(PodEntry& slot, TapeVolumeHeader expected, bool driveCancels,
                       const TapeVolumeHeader* fullTape) {
    for (;;) {
        // Each pass judges one tape, and each `continue` has first set a status telling the
        // operator what to do. The order matters: the refused kinds and the full tape are turned
        // away before the comparison that leads to erasing.
        const int32_t rc = NextContinue(slot);
        if (rc == kStHardError) return 0;  // nothing readable: a blank tape
        // Without driveCancels the code -634 falls through to the general error below, which shows
        // 1008 and waits again.
        if (rc == kStNoTape || (driveCancels && rc == kStDriveCanceled)) return Cancel(slot);
        if (rc == kStControllerError) return ControllerError(slot);
        if (rc < 0) {
            SASetStatus(slot, kSaCannotReadHeader, rc);
            continue;
        }
        const TapeVolumeHeader tape = PodTapeHeaderOf(slot);
        if (int32_t refused = RefusedKind(tape.type); refused != 0) {
            SASetStatus(slot, refused);
            continue;
        }
        if (tape.type == kTapeBlank) return 0;
        if (fullTape != nullptr && TapeSameHeader(tape, *fullTape)) {
            SASetStatus(slot, kSaTapeFull, 0);
            continue;
        }
        // Erasing needs a second continue with the same tape. If the wait began with tape A and
        // the operator inserts B, B is remembered and 121 shown; a further continue with B erases
        // it, but going back to A starts the question over.
        if (!TapeSameHeader(tape, expected)) {
            // Another used tape: the next continue with it erases it.
            expected = tape;
            SASetStatus(slot, kSaTapeNotErased);
            continue;
        }
        const int32_t erased = SAEraseTape(slot);
        if (erased == kStControllerError) return ControllerError(slot);
        // The remembered header stays as it is after a failed erase, so the next continue with the
        // same tape tries again without asking first.
        if (erased < 0) {
            SASetStatus(slot, kSaCannotEraseTape, erased);
            continue;
        }
        return 0;
    }
}

int32_t NotErasedForPipe(PodEntry* slot) {
    return SAWaitForBlankTape(*slot);
}

const PipeStreamerHooks kPipeHooks{NotErasedForPipe, SABackupNextTape};

}  // namespace

int32_t SABackup(PodEntry& disk, uint8_t* body) {
    return Backup(disk, body, false);
}

int32_t SABackupAppend(PodEntry& disk, uint8_t* body) {
    return Backup(disk, body, true);
}

int32_t SARestore(PodEntry& slot, uint8_t* body) {
    return Restore(slot, body);
}

int32_t SAWaitForBlankTape(PodEntry& slot) {
    // The header must be copied before the wait, because reading a tape replaces the slot's copy.
    // It makes the tape already in the drive the confirmed one: the first continue with it erases
    // it.
    const TapeVolumeHeader expected = PodTapeHeaderOf(slot);
    STDExecuteCmd(&slot, kStCommandTapeNotErased);
    SASetStatus(slot, kSaTapeNotErased);
    return AwaitBlankTape(slot, expected, true, nullptr);
}

int32_t SABackupNextTape(PodEntry* slot) {
    // The argument is read before the status is overwritten with the soft errors. In a local
    // backup it is the disk's slot number, which goes back into the status when writing resumes.
    const int32_t kept = PodStatusOf(*slot).args[0];
    const TapeVolumeHeader full = PodTapeHeaderOf(*slot);
    TapeVolumeHeader next = full;
    // The next header is worked out once, outside the loop, so failed attempts do not skip a
    // number: after tape 1, every retry still writes sequence 2.
    ++next.sequence;
    SASetStatus(*slot, kSaTapeFull, static_cast<int32_t>(slot->softErrors.load()));
    for (;;) {
        // The expected header is passed empty rather than as the full tape's, since no tape has
        // been confirmed for erasing yet. The full tape goes in separately so that it is refused.
        if (int32_t rc = AwaitBlankTape(*slot, TapeVolumeHeader{}, false, &full); rc < 0) return rc;
        uint8_t raw[kTapeVolumeHeaderBytes];
        TapeVolumeHeaderEncode(next, raw);
        // Reading or erasing may have moved the tape, so it is rewound before the header is
        // written at its front.
        int32_t rc = StreamerRewind(slot);
        if (rc == 0) rc = StreamerWriteHeader(slot, raw);
        if (rc == kStControllerError) return ControllerError(*slot);
        if (rc < 0) {
            SASetStatus(*slot, kSaCannotWriteHeader, rc);
            continue;
        }
        SASetStatus(*slot, kSlotBackingUp, kept);
        return StreamerResumeWrite(slot);
    }
}

int32_t SARestoreNextTape(PodEntry* slot) {
    const int32_t kept = PodStatusOf(*slot).args[0];
    // The expected header is kept here because a wrong tape's header replaces the slot's copy.
    // With tape 1 just finished, the loop accepts sequence 2 of the same set.
    TapeVolumeHeader expected = PodTapeHeaderOf(*slot);
    ++expected.sequence;
    SASetStatus(*slot, kSaTapeFinished);
    for (;;) {
        const int32_t rc = NextContinue(*slot);
        if (rc == kStNoTape) return Cancel(*slot);
        if (rc == kStControllerError) return ControllerError(*slot);
        // An unreadable tape (-611) is asked for again here, whereas the wait for a blank tape
        // accepts it: a restore needs the data, a backup just needs room.
        if (rc < 0) {
            SASetStatus(*slot, kSaCannotReadHeader, rc);
            continue;
        }
        if (!TapeSameSet(PodTapeHeaderOf(*slot), expected)) {
            SASetStatus(*slot, kSaWrongTape);
            continue;
        }
        SASetStatus(*slot, slot->runningStatus, kept);
        return rc;
    }
}

int32_t SAVerifyTapeHeader(PodEntry& slot) {
    // The old copy must be saved first, since the read replaces it and the comparison would
    // otherwise be of the header with itself.
    const TapeVolumeHeader before = PodTapeHeaderOf(slot);
    SASetStatusCode(slot, kSaVerifying);
    const int32_t rc = StreamerReadHeader(&slot);
    const TapeVolumeHeader now = PodTapeHeaderOf(slot);
    if (rc == 0 && now.type == kTapeBackup && TapeSameSet(now, before)) return 0;
    // An argument of 0 means that the header was read but differs; a negative one is the read's
    // error.
    SASetStatus(slot, kSaNoVerify, rc < 0 ? rc : 0);
    return kXferCanceled;
}

const PipeStreamerHooks& SABackupPipeHooks() {
    return kPipeHooks;
}
