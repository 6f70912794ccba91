/*
 * Builds, maps and serves one shared file of fixed layout that programs on the node use together:
 * a header, a process-shared mutex, a block of system values, a table of slots and a small heap.
 * One process creates it with CoreCreateShm and keeps an exclusive lock on a companion owner file,
 * while others map the finished file with CoreInit. Value calls go through WithValues, which takes
 * the area's mutex for one read or write; PCsdSem and VCsdSem hold the same recursive mutex over
 * several steps, and table slots can be reached only inside such a section. gArea holds this
 * process's mapping under gAttachMutex, and gMappingUsers delays unmapping until counted users
 * have left. Shared data refers to heap blocks by offset, since each process may map the file at a
 * different address.
 */
#include "platform/net/sysarea/sysarea.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/runtimedir.h"

namespace {

constexpr char kAreaName[] = "Zorlo System Area";
constexpr uint8_t kMagic[8] = {'Z', 'O', 'R', 'L', 'O', 'S', 'Y', 'S'};
// MapExisting refuses an area with another version, so raise this whenever an offset or a field's
// meaning changes; otherwise programs built with different layouts would misread each other's
// data.
constexpr uint32_t kLayoutVersion = 1;

// Header.
constexpr size_t kHdrMagic = 0;
constexpr size_t kHdrVersion = 8;
constexpr size_t kHdrSize = 12;
constexpr size_t kHdrCreator = 16;
constexpr size_t kMutexOff = 64;
constexpr size_t kValuesOff = 128;
constexpr size_t kTableOff = 1152;
// These equal kSvcEntryBytes and kSvcTableSlots in svctable.h and have to change together with
// them.
constexpr size_t kSlotBytes = 192;
constexpr size_t kSlots = 64;
// 1152 + 64 * 192 = 13440, a multiple of 8, so block headers, whose sizes are also multiples of 8,
// stay aligned.
constexpr size_t kHeapOff = kTableOff + kSlots * kSlotBytes;
constexpr size_t kHeapBytes = 64 * 1024;
// 13440 + 65536 = 78976 bytes. The file size and the size field in the header must both match this
// exactly before an area is mapped for use.
constexpr size_t kAreaBytes = kHeapOff + kHeapBytes;
// The mutex has the 64 bytes from 64 to 127; a larger host type would run into the system values.
static_assert(sizeof(pthread_mutex_t) <= kValuesOff - kMutexOff);

// System values, from kValuesOff.
constexpr size_t kVTodDelta = 0;       // i64: tod - host clock
constexpr size_t kVLocalOffset = 8;    // i32
constexpr size_t kVSecondsBase = 12;   // u32
constexpr size_t kVSecondsMono = 16;   // u64: monotonic ms when the base was set
// Address and number take 32 bytes together, so the realm name can follow directly at 56, and its
// 128 bytes end where kVCompat starts at 184.
constexpr size_t kVRealm = 24;         // 30-byte address, u16 number
constexpr size_t kVRealmName = 56;     // 64 chars
constexpr size_t kVCompat = 184;       // u16
constexpr size_t kVVersion = 186;      // u16
constexpr size_t kVTransport = 188;    // u16
constexpr size_t kVMachine = 190;      // u16
constexpr size_t kVAdminUser = 192;    // u32
constexpr size_t kVRootFileId = 196;   // u32
constexpr size_t kVHostId = 200;       // u32
constexpr size_t kVHomeAdapter = 204;  // i32
constexpr size_t kVPktTimeout = 208;   // i32
constexpr size_t kVServerLess = 212;   // u8
constexpr size_t kVNotResponding = 213;
constexpr size_t kVRemoteWs = 214;
constexpr size_t kVLocalAddr = 216;  // 30-byte addresses, 32 apart
constexpr size_t kVRootAddr = 248;
constexpr size_t kVAmAddr = 280;
constexpr size_t kVDirSvcAddr = 312;
constexpr size_t kVCaAddr = 344;
constexpr size_t kVMcastAddr = 376;
constexpr size_t kVBcastText = 408;    // 64 bytes
constexpr size_t kVNetMaskText = 472;  // 64 bytes
constexpr size_t kVHostName = 536;     // 64 chars
// The root's other four addresses (file service, SA, pipe, directory); the
// first (pod status) is the system root address at kVRootAddr.
constexpr size_t kVRootMoreAddrs = 672;  // 4 x 30-byte addresses, 32 apart
constexpr size_t kVRealmVersion = 800;   // u16
// Values kept at the end of the block, clear of the ones above.
constexpr size_t kVRealmNetMask = 1016;  // u32
constexpr size_t kVPrivateCfg = 1020;    // u8
// These checks keep the later fields apart and inside the 1024 bytes between kValuesOff and
// kTableOff. A new field needs a free range here, as the accessors take bare offsets and check
// nothing.
static_assert(kVHostName + 2 * kSysNameChars <= kVRootMoreAddrs);
static_assert(kVRealmVersion + 2 <= kVRealmNetMask);
static_assert(kVPrivateCfg < kTableOff - kValuesOff);

// Heap blocks: u32 total bytes (a multiple of 8, header included), u32 used.
constexpr size_t kBlockHdr = 8;

// ownerFd is set only in the process that created the area; a process attached through CoreInit
// keeps -1.
struct Attachment {
    uint8_t* base = nullptr;
    int ownerFd = -1;  // the creator's lock on the owner file
};

std::mutex gAttachMutex;
// Read and changed only under gAttachMutex. That mutex guards the pointer, not the shared
// contents, which have their own mutex inside the area.
Attachment gArea;
// Users of the mapping: a value being read or written, a section between
// PCsdSem and VCsdSem (counted once per thread). Core's exit detaches while
// its other threads (the child monitor, the command task) may still trace,
// and a trace reads the time of day from the area: a detach drops the
// pointer at once and unmaps only once no user is left.
std::atomic<int> gMappingUsers{0};
thread_local uint8_t* tLockedBase = nullptr;  // the mapping this thread's PCsdSem locked
// Nesting depth of this thread's PCsdSem sections. Only the outermost one adds to gMappingUsers,
// and only the last VCsdSem takes that count back.
thread_local int tLockDepth = 0;
constexpr int kUnmapWaitMs = 5000;

std::string AreaPath() {
    return RuntimeObjectPath("shm", kAreaName);
}

pthread_mutex_t* AreaMutex(uint8_t* base) {
    // The mutex is the one host object in the area, built in place by the creator.
    return std::launder(reinterpret_cast<pthread_mutex_t*>(base + kMutexOff));
}

// CLOCK_MONOTONIC is common to the processes of the host, so a reading stored in the area by one
// process can be compared with a reading taken by another.
uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Takes the area's mutex: a negative time-out waits without limit, and 0 still succeeds when the
// mutex is free. Time-outs and other errors all come back as kCoreFailed.
int32_t LockArea(uint8_t* base, int32_t timeoutMs) {
    pthread_mutex_t* m = AreaMutex(base);
    int rc;
    if (timeoutMs < 0) {
        rc = pthread_mutex_lock(m);
    } else {
        timespec deadline{};
        // pthread_mutex_timedlock expects an absolute CLOCK_REALTIME time, not a duration.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000;
        // tv_nsec must stay below one second or the call is rejected. With 1500 ms at 10.7 s, the
        // sums are 11 s and 1200000000 ns, which carry to 12 s and 200000000 ns.
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
        rc = pthread_mutex_timedlock(m, &deadline);
    }
    if (rc == EOWNERDEAD) {
        // The holder died: every record is written whole under the lock, so the
        // area is taken over as it stands.
        pthread_mutex_consistent(m);
        rc = 0;
    }
    return rc == 0 ? kCoreOk : kCoreFailed;
}

// The attached mapping (null when none), in use for the life of the record.
class MappingUse {
  public:
    MappingUse() {
        // Count first, read the pointer second. A detach clears the pointer before it looks at the
        // count, so this thread either gets null or is seen as a user; the reverse order would let
        // the mapping vanish between the two steps.
        gMappingUsers.fetch_add(1);
        base_ = CoreGlobalDataPtrGet();
    }
    ~MappingUse() { gMappingUsers.fetch_sub(1); }
    MappingUse(const MappingUse&) = delete;
    MappingUse& operator=(const MappingUse&) = delete;
    uint8_t* base() const { return base_; }

  private:
    uint8_t* base_ = nullptr;
};

// Unmaps a mapping that is no longer attached once no other user holds it.
// A user that does not let go in kUnmapWaitMs (one blocked on another
// process's lock) leaves it mapped for the rest of the process.
void UnmapWhenUnused(uint8_t* base) {
    // A thread inside its own PCsdSem section holds one count itself; waiting for that one would
    // always run into the time-out.
    const int own = tLockDepth > 0 ? 1 : 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kUnmapWaitMs);
    // The count does not tell mappings apart, so users of a newly created area also prolong the
    // wait for the old one.
    while (gMappingUsers.load() > own) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    munmap(base, kAreaBytes);
}

// Runs `fn(values)` under the area's lock; kCoreFailed when not attached.
template <typename Fn>
int32_t WithValues(Fn&& fn) {
    // Declared before the lock is taken, so it is destroyed after the unlock below and the mutex
    // stays mapped until then.
    const MappingUse use;
    uint8_t* base = use.base();
    // When this fails, fn does not run, so a getter's output keeps whatever the caller had put in
    // it.
    if (base == nullptr || LockArea(base, -1) != kCoreOk) return kCoreFailed;
    fn(base + kValuesOff);
    pthread_mutex_unlock(AreaMutex(base));
    return kCoreOk;
}

// Starts the heap as one free block of 65536 bytes, header included.
void InitHeap(uint8_t* base) {
    PutLe32(base, kHeapOff, kHeapBytes);
    PutLe32(base, kHeapOff + 4, 0);
}

// Prepares the area under a temporary name and renames it into place only when complete, so a
// process that opens the real path finds either the previous area or a finished one. Processes
// that mapped the previous file keep that file until they unmap it.
int32_t BuildArea(const std::string& path, uint8_t** baseOut) {
    const std::string temp = path + ".new." + std::to_string(getpid());
    // Clears a leftover from an earlier process with the same pid, which would otherwise make
    // O_EXCL fail.
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return kCoreFailed;
    // Growing the new file fills it with zeros, and that is the initial state of the table and of
    // the system values other than kVSecondsMono.
    if (ftruncate(fd, kAreaBytes) != 0) {
        close(fd);
        unlink(temp.c_str());
        return kCoreNoMemory;
    }
    void* map = mmap(nullptr, kAreaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps the file's contents reachable, so the descriptor is no longer needed.
    close(fd);
    if (map == MAP_FAILED) {
        unlink(temp.c_str());
        return kCoreNoMemory;
    }
    auto* base = static_cast<uint8_t*>(map);
    std::memcpy(base + kHdrMagic, kMagic, sizeof kMagic);
    PutLe32(base, kHdrVersion, kLayoutVersion);
    PutLe32(base, kHdrSize, kAreaBytes);
    PutLe32(base, kHdrCreator, static_cast<uint32_t>(getpid()));

    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Without this attribute the mutex would be valid only among threads of the creating process.
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    // Makes the next locker get EOWNERDEAD when a holder dies, instead of blocking for ever;
    // LockArea relies on it.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    // Re-entrant for its holder: a caller of PCsdSem may use the other calls.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    auto* m = new (base + kMutexOff) pthread_mutex_t;
    const int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    // With the base still 0, this makes CoreGetSysSeconds count from the creation of the area
    // until CoreSetSysSeconds is called.
    PutLe64(base + kValuesOff, kVSecondsMono, MonotonicMs());
    InitHeap(base);
    if (rc != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        munmap(base, kAreaBytes);
        unlink(temp.c_str());
        return kCoreFailed;
    }
    *baseOut = base;
    return kCoreOk;
}

int32_t MapExisting(const std::string& path, uint8_t** baseOut) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return kCoreFailed;
    struct stat st {};
    // The size is compared before mapping, because touching mapped pages beyond the end of a
    // shorter file raises SIGBUS.
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != kAreaBytes) {
        close(fd);
        return kCoreFailed;
    }
    void* map = mmap(nullptr, kAreaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return kCoreFailed;
    auto* base = static_cast<uint8_t*>(map);
    if (std::memcmp(base + kHdrMagic, kMagic, sizeof kMagic) != 0 ||
        GetLe32(base, kHdrVersion) != kLayoutVersion || GetLe32(base, kHdrSize) != kAreaBytes) {
        munmap(base, kAreaBytes);
        return kCoreFailed;
    }
    *baseOut = base;
    return kCoreOk;
}

// The heap block whose data starts at `offset`, as the offset of its header;
// 0 when there is none.
size_t FindBlock(const uint8_t* base, size_t dataOffset) {
    // Walks from header to header by block size. Only an exact match with the start of a block's
    // data counts, so a pointer into the middle of a block finds nothing. The minimum size check
    // also guarantees that the walk moves forward.
    for (size_t at = kHeapOff; at + kBlockHdr <= kAreaBytes;) {
        const uint32_t bytes = GetLe32(base, at);
        if (bytes < kBlockHdr || at + bytes > kAreaBytes) return 0;  // damaged chain
        if (at + kBlockHdr == dataOffset) return at;
        at += bytes;
    }
    return 0;
}

// Joins neighbouring free blocks in one pass over the heap; the caller holds the area's lock. Free
// blocks of 520 and 24 bytes side by side become one of 544, and the second header turns into
// plain free space.
void CoalesceHeap(uint8_t* base) {
    for (size_t at = kHeapOff; at + kBlockHdr <= kAreaBytes;) {
        const uint32_t bytes = GetLe32(base, at);
        if (bytes < kBlockHdr || at + bytes > kAreaBytes) return;
        const size_t next = at + bytes;
        if (GetLe32(base, at + 4) == 0 && next + kBlockHdr <= kAreaBytes &&
            GetLe32(base, next + 4) == 0) {
            PutLe32(base, at, bytes + GetLe32(base, next));
            continue;  // the grown block may join the next one too
        }
        at = next;
    }
}

void PutAddr(uint8_t* v, size_t off, const TvNetAddr& addr) {
    EncodeTvNetAddr(addr, std::span<uint8_t, kTvNetAddrBytes>(v + off, kTvNetAddrBytes));
}
TvNetAddr GetAddr(const uint8_t* v, size_t off) {
    return DecodeTvNetAddr(std::span<const uint8_t, kTvNetAddrBytes>(v + off, kTvNetAddrBytes));
}

// Clears the whole field first, so a shorter text leaves nothing of a longer one behind. Null
// stores an empty text, and a long text is cut to kSysTextBytes - 1 bytes plus terminator.
void PutText(uint8_t* v, size_t off, const char* text) {
    std::memset(v + off, 0, kSysTextBytes);
    if (text != nullptr) std::memcpy(v + off, text, strnlen(text, kSysTextBytes - 1));
}
void GetText(const uint8_t* v, size_t off, char out[kSysTextBytes]) {
    std::memcpy(out, v + off, kSysTextBytes);
    // Forces a terminator, whatever the shared bytes hold.
    out[kSysTextBytes - 1] = '\0';
}

// Null stores an all-zero name. A name that fills all kSysNameChars characters is stored without a
// terminator, so readers must bound it by the field's length.
void PutName(uint8_t* v, size_t off, const char16_t* name) {
    char16_t chars[kSysNameChars] = {};
    for (size_t i = 0; name != nullptr && i < kSysNameChars && name[i] != u'\0'; ++i) {
        chars[i] = name[i];
    }
    PutLeChars(v, off, chars, kSysNameChars);
}

// CoreCreateShm under the attachment's lock; *old gets a mapping it replaced.
int32_t CreateArea(uint8_t** old) {
    std::lock_guard<std::mutex> hold(gAttachMutex);
    if (EnsureRuntimeDir() != 0) return kCoreFailed;
    const std::string path = AreaPath();
    const std::string ownerPath = path + ".owner";
    const int ownerFd = open(ownerPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (ownerFd < 0) return kCoreFailed;
    // The lock belongs to this open of the file, so it is refused even when the holder is this
    // same process: a second create without a detach gives kCoreAlreadyRunning. O_CLOEXEC keeps
    // programs started with exec from inheriting the lock and holding it past the creator's end.
    if (flock(ownerFd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close may change errno.
        const int err = errno;
        close(ownerFd);
        return err == EWOULDBLOCK ? kCoreAlreadyRunning : kCoreFailed;
    }
    uint8_t* base = nullptr;
    const int32_t rc = BuildArea(path, &base);
    if (rc != kCoreOk) {
        close(ownerFd);
        return rc;
    }
    *old = gArea.base;
    // Only a mapping made by CoreInit can be replaced here, since an earlier create by this
    // process would still hold the owner lock. No earlier ownerFd is lost for the same reason.
    gArea.base = base;
    gArea.ownerFd = ownerFd;
    return kCoreOk;
}

}  // namespace

int32_t CoreCreateShm(void* /*context*/) {
    uint8_t* old = nullptr;
    const int32_t rc = CreateArea(&old);
    // Done after gAttachMutex is released, because other threads need that mutex to read the
    // pointer and then finish their use.
    if (old != nullptr) UnmapWhenUnused(old);
    return rc;
}

// Tests for a living creator, not for the area file, which stays on disk after its creator ends.
// The kernel drops the creator's lock when its process ends, even by a crash.
bool CoreSysAreaInUse() {
    const int ownerFd = open((AreaPath() + ".owner").c_str(), O_RDONLY | O_CLOEXEC);
    if (ownerFd < 0) return false;  // no area was ever made here
    // A shared lock is refused only while the creator holds its exclusive one.
    const bool inUse = flock(ownerFd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(ownerFd);
    return inUse;
}

// Attaches once; further calls return kCoreOk and keep the current mapping. The area must have
// been created before.
int32_t CoreInit() {
    std::lock_guard<std::mutex> hold(gAttachMutex);
    if (gArea.base != nullptr) return kCoreOk;
    uint8_t* base = nullptr;
    const int32_t rc = MapExisting(AreaPath(), &base);
    if (rc == kCoreOk) gArea.base = base;
    return rc;
}

// BuildArea has already set up the mutex inside the area, so this only reports whether the process
// is attached.
int32_t CoreCreateSem(void* /*context*/) {
    return CoreGlobalDataPtrGet() != nullptr ? kCoreOk : kCoreFailed;
}
int32_t CoreDeleteSem() {
    return kCoreOk;
}
int32_t CoreDeleteShmFreeList() {
    return kCoreOk;
}

// The creator's pid is written before the file gets its real name and not changed afterwards, so
// the area's lock is not needed. Holding gAttachMutex keeps a detach from dropping and unmapping
// the area during the read.
uint32_t CoreSysAreaCreator() {
    std::lock_guard<std::mutex> hold(gAttachMutex);
    return gArea.base != nullptr ? GetLe32(gArea.base, kHdrCreator) : 0;
}

// The returned pointer is not counted as a use. Code that must keep the mapping across a detach
// counts itself first, as MappingUse and PCsdSem do.
uint8_t* CoreGlobalDataPtrGet() {
    std::lock_guard<std::mutex> hold(gAttachMutex);
    return gArea.base;
}

int32_t CoreGlobalDataDetach() {
    uint8_t* old = nullptr;
    {
        std::lock_guard<std::mutex> hold(gAttachMutex);
        old = gArea.base;
        // Closing the descriptor gives up the owner lock, after which another process can create
        // an area.
        if (gArea.ownerFd >= 0) close(gArea.ownerFd);
        gArea = Attachment{};
    }
    // The pointer is already null here, so no new user can get this mapping and the wait concerns
    // only those already inside.
    if (old != nullptr) UnmapWhenUnused(old);
    return kCoreOk;
}

// Only null has an effect, namely a detach; any other pointer is ignored.
void CoreGlobalDataPtrSet(uint8_t* base) {
    if (base == nullptr) CoreGlobalDataDetach();
}

// Opens a section over several calls, with time-out rules as in LockArea. Each success needs one
// VCsdSem on the same thread. Value calls made inside lock the mutex again, so a group of them is
// seen by other processes as one step.
int32_t PCsdSem(int32_t timeoutMs) {
    if (tLockDepth > 0) {  // the lock is recursive: a nested section of this thread
        // Nested locks use the mapping of the outer section rather than the current attachment,
        // which may have changed; that way each unlock meets the mutex it belongs to.
        if (LockArea(tLockedBase, timeoutMs) != kCoreOk) return kCoreFailed;
        ++tLockDepth;
        return kCoreOk;
    }
    gMappingUsers.fetch_add(1);
    uint8_t* base = CoreGlobalDataPtrGet();
    if (base == nullptr || LockArea(base, timeoutMs) != kCoreOk) {
        // A failed attempt must take its count back, or a later detach would wait out its full
        // time.
        gMappingUsers.fetch_sub(1);
        return kCoreFailed;
    }
    tLockedBase = base;
    tLockDepth = 1;
    return kCoreOk;
}

int32_t VCsdSem() {
    if (tLockDepth == 0) return kCoreFailed;
    // Unlock comes before the count is dropped, because after that the page holding the mutex may
    // be unmapped.
    const bool unlocked = pthread_mutex_unlock(AreaMutex(tLockedBase)) == 0;
    if (--tLockDepth == 0) {
        tLockedBase = nullptr;
        gMappingUsers.fetch_sub(1);
    }
    return unlocked ? kCoreOk : kCoreFailed;
}

// The slot in the mapping this thread's section locked: a detach on another
// thread meanwhile (Core's exit) drops the attachment, but that mapping stays
// until the section ends.
uint8_t* SysAreaTableSlot(size_t index) {
    // Null outside a PCsdSem section, so the table cannot be reached this way without the lock.
    // Slot 63 starts at 1152 + 63 * 192 = 13248 and ends at 13440, where the heap begins.
    if (tLockedBase == nullptr || index >= kSlots) return nullptr;
    return tLockedBase + kTableOff + index * kSlotBytes;
}

// ---------------------------------------------------------------------------
// Heap.

int32_t CoreSubAllocShMem(void** block, uint32_t bytes) {
    if (block == nullptr) return kCoreBadArg;
    *block = nullptr;
    const MappingUse use;
    uint8_t* base = use.base();
    // A request for 0 bytes and a process that is not attached are also reported as kCoreNoMemory.
    if (base == nullptr || bytes == 0 || bytes > kHeapBytes) return kCoreNoMemory;
    // Adds the header and rounds up to a multiple of 8: 512 bytes need 520, and 1 byte needs 16.
    // The largest request that can fit an empty heap is 65528 bytes.
    const uint32_t need = static_cast<uint32_t>((bytes + kBlockHdr + 7) & ~size_t{7});
    if (LockArea(base, -1) != kCoreOk) return kCoreFailed;
    int32_t rc = kCoreNoMemory;
    // First fit: the first free block that is large enough is taken.
    for (size_t at = kHeapOff; at + kBlockHdr <= kAreaBytes;) {
        const uint32_t size = GetLe32(base, at);
        if (size < kBlockHdr || at + size > kAreaBytes) break;  // damaged chain: no room
        if (GetLe32(base, at + 4) == 0 && size >= need) {
            // Splits only when the rest has room for a header and at least 8 data bytes; a smaller
            // rest stays part of the block. On an empty heap a 512-byte request takes the 520
            // bytes at 13440 and leaves a free block of 65016 at 13960.
            if (size - need >= 2 * kBlockHdr) {
                // The header of the rest is written before the block is shrunk. Until that last
                // write the old size still spans both parts, so the chain can be walked at each
                // point, even if the process dies in between.
                PutLe32(base, at + need, size - need);
                PutLe32(base, at + need + 4, 0);
                PutLe32(base, at, need);
            }
            PutLe32(base, at + 4, 1);
            // Uses the size in the header, not the requested one, so rounding and an unsplit rest
            // are cleared too.
            std::memset(base + at + kBlockHdr, 0, GetLe32(base, at) - kBlockHdr);
            *block = base + at + kBlockHdr;
            rc = kCoreOk;
            break;
        }
        at += size;
    }
    pthread_mutex_unlock(AreaMutex(base));
    return rc;
}

// Takes the address of the data in this process's mapping. Null, addresses outside the heap and
// addresses that do not start a block are ignored. The contents stay until the block is handed out
// again, when they are zeroed.
void CoreFreeShMem(void* block) {
    const MappingUse use;
    uint8_t* base = use.base();
    if (base == nullptr || block == nullptr) return;
    const auto* p = static_cast<const uint8_t*>(block);
    if (p < base + kHeapOff || p >= base + kAreaBytes) return;
    if (LockArea(base, -1) != kCoreOk) return;
    if (const size_t at = FindBlock(base, static_cast<size_t>(p - base)); at != 0) {
        PutLe32(base, at + 4, 0);
        CoalesceHeap(base);
    }
    pthread_mutex_unlock(AreaMutex(base));
}

// Turns an address of this process into an offset that other processes can use. 0 stands for none
// and cannot be a heap offset, as the heap starts at 13440.
uint32_t CoreShMemOffset(const void* block) {
    const uint8_t* base = CoreGlobalDataPtrGet();
    const auto* p = static_cast<const uint8_t*>(block);
    if (base == nullptr || p < base + kHeapOff || p >= base + kAreaBytes) return 0;
    return static_cast<uint32_t>(p - base);
}

// The reverse of CoreShMemOffset, checking that the range lies in the heap but not that it is an
// allocated block. The lowest accepted offset is 13448, just after the first header.
uint8_t* CoreShMemAt(uint32_t offset, uint32_t bytes) {
    uint8_t* base = CoreGlobalDataPtrGet();
    // The offset is compared with the area's end first, so the subtraction cannot wrap; adding
    // offset and bytes in 32 bits could.
    if (base == nullptr || offset < kHeapOff + kBlockHdr || offset > kAreaBytes ||
        bytes > kAreaBytes - offset) {
        return nullptr;
    }
    return base + offset;
}

// ---------------------------------------------------------------------------
// System values.

int32_t CoreGetSysTod(uint32_t* out) {
    return WithValues([&](uint8_t* v) {
        const auto delta = static_cast<int64_t>(GetLe64(v, kVTodDelta));
        *out = static_cast<uint32_t>(static_cast<int64_t>(std::time(nullptr)) + delta);
    });
}
// Stores the distance to the host clock, not the time itself, so the value keeps running. Setting
// 1600 when the host shows 1000 stores 600, and ten seconds later CoreGetSysTod gives 1610. The
// result follows later changes of the host clock.
int32_t CoreSetSysTod(uint32_t tod) {
    return WithValues([&](uint8_t* v) {
        const int64_t delta = static_cast<int64_t>(tod) - static_cast<int64_t>(std::time(nullptr));
        PutLe64(v, kVTodDelta, static_cast<uint64_t>(delta));
    });
}

int32_t CoreGetLocalOffset(int32_t* out) {
    return WithValues([&](uint8_t* v) { *out = static_cast<int32_t>(GetLe32(v, kVLocalOffset)); });
}
int32_t CoreSetLocalOffset(int32_t offset) {
    return WithValues(
        [&](uint8_t* v) { PutLe32(v, kVLocalOffset, static_cast<uint32_t>(offset)); });
}

int32_t CoreGetSysSeconds(uint32_t* out) {
    return WithValues([&](uint8_t* v) {
        // Counts on the monotonic clock, so changes of the host's date do not move it. Only whole
        // seconds count: base 100 set at 5000 ms reads as 102 at 7999 ms.
        const uint64_t elapsedMs = MonotonicMs() - GetLe64(v, kVSecondsMono);
        *out = GetLe32(v, kVSecondsBase) + static_cast<uint32_t>(elapsedMs / 1000);
    });
}
// Base and start reading are written under one lock, so no reader can combine a new base with an
// old start.
int32_t CoreSetSysSeconds(uint32_t seconds) {
    return WithValues([&](uint8_t* v) {
        PutLe32(v, kVSecondsBase, seconds);
        PutLe64(v, kVSecondsMono, MonotonicMs());
    });
}

int32_t CoreGetSysLocalRealmID(RealmId* out) {
    return WithValues([&](uint8_t* v) {
        out->addr = GetAddr(v, kVRealm);
        out->number = GetLe16(v, kVRealm + kTvNetAddrBytes);
    });
}
int32_t CoreSetSysLocalRealmID(const RealmId& realm) {
    return WithValues([&](uint8_t* v) {
        PutAddr(v, kVRealm, realm.addr);
        PutLe16(v, kVRealm + kTvNetAddrBytes, realm.number);
    });
}

int32_t CoreGetSysLocalRealmName(char16_t out[kSysNameChars]) {
    return WithValues([&](uint8_t* v) { GetLeChars(v, kVRealmName, out, kSysNameChars); });
}
int32_t CoreSetSysLocalRealmName(const char16_t* name) {
    return WithValues([&](uint8_t* v) { PutName(v, kVRealmName, name); });
}
int32_t CoreGetSysLocalHostName(char16_t out[kSysNameChars]) {
    return WithValues([&](uint8_t* v) { GetLeChars(v, kVHostName, out, kSysNameChars); });
}
int32_t CoreSetSysLocalHostName(const char16_t* name) {
    return WithValues([&](uint8_t* v) { PutName(v, kVHostName, name); });
}

namespace {

int32_t GetU16(size_t off, uint16_t* out) {
    return WithValues([&](uint8_t* v) { *out = GetLe16(v, off); });
}
int32_t SetU16(size_t off, uint16_t value) {
    return WithValues([&](uint8_t* v) { PutLe16(v, off, value); });
}
// Signed values pass through uint32_t in both directions, so -1 is stored as 0xFFFFFFFF and comes
// back as -1.
template <typename T>
int32_t GetU32(size_t off, T* out) {
    return WithValues([&](uint8_t* v) { *out = static_cast<T>(GetLe32(v, off)); });
}
template <typename T>
int32_t SetU32(size_t off, T value) {
    return WithValues([&](uint8_t* v) { PutLe32(v, off, static_cast<uint32_t>(value)); });
}
int32_t GetU8(size_t off, uint8_t* out) {
    return WithValues([&](uint8_t* v) { *out = v[off]; });
}
int32_t SetU8(size_t off, uint8_t value) {
    return WithValues([&](uint8_t* v) { v[off] = value; });
}
int32_t GetAddrValue(size_t off, TvNetAddr* out) {
    return WithValues([&](uint8_t* v) { *out = GetAddr(v, off); });
}
int32_t SetAddrValue(size_t off, const TvNetAddr& addr) {
    return WithValues([&](uint8_t* v) { PutAddr(v, off, addr); });
}
int32_t GetTextValue(size_t off, char out[kSysTextBytes]) {
    return WithValues([&](uint8_t* v) { GetText(v, off, out); });
}
int32_t SetTextValue(size_t off, const char* text) {
    return WithValues([&](uint8_t* v) { PutText(v, off, text); });
}

}  // namespace

int32_t CoreGetSysCompatVersion(uint16_t* out) {
    return GetU16(kVCompat, out);
}
int32_t CoreSetSysCompatVersion(uint16_t value) {
    return SetU16(kVCompat, value);
}
int32_t CoreGetSysVersion(uint16_t* out) {
    return GetU16(kVVersion, out);
}
int32_t CoreSetSysVersion(uint16_t value) {
    return SetU16(kVVersion, value);
}
int32_t CoreGetSysTransportType(uint16_t* out) {
    return GetU16(kVTransport, out);
}
int32_t CoreSetSysTransportType(uint16_t value) {
    return SetU16(kVTransport, value);
}
int32_t CoreGetSysMachineType(uint16_t* out) {
    return GetU16(kVMachine, out);
}
int32_t CoreSetSysMachineType(uint16_t value) {
    return SetU16(kVMachine, value);
}
int32_t CoreGetSysAdminUserId(uint32_t* out) {
    return GetU32(kVAdminUser, out);
}
int32_t CoreSetSysAdminUserId(uint32_t value) {
    return SetU32(kVAdminUser, value);
}
int32_t CoreGetSysRootFileId(uint32_t* out) {
    return GetU32(kVRootFileId, out);
}
int32_t CoreSetSysRootFileId(uint32_t value) {
    return SetU32(kVRootFileId, value);
}
int32_t CoreGetSysLocalHostId(uint32_t* out) {
    return GetU32(kVHostId, out);
}
int32_t CoreSetSysLocalHostId(uint32_t value) {
    return SetU32(kVHostId, value);
}
int32_t CoreGetSysHomeAdapter(int32_t* out) {
    return GetU32(kVHomeAdapter, out);
}
int32_t CoreSetSysHomeAdapter(int32_t value) {
    return SetU32(kVHomeAdapter, value);
}
int32_t CoreGetSysRemotePktTimeout(int32_t* out) {
    return GetU32(kVPktTimeout, out);
}
int32_t CoreSetSysRemotePktTimeout(int32_t value) {
    return SetU32(kVPktTimeout, value);
}
int32_t CoreGetSysNotResponding(uint8_t* out) {
    return GetU8(kVNotResponding, out);
}
int32_t CoreSetSysNotResponding(uint8_t on) {
    return SetU8(kVNotResponding, on);
}
int32_t CoreGetSysRemoteWs(uint8_t* out) {
    return GetU8(kVRemoteWs, out);
}
int32_t CoreSetSysRemoteWs(uint8_t on) {
    return SetU8(kVRemoteWs, on);
}
int32_t CoreGetSysLocalAddr(TvNetAddr* out) {
    return GetAddrValue(kVLocalAddr, out);
}
int32_t CoreSetSysLocalAddr(const TvNetAddr& addr) {
    return SetAddrValue(kVLocalAddr, addr);
}
int32_t CoreGetSysRootAddr(TvNetAddr* out) {
    return GetAddrValue(kVRootAddr, out);
}
int32_t CoreSetSysRootAddr(const TvNetAddr& addr) {
    return SetAddrValue(kVRootAddr, addr);
}
// Reads the whole set under one lock, so the addresses belong to the same update. Entry 0 is the
// field CoreGetSysRootAddr reads; entry 1 is at 672, entry 2 at 704 and so on, 32 bytes apart.
int32_t CoreGetSysRootInfo(TvNetAddr out[kSysRootAddrs]) {
    return WithValues([&](uint8_t* v) {
        out[0] = GetAddr(v, kVRootAddr);
        for (size_t i = 1; i < kSysRootAddrs; ++i)
            out[i] = GetAddr(v, kVRootMoreAddrs + (i - 1) * 32);
    });
}
// Also changes what CoreGetSysRootAddr returns, whereas CoreSetSysRootAddr replaces entry 0 and
// leaves the others as they were.
int32_t CoreSetSysRootInfo(const TvNetAddr addrs[kSysRootAddrs]) {
    return WithValues([&](uint8_t* v) {
        PutAddr(v, kVRootAddr, addrs[0]);
        for (size_t i = 1; i < kSysRootAddrs; ++i)
            PutAddr(v, kVRootMoreAddrs + (i - 1) * 32, addrs[i]);
    });
}
int32_t CoreGetSysRealmVersion(uint16_t* out) {
    return GetU16(kVRealmVersion, out);
}
int32_t CoreSetSysRealmVersion(uint16_t version) {
    return SetU16(kVRealmVersion, version);
}
int32_t CoreGetSysAMAddr(TvNetAddr* out) {
    return GetAddrValue(kVAmAddr, out);
}
int32_t CoreSetSysAMAddr(const TvNetAddr& addr) {
    return SetAddrValue(kVAmAddr, addr);
}
int32_t CoreGetSysDirSvcAddr(TvNetAddr* out) {
    return GetAddrValue(kVDirSvcAddr, out);
}
int32_t CoreSetSysDirSvcAddr(const TvNetAddr& addr) {
    return SetAddrValue(kVDirSvcAddr, addr);
}
int32_t CoreGetCALocalAddr(TvNetAddr* out) {
    return GetAddrValue(kVCaAddr, out);
}
int32_t CoreSetCALocalAddr(const TvNetAddr& addr) {
    return SetAddrValue(kVCaAddr, addr);
}
int32_t CoreGetSysMulticastAddrTemp(TvNetAddr* out) {
    return GetAddrValue(kVMcastAddr, out);
}
int32_t CoreSetSysMulticastAddrTemp(const TvNetAddr& addr) {
    return SetAddrValue(kVMcastAddr, addr);
}
int32_t CoreGetSysBCastAddr(char out[kSysTextBytes]) {
    return GetTextValue(kVBcastText, out);
}
int32_t CoreSetSysBCastAddr(const char* text) {
    return SetTextValue(kVBcastText, text);
}
int32_t CoreGetSysNetMask(char out[kSysTextBytes]) {
    return GetTextValue(kVNetMaskText, out);
}
int32_t CoreSetSysNetMask(const char* text) {
    return SetTextValue(kVNetMaskText, text);
}

// Returns the stored byte as it is, and 0 when the area is not attached, so a caller cannot tell
// that case from a stored 0.
uint32_t CoreIsServerLess() {
    uint8_t mark = 0;
    GetU8(kVServerLess, &mark);
    return mark;
}
int32_t CoreSetSysServerLess(uint8_t on) {
    return SetU8(kVServerLess, on);
}

int32_t CoreGetSysPrivateCfg(uint8_t* out) {
    return GetU8(kVPrivateCfg, out);
}
int32_t CoreSetSysPrivateCfg(uint8_t on) {
    return SetU8(kVPrivateCfg, on);
}

int32_t SetRealmNetMask(uint32_t mask) {
    return SetU32(kVRealmNetMask, mask);
}
// As the result is the mask itself, an area that is not attached and a mask that was never set
// both give 0.
uint32_t GetRealmNetMask() {
    uint32_t mask = 0;
    GetU32(kVRealmNetMask, &mask);
    return mask;
}
