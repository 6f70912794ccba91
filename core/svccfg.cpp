/*
 * Keeps the service table in step with the asset manager's list for this host. At start-up
 * CoreSvcCfgGet enters the configured details and spawns NotifyThread; a later notice sets
 * kSysFlagSvcCfgNotice, and the thread then runs CoreSCfgNotifySvc. That pass works in two phases:
 * CoreSCfgSvcEntryUpdate stores the new data and marks entries as new, changed or unchanged, then
 * ActOnMarks starts, restarts, keeps or deletes them. Entries with kSvcFlagFixed are left alone in
 * both phases. The functions work on copies of entries, so a change counts once Store or
 * CoreEnterSvcEntry has written it.
 */
#include "core/svccfg.h"

#include <cstring>
#include <functional>
#include <vector>

#include "core/builtins.h"
#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/defaultmsg.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "core/registration.h"
#include "core/rootinfo.h"
#include "core/svcstart.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

constexpr char kModule[] = "coresvcs";
constexpr uint32_t kNotifyPeriodMs = 60000;
constexpr uint32_t kAmRetryMs = 15000;
constexpr int kAmReportEvery = 5;
constexpr int32_t kNotifyPriority = 34;
constexpr uint32_t kNotifyStack = 0x10000;
constexpr int32_t kTimeoutMs = 3000;
constexpr uint32_t kStateWaitMs = 1000;
constexpr uint32_t kRestartPauseMs = 2000;
// The flags that CoreSCfgEntryFill derives from a detail; it clears exactly these, so the marks
// and kSvcFlagFixed survive a fill.
constexpr uint32_t kDetailFlags = kSvcFlagAutoStart | kSvcFlagRestart | kSvcFlagSession |
                                  kSvcFlagDebugger;
// At most one of these is set after an update, which strips the three before it adds one.
constexpr uint32_t kMarks = kSvcFlagAmNew | kSvcFlagAmChanged | kSvcFlagAmUnchanged;

bool PrivateCfg() {
    uint8_t privateCfg = 0;
    CoreGetSysPrivateCfg(&privateCfg);
    return privateCfg != 0;
}

uint32_t HostId() {
    uint32_t id = 0;
    return CoreGetSysLocalHostId(&id) == kCoreOk ? id : 0;
}

std::string NameText(const char16_t* name) {
    return MStrToUtf8(name);
}

// An asset-manager call, asked again every 15000 ms while the asset manager
// is busy or not reachable (message 216 at every fifth such answer).
// `release` frees what a refused call gave. 0; 8001 for 1001; 8000 for any
// other failure (1007 gives 0 when `nothingIsOk`).
int32_t AmAsk(const char* callName, const std::function<int32_t()>& call,
              const std::function<void()>& release, bool nothingIsOk) {
    int32_t rc;
    // The loop has no limit. The message first comes at the fifth such answer, after four pauses
    // of 15000 ms, so about a minute, and then again after five more.
    for (int answers = 0; (rc = call()) == kAmBusy || rc == kAmNotReachable;) {
        release();
        if (++answers % kAmReportEvery == 0) {
            CoreMsg(kMsgAmStillTrying);
            CoreTrace(1, "\n%s failed (%d)", callName, rc);
        }
        Dawdle(kAmRetryMs);
    }
    if (rc == kAmOk || (rc == kAmNothingConfigured && nothingIsOk)) return kCoreOk;
    CoreTrace(1, "\n%s failed (%d)", callName, rc);
    return rc == kAmNoMemory ? kCoreNoMemory : kCoreFailed;
}

// The two arrays a call gives, freed by their owner.
struct ArrayPair {
    AmArray* first = nullptr;
    AmArray* second = nullptr;
    ~ArrayPair() { Release(); }
    // Nulls the pointers so that the destructor does not free the same arrays again after a retry.
    void Release() {
        AmArrayFree(first);
        AmArrayFree(second);
        first = second = nullptr;
    }
};

// The asset's files of the asset manager added to the asset list.
int32_t FetchAssetFiles(uint32_t assetId) {
    ArrayPair files;
    int32_t rc = AmAsk(
        "AmFilePathsGet", [&] { return AmFilePathsGet(assetId, &files.first, &files.second); },
        [&] { files.Release(); }, false);
    if (rc == kCoreOk) rc = CoreCreateAssetInfo(assetId, files.first, files.second);
    // CoreSvcCfgGet ends Core on kCoreFailed but would let kCoreBadArg fall to its default branch
    // and go on.
    return rc == kCoreBadArg ? kCoreFailed : rc;
}

// The service's parameters of the asset manager, given to `entry` when they
// differ from its blocks (*changed then true).
int32_t FetchParms(SvcEntry& entry, bool* changed) {
    *changed = false;
    ArrayPair parms;
    const uint32_t host = HostId();
    int32_t rc = AmAsk(
        "AmSvcParmsGet",
        [&] { return AmSvcParmsGet(host, entry.id, &parms.first, &parms.second); },
        [&] { parms.Release(); }, false);
    // One item against a missing block also counts as a difference, so a fresh entry gets its
    // first blocks here. They hang on the caller's copy, which must then go to the table.
    if (rc == kCoreOk && CoreSCfgParmsDiffer(entry, parms.first, parms.second)) {
        *changed = true;
        CoreDeleteParms(entry);
        rc = CoreCreateParms(entry, parms.first, parms.second);
    }
    return rc;
}

int32_t ReadById(uint32_t id, SvcEntry* entry) {
    SvcEntry key;
    key.id = id;
    return CoreGetSvcEntry(CoreSvcEntrySvcIdCmp, key, entry, kTimeoutMs, 0);
}

int32_t Store(const SvcEntry& entry) {
    return CoreSetSvcEntryById(entry.id, entry, kTimeoutMs, 0);
}

void SkipFixed(const char* where, const SvcEntry& fixed, const AmSvcDetail& detail) {
    CoreTrace(1, "\n%s: detail %u \"%s\" collides with the node's own service %u \"%s\"; skipped.",
              where, static_cast<unsigned>(detail.svcId), NameText(detail.name).c_str(),
              static_cast<unsigned>(fixed.id), NameText(fixed.name).c_str());
}

// CoreSCfgSvcEntryCreate; *entered tells whether an entry was made.
int32_t CreateEntry(const uint8_t* item, bool* entered) {
    *entered = false;
    CoreTrace(1, "\nEntering CoreSCfgSvcEntryCreate");
    const AmSvcDetail detail = AmDecodeSvcDetail(item);
    int32_t rc = kCoreOk;
    if ((detail.flags & kAmSvcConfigured) != 0) {
        SvcEntry entry;
        CoreSCfgEntryFill(entry, detail);
        CoreTrace(1, "\nEnter for %s", NameText(entry.name).c_str());
        // Files and parameters are fetched before the entry is entered, so a failed fetch leaves
        // no half-made service in the table.
        rc = FetchAssetFiles(detail.assetId);
        bool changed = false;
        if (rc == kCoreOk) rc = FetchParms(entry, &changed);
        if (rc == kCoreOk) {
            if (entry.type == kSvcTypeKvqInstance) entry.startProc = CoreInstanceEnvProc;
            rc = CoreEnterSvcEntry(entry, kTimeoutMs);
            if (rc == kCoreIdTaken || rc == kCoreNameTaken) {
                SvcEntry old;
                // The clash is looked up by whichever key was taken, since an entry with the same
                // name can have another id.
                const int32_t found = rc == kCoreIdTaken
                                          ? ReadById(entry.id, &old)
                                          : CoreGetSvcEntryByName(entry.name, &old, kTimeoutMs, 0);
                if (found != kCoreOk) {
                    rc = kCoreFailed;
                } else if ((old.flags & kSvcFlagFixed) != 0) {
                    SkipFixed("CoreSCfgSvcEntryCreate", old, detail);
                    CoreDeleteParms(entry);
                    // Success, so that the scan goes on with the other details; the blocks are
                    // dropped by hand because the cleanup below runs on failure.
                    rc = kCoreOk;
                } else {
                    int32_t code = 0;
                    MChar name[kCoreSvcNameUnits] = {};
                    rc = CoreSCfgSvcReplace(entry, old, &code, name, kCoreSvcNameUnits);
                    *entered = rc == kCoreOk;
                }
            } else {
                *entered = rc == kCoreOk;
            }
            // Without a table entry nothing else refers to the blocks FetchParms made.
            if (rc != kCoreOk) CoreDeleteParms(entry);
            if (*entered && entry.type == kSvcTypeDirectory) CoreSysFlagSet(kSysFlagDirectory);
        }
    }
    CoreTrace(1, "\nLeaving CoreSCfgSvcEntryCreate, rc=%d.", rc);
    return rc;
}

void NotifyThread(intptr_t) {
    for (;;) {
        // Notices that come within one period end in a single pass, which starts up to 60000 ms
        // after the notice if the thread is idle.
        Dawdle(kNotifyPeriodMs);
        if (CoreSysFlagTest(kSysFlagSvcCfgNotice) != 0) CoreSCfgNotifySvc();
    }
}

// The ids of the table's entries, in table order.
int32_t TableIds(std::vector<uint32_t>* ids) {
    // Collects the ids first, so that callers can delete entries without upsetting the walk. Id 0
    // asks for the first entry: with entries 3 and 7 the calls use 0 and 7, and the second gives
    // next 0, which ends it.
    const int32_t count = CoreGetNumOfSvcEntries();
    uint32_t id = 0;
    for (int32_t i = 0; i < count; ++i) {
        SvcEntry e;
        uint32_t next = 0;
        const int32_t rc = CoreGetSvcEntryById(id, &e, &next, kTimeoutMs, 0);
        if (rc != kCoreOk) {
            CoreTrace(1, "\nFailed to CoreGetSvcInfoById (%d)", rc);
            return kCoreFailed;
        }
        ids->push_back(e.id);
        if (next == 0) break;
        id = next;
    }
    return kCoreOk;
}

// The result of one entry's operation, with its message.
int32_t Report(int32_t rc, int32_t code, const MChar* name) {
    CorePrintDefaultMsg(rc, code, name);
    return rc;
}

// What the notice pass does with one entry of the asset manager.
int32_t ActOnMarks(SvcEntry& e) {
    // An entry without a mark was not confirmed by the asset manager in this pass, so it is
    // deleted: a table of 3, 5 and 9 against details for 3 and 5 loses 9.
    int32_t code = 0;
    MChar name[kCoreSvcNameUnits] = {};
    int32_t rc;
    if ((e.flags & kSvcFlagAmNew) != 0) {
        // The mark is cleared and stored before the action, so that it cannot vouch for the entry
        // in the next pass.
        rc = CoreSCfgFlagClear(e, kSvcFlagAmNew);
        if (rc == kCoreOk) rc = CoreSCfgSvcStartAuto(e, &code, name, kCoreSvcNameUnits);
    } else if ((e.flags & kSvcFlagAmChanged) != 0) {
        rc = CoreSCfgFlagClear(e, kSvcFlagAmChanged);
        if (rc == kCoreOk) rc = CoreSCfgSvcRestartWait(e, &code, name, kCoreSvcNameUnits);
    } else if ((e.flags & kSvcFlagAmUnchanged) != 0) {
        rc = CoreSCfgFlagClear(e, kSvcFlagAmUnchanged);
    } else {
        rc = CoreSCfgSvcDelete(e, &code, name, kCoreSvcNameUnits);
    }
    return Report(rc, code, name);
}

}  // namespace

// ---------------------------------------------------------------------------

void CoreSCfgEntryFill(SvcEntry& entry, const AmSvcDetail& detail) {
    // Copies the full array, so detail.name must be at least as large; the line below ends a name
    // that fills it.
    std::memcpy(entry.name, detail.name, sizeof entry.name);
    entry.name[kSvcNameChars - 1] = 0;
    entry.id = detail.svcId;
    entry.type = detail.type;
    entry.memory = detail.memory;
    entry.reserved1 = detail.reserved;
    entry.assetId = detail.assetId;
    entry.flags &= ~kDetailFlags;
    if ((detail.flags & kAmSvcAutoStart) != 0) entry.flags |= kSvcFlagAutoStart;
    if ((detail.flags & kAmSvcRestart) != 0) entry.flags |= kSvcFlagRestart;
    if ((detail.flags & kAmSvcSession) != 0) entry.flags |= kSvcFlagSession;
    if (CoreIsDebuggerSvcType(detail.type)) entry.flags |= kSvcFlagDebugger;
}

// Has to run before the entry is filled from the same detail, or nothing would differ. A change of
// kAmSvcRestart alone is not a difference: it is stored, but the service is not restarted for it.
bool CoreSCfgEntryDiffers(const SvcEntry& entry, const AmSvcDetail& detail) {
    // The detail goes through the same fill first, so its name is cut and ended like the stored
    // one before the bytes are compared.
    SvcEntry filled;
    CoreSCfgEntryFill(filled, detail);
    return std::memcmp(entry.name, filled.name, sizeof entry.name) != 0 ||
           entry.type != detail.type || entry.memory != detail.memory ||
           entry.reserved1 != detail.reserved || entry.assetId != detail.assetId ||
           ((entry.flags & kSvcFlagSession) != 0) != ((detail.flags & kAmSvcSession) != 0) ||
           ((entry.flags & kSvcFlagAutoStart) != 0) != ((detail.flags & kAmSvcAutoStart) != 0);
}

bool CoreSCfgParmsDiffer(const SvcEntry& entry, const AmArray* parms, const AmArray* mlParms) {
    // A block exists for exactly one item; any other count means no block. A mismatch is settled
    // first, so below both sides are present.
    const bool oneAscii = AmArrayItemCountGet(parms) == 1;
    const bool oneMl = AmArrayItemCountGet(mlParms) == 1;
    if ((entry.parmOffset != 0) != oneAscii || (entry.mlParmOffset != 0) != oneMl) return true;
    if (oneAscii) {
        ParmBlock block;
        // A block that cannot be read counts as different, which makes FetchParms rebuild it.
        if (CoreGetParmBlock(entry, &block) != kCoreOk) return true;
        const uint8_t* item = AmArrayItemPtrGet(parms, 0);
        for (size_t i = 0; i < kParmStrings; ++i) {
            // Compares what a block can hold. Without the limit a longer text would differ from
            // its shortened copy in each pass and restart the service every time.
            if (std::strncmp(block.s[i], AmParmItemText(item, i), kParmStringBytes - 1) != 0) {
                return true;
            }
        }
    }
    if (oneMl) {
        MlParmBlock block;
        if (CoreGetMlParmBlock(entry, &block) != kCoreOk) return true;
        const uint8_t* item = AmArrayItemPtrGet(mlParms, 0);
        for (size_t i = 0; i < kParmStrings; ++i) {
            char16_t text[kAmMlParmTextUnits];
            AmMlParmItemText(item, i, text);
            for (size_t k = 0; k + 1 < kMlParmStringChars; ++k) {
                if (block.s[i][k] != text[k]) return true;
                if (text[k] == 0) break;
            }
        }
    }
    return false;
}

int32_t CoreAmArrayScan(const AmArray* array, CoreAmItemAction action, bool progress) {
    // `left` is the count shown and the index plus one: three items show 3, 2, 1 as progress and
    // are visited as 2, 1, 0. The first failing action ends the scan.
    for (uint32_t left = AmArrayItemCountGet(array); left > 0; --left) {
        if (progress) CoreMsgInt(kMsgConfigProgress, static_cast<int32_t>(left));
        if (const int32_t rc = action(AmArrayItemPtrGet(array, left - 1)); rc != kCoreOk) return rc;
    }
    return kCoreOk;
}

int32_t CoreSCfgSvcsGet(CoreAmItemAction action) {
    CoreTrace(1, "\nEntering CoreSCfgSvcsGet");
    const uint32_t host = HostId();
    if (host == 0) {
        CoreTrace(1, "\nForgo AM configuration.  No node id.");
        return kCoreOk;
    }
    // Cleared before the asking: a notice that arrives during the fetch sets it again and gets a
    // pass of its own.
    CoreSysFlagClear(kSysFlagSvcCfgNotice);
    AmArray* details = nullptr;
    int32_t rc = AmAsk(
        "AmSvcAssetDetailsByNodeIdGet",
        [&] { return AmSvcAssetDetailsByNodeIdGet(host, 0, &details); },
        [&] {
            AmArrayFree(details);
            details = nullptr;
        },
        true);
    const uint32_t n = AmArrayItemCountGet(details);
    // An empty list is a success too; in the notice pass it leaves the entries unmarked, so the
    // non-fixed ones are deleted.
    if (rc == kCoreOk && n > 0) {
        CoreMsgOut(nullptr, kMsgConfiguring, {static_cast<int32_t>(n), n == 1 ? "" : "s"});
        rc = CoreAmArrayScan(details, action, true);
    }
    // The items handed to the action lie in this array, so it must outlive the scan.
    AmArrayFree(details);
    CoreTrace(1, "\nLeaving CoreSCfgSvcsGet, rc=%d.", rc);
    return rc;
}

int32_t CoreSCfgSvcEntryCreate(const uint8_t* item) {
    bool entered = false;
    return CreateEntry(item, &entered);
}

int32_t CoreSCfgSvcEntryUpdate(const uint8_t* item) {
    CoreTrace(1, "\nEntering CoreSCfgSvcEntryUpdate");
    const AmSvcDetail detail = AmDecodeSvcDetail(item);
    const bool configured = (detail.flags & kAmSvcConfigured) != 0;
    SvcEntry entry;
    int32_t rc = ReadById(detail.svcId, &entry);
    if (rc == kCoreNotFound) {
        rc = kCoreOk;
        bool entered = false;
        if (configured) rc = CreateEntry(item, &entered);
        if (rc == kCoreOk && entered) {
            // CreateEntry entered its own copy, so the table's entry is read back to receive the
            // mark.
            if (ReadById(detail.svcId, &entry) != kCoreOk) {
                rc = kCoreFailed;
            } else {
                entry.flags |= kSvcFlagAmNew;
                if (Store(entry) != kCoreOk) rc = kCoreFailed;
            }
        }
    } else if (rc == kCoreOk && (entry.flags & kSvcFlagFixed) != 0) {
        SkipFixed("CoreSCfgSvcEntryUpdate", entry, detail);
    } else if (rc == kCoreOk) {
        // A detail without kAmSvcConfigured leaves the entry unmarked, and ActOnMarks then deletes
        // it.
        if (configured &&
            (detail.assetId == entry.assetId || FetchAssetFiles(detail.assetId) == kCoreOk)) {
            bool parmsChanged = false;
            rc = FetchParms(entry, &parmsChanged);
            if (rc == kCoreOk) {
                const uint32_t mark = CoreSCfgEntryDiffers(entry, detail) || parmsChanged
                                          ? kSvcFlagAmChanged
                                          : kSvcFlagAmUnchanged;
                CoreSCfgEntryFill(entry, detail);
                entry.flags = (entry.flags & ~kMarks) | mark;
                if (Store(entry) != kCoreOk) rc = kCoreFailed;
            }
        }
    } else {
        rc = kCoreFailed;
    }
    CoreTrace(1, "\nLeaving CoreSCfgSvcEntryUpdate, rc=%d.", rc);
    return rc;
}

int32_t CoreSCfgNotifySvc() {
    CoreTrace(1, "\nEntering CoreSCfgNotifySvc");
    // Asked anew because the node's identity may have changed; HostId below returns what this
    // stores, so it comes first.
    CoreSetNodeInfo();
    CoreRegisterNodeName();
    int32_t rc = kCoreOk;
    std::vector<uint32_t> ids;
    if (HostId() == 0) {
        // CoreSCfgSvcsGet, which otherwise clears the notice, is not called on this path.
        CoreSysFlagClear(kSysFlagSvcCfgNotice);
        rc = TableIds(&ids);
        for (const uint32_t id : ids) {
            SvcEntry e;
            if (ReadById(id, &e) != kCoreOk || (e.flags & kSvcFlagFixed) != 0) continue;
            int32_t code = 0;
            MChar name[kCoreSvcNameUnits] = {};
            rc = Report(CoreSCfgSvcDelete(e, &code, name, kCoreSvcNameUnits), code, name);
        }
    } else {
        rc = CoreSCfgSvcsGet(CoreSCfgSvcEntryUpdate);
        // After a failed update the id list stays empty: details not reached have left their
        // entries unmarked, and acting on the marks would delete those services.
        if (rc == kCoreOk) rc = TableIds(&ids);
        for (const uint32_t id : rc == kCoreOk ? ids : std::vector<uint32_t>{}) {
            SvcEntry e;
            if (ReadById(id, &e) != kCoreOk || (e.flags & kSvcFlagFixed) != 0) continue;
            rc = ActOnMarks(e);
        }
    }
    if (rc == kCoreSvcRunning || rc == kCoreImported) rc = kCoreOk;
    CorePrintDefaultMsg(rc, rc, nullptr);
    if (rc != kCoreOk) CoreMsg(kMsgSvcCfgFailed);
    CoreTrace(1, "\nLeaving CoreSCfgNotifySvc, rc=%d.", rc);
    return rc;
}

void CoreSvcCfgGet() {
    if (PrivateCfg()) {
        CoreTrace(1, "\nForgo AM configuration.  Private flag on.");
        return;
    }
    const int32_t rc = CoreSCfgSvcsGet(CoreSCfgSvcEntryCreate);
    switch (rc) {
        case kCoreNoMemory:
            CoreMsg(kMsgNoMemory);
            CoreExit(rc);
        case kCoreTableFull:
            CoreMsg(kMsgTooManyServices);
            CoreExit(rc);
        case kCoreNoAssetManager:
            CoreMsg(kMsgNoAssetManager);
            CoreExit(rc);
        case kCoreFailed:
            CoreMsgInternalError("CoreSCfgSvcsGet(CoreSCfgSvcEntryCreate)", rc);
            CoreExit(rc);
        default:
            break;
    }
    // Spawned after the first configuration, so the two do not work on the table at once. If the
    // spawn fails Core runs on, but a notice then only sets its flag.
    if (Spawn(NotifyThread, 0, "CoreSCfgNotifyThread", kNotifyPriority, kNotifyStack) == 0) {
        CoreTrace(1, "\nFailed to spawn CoreSCfgNotifyThread");
        NineOneOneFunc(1, "CoreSvcCfgGet: Failed to spawn CoreSCfgNotifyThread", 0, kModule,
                       __LINE__, __DATE__);
    }
}

void CoreNotifySvcHandler() {
    CoreTrace(1, "\nEntering CoreNotifySvcHandler");
    if (PrivateCfg()) {
        CoreTrace(1, "\nForgo AM configuration.  Private flag on.");
    } else {
        // Only raises the flag; the waits of a pass stay in NotifyThread. Under a private
        // configuration that thread was not spawned.
        CoreSysFlagSet(kSysFlagSvcCfgNotice);
    }
    CoreTrace(1, "\nLeaving CoreNotifySvcHandler");
}

// ---------------------------------------------------------------------------

int32_t CoreSCfgSvcStop(SvcEntry& entry, int32_t* code, MChar* name, size_t units) {
    if (name != nullptr && units > 0) {
        MStrNCpy(name, entry.name, static_cast<int32_t>(std::min(units, kSvcNameChars)));
        name[units - 1] = 0;
    }
    if (entry.state == kSvcStateStopped || entry.state == kSvcStateAbnormal) return kCoreOk;
    const uint32_t old = entry.state;
    entry.state = kSvcStateStopped;  // first, so that the monitor does not restart it
    if (Store(entry) != kCoreOk) return kCoreFailed;
    if (const int32_t rc = CoreStopSvc(&entry); rc != kCoreOk) {
        // Puts the old state back, so that a service still running is not listed as stopped;
        // CoreStopSvc's result goes to `code`.
        entry.state = old;
        Store(entry);
        if (code != nullptr) *code = rc;
        return kCoreStopFailed;
    }
    return kCoreOk;
}

int32_t CoreSCfgSvcDelete(SvcEntry& entry, int32_t* code, MChar* name, size_t units) {
    // Stopped first: a service that cannot be stopped keeps its entry and
    // with it its parameter blocks.
    if (const int32_t rc = CoreSCfgSvcStop(entry, code, name, units); rc != kCoreOk) return rc;
    CoreDeleteParms(entry);
    SvcEntry key;
    key.id = entry.id;
    if (const int32_t rc = CoreRemoveSvcEntry(CoreSvcEntrySvcIdCmp, key, kTimeoutMs, 0);
        rc != kCoreOk) {
        if (code != nullptr) *code = rc;
        return kCoreFailed;
    }
    return kCoreOk;
}

int32_t CoreSCfgSvcReplace(SvcEntry& next, SvcEntry& old, int32_t* code, MChar* name,
                           size_t units) {
    int32_t result = 0;
    // A failed delete is only traced; the result then depends on whether CoreEnterSvcEntry accepts
    // the new entry, which it refuses while the id or name is still taken.
    if (const int32_t rc = CoreSCfgSvcDelete(old, &result, name, units); rc != kCoreOk) {
        CoreTrace(1, "\nCoreSCfgSvcReplace: CoreSCfgSvcDelete failed for svcId=%ld, resultCode=%d, rc=%d.",
                  static_cast<long>(old.id), result, rc);
    }
    if (const int32_t rc = CoreEnterSvcEntry(next, kTimeoutMs); rc != kCoreOk) {
        CoreTrace(1, "\nCoreSCfgSvcReplace: CoreEnterSvcEntry failed for svcId=%ld, rc=%d.",
                  static_cast<long>(next.id), rc);
        if (code != nullptr) *code = rc;
        return kCoreFailed;
    }
    return kCoreOk;
}

int32_t CoreSCfgSvcStartAuto(const SvcEntry& entry, int32_t* code, MChar* name, size_t units) {
    // Success without a start; a restarted service without this flag therefore stays stopped.
    if ((entry.flags & kSvcFlagAutoStart) == 0) return kCoreOk;
    return CoreStartSvc(entry.id, false, code, name, units);
}

int32_t CoreSCfgSvcRestartWait(SvcEntry& entry, int32_t* code, MChar* name, size_t units) {
    // A service that cannot be stopped is not started a second time.
    if (const int32_t rc = CoreSCfgSvcStop(entry, code, name, units); rc != kCoreOk) return rc;
    SvcEntry now = entry;
    while (now.state != kSvcStateStopped && now.state != kSvcStateAbnormal) {
        Dawdle(kStateWaitMs);
        if (const int32_t rc = ReadById(entry.id, &now); rc != kCoreOk) {
            CoreTrace(1, "\nFailed to CoreGetSvcInfoById (%d)", rc);
            break;
        }
    }
    Dawdle(kRestartPauseMs);
    return CoreSCfgSvcStartAuto(entry, code, name, units);
}

int32_t CoreSCfgFlagClear(SvcEntry& entry, uint32_t bits) {
    // Also cleared in the caller's copy, so that a later Store of it, as in CoreSCfgSvcStop, does
    // not bring the bit back.
    entry.flags &= ~bits;
    if (const int32_t rc = Store(entry); rc != kCoreOk) {
        CoreTrace(1, "\nFailed to CoreSetSvcInfoById (%d)", rc);
        return kCoreFailed;
    }
    return kCoreOk;
}
