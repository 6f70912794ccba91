// The exit channel: how a program's full 32-bit exit code reaches its parent,
// since a POSIX exit status keeps only the low 8 bits.
//
// The parent opens a pipe per child and names the write end in the child's
// environment as ZORLO_EXIT_FD=<n>. The child's ReturnWithCode/AbnormalExit
// write the code there (4 bytes, little-endian, in one write) and then exit
// with its low 8 bits. Once the child has ended (waitpid), the parent reads the
// code without blocking; a child that ended without writing one (plain exit,
// a signal) is judged by its POSIX status.
#pragma once

#include <cstdint>
#include <string>

inline constexpr char kExitFdVariable[] = "ZORLO_EXIT_FD";

// ---------------------------------------------------------------------------
// Parent side (CoreWaitProcChild, the launcher). A channel serves one child.

struct ExitChannel {
    int readFd = -1;
    int writeFd = -1;
};

// Opens the pipe: the read end close-on-exec and non-blocking, the write end
// inherited by the next child spawned. 0, or -errno (channel left closed).
int32_t ExitChannelOpen(ExitChannel& ch);

// "ZORLO_EXIT_FD=<n>" for the child's environment.
std::string ExitChannelEnvEntry(const ExitChannel& ch);

// After the spawn (whether it succeeded or not) the parent closes its copy of
// the write end, so that only the child holds it.
void ExitChannelAfterSpawn(ExitChannel& ch);

// The child's exit code, called once the child has ended with the raw
// `waitStatus` of waitpid: the full code the child wrote when it exited with
// that code's low 8 bits; else its exit status; kAbnormalExitCode (kernel.h)
// when a signal ended it. Closes both ends of the channel.
int32_t ExitChannelCode(ExitChannel& ch, int waitStatus);

// ---------------------------------------------------------------------------
// Child side (inside the kernel's ReturnWithCode).

// Takes over the inherited write end: marks it close-on-exec and removes
// ZORLO_EXIT_FD from the environment, so that this program's own children
// neither hold the descriptor nor see its number. Call it before any other
// thread starts (KernelMain does). Harmless without a channel.
void ExitChannelAdopt();

// Writes `code` to the channel named by ZORLO_EXIT_FD, when there is one.
void ExitChannelReport(int32_t code);
