// The request switch: one row per request type with its operation and the
// l2len of its reply. A row without an operation answers -110 (types that
// the worker handles itself never come here, and deref is not served on the
// network).
#include <cstring>

#include "diskserver/service/fileservice.h"
#include "diskserver/service/remotecopy.h"
#include "diskserver/service/remotemove.h"
#include "diskserver/service/svcport.h"
#include "diskserver/store/dircopy.h"
#include "diskserver/store/dircreate.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/dirmove.h"
#include "diskserver/store/dirrename.h"
#include "diskserver/store/dirstatus.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/iconinfo.h"
#include "diskserver/store/pathmap.h"
#include "diskserver/store/treesize.h"
#include "platform/kernel/kernel.h"
#include "platform/vove/wire/fswire.h"

namespace {

// Runs one decoded request; results go into `m` for the reply layout.
using FsOperation = int32_t (*)(FsMessage& m);

struct FsRequestRow {
    FsOperation run = nullptr;  // null: -110
    // Only compared with kFsStatusReplyL2Len: an equal value sends the status alone, any other
    // sends the whole message through FsEncodePacket, which works out the real length itself. A 76
    // in the table therefore selects the full reply but does not set its size.
    int32_t replyL2Len = static_cast<int32_t>(kFsStatusReplyL2Len);
    bool checkOnline = true;  // the volume of word 8 must be online
};

// The same header word carries the file id in a request and the status in a reply, so it must be
// read before the reply status is stored there.
FileId Word8(const FsMessage& m) {
    return static_cast<FileId>(m.hdr.status);
}

int32_t GetFileStatus(FsMessage& m) {
    uint8_t raw[kFileStatusBytes];
    const int32_t rc = DirGetFileStatus(Word8(m), raw);
    // On failure the record stays as it was in the message, yet the reply keeps its full length,
    // so a client has to look at the status first.
    if (rc == 0) m.fileStatus = FileStatusDecode(raw);
    return rc;
}

int32_t SetFileStatus(FsMessage& m) {
    return DirSetFileStatus(Word8(m), m.fileStatus, m.user.userId);
}

int32_t GetIconInfo(FsMessage& m) {
    return DirGetIconInfo(Word8(m), m.target, &m.icon);
}

int32_t SetIconInfo(FsMessage& m) {
    return DirSetIconInfo(Word8(m), m.target, m.icon);
}

// Serves types 12 and 46 alike, with the date taken from the message in both cases. A positive
// result is the id of the new file.
int32_t Create(FsMessage& m) {
    if (const int32_t rc = VdCheckClientName(m.name); rc < 0) return rc;
    return DirCreateDated(Word8(m), m.kind, m.icon, m.name, m.user, m.date);
}

int32_t Remove(FsMessage& m) {
    return DirDelete(Word8(m), m.user, 0);
}

int32_t MapName(FsMessage& m) {
    return DirMapName(Word8(m), m.name, m.user);
}

// A move or copy to this server's own pipe address is done here; any other
// address names the server that is to receive the tree.
int32_t MoveOrCopy(FsMessage& m, bool move) {
    TvNetAddr pipe;
    if (FsGetMySvcAddr(kPortPipe, &pipe) && CmpTvNetAddrsHost(&m.addr, &pipe) != 0) {
        // The switch has checked only the volume of word 8. The target may lie on another volume,
        // so it needs its own check before anything is moved or copied.
        if (FsCheckVolumeOnline(m.target) != 0) return kFsVolumeOffline;
        return move ? DirMove(Word8(m), m.target, m.user, 0)
                    : DirCopy(Word8(m), m.target, m.user, false);
    }
    // Also reached when this server's pipe address cannot be determined, since nothing can then be
    // recognised as local.
    return FsRemoteMoveCopy(Word8(m), m.target, m.addr, m.user, move);
}

int32_t Move(FsMessage& m) {
    return MoveOrCopy(m, true);
}

int32_t Copy(FsMessage& m) {
    return MoveOrCopy(m, false);
}

int32_t Rename(FsMessage& m) {
    if (const int32_t rc = VdCheckClientName(m.name); rc < 0) return rc;
    return DirRename(Word8(m), m.name, m.user);
}

int32_t Open(FsMessage& m) {
    const int32_t rc = OpenValidate(Word8(m), &m.accessWord, m.user, &m.fileStatus);
    // The reply has a size word of its own besides the status record. It is copied whatever the
    // result, so the two agree even where OpenValidate fills nothing, as for a raw volume id.
    m.size = m.fileStatus.size;
    return rc;
}

int32_t ReplaceFile(FsMessage& m) {
    return Replace(Word8(m), m.target, m.user, &m.accessWord);
}

// The remote copy servers (34, 36, 38, 40), each between the traces of the
// switch (their spellings are the system's own).
struct RemoteCopyServer {
    const char* called;
    const char* gotFrom;
    int32_t (*run)(const FsMessage& m);
};
// The order is that of the request types, because RemoteCopy computes the index from the type.
constexpr RemoteCopyServer kRemoteCopyServers[] = {
    {"SVdRemoteCopySvr", "SVdRemoteCopySvr",
     [](const FsMessage& m) { return SVdRemoteCopySvr(m); }},
    {"VdRmtCmpatCpySrvr", "VdRmtCmpatCpySrvr",
     [](const FsMessage& m) { return VdRmtCmpatCpySrvr(Word8(m), m.rawAddr, m.name8, m.target); }},
    {"VdRmtReverseCmptMailSrvr", "VdRmtReverseCmprMailSrvr",
     [](const FsMessage& m) {
         return VdRmtReverseCmptMailSrvr(Word8(m), m.rawAddr, m.name8, m.target);
     }},
    {"VdRmtReverseMailSrvr", "VdRmtReverseMailSrvr",
     [](const FsMessage& m) { return VdRmtReverseMailSrvr(Word8(m), m.addr, m.name, m.target); }},
};

// Types 34, 36, 38 and 40 give the indexes 0 to 3: type 38 selects (38 - 34) / 2 = 2. The switch
// has already refused odd types, so the division is exact.
int32_t RemoteCopy(FsMessage& m) {
    const RemoteCopyServer& server =
        kRemoteCopyServers[(m.hdr.transactionType - VD_RMTCOPY_REQUEST) / 2];
    zotrace(1, "VdFs calling %s,(0x%lx).\n", server.called, static_cast<unsigned long>(Word8(m)));
    const int32_t rc = server.run(m);
    zotrace(1, "VdFs got 0x%x from %s.\n", static_cast<unsigned>(rc), server.gotFrom);
    return rc;
}

int32_t TreeSizeOf(FsMessage& m) {
    TreeSize ts;
    const int32_t rc = FsGetTreeSize(Word8(m), &m.user, &ts);
    // Copied even when the result is negative, because the reply of this type has room for both
    // counts either way.
    m.files = static_cast<uint32_t>(ts.files);
    m.blocks = static_cast<uint32_t>(ts.blocks);
    return rc;
}

int32_t Truncate(FsMessage& m) {
    return DirTruncate(Word8(m), m.forks, m.user);
}

constexpr FsRequestRow Row(FsOperation run, int32_t replyL2Len = 12, bool checkOnline = true) {
    return FsRequestRow{run, replyL2Len, checkOnline};
}
// The online flag has no effect here: a row without an operation is answered before the volume is
// looked at.
constexpr FsRequestRow kNoOperation = Row(nullptr, 12, false);

// Indexed by request type / 2.
constexpr FsRequestRow kRequestSwitch[kVdRequestTypeCount / 2] = {
    kNoOperation,                        // 0 read: the worker
    kNoOperation,                        // 2 write: the worker
    Row(GetFileStatus, 76),              // 4
    Row(SetFileStatus),                  // 6
    Row(GetIconInfo, 56),                // 8
    Row(SetIconInfo),                    // 10
    Row(Create),                         // 12
    Row(Remove),                         // 14
    Row(MapName),                        // 16
    Row(Move),                           // 18
    Row(Copy),                           // 20
    Row(Rename),                         // 22
    Row(Open, 92),                       // 24
    kNoOperation,                        // 26 deref: not served on the network
    kNoOperation,                        // 28 get options: the worker
    kNoOperation,                        // 30 set options: the worker
    Row(ReplaceFile, 32),                // 32
    Row(RemoteCopy, 12, false),          // 34
    Row(RemoteCopy, 12, false),          // 36
    Row(RemoteCopy, 12, false),          // 38
    Row(RemoteCopy, 12, false),          // 40
    Row(TreeSizeOf, 20),                 // 42
    Row(Truncate),                       // 44
    Row(Create),                         // 46 create with date
    kNoOperation,                        // 48 911 report: the worker
};

// Request and reply share this place in the buffer, so writing a reply overwrites the request.
// What is still needed must have been decoded into the message before.
uint8_t* LevelTwo(FsBuffer* pkt) {
    return pkt->packet + kFsPacketHeaderBytes;
}

// The status alone, under the reply header.
int32_t StatusReply(FsBuffer* pkt, LevelTwoHeader hdr, int32_t status) {
    // A reply type is the request type plus one, so 4 is answered with 5. The header is passed by
    // value and the caller's copy keeps the request type.
    hdr.transactionType = static_cast<int8_t>(hdr.transactionType + 1);
    hdr.status = status;
    pkt->packetLength = static_cast<uint32_t>(FsEncodeStatusReply(hdr, LevelTwo(pkt)));
    return status;
}

}  // namespace

// Applied to names that arrive in requests, not inside the store: the server itself may make an
// entry with an empty name through DirCreate.
int32_t VdCheckClientName(const MChar* name) {
    return name == nullptr || name[0] == 0 ? kFsBadArgument : 0;
}

int32_t VdFsRunRequest(FsBuffer* pkt) {
    // The received length is capped at the largest level-two size, so the decoder is never told of
    // more bytes than that.
    const size_t l2len = pkt->packetLength <= kFsMaxL2Len ? pkt->packetLength : kFsMaxL2Len;
    FsMessage m;
    int32_t status = FsDecodePacket(LevelTwo(pkt), l2len, &m);
    // Kept apart from the message, whose header is changed further down. StatusReply adds one to
    // the type itself; given the changed header it would answer a request of type 4 with 6.
    const LevelTwoHeader request = m.hdr;
    const int32_t type = request.transactionType;
    if (status < 0) return StatusReply(pkt, request, status);
    // The type is a signed byte and can be negative. Odd types are replies; without the parity
    // test, type 5 would be halved to 2 and run as GetFileStatus.
    if (type < 0 || type >= kVdRequestTypeCount || type % 2 != 0)
        return StatusReply(pkt, request, kFsBadArgument);
    const FsRequestRow& row = kRequestSwitch[type / 2];
    // Tested before the volume, so an unserved type gets the same answer whether or not the volume
    // is online.
    if (row.run == nullptr) return StatusReply(pkt, request, kFsBadArgument);
    if (row.checkOnline && FsCheckVolumeOnline(Word8(m)) != 0)
        return StatusReply(pkt, request, kFsVolumeOffline);
    status = row.run(m);
    if (row.replyL2Len == static_cast<int32_t>(kFsStatusReplyL2Len))
        return StatusReply(pkt, request, status);
    m.hdr.transactionType = static_cast<int8_t>(type + 1);
    // Stored only after the operation has run, since this overwrites the file id that the
    // operations read through Word8.
    m.hdr.status = status;
    const int32_t len = FsEncodePacket(m, LevelTwo(pkt), kFsMaxL2Len);
    // The operation has already run at this point; the client and the caller get the encoder's
    // error in place of its status.
    if (len < 0) return StatusReply(pkt, request, len);
    pkt->packetLength = static_cast<uint32_t>(len);
    return status;
}
