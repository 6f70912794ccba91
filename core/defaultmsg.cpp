/*
 * Looks a result code up in a fixed table and prints the message of its row, with or without the
 * name. A code that has no row is reported as an internal error showing the underlying code.
 */
#include "core/defaultmsg.h"

#include "core/messages.h"
#include "core/msgtable.h"
#include "platform/net/sysarea/corestatus.h"

namespace {

// One row of the table; `named` picks the call that takes the name.
struct DefaultMsg {
    int32_t code;
    int32_t msg;  // 0: no message
    bool named;   // the message shows the name
};

// Silent results need a row as well: without it they would end in the internal error message. The
// first row with the code decides.
constexpr DefaultMsg kDefaultMsgs[] = {
    {kCoreOk, 0, false},
    {kCoreStartFailed, 0, false},
    {kCoreImported, 0, false},
    {kCoreSvcRunning, 0, false},
    {kCoreStopFailed, 0, false},
    {kCoreNoMemory, kMsgNoMemory, false},
    {kCoreFileNotFound, kMsgNotFound, true},
    {kCoreNotDirectory, kMsgMustBeDir, true},
    {kCoreNotFlatFile, kMsgMustBeFlat, true},
    {kCoreMkdirFailed, kMsgMkdirFailed, true},
    {kCoreAccessDenied, kMsgAccessDenied, true},
    {kCoreReadOnly, kMsgReadOnly, true},
    {kCoreInUse, kMsgInUse, true},
    {kCoreFsTrouble, kMsgFsTrouble, false},
    {kCoreEnvUndefined, kMsgEnvUndefined, true},
    {kCoreBadFormat, kMsgBadFormat, true},
    {kCoreUpdateFailed, kMsgUpdateFailed, true},
    {kCoreNoExecutable, kMsgNoExeForService, true},
    {kCoreTableFull, kMsgTooManyServices, false},
    {kCoreNoAssetManager, kMsgNoAssetManager, false},
    {kCoreDiskFull, kMsgDiskFull, false},
};

}  // namespace

void CorePrintDefaultMsg(int32_t code, int32_t underlying, const MChar* name) {
    for (const DefaultMsg& row : kDefaultMsgs) {
        if (row.code != code) continue;
        if (row.msg == 0) return;
        if (row.named) {
            CoreMsgMStr(row.msg, name);
        } else {
            CoreMsg(row.msg);
        }
        return;
    }
    // Reached just by codes without a row; the number shown is `underlying`, not `code`.
    CoreMsgInternalError("CorePrintDefaultMsg", underlying);
}
