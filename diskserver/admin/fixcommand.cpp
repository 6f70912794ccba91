// The superuser's file-system maintenance tool.
#include "diskserver/admin/fixcommand.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/admin/slotreport.h"
#include "diskserver/admin/slotrequest.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/service/newesttran.h"
#include "diskserver/service/pwhash.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/dirindex.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/volume.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/vove/wire/fileid.h"

namespace {

constexpr char kResumed[] = "*** File Server activity resumed ***";
constexpr char kAborted[] = "Command aborted.";
constexpr char kInvalidFile[] = "The file ID is invalid.";

// The descriptor's fields that "f" reads and clears.
constexpr size_t kFdInstanceOffset = 2;
constexpr size_t kFdContainerOffset = 4;
constexpr size_t kFdDataTreeOffset = 600;  // the data fork's pointers, to the block's end

// The file service stays closed while the dialogue runs, however it ends.
class ServiceClosed {
  public:
    ServiceClosed() { fileServiceOpen.store(0); }
    ~ServiceClosed() { fileServiceOpen.store(1); }
    ServiceClosed(const ServiceClosed&) = delete;
    ServiceClosed& operator=(const ServiceClosed&) = delete;
};

// A hexadecimal file id asked for: 0 when the answer was none, no number or
// 0 itself.
FileId AskFileId(ConsoleSession* session, const char* prompt) {
    uint32_t value = 0;
    if (ConsolePromptHex(session, prompt, &value) != 0) return 0;
    return value;
}

// "d": frees the entry of a file in a container by hand.
void ZeroDirEntry(ConsoleSession* s) {
    ConsolePrintf(s, "\r\n        *Zero DirEntry*\r\n");
    const FileId container = AskFileId(s, "Container file ID: 0x");
    if (container == 0) {
        ConsolePrintLine(s, "The container ID is invalid.");
        return;
    }
    const FileId fid = AskFileId(s, "File ID: 0x");
    if (fid == 0) {
        ConsolePrintLine(s, kInvalidFile);
        return;
    }
    FsBuffer* fdBuf = nullptr;
    if (FsGetFdBuffer(container, &fdBuf) < 0) {
        ConsolePrintLine(s, "The parent file ID cannot be found.  The command has aborted.");
        return;
    }
    DirHit hit;
    const int32_t found = DirFindFileId(fdBuf, fid, &hit);
    char name[kDirNameUnits] = {};
    if (found == 0) {
        MStrToNC(name, DirEntryDecode(hit.entry).name, static_cast<int32_t>(sizeof name));
        PutBuffer(hit.buf);
    }
    // Nothing stays held while the operator answers.
    PutBuffer(fdBuf);
    if (found != 0) {
        ConsolePrintLine(s, "The file's directory entry cannot be found. The command has aborted.");
        return;
    }
    ConsolePrintf(s, "Deleting directory entry [Fid=%x name= %s ]\r\n", fid, name);
    if (!ConsoleAskYesNo(s, "Are you sure")) {
        ConsolePrintLine(s, kAborted);
        return;
    }
    auto freeSlot = [](uint8_t* entry, const void*) { DirEntrySetFileId(entry, 0); };
    const int32_t rc = DirEditEntry(container, fid, freeSlot, nullptr, false);
    if (rc == kFsNotFound) {
        ConsolePrintLine(s, "The file's directory entry cannot be found. The command has aborted.");
    } else if (rc < 0) {
        ConsolePrintf(s, "The entry could not be written back, rc= %d.\r\n", rc);
    } else {
        ConsolePrintf(s, "Directory entry with Fid= %08X in dirFid= %08X has been deleted.\r\n", fid,
                      container);
    }
}

// "f": takes a descriptor out of use by hand. The descriptor is read by its
// block, so that one of another instance or one already free can be cleared
// too.
void ZeroFileDescriptor(ConsoleSession* s) {
    ConsolePrintf(s, "\r\n        *Zero the file ID*\r\n");
    const FileId fid = AskFileId(s, "File ID: 0x");
    if (fid == 0) {
        ConsolePrintLine(s, kInvalidFile);
        return;
    }
    VolumeRecord* vol = nullptr;
    const uint32_t volume = FileIdVolume(fid);
    if (FsGetVolumeRecord(volume, &vol) < 0) {
        ConsolePrintLine(s, "An invalid or nonexistant file ID was specified.");
        return;
    }
    const FileIdParts parts = FileIdDecode(vol->dcb.fidFormat, fid);
    if (parts.index == 0) {
        ConsolePrintLine(s, "The file ID specified is the ROOT file ID.  The command has aborted.");
        return;
    }
    constexpr char kReadFailed[] = "The FsGetFdBuffer call has failed. The command has aborted.";
    // An index at or past the volume's descriptor count has no block.
    const int32_t block = FsFdBlock(fid);
    FsBuffer* buf = nullptr;
    if (block < 0 || GetBuffer(static_cast<int16_t>(volume), block, &buf) < 0) {
        ConsolePrintLine(s, kReadFailed);
        return;
    }
    const auto instance = static_cast<int16_t>(GetLe16(FsBufData(buf), kFdInstanceOffset));
    const uint32_t container = GetLe32(FsBufData(buf), kFdContainerOffset);
    PutBuffer(buf);
    if (static_cast<uint32_t>(instance) != parts.generation)
        ConsolePrintLine(s, "NOTE: instances do not match.");
    ConsolePrintf(s, "Deleting file descriptor with Fid=%08x [dirFid=%08x, inst=%x]\r\n", fid,
                  container, static_cast<unsigned>(static_cast<uint16_t>(instance)));
    if (!ConsoleAskYesNo(s, "Are you sure")) {
        ConsolePrintLine(s, kAborted);
        return;
    }
    if (GetBuffer(static_cast<int16_t>(volume), block, &buf) < 0) {
        ConsolePrintLine(s, kReadFailed);
        return;
    }
    uint8_t* fd = FsBufData(buf);
    PutLe16(fd, 0, GetLe16(fd, 0) & ~kFdInUse);
    std::memset(fd + kFdDataTreeOffset, 0, kFdBytes - kFdDataTreeOffset);
    buf->flags |= kBufDirty;
    // A container's entries are no longer what the index remembers of it.
    DirIndexDropBlock(static_cast<int16_t>(volume), block);
    if (const int32_t rc = PutBuffer(buf); rc < 0) {
        ConsolePrintf(s, "The descriptor could not be written back, rc= %d.\r\n", rc);
        return;
    }
    ConsolePrintf(s, "File descriptor of Fid=%08x has been cleared\r\n", fid);
}

// "i": mounts a disk's file system again.
void Remount(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    ConsolePrintf(s, "\r\n        *Re-initialize the File System*\r\n");
    CMCmd answer;
    const char* word = nullptr;
    ConsoleAskWord(s, "Initialize disk in which slot: ", &answer, &word);
    const char* text = word != nullptr ? word : "";
    SlotRequest slot;
    if (ConsoleParseSlotName(slot, text, context) != 0) {
        ConsolePrintLine(s, "The slot is invalid. The command has aborted.");
        return;
    }
    if (!ConsoleAskYesNo(s, "Do you wish to continue")) {
        ConsolePrintLine(s, kAborted);
        return;
    }
    FixRemount(&slot);
    if (slot.result == kConsoleDone)
        ConsolePrintf(s, "Initialization return code: %d.\r\n", slot.detail);
    else
        ConsoleReportResult(slot, nullptr);
}

// The lower-cased first character of the command typed; 0 when none was
// typed; -1 when the console's session is gone (also when its end came
// while an earlier question waited, which then read as no answer).
int AskCommand(ConsoleSession* s) {
    ConsolePrintLine(s, "The following commands are available:");
    ConsolePrintLine(s, "   d: mark DirEntry of file ID as free.");
    ConsolePrintLine(s, "   f: mark FsFd of file ID as free.");
    ConsolePrintLine(s, "   i: re-initialize the file system in-core information.");
    ConsolePrintLine(s, "   q: exit command.");
    CMCmd answer;
    const char* word = nullptr;
    if (ConsoleAskWord(s, "Enter command: ", &answer, &word) != 0) return -1;
    if (word == nullptr) return 0;
    return std::tolower(static_cast<unsigned char>(word[0]));
}

}  // namespace

int32_t FixCommand(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    if (ConsoleLevel(context) < kConsoleLevelSuperuser) {
        ConsolePrintLine(s, "The command is not available at this console level.");
        return 1;
    }
    ServiceClosed closed;
    ConsolePrintLine(s, "*** File Server activity suspended while fixing the file system ***");
    ConsolePrintf(s, "*** WARNING: Misuse can permanently damage the file system! ***\r\n");
    for (;;) {
        const int command = AskCommand(s);
        if (command < 0) {
            // Nobody is left to say "q": the service must not stay closed.
            zoprintf("%s\n", kResumed);
            return 1;
        }
        switch (command) {
            case 'd':
                ZeroDirEntry(s);
                break;
            case 'f':
                ZeroFileDescriptor(s);
                break;
            case 'i':
                Remount(context);
                break;
            case 'q':
                ConsolePrintLine(s, "Done.");
                fileServiceOpen.store(1);
                ConsolePrintLine(s, kResumed);
                return 1;
            default:
                break;
        }
    }
}

void FixRemount(SlotRequest* slot) {
    PodEntry* entry = SlotLookup(*slot, kWantAny);
    if (entry == nullptr) return;
    if (entry - podTable >= kLocalSlots) {
        slot->result = kConsoleStreamerNotPrimary;
        return;
    }
    VolumeRecord& vol = entry->volume;
    const int32_t before = vol.diskState.load();
    const int32_t mounted = FsMountVolume(vol);
    // A mount leaves the file system ready (7); a disk that was offline or
    // online goes back to that state, or it could be neither served nor
    // brought online again.
    if (mounted == 0 && (before == kDiskOffline || before == kDiskOnline)) {
        std::lock_guard<FastSem> g(podTableSem);
        vol.diskState.store(before);
        entry->status = StatusRecord{before, {0, 0, 0}};
    }
    slot->result = kConsoleDone;
    slot->detail = mounted;
}
