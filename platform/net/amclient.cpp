/*
 * Refuses each node query at once and tests flag masks, rejecting empty ones.
 */
#include "platform/net/amclient.h"

int32_t S411GetAmNodeInfo(const TvNetAddr*, const char16_t*, AmNodeInfo*) {
    return kAmNoAssetManager;
}

bool AmBitMapIsFlagSet(uint32_t bitmap, uint32_t flag) {
    return flag != 0 && (bitmap & flag) == flag;
}
