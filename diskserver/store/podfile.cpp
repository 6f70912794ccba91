// POSIX backend of the pod-file seam: the host files' exclusive open (an
// flock(2) taken without waiting; the lock belongs to the open file
// description, so a second open inside this program is refused as well as
// one from another program), pread(2)/pwrite(2) and preadv(2)/pwritev(2) at explicit offsets,
// and posix_fallocate(3) to reserve a new file's space.
#include "diskserver/store/podfile.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/kernel/hostfile.h"

namespace {

int HostOpen(const char* path, PodFile* file) {
    HostFile f;
    if (const int32_t rc = HostFileOpenExclusive(path, &f); rc != 0) {
        // Another holder has the file: the same answer as a sharing violation.
        return rc == kHostFileHeld ? kPodFileAccessDenied : -rc;
    }
    file->native = f.native;
    return 0;
}

void HostClose(PodFile* file) {
    if (file->native < 0) return;
    ::close(static_cast<int>(file->native));  // also drops the lock
    file->native = -1;
}

// Loops over partial transfers and EINTR; stops at end of file or an error.
template <typename Step>
size_t Transfer(size_t bytes, int* error, Step step) {
    size_t done = 0;
    *error = 0;
    while (done < bytes) {
        const ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            break;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t HostReadAt(PodFile* file, uint64_t offset, void* dst, size_t bytes, int* error) {
    auto* out = static_cast<uint8_t*>(dst);
    const int fd = static_cast<int>(file->native);
    return Transfer(bytes, error, [&](size_t done) {
        return ::pread(fd, out + done, bytes - done, static_cast<off_t>(offset + done));
    });
}

size_t HostWriteAt(PodFile* file, uint64_t offset, const void* src, size_t bytes, int* error) {
    const auto* in = static_cast<const uint8_t*>(src);
    const int fd = static_cast<int>(file->native);
    const size_t done = Transfer(bytes, error, [&](size_t d) {
        return ::pwrite(fd, in + d, bytes - d, static_cast<off_t>(offset + d));
    });
    if (done < bytes && *error == 0) *error = EIO;  // the host took nothing more
    return done;
}

// Loops over partial gather transfers and EINTR: after a partial one the
// segment list is advanced past the bytes moved.
template <typename Step>
size_t TransferSegments(const PodFileSegment* segments, int count, int* error, Step step) {
    *error = 0;
    if (count < 1 || count > kPodFileMaxSegments) {
        *error = EINVAL;
        return 0;
    }
    iovec iov[kPodFileMaxSegments];
    size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        iov[i].iov_base = segments[i].data;
        iov[i].iov_len = segments[i].bytes;
        bytes += segments[i].bytes;
    }
    size_t done = 0;
    int first = 0;
    while (done < bytes) {
        const ssize_t n = step(iov + first, count - first, done);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            break;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
        size_t left = static_cast<size_t>(n);
        while (first < count && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (first < count) {
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return done;
}

size_t HostReadSegmentsAt(PodFile* file, uint64_t offset, const PodFileSegment* segments, int count,
                          int* error) {
    const int fd = static_cast<int>(file->native);
    return TransferSegments(segments, count, error, [&](const iovec* iov, int n, size_t done) {
        return ::preadv(fd, iov, n, static_cast<off_t>(offset + done));
    });
}

size_t HostWriteSegmentsAt(PodFile* file, uint64_t offset, const PodFileSegment* segments,
                           int count, int* error) {
    const int fd = static_cast<int>(file->native);
    size_t bytes = 0;
    for (int i = 0; i < count && i < kPodFileMaxSegments; ++i)
        bytes += segments[i].bytes;
    const size_t done =
        TransferSegments(segments, count, error, [&](const iovec* iov, int n, size_t d) {
            return ::pwritev(fd, iov, n, static_cast<off_t>(offset + d));
        });
    if (done < bytes && *error == 0) *error = EIO;  // the host took nothing more
    return done;
}

constexpr PodFileOps kHostOps = {HostOpen,    HostClose,          HostReadAt,
                                 HostWriteAt, HostReadSegmentsAt, HostWriteSegmentsAt};
std::atomic<const PodFileOps*> currentOps{&kHostOps};

}  // namespace

const PodFileOps& PodFileDefaultOps() {
    return kHostOps;
}
const PodFileOps& PodFileCurrentOps() {
    return *currentOps.load(std::memory_order_acquire);
}
void PodFileSetOps(const PodFileOps* ops) {
    currentOps.store(ops != nullptr ? ops : &kHostOps, std::memory_order_release);
}

int PodFileMake(const char* path, uint64_t bytes, bool* reserved) {
    *reserved = false;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    if (err == 0) {
        *reserved = true;
    } else if (err == EOPNOTSUPP || err == EINVAL || err == ENOSYS) {
        err = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0 ? 0 : errno;
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) ::unlink(path);
    return err;
}

const char* PodFileErrorText(int error) {
    return std::strerror(error);
}
