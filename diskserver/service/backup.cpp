// The backup writer.
#include "diskserver/service/backup.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/access.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dircreate.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/dirwalk.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fsoptions.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/pathmap.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/systime.h"
#include "platform/kernel/byteorder.h"
#include "platform/vove/wire/fsstatus.h"
#include "platform/kernel/kernel.h"

// One container being walked.
struct BackupFrame {
    BackupFrame* above = nullptr;
    BackupFrame* pendingBelow = nullptr;  // the frame below on the walk's path
    FileId container = 0;
    uint8_t block[kBlockBytes] = {};  // private copy of the current block
    uint32_t pos = 0;                 // next entry in `block`
    uint32_t end = 0;                 // end of the entries in `block`
    DirEntry entry;                   // the container's own entry
    uint32_t entryNumber = 0;         // its header's number (0: the top of modes 1, 3, 5, 6)
    bool written = false;             // its header is out
    uint32_t nextOffset = 0;          // fork offset of the next block
    uint32_t size = 0;                // the container's size when it was entered
    bool putSinceBack = false;        // its entry cleared the since time
    uint32_t depth = 0;
};

namespace {

constexpr const MChar* kOverlayPaths[] = {
    u"System|Overlays",
    u"System|Code overlays",
    u"System|Master Icons",
    u"System|Maintenance",
};
constexpr size_t kOverlays = std::size(kOverlayPaths);

constexpr MChar kItemSeparator = u',';
constexpr MChar kPathSeparator = u'|';

std::atomic<uint32_t> deepest{0};

struct Writer {
    TransferCtx ctx;
    FileId overlays[kOverlays] = {};
    bool recordMarks = false;
    std::vector<BackupMark> marks;
};

BackupFrame* NewFrame(BackupFrame* above) {
    void* mem = Alloc(sizeof(BackupFrame));
    if (mem == nullptr) return nullptr;
    auto* f = new (mem) BackupFrame;
    f->above = above;
    f->depth = above != nullptr ? above->depth + 1 : 0;
    uint32_t d = deepest.load();
    while (f->depth > d && !deepest.compare_exchange_weak(d, f->depth)) {
    }
    return f;
}

void FreeFrame(BackupFrame* f) {
    f->~BackupFrame();
    TvFree(f);
}

bool KeepsTimes(uint16_t mode) {
    return mode == kBackupFull || mode == kBackupIncremental || mode == kBackupDifferential;
}

void MapOverlays(Writer& w) {
    const FileId top = systemRootFid.load();
    for (size_t i = 0; i < kOverlays; ++i) {
        const int32_t fid = top != 0 ? DirMapName(top, kOverlayPaths[i], kSuperUser) : -1;
        w.overlays[i] = fid > 0 ? static_cast<FileId>(fid) : 0;
    }
}

bool IsOverlay(const Writer& w, FileId fid) {
    for (FileId o : w.overlays) {
        if (o != 0 && o == fid) return true;
    }
    return false;
}

// Writes fork `fork` of the held descriptor as records, five blocks at a
// time as the cache delivers them. The last record goes out in a buffer of
// its own, padded with zeros, so that the bytes of a block past the fork's
// end never leave the server.
int32_t StBackupFork(FsBuffer* fd, TransferCtx& ctx, int32_t fork) {
    const FileStatus st = FileStatusDecode(FsBufData(fd));
    const uint32_t size = fork == kForkData ? st.size : st.optionsSize;
    uint32_t offset = 0;
    while (offset < size) {
        // A large file does not hold a cancel back until its end.
        if (StAbortIsSet()) return kXferCanceled;
        const uint32_t want = std::min<uint32_t>(size - offset, kReadChainBytes);
        FsBuffer* chain = nullptr;
        const int32_t got = FsRead(kReadHeldFd, ReadTarget{.fd = fd}, static_cast<int32_t>(offset),
                                   static_cast<int32_t>(want), fork, &chain);
        if (got < 0) return got;
        if (got == 0) return kFsIoError;  // the fork ends before its size
        while (chain != nullptr) {
            FsBuffer* b = chain;
            chain = b->next;
            b->next = nullptr;
            const uint32_t count = std::min<uint32_t>(FsBufCount(b), kBlockBytes);
            if (count < kBlockBytes) {
                FsBuffer* last = GetEmptyFsBuffer();
                std::memcpy(FsBufData(last), FsBufData(b), count);
                std::memset(FsBufData(last) + count, 0, kBlockBytes - count);
                FsFreeChain(b);
                b = last;
            }
            if (const int32_t rc = StPutBuffer(ctx, b); rc < 0) {
                FsFreeChain(chain);
                return rc;
            }
        }
        offset += static_cast<uint32_t>(got);
    }
    return 0;
}

// Format 32: the options fork; then, for a file, the data fork.
int32_t StBackupForks(FsBuffer* fd, TransferCtx& ctx) {
    if (ctx.formatFlag == kXferFlagFormat32) {
        if (int32_t rc = StBackupFork(fd, ctx, kForkOptions); rc < 0) return rc;
    }
    if (FdIsContainer(fd)) return 0;
    return StBackupFork(fd, ctx, kForkData);
}

// Writes the entry header of the held descriptor under `parent`: its
// number, or a negative status.
int32_t StWriteHeader(uint32_t parent, FsBuffer* fd, const DirEntry& entry, TransferCtx& ctx) {
    const uint8_t* d = FsBufData(fd);
    const FileStatus st = FileStatusDecode(d);
    BackupHeader h;
    h.kind = FdIsContainer(fd) ? kXferKindContainer : kXferKindFile;
    h.created = st.created;
    h.modified = st.modified;
    h.lastRead = st.lastRead;
    h.owner = st.owner;
    std::memcpy(h.rwKeys, st.rwKeys, sizeof h.rwKeys);
    std::memcpy(h.roKeys, st.roKeys, sizeof h.roKeys);
    h.protection = st.protection;
    h.dataSize = h.kind == kXferKindFile ? st.size : 0;
    h.optionsSize = st.optionsSize;
    h.objectModified = st.objectModified;
    h.createdCopy = GetLe32(d, kFdCreatedCopyOffset);
    h.ownFileId = GetLe32(d, kFdOwnFileIdOffset);
    h.icon = entry.icon;
    DirNameCopy(h.name, entry.name);
    if (ctx.formatFlag != kXferFlagFormat32) {
        FsBuffer* chain = nullptr;
        const int32_t got = FsGetOptions(kSuperUser, kReadHeldFd, ReadTarget{.fd = fd}, 0,
                                         static_cast<int32_t>(kXferOptionsBytes), &chain);
        if (got < 0) return got;
        uint32_t at = 0;
        for (FsBuffer* b = chain; b != nullptr && at < kXferOptionsBytes; b = b->next) {
            const uint32_t n = std::min<uint32_t>(FsBufCount(b), kXferOptionsBytes - at);
            std::memcpy(h.options + at, FsBufData(b), n);
            at += n;
        }
        FsFreeChain(chain);
    }
    h.entry = ++ctx.entryCounter;
    h.parent = parent;
    FsBuffer* buf = GetEmptyFsBuffer();
    XferEncodeHeader(h, ctx.formatFlag, FsBufData(buf));
    if (const int32_t rc = StPutBuffer(ctx, buf); rc < 0) return rc;
    return static_cast<int32_t>(h.entry);
}

// A header and the forks of `fid` under `parent`: its number; a fork read
// error -109 counts the file and the walk goes on.
int32_t WriteEntry(Writer& w, uint32_t parent, FsBuffer* fd, const DirEntry& entry) {
    const int32_t number = StWriteHeader(parent, fd, entry, w.ctx);
    if (number < 0) return number;
    const int32_t rc = StBackupForks(fd, w.ctx);
    if (rc == kFsIoError) {
        ++w.ctx.notDone;
    } else if (rc < 0) {
        return rc;
    }
    return number;
}

// Writes the headers of the containers whose headers wait for something
// below them, from the last written frame down the walk's path.
int32_t StFlushPendingHeaders(Writer& w) {
    for (BackupFrame* f = w.ctx.lastWritten; f->pendingBelow != nullptr;) {
        BackupFrame* c = f->pendingBelow;
        FsBuffer* fd = nullptr;
        if (int32_t rc = FsGetFdBuffer(c->container, &fd); rc < 0) return rc;
        const int32_t number = WriteEntry(w, f->entryNumber, fd, c->entry);
        PutBuffer(fd);
        if (number < 0) return number;
        c->entryNumber = static_cast<uint32_t>(number);
        c->written = true;
        w.ctx.lastWritten = c;
        f = c;
    }
    return 0;
}

// The container's next block into the frame's copy: 1 loaded; 0 the
// container is done; -109 counted (4 files) and skipped; another status.
int32_t LoadBlock(Writer& w, BackupFrame* f) {
    if (f->nextOffset >= f->size) return 0;
    const uint32_t at = f->nextOffset;
    f->nextOffset += kBlockBytes;
    FsBuffer* chain = nullptr;
    const int32_t got = FsRead(kReadToChain, ReadTarget{.fileId = f->container},
                               static_cast<int32_t>(at), static_cast<int32_t>(kBlockBytes),
                               kForkData, &chain);
    if (got == kFsIoError) {
        w.ctx.notDone += kEntriesPerBlock;
        return kFsIoError;
    }
    if (got == 0 || got == kFsPastEnd || got == kFsStaleFileId || got == kFsNotFound) {
        FsFreeChain(chain);
        return 0;
    }
    if (got < 0) return got;
    const uint32_t bytes = std::min<uint32_t>(FsBufCount(chain), kBlockBytes);
    std::memcpy(f->block, FsBufData(chain), bytes);
    FsFreeChain(chain);
    f->pos = 0;
    f->end = bytes - bytes % kDirEntryBytes;
    if (w.recordMarks) {
        for (uint32_t e = 0; e < f->end; e += kDirEntryBytes) {
            const uint8_t* p = f->block + e;
            const FileId fid = DirEntryFileId(p);
            if (fid != 0 && DirEntryIsNew(p)) w.marks.push_back({f->container, at + e, fid});
        }
    }
    return 1;
}

// True when `fid` is the container of `f` or of a frame above it: a
// damaged tree that holds its own ancestor.
bool OnPath(const BackupFrame* f, FileId fid) {
    for (; f != nullptr; f = f->above) {
        if (f->container == fid) return true;
    }
    return false;
}

// An entry whose descriptor cannot be read: -109 counts the file, and a
// file deleted since its block was copied (-102, -104) names nothing; both
// are skipped (0). Any other status ends the backup.
int32_t Unreadable(TransferCtx& ctx, int32_t rc) {
    if (rc == kFsIoError) {
        ++ctx.notDone;
        return 0;
    }
    return rc == kFsNotFound || rc == kFsStaleFileId ? 0 : rc;
}

// One entry of the frame's block: skipped, written, or (for a container)
// a new frame in *child.
int32_t BackupEntry(Writer& w, BackupFrame* frame, const uint8_t* bytes, BackupFrame** child) {
    TransferCtx& ctx = w.ctx;
    const DirEntry e = DirEntryDecode(bytes);
    const uint16_t mode = ctx.mode;
    if (KeepsTimes(mode) && IsOverlay(w, e.fileId)) return 0;

    // A new entry, or a changed application, is taken whole: no since time
    // for it (and, for a container, below it).
    bool cleared = false;
    if (ctx.since != 0) {
        if (e.newSinceBackup != 0) {
            cleared = true;
        } else if (StIsAppIconType(e.icon.type)) {
            if (StChangedSince(e.fileId, ctx.since) == 0) return 0;
            cleared = true;
        }
        if (cleared) ctx.since = 0;
    }
    FsBuffer* fd = nullptr;
    if (const int32_t rc = FsGetFdBuffer(e.fileId, &fd); rc < 0) {
        if (cleared) ctx.since = ctx.savedSince;
        return Unreadable(ctx, rc);
    }
    const bool container = FdIsContainer(fd);
    // A new or application file is judged by its date like any other.
    if (cleared && !container) {
        ctx.since = ctx.savedSince;
        cleared = false;
    }
    const FileStatus st = FileStatusDecode(FsBufData(fd));
    int32_t number = 0;
    if (!container || ctx.since == 0) {
        if (st.objectModified < ctx.since) {
            PutBuffer(fd);
            return 0;
        }
        // The headers of the containers above it go first, each read while
        // no other descriptor is held.
        int32_t rc = 0;
        if (ctx.lastWritten->pendingBelow != nullptr) {
            PutBuffer(fd);
            fd = nullptr;
            rc = StFlushPendingHeaders(w);
            if (rc == 0 && (rc = FsGetFdBuffer(e.fileId, &fd)) < 0) rc = Unreadable(ctx, rc);
        }
        if (rc == 0 && fd != nullptr) rc = WriteEntry(w, frame->entryNumber, fd, e);
        if (rc <= 0) {
            if (fd != nullptr) PutBuffer(fd);
            if (cleared) ctx.since = ctx.savedSince;
            return rc;
        }
        number = rc;
    }
    PutBuffer(fd);
    if (!container) return 0;
    if (OnPath(frame, e.fileId)) {
        ++ctx.notDone;
        if (cleared) ctx.since = ctx.savedSince;
        return 0;
    }
    BackupFrame* c = NewFrame(frame);
    if (c == nullptr) {
        if (cleared) ctx.since = ctx.savedSince;
        return kKernNoMemory;
    }
    c->container = e.fileId;
    c->entry = e;
    c->size = st.size;
    c->putSinceBack = cleared;
    c->written = number > 0;
    c->entryNumber = static_cast<uint32_t>(number);
    frame->pendingBelow = c;
    if (c->written) ctx.lastWritten = c;
    *child = c;
    return 0;
}

// Leaves a finished frame: the since time back when it cleared it, the
// walk's path and last written frame up one. The frame above, or null
// after the top frame (which the caller frees).
BackupFrame* LeaveFrame(Writer& w, BackupFrame* f, BackupFrame* top) {
    if (f->putSinceBack) w.ctx.since = w.ctx.savedSince;
    if (f == top) return nullptr;
    BackupFrame* above = f->above;
    above->pendingBelow = nullptr;
    if (w.ctx.lastWritten == f) w.ctx.lastWritten = above;
    FreeFrame(f);
    return above;
}

// The walk of `top`'s container and everything below it.
int32_t StBackupTree(Writer& w, BackupFrame* top) {
    BackupFrame* frame = top;
    int32_t rc = 0;
    while (frame != nullptr) {
        if (frame->pos >= frame->end) {
            if (StAbortIsSet()) {
                rc = kXferCanceled;
                break;
            }
            rc = LoadBlock(w, frame);
            if (rc < 0 && rc != kFsIoError) break;
            if (rc == 0) frame = LeaveFrame(w, frame, top);
            rc = 0;
            continue;
        }
        const uint8_t* bytes = frame->block + frame->pos;
        frame->pos += kDirEntryBytes;
        if (DirEntryFileId(bytes) == 0) continue;
        BackupFrame* child = nullptr;
        if ((rc = BackupEntry(w, frame, bytes, &child)) < 0) break;
        if (child != nullptr) frame = child;
    }
    // On an error every frame below the top is freed.
    while (frame != nullptr && frame != top) {
        BackupFrame* above = frame->above;
        FreeFrame(frame);
        frame = above;
    }
    return rc;
}

// Walks the contents of container `fid`, whose header is number `entry`
// (0: the container itself has none).
int32_t WalkContents(Writer& w, FileId fid, uint32_t entry) {
    FsBuffer* fd = nullptr;
    if (int32_t rc = FsGetFdBuffer(fid, &fd); rc < 0) return rc;
    const bool container = FdIsContainer(fd);
    const uint32_t size = FileStatusDecode(FsBufData(fd)).size;
    PutBuffer(fd);
    if (!container) return kFsNotContainer;
    BackupFrame* top = NewFrame(nullptr);
    if (top == nullptr) return kKernNoMemory;
    top->container = fid;
    top->entryNumber = entry;
    top->written = true;
    top->size = size;
    BackupFrame* last = w.ctx.lastWritten;
    w.ctx.lastWritten = top;
    const int32_t rc = StBackupTree(w, top);
    w.ctx.lastWritten = last;
    FreeFrame(top);
    return rc;
}

// The header and forks of `fid` under `parent`, with its subtree when it
// is a container and `walk` is set. The header's number in *number.
int32_t BackupNamed(Writer& w, uint32_t parent, const DirEntry& entry, bool walk, uint32_t* number,
                    bool* isContainer) {
    FsBuffer* fd = nullptr;
    if (int32_t rc = FsGetFdBuffer(entry.fileId, &fd); rc < 0) return rc;
    const bool container = FdIsContainer(fd);
    const int32_t n = WriteEntry(w, parent, fd, entry);
    PutBuffer(fd);
    if (n < 0) return n;
    *number = static_cast<uint32_t>(n);
    if (isContainer != nullptr) *isContainer = container;
    return container && walk ? WalkContents(w, entry.fileId, *number) : 0;
}

// Mode 4: the item (found in its container) with parent 0, then its subtree.
int32_t BackupItem(Writer& w, FileId fid) {
    FileStatus st;
    if (int32_t rc = DirReadStatus(fid, &st); rc < 0) return rc;
    FsBuffer* cfd = nullptr;
    if (int32_t rc = FsGetFdBuffer(st.container, &cfd); rc < 0) return rc;
    DirHit hit;
    const int32_t rc = DirFindFileId(cfd, fid, &hit);
    DirEntry entry;
    if (rc == 0) {
        entry = DirEntryDecode(hit.entry);
        PutBuffer(hit.buf);
    }
    PutBuffer(cfd);
    if (rc < 0) return rc;
    uint32_t number = 0;
    return BackupNamed(w, 0, entry, true, &number, nullptr);
}

// The '|' components of one item of a path list.
std::vector<std::u16string> Split(const std::u16string& text, MChar separator) {
    std::vector<std::u16string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::u16string::npos ? at : at - from));
        if (at == std::u16string::npos) return parts;
        from = at + 1;
    }
}

// Mode 2: every component of every item gets a header; the first item is
// looked up from `fid`, every further one from the first component of the
// first item, which is also its parent.
int32_t BackupPaths(Writer& w, FileId fid, const MChar* paths) {
    if (paths == nullptr || paths[0] == 0) return 0;
    const std::vector<std::u16string> items = Split(paths, kItemSeparator);
    FileId firstFid = 0;
    uint32_t firstNumber = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::vector<std::u16string> names = Split(items[i], kPathSeparator);
        FileId at = i == 0 ? fid : firstFid;
        uint32_t parent = i == 0 ? 0 : firstNumber;
        for (size_t j = 0; j < names.size(); ++j) {
            DirHit hit;
            if (int32_t rc = DirFindName(at, names[j].c_str(), &hit); rc < 0) return rc;
            const DirEntry entry = DirEntryDecode(hit.entry);
            PutBuffer(hit.buf);
            const bool last = j + 1 == names.size();
            uint32_t number = 0;
            bool container = false;
            if (int32_t rc = BackupNamed(w, parent, entry, last, &number, &container); rc < 0)
                return rc;
            if (i == 0 && j == 0) {
                firstFid = entry.fileId;
                firstNumber = number;
            }
            if (!last && !container) return kFsNotContainer;
            at = entry.fileId;
            parent = number;
        }
    }
    return 0;
}

// The end record, then the last buffer that streamers and host files take.
int32_t StWriteEnd(TransferCtx& ctx) {
    FsBuffer* end = GetEmptyFsBuffer();
    StInitRecord(FsBufData(end), kXferEndRecord, ctx.formatFlag);
    if (int32_t rc = StPutBuffer(ctx, end); rc < 0) return rc;
    FsBuffer* last = GetEmptyFsBuffer();
    std::memset(FsBufData(last), 0, kXferRecordBytes);
    last->flags.fetch_or(kXferLastBufferFlags);
    return StPutBuffer(ctx, last);
}

// Clears the marks of one container block: those whose slot still names
// the file the walk saw there.
int32_t StClearNewMarks(const BackupMark* first, const BackupMark* last) {
    const uint32_t blockOffset = first->offset - first->offset % kBlockBytes;
    FsBuffer* chain = nullptr;
    const int32_t got = FsRead(kReadToChain, ReadTarget{.fileId = first->container},
                               static_cast<int32_t>(blockOffset),
                               static_cast<int32_t>(kBlockBytes), kForkData, &chain);
    if (got <= 0) {
        FsFreeChain(chain);
        // The container went away or shrank: its marks name nothing now.
        return got == 0 || got == kFsPastEnd || got == kFsNotFound || got == kFsStaleFileId
                   ? 0
                   : got;
    }
    const uint32_t bytes = std::min<uint32_t>(FsBufCount(chain), kBlockBytes);
    bool changed = false;
    for (const BackupMark* m = first; m != last; ++m) {
        const uint32_t at = m->offset - blockOffset;
        if (at + kDirEntryBytes > bytes) continue;
        uint8_t* p = FsBufData(chain) + at;
        if (DirEntryFileId(p) == m->fid && DirEntryIsNew(p)) {
            DirEntryClearNew(p);
            changed = true;
        }
    }
    if (!changed) {
        FsFreeChain(chain);
        return 0;
    }
    FsFreeChain(chain->next);
    chain->next = nullptr;
    chain->flags.fetch_or(kBufDirty);
    return PutBuffer(chain);
}

}  // namespace

int32_t StBackupCommit(BackupCommit& commit) {
    int32_t first = 0;
    if (commit.storeTimes) {
        first = StWriteBackupTimes(commit.times, commit.timesContainer);
        commit.storeTimes = false;
    }
    std::vector<BackupMark>& marks = commit.marks;
    std::sort(marks.begin(), marks.end(), [](const BackupMark& a, const BackupMark& b) {
        return a.container != b.container ? a.container < b.container : a.offset < b.offset;
    });
    for (size_t i = 0; i < marks.size();) {
        size_t j = i + 1;
        while (j < marks.size() && marks[j].container == marks[i].container &&
               marks[j].offset / kBlockBytes == marks[i].offset / kBlockBytes)
            ++j;
        const int32_t rc = StClearNewMarks(&marks[i], &marks[i] + (j - i));
        if (rc < 0 && first == 0) first = rc;
        i = j;
    }
    marks.clear();
    return first;
}

void StBackupCommitDone(int32_t rc, BackupCommit& commit, const char* failedTrace) {
    if (rc != 0) return;
    if (int32_t c = StBackupCommit(commit); c < 0) zotrace(1, failedTrace, c);
}

int32_t StBackup(uint16_t mode, FileId fid, const MChar* paths, uint16_t deviceType, void* device,
                 uint32_t since, uint8_t formatFlag, BackupCommit* commit) {
    if (mode < kBackupFull || mode > kBackupDifferential) return kFsBadArgument;
    BackupTimes times;
    if (KeepsTimes(mode)) {
        if (int32_t rc = StReadBackupTimes(&times, fid); rc < 0) return rc;
        const uint32_t now = StoreSysTod();
        if (mode == kBackupFull) {
            if (since == 0) times.lastFull = now;
        } else {
            since = mode == kBackupIncremental ? std::max(times.lastFull, times.lastIncremental)
                                               : times.lastFull;
            times.lastIncremental = now;
        }
    }
    auto w = std::make_unique<Writer>();
    StInitCtx(w->ctx, mode, deviceType, device, since);
    w->ctx.formatFlag = formatFlag;
    // A copy (mode 4) is not a backup: it leaves the marks for the next one.
    w->recordMarks = mode != kBackupItem;
    if (KeepsTimes(mode)) MapOverlays(*w);

    int32_t rc = 0;
    if (mode == kBackupItem) {
        rc = BackupItem(*w, fid);
    } else if (mode == kBackupPaths) {
        rc = BackupPaths(*w, fid, paths);
    } else {
        rc = WalkContents(*w, fid, 0);
    }
    if (rc >= 0) rc = StWriteEnd(w->ctx);
    if (rc < 0) return rc;
    const auto notDone = static_cast<int32_t>(w->ctx.notDone);
    if (notDone != 0) return notDone;

    BackupCommit local;
    BackupCommit& c = commit != nullptr ? *commit : local;
    c.storeTimes = KeepsTimes(mode);
    c.timesContainer = fid;
    c.times = times;
    c.marks = std::move(w->marks);
    if (commit == nullptr) {
        if (int32_t failed = StBackupCommit(local); failed < 0) return failed;
    }
    return 0;
}

int32_t StChangedSince(FileId fid, uint32_t time) {
    FileStatus st;
    if (DirReadStatus(fid, &st) < 0) return 0;
    if (st.objectModified >= time) return 1;
    if ((st.flags & kFdKindMask) != kFdKindContainer) return 0;
    // The containers below, one block cursor per level.
    std::vector<std::unique_ptr<DirCursor>> path;
    auto enter = [&](FileId container) {
        auto c = std::make_unique<DirCursor>();
        if (DirCursorStart(*c, container) < 0) return;
        path.push_back(std::move(c));
    };
    enter(fid);
    while (!path.empty()) {
        DirCursor& c = *path.back();
        FileId child = 0;
        uint32_t at = 0;
        const int32_t more = DirCursorNext(c, &child, &at);
        if (more <= 0) {
            path.pop_back();
            continue;
        }
        if (DirEntryIsNew(c.block + at)) return 1;
        FileStatus cs;
        if (DirReadStatus(child, &cs) < 0) continue;
        if (cs.objectModified >= time) return 1;
        if ((cs.flags & kFdKindMask) != kFdKindContainer) continue;
        bool ancestor = false;
        for (const auto& p : path)
            ancestor = ancestor || p->container == child;
        if (!ancestor) enter(child);
    }
    return 0;
}

int32_t StReadBackupTimes(BackupTimes* out, FileId container) {
    *out = BackupTimes{};
    DirHit hit;
    const int32_t rc = DirFindName(container, kBackupTimesName, &hit);
    if (rc == kFsNotFound) return 0;
    if (rc < 0) return rc;
    const FileId fid = DirEntryFileId(hit.entry);
    PutBuffer(hit.buf);
    FsBuffer* chain = nullptr;
    const int32_t got = FsRead(kReadToChain, ReadTarget{.fileId = fid}, 0,
                               static_cast<int32_t>(kBackupTimesBytes), kForkData, &chain);
    if (got < 0) return got;
    *out = BackupTimesDecode(chain != nullptr ? FsBufData(chain) : nullptr,
                             chain != nullptr ? static_cast<size_t>(got) : 0);
    FsFreeChain(chain);
    return 0;
}

int32_t StWriteBackupTimes(const BackupTimes& times, FileId container) {
    DirHit hit;
    int32_t rc = DirFindName(container, kBackupTimesName, &hit);
    FileId fid = 0;
    if (rc == 0) {
        fid = DirEntryFileId(hit.entry);
        PutBuffer(hit.buf);
    } else if (rc == kFsNotFound) {
        rc = DirCreate(container, kFdKindFile, IconInfo{}, kBackupTimesName, kSuperUser);
        if (rc < 0) return rc;
        fid = static_cast<FileId>(rc);
    } else {
        return rc;
    }
    FsBuffer* b = GetEmptyFsBuffer();
    b->next = nullptr;
    FsBufSetFileId(b, fid);
    FsBufSetOffset(b, 0);
    FsBufSetCount(b, static_cast<uint32_t>(kBackupTimesBytes));
    BackupTimesEncode(times, FsBufData(b));
    rc = FsWrite(kWriteChain, b, nullptr, kForkData);
    return rc < 0 ? rc : 0;
}

uint32_t StBackupDeepest() {
    return deepest.load();
}
