// The shared system area of a node: one file under the runtime folder
// ("shm.Zorlo System Area"), mapped by every program of the node. Core creates
// it (CoreCreateShm); Vd, Conduit and the consoles attach (CoreInit). It holds
// the system values below, the service table (svctable.h) and a small heap for
// parameter blocks, guarded by one process-shared robust mutex: a holder that
// dies does not wedge the node (the next locker takes the lock over).
//
// Layout (all records little-endian at fixed offsets; the mutex is the only
// host object in the file): header 0..63 (magic "ZORLOSYS", layout version,
// size, creator pid), mutex 64..127, system values 128..1151, service table
// 1152.. (64 slots of 192 bytes, slot free when its id is 0), heap behind it.
//
// Only the creator holds an exclusive lock on "shm.Zorlo System Area.owner"
// for its whole life: a second CoreCreateShm while the creator lives is
// refused with kCoreAlreadyRunning; the area of a dead creator is replaced
// by a fresh one (programs still mapping the old one keep the old file).
//
// Every call is thread safe. Calls before CoreCreateShm/CoreInit fail with
// kCoreFailed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/addr/netaddr.h"
#include "platform/net/sysarea/corestatus.h"

// Core: creates the area (or takes over the stale area of a dead creator) and
// attaches to it. `context` (Core's console-agent context) is not used.
// 0; kCoreAlreadyRunning; kCoreNoMemory when the file cannot be sized or
// mapped; kCoreFailed on other failures (for example no runtime folder).
int32_t CoreCreateShm(void* context);

// True when a live program (Core) created the area of this runtime folder
// and holds it: a second Core there would end with kCoreAlreadyRunning.
// Changes nothing.
bool CoreSysAreaInUse();

// Vd, Conduit and the others: attach to the area Core created. 0, or
// kCoreFailed when there is no valid area.
int32_t CoreInit();

// The area's lock is created with the area; these keep Core's start-up and
// exit steps. CoreCreateSem: 0 when attached, else kCoreFailed. CoreDeleteSem
// and CoreDeleteShmFreeList do nothing the area needs and give 0.
int32_t CoreCreateSem(void* context);
int32_t CoreDeleteSem();
int32_t CoreDeleteShmFreeList();

// The process id of the program that created the area this program is
// attached to (Core, or the node's stand-in), or 0 when not attached. A
// program refused with kCoreAlreadyRunning attaches (CoreInit) and names
// the node that runs.
uint32_t CoreSysAreaCreator();

// The mapping's base in this program, or nullptr when not attached. Offsets in
// entries count from it.
uint8_t* CoreGlobalDataPtrGet();
// Unmaps the area (the creator also gives up its ownership). Always 0.
int32_t CoreGlobalDataDetach();
// Only nullptr is accepted (after CoreGlobalDataDetach): forgets the area.
void CoreGlobalDataPtrSet(uint8_t* base);

// The table's lock (the process semaphore of the table): 0 when taken,
// kCoreFailed on time-out (-1 waits for ever) or when not attached.
// Re-entrant for the holding thread, which may use the other calls of this
// header and of svctable.h meanwhile; each PCsdSem needs its VCsdSem.
int32_t PCsdSem(int32_t timeoutMs);
int32_t VCsdSem();

// The 192-byte image of service-table slot `index` (0..63) inside the mapping
// this thread's PCsdSem locked, or nullptr when it holds no lock or out of
// range. Used by svctable.cpp only, with the lock held.
uint8_t* SysAreaTableSlot(size_t index);

// Reserves `bytes` of zeroed memory in the area's heap: 0 with *block set, or
// kCoreNoMemory. CoreFreeShMem gives it back (null and foreign pointers are
// ignored). CoreShMemOffset/CoreShMemAt turn a block into its offset from the
// base and back; CoreShMemAt gives nullptr unless [offset, offset+bytes) lies
// in the heap.
int32_t CoreSubAllocShMem(void** block, uint32_t bytes);
void CoreFreeShMem(void* block);
uint32_t CoreShMemOffset(const void* block);
uint8_t* CoreShMemAt(uint32_t offset, uint32_t bytes);

// ---------------------------------------------------------------------------
// System values. Getters fill *out and give 0, or kCoreFailed when not
// attached; setters give 0 or kCoreFailed.

// A realm identity: the realm's address and number (32 bytes on the wire).
struct RealmId {
    TvNetAddr addr;
    uint16_t number = 0;
};
inline constexpr size_t kRealmIdBytes = 32;
inline constexpr size_t kSysNameChars = 64;
inline constexpr size_t kSysTextBytes = 64;

// Time of day (seconds since 1970): it runs on from the value last set (the
// host clock until one is set).
int32_t CoreGetSysTod(uint32_t* out);
int32_t CoreSetSysTod(uint32_t tod);
// Local time offset in seconds.
int32_t CoreGetLocalOffset(int32_t* out);
int32_t CoreSetLocalOffset(int32_t offset);
// Seconds of Core's clock: run on from the value last set (from 0 at creation).
int32_t CoreGetSysSeconds(uint32_t* out);
int32_t CoreSetSysSeconds(uint32_t seconds);

int32_t CoreGetSysLocalRealmID(RealmId* out);
int32_t CoreSetSysLocalRealmID(const RealmId& realm);
// Realm name: up to 64 16-bit characters, zero-filled.
int32_t CoreGetSysLocalRealmName(char16_t out[kSysNameChars]);
int32_t CoreSetSysLocalRealmName(const char16_t* name);
int32_t CoreGetSysCompatVersion(uint16_t* out);
int32_t CoreSetSysCompatVersion(uint16_t version);
int32_t CoreGetSysVersion(uint16_t* out);
int32_t CoreSetSysVersion(uint16_t version);

// Transport type: 2 is TCP/IP, 6 XNS.
int32_t CoreGetSysTransportType(uint16_t* out);
int32_t CoreSetSysTransportType(uint16_t type);
int32_t CoreGetSysMachineType(uint16_t* out);
int32_t CoreSetSysMachineType(uint16_t type);
int32_t CoreGetSysAdminUserId(uint32_t* out);
int32_t CoreSetSysAdminUserId(uint32_t userId);
int32_t CoreGetSysRootFileId(uint32_t* out);
int32_t CoreSetSysRootFileId(uint32_t fileId);
int32_t CoreGetSysLocalHostId(uint32_t* out);
int32_t CoreSetSysLocalHostId(uint32_t hostId);
int32_t CoreGetSysLocalHostName(char16_t out[kSysNameChars]);
int32_t CoreSetSysLocalHostName(const char16_t* name);
int32_t CoreGetSysHomeAdapter(int32_t* out);
int32_t CoreSetSysHomeAdapter(int32_t adapter);
int32_t CoreGetSysRemotePktTimeout(int32_t* out);
int32_t CoreSetSysRemotePktTimeout(int32_t timeout);

// Marks: server-less (Vd waits while it is set), not responding, remote
// workstation. CoreIsServerLess gives the mark (low byte nonzero when set;
// 0 when not attached).
uint32_t CoreIsServerLess();
int32_t CoreSetSysServerLess(uint8_t on);
int32_t CoreGetSysNotResponding(uint8_t* out);
int32_t CoreSetSysNotResponding(uint8_t on);
int32_t CoreGetSysRemoteWs(uint8_t* out);
int32_t CoreSetSysRemoteWs(uint8_t on);

// Addresses of the node.
int32_t CoreGetSysLocalAddr(TvNetAddr* out);
int32_t CoreSetSysLocalAddr(const TvNetAddr& addr);
// The root information: the five addresses of the realm's file server in the
// order of the find-root record (pod status, file service, SA, pipe,
// directory). The system root address is the first of them.
inline constexpr size_t kSysRootAddrs = 5;
int32_t CoreGetSysRootInfo(TvNetAddr out[kSysRootAddrs]);
int32_t CoreSetSysRootInfo(const TvNetAddr addrs[kSysRootAddrs]);
int32_t CoreGetSysRootAddr(TvNetAddr* out);  // the system root address (the first)
int32_t CoreSetSysRootAddr(const TvNetAddr& addr);
// The realm's compatibility version as the root gave it (the realm version).
int32_t CoreGetSysRealmVersion(uint16_t* out);
int32_t CoreSetSysRealmVersion(uint16_t version);
int32_t CoreGetSysAMAddr(TvNetAddr* out);  // asset manager
int32_t CoreSetSysAMAddr(const TvNetAddr& addr);
int32_t CoreGetSysDirSvcAddr(TvNetAddr* out);  // directory service
int32_t CoreSetSysDirSvcAddr(const TvNetAddr& addr);
// The console agent's end point (Conduit publishes it when it listens).
int32_t CoreGetCALocalAddr(TvNetAddr* out);
int32_t CoreSetCALocalAddr(const TvNetAddr& addr);
int32_t CoreGetSysMulticastAddrTemp(TvNetAddr* out);
int32_t CoreSetSysMulticastAddrTemp(const TvNetAddr& addr);
// Broadcast address and net mask as the text the environment gave (at most 63
// characters kept).
int32_t CoreGetSysBCastAddr(char out[kSysTextBytes]);
int32_t CoreSetSysBCastAddr(const char* text);
int32_t CoreGetSysNetMask(char out[kSysTextBytes]);
int32_t CoreSetSysNetMask(const char* text);

// The private-configuration byte: nonzero when Core reads the private
// configuration file instead of local.cfg (its /private option).
int32_t CoreGetSysPrivateCfg(uint8_t* out);
int32_t CoreSetSysPrivateCfg(uint8_t on);
// The realm's net mask (a.b.c.d as in netaddr.h), 0 when none is set: then
// the node's own mask (ZORLO_NET_MASK) tells which hosts share the realm's
// network (IsLocalRealmNet). Getter: the mask, 0 when none or not attached.
int32_t SetRealmNetMask(uint32_t mask);
uint32_t GetRealmNetMask();
