#include "platform/host/job.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/host/environ.h"
#include "platform/kernel/exitcode.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/runtimedir.h"

namespace {

struct Job {
    bool held = false;
    bool creator = false;
    int lockFd = -1;   // creator: exclusive lock on the job's lock file
    int writeFd = -1;  // creator: the FIFO opened for writing (close-on-exec)
    int readFd = -1;   // a read end children inherit (not close-on-exec)
    std::string fifo;  // the FIFO's path: its member folder lies beside it
    uint32_t limits = kJobLimitKillOnClose | kJobLimitBreakawayOk;
};

std::mutex gJobMutex;
Job gJob;

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// ---------------------------------------------------------------------------
// The member files.

std::string MemberFolder(const std::string& fifo) {
    return fifo + ".members";
}

// The path of the file the descriptor `fd` has open ("" when unknown).
std::string PathOfFd(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return "";
    return std::string(buf, static_cast<size_t>(n));
}

bool SameFile(int fd, const std::string& path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Makes and locks this program's member file in `folder`; the descriptor
// stays open (and the lock held) for the rest of the program's life. A
// lister that found a stale file of the same pid may unlink it just as this
// program opens it: the lock is then taken again on a fresh file.
void RegisterIn(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
    const std::string path = folder + "/" + std::to_string(getpid());
    for (int tries = 0; tries < 10; ++tries) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        int rc;
        while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc == 0 && SameFile(fd, path)) return;
        close(fd);
    }
}

// True when a live member holds the file `path`. A file nobody holds belongs
// to a member that ended: it is removed.
bool HeldByMember(const std::string& path, bool dropStale) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free && dropStale) unlink(path.c_str());
    close(fd);
    return !free;
}

// A descriptor naming the process `pid` now (Linux pidfd), -1 when none.
int OpenPidFd(uint32_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

bool KillByPidFd(int pfd) {
    return syscall(SYS_pidfd_send_signal, pfd, SIGKILL, nullptr, 0) == 0;
}

bool PidName(const char* name, uint32_t* pid) {
    if (name[0] == '\0' || name[0] == '0') return false;
    uint64_t v = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 0x7FFFFFFF) return false;
    }
    *pid = static_cast<uint32_t>(v);
    return true;
}

int32_t ListIn(const std::string& folder, std::vector<uint32_t>* pids) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return kKernNotFound;
    while (const dirent* e = readdir(dir)) {
        uint32_t pid = 0;
        if (!PidName(e->d_name, &pid)) continue;
        if (HeldByMember(folder + "/" + e->d_name, true)) pids->push_back(pid);
    }
    closedir(dir);
    return kKernOk;
}

// The member folder of the job this program holds ("" when none). The
// caller holds gJobMutex.
std::string HeldMemberFolderLocked() {
    return gJob.held && !gJob.fifo.empty() ? MemberFolder(gJob.fifo) : "";
}

// A read end of the FIFO that blocks on read (the kernel's watcher waits on it).
int OpenReadEnd(const std::string& fifo) {
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The descriptor named by ZORLO_JOB_FD when it is open in this program.
int InheritedReadEnd() {
    const char* text = std::getenv(kJobFdVariable);
    if (text == nullptr || text[0] == '\0') return -1;
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    if (*end != '\0' || fd < 0 || fd > 1 << 20) return -1;
    return fcntl(static_cast<int>(fd), F_GETFD) == -1 ? -1 : static_cast<int>(fd);
}

int32_t OpenLocked(const char* name, bool mayCreate, bool* created) {
    if (name == nullptr || name[0] == '\0') return kKernBadArg;
    if (gJob.held) {
        if (created != nullptr) *created = gJob.creator;
        return kKernOk;
    }
    if (EnsureRuntimeDir() != 0) return kKernBadArg;
    const std::string fifo = RuntimeObjectPath("job", name);
    const std::string lockPath = RuntimeObjectPath("joblock", name);
    Job job;
    job.lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (job.lockFd < 0) return kKernBadArg;
    const bool live = flock(job.lockFd, LOCK_EX | LOCK_NB) != 0;
    if (!live && !mayCreate) {
        CloseFd(job.lockFd);
        return kKernNotFound;
    }
    if (!live) {
        // This program creates the job: a fresh FIFO, held open for writing.
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0600) != 0) {
            CloseFd(job.lockFd);
            return kKernBadArg;
        }
        job.writeFd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        job.readFd = job.writeFd >= 0 ? OpenReadEnd(fifo) : -1;
        if (job.readFd < 0) {
            CloseFd(job.writeFd);
            CloseFd(job.lockFd);
            return kKernBadArg;
        }
        job.creator = true;
        // Members of an earlier job of this name have ended with it.
        std::vector<uint32_t> stale;
        ListIn(MemberFolder(fifo), &stale);
    } else {
        CloseFd(job.lockFd);
        job.readFd = InheritedReadEnd();
        if (job.readFd < 0) job.readFd = OpenReadEnd(fifo);
        if (job.readFd < 0) return kKernNotFound;
    }
    job.held = true;
    job.fifo = fifo;
    gJob = job;
    if (created != nullptr) *created = job.creator;
    return kKernOk;
}

}  // namespace

int32_t JobCreateOrOpen(const char* name, bool* created) {
    std::lock_guard<std::mutex> hold(gJobMutex);
    return OpenLocked(name, true, created);
}

int32_t JobOpen(const char* name) {
    std::lock_guard<std::mutex> hold(gJobMutex);
    return OpenLocked(name, false, nullptr);
}

int32_t JobAssignSelf() {
    std::unique_lock<std::mutex> hold(gJobMutex);
    if (!gJob.held) return kKernBadId;
    if (gJob.creator) {
        static std::once_flag once;
        std::call_once(once, [] { RegisterIn(MemberFolder(gJob.fifo)); });
        return kKernOk;
    }
    if (InheritedReadEnd() == gJob.readFd) return kKernOk;  // watched already
    HostSetEnv(kJobFdVariable, std::to_string(gJob.readFd).c_str());  // other threads may read
    hold.unlock();
    KernelWatchJob();
    return kKernOk;
}

uint32_t JobGetLimits() {
    std::lock_guard<std::mutex> hold(gJobMutex);
    return gJob.limits;
}

int32_t JobSetLimits(uint32_t flags) {
    std::lock_guard<std::mutex> hold(gJobMutex);
    if (!gJob.held) return kKernBadId;
    gJob.limits = flags;
    return kKernOk;
}

std::string JobChildEnvEntry() {
    std::lock_guard<std::mutex> hold(gJobMutex);
    if (!gJob.held || (gJob.limits & kJobLimitKillOnClose) == 0) return "";
    return std::string(kJobFdVariable) + "=" + std::to_string(gJob.readFd);
}

void JobClose() {
    std::lock_guard<std::mutex> hold(gJobMutex);
    // A member keeps its read end open: the kernel's watcher may be waiting on it.
    if (gJob.creator) CloseFd(gJob.readFd);
    CloseFd(gJob.writeFd);
    CloseFd(gJob.lockFd);
    gJob = Job{};
}

void JobRegisterMember(int readFd) {
    static std::once_flag once;
    std::call_once(once, [readFd] {
        std::string fifo = PathOfFd(readFd);
        if (!fifo.empty() && fifo[0] == '/') RegisterIn(MemberFolder(fifo));
    });
}

int32_t JobListMembers(std::vector<uint32_t>* pids) {
    std::string folder;
    {
        std::lock_guard<std::mutex> hold(gJobMutex);
        if (!gJob.held) return kKernBadId;
        folder = HeldMemberFolderLocked();
    }
    if (pids == nullptr) return kKernBadArg;
    pids->clear();
    return ListIn(folder, pids);
}

int32_t JobTerminateMembers(uint32_t exceptPid) {
    std::string folder;
    {
        std::lock_guard<std::mutex> hold(gJobMutex);
        if (!gJob.held) return kKernBadId;
        folder = HeldMemberFolderLocked();
    }
    std::vector<uint32_t> pids;
    if (const int32_t rc = ListIn(folder, &pids); rc != kKernOk) return rc;
    for (const uint32_t pid : pids) {
        if (pid == exceptPid) continue;
        // The pidfd names whatever process has the pid now; the member file
        // still held after it was opened shows that this is the member.
        const int pfd = OpenPidFd(pid);
        if (pfd < 0) continue;
        if (HeldByMember(folder + "/" + std::to_string(pid), false)) {
            KillByPidFd(pfd);
        }
        close(pfd);
    }
    return static_cast<int32_t>(pids.size());
}

void JobTerminate(int32_t exitCode) {
    JobTerminateMembers(static_cast<uint32_t>(getpid()));
    std::fflush(nullptr);
    ExitChannelReport(exitCode);
    _exit(exitCode & 0xFF);
}
