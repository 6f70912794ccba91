// vdlog: prints a system log of a running node (an error log, the disk
// statistics, a tape or backup listing) as text.
//
//   vdlog [--server ADDR:PORT] [--root FILEID] [--user ID] PATH
//   vdlog --help | -h
//
// PATH joins names with '|' from the root (--root, else the root the realm's
// file service gives), for example 'System|File Drawers|Disk
// Statistics|backuplisting of backup file work.bak'. The first line is
// "kind N", the log's kind; then one line per record, its messages' texts
// in the reader's language, separated by a tab. Requests are made as
// --user, else as the node's administrator when a node runs on this host,
// else as user 0. Exit code 0 when the whole log was printed, 1 on a
// failure (the reason on standard error), 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diskserver/logs/slogfile.h"
#include "diskserver/logs/tokenmsg.h"
#include "platform/kernel/byteorder.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/textnumber.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "platform/net/sysarea/sysarea.h"
#include "platform/vove/vove.h"
#include "platform/vove/vovestatus.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Options {
    TvNetAddr server;
    bool serverGiven = false;
    FileId root = 0;
    bool userGiven = false;
    uint32_t user = 0;
    std::string path;
};

void PrintHelp(std::FILE* out) {
    std::fprintf(out,
                 "usage: vdlog [--server ADDR:PORT] [--root FILEID] [--user ID] PATH\n"
                 "       vdlog --help | -h\n\n"
                 "Prints the system log PATH of a running node: the line \"kind N\", then one\n"
                 "line per record with its messages' texts, separated by a tab. PATH joins\n"
                 "names with '|' from the root of the realm's file service, for example\n"
                 "'System|File Drawers|Disk Statistics|backuplisting of backup file work.bak'.\n"
                 "vdlog finds the node through ZORLO_PORT_BASE and ZORLO_RUNTIME_DIR, as the\n"
                 "node itself does.\n\n"
                 "options:\n"
                 "  --server ADDR:PORT  the file service to ask (default: this node's)\n"
                 "  --root FILEID       the root of the path (default: the realm's root)\n"
                 "  --user ID           the user the requests are made as\n");
}

int Misuse(const std::string& why) {
    std::fprintf(stderr, "vdlog: %s\n", why.c_str());
    PrintHelp(stderr);
    return kExitUsage;
}

int Fail(const Options& o, const std::string& what, int32_t status) {
    std::fprintf(stderr, "vdlog: %s: %s\n", what.c_str(), VdStatusWords(status).c_str());
    if (status == kFsNoAnswer)
        std::fprintf(stderr, "vdlog: %s\n",
                     VdNoServerText(o.serverGiven ? &o.server : nullptr).c_str());
    return kExitFailed;
}

// 0 with the options, kExitOk after --help, or kExitUsage.
int ParseArgs(const std::vector<std::string>& args, Options* o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            PrintHelp(stdout);
            return -1;
        }
        if (a.rfind("--", 0) != 0) {
            if (!o->path.empty()) return Misuse("one PATH only");
            o->path = a;
            continue;
        }
        if (i + 1 >= args.size()) return Misuse(a + " needs a value");
        const std::string& value = args[++i];
        uint32_t n = 0;
        if (a == "--server") {
            if (StrToTvNetAddr(value.c_str(), &o->server) != 0 || TvNetAddrPort(o->server) == 0)
                return Misuse("bad server address " + value + " (give ADDR:PORT)");
            o->serverGiven = true;
        } else if (a == "--root") {
            if (!TextToU32(value.c_str(), &n) || n == 0) return Misuse("bad root file id " + value);
            o->root = n;
        } else if (a == "--user") {
            if (!TextToU32(value.c_str(), &n)) return Misuse("bad user id " + value);
            o->user = n;
            o->userGiven = true;
        } else {
            return Misuse("unknown option " + a);
        }
    }
    if (o->path.empty()) return Misuse("no PATH");
    return 0;
}

// The user, the server and the root: 0, or the failure (printed).
int Connect(Options& o) {
    uint32_t user = o.user;
    if (!o.userGiven && CoreInit() == 0) CoreGetSysAdminUserId(&user);
    ReturnsysUserPtr()[0] = user;
    if (o.serverGiven) VdSetServer(&o.server);
    if (VdUserInitialize() < 0) {
        std::fprintf(stderr,
                     "vdlog: the node's address settings are not usable (ZORLO_HOST_ADDR, "
                     "ZORLO_PORT_BASE)\n");
        return kExitFailed;
    }
    if (o.root != 0) return 0;
    uint8_t record[kS411RootRecordBytes] = {};
    if (S411FindRootFS(0, record) != 0) return Fail(o, "the realm's root", kFsNoAnswer);
    o.root = GetLe32(record, 0);
    return 0;
}

// One record: its messages' texts, a tab between them.
std::string RecordText(TokenMsg* const* messages, int32_t columns) {
    std::string line;
    for (int32_t c = 0; c < columns && messages[c] != nullptr; ++c) {
        if (c > 0) line += '\t';
        MChar* text = TokenMsgText(messages[c], nullptr, nullptr, 0);
        if (text != nullptr) line += MStrToUtf8(text);
        TokenMsgFreeText(messages[c], text);
    }
    return line;
}

int PrintLog(const Options& o) {
    const std::u16string path = MStrFromUtf8(o.path);
    const int32_t fid = VdMMapName(o.root, path.c_str());
    if (fid < 0) return Fail(o, "'" + o.path + "'", fid);
    TokenCtx* ctx = TokenCtxCreate(Alloc, TvFree, nullptr);
    SLogState* state = ctx != nullptr ? SLogStateCreate(ctx) : nullptr;
    if (state == nullptr) {
        TokenCtxDestroy(ctx);
        return Fail(o, "'" + o.path + "'", kKernNoMemory);
    }
    const int32_t rc = SLogRead(ctx, static_cast<FileId>(fid), state, nullptr);
    int exit = kExitOk;
    if (rc < 0) {
        exit = Fail(o, "'" + o.path + "'", rc);
    } else if (SLogStateKind(state) < 0) {
        std::fprintf(stderr, "vdlog: '%s' is not a system log\n", o.path.c_str());
        exit = kExitFailed;
    } else {
        const int32_t kind = SLogStateKind(state);
        std::printf("kind %d\n", kind);
        const int32_t columns = SLogKindColumnCount(kind);
        for (size_t i = 1; i <= SLogStateRecordCount(state); ++i)
            std::printf("%s\n", RecordText(SLogStateRecord(state, i), columns).c_str());
        if (std::fflush(stdout) != 0) exit = kExitFailed;
    }
    SLogStateDestroy(state);
    TokenCtxDestroy(ctx);
    return exit;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (int rc = ParseArgs(args, &o); rc != 0) return rc < 0 ? kExitOk : rc;
    if (int rc = Connect(o); rc != 0) return rc;
    return PrintLog(o);
}
