// FS console messages: registration, the receive and its handling by code,
// output, input and notices.
#include "diskserver/admin/consolemsg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "diskserver/admin/adminconsole.h"
#include "diskserver/admin/console.h"
#include "diskserver/admin/consolecmds.h"
#include "diskserver/admin/consolepath.h"
#include "diskserver/admin/consolesettings.h"
#include "diskserver/admin/sastatus.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr char16_t kServiceName[] = u"Primary File Svc";
constexpr uint32_t kUnlimitedAccess = 255;
constexpr int kRegisterCalls = 8;
constexpr uint32_t kRegisterRetryMs = 1000;
constexpr int kYesNoTries = 3;
constexpr char kNotLoggedIn[] = "This console session is not logged in.";

// Frees a received message and its decoded record when the handling ends.
// A login or password change carries password forms: its record and the
// message's own bytes are cleared first.
struct Received {
    CAMsg* msg = nullptr;
    void* item = nullptr;
    size_t itemBytes = 0;
    ~Received() {
        // The decoded record is cleared for every code, not only the secret ones; only the
        // message's own bytes depend on the code.
        if (item != nullptr) std::memset(item, 0, itemBytes);
        TvFree(item);
        // The code and data are read while the message is still held; CARecvMsgDone below gives it
        // up, so clearing has to come first.
        const bool secret = msg != nullptr && (msg->code == kConsoleLoginRequest ||
                                               msg->code == kConsolePasswordChange);
        if (secret && msg->dataLen != 0)
            std::memset(const_cast<uint8_t*>(msg->data), 0, msg->dataLen);
        CARecvMsgDone(msg);
    }
};

// The record stays owned by `r`, so *out is valid only until that Received is destroyed. A caller
// that needs the contents longer copies them, as HandleCommand does.
template <typename T>
int32_t Decode(Received* r, int32_t code, T** out) {
    const int32_t rc = FcKdatToDataItem(code, r->msg->data, r->msg->dataLen, &r->item);
    if (rc != 0) return rc;
    // Without this size the destructor would free the record uncleared.
    r->itemBytes = sizeof(T);
    *out = static_cast<T*>(r->item);
    return 0;
}

bool IsEndOfAgent(const CAMsg& m) {
    return m.connID == 0;  // a connection notice always names its connection
}

int32_t SendEnd(ConsoleSession* session, int32_t code) {
    return CASendMsgOn(&session->agent, kCaSendMsg, session->replyConn, 0, 0, code, nullptr, 0);
}

// A command on a connection the console does not belong to: one line and
// the end of the command, nothing run.
int32_t RefuseCommand(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    ConsolePrintLine(s, kNotLoggedIn);
    // The line has to leave the buffer before the end code, or the client would see the command
    // end without its text.
    ConsoleFlush(s);
    SendEnd(s, kConsoleEndCommand);
    // Not 0, because 0 from ConsoleReceive means that the context holds a command to run.
    return kConsoleCommand;
}

int32_t HandleCommand(FsConsoleContext* context, Received* r, bool served) {
    if (!served) return RefuseCommand(context);
    CMCmd* cmd = nullptr;
    if (const int32_t rc = Decode(r, kConsoleCommand, &cmd); rc != 0) return rc;
    // A copy, since the decoded record is freed when ConsoleReceive returns.
    context->command = *cmd;
    return 0;
}

int32_t HandleLogin(FsConsoleContext* context, Received* r) {
    if (context->level != kConsoleLevelLogin) return kConsoleLoginRequest;  // not its business
    LoginRequest* request = nullptr;
    if (const int32_t rc = Decode(r, kConsoleLoginRequest, &request); rc != 0) return rc;
    context->loginRequest = *request;
    ConsoleLogin(context, r->msg->aux);
    return kConsoleLoginRequest;
}

int32_t HandleBroadcast(Received* r, bool served) {
    if (!served) return kConsoleBroadcastText;  // dropped
    FcText* text = nullptr;
    if (const int32_t rc = Decode(r, kConsoleBroadcastText, &text); rc != 0) return rc;
    SABroadcastText(text->text);
    return kConsoleBroadcastText;
}

// `served` and `bound` differ on the login console, which serves every connection but binds none;
// ConsoleChangePassword is told which case it has.
int32_t HandlePasswordChange(FsConsoleContext* context, Received* r, bool served, bool bound) {
    if (!served) {
        FcStatus refused{kLoginWrongPassword};
        FcCaRqstSend(&context->session.agent, context->session.replyConn, kConsolePasswordStatus,
                     &refused);
        return kConsolePasswordChange;
    }
    PasswordChangeRequest* request = nullptr;
    if (const int32_t rc = Decode(r, kConsolePasswordChange, &request); rc != 0) return rc;
    ConsoleChangePassword(context, *request, bound);
    return kConsolePasswordChange;
}

// The text of the buffer as one 1004 on the connection being answered.
// When that connection has ended, the text goes nowhere: it is dropped and
// the print fails, so that a long answer stops (the end itself stays for
// the next receive, which logs the console out).
int32_t SendBuffer(ConsoleSession* s) {
    if (CAConnectionEnded(&s->agent, s->replyConn)) {
        s->buffer[0] = '\0';
        s->writePos = 0;
        return kConsoleSessionGone;
    }
    FcText text;
    std::memcpy(text.text, s->buffer, s->writePos);
    const int32_t rc = FcCaRqstSend(&s->agent, s->replyConn, kConsoleText, &text);
    // Emptied whether or not the send succeeded: VConsolePrintf counts on an empty buffer after a
    // flush, even a failed one, when it copies its text in.
    s->buffer[0] = '\0';
    s->writePos = 0;
    return rc;
}

int32_t VConsolePrintf(ConsoleSession* s, const char* format, va_list args) {
    // Suppressed output counts as success, so a command that stops at a failed print runs on
    // silently.
    if (s->agent.outputSuppressed != 0) return 0;
    char text[kConsoleOutputBytes];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n <= 0) return 0;
    // A longer text is cut to what one 1004 holds.
    const size_t length = std::min<size_t>(static_cast<size_t>(n), kConsoleOutputBytes - 1);
    int32_t rc = 0;
    // With 1,000 characters held, 23 more just fit, the NUL taking the last byte; 24 would reach
    // 1,024, so the held text is sent first. The new text is stored even if that send fails, and
    // the failure is still returned.
    if (s->writePos + length >= kConsoleOutputBytes) rc = ConsoleFlush(s);
    std::memcpy(s->buffer + s->writePos, text, length);
    s->writePos += length;
    s->buffer[s->writePos] = '\0';
    return rc;
}

int32_t AdminPrint(FsConsoleContext* console, const char* text) {
    if (console == nullptr) {
        zoprintf("%s", text);
        return 0;
    }
    return ConsolePrintf(&console->session, "%s", text);
}

// The console argument is ignored: ConsoleBroadcast picks its targets from the calling process.
int32_t AdminNotice(FsConsoleContext*, const char* text) {
    return ConsoleBroadcast("%s", text);
}

constexpr AdminConsoleOps kAdminOps = {AdminPrint, AdminNotice};

}  // namespace

int32_t ConsoleRegister(FsConsoleContext* context) {
    int32_t rc = kCaNotReady;
    for (int call = 1; call <= kRegisterCalls; ++call) {
        rc = CARegisterSvcTask(&context->session.agent, kServiceName, context->instance,
                               kUnlimitedAccess);
        // Only "not ready" is tried again; success or any other status ends the loop at once.
        if (rc != kCaNotReady) break;
        Dawdle(kRegisterRetryMs);
        zoprintf("*** REGISTERING FS CONSOLE *****\n");
    }
    if (rc != 0)
        zoprintf("Failed to register File Service console rc= %ld.\n", static_cast<long>(rc));
    return rc;
}

int32_t ConsoleReceive(FsConsoleContext* context) {
    ConsoleSession* s = &context->session;
    // Its destructor releases the message and any decoded record on every return below, so the
    // handlers may leave at any point.
    Received r;
    int32_t code = 0;
    uint32_t length = 0;
    if (const int32_t rc = CARecvMsg(&s->agent, &code, &r.msg, &length, 2, 0); rc != 0) return rc;
    const CAMsg& m = *r.msg;
    if (CAIsNotice(m)) {
        // The library flags the end of any connection of the session; only
        // the end of the one this console belongs to ends its login.
        s->agent.sessionEnded = 0;
        const int32_t bound = ConsoleBoundConnection(context);
        // On a console bound to connection 7, the end of 9 only returns the notice's code; the end
        // of 7, or of the agent (connection 0), ends the login. With nothing bound there is no
        // login to end.
        if (bound == 0 || (!IsEndOfAgent(m) && m.connID != bound)) return m.code;
        // Names the bound connection even when the notice came from the agent and carries
        // connection 0.
        s->replyConn = bound;
        return kConsoleSessionGone;
    }
    // Set before any handler runs, because prints, flushes and end codes all go to this
    // connection.
    s->replyConn = m.connID;
    const bool login = context->level == kConsoleLevelLogin;
    const bool bound = !login && ConsoleIsBound(context, m.connID);
    const bool served = login || bound;
    switch (m.code) {
        case kConsoleCommand:
            return HandleCommand(context, &r, served);
        case kConsolePromptRequest: {
            char prompt[kConsolePromptBytes];
            ConsoleGetPrompt(prompt);
            ConsolePrintf(s, "%s", prompt);
            // Sends even an empty prompt, so the client gets its 1004; the directory request below
            // uses ConsoleFlush, which sends nothing for an empty text.
            ConsoleSendOutput(s);
            return kConsolePromptSent;
        }
        case kConsoleLoginRequest:
            return HandleLogin(context, &r);
        case kConsoleBroadcastText:
            return HandleBroadcast(&r, served);
        case kConsolePasswordChange:
            return HandlePasswordChange(context, &r, served, bound);
        case kConsoleCwdRequest: {
            char cwd[kConsolePathBytes];
            ConsoleGetCwd(cwd);
            ConsolePrintf(s, "%s", cwd);
            ConsoleFlush(s);
            return kConsoleCwdRequest;
        }
        case kConsoleLoginRelease:
            ConsoleTakeUpGrant(context, m.connID);
            return kConsoleLoginRelease;
        default:
            return m.code;  // ignored: nothing runs, nothing is sent
    }
}

int32_t ConsolePrintf(ConsoleSession* session, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t rc = VConsolePrintf(session, format, args);
    va_end(args);
    return rc;
}

int32_t ConsolePrintLine(ConsoleSession* session, const char* text) {
    return ConsolePrintf(session, "%s\r\n", text);
}

int32_t ConsoleFlush(ConsoleSession* session) {
    // Keeps ConsoleEndCommand and ConsoleRequestInput from sending an empty 1004 when nothing is
    // waiting.
    if (session->writePos == 0) return kConsoleNothingSent;
    return SendBuffer(session);
}

int32_t ConsoleSendOutput(ConsoleSession* session) {
    return SendBuffer(session);
}

// Belongs before a command's first print: a suppression flag left set would swallow its output,
// and an ended flag would make its input requests fail at once.
void ConsoleBeginOutput(ConsoleSession* session) {
    session->agent.sessionEnded = 0;
    session->agent.outputSuppressed = 0;
    session->buffer[0] = '\0';
    session->writePos = 0;
}

int32_t ConsoleEndCommand(FsConsoleContext* context) {
    ConsoleFlush(&context->session);
    const bool logout = CMCmdId(context->command) == kConsoleLogoutCommand;
    return SendEnd(&context->session, logout ? kConsoleEndLogout : kConsoleEndCommand);
}

// Takes the connection as an argument because replyConn belongs to the target console's own cycle
// and may name another connection.
int32_t ConsoleForceLogout(FsConsoleContext* context, int32_t connID) {
    return CASendMsgOn(&context->session.agent, kCaSendMsg, connID, 0, 0, kConsoleForcedLogout,
                       nullptr, 0);
}

int32_t ConsoleRequestInput(ConsoleSession* session, uint32_t mode, const char* prompt,
                            CMCmd* answer) {
    *answer = CMCmd{};
    // The connection being answered ended earlier in this command: its
    // notice has been read, so a request would wait for ever.
    if (session->agent.sessionEnded != 0) return kConsoleSessionGone;
    // Earlier output has to reach the operator before the question does.
    ConsoleFlush(session);
    InputRequest request;
    request.mode = mode;
    std::strncpy(request.prompt, prompt != nullptr ? prompt : "", kInputPromptBytes - 1);
    if (const int32_t rc =
            FcCaRqstSend(&session->agent, session->replyConn, kConsoleInputRequest, &request);
        rc != 0) {
        return rc;
    }
    for (;;) {
        // Declared inside the loop, so the message of a skipped notice is released before the next
        // receive.
        Received r;
        if (const int32_t rc = FcCaRplyRecv(&session->agent, session->replyConn, &r.msg); rc != 0)
            return rc;
        const CAMsg& m = *r.msg;
        if (CAIsNotice(m)) {
            // The end of the connection asked (or of the agent) ends the
            // input; the cycle logs it out. Another connection's end does not.
            if (IsEndOfAgent(m) || m.connID == session->replyConn) return kConsoleSessionGone;
            // Left set, the flag would make the command's next input request fail although its own
            // connection still stands.
            session->agent.sessionEnded = 0;
            continue;
        }
        CMCmd* cmd = nullptr;
        // A message with another code, or one that does not decode, still returns 0 but leaves the
        // answer without parameters, so callers treat it as an empty line.
        if (m.code == kConsoleCommand && Decode(&r, kConsoleCommand, &cmd) == 0) *answer = *cmd;
        return 0;
    }
}

// *word points into *answer, so the caller must keep the answer for as long as it uses the word.
int32_t ConsoleAskWord(ConsoleSession* session, const char* prompt, CMCmd* answer,
                       const char** word) {
    *word = nullptr;
    if (const int32_t rc = ConsoleRequestInput(session, kConsoleInputLine, prompt, answer); rc != 0)
        return rc;
    CMCursor cursor;
    *word = CMParmValueGet(CMCmdFirstParmGet(answer, &cursor));
    return 0;
}

bool ConsoleAskYesNo(ConsoleSession* session, const char* question) {
    // Answers "maybe", an empty line and "yes" use all three tries and give true; a failed request
    // gives false at once, without another try.
    for (int tries = 0; tries < kYesNoTries; ++tries) {
        ConsolePrintLine(session, question);
        CMCmd answer;
        const char* word = nullptr;
        if (ConsoleAskWord(session, " (Y/N)? ", &answer, &word) != 0) return false;
        if (word == nullptr) continue;
        if (word[0] == 'y' || word[0] == 'Y') return true;
        if (word[0] == 'n' || word[0] == 'N') return false;
    }
    return false;
}

int32_t ConsoleBroadcast(const char* format, ...) {
    char text[kConsoleBroadcastChars + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the full length even when it cuts the text, so 255 characters pass and 256
    // are dropped whole rather than sent shortened.
    if (n < 0 || static_cast<size_t>(n) > kConsoleBroadcastChars) return 0;
    struct Target {
        FsConsoleContext* console;
        int32_t connID;
    };
    // Targets are gathered before the first send, each with the connection number that was tested,
    // so the send does not read the binding again.
    std::vector<Target> targets;
    if (FsConsoleContext* own = ConsoleOfCaller(); own != nullptr) {
        // The console's own process: the connection it is answering, when
        // it has a login (the login console always counts).
        if (own->level == kConsoleLevelLogin || ConsoleBoundConnection(own) != 0)
            targets.push_back({own, own->session.replyConn});
    } else {
        for (int32_t level = kConsoleLevelOperator; level <= kConsoleLevelSuperuser; ++level) {
            for (int32_t index = 0; index < ConsolesOfLevel(level); ++index) {
                FsConsoleContext* c = ConsoleByLevel(level, index);
                if (const int32_t conn = ConsoleBoundConnection(c); conn != 0)
                    targets.push_back({c, conn});
            }
        }
    }
    int32_t rc = 0;
    for (const Target& t : targets)
        rc = FcCaBroadcastSend(&t.console->session.agent, t.connID, text);
    return rc;
}

void ConsoleInstallAdminOps() {
    // The table is a namespace-scope constant, so its address stays valid for as long as the
    // program runs.
    AdminSetConsoleOps(&kAdminOps);
}
