// The asset-manager console's client calls: the console-agent connection to
// the realm's asset manager, the list transaction (a request array for one
// reply array), the image both ends exchange, and the console's log.
//
// The array image (every word little-endian; one codec for both ends):
//   +0  i32 data type      +4  i32 job      +8  i32 code (0 in a request; the
//   asset manager's result in a reply)      +12 u32 item size
//   +16 u32 item count     +20 the items, back to back, in the layouts of
//   amrecords.h
// An image travels in messages of type 7 on the access, with control 0 and
// code kAmMimoMsgCode: the first message holds its first bytes (the header
// whole), each next one the bytes that follow, each at most kCaMaxData
// bytes, until the header's length (20 + size x count) is reached. An image
// longer than kAmImageMaxBytes, or with an item size above
// kAmImageMaxItemBytes, is refused at both ends.
//
// SA-tool requests (amsa.h) share the access: they go with control 9 and the
// request's type as code, and their replies come back the same way. The
// client library takes control 9 as the end-of-Conduit notice only with
// connID 0 and no data (CAIsNotice), so neither is taken for the notice.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/net/am/amclient.h"
#include "platform/net/ca/caclient.h"

// Results of the connection and the transaction, besides the asset
// manager's own codes.
inline constexpr int32_t kAmConnLost = 1;      // no answer, the channel broke, a bad reply
inline constexpr int32_t kAmConnClosed = 2;    // the asset manager released the access
inline constexpr int32_t kAmConnFailed = 1010;  // no connection could be established

// The asset manager on the console agent: service "Asset Manager", task 0,
// registered under that name in the directory.
inline constexpr char16_t kAmServiceName[] = u"Asset Manager";
inline constexpr int32_t kAmServiceTask = 0;
// The code of every message of an array image.
inline constexpr int32_t kAmMimoMsgCode = 1;

inline constexpr uint32_t kAmImageHeaderBytes = 20;
inline constexpr uint64_t kAmImageMaxBytes = 64ull << 20;
inline constexpr uint32_t kAmImageMaxItemBytes = 1u << 20;

// One console's connection.
struct AmCaConn {
    CASession session;
    int32_t connID = 0;
    bool open = false;
};

// Opens an access to the asset manager (mode 0: the one the directory's name
// "Asset Manager" gives, at its host's console agent). 0, or kAmConnFailed
// when the name is not registered or the access is refused or not answered
// (the console agent's code is logged at level 3).
int32_t AmCaConnEstablish(AmCaConn* conn, int32_t mode);
// Releases the access (CAReleaseAccess), then ends the session (CAQuit).
// Always 0; a connection that is not open is left alone.
int32_t AmCaConnClose(AmCaConn* conn);

// Sends `request` and waits for the reply array, at most the console
// agent's call time-out (CACallTimeoutMs) for each of its messages. 0 or the
// asset manager's code, with *reply; kAmConnLost or kAmConnClosed, with
// *reply an empty array of the request's data type and job. *reply is always
// set (free it with AmArrayFree); it is null only when memory runs out
// (kAmNoMemory). Messages that belong to no array image (such as a late SA
// reply) are passed over.
int32_t AmCaMIMOTransaction(AmCaConn* conn, const AmArray* request, AmArray** reply);

// The image of `array` with `code`: false when it would exceed the limits.
bool AmArrayImageEncode(const AmArray* array, int32_t code, std::vector<uint8_t>* out);
// An array from a whole image: 0 with *array and *code; kAmInvalidDataType
// when the bytes are no image (short, a length that disagrees with the
// header, beyond the limits); kAmNoMemory.
int32_t AmArrayImageDecode(const uint8_t* bytes, size_t length, AmArray** array, int32_t* code);

// An image being received: feed it the data of each message of
// kAmMimoMsgCode in order.
struct AmImageInput {
    std::vector<uint8_t> bytes;
    uint64_t expected = 0;  // the image's length, once its header has come
};
inline constexpr int32_t kAmImageMore = 0;      // more messages to come
inline constexpr int32_t kAmImageComplete = 1;  // `bytes` holds the whole image
inline constexpr int32_t kAmImageBad = -1;      // not an image: start anew
int32_t AmImageFeed(AmImageInput* input, const uint8_t* data, uint32_t length);

// Sends the image of `array` with `code` on session->connID in messages of
// kAmMimoMsgCode. 0, kAmInvalidDataType (beyond the limits), or the console
// agent's code of the first send that failed.
int32_t AmCaSendImage(CASession* session, const AmArray* array, int32_t code);

// The console's log: the text through the trace output at `level`; level 1
// also goes to standard error, so that a console that ends says why. Texts
// from outside are arguments, never the format.
void AmLogEntry(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
