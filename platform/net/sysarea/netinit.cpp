/*
 * Prepares a program for network use and holds two process-wide objects, the user record and the
 * re-entrant lock, as function statics that are built on first use.
 */
#include "platform/net/sysarea/netinit.h"

#include <csignal>
#include <mutex>

#include "platform/kernel/report911.h"
#include "platform/net/sysarea/sysarea.h"

namespace {

std::recursive_mutex& CriticalSection() {
    static std::recursive_mutex m;
    return m;
}

}  // namespace

int32_t TvNetInit() {
    // Connections report a vanished peer through t_errno; SIGPIPE would end
    // the whole program instead.
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

int32_t TvNetInitCore(uint16_t transportType) {
    if (transportType == kTransportXns) return kTvNetNoTransport;
    return TvNetInit();
}

uint32_t* ReturnsysUserPtr() {
    // Eleven zeros put the all-ones masks at words 11 and 12; the words after them are zeroed by
    // the language.
    static uint32_t user[kSysUserWords] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF};
    return user;
}

int32_t CoreSetGlobalSysUserId(int32_t fromSystemArea) {
    uint32_t id = 0;
    if (fromSystemArea != 0) {
        const int32_t rc = CoreGetSysAdminUserId(&id);
        if (rc != kCoreOk) return rc;
    }
    // Reached only with a valid id, so a failed lookup changes nothing.
    ReturnsysUserPtr()[0] = id;
    return 0;
}

void TvEnterCriticalSection() {
    CriticalSection().lock();
}
void TvExitCriticalSection() {
    CriticalSection().unlock();
}
