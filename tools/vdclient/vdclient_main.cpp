// vdclient: a small client of the file service for tests and benchmarks.
//
//   vdclient [--server ADDR:PORT] [--root FILEID] [--user ID] COMMAND ARGS...
//     stat PATH           the file's id and status
//     ls PATH             the entries of a container
//     get PATH LOCAL      copies a file out ("-" for standard output)
//     put LOCAL PATH      copies a host file in, replacing an existing one
//     mkdir PATH          makes a container
//     rm PATH             deletes a file or container
//   Transfers between servers (the server is --server, the other one --peer
//   HOST[:PORT], PORT its file service, default this node's port base + 8):
//     copy PATH TARGET --peer HOST      copies PATH into the peer's TARGET
//     move PATH TARGET --peer HOST      moves it there
//     rcopy PATH NAME --peer HOST [--owner ID]   remote copy to the peer's NAME
//     rcopy8 PATH NAME --peer HOST [--owner ID]  the same, compatible form
//     rget PEERPATH DEST --peer HOST [--owner ID]  reverse copy of the peer's
//                                                  PEERPATH into DEST here
//     rget8 PEERPATH DEST --peer HOST [--owner ID] the same, compatible form
//   TARGET and PEERPATH are mapped on the peer from --peer-root (else
//   --root); NAME and DEST are '|' paths from the top of the receiving node.
//   --peer-pipe HOST:PORT names the peer's pipe service when it is not on
//   the port after its file service.
//
// PATHs join names with '|' and start at the root (--root, else the root the
// realm's file service gives). Requests are made as --user, else as the
// node's administrator when a node runs on this host, else as user 0. Exit code 0 on success, 1 on a failure (with
// the status on standard error), 2 for a bad command line.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/net/endpoint.h"
#include "platform/net/netinit.h"
#include "platform/net/s411.h"
#include "platform/net/sysarea.h"
#include "platform/vove/vove.h"
#include "platform/vove/voveengine.h"
#include "platform/vove/wire/fswire.h"

namespace {

constexpr uint32_t kCopyChunk = 1u << 20;
constexpr uint16_t kFilePortType = 8;
// A transfer between servers answers -198 while it runs; the client keeps
// asking for this long.
constexpr uint32_t kRetryMs = 300;
constexpr uint32_t kTransferWaitMs = 6u * 3600 * 1000;

int Usage() {
    std::fprintf(stderr,
                 "usage: vdclient [--server ADDR:PORT] [--root FILEID] [--user ID] "
                 "stat|ls|get|put|mkdir|rm ARGS...\n"
                 "       vdclient [--server ADDR:PORT] [--root FILEID] [--user ID] "
                 "copy|move|rcopy|rcopy8|rget|rget8 PATH PATH --peer HOST[:PORT] "
                 "[--peer-pipe HOST:PORT] [--peer-root FILEID] [--owner ID]\n");
    return 2;
}

int Fail(const char* what, const std::string& path, int32_t status) {
    std::fprintf(stderr, "vdclient: %s %s: status %d\n", what, path.c_str(), status);
    return 1;
}

// Splits "a|b|c" into its container path "a|b" and last name "c".
void SplitLast(const std::string& path, std::string* container, std::string* name) {
    size_t bar = path.rfind('|');
    *container = bar == std::string::npos ? std::string() : path.substr(0, bar);
    *name = bar == std::string::npos ? path : path.substr(bar + 1);
}

// The file id of `path` below `root` (the root itself for an empty path).
int32_t Map(FileId root, const std::string& path) {
    if (path.empty()) return static_cast<int32_t>(root);
    return VdMMapName(root, path.c_str());
}

int Stat(FileId root, const std::string& path) {
    int32_t fid = Map(root, path);
    if (fid < 0) return Fail("map", path, fid);
    FileStatus st;
    if (int32_t rc = VdGetFileStatus(static_cast<FileId>(fid), &st); rc < 0)
        return Fail("stat", path, rc);
    std::printf("id 0x%08x kind %u size %u options %u owner %u container 0x%08x modified %u\n",
                static_cast<unsigned>(fid), st.flags & 0xFFu, st.size, st.optionsSize, st.owner,
                st.container, st.modified);
    return 0;
}

int List(FileId root, const std::string& path) {
    int32_t fid = Map(root, path);
    if (fid < 0) return Fail("map", path, fid);
    int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
    if (h < 0) return Fail("open", path, h);
    // Whole entries only: a chunk of 1 MiB holds 4096 of them.
    std::vector<uint8_t> data(kCopyChunk);
    int rc = 0;
    for (;;) {
        int32_t got = VdRead(h, data.data(), kCopyChunk);
        if (got < 0) {
            rc = Fail("read", path, got);
            break;
        }
        for (size_t at = 0; at + kDirEntryWireBytes <= static_cast<size_t>(got);
             at += kDirEntryWireBytes) {
            DirEntry e = DirEntryWireDecode(data.data() + at);
            if (e.fileId == 0) continue;
            std::printf("0x%08x %s\n", e.fileId, MStrToUtf8(e.name).c_str());
        }
        if (static_cast<uint32_t>(got) < kCopyChunk) break;
    }
    VdClose(h);
    return rc;
}

int Get(FileId root, const std::string& path, const std::string& local) {
    int32_t fid = Map(root, path);
    if (fid < 0) return Fail("map", path, fid);
    int32_t h = VdOpen(static_cast<FileId>(fid), nullptr);
    if (h < 0) return Fail("open", path, h);
    FILE* out = local == "-" ? stdout : std::fopen(local.c_str(), "wb");
    if (out == nullptr) {
        VdClose(h);
        std::fprintf(stderr, "vdclient: cannot write %s: %s\n", local.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> buf(kCopyChunk);
    int rc = 0;
    for (;;) {
        int32_t got = VdRead(h, buf.data(), kCopyChunk);
        if (got < 0) {
            rc = Fail("read", path, got);
            break;
        }
        if (got > 0 &&
            std::fwrite(buf.data(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
            std::fprintf(stderr, "vdclient: cannot write %s\n", local.c_str());
            rc = 1;
            break;
        }
        if (static_cast<uint32_t>(got) < kCopyChunk) break;
    }
    VdClose(h);
    if (out != stdout && std::fclose(out) != 0) rc = 1;
    return rc;
}

int Put(FileId root, const std::string& local, const std::string& path) {
    FILE* in = std::fopen(local.c_str(), "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "vdclient: cannot read %s: %s\n", local.c_str(), std::strerror(errno));
        return 1;
    }
    std::string containerPath, name;
    SplitLast(path, &containerPath, &name);
    int32_t container = Map(root, containerPath);
    int32_t fid =
        container < 0 ? container : VdMMapName(static_cast<FileId>(container), name.c_str());
    int rc = 0;
    if (container < 0) {
        rc = Fail("map", containerPath, container);
    } else if (fid > 0) {
        // The file exists: empty its data and write it again.
        if (int32_t t = VdUTruncate(nullptr, static_cast<FileId>(fid), 1); t < 0)
            rc = Fail("truncate", path, t);
    } else {
        fid = VdMCreate(static_cast<FileId>(container), name.c_str(), nullptr, 0);
        if (fid < 0) rc = Fail("create", path, fid);
    }
    int32_t h = rc == 0 ? VdOpen(static_cast<FileId>(fid), nullptr) : -1;
    if (rc == 0 && h < 0) rc = Fail("open", path, h);
    std::vector<uint8_t> buf(kCopyChunk);
    while (rc == 0) {
        size_t n = std::fread(buf.data(), 1, kCopyChunk, in);
        if (n > 0) {
            int32_t w = VdWrite(h, buf.data(), static_cast<uint32_t>(n));
            if (w < 0) rc = Fail("write", path, w);
        }
        if (n < kCopyChunk) {
            if (std::ferror(in)) {
                std::fprintf(stderr, "vdclient: cannot read %s\n", local.c_str());
                rc = 1;
            }
            break;
        }
    }
    if (h > 0) VdClose(h);
    std::fclose(in);
    return rc;
}

int MakeDir(FileId root, const std::string& path) {
    std::string containerPath, name;
    SplitLast(path, &containerPath, &name);
    int32_t container = Map(root, containerPath);
    if (container < 0) return Fail("map", containerPath, container);
    int32_t fid = VdMCreate(static_cast<FileId>(container), name.c_str(), nullptr, 1);
    if (fid < 0) return Fail("mkdir", path, fid);
    std::printf("0x%08x\n", static_cast<unsigned>(fid));
    return 0;
}

int Remove(FileId root, const std::string& path) {
    int32_t fid = Map(root, path);
    if (fid < 0) return Fail("map", path, fid);
    if (int32_t rc = VdDelete(static_cast<FileId>(fid)); rc < 0) return Fail("rm", path, rc);
    return 0;
}

// The name of a remote copy: an MStr, or 8-bit text in the compatible
// forms (UTF-8 as given). False when it does not fit.
bool SetTransferName(FsMessage& m, const std::string& name, bool compatible) {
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

// The peer's pipe address: the record, or in the compatible forms the first
// 12 bytes of its address area in network order.
void SetTransferPeer(FsMessage& m, const TvNetAddr& pipe, bool compatible) {
    if (!compatible) {
        m.addr = pipe;
        return;
    }
    uint8_t area[kTvAddrAreaBytes];
    std::memcpy(area, pipe.addr, sizeof area);
    TvAddrSwap(area);
    std::memcpy(m.rawAddr, area, kFsRawAddrBytes);
}

// --- transfers between servers

// The other server of a transfer, from the command line.
struct Peer {
    TvNetAddr fileService;
    TvNetAddr pipe;  // its pipe service: the port after the file service's
    FileId root = 0;
    uint32_t owner = 0;
};

// Parses "--peer HOST[:PORT] [--peer-pipe HOST:PORT] [--peer-root FILEID]
// [--owner ID]" after the two paths: false for anything else.
bool ParsePeer(const std::vector<std::string>& rest, FileId root, Peer* peer) {
    bool named = false;
    TvNetAddr pipe;
    bool pipeNamed = false;
    peer->root = root;
    for (size_t i = 2; i < rest.size(); i += 2) {
        if (i + 1 >= rest.size()) return false;
        const std::string& value = rest[i + 1];
        char* end = nullptr;
        const unsigned long n = std::strtoul(value.c_str(), &end, 0);
        const bool number = !value.empty() && end != nullptr && *end == 0;
        if (rest[i] == "--peer") {
            if (StrToTvNetAddr(value.c_str(), &peer->fileService) != 0) return false;
            uint16_t port = TvNetAddrPort(peer->fileService);
            if (port == 0 && TvPortOfType(kFilePortType, &port) != 0) return false;
            TvNetAddrSetPort(&peer->fileService, port);
            peer->pipe = peer->fileService;
            TvNetAddrSetPort(&peer->pipe, static_cast<uint16_t>(port + 1));
            named = true;
        } else if (rest[i] == "--peer-pipe") {
            if (StrToTvNetAddr(value.c_str(), &pipe) != 0 || TvNetAddrPort(pipe) == 0) return false;
            pipeNamed = true;
        } else if (rest[i] == "--peer-root" && number && n != 0) {
            peer->root = static_cast<FileId>(n);
        } else if (rest[i] == "--owner" && number) {
            peer->owner = static_cast<uint32_t>(n);
        } else {
            return false;
        }
    }
    if (pipeNamed) peer->pipe = pipe;
    return named;
}

// `path` mapped on the peer.
int32_t MapOnPeer(const TvNetAddr& server, const Peer& peer, const std::string& path) {
    VdSetServer(&peer.fileService);
    const int32_t fid = Map(peer.root, path);
    VdSetServer(&server);
    return fid;
}

// Sends the one-packet request to the server and waits for its answer as
// long as the server says it still works on it. The reply's status.
int32_t Transfer(const TvNetAddr& server, FsMessage& m) {
    VdSetTimeouts(kRetryMs, kTransferWaitMs);
    VoveReply reply;
    const int32_t rc = VoveTransact(server, m, &reply);
    return rc < 0 ? rc : reply.msg.hdr.status;
}

// Prints the result; `positiveIsGood` for results that are FileIds.
int TransferResult(const char* what, int32_t status, bool positiveIsGood) {
    std::printf("%s: status %d (0x%08x)\n", what, status, static_cast<unsigned>(status));
    return status == 0 || (positiveIsGood && status > 0) ? 0 : 1;
}

FsMessage TransferRequest(int8_t type, FileId first) {
    FsMessage m;
    m.hdr.transactionType = type;
    m.hdr.status = static_cast<int32_t>(first);
    return m;
}

// copy and move (20, 18): the file here, the target container on the peer.
int MoveOrCopyToPeer(const TvNetAddr& server, FileId root, const std::vector<std::string>& rest,
                     bool move) {
    Peer peer;
    if (rest.size() < 2 || !ParsePeer(rest, root, &peer)) return Usage();
    const int32_t fid = Map(root, rest[0]);
    if (fid < 0) return Fail("map", rest[0], fid);
    const int32_t target = MapOnPeer(server, peer, rest[1]);
    if (target < 0) return Fail("map on the peer", rest[1], target);
    FsMessage m = TransferRequest(move ? VD_MOVE_REQUEST : VD_COPY_REQUEST, static_cast<FileId>(fid));
    m.target = static_cast<FileId>(target);
    const uint32_t* user = ReturnsysUserPtr();  // the system user record: words 0, 11, 12
    m.user = UserAccess{user[0], {user[11], user[12]}};
    m.addr = peer.pipe;
    return TransferResult(move ? "move" : "copy", Transfer(server, m), true);
}

// rcopy and rcopy8 (34, 36): the item here to NAME on the peer.
int RemoteCopy(const TvNetAddr& server, FileId root, const std::vector<std::string>& rest,
               bool compatible) {
    Peer peer;
    if (rest.size() < 2 || !ParsePeer(rest, root, &peer)) return Usage();
    const int32_t fid = Map(root, rest[0]);
    if (fid < 0) return Fail("map", rest[0], fid);
    FsMessage m = TransferRequest(compatible ? VD_RMTCOPY_CMPT_REQUEST : VD_RMTCOPY_REQUEST,
                                  static_cast<FileId>(fid));
    m.target = peer.owner;
    if (!SetTransferName(m, rest[1], compatible)) return Fail("name", rest[1], kFsNameTooLong);
    SetTransferPeer(m, peer.pipe, compatible);
    return TransferResult(compatible ? "rcopy8" : "rcopy", Transfer(server, m), false);
}

// rget and rget8 (40, 38): the peer's PEERPATH into DEST here.
int ReverseCopy(const TvNetAddr& server, FileId root, const std::vector<std::string>& rest,
                bool compatible) {
    Peer peer;
    if (rest.size() < 2 || !ParsePeer(rest, root, &peer)) return Usage();
    const int32_t source = MapOnPeer(server, peer, rest[0]);
    if (source < 0) return Fail("map on the peer", rest[0], source);
    FsMessage m = TransferRequest(compatible ? VD_RMT_REVERSE_CMPT_REQUEST : VD_RMT_REVERSE_REQUEST,
                                  static_cast<FileId>(source));
    m.target = peer.owner;
    if (!SetTransferName(m, rest[1], compatible)) return Fail("name", rest[1], kFsNameTooLong);
    SetTransferPeer(m, peer.pipe, compatible);
    return TransferResult(compatible ? "rget8" : "rget", Transfer(server, m), false);
}

// The user the requests are made as: the given id, else the node's
// administrator when this host runs a node (the shared system area is there),
// else 0.
void SetUser(const char* given) {
    uint32_t id = 0;
    if (given != nullptr) {
        id = static_cast<uint32_t>(std::strtoul(given, nullptr, 0));
    } else if (CoreInit() == 0) {
        CoreGetSysAdminUserId(&id);
    }
    ReturnsysUserPtr()[0] = id;
}

// The root file id the realm's file service gives, or 0.
FileId RootOfRealm() {
    uint8_t root[kS411RootRecordBytes] = {};
    if (S411FindRootFS(0, root) != 0) return 0;
    return GetLe32(root, 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    FileId root = 0;
    TvNetAddr server;
    FindSvcEndPoint(kFilePortType, &server);
    const char* user = nullptr;
    size_t i = 0;
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        if (args[i] == "--server") {
            if (StrToTvNetAddr(args[i + 1].c_str(), &server) != 0 || TvNetAddrPort(server) == 0) {
                std::fprintf(stderr, "vdclient: bad server address %s\n", args[i + 1].c_str());
                return 2;
            }
            VdSetServer(&server);
        } else if (args[i] == "--root") {
            char* end = nullptr;
            root = static_cast<FileId>(std::strtoul(args[i + 1].c_str(), &end, 0));
            if (end == nullptr || *end != 0 || root == 0) return Usage();
        } else if (args[i] == "--user") {
            char* end = nullptr;
            std::strtoul(args[i + 1].c_str(), &end, 0);
            if (end == nullptr || *end != 0 || args[i + 1].empty()) return Usage();
            user = argv[i + 2];
        } else {
            return Usage();
        }
    }
    if (i >= args.size()) return Usage();
    const std::string cmd = args[i];
    const std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
    SetUser(user);
    if (VdUserInitialize() < 0) {
        std::fprintf(stderr, "vdclient: no file service address\n");
        return 1;
    }
    if (root == 0) root = RootOfRealm();
    if (root == 0) {
        std::fprintf(stderr, "vdclient: no root: give --root\n");
        return 1;
    }
    if (cmd == "stat" && rest.size() == 1) return Stat(root, rest[0]);
    if (cmd == "ls" && rest.size() == 1) return List(root, rest[0]);
    if (cmd == "get" && rest.size() == 2) return Get(root, rest[0], rest[1]);
    if (cmd == "put" && rest.size() == 2) return Put(root, rest[0], rest[1]);
    if (cmd == "mkdir" && rest.size() == 1) return MakeDir(root, rest[0]);
    if (cmd == "rm" && rest.size() == 1) return Remove(root, rest[0]);
    if (cmd == "copy" || cmd == "move") return MoveOrCopyToPeer(server, root, rest, cmd == "move");
    if (cmd == "rcopy" || cmd == "rcopy8") return RemoteCopy(server, root, rest, cmd == "rcopy8");
    if (cmd == "rget" || cmd == "rget8") return ReverseCopy(server, root, rest, cmd == "rget8");
    return Usage();
}
