// The kernel library: light-weight processes, memory, mailboxes, semaphores,
// events, exit handling, 911 reports and console output for the services.
//
// A light-weight process is a named std::thread; scheduling is preemptive, so
// every table shared between processes needs its own lock. Priorities and
// stack sizes are accepted and ignored. Every call is thread safe unless its
// comment says otherwise.
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/host/dialog.h"  // the box flags and answers (kMbOk, kIdOk, ...)

// ---------------------------------------------------------------------------
// Status codes of the kernel calls.
inline constexpr int32_t kKernOk = 0;
inline constexpr int32_t kKernEmpty = 1;      // GetMsgMaybe: no message waiting
inline constexpr int32_t kKernTimeout = 2;    // GetMsgTimer, PSemTimer, PSemEventProcTimer
inline constexpr int32_t kKernBadId = -2;     // mailbox, semaphore or event id is not valid
inline constexpr int32_t kKernNoMemory = -3;  // Alloc: memory exhausted
inline constexpr int32_t kKernRefused = -4;   // PutMsg: a limited mailbox is full
inline constexpr int32_t kKernNotFound = -5;  // Locate*: no object of that name
inline constexpr int32_t kKernBadArg = -6;    // null or out-of-range argument
inline constexpr int32_t kKernExists = -14;   // Create*: the name is taken

// ---------------------------------------------------------------------------
// Frame.

using KFirstProc = void (*)(int argc, char** argv);

// Runs `first` as the program's first light-weight process ("FirstProcess")
// and never returns: the program ends through ReturnWithCode or AbnormalExit,
// when the job it belongs to is closed (the kernel watches the job's pipe), or
// with code 0 once every light-weight process has ended. SIGPIPE is ignored:
// a write to a closed pipe or socket fails with EPIPE instead.
[[noreturn]] void KernelMain(int argc, char** argv, KFirstProc first);

// Makes a write to a closed pipe or socket fail with EPIPE instead of ending
// the program (KernelMain does it; a program without KernelMain may).
void KernelIgnoreBrokenPipes();

// Starts the job watch when ZORLO_JOB_FD names an inherited descriptor (the
// read end of the job's pipe, platform/host/job.h): the program ends at once
// (_exit with kAbnormalExitCode) when that end reports that the job's creator
// ended. KernelMain calls it; programs without KernelMain may. Calling it
// again for a descriptor already watched does nothing; a watched descriptor
// that the program closes (breaking away) ends the watch, not the program.
void KernelWatchJob();

// True when no program of the node (the runtime folder) runs on KernelMain:
// each such program holds the node's kernel library file (a shared lock on
// RuntimeObjectPath("kernel", "library")) for its whole life, and this call
// takes the file's exclusive lock for a moment. The file (and the runtime
// folder) are made when missing, so the answer is never "no library". A
// program that does not run KernelMain holds nothing.
bool KernelLibraryReleased();

using KExitProc = void (*)();

// Registers an exit procedure; ReturnWithCode and AbnormalExit run them in
// ascending order (equal orders in registration order), once. 0, or
// kKernBadArg for a null procedure.
int32_t TvSetExitProc(KExitProc proc, int32_t order);

// Ends the program with a full 32-bit exit code: runs the exit procedures,
// writes the code to the parent's exit channel (see exitcode.h) and exits.
// Safe from any light-weight process; a second caller waits for the first.
[[noreturn]] void ReturnWithCode(int32_t code);

// Ends the program after a fatal error with kAbnormalExitCode.
[[noreturn]] void AbnormalExit();
inline constexpr int32_t kAbnormalExitCode = static_cast<int32_t>(0xC0000409);

// ---------------------------------------------------------------------------
// Light-weight processes.

using KPid = int32_t;
using KProcEntry = void (*)(intptr_t arg);

// Starts `entry(arg)` as a named process (the name is cut to 15 bytes for the
// host). Returns its id (> 0), or 0 when it cannot be started.
KPid Spawn(KProcEntry entry, intptr_t arg, const char* name, int32_t priority, uint32_t stackBytes);

// Kill(0) ends the calling process (it does not return); other ids are
// refused with kKernBadArg: processes end themselves. The thread unwinds, so
// destructors of the process's locals run; do not call it inside a noexcept
// function.
int32_t Kill(KPid pid);

// The caller's process id (> 0); threads not started by Spawn get one too.
KPid GetPid();
// The host's id of the whole program (what its parent and the service table
// know it by).
uint32_t GetProcPid();

// Sleeps for `ms` milliseconds.
void Dawdle(uint32_t ms);

// A wait cell: TvSleep waits until WakeUp wakes every sleeper of the cell. A
// WakeUp with no sleeper leaves the cell signalled and the next TvSleep
// returns at once, so a wake-up sent between a caller's release of its own
// lock and its TvSleep is not lost. Sleepers re-check their condition.
struct WaitCell {
    std::mutex m;
    std::condition_variable cv;
    uint64_t generation = 0;
    bool pending = false;
};
void TvSleep(WaitCell& cell);
void WakeUp(WaitCell& cell);

// A periodic alarm: `proc(arg)` runs every `periodMs` milliseconds on a
// process of its own until CancelAlarm. The record must outlive the alarm.
struct AlarmRecord {
    uint32_t periodMs = 0;
    void (*proc)(intptr_t) = nullptr;
    intptr_t arg = 0;
    int32_t id = 0;  // set by SetAlarm
};
int32_t SetAlarm(AlarmRecord& alarm);  // 0, or kKernBadArg (period 0, no procedure)
// After CancelAlarm the procedure is not running and does not run again (a
// call from the procedure itself lets that call finish). Cancelling twice is
// harmless.
void CancelAlarm(AlarmRecord& alarm);

// ---------------------------------------------------------------------------
// Memory.

// A block of `bytes` bytes, zero-filled, or nullptr when memory is exhausted
// (callers report kKernNoMemory). TvFree(nullptr) is ignored.
void* Alloc(size_t bytes);
void TvFree(void* block);
// The bytes of the program's heap that are allocated and not yet freed, as
// the allocator counts them (the sanitizer's, in a sanitizer build): for the
// figures a program logs about itself.
size_t HeapInUseBytes();

// Source first, as the callers write it; overlapping ranges are allowed.
void BlockMove(const void* src, void* dst, size_t bytes);
void BlockClear(void* dst, size_t bytes);

// Reverse the bytes of every whole 16-bit (32-bit) word of the run in place;
// trailing bytes that make no whole word are left as they are.
void Swap2(void* p, size_t bytes);
void Swap4(void* p, size_t bytes);

// ---------------------------------------------------------------------------
// Mailboxes inside a program.
//
// A message is an Alloc block of at least kMsgHeaderBytes; its first
// kMsgHeaderBytes bytes belong to the kernel while the message is queued (the
// queue's link), the rest is the sender's. The receiver frees it (TvFree).

inline constexpr size_t kMsgHeaderBytes = 8;
using MboxId = int32_t;

MboxId CreateMbox(const char* name);                        // > 0, or a negative status
MboxId CreateLimitedMbox(const char* name, int32_t limit);  // at most `limit` queued
MboxId LocateMbox(const char* name);                        // > 0, or kKernNotFound
int32_t DeleteMbox(MboxId box);  // frees queued messages; waiting receivers get kKernBadId

int32_t PutMsg(MboxId box, void* msg);                     // 0; kKernBadId; kKernRefused when full
int32_t GetMsg(MboxId box, void** msg);                    // blocks; 0 or kKernBadId
int32_t GetMsgMaybe(MboxId box, void** msg);               // 0, or kKernEmpty
int32_t GetMsgTimer(MboxId box, uint32_t ms, void** msg);  // 0, or kKernTimeout
// As GetMsg, but an empty box is first watched for up to `spinUs`
// microseconds without sleeping: a receiver that expects the next message
// soon saves the wake-up.
int32_t GetMsgSpin(MboxId box, uint32_t spinUs, void** msg);

// ---------------------------------------------------------------------------
// Counting semaphores (by id; a name may be null and is found by LocateSem).

using SemId = int32_t;
SemId CreateSem(const char* name, int32_t initial);  // > 0, or a negative status
SemId LocateSem(const char* name);                   // > 0, or kKernNotFound
int32_t PSem(SemId sem);
int32_t VSem(SemId sem);
int32_t PSemTimer(SemId sem, uint32_t ms);  // 0 when taken, kKernTimeout
// Deletes a semaphore: its name becomes free and its id is refused from then
// on (ids are never reused, so a stale id never reaches a newer semaphore);
// processes waiting on it wake with kKernBadId. 0 or kKernBadId.
int32_t DeleteSem(SemId sem);

// ---------------------------------------------------------------------------
// Fast semaphores: a lock kept inside the caller's record, re-entrant for the
// holder, who releases as often as it requested. lock()/unlock() make it
// usable with std::lock_guard.
struct FastSem {
    std::recursive_mutex m;
    void lock() { m.lock(); }
    void unlock() { m.unlock(); }
};
int32_t CreateFastSem(FastSem& sem, const char* name);  // 0, or negative on failure
void RequestFastSem(FastSem& sem);
void ReleaseFastSem(FastSem& sem);

// ---------------------------------------------------------------------------
// Event semaphores inside a program: manual reset; setting wakes every waiter
// and the event stays set until TvResetEvent.

using EventId = int32_t;
EventId CreateEventProcSem(bool initiallySet);       // > 0, or a negative status
int32_t PSemEventProcTimer(EventId ev, int32_t ms);  // -1: for ever; 0 when set, kKernTimeout
int32_t VSemEventProc(EventId ev);                   // sets the event
int32_t TvResetEvent(EventId ev);
int32_t DeleteEventProcSem(EventId ev);

// ---------------------------------------------------------------------------
// 911 reports and console output.

// Appends one 2048-byte report record to "911.rpt" in Get911Path() (layout in
// report911.h). Never fails the caller: a report that cannot be stored is
// written to standard error.
void NineOneOneFunc(int32_t severity, const char* text, int32_t status, const char* module,
                    int32_t line, const char* buildDate);

// Console output of the program (standard output).
void zoprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// True when the program's standard error is a terminal (where a tool may draw
// a progress line that it rewrites in place).
bool ZoErrorIsTerminal();

// Reads one line of standard input (without its newline, at most maxBytes
// bytes kept) for a secret such as a password: when standard input is a
// terminal its echo is off while the line is typed. False at the end of the
// input or when the line is longer than maxBytes.
bool ZoReadSecretLine(char* out, size_t maxBytes, size_t* length);

// Console input of an interactive program.
// True when standard input and standard output are both terminals: a person
// at a keyboard, not a script through a pipe.
bool ZoConsoleInteractive();
// Discards what was typed ahead on the terminal of standard input; nothing
// when standard input is no terminal.
void ZoDiscardTypedAhead();
// Reads one line of standard input byte by byte (nothing after the line is
// taken from the input) into *line, without its line end ('\n', and a '\r'
// before it): at most maxBytes bytes are kept, the rest of a longer line is
// read and dropped. False at the end of the input when nothing was read.
bool ZoReadLine(std::string* line, size_t maxBytes);
// One key of the terminal of standard input, read raw and without echo;
// the terminal's modes are restored before the call returns, also when the
// key is Ctrl-C, which then interrupts the program as it would have. The
// key's byte ('\r' and '\n' for Enter, ' ', 0x1B for a lone Esc);
// kZoKeySequence for an escape sequence (such as an arrow key's); kZoKeyEnd
// at the end of the input. Without a terminal it reads one byte.
inline constexpr int32_t kZoKeySequence = 256;
inline constexpr int32_t kZoKeyEnd = -1;
int32_t ZoReadKey();

// Trace output at `level` (standard output): written when level <= the trace
// level, which is ZORLO_TRACE_LEVEL (read once) or ZoSetTraceLevel; a trace
// level of 0 or below (the default) turns every trace off.
void zotrace(int32_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void ZoSetTraceLevel(int32_t level);
bool ZoTraceOn(int32_t level);

// Box flags of ZoNotifyAllSessions: kMbOk and the others of platform/host/dialog.h.

// Shows a box in every user session through the dialog seam; returns the
// answer (kIdOk, kIdRetry, kIdCancel). The retry/cancel box answers Retry
// when no answer is scripted (a wait it asks about goes on).
int32_t ZoNotifyAllSessions(const char* title, const char* text, uint32_t flags, int32_t, int32_t);
int32_t ZoMessageBoxRetryCancel(const char* title, const char* text);
