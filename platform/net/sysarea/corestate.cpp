/*
 * Keeps the log level and the started mark as separate atomics that threads may set and read
 * without a lock, and takes the instance character from the environment.
 */
#include "platform/net/sysarea/corestate.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int32_t> gLogLevel{kCoreDefaultLogLevel};
std::atomic<int32_t> gStarted{0};

}  // namespace

void CoreLogLevelSet(int32_t level) {
    gLogLevel.store(level);
}

int32_t CoreLogLevelGet() {
    return gLogLevel.load();
}

void CoreStartedSet(int32_t started) {
    gStarted.store(started);
}

int32_t CoreStartedGet() {
    return gStarted.load();
}

char CoreGetInstance() {
    const char* value = std::getenv("ZORLO_KVQ_INSTANCE");
    return value != nullptr && value[0] != '\0' ? value[0] : '0';
}
