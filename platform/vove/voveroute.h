// Where a call of the disk-service client library goes, and the user record
// it runs under. For the library's own modules.
#pragma once

#include <cstdint>

#include "platform/net/addr/netaddr.h"
#include "platform/vove/vovelocal.h"
#include "platform/vove/wire/fsrecords.h"  // UserAccess

// The server of one call: in this process (`local` set, never null then) or
// the file-service and pipe addresses of a server on the network.
struct VoveRoute {
    const VdLocalOps* local = nullptr;
    TvNetAddr fileService;
    TvNetAddr pipe;
};

// The route of a call on `file`: 0, or the finder's negative status for a
// disk that is not online.
int32_t VoveRouteOf(FileId file, VoveRoute* route);
// The default server's route (911 reports and calls with no disk).
VoveRoute VoveDefaultRoute();

// The user of a user record (words 0, 11, 12); null means the system user.
UserAccess VoveUserOf(const uint32_t* user);
