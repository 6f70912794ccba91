/*
 * Routes a reply to the code that shows it. AmRplyDispatch checks the reply's type and record
 * size, reports a failed transaction, and otherwise calls the handler found under that type in
 * kAmDataTypes. Each handler only tells Handle which jobs need no output, which ones to show and
 * with what display. The checks come first because the row routines decode items without testing
 * their size.
 */
#include "core/amconsole/amreplies.h"

#include <initializer_list>

#include "core/amconsole/amdisplay.h"
#include "core/amconsole/amio.h"
#include "core/amconsole/amrequests.h"
#include "core/amconsole/amtext.h"
#include "platform/net/am/amconn.h"
#include "platform/net/am/amlist.h"

namespace {

// A reply handler's jobs: those that show nothing and those that show the
// reply with `display`; any other job was not expected.
int32_t Handle(int32_t job, const AmArray* reply, std::initializer_list<int32_t> quiet,
               std::initializer_list<int32_t> shown, AmDisplayRoutine display) {
    for (int32_t j : quiet) {
        if (j == job) return 0;
    }
    for (int32_t j : shown) {
        if (j == job) return display(reply);
    }
    // The job is in neither list: only a message is printed, and 0 still counts the reply as
    // handled.
    AmOut("Command: %s %s -> REPLY WAS NOT EXPECTED...\n",
          AmWordName(kAmDataTypeWords, AmArrayItemTypeGet(reply)), AmWordName(kAmJobWords, job));
    return 0;
}

}  // namespace

int32_t AmRplyDispatch(int32_t transactionResult, int32_t job, const AmArray* reply) {
    const int32_t type = AmArrayItemTypeGet(reply);
    int32_t rc = AmArrayItemTypeValidate(type);
    // The displays read whole records: items of another size are refused.
    if (rc == kAmOk && AmArrayItemCountGet(reply) > 0 &&
        AmArrayItemSizeGet(reply) != AmListRecordSize(type)) {
        // An empty reply passes whatever its item size, since it has no record to decode.
        rc = kAmInvalidDataType;
    }
    if (rc != kAmOk) {
        AmLogEntry(1, "AmRplyDispatch: invalid data type %ld\n", static_cast<long>(type));
        return rc;
    }
    if (transactionResult != 0) {
        AmOut("Command: %s %s. ERROR(=%ld): %s\n", AmWordName(kAmDataTypeWords, type),
                AmWordName(kAmJobWords, job), static_cast<long>(transactionResult),
                AmWordName(kAmErrorTexts, transactionResult));
        return 0;
    }
    // The type indexes the table directly, so it must have passed the validation above. Quit and
    // "?" have no reply handler there and end in the message below.
    const AmReplyHandler handler = kAmDataTypes[type].reply;
    if (handler == nullptr) {
        AmOut("Reply handler for data type %s is not defined.\n",
              AmWordName(kAmDataTypeWords, type));
        return 0;
    }
    return handler(job, reply);
}

int32_t AmConfigReply(int32_t job, const AmArray* reply) {
    return Handle(job, reply, {kAmJobEmpty, kAmJobUpdate}, {kAmJobList}, AmConfigDisplay);
}
int32_t AmVendorReply(int32_t job, const AmArray* reply) {
    return Handle(job, reply, {kAmJobAdd, kAmJobDelete, kAmJobUpdate}, {kAmJobList},
                  AmVendorDisplay);
}
int32_t AmAssetReply(int32_t job, const AmArray* reply) {
    return Handle(job, reply, {kAmJobAdd, kAmJobDelete, kAmJobUpdate}, {kAmJobList},
                  AmAssetDisplay);
}
// Serves both exe_list and dll_list, whose replies are shown as the same file records.
int32_t AmFileListReply(int32_t job, const AmArray* reply) {
    return Handle(job, reply, {kAmJobUpdate}, {kAmJobList}, AmFileDisplay);
}
// Also shared: d_ascii_parm and ascii_parm both come here, as d_ml_parm and ml_parm both go to
// AmMlParmReply.
int32_t AmAsciiParmReply(int32_t job, const AmArray* reply) {
    return Handle(job, reply, {kAmJobUpdate}, {kAmJobList}, AmAsciiParmDisplay);
}
int32_t AmMlParmReply(int32_t job, const AmArray* reply) {
    return Handle(job, reply, {kAmJobUpdate}, {kAmJobList}, AmMlParmDisplay);
}
int32_t AmCnstAssetReply(int32_t job, const AmArray* reply) {
    return Handle(job, reply, {kAmJobUpdate}, {kAmJobList}, AmCnstAssetDisplay);
}
// List and find print no table for nodes: AmNodeScan only stores the matching node for later
// requests.
int32_t AmNodeReply(int32_t job, const AmArray* reply) {
    return Handle(job, reply, {kAmJobAdd, kAmJobDelete, kAmJobUpdate}, {kAmJobList, kAmJobFind},
                  AmNodeScan);
}
int32_t AmUserReply(int32_t job, const AmArray* reply) {
    return Handle(job, reply, {kAmJobAdd, kAmJobDelete, kAmJobUpdate}, {kAmJobList, kAmJobFind},
                  AmUserDisplay);
}
int32_t AmDetailsReply(int32_t job, const AmArray* reply) {
    return Handle(job, reply, {kAmJobAdd, kAmJobDelete, kAmJobUpdate, kAmJobStatus},
                  {kAmJobList, kAmJobFind, kAmJobSvcs, kAmJobTools}, AmDetailsDisplay);
}
