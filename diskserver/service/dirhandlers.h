// The file server's directory-service handlers: their registration with the
// S411 directory client (S411ClassInit), the KDAT item tables of their
// request and reply records, and the handlers that concern neither desktops,
// users nor disks by name (those are in dirlookup.h and desktops.h).
//
// Records travel as KDAT streams; in memory each is a byte image with its
// fields at fixed offsets, integers in host order (as KDAT reads them) and
// every TvNetAddr in its 30-byte stored form (EncodeTvNetAddr).
//
// Handlers run on the directory client's processes, several at a time. A
// reply's data lives in a buffer of the handling process (thread_local), so
// concurrent requests never share one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/store/tapeheader.h"
#include "platform/kdat/kdat.h"
#include "platform/net/addr/netaddr.h"
#include "platform/net/s411/consolepw.h"
#include "platform/net/s411/s411.h"
#include "platform/vove/wire/fileid.h"
#include "strings/mstr.h"

inline constexpr size_t kServerAddrCount = 5;  // pod status, file service, SA, pipe, directory
inline constexpr size_t kServerAddrBytes = kServerAddrCount * kTvNetAddrBytes;  // 150

// Request and reply codes of the handlers of this module.
inline constexpr uint16_t kS411GetNetNumber = 114;
inline constexpr uint16_t kS411GetNetNumberReply = 115;
inline constexpr uint16_t kS411Log = 29;
inline constexpr uint16_t kS411GetSecurity = 27;
inline constexpr uint16_t kS411GetSecurityReply = 28;
inline constexpr uint16_t kS411SetSecurity = 90;
inline constexpr uint16_t kS411SetSecurityReply = 91;
inline constexpr uint16_t kS411SVolInfo = 92;
inline constexpr uint16_t kS411SVolInfoReply = 93;
inline constexpr uint16_t kS411AuxInfo = 201;
inline constexpr uint16_t kS411AuxInfoReply = 202;
inline constexpr uint16_t kS411LocateServers = 205;
inline constexpr uint16_t kS411PfsInfo = 200;

// Record sizes (the extents of their item tables).
inline constexpr size_t kPfsInfoBytes = 4 + kServerAddrBytes;       // 154
inline constexpr size_t kAuxInfoBytes = 128 + kServerAddrBytes;     // 278
inline constexpr size_t kLogEntryBytes = 8 + kS411LogBytes;         // 1004
inline constexpr size_t kSvolInfoBytes = 142 + 2 * kTapeNameUnits;  // 342

// Item tables of the directory requests (those of the password test and
// salt, and their codes and records, are the network library's:
// consolepw.h). TvNetAddrItems describes one address; its sub-table (the inside of a TvNetAddr) is
// the network library's, set by SetPtrSDTvNetAddrTbl.
extern KdatItem TvNetAddrItems[1];
extern const KdatItem AddrPairItems[2];
extern const KdatItem ServerAddrItems[5];
extern const KdatItem PfsInfoItems[2];
extern const KdatItem FindRootFsItems[6];
extern const KdatItem AuxInfoItems[2];
extern const KdatItem LogItems[3];
extern const KdatItem SecurityPolicyItems[8];
extern const KdatItem SvolInfoItems[7];

// Field access in the records (host-order integers, stored-form addresses).
uint32_t RecLoad32(const void* record, size_t offset);
uint16_t RecLoad16(const void* record, size_t offset);
void RecStore32(void* record, size_t offset, uint32_t value);
void RecStore16(void* record, size_t offset, uint16_t value);
// An MStr field of `units` units (terminated in the record or not) into
// `out`, which has room for units + 1; `out` is always terminated.
void RecGetName(const void* record, size_t offset, size_t units, MChar* out);
// Writes at most `units` units of `name` and zero-fills the rest of the field.
void RecPutName(void* record, size_t offset, size_t units, const MChar* name);
TvNetAddr RecGetAddr(const void* record, size_t offset);
void RecPutAddr(void* record, size_t offset, const TvNetAddr& addr);

// Start-up step: stores the network library's TvNetAddr item table in
// TvNetAddrItems (null is ignored). Call before S411ClassInit.
void SetPtrSDTvNetAddrTbl(const KdatItem* table);

// What the handlers need from the modules around them. Start from
// DirSvcDefaultHooks() and replace what the running server has.
struct DirSvcHooks {
    // FsAllSvcPortsUp: 0 when all five service ports are up.
    int32_t (*allPortsUp)();
    // FsMarkSvcPortUp.
    void (*markPortUp)(uint16_t portType);
    // myAddrs: this server's five address records, in the order above.
    TvNetAddr* (*serverAddrs)();
    // The disk finder (PodFindDisk).
    int32_t (*findDisk)(bool byName, const MChar* name, int32_t number, TvNetAddr addresses[2]);
    // The server's start time (Core's time of day when the disks were set up).
    uint32_t (*startTime)();
    // The log writer's file calls (in-process OpenAndStat, RWrite, Close):
    // a handle > 0 with the file's size, a byte count or status, 0 or status.
    int32_t (*logOpen)(FileId file, uint32_t* size);
    int32_t (*logWrite)(int32_t handle, uint32_t offset, const void* data, uint32_t length);
    int32_t (*logClose)(int32_t handle);
};

// The built-in hooks: the service-port table (FsAllSvcPortsUp,
// FsMarkSvcPortUp, myAddrs), PodFindDisk, start time 0 and the disk-service
// client library's file calls. The slave servers are those of serverTable
// (servertable.h), their streamers' tape copies those of podTable.
DirSvcHooks DirSvcDefaultHooks();
// Installs hooks (null: the built-in ones). Call before S411ClassInit.
void DirSvcSetHooks(const DirSvcHooks* hooks);
// The hooks in force.
const DirSvcHooks& DirSvc();

// Start-up step: opens the directory end point (port type 3) into the
// directory record of the server's addresses, marks the port up and
// registers the sixteen handlers; each failure files a 911 report and the
// others are still registered. 0, or the S411Init failure.
int32_t S411ClassInit();

// True when a request that changes state may come from `sender`: a program
// of this node, or the host of a slave server's file-service address in
// serverTable (read under its lock).
bool DirSenderTrusted(const TvNetAddr& sender);

// Appends a log entry (u32 FileId at 0, u32 length at 4, the bytes at 8) at
// the end of its file: the close's result, or a negative status (-110 for a
// length above 996; the open's or write's failure).
int32_t S411LogAppend(const uint8_t* entry);

// The handlers (request, reply, status out) -> kS411SendReply or kS411NoReply.
int32_t GetNetNumber(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t S411Log(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t GetSecurity(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t SetSecurity(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t SVolInfo(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t PasswdTest(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t PasswdSaltFs(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t AuxInfo(S411Msg* request, S411Msg* reply, int32_t* status);
int32_t LocateServers(S411Msg* request, S411Msg* reply, int32_t* status);
