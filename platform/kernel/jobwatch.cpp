// The job watch: a program that belongs to a job ends when the job's creator
// ends, seen as the end of file on the job's pipe (see platform/host/job.h).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/host/job.h"
#include "platform/kernel/exitcode.h"
#include "platform/kernel/kernel.h"

namespace {

std::mutex gWatchMutex;
std::set<int> gWatched;

int JobFd() {
    const char* text = std::getenv(kJobFdVariable);
    if (text == nullptr || text[0] == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || fd < 0 || fd > 1 << 20) return -1;
    return fcntl(static_cast<int>(fd), F_GETFD) == -1 ? -1 : static_cast<int>(fd);
}

// Waits on the read end. Data (none is expected) is drained; the end of file
// ends the program as a job close kills its members; a descriptor the
// program closed itself (it broke away) ends only the watch.
void Watch(int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((p.revents & POLLNVAL) != 0) break;
        char drain[64];
        const ssize_t n = read(fd, drain, sizeof drain);
        if (n == 0) {
            std::fflush(nullptr);
            ExitChannelReport(kAbnormalExitCode);
            _exit(kAbnormalExitCode & 0xFF);
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    std::lock_guard<std::mutex> hold(gWatchMutex);
    gWatched.erase(fd);
}

}  // namespace

void KernelWatchJob() {
    const int fd = JobFd();
    if (fd < 0) return;
    std::lock_guard<std::mutex> hold(gWatchMutex);
    if (!gWatched.insert(fd).second) return;
    JobRegisterMember(fd);  // listed among the job's processes for its life
    try {
        std::thread(Watch, fd).detach();
    } catch (const std::system_error&) {
        gWatched.erase(fd);
        std::fprintf(stderr, "KernelWatchJob: the job watch cannot be started\n");
    }
}
