// The start of the FS console service: the start-up gate with the real
// calls (the views and slot operations on slot A1, the console paths and
// settings), then the twelve spawned consoles and the login console.
#include <cstdlib>

#include "diskserver/admin/console.h"
#include "diskserver/admin/consolegate.h"
#include "diskserver/admin/consolemsg.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/admin/consolesettings.h"
#include "diskserver/admin/slotops.h"
#include "diskserver/admin/slotrequest.h"
#include "diskserver/admin/slotview.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr int32_t kConsolePriority = 38;
constexpr uint32_t kConsoleStack = 0x10000;
constexpr int32_t kServiceSeverity = 1;

// The real calls: the SA views and slot operations on slot A1, the
// console paths and settings, the kernel.
SlotRequest lastSlot;

SlotRequest SlotA1() {
    SlotRequest a1;
    a1.letter = 'A';
    a1.digit = 1;
    return a1;
}

const ConsoleGateOps kRealOps = {
    [] { SetLastSlot(lastSlot); },
    [] { return SystemDiskState(); },
    [] {
        SlotRequest a1 = SlotA1();
        SlotOnline(a1);
    },
    [] {
        SlotRequest a1 = SlotA1();
        SlotOffline(a1);
    },
    [] {
        char cwd[kConsolePathBytes];
        const bool found = ConsoleSystemDirectory(cwd) == 0;
        ConsoleSetCwd(cwd);
        return found;
    },
    [] { ConsoleLoadSettings(); },
    [](uint32_t ms) { Dawdle(ms); },
    [](const char* text) { zoprintf("%s", text); },
    [] {
        const char* update = std::getenv("ZORLO_UPDATE_FILE");
        return update != nullptr && update[0] != '\0';
    },
};

void SpawnConsole(FsConsoleContext* context, const char* name) {
    context->processId.store(Spawn(ConsoleProcess, reinterpret_cast<intptr_t>(context), name,
                                   kConsolePriority, kConsoleStack));
}

void SetUp(FsConsoleContext* context, int32_t level, int32_t instance) {
    context->level = level;
    context->instance = instance;
}

}  // namespace

int32_t ConsoleStartGate() {
    return ConsoleStartGate(kRealOps);
}

void ConsoleService(intptr_t) {
    if (const int32_t gate = ConsoleStartGate(); gate != kGateStart) {
        NineOneOneFunc(kServiceSeverity, "Cannot start FS Console Service", gate, "command",
                       __LINE__, __DATE__);
        return;
    }
    FsConsoleContext* login = ConsoleByLevel(kConsoleLevelLogin, 0);
    FsConsoleContext* system = ConsoleByLevel(kConsoleLevelSystem, 0);
    FsConsoleContext* superuser = ConsoleByLevel(kConsoleLevelSuperuser, 0);
    SetUp(login, kConsoleLevelLogin, 0);
    for (int32_t i = 0; i < kOperatorConsoles; ++i)
        SetUp(ConsoleByLevel(kConsoleLevelOperator, i), kConsoleLevelOperator, i + 1);
    SetUp(system, kConsoleLevelSystem, 11);
    SetUp(superuser, kConsoleLevelSuperuser, 12);
    login->processId.store(GetPid());
    // The output of the administration library goes to the consoles from
    // now on, before any console runs.
    ConsoleInstallAdminOps();
    SpawnConsole(superuser, "FSSUConsole");
    SpawnConsole(system, "FSSAConsole");
    for (int32_t i = 0; i < kOperatorConsoles; ++i)
        SpawnConsole(ConsoleByLevel(kConsoleLevelOperator, i), "FSOpConsole");
    ConsoleProcess(reinterpret_cast<intptr_t>(login));
}
