// Tree counts.
#include "diskserver/store/treesize.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "diskserver/store/container.h"
#include "diskserver/store/dirops.h"
#include "diskserver/store/dirwalk.h"
#include "diskserver/store/fd.h"
#include "diskserver/store/fsread.h"
#include "platform/kernel/kernel.h"

namespace {

std::atomic<int32_t> logsMade{0};

// unique_ptr does not call its deleter for a null pointer, so a log that is off or could not be
// opened needs no special case.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using LogFile = std::unique_ptr<std::FILE, FileCloser>;

LogFile OpenLog() {
    if (std::getenv("ZORLO_FS_TREESIZE_LOG") == nullptr) return nullptr;
    char name[32];
    std::snprintf(name, sizeof name, "treesize.%d", logsMade.fetch_add(1));
    return LogFile(std::fopen(name, "w"));
}

// One container being counted.
struct SizeFrame {
    // Frames are linked from child to parent on the heap, so a deep tree does not use up the call
    // stack.
    SizeFrame* up = nullptr;
    DirCursor cur;
    TreeSize size;
};

// Counts one file by its descriptor: 1 when it is a container to descend
// into.
int32_t CountOne(FileId fid, const UserAccess* user, std::FILE* log, TreeSize* ts) {
    *ts = TreeSize{0, 1, 0};
    if (log != nullptr) std::fprintf(log, "block=%012d fid=%08x\n", FsFdBlock(fid), fid);
    FileStatus st;
    // An unreadable descriptor leaves the count at one file and no blocks; for a child, AddChild
    // then drops even that because the status is negative.
    if (DirReadStatus(fid, &st) < 0) {
        ts->status = kFsNotFound;
        return 0;
    }
    if (user != nullptr) ts->status = FsAccessRights(st, *user);
    const uint64_t bytes = uint64_t{st.size} + st.optionsSize;
    // The extra block is added even to an exact multiple: 0 or 1023 bytes give 1, 1024 bytes give
    // 2.
    ts->blocks = static_cast<int32_t>(bytes / kBlockBytes + 1);
    return (st.flags & kFdKindMask) == kFdKindContainer ? 1 : 0;
}

// Null means only that memory ran out. If the cursor cannot start, the frame is still returned,
// with the failure in size.status.
SizeFrame* NewFrame(SizeFrame* up, FileId container, const TreeSize& size) {
    void* mem = Alloc(sizeof(SizeFrame));
    if (mem == nullptr) return nullptr;
    SizeFrame* f = new (mem) SizeFrame;
    f->up = up;
    f->size = size;
    if (int32_t rc = DirCursorStart(f->cur, container); rc < 0) f->size.status = rc;
    return f;
}

// The frame was built by placement new in memory from Alloc, so it is destroyed by hand before the
// memory is released.
void FreeFrame(SizeFrame* f) {
    f->~SizeFrame();
    TvFree(f);
}

// Searches from the current container up to the top. Only ancestors are compared, so a container
// reached through two separate branches is counted twice.
bool OnPath(const SizeFrame* f, FileId fid) {
    for (; f != nullptr; f = f->up)
        if (f->cur.container == fid) return true;
    return false;
}

// A child's count goes into its container's.
void AddChild(TreeSize& into, const TreeSize& child) {
    // A child that ends in failure adds nothing, not even the parts of its tree that were counted.
    if (child.status >= 0) {
        into.files += child.files;
        into.blocks += child.blocks;
    }
    into.status = child.status;
}

// Walks depth first, with `f` as the container being read. The frame starts with the container's
// own count: a container of 100 bytes (1 block) holding a file of 2048 bytes (3 blocks) gives 2
// files and 4 blocks. An empty one keeps the status it came with.
int32_t CountTree(FileId fid, TreeSize top, std::FILE* log, TreeSize* out) {
    SizeFrame* f = NewFrame(nullptr, fid, top);
    if (f == nullptr) {
        top.status = kKernNoMemory;
        *out = top;
        return top.status;
    }
    for (;;) {
        FileId child = 0;
        uint32_t at = 0;
        // After a failure the rest of the current block is counted, no more.
        const int32_t next = DirCursorNext(f->cur, &child, &at, f->size.status >= 0);
        if (next < 0) f->size.status = next;
        if (next <= 0) {
            // The result and the parent are copied out first because FreeFrame releases the memory
            // they are in.
            const TreeSize done = f->size;
            SizeFrame* up = f->up;
            FreeFrame(f);
            if (up == nullptr) {
                *out = done;
                return done.status;
            }
            f = up;
            AddChild(f->size, done);
            continue;
        }
        TreeSize ts;
        if (CountOne(child, nullptr, log, &ts) == 0) {
            AddChild(f->size, ts);
            continue;
        }
        // Descending into a container that is already on the path would never end, so it is
        // recorded as a failed child.
        if (OnPath(f, child)) {
            ts.status = kFsBadArgument;
            AddChild(f->size, ts);
            continue;
        }
        SizeFrame* sub = NewFrame(f, child, ts);
        // The child's own count travels in its new frame and reaches the parent when that frame
        // ends; adding it here too would count it twice.
        if (sub == nullptr) {
            ts.status = kKernNoMemory;
            AddChild(f->size, ts);
            continue;
        }
        f = sub;
    }
}

}  // namespace

int32_t FsGetTreeSize(FileId fid, const UserAccess* user, TreeSize* out) {
    LogFile log = OpenLog();
    TreeSize top;
    if (CountOne(fid, user, log.get(), &top) == 0) {
        if (top.status >= 0) top.status = kFsNotContainer;
        *out = top;
        return top.status;
    }
    return CountTree(fid, top, log.get(), out);
}
