/*
 * Builds the service table entries that Core makes for itself and enters them, ending Core when
 * that fails. CoreBuiltinEntry fills the common part, AttachBlock adds a text in shared memory
 * where an entry needs one, and Enter puts the result into the table. The debugger list must be
 * read before entries are built, because CoreBuiltinEntry consults it for the flag word and does
 * not look again later. The index trace stands apart and reads the table under its lock.
 */
#include "core/builtins.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "platform/host/environ.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/corenames.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr uint32_t kBuiltinReserved = 1;

// The first `count` elements of `types` are valid; the rest are 0 and are no entries of the list.
struct DebuggerTypes {
    uint32_t types[kMaxDebuggerTypes] = {};
    int32_t count = 0;
};
// Read once by the main process at start-up, before any process asks.
DebuggerTypes gDebugger;

// The entry's failure: its log line, message 127 with the function's name
// and the code, and the end of Core.
[[noreturn]] void EnterFailed(const char* function, int32_t rc) {
    CoreTrace(1, "\n%s: Failed to CoreEnterSvcEntry rc=%d.", function, rc);
    CoreMsgInternalError(function, rc);
    CoreExit(rc);
}

void Enter(const SvcEntry& entry, const char* function) {
    if (const int32_t rc = CoreEnterSvcEntry(entry, -1); rc != kCoreOk) EnterFailed(function, rc);
}

// Puts `text` (at most 511 characters) into a new 512-byte block of the
// shared area and points the entry at it; a failure ends Core.
void AttachBlock(SvcEntry& entry, const std::string& text, const char* function) {
    void* block = nullptr;
    if (const int32_t rc = CoreSubAllocShMem(&block, kParmBlockBytes); rc != kCoreOk) {
        CoreTrace(1, "\n%s: Failed to CoreSubAllocShMem rc=%d.", function, rc);
        CoreMsg(kMsgNoMemory);
        CoreExit(kCoreNoMemory);
    }
    // Copies at most 511 bytes: a text of 600 loses its last 89, and the last byte of the block
    // stays as allocated.
    std::memcpy(block, text.data(), std::min(text.size(), kParmBlockBytes - 1));
    // The entry holds an offset, not a pointer, since processes may map the shared area at
    // different addresses.
    entry.parmOffset = CoreShMemOffset(block);
}

// Core's arguments 1..argc-1, each followed by one blank.
std::string ArgumentText(int argc, char** argv) {
    // The arguments "-a" and "b" give "-a b ", with the blank at the end kept.
    std::string text;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        text += argv[i];
        text += ' ';
    }
    return text;
}

}  // namespace

// State, pid and parmOffset keep the defaults of SvcEntry, so a caller that needs other values
// sets them before Enter. The debugger flag is added to the given flags and clears none of them.
SvcEntry CoreBuiltinEntry(uint32_t type, const char* name, uint32_t flags) {
    SvcEntry entry;
    entry.id = CoreGetReservedId(type);
    entry.assetId = entry.id;
    entry.type = type;
    entry.reserved1 = kBuiltinReserved;
    entry.flags = flags | (CoreIsDebuggerSvcType(type) ? kSvcFlagDebugger : 0);
    SetSvcEntryName(entry, name);
    return entry;
}

void CoreEnterCoreSvc(int argc, char** argv) {
    TvNetAddr local;
    CoreGetSysLocalAddr(&local);
    char addr[kTvNetAddrStrBytes];
    TvNetAddrToStrFormatted(&local, addr, sizeof addr, 3);
    const std::string name = std::string("Core Svc@") + addr;
    SvcEntry entry = CoreBuiltinEntry(kSvcTypeCore, name.c_str(), kCoreSvcFlags);
    // The process running this code is the service itself, so this entry starts as running with
    // the current pid, unlike the other built-in entries here.
    entry.state = kSvcStateRunning;
    entry.pid = GetProcPid();
    if (argc > 1) AttachBlock(entry, ArgumentText(argc, argv), "CoreEnterCoreSvc");
    Enter(entry, "CoreEnterCoreSvc");
}

void CoreEnterRoutingSvc() {
    Enter(CoreBuiltinEntry(kSvcTypeRouting, "Routing Svc", kRoutingSvcFlags),
          "CoreEnterRoutingSvc");
}

void CoreEnterConsoleAgent() {
    Enter(CoreBuiltinEntry(kSvcTypeConsoleAgent, "Console Agent", kConsoleAgentFlags),
          "CoreEnterConsoleAgent");
}

void CoreEnterQelstart(int argc, char** argv) {
    SvcEntry entry = CoreBuiltinEntry(kSvcTypeQelstart, "Qelstart", kQelstartFlags);
    if (argc > 1) AttachBlock(entry, ArgumentText(argc, argv), "CoreEnterQelstart");
    Enter(entry, "CoreEnterQelstart");
}

void CoreEnterWorkstation() {
    Enter(CoreBuiltinEntry(kSvcTypeWorkstation, "Workstation", kWorkstationFlags),
          "CoreEnterWorkstation");
}

void CoreEnterCoreAgent() {
    SvcEntry entry = CoreBuiltinEntry(kSvcTypeCoreAgent, "Core Agent", kCoreAgentFlags);
    AttachBlock(entry, CoreGetCoreAgentSemName(), "CoreEnterCoreAgent");
    Enter(entry, "CoreEnterCoreAgent");
}

void CoreEnterBaseSvcs(int argc, char** argv) {
    CoreEnterCoreSvc(argc, argv);
    CoreEnterRoutingSvc();
    CoreEnterConsoleAgent();
    CoreEnterQelstart(argc, argv);
}

void CoreReadDebuggerSvcTypes() {
    gDebugger = DebuggerTypes{};
    const std::optional<std::string> value = HostGetEnv("ZORLO_DEBUGGER_SVC_TYPES");
    if (!value) return;
    // As twenty "%ld" conversions separated by commas read them: the values
    // up to the first that does not convert or is not followed by a comma.
    const char* p = value->c_str();
    // strtol skips blanks before a number but not after it: "53250, 53253" gives two types, "53250
    // ,53253" just the first.
    while (gDebugger.count < kMaxDebuggerTypes) {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // end the list too early.
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        // No digits or an overflowing value ends the list without being stored, so "53250," holds
        // one type.
        if (end == p || errno == ERANGE) break;
        gDebugger.types[gDebugger.count++] = static_cast<uint32_t>(v);
        if (*end != ',') break;
        p = end + 1;
    }
}

bool CoreIsDebuggerSvcType(uint32_t type) {
    // Stops at count, not at the array's size; otherwise type 0 would match the unused elements.
    for (int32_t i = 0; i < gDebugger.count; ++i) {
        if (gDebugger.types[i] == type) return true;
    }
    return false;
}

int32_t CoreDebuggerSvcTypeCount() {
    return gDebugger.count;
}

void CorePrintIndexTbl() {
    CoreTrace(1, "\nEntering CorePrintIndexTbl");
    // Without the lock the index is not read, and the function returns before its "Leaving" line.
    if (const int32_t rc = PCsdSem(-1); rc != kCoreOk) {
        CoreTrace(1, "\nFailed to PProcSem rc=%d.", rc);
        NineOneOneFunc(1, "CorePrintIndexTbl: Failed to PProcSem", rc, "coresvcs", __LINE__,
                       __DATE__);
        return;
    }
    const int32_t slots = CoreSvcEntryCountGet();
    // The slots are traced at level 3 and the frame lines at level 1, so a lower log level shows
    // the frame without the slots.
    for (int32_t i = 0; i < slots; ++i)
        CoreTrace(3, "\n[%d]=%d", i, static_cast<int32_t>(CoreSvcEntryIndexGet(i)));
    if (const int32_t rc = VCsdSem(); rc != kCoreOk) {
        CoreTrace(1, "\nFailed to VProcSem rc=%d.", rc);
        NineOneOneFunc(1, "CorePrintIndexTbl: Failed to VProcSem", rc, "coresvcs", __LINE__,
                       __DATE__);
    }
    CoreTrace(1, "\nLeaving CorePrintIndexTbl");
}
