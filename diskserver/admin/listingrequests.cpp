// The listing commands and the SA handlers of the listings.
#include "diskserver/admin/listingrequests.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "diskserver/admin/backuphandlers.h"
#include "diskserver/admin/backuppath.h"
#include "diskserver/admin/listing.h"
#include "diskserver/admin/sabody.h"
#include "diskserver/admin/sahandlers.h"
#include "diskserver/admin/safunctions.h"
#include "diskserver/admin/sarequest.h"
#include "diskserver/admin/sastatus.h"
#include "diskserver/admin/slotops.h"
#include "diskserver/admin/slotreport.h"
#include "diskserver/admin/slotview.h"
#include "diskserver/service/pipeclient.h"
#include "diskserver/service/pipesvc.h"
#include "diskserver/service/svcport.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/streamer.h"
#include "platform/kernel/kernel.h"
#include "platform/net/transport/endpoint.h"

namespace {

constexpr uint16_t kListingRequestWord = 1;  // the fixed word of pipe request 8

// A listing log's name: at most 79 characters of `text`, with no '|' (which
// would make it a path).
std::u16string ListingName(const char* text) {
    std::u16string name;
    for (; *text != 0 && name.size() < kListNameChars; ++text)
        name.push_back(*text == '|' ? u'/' : static_cast<unsigned char>(*text));
    return name;
}

// Prints what is made and makes the log: its file id; or 0 after "Cannot
// create listing file." with -2 and the error in `half`. The context the
// log was made with is freed at once: the handler has its own.
FileId CreateLog(SlotRequest& half, FsConsoleContext* console, int32_t kind,
                 const std::u16string& name) {
    const std::string shown = MStrToUtf8(name.c_str());
    if (kind == kListDetailed) {
        AdminPrintf(console, "Creating %s|%s...\n", MStrToUtf8(kListFolder).c_str(),
                    shown.c_str());
    } else {
        AdminPrintf(console, "Creating listing of %s...\n", shown.c_str());
    }
    TokenCtx* ctx = nullptr;
    const int32_t log = ListLogCreate(name.c_str(), &ctx);
    TokenCtxDestroy(ctx);
    if (log < 0) {
        AdminPrintf(console, "Cannot create listing file.\n");
        half.result = kConsoleBadServer;
        half.detail = log;
        return 0;
    }
    return static_cast<FileId>(log);
}

int32_t KindOf(uint32_t flags) {
    return (flags & kListFlagDetailed) != 0 ? kListDetailed : kListNames;
}

// The SA request's outcome in the request's half: 1 when accepted, else
// failed.
void SendListing(SlotRequest& half, int32_t function, const PodEntry& slot,
                 const SAListingBody& b) {
    uint8_t body[kSaBodyBytes];
    SAListingBodyEncode(b, body);
    SlotSendSA(half, function, slot, body, true);
}

SAListingBody BodyFor(int32_t kind, FileId log) {
    SAListingBody b;
    b.kind = static_cast<uint32_t>(kind);
    FsGetMySvcAddr(kPortPipe, &b.replyAddr);
    b.logFid = log;
    return b;
}

// The listing's result after its last line, then the end of the stream. A
// listing that succeeds gives 0, so its result word is 0 in either order.
int32_t EndPipeListing(XConn* x, int32_t listed) {
    PipeSendEnd(x, listed);
    const int32_t ended = PipeEndStream(x);
    if (listed < 0) return listed;
    return ended < 0 ? ended : listed;
}

// A listing whose log is on another server: the lines over pipe request 8.
int32_t ListToPeer(PodEntry& slot, const SAListingBody& b) {
    if (!PipePeerIsRealmServer(b.replyAddr)) return kXferDeviceFailed;
    PipeRequest r;
    r.code = kPipeListing;
    r.deviceType = kXferPipeLocal;
    r.kind = kListingRequestWord;
    r.logWord1 = 0;
    r.logWord2 = b.logFid;
    XConn* x = nullptr;
    if (int32_t rc = PipeOpen(b.replyAddr, r, &x); rc != 0) return rc;
    const int32_t kind = static_cast<int32_t>(b.kind);
    return EndPipeListing(x, StTapeList(&slot, kind, b.logFid, nullptr, kListToPipe, x));
}

bool ListingCode(int32_t code) {
    return code == kSaCannotReadTape || code == kSaCannotWriteListing ||
           code == kSaListNoMemory;
}

// What a handler returns for a listing's result: 134 when it is whole,
// else the status code the listing set, else its error.
int32_t Outcome(const PodEntry& slot, int32_t listed) {
    if (listed >= 0) return kSaTapelistComplete;
    const int32_t code = PodStatusOf(slot).code;
    return ListingCode(code) ? code : listed;
}

}  // namespace

void TapeListingCommand(SlotRequest& r) {
    PodEntry* tape = SlotLookup(r, kWantStreamer);
    if (tape == nullptr) return;
    const TapeVolumeHeader h = PodTapeHeaderOf(*tape);
    const int32_t kind = KindOf(r.flags);
    const FileId log = CreateLog(r, r.console, kind, ListingName(SATapeHeaderText(h)));
    if (log == 0) return;
    SendListing(r, kSaTapeListing, *tape, BodyFor(kind, log));
}

void BackupListingCommand(TransferRequest& t) {
    SlotRequest& file = t.source;
    SlotRequest& disk = t.destination;
    std::string path;
    if (BackupConsoleHostPath(t.console, file.name, &path) != 0) {
        file.result = kConsoleFileOpenFailed;
        file.detail = -EACCES;
        t.outcome = kReportSource;
        ConsoleReportResult(file, file.name);
        return;
    }
    t.outcome = kReportDestination;
    const int32_t index = SlotIndexOf(disk.letter, disk.digit);
    PodEntry* slot = nullptr;
    if (index >= kLocalSlots && index < kPodSlots) {
        disk.result = kConsoleNotLocal;
    } else if ((slot = SlotLookup(disk, kWantDisk)) != nullptr) {
        const int32_t kind = KindOf(file.flags);
        char title[kSlotRequestNameBytes + 32];
        std::snprintf(title, sizeof title, "backuplisting of backup file %s", file.name);
        const FileId log = CreateLog(disk, t.console, kind, ListingName(title));
        if (log != 0) {
            SAListingBody b = BodyFor(kind, log);
            std::snprintf(b.hostFile, sizeof b.hostFile, "%s", file.name);
            SendListing(disk, kSaBackupListing, *slot, b);
        }
    }
    ConsoleReportResult(disk, nullptr);
}

int32_t SATapeListing(PodEntry& slot, uint8_t* body) {
    const SAListingBody b = SAListingBodyDecode(body);
    if (int32_t rc = StreamerOpen(&slot, 0); rc < 0) {
        AdminPrintf(nullptr, "Unable to open streamer.\r\n ");
        SASetStatus(slot, kSaControllerError);
        return rc;
    }
    SASetStatus(slot, kSaTapelisting);
    slot.runningStatus = kSaTapelisting;
    slot.tapeChange.store(SARestoreNextTape);
    int32_t listed = kKernNoMemory;
    if (IsLocalAddr(&b.replyAddr) == 0) {
        listed = ListToPeer(slot, b);
    } else if (TokenCtx* ctx = TokenCtxCreate(Alloc, TvFree, nullptr); ctx != nullptr) {
        listed = StTapeList(&slot, static_cast<int32_t>(b.kind), b.logFid, ctx, kListToLog,
                            nullptr);
        TokenCtxDestroy(ctx);
    }
    slot.tapeChange.store(nullptr);
    const int32_t closed = StreamerClose(&slot);
    if (closed < 0) {
        AdminPrintf(nullptr, "Unable to close streamer.\r\n");
        SASetStatus(slot, kSaControllerError);
    }
    AdminPrintf(nullptr, "Tapelisting done.\r\n");
    const int32_t outcome = Outcome(slot, listed);
    return outcome == kSaTapelistComplete && closed < 0 ? kSaControllerError : outcome;
}

int32_t SABackupListing(PodEntry& slot, uint8_t* body) {
    const SAListingBody b = SAListingBodyDecode(body);
    std::string path;
    XferFile* file = nullptr;
    if (BackupHostPath(b.hostFile, &path) != 0 || XferFileOpen(path.c_str(), &file) != 0)
        return kSaCouldNotOpen;
    TokenCtx* ctx = TokenCtxCreate(Alloc, TvFree, nullptr);
    const int32_t listed = ctx == nullptr ? kKernNoMemory
                                          : StBackupList(static_cast<int32_t>(b.kind), b.logFid,
                                                         ctx, file);
    AdminPrintf(nullptr, "Backuplisting done.\r\n");
    XferFileClose(file);
    TokenCtxDestroy(ctx);
    if (listed == 1) return kSaReadError;
    return Outcome(slot, listed);
}
