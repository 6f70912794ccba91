// Test support: a private runtime folder for one test, and child programs that
// report through their standard output. Every wait is bounded; a child still
// running when its record goes is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/test_files.h"

extern char** environ;

// Writes `text` whole to `fd` (nothing when it is -1, the rest dropped on an
// error: the reader has gone).
inline void TestWriteAll(int fd, const std::string& text) {
    for (size_t done = 0; fd >= 0 && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

inline void TestCloseFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Points ZORLO_RUNTIME_DIR at a fresh folder for the life of the record.
class TempRuntimeDir {
  public:
    TempRuntimeDir() { setenv("ZORLO_RUNTIME_DIR", dir_.path().c_str(), 1); }
    ~TempRuntimeDir() { unsetenv("ZORLO_RUNTIME_DIR"); }
    TempRuntimeDir(const TempRuntimeDir&) = delete;
    TempRuntimeDir& operator=(const TempRuntimeDir&) = delete;
    const std::string& path() const { return dir_.path(); }

  private:
    TestTempDir dir_;
};

class TestChild {
  public:
    // Starts `args[0]` with `args`, in this program's environment, its standard
    // output on a pipe this record reads and, with `withInput`, its standard
    // input on a pipe this record writes (Write, CloseInput).
    explicit TestChild(const std::vector<std::string>& args, bool withInput = false) {
        int out[2];
        int in[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (withInput && pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (withInput) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
        if (withInput) {
            close(in[0]);
            in_ = in[1];
        }
    }
    ~TestChild() {
        CloseInput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    pid_t pid() const { return pid_; }

    // Writes `text` whole to the child's standard input.
    void Write(const std::string& text) { TestWriteAll(in_, text); }
    void CloseInput() { TestCloseFd(&in_); }

    // The next line of output without its newline; "" after `timeoutMs` or at
    // the end of output.
    std::string ReadLine(int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // The raw wait status once the child ended, or -1 after `timeoutMs`.
    int Wait(int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void Kill(int sig = SIGKILL) {
        if (pid_ > 0) kill(pid_, sig);
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// True when process `pid` (not a child of the caller) has ended, within `timeoutMs`.
inline bool ProcessEnds(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (kill(pid, 0) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// True when thread `tid` of this program is asleep in the kernel (state 'S',
// for example blocked in a wait) within `timeoutMs`. Lets a test act only once
// a waiter really waits, instead of guessing with a fixed sleep.
inline bool ThreadBlocks(pid_t tid, int timeoutMs) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char stat[512];
        const ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0) return false;
        stat[n] = '\0';
        // "tid (name) S ...": the state follows the last ')'.
        const char* name = std::strrchr(stat, ')');
        if (name != nullptr && name[1] == ' ' && name[2] == 'S') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
