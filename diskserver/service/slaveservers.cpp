// The pod-status service of the slave servers.
#include "diskserver/service/slaveservers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "diskserver/service/svcport.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/servertable.h"
#include "diskserver/store/vdstubs.h"
#include "platform/host/errorstring.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"
#include "platform/net/transport/xti.h"

namespace {

constexpr int32_t kWatcherPriority = 33;
constexpr uint32_t kWatcherStack = 0x10000;
constexpr int32_t kLinkPriority = 33;
constexpr uint32_t kLinkStack = 0x10000;

// The listener's dispatch and the watcher's pass, one at a time: a drop and
// an add of the same record never interleave.
std::mutex podStatusLock;

std::atomic<SemId> saMessageSem{0};

void Report(const char* text, int32_t status, int32_t line) {
    NineOneOneFunc(1, text, status, "slaveservers", line, __DATE__);
}

uint32_t Now() {
    uint32_t now = 0;
    CoreGetSysSeconds(&now);
    return now;
}

// An MStr as 8-bit text (the low byte of each unit).
std::string Text8(const MChar* s) {
    char out[kServerNameUnits + 1] = {};
    const size_t n = std::min<size_t>(static_cast<size_t>(MStrLen(s)), kServerNameUnits);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(s[i] & 0xFF);
    return out;
}


// A datagram's name is taken only from the host known for its record.
bool SenderKnownFor(const ServerEntry& e, const TvNetAddr& sender) {
    if (ServerAddrKnown(e.podAddr)) return CmpTvNetAddrsHost(&e.podAddr, &sender) != 0;
    if (ServerAddrKnown(e.reporter)) return CmpTvNetAddrsHost(&e.reporter, &sender) != 0;
    return IsRealmHost(&sender) != 0;
}

void TraceRefused(const TvNetAddr& sender, const char* why) {
    char from[kTvNetAddrStrBytes];
    zotrace(1, "\nPodListen: datagram from %s dropped (%s)", TvNetAddrToStr(&sender, from, sizeof from),
            why);
}

// The work of one added slave that may wait on the network: its online
// disks linked into the System top container, the log text, the signal.
struct LinkJob {
    std::string name;
    int32_t disks = 0;
    PodDiskRef refs[kPodsPerServer];
};

void LinkSlave(LinkJob& job) {
    std::string text = "PodStatusProc: Adding slave " + job.name + ", ";
    for (int32_t i = 0; i < job.disks; ++i) {
        const PodDiskRef& ref = job.refs[i];
        char slot[3];
        PodSlotName(ref.index, slot);
        text += "adding " + Text8(ref.name) + "[" + slot + "] ";
        const int32_t rc = PodLinkDisk(ref);
        if (rc < 0) text += std::string("failed (") + ErrorString(rc) + ") ";
    }
    InternalErrorLog(0, kPodLogTitle, text.c_str());
    PodSignalSAMessage();
}

void LinkSlaveProcess(intptr_t arg) {
    LinkJob* job = reinterpret_cast<LinkJob*>(arg);
    LinkSlave(*job);
    delete job;
}

// The record a datagram goes to: the one that carries its name, or the first
// free one for a new name; `refused` when the sender may not speak for it.
struct Found {
    int32_t record = 0;  // 0: none
    bool add = false;
    bool refused = false;
};

Found LookUp(const PodStatusMsg& msg, const TvNetAddr& sender) {
    Found f;
    std::lock_guard<FastSem> g(serverTableSem);
    int32_t freeRecord = 0;
    for (int32_t r = 1; r <= kSlaveServers; ++r) {
        const ServerEntry& e = serverTable[r];
        if (e.name[0] == 0) {
            if (freeRecord == 0) freeRecord = r;
            continue;
        }
        if (MStrCmp(e.name, msg.name) != 0) continue;
        if (!SenderKnownFor(e, sender)) {
            f.refused = true;
            return f;
        }
        f.record = r;
        f.add = e.mark == kServerMarkDirectory;
        return f;
    }
    if (IsRealmHost(&sender) == 0) {
        f.refused = true;
        return f;
    }
    f.record = freeRecord;
    f.add = true;
    return f;
}

}  // namespace

void PodStatusReset() {
    {
        std::lock_guard<FastSem> g(podTableSem);
        for (int32_t i = 0; i < kPodSlots; ++i)
            PodSlotClear(podTable[i]);
    }
    ServerTableReset();
}

void PodInitStatus() {
    PodStatusReset();
    const int ep = FsCreateSvcPort(kPortPodStatus, PodListen);
    if (ep < 0) {
        zoprintf("PodInitStatus:FsCreateSvcPort failed(result=%d)\n", ep);
        Report("Unable to create PodListen", ep, __LINE__);
    }
    if (Spawn(PodWatcher, 0, "PodWatcher", kWatcherPriority, kWatcherStack) == 0)
        Report("Spawn of PodWatcher failed", 0, __LINE__);
}

void PodListen(intptr_t endPoint) {
    const int ep = static_cast<int>(endPoint);
    uint8_t buf[kPodStatusMsgBytes];
    for (;;) {
        std::memset(buf, 0, sizeof buf);
        TvNetAddr sender;
        TvNetAddrPrepare(&sender);
        uint32_t length = 0;
        const int32_t rc = FsRcvUData(ep, buf, &sender, &length);
        if (rc == TBUFOVFLW) {
            // Longer than any pod status: refused whole, and not worth a
            // report (anyone could fill the 911 log with them).
            TraceRefused(sender, "too long");
            continue;
        }
        if (rc != 0) Report("PodListen Error: in t_rcvudata", rc, __LINE__);
        if (PodStatusMsgType(buf, length) != kPodStatusType) continue;
        if (!PodStatusDispatch(buf, length, sender)) continue;
        if (FsSndUData(ep, &sender, buf, kPodStatusReplyBytes) != 0)
            Report("PodListen Error: in t_sndudata", -1, __LINE__);
    }
}

bool PodStatusDispatch(const uint8_t* datagram, size_t length, const TvNetAddr& sender) {
    if (systemRootFid.load() == 0) return true;
    const PodStatusMsg msg = PodStatusMsgDecode(datagram, length);
    // An empty name (or none, in a datagram too short for it) would match a
    // free record: it matches none and adds none.
    if (msg.name[0] == 0) return true;
    std::lock_guard<std::mutex> serial(podStatusLock);
    const Found f = LookUp(msg, sender);
    if (f.refused) {
        TraceRefused(sender, "not the host of that server");
        return false;
    }
    if (f.record == 0) return true;  // an eighth slave: ignored
    if (f.add)
        PodStatusProc(f.record, msg, sender);
    else
        PodUpdateSlave(f.record, msg);
    return true;
}

void PodStatusProc(int32_t record, const PodStatusMsg& msg, const TvNetAddr& sender) {
    if (!ServerIsSlave(record)) return;
    bool came = false;
    {
        std::lock_guard<FastSem> g(serverTableSem);
        ServerEntry& e = serverTable[record];
        // A slave that registered again is added again (its disks linked
        // anew), but it has not come: it was heard before and not dropped.
        came = !e.live;
        e.live = true;
        MStrCpy(e.name, msg.name);
        e.lastHeard = Now();
        e.misses = 0;
        e.mark = static_cast<uint16_t>(record);
        if (!ServerAddrKnown(e.podAddr)) CpyTvNetAddrs(&e.reporter, &sender);
    }
    PodStatusToSlots(record, msg);
    // The change is told once the slots are in place: the SA side records
    // them as the server's first state, without a notice each.
    if (came) {
        std::lock_guard<FastSem> g(serverTableSem);
        serverTable[record].change = 1;
    }

    auto* job = new LinkJob;
    job->name = Text8(msg.name);
    {
        std::lock_guard<FastSem> g(podTableSem);
        for (size_t i = 0; i < kPodsPerServer; ++i) {
            const PodEntry& slot = podTable[record * kSlotsPerServer + static_cast<int32_t>(i)];
            if (slot.kind.load() == kSlotDisk && slot.volume.diskState.load() == kDiskOnline)
                job->refs[job->disks++] = PodDiskRefOf(slot);
        }
    }
    // Linking a slave disk waits on the slave's file service: never on the
    // listener. Without a process for it the disks stay unlinked until the
    // slave is added again.
    if (Spawn(LinkSlaveProcess, reinterpret_cast<intptr_t>(job), "PodLinkSlave", kLinkPriority,
              kLinkStack) == 0) {
        Report("Spawn of PodLinkSlave failed", 0, __LINE__);
        delete job;
        PodSignalSAMessage();
    }
}

void PodUpdateSlave(int32_t record, const PodStatusMsg& msg) {
    if (!ServerIsSlave(record)) return;
    uint16_t seenKinds[kPodsPerServer];
    uint32_t seenCodes[kPodsPerServer];
    {
        std::lock_guard<FastSem> g(serverTableSem);
        ServerEntry& e = serverTable[record];
        e.lastHeard = Now();
        e.misses = 0;
        std::memcpy(seenKinds, e.seenKinds, sizeof seenKinds);
        std::memcpy(seenCodes, e.seenCodes, sizeof seenCodes);
    }
    PodStatusToSlots(record, msg);
    bool same = true;
    for (size_t i = 0; i < kPodsPerServer; ++i) {
        const PodStatusPod& pod = msg.pods[i];
        const uint16_t kind = pod.present ? pod.kind : 0;
        const uint32_t code = pod.present ? static_cast<uint32_t>(pod.status.code) : 0;
        if (kind != seenKinds[i] || code != seenCodes[i]) same = false;
    }
    if (!same) PodSignalSAMessage();
}

void PodWatcher(intptr_t) {
    for (;;) {
        Dawdle(kPodWatchMs);
        PodWatchPass(Now());
    }
}

void PodWatchPass(uint32_t now) {
    std::lock_guard<std::mutex> serial(podStatusLock);
    for (int32_t r = 1; r <= kSlaveServers; ++r) {
        std::string text;
        bool drop = false;
        {
            std::lock_guard<FastSem> g(serverTableSem);
            ServerEntry& e = serverTable[r];
            if (e.name[0] == 0 || e.mark == kServerMarkDirectory) continue;
            // The elapsed seconds, which cannot wrap as "earlier than now - 5"
            // would.
            const uint32_t silent = now - e.lastHeard;
            if (silent <= kPodSilentSeconds) continue;
            char line[160];
            std::snprintf(line, sizeof line, "PodWatcher: master hasn't heard from %s for %d secs",
                          Text8(e.name).c_str(), static_cast<int32_t>(silent));
            text = line;
            if (++e.misses >= kPodDropMisses) {
                drop = true;
                ServerEntryClear(e);
                e.change = -1;
                e.mark = static_cast<uint16_t>(r);
            }
        }
        InternalErrorLog(0, kPodLogTitle, text.c_str());
        if (!drop) continue;
        InternalErrorLog(0, kPodLogTitle, text.c_str());
        PodClearServerSlots(r);
        PodSignalSAMessage();
    }
}

void PodSignalSAMessage() {
    SemId sem = saMessageSem.load();
    if (sem <= 0) {
        sem = LocateSem(kSaMessageSemName);
        if (sem <= 0) return;
        saMessageSem.store(sem);
    }
    VSem(sem);
}
