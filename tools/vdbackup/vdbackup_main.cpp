// vdbackup: backs up and restores the pods of a node that is not running,
// through the disk server's own transfer engine, or of a running node
// through its pipe service, and lists backup files.
//
//   vdbackup backup (--data DIR | --node HOST[:PORT] [--root FILEID])
//                   [--mode full|paths|contents|item|incremental|differential]
//                   [--since T] [--format 32|16] PATH[,PATH...] FILE
//   vdbackup restore (--data DIR | --node HOST[:PORT] [--root FILEID])
//                   [--mode full|beside|path|new|verify] [--path P] [--owner ID] TARGET FILE
//   vdbackup dump FILE
//
// DIR is a node's data folder as vdnode makes it (the System pod in
// DIR/System). PATHs and TARGET are '|' paths from the top of the node
// ("System", "System|File Drawers") in UTF-8; `--mode paths` takes a ','-separated
// list whose first component names the disk. The transfer runs in this
// program on a private system area: the pods are opened exclusively (a
// running node's pods are refused), mounted, and stopped cleanly at the end,
// so that the next start of the node takes the quick path.
//
// With --node the node at HOST (PORT: its file service, default this node's
// port base + 8; its pipe service is the next port) runs the transfer: a
// backup asks it for the stream (format 32, or 16) and writes the same file
// as the offline form; a restore streams the file to it (--mode verify only
// reads it there). PATHs and TARGET are found through its file service from
// --root (else the root the realm gives). The node backs up with no date
// limit and restores with the target container's owner: --since and
// --owner are refused.
//
// A backup file is the u32 210, a 210-byte tape volume header, then the
// stream with each record behind its length. It is written under
// FILE.partial, synced and renamed over FILE only when every file was
// backed up; a backup that missed files keeps FILE.partial; a failed one
// leaves nothing. SIGINT cancels the transfer (status -1504).
//
// The options may come before or after the sub-command. Output: "files not
// backed up: N", "files not restored: N", "new item: 0x..." or "status S
// (words)". Exit code 0 when the result is 0 (a new item for --mode new), 1
// for a status or a positive count, 2 for a bad command line (what is wrong
// and the usage on standard error); --help (-h) prints the usage.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "diskserver/service/backup.h"
#include "diskserver/service/backupfile.h"
#include "diskserver/service/pipeclient.h"
#include "diskserver/service/restore.h"
#include "diskserver/service/security.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferfile.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/access.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/diskstate.h"
#include "diskserver/store/pathmap.h"
#include "diskserver/store/podfile.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/startmount.h"
#include "diskserver/store/streamer.h"
#include "diskserver/store/tapeheader.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/hostfile.h"
#include "platform/kernel/runtimedir.h"
#include "platform/kernel/textnumber.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/vove/vove.h"
#include "platform/vove/vovestatus.h"
#include "strings/mstr.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kAdminUserId = 42;
constexpr char16_t kRealm[] = u"vdbackup";
constexpr uint16_t kFilePortType = 8;

struct Options {
    std::string command;
    std::string data;
    std::string node;  // HOST[:PORT] of a running node
    FileId root = 0;   // --root with --node
    bool sinceGiven = false;
    bool ownerGiven = false;
    std::string mode;
    uint32_t since = 0;
    uint8_t formatFlag = kXferFlagFormat32;
    std::string path;
    uint32_t owner = 0;
    std::string item;  // PATH or TARGET
    std::string file;
    // Option texts as given, read once the sub-command is known.
    std::string rootText, sinceText, format, ownerText;
};

constexpr char kUsageText[] =
    "usage: vdbackup backup (--data DIR | --node HOST[:PORT] [--root FILEID]) "
    "[--mode full|paths|contents|item|incremental|differential] [--since T] "
    "[--format 32|16] PATH[,PATH...] FILE\n"
    "       vdbackup restore (--data DIR | --node HOST[:PORT] [--root FILEID]) "
    "[--mode full|beside|path|new|verify] [--path P] [--owner ID] TARGET FILE\n"
    "       vdbackup dump FILE\n"
    "The options may come before or after the sub-command.\n";

// A bad command line: what is wrong, then the usage.
int Usage(const std::string& why) {
    std::fprintf(stderr, "vdbackup: %s\n%s", why.c_str(), kUsageText);
    return kExitUsage;
}

struct ModeName {
    const char* name;
    uint16_t mode;
};
constexpr ModeName kBackupModes[] = {
    {"full", kBackupFull},         {"paths", kBackupPaths},
    {"contents", kBackupContents}, {"item", kBackupItem},
    {"incremental", kBackupIncremental}, {"differential", kBackupDifferential},
};
constexpr ModeName kRestoreModes[] = {
    {"full", kRestoreFull}, {"beside", kRestoreBeside}, {"path", kRestorePath},
    {"new", kRestoreNew},   {"verify", kRestoreVerify},
};

template <size_t N>
uint16_t ModeOf(const ModeName (&modes)[N], const std::string& name) {
    for (const ModeName& m : modes) {
        if (name == m.name) return m.mode;
    }
    return 0;
}

// An option of the command line: its name, the sub-commands that take it,
// and where its value goes (checked after the whole line is read).
struct OptionRule {
    const char* name;
    bool backup;
    bool restore;
    std::string Options::*text;
};
constexpr OptionRule kOptionRules[] = {
    {"--data", true, true, &Options::data},        {"--node", true, true, &Options::node},
    {"--root", true, true, &Options::rootText},    {"--mode", true, true, &Options::mode},
    {"--since", true, false, &Options::sinceText}, {"--format", true, false, &Options::format},
    {"--path", false, true, &Options::path},       {"--owner", false, true, &Options::ownerText},
};

// Reads the command line: options (each with its value) may come before or
// after the sub-command. Empty, or what is wrong.
std::string Parse(int argc, char** argv, Options* opt) {
    std::vector<std::string> rest;
    std::vector<const OptionRule*> given;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            if (opt->command.empty()) {
                opt->command = a;
            } else {
                rest.push_back(a);
            }
            continue;
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& r : kOptionRules) {
            if (a == r.name) rule = &r;
        }
        if (rule == nullptr) return "unknown option " + a;
        if (i + 1 >= argc) return a + " needs a value";
        opt->*(rule->text) = argv[++i];
        given.push_back(rule);
    }
    const bool backup = opt->command == "backup";
    const bool restore = opt->command == "restore";
    if (opt->command.empty()) return "no sub-command (backup, restore or dump)";
    if (!backup && !restore && opt->command != "dump")
        return "unknown sub-command " + opt->command + " (backup, restore or dump)";
    for (const OptionRule* r : given) {
        if (!(backup && r->backup) && !(restore && r->restore))
            return std::string(r->name) + " is not taken by " + opt->command;
    }
    if (opt->command == "dump") {
        if (rest.size() != 1) return "dump takes one FILE";
        opt->file = rest[0];
        return {};
    }
    if (!opt->rootText.empty()) {
        uint32_t root = 0;
        if (!TextToU32(opt->rootText.c_str(), &root) || root == 0)
            return "--root takes a file id, not " + opt->rootText;
        opt->root = root;
    }
    if (!opt->sinceText.empty()) {
        if (!TextToU32(opt->sinceText.c_str(), &opt->since))
            return "--since takes seconds, not " + opt->sinceText;
        opt->sinceGiven = true;
    }
    if (!opt->format.empty()) {
        if (opt->format != "32" && opt->format != "16")
            return "--format takes 32 or 16, not " + opt->format;
        opt->formatFlag = opt->format == "32" ? kXferFlagFormat32 : 0;
    }
    if (!opt->ownerText.empty()) {
        if (!TextToU32(opt->ownerText.c_str(), &opt->owner))
            return "--owner takes a user id, not " + opt->ownerText;
        opt->ownerGiven = true;
    }
    if (opt->mode.empty()) opt->mode = "full";
    if ((backup && ModeOf(kBackupModes, opt->mode) == 0) ||
        (restore && ModeOf(kRestoreModes, opt->mode) == 0))
        return "--mode " + opt->mode + " is no " + opt->command + " mode";
    if (restore && opt->mode == "path" && opt->path.empty()) return "--mode path needs --path";
    if (restore && opt->mode != "path" && !opt->path.empty()) return "--path goes with --mode path";
    if (opt->data.empty() == opt->node.empty()) return "give one of --data DIR and --node HOST";
    if (opt->root != 0 && opt->node.empty()) return "--root goes with --node";
    if (rest.size() != 2 || rest[0].empty() || rest[1].empty())
        return opt->command + (backup ? " takes PATH and FILE" : " takes TARGET and FILE");
    opt->item = rest[0];
    opt->file = rest[1];
    return {};
}

// Names on the command line are UTF-8, as vdclient takes them.
std::u16string Wide(const std::string& s) {
    return MStrFromUtf8(s);
}

int Status(int32_t status) {
    std::printf("status %s\n", VdStatusLine(status).c_str());
    return kExitFailed;
}

// A path that could not be mapped: its status (and, when the running node
// `server` did not answer, where it was asked).
int NotFound(const std::string& path, int32_t status, const TvNetAddr* server = nullptr) {
    std::fprintf(stderr, "vdbackup: %s: ", path.c_str());
    const int rc = Status(status);
    if (status == kFsNoAnswer && server != nullptr)
        std::fprintf(stderr, "vdbackup: %s\n", VdNoServerText(server).c_str());
    return rc;
}

extern "C" void OnInterrupt(int) {
    StAbortSet();  // one atomic store: safe in a handler
}

// Seconds east of UTC of the host's zone now.
int32_t HostLocalOffset() {
    const std::time_t now = std::time(nullptr);
    std::tm utc = *std::gmtime(&now);
    utc.tm_isdst = -1;
    return static_cast<int32_t>(std::difftime(now, std::mktime(&utc)));
}

// The node's pods for the length of one transfer: a private runtime folder
// and system area, the System pod opened and mounted, stopped at the end.
class OfflineNode {
  public:
    ~OfflineNode() {
        if (mounted_) DiskStopAll();
        if (cache_) {
            StreamerShutdown();
            CacheShutdown();
        }
        if (area_) CoreGlobalDataDetach();
        std::error_code ec;
        if (!runtime_.empty()) fs::remove_all(runtime_, ec);
    }

    // 0, or prints why not and gives 1.
    int Open(const std::string& data) {
        const std::string pod = (fs::path(data) / "System").lexically_normal().string();
        const std::string first = DiskDataFileName(pod.c_str(), 0);
        PodFile probe;
        const int error = PodFileCurrentOps().open(first.c_str(), &probe);
        if (error == kPodFileAccessDenied) {
            std::fprintf(stderr, "vdbackup: the pods of %s are in use (is its node running?)\n",
                         data.c_str());
            return kExitFailed;
        }
        if (error != 0) {
            std::fprintf(stderr, "vdbackup: %s holds no System pod (%s)\n", data.c_str(),
                         PodFileErrorText(error));
            return kExitFailed;
        }
        PodFileCurrentOps().close(&probe);
        if (MakeSystemArea() != 0) return kExitFailed;
        cache_ = CacheInit() == 0;
        if (!cache_) {
            std::fprintf(stderr, "vdbackup: no memory for the buffer cache\n");
            return kExitFailed;
        }
        DirInstallPodRootOps();
        PodSetSecurityLoad(SecurityRecordLoad);
        PodEntry& slot = podTable[0];
        PodSetPath(slot, 'C', pod.c_str());
        if (int32_t rc = PodOpenSlot(slot); rc != 0) {
            std::fprintf(stderr, "vdbackup: cannot open the pod %s: status %s\n", pod.c_str(),
                         VdStatusLine(rc).c_str());
            return kExitFailed;
        }
        PodMountAll();
        mounted_ = true;
        if (slot.volume.diskState.load() != kDiskOnline || systemRootFid.load() == 0) {
            std::fprintf(stderr, "vdbackup: the System disk of %s could not be mounted (state %d)\n",
                         data.c_str(), slot.volume.diskState.load());
            return kExitFailed;
        }
        return 0;
    }

  private:
    int MakeSystemArea() {
        std::random_device random;
        std::error_code ec;
        for (int tries = 0; tries < 100 && runtime_.empty(); ++tries) {
            const fs::path dir = fs::temp_directory_path(ec) /
                                 ("zorlo-vdbackup-" + std::to_string(random()));
            if (fs::create_directory(dir, ec)) runtime_ = dir.string();
        }
        if (runtime_.empty()) {
            std::fprintf(stderr, "vdbackup: cannot make a runtime folder\n");
            return kExitFailed;
        }
        fs::permissions(runtime_, fs::perms::owner_all, ec);
        setenv("ZORLO_RUNTIME_DIR", runtime_.c_str(), 1);
        if (CoreCreateShm(nullptr) != 0) {
            std::fprintf(stderr, "vdbackup: cannot make a system area in %s\n", runtime_.c_str());
            return kExitFailed;
        }
        area_ = true;
        CoreSetSysLocalRealmName(kRealm);
        CoreSetSysAdminUserId(kAdminUserId);
        CoreSetSysTod(static_cast<uint32_t>(std::time(nullptr)));
        CoreSetLocalOffset(HostLocalOffset());
        return 0;
    }

    std::string runtime_;
    bool area_ = false;
    bool cache_ = false;
    bool mounted_ = false;
};

// The FileId of a '|' path from the top of the node.
int32_t MapPath(const std::string& path) {
    const std::u16string p = Wide(path);
    return DirMapName(systemRootFid.load(), p.c_str(), kSuperUser);
}

// The item a backup names and, for --mode paths, its ','-separated list
// (after the disk, its first component). 0, or kExitUsage after a message.
int BackupItem(const Options& opt, uint16_t mode, std::string* item, std::u16string* paths) {
    *item = opt.item;
    if (mode == kBackupPaths) {
        const size_t bar = item->find('|');
        const size_t comma = item->find(',');
        if (bar == std::string::npos || (comma != std::string::npos && comma < bar)) {
            std::fprintf(stderr,
                         "vdbackup: a path list begins with the disk: DISK|PATH[,PATH...]\n");
            return kExitUsage;
        }
        *paths = Wide(item->substr(bar + 1));
        *item = item->substr(0, bar);
    } else if (item->find(',') != std::string::npos) {
        std::fprintf(stderr, "vdbackup: only --mode paths takes a list\n");
        return kExitUsage;
    }
    return 0;
}

// Creates FILE.partial with the lead of a backup file: the length word and
// the tape volume header of the set, named after the disk, or after the
// path below it. 0, or kExitFailed after a message.
int StartBackupFile(const Options& opt, uint16_t mode, const std::string& partial,
                    XferFile** file) {
    TapeVolumeHeader header;
    header.formatWord = kTapeFormatWord;
    header.type = kTapeBackup;
    header.time = static_cast<uint32_t>(std::time(nullptr));
    header.sequence = 1;
    const std::u16string item =
        Wide(mode == kBackupPaths ? opt.item.substr(0, opt.item.find(',')) : opt.item);
    const bool subtree = item.find(u'|') != std::u16string::npos;
    BackupSetName(subtree ? nullptr : item.c_str(), subtree ? item.c_str() : nullptr, nullptr,
                  header.name);
    int32_t host = 0;
    if (BackupFileStart(partial, &header, file, &host) != 0) {
        std::fprintf(stderr, "vdbackup: cannot write %s: %s\n", partial.c_str(),
                     HostFileErrorText(host).c_str());
        return kExitFailed;
    }
    return 0;
}

// Ends the file after its stream, whose result is `rc`: the file holds the
// stream only once the host has it on its disk. The result, or the file's
// failure; a failed backup's file is removed.
int32_t EndBackupFile(XferFile* file, const std::string& partial, int32_t rc) {
    int32_t host = 0;
    rc = BackupFileEnd(file, partial, rc, &host);
    if (host != 0)
        std::fprintf(stderr, "vdbackup: %s: %s\n", partial.c_str(), HostFileErrorText(host).c_str());
    return rc;
}

// Renames FILE.partial over FILE: 0, or kExitFailed after a message (the
// partial file is removed).
int PlaceBackupFile(const std::string& partial, const std::string& file) {
    if (int32_t moved = BackupFilePlace(partial, file); moved != 0) {
        std::fprintf(stderr, "vdbackup: cannot put %s in place: %s\n", file.c_str(),
                     HostFileErrorText(moved).c_str());
        return kExitFailed;
    }
    return 0;
}

int NotBackedUp(int32_t count, const std::string& partial) {
    std::printf("files not backed up: %d (kept as %s)\n", count, partial.c_str());
    return kExitFailed;
}

int Backup(const Options& opt) {
    const uint16_t mode = ModeOf(kBackupModes, opt.mode);
    OfflineNode node;
    if (int rc = node.Open(opt.data); rc != 0) return rc;
    std::string item;
    std::u16string paths;
    if (int rc = BackupItem(opt, mode, &item, &paths); rc != 0) return rc;
    const int32_t fid = MapPath(item);
    if (fid < 0) return NotFound(item, fid);
    const std::string partial = BackupPartialPath(opt.file);
    XferFile* file = nullptr;
    if (int rc = StartBackupFile(opt, mode, partial, &file); rc != 0) return rc;
    BackupCommit commit;
    int32_t rc = StBackup(mode, static_cast<FileId>(fid), paths.c_str(), kXferHostFile, file,
                          opt.since, opt.formatFlag, &commit);
    rc = EndBackupFile(file, partial, rc);
    if (rc < 0) return Status(rc);
    if (rc > 0) return NotBackedUp(rc, partial);
    if (int moved = PlaceBackupFile(partial, opt.file); moved != 0) return moved;
    if (int32_t committed = StBackupCommit(commit); committed < 0) {
        std::fprintf(stderr, "vdbackup: %s is written, but its backup times are not stored\n",
                     opt.file.c_str());
        return Status(committed);
    }
    std::printf("files not backed up: 0\n");
    return kExitOk;
}

// Opens a backup file and reads its tape volume header: 0, or prints "Error
// reading file" and gives 1.
int OpenBackupFile(const std::string& path, XferFile** file, TapeVolumeHeader* header) {
    int32_t host = 0;
    if (BackupFileOpen(path, file, header, &host) != 0) {
        std::fprintf(stderr, "vdbackup: %s: Error reading file%s%s\n", path.c_str(),
                     host != 0 ? ": " : "", host != 0 ? HostFileErrorText(host).c_str() : "");
        return kExitFailed;
    }
    return 0;
}

int Restore(const Options& opt) {
    const uint16_t mode = ModeOf(kRestoreModes, opt.mode);
    XferFile* file = nullptr;
    TapeVolumeHeader header;
    if (int rc = OpenBackupFile(opt.file, &file, &header); rc != 0) return rc;
    OfflineNode node;
    if (int rc = node.Open(opt.data); rc != 0) {
        XferFileClose(file);
        return rc;
    }
    const int32_t target = MapPath(opt.item);
    if (target < 0) {
        XferFileClose(file);
        return NotFound(opt.item, target);
    }
    const std::u16string path = Wide(opt.path);
    const int32_t rc = StRestore(mode, static_cast<FileId>(target), path.c_str(), kXferHostFile,
                                 file, opt.owner, kXferFlagFormat32);
    XferFileClose(file);
    if (rc < 0) return Status(rc);
    if (mode == kRestoreNew) {
        std::printf("new item: 0x%08x\n", static_cast<unsigned>(rc));
        return kExitOk;
    }
    std::printf("files not restored: %d\n", rc);
    return rc == 0 ? kExitOk : kExitFailed;
}

// One line per header: entry number, parent, kind, data size, options size,
// name.
int Dump(const Options& opt) {
    XferFile* file = nullptr;
    TapeVolumeHeader header;
    if (int rc = OpenBackupFile(opt.file, &file, &header); rc != 0) return rc;
    std::printf("set \"%s\" type %u time %u sequence %u\n", MStrToUtf8(header.name).c_str(),
                header.type, header.time, header.sequence);
    if (CacheInit() != 0) {
        XferFileClose(file);
        std::fprintf(stderr, "vdbackup: no memory for the buffer cache\n");
        return kExitFailed;
    }
    TransferCtx ctx;
    StInitCtx(ctx, kRestoreVerify, kXferHostFile, file, 0);
    int32_t rc = 0;
    for (;;) {
        FsBuffer* rec = nullptr;
        if ((rc = StGetBuffer(ctx, &rec)) < 0) break;
        const bool isHeader = StIsHeaderRecord(rec) == 1;
        BackupHeader h;
        if (isHeader) XferDecodeHeader(FsBufData(rec), &h);
        PutEmptyFsBuffer(rec);
        if (!isHeader) continue;
        if (h.type == kXferEndRecord) break;
        std::printf("%u %u %s %u %u %s\n", h.entry, h.parent,
                    h.kind == kXferKindContainer ? "container" : "file", h.dataSize, h.optionsSize,
                    MStrToUtf8(h.name).c_str());
    }
    XferFileClose(file);
    CacheShutdown();
    if (rc < 0) return Status(rc);
    std::printf("end\n");
    return kExitOk;
}

// --- a running node, through its pipe service

// The buffers of the records that pass through this program.
class Buffers {
  public:
    ~Buffers() {
        if (up_) CacheShutdown();
    }
    bool Start() {
        up_ = CacheInit() == 0;
        if (!up_) std::fprintf(stderr, "vdbackup: no memory for the buffer cache\n");
        return up_;
    }

  private:
    bool up_ = false;
};

struct RunningNode {
    Buffers cache;
    TvNetAddr fileService;
    TvNetAddr pipe;
    FileId root = 0;
    uint16_t deviceType = kXferPipeRemote;
};

// The node of --node, its root and the user the requests are made as (the
// administrator of the node on this host, else 42). 0, or an exit code
// after a message.
int ReachNode(const Options& opt, RunningNode* node) {
    TvNetInit();
    if (!node->cache.Start()) return kExitFailed;
    uint16_t port = 0;
    if (StrToTvNetAddr(opt.node.c_str(), &node->fileService) != 0 ||
        ((port = TvNetAddrPort(node->fileService)) == 0 &&
         TvPortOfType(kFilePortType, &port) != 0)) {
        std::fprintf(stderr, "vdbackup: bad node address %s\n", opt.node.c_str());
        return kExitUsage;
    }
    TvNetAddrSetPort(&node->fileService, port);
    node->pipe = node->fileService;
    TvNetAddrSetPort(&node->pipe, static_cast<uint16_t>(port + 1));
    node->deviceType = IsMyNet(&node->pipe) != 0 ? kXferPipeLocal : kXferPipeRemote;
    uint32_t admin = kAdminUserId;
    if (CoreInit() == 0) CoreGetSysAdminUserId(&admin);
    ReturnsysUserPtr()[0] = admin;
    VdSetServer(&node->fileService);
    node->root = opt.root;
    uint8_t root[kS411RootRecordBytes] = {};
    if (node->root == 0 && VdUserInitialize() == 0 && S411FindRootFS(0, root) == 0)
        node->root = GetLe32(root, 0);
    if (node->root == 0) {
        std::fprintf(stderr, "vdbackup: %s\n", VdNoServerText(&node->fileService).c_str());
        return kExitFailed;
    }
    return 0;
}

// The FileId of a '|' path on the node, through its file service.
int32_t MapOnNode(const RunningNode& node, const std::string& path) {
    if (path.empty()) return static_cast<int32_t>(node.root);
    return VdMMapName(node.root, Wide(path).c_str());
}

// True for the end record of a stream (in host order).
bool IsEndRecord(FsBuffer* rec) {
    return StIsHeaderRecord(rec) == 1 && GetLe16(FsBufData(rec), kXferOffType) == kXferEndRecord;
}

// Copies the stream from one device to the other up to its end record; the
// file form gets the last buffer after it. 0, or a negative status: the
// reader's (the peer's pushed status, the end of the connection, a bad
// file) or the writer's. A failure of this side is pushed to the peer.
int32_t CopyStream(TransferCtx& in, TransferCtx& out, XConn* x) {
    for (;;) {
        if (StAbortIsSet()) {
            PipeSendStatus(x, kXferCanceled);
            return kXferCanceled;
        }
        FsBuffer* rec = nullptr;
        if (int32_t rc = StGetBuffer(in, &rec); rc < 0) {
            if (in.deviceType == kXferHostFile) PipeSendStatus(x, rc);
            return rc;
        }
        const bool end = IsEndRecord(rec);
        if (int32_t rc = StPutBuffer(out, rec); rc < 0) {
            if (out.deviceType == kXferHostFile) PipeSendStatus(x, rc);
            return rc;
        }
        if (!end) continue;
        if (out.deviceType != kXferHostFile) return 0;
        FsBuffer* last = GetEmptyFsBuffer();
        last->flags.fetch_or(kXferLastBufferFlags);
        const int32_t rc = StPutBuffer(out, last);
        if (rc < 0) PipeSendStatus(x, rc);
        return rc;
    }
}

int Refused(const char* option, const char* why) {
    std::fprintf(stderr, "vdbackup: %s is not taken with --node: %s\n", option, why);
    return kExitUsage;
}

// Request 7 (16 with --format 16): the node sends the stream, this side
// keeps it in the file and confirms it as the receiving end, which lets the
// node store the backup's times only once the file is in place.
int NodeBackup(const Options& opt) {
    if (opt.sinceGiven) return Refused("--since", "the node backs up with no date limit");
    const uint16_t mode = ModeOf(kBackupModes, opt.mode);
    std::string item;
    std::u16string paths;
    if (int rc = BackupItem(opt, mode, &item, &paths); rc != 0) return rc;
    if (paths.size() + 1 > kPipeBackupPathUnits) {
        std::fprintf(stderr, "vdbackup: the path list is too long for a node's request\n");
        return kExitUsage;
    }
    RunningNode node;
    if (int rc = ReachNode(opt, &node); rc != 0) return rc;
    const int32_t fid = MapOnNode(node, item);
    if (fid < 0) return NotFound(item, fid, &node.fileService);
    const std::string partial = BackupPartialPath(opt.file);
    XferFile* file = nullptr;
    if (int rc = StartBackupFile(opt, mode, partial, &file); rc != 0) return rc;
    PipeRequest r;
    r.code = opt.formatFlag == kXferFlagFormat32 ? kPipeSendBackup32 : kPipeSendBackup16;
    r.deviceType = node.deviceType;
    r.mode = mode;
    r.fid = static_cast<FileId>(fid);
    std::memcpy(r.path, paths.c_str(), (paths.size() + 1) * sizeof(MChar));
    XConn* x = nullptr;
    int32_t rc = PipeOpen(node.pipe, r, &x);
    if (rc != 0) {
        EndBackupFile(file, partial, rc);
        std::fprintf(stderr, "vdbackup: the pipe service of %s: ", opt.node.c_str());
        return Status(rc);
    }
    TransferCtx in, out;
    StInitCtx(in, kRestoreVerify, node.deviceType, x, 0);
    StInitCtx(out, mode, kXferHostFile, file, 0);
    rc = EndBackupFile(file, partial, CopyStream(in, out, x));
    if (rc < 0) {
        PipeFinishReceive(x, rc, nullptr);
        return Status(rc);
    }
    int32_t count = 0;
    if (int32_t end = PipeAwaitEnd(x, &count); end != 0) {
        PipeClose(x);
        HostFileRemove(partial.c_str());
        return Status(end < 0 ? end : kPipeConnectionLost);
    }
    if (count > 0) {
        PipeConfirmEnd(x, 0);
        return NotBackedUp(count, partial);
    }
    if (int moved = PlaceBackupFile(partial, opt.file); moved != 0) {
        PipeConfirmEnd(x, kXferDeviceFailed);
        return moved;
    }
    PipeConfirmEnd(x, 0);
    std::printf("files not backed up: 0\n");
    return kExitOk;
}

// Request 1 (kind 2; kind 5 and mode 5 for --mode verify): this side sends
// the file's stream and the node restores it below TARGET.
int NodeRestore(const Options& opt) {
    if (opt.ownerGiven) return Refused("--owner", "the node restores with the target's owner");
    const uint16_t mode = ModeOf(kRestoreModes, opt.mode);
    const std::u16string path = Wide(opt.path);
    if (path.size() + 1 > kPipeRestorePathUnits) {
        std::fprintf(stderr, "vdbackup: the path is too long for a node's request\n");
        return kExitUsage;
    }
    XferFile* file = nullptr;
    TapeVolumeHeader header;
    if (int rc = OpenBackupFile(opt.file, &file, &header); rc != 0) return rc;
    RunningNode node;
    int32_t target = 0;
    if (int rc = ReachNode(opt, &node); rc != 0) {
        XferFileClose(file);
        return rc;
    }
    if ((target = MapOnNode(node, opt.item)) < 0) {
        XferFileClose(file);
        return NotFound(opt.item, target, &node.fileService);
    }
    PipeRequest r;
    r.code = kPipeRestore;
    r.deviceType = node.deviceType;
    r.kind = mode == kRestoreVerify ? kPipeKindVerify : kPipeKindRestore;
    r.mode = mode;
    r.fid = static_cast<FileId>(target);
    std::memcpy(r.path, path.c_str(), (path.size() + 1) * sizeof(MChar));
    XConn* x = nullptr;
    if (int32_t rc = PipeOpen(node.pipe, r, &x); rc != 0) {
        XferFileClose(file);
        std::fprintf(stderr, "vdbackup: the pipe service of %s: ", opt.node.c_str());
        return Status(rc);
    }
    TransferCtx in, out;
    StInitCtx(in, mode, kXferHostFile, file, 0);
    StInitCtx(out, mode, node.deviceType, x, 0);
    const int32_t sent = CopyStream(in, out, x);
    const int32_t rc = PipeEndStream(x);
    XferFileClose(file);
    if (rc < 0) return Status(rc);
    if (sent < 0) return Status(sent);
    if (mode == kRestoreNew) {
        std::printf("new item: 0x%08x\n", static_cast<unsigned>(rc));
        return kExitOk;
    }
    std::printf("files not restored: %d\n", rc);
    return rc == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsageText, stdout);
        return kExitOk;
    }
    if (const std::string why = Parse(argc, argv, &opt); !why.empty()) return Usage(why);
    if (opt.command == "dump") return Dump(opt);
    // Ctrl-C cancels the transfer, not the program: the disks are always
    // stopped cleanly and a partial backup file removed; a cancel that comes
    // once the stream is complete changes nothing.
    StAbortClear();
    std::signal(SIGINT, OnInterrupt);
    if (!opt.node.empty()) return opt.command == "backup" ? NodeBackup(opt) : NodeRestore(opt);
    return opt.command == "backup" ? Backup(opt) : Restore(opt);
}
