// Registered window messages broadcast to every top-level window (the
// stand-in for RegisterWindowMessage and SendNotifyMessage to the broadcast
// handle). Core tells the node's launcher with "ZorloServicesStarted" that
// the node's services have started; the launcher listens for it.
//
// POSIX form: a broadcast is one datagram to the Unix datagram socket at the
// runtime object of kind "message" and the message's name
// (RuntimeObjectPath("message", name), shortened to fit a socket path). The
// datagram holds the message's name, one zero byte, then the two parameters
// as u32 little-endian (wParam, lParam): strlen(name) + 9 bytes. A listener
// binds that socket; the broadcast does not wait and needs no listener.
// Thread safe.
#pragma once

#include <cstdint>
#include <string>

inline constexpr char kServicesStartedMessage[] = "ZorloServicesStarted";

// Sends the message `name` with its parameters: 0 when it was sent or when no
// program listens (no socket, or a stale one); kKernBadArg for a null or
// empty name; kKernRefused when a listener exists but the datagram could not
// be sent.
int32_t HostBroadcastWindowMessage(const char* name, uint32_t wParam, uint32_t lParam);

// The listening end of one message name, closed (and its socket removed) by
// the destructor.
class WindowMessageListener {
  public:
    WindowMessageListener() = default;
    ~WindowMessageListener() { Close(); }
    WindowMessageListener(const WindowMessageListener&) = delete;
    WindowMessageListener& operator=(const WindowMessageListener&) = delete;

    // Binds the socket of `name` (a stale socket of a program that ended is
    // replaced): 0; kKernExists when a live listener holds it; kKernBadArg
    // when the runtime folder or the socket cannot be made.
    int32_t Open(const char* name);
    // Waits up to `timeoutMs` (-1: for ever) for the message: 0 with its
    // parameters (either pointer may be null); kKernTimeout; kKernBadId when
    // not open. Datagrams of another name or form are skipped.
    int32_t Wait(int32_t timeoutMs, uint32_t* wParam, uint32_t* lParam);
    // Waits up to `timeoutMs` for a datagram to arrive, without taking it:
    // true when one waits.
    bool Readable(int32_t timeoutMs) const;
    void Close();
    bool open() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    std::string name_;
    std::string path_;
};
