#include "platform/kernel/procipc.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/runtimedir.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Handle tables: ids are 1 + index; a slot is reused after its handle is dropped.

template <typename T>
class HandleTable {
  public:
    int32_t Add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i]) {
                slots_[i] = std::move(object);
                return static_cast<int32_t>(i + 1);
            }
        }
        slots_.push_back(std::move(object));
        return static_cast<int32_t>(slots_.size());
    }
    std::shared_ptr<T> Get(int32_t id) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (id <= 0 || static_cast<size_t>(id) > slots_.size()) return nullptr;
        return slots_[static_cast<size_t>(id) - 1];
    }
    std::shared_ptr<T> Take(int32_t id) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (id <= 0 || static_cast<size_t>(id) > slots_.size()) return nullptr;
        return std::move(slots_[static_cast<size_t>(id) - 1]);
    }

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<T>> slots_;
};

// Milliseconds left until `deadline`; -1 for no deadline.
int RemainingMs(bool forever, Clock::time_point deadline) {
    if (forever) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Clock::time_point DeadlineOf(int32_t timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
}

// Serialises the creation and opening of named objects among all programs of
// the node, so that the liveness test and the reset of a stale object are one step.
class FolderGuard {
  public:
    FolderGuard() {
        const std::string path = RuntimeDir() + "/guard.objects";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~FolderGuard() {
        if (fd_ >= 0) close(fd_);
    }
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// ---------------------------------------------------------------------------
// Mapped objects (semaphores, events): a page whose 32-bit words are shared
// atomics. Word 0 holds a magic, the others belong to the object kind.

constexpr size_t kObjectBytes = 4096;
constexpr uint32_t kSemMagic = 0x5A505345;    // "ZPSE"
constexpr uint32_t kEventMagic = 0x5A455654;  // "ZEVT"
constexpr uint32_t kShmMagic = 0x5A53484D;    // "ZSHM"
// Shared memory: word 0 the magic, word 1 the block's length; the block
// follows the header.
constexpr size_t kShmHeaderBytes = 64;
constexpr size_t kShmLength = 4;

struct MappedObject {
    int fd = -1;  // holds a shared lock on the file while open
    uint8_t* map = nullptr;
    size_t bytes = kObjectBytes;  // the mapping's length

    ~MappedObject() {
        if (map != nullptr) munmap(map, bytes);
        if (fd >= 0) close(fd);
    }
    // The shared word at byte `offset`, a 4-aligned offset into the page.
    std::atomic_ref<uint32_t> Word(size_t offset) {
        return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(map + offset));
    }
    uint32_t* WordAddress(size_t offset) { return reinterpret_cast<uint32_t*>(map + offset); }
};

enum class OpenMode { kCreateNew, kOpenLive, kCreateOrOpen };

// Opens or creates the object file; `init` fills a created (or stale) page.
// `bytes` is the length of a created object; a live one keeps its own length.
template <typename Init>
int32_t OpenObject(const char* kind, const char* name, OpenMode mode, Init init,
                   std::shared_ptr<MappedObject>* out, bool* created,
                   size_t bytes = kObjectBytes) {
    if (name == nullptr || name[0] == '\0') return kKernBadArg;
    if (EnsureRuntimeDir() != 0) return kKernBadArg;
    FolderGuard guard;
    if (!guard.held()) return kKernBadArg;
    const std::string path = RuntimeObjectPath(kind, name);
    auto object = std::make_shared<MappedObject>();
    const int flags = O_RDWR | O_CLOEXEC | (mode == OpenMode::kOpenLive ? 0 : O_CREAT);
    object->fd = open(path.c_str(), flags, 0600);
    if (object->fd < 0) return errno == ENOENT ? kKernNotFound : kKernBadArg;
    const bool live = flock(object->fd, LOCK_EX | LOCK_NB) != 0;
    if (live && mode == OpenMode::kCreateNew) return kKernExists;
    if (!live && mode == OpenMode::kOpenLive) return kKernNotFound;
    if (!live && ftruncate(object->fd, static_cast<off_t>(bytes)) != 0) return kKernNoMemory;
    struct stat st{};
    if (fstat(object->fd, &st) != 0 || st.st_size < static_cast<off_t>(kShmHeaderBytes)) {
        return kKernNotFound;  // a file that no creator ever sized
    }
    object->bytes = static_cast<size_t>(st.st_size);
    void* map =
        mmap(nullptr, object->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, object->fd, 0);
    if (map == MAP_FAILED) return kKernNoMemory;
    object->map = static_cast<uint8_t*>(map);
    if (!live) {
        std::memset(object->map, 0, object->bytes);
        init(*object);
    }
    // Every holder keeps a shared lock; the guard makes the change from the
    // exclusive test lock safe.
    if (flock(object->fd, LOCK_SH) != 0) return kKernBadArg;
    if (created != nullptr) *created = !live;
    *out = std::move(object);
    return kKernOk;
}

long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// Sleeps while *word == expected, at most `ms` (-1 for ever).
void FutexWait(uint32_t* word, uint32_t expected, int ms) {
    timespec ts{};
    if (ms >= 0) {
        ts.tv_sec = ms / 1000;
        ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    }
    Futex(word, FUTEX_WAIT, expected, ms >= 0 ? &ts : nullptr);
}

void FutexWakeAll(uint32_t* word) {
    Futex(word, FUTEX_WAKE, INT_MAX, nullptr);
}

// ---------------------------------------------------------------------------
// Mailboxes.

constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
constexpr int kPutWaitMs = 10000;

struct Mailbox {
    bool owner = false;
    std::string path;
    int sock = -1;      // owner: the bound receiving socket; located: connected sender
    int sendSock = -1;  // owner's own sender, made on its first put
    // Cancelling: each cancel advances cancelGen and leaves a byte in the wake
    // pipe. The byte stays readable until no receiver is waiting, so that every
    // receiver that waited before the cancel sees it, whichever wakes first.
    int wake[2] = {-1, -1};
    std::mutex waitMutex;
    uint32_t cancelGen = 0;  // under waitMutex
    int waiters = 0;         // receivers inside GetProcMsg, under waitMutex
    std::mutex sendMutex;

    ~Mailbox() {
        for (int fd : {sock, sendSock, wake[0], wake[1]}) {
            if (fd >= 0) close(fd);
        }
    }
};

// Never destroyed: threads may still use them while static destructors run.
HandleTable<Mailbox>& gMailboxes = *new HandleTable<Mailbox>;
HandleTable<MappedObject>& gSems = *new HandleTable<MappedObject>;
HandleTable<MappedObject>& gEvents = *new HandleTable<MappedObject>;
HandleTable<MappedObject>& gShms = *new HandleTable<MappedObject>;

bool SocketAddress(const std::string& path, sockaddr_un* addr) {
    if (path.size() > kMaxSocketPath) return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size());
    return true;
}

// A datagram socket connected to `path`, or -1 when no live program owns it.
int ConnectTo(const std::string& path) {
    sockaddr_un addr{};
    if (!SocketAddress(path, &addr)) return -1;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int32_t SendDatagram(int fd, const void* data, uint32_t bytes, int32_t waitMs) {
    const auto deadline = DeadlineOf(waitMs);
    for (;;) {
        if (send(fd, data, bytes, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return kKernOk;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return kKernNotFound;
        const int left = RemainingMs(false, deadline);
        if (left == 0) return kKernRefused;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, left);
    }
}

}  // namespace

namespace {

// The files of the mailboxes this program created, removed at its end.
struct OwnedFiles {
    std::mutex mutex;
    std::set<std::string> paths;
};
OwnedFiles& Owned() {
    static auto* owned = new OwnedFiles;  // never destroyed: used at the program's end
    return *owned;
}

void NoteOwned(const std::string& path) {
    static std::once_flag atEnd;
    std::call_once(atEnd, [] { std::atexit(RemoveOwnedProcMboxFiles); });
    std::lock_guard<std::mutex> hold(Owned().mutex);
    Owned().paths.insert(path);
}

void ForgetOwned(const std::string& path) {
    std::lock_guard<std::mutex> hold(Owned().mutex);
    Owned().paths.erase(path);
}

}  // namespace

// A live owner's socket takes a connection; a stale file refuses it (errno
// tells why when false).
bool OwnerLives(const std::string& path) {
    const int probe = ConnectTo(path);
    if (probe < 0) return false;
    close(probe);
    return true;
}

void RemoveOwnedProcMboxFiles() {
    std::lock_guard<std::mutex> hold(Owned().mutex);
    for (const std::string& path : Owned().paths)
        unlink(path.c_str());
    Owned().paths.clear();
}

int32_t SweepStaleProcMboxes(std::initializer_list<const char*> prefixes) {
    const std::string dir = RuntimeDir();
    std::vector<std::string> leads;
    for (const char* prefix : prefixes) {
        if (prefix != nullptr) leads.push_back("mbox." + std::string(prefix));
    }
    // Under the guard, as a creation's reset of a stale file is: a file
    // found stale here cannot have been bound again by another program
    // before it goes.
    FolderGuard guard;
    if (!guard.held()) return 0;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    int32_t removed = 0;
    while (const dirent* e = readdir(d)) {
        const bool named = std::any_of(leads.begin(), leads.end(), [&](const std::string& lead) {
            return std::strncmp(e->d_name, lead.c_str(), lead.size()) == 0;
        });
        if (!named) continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        if (!OwnerLives(path) && errno == ECONNREFUSED && unlink(path.c_str()) == 0) ++removed;
    }
    closedir(d);
    return removed;
}

int32_t CreateProcMbox(const char* name, ProcMboxId* box) {
    if (name == nullptr || name[0] == '\0' || box == nullptr) return kKernBadArg;
    if (EnsureRuntimeDir() != 0) return kKernBadArg;
    auto mbox = std::make_shared<Mailbox>();
    mbox->owner = true;
    mbox->path = RuntimeObjectPath("mbox", name, kMaxSocketPath);
    sockaddr_un addr{};
    if (!SocketAddress(mbox->path, &addr)) return kKernBadArg;
    mbox->sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (mbox->sock < 0 || pipe2(mbox->wake, O_CLOEXEC | O_NONBLOCK) != 0) return kKernNoMemory;
    FolderGuard guard;
    if (!guard.held()) return kKernBadArg;
    if (bind(mbox->sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) return kKernBadArg;
        if (OwnerLives(mbox->path)) return kKernExists;
        // The file of a program that ended without deleting its mailbox.
        unlink(mbox->path.c_str());
        if (bind(mbox->sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            return kKernBadArg;
        }
    }
    NoteOwned(mbox->path);
    *box = gMailboxes.Add(std::move(mbox));
    return kKernOk;
}

int32_t LocateProcMbox(const char* name, ProcMboxId* box) {
    if (name == nullptr || name[0] == '\0' || box == nullptr) return kKernBadArg;
    auto mbox = std::make_shared<Mailbox>();
    mbox->path = RuntimeObjectPath("mbox", name, kMaxSocketPath);
    mbox->sock = ConnectTo(mbox->path);
    if (mbox->sock < 0) return kKernNotFound;
    *box = gMailboxes.Add(std::move(mbox));
    return kKernOk;
}

bool ProcMboxHasOwner(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    return OwnerLives(RuntimeObjectPath("mbox", name, kMaxSocketPath));
}

int32_t PutProcMsg(ProcMboxId box, const void* data, uint32_t bytes, int32_t priority) {
    return PutProcMsgTimed(box, data, bytes, priority, kPutWaitMs);
}

int32_t PutProcMsgTimed(ProcMboxId box, const void* data, uint32_t bytes, int32_t /*priority*/,
                        int32_t waitMs) {
    auto mbox = gMailboxes.Get(box);
    if (!mbox) return kKernBadId;
    if (bytes > kProcMsgMaxBytes || (data == nullptr && bytes != 0)) return kKernBadArg;
    std::lock_guard<std::mutex> hold(mbox->sendMutex);
    int& fd = mbox->owner ? mbox->sendSock : mbox->sock;
    if (fd < 0) fd = ConnectTo(mbox->path);
    if (fd < 0) return kKernNotFound;
    int32_t rc = SendDatagram(fd, data, bytes, waitMs);
    if (rc == kKernNotFound) {
        // The receiver may have made its mailbox anew: connect once more.
        close(fd);
        fd = ConnectTo(mbox->path);
        rc = fd < 0 ? kKernNotFound : SendDatagram(fd, data, bytes, waitMs);
    }
    return rc;
}

namespace {

// One receiver inside GetProcMsg: registered while it waits (see Mailbox).
class Receiver {
  public:
    explicit Receiver(Mailbox& box) : box_(box) {
        std::lock_guard<std::mutex> hold(box_.waitMutex);
        if (box_.waiters++ == 0) {
            // Bytes of earlier cancels: every receiver they were meant for has left.
            char drain[64];
            while (read(box_.wake[0], drain, sizeof drain) > 0) {
            }
        }
        gen_ = box_.cancelGen;
    }
    ~Receiver() {
        std::lock_guard<std::mutex> hold(box_.waitMutex);
        --box_.waiters;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    bool Cancelled() {
        std::lock_guard<std::mutex> hold(box_.waitMutex);
        return box_.cancelGen != gen_;
    }

  private:
    Mailbox& box_;
    uint32_t gen_ = 0;
};

// Wakes every receiver waiting on the owner's box.
void CancelReceivers(Mailbox& box) {
    std::lock_guard<std::mutex> hold(box.waitMutex);
    ++box.cancelGen;
    const char one = 1;
    [[maybe_unused]] const ssize_t n = write(box.wake[1], &one, 1);
}

constexpr int kStaleWakeSliceMs = 10;

}  // namespace

int32_t GetProcMsg(ProcMboxId box, int32_t timeoutMs, void** msg, uint32_t* bytes) {
    auto mbox = gMailboxes.Get(box);
    if (!mbox || !mbox->owner) return kKernBadId;
    if (msg == nullptr) return kKernBadArg;
    Receiver receiver(*mbox);
    const bool forever = timeoutMs < 0;
    const auto deadline = DeadlineOf(timeoutMs);
    bool staleWake = false;
    for (;;) {
        // While a cancel meant for receivers still on their way out keeps the
        // pipe readable, wait on the socket alone, in short slices.
        pollfd p[2] = {{mbox->sock, POLLIN, 0}, {mbox->wake[0], POLLIN, 0}};
        int ms = RemainingMs(forever, deadline);
        if (staleWake && (ms < 0 || ms > kStaleWakeSliceMs)) ms = kStaleWakeSliceMs;
        const int n = poll(p, staleWake ? 1 : 2, ms);
        if (n < 0 && errno != EINTR) return kKernBadId;
        if (receiver.Cancelled()) return kKernBadId;
        staleWake = n > 0 && !staleWake && (p[1].revents & POLLIN) != 0;
        if (n > 0 && (p[0].revents & POLLIN) != 0) {
            const ssize_t size = recv(mbox->sock, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
            if (size >= 0) {
                void* buffer = std::malloc(static_cast<size_t>(size) + 1);
                if (buffer == nullptr) return kKernNoMemory;
                const ssize_t got =
                    recv(mbox->sock, buffer, static_cast<size_t>(size) + 1, MSG_DONTWAIT);
                if (got >= 0 && got == size) {
                    *msg = buffer;
                    if (bytes != nullptr) *bytes = static_cast<uint32_t>(got);
                    return kKernOk;
                }
                std::free(buffer);  // taken by another receiver of this program
            }
        }
        if (!forever && RemainingMs(false, deadline) == 0) return kKernTimeout;
    }
}

int32_t ReleaseMsgProcBuffer(ProcMboxId /*box*/, void* msg) {
    std::free(msg);
    return kKernOk;
}

int32_t CancelGetProcMsg(ProcMboxId box) {
    auto mbox = gMailboxes.Get(box);
    if (!mbox) return kKernBadId;
    if (!mbox->owner) {
        gMailboxes.Take(box);
        return kKernOk;
    }
    CancelReceivers(*mbox);
    return kKernOk;
}

int32_t DeleteProcMbox(ProcMboxId box) {
    auto mbox = gMailboxes.Take(box);
    if (!mbox) return kKernBadId;
    if (mbox->owner) {
        CancelReceivers(*mbox);
        unlink(mbox->path.c_str());
        ForgetOwned(mbox->path);
    }
    return kKernOk;
}

// ---------------------------------------------------------------------------
// Process semaphores: word 1 is the count.

namespace {
constexpr size_t kSemCount = 4;
constexpr size_t kEventSet = 4;
constexpr size_t kEventGeneration = 8;
}  // namespace

int32_t CreateProcSem(const char* name, int32_t initial, ProcSemId* sem) {
    if (sem == nullptr || initial < 0) return kKernBadArg;
    std::shared_ptr<MappedObject> object;
    const int32_t rc = OpenObject(
        "psem", name, OpenMode::kCreateNew,
        [&](MappedObject& o) {
            o.Word(0).store(kSemMagic);
            o.Word(kSemCount).store(static_cast<uint32_t>(initial));
        },
        &object, nullptr);
    if (rc != kKernOk) return rc;
    *sem = gSems.Add(std::move(object));
    return kKernOk;
}

int32_t LocateProcSem(const char* name, ProcSemId* sem) {
    if (sem == nullptr) return kKernBadArg;
    std::shared_ptr<MappedObject> object;
    const int32_t rc = OpenObject(
        "psem", name, OpenMode::kOpenLive, [](MappedObject&) {}, &object, nullptr);
    if (rc != kKernOk) return rc;
    if (object->Word(0).load() != kSemMagic) return kKernNotFound;
    *sem = gSems.Add(std::move(object));
    return kKernOk;
}

int32_t PProcSemTimer(ProcSemId sem, int32_t timeoutMs) {
    auto object = gSems.Get(sem);
    if (!object) return kKernBadId;
    auto count = object->Word(kSemCount);
    const bool forever = timeoutMs < 0;
    const auto deadline = DeadlineOf(timeoutMs);
    for (;;) {
        uint32_t c = count.load();
        while (c > 0) {
            if (count.compare_exchange_weak(c, c - 1)) return kKernOk;
        }
        const int left = RemainingMs(forever, deadline);
        if (left == 0) return kKernTimeout;
        FutexWait(object->WordAddress(kSemCount), 0, left);
    }
}

int32_t VProcSem(ProcSemId sem) {
    auto object = gSems.Get(sem);
    if (!object) return kKernBadId;
    object->Word(kSemCount).fetch_add(1);
    // Wake all: a woken waiter that dies before taking the count must not
    // leave the others asleep.
    FutexWakeAll(object->WordAddress(kSemCount));
    return kKernOk;
}

int32_t DeleteProcSem(ProcSemId sem) {
    return gSems.Take(sem) ? kKernOk : kKernBadId;
}

// ---------------------------------------------------------------------------
// Named events: word 1 is the set flag, word 2 a generation that setters
// advance and waiters sleep on.

int32_t CreateNamedEventSem(const char* name, bool initiallySet, NamedEventId* ev, bool* created) {
    if (ev == nullptr) return kKernBadArg;
    std::shared_ptr<MappedObject> object;
    const int32_t rc = OpenObject(
        "event", name, OpenMode::kCreateOrOpen,
        [&](MappedObject& o) {
            o.Word(0).store(kEventMagic);
            o.Word(kEventSet).store(initiallySet ? 1 : 0);
        },
        &object, created);
    if (rc != kKernOk) return rc;
    *ev = gEvents.Add(std::move(object));
    return kKernOk;
}

int32_t OpenNamedEventSem(const char* name, NamedEventId* ev) {
    if (ev == nullptr) return kKernBadArg;
    std::shared_ptr<MappedObject> object;
    const int32_t rc = OpenObject(
        "event", name, OpenMode::kOpenLive, [](MappedObject&) {}, &object, nullptr);
    if (rc != kKernOk) return rc;
    if (object->Word(0).load() != kEventMagic) return kKernNotFound;
    *ev = gEvents.Add(std::move(object));
    return kKernOk;
}

int32_t SetNamedEventSem(NamedEventId ev) {
    auto object = gEvents.Get(ev);
    if (!object) return kKernBadId;
    object->Word(kEventSet).store(1);
    object->Word(kEventGeneration).fetch_add(1);
    FutexWakeAll(object->WordAddress(kEventGeneration));
    return kKernOk;
}

int32_t ResetNamedEventSem(NamedEventId ev) {
    auto object = gEvents.Get(ev);
    if (!object) return kKernBadId;
    object->Word(kEventSet).store(0);
    return kKernOk;
}

int32_t WaitNamedEventSem(NamedEventId ev, int32_t timeoutMs) {
    auto object = gEvents.Get(ev);
    if (!object) return kKernBadId;
    const bool forever = timeoutMs < 0;
    const auto deadline = DeadlineOf(timeoutMs);
    // A set that comes while the caller waits releases it, even when the event
    // is reset again before the caller runs.
    const uint32_t before = object->Word(kEventGeneration).load();
    for (;;) {
        const uint32_t generation = object->Word(kEventGeneration).load();
        if (object->Word(kEventSet).load() != 0 || generation != before) return kKernOk;
        const int left = RemainingMs(forever, deadline);
        if (left == 0) return kKernTimeout;
        FutexWait(object->WordAddress(kEventGeneration), generation, left);
    }
}

int32_t CloseNamedEventSem(NamedEventId ev) {
    return gEvents.Take(ev) ? kKernOk : kKernBadId;
}

// ---------------------------------------------------------------------------
// Named shared memory.

int32_t CreateShm(const char* name, uint32_t bytes, ShmId* shm, uint8_t** base) {
    if (shm == nullptr || base == nullptr || bytes == 0 || bytes > kShmMaxBytes) {
        return kKernBadArg;
    }
    std::shared_ptr<MappedObject> object;
    const int32_t rc = OpenObject(
        "shmem", name, OpenMode::kCreateNew,
        [&](MappedObject& o) {
            o.Word(kShmLength).store(bytes);
            o.Word(0).store(kShmMagic);
        },
        &object, nullptr, kShmHeaderBytes + bytes);
    if (rc != kKernOk) return rc;
    *base = object->map + kShmHeaderBytes;
    *shm = gShms.Add(std::move(object));
    return kKernOk;
}

int32_t LocateShm(const char* name, ShmId* shm, uint8_t** base, uint32_t* bytes) {
    if (shm == nullptr || base == nullptr) return kKernBadArg;
    std::shared_ptr<MappedObject> object;
    const int32_t rc = OpenObject(
        "shmem", name, OpenMode::kOpenLive, [](MappedObject&) {}, &object, nullptr);
    if (rc != kKernOk) return rc;
    const uint32_t length = object->Word(kShmLength).load();
    if (object->Word(0).load() != kShmMagic || length > object->bytes - kShmHeaderBytes) {
        return kKernNotFound;
    }
    *base = object->map + kShmHeaderBytes;
    if (bytes != nullptr) *bytes = length;
    *shm = gShms.Add(std::move(object));
    return kKernOk;
}

int32_t FreeShm(ShmId shm) {
    return gShms.Take(shm) ? kKernOk : kKernBadId;
}
