// vdclient: a small client of the file service for tests and benchmarks.
//
//   vdclient [--server ADDR:PORT] [--root FILEID] [--user ID] COMMAND ARGS...
//     stat PATH           the file's id and status
//     ls PATH             the entries of a container
//     get PATH LOCAL      copies a file out ("-" for standard output)
//     put LOCAL PATH      copies a host file in, replacing an existing one
//     mkdir PATH          makes a container
//     rm PATH             deletes a file or container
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
#include "platform/net/netinit.h"
#include "platform/net/s411.h"
#include "platform/net/sysarea.h"
#include "platform/vove/vove.h"
#include "platform/vove/wire/fswire.h"

namespace {

constexpr uint32_t kCopyChunk = 1u << 20;

int Usage() {
    std::fprintf(stderr,
                 "usage: vdclient [--server ADDR:PORT] [--root FILEID] [--user ID] "
                 "stat|ls|get|put|mkdir|rm ARGS...\n");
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
    const char* user = nullptr;
    size_t i = 0;
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        if (args[i] == "--server") {
            TvNetAddr server;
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
    return Usage();
}
