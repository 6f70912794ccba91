// The job object of a node (the stand-in for the Windows job object "Local\Zorlo
// Job Object", kill on job close): a FIFO under the runtime folder. Its creator
// holds the FIFO's write end for its whole life; every member holds a read end,
// named in its environment by ZORLO_JOB_FD, and the kernel of each member ends
// the program when that end reports EOF, i.e. when the creator ended, whichever
// of its threads made the job. A program holds at most one job.
//
// Children join by inheriting a read end (CoreSpawnProc adds JobChildEnvEntry()
// to their environment); a program that was started outside the job joins by
// opening it by name and assigning itself. A child started to break away
// (or after kill-on-close was cleared) gets no read end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kZorloJobName[] = "Local\\Zorlo Job Object";
inline constexpr char kJobFdVariable[] = "ZORLO_JOB_FD";

// Limit flags (Windows values).
inline constexpr uint32_t kJobLimitBreakawayOk = 0x0800;
inline constexpr uint32_t kJobLimitKillOnClose = 0x2000;

// Creates the job `name`, or opens it when a live program created it; this
// program then holds it until JobClose or its end. *created (may be null) tells
// which. 0; kKernBadArg when the runtime folder or the FIFO cannot be made.
int32_t JobCreateOrOpen(const char* name, bool* created);
// Opens the job only when a live program created it: 0, or kKernNotFound.
int32_t JobOpen(const char* name);
// Makes the calling program a member: it ends when the job's creator ends.
// Nothing to do for the creator itself. 0, or kKernBadId when no job is held.
int32_t JobAssignSelf();
// The limit flags of the job as this program sees them (kill on close set by
// default), and their change. Clearing kKernLimitKillOnClose stops later
// children from joining; members already in the job stay members.
uint32_t JobGetLimits();
int32_t JobSetLimits(uint32_t flags);  // 0, or kKernBadId when no job is held
// "ZORLO_JOB_FD=<n>" for a child that joins the job, or "" when it cannot
// (no job, or kill on close cleared).
std::string JobChildEnvEntry();
// Closes this program's hold on the job (a creator ends the job: every member
// ends). Safe to call with no job.
void JobClose();

// The job's process list. Every member is listed for as long as it lives: a
// member holds a locked member file (named by its pid, in a folder beside
// the job's FIFO) for its life, made when it joins (KernelWatchJob, and
// JobAssignSelf for the creator and for a program that joined by name); a
// file whose lock is free belongs to a member that ended and is dropped.

// Records the calling program as a member of the job whose read end is
// `readFd` (kernel calls only; once per program). Harmless when it cannot.
void JobRegisterMember(int readFd);
// The pids of the job's live members, the caller included when it is one:
// 0; kKernBadId when this program holds no job; kKernNotFound when the list
// cannot be read.
int32_t JobListMembers(std::vector<uint32_t>* pids);
// Ends every live member but `exceptPid` at once (without its exit
// procedures, as Windows' TerminateProcess): the number of members listed
// (0: none), or kKernBadId / kKernNotFound as JobListMembers. A listed pid
// is only ever signalled while it names that member, never a pid the host
// gave to another program since.
int32_t JobTerminateMembers(uint32_t exceptPid);
// Terminates the whole job: every other member, then the caller itself
// (exit code `exitCode` through the exit channel, no exit procedures).
[[noreturn]] void JobTerminate(int32_t exitCode);
