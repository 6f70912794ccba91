// Windows: the hidden window through which a program of the node is found and
// receives its messages (the launcher's "ZoWndClass" window), with the message
// loop of the thread that owns it.
//
// POSIX form:
// - "a window of class C exists" is an exclusive lock on the runtime file
//   RuntimeObjectPath("window", C), held by the window from its creation to
//   its destruction (or the program's end): one such window per class and
//   node; another program finds it by trying the lock;
// - the window's messages are a queue that any thread may post to;
// - a registered window message (HostRegisterWindowMessage) comes from other
//   programs as the datagram of windowmsg.h: the window listens for it;
// - terminal lines (terminal.h) that no box takes come to a window that
//   attached the terminal as kWmConsoleLine messages carrying the line.
// A thread that owns a window serves it also while it waits for a box or a
// program (HostModalWait), as a Windows modal loop does. Every call is thread
// safe; the window procedure runs on the window's own thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Window messages (Windows values).
inline constexpr uint32_t kWmNull = 0x0000;
inline constexpr uint32_t kWmCreate = 0x0001;
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmQueryEndSession = 0x0011;
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kWmEndSession = 0x0016;
inline constexpr uint32_t kWmCommand = 0x0111;
inline constexpr uint32_t kWmLButtonDblClk = 0x0203;
inline constexpr uint32_t kWmRButtonUp = 0x0205;
inline constexpr uint32_t kWmUser = 0x0400;
inline constexpr uint32_t kWmApp = 0x8000;
// A line of the terminal (this host's own message; the text is the line).
inline constexpr uint32_t kWmConsoleLine = kWmUser + 0x100;

struct HostMsg {
    uint32_t message = kWmNull;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::string text;  // kWmConsoleLine: the line
};

struct HostWindow;
using HostWndProc = intptr_t (*)(HostWindow* window, const HostMsg& msg);

// FindWindow: true when a window of `className` lives in the node.
bool HostFindWindow(const char* className);

// CreateWindow on the calling thread, which owns the window from now on:
// `proc` gets kWmCreate before the call returns. kKernOk with *out;
// kKernExists when the node has a window of that class; kKernBadArg when the
// runtime folder cannot be used.
int32_t HostCreateWindow(const char* className, HostWndProc proc, void* userData,
                         HostWindow** out);
void* HostWindowUserData(HostWindow* window);

// RegisterWindowMessage: the id (0xC000 and above) of the message `name`,
// the same id for the same name; the window listens for it from now on
// (a listener another program holds is not taken over: the id still comes
// back). 0 for a bad name.
uint32_t HostRegisterWindowMessage(HostWindow* window, const char* name);

// Terminal lines no box takes come to the window as kWmConsoleLine.
void HostWindowAttachTerminal(HostWindow* window);

// GetMessage: waits for the next message; false for kWmQuit.
bool HostGetMessage(HostWindow* window, HostMsg* msg);
// DispatchMessage: runs the window procedure (on the window's thread).
intptr_t HostDispatchMessage(HostWindow* window, const HostMsg& msg);
// PostMessage from any thread: 0, or kKernBadId for a destroyed window.
int32_t HostPostMessage(HostWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void HostPostQuitMessage(HostWindow* window);

// From a thread other than the window's: waits until every registered
// message that reached the window before the call has been dispatched, so
// that a caller who learnt that a sender is done (it ended, say) sees what
// the sender broadcast first. 0; kKernTimeout when the window's thread did
// not come to them within `timeoutMs`; kKernBadId for a destroyed window;
// kKernBadArg on the window's own thread.
int32_t HostWindowFlush(HostWindow* window, int32_t timeoutMs);

// DestroyWindow: kWmDestroy to the procedure (on the owner's thread), the
// registered messages no longer listened for, the presence released. The
// record stays valid (posting to it gives kKernBadId) for the program's life.
void HostDestroyWindow(HostWindow* window);

// Waits until `done` is true. On a thread that owns a window, that window's
// messages are dispatched meanwhile (a modal loop) and `done` is asked again
// after each; elsewhere the thread sleeps until HostModalWake. Whoever makes
// `done` true calls HostModalWake.
void HostModalWait(const std::function<bool()>& done);
void HostModalWake();
