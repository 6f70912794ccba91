// Kernel calls between the programs of one node: process mailboxes, process
// semaphores and named event semaphores. Every object is a file under the
// runtime folder (runtimedir.h):
// - a process mailbox is a Unix datagram socket "mbox.<name>" bound by the
//   program that created it; other programs locate it and send datagrams;
// - a process semaphore ("psem.<name>") and a named event ("event.<name>")
//   are small files mapped by every program that holds them, with a counter or
//   a set flag that waiters sleep on (Linux futex on the shared word);
// - a program that holds a semaphore or an event keeps a shared lock on its
//   file, so a name whose last holder ended is known to be stale: it is made
//   anew, reset, by the next program that creates it.
// - named shared memory ("shmem.<name>") is such a file too, of the length its
//   creator gave;
// Ids are this program's own handles (> 0); they are not valid in another
// program. Results are the kernel's status codes (kernel.h). Thread safe.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/kernel/kernel.h"

// ---------------------------------------------------------------------------
// Process mailboxes. A message is a run of bytes copied from the sender to the
// receiver, at most kProcMsgMaxBytes long; messages arrive in the order sent.

inline constexpr uint32_t kProcMsgMaxBytes = 64 * 1024;
using ProcMboxId = int32_t;

// Creates the mailbox `name` that this program receives on. 0 with *box;
// kKernExists when a live program owns the name; kKernBadArg.
int32_t CreateProcMbox(const char* name, ProcMboxId* box);
// Finds the mailbox `name` of another (or this) program to put messages into.
// 0 with *box; kKernNotFound when no live program owns it.
int32_t LocateProcMbox(const char* name, ProcMboxId* box);
// True while a live program owns the mailbox `name` (no handle is made).
bool ProcMboxHasOwner(const char* name);
// Copies `bytes` bytes of `data` into the mailbox. `priority` is accepted and
// not used. 0; kKernBadId; kKernBadArg (too long); kKernNotFound when the
// receiver is gone; kKernRefused when the receiver's queue stays full (10 s).
int32_t PutProcMsg(ProcMboxId box, const void* data, uint32_t bytes, int32_t priority);
// The same, waiting at most `waitMs` (0: not at all) while the receiver's
// queue is full.
int32_t PutProcMsgTimed(ProcMboxId box, const void* data, uint32_t bytes, int32_t priority,
                        int32_t waitMs);
// Takes the next message of a mailbox this program created: blocks up to
// `timeoutMs` (-1 for ever). 0 with *msg (release it with ReleaseMsgProcBuffer)
// and *bytes; kKernTimeout; kKernBadId (not this program's mailbox, or it was
// cancelled or deleted while waiting).
int32_t GetProcMsg(ProcMboxId box, int32_t timeoutMs, void** msg, uint32_t* bytes);
// Frees a message that GetProcMsg gave. Null is ignored. Always 0.
int32_t ReleaseMsgProcBuffer(ProcMboxId box, void* msg);
// Wakes every GetProcMsg waiting on the box (they answer kKernBadId) and, for
// a located box, drops this program's handle. 0 or kKernBadId.
int32_t CancelGetProcMsg(ProcMboxId box);
// Deletes a created mailbox (its name becomes free) or drops a located one.
// Messages still queued are lost. 0 or kKernBadId.
int32_t DeleteProcMbox(ProcMboxId box);

// Removes the files of every mailbox this program created and still holds.
// The program's end calls it (ReturnWithCode, and the end of main for a
// program without KernelMain), so that a client's mailboxes do not outlive
// it in the runtime folder.
void RemoveOwnedProcMboxFiles();
// Removes the files of the mailboxes whose names begin with one of
// `prefixes` and that no live program owns (left by a program that was
// killed or crashed), in one look through the runtime folder: the number
// removed. Changes nothing of a live program's.
int32_t SweepStaleProcMboxes(std::initializer_list<const char*> prefixes);

// ---------------------------------------------------------------------------
// Process semaphores: counting, named, shared by the programs that hold them.

using ProcSemId = int32_t;

// 0 with *sem; kKernExists (-14) when a live program holds the name;
// kKernBadArg for a null name or a negative count.
int32_t CreateProcSem(const char* name, int32_t initial, ProcSemId* sem);
// 0 with *sem, or kKernNotFound.
int32_t LocateProcSem(const char* name, ProcSemId* sem);
// Takes one count, waiting up to `timeoutMs` (-1 for ever): 0 when taken,
// kKernTimeout, kKernBadId.
int32_t PProcSemTimer(ProcSemId sem, int32_t timeoutMs);
// Gives one count back and wakes a waiter: 0 or kKernBadId.
int32_t VProcSem(ProcSemId sem);
// Drops this program's handle: 0 or kKernBadId.
int32_t DeleteProcSem(ProcSemId sem);

// ---------------------------------------------------------------------------
// Named event semaphores: manual reset; setting wakes every waiter in every
// program and the event stays set until reset.

using NamedEventId = int32_t;

// Opens the event `name`, or creates it when no live program holds it: a
// created event starts set or reset as `initiallySet` says, whatever a crashed
// holder left. *created tells which (may be null). 0 with *ev, or kKernBadArg.
int32_t CreateNamedEventSem(const char* name, bool initiallySet, NamedEventId* ev, bool* created);
// Opens an event a live program holds: 0 with *ev, or kKernNotFound.
int32_t OpenNamedEventSem(const char* name, NamedEventId* ev);
int32_t SetNamedEventSem(NamedEventId ev);    // 0 or kKernBadId
int32_t ResetNamedEventSem(NamedEventId ev);  // 0 or kKernBadId
// Waits until the event is set, at most `timeoutMs` (-1 for ever): 0 when set,
// kKernTimeout, kKernBadId.
int32_t WaitNamedEventSem(NamedEventId ev, int32_t timeoutMs);
// Drops this program's handle: 0 or kKernBadId.
int32_t CloseNamedEventSem(NamedEventId ev);

// ---------------------------------------------------------------------------
// Named shared memory: a block of bytes that every program holding the name
// maps. Its contents are the programs' own (they share them with atomic or
// locked access); the kernel keeps only its length.

inline constexpr uint32_t kShmMaxBytes = 1u << 20;
using ShmId = int32_t;

// Creates the block `name` of `bytes` (1..kShmMaxBytes) zero bytes, or makes
// a stale one (no live holder) anew. 0 with *shm and *base (the block, valid
// until FreeShm); kKernExists when a live program holds the name; kKernBadArg;
// kKernNoMemory.
int32_t CreateShm(const char* name, uint32_t bytes, ShmId* shm, uint8_t** base);
// Maps the block `name` that a live program holds: 0 with *shm, *base and
// *bytes (its length; may be null); kKernNotFound.
int32_t LocateShm(const char* name, ShmId* shm, uint8_t** base, uint32_t* bytes);
// Unmaps the block from this program: 0 or kKernBadId.
int32_t FreeShm(ShmId shm);
