#include "core/startup.h"

#include <string>

#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/coreutil.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "platform/kernel/paths.h"
#include "platform/net/sysarea.h"

namespace {

constexpr uint32_t kAdminUserId = 42;
constexpr uint16_t kMachineType = 5;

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
    if (rec->updateOnly != 0) {
        CoreSysFlagSet(kSysFlagUpdateOnly);
        CoreSysFlagClear(kSysFlagNoWorkstation | kSysFlagNoUpdate);
        rec->skip = 0;
    } else {
        CoreSysFlagClear(kSysFlagUpdateOnly);
    }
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
