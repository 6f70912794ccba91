// Console password requests and answers on peer connections.
#include "conduit/catpw.h"

#include <cstring>
#include <span>

#include "conduit/catlog.h"
#include "conduit/catmain.h"
#include "conduit/catxti.h"
#include "platform/net/s411/consolepw.h"
#include "strings/mstr.h"

namespace {

// True only when all of `bits` are set, unlike CatIsPasswordMsg, for which one of its two bits is
// enough.
bool Has(const CAMsg& msg, uint32_t bits) {
    return (msg.control & bits) == bits;
}

// Queues the answer for the peer: type 13 on the channel the request came
// on (fd word and aux name it), to the requester's connection.
int32_t QueueAnswer(const CAXtiFd* channel, const CAConnObj& conn, const CAMsg& request,
                    uint32_t control, int32_t code, const void* data, uint32_t dataLen) {
    // Put into the CAT queue instead of being sent here, so that the queue loop does the sending.
    // The result therefore says only whether the put worked. The request's reqID goes back with it
    // so the requester can match the answer.
    return CaXtiPutAck(CatQueueRid(), request.reqID, kCaPasswordAnswer, control, code,
                       conn.dstConnID.load(), static_cast<uint32_t>(channel->xtiSem), data, dataLen,
                       channel->fd);
}

int32_t SaltRequest(CAXtiFd* channel, const CAConnObj& conn, const CAConnCtrl& target,
                    const CAMsg& msg) {
    ConsolePwSaltRecord record;
    record.code = msg.code;
    // The service name comes from the target's own record on this host; the message supplies only
    // the level.
    MStrNCpy(record.name, target.svcInfo.name, static_cast<int32_t>(kPasswdNameUnits));
    const int32_t rc = ConsolePwGetSalt(&record);
    if (rc != 0) {
        CaDebug_(kCatLogError, kCatLogXti, "CaNetRecvProc: ConsolePwGetSalt failed, rc=%ld",
                 static_cast<long>(rc));
    }
    // A failed lookup is answered too, with its status as the code.
    return QueueAnswer(channel, conn, msg, kCaCtrlPwSalt | kCaCtrlPwAnswer, rc, record.salt,
                       sizeof record.salt);
}

int32_t PasswordCheck(CAXtiFd* channel, CAConnObj& conn, const CAMsg& msg) {
    // Stands as the result when the data has the wrong length: the peer is then answered kCaFailed
    // and the level mark is cleared, with no call to ConsolePw.
    int32_t result = kCaFailed;
    uint32_t level = 0;
    if (msg.dataLen != kPasswdTestBytes) {
        CaDebug_(kCatLogError, kCatLogXti,
                 "CaNetRecvProc: a password check of %lu bytes is no password-test record",
                 static_cast<unsigned long>(msg.dataLen));
    } else {
        // The span has a fixed size and reads exactly kPasswdTestBytes from the message, so the
        // length test above must come first.
        ConsolePwRecord record = DecodeConsolePwRecord(
            std::span<const uint8_t, kPasswdTestBytes>(msg.data, kPasswdTestBytes));
        result = ConsolePw(record);
        // Taken before the record is overwritten on the next line, which would lose it.
        level = record.level;
        record = ConsolePwRecord{};
        if (result < 0) {
            CaDebug_(kCatLogError, kCatLogXti, "CaNetRecvProc: ConsolePw failed, rc=%ld",
                     static_cast<long>(result));
        }
    }
    const bool passed = result == kConsolePwPassed || result == kConsolePwPassedAdmin;
    // Stored before the answer is queued, so the mark is in place by the time the peer can learn
    // the result. A pass with level 2 stores 2; any other result stores 0, even after an earlier
    // pass.
    conn.checkedLevel.store(passed ? level : 0);
    return QueueAnswer(channel, conn, msg, kCaCtrlPwCheck | kCaCtrlPwAnswer, result, nullptr, 0);
}

int32_t PasswordAnswer(const CAClntEntry& client, const CAMsg& msg) {
    // Passes the code itself to the client, while SaltAnswer uses the form that takes bytes and a
    // length.
    const int32_t rc = CatSendSyncAPIAck(client.ackRid, msg, msg.code);
    if (rc != 0) {
        CaDebug_(kCatLogError, kCatLogXti, "CaNetRecvProc: CatSendSyncAPIAck failed, rc=%ld",
                 static_cast<long>(rc));
        return kCaFailed;
    }
    return kCaOk;
}

int32_t SaltAnswer(const CAClntEntry& client, const CAMsg& msg) {
    constexpr uint32_t kSaltBytes = 2;
    // Longer data is cut to its first 2 bytes. With 0 or 1 byte nothing is sent to the client and
    // the result is kCaFailed.
    const int32_t rc = msg.dataLen >= kSaltBytes
                           ? CatSendSyncAPIAck(client.ackRid, msg, msg.data, kSaltBytes)
                           : kCaFailed;
    if (rc != 0) {
        CaDebug_(kCatLogError, kCatLogXti, "CaNetRecvProc: CatSendSyncAPIAck failed, rc=%ld",
                 static_cast<long>(rc));
        return kCaFailed;
    }
    return kCaOk;
}

}  // namespace

bool CatIsPasswordMsg(const CAMsg& msg) {
    return (msg.control & (kCaCtrlPwCheck | kCaCtrlPwSalt)) != 0;
}

int32_t CatPasswordProc(CAXtiFd* channel, CAConnObj& conn, const CAConnCtrl& target,
                        const CAClntEntry& client, const CAMsg& msg) {
    CatRoutine routine("CatPasswordProc", kCatLogXti);
    const bool request = Has(msg, kCaCtrlPwRequest);
    // A message with both bits counts as a request, so at most one of the two is true. With
    // neither, both direction checks are passed over and the message reaches the final log line.
    const bool answer = !request && Has(msg, kCaCtrlPwAnswer);
    // Read once, so both direction checks judge the same state of the connection.
    const uint32_t flags = conn.flags.load();
    if (request && (flags & kCatConnAccepted) == 0) {
        CaDebug_(kCatLogError, kCatLogXti,
                 "CaNetRecvProc: a password request on a connection this side opened, dropped, "
                 "connID=%ld",
                 static_cast<long>(conn.connID));
        return kCaFailed;
    }
    if (answer && (flags & kCatConnOpened) == 0) {
        CaDebug_(kCatLogError, kCatLogXti,
                 "CaNetRecvProc: a password answer on a connection accepted from the peer, "
                 "dropped, connID=%ld",
                 static_cast<long>(conn.connID));
        return kCaFailed;
    }
    // With both kind bits set, a request is taken as a salt request but an answer as a check
    // answer: 0x144 goes to SaltRequest, 0x124 to PasswordAnswer.
    if (request && Has(msg, kCaCtrlPwSalt)) return SaltRequest(channel, conn, target, msg);
    if (request) return PasswordCheck(channel, conn, msg);
    if (answer && Has(msg, kCaCtrlPwCheck)) return PasswordAnswer(client, msg);
    // No test for the salt bit: the caller must have asked CatIsPasswordMsg first, so without the
    // check bit it has to be set.
    if (answer) return SaltAnswer(client, msg);
    CaDebug_(kCatLogInfo, kCatLogXti,
             "CaNetRecvProc: a password message that is no request and no answer, dropped, "
             "connID=%ld",
             static_cast<long>(conn.connID));
    return kCaOk;
}
