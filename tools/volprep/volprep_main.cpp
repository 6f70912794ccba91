// volprep: prepares the System disk of a first run, or a plain disk.
//
//   volprep [--descriptors-per-group N] "<folder>/" <pod size in MiB> System
//   volprep [--descriptors-per-group N] "<folder>/" <pod size in MiB> <name> <volume number>
//
// makes the pod folder "<folder><name>" with data files "ZORLO_FS" (and
// "ZORLO_FS.n" beyond 1,200,000 blocks) of that size, their space reserved on
// the host (where the host's file system cannot reserve, they are sparse), in
// a geometry that keeps blocks 0-4 outside every group and gives each group of
// 8,192 blocks N descriptors (default 512: one file per 16 KiB). The second
// form lays down a plain disk: the volume named <name> (1 to 32 characters, no
// path separator) with its number (1-31), its root container (owned by 3853,
// public read), block 3 with online word 1 and a valid map file. The first
// lays down the System volume as the disk server expects it: descriptor 0 the
// volume's top container and descriptor 1 the System root (both owned by
// 3853, public read), block 3 the default security record with online word 1
// (so the disk comes online at the first start), the containers the disk
// server and Core expect below the System root (owned by the administrator,
// user 42, so that the server's own writes there succeed), and a valid map
// file (so the first start takes the quick path). An existing pod is never
// overwritten; a failed preparation leaves no pod behind.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "diskserver/store/cache.h"
#include "diskserver/store/dircreate.h"
#include "diskserver/store/dirstatus.h"
#include "diskserver/store/diskio.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/mapfile.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/podfile.h"
#include "diskserver/store/podheader.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/securityrecord.h"
#include "diskserver/store/volume.h"
#include "platform/host/hostpath.h"
#include "platform/kernel/byteorder.h"

namespace fs = std::filesystem;

namespace {

constexpr int16_t kSystemVolume = 1;
constexpr uint32_t kBlocksPerMiB = 1024;
constexpr uint32_t kMaxMiB = 1171875;               // 1,200,000,000 blocks: 1000 data files
constexpr uint32_t kReservedBlocks = 5;             // blocks 0-4 lie before the first group
constexpr uint16_t kGroupShift = 13;                // groups of 8192 blocks
constexpr uint16_t kDescriptorsPerGroup = 512;      // one per 16 blocks: 65,536 on 1 GiB
constexpr uint32_t kMaxDescriptorsPerGroup = 4096;  // half of a group
constexpr int kUsage = 2;
constexpr int kExists = 3;
constexpr int kFailed = 1;

// The administrator (Core's system value, 42 by default), who owns the
// layout below the System root.
constexpr UserAccess kAdministrator{42, {0xFFFFFFFF, 0xFFFFFFFF}};
constexpr uint16_t kKindFile = 0;
constexpr uint16_t kKindContainer = 1;
constexpr uint32_t kIconDrawer = 9;
constexpr uint32_t kIconDesktops = 25;

// One item of the fresh layout: `parent` is the index of an earlier item,
// or -1 for the System root.
struct LayoutItem {
    int parent;
    const char16_t* name;
    uint16_t kind;
    uint32_t iconType;
};

// "File Drawers" holds the 911 log and the system logs ("Error Logs"), the
// disk statistics and the drawer template (the entry with the empty name
// that new log drawers are copied from; made here with the store's own
// call, as no client may give an empty name); "Desktops" the users'
// desktops; "Overlays|nt" the newer program files Core imports; "Master
// Icons|Error Log" the drawer whose icon the system logs copy; "Scratch
// Paper" is emptied at each start; the overlay folders are skipped by
// backups.
constexpr LayoutItem kLayout[] = {
    {-1, u"File Drawers", kKindContainer, kIconDrawer},    // 0
    {0, u"Error Logs", kKindContainer, kIconDrawer},       // 1
    {0, u"Disk Statistics", kKindContainer, kIconDrawer},  // 2
    {-1, u"Desktops", kKindContainer, kIconDesktops},      // 3
    {-1, u"Overlays", kKindContainer, kIconDrawer},        // 4
    {4, u"nt", kKindContainer, kIconDrawer},               // 5
    {-1, u"Code overlays", kKindContainer, kIconDrawer},   // 6
    {-1, u"Master Icons", kKindContainer, kIconDrawer},    // 7
    {7, u"Error Log", kKindContainer, kIconDrawer},        // 8
    {-1, u"Scratch Paper", kKindFile, 0},                  // 9
    {-1, u"Maintenance", kKindContainer, kIconDrawer},     // 10
    {0, u"", kKindContainer, kIconDrawer},                 // the drawer template
};

// The superuser makes each item (the root admits no one else) and hands it
// to the administrator.
int32_t GiveToAdministrator(FileId fid) {
    uint8_t raw[kFileStatusBytes];
    int32_t rc = DirGetFileStatus(fid, raw);
    if (rc < 0) return rc;
    FileStatus st = FileStatusDecode(raw);
    st.owner = kAdministrator.userId;
    return DirSetFileStatus(fid, st, kSuperUserId);
}

// Makes the layout below the System root `root`: 0 or the first failure.
int32_t LayContainers(FileId root) {
    FileId made[std::size(kLayout)] = {};
    for (size_t i = 0; i < std::size(kLayout); ++i) {
        const LayoutItem& item = kLayout[i];
        IconInfo icon;
        icon.type = item.iconType;
        const FileId parent = item.parent < 0 ? root : made[item.parent];
        const int32_t fid = DirCreate(parent, item.kind, icon, item.name, kSuperUser);
        if (fid < 0) return fid;
        if (const int32_t rc = GiveToAdministrator(static_cast<FileId>(fid)); rc < 0) return rc;
        made[i] = static_cast<FileId>(fid);
    }
    return 0;
}

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: volprep [--descriptors-per-group N] \"<folder>/\" <pod size in MiB> "
                 "System\n"
                 "       volprep [--descriptors-per-group N] \"<folder>/\" <pod size in MiB> "
                 "<name> <volume number 1-31>\n"
                 "  N: descriptors (files) in each group of 8192 blocks, 1 to %u (default %u)\n",
                 kMaxDescriptorsPerGroup, kDescriptorsPerGroup);
}

// A decimal number in 1..max.
bool ParseNumber(const char* text, uint32_t max, uint32_t* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-' || v == 0 || v > max) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The disk to lay down: its name (host order) and volume number.
struct DiskSpec {
    std::u16string name = u"System";
    int16_t number = kSystemVolume;
    bool system = true;
};

// A plain disk's name becomes a folder name: 1 to 32 characters, none of
// them a path separator or a control character, and not "." or "..".
bool ParseName(const std::string& text, std::u16string* name) {
    if (text.empty() || text.size() > kVolumeNameUnits || text == "." || text == "..") return false;
    for (unsigned char c : text) {
        if (c == '/' || c == '\\' || c < 0x20 || c > 0x7E) return false;
        name->push_back(static_cast<char16_t>(c));
    }
    return true;
}

struct Request {
    std::string folder;
    std::string nameText = "System";
    uint32_t mib = 0;
    uint16_t descriptorsPerGroup = kDescriptorsPerGroup;
    DiskSpec disk;
};

// The launcher's three arguments (folder, size, "System") or the plain
// disk's four (folder, size, name, number), with the options anywhere among
// them.
bool ParseArgs(int argc, char** argv, Request* req) {
    std::vector<const char*> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--descriptors-per-group" && i + 1 < argc) {
            uint32_t n = 0;
            if (!ParseNumber(argv[++i], kMaxDescriptorsPerGroup, &n)) return false;
            req->descriptorsPerGroup = static_cast<uint16_t>(n);
        } else if (a.rfind("--", 0) == 0) {
            return false;
        } else {
            plain.push_back(argv[i]);
        }
    }
    if (plain.size() != 3 && plain.size() != 4) return false;
    req->folder = plain[0];
    if (!ParseNumber(plain[1], kMaxMiB, &req->mib)) return false;
    req->nameText = plain[2];
    if (plain.size() == 3) return req->nameText == "System";
    uint32_t number = 0;
    req->disk.name.clear();
    req->disk.system = false;
    if (!ParseName(req->nameText, &req->disk.name) || !ParseNumber(plain[3], 31, &number))
        return false;
    req->disk.number = static_cast<int16_t>(number);
    return true;
}

PodHeader DiskHeader(uint32_t blocks, const DiskSpec& disk, uint16_t descriptorsPerGroup) {
    PodHeader ph;
    ph.id.magic = kPodMagic;
    ph.id.blocks = blocks;
    ph.id.blocksPerTrack = kReservedBlocks;
    ph.id.tracksPerCyl = 1;
    ph.id.cylinders = blocks / kReservedBlocks;
    ph.id.volumeNumber = disk.number;
    ph.id.offset = 0;
    ph.id.regSize = kGroupShift;
    ph.id.sectorSize = descriptorsPerGroup;
    ph.id.version = 65;
    std::memcpy(ph.id.name, disk.name.data(), disk.name.size() * sizeof(char16_t));
    // Small pods get fewer descriptor blocks, so that one group fits.
    while (ph.id.sectorSize > 1 && kReservedBlocks + ph.id.sectorSize > blocks / 2)
        ph.id.sectorSize = static_cast<uint16_t>(ph.id.sectorSize / 2);
    VolumeHeaderSeal(ph.id);
    return ph;
}

// The data files made so far, removed again when the preparation fails.
struct MadeFiles {
    std::vector<std::string> paths;
    ~MadeFiles() {
        for (const std::string& p : paths)
            std::remove(p.c_str());
    }
};

// Data files holding `blocks` blocks, their space reserved, the header in
// block 0. 0, or the host error number (the message is printed).
int MakePodFiles(const std::string& dir, const PodHeader& ph, uint32_t blocks, uint32_t mib,
                 MadeFiles* made) {
    uint64_t left = uint64_t{blocks} * kBlockBytes;
    bool allReserved = true;
    for (int32_t n = 0; left > 0; ++n) {
        const uint64_t size = left < kDataFileBytes ? left : kDataFileBytes;
        const std::string name = DiskDataFileName(dir.c_str(), n);
        bool reserved = false;
        if (const int err = PodFileMake(name.c_str(), size, &reserved); err != 0) {
            std::fprintf(stderr, "volprep: the host cannot hold a pod of %u MiB in %s: %s\n", mib,
                         dir.c_str(), PodFileErrorText(err));
            return err;
        }
        made->paths.push_back(name);
        allReserved = allReserved && reserved;
        left -= size;
    }
    if (!allReserved)
        std::fprintf(stderr,
                     "volprep: the host's file system of %s cannot reserve space; the pod is "
                     "sparse, and its writes fail when the host disk fills\n",
                     dir.c_str());
    uint8_t raw[kPodHeaderBytes];
    PodHeaderEncode(ph, raw);
    PodFile file;
    int err = PodFileCurrentOps().open(DiskDataFileName(dir.c_str(), 0).c_str(), &file);
    if (err == 0) {
        PodFileCurrentOps().writeAt(&file, 0, raw, sizeof raw, &err);
        PodFileCurrentOps().close(&file);
    }
    if (err != 0)
        std::fprintf(stderr, "volprep: cannot write the pod header in %s: %s\n", dir.c_str(),
                     PodFileErrorText(err));
    return err;
}

// Formats the opened pod of slot 0 and writes block 3 and the map file (and,
// for the System disk, its security record and layout).
int Lay(VolumeRecord& vol, const DiskSpec& disk) {
    int32_t rc = FsFormatVolume(vol, disk.name.c_str(), disk.number, 0);
    if (rc < 0) {
        std::fprintf(stderr, "volprep: format failed (%d)\n", rc);
        return kFailed;
    }
    FsBuffer* block3 = nullptr;
    if ((rc = GetBuffer(disk.number, 3, &block3)) < 0) return kFailed;
    PutLe16(FsBufData(block3), 0, 1);  // online at the first start
    block3->flags |= kBufDirty;
    if ((rc = PutBuffer(block3)) < 0) return kFailed;
    if (!disk.system) {
        if (FsWriteMap(vol) != 0) {
            std::fprintf(stderr, "volprep: map file not written\n");
            return kFailed;
        }
        return 0;
    }
    systemRootFid.store(vol.dcb.rootFid & 0xFC1F0000u);
    rc = SecurityRecordLoad();  // block 3 has no record yet: the defaults are written
    systemRootFid.store(0);
    if (rc < 0) {
        std::fprintf(stderr, "volprep: security record not written (%d)\n", rc);
        return kFailed;
    }
    if ((rc = LayContainers(vol.dcb.rootFid)) < 0) {
        std::fprintf(stderr, "volprep: the System layout was not made (%d)\n", rc);
        return kFailed;
    }
    if (FsWriteMap(vol) != 0) {
        std::fprintf(stderr, "volprep: map file not written\n");
        return kFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Request req;
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        Usage(stdout);
        return 0;
    }
    if (!ParseArgs(argc, argv, &req)) {
        Usage(stderr);
        return kUsage;
    }
    std::string folder = HostPathFromConfig(req.folder);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string dir = folder + req.nameText;
    std::error_code ec;
    if (fs::exists(DiskDataFileName(dir.c_str(), 0), ec)) {
        std::fprintf(stderr, "volprep: %s already holds a pod; it is left as it is\n", dir.c_str());
        return kExists;
    }
    const bool dirMade = !fs::exists(dir, ec);
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "volprep: cannot make %s: %s\n", dir.c_str(), ec.message().c_str());
        return kFailed;
    }
    const uint32_t blocks = req.mib * kBlocksPerMiB;
    const PodHeader ph = DiskHeader(blocks, req.disk, req.descriptorsPerGroup);
    int rc = kFailed;
    {
        MadeFiles made;
        made.paths.push_back(FsMapFilePathOf(dir.c_str()));
        if (MakePodFiles(dir, ph, blocks, req.mib, &made) == 0 && CacheInit() == 0) {
            PodEntry& slot = podTable[0];
            slot.index = 0;
            slot.kind.store(kSlotDisk);
            slot.volume.driveLetter = 'C';
            std::snprintf(slot.volume.path, sizeof slot.volume.path, "%s", dir.c_str());
            rc = DiskOpenPod(0) == 0 ? Lay(slot.volume, req.disk) : kFailed;
            DiskClosePod(0);
            CacheShutdown();
        }
        if (rc == 0) made.paths.clear();  // the pod is complete: keep it
    }
    if (rc != 0) {
        if (dirMade) fs::remove(dir, ec);  // only when empty
        return rc;
    }
    std::printf("volprep: %s volume prepared in %s (%u MiB, %u descriptors a group)\n",
                req.nameText.c_str(), dir.c_str(), req.mib,
                static_cast<unsigned>(ph.id.sectorSize));
    return 0;
}
