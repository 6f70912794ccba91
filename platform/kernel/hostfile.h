// Host files: the host file functions the kernel library passes through
// (on Windows CreateFile, ReadFile, WriteFile, FlushFileBuffers, MoveFileEx,
// DeleteFile and CloseHandle), for the files a program writes and reads on
// the host besides its pods: backup files and the like.
//
// Every call gives a status: 0, or the host's error number negated (so
// -2 is "no such file"); HostFileErrorText turns it into words. A write
// counts as done only when the host has taken every byte; a read stops
// early only at the end of the file. A HostFile belongs to one process at a
// time; the calls on different files are thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Statuses callers look for (the host's numbers: ENOENT, ENOTDIR, EWOULDBLOCK,
// ETIMEDOUT).
inline constexpr int32_t kHostFileNotFound = -2;
inline constexpr int32_t kHostFileNotFolder = -20;
inline constexpr int32_t kHostFileHeld = -11;
inline constexpr int32_t kHostFileTimeout = -110;  // ETIMEDOUT: HostFileReadSome's wait

struct HostFile {
    intptr_t native = -1;  // the host's handle; -1 when closed
};

// Creates `path` for writing, or empties an existing file; readable and
// writable by its owner only (the file may hold every user's data). Sharing
// is denied while it is open: a second create or open of the same file, by
// this program or another, is refused (-EACCES).
int32_t HostFileCreate(const char* path, HostFile* file);

// Opens `path` for appending, created when missing, with the same sharing as
// HostFileCreate; nothing of an existing file is changed.
int32_t HostFileAppend(const char* path, HostFile* file);

// Puts the file's position back to its start (a file opened for appending
// still writes at its end).
int32_t HostFileRewind(HostFile* file);

// Opens an existing file for reading (shared with other readers).
int32_t HostFileOpen(const char* path, HostFile* file);

// Opens an existing file for reading and writing with sharing denied, as a
// pod's data file is held: kHostFileHeld when another holder (this program
// or another) has it open so.
int32_t HostFileOpenExclusive(const char* path, HostFile* file);

// Reads up to `bytes` bytes at the file's position into `dst`; *got gets the
// bytes read, fewer than asked only at the end of the file.
int32_t HostFileRead(HostFile* file, void* dst, size_t bytes, size_t* got);

// Reads what the file has to give now, up to `bytes`, waiting at most
// `waitMs` for the first byte (a pipe or a terminal may give nothing for a
// while; a plain file always has its bytes or its end): 0 with *got the bytes
// read, 0 with *got 0 at the end of the file, kHostFileTimeout when nothing
// came in that time. A caller that may be asked to stop looks at that
// between two calls.
int32_t HostFileReadSome(HostFile* file, void* dst, size_t bytes, size_t* got, int32_t waitMs);

// The program's standard input as a host file (closing it closes standard
// input).
HostFile HostFileStandardInput();

// Writes all `bytes` bytes at the file's position.
int32_t HostFileWrite(HostFile* file, const void* src, size_t bytes);

// Makes everything written so far durable on the host's disk.
int32_t HostFileSync(HostFile* file);

// Closes the file; a closed one gives 0. The status says whether the host
// took the close (a write the host had deferred may fail here).
int32_t HostFileClose(HostFile* file);

// Puts `from` in the place of `to` in one step (an existing `to` is
// replaced; a reader sees the old file or the new, never a mixture) and
// makes the change of the folder durable.
int32_t HostFileRename(const char* from, const char* to);

// Removes a file; a missing file gives -2 (ENOENT).
int32_t HostFileRemove(const char* path);

// The host's words for a status of these calls.
std::string HostFileErrorText(int32_t status);
