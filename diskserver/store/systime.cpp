/*
 * Asks the system area first and the host clock only if that fails.
 */
#include "diskserver/store/systime.h"

#include <ctime>

#include "platform/net/sysarea/sysarea.h"

uint32_t StoreSysTod() {
    uint32_t tod = 0;
    if (CoreGetSysTod(&tod) == kCoreOk) return tod;
    return static_cast<uint32_t>(std::time(nullptr));
}
