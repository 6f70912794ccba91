/*
 * Turns the command line into system flags and values, checks the installation's directories and
 * brings up the disk-service client, the import folders and the directory API. Failures fall into
 * two kinds: a bad directory or a failed FtInit prints its message and leaves through CoreExit,
 * while a failed VdUserInitialize or DirApiCoreInit is traced and reported and start-up goes on.
 * In CoreInitGlobals later blocks override flags set by earlier ones, so their order matters.
 */
#include "core/startup.h"

#include <string>

#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/coreutil.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/vove.h"
#include "platform/vove/voveimport.h"

namespace {

constexpr uint32_t kAdminUserId = 42;
constexpr uint16_t kMachineType = 5;

// Picks the message for the failure code; for an unset ZORLO_DIR the path is empty, so the text
// names the variable instead. It does not return, which lets CoreVerifyDirs call it without
// leaving the loop itself.
[[noreturn]] void DirFailed(int32_t rc, const std::string& path) {
    switch (rc) {
        case kCoreReadOnly:
            CoreMsgStr(kMsgReadOnly, path.c_str());
            break;
        case kCoreEnvUndefined:
            CoreMsgStr(kMsgEnvUndefined, "ZORLO_DIR");
            break;
        case kCoreMkdirFailed:
            CoreMsgStr(kMsgMkdirFailed, path.c_str());
            break;
        case kCoreFileNotFound:
            CoreMsgStr2(kMsgDirNotFound, "ZORLO_DIR", path.c_str());
            break;
        case kCoreNotDirectory:
            CoreMsgStr(kMsgMustBeDir, path.c_str());
            break;
        default:
            CoreMsgInternalError("CoreVerifyDirs", rc);
            break;
    }
    CoreExit(rc);
}

}  // namespace

void CoreInitGlobals(CoreCmdLine* rec) {
    CoreTrace(1, "\nEntering CoreInitGlobals");
    CoreSysFlagSet(kSysFlagNodeCfgA | kSysFlagNodeCfgB);
    CoreSetSysAdminUserId(kAdminUserId);
    CoreSetSysTransportType(rec->transport);
    CoreSetSysVersion(rec->version);
    CoreSetSysMachineType(kMachineType);
    CoreSetSysPrivateCfg(rec->privateCfg);
    if (rec->workstation != 0) {
        CoreSysFlagClear(kSysFlagNoWorkstation);
    } else {
        CoreSysFlagSet(kSysFlagNoWorkstation);
    }
    if (rec->noConsole != 0) {
        CoreSysFlagSet(kSysFlagNoFsConsole);
    } else {
        CoreSysFlagClear(kSysFlagNoFsConsole);
    }
    // Must follow the workstation block: without a workstation kSysFlagNoWorkstation was just set,
    // and update-only clears it again.
    if (rec->updateOnly != 0) {
        CoreSysFlagSet(kSysFlagUpdateOnly);
        CoreSysFlagClear(kSysFlagNoWorkstation | kSysFlagNoUpdate);
        // The caller's record is changed too, so later readers of `skip` see 0.
        rec->skip = 0;
    } else {
        CoreSysFlagClear(kSysFlagUpdateOnly);
    }
    // Runs after the noConsole block because a service decides by `console` alone: noConsole 1
    // with console 1 ends with kSysFlagNoFsConsole clear.
    if (rec->service != 0) {
        CoreSysFlagSet(kSysFlagService);
        if (rec->console != 0) {
            CoreSysFlagClear(kSysFlagNoFsConsole);
        } else {
            CoreSysFlagSet(kSysFlagNoFsConsole);
        }
    } else {
        CoreSysFlagClear(kSysFlagService);
    }
    CoreTrace(1, "\nLeaving CoreInitGlobals");
}

void CoreVerifyDirs() {
    const std::string dir = GetTvPath();
    if (dir.empty()) DirFailed(kCoreEnvUndefined, dir);
    if (const int32_t rc = CoreCheckFile(dir.c_str(), true); rc != kCoreOk) DirFailed(rc, dir);
    for (const std::string& sub :
         {GetDLLPath(), Get911Path(), GetUpdatePath(), GetSYSPath(), GetEXEPath(), GetLOGSPath()}) {
        if (const int32_t rc = CoreCheckCreateDir(sub.c_str()); rc != kCoreOk) DirFailed(rc, sub);
    }
}

void CoreSysInit2() {
    // Core's disk-service calls run as the node's administrator, who owns
    // the containers of the System disk.
    CoreSetGlobalSysUserId(1);
    // Only a negative result counts as failure.
    if (const int32_t rc = VdUserInitialize(); rc < 0) {
        CoreTrace(1, "\nFailed to VdUserInitialize (%d)", rc);
        NineOneOneFunc(1, "VdUserInitialize failed", rc, "coremain", __LINE__, __DATE__);
    }
    CoreMsgInt2(kMsgVdpSizes, VdGetVDPReadSize(), VdGetVDPWriteSize());
    // Zeroed so that the messages below print an empty name if FtInit leaves it unset.
    char name[kFtNameBytes] = {};
    int32_t code = 0;
    // The cases after kFtOk need no break, since CoreExit does not return; a code not listed ends
    // Core as an internal error.
    switch (const int32_t rc = FtInit(name, sizeof name, &code)) {
        case kFtOk:
            break;
        case kFtNoMemory:
            CoreMsg(kMsgNoMemory);
            CoreExit(kCoreNoMemory);
        case kFtNoInstallDir:
            CoreMsgStr(kMsgEnvUndefined, "ZORLO_DIR");
            CoreExit(kCoreEnvUndefined);
        case kFtNotDirectory:
            CoreMsgStr(kMsgMustBeDir, name);
            CoreExit(kCoreNotDirectory);
        case kFtNotFlatFile:
            CoreMsgStr(kMsgMustBeFlat, name);
            CoreExit(kCoreNotFlatFile);
        case kFtNotFound:
            CoreMsgStr2(kMsgDirNotFound, "ZORLO_DIR", name);
            CoreExit(kCoreFileNotFound);
        case kFtReadOnly:
            CoreMsgStr(kMsgReadOnly, name);
            CoreExit(kCoreReadOnly);
        default:
            CoreMsgInternalError("FtInit", rc);
            CoreExit(kCoreFailed);
    }
    if (const int32_t rc = DirApiCoreInit(1); rc != kS411Ok) {
        CoreTrace(1, "\nFailed to DirApiCoreInit (%d)", rc);
        NineOneOneFunc(1, "CoreSysInit2: Failed to DirApiCoreInit", rc, "coremain", __LINE__,
                       __DATE__);
    }
}
