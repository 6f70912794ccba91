/*
 * Turns POSIX file-system calls into Windows-like results: attribute bits, 100-nanosecond file
 * times, and errors handed back as return values instead of being left in errno. One conversion
 * produces file times for both the current clock and the directory listing, so the two can be
 * compared directly. The directory calls test their arguments for null before they reach the host.
 */
#include "platform/kernel/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochInFileTime = 11644473600LL * 10000000;

// One and a half seconds after the 1970 epoch (tv_sec 1, tv_nsec 500000000) gives
// 116444736000000000 + 10000000 + 5000000 = 116444736015000000.
int64_t FileTimeOf(const timespec& ts) {
    return kUnixEpochInFileTime + static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

}  // namespace

uint32_t TvGetFileAttributes(const char* path) {
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0) return kTvFileAttrInvalid;
    uint32_t attrs = 0;
    if (S_ISDIR(st.st_mode)) attrs |= kTvFileAttrDirectory;
    if ((st.st_mode & S_IWUSR) == 0) attrs |= kTvFileAttrReadOnly;
    return attrs != 0 ? attrs : kTvFileAttrNormal;
}

int32_t TvCreateDir(const char* path) {
    if (path == nullptr || path[0] == '\0') return ENOENT;
    if (mkdir(path, 0700) == 0) return 0;
    return errno == EEXIST ? kTvErrAlreadyExists : errno;
}

int32_t TvCreatePrivateDir(const char* path) {
    if (path == nullptr || path[0] == '\0') return ENOENT;
    if (mkdir(path, 0700) == 0) return 0;
    if (errno != EEXIST) return errno;
    struct stat st {};
    // lstat examines the name itself; stat would follow a symbolic link and judge its target
    // instead.
    if (lstat(path, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return EACCES;
    return 0;
}

std::string TvUserTempPath(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir + "/" + (prefix != nullptr ? prefix : "") + "-" + std::to_string(geteuid());
}

int64_t TvFileTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTimeOf(ts);
}

int32_t TvListDir(const char* path, std::vector<TvDirEntry>* entries) {
    if (path == nullptr || entries == nullptr) return EINVAL;
    entries->clear();
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        close(fd);
        return err;
    }
    int err = 0;
    for (;;) {
        // readdir returns null both at the end and on failure; only a cleared errno tells them
        // apart.
        errno = 0;
        const dirent* d = readdir(dir);
        if (d == nullptr) {
            err = errno;
            break;
        }
        TvDirEntry e;
        e.name = d->d_name;
        struct stat st {};
        // When this fails, for example because the entry was just removed, the name is still
        // listed with the default flags and time 0.
        if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            e.isLink = S_ISLNK(st.st_mode);
            e.isDir = S_ISDIR(st.st_mode);
            e.lastWrite = FileTimeOf(st.st_mtim);
        }
        entries->push_back(std::move(e));
    }
    closedir(dir);  // closes fd as well
    return err;
}
