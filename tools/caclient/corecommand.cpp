// caclient's "core" command.
#include "tools/caclient/corecommand.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/corecmdwire.h"
#include "platform/kernel/hosttime.h"
#include "platform/net/sysarea/svctable.h"
#include "strings/mstr.h"

namespace {

// Turns the words of a console command into a message for Core and prints the replies as text.
// CoreCommandParse fills a CoreCommand, packing service ids into its argument stream.
// CoreReplyPrint then takes the replies one at a time: the reply code picks a printer, which
// parses the data into a zeroed image and decodes a record from it, and the same code decides
// whether the message is finished. After that CoreCommandNext tells whether a second message
// follows, as for modifyrealm. The CoreCommand carries the progress between these calls, so one
// object must serve the whole command.
bool Number(const std::string& text, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0) return false;
    *out = v;
    return true;
}

std::string Name(const char16_t* units) {
    // One unit longer than the field and zeroed, so a name that fills all its units still ends in
    // a zero for MStrToUtf8.
    char16_t copy[kCoreCmdNameUnits + 1] = {};
    for (size_t i = 0; i < kCoreCmdNameUnits && units[i] != 0; ++i)
        copy[i] = units[i];
    std::string quoted(1, '"');
    quoted += MStrToUtf8(copy);
    quoted += '"';
    return quoted;
}

std::string Addr(const TvNetAddr& a) {
    char text[kTvNetAddrStrBytes];
    return TvNetAddrToStr(&a, text, sizeof text);
}

// "DAYS,HUNDREDTHS (YYYY-MM-DD hh:mm:ss)": the record as Core sends it, and
// the same moment in local time.
std::string Time(const CoreTimeRecord& t) {
    // Widened before the multiplication: from 24856 days on the product no longer fits a signed
    // 32-bit number. The division drops the part of a second, so 1 day and 250 hundredths give
    // 86402.
    const int64_t seconds = static_cast<int64_t>(t.days) * 86400 + t.hundredths / 100;
    return std::to_string(t.days) + "," + std::to_string(t.hundredths) + " (" +
           TvLocalTimeText(seconds) + ")";
}

// The state of a service entry, in words.
const char* StateWords(int32_t state) {
    // The record carries the state signed, but it is compared unsigned. A value outside the five
    // cases becomes "unknown"; PrintDetails prints the raw number beside the words, so it is not
    // lost.
    switch (static_cast<uint32_t>(state)) {
        case kSvcStateStopped:
            return "stopped";
        case kSvcStateStarting:
            return "starting";
        case kSvcStateRunning:
            return "running";
        case kSvcStateAbnormal:
            return "ended abnormally";
        case kSvcStateUpdating:
            return "updating";
        default:
            return "unknown";
    }
}

// The service-id list of details, start, stop and stats.
bool ServiceList(const std::vector<std::string>& ids, CoreCommand* out, std::string* error) {
    // Checked before the loop, which adds to list.rows without a bound of its own.
    if (ids.size() > kCoreCmdMaxRows) {
        *error = "at most 40 service ids";
        return false;
    }
    CoreSvcListRecord list;
    for (const std::string& text : ids) {
        long v = 0;
        if (!Number(text, &v)) {
            *error = "not a service id: " + text;
            return false;
        }
        // A repeated id takes a row of its own, and counts again in out->services below.
        list.rows[list.count++].id = static_cast<int32_t>(v);
    }
    std::vector<uint8_t> image(kCoreSvcListBytes);
    EncodeCoreSvcList(list, std::span<uint8_t, kCoreSvcListBytes>(image.data(), image.size()));
    // CoreReplyPrint ends a start or stop by comparing its finished rows with this count; for
    // details and stats it plays no part.
    out->services = ids.size();
    // The length covers the rows in use, not the whole image, so the stream holds just the ids
    // given.
    return CoreCmdBuild(CoreSvcListItems(), image.data(),
                        CoreListDataBytes(list.count, kCoreSvcIdBytes), &out->stream) == kKdatOk;
}

// modifyrealm: the new number, name and version; the realm's address comes
// with the DisplayRealm reply that is asked first.
bool RealmArgs(const std::vector<std::string>& args, CoreCommand* out, std::string* error) {
    long number = 0, version = 0;
    // The count is tested first, so args[0] and args[2] are not touched when words are missing.
    // The range test keeps the casts to 16 bits below exact: 65535 passes, 65536 is refused.
    if (args.size() != 3 || !Number(args[0], &number) || !Number(args[2], &version) || number < 0 ||
        number > 0xFFFF || version < 0 || version > 0xFFFF) {
        *error = "modifyrealm NUMBER NAME VERSION";
        return false;
    }
    // The first message is DisplayRealm, with no argument stream. The fields set here wait in
    // out->realm until CoreCommandNext has the address and builds the ModifyRealm stream.
    out->id = kCoreCmdDisplayRealm;
    out->modifyRealm = true;
    out->realm.realm.number = static_cast<uint16_t>(number);
    MStrNCpy(out->realm.name, MStrFromUtf8(args[1]).c_str(),
             static_cast<int32_t>(kCoreCmdNameUnits));
    out->realm.version = static_cast<uint16_t>(version);
    return true;
}

// The reply's record parsed into an image of N bytes: false when it has no
// data or does not parse.
template <size_t N>
bool Parse(const CAMsg& m, const KdatItem* table, std::vector<uint8_t>* image) {
    // Zeroed on each call, so bytes the parser does not write read as zero and nothing stays from
    // an earlier use.
    image->assign(N, 0);
    return m.dataLen != 0 && CoreCmdParse(m.data, m.dataLen, table, image->data(),
                                          static_cast<uint32_t>(N)) == kKdatOk;
}
template <size_t N>
std::span<const uint8_t, N> View(const std::vector<uint8_t>& image) {
    // The span has a fixed length and does not check the vector: the image must hold at least N
    // bytes, as it does after Parse with the same N, and must outlive the span.
    return std::span<const uint8_t, N>(image.data(), N);
}

// Like the other printers, returns false before printing anything when the data does not parse;
// CoreReplyPrint then writes its "undecodable" line instead. The detail is printed signed, so
// 0xFFFFFFFF shows as -1.
bool PrintError(const CAMsg& m) {
    std::vector<uint8_t> im;
    if (!Parse<kCoreErrorBytes>(m, CoreErrorItems(), &im)) return false;
    const CoreErrorRecord e = DecodeCoreError(View<kCoreErrorBytes>(im));
    std::printf("reply %d command=%d detail=%d\n", m.code, e.command,
                static_cast<int32_t>(e.detail));
    return true;
}

// The record is an error record joined with the service it concerns, so the line can tell the
// answers for several ids apart.
bool PrintSvcError(const CAMsg& m) {
    std::vector<uint8_t> im;
    if (!Parse<kCoreSvcErrorBytes>(m, CoreSvcErrorItems(), &im)) return false;
    const CoreSvcErrorRecord e = DecodeCoreSvcError(View<kCoreSvcErrorBytes>(im));
    std::printf("reply %d command=%d id=%d detail=%d name=%s\n", m.code, e.error.command, e.svc.id,
                static_cast<int32_t>(e.error.detail), Name(e.svc.name).c_str());
    return true;
}

bool PrintStatus(const CAMsg& m) {
    std::vector<uint8_t> im;
    if (!Parse<kCoreStatusBytes>(m, CoreStatusItems(), &im)) return false;
    const CoreStatusRecord s = DecodeCoreStatus(View<kCoreStatusBytes>(im));
    std::printf("reply %d version=0x%x reference=%s now=%s start=%s\n", m.code, s.version,
                Time(s.reference).c_str(), Time(s.now).c_str(), Time(s.start).c_str());
    return true;
}

bool PrintList(const CAMsg& m) {
    std::vector<uint8_t> im;
    if (!Parse<kCoreSvcListBytes>(m, CoreSvcListItems(), &im)) return false;
    const CoreSvcListRecord l = DecodeCoreSvcList(View<kCoreSvcListBytes>(im));
    std::printf("reply %d count=%u\n", m.code, l.count);
    for (size_t i = 0; i < l.count; ++i)
        std::printf("row id=%d name=%s\n", l.rows[i].id, Name(l.rows[i].name).c_str());
    return true;
}

// State and auto-start are printed both as numbers and in words, so that a script can use the
// number while a reader has the words.
bool PrintDetails(const CAMsg& m) {
    std::vector<uint8_t> im;
    if (!Parse<kCoreDetailsBytes>(m, CoreDetailsItems(), &im)) return false;
    const CoreDetailsRecord d = DecodeCoreDetails(View<kCoreDetailsBytes>(im));
    std::printf("reply %d count=%u\n", m.code, d.count);
    for (size_t i = 0; i < d.count; ++i) {
        const CoreDetailsRow& r = d.rows[i];
        std::printf("row id=%d pid=%d type=0x%x state=%d (%s) auto=%u (%s) name=%s\n", r.svc.id,
                    r.pid, static_cast<unsigned>(r.type), r.state, StateWords(r.state), r.autoStart,
                    r.autoStart != 0 ? "starts with the node" : "started by hand",
                    Name(r.svc.name).c_str());
    }
    return true;
}

bool PrintStats(const CAMsg& m) {
    std::vector<uint8_t> im;
    if (!Parse<kCoreStatsBytes>(m, CoreStatsItems(), &im)) return false;
    const CoreStatsRecord s = DecodeCoreStats(View<kCoreStatsBytes>(im));
    std::printf("reply %d count=%u\n", m.code, s.count);
    for (size_t i = 0; i < s.count; ++i) {
        const CoreStatsRow& r = s.rows[i];
        std::printf("row id=%d starts=%d abnormal=%d name=%s\n", r.svc.id, r.starts, r.abnormalEnds,
                    Name(r.svc.name).c_str());
    }
    return true;
}

bool PrintHost(const CAMsg& m) {
    std::vector<uint8_t> im;
    if (!Parse<kCoreHostBytes>(m, CoreHostItems(), &im)) return false;
    const CoreHostRecord h = DecodeCoreHost(View<kCoreHostBytes>(im));
    std::printf("reply %d host=0x%x address=%s machine=%u\n", m.code, h.hostId,
                Addr(h.addr).c_str(), h.machineType);
    return true;
}

bool PrintRealm(const CAMsg& m) {
    std::vector<uint8_t> im;
    if (!Parse<kCoreRealmDisplayBytes>(m, CoreRealmDisplayItems(), &im)) return false;
    const CoreRealmDisplayRecord r = DecodeCoreRealmDisplay(View<kCoreRealmDisplayBytes>(im));
    std::string root;
    for (const TvNetAddr& a : r.root) {
        // The comma goes before an address once there is text, so two addresses give "a,b" with no
        // comma at either end.
        if (!root.empty()) root += ',';
        root += Addr(a);
    }
    std::printf("reply %d realm=%s number=%d version=%u root=%s dir=%s am=%s name=%s\n", m.code,
                Addr(r.realm.realm.addr).c_str(), r.realm.realm.number, r.realm.version,
                root.c_str(), Addr(r.dirSvc).c_str(), Addr(r.am).c_str(),
                Name(r.realm.name).c_str());
    return true;
}

// Not only failures: the answers of checkrealm and the final one of modifyrealm use the same
// record, so a successful change is also printed by PrintError.
bool IsErrorReply(int32_t id) {
    return id == kCoreReplyInternalError || id == kCoreReplyKdatError ||
           id == kCoreReplyMemoryError || id == kCoreReplyModifiable ||
           id == kCoreReplyNotModifiable || id == kCoreReplyModified;
}

// Both ranges include their ends and rest on the numeric order of the reply ids; an id added
// between the ends is taken for a service reply too. Progress such as kCoreReplyStarting is among
// them.
bool IsSvcErrorReply(int32_t id) {
    return (id >= kCoreReplyNoMemory && id <= kCoreReplyNotFound) ||
           (id >= kCoreReplyAlreadyRunning && id <= kCoreReplyStopped);
}

// The reply that ends a command (apart from the errors of a whole command).
int32_t LastReply(int32_t command) {
    static const std::map<int32_t, int32_t> kLast = {
        {kCoreCmdStatus, kCoreReplyStatus},        {kCoreCmdList, kCoreReplyList},
        {kCoreCmdDetails, kCoreReplyDetails},      {kCoreCmdHost, kCoreReplyHost},
        {kCoreCmdModifyRealm, kCoreReplyModified}, {kCoreCmdDisplayRealm, kCoreReplyRealm},
        {kCoreCmdStatistics, kCoreReplyStatistics}};
    const auto it = kLast.find(command);
    // 0 stands for a command with no single last reply. Start, stop and checkrealm are not in the
    // map, as CoreReplyPrint settles them before it asks here.
    return it == kLast.end() ? 0 : it->second;
}

// True for a reply that ends one service's start or stop.
bool EndsRow(int32_t command, int32_t reply) {
    // A service being started first may report kCoreReplyStarting, which is progress and must not
    // count as its end; the other service replies do end it.
    if (command == kCoreCmdStart) {
        return reply != kCoreReplyStarting && IsSvcErrorReply(reply);
    }
    return reply == kCoreReplyNotFound || reply == kCoreReplyAlreadyStopped ||
           reply == kCoreReplyStopFailed || reply == kCoreReplyStopped;
}

}  // namespace

bool CoreCommandParse(const std::vector<std::string>& words, CoreCommand* out, std::string* error) {
    if (words.empty()) {
        *error = "no command";
        return false;
    }
    static const std::map<std::string, int32_t> kCommands = {{"status", kCoreCmdStatus},
                                                             {"list", kCoreCmdList},
                                                             {"details", kCoreCmdDetails},
                                                             {"start", kCoreCmdStart},
                                                             {"stop", kCoreCmdStop},
                                                             {"host", kCoreCmdHost},
                                                             {"checkrealm", kCoreCmdCheckRealm},
                                                             {"modifyrealm", kCoreCmdModifyRealm},
                                                             {"realm", kCoreCmdDisplayRealm},
                                                             {"stats", kCoreCmdStatistics}};
    // The match is exact, so "List" is unknown while "list" is found.
    const auto it = kCommands.find(words[0]);
    if (it == kCommands.end()) {
        *error = "unknown command: " + words[0];
        return false;
    }
    out->id = it->second;
    const std::vector<std::string> args(words.begin() + 1, words.end());
    switch (out->id) {
        case kCoreCmdDetails:
        case kCoreCmdStatistics:
            // Without ids the stream stays empty and the command is still valid, unlike start and
            // stop below.
            return args.empty() || ServiceList(args, out, error);
        case kCoreCmdStart:
        case kCoreCmdStop:
            if (args.empty()) {
                *error = words[0] + " IDS";
                return false;
            }
            return ServiceList(args, out, error);
        case kCoreCmdModifyRealm:
            // RealmArgs replaces the id set above with DisplayRealm, so the caller sends that
            // first.
            return RealmArgs(args, out, error);
        default:
            if (!args.empty()) {
                *error = words[0] + " takes no arguments";
                return false;
            }
            return true;
    }
}

bool CoreCommandNext(CoreCommand* command, const CAMsg& lastReply) {
    // Lets the second message through once: the id becomes ModifyRealm below, so a later call
    // returns false here. Another command, or a reply other than the realm, also ends up here.
    if (!command->modifyRealm || command->id != kCoreCmdDisplayRealm ||
        lastReply.code != kCoreReplyRealm) {
        return false;
    }
    std::vector<uint8_t> im;
    if (!Parse<kCoreRealmDisplayBytes>(lastReply, CoreRealmDisplayItems(), &im)) return false;
    // The address alone is taken from the reply. Number, name and version stay as RealmArgs stored
    // them, so the modified realm keeps its place in the network.
    command->realm.realm.addr =
        DecodeCoreRealmDisplay(View<kCoreRealmDisplayBytes>(im)).realm.realm.addr;
    std::array<uint8_t, kCoreRealmBytes> image{};
    EncodeCoreRealm(command->realm, image);
    command->id = kCoreCmdModifyRealm;
    return CoreCmdBuild(CoreRealmItems(), image.data(), kCoreRealmBytes, &command->stream) ==
           kKdatOk;
}

bool CoreReplyPrint(CoreCommand* command, const CAMsg& reply) {
    const int32_t id = reply.code;
    bool printed = false;
    if (IsErrorReply(id)) {
        printed = PrintError(reply);
    } else if (IsSvcErrorReply(id)) {
        printed = PrintSvcError(reply);
    } else if (id == kCoreReplyStatus) {
        printed = PrintStatus(reply);
    } else if (id == kCoreReplyList) {
        printed = PrintList(reply);
    } else if (id == kCoreReplyDetails) {
        printed = PrintDetails(reply);
    } else if (id == kCoreReplyStatistics) {
        printed = PrintStats(reply);
    } else if (id == kCoreReplyHost) {
        printed = PrintHost(reply);
    } else if (id == kCoreReplyRealm) {
        printed = PrintRealm(reply);
    }
    // A reply that cannot be decoded still counts below, since the end of the message is judged by
    // the reply's code and not by its data.
    if (!printed) std::printf("reply %d undecodable length=%u\n", id, reply.dataLen);
    std::fflush(stdout);
    // These three concern the command as a whole, so no further rows are waited for, even when
    // some services have not answered.
    if (id == kCoreReplyInternalError || id == kCoreReplyKdatError || id == kCoreReplyMemoryError) {
        return true;
    }
    if (command->id == kCoreCmdStart || command->id == kCoreCmdStop) {
        // With three ids to start, three kCoreReplyStarting replies leave finished at 0; the
        // ending replies then raise it to 1, 2 and 3, and the third returns true.
        if (EndsRow(command->id, id)) ++command->finished;
        return command->finished >= command->services;
    }
    if (command->id == kCoreCmdCheckRealm) {
        // checkrealm has two possible answers, which is why it cannot use the one-to-one map of
        // LastReply.
        return id == kCoreReplyModifiable || id == kCoreReplyNotModifiable;
    }
    // For modifyrealm the id is DisplayRealm at first, so the realm reply ends that message; after
    // CoreCommandNext it is ModifyRealm and kCoreReplyModified does.
    return id == LastReply(command->id);
}
