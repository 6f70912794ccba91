// Test support: the test program as a client of a node's file service.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/vove/vove.h"

// Connects to the node's file service as its administrator (user 42), as
// the node's own programs do: the System disk's root file id, 0 when the
// directory does not answer.
inline FileId ConnectAsAdministrator() {
    ReturnsysUserPtr()[0] = 42;
    VdSetServer(nullptr);
    VdSetTimeouts(100, 4000);
    EXPECT_EQ(VdUserInitialize(), 0);
    uint8_t root[kS411RootRecordBytes];
    if (S411FindRootFS(0, root) != 0) return 0;
    uint32_t fid;
    std::memcpy(&fid, root, sizeof fid);
    return fid;
}
