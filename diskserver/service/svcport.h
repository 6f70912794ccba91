// The disk server's five service ports: pod status (port type 6), SA replies
// (7), the file service (8), the pipe service (9) and the directory service
// (3). This module keeps the table of port types with their "up" marks and
// this server's own address for each, opens an end point for a port type on
// the node's port map and starts its listener, and wraps the datagram
// receive and send calls that every listener uses.
//
// Locks: the port table and the address records are guarded by one lock of
// this module; every call is thread safe. Each listener owns its end point;
// replies on the file-service end point are sent by the FileService
// processes through the same end point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diskserver/store/fsbuffer.h"
#include "platform/kernel/kernel.h"
#include "platform/net/addr/netaddr.h"

inline constexpr uint16_t kPortPodStatus = 6;
inline constexpr uint16_t kPortSaReply = 7;
inline constexpr uint16_t kPortFileService = 8;
inline constexpr uint16_t kPortPipe = 9;
inline constexpr uint16_t kPortDirectory = 3;

inline constexpr size_t kSvcPortRows = 5;        // rows before the zero row
inline constexpr size_t kServerAddrs = 5;        // addresses of one server
inline constexpr size_t kMaxDatagram = 1076;     // the largest datagram received whole
inline constexpr size_t kPacketHeaderBytes = 4;  // u16 packet type and two bytes

// One row of the port table.
struct PortSvcEntry {
    uint16_t portType = 0;
    uint16_t up = 0;
};

// Rows 6, 7, 8, 9 (up from the start: the pipe service opens later), 3 and
// the zero row that ends the table.
extern PortSvcEntry svcPortTable[kSvcPortRows + 1];

// This server's five service addresses in the order of every address block
// of the system: pod status (6), file service (8), SA (7), pipe (9),
// directory (3).
extern TvNetAddr myAddrs[kServerAddrs];

// Fills the port table as above (every mark down but the pipe's).
void FsInitSvcPorts();

// This server's address record for port types 3, 6, 7, 8, 9 (a copy, under
// the lock); false for any other type.
bool FsGetMySvcAddr(uint16_t portType, TvNetAddr* out);

// Opens and binds the end point of `portType` on the port map (UDP for 6, 7
// and 8, TCP with a listen queue of 9 for 9, for 3 as S411Init does: UDP),
// records the bound address in myAddrs, marks the port up and, when
// `listener` is given, spawns it as "XTIListener" with the end point as its
// argument (a failed spawn files a 911 report; the end point stays open).
// Returns the end point (>= 0), or -1 for another port type, a bad port
// setting, or a failed open or bind (nothing is marked).
int FsCreateSvcPort(uint16_t portType, KProcEntry listener);

// Sets the up mark of `portType`; a type not in the table files the 911
// report "Invalid Port service type" and changes nothing.
void FsMarkSvcPortUp(uint16_t portType);

// 0 when every row before the zero row is up, -1 as soon as one is down.
int32_t FsAllSvcPortsUp();

// Receives one datagram of at most 1076 bytes into `buf` (room for 1076)
// and its sender into `sender` (prepared for receiving). A transient
// shortage (TRESOURCE) waits 1000 ms and receives again. 0 with *length the
// byte count; or the transport error code (a longer datagram gives
// TBUFOVFLW and is dropped) with *length 0.
int32_t FsRcvUData(int endPoint, uint8_t* buf, TvNetAddr* sender, uint32_t* length);

// FsRcvUData into the packet image of `pkt`: *length is the count after the
// 4-byte packet header (0 after an error or a datagram shorter than that
// header). Returns what FsRcvUData returned.
int32_t FsRcvPacket(int endPoint, FsBuffer* pkt, TvNetAddr* sender, uint32_t* length);

// Sends one datagram; 0, or -1 (a failed send is lost: clients retransmit).
int32_t FsSndUData(int endPoint, const TvNetAddr* dest, const uint8_t* data, uint32_t length);

// Writes `packetType` (big-endian) into the packet header of `pkt` and sends
// the header with the packet's `packetLength` bytes (at most 1072). 0 or -1.
int32_t FsSndPacket(int endPoint, const TvNetAddr* dest, uint16_t packetType, FsBuffer* pkt);
// FsSndPacket for each of the `count` packets of the chain that begins at
// `first` (linked through `next`), all to `dest`, in as few system calls as
// the host allows. The buffers stay the caller's. How many went out (a
// failed send is lost: clients retransmit).
int32_t FsSndPacketChain(int endPoint, const TvNetAddr* dest, uint16_t packetType, FsBuffer* first,
                         int32_t count);
// FsSndPacket, then the buffer goes back to the cache (PutEmptyFsBuffer); 0.
int32_t FsSndPacketAndFree(int endPoint, const TvNetAddr* dest, uint16_t packetType, FsBuffer* pkt);

// The listener of a port whose service is not served here: receives each
// datagram, traces it (level 2) and drops it; never returns.
void FsDropListener(intptr_t endPoint);

// Prepares five consecutive records for receiving.
void InitServerAddrs(TvNetAddr* addrs);
// Copies five consecutive records.
void CpyServerAddrs(const TvNetAddr* src, TvNetAddr* dst);
// Copies the first four (pod status, file service, SA, pipe) into the
// address fields of a server entry; the fifth (directory) is not touched.
void CpyAuxServerAddrs(const TvNetAddr* src, TvNetAddr* entryAddrs);
