// The service table of a node: one SvcEntry per service, kept in the shared
// system area that Core creates (sysarea.h). Core writes the entries; Vd and
// Conduit read their own. Entries are copied whole into and out of the table,
// so a caller always works on its own copy and writes it back.
//
// Every call takes the system area's lock; `timeoutMs` bounds the wait for it
// (-1 waits for ever) and `flag` is accepted for the callers' sake and not
// used. Results are Core's codes (sysarea.h): 0, kCoreNotFound when no entry
// matches, kCoreFailed on a lock time-out or when the area is not attached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/net/sysarea/sysarea.h"

// ---------------------------------------------------------------------------
// Service types.
inline constexpr uint32_t kSvcTypeCore = 0xD000;
inline constexpr uint32_t kSvcTypeRouting = 0xD001;
inline constexpr uint32_t kSvcTypeConsoleAgent = 0xD002;  // Conduit
inline constexpr uint32_t kSvcTypePrimaryFile = 0xD005;   // Vd
inline constexpr uint32_t kSvcTypeAssetManager = 0xD006;
inline constexpr uint32_t kSvcTypeDirectory = 0xD007;
inline constexpr uint32_t kSvcTypeWorkstation = 0xD008;
inline constexpr uint32_t kSvcTypeD009 = 0xD009;
inline constexpr uint32_t kSvcTypeD00A = 0xD00A;
inline constexpr uint32_t kSvcTypeD00C = 0xD00C;
inline constexpr uint32_t kSvcTypeD00D = 0xD00D;
inline constexpr uint32_t kSvcTypeDiskService = 0xD013;  // stopped through the termination event
inline constexpr uint32_t kSvcTypeQelstart = 0xD018;
inline constexpr uint32_t kSvcTypeCoreAgent = 0xD02B;
inline constexpr uint32_t kSvcTypeKvqInstance = 0xD02C;  // children get ZORLO_KVQ_INSTANCE=1
inline constexpr uint32_t kSvcTypeD02D = 0xD02D;
inline constexpr uint32_t kSvcTypePrimaryFileConsole = 0xD033;

// States of an entry.
inline constexpr uint32_t kSvcStateStopped = 0;
inline constexpr uint32_t kSvcStateStarting = 1;
inline constexpr uint32_t kSvcStateRunning = 2;
inline constexpr uint32_t kSvcStateAbnormal = 3;
inline constexpr uint32_t kSvcStateUpdating = 5;

// Flag word of an entry.
inline constexpr uint32_t kSvcFlagFixed = 0x80000000;
inline constexpr uint32_t kSvcFlagBase = 0x40000000;
inline constexpr uint32_t kSvcFlagDebugger = 0x20000000;
inline constexpr uint32_t kSvcFlagSession = 0x10000000;
inline constexpr uint32_t kSvcFlagAutoStart = 0x08000000;
inline constexpr uint32_t kSvcFlagRestart = 0x04000000;
inline constexpr uint32_t kSvcFlagDirReset = 0x02000000;
inline constexpr uint32_t kSvcFlagResetAll = 0x01000000;
inline constexpr uint32_t kSvcFlagAmChanged = 0x00800000;
inline constexpr uint32_t kSvcFlagAmUnchanged = 0x00400000;
inline constexpr uint32_t kSvcFlagAmNew = 0x00200000;
inline constexpr uint32_t kSvcFlagNoMode8 = 0x00100000;

// ---------------------------------------------------------------------------
// SvcEntry: 192 bytes little-endian in the table.

inline constexpr size_t kSvcEntryBytes = 192;
inline constexpr size_t kSvcNameChars = 64;
inline constexpr size_t kSvcTableSlots = 64;  // entries a node can hold

struct SvcEntry;
// Start and stop procedures. They are addresses inside the program that set
// them (Core), so the table keeps them for that program only: other programs
// read null. A nonzero start result cancels the start.
using SvcEntryProc = int32_t (*)(SvcEntry* entry);

struct SvcEntry {
    uint32_t id = 0;                    // unique; 0 is never a valid id
    char16_t name[kSvcNameChars] = {};  // unique, zero-filled
    uint32_t pid = 0;                   // running child, 0 when none
    uint32_t type = 0;
    uint32_t state = 0;
    uint32_t memory = 0;  // second number of the child's command line
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint32_t parmOffset = 0;    // ParmBlock in the shared area, 0: none
    uint32_t mlParmOffset = 0;  // MlParmBlock in the shared area, 0: none
    uint32_t assetId = 0;
    uint32_t flags = 0;
    uint32_t starts = 0;
    uint32_t abnormalEnds = 0;
    SvcEntryProc stopProc = nullptr;   // bytes 180..183: written 0, ignored on read
    SvcEntryProc startProc = nullptr;  // bytes 184..187: written 0, ignored on read
    char* envBlock = nullptr;          // bytes 188..191: written 0, ignored on read
};

// The 192-byte image of an entry and back. The three pointer fields are
// written as 0 and read as null.
void EncodeSvcEntry(const SvcEntry& entry, std::span<uint8_t, kSvcEntryBytes> out);
SvcEntry DecodeSvcEntry(std::span<const uint8_t, kSvcEntryBytes> in);

// Sets the entry's name from 8-bit text (cut to 63 characters, rest zero).
void SetSvcEntryName(SvcEntry& entry, const char* name);

// ---------------------------------------------------------------------------
// svcInfo: a service's identity as the console agent carries it, 164 bytes:
// realm identity (30-byte address, u16 realm number), 64-character name, task id.

inline constexpr size_t kSvcInfoBytes = 164;
inline constexpr int32_t kAttentionTaskId = 255;

struct SvcInfo {
    RealmId realm;
    char16_t name[kSvcNameChars] = {};
    int32_t taskId = 0;
};
void EncodeSvcInfo(const SvcInfo& info, std::span<uint8_t, kSvcInfoBytes> out);
SvcInfo DecodeSvcInfo(std::span<const uint8_t, kSvcInfoBytes> in);

// ---------------------------------------------------------------------------
// Parameter blocks in the shared area.

inline constexpr size_t kParmStrings = 4;
inline constexpr size_t kParmStringBytes = 128;
inline constexpr size_t kParmBlockBytes = kParmStrings * kParmStringBytes;  // 512
inline constexpr size_t kMlParmStringChars = 128;
inline constexpr size_t kMlParmBlockBytes = kParmStrings * kMlParmStringChars * 2;  // 1024

// Four 8-bit strings, each at most 127 characters here: a 128-byte string in
// the block that has no terminator is cut, never read past its end.
struct ParmBlock {
    char s[kParmStrings][kParmStringBytes] = {};
};

// Copies `text` (at most 511 bytes are kept) into a new zero-filled 512-byte
// block in the shared area and sets entry.parmOffset; the block is read as four
// 128-byte strings. 0, kCoreNoMemory when the area has no room, kCoreBadArg.
int32_t CoreSubAllocAsciiParm(const char* text, SvcEntry& entry);
// The same for the multilingual block: `text` (at most 511 characters) into a
// 1024-byte block, read as four strings of 128 16-bit characters.
int32_t CoreSubAllocMlParm(const char16_t* text, SvcEntry& entry);
// The multilingual block's four strings, each at most 127 characters here.
struct MlParmBlock {
    char16_t s[kParmStrings][kMlParmStringChars] = {};
};
// Stores the four strings of `block` as the entry's ASCII (multilingual)
// block, each cut to its field with its terminator: 0, kCoreNoMemory.
int32_t CoreSubAllocParmBlock(const ParmBlock& block, SvcEntry& entry);
int32_t CoreSubAllocMlParmBlock(const MlParmBlock& block, SvcEntry& entry);
// Frees the entry's parameter blocks and clears both offsets. Always 0.
int32_t CoreDeleteParms(SvcEntry& entry);
// Reads the entry's ASCII (multilingual) block: 0, kCoreNotFound when it has
// none, kCoreFailed when its offset does not lie inside the area.
int32_t CoreGetParmBlock(const SvcEntry& entry, ParmBlock* out);
int32_t CoreGetMlParmBlock(const SvcEntry& entry, MlParmBlock* out);

// A child's side of its command line "<id> <memory> [s0 s1 s2 s3]": the entry
// id into *svcId and, when `parms` is given, the memory value and the four
// strings (missing ones empty). argv is the null-terminated argument vector.
// 0, or kCoreBadArg when argv[1] is not a number.
struct SvcParms {
    uint32_t memory = 0;
    ParmBlock strings;
};
int32_t CoreGetSvcParms(char** argv, int32_t* svcId, SvcParms* parms);

// ---------------------------------------------------------------------------
// Table calls.

// The id of a built-in service type (Core Svc is 1), 0 for other types.
uint32_t CoreGetReservedId(uint32_t type);

// Enters a copy of `entry`: 0; kCoreTableFull (8038); kCoreIdTaken (8039);
// kCoreNameTaken (8040); kCoreFailed for id 0, no area or a lock time-out.
int32_t CoreEnterSvcEntry(const SvcEntry& entry, int32_t timeoutMs);

// Copies out the entry `id` (id 0: the first entry) and gives in *nextId the
// id of the entry after it in table order, 0 after the last.
int32_t CoreGetSvcEntryById(uint32_t id, SvcEntry* entry, uint32_t* nextId, int32_t timeoutMs,
                            int32_t flag);
// Writes the entry `id` back whole (entry.id must equal id).
int32_t CoreSetSvcEntryById(uint32_t id, const SvcEntry& entry, int32_t timeoutMs, int32_t flag);

// Comparison procedures: 0 when `entry` matches `key` by the field named.
using SvcEntryCmp = int32_t (*)(const SvcEntry& entry, const SvcEntry& key);
int32_t CoreSvcEntrySvcTypeCmp(const SvcEntry& entry, const SvcEntry& key);
int32_t CoreSvcEntrySvcIdCmp(const SvcEntry& entry, const SvcEntry& key);
int32_t CoreSvcEntryPidCmp(const SvcEntry& entry, const SvcEntry& key);

// The first entry in table order that `cmp` matches with `key`.
int32_t CoreGetSvcEntry(SvcEntryCmp cmp, const SvcEntry& key, SvcEntry* entry, int32_t timeoutMs,
                        int32_t flag);
// Removes the first matching entry (its parameter blocks are left to
// CoreDeleteParms).
int32_t CoreRemoveSvcEntry(SvcEntryCmp cmp, const SvcEntry& key, int32_t timeoutMs, int32_t flag);
// The entry whose name equals `name` (zero-terminated, at most 64 characters).
int32_t CoreGetSvcEntryByName(const char16_t* name, SvcEntry* entry, int32_t timeoutMs,
                              int32_t flag);

// Number of entries in the table (0 when not attached).
int32_t CoreGetNumOfSvcEntries();
// Number of index slots of the table (kSvcTableSlots).
int32_t CoreSvcEntryCountGet();
// The id held by index slot `index`, 0 for a free slot or a bad index.
uint32_t CoreSvcEntryIndexGet(int32_t index);

// The identity of service `id`: realm = the node's realm identity, the entry's
// name, task id 0. When `entry` is given it receives the whole entry.
int32_t CoreGetSvcInfoById(uint32_t id, SvcInfo* info, SvcEntry* entry, int32_t timeoutMs);
// The same for the entry whose process id is `pid` (0: the calling program).
int32_t CoreGetSvcInfoByPid(uint32_t pid, SvcInfo* info, SvcEntry* entry, int32_t timeoutMs);
