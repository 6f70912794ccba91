/*
 * Refuses every call for a transport that is not there; as no output is written, callers must test
 * the result before reading a length or a connection.
 */
#include "platform/net/transport/spp.h"

int32_t SppListenerCreate(uint16_t, SppListenProc, intptr_t) {
    return kSppNoTransport;
}
int32_t SppOpen(const void*, uint16_t, intptr_t*) {
    return kSppNoTransport;
}
int32_t SppRcv(intptr_t, void*, uint32_t, uint32_t*, uint8_t*) {
    return kSppNoTransport;
}
int32_t SppRcvTilAttn(intptr_t, void*, uint32_t, uint32_t*) {
    return kSppNoTransport;
}
int32_t SppSnd(intptr_t, const void*, uint32_t, uint8_t) {
    return kSppNoTransport;
}
int32_t SppDelete(intptr_t) {
    return kSppNoTransport;
}
