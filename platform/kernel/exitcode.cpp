#include "platform/kernel/exitcode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr size_t kCodeBytes = 4;

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The write end taken over by ExitChannelAdopt, or -1.
int gAdoptedFd = -1;

// The descriptor named by ZORLO_EXIT_FD, or -1 when it is missing, malformed
// or not a pipe: the variable may have reached a program that never got the
// descriptor (inherited by a grandchild), and the number may then name some
// other file of that program, which must not be written to.
int InheritedExitFd() {
    if (gAdoptedFd >= 0) return gAdoptedFd;
    const char* text = std::getenv(kExitFdVariable);
    if (text == nullptr || text[0] == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || fd < 0 || fd > 1 << 20) return -1;
    struct stat st;
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    return static_cast<int>(fd);
}

}  // namespace

int32_t ExitChannelOpen(ExitChannel& ch) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -errno;
    // Only the write end goes to the child; it must not be non-blocking there
    // either (the child writes 4 bytes into an empty pipe, which never blocks).
    if (fcntl(fds[1], F_SETFD, 0) != 0 || fcntl(fds[1], F_SETFL, 0) != 0) {
        const int err = errno;
        close(fds[0]);
        close(fds[1]);
        return -err;
    }
    ch.readFd = fds[0];
    ch.writeFd = fds[1];
    return 0;
}

std::string ExitChannelEnvEntry(const ExitChannel& ch) {
    return std::string(kExitFdVariable) + "=" + std::to_string(ch.writeFd);
}

void ExitChannelAfterSpawn(ExitChannel& ch) {
    CloseFd(ch.writeFd);
}

int32_t ExitChannelCode(ExitChannel& ch, int waitStatus) {
    CloseFd(ch.writeFd);
    uint8_t bytes[kCodeBytes] = {};
    size_t got = 0;
    while (ch.readFd >= 0 && got < kCodeBytes) {
        const ssize_t n = read(ch.readFd, bytes + got, kCodeBytes - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // no code (EOF), or nothing written (EAGAIN: another child holds a copy)
        }
    }
    CloseFd(ch.readFd);
    if (WIFSIGNALED(waitStatus)) return kAbnormalExitCode;
    if (!WIFEXITED(waitStatus)) return kAbnormalExitCode;
    const int status = WEXITSTATUS(waitStatus);
    if (got == kCodeBytes) {
        const int32_t code = static_cast<int32_t>(GetLe32(bytes, 0));
        // A code that does not match the exit status was not the child's last word.
        if ((code & 0xFF) == status) return code;
    }
    return status;
}

void ExitChannelAdopt() {
    const int fd = InheritedExitFd();
    if (fd < 0) return;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    gAdoptedFd = fd;
    unsetenv(kExitFdVariable);  // this program's children get channels of their own
}

void ExitChannelReport(int32_t code) {
    const int fd = InheritedExitFd();
    if (fd < 0) return;
    uint8_t bytes[kCodeBytes];
    PutLe32(bytes, 0, static_cast<uint32_t>(code));
    ssize_t n;
    do {
        n = write(fd, bytes, kCodeBytes);
    } while (n < 0 && errno == EINTR);
}
