// The kernel library's hold: the POSIX form of "the kernel library file is in
// use". Every program that runs KernelMain holds a shared lock on one file of
// the node's runtime folder for its whole life (the descriptor is
// close-on-exec, so a program it starts does not hold it for it); a program
// that wants to replace the node's software asks for the exclusive lock,
// which it gets only once no such program runs.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/kernel/kernel.h"
#include "platform/kernel/process.h"
#include "platform/kernel/runtimedir.h"

namespace {

int OpenLibraryFile() {
    if (EnsureRuntimeDir() != 0) return -1;
    const std::string path = RuntimeObjectPath("kernel", "library");
    return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

void KernelHoldLibrary() {
    const int fd = OpenLibraryFile();
    int rc = fd < 0 ? -1 : 0;
    if (rc == 0) {
        while ((rc = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
        }
    }
    if (rc != 0) {
        std::fprintf(stderr, "KernelMain: the kernel library file cannot be held (%d)\n", errno);
        if (fd >= 0) close(fd);
    }
    // On success the descriptor stays open: the hold lasts until the program ends.
}

bool KernelLibraryReleased() {
    const int fd = OpenLibraryFile();
    if (fd < 0) return false;
    const bool released = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);  // releases the lock when it was taken
    return released;
}
