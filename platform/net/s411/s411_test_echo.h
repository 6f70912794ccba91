// The echo request that the directory tests and their child program share:
// u32 value at 0, a 32-unit MStr at 4. The echo handler answers code + 1 with
// value + 1000 and the same text; its status word is -value for values above
// 9000 (a handler that refuses), else 0.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/net/s411/s411.h"
#include "platform/net/transport/endpoint.h"

inline constexpr uint32_t kEchoRecordBytes = 68;
inline const KdatItem kEchoItems[] = {
    {1, kKdatU32, 4, 0, 0, 0, 0, nullptr},
    {2, kKdatMStr, 2, 32, 4, 0, kKdatFlagLast, nullptr},
};

struct EchoRecord {
    uint32_t value = 0;
    char16_t text[32] = {};
};

inline int32_t EchoHandler(S411Msg* request, S411Msg* reply, int32_t* status) {
    thread_local EchoRecord out;
    std::memcpy(&out, request->data, sizeof out);
    *status = out.value > 9000 ? -static_cast<int32_t>(out.value) : 0;
    out.value += 1000;
    reply->code = static_cast<uint16_t>(request->code + 1);
    reply->data = &out;
    reply->dataSize = sizeof out;
    reply->items = kEchoItems;
    return kS411SendReply;
}

// Fills a find-root reply: root FileId 0x5150, the five addresses of this
// node's Vd port types, the request's realm number, compatibility version 1.
inline int32_t FindRootHandler(S411Msg* request, S411Msg* reply, int32_t* status) {
    thread_local uint8_t out[kS411RootRecordBytes];
    std::memcpy(out, request->data, sizeof out);
    const uint32_t root = 0x5150;
    std::memcpy(out, &root, 4);
    const uint16_t types[5] = {6, 8, 7, 9, 3};
    for (int i = 0; i < 5; ++i) {
        TvNetAddr a;
        GetMySvcEndPoint(types[i], &a);
        EncodeTvNetAddr(a, std::span<uint8_t, kTvNetAddrBytes>(out + 4 + 30 * i, kTvNetAddrBytes));
    }
    const uint16_t compat = 1;
    std::memcpy(out + 156, &compat, 2);
    const char16_t realmName[] = u"Test Realm";
    std::memcpy(out + 158, realmName, sizeof realmName);
    *status = 0;
    reply->code = kS411FindRootFsReply;
    reply->data = out;
    reply->dataSize = sizeof out;
    reply->items = S411FindRootFsItems();
    return kS411SendReply;
}
