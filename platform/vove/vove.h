// The disk-service client library: file operations on a disk server's file
// service, spoken as datagrams (packet type 20) to its file-service port.
//
// Results: a positive value is a file id, a handle or a byte count; 0 is
// success; a negative value is a file-service status (fsstatus.h: -100 no
// answer in time, -101 bad handle, -102 not found, -103 no right, -105 volume
// offline, -107 name too long, -110 bad argument, ...) or the kernel's -3
// when memory runs out.
//
// Routing: with no disk finder registered every call goes to the default
// server (VdSetServer, else this node's file-service end point). With a disk
// finder (SetPodFindDisk), the volume of a call's file id picks the server the
// finder names; when that is this node's own file service and in-process
// operations are registered (VdSetLocalOps, vovelocal.h), the call runs in
// this process without the network.
//
// Users: the calls without a user take the network library's system user
// record (ReturnsysUserPtr); the U forms take a user record of the same layout
// (u32 words: word 0 the user id, words 11 and 12 the two group masks).
//
// Thread safety: every call may be made from any light-weight process at the
// same time. Each process talks on its own client stream (its own socket and
// stream number), so its transactions never cancel another process's.
#pragma once

#include <cstdint>

#include "platform/net/addr/netaddr.h"
#include "platform/vove/wire/fsrecords.h"  // FileId, FileStatus, IconInfo
#include "platform/vove/wire/fsstatus.h"
#include "strings/mstr.h"

// Data bytes per read transaction and per write transaction (five packets).
inline constexpr uint32_t kVdReadChunk = 64 * 1024;
inline constexpr uint32_t kVdWritePackets = 5;
inline constexpr uint32_t kVdWriteChunk = kVdWritePackets * 1024;
// Transactions a large VdRead or VdWrite keeps in flight, each on a client
// stream of its own.
inline constexpr uint32_t kVdTransfersInFlight = 16;

// Prepares the library: the default server becomes this node's file-service
// end point unless VdSetServer named one. 0, or kFsBadArgument when the node's
// address settings are unusable. May be called more than once.
int32_t VdUserInitialize();
// Sets the default server's file-service address (null: back to this node's).
void VdSetServer(const TvNetAddr* fileService);
// Retransmission timing: the first retry after `retryMs`, each later one after
// twice the wait before (at most 8 x retryMs); a call gives up with
// kFsNoAnswer after `giveUpMs`. Defaults 300 ms and 30 s.
inline constexpr uint32_t kVdDefaultRetryMs = 300;
inline constexpr uint32_t kVdDefaultGiveUpMs = 30000;
void VdSetTimeouts(uint32_t retryMs, uint32_t giveUpMs);
// The data bytes of one read and one write transaction.
int32_t VdGetVDPReadSize();
int32_t VdGetVDPWriteSize();

// Names and paths are MStr; the 8-bit forms take UTF-8 and refuse with
// kFsBadArgument text that is not UTF-8 or holds a character beyond U+FFFF.
// A path joins names with '|' (at most 480 units); a name has at most 80
// units (kFsNameTooLong).
int32_t VdMMapName(FileId start, const MChar* path);
int32_t VdMMapName(FileId start, const char* path);
int32_t VdMUMapName(const uint32_t* user, FileId start, const MChar* path);
int32_t VdMUMapName(const uint32_t* user, FileId start, const char* path);

// Creates a file (kind 0) or container (kind 1) in `container`; `icon` may
// be null (all zero). The date is now. Result: the new file id.
int32_t VdMCreate(FileId container, const MChar* name, const IconInfo* icon, uint16_t kind);
int32_t VdMCreate(FileId container, const char* name, const IconInfo* icon, uint16_t kind);
int32_t VdMUCreate(const uint32_t* user, FileId container, const MChar* name, const IconInfo* icon,
                   uint16_t kind);
int32_t VdMUCreate(const uint32_t* user, FileId container, const char* name, const IconInfo* icon,
                   uint16_t kind);
// As VdMUCreate with a creation date (seconds since 1970; 0 = now).
int32_t VdMUCreateDated(const uint32_t* user, FileId container, const MChar* name,
                        const IconInfo* icon, uint16_t kind, uint32_t date);

int32_t VdDelete(FileId file);
int32_t VdUDelete(const uint32_t* user, FileId file);
// Empties forks of a file: bit 0 the data fork, bit 1 the options fork.
int32_t VdUTruncate(const uint32_t* user, FileId file, uint32_t forks);
int32_t VdMRename(FileId file, const MChar* name);
int32_t VdMRename(FileId file, const char* name);
int32_t VdMURename(const uint32_t* user, FileId file, const MChar* name);
int32_t VdMURename(const uint32_t* user, FileId file, const char* name);
// Moves or copies `file` into `target` (a container, on this or another
// server of the finder).
int32_t VdMove(FileId file, FileId target);
int32_t VdCopy(FileId file, FileId target);

// Opens a file: a handle (> 0). `accessWord` (may be null) gets the kind in
// bits 16-23 and the rights in the low bits (bit 0 write, bit 1 read).
// VdOpenAndSize also gives the file's size. The handle's offset starts at 0.
int32_t VdOpen(FileId file, uint32_t* accessWord);
int32_t VdUOpen(const uint32_t* user, FileId file, uint32_t* accessWord);
int32_t VdOpenAndSize(FileId file, uint32_t* accessWord, uint32_t* size);
// 0; kFsBadHandle for a handle not open (a second close among them).
int32_t VdClose(int32_t handle);
// Reads up to `length` bytes at the handle's offset (VdRead) or at `offset`
// (VdRRead): the bytes read, fewer at the end of the file, 0 past it. The
// handle's offset moves past the bytes read. A length of 0 only sets the
// offset (VdRRead then serves as a seek) and gives 0. Container data come as
// 256-byte entries in their wire form (DirEntryWireDecode). A read of more
// than kVdReadChunk bytes keeps kVdTransfersInFlight transactions in flight;
// a part that fails before the end of the file fails the call with its
// status.
int32_t VdRead(int32_t handle, void* buffer, uint32_t length);
int32_t VdRRead(int32_t handle, uint32_t offset, void* buffer, uint32_t length);
// Writes `length` bytes at the handle's offset or at `offset`: `length`, or a
// negative status (the handle's offset stays; some bytes may then have been
// written). A write of more than kVdWriteChunk bytes keeps
// kVdTransfersInFlight transactions in flight; the status is that of the
// first part in file order that failed, and no part after a failure is
// begun.
int32_t VdWrite(int32_t handle, const void* data, uint32_t length);
int32_t VdRWrite(int32_t handle, uint32_t offset, const void* data, uint32_t length);

int32_t VdGetFileStatus(FileId file, FileStatus* status);
// The status of each of `count` files, as VdGetFileStatus gives it:
// results[i] is that call's result for files[i] and statuses[i] its status.
// The requests go kVdTransfersInFlight at a time, each answer matched to its
// file by its transaction. 0, or kFsBadArgument for a null array.
int32_t VdGetFileStatusMany(const FileId* files, uint32_t count, FileStatus* statuses,
                            int32_t* results);
int32_t VdSetFileStatus(FileId file, const FileStatus* status);
int32_t VdUSetFileStatus(const uint32_t* user, FileId file, const FileStatus* status);
// The icon record of `file` in `container`.
int32_t VdGetIconInfo(FileId container, FileId file, IconInfo* icon);
// The same, with the container taken from the file's status.
int32_t VdGetIconInfo2(FileId file, IconInfo* icon);
int32_t VdSetIconInfo(FileId container, FileId file, const IconInfo* icon);

// The options fork from offset 0: up to `length` bytes, the count read.
int32_t VdMGetOptions(FileId file, void* buffer, uint32_t length);
int32_t VdMUGetOptions(const uint32_t* user, FileId file, void* buffer, uint32_t length);
// Writes `length` bytes of options from offset 0: 0 or a negative status.
int32_t VdMSetOptions(FileId file, const void* data, uint32_t length);
int32_t VdMUSetOptions(const uint32_t* user, FileId file, const void* data, uint32_t length);

// The number of files and of 1024-byte blocks below `file`.
int32_t VdGetTreeSize(FileId file, uint32_t* files, uint32_t* blocks);

// Sends a 911 report block to the default server's 911 log: 0 when queued.
int32_t Vd911ErrorLog(const void* data, uint32_t length);

// Icon options: the options fork as items {u16 type, u16 length of the whole
// item, data}, little-endian, back to back; a length below 4 ends the list.
// IconOptsUGet reads all options of `file` into a block from Alloc (*block;
// the caller frees it with TvFree): the byte count (> 0), 0 when there are
// none (no block), or a negative status.
int32_t IconOptsUGet(const uint32_t* user, FileId file, uint8_t** block);
// The item of `type` inside `bytes` of options, or null; the item lies whole
// inside the block.
const uint8_t* IconOptsGetType(const uint8_t* block, int32_t bytes, uint16_t type);
// Puts `item` (its own length at byte 2) into the options of `file`, in place
// of the item of the same type or after the others. 0 or a negative status.
int32_t IconOptionsSetType(FileId file, const uint8_t* item);

// The quota item of the icon options (30 bytes, little-endian): u16 type
// kQuotaItemType at 0, u16 length 30 at 2, u16 status word at 4 (bit 0 the
// files above their limit, bit 1 the blocks above theirs), 8 zero bytes,
// u32 files at 14, u32 files limit at 18, u32 blocks limit at 22, u32
// blocks at 26 (the totals of the file's tree; a limit of 0 is none).
inline constexpr uint16_t kQuotaItemType = 81;
inline constexpr uint32_t kQuotaItemBytes = 30;
inline constexpr uint32_t kQuotaStatusAt = 4;
inline constexpr uint32_t kQuotaFilesAt = 14;
inline constexpr uint32_t kQuotaFilesLimitAt = 18;
inline constexpr uint32_t kQuotaBlocksLimitAt = 22;
inline constexpr uint32_t kQuotaBlocksAt = 26;
inline constexpr uint16_t kQuotaFilesOver = 0x1;
inline constexpr uint16_t kQuotaBlocksOver = 0x2;
// Fills `block` (kQuotaItemBytes) with the quota item of `file`, or with a
// fresh one (type, length, the rest 0) when it has none or a shorter one: 0,
// or a negative status when the options cannot be read.
int32_t QuotaGetOptions(FileId file, uint8_t* block);
// Sets the status word of a quota item from its totals and limits: the
// status word.
uint16_t QuotaSetStatus(uint8_t* block);

// The disk finder of the server that uses this library on itself: the root
// file id of disk `number` (byName false) or `name` and its file-service and
// pipe addresses; negative when the disk is not online.
using VdFindDiskProc = int32_t (*)(bool byName, const MChar* name, int32_t number,
                                   TvNetAddr addresses[2]);
// Registers (or, with null, removes) the disk finder.
void SetPodFindDisk(VdFindDiskProc finder);
