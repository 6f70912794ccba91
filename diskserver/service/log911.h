// The 911 log: the node's serious-error reports, kept in one file of the
// System disk per realm, "System|File Drawers|Error Logs|<realm> 911 Log".
// Record 0 is the header (`Log911Header`), records 1-100 hold one 2048-byte
// report each; once the file holds 100 reports the next ones go to records
// 50-100 in turn, so records 1-49 keep the oldest. The index of the next
// record is the first u32 (little-endian) of the file's options.
//
// Header (2048 bytes, zero-filled): u32 BE time of day at 0; u32 BE record
// size 2048 at 4; the node's address text at 8 (29 bytes); u16 BE transport
// type at 37; u32 BE log version 0x00010000 at 39; the realm's name at 47
// (NUL-ended, cut to 23 characters); the transport name at 71 ("XNS",
// "TCPIP", "?????"); the program version "4.3" at 157; the time of byte 0
// again at 189, little-endian.
//
// Reports reach the log through the mailbox "911 reports" (at most 10 queued)
// and the process "Process911Report", which alone writes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "diskserver/store/dirent.h"
#include "diskserver/store/filestatus.h"
#include "diskserver/store/fsbuffer.h"
#include "platform/net/addr/netaddr.h"
#include "platform/vove/wire/fileid.h"

inline constexpr uint32_t kLog911RecordBytes = 2048;
inline constexpr uint32_t kLog911Version = 0x00010000;
inline constexpr uint32_t kLog911Records = 100;   // records 1-100
inline constexpr uint32_t kLog911RingFirst = 50;  // where the ring starts again
inline constexpr uint32_t kLog911OptionsBytes = 512;
inline constexpr int32_t kLog911MailboxLimit = 10;
inline constexpr char kLog911Drawer[] = "System|File Drawers|Error Logs";
inline constexpr int16_t kIconTypeDrawer = 9;
inline constexpr int16_t kIconTypeErrorLog = 27;
// A report of another version than the kernel's (0x00010002 at byte 39).
inline constexpr int32_t kLog911BadVersion = -1;

// The file calls the log makes, on the System disk with the system user
// (the disk-service client library's calls of the same names). Tests put an
// in-memory file store in their place.
struct Log911FileOps {
    int32_t (*mapName)(FileId start, const char* path);
    int32_t (*create)(FileId container, const char* name, const IconInfo* icon, uint16_t kind);
    int32_t (*getOptions)(FileId file, void* buffer, uint32_t length);
    int32_t (*setOptions)(FileId file, const void* data, uint32_t length);
    int32_t (*getStatus)(FileId file, FileStatus* status);
    int32_t (*open)(FileId file, uint32_t* accessWord);
    int32_t (*write)(int32_t handle, uint32_t offset, const void* data, uint32_t length);
    int32_t (*close)(int32_t handle);
};
// The client library's calls (log911vove.cpp), which start-up installs.
const Log911FileOps* Log911ClientOps();
// Sets the calls; without any (null, the default) every file call fails
// with -110.
void Log911SetFileOps(const Log911FileOps* ops);

// Start-up step: the names from the realm's name in the system area, the
// log file (opened, or made when missing), the mailbox "911 reports" (10
// messages) and the process "Process911Report". The spawn's result (> 0),
// or -1 when the mailbox or the process cannot be made.
int32_t Log911Init();

// The names of the log for realm `realm` (an MStr): the 8-bit realm name
// (characters above 0xFF become '?') and the path below the System top
// container. Log911Init calls it; tests may call it alone.
void Log911SetRealm(const char16_t* realm);
const std::string& Log911Path();

// Posts the packet chain of a 911 request (type 48) to "911 reports". 0 when
// queued (the process then owns the chain); kKernRefused when 10 reports
// wait already, kKernBadId before Log911Init: the caller keeps the chain.
int32_t Post911Report(FsBuffer* chain);

// The process "Process911Report". Never returns.
void Process911Report(intptr_t arg);

// Copies the data of each packet of `chain` (a received chain: each packet's
// count in host order, fschain.h), in order, into `block` (at most
// kLog911RecordBytes bytes in all): the number of bytes copied. A count
// beyond its packet is cut to the packet.
uint32_t Gather911Report(const FsBuffer* chain, uint8_t* block);

// Stores one report of `length` bytes (at most 2048) as a whole record,
// zero-padded to 2048 bytes. 0; kLog911BadVersion (nothing stored); the
// status of a file call that failed, in which case the index is not moved.
int32_t Append911Record(const uint8_t* report, uint32_t length);

// The log file's FileId, made (with its container when missing) and given
// its header and index 1 when it does not exist; or a negative status.
int32_t Open911Log();

// The header as the file holds it, for the time of day `tod`, the node's
// address text, transport type and the 8-bit realm name.
void Build911Header(uint8_t* block, uint32_t tod, const char* address, uint16_t transport,
                    const char* realm);
