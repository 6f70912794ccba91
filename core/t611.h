// The local log: one text log per program with a time stamp on every entry,
// long texts wrapped at 79 columns, and a roll-over to the old log's name when
// the log grows past its limit. Core's trace goes here (coretrace.h).
//
// Writers of every process are serialised by the log's mutex: a named process
// semaphore of the kernel shared by every program that names it, or a lock
// inside the program. A writer that cannot get it within 2000 ms drops its
// entry. Every call is thread safe.
#pragma once

#include <cstddef>
#include <cstdint>

// Option bits.
inline constexpr uint32_t kT611CopyToStdout = 0x1;  // every write also to standard output
inline constexpr uint32_t kT611StampProcess = 0x2;  // the stamp carries the process field
inline constexpr uint32_t kT611StampDate = 0x4;     // the stamp carries the date

inline constexpr uint32_t kT611DefaultLimit = 65536;
inline constexpr uint32_t kT611ClassAlways = 0x80000000;  // a class with bit 31 always passes
inline constexpr int32_t kT611LockWaitMs = 2000;

// Opens the log `logPath` (null: "KVQLOCAL.LOG") with the old log `oldPath`
// (null: "KVQLOCAL.OLG"): created when missing, appended to while it is below
// `limit` bytes (0: kT611DefaultLimit), rolled over first otherwise. A
// `mutexName` names a mutex shared by the programs that use the same name
// ("\SEM32\KVQ_T611\" + name); null gives a lock of this program. The class
// mask gets bit 31 added. 0; 1 when the mutex cannot be had; else the host's
// error number of the file.
int32_t T611Init(const char* logPath, const char* oldPath, const char* mutexName, uint32_t limit,
                 uint32_t options, uint32_t levelMask, uint32_t classMask, uint32_t alwaysMask);

// True between a successful T611Init and T611Term.
bool T611IsOpen();

// Writes one entry when it passes the filter: its class has bit 31, or it
// shares a bit with the class mask and `levelBits` share one with the level
// mask; an entry with a nonzero `code` also when its class shares a bit with
// the always mask. The entry is the stamp (marker 1 '$', 2 '%', else '|'),
// "(<code>) " for a nonzero code, and the formatted text wrapped: the first
// line up to column 79, every further line 20 blanks and 59 characters. 0
// (also for a filtered entry); the mutex wait's result when the entry was
// dropped; the roll-over's result when this entry pushed the log past its
// limit.
int32_t T611Log(uint32_t cls, uint32_t levelBits, int32_t code, int32_t marker, const char* fmt,
                ...) __attribute__((format(printf, 5, 6)));

// An entry with `text` followed by a hexadecimal dump of `length` bytes of
// `data`. Written when `code` is nonzero and the class meets the always mask,
// when class and level bits both have bit 31, or when both meet their masks.
int32_t T611LogDump(uint32_t cls, uint32_t levelBits, int32_t code, int32_t marker,
                    const char* text, const void* data, size_t length);

// Rolls the log over: an entry "T611Term: LogBackup -- Entries=<n>", then the
// old log is replaced by the log and a new, empty log is started. 0 (also
// when the mutex wait timed out: no roll-over); 1 when the wait failed; else
// the host's error number of the new log.
int32_t T611LogBackup();

// Writes "T611Term: Entries=<n>" and closes the log and its mutex. 0.
int32_t T611Term();
