// Test support: the service table of a node that Core runs, read from the
// test program (which attaches to the node's system area afresh for every
// look, so that a Core started again is seen).
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/net/sysarea/svctable.h"
#include "platform/net/sysarea/sysarea.h"

// The first entry of service type `type`: true with it in *out.
inline bool ReadServiceEntry(uint32_t type, SvcEntry* out) {
    CoreGlobalDataDetach();
    if (CoreInit() != kCoreOk) return false;
    SvcEntry key;
    key.type = type;
    return CoreGetSvcEntry(CoreSvcEntrySvcTypeCmp, key, out, 3000, 1) == kCoreOk;
}

// Waits until the entry of `type` runs as a process other than `notPid`: its
// pid, or 0 after `timeoutMs`.
inline uint32_t WaitServicePid(uint32_t type, uint32_t notPid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        SvcEntry e;
        if (ReadServiceEntry(type, &e) && e.state == kSvcStateRunning && e.pid != 0 &&
            e.pid != notPid) {
            return e.pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}
