// The FS consoles' start-up gate.
#include "diskserver/admin/consolegate.h"

namespace {

constexpr uint32_t kPollMs = 2000;
// The sixth consecutive offline poll brings the disk online.
constexpr int32_t kOfflinePolls = 4;

constexpr char kMustErase[] = "***** ATTENTION! THIS DISK MUST BE ERASED BEFORE USE. *****\r\n";
constexpr char kUndefined[] =
    "***** ATTENTION! UNDEFINED DISK STATE. CONSOLE EXECUTION HALTED. *****\r\n";

// Tries before the first sleep, so an entry already there costs no delay; the number of tries has
// no limit.
void WaitForSystemEntry(const ConsoleGateOps& ops) {
    while (!ops.systemEntry())
        ops.sleep(kPollMs);
}

}  // namespace

int32_t ConsoleStartGate(const ConsoleGateOps& ops) {
    ops.setLastSlot();
    int32_t counter = 0;
    for (;;) {
        switch (ops.systemDiskState()) {
            case kSystemDiskOnline:
                WaitForSystemEntry(ops);
                ops.loadSettings();
                return kGateStart;
            case kSystemDiskMustErase:
                ops.print(kMustErase);
                // One try with its result ignored: waiting for an entry on a disk still to be
                // erased might never end.
                ops.systemEntry();
                ops.loadSettings();
                return kGateStart;
            case kSystemDiskOffline:
                // The counter holds the offline polls before this one: 0 to 4 sleep, and the sixth
                // poll finds 5 and acts, after 10 s of sleeping.
                if (counter > kOfflinePolls) {
                    ops.slotOnline();
                    WaitForSystemEntry(ops);
                    ops.loadSettings();
                    // Must follow loadSettings, which needs the disk online.
                    if (!ops.updateRun()) ops.slotOffline();
                    return kGateStart;
                }
                ops.sleep(kPollMs);
                ++counter;
                break;
            case kSystemDiskChecking:
                ops.sleep(kPollMs);
                // Breaks the run, so six further offline polls are needed.
                counter = 0;
                break;
            default:
                ops.print(kUndefined);
                return kGateHalted;
        }
    }
}
