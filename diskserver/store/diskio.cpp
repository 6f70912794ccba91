/*
 * Opens the data files of a pod and moves 1024-byte blocks between them and cache buffers, singly
 * or as a chain. Opening a pod checks its header and puts the first handle into the slot's pool.
 * Each transfer finds the slot by volume number, takes a handle for the data file concerned, and
 * puts it back on success or drops it on failure. One semaphore, created at the first opening,
 * lets a single DiskIO or DiskIOList run at a time, so a pod must be opened before any transfer.
 * Callers get a general status, while each buffer's result holds the precise one.
 */
#include "diskserver/store/diskio.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "diskserver/store/podentry.h"
#include "diskserver/store/podfile.h"
#include "diskserver/store/podstatus.h"
#include "diskserver/store/storestatus.h"
#include "diskserver/store/volume.h"
#include "platform/host/hostpath.h"

namespace {

constexpr const char* kModule = "diskio";
// Room for the longest run DiskRead and DiskWrite accept, so a run staged in a handle's transfer
// buffer always fits.
constexpr size_t kTransferBytes = kMaxRunBlocks * kBlockBytes;
constexpr size_t kNoticeChars = 255;

// Set again at each pod opening. Relaxed reads are enough, since the mask only selects what is
// printed.
std::atomic<uint32_t> traceMask{0};

// "DiskIoSem": created once for the program, at the first pod opening.
FastSem diskIoSem;
// A separate mutex guards the creation, because the semaphore cannot protect itself before it
// exists.
std::mutex diskIoSemCreation;
bool diskIoSemReady = false;

void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, kModule, line, __DATE__);
}

bool Traced(uint32_t bit) {
    return (traceMask.load(std::memory_order_relaxed) & bit) != 0;
}

unsigned HandleNo(const DiskHandle* h) {
    return static_cast<unsigned>(h->file.native);
}

void ReadTraceMask() {
    const char* v = std::getenv("ZORLO_DISK_TRACE");
    // Parsed as a decimal number: "12" sets the bits 8 and 4. Text that is no number gives 0,
    // which turns tracing off, while an unset variable leaves the mask as it was.
    if (v != nullptr) traceMask.store(static_cast<uint32_t>(std::strtoul(v, nullptr, 10)));
}

int32_t EnsureDiskIoSem() {
    std::lock_guard<std::mutex> g(diskIoSemCreation);
    if (diskIoSemReady) return 0;
    const int32_t rc = CreateFastSem(diskIoSem, "DiskIoSem");
    // The ready flag stays false on failure, so the next pod opening tries the creation again.
    if (rc < 0) return rc;
    diskIoSemReady = true;
    return 0;
}

// Closes and frees every handle of every list of a pool.
void EmptyHandlePool(HandlePool& pool) {
    // Each list is a ring, and a handle whose next is itself is the last one. A handle is unlinked
    // before it is dropped, because dropping frees the links too. The caller holds the pool's
    // semaphore.
    for (DiskHandle*& head : pool.lists) {
        while (head != nullptr) {
            DiskHandle* h = head;
            if (h->next == h) {
                head = nullptr;
            } else {
                head = h->next;
                h->prev->next = h->next;
                h->next->prev = h->prev;
            }
            DiskDropHandle(h);
        }
    }
}

void ClearDcb(Dcb& dcb) {
    // The arrays must go first: the assignment below overwrites the only pointers to them kept
    // here.
    TvFree(dcb.groupStart);
    TvFree(dcb.groupEnd);
    TvFree(dcb.map);
    dcb = Dcb{};
}

void NotifyOpenFailure(const std::string& name, int error) {
    char text[kNoticeChars + 1];
    std::snprintf(text, sizeof text,
                  "The Disk Server was unable to open the disk pod file '%s'. %s", name.c_str(),
                  error != 0 ? PodFileErrorText(error) : "");
    ZoNotifyAllSessions("Disk Service: Disk Pod Open Failure", text, 0x1000 | kMbIconError, 0, 0);
}

// Opens data file n into a new handle (with its transfer buffer); null on
// failure. Reports the open as the trace mask asks.
DiskHandle* OpenHandle(const VolumeRecord& pod, int32_t n, int* error) {
    // Both allocations are made before either is tested, so one failure path covers both. It sets
    // *error to 0, and the notice to the sessions then carries no system error text.
    void* hMem = Alloc(sizeof(DiskHandle));
    auto* transfer = static_cast<uint8_t*>(Alloc(kTransferBytes));
    if (hMem == nullptr || transfer == nullptr) {
        Report("DiskGetHandle: malloc failed", 0, __LINE__);
        TvFree(hMem);
        TvFree(transfer);
        *error = 0;
        return nullptr;
    }
    // Alloc gives raw memory, so the handle is constructed in place. DiskDropHandle is the
    // counterpart: it runs the destructor and frees the memory with TvFree.
    auto* h = new (hMem) DiskHandle;
    h->transfer = transfer;
    const std::string name = DiskDataFileName(pod.path, n);
    *error = PodFileCurrentOps().open(name.c_str(), &h->file);
    if (*error != 0 || Traced(kTraceOpens)) {
        zoprintf("DiskGetHandle: fopen/_fsopen fileName %s handle %x error %d\n", name.c_str(),
                 HandleNo(h), *error != 0 ? 1 : 0);
    }
    if (*error != 0) {
        DiskDropHandle(h);
        return nullptr;
    }
    return h;
}

// Returns the failure status itself, so that DiskOpenPod can stop the slot and leave in one
// statement.
int32_t StopSlot(VolumeRecord& rec) {
    std::lock_guard<FastSem> g(podTableSem);
    rec.diskState.store(kDiskStopped);
    return kStorePodOpenFailed;
}

// Turns a pod block number into a byte offset within its own data file. Block kBlocksPerDataFile +
// 5 is block 5 of the second file, at 5 * 1024 = 5120.
uint64_t BlockOffset(int64_t block) {
    return static_cast<uint64_t>(block % kBlocksPerDataFile) * kBlockBytes;
}

// The first n (at most kMaxRunBlocks) buffers of a chain, their blocks as
// the segments of one gather transfer, and the buffer after them.
struct RunSegments {
    FsBuffer* buffers[kMaxRunBlocks];
    PodFileSegment segments[kMaxRunBlocks];
    FsBuffer* after = nullptr;
};
static_assert(kMaxRunBlocks <= kPodFileMaxSegments, "a run is one gather transfer");

// Fills `run` from the chain at `first`; the number of buffers found (fewer
// than n when the chain is shorter).
int32_t CollectRun(FsBuffer* first, int32_t n, RunSegments* run) {
    FsBuffer* b = first;
    int32_t i = 0;
    for (; i < n && b != nullptr; ++i, b = b->next) {
        run->buffers[i] = b;
        run->segments[i] = PodFileSegment{FsBufData(b), kBlockBytes};
    }
    // The buffer after the run lets the caller continue the chain with the next data file. It is
    // null when the chain ended within the run.
    run->after = b;
    return i;
}

// Counts the buffers of a chain, stopping after `limit` + 1.
int32_t ChainLength(const FsBuffer* b, int32_t limit) {
    int32_t n = 0;
    // Stopping one past the limit is enough to tell a chain that is too long, and keeps the count
    // finite. With a limit of 4, a chain of 6 gives 5.
    for (; b != nullptr && n <= limit; b = b->next)
        ++n;
    return n;
}

}  // namespace

uint32_t DiskTraceMask() {
    return traceMask.load();
}

std::string DiskDataFileName(const char* podPath, int32_t n) {
    return HostPodDataFile(podPath, n);
}

// The handle must be in no list when it comes here, since its neighbours' links are not mended.
void DiskDropHandle(DiskHandle* handle) {
    if (handle == nullptr) return;
    PodFileCurrentOps().close(&handle->file);
    TvFree(handle->transfer);
    handle->~DiskHandle();
    TvFree(handle);
}

// Lends out the oldest idle handle of data file n, or opens a new one when none is idle. While
// lent it is in no list, and the caller has to end with DiskPutHandle or DiskDropHandle. Null
// means a file number out of range or a failed opening.
DiskHandle* DiskGetHandle(VolumeRecord& pod, int32_t n) {
    if (n < 0 || n >= kMaxDataFiles) return nullptr;
    {
        std::lock_guard<FastSem> g(pod.handles.sem);
        DiskHandle*& head = pod.handles.lists[n];
        if (head != nullptr) {
            DiskHandle* h = head;
            if (h->next == h) {
                head = nullptr;
            } else {
                head = h->next;
                h->prev->next = h->next;
                h->next->prev = h->prev;
            }
            h->next = h->prev = h;
            return h;
        }
    }
    // The pool's semaphore is already released here, so an opening does not hold up others that
    // use the pool.
    int error = 0;
    return OpenHandle(pod, n, &error);
}

// Adds the handle at the tail of the ring, while DiskGetHandle takes from the head, so idle
// handles are used in turn. The file number must be the one the handle was opened for, as it is
// not checked here.
void DiskPutHandle(VolumeRecord& pod, DiskHandle* handle, int32_t n) {
    std::lock_guard<FastSem> g(pod.handles.sem);
    DiskHandle*& head = pod.handles.lists[n];
    if (head == nullptr) {
        handle->next = handle->prev = handle;
        head = handle;
        return;
    }
    DiskHandle* tail = head->prev;
    handle->next = head;
    handle->prev = tail;
    tail->next = handle;
    head->prev = handle;
}

void DiskClosePod(int32_t slot) {
    if (slot < 0 || slot >= kLocalSlots) return;
    VolumeRecord& rec = podTable[slot].volume;
    // Without its semaphore the pool has not been used yet, so there is nothing to close.
    if (!rec.handles.semReady) return;
    std::lock_guard<FastSem> g(rec.handles.sem);
    EmptyHandlePool(rec.handles);
}

int32_t DiskOpenPod(int32_t slot) {
    if (slot < 0 || slot >= kLocalSlots) return kStoreNoPath;
    ReadTraceMask();
    PodEntry& entry = podTable[slot];
    VolumeRecord& rec = entry.volume;

    // A slot opened before gives up its files first, so that their locks do
    // not refuse this opening.
    DiskClosePod(slot);
    {
        std::lock_guard<FastSem> g(podTableSem);
        rec.header = VolumeHeader{};
        ClearDcb(rec.dcb);
    }
    // Tested after the clearing, so a slot that has no drive keeps no header or map of an earlier
    // pod.
    if (rec.driveLetter == 0) return kStoreNoPath;

    // Created once per slot and kept over later openings, as DiskClosePod empties the lists but
    // leaves the semaphore.
    if (!rec.handles.semReady) {
        const int32_t rc = CreateFastSem(rec.handles.sem, "HandlePoolSem");
        if (rc < 0) return rc;
        rec.handles.semReady = true;
    }
    const int32_t rc = EnsureDiskIoSem();
    if (rc < 0) return rc;

    int error = 0;
    DiskHandle* h = OpenHandle(rec, 0, &error);
    if (h == nullptr || Traced(kTraceOpens))
        NotifyOpenFailure(DiskDataFileName(rec.path, 0), error);
    if (h == nullptr) return StopSlot(rec);

    uint8_t raw[kPodHeaderBytes];
    int readError = 0;
    const size_t got = PodFileCurrentOps().readAt(&h->file, 0, raw, sizeof raw, &readError);
    // A file too short for a whole header is treated like one with an invalid header: the handle
    // is closed and the slot stopped.
    if (got < sizeof raw || !PodHeaderValid(raw)) {
        DiskDropHandle(h);
        return StopSlot(rec);
    }
    // The checked handle stays open: it holds the pod's lock from now on.
    DiskPutHandle(rec, h, 0);

    const PodHeader ph = PodHeaderDecode(raw);
    {
        // Header, root file id and state change under the semaphore that DiskFindPod takes, so a
        // search cannot find the slot ready with a header half filled in.
        std::lock_guard<FastSem> g(podTableSem);
        rec.header = ph.id;
        rec.dcb.rootFid = FsRootFileId(ph.id);
        entry.reserved = 0;
        rec.diskState.store(kDiskDriverReady);
    }
    return 0;
}

int32_t DiskFindPod(int32_t volume) {
    std::lock_guard<FastSem> g(podTableSem);
    for (int32_t slot = 0; slot < kLocalSlots; ++slot) {
        const PodEntry& e = podTable[slot];
        if (e.kind.load() != kSlotDisk || e.volume.header.volumeNumber != volume) continue;
        // The first disk slot with this volume number decides. If it is not ready yet, the volume
        // counts as offline and no later slot is tried.
        return e.volume.diskState.load() >= kDiskDriverReady ? slot : kFsVolumeOffline;
    }
    return kFsVolumeOffline;
}

// Moves one block, and the dirty flag chooses the direction: set means write, clear means read.
// The buffer is marked valid even when the transfer fails, so a caller must look at the result to
// know whether the data is good.
int32_t DiskIO(FsBuffer* buf) {
    buf->flags |= kBufValid;
    const int32_t slot = DiskFindPod(buf->volume);
    if (slot < 0) {
        buf->result = slot;
        return kStoreIoFailed;
    }
    VolumeRecord& rec = podTable[slot].volume;
    // The sign is tested first, since a negative block would turn into a large unsigned number in
    // the comparison.
    if (buf->block < 0 || static_cast<uint32_t>(buf->block) >= rec.header.blocks) {
        buf->result = kFsBadOffset;
        return kStoreIoFailed;
    }

    // Held until the return, so the handle, the transfer and the putting back belong to one
    // request at a time.
    std::lock_guard<FastSem> io(diskIoSem);
    const int32_t fileNo = buf->block / kBlocksPerDataFile;
    DiskHandle* h = DiskGetHandle(rec, fileNo);
    if (h == nullptr) {
        buf->result = kFsIoError;
        return kStoreIoFailed;
    }
    const uint64_t offset = BlockOffset(buf->block);
    if (Traced(kTraceIoSeeks)) {
        zoprintf(
            "DiskIO -- DosSetFilePtr handle %x offset (raw) %d offset (calc) %llu errorCode %d\n",
            HandleNo(h), buf->block, static_cast<unsigned long long>(offset), 0);
    }
    const bool writing = (buf->flags & kBufDirty) != 0;
    int error = 0;
    const size_t moved =
        writing ? PodFileCurrentOps().writeAt(&h->file, offset, FsBufData(buf), kBlockBytes, &error)
                : PodFileCurrentOps().readAt(&h->file, offset, FsBufData(buf), kBlockBytes, &error);
    // A short transfer counts as a failure even when no error code was set.
    const bool failed = moved < kBlockBytes;
    if (failed || Traced(writing ? kTraceWrites : kTraceReads)) {
        zoprintf(writing ? "DiskIO: fwrite handle %x offset (raw) %d offset (calc) %llu bytes %zu "
                           "errorCode %d\n"
                         : "DiskIO: fread handle %x offset (raw) %d offset (calc) %llu bytes %zu"
                           "errorCode %d\n",
                 HandleNo(h), buf->block, static_cast<unsigned long long>(offset), moved, error);
    }
    if (failed) {
        // A failed handle is not reused: the next transfer opens the file anew.
        DiskDropHandle(h);
        buf->result = kFsIoError;
        return kStoreIoFailed;
    }
    DiskPutHandle(rec, h, fileNo);
    buf->result = 0;
    return 0;
}

// Fills n chained buffers from consecutive blocks at the offset. On failure it leaves the buffers'
// results and *next alone, and DiskIOList then marks the whole list. The handle stays with the
// caller either way.
int32_t DiskRead(DiskHandle* handle, uint64_t offset, FsBuffer* first, int32_t n, FsBuffer** next) {
    if (n < 1 || n > kMaxRunBlocks) {
        Report("DiskRead: numBlks > max req.", n, __LINE__);
        return kFsIoError;
    }
    const PodFileOps& ops = PodFileCurrentOps();
    RunSegments run;
    const int32_t have = CollectRun(first, n, &run);
    // Straight into the buffers when the host gathers; else the whole run
    // goes through the handle's transfer buffer, as one read either way.
    const bool direct = ops.readSegmentsAt != nullptr;
    // A gathered read covers only the buffers found, whereas a staged one fetches all n blocks.
    // For n = 8 and a chain of 5 that is 5120 against 8192 bytes.
    const size_t want = static_cast<size_t>(direct ? have : n) * kBlockBytes;
    int error = 0;
    size_t got = 0;
    if (!direct) {
        got = ops.readAt(&handle->file, offset, handle->transfer, want, &error);
    } else if (have > 0) {
        got = ops.readSegmentsAt(&handle->file, offset, run.segments, have, &error);
    }
    const bool failed = got < want;
    if (failed || Traced(kTraceReads)) {
        zoprintf("DiskRead: fread handle %x buf %p length %zu bytes %zu error %d\n",
                 HandleNo(handle), direct && have > 0 ? run.segments[0].data : handle->transfer,
                 want, got, error);
    }
    if (failed) {
        // Just this error is reported here; others are only printed.
        if (error == kPodFileAccessDenied)
            Report("DiskRead: fread error unexpected", error, __LINE__);
        return kFsIoError;
    }
    // Runs only after the full length has arrived, so no buffer is marked good after a short read.
    for (int32_t i = 0; i < have; ++i) {
        FsBuffer* b = run.buffers[i];
        if (!direct) {
            std::memcpy(FsBufData(b), handle->transfer + static_cast<size_t>(i) * kBlockBytes,
                        kBlockBytes);
        }
        b->result = 0;
        b->flags |= kBufValid;
    }
    // A chain that is too short is reported, but the blocks that did have buffers count as read.
    if (have < n) Report("DiskRead: numBlks != length of the list", n, __LINE__);
    if (next != nullptr) *next = run.after;
    return 0;
}

// Writes up to n chained buffers to consecutive blocks at the offset. Results and *next are set
// before the transfer, so after a failure the buffers still show 0 until DiskIOList marks them
// with the status.
int32_t DiskWrite(DiskHandle* handle, uint64_t offset, FsBuffer* first, int32_t n,
                  FsBuffer** next) {
    if (n < 1 || n > kMaxRunBlocks) {
        Report("DiskWrite: numBlks > max req.", n, __LINE__);
        return kFsIoError;
    }
    const PodFileOps& ops = PodFileCurrentOps();
    RunSegments run;
    const int32_t copied = CollectRun(first, n, &run);
    const bool direct = ops.writeSegmentsAt != nullptr;
    // Without a gather write the blocks are first packed one after another into the transfer
    // buffer, so that a single write covers the run.
    for (int32_t i = 0; i < copied; ++i) {
        FsBuffer* b = run.buffers[i];
        if (!direct) {
            std::memcpy(handle->transfer + static_cast<size_t>(i) * kBlockBytes, FsBufData(b),
                        kBlockBytes);
        }
        b->result = 0;
        b->flags |= kBufValid;
    }
    if (copied < n) Report("DiskWrite: numBlks != length of the list", copied, __LINE__);
    if (next != nullptr) *next = run.after;
    // Only the blocks that came from buffers are written: never stale bytes.
    const size_t want = static_cast<size_t>(copied) * kBlockBytes;
    int error = 0;
    size_t put = 0;
    if (!direct) {
        put = ops.writeAt(&handle->file, offset, handle->transfer, want, &error);
    } else if (copied > 0) {
        put = ops.writeSegmentsAt(&handle->file, offset, run.segments, copied, &error);
    }
    // A chain with no buffers makes both lengths 0, which counts as success.
    const bool failed = put < want;
    if (failed || Traced(kTraceWrites)) {
        zoprintf("DiskWrite: fwrite handle %x buf %p length %zu bytes %zu error %d\n",
                 HandleNo(handle), direct && copied > 0 ? run.segments[0].data : handle->transfer,
                 want, put, error);
    }
    if (failed) {
        if (error == kPodFileAccessDenied)
            Report("DiskWrite: fwrite error unexpected", error, __LINE__);
        return kFsIoError;
    }
    return 0;
}

// Gives up to n buffers of the chain the same status and marks them valid, as a finished transfer
// would. A chain longer or shorter than n is reported as well, so callers need no report of their
// own for that.
void DiskFailList(FsBuffer* first, int32_t status, int32_t n) {
    int32_t set = 0;
    FsBuffer* b = first;
    for (; set < n && b != nullptr; ++set, b = b->next) {
        b->result = status;
        b->flags |= kBufValid;
    }
    if (set < n || b != nullptr) Report("DiskIOList: numBlks != length of the list", set, __LINE__);
}

// Transfers a chain of count buffers as one run of consecutive blocks. The volume, the first block
// and the direction come from the first buffer alone, so the others must follow it block by block
// and agree in volume and dirty flag. The outcome is the same for the whole list: 0, or
// kStoreIoFailed with the precise status in the buffers.
int32_t DiskIOList(DiskIOListRequest* request) {
    const int32_t count = request->count;
    FsBuffer* first = request->first;
    if (count > kMaxRunBlocks || count < 1) {
        Report("DiskIOList: numBlks > max req.", count, __LINE__);
        // The given count cannot be used here, so the chain itself is measured, up to one past the
        // longest run.
        DiskFailList(first, kFsIoError, ChainLength(first, kMaxRunBlocks));
        return kStoreIoFailed;
    }
    // This also rules out a null first buffer: its length is 0 and the count is at least 1 here.
    if (ChainLength(first, count) != count) {
        // Refused before any transfer: a write would otherwise put stale bytes
        // into the blocks that have no buffer.
        DiskFailList(first, kFsIoError, count);
        return kStoreIoFailed;
    }
    const int32_t slot = DiskFindPod(first->volume);
    if (slot < 0) {
        DiskFailList(first, slot, count);
        return kStoreIoFailed;
    }
    VolumeRecord& rec = podTable[slot].volume;
    const int64_t firstBlock = first->block;
    // The sum is formed in 64 bits, so a block number near the 32-bit limit cannot wrap round and
    // pass the test.
    if (firstBlock < 0 || firstBlock + count > static_cast<int64_t>(rec.header.blocks)) {
        DiskFailList(first, kFsBadOffset, count);
        return kStoreIoFailed;
    }

    const bool writing = (first->flags & kBufDirty) != 0;
    int32_t status = 0;
    {
        // Held over all parts of the list, so no other DiskIO or DiskIOList transfer comes between
        // the parts of a run that crosses data files.
        std::lock_guard<FastSem> io(diskIoSem);
        int64_t b = firstBlock;
        int32_t remaining = count;
        FsBuffer* cursor = first;
        while (remaining > 0) {
            const int32_t fileNo = static_cast<int32_t>(b / kBlocksPerDataFile);
            DiskHandle* h = DiskGetHandle(rec, fileNo);
            if (h == nullptr) {
                status = kFsIoError;
                break;
            }
            const uint64_t offset = BlockOffset(b);
            const int32_t inFile =
                kBlocksPerDataFile - static_cast<int32_t>(b % kBlocksPerDataFile);
            // A part ends at the end of the data file. With 10 blocks to go and 3 left in the
            // file, the parts are 3 and then 7, the second at offset 0 of the next file.
            const int32_t part = remaining < inFile ? remaining : inFile;
            if (Traced(kTraceListSeeks)) {
                zoprintf("DiskIOList: **** RECOVERABLE FILE SYSTEM ERROR ****\n");
                zoprintf(
                    "DiskIOList: fseek() failure on fileId 0x%08X (errorCode = %d).\n"
                    "handlePtr->handle = 0x%X, offset (raw) = %lld, offset (calc) = %llu, "
                    "numBlksNow = %d, numBlks = %d\n",
                    FsBufFileId(first), 0, HandleNo(h), static_cast<long long>(b),
                    static_cast<unsigned long long>(offset), part, remaining);
            }
            if (part < count && Traced(kTraceSplits)) {
                zoprintf(
                    "DiskIOList: File ID %08X on handle 0x%08X is split between data files.\n"
                    "DiskIOList: Returned block count is %d blocks out of %d blocks.\n",
                    FsBufFileId(first), HandleNo(h), part, count);
            }
            FsBuffer* after = nullptr;
            status = writing ? DiskWrite(h, offset, cursor, part, &after)
                             : DiskRead(h, offset, cursor, part, &after);
            // Parts already moved are not undone. The failed handle is dropped, so the next
            // transfer on this file does not meet it again.
            if (status != 0) {
                DiskDropHandle(h);
                break;
            }
            DiskPutHandle(rec, h, fileNo);
            // DiskRead and DiskWrite hand back the buffer after the part, so the chain and the
            // block number move on together.
            cursor = after;
            b += part;
            remaining -= part;
        }
    }
    if (status != 0) {
        // Marks the whole list, including buffers of earlier parts whose result was already 0.
        DiskFailList(first, status, count);
        return kStoreIoFailed;
    }
    return 0;
}
