// caclient fs: login, commands and their answers on an FS console.
#include "tools/caclient/fsconsole.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diskserver/service/pwhash.h"
#include "platform/kernel/kernel.h"
#include "platform/net/ca/caclient.h"
#include "platform/net/ca/fcmsg.h"
#include "platform/net/s411/consolepw.h"
#include "platform/net/sysarea/netinit.h"
#include "strings/mstr.h"
#include "tools/caclient/cahost.h"

namespace {

// Runs an interactive console session with the file service, reading commands from standard input,
// writing console text to standard output and events to standard error. FsConsoleMain parses the
// options and calls Run, which logs in on one connection, opens a second for the task it was
// given, and starts a receiver thread. From then on the main thread sends commands and waits in
// Await, while the receiver prints messages and posts what it saw to a queue under eventLock_.
// Salts and login replies must be fetched before the receiver starts, because it takes the
// session's incoming messages.
constexpr char16_t kService[] = u"Primary File Svc";
constexpr char kServiceName[] = "Primary File Svc";
// Exit codes beside 0: this one also covers an unknown host and a missing password line, the next
// a session or login that failed or ended early.
constexpr int kBadCommandLine = 2;
constexpr int kEnded = 1;
// The same id as LOGOUT in the table below; Run sends it itself when the input ends without a
// logout.
constexpr int32_t kLogoutId = 28;
// The tasks that Login picks for levels 3 and 4; level 2 gets its task from the login reply.
constexpr int32_t kSystemTask = 11;
constexpr int32_t kSuperuserTask = 12;
constexpr size_t kSecretLineBytes = 255;

struct NamedCommand {
    const char* name;
    int32_t id;
};
// The names of the console commands (any case).
constexpr NamedCommand kCommandNames[] = {
    {"PORTS", 1},       {"BACKUP", 2},       {"CD", 4},
    {"SYSSTATE", 5},    {"CONTINUE", 6},     {"COPY", 7},
    {"CREATE", 8},      {"DELETE", 9},       {"SLOTS", 10},
    {"VOLNAME", 11},    {"DUMP", 12},        {"ERASE", 14},
    {"FIX", 15},        {"FORMATTAPE", 16},  {"FILEINFO", 17},
    {"INSTALL", 19},    {"DIR", 20},         {"MAKEFILEIMAGE", 21},
    {"MAKETAPE", 22},   {"MOVE", 23},        {"OFFLINE", 24},
    {"ONLINE", 25},     {"PROMPT", 27},      {"LOGOUT", 28},
    {"DUMPBLOCKS", 29}, {"RENAME", 30},      {"RESTORE", 31},
    {"RETENSION", 32},  {"REWIND", 33},      {"SETFILEINFO", 35},
    {"STATS", 36},      {"STATUS", 37},      {"CANCEL", 38},
    {"TAPELIST", 39},   {"TAPEVOLUMES", 40}, {"UPDATE", 42},
    {"VOLHEADER", 44},  {"BACKUPLIST", 47},  {"BACKUPHEADER", 48},
    {"STOPSERVER", 51}, {"DISKINFO", 52},    {"PODSCHECK", 54},
    {"FIDPATH", 55},
};

// The parsed command line. Console keeps a reference to it, so it must outlive the Console.
struct Options {
    std::string host;
    int32_t level = 1;
    bool takeOver = false;
    // Has the password checked by CAPasswordCheck first; if that passes, the login request carries
    // no form.
    bool checked = false;
    // The secret lines already are password forms and are copied as read, so no salts are asked
    // for.
    bool form = false;
    // Run returns as soon as the task's connection is open, and no command is read.
    bool noAttach = false;
    // Sets the flag in the login request, but a password line is still read for levels 2 to 4.
    bool noPasswordCheck = false;
    bool noLogin = false;
    // The task to open when there is no login; -1 means not given, and Parse refuses it without
    // --no-login.
    int32_t console = -1;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: caclient fs HOST [--level L] [--takeover] [--checked] [--form]\n"
                 "                  [--no-attach] [--no-password-check] [--no-login --console "
                 "N]\n");
    return kBadCommandLine;
}

// CaNumber accepts what fits a long, which can be wider than 32 bits; the range test refuses
// 4294967297 instead of letting the cast turn it into 1.
bool Number(const char* text, int32_t* out) {
    long v = 0;
    if (!CaNumber(text, &v) || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool Parse(int argc, char** argv, Options* o) {
    if (argc < 3) return false;
    o->host = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last matches none of the branches for it and
        // ends in the final else, which refuses the command line.
        const bool valued = i + 1 < argc;
        if (a == "--level" && valued) {
            if (!Number(argv[++i], &o->level)) return false;
        } else if (a == "--console" && valued) {
            if (!Number(argv[++i], &o->console) || o->console < 0) return false;
        } else if (a == "--takeover") {
            o->takeOver = true;
        } else if (a == "--checked") {
            o->checked = true;
        } else if (a == "--form") {
            o->form = true;
        } else if (a == "--no-attach") {
            o->noAttach = true;
        } else if (a == "--no-password-check") {
            o->noPasswordCheck = true;
        } else if (a == "--no-login") {
            o->noLogin = true;
        } else {
            return false;
        }
    }
    // --no-login and --console must come together or not at all.
    return o->noLogin == (o->console >= 0);
}

// --- texts

// A line of standard input without its newline; false at the end of the
// input. Standard input is unbuffered, so that secret lines read beside
// it come in their order.
bool ReadLine(std::string* line) {
    line->clear();
    for (;;) {
        const int c = std::fgetc(stdin);
        // A last line without a newline still counts; the next call finds nothing and returns
        // false. An empty line in the middle returns true with an empty string.
        if (c == EOF) return !line->empty();
        if (c == '\n') return true;
        line->push_back(static_cast<char>(c));
    }
}

// A secret line (a password or a form): not echoed on a terminal.
bool ReadSecret(std::string* line) {
    char buffer[kSecretLineBytes + 1] = {};
    size_t length = 0;
    const bool ok = ZoReadSecretLine(buffer, kSecretLineBytes, &length);
    // After a failure the line is empty. On success the caller holds the secret and has to
    // overwrite it after use.
    line->assign(buffer, ok ? length : 0);
    std::memset(buffer, 0, sizeof buffer);
    return ok;
}

// UTF-8 to ISO 8859-1: false for a character it cannot hold.
bool ToLatin1(const std::string& utf8, std::string* out) {
    std::u16string wide;
    if (!MStrFromUtf8Strict(utf8, &wide)) return false;
    out->clear();
    for (char16_t c : wide) {
        // ISO 8859-1 is the first 256 code points, so the unit's value is the byte. On false, out
        // may already hold the characters before the bad one.
        if (c > 0xFF) return false;
        out->push_back(static_cast<char>(c));
    }
    return true;
}

// The cast to unsigned matters: byte 0xE9 must become U+00E9, where a signed char would be widened
// to 0xFFE9. The text ends at a zero byte, if there is one.
std::string ToUtf8(const char* latin1, size_t n) {
    std::u16string wide;
    for (size_t i = 0; i < n; ++i)
        wide.push_back(static_cast<unsigned char>(latin1[i]));
    return MStrToUtf8(wide.c_str());
}

// Splits a command line: blanks separate words, a quoted word is whole (a
// parameter even when it begins with '/'), a word beginning with '/' is a
// switch (its text without the '/').
void Split(const std::string& line, std::vector<std::string>* parms,
           std::vector<std::string>* switches) {
    // COPY "/A B" C /V gives the parameters COPY, /A B and C, and the switch V. Words are
    // appended, so the caller passes empty lists.
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        // A quote has this meaning at the start of a word only: A"B C" is split into A"B and C". A
        // missing closing quote takes the rest of the line, and "" gives an empty parameter.
        if (line[i] == '"') {
            const size_t end = line.find('"', i + 1);
            word = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? line.size() : end + 1;
            parms->push_back(word);
            continue;
        }
        const size_t end = line.find_first_of(" \t", i);
        word = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end == std::string::npos ? line.size() : end;
        // The word has at least one character, since blanks were skipped above; a lone '/' gives
        // an empty switch.
        if (word[0] == '/') {
            switches->push_back(word.substr(1));
        } else {
            parms->push_back(word);
        }
    }
}

// The whole name must match; there are no abbreviations. Each char goes through unsigned char
// because toupper is undefined for negative values other than EOF.
bool CommandId(const std::string& name, int32_t* id) {
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const NamedCommand& n : kCommandNames) {
        if (upper == n.name) {
            *id = n.id;
            return true;
        }
    }
    return false;
}

// The format may use the value once with %d or not at all, since printf ignores arguments left
// over. Flushed at once, so that a program driving the console sees events as they happen.
void Event(const char* format, int value) {
    std::fprintf(stderr, format, value);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// --- the session

// What the receiver saw that the command reader waits for.
enum class Seen { kEnd, kLogout, kText, kInput, kPasswordStatus };

// The session as two threads share it: the main thread reads input and sends, the receiver thread
// takes messages once Start has run. They meet in the event queue.
class Console {
  public:
    explicit Console(const Options& o) : o_(o) {}
    ~Console() {
        // The receiver uses the session until it is joined, so Stop has to come before CAQuit.
        Stop();
        CAQuit(&s_);
    }

    int Run();

  private:
    void Start();
    void Stop();
    void Receive();
    void Handle(const CAMsg& m);
    void Post(Seen what, int32_t value = 0);
    // Waits for one of `wanted` (an input request is answered on the way
    // when `answers`): true with its value, false once the session ended.
    bool Await(std::initializer_list<Seen> wanted, Seen* got, int32_t* value, bool answers = false);
    void AnswerInput();
    bool Ended();

    int32_t Open(int32_t task, int32_t* connID);
    int Login(int32_t* task);
    // The next message of `connID` or a notice for it, waited for on this
    // thread before the receiver starts (null when the session ended).
    CAMsg* NextBeforeReceiver(int32_t connID);
    void AskSalts();
    bool MakeForm(int32_t level, const std::string& secret, char form[kConsolePasswordBytes]);
    bool SendOrEnd(int32_t code, const void* item, uint32_t control = 0);
    bool Command(int32_t id, const std::vector<std::string>& parms,
                 const std::vector<std::string>& switches, uint32_t control, bool* logout);
    bool Text(int32_t code);
    bool Passwd(int32_t level);
    bool Line(const std::string& line, bool* logout);
    void Output(const CAMsg& m, size_t* length);

    const Options& o_;
    CASession s_;
    TvNetAddr host_;
    std::atomic<int32_t> conn_{0};  // the connection the receiver reports on
    std::thread receiver_;
    std::atomic<bool> stopping_{false};

    // Guards events_, ended_ and textWanted_, which both threads use.
    std::mutex eventLock_;
    std::condition_variable eventsChanged_;
    std::deque<std::pair<Seen, int32_t>> events_;
    bool ended_ = false;       // the session ended (notice, forced logout)
    bool textWanted_ = false;  // a 1004 answers :prompt or :cwd
    // The salts of the levels 2-4 (for :passwd), asked before the receiver
    // starts: the receiver is the session's only user but for the sends.
    char salts_[3][3] = {};
};

int32_t Console::Open(int32_t task, int32_t* connID) {
    return CAOpenAccess(&s_, host_, kService, task, 0, connID);
}

// The message returned belongs to the caller, who must give it back with CARecvMsgDone; those for
// other connections are given back here and dropped. A notice with connection 0 concerns the whole
// session and is returned too.
CAMsg* Console::NextBeforeReceiver(int32_t connID) {
    for (;;) {
        CAMsg* m = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        if (CARecvMsg(&s_, &code, &m, &length, 2, 0) != kCaOk) return nullptr;
        if (m->connID == connID || (CAIsNotice(*m) && m->connID == 0)) return m;
        CARecvMsgDone(m);
    }
}

// Levels 2 to 4 fill salts_[0] to salts_[2]. A level whose salt is refused keeps an empty string,
// which MakeForm takes as a failure. The third byte stays zero and ends the salt text.
void Console::AskSalts() {
    for (int32_t level = 2; level <= 4; ++level) {
        uint8_t salt[2] = {};
        int32_t result = -1;
        if (CAPasswordSalt(&s_, level, salt, &result) == kCaOk && result == 0) {
            salts_[level - 2][0] = static_cast<char>(salt[0]);
            salts_[level - 2][1] = static_cast<char>(salt[1]);
        }
    }
}

// conn_ must be stored before this, because Handle drops messages of any connection but that one.
void Console::Start() {
    receiver_ = std::thread([this] { Receive(); });
}

void Console::Stop() {
    // Harmless when the receiver was never started, as then there is nothing to join. Otherwise
    // the receiver sees the flag after its current wait.
    stopping_.store(true);
    if (receiver_.joinable()) receiver_.join();
}

void Console::Receive() {
    constexpr int32_t kSliceMs = 200;
    while (!stopping_.load()) {
        CAMsg* m = nullptr;
        int32_t code = 0;
        uint32_t length = 0;
        // The wait is cut into slices of 200 ms, so that the loop looks at stopping_ again even
        // when no message comes.
        if (CARecvMsg(&s_, &code, &m, &length, 2, kSliceMs) != kCaOk) continue;
        Handle(*m);
        CARecvMsgDone(m);
    }
}

// Takes eventLock_, so a caller must not hold it: the mutex is not recursive and the thread would
// block on itself.
void Console::Post(Seen what, int32_t value) {
    std::lock_guard<std::mutex> hold(eventLock_);
    events_.emplace_back(what, value);
    eventsChanged_.notify_all();
}

void Console::Handle(const CAMsg& m) {
    const int32_t conn = conn_.load();
    if (CAIsNotice(m)) {
        // A notice for another connection, such as the login connection already released, does not
        // end this session.
        if (m.connID != 0 && m.connID != conn) return;
        Event("session ended", 0);
        std::lock_guard<std::mutex> hold(eventLock_);
        ended_ = true;
        eventsChanged_.notify_all();
        return;
    }
    if (m.connID != conn) return;
    void* item = nullptr;
    size_t length = 0;
    switch (m.code) {
        case kConsoleText: {
            Output(m, &length);
            std::unique_lock<std::mutex> hold(eventLock_);
            // Text is printed in any case; it becomes an event only when Text() asked for it, and
            // the flag is cleared so that one request takes one answer.
            if (textWanted_) {
                textWanted_ = false;
                // Post locks the same mutex, so it has to be free by then.
                hold.unlock();
                Post(Seen::kText, static_cast<int32_t>(length));
            }
            break;
        }
        case kConsoleInputRequest:
            if (FcKdatToDataItem(m.code, m.data, m.dataLen, &item) == 0) {
                const char* prompt = static_cast<InputRequest*>(item)->prompt;
                const std::string shown = ToUtf8(prompt, std::strlen(prompt));
                std::fwrite(shown.data(), 1, shown.size(), stdout);
                std::fflush(stdout);
            }
            // Posted even when the prompt could not be decoded, so that the request still gets an
            // answer from Await.
            Post(Seen::kInput);
            break;
        case kConsoleEndCommand:
            Event("end", 0);
            // Posted after the event line is written, and after any text that came before it was
            // printed, so the main thread goes on with the output already in order.
            Post(Seen::kEnd);
            break;
        case kConsoleEndLogout:
            Event("logout", 0);
            Post(Seen::kLogout);
            break;
        case kConsoleForcedLogout: {
            Event("forced logout", 0);
            std::lock_guard<std::mutex> hold(eventLock_);
            // Ends the session through the flag and not the queue, so any waiter wakes up,
            // whatever it wants.
            ended_ = true;
            eventsChanged_.notify_all();
            break;
        }
        case kConsoleSystemState:
            if (FcKdatToDataItem(m.code, m.data, m.dataLen, &item) == 0)
                Event("state %d", static_cast<SystemStateAnswer*>(item)->state);
            break;
        case kConsolePasswordStatus:
            if (FcKdatToDataItem(m.code, m.data, m.dataLen, &item) == 0) {
                const int32_t status = static_cast<FcStatus*>(item)->status;
                Event("password change %d", status);
                Post(Seen::kPasswordStatus, status);
            }
            break;
        default:
            break;
    }
    // Frees what the case decoded; for kConsoleText it is still null, as Output frees its own
    // item.
    TvFree(item);
}

bool Console::Await(std::initializer_list<Seen> wanted, Seen* got, int32_t* value, bool answers) {
    for (;;) {
        std::unique_lock<std::mutex> hold(eventLock_);
        eventsChanged_.wait(hold, [&] { return ended_ || !events_.empty(); });
        // Events already queued are handed out before the end is reported, so an answer that came
        // just before the session ended is not lost.
        if (events_.empty()) return false;  // ended
        const auto [what, v] = events_.front();
        events_.pop_front();
        // Released before AnswerInput, which may block on standard input while the receiver needs
        // the lock to post.
        hold.unlock();
        if (what == Seen::kInput && answers) {
            AnswerInput();
            continue;
        }
        // An event nobody asked for is dropped here, including an input request when answers is
        // false.
        if (std::find(wanted.begin(), wanted.end(), what) != wanted.end()) {
            *got = what;
            *value = v;
            return true;
        }
    }
}

bool Console::Ended() {
    std::lock_guard<std::mutex> hold(eventLock_);
    return ended_;
}

// The next line answers an input request (no parameters at the end of the
// input).
void Console::AnswerInput() {
    std::string line, text;
    std::vector<std::string> parms, switches;
    // Unlike in Line, the first word is a parameter and not a command name; the record is built
    // with id 0. A line that cannot be converted also gives an answer without parameters.
    if (ReadLine(&line) && ToLatin1(line, &text)) Split(text, &parms, &switches);
    CMCmd answer;
    CMCmdBuild(0, parms, switches, &answer);
    FcCaRqstSend(&s_, conn_.load(), kConsoleCommand, &answer);
}

bool Console::MakeForm(int32_t level, const std::string& secret, char form[kConsolePasswordBytes]) {
    // The unused rest of the form stays zero, whichever way it is filled.
    std::memset(form, 0, kConsolePasswordBytes);
    if (secret.empty()) return true;  // no password
    if (o_.form) {
        // A form must be shorter than the field, so at least one zero byte follows it.
        if (secret.size() >= kConsolePasswordBytes) return false;
        std::memcpy(form, secret.data(), secret.size());
        return true;
    }
    // The order protects the index: the level is checked before salts_ is read. An empty salt
    // means AskSalts got none for this level.
    if (level < 2 || level > 4 || salts_[level - 2][0] == '\0') return false;
    const char* saltText = salts_[level - 2];
    // One unit more than the text, for the terminating zero.
    std::u16string wide(secret.size() + 1, u'\0');
    MStrFrCs(wide.data(), secret.c_str());
    char made[kPasswordFormBytes];
    CryptPassword(wide.data(), made, saltText);
    std::memcpy(form, made, kPasswordFormBytes);
    std::memset(made, 0, sizeof made);
    std::fill(wide.begin(), wide.end(), u'\0');
    return true;
}

// Reports a failed send itself; false tells the caller to end the session, which Run turns into
// kEnded.
bool Console::SendOrEnd(int32_t code, const void* item, uint32_t control) {
    const int32_t rc = FcCaRqstSend(&s_, conn_.load(), code, item, control);
    if (rc != kCaOk) CaFail("send", rc);
    return rc == kCaOk;
}

// Returns 0 with the task to open, or the exit code. The login uses a connection of its own on
// task 0, released at the end; Run then opens the real one.
int Console::Login(int32_t* task) {
    int32_t login = 0;
    if (const int32_t rc = Open(0, &login); rc != kCaOk) return CaFail("open", rc);
    if (!o_.form) AskSalts();
    LoginRequest request;
    request.level = static_cast<uint32_t>(o_.level);
    request.takeOver = o_.takeOver ? 1 : 0;
    // Other levels read no secret line, so for them the first input line is already a command.
    if (o_.level >= 2 && o_.level <= 4) {
        std::string secret;
        if (!ReadSecret(&secret)) {
            std::fprintf(stderr, "caclient: no password on standard input\n");
            return kBadCommandLine;
        }
        const bool made = MakeForm(o_.level, secret, request.password);
        std::fill(secret.begin(), secret.end(), '\0');
        if (!made) {
            std::fprintf(stderr, "caclient: the password form could not be made\n");
            return kEnded;
        }
        if (o_.checked) {
            ConsolePwRecord record;
            std::memcpy(record.form, request.password, sizeof record.form);
            record.level = request.level;
            const std::u16string name = MStrFromUtf8(kServiceName);
            MStrNCpy(record.name, name.c_str(), static_cast<int32_t>(kPasswdNameUnits));
            int32_t result = 0;
            const int32_t rc = CAPasswordCheck(&s_, record, &result);
            record = ConsolePwRecord{};
            // Any other result leaves the form in the request, so the login then goes on as
            // without --checked.
            if (rc == kCaOk && (result == kConsolePwPassed || result == kConsolePwPassedAdmin)) {
                request.noPasswordCheck = 1;
                std::memset(request.password, 0, sizeof request.password);
            }
        }
    }
    if (o_.noPasswordCheck) request.noPasswordCheck = 1;
    const int32_t sent = FcCaRqstSend(&s_, login, kConsoleLoginRequest, &request);
    request = LoginRequest{};
    if (sent != kCaOk) return CaFail("send", sent);
    LoginReply reply;
    // Other messages on the connection, and a reply that cannot be decoded, are skipped until the
    // login reply or a notice comes.
    for (bool answered = false; !answered;) {
        CAMsg* m = NextBeforeReceiver(login);
        if (m == nullptr || CAIsNotice(*m)) {
            CARecvMsgDone(m);
            Event("session ended", 0);
            return kEnded;
        }
        void* item = nullptr;
        if (m->code == kConsoleLoginReply &&
            FcKdatToDataItem(kConsoleLoginReply, m->data, m->dataLen, &item) == 0) {
            // Copied, because the decoded item is freed before the reply is used.
            reply = *static_cast<LoginReply*>(item);
            answered = true;
        }
        TvFree(item);
        CARecvMsgDone(m);
    }
    std::fprintf(stderr, "login status %d index %d prompt %s\n", static_cast<int>(reply.status),
                 static_cast<int>(reply.index),
                 ToUtf8(reply.prompt, strnlen(reply.prompt, sizeof reply.prompt)).c_str());
    std::fflush(stderr);
    if (reply.status != 0) return kEnded;
    switch (o_.level) {
        case 2:
            *task = reply.index + 1;
            break;
        case 3:
            *task = kSystemTask;
            break;
        case 4:
            *task = kSuperuserTask;
            break;
        default:
            *task = 0;
    }
    CAReleaseAccess(&s_, login);
    return 0;
}

void Console::Output(const CAMsg& m, size_t* length) {
    void* item = nullptr;
    *length = 0;
    if (FcKdatToDataItem(kConsoleText, m.data, m.dataLen, &item) != 0) return;
    const char* text = static_cast<FcText*>(item)->text;
    *length = strnlen(text, kConsoleTextBytes);
    const std::string shown = ToUtf8(text, *length);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
    TvFree(item);
}

// False means that the session is over. A command too long for the record returns true with
// *logout untouched, so the next line can still be read.
bool Console::Command(int32_t id, const std::vector<std::string>& parms,
                      const std::vector<std::string>& switches, uint32_t control, bool* logout) {
    CMCmd cmd;
    if (!CMCmdBuild(id, parms, switches, &cmd)) {
        std::fprintf(stderr, "caclient: the command does not fit one record\n");
        return true;
    }
    if (!SendOrEnd(kConsoleCommand, &cmd, control)) return false;
    Seen got;
    int32_t value = 0;
    // Input requests are answered during the wait, so while a command runs, the next input lines
    // may be its answers and not commands.
    if (!Await({Seen::kEnd, Seen::kLogout}, &got, &value, true)) return false;
    *logout = got == Seen::kLogout;
    return true;
}

// :prompt and :cwd: one 1004 comes, with no end of command.
bool Console::Text(int32_t code) {
    {
        std::lock_guard<std::mutex> hold(eventLock_);
        // Set before the request is sent: the receiver could otherwise handle the answer before
        // the flag is there, and Await would wait on for it.
        textWanted_ = true;
    }
    if (!SendOrEnd(code, nullptr)) return false;
    Seen got;
    int32_t length = 0;
    if (!Await({Seen::kText}, &got, &length)) return false;
    Event("text %d", length);
    return true;
}

bool Console::Passwd(int32_t level) {
    PasswordChangeRequest request;
    request.level = static_cast<uint32_t>(level);
    std::string oldSecret, newSecret;
    // The old password is read first, then the new one, each on its own line after the :passwd
    // line.
    const bool read = ReadSecret(&oldSecret) && ReadSecret(&newSecret);
    const bool made = read && MakeForm(level, oldSecret, request.oldPassword) &&
                      MakeForm(level, newSecret, request.newPassword);
    std::fill(oldSecret.begin(), oldSecret.end(), '\0');
    std::fill(newSecret.begin(), newSecret.end(), '\0');
    // The session is not at fault here, so the request is dropped and true lets the next line be
    // read.
    if (!made) {
        request = PasswordChangeRequest{};
        std::fprintf(stderr, "caclient: :passwd needs the old and the new password\n");
        return true;
    }
    const bool sent = SendOrEnd(kConsolePasswordChange, &request);
    request = PasswordChangeRequest{};
    if (!sent) return false;
    Seen got;
    int32_t status = 0;
    return Await({Seen::kPasswordStatus}, &got, &status);
}

bool Console::Line(const std::string& utf8, bool* logout) {
    std::string line;
    if (!ToLatin1(utf8, &line)) {
        std::fprintf(stderr, "caclient: the line holds a character ISO 8859-1 cannot hold\n");
        return true;
    }
    uint32_t control = 0;
    // Only a prefix: ":quiet DIR" goes on as "DIR" with the control set. The blank is part of the
    // match, hence 7 characters.
    if (line.rfind(":quiet ", 0) == 0) {
        line.erase(0, 7);
        control = kCaCtrlSuppressOutput;
    }
    // Taken before Split, so blanks, quotes and slashes stay in the text. No end of command is
    // waited for.
    if (line.rfind(":broadcast ", 0) == 0) {
        FcText text;
        std::strncpy(text.text, line.c_str() + 11, kConsoleTextBytes - 1);
        return SendOrEnd(kConsoleBroadcastText, &text);
    }
    std::vector<std::string> parms, switches;
    Split(line, &parms, &switches);
    // An empty line, or one with nothing but switches, is passed over.
    if (parms.empty()) return true;
    const std::string word = parms.front();
    parms.erase(parms.begin());
    int32_t id = 0;
    if (word == ":prompt") return Text(kConsolePromptRequest);
    if (word == ":cwd") return Text(kConsoleCwdRequest);
    if (word == ":passwd" && !parms.empty() && Number(parms[0].c_str(), &id)) return Passwd(id);
    // Sends a command by number, whether or not the table names it: ":id 20 X" sends id 20 with
    // the parameter X, as DIR X does.
    if (word == ":id" && !parms.empty() && Number(parms[0].c_str(), &id)) {
        parms.erase(parms.begin());
        return Command(id, parms, switches, control, logout);
    }
    // A known ':' word with a missing or bad number also falls through to here and is reported as
    // no command.
    if (word[0] == ':' || !CommandId(word, &id)) {
        std::fprintf(stderr, "caclient: no command %s\n", ToUtf8(word.data(), word.size()).c_str());
        return true;
    }
    return Command(id, parms, switches, control, logout);
}

int Console::Run() {
    if (!CaHostAddress(o_.host, &host_)) {
        std::fprintf(stderr, "caclient: no host %s\n", o_.host.c_str());
        return kBadCommandLine;
    }
    int32_t task = o_.console;
    if (!o_.noLogin) {
        if (const int rc = Login(&task); rc != 0) return rc;
    }
    int32_t conn = 0;
    if (const int32_t rc = Open(task, &conn); rc != kCaOk) return CaFail("open", rc);
    // Stored before Start, so the receiver knows its connection from its first message.
    conn_.store(conn);
    if (o_.noAttach) return 0;
    // Login has already asked for the salts; without a login they are still needed for :passwd,
    // and must be here before the receiver runs.
    if (o_.noLogin && !o_.form) AskSalts();
    Start();
    if (!o_.noLogin && !SendOrEnd(kConsoleLoginRelease, nullptr)) return kEnded;
    std::string line;
    bool logout = false;
    // The end of the session is looked at before each read, so an end that comes during a blocking
    // read is noticed after that line.
    while (!Ended() && ReadLine(&line)) {
        if (!Line(line, &logout)) return kEnded;
        if (logout) return 0;
    }
    if (Ended()) return kEnded;
    // The input ended without a logout, so one is sent. The result is 0 only if the logout was
    // confirmed, not if a plain end of command came.
    return Command(kLogoutId, {}, {}, 0, &logout) && logout ? 0 : kEnded;
}

}  // namespace

int FsConsoleMain(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) return Usage();
    // Has to come before the first read: stdio would otherwise take in following lines, and
    // ReadSecret would not find them.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    TvNetInit();
    Console console(o);
    return console.Run();
}
