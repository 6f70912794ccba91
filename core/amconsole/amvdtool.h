// The asset-manager console's file-service data types (above 90): deleting
// the asset manager's dynamic databases and loading its default user
// database, on this node's file service through the disk-service client
// library.
#pragma once

#include <cstddef>
#include <cstdint>

// The outcome of a file-service step: its status (0 = success) and the
// name of the object concerned.
inline constexpr size_t kAmVdNameBytes = 256;
struct AmVdReply {
    int32_t status = 0;
    char name[kAmVdNameBytes] = {};
};
static_assert(sizeof(AmVdReply) == 260);

// A row of the file-service type table; the table ends with type -1.
struct AmVdTypeEntry {
    int32_t type;
    uint32_t dataSize;
    void (*input)(uint8_t* data);
    int32_t (*transaction)(const void* request, int32_t* replyType, AmVdReply** reply);
    int32_t (*display)(const AmVdReply* reply);
};
extern const AmVdTypeEntry kAmVdTypes[];
const AmVdTypeEntry* AmVdTypeFind(int32_t type);

// The whole step of a command of `type`: input, transaction and display.
void AmVdStep(int32_t type);

// As AmSaInput, with the file-service table.
int32_t AmVdInput(int32_t type, void** request, int32_t* requestType);
// Runs the type's transaction: 0 with *replyType and *reply (free it with
// AmMemoryBlockFree), or the failure's code.
int32_t AmVdTransaction(int32_t type, const void* data, uint32_t size, int32_t* replyType,
                        AmVdReply** reply);
// Shows the reply by its type: the error row, or "Data type: %ld -> DONE.\n".
int32_t AmVdRplyDispatch(int32_t replyType, const AmVdReply* reply);

// "AM_USER", "AM_NODE" and "AM_CONFIG" of the assets folder are deleted.
// Every failed delete, and every failed mapping other than a missing
// database (-102), puts its code into the reply's status (the first
// failure's code is kept) with the database's name; after -103, -100, -105
// or -110 nothing more is tried, after any other failure the next database
// is. The reply type is 91 on failure, else 93. 0.
int32_t AmVdDeleteDynDbsExecute(const void* request, int32_t* replyType, AmVdReply** reply);
// "user.dft" of the source folder (the request: a path of at most 481
// characters; "a:" is the current folder) becomes "AM_USER_DFLT" of the
// assets folder: written whole under a temporary name first, then the old
// ones are deleted (the first failed delete stops, its status given and the
// new file removed), then the new one takes the name. The reply type is 91
// on failure, else 95. 0.
int32_t AmVdYankDfltDbsExecute(const void* request, int32_t* replyType, AmVdReply** reply);
