/*
 * Carries a named message with two 32-bit parameters between programs, one datagram each, over a
 * Unix socket whose path is derived from the name. Sender and listener build the path and the
 * bytes through the same helpers, so both ends agree on them. A listener must be open before the
 * message is sent: a broadcast that finds no socket is dropped and still reports success. `fd_`
 * alone tells whether a listener is open.
 */
#include "platform/host/windowmsg.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/runtimedir.h"

namespace {

constexpr char kKind[] = "message";
constexpr size_t kParamBytes = 8;

std::string SocketPath(const char* name) {
    return RuntimeObjectPath(kKind, name, sizeof(sockaddr_un{}.sun_path) - 1);
}

sockaddr_un SocketAddress(const std::string& path) {
    // Zeroed first, so the copied path ends in a zero byte. The length is not checked here: `path`
    // must fit sun_path, the limit SocketPath asks for.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

std::vector<uint8_t> Datagram(const char* name, uint32_t wParam, uint32_t lParam) {
    const size_t n = std::strlen(name);
    // A 20-character name gives 29 bytes: the name at 0, its zero byte at 20, wParam at 21 and
    // lParam at 25.
    std::vector<uint8_t> d(n + 1 + kParamBytes, 0);
    std::memcpy(d.data(), name, n);
    PutLe32(d.data(), n + 1, wParam);
    PutLe32(d.data(), n + 5, lParam);
    return d;
}

// True when a live program listens at `path`.
bool Listening(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_un addr = SocketAddress(path);
    // Connecting a datagram socket sends nothing, so the probe leaves no message in a listener's
    // queue.
    const bool live =
        connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return live;
}

}  // namespace

int32_t HostBroadcastWindowMessage(const char* name, uint32_t wParam, uint32_t lParam) {
    if (name == nullptr || name[0] == '\0') return kKernBadArg;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kKernRefused;
    const sockaddr_un addr = SocketAddress(SocketPath(name));
    const std::vector<uint8_t> d = Datagram(name, wParam, lParam);
    // With MSG_DONTWAIT a full listener queue fails at once, which the caller sees as
    // kKernRefused.
    const ssize_t sent = sendto(fd, d.data(), d.size(), MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Saved before close, which may change errno.
    const int err = errno;
    close(fd);
    if (sent == static_cast<ssize_t>(d.size())) return kKernOk;
    // No socket, or one whose listener has gone: nobody is told, as no window
    // would be.
    return err == ENOENT || err == ECONNREFUSED ? kKernOk : kKernRefused;
}

int32_t WindowMessageListener::Open(const char* name) {
    Close();
    if (name == nullptr || name[0] == '\0' || EnsureRuntimeDir() != 0) return kKernBadArg;
    const std::string path = SocketPath(name);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kKernBadArg;
    const sockaddr_un addr = SocketAddress(path);
    int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EADDRINUSE) {
        if (Listening(path)) {
            close(fd);
            return kKernExists;
        }
        unlink(path.c_str());  // left by a listener that ended
        rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    if (rc != 0) {
        close(fd);
        return kKernBadArg;
    }
    // Set only after a successful bind, so a failed Open leaves the listener closed.
    fd_ = fd;
    name_ = name;
    path_ = path;
    return kKernOk;
}

int32_t WindowMessageListener::Wait(int32_t timeoutMs, uint32_t* wParam, uint32_t* lParam) {
    if (fd_ < 0) return kKernBadId;
    // Fixed once, so interrupted polls and skipped datagrams use up one allowance instead of
    // restarting it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // Supplies the expected length and the name with its zero byte; its zero parameters are not
    // compared.
    const std::vector<uint8_t> want = Datagram(name_.c_str(), 0, 0);
    for (;;) {
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // With no time left poll still runs with 0, so a timeout of 0 can take a message
            // already queued.
            waitMs = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{fd_, POLLIN, 0};
        const int n = poll(&p, 1, waitMs);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return kKernTimeout;
        uint8_t buf[512];
        const ssize_t got = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (got != static_cast<ssize_t>(want.size()) ||
            std::memcmp(buf, want.data(), name_.size() + 1) != 0) {
            continue;
        }
        if (wParam != nullptr) *wParam = GetLe32(buf, name_.size() + 1);
        if (lParam != nullptr) *lParam = GetLe32(buf, name_.size() + 5);
        return kKernOk;
    }
}

bool WindowMessageListener::Readable(int32_t timeoutMs) const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

void WindowMessageListener::Close() {
    // Makes a repeated call do nothing, as when the destructor follows an explicit Close.
    if (fd_ < 0) return;
    close(fd_);
    unlink(path_.c_str());
    fd_ = -1;
}
