// Termination event, stop signals and the stop of the disk server.
#include "diskserver/service/termination.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "diskserver/store/diskstate.h"
#include "platform/host/event.h"
#include "platform/kernel/exitcode.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/stopsignal.h"
#include "platform/net/sysarea/svctable.h"

namespace {

constexpr char kTerminationText[] =
    "\n\n*** The Disk Service termination event has been signaled.\n"
    "*** The Disk Service is shutting down.\n";
constexpr int32_t kTableWaitMs = 5000;

std::atomic<void (*)()> serviceClose{nullptr};

// Runs on the stop-signal watch (one action at a time). The handle stays
// open for the life of the program, so that the event is not forgotten
// before TerminationEventThread has seen it.
void SetTerminationEvent(StopSignal) {
    static NamedEvent ev;
    if (ev.valid() || ev.Create(kDiskServiceTerminationEvent, false) == 0) ev.Set();
}

}  // namespace

void TerminationSignalsCatch() {
    StopSignalCatch(StopSignal::kTerminate, SetTerminationEvent);
    StopSignalCatch(StopSignal::kHangUp, SetTerminationEvent);
}

void TerminationSetServiceClose(void (*close)()) {
    serviceClose.store(close);
}

int32_t MarkServiceStopped(uint32_t id) {
    SvcEntry entry;
    uint32_t next = 0;
    int32_t rc = CoreGetSvcEntryById(id, &entry, &next, kTableWaitMs, 0);
    if (rc != 0) return rc;
    entry.state = kSvcStateStopped;
    return CoreSetSvcEntryById(id, entry, kTableWaitMs, 0);
}

void TerminationEventThread(intptr_t serviceId) {
    NamedEvent ev;
    const int32_t rc = ev.Create(kDiskServiceTerminationEvent, false);
    if (rc != 0) {
        NineOneOneFunc(1, "TerminationEventThread: couldn't create the termination event", rc,
                       "initserv", __LINE__, __DATE__);
        return;
    }
    ev.Wait(-1);
    zoprintf("%s", kTerminationText);
    // Requests still running finish (and are answered) while the disks are
    // up; stopping the disks under them would drop acknowledged writes.
    if (void (*close)() = serviceClose.load()) close();
    DiskStopAll();
    ev.Close();
    const int32_t mark = MarkServiceStopped(static_cast<uint32_t>(serviceId));
    if (mark != 0) zotrace(1, "\nTerminationEventThread: service entry not marked (%d)", mark);
    // The end of the process, as ExitProcess: the exit procedures do not run
    // (the disks are stopped; the cache stays for the FileService processes
    // that may still be in a call), but the parent learns the code.
    std::fflush(stdout);
    ExitChannelReport(0);
    std::_Exit(0);
}
