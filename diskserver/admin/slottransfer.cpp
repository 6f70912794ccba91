// The console's transfer operations and the header displays.
#include "diskserver/admin/slottransfer.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "diskserver/admin/backuphandlers.h"
#include "diskserver/admin/backuppath.h"
#include "diskserver/admin/sacodes.h"
#include "diskserver/admin/sahandlers.h"
#include "diskserver/admin/safunctions.h"
#include "diskserver/admin/sarequest.h"
#include "diskserver/admin/sastatus.h"
#include "diskserver/admin/slotops.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/service/backup.h"
#include "diskserver/service/backupfile.h"
#include "diskserver/service/restore.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/servertable.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

// Carries out the console's backups and restores and shows the headers of tapes and backup files.
// A transfer looks up its slots or checks its host-file name, refuses what cannot be done, then
// encodes a SATransferBody and sends it with an SA function. Its result goes into one half of the
// TransferRequest, and `outcome` must name that half for the report. The header operations work on
// a single SlotRequest; for a tape they position the streamer before they read the slot's tape
// header, and that order must be kept.
constexpr int64_t kSecondsPerDay = 86400;
constexpr char16_t kDesktopsSuffix[] = u" Desktops";
constexpr char16_t kDrawersSuffix[] = u" File Drawer";

int32_t DiskState(const PodEntry& disk) {
    return disk.volume.diskState.load();
}

// The half is recognized by its address, so `half` must be the source or destination inside `t`
// itself; a copy would be reported as the destination.
void Refuse(TransferRequest& t, SlotRequest& half, int32_t result, int32_t detail = 0) {
    half.result = result;
    half.detail = detail;
    t.outcome = &half == &t.source ? kReportSource : kReportDestination;
}

// A console's host-file name, checked: false after the refusal.
bool NameInFolder(TransferRequest& t, SlotRequest& half) {
    std::string path;
    // The resolved path is dropped: this is only the check, and the request body later carries the
    // name as the user gave it.
    if (BackupConsoleHostPath(t.console, half.name, &path) == 0) return true;
    Refuse(t, half, kConsoleFileOpenFailed, -EACCES);
    return false;
}

// The pipe address of the server that holds slot `index`.
TvNetAddr PipeAddressOf(int32_t index) {
    TvNetAddr a;
    TvNetAddrPrepare(&a);
    // The slot index runs over all servers, so with four slots each, index 6 belongs to server 1.
    const int32_t server = index / kSlotsPerServer;
    if (!ServerIsSlave(server)) {
        FsGetMySvcAddr(kPortPipe, &a);
        return a;
    }
    // The address is copied out while the table is locked, so the caller gets a whole address and
    // needs no lock to use it.
    std::lock_guard<FastSem> hold(serverTableSem);
    CpyTvNetAddrs(&a, &serverTable[server].pipeAddr);
    return a;
}

// The tape types a backup never writes over.
int32_t RefusedForBackup(uint16_t type) {
    switch (type) {
        case 0:
            return kConsoleStreamerEmpty;
        case kTapeDiagnostics:
            return kConsoleDiagnosticTape;
        case kTapeInstallation:
            return kConsoleInstallationTape;
        case kTapeUpdate:
            return kConsoleUpdateTape;
        // Other types pass, a tape that already holds a backup among them, so such a tape may be
        // written again.
        default:
            return 0;
    }
}

// `room` counts the terminator: a longer name is cut and still ends in a null.
void CopyName(const char* name, char* out, size_t room) {
    std::snprintf(out, room, "%s", name);
}

// Positions the streamer to the request's tape position: false after the
// refusal (-23, the error as detail, the tape rewound).
bool Position(SlotRequest& r, PodEntry& tape) {
    // Only a negative value is an error; the header that callers read next is the one at the
    // position reached here.
    const int32_t rc = SAPositionRequest(tape, r.tapePosition);
    if (rc >= 0) return true;
    r.result = kConsoleCartridgeError;
    r.detail = rc;
    // The outcome of this rewind is ignored, so that the detail keeps the error of the
    // positioning.
    SAExecute(kSaRewind, tape, nullptr);
    return false;
}

void HeaderText(SlotRequest& r, const TapeVolumeHeader& h) {
    CopyName(SATapeHeaderText(h), r.tapeHeaderText, sizeof r.tapeHeaderText);
}

}  // namespace

// Gives the time `days` days before `now`, in seconds. With now = 1000000, 7 days give 1000000 -
// 604800 = 395200; 20 days would fall below zero and give 0.
uint32_t BackupTimeLimit(uint32_t now, int32_t days) {
    // In 64 bits: a large number of days must not wrap into the future.
    const int64_t limit = static_cast<int64_t>(now) - static_cast<int64_t>(days) * kSecondsPerDay;
    return limit < 0 ? 0 : static_cast<uint32_t>(limit);
}

SATransferBody BuildBackupBody(const TransferRequest& t, const PodEntry& disk,
                               const PodEntry& other) {
    SATransferBody b;
    // `other` is the streamer, or the disk itself when the backup goes to a host file, so the pipe
    // leads to the server at the receiving end.
    b.pipeAddr = PipeAddressOf(other.index);
    b.diskSlot = static_cast<uint16_t>(disk.index);
    // The disk slot is the index over all servers, this one the slot within its server: index 6
    // gives 6 % 4 = 2.
    b.destSlot = static_cast<uint16_t>(other.index % kSlotsPerServer);
    const PodDiskRef ref = PodDiskRefOf(disk);
    b.rootFid = ref.root;
    if ((t.flags & kBackupFlagFull) != 0) {
        b.mode = kBackupFull;
    } else if ((t.flags & kBackupFlagIncremental) != 0) {
        if (t.days == kDaysOneDay) {
            b.mode = kBackupIncremental;
        } else if (t.days == kDaysOneWeek) {
            b.mode = kBackupDifferential;
        } else {
            uint32_t now = 0;
            CoreGetSysTod(&now);
            b.mode = kBackupFull;
            // A time limit is set only for a count of days other than the one-day and one-week
            // values; in the other cases `since` keeps its initial value.
            b.since = BackupTimeLimit(now, t.days);
        }
    }
    // When both flags are set, desktops win over drawers.
    const char16_t* suffix = (t.flags & kBackupFlagDesktops) != 0  ? kDesktopsSuffix
                             : (t.flags & kBackupFlagDrawers) != 0 ? kDrawersSuffix
                                                                   : nullptr;
    // A flag without a scope name is not enough for a path backup and leads to the whole volume.
    if (suffix != nullptr && t.scope[0] != '\0') {
        // The subtree from the top: the volume, then the scope.
        b.mode = kBackupPaths;
        MStrCpy(b.suffix, suffix);
        // For volume "Work" and scope "Sales" the path is "Work|Sales".
        std::u16string path = std::u16string(ref.name) + u"|" + MStrFromUtf8(t.scope);
        // Cut before the copy, because the path field has room for kSaPathUnits units and the
        // terminator.
        path.resize(std::min(path.size(), kSaPathUnits));
        MStrCpy(b.path, path.c_str());
    } else {
        // Whole volumes go as mode 1, whatever the days chose above.
        b.mode = kBackupFull;
    }
    if (t.destination.kind == kSlotKindHostFile)
        CopyName(t.destination.name, b.hostFile, sizeof b.hostFile);
    return b;
}

// A `start` of 1 begins at the tape's first header, any other value appends. The checks run before
// anything is sent to the disk's slot, and a failure is reported on the half that caused it.
void SlotBackup(TransferRequest& t) {
    PodEntry* disk = SlotLookup(t.source, kWantDisk);
    // The lookup has already left its refusal in the source; passing the same values through
    // Refuse adds the outcome.
    if (disk == nullptr) return Refuse(t, t.source, t.source.result, t.source.detail);
    if (DiskState(*disk) < kDiskOffline) return Refuse(t, t.source, kConsoleNotReady);
    const bool toFile = t.destination.kind == kSlotKindHostFile;
    // For a host file the disk stands in as the other end, so the body names the disk's own server
    // and slot.
    PodEntry* other = disk;
    if (toFile) {
        if (!NameInFolder(t, t.destination)) return;
    } else {
        other = SlotLookup(t.destination, kWantStreamer);
        if (other == nullptr)
            return Refuse(t, t.destination, t.destination.result, t.destination.detail);
        if (t.start == 1) {
            // SlotFailSA knows only the one slot request, so the outcome has to be set beside it.
            if (int32_t rc = SAPositionRequest(*other, kTapeFirstHeader); rc < 0) {
                SlotFailSA(t.destination, *other, rc);
                t.outcome = kReportDestination;
                return;
            }
        }
        // This also runs for an append, which has not moved the tape. On a fresh start it must
        // follow the positioning, so that the type comes from the first header.
        if (int32_t refused = RefusedForBackup(PodTapeHeaderOf(*other).type); refused != 0)
            return Refuse(t, t.destination, refused);
    }
    uint8_t body[kSaBodyBytes];
    SATransferBodyEncode(BuildBackupBody(t, *disk, *other), body);
    const bool onSlave = disk->index >= kLocalSlots || other->index >= kLocalSlots;
    if (t.start == 1 && !toFile && onSlave) {
        // Success is the code kSaRewindDone and not 0, so any other value, 0 included, counts as a
        // failure of the streamer.
        if (int32_t rc = SAExecute(kSaRewindWait, *other, nullptr); rc != kSaRewindDone) {
            SlotFailSA(t.destination, *other, rc);
            t.outcome = kReportDestination;
            return;
        }
    }
    int32_t rc = 0;
    // An append is tested first, so the direct flag has no effect on it.
    if (t.start != 1) {
        rc = SAExecute(kSaBackupAppend, *disk, body);
    } else if ((t.flags & kBackupFlagDirect) != 0) {
        rc = SABackup(*disk, body);
    } else {
        rc = SAExecute(kSaBackup, *disk, body);
    }
    // From here on a failure belongs to the disk, which received the request, and is reported on
    // the source.
    if (rc < 0) {
        SlotFailSA(t.source, *disk, rc);
    } else {
        t.source.result = kConsoleInProgress;
    }
    t.outcome = kReportSource;
}

// Verify wins over a path. A desktops or drawers flag counts only together with a scope name;
// otherwise the mode is kRestoreBeside.
uint16_t BuildRestoreBody(const TransferRequest& t) {
    if ((t.flags & kRestoreFlagVerify) != 0) return kRestoreVerify;
    const uint32_t scope = kRestoreFlagDesktops | kRestoreFlagDrawers;
    if ((t.flags & scope) != 0 && t.scope[0] != '\0') return kRestorePath;
    return kRestoreBeside;
}

// The tape is looked up before the disk, so when the disk or the header is refused, the streamer
// is known and can be rewound.
void SlotRestore(TransferRequest& t) {
    const bool fromFile = t.source.kind == kSlotKindHostFile;
    if (fromFile && !NameInFolder(t, t.source)) return;
    PodEntry* tape = nullptr;
    if (!fromFile && (tape = SlotLookup(t.source, kWantStreamer)) == nullptr)
        return Refuse(t, t.source, t.source.result, t.source.detail);
    PodEntry* disk = SlotLookup(t.destination, kWantDisk);
    int32_t refused = 0;
    // `half` follows the check in progress, so the report names the slot at fault: the destination
    // for the disk, the source for the tape.
    SlotRequest* half = &t.destination;
    if (disk == nullptr) {
        refused = t.destination.result;
    } else if (!fromFile) {
        const TapeVolumeHeader h = PodTapeHeaderOf(*tape);
        half = &t.source;
        // The tape is judged before the disk's state: with a wrong tape and a disk that is not
        // ready, the tape is reported.
        if (h.type != kTapeBackup) {
            refused = kConsoleNotBackupTape;
        } else if (h.sequence != 1) {
            refused = kConsoleNotFirstTape;
        } else if (DiskState(*disk) < kDiskOffline) {
            half = &t.destination;
            refused = kConsoleNotReady;
        }
    } else if (DiskState(*disk) < kDiskOffline) {
        refused = kConsoleNotReady;
    }
    if (refused != 0) {
        // A restore from a host file has no streamer to rewind. The rewind's own result is ignored
        // in favour of the refusal.
        if (tape != nullptr) SAExecute(kSaRewind, *tape, nullptr);
        return Refuse(t, *half, refused, half->detail);
    }
    SATransferBody b;
    b.pipeAddr = PipeAddressOf(disk->index);
    b.diskSlot = static_cast<uint16_t>(disk->index);
    b.destSlot = static_cast<uint16_t>(disk->index % kSlotsPerServer);
    b.rootFid = PodDiskRefOf(*disk).root;
    b.mode = BuildRestoreBody(t);
    const std::u16string path = MStrFromUtf8(t.scope);
    MStrNCpy(b.path, path.c_str(), static_cast<int32_t>(kSaPathUnits));
    // Ends the path even when the copy filled all kSaPathUnits units.
    b.path[kSaPathUnits] = 0;
    if (fromFile) {
        CopyName(t.source.name, b.hostFile, sizeof b.hostFile);
        // The report prints the source's letter and digit, which for a host file name no real
        // slot, so the disk's are shown instead.
        t.source.letter = t.destination.letter;
        t.source.digit = t.destination.digit;
    }
    uint8_t body[kSaBodyBytes];
    SATransferBodyEncode(b, body);
    // The request goes to the slot of the streamer that is read, or to the disk when there is no
    // streamer.
    PodEntry& target = fromFile ? *disk : *tape;
    const bool direct = (t.flags & kRestoreFlagDirect) != 0;
    const int32_t rc = direct ? SARestore(target, body) : SAExecute(kSaRestore, target, body);
    if (rc < 0) {
        SlotFailSA(t.source, target, rc);
    } else {
        // An accepted direct restore reports "done", while SlotBackup reports "in progress" with
        // or without its direct flag.
        t.source.result = direct ? kConsoleDone : kConsoleInProgress;
    }
    t.outcome = kReportSource;
}

// Accepts only the first tape of a backup. On success just the header text is filled and the
// result stays as it was.
void SlotTapeHeaderCheck(SlotRequest& r) {
    PodEntry* tape = SlotLookup(r, kWantStreamer);
    if (tape == nullptr || !Position(r, *tape)) return;
    const TapeVolumeHeader h = PodTapeHeaderOf(*tape);
    if (h.type == kTapeBlank) {
        r.result = kConsoleTapeAtEnd;
    } else if (h.type != kTapeBackup) {
        r.result = kConsoleNotBackupTape;
    } else if (h.sequence != 1) {
        r.result = kConsoleNotFirstTape;
    } else {
        HeaderText(r, h);
    }
}

// Unlike the check, this shows a header of any type but blank, and of any tape in a sequence.
void SlotTapeHeaderInfo(SlotRequest& r) {
    PodEntry* tape = SlotLookup(r, kWantStreamer);
    if (tape == nullptr || !Position(r, *tape)) return;
    const TapeVolumeHeader h = PodTapeHeaderOf(*tape);
    if (h.type == kTapeBlank) {
        r.result = kConsoleTapeAtEnd;
        return;
    }
    HeaderText(r, h);
}

// The text is written in every case, also when the code says that no usable tape is there. An
// unknown type returns 0 with its number in the text, such as "unknown tape format: 9".
int32_t TapeStateText(const TapeVolumeHeader& h, char* out, size_t room) {
    switch (h.type) {
        case 0:
            CopyName("no tape.", out, room);
            return kConsoleNoUsableTape;
        case kTapeBlank:
            CopyName("end of tape.", out, room);
            return kConsoleNoUsableTape;
        case 4:  // a drive busy with an operation
            CopyName("operation is in progress.", out, room);
            return kConsoleNoUsableTape;
        case kTapeBackup:
        case kTapeDiagnostics:
        case kTapeInstallation:
        case kTapeUpdate:
            CopyName(SATapeHeaderText(h), out, room);
            return 0;
        default:
            std::snprintf(out, room, "unknown tape format: %d", h.type);
            return 0;
    }
}

void SlotTapeInfo(SlotRequest& r) {
    PodEntry* tape = SlotLookup(r, kWantStreamer);
    if (tape == nullptr || !Position(r, *tape)) return;
    // The result is overwritten even on success, with 0.
    r.result = TapeStateText(PodTapeHeaderOf(*tape), r.tapeHeaderText, sizeof r.tapeHeaderText);
}

void HostFileHeaderInfo(SlotRequest& r) {
    std::string path;
    if (BackupConsoleHostPath(r.console, r.name, &path) != 0) {
        r.result = kConsoleFileOpenFailed;
        r.detail = -EACCES;
        return;
    }
    XferFile* file = nullptr;
    TapeVolumeHeader h;
    int32_t host = 0;
    uint32_t lead = 0;
    const int32_t rc = BackupFileOpen(path, &file, &h, &host, &lead);
    // Only a file that could not be opened has a host error to show; other failures report `lead`
    // as a read error.
    if (rc == kBackupFileNoOpen) {
        r.result = kConsoleFileOpenFailed;
        r.detail = host;
        return;
    }
    if (rc != 0) {
        r.result = kConsoleFileReadFailed;
        r.detail = static_cast<int32_t>(lead);
        return;
    }
    // The header is in `h` by now, so the file can be closed before the text is made.
    XferFileClose(file);
    HeaderText(r, h);
}
