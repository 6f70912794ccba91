#include "diskserver/admin/installtape.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diskserver/admin/backuppath.h"
#include "diskserver/service/restore.h"
#include "diskserver/service/xferdevice.h"
#include "diskserver/service/xferfile.h"
#include "diskserver/store/podtable.h"
#include "diskserver/store/volumerecord.h"
#include "platform/vove/wire/fsrecords.h"

namespace {

constexpr char kInstallFileSetting[] = "ZORLO_INSTALL_FILE";
constexpr MChar kSystemName[] = u"System";
constexpr uint8_t kStreamVersion1 = 1;

// The local slot whose disk is named "System", or -1.
int32_t SystemSlot() {
    for (int32_t slot = 0; slot < kLocalSlots; ++slot) {
        const PodEntry& e = podTable[slot];
        if (e.kind.load() == kSlotDisk && PodNameIs(e, kSystemName)) return slot;
    }
    return -1;
}

void Fail(SlotRequest& request, int32_t result, int32_t detail) {
    request.result = result;
    request.detail = detail;
}

}  // namespace

void InstallFromFile(SlotRequest& request, const char* name) {
    const int32_t slot = SystemSlot();
    if (slot < 0) return Fail(request, kConsoleNoSystemDisk, 0);
    request.letter = 'A';
    request.digit = slot + 1;
    PodEntry& disk = podTable[slot];
    if (disk.volume.diskState.load() != kDiskOffline) return Fail(request, kConsoleNotOffline, 0);
    std::string path = name;
    const char* configured = std::getenv(kInstallFileSetting);
    if ((configured == nullptr || std::strcmp(configured, name) != 0) &&
        BackupConsoleHostPath(request.console, name, &path) != 0) {
        return Fail(request, kConsoleFileOpenFailed, -EACCES);
    }
    XferFile* file = nullptr;
    int32_t host = 0;
    if (XferFileOpen(path.c_str(), &file, &host) != 0)
        return Fail(request, kConsoleFileOpenFailed, host);
    const int32_t rc = StRestore(kRestoreFull, PodDiskRefOf(disk).root, nullptr, kXferHostFile,
                                 file, kLocalUser.userId, kStreamVersion1);
    XferFileClose(file);
    if (rc < 0) return Fail(request, kConsoleFileReadFailed, rc);
    if (rc > 0) return Fail(request, kConsoleFilesNotDone, rc);
    Fail(request, kConsoleDone, 0);
}
