// Vd, the disk server: the program entry.
#include "diskserver/service/termination.h"
#include "diskserver/service/vdinit.h"
#include "platform/kernel/stopsignal.h"
#include "platform/net/sysarea/svctable.h"

int main(int argc, char** argv) {
    // Console interrupts do not stop a service; Core stops Vd through its
    // termination event.
    StopSignalIgnore(StopSignal::kInterrupt);
    TerminationSignalsCatch();
    int32_t id = 0;
    CoreGetSvcParms(argv, &id, nullptr);
    svcId.store(id);
    KernelMain(argc, argv, VdFirstProcess);
}
