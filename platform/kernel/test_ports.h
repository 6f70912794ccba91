// Test support: a port base of this test process's own. ctest runs every test
// case as a process of its own and many at once, so fixed bases collide. A
// base is one of 20000, 20100, ... 32600 (below the host's ephemeral ports),
// held by an exclusive lock on a file under /tmp for the life of the process
// and of every program it starts: the locked descriptor is inherited, so a
// node still stopping after its test ended keeps its ports from the next test
// that would take the base (which may check that its ports are free).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

// Returns a free base (each base spans 100 ports) and sets ZORLO_PORT_BASE to
// it; aborts the test program when every base is taken.
inline uint16_t TestReservePortBase() {
    const std::string dir = "/tmp/zorlo-test-ports";
    ::mkdir(dir.c_str(), 0777);
    for (int base = 20000; base <= 32600; base += 100) {
        const std::string path = dir + "/" + std::to_string(base);
        const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0666);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The descriptor stays open (and is inherited): the lock lasts
            // until this process and the programs it started have ended.
            ::setenv("ZORLO_PORT_BASE", std::to_string(base).c_str(), 1);
            return static_cast<uint16_t>(base);
        }
        ::close(fd);
    }
    std::abort();
}
