// The table of packet layouts behind FsDecodePacket and FsEncodePacket; for
// the codec's own modules only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/vove/wire/fswire.h"

// One field of a body. `minBytes` is what the field needs inside the packet
// (a fixed field's width; for a trailing name or the data, the least it may
// take). Both calls get `p` at the field and `room`, the bytes from `p` to
// the end of the packet (decode) or of the buffer (encode), never less than
// `minBytes`. Decode returns 0 or a negative status; encode returns the
// bytes written or a negative status.
struct FsField {
    uint16_t offset;
    uint16_t minBytes;
    int32_t (*decode)(const uint8_t* p, size_t room, FsMessage& m);
    int32_t (*encode)(const FsMessage& m, uint8_t* p, size_t room);
};

struct FsLayout {
    std::span<const FsField> fields;
};

// The layout of a packet of `type` (0-49) and `sequenceNumber`, or null for
// a type outside 0-49.
const FsLayout* FsFindLayout(int32_t type, uint16_t sequenceNumber);

// The l2len of the shortest packet the layout accepts: the end of its
// furthest field, at least the header.
size_t FsLayoutMinBytes(const FsLayout& layout);
