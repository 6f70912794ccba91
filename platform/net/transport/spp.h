// SPP connections of the XNS transport. This system runs on TCP/IP only: the
// calls exist for the callers' XNS branches and always fail with
// kSppNoTransport, touching none of their arguments.
#pragma once

#include <cstdint>

// The XNS transport is not available on this host.
inline constexpr int32_t kSppNoTransport = -11002;

using SppListenProc = void (*)(intptr_t connection);

int32_t SppListenerCreate(uint16_t socketNumber, SppListenProc listener, intptr_t arg);
int32_t SppOpen(const void* address, uint16_t socketNumber, intptr_t* connection);
int32_t SppRcv(intptr_t connection, void* buffer, uint32_t capacity, uint32_t* length,
               uint8_t* dataStreamType);
int32_t SppRcvTilAttn(intptr_t connection, void* buffer, uint32_t capacity, uint32_t* length);
int32_t SppSnd(intptr_t connection, const void* data, uint32_t length, uint8_t dataStreamType);
int32_t SppDelete(intptr_t connection);
