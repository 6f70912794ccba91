// Test support: a fresh folder under /tmp for the life of the record, and
// file times set into the past.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>

class TestTempDir {
  public:
    TestTempDir() {
        char pattern[] = "/tmp/zorlo-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TestTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TestTempDir(const TestTempDir&) = delete;
    TestTempDir& operator=(const TestTempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Sets the access and modification times of `path` `days` days back; a
// symbolic link gets its own times, its target is left alone. True when set.
inline bool TestAgePath(const std::string& path, int days) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= static_cast<time_t>(days) * 86400;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}
