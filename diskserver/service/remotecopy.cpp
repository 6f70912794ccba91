// Remote copy servers.
#include "diskserver/service/remotecopy.h"

#include <cstring>
#include <iterator>

#include "diskserver/service/backup.h"
#include "diskserver/service/pipesvc.h"
#include "diskserver/service/reqstubs.h"
#include "diskserver/service/restore.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/podtable.h"
#include "platform/glossa/glossa.h"
#include "platform/vove/wire/fsstatus.h"

namespace {

constexpr int32_t kNameUnits = 200;  // what a request carries of a name
constexpr uint16_t kMailKind = 3;
constexpr uint16_t kBackupReserved = 1;
constexpr int32_t kHandshakeFailed = 1;

// Opens to a server of the realm only: another address is refused as an
// unreachable one would be.
int32_t OpenToServer(const TvNetAddr& peer, PipeRequest& request, XConn** out) {
    *out = nullptr;
    if (!PipePeerIsRealmServer(peer)) return kXferDeviceFailed;
    return PipeOpen(peer, request, out);
}

void CopyName(MChar* to, const MChar* from) {
    MStrNCpy(to, from, kNameUnits);
    to[kNameUnits] = 0;
}

// Streams the item into the open connection and ends the stream: the
// backup's error, else the peer's negative status, else -109 when files
// could not be read, else 0.
int32_t StreamItem(XConn* x, FileId fid, uint8_t formatFlag) {
    const int32_t sent = StBackup(kBackupItem, fid, nullptr, kXferPipeRemote, x, 0, formatFlag);
    if (sent < 0) PipeSendStatus(x, sent);
    const int32_t answer = PipeEndStream(x);
    if (sent < 0) return sent;
    if (answer < 0) return answer;
    return sent > 0 ? kFsIoError : 0;
}

// The destination of a reverse copy: the path, without its first unit when
// it holds a '|' anywhere, mapped from the top container.
int32_t MapDestination(const MChar* path) {
    const MChar* rest = path;
    for (const MChar* p = path; *p != 0; ++p) {
        if (*p == u'|') {
            rest = path + 1;
            break;
        }
    }
    return SVdMMapName(systemRootFid.load(), rest);
}

// Restores the stream that the open connection brings below `dest`, then
// the receiving end of the handshake.
int32_t ReceiveItem(XConn* x, FileId dest, uint32_t owner, uint8_t formatFlag) {
    const int32_t item =
        StRestore(kRestoreNew, dest, nullptr, kXferPipeRemote, x, owner, formatFlag);
    // A restore that failed tells the sender, which may still be streaming.
    if (item < 0) PipeSendStatus(x, item);
    int32_t senderStatus = 0;
    const int32_t handshake = PipeFinishReceive(x, item, &senderStatus);
    if (item < 0) return item;
    if (handshake != 0) return kHandshakeFailed;
    return senderStatus > 0 ? kFsIoError : 0;
}

PipeRequest BackupRequest(FileId fid) {
    PipeRequest r;
    r.code = kPipeSendBackup16;
    r.deviceType = kXferPipeRemote;
    r.kind = kBackupReserved;
    r.mode = kBackupItem;
    r.fid = fid;
    return r;
}

}  // namespace

int32_t SVdRemoteCopySvr(const FsMessage& m) {
    TvNetAddr peer;
    TvNetAddrPrepare(&peer);
    CpyTvNetAddrs(&peer, &m.addr);
    PipeRequest r;
    r.code = kPipeMail;
    r.deviceType = kXferPipeRemote;
    r.kind = kMailKind;
    r.owner = m.target;
    r.fid = 0;
    CopyName(r.path, m.name);
    XConn* x = nullptr;
    if (int32_t rc = OpenToServer(peer, r, &x); rc < 0) return rc;
    return StreamItem(x, static_cast<FileId>(m.hdr.status), kXferFlagFormat32);
}

int32_t VdRmtCmpatCpySrvr(FileId fid, const uint8_t raw[kPipeRawAddrBytes], const char* name8,
                          uint32_t word12) {
    PipeRequest r;
    r.code = kPipeMail8;
    r.deviceType = kXferPipeRemote;
    r.kind = kMailKind;
    r.owner = word12;
    r.fid = 0;
    std::strncpy(r.path8, name8, kNameUnits);
    XConn* x = nullptr;
    if (int32_t rc = OpenToServer(PipeRawAddress(raw), r, &x); rc < 0) return rc;
    return StreamItem(x, fid, kXferFlagFormat16);
}

int32_t VdRmtReverseCmptMailSrvr(FileId fid, const uint8_t raw[kPipeRawAddrBytes],
                                 const char* name8, uint32_t word12) {
    PipeRequest r = BackupRequest(fid);
    if (MStrFromCStr(r.path, kNameUnits + 1, name8) < 0) return kFsNameTooLong;
    const int32_t dest = MapDestination(r.path);
    if (dest < 0) return dest;
    XConn* x = nullptr;
    if (OpenToServer(PipeRawAddress(raw), r, &x) < 0) return kXferDeviceFailed;
    return ReceiveItem(x, static_cast<FileId>(dest), word12, kXferFlagFormat16);
}

int32_t VdRmtReverseMailSrvr(FileId fid, const TvNetAddr& peer, const MChar* name,
                             uint32_t word12) {
    PipeRequest r = BackupRequest(fid);
    CopyName(r.path, name);
    const int32_t dest = MapDestination(r.path);
    if (dest < 0) return dest;
    XConn* x = nullptr;
    if (OpenToServer(peer, r, &x) < 0) return kXferDeviceFailed;
    return ReceiveItem(x, static_cast<FileId>(dest), word12, kXferFlagFormat32);
}
