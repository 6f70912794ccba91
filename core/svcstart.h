// Starting and stopping the node's services: one service's start (software
// check, command line, start procedure, the debugger variants, the result
// codes), the start of every auto-start service, the stop of one and of all
// services, and the child environment of service type 0xD02C.
//
// A start's spawn and the store of its entry are one step under the start
// lock: the child monitor takes that lock before it looks an ended child up,
// so a child that ends at once is found by its process id. Once Core's exit
// procedure has begun (CoreBeginStop), no start spawns anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/sysarea/svctable.h"
#include "strings/mstr.h"

inline constexpr size_t kCoreExePathBytes = 481;
inline constexpr size_t kCoreSvcNameUnits = 256;

// Starts service `id`: 0, or one of Core's codes (8002 no entry, 8035
// running already or nothing to start, 8034 no executable, 8001, 8010, 8017,
// 8031, 8000, or the software check's code). `code` (may be null) gets the
// underlying code of a failure, `name` (may be null, `nameUnits` its room)
// the name a message shows. With `update` the software check may find that
// Core has to restart or reboot: it then answers 0 without a spawn and the
// caller acts on the system flags.
int32_t CoreStartSvc(uint32_t id, bool update, int32_t* code, MChar* name, size_t nameUnits);
// CoreStartSvc without the update flag, then the default message of its result.
int32_t CoreStartSvcById(uint32_t id);
// Starts every auto-start service but Qelstart and Core Svc; the results
// 8001, 8011, 8013, 8021 and 8022 end Core.
void CoreStartAllSvcs();

// The two spawn variants: the spawn's result, with the child's process id in
// the entry (the caller stores it). `exe` is the path the software check gave.
int32_t CoreSpawnSvc(const char* exe, SvcEntry* entry, char* nameOut, size_t nameBytes);
int32_t CoreSpawnSvcDbg(const char* exe, SvcEntry* entry, char* nameOut, size_t nameBytes);

// The item of ZORLO_CORE_DBG (a comma-separated list) that ends with the
// first occurrence of `exe`: from just after the comma before it (or the
// value's start) up to and including the path. False when `exe` is not in it.
bool CoreGetDbgCmd(const char* exe, std::string* item);

// The program a service runs: an absolute path as it is, a relative path with
// a folder part below the installation folder, a bare name in the EXE folder
// (a service's program is never searched on PATH).
std::string CoreServiceProgramPath(const std::string& exe);

// Stops one service: messages 198 and 199 (or 197 and 184); 0 when stopped.
// Vd (0xD005) and 0xD013 through the disk service's termination event, the
// others by CoreKillProc.
int32_t CoreStopSvc(SvcEntry* entry);
// Stops every auto-start service but Qelstart and Core Svc (no caller in Core).
void CoreStopAllSvcs();

// The start procedure of type 0xD02C entries: a child environment with
// ZORLO_KVQ_INSTANCE=1 and the rest of Core's current environment, unless
// Core's environment sets the variable already (then none). 0, or 8001.
int32_t CoreInstanceEnvProc(SvcEntry* entry);

// Marks the stop of Core: from now on no start spawns (waits for a start
// that is spawning to store its entry).
void CoreBeginStop();
bool CoreStopping();

// The start lock, taken by the child monitor before it looks up an ended
// child (RAII).
class CoreStartLock {
  public:
    CoreStartLock();
    ~CoreStartLock();
    CoreStartLock(const CoreStartLock&) = delete;
    CoreStartLock& operator=(const CoreStartLock&) = delete;
};
