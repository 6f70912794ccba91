/*
 * Publishes Core's names in the directory and keeps the handles it gets in a table with one slot
 * per name. CoreRegisterName goes through the names in order and ends Core when one is refused,
 * while CoreRegisterNodeName can also be called alone to renew the name built from the host name.
 * Both go through Register, which fills a slot only for a name it has newly registered. The slots
 * are emptied with an atomic exchange, so two callers cannot release the same handle twice.
 */
#include "core/registration.h"

#include <atomic>
#include <string>

#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/msgtable.h"
#include "platform/kernel/kernel.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/svctable.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/net/transport/endpoint.h"

namespace {

constexpr uint32_t kSystemNameKind = 32;

// kHandles is the number of slots and must stay last.
enum Handle { kAddrName, kNodeName, kPfsName, kAmName, kHandles };
std::atomic<uint32_t> gHandles[kHandles];

// Registers `name` at this node's address into handle `which`: 0 (a name
// registered already counts, traced), or the directory's code after
// message 238 with `what`.
int32_t Register(Handle which, const char16_t* name, const char* what) {
    TvNetAddr local;
    GetTvNetAddrLocal(&local);
    uint32_t handle = 0;
    const int32_t rc =
        S411RegisterService(&handle, name, 0, &local, kSystemNameKind, 0, 0);
    // No handle is stored here, so CoreDeregisterNames will not give up a registration that this
    // call did not make.
    if (rc == kS411NameRegistered) {
        CoreTrace(3, "\n%s: the name is registered already.", what);
        return kCoreOk;
    }
    if (rc != kS411Ok) {
        CoreMsgDirError(what, rc);
        return rc;
    }
    gHandles[which].store(handle);
    return kCoreOk;
}

}  // namespace

void CoreRegisterName() {
    TvNetAddr local;
    TvNetAddr pod;
    GetTvNetAddrLocal(&local);
    // Only a host without the file service whose address matches the root's resets its
    // registrations first. A failure is reported, and registering goes on.
    if (CoreSysFlagTest(kSysFlagFileService) == 0 && CoreGetSysRootAddr(&pod) == kCoreOk &&
        CmpTvNetAddrsHost(&local, &pod) == 0) {
        if (const int32_t rc = S411ResetRegistration(); rc != kS411Ok) {
            NineOneOneFunc(1, "CoreRegisterName: S411ResetRegistration failed", rc, "coremain",
                           __LINE__, __DATE__);
        }
    }
    SvcEntry core;
    uint32_t next = 0;
    if (const int32_t rc =
            CoreGetSvcEntryById(CoreGetReservedId(kSvcTypeCore), &core, &next, -1, 1);
        rc != kCoreOk) {
        CoreMsgInternalError("CoreRegisterName, CoreGetSvcEntryById(CORE)", rc);
        CoreExit(rc);
    }
    if (const int32_t rc = Register(kAddrName, core.name, "S411RegisterService(addr)");
        rc != kCoreOk) {
        CoreExit(kCoreFailed);
    }
    if (CoreRegisterNodeName() != kCoreOk) CoreExit(kCoreFailed);
    if (CoreSysFlagTest(kSysFlagFileService) != 0 &&
        Register(kPfsName, u"Primary File Svc", "S411RegisterService(pfsName)") != kCoreOk) {
        CoreExit(kCoreFailed);
    }
    if (CoreSysFlagTest(kSysFlagAssetManager) != 0 &&
        Register(kAmName, u"Asset Manager", "S411RegisterService(amName)") != kCoreOk) {
        CoreExit(kCoreFailed);
    }
}

int32_t CoreRegisterNodeName() {
    // The old handle is dropped before the host name is read, so without a host name the slot
    // stays empty and the result is still kCoreOk.
    if (const uint32_t old = gHandles[kNodeName].exchange(0); old != 0) {
        S411DeregisterService(old);
    }
    char16_t host[kSysNameChars + 1] = {};
    if (CoreGetSysLocalHostName(host) != kCoreOk || host[0] == 0) return kCoreOk;
    std::u16string name = u"Core Svc N@";
    name += host;
    return Register(kNodeName, name.c_str(), "S411RegisterService(thisnodename)");
}

void CoreDeregisterNames() {
    for (std::atomic<uint32_t>& h : gHandles) {
        if (const uint32_t handle = h.exchange(0); handle != 0) S411DeregisterService(handle);
    }
}
