// The in-process seam of the disk-service client library: the disk server
// registers its own request stubs here, and calls whose disk the finder names
// as this node's run through them instead of the network.
//
// Each operation takes its arguments as the matching call of vove.h takes
// them (users already resolved to a UserAccess) and answers as the file
// service would: a file id, handle or count, or a negative status. Every
// pointer may be null when the server has no such operation; the call then
// answers -110.
#pragma once

#include <cstdint>

#include "platform/vove/vove.h"
#include "platform/vove/wire/fsrecords.h"  // UserAccess

struct VdLocalOps {
    int32_t (*mapName)(const UserAccess& user, FileId start, const MChar* path) = nullptr;
    int32_t (*create)(const UserAccess& user, FileId container, const MChar* name,
                      const IconInfo& icon, uint16_t kind, uint32_t date) = nullptr;
    int32_t (*remove)(const UserAccess& user, FileId file) = nullptr;
    int32_t (*truncate)(const UserAccess& user, FileId file, uint32_t forks) = nullptr;
    int32_t (*rename)(const UserAccess& user, FileId file, const MChar* name) = nullptr;
    int32_t (*move)(const UserAccess& user, FileId file, FileId target) = nullptr;
    int32_t (*copy)(const UserAccess& user, FileId file, FileId target) = nullptr;
    // A handle of the server's own (> 0); `accessWord` and `size` are filled.
    int32_t (*open)(const UserAccess& user, FileId file, uint32_t* accessWord,
                    uint32_t* size) = nullptr;
    int32_t (*close)(int32_t handle) = nullptr;
    // Reads or writes at `offset` through the server's handle.
    int32_t (*read)(int32_t handle, uint32_t offset, void* buffer, uint32_t length) = nullptr;
    int32_t (*write)(int32_t handle, uint32_t offset, const void* data, uint32_t length) = nullptr;
    int32_t (*getStatus)(FileId file, FileStatus* status) = nullptr;
    int32_t (*setStatus)(const UserAccess& user, FileId file, const FileStatus& status) = nullptr;
    int32_t (*getIcon)(FileId container, FileId file, IconInfo* icon) = nullptr;
    int32_t (*setIcon)(FileId container, FileId file, const IconInfo& icon) = nullptr;
    int32_t (*getOptions)(const UserAccess& user, FileId file, void* buffer,
                          uint32_t length) = nullptr;
    int32_t (*setOptions)(const UserAccess& user, FileId file, const void* data,
                          uint32_t length) = nullptr;
    int32_t (*treeSize)(const UserAccess& user, FileId file, uint32_t* files,
                        uint32_t* blocks) = nullptr;
};

// Registers the server's operations (null removes them). The table must live
// as long as the program.
void VdSetLocalOps(const VdLocalOps* ops);
