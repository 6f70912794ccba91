// The pipe service: listener, sink and the eight requests.
#include "diskserver/service/pipesvc.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "diskserver/service/backup.h"
#include "diskserver/service/dirhandlers.h"
#include "diskserver/service/pipereq.h"
#include "diskserver/service/reqstubs.h"
#include "diskserver/service/restore.h"
#include "diskserver/service/svcport.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/access.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/dirmove.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/streamer.h"
#include "platform/glossa/glossa.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/spp.h"
#include "platform/net/transport/xti.h"
#include "platform/vove/vove.h"

namespace {

constexpr uint16_t kTransportXns = 6;
constexpr int kOpenReadWrite = 2;  // O_RDWR of the transport open

int32_t NoListingLog(uint32_t, uint32_t, const uint8_t*, uint32_t, bool) {
    return kFsVolumeOffline;
}
std::atomic<PipeListingAppend> listingAppend{NoListingLog};

// Without the administration layer's tape procedures a tape that holds data
// is refused: erasing it needs an operator's word.
int32_t RefuseUsedTape(PodEntry*) {
    return kStNotErased;
}
constexpr PipeStreamerHooks kNoOperator{RefuseUsedTape, nullptr};
std::atomic<const PipeStreamerHooks*> streamerHooks{&kNoOperator};

void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, "pipesvc", line, __DATE__);
}

const char* AddrText(const TvNetAddr& a, char (&out)[kTvNetAddrStrBytes]) {
    return TvNetAddrToStr(&a, out, sizeof out);
}

// The slot's status for the consoles.
void SetSlotStatus(PodEntry& slot, int32_t code, int32_t arg = 0) {
    PodSetStatus(slot, StatusRecord{code, {arg, 0, 0}});
}

// A stream comes from or goes to the requester over this connection: only
// the pipe device types are accepted from the request.
bool PipeDevice(uint16_t deviceType) {
    return deviceType == kXferPipeLocal || deviceType == kXferPipeRemote;
}

// --- request 1: restore the requester's stream into a disk of this server.
int32_t RestoreIntoDisk(XConn* x, const PipeRequest& r) {
    const int32_t slotIndex = DiskFindPod(static_cast<int32_t>(FileIdVolume(r.fid)));
    if (slotIndex < 0) return kFsVolumeOffline;
    PodEntry& slot = podTable[slotIndex];
    if (PodLockSlot(slot) != 0) return kXferSlotInUse;
    const bool restoring = r.kind == kPipeKindRestore;
    if (restoring) SetSlotStatus(slot, kSlotRestoring, slotIndex);
    FileStatus target;
    int32_t rc = DirReadStatus(r.fid, &target);
    if (rc >= 0) {
        rc = StRestore(r.mode, r.fid, r.path, r.deviceType, x, target.owner, kXferFlagFormat32);
    }
    if (rc > 0 && r.mode != kRestoreNew) {
        SetSlotStatus(slot, kSlotNotRestored, rc);
    } else if (rc >= 0) {
        if (restoring) SetSlotStatus(slot, kSlotRestoreComplete);
    } else {
        SetSlotStatus(slot, rc);
    }
    PodFreeSlot(slot);
    return rc;
}

// --- request 2: the requester's records onto the streamer of a slot.
// Receives until the requester's end marker (bit 0x08, written with the
// last-buffer flags), its status (the transfer then ends without a final
// slot status) or an error.
int32_t StreamRecords(XConn* x, PodEntry& slot, bool* requesterEnded) {
    for (;;) {
        FsBuffer* buf = nullptr;
        uint32_t length = kXferRecordBytes;
        uint8_t flag = kPipeData;
        if (int32_t rc = PipeRcvBuffer(x, &buf, &length, &flag); rc != 0) return rc;
        if ((flag & kPipeBitAttention) != 0) {
            const int32_t status =
                length >= kPipeStatusBytes ? static_cast<int32_t>(GetBe32(FsBufData(buf), 0)) : 0;
            PutEmptyFsBuffer(buf);
            *requesterEnded = true;
            return status < 0 ? status : 0;
        }
        std::memset(FsBufData(buf) + length, 0, kXferRecordBytes - length);
        const bool last = (flag & kPipeBitAbort) != 0;
        if (last) buf->flags.fetch_or(kXferLastBufferFlags);
        const int32_t rc = StreamerWrite(&slot, buf);
        PutEmptyFsBuffer(buf);
        if (rc < 0) return rc;
        if (last) return 0;
    }
}

int32_t ToStreamer(XConn* x, const PipeRequest& r) {
    if (r.slot >= kPodSlots) return kPipeBadRequest;
    PodEntry& slot = podTable[r.slot];
    if (r.slot >= kLocalSlots || slot.kind.load() != kSlotStreamer) return kStNotStreamer;
    if (PodLockSlot(slot) != 0) return kXferSlotInUse;
    int32_t rc = StreamerOpen(&slot, 1);
    const bool opened = rc >= 0;
    if (rc >= 0) rc = StreamerRewind(&slot);
    const PipeStreamerHooks& tape = *streamerHooks.load();
    if (rc >= 0 && r.appendFlag != 0) {
        rc = StreamerSeekEndOfData(&slot);
    } else if (rc >= 0 && slot.tape.type != kTapeBlank) {
        rc = tape.waitForBlankTape(&slot);
    }
    bool requesterEnded = false;
    if (rc >= 0) {
        SetSlotStatus(slot, kSlotBackingUp, r.statusArg);
        rc = StreamerWriteHeader(&slot, r.tapeHeader);
    }
    if (rc >= 0) {
        slot.tapeChange.store(tape.nextTape);
        rc = StreamRecords(x, slot, &requesterEnded);
        slot.tapeChange.store(nullptr);
    }
    if (opened) StreamerClose(&slot);
    PodFreeSlot(slot);
    if (requesterEnded) return rc;
    if (rc < 0) {
        SetSlotStatus(slot, rc);
        return rc;
    }
    SetSlotStatus(slot, kSlotBackupComplete, static_cast<int32_t>(slot.softErrors.load()));
    return 0;
}

// --- request 3: a tree copied or moved here from another server.
int32_t ReceiveTree(XConn* x, const PipeRequest& r) {
    FileStatus target;
    if (int32_t rc = DirReadStatus(r.fid, &target); rc < 0) return rc;
    if ((target.flags & kFdKindMask) != kFdKindContainer) return kFsNotContainer;
    if ((FsAccessRights(target, r.user) & kRightWrite) == 0) return kFsNoAccess;
    // A move keeps owners and dates; a copy is the requester's, dated now.
    const uint32_t owner = r.moveFlag != 0 ? 0 : r.user.userId;
    const int32_t item =
        StRestore(kRestoreNew, r.fid, nullptr, r.deviceType, x, owner, kXferFlagFormat32);
    if (item <= 0) return item;
    if (int32_t rc = DirInheritFromContainer(static_cast<FileId>(item), r.fid); rc < 0) {
        DirRemove(static_cast<FileId>(item), 0);
        return rc;
    }
    return item;
}

// --- requests 4 and 6: mail, restored as a new item at a path.
// The icon of the path's first component in the base container becomes
// "mail2" (when the base is not the top).
void MarkMailed(FileId base, const MChar* path) {
    MChar first[kStubNameUnits] = {};
    size_t n = 0;
    while (path[n] != 0 && path[n] != u'|' && n + 1 < std::size(first)) {
        first[n] = path[n];
        ++n;
    }
    const int32_t fid = SVdMMapName(base, first);
    IconInfo icon;
    int32_t rc = fid > 0 ? GetIconInfo(base, static_cast<FileId>(fid), &icon) : fid;
    if (rc >= 0) {
        icon.type = kMailIconType;
        rc = SetIconInfo(base, static_cast<FileId>(fid), icon);
    }
    if (rc < 0) zotrace(1, "\nPipeSink: mail icon not set (%d)", rc);
}

int32_t Mail(XConn* x, const PipeRequest& r) {
    const FileId top = systemRootFid.load();
    const FileId base = r.fid == 0 ? top : r.fid;
    MChar wide[kPipeMailPath8Bytes] = {};
    const MChar* path = r.path;
    if (r.code == kPipeMail8) {
        if (int32_t rc = MStrFromCStr(wide, static_cast<int32_t>(std::size(wide)), r.path8); rc < 0)
            return kPipeBadRequest;
        path = wide;
    }
    if (path[0] == u'|') ++path;
    const int32_t dest = VdMMapName(base, path);
    if (dest < 0) return dest;
    const int32_t item =
        StRestore(kRestoreNew, static_cast<FileId>(dest), nullptr, r.deviceType, x, r.owner,
                  r.code == kPipeMail8 ? kXferFlagFormat16 : kXferFlagFormat32);
    if (item > 0 && base != top) MarkMailed(base, path);
    return item;
}

// --- requests 5 and 7: send a backup stream to the requester, which ends
// with the end handshake of the sending side. A failed backup pushes its
// status first, so that the receiver sees the cause; a backup that missed
// files tells their count before the end. The times and marks of the
// backup are stored only once the receiver confirmed it has the stream.
int32_t SendBackup(XConn* x, const PipeRequest& r) {
    BackupCommit commit;
    const uint8_t format = r.code == kPipeSendBackup32 ? kXferFlagFormat32 : kXferFlagFormat16;
    const int32_t rc = StBackup(r.mode, r.fid, r.path, r.deviceType, x, 0, format, &commit);
    if (rc != 0) PipeSendStatus(x, rc);
    const int32_t received = PipeEndStream(x);
    if (rc == 0 && received >= 0) {
        if (int32_t c = StBackupCommit(commit); c < 0)
            zotrace(1, "\nPipeSink: backup times not stored (%d)", c);
    }
    if (rc != 0 || received < 0) zotrace(1, "\nPipeSink: backup %d, receiver %d", rc, received);
    return rc;
}

// --- request 8: listing lines for the listing log.
int32_t Listing(XConn* x, const PipeRequest& r) {
    for (bool first = true;; first = false) {
        uint8_t msg[kPipeMaxPayload];
        uint32_t length = sizeof msg;
        uint8_t flag = kPipeData;
        if (int32_t rc = PipeRcv(x, msg, &length, &flag); rc != 0) return rc;
        if ((flag & kPipeBitAttention) != 0)
            return length >= kPipeStatusBytes ? static_cast<int32_t>(GetBe32(msg, 0)) : 0;
        if ((flag & kPipeBitAbort) != 0) {
            zoprintf("Tapelisting complete.\n");
            return 0;
        }
        if (int32_t rc = listingAppend.load()(r.logWord1, r.logWord2, msg, length, first);
            rc < 0)
            return rc;
    }
}

// The requests by code.
using RequestProc = int32_t (*)(XConn* x, const PipeRequest& r);
struct RequestRow {
    RequestProc run = nullptr;
    bool streams = true;      // the request's device type carries a stream
    bool endsItself = false;  // sends a stream and ends the connection itself
};
constexpr RequestRow kRequests[] = {
    {},
    {RestoreIntoDisk},
    {ToStreamer, false},
    {ReceiveTree},
    {Mail},
    {SendBackup, true, true},
    {Mail},
    {SendBackup, true, true},
    {Listing, false},
};

void RunRequest(XConn* x, const PipeRequest& r) {
    const RequestRow& row = kRequests[r.code];
    if (row.streams && !PipeDevice(r.deviceType)) {
        PipeSinkFinish(x, kPipeBadRequest);
        return;
    }
    const int32_t rc = row.run(x, r);
    if (!row.endsItself) PipeSinkFinish(x, rc);
}

}  // namespace

bool PipePeerIsRealmServer(const TvNetAddr& peer) {
    return IsRealmHost(&peer) != 0 || DirSenderTrusted(peer);
}

void PipeSetStreamerHooks(const PipeStreamerHooks* hooks) {
    streamerHooks.store(hooks != nullptr ? hooks : &kNoOperator);
}

void PipeSetListingAppend(PipeListingAppend append) {
    listingAppend.store(append != nullptr ? append : NoListingLog);
}

void PipeSinkFinish(XConn* x, int32_t status) {
    if (PipeSendStatus(x, status) != 0) {
        PipeClose(x);
        return;
    }
    const int32_t rc = PipeAwaitEnd(x, nullptr);
    if (rc == 0) {
        PipeConfirmEnd(x, status);
        return;
    }
    if (rc == 1) Dawdle(kPipeAbortLingerMs);
    PipeClose(x);
}

void PipeSink(intptr_t arg) {
    auto* x = reinterpret_cast<XConn*>(arg);
    uint8_t msg[kPipeMaxPayload];
    uint32_t length = sizeof msg;
    uint8_t flag = kPipeBitControl;
    if (PipeRcvWithin(x, msg, &length, &flag, PipeWaitMs()) != 0) {
        PipeClose(x);
        return;
    }
    if ((flag & kPipeBitAttention) != 0) {
        PipeSendStatus(x, length > 0 ? static_cast<int8_t>(msg[0]) : 0);
        PipeClose(x);
        return;
    }
    PipeRequest r;
    if (int32_t rc = PipeRequestDecode(msg, length, &r); rc < 0) {
        PipeSinkFinish(x, rc);
        return;
    }
    RunRequest(x, r);
}

void PipeXtiListener(intptr_t arg) {
    const int listener = static_cast<int>(arg);
    int32_t failures = 0;
    for (;;) {
        TCall call;
        TvNetAddrPrepare(&call.addr);
        if (t_listen(listener, &call) != 0) {
            if (++failures >= kPipeListenFailures) {
                Report("PipeXtiListener: t_listen keeps failing", t_errno, __LINE__);
                return;
            }
            Dawdle(kPipeListenRetryMs);
            continue;
        }
        failures = 0;
        const int ep = t_open(TvXTIGetConnTransportName(), kOpenReadWrite, nullptr);
        if (ep < 0) continue;
        if (t_bind(ep, nullptr, nullptr) != 0 || t_accept(listener, ep, &call) != 0) {
            t_close(ep);
            continue;
        }
        if (!PipePeerIsRealmServer(call.addr)) {
            // Refused before anything is read: the connection is closed.
            char from[kTvNetAddrStrBytes];
            zotrace(1, "\nPipeXtiListener: connection from %s refused: not a server of the realm",
                    AddrText(call.addr, from));
            t_close(ep);
            continue;
        }
        XConn* x = PipeNewXtiConn(ep, call.addr);
        if (Spawn(PipeSink, reinterpret_cast<intptr_t>(x), "PipeSink", kPipeSinkPriority,
                  kPipeSinkStack) == 0) {
            PipeClose(x);
        }
    }
}

int32_t PipeServiceInit() {
    if (tv_t_init() != 0) {
        Report("PipeServiceInit: no connection transport", t_errno, __LINE__);
        return -1;
    }
    uint16_t transport = 0;
    if (CoreGetSysTransportType(&transport) == 0 && transport == kTransportXns) {
        const int32_t rc = SppListenerCreate(kPipeSppSocket, nullptr, 0);
        if (rc < 0) zotrace(1, "\nPipeServiceInit: no SPP listener (%d)", rc);
    }
    if (FsCreateSvcPort(kPortPipe, PipeXtiListener) < 0) {
        Report("PipeServiceInit: pipe port not opened", 0, __LINE__);
        return -1;
    }
    return 0;
}
