// vdbackup: backs up and restores the pods of a node that is not running,
// through the disk server's own transfer engine, and lists backup files.
//
//   vdbackup backup --data DIR [--mode full|paths|contents|item|incremental|differential]
//                   [--since T] [--format 32|16] PATH[,PATH...] FILE
//   vdbackup restore --data DIR [--mode full|beside|path|new|verify] [--path P]
//                   [--owner ID] TARGET FILE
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
// A backup file is the u32 210, a 210-byte tape volume header, then the
// stream with each record behind its length. It is written under
// FILE.partial, synced and renamed over FILE only when every file was
// backed up; a backup that missed files keeps FILE.partial; a failed one
// leaves nothing. SIGINT cancels the transfer (status -1504).
//
// Output: "files not backed up: N", "files not restored: N", "new item:
// 0x..." or "status S (words)". Exit code 0 when the result is 0 (a new
// item for --mode new), 1 for a status or a positive count, 2 for a bad
// command line.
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
#include "platform/net/sysarea.h"
#include "platform/vove/vovestatus.h"
#include "strings/mstr.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kTapeHeaderLength = kTapeVolumeHeaderBytes;
constexpr uint32_t kAdminUserId = 42;
constexpr char16_t kRealm[] = u"vdbackup";
constexpr char kPartialSuffix[] = ".partial";
constexpr char16_t kBackupSuffix[] = u" Backup";

struct Options {
    std::string command;
    std::string data;
    std::string mode;
    uint32_t since = 0;
    uint8_t formatFlag = kXferFlagFormat32;
    std::string path;
    uint32_t owner = 0;
    std::string item;  // PATH or TARGET
    std::string file;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: vdbackup backup --data DIR [--mode full|paths|contents|item|incremental|"
                 "differential] [--since T] [--format 32|16] PATH[,PATH...] FILE\n"
                 "       vdbackup restore --data DIR [--mode full|beside|path|new|verify] "
                 "[--path P] [--owner ID] TARGET FILE\n"
                 "       vdbackup dump FILE\n");
    return kExitUsage;
}

bool ParseNumber(const char* text, uint32_t* out) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text || *end != 0 || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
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

bool Parse(int argc, char** argv, Options* opt) {
    if (argc < 2) return false;
    opt->command = argv[1];
    const bool backup = opt->command == "backup";
    const bool restore = opt->command == "restore";
    std::vector<std::string> rest;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--data" && hasValue && (backup || restore)) {
            opt->data = argv[++i];
        } else if (a == "--mode" && hasValue && (backup || restore)) {
            opt->mode = argv[++i];
        } else if (a == "--since" && hasValue && backup) {
            if (!ParseNumber(argv[++i], &opt->since)) return false;
        } else if (a == "--format" && hasValue && backup) {
            const std::string f = argv[++i];
            if (f != "32" && f != "16") return false;
            opt->formatFlag = f == "32" ? kXferFlagFormat32 : 0;
        } else if (a == "--path" && hasValue && restore) {
            opt->path = argv[++i];
        } else if (a == "--owner" && hasValue && restore) {
            if (!ParseNumber(argv[++i], &opt->owner)) return false;
        } else if (a.rfind("--", 0) == 0) {
            return false;
        } else {
            rest.push_back(a);
        }
    }
    if (opt->command == "dump") {
        if (rest.size() != 1) return false;
        opt->file = rest[0];
        return true;
    }
    if (!backup && !restore) return false;
    if (opt->mode.empty()) opt->mode = "full";
    if (backup && ModeOf(kBackupModes, opt->mode) == 0) return false;
    if (restore && ModeOf(kRestoreModes, opt->mode) == 0) return false;
    if (restore && (opt->mode == "path") == opt->path.empty()) return false;
    if (opt->data.empty() || rest.size() != 2 || rest[0].empty() || rest[1].empty()) return false;
    opt->item = rest[0];
    opt->file = rest[1];
    return true;
}

// Names on the command line are UTF-8, as vdclient takes them.
std::u16string Wide(const std::string& s) {
    return MStrFromUtf8(s);
}

int Status(int32_t status) {
    std::printf("status %s\n", VdStatusLine(status).c_str());
    return kExitFailed;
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

// The backup set's name: "<disk> Backup" for a whole disk, else the path
// after its first '|' and " Backup", the leading part cut to fit.
void SetName(const std::string& path, TapeVolumeHeader* h) {
    const size_t bar = path.find('|');
    std::u16string lead = Wide(bar == std::string::npos ? path : path.substr(bar + 1));
    const std::u16string suffix = kBackupSuffix;
    const size_t room = kTapeNameUnits - 1 - suffix.size();
    if (lead.size() > room) lead.resize(room);
    const std::u16string name = lead + suffix;
    std::memcpy(h->name, name.c_str(), name.size() * sizeof(char16_t));
}

int Backup(const Options& opt) {
    const uint16_t mode = ModeOf(kBackupModes, opt.mode);
    OfflineNode node;
    if (int rc = node.Open(opt.data); rc != 0) return rc;

    // The FileId and path list the writer is given.
    std::string item = opt.item;
    std::u16string paths;
    if (mode == kBackupPaths) {
        const size_t bar = item.find('|');
        const size_t comma = item.find(',');
        if (bar == std::string::npos || (comma != std::string::npos && comma < bar)) {
            std::fprintf(stderr, "vdbackup: a path list begins with the disk: DISK|PATH[,PATH...]\n");
            return kExitUsage;
        }
        paths = Wide(item.substr(bar + 1));
        item = item.substr(0, bar);
    } else if (item.find(',') != std::string::npos) {
        std::fprintf(stderr, "vdbackup: only --mode paths takes a list\n");
        return kExitUsage;
    }
    const int32_t fid = MapPath(item);
    if (fid < 0) {
        std::fprintf(stderr, "vdbackup: %s: ", item.c_str());
        return Status(fid);
    }

    const std::string partial = opt.file + kPartialSuffix;
    XferFile* file = nullptr;
    int32_t host = 0;
    if (XferFileCreate(partial.c_str(), &file, &host) != 0) {
        std::fprintf(stderr, "vdbackup: cannot create %s: %s\n", partial.c_str(),
                     HostFileErrorText(host).c_str());
        return kExitFailed;
    }
    TapeVolumeHeader header;
    header.formatWord = kTapeFormatWord;
    header.type = kTapeBackup;
    CoreGetSysTod(&header.time);
    header.sequence = 1;
    SetName(mode == kBackupPaths ? opt.item.substr(0, opt.item.find(',')) : opt.item, &header);
    uint8_t lead[4 + kTapeVolumeHeaderBytes];
    PutLe32(lead, 0, kTapeHeaderLength);
    TapeVolumeHeaderEncode(header, lead + 4);
    int32_t rc = XferFileWrite(file, lead, sizeof lead);

    BackupCommit commit;
    if (rc == 0) {
        rc = StBackup(mode, static_cast<FileId>(fid), paths.c_str(), kXferHostFile, file, opt.since,
                      opt.formatFlag, &commit);
    }
    // The file holds the stream only once the host has it on its disk.
    const int32_t finished = XferFileFinish(file);
    host = XferFileHostStatus(file);
    if (XferFileClose(file) != 0 && finished == 0 && rc >= 0) rc = kXferDeviceFailed;
    if (finished != 0 && rc >= 0) rc = finished;
    if (rc < 0) {
        HostFileRemove(partial.c_str());
        if (host != 0 && rc == finished)
            std::fprintf(stderr, "vdbackup: %s: %s\n", partial.c_str(), HostFileErrorText(host).c_str());
        return Status(rc);
    }
    if (rc > 0) {
        std::printf("files not backed up: %d (kept as %s)\n", rc, partial.c_str());
        return kExitFailed;
    }
    if (int32_t moved = HostFileRename(partial.c_str(), opt.file.c_str()); moved != 0) {
        std::fprintf(stderr, "vdbackup: cannot put %s in place: %s\n", opt.file.c_str(),
                     HostFileErrorText(moved).c_str());
        HostFileRemove(partial.c_str());
        return kExitFailed;
    }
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
    uint8_t length[4];
    uint8_t raw[kTapeVolumeHeaderBytes];
    if (XferFileOpen(path.c_str(), file, &host) != 0 || XferFileRead(*file, length, 4) != 0 ||
        GetLe32(length, 0) != kTapeHeaderLength || XferFileRead(*file, raw, sizeof raw) != 0) {
        if (*file != nullptr) host = XferFileHostStatus(*file);
        XferFileClose(*file);
        *file = nullptr;
        std::fprintf(stderr, "vdbackup: %s: Error reading file%s%s\n", path.c_str(),
                     host != 0 ? ": " : "", host != 0 ? HostFileErrorText(host).c_str() : "");
        return kExitFailed;
    }
    *header = TapeVolumeHeaderDecode(raw);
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
        std::fprintf(stderr, "vdbackup: %s: ", opt.item.c_str());
        return Status(target);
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

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!Parse(argc, argv, &opt)) return Usage();
    if (opt.command == "dump") return Dump(opt);
    // Ctrl-C cancels the transfer, not the program: the disks are always
    // stopped cleanly and a partial backup file removed; a cancel that comes
    // once the stream is complete changes nothing.
    StAbortClear();
    std::signal(SIGINT, OnInterrupt);
    return opt.command == "backup" ? Backup(opt) : Restore(opt);
}
