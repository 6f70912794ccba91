/*
 * Carries one SA-tool command from prompt to display. AmSaStep collects the request block,
 * AmSaTransaction builds the KDAT stream, sends it, waits for the answer and turns that back into
 * an AmArray, and AmSaReply shows the array. kAmSaTypes serves both ends: the request's type picks
 * the prompt, the reply's type picks the display, and the two may differ. Request block and array
 * belong to AmSaStep, stream and received message to AmSaTransaction, and each frees its own after
 * use.
 */
#include "core/amconsole/amsatool.h"

#include <cstring>
#include <string>

#include "core/amconsole/amconsole.h"
#include "core/amconsole/amio.h"
#include "core/amconsole/amtext.h"
#include "platform/kdat/kdat.h"
#include "platform/kernel/kernel.h"
#include "platform/net/am/amlist.h"
#include "platform/net/am/amsa.h"
#include "platform/vove/vove.h"

namespace {

void VendorIdInput(uint8_t* data) {
    AmSaPutWord(data, 0, static_cast<uint32_t>(AmPromptNumber("Vendor ID: ")));
}

int32_t ErrorRow(const uint8_t* item) {
    const int32_t code = static_cast<int32_t>(AmSaGetWord(item, 0));
    return AmPrint("ERROR: %ld: %s\n", static_cast<long>(code), AmWordName(kAmErrorTexts, code));
}

// The widths 10 and 20 must stay equal to those in VendorRow, or the titles no longer stand over
// their columns. The result is passed on so that a stop in the pager reaches AmSaReply.
int32_t VendorHeader() {
    AmPrint("VENDORS registered with the Asset Manager:\n");
    const AmColumn columns[] = {{"Vendor ID", 10}, {"Vendor name", 20}};
    return AmDisplayHeader(columns, 2);
}

// The item is a 4-byte ID followed by kAmSaVendorNameUnits UTF-16 units. A zero unit ends the name
// early, and a name that fills the field needs none. The units are copied out with memcpy because
// the item's alignment is not assumed.
int32_t VendorRow(const uint8_t* item) {
    std::u16string name;
    for (uint32_t i = 0; i < kAmSaVendorNameUnits; ++i) {
        char16_t c = 0;
        std::memcpy(&c, item + 4 + 2 * i, sizeof c);
        if (c == 0) break;
        name.push_back(c);
    }
    AmPrintNumber(static_cast<int32_t>(AmSaGetWord(item, 0)), 10);
    AmPrintName(name, 20);
    return AmPrint("\n");
}

// The bound of an SA reply's array: 8 header bytes and the items.
constexpr uint64_t kMaxReplyBytes = 0x7FFFFFFF;
// Every element of a KDAT record array carries at least its length word.
constexpr uint32_t kMinElementBytes = 4;

// `which` tells the two parses of a reply apart in the log: 1 is the header, 2 the item array.
void ParseFailed(int which, int32_t rc) {
    AmLogEntry(1, "AmSaCnKdatToData: KDATParseStream(%d) failed rc= %ld\n", which,
               static_cast<long>(rc));
}

}  // namespace

// A row with a null display is still a supported type: its reply is acknowledged with "DONE". The
// -1 row must stay last, since AmSaTypeFind stops only there.
const AmSaTypeEntry kAmSaTypes[] = {
    {21, nullptr, nullptr, ErrorRow},
    {22, nullptr, nullptr, nullptr},
    {23, nullptr, VendorHeader, VendorRow},
    {26, VendorIdInput, nullptr, nullptr},
    {74, VendorIdInput, nullptr, nullptr},
    {75, nullptr, nullptr, nullptr},
    {78, VendorIdInput, nullptr, nullptr},
    {79, nullptr, nullptr, AmSrUprevLogDisplay},
    {-1, nullptr, nullptr, nullptr},
};

const AmSaTypeEntry* AmSaTypeFind(int32_t type) {
    for (const AmSaTypeEntry* row = kAmSaTypes; row->type != -1; ++row) {
        if (row->type == type) return row;
    }
    return nullptr;
}

// An unknown type is turned away before anything is prompted for or sent.
void AmSaStep(AmCaConn* conn, int32_t type) {
    if (AmSaTypeFind(type) == nullptr) {
        AmOut("The SATOOL data type %ld is not supported.\n", static_cast<long>(type));
        return;
    }
    void* request = nullptr;
    int32_t requestType = 0;
    AmSaInput(type, &request, &requestType);
    // Once console input has ended, even a completed request is dropped. The block is still freed
    // below.
    if (requestType != 0 && !AmConsole().inputEnded) {
        int32_t replyType = 0;
        AmArray* reply = nullptr;
        if (AmSaTransaction(conn, type, request, AmSaDataSize(type), &replyType, &reply) == 0) {
            AmSaReply(replyType, reply);
        }
        AmArrayFree(reply);
    }
    AmMemoryBlockFree(request);
}

// An unknown type gives 0 with *requestType 0, which the caller cannot tell from a request that
// was declined.
int32_t AmSaInput(int32_t type, void** request, int32_t* requestType) {
    *request = nullptr;
    *requestType = 0;
    const AmSaTypeEntry* row = AmSaTypeFind(type);
    if (row == nullptr) return 0;
    return AmToolRequest(type, row->input, AmSaDataSize(type), request, requestType);
}

// On success the caller owns *stream. A type without an item table leaves it null with length 0,
// and the message then carries only its type code.
int32_t AmSaCnDataToKdat(int32_t type, const void* data, void** stream, uint32_t* length) {
    *stream = nullptr;
    *length = 0;
    const KdatItem* table = AmSaItemTable(type);
    if (table == nullptr) return 0;
    const int32_t schema = KDATSchBufSizeFromItemTable(table);
    const int32_t overhead = KDATOverheadSize(table);
    // Both sizes can be negative error codes, so they are tested before the cast to unsigned,
    // which would turn -1 into 4294967295. When both fail, the schema's code is returned.
    if (schema < 0 || overhead < 0) {
        AmLogEntry(1, "AmSaCnDataToKdat: KDATConstructStream failure rc= %ld",
                   static_cast<long>(schema < 0 ? schema : overhead));
        return schema < 0 ? schema : overhead;
    }
    // Room for schema, overhead and data together: 40, 24 and 4 bytes would give a buffer of 68.
    const uint32_t size = static_cast<uint32_t>(schema + overhead) + AmSaDataSize(type);
    if (const int32_t rc = AmMemoryBlockAllocate(size, stream); rc != kAmOk) return rc;
    const int32_t rc = KDATConstructStream(*stream, size, table, data, length);
    if (rc != kKdatOk) {
        AmLogEntry(1, "AmSaCnDataToKdat: KDATConstructStream failure rc= %ld", static_cast<long>(rc));
        // The pointer is cleared after the free because AmSaTransaction frees the stream on
        // failure too, and would otherwise free it twice.
        AmMemoryBlockFree(*stream);
        *stream = nullptr;
        return rc;
    }
    return 0;
}

int32_t AmSaCaRqstSend(AmCaConn* conn, int32_t type, const void* stream, uint32_t length) {
    // The session takes this connection's ID before the send; AmSaCaRplyRecv later accepts only
    // messages that bear the same ID.
    conn->session.connID = conn->connID;
    const int32_t rc =
        CASendMsg(&conn->session, kAmSaControl, 0, kCaSendMsg, type, stream, length);
    if (rc != kCaOk) {
        AmLogEntry(1, "AmSaCaRqstSend: CASendMsg failure rc= %ld.\n", static_cast<long>(rc));
    }
    return rc;
}

int32_t AmSaCaRplyRecv(AmCaConn* conn, CAMsg** message) {
    *message = nullptr;
    for (;;) {
        CAMsg* m = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        // Every pass hands over the full timeout again, so it bounds the wait for one message, not
        // for the whole reply.
        int32_t rc = CARecvMsg(&conn->session, &code, &m, &length, 2, CACallTimeoutMs());
        // A notice ends the wait as a failure. Its control field is read before the message is
        // released, because m must not be used afterwards.
        if (rc == kCaOk && CAIsNotice(*m)) {
            rc = m->control == kCaCtrlReleaseNotice ? kAmConnClosed : kAmConnLost;
            CARecvMsgDone(m);
        }
        if (rc != kCaOk) {
            AmLogEntry(1, "AmSaCaRplyRecv: CARecvMsg failure rc= %ld.\n", static_cast<long>(rc));
            return rc;
        }
        if (m->control == kAmSaControl && m->connID == conn->connID) {
            *message = m;
            return 0;
        }
        CARecvMsgDone(m);  // not an SA-tool reply
    }
}

// The reply holds two KDAT streams back to back: a header with the item count, then the array. The
// count is needed first to build the array's item table and size its block. A type without an item
// table skips both and yields an array made from an empty list.
int32_t AmSaCnKdatToData(int32_t type, const uint8_t* stream, uint32_t length, AmArray** reply) {
    *reply = nullptr;
    AmList* list = nullptr;
    if (const int32_t rc = AmListCreate(type, &list); rc != kAmOk) return rc;
    const KdatItem* table = AmSaItemTable(type);
    const uint32_t dataSize = AmSaDataSize(type);
    int32_t rc = 0;
    void* items = nullptr;
    if (table != nullptr) {
        // The header stream first: the count, and where the array's stream
        // begins.
        const int32_t first = KDATGetBufLength(stream, length);
        uint8_t header[kAmSaHeaderBytes] = {};
        // The header's length must be valid and lie within the stream, or `length - first` below
        // would wrap around.
        rc = first < 0 ? first : static_cast<uint32_t>(first) > length ? kKdatDamaged : 0;
        if (rc == 0) {
            rc = KDATParseStream(stream, length, ReturnamKdatAmSrHeader(), header, sizeof header,
                                 nullptr);
        }
        if (rc < 0) {
            ParseFailed(1, rc);
            AmListDestroy(list);
            return rc;
        }
        const uint32_t count = AmSaGetWord(header, 4);
        const uint8_t* rest = stream + first;
        const uint32_t restLength = length - static_cast<uint32_t>(first);
        const uint64_t bytes = kAmSaHeaderBytes + uint64_t{count} * dataSize;
        // At 4 bytes or more per element, 40 remaining bytes can carry at most 10 items. The
        // product is formed in 64 bits, so 100000 items of 50000 bytes come out as 5000000000 and
        // are refused instead of wrapping.
        if (count > restLength / kMinElementBytes || bytes > kMaxReplyBytes) {
            ParseFailed(2, kKdatDamaged);
            AmListDestroy(list);
            return kKdatDamaged;
        }
        if (rc = AmMemoryBlockAllocate(bytes, &items); rc != kAmOk) {
            AmLogEntry(1, "AmSaCnKdatToData: AmMemoryBlockAllocate failed rc= %ld.\n",
                       static_cast<long>(rc));
            AmListDestroy(list);
            return rc;
        }
        AmSaArrayTable array;
        AmSaArrayTableMake(table, dataSize, count, &array);
        rc = KDATParseStream(rest, restLength, array.rows, items, static_cast<uint32_t>(bytes),
                             nullptr);
        if (rc < 0) {
            ParseFailed(2, rc);
        } else {
            // Only negative results are failures. A positive one is reset, since the loop and the
            // conversion to an array go on only at 0.
            rc = 0;
            const auto* block = static_cast<const uint8_t*>(items);
            // The parsed block carries its own count, and the smaller one wins: with 5 announced
            // and 3 delivered, 3 items are appended. The bound by `count` keeps the loop inside
            // the block.
            const uint32_t delivered = AmSaGetWord(block, 4);
            for (uint32_t i = 0; i < delivered && i < count && rc == 0; ++i)
                rc = AmListItemAppend(list, block + kAmSaHeaderBytes + i * dataSize, dataSize);
        }
        AmMemoryBlockFree(items);
    }
    if (rc == 0) rc = AmListToAmArray(list, 0, reply);
    AmListDestroy(list);
    return rc;
}

// Each step runs only if the one before gave 0, and the first failure's code is returned. The
// message is released last because the conversion reads its data in place.
int32_t AmSaTransaction(AmCaConn* conn, int32_t type, const void* data, uint32_t,
                        int32_t* replyType, AmArray** reply) {
    *replyType = 0;
    *reply = nullptr;
    void* stream = nullptr;
    uint32_t length = 0;
    int32_t rc = AmSaCnDataToKdat(type, data, &stream, &length);
    if (rc == 0) rc = AmSaCaRqstSend(conn, type, stream, length);
    CAMsg* m = nullptr;
    if (rc == 0) rc = AmSaCaRplyRecv(conn, &m);
    if (rc == 0) {
        *replyType = m->code;
        rc = AmSaCnKdatToData(*replyType, m->data, m->dataLen, reply);
    }
    CARecvMsgDone(m);
    AmMemoryBlockFree(stream);
    return rc;
}

// The row comes from the reply's type, so a type 21 answer to a type 78 request is shown by
// ErrorRow.
int32_t AmSaReply(int32_t replyType, const AmArray* reply) {
    const AmSaTypeEntry* row = AmSaTypeFind(replyType);
    if (row == nullptr) {
        AmOut("The SATOOL data type %ld is not supported.\n", static_cast<long>(replyType));
        return 0;
    }
    if (row->beforeDisplay != nullptr && row->beforeDisplay() == kAmListStopped) return 0;
    if (row->display == nullptr) {
        AmPrint("Data type: %ld -> DONE.\n", static_cast<long>(replyType));
        return 0;
    }
    return AmArrayDisplay(reply, row->display);
}

// Failures to open, allocate or read are logged and do not stop the listing; kAmListStopped comes
// only from the pager.
int32_t AmSrUprevLogDisplay(const uint8_t* item) {
    const FileId file = AmSaGetWord(item, 0);
    uint32_t access = 0, size = 0;
    const int32_t handle = VdOpenAndSize(file, &access, &size);
    if (handle <= 0) {
        AmLogEntry(1, "AmSrUprevLogDisplay: VdOpen returned rc= %ld.\n", static_cast<long>(handle));
        return 0;
    }
    int32_t result = 0;
    // An empty file needs no buffer and no read: `got` is 0, equals the size, and only the closing
    // newline is printed.
    void* text = size > 0 ? Alloc(size) : nullptr;
    if (size > 0 && text == nullptr) {
        AmLogEntry(1, "AmSrUprevLogDisplay: Alloc returned rc= %ld.\n",
                   static_cast<long>(kKernNoMemory));
    } else if (const int32_t got = size > 0 ? VdRead(handle, text, size) : 0;
               got != static_cast<int32_t>(size)) {
        AmLogEntry(1, "AmSrUprevLogDisplay: VdRead returned rc= %ld.\n", static_cast<long>(got));
    } else {
        // Each line with its newline; what follows the last one as it is.
        const char* at = static_cast<const char*>(text);
        const char* end = at + size;
        // The text has no terminating zero, so memchr and "%.*s" keep to its length. "a\nb" prints
        // "a" with a newline, then "b" without one.
        while (at < end && result != kAmListStopped) {
            const char* nl = static_cast<const char*>(std::memchr(at, '\n', end - at));
            if (nl == nullptr) {
                result = AmPrint("%.*s", static_cast<int>(end - at), at);
                break;
            }
            result = AmPrint("%.*s\n", static_cast<int>(nl - at), at);
            at = nl + 1;
        }
    }
    TvFree(text);
    VdClose(handle);
    // This ends an unfinished last line, or adds a blank one. It is skipped after a stop so that
    // the stop is not overwritten.
    if (result != kAmListStopped) result = AmPrint("\n");
    return result;
}
