// Cross-host copy and move.
#include "diskserver/service/remotemove.h"

#include "diskserver/service/backup.h"
#include "diskserver/service/pipeclient.h"
#include "diskserver/service/pipesvc.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/dirmove.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/wire/fsstatus.h"

// A transfer passes the local rights check and the realm check, takes a semaphore unit, streams
// the backup over one connection and collects the peer's answer. The unit goes back before the
// results are judged, so removing a moved source occupies no transfer slot. The local backup error
// takes precedence over the peer's, then come unread files and, for a move, a missing id.
std::atomic<SemId> dirTransferSem{0};

namespace {

// Holds one unit of "Dir Transfer sem" for the length of a transfer.
class TransferUnit {
  public:
    // The id is read once and kept, so a semaphore published during a transfer is never released
    // by a unit that did not take it.
    TransferUnit() : sem_(dirTransferSem.load()) {
        if (sem_ > 0) PSem(sem_);
    }
    ~TransferUnit() {
        if (sem_ > 0) VSem(sem_);
    }
    TransferUnit(const TransferUnit&) = delete;
    TransferUnit& operator=(const TransferUnit&) = delete;

  private:
    SemId sem_;
};

}  // namespace

int32_t FsRemoteMoveCopy(FileId fid, FileId target, const TvNetAddr& peer, const UserAccess& user,
                         bool move) {
    if (int32_t rc = DirRemoteMoveCopyCheck(fid, user, move); rc < 0) return rc;
    if (!PipePeerIsRealmServer(peer)) return kFsVolumeOffline;
    PipeRequest request;
    request.code = kPipeReceiveTree;
    request.deviceType = IsMyNet(&peer) != 0 ? kXferPipeLocal : kXferPipeRemote;
    request.kind = 2;
    request.fid = target;
    request.user = user;
    request.moveFlag = move ? 1 : 0;

    int32_t sent = 0;
    int32_t answer = 0;
    {
        TransferUnit unit;
        XConn* x = nullptr;
        if (PipeOpen(peer, request, &x) != 0) return kFsVolumeOffline;
        sent = StBackup(kBackupItem, fid, nullptr, request.deviceType, x, 0, kXferFlagFormat32);
        if (sent < 0) PipeSendStatus(x, sent);
        answer = PipeEndStream(x);
    }
    if (sent < 0) return sent;
    if (answer < 0) return answer;
    if (sent > 0) return kFsIoError;  // some files could not be read: not a whole copy
    if (!move) return answer;
    if (answer == 0) return kFsBadArgument;  // no FileId came back: the source stays
    // The peer has answered with the new item by now, so a failed removal is only traced and the
    // caller still gets the new id.
    if (int32_t rc = DirRemove(fid, 0); rc != 0)
        zotrace(1, "FsRemoteMoveCopy: source %x of %x not wholly removed (%d)\n", fid,
                static_cast<FileId>(answer), rc);
    return answer;
}
