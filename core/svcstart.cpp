/*
 * Carries a service from its table entry to a running child process and back to a stopped one.
 * CoreStartSvc reads the entry, lets the software check in swupdate.cpp fill in the program's
 * path, then takes the start lock, spawns through one of two variants and stores the outcome. Both
 * variants store the entry as starting and run its start procedure before the shared Spawn, which
 * releases the environment block that procedure may have made. The walks over the whole table work
 * on copies of its entries. CoreStopSvc leaves the entry alone, so recording the stopped state is
 * its caller's job.
 */
#include "core/svcstart.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/cmdline.h"
#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/coreutil.h"
#include "core/defaultmsg.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "core/swupdate.h"
#include "platform/host/environ.h"
#include "platform/host/event.h"
#include "platform/host/job.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/net/sysarea/children.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

// Counts the terminator, so an argument text is cut to kArgTextBytes - 1 characters.
constexpr size_t kArgTextBytes = 512;
constexpr int32_t kStoreTimeoutMs = 3000;
constexpr char kInstanceVariable[] = "ZORLO_KVQ_INSTANCE";
constexpr char kDefaultDebugger[] = "gdb";

// Recursive, so a thread that already holds it, for example inside a start procedure, can take it
// again without blocking on itself.
std::recursive_mutex gStartLock;
// Set under the start lock and not cleared again here; atomic because CoreStopping reads it
// without the lock.
std::atomic<bool> gStopping{false};

std::string NameText(const SvcEntry& entry) {
    char text[kSvcNameChars + 1];
    MStrToNC(text, entry.name, static_cast<int32_t>(sizeof text));
    return text;
}

// Cuts to units - 1 characters and terminates the result: "Reports" with 4 units becomes "Rep". A
// null source gives an empty name; a null or zero-sized target is left alone.
void CopyName(MChar* out, size_t units, const MChar* from) {
    if (out == nullptr || units == 0) return;
    size_t i = 0;
    for (; i + 1 < units && from != nullptr && from[i] != 0; ++i)
        out[i] = from[i];
    out[i] = 0;
}

void SetCode(int32_t* code, int32_t value) {
    if (code != nullptr) *code = value;
}

// The four strings of the entry's parameter block, or none.
bool ParmStrings(const SvcEntry& entry, ParmBlock* block) {
    // Offset 0 means the entry has no block. A block that cannot be read counts as none, so the
    // child then starts without the four strings.
    return entry.parmOffset != 0 && CoreGetParmBlock(entry, block) == kCoreOk;
}

// The formatted text, cut to the 511 characters an argument text holds.
std::string Format(const char* fmt, auto... args) {
    // The first call only measures. Its result leaves out the terminator, which is why the buffer
    // gets one byte more for the second call.
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return "";
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), fmt, args...);
    // Drops the terminator that snprintf wrote into the string and applies the cut: a
    // 600-character result keeps 511, a 20-character one stays whole.
    text.resize(std::min(static_cast<size_t>(n), kArgTextBytes - 1));
    return text;
}

// The argument text of a child, as both spawn variants share it after the
// program: "%ld %ld" of id and memory, plus " %s %s %s %s" of a block.
std::string ServiceArgs(const SvcEntry& entry, const ParmBlock* block) {
    // Id 101 with memory 5 and the strings one to four gives "101 5 one two three four".
    std::string text = Format("%ld %ld", static_cast<long>(entry.id),
                              static_cast<long>(entry.memory));
    if (block != nullptr) {
        text += Format(" %s %s %s %s", block->s[0], block->s[1], block->s[2], block->s[3]);
    }
    // Each Format call cuts only its own piece, so the joined text can exceed the limit and is cut
    // once more.
    return text.substr(0, kArgTextBytes - 1);
}

// Stores the entry: 0 or the table's code.
int32_t Store(const SvcEntry& entry, int32_t timeoutMs) {
    return CoreSetSvcEntryById(entry.id, entry, timeoutMs, 1);
}

// Frees the entry's environment block after a spawn.
void DropEnvBlock(SvcEntry* entry) {
    // CoreStartSvc stores the entry after the spawn, so the pointer is cleared to keep a freed
    // address out of the table.
    TvFree(entry->envBlock);
    entry->envBlock = nullptr;
}

// Message 187 and the entry's start procedure: 0, or the procedure's
// nonzero result, which cancels the start.
int32_t AnnounceAndPrepare(SvcEntry* entry) {
    CoreMsgMStr(kMsgStarting, entry->name);
    if (entry->startProc == nullptr) return 0;
    const int32_t rc = entry->startProc(entry);
    if (rc != 0) {
        CoreTrace(1, "\nFailed on service's startProc (%d)", rc);
        // Spawn, which otherwise releases the block, is not reached after this failure.
        DropEnvBlock(entry);
    }
    return rc;
}

// The spawn shared by both variants, after the argument text is built.
int32_t Spawn(const std::string& program, const std::string& args, int32_t mode,
              SvcEntry* entry, char* nameOut, size_t nameBytes, const char* title) {
    uint32_t pid = 0;
    const int32_t rc = CoreSpawnProc(program.c_str(), args.c_str(), mode, nameOut, nameBytes, &pid,
                                     entry->envBlock, title);
    // A failed spawn leaves 0, so the entry does not keep the process id of an earlier run.
    entry->pid = rc == 0 ? pid : 0;
    DropEnvBlock(entry);
    return rc;
}

}  // namespace

CoreStartLock::CoreStartLock() {
    gStartLock.lock();
}
CoreStartLock::~CoreStartLock() {
    gStartLock.unlock();
}

void CoreBeginStop() {
    // Taking the lock keeps the flag from changing between another thread's CoreStopping test in
    // CoreStartSvc and the store that ends its start.
    CoreStartLock hold;
    gStopping.store(true);
}

bool CoreStopping() {
    return gStopping.load();
}

std::string CoreServiceProgramPath(const std::string& exe) {
    // An empty path stays empty instead of turning into the name of a folder.
    if (exe.empty() || CoreIsAbsPath(exe)) return exe;
    if (exe.find('/') != std::string::npos) return GetTvPath() + "/" + exe;
    return GetEXEPath() + "/" + exe;
}

bool CoreGetDbgCmd(const char* exe, std::string* item) {
    const auto list = HostGetEnv("ZORLO_CORE_DBG");
    if (exe == nullptr || exe[0] == '\0' || !list) return false;
    const size_t at = list->find(exe);
    if (at == std::string::npos) return false;
    // With the list "a,--args /t/exe/svc" and exe "/t/exe/svc" the match is at 9 and the comma
    // before it at 1, so the item runs from 2 for 17 characters: "--args /t/exe/svc". Options
    // written before a path therefore travel with it.
    const size_t comma = list->rfind(',', at);
    const size_t from = comma == std::string::npos ? 0 : comma + 1;
    if (item != nullptr) *item = list->substr(from, at + std::strlen(exe) - from);
    return true;
}

int32_t CoreSpawnSvc(const char* exe, SvcEntry* entry, char* nameOut, size_t nameBytes) {
    const bool qelstart = entry->type == kSvcTypeQelstart;
    int32_t mode = kSpawnPlain;
    if (qelstart) {
        // Qelstart outlives Core: later children of the job are not ended
        // with it either (the flag stays cleared).
        JobSetLimits(JobGetLimits() & ~kJobLimitKillOnClose);
        mode = kSpawnBreakaway;
    }
    ParmBlock block;
    const bool hasBlock = ParmStrings(*entry, &block);
    std::string args;
    // This type gets just the block's strings, without id and memory; with no block its argument
    // text is empty.
    if (qelstart) {
        if (hasBlock) {
            args = Format("%s %s %s %s", block.s[0], block.s[1], block.s[2], block.s[3]);
        }
        CoreTrace(3, "\n%s", exe);
    } else {
        args = ServiceArgs(*entry, hasBlock ? &block : nullptr);
        CoreTrace(3, "\n%s %ld %ld", exe, static_cast<long>(entry->id),
                  static_cast<long>(entry->memory));
    }
    if (hasBlock) {
        CoreTrace(3, " %s %s %s %s", block.s[0], block.s[1], block.s[2], block.s[3]);
    }
    // Stored before the start procedure and the spawn, so other readers of the table see the start
    // under way. A failed store is only traced here, while CoreSpawnSvcDbg gives up on it.
    entry->state = kSvcStateStarting;
    if (const int32_t rc = Store(*entry, -1); rc != kCoreOk) {
        CoreTrace(1, "\nFailed to CoreSetSvcInfoById (%d)", rc);
    }
    if (const int32_t rc = AnnounceAndPrepare(entry); rc != 0) return rc;
    std::string program = CoreServiceProgramPath(exe);
    // The list is searched for the resolved path, not for the shorter form the software check may
    // have given.
    if (std::string item; CoreGetDbgCmd(program.c_str(), &item)) {
        // The item ends with the program's path, so the service's own arguments follow it
        // directly: "--args /t/exe/svc 101 5". The debugger then takes the program's place.
        args = item + " " + args;
        program = HostGetEnv("ZORLO_DEBUGGER_PROGRAM").value_or(kDefaultDebugger);
    }
    // Cut again because the debug item may have pushed the text past the limit.
    const int32_t rc = Spawn(program, args.substr(0, kArgTextBytes - 1), mode, entry, nameOut,
                             nameBytes, nullptr);
    CoreTrace(3, "\nCoreSpawnProc'd name=%s", nameOut != nullptr ? nameOut : program.c_str());
    CoreTrace(3, "\n\twith pid=%d (%d)", static_cast<int>(entry->pid), rc);
    return rc;
}

int32_t CoreSpawnSvcDbg(const char* exe, SvcEntry* entry, char* nameOut, size_t nameBytes) {
    int32_t mode = kSpawnSession;
    if ((entry->flags & kSvcFlagNoMode8) == 0) mode |= kSpawnConsoleMode;
    ParmBlock block;
    const bool hasBlock = ParmStrings(*entry, &block);
    const std::string path = CoreServiceProgramPath(exe);
    const bool debugger = (entry->flags & kSvcFlagDebugger) != 0;
    std::string args;
    std::string program;
    // With the debugger flag the program stays empty and the service's path leads the argument
    // text, as in "/t/exe/svc 101 5". An entry that has only the session flag takes the other
    // branch and is spawned directly.
    if (debugger) {
        args = Format("%s %ld %ld", path.c_str(), static_cast<long>(entry->id),
                      static_cast<long>(entry->memory));
        CoreTrace(3, "\n%s %ld %ld", path.c_str(), static_cast<long>(entry->id),
                  static_cast<long>(entry->memory));
    } else {
        args = Format("%ld %ld", static_cast<long>(entry->id), static_cast<long>(entry->memory));
        program = path;
        CoreTrace(3, "\n%ld %ld", static_cast<long>(entry->id), static_cast<long>(entry->memory));
    }
    if (hasBlock) {
        args += Format(" %s %s %s %s", block.s[0], block.s[1], block.s[2], block.s[3]);
        CoreTrace(3, " %s %s %s %s", block.s[0], block.s[1], block.s[2], block.s[3]);
    }
    entry->state = kSvcStateStarting;
    // A failed store ends this variant before the start procedure runs, so no environment block
    // exists yet that would need releasing.
    if (const int32_t rc = Store(*entry, -1); rc != kCoreOk) {
        CoreTrace(1, "\nFailed to CoreSetSvcInfoById (%d)", rc);
        return rc;
    }
    if (const int32_t rc = AnnounceAndPrepare(entry); rc != 0) return rc;
    // The entry's name goes along as the title of the child; CoreSpawnSvc passes none.
    const std::string title = NameText(*entry);
    const int32_t rc = Spawn(program, args.substr(0, kArgTextBytes - 1), mode, entry, nameOut,
                             nameBytes, title.c_str());
    if (debugger) {
        CoreTrace(3, "\nUsed the debug utility to start=%s", exe);
    } else {
        CoreTrace(3, "\nSpawned: %s", exe);
    }
    CoreTrace(3, "\n\tpid=%d (%d)", static_cast<int>(entry->pid), rc);
    return rc;
}

int32_t CoreStartSvc(uint32_t id, bool update, int32_t* code, MChar* name, size_t nameUnits) {
    CoreTrace(1, "\nEntering CoreStartSvc");
    SetCode(code, 0);
    uint16_t transport = 0;
    CoreGetSysTransportType(&transport);
    // Over TCP/IP the routing service has nothing to start. It is answered as running before the
    // table is read, so it needs no entry.
    if (transport == kTransportTypeTcpIp && id == CoreGetReservedId(kSvcTypeRouting)) {
        SetCode(code, kCoreSvcRunning);
        return kCoreSvcRunning;
    }
    SvcEntry entry;
    uint32_t next = 0;
    if (CoreGetSvcEntryById(id, &entry, &next, -1, 1) != kCoreOk) {
        SetCode(code, kCoreNotFound);
        CoreTrace(1, "\nLeaving CoreStartSvc, rc=%d.", kCoreNotFound);
        return kCoreNotFound;
    }
    // An entry that is still starting counts as running, so a repeated request is turned away
    // before the software check.
    if (entry.state == kSvcStateStarting || entry.state == kSvcStateRunning) {
        SetCode(code, kCoreSvcRunning);
        CoreTrace(1, "\nLeaving CoreStartSvc, rc=%d.", kCoreSvcRunning);
        return kCoreSvcRunning;
    }
    // Set ahead of the software check, which may replace it with the name of a file or folder.
    CopyName(name, nameUnits, entry.name);

    char exe[kCoreExePathBytes] = {};
    // CoreUpdateSvc returns even when a reboot or restart has become due and leaves that to the
    // system flags; CoreUpdateSvcChecked acts on those flags itself.
    int32_t rc = update ? CoreUpdateSvc(&entry, exe, sizeof exe, code, name, nameUnits)
                        : CoreUpdateSvcChecked(&entry, exe, sizeof exe, code, name, nameUnits);
    if (rc != kCoreOk) {
        CoreMsgMStr(kMsgUpdateFailed, entry.name);
        if (code != nullptr) CoreMsgInt(kMsgErrorCode, *code);
        CoreTrace(1, "\nLeaving CoreStartSvc, rc=%d.", rc);
        return rc;
    }
    // Only an update call can get here with such a request still open for its caller; the child is
    // then not spawned, because Core is about to go down.
    const bool spawn = !(update && CoreSysFlagTest(kSysFlagReboot | kSysFlagRestart));
    if (spawn && id == CoreGetReservedId(kSvcTypeWorkstation) && CoreSysFlagTest(kSysFlagService)) {
        CoreTrace(1, "\nLeaving CoreStartSvc, rc=%d.", kCoreOk);
        return kCoreOk;
    }
    if (spawn) {
        CoreStartLock hold;  // the spawn and the store are one step for the monitor
        // Tested with the lock held, so another thread's CoreBeginStop comes either before this
        // test or after the entry is stored.
        if (CoreStopping()) {
            CoreTrace(1, "\nCoreStartSvc: Core is stopping; the service is not started.");
            return kCoreStartFailed;
        }
        char spawned[kCoreExePathBytes] = {};
        // The software check answers 0 with an empty path when the asset's program has no
        // destination or does not apply to this node.
        if (exe[0] == '\0') {
            rc = kCoreNoExecutable;
        } else {
            rc = (entry.flags & (kSvcFlagDebugger | kSvcFlagSession)) != 0
                     ? CoreSpawnSvcDbg(exe, &entry, spawned, sizeof spawned)
                     : CoreSpawnSvc(exe, &entry, spawned, sizeof spawned);
        }
        // Keeps the spawn's own result for *code, while rc is translated to one of Core's codes:
        // kSpawnNotFound returns kCoreFileNotFound and leaves kSpawnNotFound in *code.
        const int32_t spawnResult = rc;
        if (rc == 0) {
            entry.state = kSvcStateRunning;
            ++entry.starts;
        } else if (rc == kSpawnNoMemory) {
            rc = kCoreNoMemory;
        } else if (rc == kSpawnAccess) {
            rc = kCoreAccessDenied;
            CoreNameOut(name, nameUnits, spawned);
        } else if (rc == kSpawnNotFound || rc == kSpawnBadProgram) {
            rc = kCoreFileNotFound;
            CoreNameOut(name, nameUnits, spawned);
        } else if (rc == kCoreNoExecutable) {
            // Puts the service's name back, since the software check may have left the overlays
            // folder there.
            CopyName(name, nameUnits, entry.name);
        } else {
            rc = kCoreStartFailed;
        }
        if (rc != kCoreOk) {
            SetCode(code, spawnResult);
            // Replaces the starting state that the spawn variant stored; left in place, it would
            // make each later start answer that the service is running already.
            entry.state = kSvcStateStopped;
            entry.pid = 0;
        }
        if (const int32_t stored = Store(entry, -1); stored != kCoreOk && rc != kCoreOk) {
            CoreTrace(1, "\nFailed to CoreSetSvcInfoById (%d)", stored);
            SetCode(code, stored);
            rc = kCoreFailed;
        }
    }
    if (rc == kCoreOk) {
        CoreMsgMStr(kMsgStarted, entry.name);
    } else if (rc != kCoreSvcRunning) {
        CoreMsgMStr(kMsgStartFailed, entry.name);
        if (code != nullptr) CoreMsgInt(kMsgErrorCode, *code);
    }
    CoreTrace(1, "\nLeaving CoreStartSvc, rc=%d.", rc);
    return rc;
}

int32_t CoreStartSvcById(uint32_t id) {
    int32_t code = 0;
    MChar name[kCoreSvcNameUnits] = {};
    // Without the update flag, a reboot or restart that the software check asks for is carried out
    // inside this call.
    const int32_t rc = CoreStartSvc(id, false, &code, name, kCoreSvcNameUnits);
    CorePrintDefaultMsg(rc, code, name);
    return rc;
}

namespace {

// Results on which the walks over the table call CoreExit; after another failure they go on with
// the next service.
bool EndsCore(int32_t rc) {
    return rc == kCoreNoMemory || rc == kCoreNotDirectory || rc == kCoreMkdirFailed ||
           rc == kCoreFsTrouble || rc == kCoreEnvUndefined;
}

bool IsAutoStartService(const SvcEntry& e) {
    return (e.flags & kSvcFlagAutoStart) != 0 && e.type != kSvcTypeQelstart &&
           e.type != kSvcTypeCore;
}

// The ids of the table, read in table order (the walk's snapshot), or the
// read's failure.
int32_t TableIds(std::vector<SvcEntry>* out) {
    uint32_t id = 0;
    // The walk begins at id 0 and follows the next id of each read until it is 0. The count taken
    // at the start bounds it, so a table that changes meanwhile cannot keep it going forever.
    for (int32_t n = CoreGetNumOfSvcEntries(); n > 0; --n) {
        SvcEntry e;
        uint32_t next = 0;
        // Entries read before a failure stay in the vector, and both callers still work through
        // them.
        if (const int32_t rc = CoreGetSvcEntryById(id, &e, &next, -1, 1); rc != kCoreOk) return rc;
        out->push_back(e);
        if (next == 0) break;
        id = next;
    }
    return kCoreOk;
}

}  // namespace

void CoreStartAllSvcs() {
    CoreTrace(1, "\nEntering CoreStartAllSvcs");
    std::vector<SvcEntry> entries;
    if (const int32_t rc = TableIds(&entries); rc != kCoreOk) {
        CoreTrace(1, "\nFailed to CoreGetSvcEntryById (%d)", rc);
    }
    // Starting a service rewrites its table entry, so the loop runs over the copies and uses them
    // to select; CoreStartSvc reads each entry afresh by its id.
    for (const SvcEntry& e : entries) {
        if (!IsAutoStartService(e)) continue;
        const int32_t rc = CoreStartSvcById(e.id);
        if (EndsCore(rc)) CoreExit(rc);
    }
    CoreTrace(1, "\nLeaving CoreStartAllSvcs.");
}

int32_t CoreStopSvc(SvcEntry* entry) {
    CoreMsgMStr(kMsgStopping, entry->name);
    // These types are asked to end through a named event. Success here means that the event was
    // set; the process is not waited for.
    if (entry->type == kSvcTypePrimaryFile || entry->type == kSvcTypeDiskService) {
        NamedEvent ev;
        int32_t rc = ev.Create(kDiskServiceTerminationEvent, false);
        if (rc == kKernOk) rc = ev.Set();
        if (rc == kKernOk) {
            CoreMsgMStr(kMsgStopped, entry->name);
            return kCoreOk;
        }
        CoreMsgMStr(kMsgStopFailed, entry->name);
        CoreMsgInt(kMsgErrorCode, rc);
        return rc;
    }
    const int32_t rc = CoreKillProc(entry->pid, (entry->flags & kSvcFlagDebugger) != 0 ? 0 : 1);
    // A process that is already gone counts as stopped, since nothing is left to end.
    if (rc == 0 || rc == kKillGone) {
        CoreMsgMStr(kMsgStopped, entry->name);
        return kCoreOk;
    }
    CoreMsgMStr(kMsgStopFailed, entry->name);
    CoreMsgInt(kMsgErrorCode, rc);
    return rc;
}

void CoreStopAllSvcs() {
    CoreTrace(1, "\nEntering CoreStopAllSvcs");
    std::vector<SvcEntry> entries;
    if (const int32_t rc = TableIds(&entries); rc != kCoreOk) {
        CoreTrace(1, "\nFailed to CoreGetSvcEntryById (%d)", rc);
    }
    // A copy on purpose: the flags and state changed below go to the table through Store, not into
    // the vector.
    for (SvcEntry e : entries) {
        if (!IsAutoStartService(e)) continue;
        // Both flags are cleared in the table before the process is ended, so that whoever looks
        // the ended child up no longer finds a request to restart it.
        e.flags &= ~(kSvcFlagRestart | kSvcFlagAutoStart);
        Store(e, kStoreTimeoutMs);
        const int32_t rc = CoreStopSvc(&e);
        if (EndsCore(rc)) CoreExit(rc);
        e.state = kSvcStateStopped;
        e.pid = 0;
        e.flags &= ~kSvcFlagDirReset;
        Store(e, kStoreTimeoutMs);
    }
    CoreTrace(1, "\nLeaving CoreStopAllSvcs.");
}

int32_t CoreInstanceEnvProc(SvcEntry* entry) {
    // Stays null when the variable is set already; the spawn then gets no block of its own.
    entry->envBlock = nullptr;
    if (HostGetEnv(kInstanceVariable)) return kCoreOk;
    // Core's environment as it is now: it holds what start-up set since
    // main began (ZORLO_TEMP, the host's zone on the file-service host).
    const std::vector<std::string> env = HostEnvCopy();
    // Builds a run of "NAME=value" texts, each ended by a zero, with one more zero closing the
    // block: the instance variable first, then Core's own variables.
    std::string block = Format("%s=%c", kInstanceVariable, '1');
    block.push_back('\0');
    for (const std::string& e : env) {
        block += e;
        block.push_back('\0');
    }
    block.push_back('\0');
    auto* mem = static_cast<char*>(Alloc(block.size()));
    // A nonzero result makes AnnounceAndPrepare cancel the start.
    if (mem == nullptr) return kCoreNoMemory;
    // Copied by size because the block holds zeros throughout; a string copy would stop after the
    // first variable.
    std::memcpy(mem, block.data(), block.size());
    // The entry owns the memory from here until DropEnvBlock frees it, after the spawn.
    entry->envBlock = mem;
    return kCoreOk;
}
