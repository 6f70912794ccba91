// The in-process request stubs: the file-service requests for code inside
// the disk server (consoles, directory handlers, pipe service, remote copy
// servers, start-up), without the network. Each stub traces its call at
// level 1 under its own name, counts it, checks that the volumes involved
// are online and calls the file operation with `localUser` (fileservice.h),
// whatever user the caller hands in; only the options stubs act for the
// given user.
//
// A user record has the layout of the network library's system user record
// (ReturnsysUserPtr): u32 words, word 0 the user id, words 11 and 12 the two
// group masks. The SVd forms pass that system record.
//
// Open files are handles (> 0) into a table of `VdOpenFile` blocks. A handle
// names one open: once closed, it and any copy of it are refused with -101,
// even after its slot is reused. Reads and writes through a handle move data
// between the caller's memory and chains of 1024-byte FsBuffers.
//
// Statuses: -101 bad handle, -103 no right, -105 volume offline, -107 name
// or path too long, -110 short write or bad argument, -111 negative offset,
// -3 no memory or no free handle; otherwise the file operation's.
//
// Every stub may be called from any process at once; the handle table has a
// lock of its own, held only while a handle is looked up or changed.
#pragma once

#include <cstdint>

#include "diskserver/store/access.h"
#include "diskserver/store/dirent.h"
#include "diskserver/store/filestatus.h"
#include "platform/vove/wire/fileid.h"
#include "platform/vove/wire/fsstatus.h"
#include "strings/mstr.h"

struct VdLocalOps;

// Limits, terminator included.
inline constexpr int32_t kStubPathUnits = 481;
inline constexpr int32_t kStubNameUnits = 81;

// Steps of the local data paths.
inline constexpr int32_t kStubReadStep = 5120;   // bytes fetched per chain read
inline constexpr int32_t kStubWriteStep = 4096;  // bytes per chain written
inline constexpr int32_t kStubMaxHandles = 4096;

// Magic of a `VdOpenFile` block while open and once closed.
inline constexpr uint16_t kOpenFileMagic = 0x5555;
inline constexpr uint16_t kClosedFileMagic = 0xAAAA;

// Mode bits (the access word of OpenValidate).
inline constexpr uint32_t kModeWrite = 0x1;
inline constexpr uint32_t kModeRead = 0x2;
inline constexpr uint32_t kModeContainer = 0x10000;

// Fork selectors of ReadCore, DoWrite and SVdDoWriteBuffers: 0 data, 1
// options (the store's fork numbers).

// Calls made through the stubs (the server statistics).
int64_t VdLocalCallCount();

// --- names and files

// The FileId of `path` ('|'-joined names) below `container`. -107 when the
// path and its terminator exceed 481 units.
int32_t MMapName(const uint32_t* user, FileId container, const MChar* path);
int32_t SVdMMapName(FileId container, const MChar* path);
// The FileId that link file `link` names, its path mapped from `container`.
int32_t Deref(FileId container, FileId link);
// A new file (kind 0) or container (kind 1) in `container` named `name`,
// with `icon` (null: all zeros), dated `date` (0: now). -107 when the name
// and its terminator exceed 81 units.
int32_t MCreate(const uint32_t* user, FileId container, const MChar* name, const IconInfo* icon,
                uint16_t kind, uint32_t date);
int32_t SVdMCreate(FileId container, const MChar* name, const IconInfo* icon, uint16_t kind);
int32_t SVdMCreate(FileId container, const MChar* name, const IconInfo* icon, uint16_t kind,
                   uint32_t date);
int32_t Delete(const uint32_t* user, FileId file);
// Empties forks (`forks` bit 1 data, bit 2 options).
int32_t Truncate(const uint32_t* user, FileId file, uint32_t forks);
int32_t Move(const uint32_t* user, FileId file, FileId target);
int32_t Copy(const uint32_t* user, FileId file, FileId target);
// -107 when the name and its terminator exceed 81 units.
int32_t MRename(const uint32_t* user, FileId file, const MChar* name);
int32_t GetFileStatus(FileId file, FileStatus* status);
// A set-status request made as user 42.
int32_t SetFileStatus(const uint32_t* user, FileId file, const FileStatus& status);
int32_t GetIconInfo(FileId container, FileId file, IconInfo* icon);
int32_t SetIconInfo(FileId container, FileId file, const IconInfo& icon);

// --- open files

// Opens `file`: a handle (offset 0, mode = the access word, also given in
// *accessWord); OpenAndSize also gives the file's size, OpenAndStat its
// status. The caller closes the handle.
int32_t Open(const uint32_t* user, FileId file, uint32_t* accessWord);
int32_t OpenAndSize(const uint32_t* user, FileId file, uint32_t* accessWord, uint32_t* size);
int32_t OpenAndStat(const uint32_t* user, FileId file, uint32_t* accessWord, FileStatus* status);
int32_t SVdOpen(FileId file, uint32_t* accessWord);
// 0, or -101 for anything but a live handle (a second close among them).
int32_t Close(int32_t handle);
// Replace (fileservice.h) of `file`, moving the old file into `container`
// (0: deleting it); *newFile gets the new FileId; the result is a handle on
// the new file as for Open.
int32_t Replace(const uint32_t* user, FileId file, FileId container, FileId* newFile,
                uint32_t* accessWord);

// Reads at the handle's offset (Read) or at `offset` (RRead): the bytes
// copied (fewer at the end of the file), the handle's offset then just past
// them. A length below 1 only moves the offset. -103 without the read right.
int32_t Read(int32_t handle, void* buffer, int32_t length);
int32_t RRead(int32_t handle, int32_t offset, void* buffer, int32_t length);
// Writes at the handle's offset (Write) or at `offset` (RWrite): `length`,
// the handle's offset then just past the data. A length below 1 only moves
// the offset. -103 without the write right, or on a container.
int32_t Write(int32_t handle, const void* data, int32_t length);
int32_t RWrite(int32_t handle, int32_t offset, const void* data, int32_t length);

// --- options, for the given user

// Clears the buffer, then reads the options fork from offset 0: the bytes
// read.
int32_t SVdMUGetOptions(const uint32_t* user, FileId file, void* buffer, int32_t length);
// Writes the options fork from offset 0: `length`.
int32_t SVdMUSetOptions(const uint32_t* user, FileId file, const void* data, int32_t length);
int32_t SVdMGetOptions(FileId file, void* buffer, int32_t length);
int32_t SVdMSetOptions(FileId file, const void* data, int32_t length);

// --- the local data paths

// Reads `length` bytes of fork `fork` at `offset` into `buffer`, fetching
// from the 1024-byte boundary at or below `offset` in steps of at most 5120
// bytes: the bytes copied (fewer at the end), -105 offline, -111 negative
// offset, or the read's status. Nothing outside buffer[0, length) is
// written.
int32_t ReadCore(const UserAccess& user, FileId fid, int32_t offset, void* buffer, int32_t length,
                 int32_t fork);
// Writes `length` bytes of `data` to fork `fork` at `offset` in steps of
// 4096 bytes: `length`; -111 negative offset; -105 offline; -110 when a step
// wrote nothing or less than asked; the write's status (steps before it
// stay written).
int32_t DoWrite(const UserAccess& user, FileId fid, int32_t offset, const void* data,
                int32_t length, int32_t fork);
// Writes at most 4096 bytes as one chain: a first buffer up to the next
// 1024-byte boundary of the file, then one buffer a block. The write's
// result; -110 for a length outside 1-4096.
int32_t SVdDoWriteBuffers(const UserAccess& user, FileId fid, int32_t offset, int32_t length,
                          const void* data, int32_t fork);

// The stubs as the disk-service client library's in-process operations
// (vovelocal.h), for VdSetLocalOps.
const VdLocalOps* VdStubLocalOps();
