// The SA handlers.
#include "diskserver/admin/sahandlers.h"

#include <cstring>
#include <mutex>

#include "diskserver/admin/sabody.h"
#include "diskserver/admin/sacodes.h"
#include "diskserver/admin/safunctions.h"
#include "diskserver/admin/sarequest.h"
#include "diskserver/service/slaveservers.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/store/access.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dircreate.h"
#include "diskserver/store/diskstate.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fsoptions.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/streamer.h"
#include "diskserver/store/volume.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr uint32_t kFolderIconWord = 512;  // the icon's word at byte 16 for types 9 and 1
constexpr uint16_t kDesktopsProtection = kProtPublicRW;
constexpr uint16_t kDrawerProtection = kProtPublicRO;
// A root id masked with this keeps bits 26-31 and 16-20 and loses the rest: 0x04230005 would give
// 0x04030000. EraseDisk derives the top container's id this way instead of looking it up.
constexpr FileId kTopContainerBits = 0xFC1F0000u;
constexpr UserAccess kSystemUser{kSuperUserId, {0, 0}};
constexpr uint8_t kTapeBlankCopyFailed = 3;  // the copy's type after a failed blank header

void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, "sahandlers", line, __DATE__);
}

uint32_t Now() {
    uint32_t now = 0;
    CoreGetSysTod(&now);
    return now;
}

// The disk's new state and its status code as one change.
void SetDiskState(PodEntry& slot, int32_t state, int32_t a1 = 0) {
    {
        // Both fields change under podTableSem, so whoever holds it never sees the new state
        // beside the old status.
        std::lock_guard<FastSem> g(podTableSem);
        slot.volume.diskState.store(state);
        slot.status = StatusRecord{state, {a1, 0, 0}};
    }
    // Signalled after the semaphore is released, because the notice pass this wakes takes
    // podTableSem itself.
    PodSignalSAMessage();
}

// One tape operation on a streamer, as rewind, retension and format share it.
int32_t TapeOperation(PodEntry& slot, int32_t working, int32_t (*call)(PodEntry*), int32_t done) {
    const int8_t kind = slot.kind.load();
    if (kind == kSlotDisk) {
        // The result is 0, yet the code stays visible: for a tape function on a disk slot
        // RecordOutcome only signals and writes no code of its own.
        SASetStatus(slot, kStNotStreamer);
        return 0;
    }
    if (kind != kSlotStreamer) return kSaWrongModule;
    // A stop flag left by an earlier SAStopOperation would otherwise still stand when this
    // operation starts. A stop that arrives before this line is lost.
    StAbortClear();
    int32_t rc = StreamerOpen(&slot, 0);
    if (rc < 0) return rc;
    SASetStatus(slot, working);
    rc = call(&slot);
    // Closed whether the call worked or not; only the call's own result decides what is returned.
    StreamerClose(&slot);
    return rc < 0 ? rc : done;
}

// The streamer's state for continue and stop: a negative state ends them.
int32_t StreamerState(PodEntry& slot) {
    return StreamerGetStatus(&slot);
}

// The root of a freshly erased System volume, entered into its top container
// (which the format made as descriptor 0) as "System": the disk's own root
// stands in that entry, no second container is made.
int32_t EnterSystemRoot(PodEntry& slot, FileId top, FileId root) {
    IconInfo icon;
    icon.type = kSystemIconType;
    int32_t rc = DirAddEntry(top, root, icon, Now(), u"System");
    if (rc < 0) {
        SASetStatus(slot, kSaNoFolder, rc);
        return kSaNoFolder;
    }
    FsBuffer* fd = nullptr;
    if ((rc = FsGetFdBuffer(root, &fd)) < 0) {
        SASetStatus(slot, kSaUnexpected, rc);
        return kSaUnexpected;
    }
    // DirAddEntry gave the top container an entry for the root; this is the other direction, the
    // root's descriptor naming its container.
    FdSetContainer(FsBufData(fd), top);
    FdSetOwner(FsBufData(fd), kSuperUserId);
    AccessBlock access;
    access.protection = kDrawerProtection;
    FsSetFdAccessBlock(fd, access);
    PutBuffer(fd);
    return 0;
}

// "Desktops", "File Drawers" and the unnamed drawer in a new volume's root.
int32_t MakeVolumeFolders(PodEntry& slot, FileId root) {
    uint32_t admin = 0;
    CoreGetSysAdminUserId(&admin);
    int32_t rc =
        SACreateFolder(slot, root, u"Desktops", kDesktopsIconType, admin, kDesktopsProtection);
    // SACreateFolder returns a file id or one of these positive codes, so a test for a negative
    // value would miss a failure.
    if (rc == kSaNoFolder || rc == kSaUnexpected) return rc;
    rc =
        SACreateFolder(slot, root, u"File Drawers", kFileDrawersIconType, admin, kDrawerProtection);
    if (rc == kSaNoFolder || rc == kSaUnexpected) return rc;
    // rc still holds the id of "File Drawers" here and becomes the parent of the unnamed drawer; a
    // call placed in between must not overwrite it.
    rc = SACreateFolder(slot, static_cast<FileId>(rc), u"", kDesktopsIconType, kSuperUserId,
                        kDrawerProtection);
    if (rc == kSaNoFolder || rc == kSaUnexpected) return rc;
    // The last folder's id must not be returned, since EraseDisk takes any value but 0 as a
    // failure.
    return 0;
}

int32_t EraseDisk(PodEntry& slot, const uint8_t* body) {
    const SAInitBody b = SAInitBodyDecode(body);
    MChar name[kVolumeNameUnits + 1] = {};
    // The name ends at its NUL or after kVolumeNameUnits characters, and the extra zeroed unit
    // terminates it either way. The unsigned cast keeps a byte such as 0xE9 at 0x00E9; a signed
    // char would widen to 0xFFE9.
    for (size_t i = 0; i < kVolumeNameUnits && b.name[i] != '\0'; ++i)
        name[i] = static_cast<unsigned char>(b.name[i]);
    SASetStatus(slot, kSaErasing);
    int32_t rc = FsFormatVolume(slot.volume, name, static_cast<int16_t>(b.volumeNumber), b.share);
    if (rc < 0) {
        // The error travels as argument 1 and the positive code is returned. SAProcessRequest then
        // rewrites only the code, so the argument survives; returning rc itself would replace 1002
        // with the bare error.
        SASetStatus(slot, kSaCouldNotErase, rc);
        return kSaCouldNotErase;
    }
    SetDiskState(slot, kDiskOffline);
    const FileId root = slot.volume.dcb.rootFid;
    if (MStrCmp(name, u"System") == 0) {
        const FileId top = root & kTopContainerBits;
        // Set before the entry is made, so it names the new top container even if EnterSystemRoot
        // fails.
        systemRootFid.store(top);
        rc = EnterSystemRoot(slot, top, root);
    } else {
        rc = MakeVolumeFolders(slot, root);
    }
    if (rc != 0) return rc;
    // Prepares the argument for the code returned next: for slot 2 the record is {8, {2, 0, 0}},
    // and SAProcessRequest turns it into {111, {2, 0, 0}}.
    SASetStatus(slot, kDiskOffline, slot.index);
    return kStatusLabelAs;
}

int32_t EraseStreamer(PodEntry& slot) {
    int32_t rc = StreamerOpen(&slot, 1);
    if (rc < 0) return rc;
    rc = SAEraseTape(slot);
    StreamerClose(&slot);
    return rc;
}

}  // namespace

void SASetStatus(PodEntry& slot, int32_t code, int32_t a1, int32_t a2, int32_t a3) {
    // The record changes before the signal; in the other order the notice pass could compare the
    // old record and miss the change until its next wake.
    PodSetStatus(slot, StatusRecord{code, {a1, a2, a3}});
    PodSignalSAMessage();
}

void SASetStatusCode(PodEntry& slot, int32_t code) {
    PodSetStatusCode(slot, code);
    PodSignalSAMessage();
}

int32_t SAContinue(PodEntry& slot, uint8_t*) {
    const int32_t state = StreamerState(slot);
    if (state < 0) return state;
    // The waiting operation may hold the slot's busy lock, which is why this function runs without
    // it.
    WakeUp(slot.continueCell);
    return state;
}

int32_t SAStopOperation(PodEntry& slot, uint8_t*) {
    const int32_t state = StreamerState(slot);
    if (state < 0) return state;
    // The call names no slot, so the state check above is all that ties the stop to this one.
    StAbortSet();
    return state;
}

int32_t SABogus(PodEntry&, uint8_t*) {
    Report("Bogus SA function for machine type", 0, __LINE__);
    return 0;
}

// Functions 13 and 14 both come here; their table rows alone decide whether the requester gets 0
// at once or 138 when the tape is rewound.
int32_t SARewind(PodEntry& slot, uint8_t*) {
    return TapeOperation(slot, kSaRewinding, StreamerRewind, kSaRewindDone);
}

int32_t SARetension(PodEntry& slot, uint8_t*) {
    return TapeOperation(slot, kSaRetensioning, StreamerRetension, kSaRetensionDone);
}

int32_t SAFormatTape(PodEntry& slot, uint8_t*) {
    return TapeOperation(slot, kSaFormatting, StreamerFormat, kSaFormatDone);
}

int32_t SAPositionTape(PodEntry& slot, uint8_t* body) {
    const SAPositionBody b = SAPositionBodyDecode(body);
    // Unlike TapeOperation, this neither opens nor closes the streamer and sets no working code.
    return StreamerPosition(&slot, b.first, b.second);
}

int32_t SAInitialize(PodEntry& slot, uint8_t* body) {
    switch (slot.kind.load()) {
        case kSlotDisk:
            return EraseDisk(slot, body);
        case kSlotStreamer:
            return EraseStreamer(slot);
        default:
            return kSaWrongModule;
    }
}

int32_t SARename(PodEntry& slot, uint8_t* body) {
    if (slot.kind.load() != kSlotDisk) return kSaNotDisk;
    const SARenameBody b = SARenameBodyDecode(body);
    // An erase may use this name because it also enters the root into the top container and sets
    // systemRootFid; a rename does neither.
    if (MStrCmp(b.name, u"System") == 0) return kSaBadFunction;
    MChar name[kVolumeNameUnits + 1] = {};
    MStrNCpy(name, b.name, static_cast<int32_t>(kVolumeNameUnits));
    const int32_t rc = FsRenameVolume(slot.volume, name);
    if (rc < 0) {
        SASetStatus(slot, kSaRenameFailed, rc);
        return kSaRenameFailed;
    }
    SetDiskState(slot, kDiskOffline, slot.index);
    return kStatusLabelAs;
}

int32_t SADiskOffline(PodEntry& slot, uint8_t*) {
    // For a disk slot a result of 0 or more reaches only the reply; the status code is taken from
    // volume.diskState afterwards. Online and stop work alike.
    return DiskOffline(slot);
}

int32_t SADiskOnline(PodEntry& slot, uint8_t*) {
    return DiskOnline(slot);
}

int32_t SADiskStop(PodEntry& slot, uint8_t*) {
    return DiskStop(slot);
}

int32_t SACreateFolder(PodEntry& slot, FileId parent, const MChar* name, int32_t type,
                       uint32_t owner, uint16_t protection) {
    IconInfo icon;
    icon.type = static_cast<uint32_t>(type);
    if (type == kDesktopsIconType || type == kFileDrawersIconType)
        icon.color = static_cast<int32_t>(kFolderIconWord);
    const int32_t made = DirCreate(parent, kFdKindContainer, icon, name, kSystemUser);
    if (made < 0) {
        SASetStatus(slot, kSaNoFolder, made);
        return kSaNoFolder;
    }
    FsBuffer* fd = nullptr;
    // The container already exists at this point, and a failure here does not remove it.
    if (const int32_t rc = FsGetFdBuffer(static_cast<FileId>(made), &fd); rc < 0) {
        SASetStatus(slot, kSaUnexpected, rc);
        return kSaUnexpected;
    }
    FdSetOwner(FsBufData(fd), owner);
    AccessBlock access;
    access.protection = protection;
    FsSetFdAccessBlock(fd, access);
    PutBuffer(fd);
    return made;
}

int32_t SAEraseTape(PodEntry& slot) {
    SASetStatus(slot, kSaErasing);
    TapeVolumeHeader blank;
    blank.formatWord = kTapeFormatWord;
    blank.type = kTapeBlank;
    blank.time = Now();
    blank.sequence = 1;
    uint8_t header[kTapeVolumeHeaderBytes];
    TapeVolumeHeaderEncode(blank, header);
    // The blank header has to land at the start of the tape.
    StreamerRewind(&slot);
    {
        std::lock_guard<FastSem> g(podTableSem);
        slot.tape.type = kTapeBlank;
    }
    const int32_t written = StreamerWriteHeader(&slot, header);
    if (written < 0) {
        std::lock_guard<FastSem> g(podTableSem);
        slot.tape.type = kTapeBlankCopyFailed;
        return written;
    }
    // If this rewind fails, its error is the result although the header is written and the slot's
    // copy already says blank.
    const int32_t rewound = StreamerRewind(&slot);
    return rewound < 0 ? rewound : kSaEraseComplete;
}

int32_t SAPositionRequest(const PodEntry& streamer, uint32_t position) {
    uint8_t body[kSaBodyBytes];
    // Row 15 allows 600000 ms for each reply, so three unanswered tries can hold the caller for 30
    // minutes.
    SAPositionBodyEncode(SAPositionBody{position, 0}, body);
    return SAExecute(kSaPosition, streamer, body);
}

int32_t SAWriteDesktopOptions(SlotRequest& request, FileId fid, int32_t kind) {
    FsBuffer* buf = GetEmptyFsBuffer();
    uint8_t* data = FsBufData(buf);
    std::memset(data, 0, kBlockBytes);
    PutLe16(data, 0, 1);
    if (kind == kOptDesktopKind) {
        data[2] = kOptDesktopKind;
        data[3] = 'D';
    }
    FsBufSetFileId(buf, fid);
    FsBufSetOffset(buf, 0);
    FsBufSetCount(buf, static_cast<uint32_t>(kBlockBytes));
    // The block is a chain of one, covering bytes 0-1023 of the fork.
    buf->next = nullptr;
    const int32_t rc = FsSetOptions(kLocalUser, kWriteChain, buf, nullptr);
    if (rc < 0) {
        // The caller sees a failure as the positive 1005, not as a negative value; the underlying
        // error is found only in detail.
        request.detail = rc;
        return kSaNoDesktopOptions;
    }
    return rc;
}
