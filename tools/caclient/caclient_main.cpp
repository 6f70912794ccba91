// caclient: a console program's stand-in on the console-agent client, for
// tests and for people.
//
//   caclient serve NAME [--task N] [--max M] [--echo]
//       registers a service task (task id N, default 0; access limit M,
//       default 255) and prints what arrives; --echo answers every message
//       with its own code and data.
//   caclient open HOST NAME [--task N] [--async-req R]
//       opens an access to the service NAME (task N) on HOST (a.b.c.d or a
//       directory name); asynchronous messages arrive with reqID R.
//   caclient salt HOST NAME --level L [--task N]
//       asks the service's host for the password salt of level L:
//       "salt result=R bytes=HEX" (R: 0, or -100 when no file server answered).
//   caclient pwcheck HOST NAME --level L [--task N]
//       reads a stored password form (at most 35 characters) as one line of
//       standard input (not echoed on a terminal; never taken from the command
//       line) and has the service's host test it for level L:
//       "pwcheck result=R" (43 or 44 passed, -45 refused, -100 no file server);
//       exit 1 when it did not pass.
//   caclient fs HOST [OPTIONS]
//       a console of the disk server's FS consoles (fsconsole.h).
//   caclient core HOST COMMAND [ARGS] [--service NAME] [--wait MS]
//       sends one of Core's console commands (corecommand.h) to the service
//       "Core Svc@HOST" task 0 (or NAME), prints each reply until the
//       command's last one, and releases. MS (default 30000) bounds the wait
//       for each reply; exit 1 when it passes.
//
// serve and open then read commands from standard input, one a line:
//   send CODE [TEXT]     a message with that code and the text as data
//   sendhex CODE HEX     the same with the data given in hexadecimal
//   async CODE [TEXT]    (serve) a message to every connection of the service
//   prio N               the priority of the following messages
//   control X            the control word of the following messages
//   release              releases the access (open)
//   quit                 ends (also the end of the input)
//
// One line per event on standard output:
//   registered ctrlID=ID             granted connID=ID
//   refused status=S (TEXT)          released status=S (TEXT)
//   message type=T connID=C reqID=R control=0xX priority=P fd=F code=K length=L data=HEX
//   notice control=0xX code=K connID=C
//   send status=S (TEXT)             (a send that failed)
// Exit code 0; 1 with the status on standard error (with no console agent
// answering, the runtime folder it was looked for in); 2 for a bad command
// line; --help (-h) prints the usage.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/errorstring.h"
#include "platform/kernel/kernel.h"
#include "platform/net/addr/netaddr.h"
#include "platform/net/ca/caclient.h"
#include "platform/net/s411/s411.h"
#include "platform/net/sysarea/netinit.h"
#include "strings/mstr.h"
#include "tools/caclient/cahost.h"
#include "tools/caclient/corecommand.h"
#include "tools/caclient/fsconsole.h"

namespace {

constexpr int32_t kRecvSliceMs = 200;
constexpr int kRegisterTries = 8;
constexpr uint32_t kRegisterRetryMs = 1000;

enum class Mode { kServe, kOpen, kSalt, kPwCheck, kCore };

struct Options {
    Mode mode = Mode::kOpen;
    bool serve = false;
    std::string host;
    std::string name;
    int32_t task = 0;
    uint32_t max = 255;
    bool echo = false;
    int32_t asyncReq = 0;
    int32_t level = -1;
    std::vector<std::string> coreWords;  // the core command and its arguments
    int32_t waitMs = 30000;
};

// The session and what the commands set. Sends go out on the command
// reader's thread while the receiving thread waits (CASendMsgOn); the other
// calls take `lock`, which the receiving thread and the command reader take
// turns on.
struct Client {
    CASession session;
    std::mutex lock;
    // Where send lines go: the access, or for a service the connection of
    // the last message received.
    std::atomic<int32_t> connID{0};
    uint32_t control = 0;
    uint32_t priority = 0;
    bool serving = false;
    std::atomic<bool> done{false};
    std::atomic<int> commandsWaiting{0};  // the receiver gives way to them
};

void Line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Line(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    flockfile(stdout);
    std::vfprintf(stdout, fmt, args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    funlockfile(stdout);
    va_end(args);
}

void Status(const char* what, int32_t status) {
    Line("%s status=%d (%s)", what, static_cast<int>(status), ErrorString(status));
}

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: caclient serve NAME [--task N] [--max M] [--echo]\n"
                 "       caclient open HOST NAME [--task N] [--async-req R]\n"
                 "       caclient salt HOST NAME --level L [--task N]\n"
                 "       caclient pwcheck HOST NAME --level L [--task N]\n"
                 "       caclient core HOST COMMAND [ARGS] [--service NAME] [--wait MS]\n"
                 "       caclient fs HOST [--level L] [--takeover] [--checked] [--form]\n"
                 "                   [--no-attach] [--no-password-check] [--no-login --console N]\n");
}

// core HOST COMMAND [ARGS] [--service NAME] [--wait MS]
bool ParseCoreArgs(int argc, char** argv, Options* o) {
    if (argc < 4) return false;
    o->mode = Mode::kCore;
    o->host = argv[2];
    o->name.clear();
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        long v = 0;
        if (a == "--service" && i + 1 < argc) {
            o->name = argv[++i];
        } else if (a == "--wait" && i + 1 < argc && CaNumber(argv[i + 1], &v) && v > 0) {
            o->waitMs = static_cast<int32_t>(v);
            ++i;
        } else {
            o->coreWords.push_back(a);
        }
    }
    return !o->coreWords.empty();
}

bool ParseArgs(int argc, char** argv, Options* o) {
    if (argc < 3) return false;
    const std::string mode = argv[1];
    if (mode == "core") return ParseCoreArgs(argc, argv, o);
    int i = 2;
    if (mode == "serve") {
        o->mode = Mode::kServe;
        o->serve = true;
    } else if (mode == "open" || mode == "salt" || mode == "pwcheck") {
        if (argc < 4) return false;
        o->mode = mode == "open" ? Mode::kOpen : mode == "salt" ? Mode::kSalt : Mode::kPwCheck;
        o->host = argv[i++];
    } else {
        return false;
    }
    const bool password = o->mode == Mode::kSalt || o->mode == Mode::kPwCheck;
    o->name = argv[i++];
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        long v = 0;
        if (a == "--echo" && o->serve) {
            o->echo = true;
        } else if (i + 1 < argc && CaNumber(argv[i + 1], &v)) {
            if (a == "--task") {
                o->task = static_cast<int32_t>(v);
            } else if (a == "--max" && o->serve && v >= 0) {
                o->max = static_cast<uint32_t>(v);
            } else if (a == "--async-req" && o->mode == Mode::kOpen) {
                o->asyncReq = static_cast<int32_t>(v);
            } else if (a == "--level" && password) {
                o->level = static_cast<int32_t>(v);
            } else {
                return false;
            }
            ++i;
        } else {
            return false;
        }
    }
    return !o->name.empty() && (!password || o->level >= 0);
}

std::string Hex(const uint8_t* data, uint32_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

bool FromHex(const std::string& text, std::vector<uint8_t>* out) {
    if (text.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        char* end = nullptr;
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

void Print(const CAMsg& m) {
    if (CAIsNotice(m)) {
        Line("notice control=0x%x code=%d connID=%d", m.control, m.code, m.connID);
        return;
    }
    Line(
        "message type=%u connID=%d reqID=%d control=0x%x priority=%u fd=%d code=%d length=%u "
        "data=%s",
        m.msgType, m.connID, m.reqID, m.control, m.priority, m.fd, m.code, m.dataLen,
        Hex(m.data, m.dataLen).c_str());
}

void Receive(Client* c, bool echo) {
    while (!c->done.load()) {
        while (c->commandsWaiting.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> hold(c->lock);
        CAMsg* m = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        const int32_t rc = CARecvMsg(&c->session, &code, &m, &length, 2, kRecvSliceMs);
        const bool serving = CAServing(&c->session);
        if (serving && !c->serving) Line("registered ctrlID=%d", c->session.ctrlID);
        c->serving = serving;
        if (rc != kCaOk) continue;
        if (!CAIsNotice(*m) && m->connID != 0) c->connID.store(m->connID);
        if (echo && !CAIsNotice(*m)) {
            const int32_t sent = CASendMsgOn(&c->session, kCaSendMsg, m->connID, m->control,
                                             m->priority, m->code, m->data, m->dataLen);
            if (sent != kCaOk) Status("send", sent);
        }
        Print(*m);
        CARecvMsgDone(m);
    }
}

// The session for a command, taken between two receives.
class CommandHold {
  public:
    explicit CommandHold(Client* c) : c_(c) {
        c_->commandsWaiting.fetch_add(1);
        c_->lock.lock();
    }
    ~CommandHold() {
        c_->lock.unlock();
        c_->commandsWaiting.fetch_sub(1);
    }
    CommandHold(const CommandHold&) = delete;
    CommandHold& operator=(const CommandHold&) = delete;

  private:
    Client* c_;
};

// Goes out at once, also while the receiving thread waits.
void Send(Client* c, uint32_t type, int32_t code, const std::vector<uint8_t>& data) {
    // A registered service's ctrlID is its session's clntID, which stays.
    const int32_t connID = type == kCaSendAsyncMsg ? c->session.clntID : c->connID.load();
    const int32_t rc = CASendMsgOn(&c->session, type, connID, c->control, c->priority, code,
                                   data.data(), static_cast<uint32_t>(data.size()));
    if (rc != kCaOk) Status("send", rc);
}

// One command line; false when the client should end.
bool Command(Client* c, const Options& o, const std::string& line) {
    std::istringstream in(line);
    std::string word, codeText;
    in >> word;
    if (word.empty()) return true;
    long v = 0;
    if (word == "quit") return false;
    if (word == "release") {
        CommandHold hold(c);
        Status("released", CAReleaseAccess(&c->session, c->connID.exchange(0)));
        return true;
    }
    if ((word == "prio" || word == "control") && in >> codeText && CaNumber(codeText.c_str(), &v)) {
        (word == "prio" ? c->priority : c->control) = static_cast<uint32_t>(v);
        return true;
    }
    const bool async = word == "async";
    if ((word == "send" || word == "sendhex" || (async && o.serve)) && in >> codeText &&
        CaNumber(codeText.c_str(), &v)) {
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        std::vector<uint8_t> data(rest.begin(), rest.end());
        if (word == "sendhex" && !FromHex(rest, &data)) {
            std::fprintf(stderr, "caclient: bad hexadecimal data\n");
            return true;
        }
        Send(c, async ? kCaSendAsyncMsg : kCaSendMsg, static_cast<int32_t>(v), data);
        return true;
    }
    std::fprintf(stderr, "caclient: unknown command: %s\n", line.c_str());
    return true;
}

int32_t Register(Client* c, const Options& o) {
    const std::u16string name = MStrFromUtf8(o.name);
    int32_t rc = kCaNotReady;
    for (int i = 0; i < kRegisterTries && rc == kCaNotReady; ++i) {
        if (i > 0) Dawdle(kRegisterRetryMs);
        rc = CARegisterSvcTask(&c->session, name.c_str(), o.task, o.max);
    }
    return rc;
}

// The access of open, salt and pwcheck: 0, else the refusal, printed.
int32_t OpenAccess(Client* c, const Options& o, int* exitCode) {
    TvNetAddr host;
    if (!CaHostAddress(o.host, &host)) {
        std::fprintf(stderr, "caclient: no host %s\n", o.host.c_str());
        *exitCode = 2;
        return kCaFailed;
    }
    const std::u16string name = MStrFromUtf8(o.name);
    int32_t connID = 0;
    const int32_t rc = CAOpenAccess(&c->session, host, name.c_str(), o.task, o.asyncReq, &connID);
    if (rc != kCaOk) {
        Status("refused", rc);
        *exitCode = CaFail("open", rc);
        return rc;
    }
    c->connID.store(connID);
    Line("granted connID=%d", connID);
    return kCaOk;
}

// salt and pwcheck: one password call on the access, then release and quit.
int PasswordCommand(Client* c, const Options& o) {
    int32_t rc = kCaOk, result = 0;
    if (o.mode == Mode::kSalt) {
        uint8_t salt[2] = {};
        rc = CAPasswordSalt(&c->session, o.level, salt, &result);
        if (rc == kCaOk) Line("salt result=%d bytes=%s", result, Hex(salt, sizeof salt).c_str());
    } else {
        ConsolePwRecord record;
        size_t length = 0;
        if (!ZoReadSecretLine(record.form, sizeof record.form - 1, &length)) {
            std::fprintf(stderr,
                         "caclient: no password form on standard input (at most %zu "
                         "characters)\n",
                         sizeof record.form - 1);
            CAQuit(&c->session);
            return 2;
        }
        record.level = static_cast<uint32_t>(o.level);
        const std::u16string name = MStrFromUtf8(o.name);
        MStrNCpy(record.name, name.c_str(), static_cast<int32_t>(kPasswdNameUnits));
        rc = CAPasswordCheck(&c->session, record, &result);
        record = ConsolePwRecord{};
        if (rc == kCaOk) Line("pwcheck result=%d", result);
    }
    CAQuit(&c->session);
    if (rc != kCaOk) return CaFail(o.mode == Mode::kSalt ? "salt" : "pwcheck", rc);
    // A check that found no match (or no file server) is a failed command.
    const bool matched = result == kConsolePwPassed || result == kConsolePwPassedAdmin;
    return o.mode == Mode::kPwCheck && !matched ? 1 : 0;
}

// core: one command to Core's service on HOST and its replies.
int CoreCommandRun(Client* c, Options o) {
    CoreCommand command;
    std::string error;
    if (!CoreCommandParse(o.coreWords, &command, &error)) {
        std::fprintf(stderr, "caclient: %s\n", error.c_str());
        return 2;
    }
    if (o.name.empty()) {
        TvNetAddr host;
        if (!CaHostAddress(o.host, &host)) {
            std::fprintf(stderr, "caclient: no host %s\n", o.host.c_str());
            return 2;
        }
        char text[kTvNetAddrStrBytes];
        o.name = std::string("Core Svc@") + TvNetAddrToStrFormatted(&host, text, sizeof text, 3);
    }
    int exitCode = 0;
    if (OpenAccess(c, o, &exitCode) != kCaOk) return exitCode;
    int32_t rc = CASendMsg(&c->session, 0, 0, kCaSendMsg, command.id, command.stream.data(),
                           static_cast<uint32_t>(command.stream.size()));
    bool done = false;
    while (rc == kCaOk && !done) {
        CAMsg* m = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        rc = CARecvMsg(&c->session, &code, &m, &length, 2, o.waitMs);
        if (rc != kCaOk) break;
        if (CAIsNotice(*m)) {
            Print(*m);
            rc = kCaXtiFailed;
        } else if (CoreReplyPrint(&command, *m)) {
            done = !CoreCommandNext(&command, *m);
            if (!done) {
                rc = CASendMsg(&c->session, 0, 0, kCaSendMsg, command.id, command.stream.data(),
                               static_cast<uint32_t>(command.stream.size()));
            }
        }
        CARecvMsgDone(m);
    }
    CAQuit(&c->session);
    return rc == kCaOk ? 0 : CaFail("core", rc);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "fs") == 0) return FsConsoleMain(argc, argv);
    Options o;
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        Usage(stdout);
        return 0;
    }
    if (!ParseArgs(argc, argv, &o)) {
        Usage(stderr);
        return 2;
    }
    TvNetInit();
    Client c;
    if (o.mode == Mode::kCore) return CoreCommandRun(&c, o);
    if (o.mode == Mode::kSalt || o.mode == Mode::kPwCheck) {
        int exitCode = 0;
        if (OpenAccess(&c, o, &exitCode) != kCaOk) return exitCode;
        return PasswordCommand(&c, o);
    }
    if (o.serve) {
        const int32_t rc = Register(&c, o);
        if (rc != kCaOk) return CaFail("register", rc);
        c.serving = true;
        Line("registered ctrlID=%d", c.session.ctrlID);
    } else {
        int exitCode = 0;
        if (OpenAccess(&c, o, &exitCode) != kCaOk) return exitCode;
    }
    std::thread receiver(Receive, &c, o.echo);
    std::string line;
    while (std::getline(std::cin, line) && Command(&c, o, line)) {
    }
    c.done.store(true);
    receiver.join();
    std::lock_guard<std::mutex> hold(c.lock);
    CAQuit(&c.session);
    return 0;
}
