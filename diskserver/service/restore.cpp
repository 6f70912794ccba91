// The restore reader.
#include "diskserver/service/restore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferrecord.h"
#include "diskserver/service/xferstatus.h"
#include "diskserver/store/access.h"
#include "diskserver/store/cache.h"
#include "diskserver/store/container.h"
#include "diskserver/store/dirdelete.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/dirrename.h"
#include "diskserver/store/dirwalk.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fschain.h"
#include "diskserver/store/fsread.h"
#include "diskserver/store/fswrite.h"
#include "diskserver/store/streamer.h"
#include "diskserver/store/systime.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/wire/freshname.h"
#include "platform/vove/wire/fsstatus.h"

namespace {

constexpr uint32_t kMaxRetries = 3;  // hard tape errors in a row that a restore rides out
constexpr uint32_t kPiecesPerWrite = kWriteMaxBuffers;

// Names whose existing entries a full restore keeps (the stream's copy is
// skipped).
constexpr const MChar* kKeptNames[] = {
    u"AM_CONFIG",
    u"AM_NODE",
    u"AM_USER",
    u"Directory Service Table",
};

// Entries that restores now running made under a fresh name and have not yet
// put in place or removed. The lock also keeps a sweep's decision and its
// removal of a leftover together, against a restore that puts its entry in
// place meanwhile.
std::mutex freshLock;
std::unordered_set<FileId> freshEntries;  // under freshLock

// The tag of a restore's fresh name: the entry's own file id, so that a
// client's file whose name only looks alike is never taken for one.
std::u16string FreshTag(FileId fid) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(fid));
    return std::u16string(hex, hex + 8);
}

// One container being filled; the top frame stands for the target.
struct RestoreFrame {
    RestoreFrame* above = nullptr;
    uint32_t entryNumber = 0;  // 0 for the top
    uint32_t savedModified = 0;  // 0: nothing to put back
    uint32_t savedObjectModified = 0;
    FileId fill = 0;      // the container restored or merged into (0: skipped)
    FileId datesFid = 0;  // whose dates are put back
    bool createdHere = false;  // made by this restore: nothing below it to look up
    FileId replaces = 0;       // an application container that goes once this one is complete
};

// A record and what it is, judged once when it is taken from the device.
struct Record {
    FsBuffer* buf = nullptr;
    bool header = false;
};

// What StRestoreFork reports.
enum class ForkEnd { kComplete, kCutShort, kResynced };

struct Reader {
    TransferCtx ctx;
    uint32_t owner = 0;
    int32_t localOffset = 0;
    Record pushed;
    std::vector<FileId> topItems;  // mode 4: entries made at the top, beyond the held one
    // Mode 3: the path's components and how far they have matched.
    std::vector<std::u16string> names;
    size_t matched = 0;        // components matched so far
    uint32_t levelEntry = 0;   // the container in which the next component is looked for
    uint32_t itemParent = 0;   // the container that holds the matched item
    bool finished = false;     // mode 3: everything asked for is restored
};

void Drop(Record& r) {
    if (r.buf != nullptr) PutEmptyFsBuffer(r.buf);
    r = Record{};
}

// The next record: the pushed-back one, or a new one from the device. A
// hard tape error raises the retry count (a good record resets it).
int32_t Take(Reader& r, Record* out) {
    if (r.pushed.buf != nullptr) {
        *out = r.pushed;
        r.pushed = Record{};
        return 0;
    }
    FsBuffer* buf = nullptr;
    const int32_t rc = StGetBuffer(r.ctx, &buf);
    if (rc < 0) {
        if (rc == kStHardError) ++r.ctx.retries;
        return rc;
    }
    out->buf = buf;
    out->header = StIsHeaderRecord(buf) == 1;
    return 0;
}

void PushBack(Reader& r, const Record& rec) {
    r.pushed = rec;
}

uint32_t HeaderEntry(const Record& rec) {
    return GetLe32(FsBufData(rec.buf), kXferOffEntry);
}
uint32_t HeaderParent(const Record& rec) {
    return GetLe32(FsBufData(rec.buf), kXferOffParent);
}
bool IsEnd(const Record& rec) {
    return GetLe16(FsBufData(rec.buf), kXferOffType) == kXferEndRecord;
}

// Reads records until a header comes (a record that is lost counts one
// file not restored) and takes its number as the entry counter's next.
int32_t StResync(Reader& r, Record* out) {
    ++r.ctx.notDone;
    for (;;) {
        Record rec;
        const int32_t rc = Take(r, &rec);
        if (rc == kStHardError && r.ctx.retries <= kMaxRetries) continue;
        if (rc < 0) return rc;
        if (!rec.header) {
            Drop(rec);
            continue;
        }
        if (!IsEnd(rec)) r.ctx.entryCounter = HeaderEntry(rec) - 1;
        *out = rec;
        return 0;
    }
}

// Resynchronises until a header at or above the frame's level comes.
int32_t StResyncTo(Reader& r, const RestoreFrame* frame, Record* out) {
    for (;;) {
        if (int32_t rc = StResync(r, out); rc < 0) return rc;
        if (IsEnd(*out) || HeaderParent(*out) <= frame->entryNumber) return 0;
        Drop(*out);
    }
}

// A take inside an entry's records: a hard tape error (within the retries)
// resynchronises and pushes the header found back.
int32_t TakeInEntry(Reader& r, Record* rec, bool* resynced) {
    *resynced = false;
    int32_t rc = Take(r, rec);
    if (rc == kStHardError && r.ctx.retries <= kMaxRetries) {
        Record next;
        if ((rc = StResync(r, &next)) < 0) return rc;
        PushBack(r, next);
        *resynced = true;
    }
    return rc;
}

// Skips `records` fork records; a header that turns up early is pushed back.
int32_t SkipRecords(Reader& r, uint64_t records) {
    for (uint64_t i = 0; i < records; ++i) {
        Record rec;
        bool resynced = false;
        if (int32_t rc = TakeInEntry(r, &rec, &resynced); rc < 0) return rc;
        if (resynced) return 0;
        if (rec.header) {
            PushBack(r, rec);
            return 0;
        }
        Drop(rec);
    }
    return 0;
}

uint64_t OptionRecords(const BackupHeader& h, int format) {
    return format == kXferFormat32 ? XferRecordsFor(h.optionsSize) : 0;
}

// Skips an entry's options records and, for a file, its data records.
int32_t StSkipEntry(Reader& r, const BackupHeader& h, int format) {
    uint64_t records = OptionRecords(h, format);
    if (h.kind == kXferKindFile) records += XferRecordsFor(h.dataSize);
    return SkipRecords(r, records);
}

// Reads `length` bytes of fork records into fork `fork` of the new file
// held in `fd` (verify: only reads them), five records per write. A header
// before the end means the data was cut short (it is pushed back).
int32_t StRestoreFork(Reader& r, FileId fid, FsBuffer* fd, VolumeRecord* vol, uint32_t length,
                      int32_t fork, ForkEnd* end) {
    const bool verify = r.ctx.mode == kRestoreVerify;
    FsBuffer* head = nullptr;
    FsBuffer* tail = nullptr;
    uint32_t pieces = 0;
    uint32_t offset = 0;
    uint32_t remaining = length;
    *end = ForkEnd::kComplete;
    while (remaining > 0) {
        if (StAbortIsSet()) {
            PutEmptyFsBufferChain(head);
            return kXferCanceled;
        }
        Record rec;
        bool resynced = false;
        if (int32_t rc = TakeInEntry(r, &rec, &resynced); rc < 0 || resynced) {
            PutEmptyFsBufferChain(head);
            *end = ForkEnd::kResynced;
            return rc < 0 ? rc : 0;
        }
        if (rec.header) {
            PushBack(r, rec);
            PutEmptyFsBufferChain(head);
            *end = ForkEnd::kCutShort;
            return 0;
        }
        const uint32_t n = std::min<uint32_t>(remaining, kXferRecordBytes);
        remaining -= n;
        if (verify) {
            Drop(rec);
            continue;
        }
        FsBuffer* b = rec.buf;
        b->next = nullptr;
        FsBufSetFileId(b, fid);
        FsBufSetOffset(b, offset);
        FsBufSetCount(b, n);
        offset += n;
        (head == nullptr ? head : tail->next) = b;
        tail = b;
        if (++pieces == kPiecesPerWrite || remaining == 0) {
            fd->next = head;
            head = tail = nullptr;
            pieces = 0;
            if (int32_t rc = FsWrite(kWriteHeldFd, fd, vol, fork); rc < 0) return rc;
        }
    }
    return 0;
}

bool KeptName(const MChar* name) {
    for (const MChar* kept : kKeptNames) {
        if (MStrCmp(name, kept) == 0) return true;
    }
    return false;
}

// An entry of `container` with the header's name, icon type and kind: its
// FileId, 0 when there is none, or a look-up status.
int32_t StFindExisting(FileId container, const BackupHeader& h) {
    DirCursor c;
    if (int32_t rc = DirCursorStart(c, container); rc < 0) return rc;
    for (;;) {
        FileId fid = 0;
        uint32_t at = 0;
        const int32_t more = DirCursorNext(c, &fid, &at);
        if (more < 0) return more;
        if (more == 0) return 0;
        const DirEntry e = DirEntryDecode(c.block + at);
        if (e.icon.type != h.icon.type || MStrCmp(e.name, h.name) != 0) continue;
        FileStatus st;
        if (DirReadStatus(fid, &st) < 0) continue;
        if ((st.flags & kFdKindMask) == h.kind) return static_cast<int32_t>(fid);
    }
}

// A new descriptor for the header in the frame's container, linked at once
// except the first entry of a restore to a new place, which is held until
// the end. A `fresh` one is linked under a restore's fresh name, which it
// keeps until it is complete (PutInPlace).
int32_t StCreateFromHeader(Reader& r, RestoreFrame* frame, BackupHeader& h, bool fresh) {
    if (r.ctx.mode == kRestoreNew && r.owner != 0) {
        const uint32_t now = StoreSysTod();
        h.created = h.modified = h.objectModified = now;
        h.owner = r.owner;
    }
    AccessBlock access;
    std::memcpy(access.rwKeys, h.rwKeys, sizeof access.rwKeys);
    std::memcpy(access.roKeys, h.roKeys, sizeof access.roKeys);
    access.protection = h.protection & kProtValidMask;
    const int32_t fid = FsAllocFd(frame->fill, h.owner, h.kind, static_cast<int16_t>(h.icon.type),
                                  h.created, &access);
    if (fid < 0) return fid;
    const bool top = frame->above == nullptr;
    if (r.ctx.mode == kRestoreNew && top && r.ctx.newTopFid == 0) {
        r.ctx.newTopFid = static_cast<FileId>(fid);
        r.ctx.newTopIcon = h.icon;
        r.ctx.newTopDate = h.created;
        DirNameCopy(r.ctx.newTopName, h.name);
        return fid;
    }
    std::u16string name(h.name);
    if (fresh) {
        std::lock_guard<std::mutex> hold(freshLock);
        freshEntries.insert(static_cast<FileId>(fid));
        name = FreshEntryName(kRestoreFreshPrefix, FreshTag(static_cast<FileId>(fid)), name);
    }
    const int32_t rc =
        DirAddEntry(frame->fill, static_cast<FileId>(fid), h.icon, h.created, name.c_str());
    if (rc < 0) {
        FsDeleteFd(static_cast<FileId>(fid));
        std::lock_guard<std::mutex> hold(freshLock);
        freshEntries.erase(static_cast<FileId>(fid));
        return rc;
    }
    if (r.ctx.mode == kRestoreNew && top) r.topItems.push_back(static_cast<FileId>(fid));
    return fid;
}

// Removes an entry this restore made (the held top item of mode 4 has no
// entry yet: only its tree goes).
void RemoveMade(Reader& r, FileId fid) {
    {
        std::lock_guard<std::mutex> hold(freshLock);
        DirRemove(fid, 0);
        freshEntries.erase(fid);
    }
    if (fid == r.ctx.newTopFid) r.ctx.newTopFid = 0;
}

// A complete fresh entry of `container` takes its place: the place of the
// entry it `replaces`, else its own under `name`. 0, or a status with the
// fresh entry removed.
int32_t PutInPlace(Reader& r, FileId container, FileId fid, FileId replaces, const MChar* name) {
    int32_t rc;
    {
        std::lock_guard<std::mutex> hold(freshLock);
        rc = replaces != 0 ? DirSupersede(replaces, fid) : DirSetEntryName(container, fid, name);
        if (rc >= 0) freshEntries.erase(fid);
    }
    if (rc < 0) RemoveMade(r, fid);
    return rc < 0 ? rc : 0;
}

// Removes what an interrupted restore left in `container`: entries under a
// restore's fresh name whose tag is their own file id, unless a restore that
// runs now is still making them. Nothing else carries such a name: a client
// never gets it from a restore, a put's fresh files have a prefix of their
// own, and a client's file named alike has another file id.
void SweepLeftovers(FileId container) {
    std::vector<FileId> left;
    DirCursor c;
    if (DirCursorStart(c, container) < 0) return;
    for (;;) {
        FileId fid = 0;
        uint32_t at = 0;
        if (DirCursorNext(c, &fid, &at) <= 0) break;
        const DirEntry e = DirEntryDecode(c.block + at);
        if (FreshEntryTag(kRestoreFreshPrefix, e.name) == FreshTag(fid)) left.push_back(fid);
    }
    std::lock_guard<std::mutex> hold(freshLock);
    for (const FileId fid : left) {
        // Looked at again under the lock: a restore may have finished it.
        DirEntry now;
        if (freshEntries.count(fid) != 0 || DirCopyEntry(container, fid, &now) != 0 ||
            FreshEntryTag(kRestoreFreshPrefix, now.name) != FreshTag(fid)) {
            continue;
        }
        const int32_t rc = DirRemove(fid, 0);
        // A crash inside an earlier removal can leave the entry naming a freed
        // descriptor: only the entry is left to clear.
        if (rc == kFsNotFound || rc == kFsStaleFileId) DirReplaceEntry(container, fid, 0);
    }
}

// The dates, and in format 32 the source's copy marks, of a complete entry.
void FinishDescriptor(FsBuffer* fd, const BackupHeader& h, int format) {
    FileStatus st = FileStatusDecode(FsBufData(fd));
    st.modified = h.modified;
    st.objectModified = h.objectModified;
    st.lastRead = h.lastRead;
    FdWriteStatus(fd, st);
    if (format == kXferFormat32) {
        PutLe32(FsBufData(fd), kFdCreatedCopyOffset, h.createdCopy);
        PutLe32(FsBufData(fd), kFdOwnFileIdOffset, h.ownFileId);
    }
    fd->flags.fetch_or(kBufDirty);
}

// What StRestoreEntry made of a header.
struct Restored {
    FileId fid = 0;       // the entry restored, merged into or kept (0: none)
    bool created = false;
    FileId replaces = 0;  // a container that goes once the new one is complete
    uint32_t savedModified = 0;
    uint32_t savedObjectModified = 0;
};

// Restores one entry into the frame's container.
int32_t StRestoreEntry(Reader& r, RestoreFrame* frame, BackupHeader& h, int format,
                       Restored* out) {
    if (StAbortIsSet()) return kXferCanceled;
    ++r.ctx.entryCounter;
    const uint16_t mode = r.ctx.mode;
    const bool container = h.kind == kXferKindContainer;

    FileId replaces = 0;
    if (mode != kRestoreNew && mode != kRestoreVerify && !frame->createdHere) {
        const int32_t existing = StFindExisting(frame->fill, h);
        if (existing < 0) return existing;
        if (existing > 0) {
            const bool app = StIsAppIconType(h.icon.type) == 1;
            if (mode == kRestoreFull && KeptName(h.name)) {
                out->fid = static_cast<FileId>(existing);
                return StSkipEntry(r, h, format);
            }
            if (container && !app) {
                out->fid = static_cast<FileId>(existing);
                return SkipRecords(r, OptionRecords(h, format));
            }
            if (mode == kRestoreFull) replaces = static_cast<FileId>(existing);
        }
    }

    // What a restore links into a tree that is there (not a copy to a new
    // place) carries a fresh name until it is complete: every file, and an
    // application container that replaces another.
    const bool fresh = mode != kRestoreNew && (!container || replaces != 0);
    FileId fid = 0;
    FsBuffer* fd = nullptr;
    VolumeRecord* vol = nullptr;
    if (mode != kRestoreVerify) {
        const int32_t made = StCreateFromHeader(r, frame, h, fresh);
        if (made < 0) return made;
        fid = static_cast<FileId>(made);
        if (int32_t rc = FsGetFdBuffer(fid, &fd, &vol); rc < 0) {
            RemoveMade(r, fid);
            return rc;
        }
    }
    // The forks: a failure, or data cut short, leaves no half-made entry.
    ForkEnd end = ForkEnd::kComplete;
    int32_t rc = 0;
    if (format == kXferFormat32) {
        rc = StRestoreFork(r, fid, fd, vol, h.optionsSize, kForkOptions, &end);
    } else if (fd != nullptr) {
        const uint32_t n = std::min<uint32_t>(h.optionsSize, kXferOptionsBytes);
        if (n > 0) {
            FsBuffer* b = GetEmptyFsBuffer();
            b->next = nullptr;
            std::memcpy(FsBufData(b), h.options, n);
            FsBufSetFileId(b, fid);
            FsBufSetOffset(b, 0);
            FsBufSetCount(b, n);
            fd->next = b;
            const int32_t wrote = FsWrite(kWriteHeldFd, fd, vol, kForkOptions);
            rc = wrote < 0 ? wrote : 0;
        }
    }
    if (container) {
        const bool ownObjectDate = format == kXferFormat32 && h.objectModified != 0;
        out->savedModified = h.modified;
        out->savedObjectModified = ownObjectDate ? h.objectModified : h.modified;
    } else {
        if (rc >= 0 && end == ForkEnd::kComplete)
            rc = StRestoreFork(r, fid, fd, vol, h.dataSize, kForkData, &end);
        if (h.objectModified == 0 || format != kXferFormat32) h.objectModified = h.modified;
    }
    const bool cutShort = rc >= 0 && end != ForkEnd::kComplete;
    // A copy to a new place is complete or absent.
    if (cutShort && mode == kRestoreNew) rc = kFsIoError;
    if (rc < 0 || (cutShort && !container)) {
        if (fd != nullptr) PutBuffer(fd);
        if (fid != 0) RemoveMade(r, fid);
        if (rc < 0) return rc;
        // The file is lost, the restore goes on with the header that cut it.
        if (end == ForkEnd::kCutShort) ++r.ctx.notDone;
        return 0;
    }
    // A container cut short keeps the options that arrived.
    if (cutShort && end == ForkEnd::kCutShort) ++r.ctx.notDone;
    if (fd != nullptr) {
        FinishDescriptor(fd, h, format);
        if (int32_t put = PutBuffer(fd); put < 0) {
            RemoveMade(r, fid);
            return put;
        }
    }
    // A file takes its name, and the place of the one it replaces, only now
    // that it is complete.
    if (fid != 0 && fresh && !container) {
        if (int32_t put = PutInPlace(r, frame->fill, fid, replaces, h.name); put < 0) return put;
    }
    out->fid = fid;
    out->created = fid != 0;
    out->replaces = container ? replaces : 0;
    return 0;
}

// Sets a container's dates to its header's.
void StRestoreFinishContainer(const RestoreFrame* f) {
    if (f->savedModified == 0 || f->datesFid == 0) return;
    FsBuffer* fd = nullptr;
    if (FsGetFdBuffer(f->datesFid, &fd) < 0) return;
    FileStatus st = FileStatusDecode(FsBufData(fd));
    st.modified = f->savedModified;
    st.objectModified = f->savedObjectModified;
    FdWriteStatus(fd, st);
    PutBuffer(fd);
}

// Leaves a container: its dates back (not when verifying) and, for a
// replacement, the old container removed when all went well or the new
// one when it did not. The frame above.
RestoreFrame* LeaveFrame(Reader& r, RestoreFrame* f, bool ok) {
    if (r.ctx.mode != kRestoreVerify) StRestoreFinishContainer(f);
    // A replacing container takes the old one's place once it is complete.
    if (f->replaces != 0) {
        if (ok) {
            PutInPlace(r, f->above->fill, f->fill, f->replaces, nullptr);
        } else {
            RemoveMade(r, f->fill);
        }
    }
    RestoreFrame* above = f->above;
    f->~RestoreFrame();
    TvFree(f);
    return above;
}

RestoreFrame* NewFrame(RestoreFrame* above) {
    void* mem = Alloc(sizeof(RestoreFrame));
    if (mem == nullptr) return nullptr;
    auto* f = new (mem) RestoreFrame;
    f->above = above;
    return f;
}

// Mode 3: whether the header (whose parent is the current frame) is to be
// restored, advancing the match.
bool PathTakes(Reader& r, const BackupHeader& h) {
    if (r.matched == r.names.size()) return true;  // inside the matched item
    if (h.parent != r.levelEntry || r.names[r.matched] != h.name) return false;
    if (++r.matched == r.names.size()) {
        r.itemParent = h.parent;
        // A file asked for by name is all there is to restore.
        if (h.kind == kXferKindFile) r.finished = true;
    } else {
        r.levelEntry = h.entry;
    }
    return true;
}

std::vector<std::u16string> SplitPath(const MChar* path) {
    std::vector<std::u16string> names;
    if (path == nullptr) return names;
    std::u16string rest(path);
    size_t from = 0;
    for (;;) {
        const size_t at = rest.find(u'|', from);
        names.push_back(rest.substr(from, at == std::u16string::npos ? at : at - from));
        if (at == std::u16string::npos) return names;
        from = at + 1;
    }
}

// The decoded header of a record, dates of formats 16 and 9 turned from
// local time to the stored form.
int DecodeRecord(const Reader& r, const Record& rec, BackupHeader* h) {
    const int format = XferDecodeHeader(FsBufData(rec.buf), h);
    if (h->type == kXferEntryHeader && format != kXferFormat32) {
        const auto offset = static_cast<uint32_t>(r.localOffset);
        h->created -= offset;
        h->modified -= offset;
        h->lastRead -= offset;
    }
    return format;
}

// One pass over the stream below the top frame; returns with the frames
// still open in *open.
int32_t StRestoreLoop(Reader& r, RestoreFrame* top, RestoreFrame** open) {
    RestoreFrame* frame = top;
    const uint16_t mode = r.ctx.mode;
    int32_t status = 0;
    for (;;) {
        if (StAbortIsSet()) {
            status = kXferCanceled;
            break;
        }
        Record rec;
        int32_t rc = Take(r, &rec);
        if (rc == kStHardError && r.ctx.retries <= kMaxRetries) rc = StResyncTo(r, frame, &rec);
        if (rc < 0) {
            status = rc;
            break;
        }
        if (!rec.header) {
            Drop(rec);
            status = kXferNotHeader;
            break;
        }
        BackupHeader h;
        const int format = DecodeRecord(r, rec, &h);
        Drop(rec);
        if (h.type == kXferEndRecord) {
            if (mode == kRestorePath && r.matched < r.names.size()) status = kFsNotFound;
            break;
        }
        // Leave the containers the header is not in.
        while (h.parent < frame->entryNumber && status == 0 && !r.finished) {
            frame = LeaveFrame(r, frame, true);
            if (mode != kRestorePath) continue;
            if (r.matched == r.names.size() && frame->entryNumber <= r.itemParent) {
                r.finished = true;
            } else if (r.matched < r.names.size() && frame->entryNumber < r.levelEntry) {
                status = kFsNotFound;
            }
        }
        if (status != 0 || r.finished) break;
        if (h.parent > frame->entryNumber) {
            status = kXferBadParent;
            break;
        }
        if (h.entry != r.ctx.entryCounter + 1) {
            status = kXferBadSequence;
            break;
        }
        Restored got;
        if (mode == kRestorePath && (frame->fill == 0 || !PathTakes(r, h))) {
            ++r.ctx.entryCounter;
            rc = StSkipEntry(r, h, format);
        } else {
            rc = StRestoreEntry(r, frame, h, format, &got);
        }
        if (rc < 0) {
            status = rc;
            break;
        }
        if (r.finished) break;
        if (h.kind != kXferKindContainer) continue;
        // Every container header gets a frame, so that what follows finds
        // its level.
        RestoreFrame* c = NewFrame(frame);
        if (c == nullptr) {
            if (got.created) RemoveMade(r, got.fid);
            status = kKernNoMemory;
            break;
        }
        c->entryNumber = h.entry;
        c->fill = got.fid;
        // A container that was there may hold what an interrupted restore left.
        if (got.fid != 0 && !got.created && mode != kRestoreVerify && mode != kRestoreNew)
            SweepLeftovers(got.fid);
        c->createdHere = got.created || frame->createdHere;
        c->replaces = got.replaces;
        if (got.created) {
            c->datesFid = got.fid;
            c->savedModified = got.savedModified;
            c->savedObjectModified = got.savedObjectModified;
        }
        frame = c;
    }
    *open = frame;
    return status;
}

}  // namespace

int32_t StRestore(uint16_t mode, FileId target, const MChar* path, uint16_t deviceType,
                  void* device, uint32_t owner, uint8_t formatFlag) {
    if (mode < kRestoreFull || mode > kRestoreVerify) return kFsBadArgument;
    auto r = std::make_unique<Reader>();
    if (int32_t rc = CoreGetLocalOffset(&r->localOffset); rc != 0) return rc;
    StInitCtx(r->ctx, mode, deviceType, device, 0);
    r->ctx.formatFlag = formatFlag;
    r->owner = owner;
    if (mode == kRestorePath) {
        r->names = SplitPath(path);
        if (r->names.empty() || r->names[0].empty()) return kFsNotFound;
    }
    RestoreFrame* top = NewFrame(nullptr);
    if (top == nullptr) return kKernNoMemory;
    top->fill = target;
    if (mode != kRestoreVerify && mode != kRestoreNew) SweepLeftovers(target);

    RestoreFrame* frame = nullptr;
    int32_t status = StRestoreLoop(*r, top, &frame);
    StEndDevice(r->ctx);
    Drop(r->pushed);
    // A copy that lost files is not complete.
    if (status >= 0 && mode == kRestoreNew && r->ctx.notDone != 0) status = kFsIoError;
    while (frame != top)
        frame = LeaveFrame(*r, frame, status >= 0);
    LeaveFrame(*r, top, status >= 0);

    if (mode == kRestoreNew) {
        const FileId item = r->ctx.newTopFid;
        if (status >= 0 && item == 0) status = kFsNotFound;
        if (status >= 0) {
            status = DirAddEntry(target, item, r->ctx.newTopIcon, r->ctx.newTopDate,
                                 r->ctx.newTopName);
        }
        if (status < 0) {
            if (item != 0) RemoveMade(*r, item);
            for (FileId fid : r->topItems)
                DirDelete(fid, kSuperUser, 0);
            return status;
        }
        return static_cast<int32_t>(item);
    }
    return status < 0 ? status : static_cast<int32_t>(r->ctx.notDone);
}
