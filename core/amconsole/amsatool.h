// The asset-manager console's SA-tool data types (21 to 90): a KDAT stream
// sent over the console agent to the asset manager's SA side, answered by a
// KDAT stream that the console turns into an array and shows.
#pragma once

#include <cstdint>

#include "core/amconsole/amdisplay.h"
#include "platform/net/am/amconn.h"

// A row of the SA-tool type table; the table ends with type -1. The data
// size and the KDAT item table of each type are the network library's
// (AmSaDataSize, AmSaItemTable), fetched at every step.
struct AmSaTypeEntry {
    int32_t type;
    void (*input)(uint8_t* data);  // fills the request's data block
    int32_t (*beforeDisplay)();
    AmRowRoutine display;
};
extern const AmSaTypeEntry kAmSaTypes[];
// The row of `type`, or null.
const AmSaTypeEntry* AmSaTypeFind(int32_t type);

// The whole step of a command of `type`: input, transaction and display.
void AmSaStep(AmCaConn* conn, int32_t type);

// The request of `type`: with an input routine a block of the type's data
// size filled by it, sent only when "Do you wish to proceed with your
// request" is answered yes; without one, no data. 0 with *requestType =
// type when a request is to be sent (free *request with AmMemoryBlockFree),
// else 0 with *requestType 0.
int32_t AmSaInput(int32_t type, void** request, int32_t* requestType);
// Sends the request and receives the reply: 0 with *replyType and *reply
// (free it with AmArrayFree), or the first failure's code.
int32_t AmSaTransaction(AmCaConn* conn, int32_t type, const void* data, uint32_t dataSize,
                        int32_t* replyType, AmArray** reply);
// Shows the reply by its type's row. 0.
int32_t AmSaReply(int32_t replyType, const AmArray* reply);

int32_t AmSaCaRqstSend(AmCaConn* conn, int32_t type, const void* stream, uint32_t length);
// The next SA-tool message on the connection (other messages are passed
// over): 0 with *message (free it with CARecvMsgDone), or the console
// agent's code, kAmConnLost or kAmConnClosed.
int32_t AmSaCaRplyRecv(AmCaConn* conn, CAMsg** message);
// The request's stream: none (length 0) for a type without item table.
int32_t AmSaCnDataToKdat(int32_t type, const void* data, void** stream, uint32_t* length);
// The reply array of a reply stream of `type`. The item count is bounded by
// the stream that carries it before the array's block is allocated.
int32_t AmSaCnKdatToData(int32_t type, const uint8_t* stream, uint32_t length, AmArray** reply);

// Prints the uprev log whose file id the item holds, line by line through
// the pager.
int32_t AmSrUprevLogDisplay(const uint8_t* item);
