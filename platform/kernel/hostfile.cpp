// POSIX backend of the host files: open(2) with an exclusive flock(2) for a
// created file (the sharing the Windows create denies), read(2) and
// write(2) looped over partial transfers and EINTR, poll(2) for a read that
// waits a bounded time, fsync(2), and rename(2)
// followed by an fsync of the folder so that the new name survives a crash.
#include "platform/kernel/hostfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

static_assert(kHostFileNotFound == -ENOENT && kHostFileNotFolder == -ENOTDIR &&
              kHostFileHeld == -EWOULDBLOCK && kHostFileTimeout == -ETIMEDOUT);

namespace {

int32_t Status(int error) {
    return error == 0 ? 0 : -static_cast<int32_t>(error);
}

int Fd(const HostFile* file) {
    return static_cast<int>(file->native);
}

// The folder that holds `path` ("." for a bare name).
std::string FolderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace

namespace {

// Opens `path` with `flags` and takes the exclusive lock without waiting:
// the descriptor (>= 0) or a status; a held lock gives kHostFileHeld.
int OpenExclusive(const char* path, int flags) {
    const int fd = ::open(path, flags | O_CLOEXEC, 0600);
    if (fd < 0) return Status(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? kHostFileHeld : Status(err);
    }
    return fd;
}

// OpenExclusive for writing, created when missing; a held lock is the
// sharing violation (-EACCES) of a Windows create.
int OpenLocked(const char* path, int flags) {
    // Not O_TRUNC: a file is emptied only once the lock is held, so a refused
    // open leaves another holder's file as it was.
    const int fd = OpenExclusive(path, O_WRONLY | O_CREAT | flags);
    return fd == kHostFileHeld ? Status(EACCES) : fd;
}

}  // namespace

int32_t HostFileAppend(const char* path, HostFile* file) {
    if (path == nullptr || file == nullptr) return Status(EINVAL);
    const int fd = OpenLocked(path, O_APPEND);
    if (fd < 0) return fd;
    file->native = fd;
    return 0;
}

int32_t HostFileRewind(HostFile* file) {
    if (file == nullptr || file->native < 0) return Status(EBADF);
    return ::lseek(Fd(file), 0, SEEK_SET) == 0 ? 0 : Status(errno);
}

int32_t HostFileCreate(const char* path, HostFile* file) {
    if (path == nullptr || file == nullptr) return Status(EINVAL);
    const int fd = OpenLocked(path, 0);
    if (fd < 0) return fd;
    if (::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return Status(err);
    }
    file->native = fd;
    return 0;
}

int32_t HostFileOpen(const char* path, HostFile* file) {
    if (path == nullptr || file == nullptr) return Status(EINVAL);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status(errno);
    file->native = fd;
    return 0;
}

int32_t HostFileOpenExclusive(const char* path, HostFile* file) {
    if (path == nullptr || file == nullptr) return Status(EINVAL);
    const int fd = OpenExclusive(path, O_RDWR);
    if (fd < 0) return fd;
    file->native = fd;
    return 0;
}

int32_t HostFileRead(HostFile* file, void* dst, size_t bytes, size_t* got) {
    *got = 0;
    if (file == nullptr || file->native < 0) return Status(EBADF);
    auto* out = static_cast<uint8_t*>(dst);
    while (*got < bytes) {
        const ssize_t n = ::read(Fd(file), out + *got, bytes - *got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status(errno);
        }
        if (n == 0) break;
        *got += static_cast<size_t>(n);
    }
    return 0;
}

int32_t HostFileReadSome(HostFile* file, void* dst, size_t bytes, size_t* got, int32_t waitMs) {
    *got = 0;
    if (file == nullptr || file->native < 0) return Status(EBADF);
    pollfd p{Fd(file), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, waitMs)) < 0 && errno == EINTR) {
    }
    if (ready < 0) return Status(errno);
    if (ready == 0) return kHostFileTimeout;
    ssize_t n;
    while ((n = ::read(Fd(file), dst, bytes)) < 0 && errno == EINTR) {
    }
    if (n < 0) return Status(errno);
    *got = static_cast<size_t>(n);
    return 0;
}

HostFile HostFileStandardInput() {
    HostFile f;
    f.native = STDIN_FILENO;
    return f;
}

int32_t HostFileWrite(HostFile* file, const void* src, size_t bytes) {
    if (file == nullptr || file->native < 0) return Status(EBADF);
    const auto* in = static_cast<const uint8_t*>(src);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(Fd(file), in + done, bytes - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status(errno);
        }
        if (n == 0) return Status(EIO);  // the host took nothing more
        done += static_cast<size_t>(n);
    }
    return 0;
}

int32_t HostFileSync(HostFile* file) {
    if (file == nullptr || file->native < 0) return Status(EBADF);
    return ::fsync(Fd(file)) == 0 ? 0 : Status(errno);
}

int32_t HostFileClose(HostFile* file) {
    if (file == nullptr || file->native < 0) return 0;
    const int rc = ::close(Fd(file));  // also drops the lock
    file->native = -1;
    return rc == 0 || errno == EINTR ? 0 : Status(errno);
}

int32_t HostFileRename(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return Status(EINVAL);
    if (::rename(from, to) != 0) return Status(errno);
    const int dir = ::open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Status(errno);
    const int rc = ::fsync(dir) == 0 ? 0 : errno;
    ::close(dir);
    return Status(rc);
}

int32_t HostFileRemove(const char* path) {
    if (path == nullptr) return Status(EINVAL);
    return ::unlink(path) == 0 ? 0 : Status(errno);
}

std::string HostFileErrorText(int32_t status) {
    if (status == 0) return "no error";
    return std::strerror(static_cast<int>(-status));
}
