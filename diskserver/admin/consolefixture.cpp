/*
 * Sets up and takes down the console's shared state around each test. The base fixture's volume
 * must exist first, because the published root is derived from its root id.
 */
#include "diskserver/admin/consolefixture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "diskserver/admin/consolepath.h"
#include "diskserver/store/container.h"
#include "diskserver/store/podtable.h"

void ConsoleVolumesTest::SetUp() {
    TwoVolumeTest::SetUp();
    top = root & 0xFC1F0000u;
    systemRootFid.store(top);
    DirInstallPodRootOps();
    ASSERT_GE(PodLinkRoot(podTable[0]), 0);
    ASSERT_GE(PodLinkRoot(podTable[1]), 0);
    for (int slot : {0, 1})
        podTable[slot].volume.diskState.store(kDiskOnline);
    ConsoleSetCwd("|System");
}

void ConsoleVolumesTest::TearDown() {
    // Withdraws the root before the base takes down the volume it names.
    systemRootFid.store(0);
    TwoVolumeTest::TearDown();
}

std::string ConsoleVolumesTest::Hex(FileId id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", id);
    return text;
}
