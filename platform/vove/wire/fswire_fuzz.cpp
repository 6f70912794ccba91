// libFuzzer target for the file-service packet decoder: any datagram is
// either refused or decoded within its bytes, and what is decoded encodes
// to a packet that decodes again.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/vove/wire/fswire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that any read past the datagram is caught.
    auto dgram = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    std::copy(data, data + size, dgram.get());
    FsMessage m;
    if (FsDecodeDatagram(dgram.get(), size, &m) != 0) return 0;
    uint8_t again[kFsMaxDatagramBytes];
    int32_t len = FsEncodeDatagram(m, again, sizeof again);
    FsMessage back;
    if (len < 0 || FsDecodeDatagram(again, static_cast<size_t>(len), &back) != 0) std::abort();
    return 0;
}
