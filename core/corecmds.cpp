// Core's console-agent commands: registration, the command process, the
// handlers and their replies.
#include "core/corecmds.h"

#include <array>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/coreexit.h"
#include "core/coretrace.h"
#include "core/flags.h"
#include "core/messages.h"
#include "core/monitor.h"
#include "core/msgtable.h"
#include "core/svcstart.h"
#include "platform/kernel/hosttime.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sysarea/svctable.h"

namespace {

constexpr uint32_t kReferenceSeconds = 711955127;
constexpr uint32_t kRegisterRetryMs = 1000;
constexpr uint32_t kRecvRetryMs = 1000;
// Wait limit handed to the service-table reads and writes by id in the command handlers.
constexpr int32_t kEntryWaitMs = 3000;
constexpr int32_t kMsgKdatUnsent = 101;

// Core's console-agent session: the command task's registration and the
// connection of the command being served.
CASession gSession;

// "\nEntering <name>" now and "\nLeaving <name>, rc=%d." when it goes.
class Logged {
  public:
    // Keeps the pointer and not a copy, so the name has to outlive the object; the handlers pass
    // string literals.
    explicit Logged(const char* name) : name_(name) { CoreTrace(1, "\nEntering %s", name_); }
    ~Logged() { CoreTrace(1, "\nLeaving %s, rc=%d.", name_, rc_); }
    Logged(const Logged&) = delete;
    Logged& operator=(const Logged&) = delete;
    // Notes the code and hands it through, which lets a handler write "return log(...)". The
    // destructor runs after that expression, so the Leaving line shows the final code; a return
    // that bypasses this call would be traced as rc=0.
    int32_t operator()(int32_t rc) {
        rc_ = rc;
        return rc;
    }

  private:
    const char* name_;
    int32_t rc_ = 0;
};

// Builds a record's stream in a buffer of its own and sends it as reply
// msgId on the command's connection (a failed send is traced, not retried).
// 0; kCoreKdatError with *kdat; kCoreNoMemory.
int32_t SendRecord(CASession* s, int32_t msgId, const KdatItem* table, const void* image,
                   uint32_t dataBytes, int32_t* kdat) {
    const int32_t size = CoreCmdStreamBytes(table, dataBytes);
    // A negative size is itself the KDAT error code, passed out through *kdat so that the caller
    // can report it.
    if (size < 0) {
        *kdat = size;
        return kCoreKdatError;
    }
    void* buffer = Alloc(static_cast<size_t>(size));
    if (buffer == nullptr) return kCoreNoMemory;
    uint32_t length = 0;
    const int32_t rc =
        CoreCmdBuild(buffer, static_cast<uint32_t>(size), table, image, dataBytes, &length);
    if (rc != kKdatOk) {
        TvFree(buffer);
        *kdat = rc;
        return kCoreKdatError;
    }
    const int32_t sent = CASendMsg(s, 0, 0, kCaSendMsg, msgId, buffer, length);
    if (sent != kCaOk) CoreTrace(1, "\nFailed to send reply %d, rc=%d.", msgId, sent);
    TvFree(buffer);
    // The result speaks for building the stream, not for its delivery. A failed send also gives
    // kCoreOk, so Reply does not try to send an error message after it.
    return kCoreOk;
}

// A handler's reply record; a stream that cannot be built or a buffer that
// cannot be had is answered with reply 102 or 103 instead.
int32_t Reply(CASession* s, int32_t command, int32_t msgId, const KdatItem* table,
              const void* image, uint32_t dataBytes) {
    int32_t kdat = 0;
    // The fallback messages go through CoreSendErrMsg, which uses SendRecord and not this
    // function, so a failing error reply cannot call itself again.
    const int32_t rc = SendRecord(s, msgId, table, image, dataBytes, &kdat);
    if (rc == kCoreKdatError) {
        // The negative code travels in an unsigned field: -3 becomes 4294967293, and the cast back
        // to int32_t in the trace shows -3 again.
        CoreSendErrMsg(s, {static_cast<uint32_t>(kdat), command}, kCoreReplyKdatError);
    } else if (rc == kCoreNoMemory) {
        CoreSendErrMsg(s, {0, command}, kCoreReplyMemoryError);
    }
    // The original failure is returned even when the substitute reply was sent, so the handler's
    // trace shows what went wrong.
    return rc;
}

// The answers of the failure table.
int32_t KdatFailure(CASession* s, int32_t command, int32_t code) {
    CoreSendErrMsg(s, {static_cast<uint32_t>(code), command}, kCoreReplyKdatError);
    return kCoreKdatError;
}
// Most callers leave the detail at 0; CoreListCmd passes the allocator's value instead.
int32_t MemoryFailure(CASession* s, int32_t command, int32_t detail = 0) {
    CoreSendErrMsg(s, {static_cast<uint32_t>(detail), command}, kCoreReplyMemoryError);
    return kCoreNoMemory;
}
int32_t EntryFailure(CASession* s, int32_t command, int32_t code) {
    // The read's own code goes out in the reply's detail, while the handler's result becomes the
    // general kCoreFailed.
    CoreSendErrMsg(s, {static_cast<uint32_t>(code), command}, kCoreReplyInternalError);
    return kCoreFailed;
}

// A block of `bytes` from the kernel's allocator, cleared, given back when
// the holder goes.
class Buffer {
  public:
    explicit Buffer(size_t bytes) : p_(static_cast<uint8_t*>(Alloc(bytes))) {
        // Cleared so that bytes the parser or encoder does not write read as zero. A failed
        // allocation leaves the pointer null, so a holder has to be tested before get() is used.
        if (p_ != nullptr) std::memset(p_, 0, bytes);
    }
    ~Buffer() { TvFree(p_); }
    // Copying is ruled out because two holders of one block would free it twice.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    uint8_t* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    uint8_t* p_;
};

// Every entry of the table in table order (walked by id from 0, as many as
// the table counts): 0, or the code of a read that failed.
template <typename F>
int32_t ForEachEntry(F&& each) {
    // The count is taken once, before the walk, and bounds it even if entries change while it
    // runs.
    const int32_t n = CoreGetNumOfSvcEntries();
    uint32_t id = 0;
    for (int32_t i = 0; i < n; ++i) {
        SvcEntry e;
        uint32_t next = 0;
        if (const int32_t rc = CoreGetSvcEntryById(id, &e, &next, kEntryWaitMs, 0); rc != kCoreOk) {
            // Entries before the failing one have already been given to `each`. The callers drop
            // what they collected and answer with the failure instead.
            return rc;
        }
        each(e);
        // A next id of 0 is the end of the table; reading on with it would start again at the
        // first entry.
        if (next == 0) break;
        id = next;
    }
    return kCoreOk;
}

// The entry of a requested id: 0, kCoreNotFound (id 0 names no entry: the
// table's walk reads it as "the first"), or the read's code.
int32_t EntryOf(int32_t id, SvcEntry* e) {
    // Negative ids are stopped here too, since the cast below would make -1 into id 4294967295.
    if (id <= 0) return kCoreNotFound;
    uint32_t next = 0;
    return CoreGetSvcEntryById(static_cast<uint32_t>(id), e, &next, kEntryWaitMs, 0);
}

bool IsBaseService(const SvcEntry& e) {
    return (e.flags & kSvcFlagBase) != 0;
}

CoreSvcIdRecord SvcIdOf(const SvcEntry& e) {
    CoreSvcIdRecord r;
    r.id = static_cast<int32_t>(e.id);
    // Copies the full width of the record's name field, terminator or not, so the entry's name
    // must be at least that wide.
    std::memcpy(r.name, e.name, sizeof r.name);
    return r;
}

// Rows of List, Details and Statistics: the first 40 qualifying entries in
// table order; more are traced.
void NoteMoreRows(size_t qualified, const char* command) {
    if (qualified > kCoreCmdMaxRows) {
        CoreTrace(1, "\n%s: %zu services qualify; the first %zu are sent.", command, qualified,
                  kCoreCmdMaxRows);
    }
}

// The service-id list of a command's argument stream, parsed into a record
// of the list's full size. 0, or the failure's code once its reply went out.
int32_t ParseIds(CASession* s, const CAMsg& m, int32_t command, const char* parseLog,
                 CoreSvcListRecord* list) {
    // A command without data skips the schema check and is treated like a stream without a schema,
    // which is answered with kCoreCmdNoSchema.
    const int32_t schema = m.dataLen != 0 ? KDATIsSchema(m.data, m.dataLen) : 0;
    if (schema < 0) {
        // parseLog is the caller's format string and must take exactly one integer.
        CoreTrace(1, parseLog, schema);
        return KdatFailure(s, command, schema);
    }
    if (schema == 0) {
        CoreTrace(1, "\nNo schema in KDAT stream.");
        return KdatFailure(s, command, kCoreCmdNoSchema);
    }
    Buffer args(kCoreSvcListBytes);
    if (!args) {
        CoreTrace(1, "\nFailed to allocate memory for cmd args, rc=%d.", kCoreNoMemory);
        return MemoryFailure(s, command);
    }
    KdatParser parser;
    int32_t rc = KDATParse(&parser, m.data, m.dataLen, kCoreSvcListBytes, CoreSvcListItems(),
                           nullptr, nullptr);
    if (rc < 0) {
        // The parser is closed on this path as well as after the data pass below, so no return
        // leaves it open.
        KDATParseDone(&parser);
        CoreTrace(1, parseLog, rc);
        return KdatFailure(s, command, rc);
    }
    // Second of two passes: KDATParse has matched the stream against the expected items and size,
    // and this one writes the values into the cleared buffer, from which the record is then
    // decoded.
    rc = KDATParseData(&parser, args.get(), nullptr);
    KDATParseDone(&parser);
    if (rc < 0) {
        CoreTrace(1, "\nFailed to parse KDAT data, rc=%d.", rc);
        return KdatFailure(s, command, rc);
    }
    *list = DecodeCoreSvcList(
        std::span<const uint8_t, kCoreSvcListBytes>(args.get(), kCoreSvcListBytes));
    return kCoreOk;
}

// Details and Statistics: the rows of the requested ids (106 for each id
// that is not in the table), or of every service that is not a base
// service. `add` puts one entry into the reply record; `send` sends it.
template <typename Add, typename Send>
int32_t RowsCmd(CASession* s, const CAMsg& m, int32_t command, const char* noArgs, Add add,
                Send send) {
    if (m.dataLen != 0) {
        CoreSvcListRecord list;
        if (const int32_t rc = ParseIds(s, m, command, "\nFailed to parse KDAT, rc=%d.", &list);
            rc != kCoreOk) {
            return rc;
        }
        // Ids asked for by number are not filtered, so a base service can be shown this way
        // although the list without arguments leaves it out. A repeated id gives a repeated row.
        for (size_t i = 0; i < list.count; ++i) {
            SvcEntry e;
            const int32_t rc = EntryOf(list.rows[i].id, &e);
            if (rc == kCoreNotFound) {
                CoreTrace(1, "\nFailed to get svc info, rc=%d.", rc);
                // A missing id does not end the command: its own reply goes out at once and the
                // loop goes on, so the client gets these messages before the record with the rows
                // that were found.
                CoreSendSvcErrInfoMsg(s, {list.rows[i], {kCoreNotFound, command}},
                                      kCoreReplyNotFound);
            } else if (rc != kCoreOk) {
                CoreTrace(1, "\nFailed to get svc info, rc=%d.", rc);
                // Any other read error gives up the whole command; rows collected so far are not
                // sent.
                return EntryFailure(s, command, rc);
            } else {
                add(e);
            }
        }
    } else {
        CoreTrace(1, "%s", noArgs);
        size_t qualified = 0;
        const int32_t rc = ForEachEntry([&](const SvcEntry& e) {
            if (IsBaseService(e)) return;
            // Counting goes on past the limit so that the trace can name the full number: with 43
            // qualifying services the first 40 are added and 43 is reported.
            if (++qualified <= kCoreCmdMaxRows) add(e);
        });
        if (rc != kCoreOk) {
            CoreTrace(1, "\nFailed to get svc info, rc=%d.", rc);
            return EntryFailure(s, command, rc);
        }
        NoteMoreRows(qualified, command == kCoreCmdDetails ? "Details" : "Statistics");
    }
    // Sent even when no row was added, so a request in which no id was found still ends with an
    // empty record.
    return send();
}

// The text of message `id` with its arguments, for the trace.
std::string MsgText(int32_t id, std::initializer_list<CoreMsgArg> args) {
    const std::vector<CoreMsgArg> list(args);
    return CoreMsgFormat(CoreMsgText(id), list);
}

std::string AddrText(const TvNetAddr& a) {
    char text[kTvNetAddrStrBytes];
    return TvNetAddrToStr(&a, text, sizeof text);
}

// CoreDisplayRealmCmd lets the system area write its root addresses directly into the reply
// record's array, so the two sizes must agree.
static_assert(kCoreRootAddrs == kSysRootAddrs);

// Maps command codes to handlers. CAExecute receives the bare pointer without a count, so the zero
// row has to stay last.
const CoreCmdEntry kCommands[] = {
    {kCoreCmdStatus, CoreStatusCmd, 0},
    {kCoreCmdList, CoreListCmd, 0},
    {kCoreCmdDetails, CoreDetailsCmd, 0},
    {kCoreCmdStart, CoreStartCmd, 0},
    {kCoreCmdStop, CoreStopCmd, 0},
    {kCoreCmdHost, CoreHostCmd, 0},
    {kCoreCmdCheckRealm, CoreCheckRealmModifiableCmd, 0},
    {kCoreCmdModifyRealm, CoreModifyRealmCmd, 0},
    {kCoreCmdDisplayRealm, CoreDisplayRealmCmd, 0},
    {kCoreCmdStatistics, CoreStatisticsCmd, 0},
    {0, nullptr, 0},
};

}  // namespace

const CoreCmdEntry* CoreCmdTable() {
    return kCommands;
}

// ---------------------------------------------------------------------------
// Registration and the command process.

int32_t CoreRegisterCoreConsole() {
    SvcInfo core;
    // The service entry for pid 0 supplies the name under which the console task registers.
    // Without it there is nothing to register, so Core ends.
    if (const int32_t rc = CoreGetSvcInfoByPid(0, &core, nullptr, -1); rc != kCoreOk) {
        CoreMsgInternalError("CoreRegisterCoreConsole", rc);
        CoreExit(rc);
    }
    int32_t rc = CARegisterSvcTask(&gSession, core.name, 0, 1);
    // Retried once a second without a limit for as long as the agent reports that it is not ready,
    // so the caller can be held here. Any other failure ends Core below.
    while (rc == kCaNotReady) {
        Dawdle(kRegisterRetryMs);
        CoreTrace(1, "\nRetry CARegisterSvcTask for Core Svc");
        rc = CARegisterSvcTask(&gSession, core.name, 0, 1);
    }
    if (rc != kCaOk) {
        CoreMsgInt(kMsgConsoleRegisterFailed, rc);
        CoreExit(rc);
    }
    return kCoreOk;
}

// Serves commands one at a time on the shared gSession, which CoreRegisterCoreConsole must have
// registered first. A handler runs to its end before the next message is received, so a slow
// service start or stop delays the commands behind it.
void CoreProcessCmds(intptr_t) {
    for (;;) {
        CAMsg* m = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        const int32_t rc = CARecvMsg(&gSession, &code, &m, &length, 2, 0);
        if (rc != kCaOk) {
            CoreTrace(1, "\nCARecvMsg failed, rc=%d", rc);
            // Keeps a lasting receive failure from turning the loop into a busy one.
            Dawdle(kRecvRetryMs);
            continue;
        }
        CoreTrace(3, "\nCARecvMsg'd");
        // Notices carry no command for the table and are traced without being dispatched.
        if (CAIsNotice(*m)) {
            CoreTrace(3, "\nConsole agent notice control=0x%x code=%d connID=%d", m->control,
                      m->code, m->connID);
        } else if (CAExecute(&gSession, kCommands, m) == kCaFailed) {
            CoreTrace(1, "\nUnknown command %d, no reply.", m->code);
        }
        // Released after the handler has returned, because the handlers parse their arguments
        // straight from the message's data.
        CARecvMsgDone(m);
    }
}

// ---------------------------------------------------------------------------
// Replies.

int32_t CoreSendErrMsg(CASession* session, const CoreErrorRecord& error, int32_t msgId) {
    Logged log("CoreSendErrMsg");
    // Traced before sending, so the text is on record even if the reply cannot be built. The
    // arguments follow the message's order: the command, then the detail as a signed number.
    CoreTrace(
        2, "%s",
        MsgText(msgId, {CoreMsgArg(error.command), CoreMsgArg(static_cast<int32_t>(error.detail))})
            .c_str());
    std::array<uint8_t, kCoreErrorBytes> image{};
    EncodeCoreError(error, image);
    int32_t kdat = 0;
    const int32_t rc =
        SendRecord(session, msgId, CoreErrorItems(), image.data(), kCoreErrorBytes, &kdat);
    if (rc == kCoreKdatError) {
        CoreTrace(1, "\nFailed to build the KDAT stream of reply %d, rc=%d.", msgId, kdat);
        // When the error record itself cannot be encoded, another error reply would need the same
        // machinery, so the failure is shown as a message on Core's side instead.
        CoreMsg(kMsgKdatUnsent);
    }
    return log(rc);
}

int32_t CoreSendSvcErrInfoMsg(CASession* session, const CoreSvcErrorRecord& error, int32_t msgId) {
    Logged log("CoreSendSvcErrInfoMsg");
    // Here the service id stands between the command and the detail, so the message texts used
    // with this function take three arguments where those of CoreSendErrMsg take two.
    CoreTrace(2, "%s",
              MsgText(msgId, {CoreMsgArg(error.error.command), CoreMsgArg(error.svc.id),
                              CoreMsgArg(static_cast<int32_t>(error.error.detail))})
                  .c_str());
    std::array<uint8_t, kCoreSvcErrorBytes> image{};
    EncodeCoreSvcError(error, image);
    int32_t kdat = 0;
    const int32_t rc =
        SendRecord(session, msgId, CoreSvcErrorItems(), image.data(), kCoreSvcErrorBytes, &kdat);
    if (rc == kCoreKdatError) {
        CoreTrace(1, "\nFailed to build the KDAT stream of reply %d, rc=%d.", msgId, kdat);
        CoreMsg(kMsgKdatUnsent);
    }
    return log(rc);
}

// ---------------------------------------------------------------------------
// Commands.

int32_t CoreStatusCmd(CASession* session, CAMsg*) {
    Logged log("CoreStatusCmd");
    CoreStatusRecord status;
    uint16_t version = 0;
    uint32_t tod = 0, seconds = 0;
    // The results are not checked; the variables start at zero, which is what the reply shows for
    // a value that was not filled in.
    CoreGetSysVersion(&version);
    CoreGetSysTod(&tod);
    CoreGetSysSeconds(&seconds);
    status.version = version;
    status.reference = CoreSecsToTime(kReferenceSeconds);
    status.now = CoreSecsToTime(tod);
    // The start time is derived from the running seconds: with a time of day of 1000000 and 600
    // seconds counted, it is 999400.
    status.start = CoreSecsToTime(tod - seconds);
    CoreTrace(2, "%s",
              MsgText(kCoreReplyStatus,
                      {CoreMsgArg(version), CoreMsgArg(status.reference.days),
                       CoreMsgArg(TvCTimeText(tod)), CoreMsgArg(TvCTimeText(tod - seconds))})
                  .c_str());
    std::array<uint8_t, kCoreStatusBytes> image{};
    EncodeCoreStatus(status, image);
    return log(Reply(session, kCoreCmdStatus, kCoreReplyStatus, CoreStatusItems(), image.data(),
                     kCoreStatusBytes));
}

int32_t CoreListCmd(CASession* session, CAMsg*) {
    Logged log("CoreListCmd");
    Buffer image(kCoreSvcListBytes);
    if (!image) {
        CoreTrace(1, "\nFailed to allocate memory for service info array, rc=%d.", kCoreNoMemory);
        return log(MemoryFailure(session, kCoreCmdList));
    }
    CoreSvcListRecord list;
    size_t qualified = 0;
    if (const int32_t rc = ForEachEntry([&](const SvcEntry& e) {
            if (IsBaseService(e)) return;
            // The test on the running count also keeps list.count within the rows array, while
            // qualified goes on counting for the trace.
            if (++qualified <= kCoreCmdMaxRows) list.rows[list.count++] = SvcIdOf(e);
        });
        rc != kCoreOk) {
        CoreTrace(1, "\nFailed to get svc info, rc=%d.", rc);
        return log(EntryFailure(session, kCoreCmdList, rc));
    }
    NoteMoreRows(qualified, "List");
    EncodeCoreSvcList(list, std::span<uint8_t, kCoreSvcListBytes>(image.get(), kCoreSvcListBytes));
    // Built in steps; the stream buffer's allocation failure is the
    // allocator's value, -3.
    const uint32_t dataBytes = CoreListDataBytes(list.count, kCoreSvcIdBytes);
    // The image has the full fixed size, but dataBytes covers just the rows in use, so a short
    // list makes a short stream.
    const int32_t size = CoreCmdStreamBytes(CoreSvcListItems(), dataBytes);
    if (size < 0) return log(KdatFailure(session, kCoreCmdList, size));
    Buffer stream(static_cast<size_t>(size));
    constexpr int32_t kAllocatorFailure = -3;
    if (!stream) return log(MemoryFailure(session, kCoreCmdList, kAllocatorFailure));
    uint32_t length = 0;
    const int32_t rc = CoreCmdBuild(stream.get(), static_cast<uint32_t>(size), CoreSvcListItems(),
                                    image.get(), dataBytes, &length);
    if (rc != kKdatOk) return log(KdatFailure(session, kCoreCmdList, rc));
    if (const int32_t sent =
            CASendMsg(session, 0, 0, kCaSendMsg, kCoreReplyList, stream.get(), length);
        sent != kCaOk) {
        // A failed send is traced and the command still ends with kCoreOk, as in SendRecord.
        CoreTrace(1, "\nFailed to send reply %d, rc=%d.", kCoreReplyList, sent);
    }
    return log(kCoreOk);
}

int32_t CoreDetailsCmd(CASession* session, CAMsg* command) {
    Logged log("CoreDetailsCmd");
    Buffer image(kCoreDetailsBytes);
    if (!image) {
        CoreTrace(1, "\nFailed to allocate memory for service info array, rc=%d.", kCoreNoMemory);
        return log(MemoryFailure(session, kCoreCmdDetails));
    }
    CoreDetailsRecord details;
    auto add = [&](const SvcEntry& e) {
        // RowsCmd limits the walk over all services, but requested ids reach this function
        // directly, so the bound on the array has to be kept here as well.
        if (details.count >= kCoreCmdMaxRows) return;
        CoreDetailsRow& row = details.rows[details.count++];
        row.svc = SvcIdOf(e);
        row.pid = static_cast<int32_t>(e.pid);
        row.type = static_cast<int32_t>(e.type);
        row.state = static_cast<int32_t>(e.state);
        // The flag bit is reduced to 1 or 0, so the reply does not depend on the bit's position in
        // the entry.
        row.autoStart = (e.flags & kSvcFlagAutoStart) != 0 ? 1 : 0;
    };
    auto send = [&] {
        // Encoded at this point and not row by row, because RowsCmd calls send after the last add,
        // when the count is final.
        EncodeCoreDetails(details,
                          std::span<uint8_t, kCoreDetailsBytes>(image.get(), kCoreDetailsBytes));
        return Reply(session, kCoreCmdDetails, kCoreReplyDetails, CoreDetailsItems(), image.get(),
                     CoreListDataBytes(details.count, kCoreDetailsRowBytes));
    };
    return log(RowsCmd(session, *command, kCoreCmdDetails, "\nNo arguments.", add, send));
}

int32_t CoreStatisticsCmd(CASession* session, CAMsg* command) {
    Logged log("CoreStatisticsCmd");
    Buffer image(kCoreStatsBytes);
    if (!image) {
        CoreTrace(1, "\nFailed to allocate memory for statistics info array, rc=%d.",
                  kCoreNoMemory);
        return log(MemoryFailure(session, kCoreCmdStatistics));
    }
    CoreStatsRecord stats;
    auto add = [&](const SvcEntry& e) {
        // Same bound as in CoreDetailsCmd, needed for the same path by requested ids.
        if (stats.count >= kCoreCmdMaxRows) return;
        CoreStatsRow& row = stats.rows[stats.count++];
        row.svc = SvcIdOf(e);
        row.starts = static_cast<int32_t>(e.starts);
        row.abnormalEnds = static_cast<int32_t>(e.abnormalEnds);
    };
    auto send = [&] {
        EncodeCoreStats(stats, std::span<uint8_t, kCoreStatsBytes>(image.get(), kCoreStatsBytes));
        return Reply(session, kCoreCmdStatistics, kCoreReplyStatistics, CoreStatsItems(),
                     image.get(), CoreListDataBytes(stats.count, kCoreStatsRowBytes));
    };
    return log(RowsCmd(session, *command, kCoreCmdStatistics, "\nNo arguments", add, send));
}

int32_t CoreParseSvcList(CASession* session, const CAMsg& command, CoreErrorRecord* error,
                         CoreSvcAction action) {
    CoreSvcListRecord list;
    // The whole list is parsed before the first action runs, so a malformed stream changes no
    // service. Of the error record, just the command number is used.
    const int32_t rc =
        ParseIds(session, command, error->command, "\nFailed to parse KDAT stream, rc=%d.", &list);
    if (rc != kCoreOk) return rc;
    // The actions report to the client themselves and their results are dropped here: one service
    // that fails does not keep the following ones from being handled, and the command still ends
    // with kCoreOk.
    for (size_t i = 0; i < list.count; ++i)
        action(session, list.rows[i], error->command);
    return kCoreOk;
}

int32_t CoreStartCmd(CASession* session, CAMsg* command) {
    Logged log("CoreStartCmd");
    CoreErrorRecord error{0, kCoreCmdStart};
    return log(CoreParseSvcList(session, *command, &error, CoreDoStart));
}

int32_t CoreStopCmd(CASession* session, CAMsg* command) {
    Logged log("CoreStopCmd");
    CoreErrorRecord error{0, kCoreCmdStop};
    return log(CoreParseSvcList(session, *command, &error, CoreDoStop));
}

// Sends two replies in the normal case: "starting" before the attempt, and then one that tells the
// outcome, with CoreStartSvc's code as the detail on failure.
int32_t CoreDoStart(CASession* session, const CoreSvcIdRecord& row, int32_t command) {
    auto answer = [&](int32_t msgId, int32_t detail) {
        CoreSendSvcErrInfoMsg(session, {row, {static_cast<uint32_t>(detail), command}}, msgId);
    };
    answer(kCoreReplyStarting, 0);
    int32_t code = 0;
    MChar name[kCoreSvcNameUnits] = {};
    const int32_t rc =
        CoreStartSvc(static_cast<uint32_t>(row.id), true, &code, name, kCoreSvcNameUnits);
    switch (rc) {
        case kCoreOk:
            if (CoreSysFlagTest(kSysFlagReboot) != 0) {
                // The reply has to go out before CoreExit, which ends the process; later services
                // of the same list are then not started. Reboot is tested ahead of restart, so it
                // wins when both flags are set.
                answer(kCoreReplyReboot, 0);
                CoreExit(kCoreOk);
            }
            if (CoreSysFlagTest(kSysFlagRestart) != 0) {
                // Sent ahead of CoreRestart so that the client hears of the restart while the
                // connection is still being served.
                answer(kCoreReplyRestarting, 0);
                CoreRestart();
            }
            answer(kCoreReplyStarted, 0);
            break;
        case kCoreNoMemory:
            answer(kCoreReplyNoMemory, rc);
            break;
        case kCoreNotFound:
            CoreTrace(1, "\nFailed to access svc id %ld, rc=%d.", static_cast<long>(row.id), rc);
            answer(kCoreReplyNotFound, rc);
            break;
        case kCoreFsTrouble:
            answer(kCoreReplyFileServiceTrouble, rc);
            break;
        case kCoreSvcRunning:
            answer(kCoreReplyAlreadyRunning, rc);
            break;
        default:
            // Any code without a case of its own is passed on as the detail, so the client still
            // sees the number.
            answer(kCoreReplyStartFailed, rc);
            break;
    }
    return rc;
}

// Marks the entry stopped, stops the service, and puts the old state back if that fails. The
// client gets "stopping" first and then the outcome; a missing or already stopped service gets a
// single reply.
int32_t CoreDoStop(CASession* session, const CoreSvcIdRecord& row, int32_t command) {
    auto answer = [&](int32_t msgId, int32_t detail) {
        CoreSendSvcErrInfoMsg(session, {row, {static_cast<uint32_t>(detail), command}}, msgId);
    };
    SvcEntry e;
    const int32_t read = EntryOf(row.id, &e);
    if (read == kCoreNotFound) {
        CoreTrace(1, "\nFailed to access svc id %ld, rc=%d.", static_cast<long>(row.id), read);
        answer(kCoreReplyNotFound, read);
        return read;
    }
    // This reply names the command but not the service, unlike the other answers here.
    if (read != kCoreOk) return EntryFailure(session, command, read);
    // An abnormal end counts as stopped too, so the entry keeps that state and is not overwritten
    // with the plain stopped one.
    if (e.state == kSvcStateStopped || e.state == kSvcStateAbnormal) {
        CoreTrace(2, "\nSvc (svcId=%d,pid=%d) is already stopped.", static_cast<int>(e.id),
                  static_cast<int>(e.pid));
        answer(kCoreReplyAlreadyStopped, 0);
        return kCoreOk;
    }
    answer(kCoreReplyStopping, 0);
    // State 0 first: the monitor then takes the end as intended and does not
    // restart the service.
    const uint32_t old = e.state;
    e.state = kSvcStateStopped;
    CoreSetSvcEntryById(e.id, e, kEntryWaitMs, 0);
    const int32_t rc = CoreStopSvc(&e);
    if (rc != kCoreOk) {
        SvcEntry now;
        // The entry is read afresh and only its state is put back; writing the earlier copy would
        // undo other changes made to the entry during the stop attempt. If it can no longer be
        // read, there is nothing to restore.
        if (EntryOf(row.id, &now) == kCoreOk) {
            now.state = old;
            CoreSetSvcEntryById(now.id, now, kEntryWaitMs, 0);
        }
        answer(kCoreReplyStopFailed, rc);
        // The precise code went out as the reply's detail; the caller gets the general one.
        return kCoreStopFailed;
    }
    answer(kCoreReplyStopped, 0);
    return kCoreOk;
}

int32_t CoreHostCmd(CASession* session, CAMsg*) {
    Logged log("CoreHostCmd");
    CoreHostRecord host;
    uint32_t hostId = 0;
    uint16_t machine = 0;
    CoreGetSysLocalHostId(&hostId);
    CoreGetSysLocalAddr(&host.addr);
    CoreGetSysMachineType(&machine);
    // The reply has room for the low 16 bits: a host id of 0x10005 is sent as 5.
    host.hostId = static_cast<uint16_t>(hostId);
    host.machineType = machine;
    CoreTrace(2, "%s",
              MsgText(kCoreReplyHost, {CoreMsgArg(host.hostId), CoreMsgArg(AddrText(host.addr)),
                                       CoreMsgArg(static_cast<int32_t>(machine))})
                  .c_str());
    std::array<uint8_t, kCoreHostBytes> image{};
    EncodeCoreHost(host, image);
    return log(Reply(session, kCoreCmdHost, kCoreReplyHost, CoreHostItems(), image.data(),
                     kCoreHostBytes));
}

int32_t CoreCheckRealmModifiableCmd(CASession* session, CAMsg*) {
    Logged log("CoreCheckRealmModifiableCmd");
    // The answer lies in the choice of message id; the record itself carries detail 0 and the
    // command number.
    const int32_t reply =
        CoreSysFlagTest(kSysFlagFileService) != 0 ? kCoreReplyModifiable : kCoreReplyNotModifiable;
    return log(CoreSendErrMsg(session, {0, kCoreCmdCheckRealm}, reply));
}

int32_t CoreModifyRealmCmd(CASession* session, CAMsg* command) {
    Logged log("CoreModifyRealmCmd");
    std::array<uint8_t, kCoreRealmBytes> image{};
    // A command without data takes the same path as a stream without a schema, so one failure
    // reply covers both.
    const int32_t rc = command->dataLen != 0
                           ? CoreCmdParse(command->data, command->dataLen, CoreRealmItems(),
                                          image.data(), kCoreRealmBytes)
                           : kCoreCmdNoSchema;
    if (rc == kCoreCmdNoSchema) CoreTrace(1, "\nNo schema in KDAT stream.");
    if (rc < 0 && rc != kCoreCmdNoSchema) CoreTrace(1, "\nFailed to parse KDAT stream, rc=%d.", rc);
    // Returns before any setter runs, so a stream that cannot be parsed leaves the realm values
    // untouched.
    if (rc != kKdatOk) return log(KdatFailure(session, kCoreCmdModifyRealm, rc));
    const CoreRealmRecord realm = DecodeCoreRealm(image);
    // A name that fills its 64 units has no terminator: it is those 64 units.
    char16_t name[kCoreCmdNameUnits + 1] = {};
    // The target is one unit longer than the field and starts as zeros, so the copy ends in a
    // terminator even when all 64 units are used.
    std::memcpy(name, realm.name, sizeof realm.name);
    CoreSetSysLocalRealmID(realm.realm);
    CoreSetSysLocalRealmName(name);
    CoreSetSysCompatVersion(realm.version);
    // The error record with detail 0 serves as a plain acknowledgement; the message id says that
    // the change was made.
    return log(CoreSendErrMsg(session, {0, kCoreCmdModifyRealm}, kCoreReplyModified));
}

int32_t CoreDisplayRealmCmd(CASession* session, CAMsg*) {
    Logged log("CoreDisplayRealmCmd");
    CoreRealmDisplayRecord display;
    // The system values are read straight into the reply record, without copies in between, so the
    // record's field types and array sizes have to fit these readers.
    CoreGetSysLocalRealmID(&display.realm.realm);
    CoreGetSysLocalRealmName(display.realm.name);
    CoreGetSysCompatVersion(&display.realm.version);
    CoreGetSysRootInfo(display.root);
    CoreGetSysDirSvcAddr(&display.dirSvc);
    CoreGetSysAMAddr(&display.am);
    std::array<uint8_t, kCoreRealmDisplayBytes> image{};
    EncodeCoreRealmDisplay(display, image);
    return log(Reply(session, kCoreCmdDisplayRealm, kCoreReplyRealm, CoreRealmDisplayItems(),
                     image.data(), kCoreRealmDisplayBytes));
}
