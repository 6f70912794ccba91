// The record behind the opaque AmArray of amclient.h, for the network
// library's own modules (the asset-manager calls, lists and the console
// client's codec): items of one size back to back, with the data type and
// the job they belong to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AmArray {
    int32_t dataType = 0;
    int32_t job = 0;
    size_t itemBytes = 0;
    std::vector<uint8_t> bytes;

    uint32_t Count() const {
        return itemBytes == 0 ? 0 : static_cast<uint32_t>(bytes.size() / itemBytes);
    }
    // A new zero-filled item at the end.
    uint8_t* Add() {
        bytes.resize(bytes.size() + itemBytes, 0);
        return bytes.data() + bytes.size() - itemBytes;
    }
};

// A new empty array of items of `itemBytes` bytes, or null when memory is
// exhausted.
AmArray* AmArrayNew(int32_t dataType, int32_t job, size_t itemBytes);
