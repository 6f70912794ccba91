#include "platform/host/job.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/host/environ.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/runtimedir.h"

namespace {

struct Job {
    bool held = false;
    bool creator = false;
    int lockFd = -1;   // creator: exclusive lock on the job's lock file
    int writeFd = -1;  // creator: the FIFO opened for writing (close-on-exec)
    int readFd = -1;   // a read end children inherit (not close-on-exec)
    uint32_t limits = kJobLimitKillOnClose | kJobLimitBreakawayOk;
};

std::mutex gJobMutex;
Job gJob;

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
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
    } else {
        CloseFd(job.lockFd);
        job.readFd = InheritedReadEnd();
        if (job.readFd < 0) job.readFd = OpenReadEnd(fifo);
        if (job.readFd < 0) return kKernNotFound;
    }
    job.held = true;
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
    if (gJob.creator || InheritedReadEnd() == gJob.readFd) return kKernOk;  // watched already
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
