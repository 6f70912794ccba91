// CPU time of another program of the benchmark (a node it started), for
// figures that wall time on a loaded machine would blur.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// Nanoseconds of CPU the threads of `pid` that still run have used so far
// (the kernel's schedstat of each); 0 when the program is gone.
inline uint64_t ProcessCpuNs(pid_t pid) {
    uint64_t total = 0;
    std::error_code ec;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(task.path() / "schedstat");
        uint64_t ns = 0;
        if (in >> ns) total += ns;
    }
    return total;
}

// Nanoseconds of CPU this program (every thread, ended ones too) has used.
inline uint64_t OwnCpuNs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ns = [](const timeval& t) {
        return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_usec) * 1000u;
    };
    return ns(u.ru_utime) + ns(u.ru_stime);
}
