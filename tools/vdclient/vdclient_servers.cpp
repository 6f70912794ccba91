// Transfers between two servers, which the client library names no call
// for: copy and move to a container on another server (requests 20 and 18),
// the remote copies to it (34, 36) and the reverse copies from it (38, 40).
// Each is one request to this command's server, which answers -198 while
// the transfer runs; the command keeps asking until the answer comes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/net/sysarea/netinit.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/voveengine.h"
#include "platform/vove/vovestatus.h"
#include "platform/vove/wire/fswire.h"
#include "tools/vdclient/vdclient.h"

namespace {

constexpr uint16_t kFileServicePortType = 8;
constexpr uint32_t kRetryMs = 300;
constexpr uint32_t kTransferWaitMs = 6u * 3600 * 1000;  // a transfer may take hours
// How long a peer has to answer the look-up of a path: as long as the server
// gives a connection to the peer's pipe service to open, so that a peer that
// is not there is told as soon as the server itself would tell it.
constexpr uint32_t kPeerAnswerMs = 10000;

// The other server of a transfer, from the command's options.
struct Peer {
    TvNetAddr fileService;
    TvNetAddr pipe;  // its pipe service: the port after the file service's
    FileId root = 0;
    uint32_t owner = 0;
};

// The two paths of the command and "--peer HOST[:PORT] [--peer-pipe
// HOST:PORT] [--peer-root FILEID] [--owner ID]": false for anything else.
bool ParseTransfer(const Client& client, const Args& args, std::string paths[2], Peer* peer) {
    size_t plain = 0;
    bool named = false;
    bool pipeNamed = false;
    TvNetAddr pipe;
    peer->root = client.root;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
            if (plain == 2) return false;
            paths[plain++] = a;
            continue;
        }
        if (i + 1 >= args.size()) return false;
        const std::string& value = args[++i];
        char* end = nullptr;
        const unsigned long n = std::strtoul(value.c_str(), &end, 0);
        const bool number = !value.empty() && value[0] != '-' && *end == '\0';
        if (a == "--peer") {
            uint16_t port = 0;
            if (StrToTvNetAddr(value.c_str(), &peer->fileService) != 0) return false;
            port = TvNetAddrPort(peer->fileService);
            if (port == 0 && TvPortOfType(kFileServicePortType, &port) != 0) return false;
            TvNetAddrSetPort(&peer->fileService, port);
            peer->pipe = peer->fileService;
            TvNetAddrSetPort(&peer->pipe, static_cast<uint16_t>(port + 1));
            named = true;
        } else if (a == "--peer-pipe") {
            if (StrToTvNetAddr(value.c_str(), &pipe) != 0 || TvNetAddrPort(pipe) == 0) return false;
            pipeNamed = true;
        } else if (a == "--peer-root" && number && n != 0 && n <= UINT32_MAX) {
            peer->root = static_cast<FileId>(n);
        } else if (a == "--owner" && number && n <= UINT32_MAX) {
            peer->owner = static_cast<uint32_t>(n);
        } else {
            return false;
        }
    }
    if (pipeNamed) peer->pipe = pipe;
    return named && plain == 2;
}

// This command's file service.
TvNetAddr Server(const Client& client) {
    TvNetAddr server = client.server;
    if (!client.serverGiven) FindSvcEndPoint(kFileServicePortType, &server);
    return server;
}

// `path` mapped on the peer, from its root (or this command's); a peer
// that does not answer within kPeerAnswerMs gives kFsNoAnswer.
int32_t MapOnPeer(const Client& client, const Peer& peer, const std::string& path) {
    const FileId root = peer.root != 0 ? peer.root : client.root;
    VdSetServer(&peer.fileService);
    VdSetTimeouts(kVdDefaultRetryMs, kPeerAnswerMs);
    const int32_t fid = path.empty() ? static_cast<int32_t>(root) : VdMMapName(root, path.c_str());
    VdSetTimeouts(kVdDefaultRetryMs, kVdDefaultGiveUpMs);
    const TvNetAddr server = Server(client);
    VdSetServer(&server);
    return fid;
}

// A failed look-up on the peer; no answer is said to be the peer's, not
// this command's server's.
int PeerFail(const char* name, const std::string& path, const Peer& peer, int32_t status) {
    if (status != kFsNoAnswer) return Fail(name, path, status);
    char host[kTvNetAddrStrBytes];
    TvNetAddrToStrFormatted(&peer.fileService, host, sizeof host, 1);
    return Refuse(name, path,
                  "the peer's file service (" + std::string(host) + ") does not answer (" +
                      std::to_string(status) + ")");
}

FsMessage Request(int8_t type, FileId first) {
    FsMessage m;
    m.hdr.transactionType = type;
    m.hdr.status = static_cast<int32_t>(first);
    return m;
}

// Sends the one-packet request and waits for its answer for as long as the
// server says it still works on it; prints "NAME: status N" and the words
// of a failure. `positiveIsGood` for answers that are a new item's id.
int Transfer(const Client& client, const char* name, FsMessage& m, bool positiveIsGood) {
    VdSetTimeouts(kRetryMs, kTransferWaitMs);
    VoveReply reply;
    int32_t status = VoveTransact(Server(client), m, &reply);
    if (status >= 0) status = reply.msg.hdr.status;
    const bool good = status == 0 || (positiveIsGood && status > 0);
    if (good) {
        std::printf("%s: status %d", name, status);
        if (status > 0) std::printf(" (new item 0x%08x)", static_cast<unsigned>(status));
        std::printf("\n");
        return kExitOk;
    }
    std::printf("%s: status %d\n", name, status);
    if (status == kFsNoAnswer) NoNodeHint(client);
    std::fprintf(stderr, "vdclient: %s: %s\n", name, VdStatusWords(status).c_str());
    return kExitFailed;
}

// The name or path a remote copy carries: an MStr, or in the compatible
// forms 8-bit text (as given). False when it does not fit.
bool SetName(FsMessage& m, const std::string& name, bool compatible) {
    if (compatible) {
        if (name.size() + 1 > kFsPeerName8Bytes) return false;
        std::memcpy(m.name8, name.c_str(), name.size() + 1);
        return true;
    }
    const std::u16string wide = MStrFromUtf8(name);
    if (wide.size() + 1 > kFsPeerNameUnits) return false;
    std::memcpy(m.name, wide.c_str(), (wide.size() + 1) * sizeof(MChar));
    return true;
}

// The peer's pipe service: the address record, or in the compatible forms
// the first 12 bytes of its address area in network order.
void SetPeer(FsMessage& m, const TvNetAddr& pipe, bool compatible) {
    if (!compatible) {
        m.addr = pipe;
        return;
    }
    uint8_t area[kTvAddrAreaBytes];
    std::memcpy(area, pipe.addr, sizeof area);
    TvAddrSwap(area);
    std::memcpy(m.rawAddr, area, kFsRawAddrBytes);
}

// copy and move: the file here, the target container on the peer.
int MoveOrCopy(Client& client, const Args& args, const char* name, bool move) {
    std::string paths[2];
    Peer peer;
    if (!ParseTransfer(client, args, paths, &peer)) return CommandUsage(name);
    if (!CheckPath(name, paths[0]) || !CheckPath(name, paths[1]) || !Connect(client))
        return kExitFailed;
    const int32_t fid = MapPath(client, paths[0]);
    if (fid < 0) return Fail(name, paths[0], fid);
    const int32_t target = MapOnPeer(client, peer, paths[1]);
    if (target < 0) return PeerFail(name, paths[1], peer, target);
    FsMessage m = Request(move ? VD_MOVE_REQUEST : VD_COPY_REQUEST, static_cast<FileId>(fid));
    m.target = static_cast<FileId>(target);
    const uint32_t* user = ReturnsysUserPtr();  // words 0, 11 and 12 of the system user
    m.user = UserAccess{user[0], {user[11], user[12]}};
    m.addr = peer.pipe;
    return Transfer(client, name, m, true);
}

// The remote copies: rcopy and rcopy8 send the item here to a path on the
// peer; rget and rget8 (`fromPeer`) fetch the peer's item into a path here.
int CopyAcross(Client& client, const Args& args, const char* name, int8_t type, bool fromPeer,
               bool compatible) {
    std::string paths[2];
    Peer peer;
    if (!ParseTransfer(client, args, paths, &peer)) return CommandUsage(name);
    if (!CheckPath(name, paths[0]) || !Connect(client)) return kExitFailed;
    const int32_t source = fromPeer ? MapOnPeer(client, peer, paths[0]) : MapPath(client, paths[0]);
    if (source < 0) {
        return fromPeer ? PeerFail(name, paths[0], peer, source) : Fail(name, paths[0], source);
    }
    FsMessage m = Request(type, static_cast<FileId>(source));
    m.target = peer.owner;
    if (!SetName(m, paths[1], compatible)) return Refuse(name, paths[1], "the path is too long");
    SetPeer(m, peer.pipe, compatible);
    return Transfer(client, name, m, false);
}

}  // namespace

int CopyCommand(Client& client, const Args& args) {
    return MoveOrCopy(client, args, "copy", false);
}
int MoveCommand(Client& client, const Args& args) {
    return MoveOrCopy(client, args, "move", true);
}
int RemoteCopyCommand(Client& client, const Args& args) {
    return CopyAcross(client, args, "rcopy", VD_RMTCOPY_REQUEST, false, false);
}
int RemoteCopy8Command(Client& client, const Args& args) {
    return CopyAcross(client, args, "rcopy8", VD_RMTCOPY_CMPT_REQUEST, false, true);
}
int ReverseCopyCommand(Client& client, const Args& args) {
    return CopyAcross(client, args, "rget", VD_RMT_REVERSE_REQUEST, true, false);
}
int ReverseCopy8Command(Client& client, const Args& args) {
    return CopyAcross(client, args, "rget8", VD_RMT_REVERSE_CMPT_REQUEST, true, true);
}
