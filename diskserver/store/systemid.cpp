// System user ids.
#include "diskserver/store/systemid.h"

#include "diskserver/store/volume.h"
#include "platform/net/sysarea/sysarea.h"

bool ZoIsSystemId(uint32_t userId) {
    if (userId == kSuperUserId || userId == kSystemUserId) return true;
    uint32_t admin = 0;
    // An administrator id of 0 counts as unset, so user id 0 does not match it.
    return CoreGetSysAdminUserId(&admin) == kCoreOk && admin != 0 && userId == admin;
}
